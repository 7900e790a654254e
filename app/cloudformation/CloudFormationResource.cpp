/*
 * Builds the JSON value of a resource, plus the helper arrays used in records' properties:
 * terminal and text lists, and tag lists in {"Key","Value"} form.
 */
#include "cloudformation/CloudFormationResource.h"

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace Tarvelo {

// properties() and metadata() are computed by the record on each call. A dependency set to "" is
// still written, because only its presence is tested.
JSONValue CloudFormationResource::value() const {
    JSONObject object;
    object.set("Type", type_);
    object.set("Properties", properties());
    if (auto meta = metadata())
        object.set("Metadata", std::move(*meta));
    if (dependsOn_)
        object.set("DependsOn", *dependsOn_);
    return object;
}

namespace CloudFormation {

JSONArray jsonArray(const Terminals& terminals) {
    JSONArray array;
    array.reserve(terminals.size());
    for (const auto& terminal : terminals)
        array.push_back(terminal.jsonValue());
    return array;
}

JSONArray jsonArray(const std::vector<std::string>& texts) {
    return JSONArray(texts.begin(), texts.end());
}

namespace {
JSONValue tag(const std::string& key, JSONValue value) {
    JSONObject object;
    object.set("Key", key);
    object.set("Value", std::move(value));
    return object;
}
} // namespace

// Tags keep the vector's order, and repeated keys are kept; each pair becomes {"Key":k,"Value":v}
// from the terminal's JSON.
JSONArray tagsArray(const TerminalTags& tags) {
    JSONArray array;
    for (const auto& [key, value] : tags)
        array.push_back(tag(key, value.jsonValue()));
    return array;
}

JSONArray tagsArray(const TextTags& tags) {
    JSONArray array;
    for (const auto& [key, value] : tags)
        array.push_back(tag(key, value));
    return array;
}

} // namespace CloudFormation

} // namespace Tarvelo
