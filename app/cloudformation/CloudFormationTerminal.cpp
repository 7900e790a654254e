/*
 * Makes terminals and turns each into its JSON form. The factories wrap nested terminals in shared
 * pointers to const, so copies of a terminal share its children. jsonValue dispatches on the
 * active case with std::visit and recurses into the children, and jsonText writes that value as
 * compact text. stackId and region are function-local statics, so each is built once, on first
 * call.
 */
#include "cloudformation/CloudFormationTerminal.h"

#include "cloudformation/CloudFormationResource.h"

#include "TarveloLib/JSONWriter.h"

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace Tarvelo {

namespace {

// Merges the lambdas into one visitor, so std::visit calls the lambda whose parameter type matches
// the active case; the deduction guide below lets it be built from lambdas without naming their
// types.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Every intrinsic function has the shape of a one-member object: single("Ref", "KeyName") gives
// {"Ref":"KeyName"}.
JSONValue single(const char* key, JSONValue value) {
    JSONObject object;
    object.set(key, std::move(value));
    return object;
}

} // namespace

CloudFormationTerminal CloudFormationTerminal::reference(const CloudFormationDictEntry& entry) {
    return reference(entry.name());
}

CloudFormationTerminal CloudFormationTerminal::base64(CloudFormationTerminal inner) {
    // The nested terminal is held through a pointer because a member cannot be of the terminal's
    // own type while that type is still incomplete.
    return CloudFormationTerminal(Base64{std::make_shared<const CloudFormationTerminal>(std::move(inner))});
}

CloudFormationTerminal CloudFormationTerminal::find(CloudFormationTerminal mapName, CloudFormationTerminal topLevelKey,
                                                    CloudFormationTerminal secondLevelKey) {
    return CloudFormationTerminal(Find{std::make_shared<const CloudFormationTerminal>(std::move(mapName)),
                                       std::make_shared<const CloudFormationTerminal>(std::move(topLevelKey)),
                                       std::make_shared<const CloudFormationTerminal>(std::move(secondLevelKey))});
}

const CloudFormationTerminal& CloudFormationTerminal::stackId() {
    // C++ initializes a function-local static once, even when threads make the first call at the
    // same time.
    static const CloudFormationTerminal terminal = reference("AWS::StackId");
    return terminal;
}

const CloudFormationTerminal& CloudFormationTerminal::region() {
    static const CloudFormationTerminal terminal = reference("AWS::Region");
    return terminal;
}

JSONValue CloudFormationTerminal::jsonValue() const {
    return std::visit(
        Overloaded{
            [](const String& c) -> JSONValue { return c.text; },
            [](const Integer& c) -> JSONValue { return c.value; },
            [](const Reference& c) -> JSONValue { return single("Ref", c.name); },
            [](const Convertible& c) -> JSONValue { return c.value; },
            [](const Base64& c) -> JSONValue { return single("Fn::Base64", c.inner->jsonValue()); },
            [](const Join& c) -> JSONValue {
                JSONArray parts;
                parts.reserve(c.parts.size());
                for (const auto& part : c.parts)
                    parts.push_back(part.jsonValue());
                return single("Fn::Join", JSONArray{JSONValue(""), JSONValue(std::move(parts))});
            },
            [](const Find& c) -> JSONValue {
                return single("Fn::FindInMap", JSONArray{c.mapName->jsonValue(), c.topLevelKey->jsonValue(),
                                                         c.secondLevelKey->jsonValue()});
            },
            [](const GetAtt& c) -> JSONValue {
                return single("Fn::GetAtt", JSONArray{JSONValue(c.logicalName), JSONValue(c.attribute)});
            },
        },
        case_);
}

std::string CloudFormationTerminal::jsonText() const {
    return TarveloLib::jsonText(jsonValue());
}

} // namespace Tarvelo
