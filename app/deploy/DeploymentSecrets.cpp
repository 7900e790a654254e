/*
 * Tracks the secret references that stored deployments name, and removes those that no saved
 * deployment names any longer. A pending list on disk lets removals cut short by the process
 * ending be retried at the next start. Finders, registered per deployment type, turn a
 * deployment's settings into references; removers, registered per kind, delete one, and otherwise
 * the secret store does. The running Sweeper snapshots every deployment's references at start,
 * lists at-risk references when objects change before a save commits, and compares again when the
 * save is announced. Each write of the pending file holds the pending, filed and at-risk
 * references together, and the free functions forward to the running sweeper when there is one.
 */
#include "deploy/DeploymentSecrets.h"
#include "platform/ErrorSentence.h"
#include "platform/FileErrorSentence.h"
#include "platform/FileProblems.h"

#include "store/Entities.h"
#include "store/SupportDirectory.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/File.h"
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace Tarvelo::DeploymentSecrets {

namespace {

// The pending file is a few lines; anything larger is not ours.
constexpr std::size_t kPendingFileLimit = 1 << 20;

// One lock guards both the finder table and the remover table.
std::mutex& findersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, Finder>& finders() {
    static std::map<std::string, Finder> table;
    return table;
}

// Main thread only, like the sweepers.
Sweeper* runningSweeper = nullptr;

std::map<std::string, Remover>& removers() {
    static std::map<std::string, Remover> table;
    return table;
}

// Answers an empty Remover when the kind has none; callers test it to fall back to the secret
// store.
Remover removerOf(const std::string& kind) {
    std::lock_guard<std::mutex> guard(findersMutex());
    auto found = removers().find(kind);
    return found == removers().end() ? Remover() : found->second;
}

} // namespace

// A later finder for the same type replaces the earlier one.
void registerFinder(DeploymentType type, Finder finder) {
    std::lock_guard<std::mutex> guard(findersMutex());
    finders()[type.rawValue()] = std::move(finder);
}

void registerRemover(const std::string& kind, Remover remover) {
    std::lock_guard<std::mutex> guard(findersMutex());
    removers()[kind] = std::move(remover);
}

// The finder is copied out under the lock and run after the lock is released. A deployment without
// a type, a type without a finder and a finder that throws all give no references.
References referencesOf(const DeploymentItem& deployment) {
    Finder finder;
    {
        std::lock_guard<std::mutex> guard(findersMutex());
        if (!deployment.deploymentType())
            return {};
        auto found = finders().find(*deployment.deploymentType());
        if (found == finders().end())
            return {};
        finder = found->second;
    }
    try {
        return finder(deployment.deploymentInfo());
    } catch (const std::exception&) {
        return {};  // unreadable settings name nothing
    }
}

// The pending path has a leading tilde expanded. Without a given store a default SecretStore is
// made, so store_ is not null after construction.
Sweeper::Sweeper(ManagedObjectContext& context, std::string pendingFile, std::shared_ptr<const SecretStore> store)
    : context_(context), pendingFile_(TarveloLib::detail::expandingTilde(pendingFile)), store_(std::move(store)) {
    if (!store_)
        store_ = std::make_shared<SecretStore>();
}

// Clearing *self_ makes every callback still holding the weak pointer return early, including
// removals still under way; both observers are removed too.
Sweeper::~Sweeper() {
    if (runningSweeper == this)
        runningSweeper = nullptr;
    *self_ = nullptr;
    if (observer_)
        NotificationCenter::defaultCenter().removeObserver(*observer_);
    if (changeObserver_)
        NotificationCenter::defaultCenter().removeObserver(*changeObserver_);
}

std::string Sweeper::defaultPendingFile() {
    return std::string(SupportDirectory::root) + "/pending-secret-removals.json";
}

Sweeper* Sweeper::running() {
    return runningSweeper;
}

// Every fetched deployment's references are snapshotted before the pending file is read, so a
// pending reference that a stored deployment names again is struck instead of removed.
void Sweeper::start() {
    runningSweeper = this;
    filed_.clear();
    stored_.clear();
    for (DeploymentItem* deployment : context_.fetch<DeploymentItem>())
        stored_[deployment] = referencesOf(*deployment);
    // Observers are added only once; a later start only resets the state and rereads the file.
    if (!observer_) {
        std::weak_ptr<Sweeper*> weak = self_;
        observer_ = NotificationCenter::defaultCenter().addObserver(
            ManagedObjectContext::didSaveNotification, [weak](const Notification& notification) {
                // The weak pointer and the null check keep a notification that arrives after
                // destruction from reaching the sweeper.
                std::shared_ptr<Sweeper*> self = weak.lock();
                if (!self || *self == nullptr)
                    return;
                if (const ManagedObjectContext::Changes* changes = ManagedObjectContext::changesOf(notification))
                    (*self)->saved(*changes);
            });
        // Announced before a save writes: what the save may drop is listed
        // before it commits, so a process that ends between the commit and
        // the removals leaves it to the next start.
        changeObserver_ = NotificationCenter::defaultCenter().addObserver(
            ManagedObjectContext::objectsDidChangeNotification, [weak](const Notification& notification) {
                std::shared_ptr<Sweeper*> self = weak.lock();
                if (!self || *self == nullptr)
                    return;
                if (const ManagedObjectContext::Changes* changes = ManagedObjectContext::changesOf(notification))
                    (*self)->changing(*changes);
            });
    }
    readPending();
    References retry;
    // Pending references that no stored deployment names are removed again; the file is rewritten
    // only when some were struck.
    for (const Reference& reference : pending_)
        if (!namedByAStoredDeployment(reference))
            retry.insert(reference);
    // One that a stored deployment names again is its secret once more.
    if (retry.size() != pending_.size()) {
        pending_ = retry;
        writePending();
    }
    remove(retry);
}

// A reference shared by several deployments stays named while any one of them holds it.
bool Sweeper::namedByAStoredDeployment(const Reference& reference) const {
    for (const auto& [deployment, references] : stored_)
        if (references.count(reference) > 0)
            return true;
    return false;
}

// Changes of another context are ignored, and a null context counts as this one. Each reference
// that an updated or deleted deployment would stop naming joins atRisk_; inserted deployments are
// not in the snapshot, so they add nothing here. The file is written only when the set grew.
void Sweeper::changing(const ManagedObjectContext::Changes& changes) {
    if (changes.context != nullptr && changes.context != &context_)
        return;
    const size_t before = atRisk_.size();
    auto note = [&](ManagedObject* object, bool deleted) {
        auto* deployment = dynamic_cast<DeploymentItem*>(object);
        if (deployment == nullptr)
            return;
        auto stored = stored_.find(deployment);
        if (stored == stored_.end())
            return;
        const References now = deleted ? References() : referencesOf(*deployment);
        for (const Reference& reference : stored->second)
            if (now.count(reference) == 0)
                atRisk_.insert(reference);
    };
    for (ManagedObject* object : changes.updated)
        note(object, false);
    for (ManagedObject* object : changes.deleted)
        note(object, true);
    if (atRisk_.size() != before)
        writePending();
}

// After the save, every inserted, updated or deleted deployment's references are compared with its
// snapshot, and the snapshot is updated. Lost references that no other stored deployment names and
// that are not being filed are orphaned: they join the pending list, the file is written, and
// their removal starts.
void Sweeper::saved(const ManagedObjectContext::Changes& changes) {
    if (changes.context != nullptr && changes.context != &context_)
        return;
    // What the save dropped is decided below; the rest is named still.
    const bool listedAtRisk = !atRisk_.empty();
    // atRisk_ is emptied because the save has now decided it. If it held anything, the file is
    // rewritten without those entries even when nothing is orphaned.
    atRisk_.clear();
    References lost;
    auto note = [&](ManagedObject* object, bool deleted) {
        auto* deployment = dynamic_cast<DeploymentItem*>(object);
        if (deployment == nullptr)
            return;
        const References now = deleted ? References() : referencesOf(*deployment);
        if (auto before = stored_.find(deployment); before != stored_.end())
            for (const Reference& reference : before->second)
                if (now.count(reference) == 0)
                    lost.insert(reference);
        if (deleted)
            stored_.erase(deployment);
        else
            stored_[deployment] = now;
    };
    for (ManagedObject* object : changes.inserted)
        note(object, false);
    for (ManagedObject* object : changes.updated)
        note(object, false);
    for (ManagedObject* object : changes.deleted)
        note(object, true);
    // Example: a deleted deployment naming A and B, where B is still named by another deployment,
    // orphans only A.
    References orphaned;
    for (const Reference& reference : lost)
        if (!namedByAStoredDeployment(reference) && filed_.count(reference) == 0)
            orphaned.insert(reference);
    if (orphaned.empty()) {
        if (listedAtRisk)
            writePending();
        return;
    }
    pending_.insert(orphaned.begin(), orphaned.end());
    writePending();
    remove(orphaned);
}

// A reference already being filed writes nothing again.
void Sweeper::filing(const Reference& reference) {
    if (!filed_.insert(reference).second)
        return;
    // Listed before the secret is written: should the program end before
    // the settings are saved, the next start removes it.
    writePending();
}

// Only references that were being filed count. Those that no stored deployment names once filing
// ends are treated as orphans and removed; the file is rewritten whenever any filing ended.
void Sweeper::settle(const References& references) {
    References orphaned;
    bool changed = false;
    for (const Reference& reference : references) {
        if (filed_.erase(reference) == 0)
            continue;
        changed = true;
        if (!namedByAStoredDeployment(reference))
            orphaned.insert(reference);
    }
    if (!changed)
        return;
    pending_.insert(orphaned.begin(), orphaned.end());
    writePending();
    remove(orphaned);
}

// Without a running sweeper, filing and settle do nothing.
void filing(const Reference& reference) {
    if (Sweeper* sweeper = Sweeper::running())
        sweeper->filing(reference);
}

void settle(const References& references) {
    if (Sweeper* sweeper = Sweeper::running())
        sweeper->settle(references);
}

// Lists a reference without starting its removal; runRemoval starts it and strikeRemoval takes it
// off the list.
void Sweeper::listRemoval(const Reference& reference) {
    if (pending_.insert(reference).second)
        writePending();
}

void Sweeper::runRemoval(const Reference& reference) {
    remove({reference});
}

void Sweeper::strikeRemoval(const Reference& reference) {
    if (pending_.erase(reference) > 0)
        writePending();
}

void listRemoval(const Reference& reference) {
    if (Sweeper* sweeper = Sweeper::running())
        sweeper->listRemoval(reference);
}

// Without a running sweeper a registered remover still runs and its result is ignored; a kind
// without a remover is then not removed at all.
void runRemoval(const Reference& reference) {
    if (Sweeper* sweeper = Sweeper::running()) {
        sweeper->runRemoval(reference);
    } else if (Remover remover = removerOf(reference.kind)) {
        remover(reference.id, [](bool) {});
    }
}

void strikeRemoval(const Reference& reference) {
    if (Sweeper* sweeper = Sweeper::running())
        sweeper->strikeRemoval(reference);
}

// underWay_ counts each removal started and is lowered in its callback, unless the sweeper is gone
// by then.
void Sweeper::remove(const References& references) {
    std::weak_ptr<Sweeper*> weak = self_;
    for (const Reference& reference : references) {
        ++underWay_;
        if (Remover remover = removerOf(reference.kind)) {
            remover(reference.id, [weak, reference](bool done) {
                std::shared_ptr<Sweeper*> self = weak.lock();
                if (!self || *self == nullptr)
                    return;
                Sweeper& sweeper = **self;
                --sweeper.underWay_;
                // A remover that reports not done leaves the reference pending for the next start.
                if (done) {
                    sweeper.pending_.erase(reference);
                    sweeper.writePending();
                }
            });
            continue;
        }
        // Kinds without a remover go to the secret store, which reports failure through its error
        // text.
        store_->removeAsync(reference.kind, reference.id, [weak, reference](bool, const std::string& error) {
            std::shared_ptr<Sweeper*> self = weak.lock();
            if (!self || *self == nullptr)
                return;
            Sweeper& sweeper = **self;
            --sweeper.underWay_;
            if (!error.empty()) {
                // Kept in the pending file: the next start tries again.
                std::cerr << "A secret (" << reference.kind << ") could not be removed yet: " << error << std::endl;
                return;
            }
            sweeper.pending_.erase(reference);
            sweeper.writePending();
        });
    }
}

// A missing file means nothing was pending. Any other read or parse failure leaves pending_ empty
// and is reported below. Entries that are not objects with non-empty "kind" and "id" texts are
// skipped.
void Sweeper::readPending() {
    pending_.clear();
    std::string why;
    try {
        const TarveloLib::JSONValue value =
            TarveloLib::parseJSON(TarveloLib::readRegularFile(pendingFile_, kPendingFileLimit));
        const TarveloLib::JSONArray* entries = value.asArray();
        if (entries == nullptr)
            throw TarveloLib::TarveloError::apiError("Its text is not a list.");
        for (const TarveloLib::JSONValue& entry : *entries)
            if (const TarveloLib::JSONObject* object = entry.asObject()) {
                const auto* kind = object->findString("kind");
                const auto* id = object->findString("id");
                if (kind && id && !kind->empty() && !id->empty())
                    pending_.insert({std::string(kind->view()), std::string(id->view())});
            }
        return;
    } catch (const TarveloLib::TarveloError& error) {
        if (error.kind() == TarveloLib::TarveloError::Kind::fileError && error.code() == ENOENT)
            return;  // nothing was left to do
        why = endedAsSentence(errorSentence(error));
    } catch (const std::exception& error) {
        why = endedAsSentence(errorSentence(error));
    }
    // The list names secrets that are still to be removed: a list that
    // cannot be read is kept aside, never written over by the next change,
    // and the user is told, so they can be removed by hand. A link (the
    // user's) stays where it is, and what it points to is left as it is.
    if (const std::optional<std::string> target = FileProblems::symbolicLinkTarget(pendingFile_)) {
        FileProblems::report("The list of secrets still to be removed, " + pendingFile_ + ", is a symbolic link" +
                             (target->empty() ? std::string() : " to " + TarveloLib::elidedForDisplay(*target)) +
                             ", which could not be read, so the secrets it lists were not removed. " + why +
                             " The link and what it points to are left as they are: mend the file it points to, or "
                             "put a file of its own in place of the link.");
        return;
    }
    const std::string unread = "The list of secrets still to be removed, " + pendingFile_ +
                               ", could not be read, so the secrets it lists were not removed. " + why;
    struct stat info {};
    // A path that lstat fails on, or that is not a regular file, is only reported, never moved.
    if (::lstat(pendingFile_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        FileProblems::report(unread);
        return;
    }
    // A regular file that could not be read or parsed is moved aside and narrowed to its owner, so
    // the next write starts a new list without losing the names in it.
    const std::string aside = FileProblems::keepAside(pendingFile_, true);
    if (aside.empty()) {
        FileProblems::report(unread + " It could not be kept aside either (" + std::strerror(errno) +
                             "), so it will be replaced by the next change.");
        return;
    }
    FileProblems::narrowToOwner(aside);
    FileProblems::report(unread + " It was kept as " + aside +
                         ", and a new list was started. The copy names each secret by its kind and id (it holds no "
                         "secret): remove those from the secret store (or the cloud) by hand, then remove the copy.");
}

// Writes the union of the pending, filed and at-risk references as a JSON list of objects with
// "kind" and "id", followed by a newline.
void Sweeper::writePending() const {
    TarveloLib::JSONArray entries;
    References listed = pending_;
    listed.insert(filed_.begin(), filed_.end());
    listed.insert(atRisk_.begin(), atRisk_.end());
    for (const Reference& reference : listed)
        entries.push_back(TarveloLib::JSONValue(TarveloLib::JSONObject{{"kind", TarveloLib::JSONValue(reference.kind)},
                                                                       {"id", TarveloLib::JSONValue(reference.id)}}));
    const std::string text = TarveloLib::jsonText(entries) + "\n";
    // The folder is everything before the last slash. mkdir's result is not checked, and an
    // existing folder keeps its mode.
    const std::string folder = pendingFile_.substr(0, pendingFile_.rfind('/'));
    ::mkdir(folder.c_str(), 0700);
    // What the user is told when the list cannot be written: removals still
    // run while the application does, but what is left when it ends is not
    // retried at the next start.
    auto tell = [&](const std::string& why, const std::string& fix) {
        FileProblems::report("The list of secrets still to be removed, " + pendingFile_ + ", could not be written: " +
                             why + " Secrets that deleted or changed deployments no longer name are removed while "
                             "the application runs, but any left when it ends are not removed at the next start." +
                             (fix.empty() ? std::string() : " " + fix));
    };
    // Something other than a file at the path (a dotfiles manager's link, a
    // folder) is left as it is, never replaced by a plain file.
    struct stat info {};
    // A non-regular entry at the path is reported and left untouched, and nothing is written then.
    if (::lstat(pendingFile_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (const std::optional<std::string> target = FileProblems::symbolicLinkTarget(pendingFile_)) {
            tell("it is a symbolic link" +
                     (target->empty() ? std::string() : " to " + TarveloLib::elidedForDisplay(*target)) +
                     ", which is left as it is.",
                 "Put a file of its own in place of the link.");
        } else {
            tell(std::string("it is ") + TarveloLib::kindOfFile(info.st_mode) + ", not a file.",
                 "Move it away; the list is then started afresh.");
        }
        return;
    }
    try {
        // The contents are replaced with owner-only permissions; on failure the user is told, and
        // the lists in memory stay as they are.
        TarveloLib::replaceFileContents(pendingFile_, text, TarveloLib::File::PermissionMode(0600));
    } catch (const std::exception& error) {
        tell(endedAsSentence(errorSentence(error)), "");
    }
}

} // namespace Tarvelo::DeploymentSecrets
