/*
 * Reads and writes an Aliyun profile and its parts as JSON objects, and answers questions about
 * its access keys, deployment targets, key files and regions. Each record decodes from an object
 * through the RecordRules helpers and encodes back into one, and lists go through decodeList and
 * encodeList. AliProfile::decode rebuilds every field from one dictionary, clears private key
 * bodies and notes whether any stored secret was present. encodeOver merges a fresh encoding into
 * a stored dictionary and keeps keys the profile does not own. Deployment targets copy an
 * instance's first public address and first security group, and take their key file from the
 * selected key pair.
 */
#include "aliyun/AliProfile.h"

#include "aliyun/RecordRules.h"
#include "platform/Settings.h"

#include <algorithm>
#include <array>

namespace Tarvelo::Aliyun {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// The element as an object; an empty object for any other kind.
const JSONObject& asObject(const JSONValue& value) {
    // The static keeps the returned reference valid after return, so a null, number or array
    // element decodes as a record with every field left at its default.
    static const JSONObject empty;
    const JSONObject* object = value.asObject();
    return object ? *object : empty;
}

// Null when the key is absent or holds no array, so a missing list and an empty one decode the
// same.
const JSONArray* arrayAt(const JSONObject& dict, std::string_view key) {
    const JSONValue* value = dict.find(key);
    return value ? value->asArray() : nullptr;
}

// Each element gets a fresh record from T::make(), in array order; the list is replaced, never
// merged with what the field held before.
template <typename T> std::vector<std::shared_ptr<T>> decodeList(const JSONObject& dict, std::string_view key) {
    std::vector<std::shared_ptr<T>> list;
    if (const JSONArray* array = arrayAt(dict, key)) {
        list.reserve(array->size());
        for (const JSONValue& element : *array) {
            auto record = T::make();
            record->decode(asObject(element));
            list.push_back(std::move(record));
        }
    }
    return list;
}

template <typename T> JSONValue encodeList(const std::vector<std::shared_ptr<T>>& list) {
    JSONArray array;
    array.reserve(list.size());
    // A null entry is written as an empty object, so the array keeps one element per list entry.
    for (const auto& record : list)
        array.emplace_back(record ? record->encode() : JSONObject());
    return JSONValue(std::move(array));
}

// Kept unsorted; regionIds sorts a copy, and imageSettings keys one setting by each name.
constexpr std::array<const char*, 13> kRegions{
    "us-east-1",      "us-west-1",   "cn-shenzhen", "cn-qingdao",  "cn-hongkong",  "ap-southeast-1", "ap-northeast-1",
    "ap-southeast-2", "cn-beijing", "cn-shanghai", "cn-hangzhou", "eu-central-1", "me-east-1"};

// One setting per region, declared once; the family is declared too, so that
// a region added later is no unknown setting.
const std::map<std::string, Settings::Key>& imageSettings() {
    // Built once, on the first call; every key defaults to "", which regionImage treats as no
    // image.
    static const std::map<std::string, Settings::Key> settings = [] {
        Settings::declarePrefix(AliProfile::imageSettingName(""));
        std::map<std::string, Settings::Key> made;
        for (const char* region : kRegions)
            made.emplace(region, Settings::Key(AliProfile::imageSettingName(region), ""));
        return made;
    }();
    return settings;
}

} // namespace

// ---- AliLocalConfiguration -------------------------------------------------

void AliLocalConfiguration::decode(const JSONObject& dict) {
    region = RecordRules::text(dict, "region");
    keyPairs = decodeList<AcsKeyPair>(dict, "keyPairs");
    instances = decodeList<Instance>(dict, "instances");
}

JSONObject AliLocalConfiguration::encode() const {
    JSONObject dict;
    dict.set("region", JSONValue(region));
    dict.set("keyPairs", encodeList(keyPairs));
    dict.set("instances", encodeList(instances));
    return dict;
}

std::string AliLocalConfiguration::jsonText() const {
    return TarveloLib::jsonText(encode());
}

std::string AliLocalConfiguration::description() const {
    return RecordRules::describe(*this, "{LocalConfig:: JSON Fault}");
}

// Linear search, first match wins; null entries are skipped.
std::shared_ptr<Instance> AliLocalConfiguration::instance(const std::string& instanceId) const {
    for (const auto& each : instances)
        if (each && each->id == instanceId)
            return each;
    return nullptr;
}

// ---- AliDeploymentItem -----------------------------------------------------

