/*
 * Decides whether a described stack belongs to a deployment by comparing the stack id recorded in
 * the deployment's info and the owner id in the stack's owner tag. It also builds the texts and
 * info changes for taking over a stack without a matching mark. problem() refuses a stack whose id
 * is neither recorded nor tagged with this owner. adoptable() and markedByAnother() choose which
 * takeover question applies, and adopted() then records the id and an owner id. lookFrom() treats
 * a missing stack as no stack rather than as an error.
 */
#include "cloudformation/editor/StackOwnership.h"

#include "platform/ErrorSentence.h"

#include "TarveloLib/TextUtilities.h"

namespace Tarvelo::StackOwnership {

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// The form of the owner tag that earlier versions set: the deployment's
// object identifier in its store, which another store can have too.
constexpr const char* storeAddressScheme = "x-";

// The value of the stack's tag `key`; none without that tag.
std::optional<std::string> tagValue(const JSONObject& description, const std::string& key) {
    // Missing or non-list tags give none. The first tag whose Key and Value are both texts and
    // whose Key equals key wins; entries of any other shape are skipped.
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

// The owner id the stack's tag carries; none without one, or with one of
// the store-address form.
std::optional<std::string> taggedOwner(const JSONObject& description) {
    // An empty value counts as no owner, as does one with the store-address prefix, so such stacks
    // fall into the unmarked case.
    std::optional<std::string> value = tagValue(description, ownerTagKey);
    if (!value || value->empty() || value->rfind(storeAddressScheme, 0) == 0)
        return std::nullopt;
    return value;
}

// "2026-12-16T04:05:09.123Z" as "2026-12-16 04:05 UTC"; any other text as
// it stands.
std::string madeAt(const std::string& creationTime) {
    const bool utc = TarveloLib::endsWithText(creationTime, "Z") || TarveloLib::endsWithText(creationTime, "+00:00");
    // Only UTC texts of at least 16 characters with 'T' at index 10 are reshaped: the first 10
    // characters are kept, then the 5 after the 'T', while seconds and fraction are dropped.
    if (!utc || creationTime.size() < 16 || creationTime[10] != 'T')
        return creationTime;
    return creationTime.substr(0, 10) + " " + creationTime.substr(11, 5) + " UTC";
}

} // namespace

std::string newOwnerId() {
    return DeploymentRecords::newOwnerId();
}

std::string ownerId(const JSONObject& info) {
    return DeploymentRecords::ownerId(info);
}

AWS::StackTags ownerTags(const std::string& ownerId, const std::optional<JSONObject>& description) {
    // An empty owner id yields an empty list, even when the stack carries user tags.
    if (ownerId.empty())
        return {};
    AWS::StackTags tags;
    // An update replaces all of a stack's tags: those the user set stay.
    if (description)
        if (const JSONValue* present = description->find("Tags"); present && present->isArray())
            for (const JSONValue& tag : *present->asArray()) {
                const JSONValue* key = tag.find("Key");
                const JSONValue* value = tag.find("Value");
                if (!key || !key->isString() || !value || !value->isString())
                    continue;
                const std::string& name = *key->asString();
                // The old owner tag is skipped and written once at the end. Keys starting with
                // "aws:" are skipped as well, since AWS reserves that prefix for the tags it sets
                // itself.
                if (name != ownerTagKey && name.rfind("aws:", 0) != 0)
                    tags.emplace_back(name, *value->asString());
            }
    tags.emplace_back(ownerTagKey, ownerId);
    return tags;
}

std::optional<std::string> problem(const JSONObject& description, const JSONObject& info, const std::string& region,
                                   const std::string& changed) {
    const std::string id = TarveloLib::typedValue(description, "StackId", "");
    const std::string name = TarveloLib::typedValue(description, "StackName", "");
    const std::string recorded = TarveloLib::typedValue(info, stackIdKey, "");
    const std::string owner = ownerId(info);
    // A stack with an id passes when that id equals the recorded one, or when its owner tag equals
    // this deployment's owner id, even if a different id is recorded. A description without
    // StackId never passes.
    if (!id.empty()) {
        if (!recorded.empty() && id == recorded)
            return std::nullopt;
        if (!owner.empty() && taggedOwner(description) == owner)
            return std::nullopt;
    }
    std::string why;
    std::string fix = "Choose another stack name for this deployment, or remove that stack in the AWS console if it "
                      "is no longer needed.";
    // A recorded id takes precedence over any tag. Without one, a foreign tag and no tag get
    // different advice, and both point to the takeover questions.
    if (!recorded.empty())
        why = "it is not the stack this deployment created (that one has the id " + recorded + ")";
    else if (taggedOwner(description)) {
        why = "this deployment did not create it (it carries the mark of another deployment)";
        fix = "If this deployment made it and lost its mark (its settings could not be saved, or the store was "
              "replaced), use Deploy or Delete Stack in this deployment's editor: it asks whether to take the stack "
              "as this deployment's own. Otherwise choose another stack name for this deployment.";
    } else {
        why = "this deployment did not create it (it carries no mark of this deployment)";
        fix = "If this deployment made it with an earlier version of the application, use Deploy or Delete Stack in "
              "this deployment's editor: it asks whether to take the stack as this deployment's own. Otherwise "
              "choose another stack name for this deployment.";
    }
    // changed completes the phrase "is not ..." in the final sentence.
    return "The stack \"" + name + "\" in the region " + region + " is not " + changed + ": " + why +
           ". It may belong to someone else or to another deployment. " + fix;
}

bool adoptable(const JSONObject& description, const JSONObject& info) {
    // Only a stack with an id, no recorded id in the info and no usable owner tag qualifies; a
    // stack tagged by another owner goes through markedByAnother() instead.
    return TarveloLib::typedValue(info, stackIdKey, "").empty() &&
           !TarveloLib::typedValue(description, "StackId", "").empty() && !taggedOwner(description);
}

std::string adoptionQuestion(const JSONObject& description, const std::string& region) {
    const std::string name = TarveloLib::typedValue(description, "StackName", "");
    const std::string made = TarveloLib::typedValue(description, "CreationTime", "");
    return "Take the stack \"" + name + "\" in the region " + region +
           (made.empty() ? std::string() : ", made " + madeAt(made) + ",") + " as this deployment's own?";
}

std::string adoptionDetail() {
    return "It carries no mark of this deployment: an earlier version of the application made its stacks without "
           "one. Take it only if this deployment made it: from now on Deploy updates it to this deployment's "
           "template, which removes whatever of it the deployment does not list, and Delete Stack deletes it.";
}

bool markedByAnother(const JSONObject& description, const JSONObject& info) {
    if (!TarveloLib::typedValue(info, stackIdKey, "").empty() ||
        TarveloLib::typedValue(description, "StackId", "").empty())
        return false;
    const std::optional<std::string> owner = taggedOwner(description);
    // A tag equal to this owner id gives false, since problem() already accepts that stack. With
    // no owner id in the info, any usable tag counts as another's.
    return owner.has_value() && *owner != ownerId(info);
}

std::string markedQuestion(const JSONObject& description, const std::string& region) {
    const std::string name = TarveloLib::typedValue(description, "StackName", "");
    const std::string made = TarveloLib::typedValue(description, "CreationTime", "");
    return "The stack \"" + name + "\" in the region " + region +
           (made.empty() ? std::string() : ", made " + madeAt(made) + ",") +
           " carries the mark of another deployment. Take it as this deployment's own?";
}

std::string markedDetail() {
    return "Its mark is not this deployment's: another deployment, of this or another store or machine, may have made "
           "it and may still use it. Take it only if this deployment made it and lost its mark (its settings could "
           "not be saved, or the store was replaced): from now on Deploy updates it to this deployment's template, "
           "which removes whatever of it the deployment does not list, and Delete Stack deletes it.";
}

// An existing owner id is kept; a new one is made only when the info has none.
JSONObject adopted(JSONObject info, const JSONObject& description) {
    info.set(stackIdKey, JSONValue(TarveloLib::typedValue(description, "StackId", "")));
    if (ownerId(info).empty())
        info.set(ownerIdKey, JSONValue(newOwnerId()));
    return info;
}

// Both phrases must appear somewhere in the text; their order does not matter.
bool saysNoStack(const std::string& errorText) {
    return errorText.find("ValidationError") != std::string::npos &&
           errorText.find("does not exist") != std::string::npos;
}

// Success keeps the description, which may be none, with an empty error text. An error that reads
// as a missing stack gives an empty look, and any other error gives no description plus the
// error's sentence.
Look lookFrom(const AWS::Outcome<std::optional<JSONObject>>& described) {
    if (described.succeeded())
        return {described.value, ""};
    if (saysNoStack(described.errorText()))
        return {};
    return {std::nullopt, errorSentence(described.error)};
}

} // namespace Tarvelo::StackOwnership
