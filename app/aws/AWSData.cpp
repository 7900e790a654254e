// The "aws-data" catalogue and the getters of the JSON-map wrappers.
#include "platform/FileErrorSentence.h"
#include "aws/AWSClient.h"
#include "aws/AWSDataResource.h"

#include "store/SupportDirectory.h"

#include "platform/FileProblems.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/File.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <cstring>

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
constexpr size_t kLargestOverrideFile = 8 * 1024 * 1024;

std::string supportFolderCatalogue() {
    return TarveloLib::detail::expandingTilde(std::string(SupportDirectory::root) + "/aws-data.json");
}

// Why the value of a catalogue key cannot be used; "" when it can. Keys the
// application does not read are taken as they are.
std::string unusableBecause(const std::string& key, const JSONValue& value) {
    JSONObject alone;
    alone.set(key, value);
    if (key == "amiMapping") {
        if (!value.isObject() || (!value.asObject()->empty() && AWS::amiMappingOf(alone).empty()))
            return "it is not an object of regions, each an object of Swift versions, each an object of texts";
    } else if (key == "instanceTypes") {
        if (!value.isArray() || (!value.asArray()->empty() && AWS::instanceTypesOf(alone).empty()))
            return "it is not a list of texts";
        if (value.asArray()->empty())
            return "the list is empty";
    } else if (key == "cf-resources") {
        if (!value.isArray() || (!value.asArray()->empty() && AWS::cloudFormationResourcesOf(alone).empty()))
            return "it is not a list of objects";
        if (value.asArray()->empty())
            return "the list is empty";
    } else if (key == "availabilityZones") {
        if (!value.isArray())
            return "it is not a list of objects with a \"name\" text";
        if (value.asArray()->empty())
            return "the list is empty";
        for (const JSONValue& zone : *value.asArray()) {
            const JSONValue* name = zone.isObject() ? zone.asObject()->find("name") : nullptr;
            if (name == nullptr || !name->isString() || name->asString()->empty())
                return "it is not a list of objects with a \"name\" text";
        }
    }
    return std::string();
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

JSONObject AWS::mergedAWSData(const JSONObject& builtIn, const JSONObject& overrides,
                               std::vector<std::string>* problems) {
    JSONObject merged = builtIn;
    for (const auto& [key, value] : overrides) {
        const std::string why = unusableBecause(key, value);
        if (why.empty())
            merged.set(key, value);
        else if (problems != nullptr)
            problems->push_back("\"" + TarveloLib::elidedForDisplay(key, 60) + "\": " + why);
    }
    return merged;
}

JSONObject AWS::awsDataWithFile(const JSONObject& builtIn, const std::string& path, std::string& problem) {
    problem.clear();
    auto refuse = [&](const std::string& why) {
        problem = "The AWS catalogue " + path + " could not be used: " + why +
                  ". The built-in catalogue is used instead.";
        return builtIn;
    };
    std::string text;
    try {
        text = TarveloLib::readRegularFile(path, kLargestOverrideFile);
    } catch (const TarveloLib::TarveloError& error) {
        if (error.code() == ENOENT)
            return builtIn;
        if (error.code() == -1)
            return refuse("it is not a regular file");
        if (error.code() == EFBIG)
            return refuse("it is larger than 8 MB");
        return refuse("it could not be read (" + errnoWords(error.code()).cause + ")");
    }
    JSONValue value;
    try {
        value = TarveloLib::parseJSON(TarveloLib::skipByteOrderMark(text));
    } catch (const std::exception&) {
        return refuse("it is not valid JSON");
    }
    const JSONObject* overrides = value.asObject();
    if (overrides == nullptr)
        return refuse("it does not hold a JSON object");
    std::vector<std::string> problems;
    JSONObject merged = mergedAWSData(builtIn, *overrides, &problems);
    if (!problems.empty()) {
        problem = "The AWS catalogue " + path + " could not be used in full: ";
        for (size_t i = 0; i < problems.size(); ++i)
            problem += (i == 0 ? "" : "; ") + problems[i];
        problem += ". The built-in " + std::string(problems.size() == 1 ? "value of that key is" : "values of those keys are") +
                   " used instead.";
    }
    return merged;
}

const JSONObject& AWS::awsData() {
    static const JSONObject data = [] {
        std::string problem;
        JSONObject merged = awsDataWithFile(builtInAWSData(), supportFolderCatalogue(), problem);
        if (!problem.empty())
            FileProblems::report(problem);
        return merged;
    }();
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
