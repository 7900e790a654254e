// The logic of the Alibaba Cloud page of the deployment editor: one profile
// (AliProfile.h) read from the deployment's settings, the access key, region
// and key pair choices, the instances of the chosen region with their target
// tick boxes, the instance actions and the dialogs' delegate. The widget
// (ui/DeploymentEditorAliyunViewController.h) renders it through View.
//
// Loading: load() decodes the settings, fills the choices and then fetches
// the access key secrets from the SecretStore off the main thread; cloud
// calls start only once the secrets are there. The widget loads when the
// deployment changes, or when the stored settings differ from what the page
// last read or wrote, not on every show.
//
// What changes the settings: only the user (choosing an access key, a region
// or a key pair, ticking a target, a dialog's change) marks the editor
// unsaved. Listings and fills change only the page's profile in memory: a
// listing replaces the region's instances and refreshes every target's
// address and security group. A refreshed target is a fact, not a choice:
// the stored targets follow it at once while the editor holds no unsaved
// edits (View::storeNow), and otherwise with the editor's save. A key-pair
// listing keeps the chosen key pair; one it lacks gives way to the first
// listed (to none when the region has none), which replaces the user's
// choice: the status line names it and the editor stays unsaved, so that
// the user decides. (A listing that chooses the first where none was
// follows a change of the user's: a region or the access keys.) The targets are reached with the chosen key pair's
// private-key file (AliProfile::keyFileOf, which knows a file saved
// elsewhere than ~/.ssh): choosing another key pair moves them to its file. A listing that failed changes no choice, and the pop-up
// shows the chosen key pair until a listing says. A region change
// with targets asks first and drops them: they are instances of the old
// region.
//
// save() answers the settings synchronously and then files the access key
// secrets in the SecretStore; a failed secret write is shown in an alert
// and never falls back to the settings text. Secrets of keys no deployment
// names any more are removed after the store's save (DeploymentSecrets).
// Older settings with secrets in clear: load() files them and, once the
// store confirmed, the settings without them are stored as the refreshed
// targets are (at once, or with the editor's save); until then every save
// keeps them in the text, so a failed write loses nothing.
//
// Every cloud call needs an access key with id and secret; every call that
// starts the spinner ends it exactly once, also when it fails (the failure
// shows in the page's status line). Answers that arrive after the page went
// away or loaded other settings are dropped.
//
// Main thread only, apart from the delegate's update operations.
#pragma once

#include "aliyun/AliyunConsumerDelegate.h"
#include "aliyun/ECS.h"

#include "TarveloLib/JSONValue.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvelo::Aliyun {

class AliyunEditorPage : public AliyunConsumerDelegate, public std::enable_shared_from_this<AliyunEditorPage> {
public:
    // What the page shows; the widget implements it.
    class View {
    public:
        virtual ~View() = default;
        // Refill a pop-up; `selected` none (or absent from the titles) selects nothing.
        virtual void fillAccessKeys(const std::vector<std::string>& titles, const std::optional<std::string>& selected) = 0;
        virtual void fillRegions(const std::vector<std::string>& titles, const std::optional<std::string>& selected) = 0;
        virtual void fillKeyPairs(const std::vector<std::string>& titles, const std::optional<std::string>& selected) = 0;
        virtual std::optional<std::string> selectedAccessKey() const = 0;
        virtual std::optional<std::string> selectedKeyPair() const = 0;
        virtual std::optional<int> selectedInstanceRow() const = 0;
        // The instance table's rows changed.
        virtual void reloadInstances() = 0;
        virtual void setBusy(bool busy) = 0;
        // One line under the table: the last failure, targets the listing lacks.
        virtual void setStatus(const std::string& text) = 0;
        virtual void showMessage(const std::string& message) = 0;
        // A warning with "OK" and "Cancel"; true for "OK".
        virtual bool confirm(const std::string& question, const std::string& text) = 0;
        // The same for what stops or destroys an instance: "Cancel" is the
        // default answer (Return).
        virtual bool confirmDestructive(const std::string& question, const std::string& text) {
            return confirm(question, text);
        }
        virtual void markDirty() = 0;
        // The editor holds changes of the user's that are not saved yet.
        virtual bool hasUnsavedChanges() const = 0;
        // Stores each value under its key in the deployment's settings at
        // once, without marking the editor unsaved: a change that is no edit
        // of the user's. `what` names it if the store cannot take it.
        virtual void storeNow(const TarveloLib::JSONObject& values, const std::string& what) = 0;
        virtual void openURL(const std::string& address) = 0;
    };

    // The table's columns, by identifier.
    static const std::vector<std::string>& columnIds();

    static std::shared_ptr<AliyunEditorPage> make(View* view, AcsSources sources = {});

    // The widget goes: later answers reach nothing.
    void detach();

    // ---- the deployment's settings ----------------------------------------
    void load(const TarveloLib::JSONObject& deploymentInfo);
    // Reads the choices into the profile and answers the settings to store:
    // `stored` (the deployment's settings as they are now) with the
    // profile's keys replaced, so keys the page does not edit stay; files
    // the secrets (see above).
    TarveloLib::JSONObject save(const TarveloLib::JSONObject& stored = TarveloLib::JSONObject());
    bool loaded() const { return loaded_; }
    bool secretsReady() const { return secretsReady_; }

    // ---- AliyunConsumerDelegate --------------------------------------------
    std::shared_ptr<AliProfile> profile() override { return profile_; }
    void updateCredentials() override;
    void updateKeyPairs() override;
    std::string keyPairsListingFailure() const override { return keyPairsFailure_; }
    void updateInstances() override;
    void profileEdited() override;
    bool isShown() const override { return view_ != nullptr; }

