// Which CloudFormation stack is a deployment's own.
//
// Each deployment carries an owner id of its own in its settings
// ("stack-owner"): a random identifier made the first time it deploys, new
// for a duplicated deployment, so no other store, machine or account has
// it (the store's object identifiers are counters that every new store
// starts alike, so they cannot serve). When the application creates a stack
// it records the stack's id in the deployment's settings ("stack-id") and
// tags the stack with the owner id ("tarvelo-deployment"); every update sets
// the tag again and keeps the stack's other tags.
//
// A stack of the deployment's name is the deployment's own when its id is
// the recorded one, or when its tag carries the deployment's owner id (the
// recording did not reach the store, or the stack name was set back to an
// earlier one; its id is recorded then). A tag of the store-address form that
// earlier versions set counts as no tag. Any other stack of that name (made
// outside the application, by another deployment or another store) is never
// updated or deleted.
//
// A stack that carries no mark of any deployment, of a deployment that has
// recorded no id (one whose stack an earlier version made), may be taken as
// the deployment's own, but only on the user's answer to a question that
// names it (adoptionQuestion). So may a stack that carries the mark of
// another deployment (an owner id this deployment does not hold: its own
// was lost with a save that failed, or with a store that was replaced), on
// a question that says so (markedQuestion).
//
// Plain functions over values; no threads, no store.
#pragma once

#include "aws/AWSClient.h"
#include "deploy/DeploymentRecords.h"

#include "TarveloLib/JSONValue.h"

#include <optional>
#include <string>

namespace Tarvelo::StackOwnership {

// The key of deploymentInfo that holds the id of the stack the application
// created for the deployment.
inline constexpr const char* stackIdKey = "stack-id";
// The key of deploymentInfo that holds the deployment's owner id (the one
// its server folders carry too).
inline constexpr const char* ownerIdKey = DeploymentRecords::ownerIdKey;
// The stack tag that carries the owner id of the deployment that created
// the stack.
inline constexpr const char* ownerTagKey = "tarvelo-deployment";

// A new owner id: a random identifier's text.
std::string newOwnerId();
// The deployment's owner id; "" when it has none yet.
std::string ownerId(const TarveloLib::JSONObject& info);

// The tags the application sets on a stack of the deployment: the stack's
// present tags (`description`: its describe-stacks answer, none for a new
// stack) other than the owner tag and those AWS reserves ("aws:"), then the
// owner tag with `ownerId`; none without an owner id.
AWS::StackTags ownerTags(const std::string& ownerId,
                         const std::optional<TarveloLib::JSONObject>& description = std::nullopt);

// Why the stack that `description` describes (an answer of describe-stacks,
// with "StackId", "StackName" and "Tags") is not the deployment's own, as a
// sentence naming the stack and `region` and saying it is not `changed`
// ("updated", "deleted"); none when it is its own.
std::optional<std::string> problem(const TarveloLib::JSONObject& description, const TarveloLib::JSONObject& info,
                                   const std::string& region, const std::string& changed);

// Whether the stack, not the deployment's own, may be offered to it: the
// deployment has recorded no stack id and the stack carries no owner tag, or
// one of the store-address form of earlier versions.
bool adoptable(const TarveloLib::JSONObject& description, const TarveloLib::JSONObject& info);

// The question that offers the stack to the deployment: the stack's name,
// its region and when it was made ("CreationTime").
std::string adoptionQuestion(const TarveloLib::JSONObject& description, const std::string& region);
// The informative text under adoptionQuestion.
std::string adoptionDetail();

// Whether the stack carries the mark of another deployment (an owner id
// that is not this deployment's) while the deployment has recorded no stack
// id: it may be offered to the deployment, on markedQuestion.
bool markedByAnother(const TarveloLib::JSONObject& description, const TarveloLib::JSONObject& info);
// The question that offers such a stack: its name, its region, when it was
// made, and that it carries another deployment's mark.
std::string markedQuestion(const TarveloLib::JSONObject& description, const std::string& region);
// The informative text under markedQuestion.
std::string markedDetail();

// The settings once the stack is taken as the deployment's own: its id
// recorded, and an owner id made when there is none.
TarveloLib::JSONObject adopted(TarveloLib::JSONObject info, const TarveloLib::JSONObject& description);

// Whether a failed look at a stack (the failure's printed form) says that
// the stack does not exist: AWS says so in a ValidationError. Any other
// failure (denied, throttled, timed out, no tool) says nothing of it.
bool saysNoStack(const std::string& errorText);

// What a look for the stack of a name found: the stack, no stack, or why
// the look failed (a sentence; the tool missing, credentials, network).
struct Look {
    std::optional<TarveloLib::JSONObject> stack;
    std::string failure;  // "" unless the look failed
};
Look lookFrom(const AWS::Outcome<std::optional<TarveloLib::JSONObject>>& described);

} // namespace Tarvelo::StackOwnership
