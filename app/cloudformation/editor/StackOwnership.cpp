#include "cloudformation/editor/StackOwnership.h"

#include "TarveloLib/TextUtilities.h"

namespace Tarvelo::StackOwnership {

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// The value of the stack's tag `key`; none without that tag.
std::optional<std::string> tagValue(const JSONObject& description, const std::string& key) {
    const JSONValue* tags = description.find("Tags");
    if (tags == nullptr || !tags->isArray())
        return std::nullopt;
    for (const JSONValue& tag : *tags->asArray()) {
        const JSONValue* tagKey = tag.find("Key");
        const JSONValue* value = tag.find("Value");
        if (tagKey && tagKey->isString() && *tagKey->asString() == key && value && value->isString())
            return std::string(*value->asString());
    }
    return std::nullopt;
}

} // namespace

AWS::StackTags ownerTags(const std::string& deploymentURI) {
    if (deploymentURI.empty())
        return {};
    return {{ownerTagKey, deploymentURI}};
}

std::optional<std::string> problem(const JSONObject& description, const JSONObject& info,
                                   const std::string& deploymentURI, const std::string& region,
                                   const std::string& changed) {
    const std::string id = TarveloLib::typedValue(description, "StackId", "");
    const std::string name = TarveloLib::typedValue(description, "StackName", "");
    const std::string recorded = TarveloLib::typedValue(info, stackIdKey, "");
    if (!id.empty()) {
        if (!recorded.empty() && id == recorded)
            return std::nullopt;
        if (recorded.empty() && !deploymentURI.empty() && tagValue(description, ownerTagKey) == deploymentURI)
            return std::nullopt;
    }
    const std::string why = recorded.empty()
                                ? "this deployment did not create it (it carries no mark of this deployment)"
                                : "it is not the stack this deployment created (that one has the id " + recorded + ")";
    return "The stack \"" + name + "\" in the region " + region + " is not " + changed + ": " + why +
           ". It may belong to someone else or to another deployment. Choose another stack name for this "
           "deployment, or remove that stack in the AWS console if it is no longer needed.";
}

} // namespace Tarvelo::StackOwnership