std::shared_ptr<AliDeploymentItem> AliDeploymentItem::make(const Instance* instance) {
    // Without an instance the item keeps empty id, address and group.
    auto item = std::make_shared<AliDeploymentItem>();
    if (instance) {
        item->instanceId = instance->id;
        item->refreshFrom(*instance);
    }
    return item;
}

// Returns whether the address or group differs from what the item held. With no public address
// list, or an empty one, the address becomes "", and with no security groups the group becomes "".
bool AliDeploymentItem::refreshFrom(const Instance& instance) {
    const std::string address =
        instance.ipPublic && !instance.ipPublic->ipAddress.empty() ? instance.ipPublic->ipAddress.front() : "";
    const std::string group = instance.securityGroupIds.empty() ? "" : instance.securityGroupIds.front();
    const bool changed = address != ipAddress || group != securityGroupId;
    ipAddress = address;
    securityGroupId = group;
    return changed;
}

void AliDeploymentItem::decode(const JSONObject& dict) {
    sshKeyPath = RecordRules::text(dict, "sshKeyPath");
    instanceId = RecordRules::text(dict, "instanceId");
    ipAddress = RecordRules::text(dict, "ipAddress");
    securityGroupId = RecordRules::text(dict, "securityGroupId");
}

JSONObject AliDeploymentItem::encode() const {
    return JSONObject{{"sshKeyPath", sshKeyPath},
                      {"instanceId", instanceId},
                      {"ipAddress", ipAddress},
                      {"securityGroupId", securityGroupId}};
}

std::string AliDeploymentItem::jsonText() const {
    return TarveloLib::jsonText(encode());
}

// ---- AliProfile -------------------------------------------------------------

void AliProfile::decode(const JSONObject& dict) {
    // Reset first, so the flag reports only secrets found in this dictionary.
    hadStoredSecrets = false;
    // Counts a secret only when it is a non-empty string.
    auto noteSecret = [this](const JSONObject& stored) {
        const JSONValue* secret = stored.find("secret");
        if (secret && secret->isString() && !secret->asString()->empty())
            hadStoredSecrets = true;
    };
    credentials.clear();
    // Decoded by hand instead of through decodeList so that noteSecret sees each raw element.
    if (const JSONArray* array = arrayAt(dict, "credentials")) {
        for (const JSONValue& element : *array) {
            auto record = AcsCredential::make();
            record->decode(asObject(element));
            noteSecret(asObject(element));
            credentials.push_back(std::move(record));
        }
    }
    regions = decodeList<Region>(dict, "regions");

    // The selected credential, config and key pair are made afresh even when their keys are
    // absent, so later code can dereference them after a decode.
    credential = AcsCredential::make();
    credential->decode(RecordRules::object(dict, "credential"));
    noteSecret(RecordRules::object(dict, "credential"));

    config = AliLocalConfiguration::make();
    config->decode(RecordRules::object(dict, "config"));

    keypair = AcsKeyPair::make();
    keypair->decode(RecordRules::object(dict, "keypair"));
    // A private key body never travels in the settings.
    keypair->key.clear();
    // Every entry here is non-null, since decodeList made each one.
    for (const auto& pair : config->keyPairs)
        pair->key.clear();

    id = RecordRules::text(dict, "id");
    deploymentItems = decodeList<AliDeploymentItem>(dict, "deploymentItems");

    keyPairFiles.clear();
    if (const JSONArray* array = arrayAt(dict, "keyPairFiles")) {
        for (const JSONValue& element : *array) {
            const JSONObject& file = asObject(element);
            AliKeyPairFile record{RecordRules::text(file, "KeyPairName"), RecordRules::text(file, "KeyPairFingerPrint"),
                                  RecordRules::text(file, "PrivateKeyFile")};
            // An entry without a file path is dropped, so the next encode no longer writes it.
            if (!record.path.empty())
                keyPairFiles.push_back(std::move(record));
        }
    }
}

// The profile's keys, in the order encode writes them.
constexpr std::array<std::string_view, 8> profileKeys{"credentials", "regions", "deploymentItems", "credential",
                                                      "config",      "keypair", "id",              "keyPairFiles"};

// Writes all eight keys, in the order of profileKeys.
JSONObject AliProfile::encode() const {
    return encode(profileKeys);
}

