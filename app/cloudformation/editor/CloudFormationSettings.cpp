/*
 * Reads, writes and reconciles the JSON info of a CloudFormation deployment, and validates names
 * and addresses entered for it. The instance list is matched against the linked projects by
 * project folder, and stack outputs are copied back into instance entries and resource items. Both
 * reconcile steps report through an optional result or a changed flag, so callers write only when
 * something differs. Swiftlet helpers derive owner and repository folders from a git address,
 * check name clashes, and load a swiftlet catalogue. That catalogue comes from embedded bytes
 * unless a settings-file path overrides it, and it is loaded once per process.
 */
#include "cloudformation/editor/CloudFormationSettings.h"

#include "cloudformation/LogicalNames.h"
#include "cloudformation/items/CloudFormationElastiCache.h"
#include "cloudformation/items/CloudFormationInstance.h"
#include "cloudformation/items/CloudFormationRDS.h"
#include "package/SPMDependency.h"
#include "platform/Settings.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TextUtilities.h"

#include "cloudformation/editor/SwiftletCatalogueResource.h"

#include <algorithm>
#include <map>

namespace Tarvelo::CloudFormationSettings {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// An empty value keeps the embedded catalogue; any other value is read as a file path by
// currentSwiftletCatalogue.
const Settings::Key kSwiftletsFile("cloudformation.swiftlets.file", "", Settings::fileOrFolder);

// The objects of a list value; none when it is not a list of objects.
std::optional<std::vector<JSONObject>> objectList(const JSONValue* value) {
    if (value == nullptr || !value->isArray())
        return std::nullopt;
    std::vector<JSONObject> objects;
    for (const JSONValue& element : *value->asArray()) {
        // One non-object element rejects the whole list, so callers see no entries rather than a
        // partial list.
        if (!element.isObject())
            return std::nullopt;
        objects.push_back(*element.asObject());
    }
    return objects;
}

// The list of integers under the key; empty when it is anything else.
std::vector<std::int64_t> integerList(const JSONObject& object, std::string_view key) {
    std::vector<std::int64_t> list;
    const JSONValue* value = object.find(key);
    if (value == nullptr || !value->isArray())
        return {};
    for (const JSONValue& element : *value->asArray()) {
        // A single non-integer element empties the result, which reconcileInstances then treats as
        // a port mismatch and rewrites.
        if (!element.isInteger())
            return {};
        list.push_back(*element.asInteger());
    }
    return list;
}

JSONArray integerArray(const std::vector<std::int64_t>& values) {
    JSONArray array;
    for (std::int64_t value : values)
        array.emplace_back(value);
    return array;
}

bool isFolderName(const std::string& name) {
    static constexpr TarveloLib::CharacterSet characters("A-Za-z0-9._-");
    // For example, "my.repo_1" passes, while "-x", ".", ".." and names with a slash or space fail.
    return !name.empty() && characters.containsAll(name) && name != "." && name != ".." && name[0] != '-';
}

// The path part of a repository address git accepts: after the authority
// of a scheme address, after the colon of the short ssh form.
std::string addressPath(const std::string& address) {
    std::string path;
    if (size_t scheme = address.find("://"); scheme != std::string::npos) {
        size_t slash = address.find('/', scheme + 3);
        if (slash == std::string::npos)
            return "";
        path = address.substr(slash);
    } else {
        // The short form "git@host:owner/repo" gives "/owner/repo"; with no colon, npos + 1 wraps
        // to 0 and the whole address becomes the path.
        path = "/" + address.substr(address.find(':') + 1);
    }
    if (size_t end = path.find_first_of("?#"); end != std::string::npos)
        path.erase(end);
    return path;
}

} // namespace

std::string region(const JSONObject& info) {
    // A missing or non-string region value falls back to defaultRegion.
    return text(info, regionKey).value_or(defaultRegion);
}

std::optional<std::string> text(const JSONObject& info, std::string_view key) {
    const JSONValue* value = info.find(key);
    if (value == nullptr || !value->isString())
        return std::nullopt;
    return *value->asString();
}

std::vector<AWS::EC2Instance> instanceEntries(const JSONObject& info, std::string_view key) {
    std::vector<AWS::EC2Instance> entries;
    if (auto objects = objectList(info.find(key)))
        for (JSONObject& object : *objects)
            entries.emplace_back(std::move(object));
    return entries;
}

CloudFormationResourceItems resourceItems(const JSONObject& info) {
    CloudFormationResourceItems items;
    if (auto objects = objectList(info.find(resourcesKey)))
        for (JSONObject& object : *objects)
            if (auto item = makeCloudFormationResourceItem(std::move(object)))
                items.push_back(std::move(item));
    return items;
}

