/*
 * Controllers for the Aliyun dialogs for access keys, key pairs, a new ECS instance and security
 * groups. They share a base that checks the deployment's profile is usable, counts requests in
 * flight to drive the view's busy state, and builds ECS requests from the profile's chosen
 * credential. The dialogs edit the shared profile returned by profile() and ask their delegate to
 * refresh its choices and mark the profile edited. Cloud answers pass through postMain or
 * answerOnMain before they touch dialog state, and handlers recheck that the view, profile and
 * selection still match what the request was sent for. Creating an instance runs as a chain:
 * security group, SSH rule, then instance, and the group is deleted again when a later step fails
 * or the dialog was cancelled.
 */
#include "aliyun/AliyunDialogs.h"
#include "platform/ErrorSentence.h"
#include "platform/FileErrorSentence.h"

#include "platform/MainQueue.h"
#include "platform/Settings.h"

#include "TarveloLib/TextUtilities.h"

#include <algorithm>

namespace Tarvelo::Aliyun {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

using TarveloLib::trimmed;

namespace {

// Accepts only non-empty ASCII letters and digits, tested by explicit ranges so the result does
// not depend on locale; "AB12" passes, while "AB-12" and "" fail.
bool isAccessKeyId(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Turns a JSON cell value into text: strings as they are, integers in decimal, and a missing value
// or any other kind as the empty string, so a table cell never fails on an unexpected type.
std::string textOf(const JSONValue* value) {
    if (!value)
        return {};
    if (const auto* text = value->asString())
        return *text;
    if (const int64_t* number = value->asInteger())
        return std::to_string(*number);
    return {};
}

} // namespace

// ---- the base ---------------------------------------------------------------------------

bool AliyunDialogBase::usable() const {
    // Usable means the reason below is empty; the text is built only to test that.
    return unusableReason().empty();
}

// Without a profile the reason is a fixed instruction to add and pick an access key; with one, it
// is whatever the profile's missingChoice returns for the "the deployment's " prefix, and usable()
// treats an empty answer as nothing missing.
std::string AliyunDialogBase::unusableReason() const {
    std::shared_ptr<AliProfile> p = profile();
    return p ? p->missingChoice("the deployment's ")
             : "Choose an access key first: add one with \"Access Keys\u2026\" and pick it in the deployment's "
               "\"Access key\" pop-up.";
}

// Same test as usable(), but shows the reason when a view exists; the result is returned even when
// there is no view to show it in.
bool AliyunDialogBase::usableOrSay() {
    const std::string reason = unusableReason();
    if (!reason.empty() && view_)
        view_->showMessage(reason);
    return reason.empty();
}

// Dereferences the profile and its credential without checks, so it relies on its callers: each
// one in this file has passed usable() or usableOrSay() just before.
std::shared_ptr<ECS> AliyunDialogBase::request() const {
    return ECS::make(*profile()->credential, sources_);
}

void AliyunDialogBase::startProgress() {
    // Busy turns on only on the step from 0 to 1; with two requests started the count is 2 and
    // busy stays on until both have ended.
    if (++progressCount_ == 1 && view_)
        view_->setBusy(true);
}

void AliyunDialogBase::endProgress() {
    // An unmatched end is ignored, so the count never drops below zero and cannot swallow a later
    // start.
    if (progressCount_ < 1)
        return;
    if (--progressCount_ == 0 && view_)
        view_->setBusy(false);
}

void AliyunDialogBase::postMain(std::function<void()> work) {
    // Answers handled through here reach dialog state only from the main queue, where the UI calls
    // also run.
    MainQueue::post(std::move(work));
}

// ---- access keys ------------------------------------------------------------------------

int AliyunAccessKeyManager::numberOfRows() const {
    auto p = profile();
    // One row per stored credential; no profile means an empty table.
    return p ? static_cast<int>(p->credentials.size()) : 0;
}

std::string AliyunAccessKeyManager::cellText(int row, const std::string& columnId) const {
    if (row < 0 || row >= numberOfRows())
        return {};
    // The row was checked against numberOfRows, which also proves a profile exists.
    const AcsCredential& entry = *profile()->credentials[static_cast<size_t>(row)];
    if (columnId == "key")
        return entry.key;
    // A stored secret always shows as eight bullets, a missing one as an empty cell, so the table
    // never reveals it.
    if (columnId == "secret")
        return entry.secret.empty() ? "" : "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    return {};
}

void AliyunAccessKeyManager::keySelected(int row) {
    if (row < 0 || row >= numberOfRows() || !view_)
        return;
    // Only the key id is put back into the fields; the secret is not filled in.
    keyView_->setFields(profile()->credentials[static_cast<size_t>(row)]->key);
}

bool AliyunAccessKeyManager::addNewKey(const std::string& typedId, const std::string& typedSecret) {
    auto p = profile();
    if (!p)
        return false;
    // Both inputs are trimmed first, so pasted surrounding spaces neither fail the id check nor
    // become part of the secret.
    const std::string keyId = trimmed(typedId);
    std::string secret = trimmed(typedSecret);
    if (!isAccessKeyId(keyId)) {
        if (view_)
            view_->showMessage("An access key id holds only letters and digits.");
        return false;
    }
    std::shared_ptr<AcsCredential> existing = p->credentialWithKey(keyId);
    // Example: "AB12" is stored with secret s1 and the user types "AB12" with an empty secret;
    // secret becomes s1 and the entry is rebuilt with it below.
    if (secret.empty() && existing)
        secret = existing->secret;  // replacing without a new secret keeps the old one
    if (secret.empty()) {
        if (view_)
            view_->showMessage("Please enter the access key secret.");
        return false;
    }
    // Every entry with the same id is dropped before the new one is appended, so ids stay unique
    // and a replaced key moves to the end of the table.
    p->credentials.erase(std::remove_if(p->credentials.begin(), p->credentials.end(),
                                        [&](const auto& each) { return each && each->key == keyId; }),
                         p->credentials.end());
    auto credential = AcsCredential::make(keyId, secret);
    // If the deployment uses this id, it is pointed at the new object so it gets the new secret
    // and does not keep the removed entry.
    if (p->credential && p->credential->key == keyId)
        p->credential = credential;
    p->credentials.push_back(credential);
    // Reached only after a successful add; refused input leaves the typed fields as they are.
    updateInput();
    return true;
}

void AliyunAccessKeyManager::deleteKey(std::optional<int> row) {
    auto p = profile();
    // An absent or out-of-range row deletes nothing, yet updateInput still runs, clearing the
    // fields and reloading.
    if (p && row && *row >= 0 && *row < numberOfRows())
        p->credentials.erase(p->credentials.begin() + *row);
    updateInput();
}

void AliyunAccessKeyManager::updateInput() {
    if (view_)
        keyView_->setFields("");
    // The delegate refreshes its credential choices and marks the profile edited before the table
    // reloads with the changed list.
    if (delegate) {
        delegate->updateCredentials();
        delegate->profileEdited();
    }
    if (view_)
        view_->reload();
}

// ---- key pairs ------------------------------------------------------------------------------

void AliyunKeyPairManager::viewDidLoad() {
    // Opening with an unusable profile shows the reason and closes the dialog at once.
    if (!usableOrSay()) {
        if (view_)
            view_->dismiss();
        return;
    }
    updateUI();
}

void AliyunKeyPairManager::updateUI() {
    if (!view_)
        return;
    // Titles change only when a region is known; otherwise the previous titles stay.
    if (auto p = profile(); p && p->config && !p->config->region.empty())
        pairView_->setTitles("Key Pairs in " + p->config->region, "a unique name in " + p->config->region);
    view_->reload();
    // A failed listing leaves the list empty (or as it was): say why. The
    // name field stays as the user left it.
    std::string note;
    // The delegate keeps the error of its last key-pair listing; an empty one clears the note.
    // Example: a failure with no rows and no region gives "No key pairs are shown: the key pairs
    // of the region could not be listed. " followed by the failure as a sentence.
    if (const std::string failure = delegate ? delegate->keyPairsListingFailure() : std::string(); !failure.empty()) {
        auto p = profile();
        const std::string region = p && p->config ? p->config->region : std::string();
        note = (numberOfRows() == 0 ? "No key pairs are shown: " : "The list may be out of date: ") +
               std::string("the key pairs of ") + (region.empty() ? std::string("the region") : region) +
               " could not be listed. " + endedAsSentence(failure);
    }
    pairView_->setListNote(note);
}

int AliyunKeyPairManager::numberOfRows() const {
    auto p = profile();
    return p && p->config ? static_cast<int>(p->config->keyPairs.size()) : 0;
}

std::string AliyunKeyPairManager::cellText(int row, const std::string& columnId) const {
    if (row < 0 || row >= numberOfRows())
        return {};
    // Each cell encodes the key pair to a JSON object and looks the column id up as a key, so
    // column ids must match the encoded field names.
    const JSONObject dict = profile()->config->keyPairs[static_cast<size_t>(row)]->encode();
    return textOf(dict.find(columnId));
}

void AliyunKeyPairManager::addNewKey(const std::string& name) {
    auto p = profile();
    if (!p || !p->config)
        return;
    if (name.empty()) {
        if (view_)
            view_->showMessage("Type a name for the new key pair first.");
        return;
    }
    // A name already listed in the region is refused before any request is sent.
    for (const auto& pair : p->config->keyPairs)
        if (pair->name == name) {
            if (view_)
                view_->showMessage("A key pair named \"" + name + "\" exists already in " + p->config->region + ".");
            return;
        }
    if (!AcsKeyPair::isValidName(name)) {
        if (view_)
            view_->showMessage("A key pair name holds only letters, digits, \".\", \"_\", \":\" and \"-\", and does "
                               "not start with \".\" or \"-\".");
        return;
    }
    // Checked silently here; the checks above have already said what the user got wrong.
    if (!usable())
        return;
    startProgress();
    // Records the name, region, profile object and the key pair chosen at send time, so the answer
    // can tell whether the user has moved to other settings, another region or another chosen key
    // pair.
    Creation sent{name, p->config->region, p, p->keypair ? p->keypair->name : std::string()};
    // While listed here isBeingCreated reports the name; each answer removes one entry.
    creating_.push_back(name);
    // The answer is taken even when the dialog has gone meanwhile (its
    // private key comes only now), so it holds the dialog's logic.
    auto self = std::static_pointer_cast<AliyunKeyPairManager>(shared_from_this());
    // self is a strong reference, so the manager lives until the answer is handled even after its
    // dialog closed.
    request()->createKeyPair(sent.region, name, [self, sent](std::shared_ptr<AcsKeyPair> keyPair, std::string message) {
        postMain([self, sent, keyPair, message] { self->keyPairCreated(sent, keyPair, message); });
    });
}

bool AliyunKeyPairManager::isBeingCreated(const std::string& name) const {
    return std::find(creating_.begin(), creating_.end(), name) != creating_.end();
}

void AliyunKeyPairManager::tell(const std::string& message) {
    if (view_)
        view_->showMessage(message);
    else if (afterClose_)
        afterClose_->tell(message);
}

// Asks for another path while the dialog is shown, else through afterClose_; nullopt means the
// user declined or nobody can be asked.
std::optional<std::string> AliyunKeyPairManager::offerSaveAs(const std::string& problem) {
    if (view_)
        return pairView_->offerSaveAs(problem);
    return afterClose_ ? afterClose_->offerSaveAs(problem) : std::nullopt;
}

void AliyunKeyPairManager::keyPairCreated(const Creation& sent, std::shared_ptr<AcsKeyPair> keyPair,
                                          const std::string& message) {
    // The progress count and the creating_ entry are released first, whatever the outcome.
    endProgress();
    // Only the first matching name is erased, balancing the single push in addNewKey.
    if (auto out = std::find(creating_.begin(), creating_.end(), sent.name); out != creating_.end())
        creating_.erase(out);
    // Any message, or a key pair lacking name, fingerprint or private key, counts as failure.
    if (!keyPair || !message.empty() || keyPair->name.empty() || keyPair->fingerPrint.empty() || keyPair->key.empty()) {
        // With the dialog gone the name is added, since the message then stands without the dialog
        // around it.
        tell("The key pair " + std::string(view_ ? "" : "\"" + sent.name + "\" ") + "could not be created: " +
             (message.empty() ? std::string("the answer lacks its name, fingerprint or private key.") : message));
        return;
    }
    std::string savedAs;
    std::string problem;
    try {
        savedAs = keyPair->savePrivateKey();
    } catch (const std::exception& error) {
        problem = std::string("The private key could not be saved in ") + AcsKeyPair::sshFolder() + ": " +
                  errorSentence(error);
    }
    // After each failed save another path is offered, until one save works or the user declines; a
    // decline leaves savedAs empty and problem set.
    while (!problem.empty()) {
        const std::optional<std::string> path = offerSaveAs(problem);
        if (!path)
            break;
        try {
            keyPair->savePrivateKeyAs(*path);
            savedAs = *path;
            problem.clear();
        } catch (const std::exception& error) {
            problem = "The private key could not be saved as " + *path + ": " + errorSentence(error);
        }
    }
    // The page takes the key pair while it is shown with the settings the
    // create was sent from (not reverted, no other deployment loaded) and
    // still in the region the key pair exists in; it becomes the chosen one
    // unless the user chose another since the create was sent.
    auto p = profile();
    const bool pageShown = p && delegate && delegate->isShown();
    const bool sameSettings = pageShown && p == sent.profile;
    const bool inRegion = sameSettings && p->config && p->config->region == sent.region;
    // A private key saved elsewhere than ~/.ssh is recorded in the settings
    // the create was sent from, while the page shows them, so that the key
    // pair, once chosen, reaches the targets with that file (never in the
    // settings of another deployment loaded since, or of a revert).
    const bool elsewhere = !savedAs.empty() && savedAs != keyPair->pemPath().value_or("");
    // Recorded for the sent settings even when their region has changed meanwhile, since this does
    // not touch the region's list.
    if (sameSettings && elsewhere)
        p->recordKeyFile(*keyPair, savedAs);
    bool chosen = false;
    if (inRegion) {
        p->config->keyPairs.push_back(keyPair);
        // Example: created while "a" was chosen; if "a" is still chosen, or none is, the new pair
        // becomes chosen; if the user switched to "b", "b" stays.
        chosen = !p->keypair || p->keypair->name == sent.chosenBefore;
        if (chosen)
            p->keypair = keyPair;
        // The delegate refreshes its key-pair choices and marks the profile edited only when the
        // list actually changed.
        delegate->updateKeyPairs();
        delegate->profileEdited();
    }
    // (Asking where to save may have taken long enough for the dialog to go.)
    if (view_) {
        updateUI();
        // The name field is cleared only if it still holds the created name, so a name typed
        // meanwhile stays.
        if (pairView_->typedName() == sent.name)
            pairView_->clearName();
        return;
    }
    // From here the dialog is gone, so the whole outcome goes through tell, which reaches
    // afterClose_.
    std::string told = "The key pair \"" + keyPair->name + "\" was created in " + sent.region + " after " +
                       (pageShown ? "the Key Pairs dialog closed." : "the deployment's window closed.");
    // Without a saved private key the pair cannot be used, so the user is told to delete it and
    // make another.
    told += savedAs.empty() ? " " + endedAsSentence(problem) +
                                  " The cloud does not give the private key again: delete the key pair in the ECS "
                                  "console and create another."
                            : " Its private key is saved as " + savedAs + ".";
    // Without its private key there is nothing to choose it for.
    if (!savedAs.empty()) {
        // Branches go from the weakest match with the sent settings to the strongest: other
        // settings with a file saved elsewhere, other settings, same settings in another region,
        // then chosen or not.
        if (!sameSettings && elsewhere)
            told += " The deployment does not use it yet: to use it, put that file at " + AcsKeyPair::sshFolder() +
                    "/" + keyPair->name + "." + keyPair->fingerPrint +
                    ".pem and choose the key pair in the deployment's \"Key pair\" pop-up.";
        else if (!sameSettings)
            told += " The deployment does not use it yet: choose it in the deployment's \"Key pair\" pop-up.";
        else if (!inRegion)
            told += " The deployment is in " + (p->config ? p->config->region : std::string("no region")) +
                    " now: the key pair is listed in its \"Key pair\" pop-up only in " + sent.region + ".";
        else if (chosen)
            told += " It is the deployment's key pair now: save the deployment to keep it.";
        else
            told += " \"" + p->keypair->name + "\" stays the deployment's key pair; the new one is listed in its "
                    "\"Key pair\" pop-up.";
    }
    tell(told);
}

void AliyunKeyPairManager::deleteKey(std::optional<int> row) {
    // Needs a valid row, a usable profile and a shown dialog, since deletion is confirmed in the
    // view.
    if (!row || *row < 0 || *row >= numberOfRows() || !usable() || !view_)
        return;
    auto p = profile();
    // The answer removes this pointer from the list; if the list was refilled with new objects
    // meanwhile, nothing is removed from it.
    std::shared_ptr<AcsKeyPair> pair = p->config->keyPairs[static_cast<size_t>(*row)];
    if (!view_->confirmDeletion("Delete Key Pair?", "Are you going to delete the key pair '" + pair->name +
                                                "' in the cloud and its private key file? "))
        return;
    startProgress();
    request()->deleteKeyPairs(
        p->config->region, {pair->name},
        answerOnMain<AliyunKeyPairManager>([pair](AliyunKeyPairManager& self, bool success, const std::string& message) {
            self.endProgress();
            // On failure the local list and the chosen key pair are left as they are.
            if (!success) {
                // The cloud keeps the key pair, so its file stays.
                self.view_->showMessage("The key pair " + pair->name + " could not be deleted: " + message);
                self.updateUI();
                return;
            }
            auto p = self.profile();
            if (p && p->config) {
                auto& list = p->config->keyPairs;
                list.erase(std::remove(list.begin(), list.end(), pair), list.end());
            }
            // The chosen key pair is matched by fingerprint, so a different object for the same
            // pair is cleared too.
            if (p && p->keypair && p->keypair->fingerPrint == pair->fingerPrint)
                p->keypair.reset();
            pair->removePrivateKey();
            // A private key saved elsewhere stays where the user put it; the
            // settings no longer name it.
            if (p)
                p->recordKeyFile(*pair, "");
            // Only after the list and the chosen pair changed does the delegate refresh its
            // choices and mark the profile edited.
            if (self.delegate) {
                self.delegate->updateKeyPairs();
                self.delegate->profileEdited();
            }
            self.updateUI();
        }));
}

// ---- new instance ------------------------------------------------------------------------------

struct AliyunNewInstance::Chain {
    // Snapshot of all the creation steps need, copied from the profile and input when Create is
    // pressed, so profile edits made later do not reach a chain in flight.
    AcsCredential credential;
    std::string region;
    std::string name;
    std::string description;
    std::string imageId;
    std::string instanceType;
    int64_t bandwidthIn = 0;
    int64_t bandwidthOut = 0;
    std::string vSwitchId;
    std::string vpcId;
    // Empty until the first step's answer; each step after that receives a copy with it set.
    std::string groupId;  // once created
};

std::optional<int64_t> AliyunNewInstance::bandwidth(const std::string& text) {
    // The three-digit cap keeps stoll from overflowing; the value must then lie in 1 to 200.
    // Examples: "12" gives 12, while "0", "250", "1.5" and "" give nullopt.
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int64_t value = std::stoll(text);
    if (value < 1 || value > 200)
        return std::nullopt;
    return value;
}

void AliyunNewInstance::showStatus(const std::string& text, std::optional<bool> busy) {
    // true starts progress and takes a lock, false releases both, nullopt changes only the text;
    // Create stays disabled while any lock is held, and each chain step holds one from its request
    // to its answer.
    if (busy) {
        if (*busy) {
            startProgress();
            ++progressLocks_;
        } else {
            endProgress();
            --progressLocks_;
        }
    }
    if (view_) {
        newView_->setStatus(text);
        newView_->setCreateEnabled(progressLocks_ <= 0);
    }
}

void AliyunNewInstance::viewDidLoad() {
    if (!view_)
        return;
    newView_->setInstanceTypes(AliProfile::instanceTypes());
    newView_->setBandwidths("1", "1");
    showStatus("", std::nullopt);
    auto p = profile();
    // p is dereferenced below only after this check has passed.
    if (!usableOrSay() || !delegate) {
        view_->dismiss();
        return;
    }
    const std::string region = p->config->region;
    // A region without a configured image cannot take a new instance, so the dialog closes after
    // naming the setting to set.
    if (!AliProfile::regionImage(region)) {
        view_->showMessage("No machine image is set for new instances in the region " + region +
                           ". Set \"" + AliProfile::imageSettingName(region) + "\" " + Settings::whereToSet() + ".");
        view_->dismiss();
        return;
    }
    showStatus("loading vswitches", true);
    // A weak reference: if the dialog is gone before the vswitch list arrives, the answer is
    // dropped.
    request()->describeVSwitches(region, [weak = weak_from_this()](JSONArray list, std::string message) {
        postMain([weak, list = std::move(list), message] {
            auto self = std::static_pointer_cast<AliyunNewInstance>(weak.lock());
            if (!self)
                return;
            // The list is kept only if every entry is an object, so switchCell and performCreation
            // may treat each row as one; otherwise the table is emptied.
            const bool allObjects =
                std::all_of(list.begin(), list.end(), [](const JSONValue& each) { return each.isObject(); });
            self->switches_ = allObjects ? list : JSONArray();
            // An empty list shows the request's message as the status; a non-empty one shows that
            // loading ended.
            self->showStatus(list.empty() ? message : "vswtiches loaded", false);
            if (self->view_)
                self->view_->reload();
        });
    });
}

std::string AliyunNewInstance::switchCell(int row, const std::string& columnId) const {
    if (row < 0 || static_cast<size_t>(row) >= switches_.size())
        return {};
    const JSONObject* record = switches_[static_cast<size_t>(row)].asObject();
    return record ? textOf(record->find(columnId)) : std::string();
}

void AliyunNewInstance::performCreation(const Input& input) {
    if (!view_)
        return;
    auto refuse = [&](const char* message) { view_->showMessage(message); };
    const char* invalid = "Please validate all parameters";
    // Every check gives the same general message, except a vswitch record lacking string ids.
    if (!input.switchRow || *input.switchRow < 0 || static_cast<size_t>(*input.switchRow) >= switches_.size())
        return refuse(invalid);
    if (!input.instanceType || input.instanceType->empty())
        return refuse(invalid);
    if (input.name.empty())
        return refuse(invalid);
    auto p = profile();
    if (!delegate || !p || !p->hasCredential() || !p->config)
        return refuse(invalid);
    const std::optional<int64_t> in = bandwidth(input.bandwidthIn);
    const std::optional<int64_t> out = bandwidth(input.bandwidthOut);
    if (!in || !out)
        return refuse(invalid);
    const std::optional<std::string> image = AliProfile::regionImage(p->config->region);
    if (!image)
        return refuse(invalid);
    // asObject is non-null here because switches_ only ever holds objects.
    const JSONObject& record = *switches_[static_cast<size_t>(*input.switchRow)].asObject();
    const JSONValue* vSwitch = record.find("VSwitchId");
    const JSONValue* vpc = record.find("VpcId");
    if (!vSwitch || !vSwitch->isString() || !vpc || !vpc->isString())
        return refuse("Please input a valid VSwitchId");

    auto chain = std::make_shared<Chain>();
    chain->credential = *p->credential;
    chain->region = p->config->region;
    chain->name = input.name;
    chain->description = input.description;
    chain->imageId = *image;
    chain->instanceType = *input.instanceType;
    chain->bandwidthIn = *in;
    chain->bandwidthOut = *out;
    chain->vSwitchId = *vSwitch->asString();
    chain->vpcId = *vpc->asString();
    // First step: a security group named after the instance in the vswitch's VPC. The strong self
    // keeps the dialog alive so later steps, cleanup included, still run after it closes.
    showStatus("setting basic security group", true);
    auto self = std::static_pointer_cast<AliyunNewInstance>(shared_from_this());
    ECS::make(chain->credential, sources_)
        ->createSecurityGroup(chain->region, chain->name, "ssh 22 basic", chain->vpcId,
                              [self, chain](std::optional<std::string> id, std::string message) {
                                  postMain([self, chain, id, message] { self->securityGroupCreated(chain, id, message); });
                              });
}

void AliyunNewInstance::securityGroupCreated(std::shared_ptr<const Chain> chain, std::optional<std::string> groupId,
                                             const std::string& message) {
    // No group exists, so there is nothing to remove; the chain ends with the message.
    if (!groupId || groupId->empty()) {
        showStatus("CreateSecurityGroup(" + chain->name + "): " + message, false);
        return;
    }
    // Steps share the chain as const, so a copy carries the new group id onward.
    auto next = std::make_shared<Chain>(*chain);
    next->groupId = *groupId;
    showStatus("security group created", false);
    // Cancel is checked between steps; the group just made is removed quietly, since the dialog is
    // closing.
    if (cancelled_)
        return removeGroup(next, "");
    showStatus("applying default rules", true);
    auto self = std::static_pointer_cast<AliyunNewInstance>(shared_from_this());
    // Second step: TCP port 22 allowed inbound from any IPv4 address, accepted at priority "1" on
    // the internet NIC type.
    ECS::make(next->credential, sources_)
        ->authorizeSecurityGroup(next->region, next->groupId, "tcp", "22/22", true, "0.0.0.0/0", "accept", "1",
                                 "internet", [self, next](bool success, std::string message) {
                                     postMain([self, next, success, message] {
                                         self->securityRuleAuthorized(next, success, message);
                                     });
                                 });
}

void AliyunNewInstance::securityRuleAuthorized(std::shared_ptr<const Chain> chain, bool success,
                                               const std::string& message) {
    if (!success) {
        showStatus("security rules failed", false);
        // A group without its rule is removed, and the status shows the failure together with the
        // outcome of the delete.
        return removeGroup(chain, "security rules failed: " + message);
    }
    showStatus("security rules applied", false);
    // The last point where a cancel stops the chain; once the instance request is sent it runs to
    // its answer.
    if (cancelled_)
        return removeGroup(chain, "");
    showStatus("trying creation", true);
    auto self = std::static_pointer_cast<AliyunNewInstance>(shared_from_this());
    // The instance is pay-by-traffic and postpaid; the two nullopt arguments and the empty list
    // are passed as unset.
    ECS::make(chain->credential, sources_)
        ->createInstance(chain->region, chain->imageId, chain->groupId, chain->instanceType, chain->name,
                         chain->description, ChargeTypeInternet::PayByTraffic, ChargeTypeInstance::PostPaid,
                         chain->bandwidthIn, chain->bandwidthOut, std::nullopt, std::nullopt, {}, chain->vSwitchId,
                         [self, chain](std::optional<std::string> id, std::string message) {
                             postMain([self, chain, id, message] { self->instanceCreated(chain, id, message); });
                         });
}

void AliyunNewInstance::instanceCreated(std::shared_ptr<const Chain> chain, std::optional<std::string> instanceId,
                                        const std::string& message) {
    // Success closes the dialog and leaves the security group in place for the new instance.
    if (instanceId && !instanceId->empty()) {
        showStatus("Instance: " + *instanceId, false);
        if (view_)
            view_->dismiss();
        return;
    }
    showStatus("Fault: " + message, false);
    // The instance was not made, so the group made for it is deleted and the fault shown with that
    // outcome.
    removeGroup(chain, "Fault: " + message);
}

void AliyunNewInstance::removeGroup(std::shared_ptr<const Chain> chain, const std::string& failure) {
    // The chain made this group for the instance it could not create.
    auto self = std::static_pointer_cast<AliyunNewInstance>(shared_from_this());
    ECS::make(chain->credential, sources_)
        ->deleteSecurityGroup(chain->region, chain->groupId, [self, chain, failure](bool success, std::string message) {
            postMain([self, chain, failure, success, message] {
                if (failure.empty() || !self->view_)
                    return;
                self->newView_->setStatus(failure + "\n" +
                                          (success ? "The security group " + chain->groupId + " was deleted again."
                                                   : "The security group " + chain->groupId +
                                                         " could not be deleted: " + message));
            });
        });
}

void AliyunNewInstance::performCancel() {
    // Sets the flag read between chain steps; requests already sent are not withdrawn.
    cancelled_ = true;
    if (view_)
        view_->dismiss();
}

void AliyunNewInstance::viewWillDisappear() {
    // The flag keeps the delegate from refreshing instances twice if disappearance is reported
    // again.
    if (disappeared_)
        return;
    disappeared_ = true;
    if (delegate)
        delegate->updateInstances();
}

// ---- security groups -------------------------------------------------------------------------------

std::shared_ptr<SecurityGroup> AliyunSecurityGroups::selectedGroup() const {
    if (!view_)
        return nullptr;
    // Selection goes by name, and the first listed group with that name wins; without a view
    // nothing is selected.
    const std::optional<std::string> name = groupView_->selectedGroupName();
    if (!name)
        return nullptr;
    for (const auto& group : securityGroups_)
        if (group->name == *name)
            return group;
    return nullptr;
}

void AliyunSecurityGroups::updateSecurityGroups() {
    // Passing the current choices_ with no created id means no group is preferred beyond the shown
    // one.
    listGroups(std::nullopt, choices_);
}

void AliyunSecurityGroups::listGroups(const std::optional<std::string>& created, int choicesAtStart) {
    if (!view_)
        return;
    // When unusable, groups and rules are cleared and the reason is shown.
    if (!usable()) {
        securityGroups_.clear();
        groupView_->fillGroups({}, std::nullopt);
        refreshRules();
        usableOrSay();
        return;
    }
    startProgress();
    request()->describeSecurityGroups(
        profile()->config->region,
        answerOnMain<AliyunSecurityGroups>([created, choicesAtStart](AliyunSecurityGroups& self,
                                                                     const ECS::Records<SecurityGroup>& groups,
                                                                     const std::string& message) {
            self.endProgress();
            if (!message.empty()) {
                // A listing that failed says nothing of the groups: the
                // ones listed stay.
                self.view_->showMessage("The security groups could not be listed: " + message);
                return;
            }
            std::optional<std::string> chosen;
            // A new group is picked only if the user has not chosen one since creating it.
            // Example: sent with choices_ 3; if the user then picks another group, choices_ is 4
            // and the created group is not forced.
            if (created && self.choices_ == choicesAtStart)
                for (const auto& group : groups)
                    if (group->id == *created && !chosen)
                        chosen = group->name;
            const std::optional<std::string> shown = self.groupView_->selectedGroupName();
            std::vector<std::string> names;
            for (const auto& group : groups) {
                names.push_back(group->name);
                // The next preference is the group shown before, if still listed, then the first
                // listed group.
                if (!chosen && shown && group->name == *shown)
                    chosen = shown;
            }
            if (!chosen && !names.empty())
                chosen = names.front();
            self.securityGroups_ = groups;
            self.groupView_->fillGroups(names, chosen);
            // The chosen group's rules are fetched; with no group the rule table is emptied.
            if (std::shared_ptr<SecurityGroup> group = self.selectedGroup()) {
                self.updateSecurityGroupAttributesWithSecurityGroupId(group->id);
            } else {
                self.permissions_.clear();
                self.view_->reload();
            }
        }));
}

void AliyunSecurityGroups::updateSecurityGroupAttributesWithSecurityGroupId(const std::string& groupId) {
    // Returns silently when unusable; the callers report the reason themselves where needed.
    if (!usable())
        return;
    startProgress();
    request()->describeSecurityGroupAttribute(
        profile()->config->region, groupId,
        answerOnMain<AliyunSecurityGroups>([groupId](AliyunSecurityGroups& self, const ECS::Records<PermissionType>& rules,
                                                     const std::string& message) {
            self.endProgress();
            // The rules of a group the user has left meanwhile are not the
            // shown group's: the answer for the chosen one is the one shown.
            const std::shared_ptr<SecurityGroup> shown = self.selectedGroup();
            if (!shown || shown->id != groupId)
                return;
            // On failure the previous rules stay, but the table still reloads before the message.
            if (message.empty())
                self.permissions_ = rules;
            self.view_->reload();
            if (!message.empty())
                self.view_->showMessage("The rules of the security group could not be listed: " + message);
        }));
}

void AliyunSecurityGroups::refreshGroupsAndRules() {
    if (!usableOrSay())
        return;
    // With a group chosen only its rules are fetched; without one the whole list reloads, which
    // picks a group and loads its rules.
    if (selectedGroup())
        refreshRules();
    else
        updateSecurityGroups();
}

void AliyunSecurityGroups::refreshRules() {
    if (std::shared_ptr<SecurityGroup> group = selectedGroup()) {
        updateSecurityGroupAttributesWithSecurityGroupId(group->id);
        return;
    }
    permissions_.clear();
    if (view_)
        view_->reload();
}

void AliyunSecurityGroups::selectSecurityGroup() {
    // choices_ counts the user's picks, letting listGroups tell whether a created group may still
    // be chosen.
    ++choices_;
    if (std::shared_ptr<SecurityGroup> group = selectedGroup())
        updateSecurityGroupAttributesWithSecurityGroupId(group->id);
}

void AliyunSecurityGroups::actionNewGroup(const std::string& name, const std::string& description) {
    if (!view_ || !usableOrSay())
        return;
    if (name.empty()) {
        view_->showMessage("Type a name for the new security group first.");
        return;
    }
    // Duplicates are checked against the last listed groups only.
    for (const auto& group : securityGroups_)
        if (group->name == name) {
            view_->showMessage("A security group named \"" + name + "\" exists already.");
            return;
        }
    // The fields are cleared before sending, so they are empty even if the creation fails.
    groupView_->clearNewGroupFields();
    startProgress();
    request()->createSecurityGroup(
        profile()->config->region, name, description, std::nullopt,
        changed("Creating the security group \"" + name + "\"",
                [choices = choices_](AliyunSecurityGroups& self, const std::optional<std::string>& created) {
                    self.listGroups(created, choices);
                }));
}

void AliyunSecurityGroups::actionDeleteGroup() {
    if (!view_ || !usableOrSay())
        return;
    std::shared_ptr<SecurityGroup> group = selectedGroup();
    if (!group) {
        view_->showMessage("Choose the security group to delete first.");
        return;
    }
    if (!view_->confirmDeletion("Delete Security Group?", "Are you going to delete security group '" + group->name + "'? "))
        return;
    startProgress();
    request()->deleteSecurityGroup(profile()->config->region, group->id,
                                   changed("Deleting the security group \"" + group->name + "\"",
                                           [](AliyunSecurityGroups& self, bool) { self.updateSecurityGroups(); }));
}

void AliyunSecurityGroups::actionNewRule(const NewRule& rule) {
    // Any direction other than "Inbound", including none, is sent as outbound.
    const bool inbound = rule.direction && *rule.direction == "Inbound";
    if (!view_ || !usableOrSay())
        return;
    std::shared_ptr<SecurityGroup> group = selectedGroup();
    if (!group) {
        view_->showMessage("Choose the security group for the rule first.");
        return;
    }
    // A missing pop-up choice ends the action without a message.
    if (!rule.protocol || !rule.policy || !rule.nicType)
        return;
    if (rule.cidrIp.empty() || rule.portRange.empty() || rule.priority.empty()) {
        view_->showMessage("Fill in the rule's address block (0.0.0.0/0), port range (80/80) and priority first.");
        return;
    }
    startProgress();
    request()->authorizeSecurityGroup(profile()->config->region, group->id, *rule.protocol, rule.portRange, inbound,
                                      rule.cidrIp, *rule.policy, rule.priority, *rule.nicType,
                                      changed("Adding the rule", [](AliyunSecurityGroups& self, bool) { self.refreshRules(); }));
}

void AliyunSecurityGroups::actionDeleteRule() {
    if (!view_ || !usableOrSay())
        return;
    std::shared_ptr<SecurityGroup> group = selectedGroup();
    if (!group) {
        view_->showMessage("Choose the security group of the rule first.");
        return;
    }
    const std::optional<int> row = groupView_->selectedRuleRow();
    if (!row || *row < 0 || *row >= numberOfRows()) {
        view_->showMessage("Choose a rule in the table first.");
        return;
    }
    std::shared_ptr<PermissionType> rule = permissions_[static_cast<size_t>(*row)];
    if (!view_->confirmDeletion("Delete Rule?", "Are you going to delete '" + rule->portRange + "'? "))
        return;
    startProgress();
    // The whole listed rule record is passed, so the revoke names the rule as the cloud listed it.
    request()->revokeSecurityGroup(profile()->config->region, group->id, *rule,
                                   changed("Deleting the rule", [](AliyunSecurityGroups& self, bool) { self.refreshRules(); }));
}

std::string AliyunSecurityGroups::cellText(int row, const std::string& columnId) const {
    if (row < 0 || row >= numberOfRows())
        return {};
    const PermissionType& rule = *permissions_[static_cast<size_t>(row)];
    // The address shown is the source for ingress rules and the destination for any other
    // direction.
    if (columnId == "IP")
        return rule.direction == "ingress" ? rule.sourceCidrIp : rule.destCidrIp;
    if (columnId == "Direction")
        return rule.direction == "ingress" ? "Inbound" : "Outbound";
    // Other columns come from the rule's encoded record, looked up by column id.
    return textOf(rule.encode().find(columnId));
}

} // namespace Tarvelo::Aliyun
