// The secrets that belong to deployments (a database's password, an access
// key's secret) live in the SecretStore, named by a kind and an id that the
// deployment's settings hold. This module removes such a secret once the
// last stored deployment that named it is gone or no longer names it.
//
// Each deployment type that keeps secrets registers a finder: the
// (kind, id) references its settings name. A Sweeper follows the store's
// successful saves: for every deployment a save deleted or changed it
// compares the references the deployment had as last stored with those it
// has now; a reference it lost that no other stored deployment names is
// removed from the SecretStore. Only saved states count, so a secret an
// open editor filed for unsaved settings is never touched, and a secret is
// removed only after the save that dropped its owner succeeded.
//
// An editor that writes a secret for settings it has not saved yet files
// it here first (filing) and settles it when those settings were saved or
// thrown away (Revert, "Don't Save", the window closed): a settled secret
// that no stored deployment names is removed then, one that a stored
// deployment names is that deployment's from then on. Nothing else touches
// a filed secret while its editor may still save it.
//
// Removals are written to a small file of pending removals (kind and id
// only, never a secret) before the save that drops their owner commits (the
// store announces its changes before it writes), and struck off when the
// save turned out not to drop them or the store confirmed their removal;
// filed secrets are listed there too until they settle, so one whose editor
// never settled it (the program ended first) is handled like a pending
// removal. start() retries what is left there from an earlier run, removing
// only what no stored deployment names, as after a save. One application
// runs per support folder, so no other process uses the list meanwhile. A
// list that cannot be written (a link or a folder at its place, which is
// left as it is; a full disk) is named to the user (FileProblems).
//
// A kind may have a remover of its own (a copy kept outside the
// SecretStore, such as the parameters of a deleted cloud stack): such a
// removal is listed with listRemoval before the change that calls for it,
// run with runRemoval once that change was made (or struck off with
// strikeRemoval when it was not), and retried by start() like any other.
//
// Thread safety: main thread only; the SecretStore's asynchronous forms do
// the removals on the global queue and answer on the main queue.
#pragma once

#include "platform/NotificationCenter.h"
#include "platform/SecretStore.h"
#include "store/DeploymentType.h"
#include "store/ManagedObjectContext.h"

#include "TarveloLib/JSONValue.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace Tarvelo::DeploymentSecrets {

struct Reference {
    std::string kind;
    std::string id;
    auto operator<=>(const Reference&) const = default;
};
using References = std::set<Reference>;
using Finder = std::function<References(const TarveloLib::JSONObject& deploymentInfo)>;
// Removes what `id` names; calls `answer` on the main thread once, with true
// when nothing is left to remove (the listing is struck off), false when it
// is to be tried again at the next start. Tells the user itself.
using Remover = std::function<void(const std::string& id, std::function<void(bool done)> answer)>;

// Makes `finder` the one of the type (replacing an earlier one).
void registerFinder(DeploymentType type, Finder finder);
// Makes `remover` the one of the kind (replacing an earlier one).
void registerRemover(const std::string& kind, Remover remover);
// The references the deployment's settings name; none for a type without finder.
References referencesOf(const DeploymentItem& deployment);

class Sweeper {
public:
    // `pendingFile`: the file of pending removals ("~" is the home folder);
    // `store`: the SecretStore to remove from (the configured one if none).
    Sweeper(ManagedObjectContext& context, std::string pendingFile, std::shared_ptr<const SecretStore> store = {});
    ~Sweeper();
    Sweeper(const Sweeper&) = delete;
    Sweeper& operator=(const Sweeper&) = delete;

    // Notes what the stored deployments name and retries the pending
    // removals of an earlier run; from now on follows the saves.
    void start();

    // A secret is about to be written for settings not saved yet.
    void filing(const Reference& reference);
    // The settings that filed `references` were saved or thrown away: each
    // filed one that no stored deployment names is removed; the others stop
    // being filed. References this sweeper was not given with filing are
    // left alone.
    void settle(const References& references);

    // A removal of a kind with a remover: listed (written before this
    // returns), run, or struck off without running.
    void listRemoval(const Reference& reference);
    void runRemoval(const Reference& reference);
    void strikeRemoval(const Reference& reference);

    // The sweeper started last and not destroyed yet (the application's);
    // none before.
    static Sweeper* running();

    // The references whose removal has not been confirmed yet.
    const References& pending() const { return pending_; }
    // The references filed and not settled yet.
    const References& filed() const { return filed_; }
    // Removals sent to the SecretStore and not answered yet.
    int removalsUnderWay() const { return underWay_; }

    // "pending-secret-removals.json" in the support folder.
    static std::string defaultPendingFile();

private:
    void changing(const ManagedObjectContext::Changes& changes);
    void saved(const ManagedObjectContext::Changes& changes);
    bool namedByAStoredDeployment(const Reference& reference) const;
    void remove(const References& references);
    void readPending();
    void writePending() const;

    ManagedObjectContext& context_;
    std::string pendingFile_;
    std::shared_ptr<const SecretStore> store_;
    std::map<const ManagedObject*, References> stored_;
    References pending_;
    References filed_;
    // Named by stored deployments whose unsaved changes drop them.
    References atRisk_;
    int underWay_ = 0;
    std::optional<ObserverToken> observer_;
    std::optional<ObserverToken> changeObserver_;
    std::shared_ptr<Sweeper*> self_ = std::make_shared<Sweeper*>(this);
};

// The running sweeper's filing and settle; nothing without one.
void filing(const Reference& reference);
void settle(const References& references);
// The running sweeper's; without one nothing is listed and runRemoval runs
// the kind's remover alone.
void listRemoval(const Reference& reference);
void runRemoval(const Reference& reference);
void strikeRemoval(const Reference& reference);

} // namespace Tarvelo::DeploymentSecrets