void writeInstanceEntries(JSONObject& info, const std::vector<AWS::EC2Instance>& entries, std::string_view key) {
    JSONArray list;
    for (const AWS::EC2Instance& entry : entries)
        list.emplace_back(entry.jsonMap);
    info.set(std::string(key), std::move(list));
}

void writeResourceEntries(JSONObject& info, const CloudFormationResourceItems& items) {
    JSONArray list;
    for (const auto& item : items)
        if (item)
            list.emplace_back(item->data());
    info.set(resourcesKey, std::move(list));
}

std::optional<std::vector<AWS::EC2Instance>> reconcileInstances(const JSONObject& info,
                                                                const std::vector<ProjectFacts>& projects) {
    std::vector<AWS::EC2Instance> saved = instanceEntries(info, instancesKey);
    std::map<std::string, AWS::EC2Instance> byProject;
    for (AWS::EC2Instance& entry : saved)
        byProject.insert_or_assign(TarveloLib::typedValue(entry.jsonMap, "ProjectId", ""), std::move(entry));
    if (projects.empty()) {
        // Detached from every project: the stored list empties (once).
        const JSONValue* stored = info.find(instancesKey);
        bool alreadyEmpty = stored != nullptr && stored->isArray() && stored->asArray()->empty();
        // A missing key needs no write. A stored empty array needs none either. Anything else,
        // including a non-array value, is answered by an empty list.
        if (stored != nullptr && !alreadyEmpty)
            return std::vector<AWS::EC2Instance>{};
        return std::nullopt;
    }
    bool changed = false;
    std::vector<AWS::EC2Instance> result;
    for (const ProjectFacts& project : projects) {
        // Projects without a folder get no instance entry, and any saved entry for them is left in
        // byProject.
        if (project.folder.empty())
            continue;
        std::string icon = project.icon.empty() ? std::string(defaultInstanceIcon) : project.icon;
        auto found = byProject.find(project.folder);
        if (found != byProject.end()) {
            AWS::EC2Instance entry = std::move(found->second);
            // Matched entries are removed, so whatever remains in byProject belongs to projects no
            // longer linked and forces a write below.
            byProject.erase(found);
            if (TarveloLib::typedValue(entry.jsonMap, "InstanceName", "") != project.name) {
                entry.jsonMap.set("InstanceName", project.name);
                changed = true;
            }
            std::vector<std::int64_t> stored = integerList(entry.jsonMap, "InstancePorts");
            std::vector<std::int64_t> wanted = project.deploymentPorts;
            // Ports are compared as sorted copies, so stored [443, 80] equals wanted [80, 443]; a
            // real difference writes the project's own unsorted order.
            std::sort(stored.begin(), stored.end());
            std::sort(wanted.begin(), wanted.end());
            if (stored != wanted) {
                entry.jsonMap.set("InstancePorts", integerArray(project.deploymentPorts));
                changed = true;
            }
            // The icon is refreshed on every kept entry but does not set changed, so an icon-only
            // difference alone causes no write.
            entry.jsonMap.set("InstanceIcon", icon);
            result.push_back(std::move(entry));
        } else {
            AWS::EC2Instance entry(JSONObject{{"ProjectId", project.folder},
                                              {"InstanceName", project.name},
                                              {"InstancePorts", integerArray(project.deploymentPorts)},
                                              {"InstanceType", defaultInstanceType},
                                              {"InstanceIcon", icon}});
            result.push_back(std::move(entry));
            changed = true;
        }
    }
    // The result follows the projects' order; nullopt means the stored list already matches.
    if (changed || !byProject.empty())
        return result;
    return std::nullopt;
}

OutputMap outputMap(const JSONArray& outputs) {
    OutputMap map;
    for (const JSONValue& element : outputs) {
        const JSONObject* object = element.asObject();
        if (object == nullptr)
            continue;
        const JSONValue* key = object->find("OutputKey");
        const JSONValue* value = object->find("OutputValue");
        // Elements that are not objects, or whose key or value is not a string, are ignored; a
        // repeated key keeps its last value.
        if (key != nullptr && key->isString() && value != nullptr && value->isString())
            map.insert_or_assign(*key->asString(), *value->asString());
    }
    return map;
}