    // ---- choices -------------------------------------------------------------
    void selectCredential(const std::optional<std::string>& title);
    void selectKeyPair(const std::optional<std::string>& title);
    void updateByRegionWithRegionId(const std::string& regionId);

    // ---- the instance table ----------------------------------------------------
    // The rows: the listed instances, then the targets the last listing
    // lacks (status unlistedStatus), which can only be unticked.
    static constexpr const char* unlistedStatus = "Not listed";
    int numberOfRows() const;
    int numberOfListedRows() const;
    bool isUnlistedRow(int row) const;
    // The cell of a row and column identifier; "" for unknown ones.
    std::string cellText(int row, const std::string& columnId) const;
    bool isTargetRow(int row) const;
    // The tick box: makes the row's instance a target or not.
    void setTarget(int row, bool target);
    // Targets whose instance the last listing lacks.
    std::vector<std::string> unlistedTargets() const;
    // The target shown in a row after the listed ones; none for other rows.
    std::optional<std::string> unlistedTargetAt(int row) const;

    // ---- actions on the selected instance ---------------------------------------
    // "Refresh": lists the instances again, or says what to choose first.
    void refreshInstances();
    // What must be chosen before the instances, key pairs, security groups
    // or a new instance can be reached (an access key, then a region), as a
    // sentence; "" when nothing is missing.
    std::string missingChoice() const;
    void instanceAttachKeyPair();
    void instanceControlAllocateIP();
    void instanceControlStart();
    void instanceControlStop();
    void instanceControlRelease();
    void openECSDashboard();
    void openProductInfo();

    int progressCount() const { return progressCount_; }

private:
    AliyunEditorPage(View* view, AcsSources sources) : view_(view), sources_(std::move(sources)) {}

    void startProgress();
    void endProgress();
    // Runs `work` on the main queue while the page is there and still shows
    // the settings of `generation`.
    static void onMain(std::weak_ptr<AliyunEditorPage> page, int generation,
                       std::function<void(AliyunEditorPage&)> work);
    // The same for the settings shown now.
    void onMain(std::function<void(AliyunEditorPage&)> work) { onMain(weak_from_this(), generation_, std::move(work)); }
    // The completion of a cloud call made now: from whatever thread it is
    // called on, it hands the page and the answer to `work` on the main
    // queue, unless the page went away or loaded other settings meanwhile.
    template <typename Work> auto answerOnMain(Work work) {
        return [weak = weak_from_this(), generation = generation_.load(), work = std::move(work)](auto... answer) {
            onMain(weak, generation,
                   [work, ... answer = std::move(answer)](AliyunEditorPage& page) { work(page, answer...); });
        };
    }
    // The completion of an instance action: the spinner's share ends, a
    // failure shows under `what`, and the instances are listed again.
    // (Defined here: a deduced return type must be known where it is used.)
    auto actionAnswered(const std::string& what) {
        return answerOnMain([what](AliyunEditorPage& page, const auto&, const std::string& message) {
            page.endProgress();
            page.showFailure(what, message);
            page.updateInstances();
        });
    }
    // Lists the selected region's key pairs; keyPairsListed takes a listing
    // that worked, and one that failed changes no choice.
    void listKeyPairs();
    // A listing of the selected region's key pairs: the selected one stays
    // selected while listed, else the first is (none when none is listed);
    // the instances follow.
    void keyPairsListed(const ECS::Records<AcsKeyPair>& pairs);
    std::shared_ptr<ECS> request() const;
    std::shared_ptr<Instance> selectedInstance() const;
    // The selected instance; none, after saying what to choose, when no
    // instance (or no access key or region) is chosen.
    std::shared_ptr<Instance> selectedInstanceOrSay();
    // The pop-ups show the deployment's choice, also one their lists lack
    // (the status line says so).
    void fillRegionsPopUp();
    void fillAccessKeysPopUp();
    void fillKeyPairsPopUp();
    // The targets are reached with the selected key pair's private-key file:
    // once another key pair (or another file of it) is selected, every
    // target's key file follows.
    void followKeyPair();
    void showFailure(const std::string& what, const std::string& message);
    void showStatus();
    void userChanged();
    // The profile's values under the keys changed by no edit of the user's
    // (targets a listing refreshed, secrets filed): stored at once while
    // the editor holds no unsaved edits; otherwise the profile keeps them
    // for the editor's save.
    void factsChanged(std::initializer_list<std::string_view> keys, const std::string& what);
    // Older settings' in-clear secrets: filed first, kept in the text until filed.
    void fileLegacySecrets();
    void legacySecretsFiled();
    void keepLegacySecrets(TarveloLib::JSONObject& info) const;
    void simpleInstanceAction(const std::string& what,
                              void (ECS::*action)(const std::string&, ECS::SuccessCompletion), const std::string& id);

    View* view_;
    AcsSources sources_;
    std::shared_ptr<AliProfile> profile_ = AliProfile::make();
    int progressCount_ = 0;
    // Read by the delegate's updates on other threads.
    std::atomic<int> generation_{0};
    bool loaded_ = false;
    bool secretsReady_ = false;
    std::vector<std::pair<std::string, std::string>> legacySecrets_;
    std::string failure_;
    // The last key-pair listing's failure ("" after one that worked).
    std::string keyPairsFailure_;
    // Says that a listing lacked the chosen key pair and another took its
    // place (shown in the status line until the user chooses or loads).
    std::string keyPairNote_;
    // The key pair (and file) the targets' key files were last made from.
    std::string keyPairFollowed_;
};

} // namespace Tarvelo::Aliyun
