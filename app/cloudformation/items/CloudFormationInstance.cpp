/*
 * Reads and writes the settings of instance and swiftlet items directly in an AWS::EC2Instance's
 * jsonMap, each getter falling back to a default for a missing or mistyped key. Swiftlet inputs
 * are rewritten inside a copy of "SwiftletData" that setSwiftletInputs then stores back whole.
 * CloudFormationInstanceItem adapts such an instance to the resource item interface, and its
 * producer, Dummy, yields nothing.
 */
#include "cloudformation/items/CloudFormationInstance.h"

#include <map>

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TarveloLib::typedValue;

namespace Tarvelo {

namespace CloudFormationInstance {

std::string projectId(const AWS::EC2Instance& item) {
    return item.text("ProjectId");
}

std::vector<std::int64_t> instancePorts(const AWS::EC2Instance& item) {
    std::vector<std::int64_t> ports;
    const JSONValue* value = item.jsonMap.find("InstancePorts");
    if (value == nullptr || !value->isArray())
        return ports;
    for (const JSONValue& element : *value->asArray()) {
        // One non-integer element empties the whole result: [80, "443"] gives no ports, not [80].
        if (!element.isInteger())
            return {};
        ports.push_back(*element.asInteger());
    }
    return ports;
}

std::string instanceType(const AWS::EC2Instance& item) {
    return item.text("InstanceType");
}

std::string instanceIcon(const AWS::EC2Instance& item) {
    return item.text("InstanceIcon");
}

InstanceAddressing eipWant(const AWS::EC2Instance& item) {
    const JSONValue* value = item.jsonMap.find("EIPWant");
    // A non-text "EIPWant" is managed here; an empty text also ends up as managed, inside
    // fromText.
    if (value == nullptr || !value->isString())
        return InstanceAddressing::managedAddressing();
    return InstanceAddressing::fromText(*value->asString());
}

AccessOption sshOption(const AWS::EC2Instance& item) {
    // A missing or non-object "SSHOption" arrives as an empty object, whose missing "type" makes
    // the option disabled.
    return AccessOption::fromDictionary(typedValue<JSONObject>(item.jsonMap, "SSHOption", {}));
}

std::optional<std::vector<CertificateChoice>> certificates(const AWS::EC2Instance& item) {
    const JSONValue* value = item.jsonMap.find("Certificates");
    if (value == nullptr || !value->isArray() || value->asArray()->empty())
        return std::nullopt;
    // A first pass rejects the whole array on any non-object element; the second pass only skips
    // objects lacking a text "Name" or "Arn". So [{"Name": "a"}] gives an empty list, not none.
    for (const JSONValue& element : *value->asArray()) {
        if (!element.isObject())
            return std::nullopt;
    }
    std::vector<CertificateChoice> result;
    for (const JSONValue& element : *value->asArray()) {
        const JSONValue* name = element.find("Name");
        const JSONValue* arn = element.find("Arn");
        if (name != nullptr && name->isString() && arn != nullptr && arn->isString())
            result.emplace_back(*name->asString(), *arn->asString());
    }
    return result;
}

void setCertificates(AWS::EC2Instance& item, const std::optional<std::vector<CertificateChoice>>& certificates) {
    if (!certificates) {
        item.jsonMap.erase("Certificates");
        return;
    }
    JSONArray list;
    // Elements keep the order of the given list, each with exactly the keys "Name" and "Arn".
    for (const auto& [name, arn] : *certificates)
        list.emplace_back(JSONObject{{"Name", name}, {"Arn", arn}});
    item.jsonMap.set("Certificates", std::move(list));
}

std::optional<JSONObject> swiftletData(const AWS::EC2Instance& item) {
    const JSONValue* value = item.jsonMap.find("SwiftletData");
    if (value == nullptr || !value->isObject())
        return std::nullopt;
    // Returns a copy; changes to it reach the item only when stored back, as setSwiftletInputs
    // does.
    return *value->asObject();
}

std::string dnsName(const AWS::EC2Instance& item) {
    return item.text("DNSName");
}

std::string publicAddress(const AWS::EC2Instance& item) {
    // A text "DNSName" wins even when empty; otherwise "PublicIpAddress" is read.
    if (const JSONValue* dns = item.jsonMap.find("DNSName"); dns != nullptr && dns->isString())
        return *dns->asString();
    return item.text("PublicIpAddress");
}

std::string tileClass(const AWS::EC2Instance& item) {
    return swiftletData(item) ? swiftletTileIdentifier : instanceTileIdentifier;
}

TarveloThread::Promise<bool>::Pointer checkStatus(const AWS::EC2Instance& item, const std::string& region,
                                                  const AWS::EC2Credential& credential) {
    // The item is captured by copy, so the wait does not depend on the caller's item staying
    // alive.
    return TarveloThread::Promise<bool>::initWithWork(
        [item, region, credential]() { return item.waitUntilReady(region, credential); });
}

// ---- Swiftlet inputs

std::optional<std::pair<std::string, std::string>> swiftletInput(const JSONValue& element) {
    const JSONObject* object = element.asObject();
    // A null object means the element is no JSON object; an object with zero keys or several keys
    // is no input either.
    if (object == nullptr || object->size() != 1)
        return std::nullopt;
    const auto& [name, inner] = *object->begin();
    if (!inner.isObject())
        return std::nullopt;
    // {"port": {"value": "8080", "label": "Port"}} gives ("port", "8080"); a missing or non-text
    // "value" gives ("port", "").
    return std::pair(name, typedValue<std::string>(*inner.asObject(), "value", ""));
}

namespace {

// The "inputs" array of "SwiftletData" when it is an array of objects.
const JSONArray* inputsOf(const JSONObject& data) {
    const JSONValue* inputs = data.find("inputs");
    if (inputs == nullptr || !inputs->isArray())
        return nullptr;
    // One non-object element makes the whole array unusable, so the reader and the writer below
    // give up rather than act on part of it.
    for (const JSONValue& element : *inputs->asArray()) {
        if (!element.isObject())
            return nullptr;
    }
    return inputs->asArray();
}

} // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> swiftletInputs(const AWS::EC2Instance& item) {
    auto data = swiftletData(item);
    if (!data)
        return std::nullopt;
    const JSONArray* inputs = inputsOf(*data);
    if (inputs == nullptr)
        return std::nullopt;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const JSONValue& element : *inputs) {
        // Objects that are not inputs, such as ones with two keys, are skipped without being
        // reported.
        if (auto input = swiftletInput(element))
            pairs.push_back(std::move(*input));
    }
    return pairs;
}