std::vector<AWS::EC2Instance> reconcileInstanceOutputs(std::vector<AWS::EC2Instance> entries,
                                                       const OutputMap& outputs, bool& changed) {
    auto lookUp = [&](const std::string& name) -> std::optional<std::string> {
        auto found = outputs.find(name);
        if (found == outputs.end())
            return std::nullopt;
        return found->second;
    };
    auto assign = [&](AWS::EC2Instance& entry, const char* key, const std::string& current,
                      const std::string& value) {
        if (value != current) {
            entry.jsonMap.set(key, value);
            changed = true;
        }
    };
    for (AWS::EC2Instance& entry : entries) {
        // Selection is cleared on every entry without counting as a change.
        entry.selected = false;
        if (entry.autoScalingIsEnabled()) {
            // The DNS name is updated only when its output exists, while the instance id is
            // cleared to "" when its output is missing.
            if (auto dns = lookUp(outputName("LoadBalancerDNS", entry)))
                assign(entry, "DNSName", TarveloLib::typedValue(entry.jsonMap, "DNSName", ""), *dns);
            assign(entry, "InstanceId", entry.instanceId(), lookUp(outputName("LoadBalancerId", entry)).value_or(""));
        } else {
            // Without auto scaling, each missing output clears its field, so an entry whose stack
            // lost its instance loses its addresses and id.
            assign(entry, "PublicIpAddress", entry.publicIpAddress(),
                   lookUp(outputName("IPAddress", entry)).value_or(""));
            assign(entry, "PrivateIpAddress", entry.privateIpAddress(),
                   lookUp(outputName("PrivateIPAddress", entry)).value_or(""));
            assign(entry, "InstanceId", entry.instanceId(), lookUp(outputName("InstanceId", entry)).value_or(""));
        }
    }
    return entries;
}

void reconcileResourceOutputs(CloudFormationResourceItems& items, const OutputMap& outputs, bool& changed) {
    // changed is only ever set to true here and above, so the caller must initialise it.
    for (auto& item : items) {
        if (!item)
            continue;
        // A resource named, for example, "Db" looks up "ResourceId" plus the token logicalIdToken
        // makes from it; an absent output leaves the id untouched.
        auto found = outputs.find("ResourceId" + logicalIdToken(item->name()));
        if (found != outputs.end() && found->second != item->id()) {
            item->setId(found->second);
            changed = true;
        }
    }
}

bool isValidStackName(const std::string& name) {
    static constexpr TarveloLib::CharacterSet letters("A-Za-z");
    static constexpr TarveloLib::CharacterSet characters("A-Za-z0-9-");
    // For example, "web-1" is valid, but "1web", "web_1" and a 129-character name are not.
    return !name.empty() && name.size() <= 128 && letters.contains(name[0]) && characters.containsAll(name);
}

std::string invalidStackNameMessage(const std::string& name) {
    return "The stack name \"" + name +
           "\" cannot be used: it must start with a letter and hold only letters, digits and hyphens, "
           "at most 128 characters.";
}

std::optional<SwiftletFolders> swiftletFolders(const std::string& repositoryAddress) {
    if (!SPMDependency::isAcceptedRepositoryURL(repositoryAddress))
        return std::nullopt;
    std::string path = addressPath(repositoryAddress);
    // Components as the path reads them, a leading "/" being one of its own.
    std::vector<std::string> components;
    if (!path.empty() && path[0] == '/')
        components.push_back("/");
    size_t start = 0;
    // Empty segments from doubled or trailing slashes add no component.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (components.size() > 1) {
        std::string& last = components.back();
        // The extension is cut only after the first character, so "repo.git" becomes "repo" while
        // ".hidden" stays whole.
        if (size_t dot = last.rfind('.'); dot != std::string::npos && dot > 0)
            last.erase(dot);
    }
    SwiftletFolders folders;
    if (components.size() == 2) {
        folders = {"other", components[1]};
    } else if (components.size() >= 3) {
        folders = {components[1], components[2]};
    } else {
        return std::nullopt;
    }
    if (!isFolderName(folders.owner) || !isFolderName(folders.repository))
        return std::nullopt;
    return folders;
}

std::optional<std::string> usableAddress(const std::string& settingName, const std::string& address,
                                         std::string* problem) {
    auto startsWith = [&](const std::string& prefix) { return address.rfind(prefix, 0) == 0; };
    size_t hostStart = 0;
    // Only https addresses and plain http to the loopback host are considered; any other start
    // leaves hostStart at 0 and the address unusable.
    if (startsWith("https://"))
        hostStart = 8;
    else if (startsWith("http://127.0.0.1") || startsWith("http://localhost"))
        hostStart = 7;
    const size_t hostEnd = address.find_first_of(":/?#", hostStart);
    bool usable = hostStart > 0 && hostEnd != hostStart && address.size() > hostStart;
    if (usable && hostStart == 7) {
        const std::string host = address.substr(7, hostEnd == std::string::npos ? std::string::npos : hostEnd - 7);
        usable = host == "127.0.0.1" || host == "localhost";
    }
    // Every character from the host onward must be a letter, digit or one of the listed
    // punctuation marks; a space, for example, fails.
    for (size_t index = hostStart; usable && index < address.size(); ++index) {
        const char c = address[index];
        usable = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~:/%?=&+#@!").find(c) != std::string_view::npos;
    }
    if (usable)
        return address;
    if (problem != nullptr)
        *problem = "The setting " + settingName + " must be a plain https address; it is \"" +
                   address.substr(0, 300) + "\".";
    return std::nullopt;
}

