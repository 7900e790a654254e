// The logic of the Alibaba Cloud dialogs: the access key manager, the key
// pair manager, the new-instance dialog and the security groups dialog.
// Each works on the editor page's profile through its delegate
// (AliyunConsumerDelegate.h) and shows itself through a small View that its
// widget implements (ui/). Cloud answers come back on the main queue; an
// answer that arrives after the dialog went is dropped, except a new key
// pair's, which brings its private key once (see AliyunKeyPairManager).
// An answer never replaces what the user chose or typed meanwhile. Every
// spinner start has its end.
//
// Main thread only.
#pragma once

#include "aliyun/AliyunConsumerDelegate.h"
#include "aliyun/ECS.h"

#include "TarveloLib/JSONValue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace Tarvelo::Aliyun {

// What every dialog shows.
class AliyunDialogView {
public:
    virtual ~AliyunDialogView() = default;
    virtual void setBusy(bool busy) = 0;
    virtual void showMessage(const std::string& message) = 0;
    // A warning with "OK" and "Cancel"; true for "OK".
    virtual bool confirm(const std::string& question, const std::string& text) = 0;
    // The same for a deletion: "Cancel" is the default answer (Return).
    virtual bool confirmDeletion(const std::string& question, const std::string& text) { return confirm(question, text); }
    virtual void reload() = 0;
    virtual void dismiss() = 0;
};

// A count of work under way that shows the spinner while it is above 0.
class AliyunDialogBase : public std::enable_shared_from_this<AliyunDialogBase> {
public:
    virtual ~AliyunDialogBase() = default;
    std::shared_ptr<AliyunConsumerDelegate> delegate;
    // The widget goes: later answers reach nothing.
    void detach() { view_ = nullptr; }
    int progressCount() const { return progressCount_; }

protected:
    explicit AliyunDialogBase(AliyunDialogView* view, AcsSources sources) : view_(view), sources_(std::move(sources)) {}
    std::shared_ptr<AliProfile> profile() const { return delegate ? delegate->profile() : nullptr; }
    // A delegate whose profile has an access key with id and secret and a
    // configuration with a region.
    bool usable() const;
    // What the user must choose first when the dialog is not usable (an
    // access key, a region), as a sentence; "" when it is usable.
    std::string unusableReason() const;
    // Says the reason in the dialog's window when it is not usable; answers
    // whether it is usable.
    bool usableOrSay();
    std::shared_ptr<ECS> request() const;
    void startProgress();
    void endProgress();
    // The completion of a cloud call: from whatever thread it is called on,
    // it hands the dialog and the answer to `work` on the main queue, while
    // the dialog and its widget are still there.
    template <typename Self, typename Work> auto answerOnMain(Work work) {
        return [weak = weak_from_this(), work = std::move(work)](auto... answer) {
            postMain([weak, work, ... answer = std::move(answer)] {
                std::shared_ptr<AliyunDialogBase> self = weak.lock();
                if (self && self->view_)
                    work(static_cast<Self&>(*self), answer...);
            });
        };
    }
    static void postMain(std::function<void()> work);

    AliyunDialogView* view_;
    AcsSources sources_;
    int progressCount_ = 0;
};

// ---- access keys ------------------------------------------------------------------

class AliyunAccessKeyManager : public AliyunDialogBase {
public:
    class View : public virtual AliyunDialogView {
    public:
        virtual void setFields(const std::string& keyId) = 0;  // the id field; the secret field is emptied
    };
    static std::shared_ptr<AliyunAccessKeyManager> make(View* view) {
        return std::shared_ptr<AliyunAccessKeyManager>(new AliyunAccessKeyManager(view));
    }

    int numberOfRows() const;
    // "key": the id; "secret": eight bullets, or "" for an empty secret.
    std::string cellText(int row, const std::string& columnId) const;
    // Fills the id field only: a secret is never shown again.
    void keySelected(int row);
    // Adds a key, or replaces the key with the same id (an empty secret then
    // keeps the old one). Ids are letters and digits, secrets not empty,
    // both without surrounding blanks; one entry per id. Answers whether the
    // key was taken (otherwise a message said why).
    bool addNewKey(const std::string& keyId, const std::string& secret);
    void deleteKey(std::optional<int> row);

private:
    explicit AliyunAccessKeyManager(View* view) : AliyunDialogBase(view, {}), keyView_(view) {}
    void updateInput();
    View* keyView_;
};

// ---- key pairs ------------------------------------------------------------------------