bool setSwiftletInputs(AWS::EC2Instance& item, const std::vector<std::pair<std::string, std::string>>& values) {
    auto data = swiftletData(item);
    if (!data)
        return false;
    const JSONArray* inputs = inputsOf(*data);
    if (inputs == nullptr)
        return false;
    std::map<std::string, std::string> lookup;
    // Assigning through the map lets a later pair of the same name replace an earlier one.
    for (const auto& [name, value] : values)
        lookup[name] = value;
    JSONArray mapped;
    mapped.reserve(inputs->size());
    for (const JSONValue& element : *inputs) {
        auto input = swiftletInput(element);
        // Elements that are no input skip the lookup, so they, and inputs with no new value, are
        // copied below unchanged.
        auto found = input ? lookup.find(input->first) : lookup.end();
        if (found == lookup.end()) {
            mapped.push_back(element);
            continue;
        }
        // swiftletInput accepted this element, so it is an object with one key whose value is an
        // object; copying that inner object keeps its other keys beside the new "value".
        JSONObject inner = *element.asObject()->begin()->second.asObject();
        inner.set("value", found->second);
        JSONObject changed;
        changed.set(found->first, std::move(inner));
        mapped.emplace_back(std::move(changed));
    }
    // data is a copy, so the rewritten inputs take effect only when the whole "SwiftletData" is
    // stored back into the item.
    data->set("inputs", std::move(mapped));
    item.jsonMap.set("SwiftletData", std::move(*data));
    return true;
}

AWS::EC2Instance makeSwiftletItem(const JSONObject& catalogueEntry, const std::string& cloneFolder) {
    JSONObject swiftlet;
    const JSONValue* inputs = catalogueEntry.find("inputs");
    // A missing "inputs" becomes an empty array; a present one is copied as it is, whatever its
    // JSON type.
    swiftlet.set("inputs", inputs != nullptr ? *inputs : JSONValue(JSONArray{}));
    swiftlet.set("requires", typedValue<JSONObject>(catalogueEntry, "requires", {}));
    JSONObject map;
    map.set("SwiftletData", std::move(swiftlet));
    map.set("ProjectId", cloneFolder);
    map.set("InstanceName", typedValue<std::string>(catalogueEntry, "name", ""));
    // Every new swiftlet starts with the fixed type "t2.nano" and the swiftlet icon; tileClass
    // picks the swiftlet tile because "SwiftletData" is an object.
    map.set("InstanceType", "t2.nano");
    map.set("InstanceIcon", swiftletIcon);
    map.set("InstancePorts", typedValue<JSONArray>(catalogueEntry, "ports", {}));
    return AWS::EC2Instance(std::move(map));
}

} // namespace CloudFormationInstance

std::unique_ptr<CloudFormationResourceItem> CloudFormationInstanceItem::clone() const {
    return std::make_unique<CloudFormationInstanceItem>(*this);
}

} // namespace Tarvelo

namespace Tarvelo {

const CloudFormationResourceProducer& CloudFormationInstanceItem::producer() const {
    // One shared Dummy serves every instance item.
    static const CloudFormationInstance::Dummy dummy;
    return dummy;
}

CloudFormationProduction CloudFormationInstance::Dummy::produce(
    const CloudFormationResourceItem&, const CloudFormationTerminal&, const std::vector<CloudFormationTerminal>&,
    const std::vector<CloudFormationTerminal>&, const std::optional<TarveloLib::JSONObject>&,
    CloudFormationEnvironment&, std::vector<CloudFormationTemplate::Output>&, CloudFormationStackParameters&) const {
    // An empty production: instance items add no resources, environment entries or outputs here.
    return {};
}

} // namespace Tarvelo
