/*
 * Turns a CloudFormationTemplate into JSON. Parameters, outputs and resources each become members
 * keyed by their names, next to a fixed Mappings table that is built once and shared by every
 * template. jsonText writes the assembled object with the library's writer.
 */
#include "cloudformation/CloudFormationTemplate.h"

#include "TarveloLib/JSONWriter.h"

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace Tarvelo {

using Parameter = CloudFormationTemplate::Parameter;
using Output = CloudFormationTemplate::Output;

Parameter::Parameter(std::string name, std::string description, std::string type, std::optional<int64_t> minLength,
                     std::optional<int64_t> maxLength, std::optional<std::string> allowedPattern,
                     std::optional<std::vector<std::string>> allowedValues, std::optional<std::string> defaultValue,
                     std::optional<bool> noEcho)
    : description(std::move(description)), type(std::move(type)), minLength(minLength), maxLength(maxLength),
      allowedPattern(std::move(allowedPattern)), allowedValues(std::move(allowedValues)),
      defaultValue(std::move(defaultValue)), noEcho(noEcho), name_(std::move(name)) {}

// "Type" and "Description" are always written, even when empty. Each optional field appears only
// when it is set, so an empty allowedValues vector still writes "AllowedValues":[].
JSONValue Parameter::value() const {
    JSONObject object;
    object.set("Type", type);
    object.set("Description", description);
    if (minLength)
        object.set("MinLength", *minLength);
    if (maxLength)
        object.set("MaxLength", *maxLength);
    if (allowedPattern)
        object.set("AllowedPattern", *allowedPattern);
    if (allowedValues)
        object.set("AllowedValues", CloudFormation::jsonArray(*allowedValues));
    if (defaultValue)
        object.set("Default", *defaultValue);
    if (noEcho)
        object.set("NoEcho", *noEcho);
    return object;
}

// The terminal's JSON is taken here, when the output is built; the output keeps only that object
// and not the terminal.
Output::Output(std::string name, const CloudFormationTerminal& value, std::string description)
    : outputName_(std::move(name)) {
    JSONObject object;
    object.set("Value", value.jsonValue());
    object.set("Description", std::move(description));
    value_ = std::move(object);
}

namespace {

// Used for parameters and outputs, or any entry type that has name() and value(); each entry's
// value is computed as it is added.
template <class Entry> JSONObject membersOf(const std::vector<Entry>& entries) {
    JSONObject object;
    for (const auto& entry : entries)
        object.set(entry.name(), entry.value());
    return object;
}

// Null pointers in the list are skipped rather than dereferenced.
JSONObject membersOf(const CloudFormationResourceList& resources) {
    JSONObject object;
    for (const auto& resource : resources) {
        if (resource)
            object.set(resource->name(), resource->value());
    }
    return object;
}

// Fills two tables from the same groups. AWSInstanceType2Arch gives each instance type its group
// name, and AWSInstanceType2NATArch gives the same name prefixed with "NAT": "t2.micro" maps to
// {"Arch":"HVM64"} and to {"Arch":"NATHVM64"}.
JSONObject buildMappings() {
    struct Group {
        const char* arch;
        std::vector<const char*> types;
    };
    const Group groups[] = {
        {"PV64",
         {"c1.medium", "c1.xlarge", "m1.small", "m1.medium", "m1.large", "m1.xlarge", "m2.xlarge", "m2.2xlarge",
          "m2.4xlarge", "t1.micro"}},
        {"HVMG2", {"g2.2xlarge", "g2.8xlarge"}},
        {"HVM64",
         {"t2.nano",    "t2.micro",   "t2.small",    "t2.medium",  "t2.large",   "m3.medium",  "m3.large",
          "m3.xlarge",  "m3.2xlarge", "m4.large",    "m4.xlarge",  "m4.2xlarge", "m4.4xlarge", "m4.10xlarge",
          "c3.large",   "c3.xlarge",  "c3.2xlarge",  "c3.4xlarge", "c3.8xlarge", "c4.large",   "c4.xlarge",
          "c4.2xlarge", "c4.4xlarge", "c4.8xlarge",  "r3.large",   "r3.xlarge",  "r3.2xlarge", "r3.4xlarge",
          "r3.8xlarge", "i2.xlarge",  "i2.2xlarge",  "i2.4xlarge", "i2.8xlarge", "d2.xlarge",  "d2.2xlarge",
          "d2.4xlarge", "d2.8xlarge", "hi1.4xlarge", "hs1.8xlarge", "cr1.8xlarge", "cc2.8xlarge"}},
    };
    JSONObject arch;
    JSONObject natArch;
    for (const auto& group : groups) {
        for (const char* type : group.types) {
            arch.set(type, JSONObject{{"Arch", group.arch}});
            natArch.set(type, JSONObject{{"Arch", std::string("NAT") + group.arch}});
        }
    }
    return JSONObject{{"AWSInstanceType2Arch", std::move(arch)}, {"AWSInstanceType2NATArch", std::move(natArch)}};
}

} // namespace

const JSONObject& CloudFormationTemplate::mappings() {
    // As a function-local static, the table is built on the first call only, and the language
    // makes concurrent first calls wait for that build.
    static const JSONObject table = buildMappings();
    return table;
}

// All five members are always written, with empty lists giving empty objects. The shared mappings
// table is copied into each result.
JSONObject CloudFormationTemplate::jsonValue() const {
    JSONObject object;
    object.set("AWSTemplateFormatVersion", version);
    object.set("Mappings", mappings());
    object.set("Parameters", membersOf(parameters));
    object.set("Resources", membersOf(resources));
    object.set("Outputs", membersOf(outputs));
    return object;
}

// Builds the whole object again on every call before writing it.
std::string CloudFormationTemplate::jsonText() const {
    return TarveloLib::jsonText(jsonValue());
}

} // namespace Tarvelo