// Keys outside the eight are ignored. The three lists are always written, even when empty; a null
// credential, config or key pair, an empty id and an empty key file list are left out instead of
// being written empty.
JSONObject AliProfile::encode(std::span<const std::string_view> keys) const {
    JSONObject dict;
    for (const std::string_view key : keys) {
        if (key == "credentials")
            dict.set(key, encodeList(credentials));
        else if (key == "regions")
            dict.set(key, encodeList(regions));
        else if (key == "deploymentItems")
            dict.set(key, encodeList(deploymentItems));
        else if (key == "credential" && credential)
            dict.set(key, JSONValue(credential->encode()));
        else if (key == "config" && config)
            dict.set(key, JSONValue(config->encode()));
        else if (key == "keypair" && keypair)
            dict.set(key, JSONValue(keypair->encode()));
        else if (key == "id" && !id.empty())
            dict.set(key, JSONValue(id));
        else if (key == "keyPairFiles" && !keyPairFiles.empty()) {
            JSONArray files;
            for (const AliKeyPairFile& file : keyPairFiles)
                files.emplace_back(JSONObject{{"KeyPairName", file.name},
                                              {"KeyPairFingerPrint", file.fingerPrint},
                                              {"PrivateKeyFile", file.path}});
            dict.set(key, JSONValue(std::move(files)));
        }
    }
    return dict;
}

// For example, with stored {"x", "id", "keypair"}, an empty id and a key pair: "x" is no profile
// key and is kept; "id" is a profile key missing from the encoding and is dropped; "keypair" takes
// its new value in its old place. Then credentials, regions, deploymentItems, credential and
// config follow in encode order.
JSONObject AliProfile::encodeOver(const JSONObject& stored) const {
    const JSONObject encoded = encode();
    JSONObject result;
    // The stored keys keep their place; the profile's new ones follow.
    for (const auto& [key, value] : stored) {
        if (const JSONValue* mine = encoded.find(key.view()))
            result.set(key.view(), *mine);
        else if (std::find(profileKeys.begin(), profileKeys.end(), key.view()) == profileKeys.end())
            result.set(key.view(), value);
    }
    for (const auto& [key, value] : encoded)
        if (!result.contains(key.view()))
            result.set(key.view(), value);
    return result;
}

std::string AliProfile::jsonText() const {
    return TarveloLib::jsonText(encode());
}

// Needs both the key and its secret; a decode can leave the secret empty until fillSecret supplies
// it.
bool AliProfile::hasCredential() const {
    return credential && !credential->key.empty() && !credential->secret.empty();
}

// popUpOwner is put straight before the quoted pop-up name, so it carries its own trailing space.
// The access key is checked before the region, and "" means nothing is missing.
std::string AliProfile::missingChoice(const std::string& popUpOwner) const {
    if (!hasCredential())
        return "Choose an access key first: add one with \"Access Keys\u2026\" and pick it in " + popUpOwner +
               "\"Access key\" pop-up.";
    if (!config || config->region.empty())
        return "Choose a region first, in " + popUpOwner + "\"Region\" pop-up.";
    return {};
}

bool AliProfile::isTarget(const std::string& instanceId) const {
    return std::any_of(deploymentItems.begin(), deploymentItems.end(),
                       [&](const auto& item) { return item && item->instanceId == instanceId; });
}

// True without change when the instance is already a target; false when there is no config or the
// instance is not among config->instances. A new target takes the selected key pair's file.
bool AliProfile::addDeploymentItem(const std::string& instanceId) {
    if (isTarget(instanceId))
        return true;
    if (!config)
        return false;
    std::shared_ptr<Instance> instance = config->instance(instanceId);
    if (!instance)
        return false;
    auto item = AliDeploymentItem::make(instance.get());
    item->sshKeyPath = keyFileOf(keypair.get());
    deploymentItems.push_back(std::move(item));
    return true;
}

// A recorded file for the same name and fingerprint wins; otherwise the pair's own pemPath, or ""
// when it has none.
std::string AliProfile::keyFileOf(const AcsKeyPair* keyPair) const {
    if (!keyPair)
        return {};
    for (const AliKeyPairFile& file : keyPairFiles)
        if (file.name == keyPair->name && file.fingerPrint == keyPair->fingerPrint)
            return file.path;
    return keyPair->pemPath().value_or("");
}

// Every entry for this name and fingerprint goes first, so the profile keeps at most one entry per
// pair made here; an empty path only removes.
void AliProfile::recordKeyFile(const AcsKeyPair& keyPair, const std::string& path) {
    keyPairFiles.erase(std::remove_if(keyPairFiles.begin(), keyPairFiles.end(),
                                      [&](const AliKeyPairFile& file) {
                                          return file.name == keyPair.name && file.fingerPrint == keyPair.fingerPrint;
                                      }),
                       keyPairFiles.end());
    if (!path.empty())
        keyPairFiles.push_back({keyPair.name, keyPair.fingerPrint, path});
}