// A create's answer is taken whether or not the dialog is still open: the
// cloud gives the private key of a new key pair only once. The key is saved
// as ever (~/.ssh, or where the user picks when that fails); the key pair
// joins the page's list while the page is shown with the settings it was
// sent from and still in their region, and becomes its chosen key pair
// unless the user chose another since the create was sent. Once the
// dialog has gone, AfterClose says what became of it. An answer empties the
// name field only when the field still holds the name it created.
class AliyunKeyPairManager : public AliyunDialogBase {
public:
    class View : public virtual AliyunDialogView {
    public:
        virtual void setTitles(const std::string& title, const std::string& placeholder) = 0;
        virtual std::string typedName() const = 0;
        virtual void clearName() = 0;
        // A line over the list: why it is empty or may be old ("" for none).
        virtual void setListNote(const std::string& note) = 0;
        // The private key could not be written to ~/.ssh: say why and offer
        // "Save As…"; answers the chosen path, none when declined.
        virtual std::optional<std::string> offerSaveAs(const std::string& problem) = 0;
    };
    // What says the outcome of a create once the dialog has gone (the
    // application's own alerts, over no window of the dialog's).
    class AfterClose {
    public:
        virtual ~AfterClose() = default;
        virtual void tell(const std::string& message) = 0;
        // As View::offerSaveAs.
        virtual std::optional<std::string> offerSaveAs(const std::string& problem) = 0;
    };
    static std::shared_ptr<AliyunKeyPairManager> make(View* view, AcsSources sources = {}) {
        return std::shared_ptr<AliyunKeyPairManager>(new AliyunKeyPairManager(view, std::move(sources)));
    }
    void setAfterClose(std::unique_ptr<AfterClose> afterClose) { afterClose_ = std::move(afterClose); }

    // Dismisses the dialog without a usable profile.
    void viewDidLoad();
    void updateUI();
    int numberOfRows() const;
    // The key pair's dictionary form under the column id ("KeyPairName", "KeyPairFingerPrint").
    std::string cellText(int row, const std::string& columnId) const;
    void addNewKey(const std::string& name);
    void deleteKey(std::optional<int> row);
    // Whether a create of that name is out.
    bool isBeingCreated(const std::string& name) const;

private:
    AliyunKeyPairManager(View* view, AcsSources sources) : AliyunDialogBase(view, std::move(sources)), pairView_(view) {}
    // What a create was sent with.
    struct Creation {
        std::string name;
        std::string region;
        // The page's settings (a revert or another deployment loads others)
        // and the name of its key pair ("" for none) when it was sent (by
        // name: a listing meanwhile gives the same key pair anew).
        std::shared_ptr<AliProfile> profile;
        std::string chosenBefore;
    };
    void keyPairCreated(const Creation& sent, std::shared_ptr<AcsKeyPair> keyPair, const std::string& message);
    // Says it in the dialog, or once it has gone through afterClose_.
    void tell(const std::string& message);
    std::optional<std::string> offerSaveAs(const std::string& problem);
    View* pairView_;
    std::unique_ptr<AfterClose> afterClose_;
    std::vector<std::string> creating_;
};

// ---- new instance -------------------------------------------------------------------------

class AliyunNewInstance : public AliyunDialogBase {
public:
    class View : public virtual AliyunDialogView {
    public:
        virtual void setInstanceTypes(const std::vector<std::string>& types) = 0;
        virtual void setBandwidths(const std::string& in, const std::string& out) = 0;
        virtual void setStatus(const std::string& text) = 0;
        virtual void setCreateEnabled(bool enabled) = 0;
    };
    struct Input {
        std::string name;
        std::string description;
        std::optional<int> switchRow;
        std::optional<std::string> instanceType;
        std::string bandwidthIn;
        std::string bandwidthOut;
    };
    static std::shared_ptr<AliyunNewInstance> make(View* view, AcsSources sources = {}) {
        return std::shared_ptr<AliyunNewInstance>(new AliyunNewInstance(view, std::move(sources)));
    }

    void viewDidLoad();
    const TarveloLib::JSONArray& switches() const { return switches_; }
    // The record's value under the column id, as text.
    std::string switchCell(int row, const std::string& columnId) const;
    void performCreation(const Input& input);
    // Stops the chain before its next step and closes the dialog.
    void performCancel();
    // The dialog is going (however it closes): the page lists its instances.
    void viewWillDisappear();
    int progressLocks() const { return progressLocks_; }
    bool cancelled() const { return cancelled_; }

