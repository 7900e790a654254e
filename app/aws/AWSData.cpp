// The "aws-data" catalogue and the getters of the JSON-map wrappers.
#include "aws/AWSClient.h"
#include "aws/AWSDataResource.h"

#include "store/SupportDirectory.h"

#include "TarveloLib/File.h"
#include "TarveloLib/JSONReader.h"

#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace AWSTypes {

std::string textEntry(const JSONObject& map, std::string_view key) {
    return TarveloLib::typedValue(map, key, "");
}

std::string EC2Image::displayName() const {
    const JSONValue* name = jsonMap.find("Name");
    if (name != nullptr && name->isString())
        return *name->asString() + " (" + imageId() + ")";
    return imageId();
}

bool autoScalingEnabled(const JSONObject& autoScaling) {
    const JSONValue* value = autoScaling.find("Enabled");
    return value != nullptr && value->asBool() != nullptr && *value->asBool();
}

std::int64_t autoScalingMinSize(const JSONObject& autoScaling) {
    const JSONValue* value = autoScaling.find("MinSize");
    return value != nullptr && value->asInteger() != nullptr ? *value->asInteger() : 1;
}

std::int64_t autoScalingMaxSize(const JSONObject& autoScaling) {
    const JSONValue* value = autoScaling.find("MaxSize");
    return value != nullptr && value->asInteger() != nullptr ? *value->asInteger() : 10;
}

std::string EC2Instance::instanceId() const {
    std::string id = text("InstanceId");
    return id == "No ID" ? std::string() : id;
}

std::string EC2Instance::stateName() const {
    const JSONValue* state = jsonMap.find("State");
    return state != nullptr && state->isObject() ? textEntry(*state->asObject(), "Name") : std::string();
}

std::optional<JSONObject> EC2Instance::autoScaling() const {
    const JSONValue* value = jsonMap.find("AutoScaling");
    if (value == nullptr || !value->isObject())
        return std::nullopt;
    return *value->asObject();
}

bool EC2Instance::autoScalingIsEnabled() const {
    std::optional<JSONObject> settings = autoScaling();
    return settings && autoScalingEnabled(*settings);
}

} // namespace AWSTypes

namespace {

// A catalogue file from outside is at most this large.
constexpr off_t kLargestOverrideFile = 8 * 1024 * 1024;

// The object in "aws-data.json" of the support folder; empty when there is
// none or it is not a regular file holding a JSON object. A damaged file is
// named on standard output and left where it is.
JSONObject supportFolderOverrides() {
    std::string path = TarveloLib::detail::expandingTilde(std::string(SupportDirectory::root) + "/aws-data.json");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return JSONObject();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLargestOverrideFile) {
        ::close(fd);
        std::cout << "The AWS catalogue " << path << " is not a regular file of at most 8 MB; it is not used.\n"
                  << std::flush;
        return JSONObject();
    }
    std::string text;
    text.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    text.resize(done);
    try {
        JSONValue value = TarveloLib::parseJSON(text);
        if (const JSONObject* object = value.asObject())
            return *object;
    } catch (const std::exception&) {
    }
    std::cout << "The AWS catalogue " << path << " is not a JSON object; it is not used.\n" << std::flush;
    return JSONObject();
}

} // namespace

JSONObject AWS::builtInAWSData() {
    try {
        JSONValue value =
            TarveloLib::parseJSON(std::string_view(reinterpret_cast<const char*>(awsDataBytes), awsDataSize));
        if (const JSONObject* object = value.asObject())
            return *object;
    } catch (const std::exception&) {
    }
    return JSONObject();
}

JSONObject AWS::mergedAWSData(const JSONObject& builtIn, const JSONObject& overrides) {
    JSONObject merged = builtIn;
    for (const auto& [key, value] : overrides)
        merged.set(key, value);
    return merged;
}

const JSONObject& AWS::awsData() {
    static const JSONObject data = mergedAWSData(builtInAWSData(), supportFolderOverrides());
    return data;
}

AWS::AMIMapping AWS::amiMappingOf(const JSONObject& data) {
    const JSONValue* mapping = data.find("amiMapping");
    if (mapping == nullptr || !mapping->isObject())
        return {};
    AMIMapping result;
    for (const auto& [region, toolchains] : *mapping->asObject()) {
        if (!toolchains.isObject())
            return {};
        auto& byToolchain = result[region];
        for (const auto& [toolchain, entries] : *toolchains.asObject()) {
            if (!entries.isObject())
                return {};
            auto& values = byToolchain[toolchain];
            for (const auto& [key, value] : *entries.asObject()) {
                if (!value.isString())
                    return {};
                values[key] = *value.asString();
            }
        }
    }
    return result;
}

std::vector<std::string> AWS::instanceTypesOf(const JSONObject& data) {
    const JSONValue* types = data.find("instanceTypes");
    if (types == nullptr || !types->isArray())
        return {};
    std::vector<std::string> result;
    for (const JSONValue& type : *types->asArray()) {
        if (!type.isString())
            return {};
        result.push_back(*type.asString());
    }
    return result;
}

std::vector<JSONObject> AWS::cloudFormationResourcesOf(const JSONObject& data) {
    const JSONValue* resources = data.find("cf-resources");
    if (resources == nullptr || !resources->isArray())
        return {};
    std::vector<JSONObject> result;
    for (const JSONValue& resource : *resources->asArray()) {
        if (!resource.isObject())
            return {};
        result.push_back(*resource.asObject());
    }
    return result;
}

std::vector<std::string> AWS::regionNamesOf(const JSONObject& data) {
    const JSONValue* zones = data.find("availabilityZones");
    if (zones == nullptr || !zones->isArray())
        return {};
    std::vector<std::string> result;
    for (const JSONValue& zone : *zones->asArray()) {
        const JSONObject* object = zone.asObject();
        if (object == nullptr)
            continue;
        std::string name = AWSTypes::textEntry(*object, "name");
        if (!name.empty())
            result.push_back(std::move(name));
    }
    return result;
}

const AWS::AMIMapping& AWS::amiMapping() {
    static const AMIMapping mapping = amiMappingOf(awsData());
    return mapping;
}

const std::vector<std::string>& AWS::instanceTypes() {
    static const std::vector<std::string> types = instanceTypesOf(awsData());
    return types;
}

const std::vector<JSONObject>& AWS::cloudFormationResources() {
    static const std::vector<JSONObject> resources = cloudFormationResourcesOf(awsData());
    return resources;
}

const std::vector<std::string>& AWS::regionNames() {
    static const std::vector<std::string> names = regionNamesOf(awsData());
    return names;
}

std::optional<std::string> AWS::imageId(const std::string& region, const std::string& toolchain) {
    const AMIMapping& mapping = amiMapping();
    auto byRegion = mapping.find(region);
    if (byRegion == mapping.end())
        return std::nullopt;
    auto entries = byRegion->second.find(toolchain);
    if (entries == byRegion->second.end())
        return std::nullopt;
    auto id = entries->second.find("imageId");
    if (id == entries->second.end() || id->second.empty())
        return std::nullopt;
    return id->second;
}

std::string AWS::noImageMessage(const std::string& region, const std::string& toolchain) {
    return "No machine image is configured for Swift " + toolchain + " in the region " + region +
           ". Add its image id under \"amiMapping\" in \"aws-data.json\" in the folder " +
           std::string(SupportDirectory::root) + ".";
}

} // namespace Tarvelo