// Points every target at the selected pair's key file, "" when no pair is selected; true when any
// target changed.
bool AliProfile::targetsFollowKeyPair() {
    const std::string file = keyFileOf(keypair.get());
    bool changed = false;
    for (const auto& target : deploymentItems)
        if (target && target->sshKeyPath != file) {
            target->sshKeyPath = file;
            changed = true;
        }
    return changed;
}

// Removes only the first target with this instance id.
bool AliProfile::removeDeploymentItem(const std::string& instanceId) {
    auto found = std::find_if(deploymentItems.begin(), deploymentItems.end(),
                              [&](const auto& item) { return item && item->instanceId == instanceId; });
    if (found == deploymentItems.end())
        return false;
    deploymentItems.erase(found);
    return true;
}

// Searches only the listed credentials, not the selected one.
std::shared_ptr<AcsCredential> AliProfile::credentialWithKey(const std::string& key) const {
    for (const auto& each : credentials)
        if (each && each->key == key)
            return each;
    return nullptr;
}

namespace {

// Every access key of the profile: the listed ones, then the selected one.
template <typename F> void forEachCredential(const AliProfile& profile, F f) {
    // The selected credential may also appear in the list, so the callers below drop repeats by
    // key.
    for (const auto& each : profile.credentials)
        if (each)
            f(*each);
    if (profile.credential)
        f(*profile.credential);
}

void appendDistinct(std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(text);
}

} // namespace

// Keys without a secret, each once, in first-seen order; a key can be listed even if another copy
// of it has a secret.
std::vector<std::string> AliProfile::keyIdsWithoutSecret() const {
    std::vector<std::string> ids;
    forEachCredential(*this, [&](const AcsCredential& each) {
        if (!each.key.empty() && each.secret.empty())
            appendDistinct(ids, each.key);
    });
    return ids;
}

// One pair per key, the first copy with a secret winning; keys or secrets that are empty are
// skipped.
std::vector<std::pair<std::string, std::string>> AliProfile::secretsToFile() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    forEachCredential(*this, [&](const AcsCredential& each) {
        if (each.key.empty() || each.secret.empty())
            return;
        for (const auto& pair : pairs)
            if (pair.first == each.key)
                return;
        pairs.emplace_back(each.key, each.secret);
    });
    return pairs;
}

// Fills every copy of the key that still lacks a secret, the selected credential included; secrets
// already set stay as they are.
void AliProfile::fillSecret(const std::string& key, const std::string& secret) {
    forEachCredential(*this, [&](AcsCredential& each) {
        if (each.key == key && each.secret.empty())
            each.secret = secret;
    });
}

// Each non-empty key once, the listed ones first, then the selected one if it is new.
std::vector<std::string> AliProfile::keyIds() const {
    std::vector<std::string> ids;
    forEachCredential(*this, [&](const AcsCredential& each) {
        if (!each.key.empty())
            appendDistinct(ids, each.key);
    });
    return ids;
}

// Sorted once on first use; later calls return the same vector.
const std::vector<std::string>& AliProfile::regionIds() {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> sorted(kRegions.begin(), kRegions.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }();
    return ids;
}

// With "" this gives the bare prefix that imageSettings declares for the whole family.
std::string AliProfile::imageSettingName(const std::string& region) {
    return "aliyun.image." + region;
}

// Known only when the region is one of the fixed thirteen.
bool AliProfile::isKnownRegion(const std::string& region) {
    return imageSettings().count(region) != 0;
}

// Empty both for an unknown region and for a known one whose setting still holds its "" default.
std::optional<std::string> AliProfile::regionImage(const std::string& region) {
    auto found = imageSettings().find(region);
    if (found == imageSettings().end())
        return std::nullopt;
    std::string image = found->second.value();
    if (image.empty())
        return std::nullopt;
    return image;
}

// A fixed list, in its written order, built once.
const std::vector<std::string>& AliProfile::instanceTypes() {
    static const std::vector<std::string> types{"ecs.xn4.small",  "ecs.n4.small",   "ecs.mn4.small",
                                                "ecs.n4.large",   "ecs.mn4.large",  "ecs.n4.xlarge",
                                                "ecs.mn4.xlarge", "ecs.n4.2xlarge"};
    return types;
}

} // namespace Tarvelo::Aliyun