std::string existingVpcResourceProblem(const std::string& vpc, const std::vector<std::string>& resourceNames) {
    // An empty string means no problem; when there is one, only the first resource is named.
    if (vpc == managedVPC || resourceNames.empty())
        return "";
    return "The extra resource \"" + resourceNames.front() +
           "\" cannot be made in this stack's network. Databases and caches need the network the stack makes "
           "itself: choose \"" + std::string(managedVPC) + "\" as the VPC, or remove the resource.";
}

std::string swiftletNameClash(const std::vector<AWS::EC2Instance>& swiftlets) {
    std::vector<std::string> names;
    for (const AWS::EC2Instance& swiftlet : swiftlets) {
        const std::string name = text(swiftlet.jsonMap, "InstanceName").value_or("");
        names.push_back(name);
        std::vector<std::string> inputs;
        // A swiftlet whose inputs cannot be read contributes no input names.
        for (const auto& input : CloudFormationInstance::swiftletInputs(swiftlet).value_or(
                 std::vector<std::pair<std::string, std::string>>{}))
            inputs.push_back(input.first);
        // Input-name clashes within each swiftlet are reported before clashes between swiftlet
        // names, and only the first clash found is returned.
        if (std::string clash = environmentNameClash(inputs, "inputs of the swiftlet \"" + name + "\""); !clash.empty())
            return clash;
    }
    return environmentNameClash(names, "swiftlets");
}

std::vector<std::string> requiredResourceTypes(const JSONValue* requirements, const CloudFormationResourceItems& existing) {
    static const std::map<std::string, std::string> kinds{
        {"postgres", "rdsPostgres"}, {"mysql", "rdsMySQL"}, {"redis", "elastiCacheRedis"}};
    std::vector<std::string> wanted;
    if (requirements == nullptr || !requirements->isObject())
        return wanted;
    auto list = objectList(requirements->find("rds"));
    if (!list)
        return wanted;
    for (const JSONObject& element : *list) {
        auto kind = kinds.find(TarveloLib::typedValue(element, "type", ""));
        if (kind == kinds.end())
            continue;
        bool present = std::any_of(existing.begin(), existing.end(),
                                   [&](const auto& item) { return item && item->type() == kind->second; });
        // Each kind is wanted at most once and only when no existing item has that type; for
        // example, two "postgres" entries plus an existing rdsPostgres item add nothing.
        if (!present && std::find(wanted.begin(), wanted.end(), kind->second) == wanted.end())
            wanted.push_back(kind->second);
    }
    return wanted;
}

std::optional<std::string> echoedIPv4Address(const std::string& body) {
    const std::string address = TarveloLib::trimmed(body);
    if (!TarveloLib::isIPv4AddressText(address))
        return std::nullopt;
    return address;
}

std::vector<JSONObject> swiftletCatalogueOf(const std::string& documentText) {
    try {
        JSONValue document = TarveloLib::parseJSON(documentText);
        if (const JSONObject* object = document.asObject())
            if (auto list = objectList(object->find("swiftlets")))
                return *list;
    } catch (const std::exception&) {
    }
    return {};
}

std::vector<JSONObject> currentSwiftletCatalogue() {
    std::string replacement = kSwiftletsFile.value();
    if (replacement.empty())
        return swiftletCatalogueOf(std::string(reinterpret_cast<const char*>(swiftletCatalogueBytes),
                                               swiftletCatalogueSize));
    try {
        return swiftletCatalogueOf(TarveloLib::readRegularFile(replacement));
    } catch (const std::exception&) {
        // An unreadable replacement file gives an empty catalogue rather than the embedded one.
        return std::vector<JSONObject>{};
    }
}

const std::vector<JSONObject>& swiftletCatalogue() {
    // The catalogue is built on the first call and kept for the process, so later changes to the
    // setting or file are not seen.
    static const std::vector<JSONObject> catalogue = currentSwiftletCatalogue();
    return catalogue;
}

std::optional<std::string> catalogueSwiftletAddress(const std::vector<JSONObject>& catalogue,
                                                    const std::string& name) {
    std::optional<std::string> address;
    for (const JSONObject& entry : catalogue) {
        // Entries without a string "name" never match.
        if (text(entry, "name") != name)
            continue;
        const std::optional<std::string> repository = text(entry, "repo");
        // Every entry with the name must carry the same "repo"; a missing or differing one makes
        // the name ambiguous, and no matching entry also gives nullopt.
        if (!repository || (address && *address != *repository))
            return std::nullopt;
        address = repository;
    }
    return address;
}

} // namespace Tarvelo::CloudFormationSettings