    // A bandwidth: decimal digits only, 1 to 200.
    static std::optional<int64_t> bandwidth(const std::string& text);

private:
    AliyunNewInstance(View* view, AcsSources sources) : AliyunDialogBase(view, std::move(sources)), newView_(view) {}
    struct Chain;
    void showStatus(const std::string& text, std::optional<bool> busy);
    void securityGroupCreated(std::shared_ptr<const Chain> chain, std::optional<std::string> groupId,
                              const std::string& message);
    void securityRuleAuthorized(std::shared_ptr<const Chain> chain, bool success, const std::string& message);
    void instanceCreated(std::shared_ptr<const Chain> chain, std::optional<std::string> instanceId,
                         const std::string& message);
    void removeGroup(std::shared_ptr<const Chain> chain, const std::string& failure);

    View* newView_;
    TarveloLib::JSONArray switches_;
    int progressLocks_ = 0;
    bool cancelled_ = false;
    bool disappeared_ = false;
};

// ---- security groups ---------------------------------------------------------------------------

// A listing keeps the groups listed before in the pop-up until its answer
// comes, and keeps the group shown chosen while it is listed: a group the
// user chose while a group was created or deleted stays chosen, and the
// next rule goes to it. A created group is chosen only when the user chose
// no group since its create was sent; a failed listing keeps what is listed.
class AliyunSecurityGroups : public AliyunDialogBase {
public:
    class View : public virtual AliyunDialogView {
    public:
        virtual void fillGroups(const std::vector<std::string>& names, const std::optional<std::string>& selected) = 0;
        virtual std::optional<std::string> selectedGroupName() const = 0;
        virtual std::optional<int> selectedRuleRow() const = 0;
        virtual void clearNewGroupFields() = 0;
    };
    struct NewRule {
        std::optional<std::string> protocol;
        std::optional<std::string> direction;  // "Inbound" or "Outbound"
        std::optional<std::string> policy;
        std::optional<std::string> nicType;
        std::string cidrIp;
        std::string portRange;
        std::string priority;
    };
    static std::shared_ptr<AliyunSecurityGroups> make(View* view, AcsSources sources = {}) {
        return std::shared_ptr<AliyunSecurityGroups>(new AliyunSecurityGroups(view, std::move(sources)));
    }

    void viewDidLoad() { updateSecurityGroups(); }
    void updateSecurityGroups();
    void updateSecurityGroupAttributesWithSecurityGroupId(const std::string& groupId);
    void refreshRules();
    // The "Refresh" button: the selected group's rules, or the list of groups
    // when none is selected; says what to choose first when nothing can be
    // listed.
    void refreshGroupsAndRules();
    void selectSecurityGroup();
    void actionNewGroup(const std::string& name, const std::string& description);
    void actionDeleteGroup();
    void actionNewRule(const NewRule& rule);
    void actionDeleteRule();

    const ECS::Records<SecurityGroup>& securityGroups() const { return securityGroups_; }
    int numberOfRows() const { return static_cast<int>(permissions_.size()); }
    // "IP": the source block of an inbound rule, the destination block
    // otherwise; "Direction": "Inbound"/"Outbound"; other ids: the rule's
    // dictionary form.
    std::string cellText(int row, const std::string& columnId) const;

private:
    AliyunSecurityGroups(View* view, AcsSources sources) : AliyunDialogBase(view, std::move(sources)), groupView_(view) {}
    // The completion of a change: the spinner's share ends, then `refresh`.
    // (Defined here: a deduced return type must be known where it is used.)
    // A refused change is said in the dialog, with the service's message,
    // before the refresh.
    // `refresh` takes the dialog and the call's result.
    template <typename Refresh> auto changed(std::string what, Refresh refresh) {
        return answerOnMain<AliyunSecurityGroups>(
            [refresh, what = std::move(what)](AliyunSecurityGroups& self, const auto& result, const std::string& message) {
                self.endProgress();
                bool succeeded = false;
                if constexpr (std::is_same_v<std::decay_t<decltype(result)>, bool>)
                    succeeded = result;
                else
                    succeeded = result.has_value() && !result->empty();
                refresh(self, result);
                if (!succeeded && self.view_)
                    self.view_->showMessage(what + " was refused: " +
                                            (message.empty() ? std::string("the service gave no reason.") : message));
            });
    }
    // The first listed group with the pop-up's name.
    std::shared_ptr<SecurityGroup> selectedGroup() const;
    // Lists the groups (updateSecurityGroups); the group `created` is chosen
    // when the user chose none since `choicesAtStart`.
    void listGroups(const std::optional<std::string>& created, int choicesAtStart);
    View* groupView_;
    // How often the user chose a group in the pop-up.
    int choices_ = 0;
    ECS::Records<SecurityGroup> securityGroups_;
    ECS::Records<PermissionType> permissions_;
};

} // namespace Tarvelo::Aliyun
