/*
 * Holds the editor page's logic for one deployment's Alibaba Cloud settings. It decodes the stored
 * deployment into a profile, fills the region, access key and key pair pop-ups, lists the chosen
 * region's key pairs and instances, and lets the user tick instances as targets or start, stop and
 * release them. Cloud answers reach the page on the main queue through answerOnMain, and onMain
 * drops work once the page is detached or reloaded. progressCount_ keeps the spinner on until the
 * last outstanding call ends. Instances are listed only after the access key secrets have been
 * loaded from the secret store (secretsReady_). Secrets that older settings kept in clear stay in
 * the saved text until the store confirms it holds them.
 */
#include "aliyun/AliyunEditorPage.h"

#include "aliyun/AliyunSecrets.h"
#include "platform/MainQueue.h"
#include "platform/Settings.h"

#include "TarveloLib/TextUtilities.h"

#include <algorithm>

namespace Tarvelo::Aliyun {

using TarveloLib::JSONObject;

using TarveloLib::joined;

namespace {

const Settings::Key kConsoleAddress{"aliyun.console.address", "https://ecs.console.aliyun.com/"};
const Settings::Key kProductAddress{"aliyun.product.address", "https://market.aliyun.com/"};

// The titles of the access key pop-up: the ids of the listed keys.
std::vector<std::string> accessKeyTitles(const AliProfile& profile) {
    // The ids keep the order of profile.credentials, which is also the pop-up's order.
    std::vector<std::string> keys;
    for (const auto& each : profile.credentials)
        keys.push_back(each->key);
    return keys;
}

// The region's listed key pair with the name, or null.
std::shared_ptr<AcsKeyPair> listedKeyPair(const AliProfile& profile, const std::string& name) {
    // The first key pair with that name wins; a profile without a configuration has no listed key
    // pairs.
    if (profile.config)
        for (const auto& pair : profile.config->keyPairs)
            if (pair->name == name)
                return pair;
    return nullptr;
}

// Which key pair, with which private-key file, the targets are reached with.
std::string keyPairIdentity(const AliProfile& profile) {
    // Name, fingerprint and key file are joined with newlines, so a change in any one of them
    // gives a different string; without a key pair the result is "", which followKeyPair compares
    // against keyPairFollowed_.
    const AcsKeyPair* pair = profile.keypair.get();
    return pair ? pair->name + "\n" + pair->fingerPrint + "\n" + profile.keyFileOf(pair) : std::string();
}

} // namespace

const std::vector<std::string>& AliyunEditorPage::columnIds() {
    // Built once on first use and returned by reference, so callers must not expect a copy per
    // call.
    static const std::vector<std::string> ids{"instance.selected", "instance.id",     "instance.name",
                                              "instance.ip",       "instance.type",   "instance.status",
                                              "instance.keypair"};
    return ids;
}

std::shared_ptr<AliyunEditorPage> AliyunEditorPage::make(View* view, AcsSources sources) {
    return std::shared_ptr<AliyunEditorPage>(new AliyunEditorPage(view, std::move(sources)));
}

void AliyunEditorPage::detach() {
    // Raising generation_ as well as dropping the view makes onMain discard any work queued before
    // the detach, even if the page object lives on.
    view_ = nullptr;
    ++generation_;
}

void AliyunEditorPage::onMain(std::weak_ptr<AliyunEditorPage> weak, int generation,
                              std::function<void(AliyunEditorPage&)> work) {
    // The work runs only if the page still exists, still has a view and has not been reloaded or
    // detached since the post. For example, work posted at generation 4 is dropped if load raised
    // generation_ to 5 in the meantime.
    MainQueue::post([weak = std::move(weak), generation, work = std::move(work)] {
        std::shared_ptr<AliyunEditorPage> page = weak.lock();
        if (page && page->view_ && page->generation_ == generation)
            work(*page);
    });
}

void AliyunEditorPage::startProgress() {
    // Only the step from 0 to 1 turns the spinner on. With two calls out the count is 2; the first
    // answer brings it to 1 and the spinner stays on until the second.
    if (++progressCount_ == 1 && view_)
        view_->setBusy(true);
}

void AliyunEditorPage::endProgress() {
    // An end without a matching start, for instance after load reset the count to 0, leaves the
    // count at 0 instead of letting it go negative.
    if (progressCount_ < 1)
        return;
    if (--progressCount_ == 0 && view_)
        view_->setBusy(false);
}

std::shared_ptr<ECS> AliyunEditorPage::request() const {
    // Dereferences the chosen credential, so every caller checks for a credential (hasCredential
    // or missingChoice) before making a request.
    return ECS::make(*profile_->credential, sources_);
}

std::string AliyunEditorPage::missingChoice() const {
    return profile_->missingChoice("the ");
}

void AliyunEditorPage::refreshInstances() {
    // When an access key or region is missing, the user is told what to choose instead of a
    // listing being sent.
    if (const std::string missing = missingChoice(); !missing.empty()) {
        if (view_)
            view_->showMessage(missing);
        return;
    }
    updateInstances();
}

void AliyunEditorPage::showFailure(const std::string& what, const std::string& message) {
    // An empty message clears failure_ whatever `what` is. A successful key pair listing therefore
    // also clears an earlier "Instances: …" failure.
    failure_ = message.empty() ? "" : what + ": " + message;
    showStatus();
}

void AliyunEditorPage::showStatus() {
    if (!view_)
        return;
    std::string text = failure_;
    // The notes are joined with two spaces, in this order: the call's failure, an unknown access
    // key, an unknown region, the key pair note, and the targets the last listing lacks.
    auto add = [&text](const std::string& note) { text += std::string(text.empty() ? "" : "  ") + note; };
    // The chosen key can be one the credentials list no longer holds; the pop-up still shows it
    // (fillAccessKeysPopUp), and this note explains it.
    if (const std::string key = profile_->credential ? profile_->credential->key : "";
        !key.empty() && !profile_->credentialWithKey(key))
        add("The access key \"" + key + "\" is not among the deployment's access keys: add it again with \"Access "
            "Keys\u2026\" or choose another.");
    if (const std::string region = profile_->config ? profile_->config->region : "";
        !region.empty() && !AliProfile::isKnownRegion(region))
        add("The region \"" + region + "\" is not among the regions offered: choose another in the \"Region\" "
            "pop-up.");
    if (!keyPairNote_.empty())
        add(keyPairNote_);
    const std::vector<std::string> unlisted = unlistedTargets();
    if (!unlisted.empty())
        text += std::string(text.empty() ? "" : "  ") + "Targets not in the last listing: " + joined(unlisted, ", ");
    view_->setStatus(text);
}

void AliyunEditorPage::userChanged() {
    if (view_)
        view_->markDirty();
}

void AliyunEditorPage::factsChanged(std::initializer_list<std::string_view> keys, const std::string& what) {
    // Stores only the named keys at once, and only while the editor holds no unsaved edits;
    // otherwise the change is left to the next save, which encodes the whole profile.
    if (!view_ || view_->hasUnsavedChanges())
        return;
    view_->storeNow(profile_->encode(keys), what);
}

void AliyunEditorPage::followKeyPair() {
    const std::string now = keyPairIdentity(*profile_);
    // Repeated calls with the same key pair do nothing, so targetsFollowKeyPair runs once for each
    // actual change of name, fingerprint or key file.
    if (now == keyPairFollowed_)
        return;
    keyPairFollowed_ = now;
    profile_->targetsFollowKeyPair();
}

void AliyunEditorPage::profileEdited() {
    userChanged();
    showStatus();
}

// ---- loading and saving ------------------------------------------------------

void AliyunEditorPage::load(const JSONObject& deploymentInfo) {
    // The new generation drops onMain work left over from the previous deployment. The count is
    // reset rather than waited for, which is why endProgress tolerates ends that have no matching
    // start.
    ++generation_;
    progressCount_ = 0;
    if (view_)
        view_->setBusy(false);
    failure_.clear();
    keyPairNote_.clear();
    // A fresh profile replaces the old one, so no choice or listing from the previous deployment
    // survives into this one.
    profile_ = AliProfile::make();
    profile_->decode(deploymentInfo);
    // The stored targets keep their key files until another key pair is chosen.
    keyPairFollowed_ = keyPairIdentity(*profile_);
    loaded_ = true;
    secretsReady_ = false;
    legacySecrets_.clear();
    if (!view_)
        return;
    // The pop-ups are filled before any cloud call, from what the settings hold alone.
    fillRegionsPopUp();
    fillAccessKeysPopUp();
    fillKeyPairsPopUp();
    view_->reloadInstances();
    showStatus();
    if (profile_->hadStoredSecrets) {
        // Older settings kept secrets in clear. They move into the SecretStore
        // first; only once it confirmed the write does the next save leave
        // them out of the text (until then a save keeps them there).
        legacySecrets_ = profile_->secretsToFile();
        fileLegacySecrets();
    }
    // Keys whose secret is not yet in the profile must be read from the store first; when there
    // are none, the instances are listed at once.
    const std::vector<std::string> missing = profile_->keyIdsWithoutSecret();
    if (missing.empty()) {
        secretsReady_ = true;
        updateInstances();
        return;
    }
    startProgress();
    // Whatever secrets arrive are filled in, and the page is marked ready even when the store
    // reported an error, so the listing goes ahead with the keys it has while the error shows in
    // the status line.
    AliyunSecrets::loadAsync(missing, answerOnMain([](AliyunEditorPage& page, const auto& secrets,
                                                      const std::string& error) {
        page.endProgress();
        for (const auto& [id, secret] : secrets)
            page.profile_->fillSecret(id, secret);
        page.secretsReady_ = true;
        if (!error.empty())
            page.showFailure("Access keys", error);
        page.updateInstances();
    }));
}

JSONObject AliyunEditorPage::save(const JSONObject& stored) {
    if (view_) {
        // The pop-ups' current titles are taken into the profile first, but only when they name a
        // known access key or a listed key pair; an unknown title leaves the profile's choice as
        // it is.
        if (std::optional<std::string> title = view_->selectedAccessKey())
            if (auto chosen = profile_->credentialWithKey(*title))
                profile_->credential = chosen;
        if (std::optional<std::string> title = view_->selectedKeyPair())
            if (auto chosen = listedKeyPair(*profile_, *title))
                profile_->keypair = chosen;
    }
    followKeyPair();
    // The profile is encoded over the stored object. keepLegacySecrets then writes the clear
    // secrets back in for as long as the store has not confirmed it holds them.
    JSONObject info = profile_->encodeOver(stored);
    keepLegacySecrets(info);
    // The secrets of keys the settings no longer name are removed once the
    // store's save succeeded and no other deployment names them
    // (DeploymentSecrets), not here.
    std::weak_ptr<AliyunEditorPage> weak = weak_from_this();
    std::vector<std::pair<std::string, std::string>> secrets = profile_->secretsToFile();
    const bool legacy = !legacySecrets_.empty();
    // The completion holds only a weak pointer and does nothing once the page or its view has
    // gone. `legacy` is captured at save time: a successful store counts as filing the legacy
    // secrets only if there were some then and some remain.
    AliyunSecrets::storeAsync(std::move(secrets), [weak, legacy](std::string error) {
        std::shared_ptr<AliyunEditorPage> page = weak.lock();
        if (!page || !page->view_)
            return;
        if (!error.empty())
            page->view_->showMessage(error);
        else if (legacy && !page->legacySecrets_.empty())
            page->legacySecretsFiled();
    });
    return info;
}

void AliyunEditorPage::fileLegacySecrets() {
    // On failure legacySecrets_ stays filled, so every later save keeps writing the secrets into
    // the text.
    AliyunSecrets::storeAsync(legacySecrets_, answerOnMain([](AliyunEditorPage& page, const std::string& error) {
        if (!error.empty()) {
            if (page.view_)
                page.view_->showMessage("The access key secrets kept in these older settings could not be moved "
                                        "into the secret store, so they stay in the settings for now: " +
                                        error);
            return;
        }
        page.legacySecretsFiled();
    }));
}

void AliyunEditorPage::legacySecretsFiled() {
    legacySecrets_.clear();
    // With the secrets filed, the flag is cleared before factsChanged encodes the credentials, so
    // that encoding leaves the secrets out.
    profile_->hadStoredSecrets = false;
    // Saves from now on leave them out of the text.
    factsChanged({"credentials", "credential"}, "The settings without the access key secrets moved into the secret store");
}

void AliyunEditorPage::keepLegacySecrets(JSONObject& info) const {
    if (legacySecrets_.empty())
        return;
    // Looks up a key id in the legacy pairs; the first pair with that id wins, and null means the
    // key has no legacy secret.
    auto secretOf = [this](std::string_view id) -> const std::string* {
        for (const auto& [key, secret] : legacySecrets_)
            if (key == id)
                return &secret;
        return nullptr;
    };
    // Touches only JSON objects that carry a string "key" with a legacy secret; any other entry is
    // left exactly as encoded.
    auto keep = [&](TarveloLib::JSONValue& value) {
        TarveloLib::JSONObject* credential = value.asObject();
        const auto* key = credential ? credential->findString("key") : nullptr;
        if (const std::string* secret = key ? secretOf(key->view()) : nullptr)
            credential->set("secret", TarveloLib::JSONValue(*secret));
    };
    // Both the list of credentials and the selected credential are patched, because each is
    // written with its own copy of the key.
    if (TarveloLib::JSONValue* list = info.find("credentials"); list && list->asArray())
        for (TarveloLib::JSONValue& each : *list->asArray())
            keep(each);
    if (TarveloLib::JSONValue* selected = info.find("credential"))
        keep(*selected);
}

// ---- the delegate's updates ----------------------------------------------------

void AliyunEditorPage::updateCredentials() {
    // The delegate may call this from another thread, so the call is reposted to the main queue
    // and runs there through onMain.
    if (!MainQueue::isMainThread()) {
        onMain([](AliyunEditorPage& page) { page.updateCredentials(); });
        return;
    }
    // The selected key stays selected while it exists.
    const std::string previous = profile_->credential ? profile_->credential->key : "";
    std::shared_ptr<AcsCredential> kept = profile_->credentialWithKey(previous);
    // If the previous key has gone, the first listed key takes its place, or none when the list is
    // empty.
    profile_->credential = kept ? kept : (profile_->credentials.empty() ? nullptr : profile_->credentials.front());
    fillAccessKeysPopUp();
    showStatus();
    // Key pairs can be listed only with a configuration, a credential and a region.
    if (!profile_->config || !profile_->hasCredential() || profile_->config->region.empty())
        return;
    listKeyPairs();
}

void AliyunEditorPage::listKeyPairs() {
    startProgress();
    // The region is captured so that an answer for a region the user has since left is dropped,
    // after its failure line has been shown.
    const std::string region = profile_->config->region;
    request()->describeKeyPairs(region, answerOnMain([region](AliyunEditorPage& page,
                                                              const ECS::Records<AcsKeyPair>& pairs,
                                                              const std::string& message) {
        page.endProgress();
        page.showFailure("Key pairs", message);
        if (!page.profile_->config || page.profile_->config->region != region)
            return;
        // Only an answer for the current region sets keyPairsFailure_ or touches the profile's
        // lists.
        page.keyPairsFailure_ = message;
        if (!message.empty()) {
            // A listing that failed tells nothing of the region's key pairs:
            // the chosen one stays, shown, and the line says it is unchecked
            // (also once the instances are listed).
            if (const std::string chosen = page.profile_->keypair ? page.profile_->keypair->name : "";
                !chosen.empty() && !listedKeyPair(*page.profile_, chosen))
                page.keyPairNote_ = "The key pairs of " + region + " could not be listed, so the key pair \"" +
                                    chosen + "\" stays chosen unchecked: " + message;
            page.showStatus();
            page.fillKeyPairsPopUp();
            page.updateInstances();
            return;
        }
        page.keyPairsListed(pairs);
    }));
}

void AliyunEditorPage::keyPairsListed(const ECS::Records<AcsKeyPair>& pairs) {
    // The new listing replaces the old one. The choice is then kept by name; when several listed
    // pairs share that name, the last of them wins because the loop does not stop early.
    profile_->config->keyPairs = pairs;
    // The pop-up preselects the first key pair; the profile holds what the
    // pop-up shows.
    const std::string selected = profile_->keypair ? profile_->keypair->name : "";
    // With no pairs, an empty AcsKeyPair stands as the choice, and instanceAttachKeyPair refuses
    // it because its name is empty. Example: chosen "a" with listing [b, c] leaves "b" chosen and
    // produces the note below.
    profile_->keypair = pairs.empty() ? AcsKeyPair::make() : pairs.front();
    bool listed = false;
    for (const auto& pair : pairs)
        if (pair->name == selected) {
            profile_->keypair = pair;
            listed = true;
        }
    keyPairNote_.clear();
    if (!selected.empty() && !listed) {
        // The chosen key pair cannot be kept: the page says which took its
        // place (none when the region has none). That replaces a choice of
        // the user's, so the editor is unsaved and the user decides (save
        // it, choose another, or revert).
        keyPairNote_ = "The key pair \"" + selected + "\" is not among the key pairs of " + profile_->config->region +
                       (pairs.empty() ? ", which has none: no key pair is chosen."
                                      : ": \"" + pairs.front()->name + "\" is chosen in its place.");
        // Replacing the chosen key pair counts as a user change, so the editor turns unsaved and
        // the user decides whether to keep it.
        userChanged();
    }
    // The key pair may have changed above, so the targets follow it here before the status and
    // pop-up are refreshed.
    followKeyPair();
    showStatus();
    fillKeyPairsPopUp();
    updateInstances();
}

void AliyunEditorPage::fillRegionsPopUp() {
    if (!view_)
        return;
    const std::string region = profile_->config ? profile_->config->region : "";
    // Example: a stored region "x" that is not offered appears first in the titles and stays
    // selected until the user picks another.
    std::vector<std::string> titles = AliProfile::regionIds();
    // A stored region that is not offered shows (with its note in the status
    // line) while it is the deployment's: it is what the calls use and what
    // a save keeps.
    if (!region.empty() && !AliProfile::isKnownRegion(region))
        titles.insert(titles.begin(), region);
    // An empty region selects nothing rather than an empty title.
    view_->fillRegions(titles, region.empty() ? std::nullopt : std::optional<std::string>(region));
}

void AliyunEditorPage::fillAccessKeysPopUp() {
    if (!view_)
        return;
    std::vector<std::string> titles = accessKeyTitles(*profile_);
    const std::string chosen = profile_->credential ? profile_->credential->key : "";
    // The same for a selected access key the list lacks.
    if (!chosen.empty() && std::find(titles.begin(), titles.end(), chosen) == titles.end())
        titles.insert(titles.begin(), chosen);
    view_->fillAccessKeys(titles, chosen.empty() ? std::nullopt : std::optional<std::string>(chosen));
}

void AliyunEditorPage::fillKeyPairsPopUp() {
    if (!view_)
        return;
    // Without a configuration no region has been chosen, so the pop-up is emptied.
    if (!profile_->config) {
        view_->fillKeyPairs({}, std::nullopt);
        return;
    }
    std::vector<std::string> names;
    for (const auto& pair : profile_->config->keyPairs)
        names.push_back(pair->name);
    // The chosen key pair shows also while no listing of the region says
    // whether it has it (one is out, or failed): it is what a save stores.
    const std::string chosen = profile_->keypair ? profile_->keypair->name : "";
    if (!chosen.empty() && std::find(names.begin(), names.end(), chosen) == names.end())
        names.insert(names.begin(), chosen);
    view_->fillKeyPairs(names, chosen.empty() ? std::nullopt : std::optional<std::string>(chosen));
}

void AliyunEditorPage::updateKeyPairs() {
    // Like updateCredentials, this may be called off the main thread and reposts itself there.
    if (!MainQueue::isMainThread()) {
        onMain([](AliyunEditorPage& page) { page.updateKeyPairs(); });
        return;
    }
    followKeyPair();
    fillKeyPairsPopUp();
}

void AliyunEditorPage::updateInstances() {
    if (!MainQueue::isMainThread()) {
        onMain([](AliyunEditorPage& page) { page.updateInstances(); });
        return;
    }
    // Before the secrets are loaded nothing is listed; load's secret answer calls this again once
    // secretsReady_ is true.
    if (!secretsReady_ || !profile_->hasCredential() || !profile_->config || profile_->config->region.empty())
        return;
    startProgress();
    const std::string region = profile_->config->region;
    request()->describeInstancesByTags(
        region, {},
        answerOnMain([region](AliyunEditorPage& page, const ECS::Records<Instance>& instances,
                              const std::vector<std::string>& messages) {
            // Only the last message counts as the failure. With messages ["a", "b"] the status
            // line shows "Instances: b", and any message stops the profile from being updated.
            const std::string failure = messages.empty() ? "" : messages.back();
            page.endProgress();
            page.showFailure("Instances", failure);
            // A failed answer, or one for a region the user has since left, keeps the instances
            // that were listed before.
            if (!failure.empty() || !page.profile_->config || page.profile_->config->region != region)
                return;
            page.profile_->config->instances = instances;
            // A target whose address or group changed is a change to store
            // (the deployment must not keep the old ones), but no choice of
            // the user's.
            bool refreshed = false;
            // refreshFrom is placed before || so that it runs for every target, even after an
            // earlier target has already set refreshed.
            for (const auto& target : page.profile_->deploymentItems)
                if (auto instance = page.profile_->config->instance(target->instanceId))
                    refreshed = target->refreshFrom(*instance) || refreshed;
            // factsChanged stores only the targets, and only when the editor has no unsaved edits,
            // so this is not counted as a change the user made.
            if (refreshed)
                page.factsChanged({"deploymentItems"}, "The targets' addresses and security groups as the instance "
                                                       "listing gives them");
            if (page.view_)
                page.view_->reloadInstances();
            page.showStatus();
        }));
}

// ---- choices --------------------------------------------------------------------

void AliyunEditorPage::selectCredential(const std::optional<std::string>& title) {
    // A pop-up with nothing selected is ignored.
    if (!title)
        return;
    std::shared_ptr<AcsCredential> chosen = profile_->credentialWithKey(*title);
    // The chosen access key shown while unlisted stays chosen.
    if (!chosen && profile_->credential && profile_->credential->key == *title)
        chosen = profile_->credential;
    // The comparison is by pointer: choosing the entry already held changes nothing and does not
    // mark the editor.
    const bool changed = chosen != profile_->credential;
    profile_->credential = chosen;
    if (changed) {
        userChanged();
        // An unlisted one the user left is no longer offered.
        fillAccessKeysPopUp();
        showStatus();
    }
    // The instances are listed again even when the choice is unchanged, which lets reselecting a
    // key act as a refresh.
    updateInstances();
}

void AliyunEditorPage::selectKeyPair(const std::optional<std::string>& title) {
    if (!title)
        return;
    std::shared_ptr<AcsKeyPair> chosen = listedKeyPair(*profile_, *title);
    // The chosen key pair shown while unlisted stays chosen.
    if (!chosen && profile_->keypair && profile_->keypair->name == *title)
        chosen = profile_->keypair;
    const bool changed = chosen != profile_->keypair;
    profile_->keypair = chosen;
    // followKeyPair runs on every call, but it only acts when the key pair's identity actually
    // changed.
    followKeyPair();
    if (changed)
        userChanged();
    // Any choice the user makes in this pop-up answers the note that keyPairsListed left, so the
    // note is cleared.
    if (!keyPairNote_.empty()) {
        keyPairNote_.clear();
        showStatus();
    }
}

void AliyunEditorPage::updateByRegionWithRegionId(const std::string& regionId) {
    // Reselecting the current region does nothing, and the listings already made are kept.
    if (profile_->config && profile_->config->region == regionId)
        return;
    if (!profile_->hasCredential()) {
        // Without an access key the region choice does not take; refilling the pop-up shows the
        // region the profile still holds.
        if (view_) {
            view_->showMessage("Please register Access Key first");
            // The choice did not take: show the region the settings hold.
            fillRegionsPopUp();
        }
        return;
    }
    // The targets are instances of the old region: they go with it, once
    // the user agreed.
    if (!profile_->deploymentItems.empty()) {
        std::vector<std::string> ids;
        for (const auto& target : profile_->deploymentItems)
            ids.push_back(target->instanceId);
        const std::string oldRegion = profile_->config ? profile_->config->region : "";
        // Declining, or having no view to ask, leaves the region and the targets as they were, and
        // the pop-up is reset to the old region.
        if (!view_ || !view_->confirm("Change the region to " + regionId + "?",
                                      "The deployment's targets in " + oldRegion + " (" + joined(ids, ", ") +
                                          ") are removed from it.")) {
            fillRegionsPopUp();
            return;
        }
        profile_->deploymentItems.clear();
    }
    // A fresh configuration drops the old region's instances and key pairs. The chosen key pair
    // stays and shows as unlisted until listKeyPairs answers and keyPairsListed keeps or replaces
    // it.
    auto config = AliLocalConfiguration::make();
    config->region = regionId;
    profile_->config = config;
    keyPairsFailure_.clear();
    keyPairNote_.clear();
    userChanged();
    // A region the settings held that is not offered leaves the pop-up.
    fillRegionsPopUp();
    if (view_)
        view_->reloadInstances();
    fillKeyPairsPopUp();
    showStatus();
    listKeyPairs();
}

// ---- the table ----------------------------------------------------------------------

int AliyunEditorPage::numberOfListedRows() const {
    // Without a configuration no instances are listed, so every target becomes an unlisted row.
    return profile_->config ? static_cast<int>(profile_->config->instances.size()) : 0;
}

int AliyunEditorPage::numberOfRows() const {
    // Listed instances come first and unlisted targets after them. With 3 instances and 2 unlisted
    // targets there are 5 rows, of which rows 3 and 4 are unlisted.
    return numberOfListedRows() + static_cast<int>(unlistedTargets().size());
}

bool AliyunEditorPage::isUnlistedRow(int row) const {
    return row >= numberOfListedRows() && row < numberOfRows();
}

std::optional<std::string> AliyunEditorPage::unlistedTargetAt(int row) const {
    const int listed = numberOfListedRows();
    if (row < listed)
        return std::nullopt;
    std::vector<std::string> unlisted = unlistedTargets();
    // The row is turned into an index into the unlisted targets. Example: with 3 listed rows, row
    // 4 is index 1.
    const auto index = static_cast<size_t>(row - listed);
    return index < unlisted.size() ? std::optional<std::string>(std::move(unlisted[index])) : std::nullopt;
}

std::string AliyunEditorPage::cellText(int row, const std::string& columnId) const {
    if (row < 0)
        return {};
    // Rows past the listing show only the id, the stored address and the unlisted status; every
    // other column stays empty.
    if (row >= numberOfListedRows()) {
        // A target the last listing lacks: what the settings hold, marked.
        const std::optional<std::string> unlisted = unlistedTargetAt(row);
        if (!unlisted)
            return {};
        const std::string& id = *unlisted;
        for (const auto& target : profile_->deploymentItems) {
            if (target->instanceId != id)
                continue;
            if (columnId == "instance.id")
                return id;
            if (columnId == "instance.ip")
                return target->ipAddress;
            if (columnId == "instance.status")
                return unlistedStatus;
        }
        return {};
    }
    // Reached only for 0 <= row < the listed count, so the configuration exists and the index is
    // within range.
    const Instance& instance = *profile_->config->instances[static_cast<size_t>(row)];
    if (columnId == "instance.id")
        return instance.id;
    if (columnId == "instance.name")
        return instance.name;
    // An instance with several public addresses shows them all, joined by commas.
    if (columnId == "instance.ip")
        return instance.ipPublic ? joined(instance.ipPublic->ipAddress, ",") : "";
    if (columnId == "instance.type")
        return instance.type;
    if (columnId == "instance.status")
        return instance.status;
    if (columnId == "instance.keypair")
        return instance.keyPairName;
    return {};
}

bool AliyunEditorPage::isTargetRow(int row) const {
    // Unlisted rows come from the deployment's targets, so they are always ticked.
    if (isUnlistedRow(row))
        return true;
    if (row < 0 || row >= numberOfListedRows())
        return false;
    return profile_->isTarget(profile_->config->instances[static_cast<size_t>(row)]->id);
}

void AliyunEditorPage::setTarget(int row, bool target) {
    if (row < 0)
        return;
    if (row >= numberOfListedRows()) {
        // Such a row can only be unticked: its instance cannot be targeted anew.
        const std::optional<std::string> id = unlistedTargetAt(row);
        if (!id)
            return;
        if (!target && profile_->removeDeploymentItem(*id))
            userChanged();
        showStatus();
        return;
    }
    const std::string id = profile_->config->instances[static_cast<size_t>(row)]->id;
    // An add happens only for an instance that is not yet a target, and the editor is marked only
    // when the add or the remove reports a change.
    const bool changed = target ? (!profile_->isTarget(id) && profile_->addDeploymentItem(id))
                                : profile_->removeDeploymentItem(id);
    if (changed)
        userChanged();
    showStatus();
}

std::vector<std::string> AliyunEditorPage::unlistedTargets() const {
    std::vector<std::string> ids;
    for (const auto& target : profile_->deploymentItems)
        if (!profile_->config || !profile_->config->instance(target->instanceId))
            ids.push_back(target->instanceId);
    return ids;
}

// ---- instance actions ----------------------------------------------------------------

std::shared_ptr<Instance> AliyunEditorPage::selectedInstance() const {
    if (!view_ || !profile_->hasCredential() || !profile_->config)
        return nullptr;
    const std::optional<int> row = view_->selectedInstanceRow();
    // Only listed rows yield an instance; an unlisted target row cannot be acted on.
    if (!row || *row < 0 || *row >= numberOfListedRows())
        return nullptr;
    return profile_->config->instances[static_cast<size_t>(*row)];
}

std::shared_ptr<Instance> AliyunEditorPage::selectedInstanceOrSay() {
    if (!view_)
        return nullptr;
    // A missing access key or region is reported before a missing row selection, so the user is
    // told the first thing to fix.
    if (const std::string missing = missingChoice(); !missing.empty()) {
        view_->showMessage(missing);
        return nullptr;
    }
    std::shared_ptr<Instance> instance = selectedInstance();
    if (!instance)
        view_->showMessage("Choose an instance in the table first.");
    return instance;
}

void AliyunEditorPage::simpleInstanceAction(const std::string& what,
                                            void (ECS::*action)(const std::string&, ECS::SuccessCompletion),
                                            const std::string& id) {
    // The call goes through a member-function pointer on a fresh request, and its answer is
    // handled by actionAnswered under the action's name.
    startProgress();
    ((*request()).*action)(id, actionAnswered(what));
}

void AliyunEditorPage::instanceAttachKeyPair() {
    // The pop-up's current title is taken as the choice first, so the key pair attached is the one
    // the pop-up shows.
    if (view_)
        selectKeyPair(view_->selectedKeyPair());
    std::shared_ptr<Instance> instance = selectedInstanceOrSay();
    if (!instance)
        return;
    // An empty name also covers the empty key pair that keyPairsListed sets for a region that has
    // none.
    if (!profile_->keypair || profile_->keypair->name.empty()) {
        view_->showMessage("Choose a key pair first, in the \"Key pair\" pop-up (\"Key Pairs\u2026\" creates one).");
        return;
    }
    startProgress();
    request()->attachKeyPair(profile_->config->region, {instance->id}, profile_->keypair->name,
                             actionAnswered("Attach key pair"));
}

void AliyunEditorPage::instanceControlAllocateIP() {
    std::shared_ptr<Instance> instance = selectedInstanceOrSay();
    if (!instance)
        return;
    startProgress();
    request()->allocatePublicIpAddress(instance->id, actionAnswered("Allocate address"));
}

void AliyunEditorPage::instanceControlStart() {
    std::shared_ptr<Instance> instance = selectedInstanceOrSay();
    if (!instance)
        return;
    // The status comes from the last listing and may be out of date; the service's answer to the
    // call has the final word.
    if (instance->status == "Running" || instance->status == "Starting") {
        view_->showMessage("Instance " + instance->name + " is " + instance->status + " already.");
        return;
    }
    if (!view_->confirm("Start Instance " + instance->name + " right now?",
                        "Instance " + instance->id + " currently is " + instance->status + "."))
        return;
    simpleInstanceAction("Start", &ECS::startInstance, instance->id);
}

void AliyunEditorPage::instanceControlStop() {
    std::shared_ptr<Instance> instance = selectedInstanceOrSay();
    if (!instance)
        return;
    if (instance->status == "Stopping" || instance->status == "Stopped") {
        view_->showMessage("Instance " + instance->name + " is " + instance->status + " already.");
        return;
    }
    if (!view_->confirmDestructive("Stop Instance " + instance->name + " right now?", "Please backup data if need"))
        return;
    simpleInstanceAction("Stop", &ECS::stopInstance, instance->id);
}

void AliyunEditorPage::instanceControlRelease() {
    std::shared_ptr<Instance> instance = selectedInstanceOrSay();
    if (!instance)
        return;
    // The instances are listed again so that the table shows the status that blocked the release.
    if (instance->status == "Stopping" || instance->status == "Starting" || instance->status == "Running") {
        view_->showMessage("Instance must be fully stopped before release");
        updateInstances();
        return;
    }
    if (!view_->confirmDestructive("Release " + instance->name + " right now?", "CAUTION: Data may be lost if no backup"))
        return;
    simpleInstanceAction("Release", &ECS::deleteInstance, instance->id);
}

namespace {

// Opens the page of the setting, or says which setting lacks an address.
void openPageOf(AliyunEditorPage::View* view, const Settings::Key& setting) {
    if (view == nullptr)
        return;
    const std::string address = setting.value();
    if (address.rfind("https://", 0) == 0)
        view->openURL(address);
    else
        view->showMessage("Set \"" + setting.name() + "\" " + Settings::whereToSet() + " to the page's https address.");
}

} // namespace

void AliyunEditorPage::openECSDashboard() {
    openPageOf(view_, kConsoleAddress);
}

void AliyunEditorPage::openProductInfo() {
    openPageOf(view_, kProductAddress);
}

} // namespace Tarvelo::Aliyun
