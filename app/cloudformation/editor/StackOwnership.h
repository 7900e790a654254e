// Which CloudFormation stack is a deployment's own.
//
// When the application creates a stack it records the stack's id in the
// deployment's settings ("stack-id") and tags the stack with the
// deployment's identifier ("tarvelo-deployment"); every update sets the tag
// again. A stack of the deployment's name is the deployment's own when its
// id is the recorded one; for a deployment without a recorded id (stored
// before ids were recorded, or whose recording did not reach the store)
// when its tag names the deployment. Any other stack of that name (made
// outside the application, or by another deployment, such as the one a
// duplicated deployment was copied from) is never updated or deleted.
//
// Plain functions over values; no threads, no store.
#pragma once

#include "aws/AWSClient.h"

#include "TarveloLib/JSONValue.h"

#include <optional>
#include <string>

namespace Tarvelo::StackOwnership {

// The key of deploymentInfo that holds the id of the stack the application
// created for the deployment.
inline constexpr const char* stackIdKey = "stack-id";
// The stack tag that names the deployment that created the stack.
inline constexpr const char* ownerTagKey = "tarvelo-deployment";

// The tags the application sets on a stack of the deployment
// (`deploymentURI`: its object identifier's URI text); none without one.
AWS::StackTags ownerTags(const std::string& deploymentURI);

// Why the stack that `description` describes (an answer of describe-stacks,
// with "StackId", "StackName" and "Tags") is not the deployment's own, as a
// sentence naming the stack and `region` and saying it is not `changed`
// ("updated", "deleted"); none when it is its own.
std::optional<std::string> problem(const TarveloLib::JSONObject& description, const TarveloLib::JSONObject& info,
                                   const std::string& deploymentURI, const std::string& region,
                                   const std::string& changed);

} // namespace Tarvelo::StackOwnership
