/*
 * Builds the IAM records. Role and User share the anonymous policiesArray helper to write their
 * inline policies. Required keys are always written, optional ones only when engaged, and inline
 * policy lists only when not empty.
 */
#include "cloudformation/resources/IAM.h"

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace Tarvelo::CloudFormation::IAM {

namespace {
// This is a template because Role::Policy and User::Policy are distinct types with the same two
// fields. Each item becomes {"PolicyName", "PolicyDocument"} in list order, and the document is
// inserted as given.
template <class PolicyList> JSONArray policiesArray(const PolicyList& policies) {
    JSONArray array;
    for (const auto& policy : policies)
        array.push_back(JSONObject{{"PolicyName", policy.policyName}, {"PolicyDocument", policy.policyDocument}});
    return array;
}
} // namespace

Role::Role(std::string name, JSONValue assumeRolePolicyDocument,
           std::optional<std::vector<std::string>> managedPolicyArns, std::optional<std::string> path,
           std::vector<Policy> policies, std::optional<std::string> roleName, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::IAM::Role", std::move(name), std::move(dependsOn)),
      assumeRolePolicyDocument(std::move(assumeRolePolicyDocument)), managedPolicyArns(std::move(managedPolicyArns)),
      path(std::move(path)), policies(std::move(policies)), roleName(std::move(roleName)) {}

// The two tests differ. An engaged managedPolicyArns writes its key even when the vector is empty.
// Policies is a plain vector and is left out when empty, so an empty "Policies" list can never be
// written.
JSONObject Role::properties() const {
    JSONObject p;
    p.set("AssumeRolePolicyDocument", assumeRolePolicyDocument);
    if (managedPolicyArns)
        p.set("ManagedPolicyArns", jsonArray(*managedPolicyArns));
    if (path)
        p.set("Path", *path);
    if (!policies.empty())
        p.set("Policies", policiesArray(policies));
    if (roleName)
        p.set("RoleName", *roleName);
    return p;
}

Policy::Policy(std::string name, Terminals roles, JSONValue policyDocument, CloudFormationTerminal policyName,
               std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::IAM::Policy", std::move(name), std::move(dependsOn)), roles(std::move(roles)),
      policyDocument(std::move(policyDocument)), policyName(std::move(policyName)) {}

// All three keys are always written, including an empty Roles list. PolicyName is a terminal here,
// so it may be a reference, unlike the plain-string name of an inline policy.
JSONObject Policy::properties() const {
    JSONObject p;
    p.set("Roles", jsonArray(roles));
    p.set("PolicyDocument", policyDocument);
    p.set("PolicyName", policyName.jsonValue());
    return p;
}

InstanceProfile::InstanceProfile(std::string name, std::optional<CloudFormationTerminal> path, Terminals roles,
                                 std::optional<CloudFormationTerminal> instanceProfileName,
                                 std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::IAM::InstanceProfile", std::move(name), std::move(dependsOn)),
      path(std::move(path)), roles(std::move(roles)), instanceProfileName(std::move(instanceProfileName)) {}

// Path and the profile name are terminals here, unlike Role's plain string path, so either may
// reference another value.
JSONObject InstanceProfile::properties() const {
    JSONObject p;
    p.set("Roles", jsonArray(roles));
    if (path)
        p.set("Path", path->jsonValue());
    if (instanceProfileName)
        p.set("InstanceProfileName", instanceProfileName->jsonValue());
    return p;
}

// Unlike the other records, the type string comes from the caller and goes to the base unchanged.
User::User(std::string type, std::string name, std::optional<std::string> path, std::vector<Policy> policies,
           std::optional<std::string> dependsOn)
    : CloudFormationResource(std::move(type), std::move(name), std::move(dependsOn)), path(std::move(path)),
      policies(std::move(policies)) {}

// With no path and no policies, the property object is empty.
JSONObject User::properties() const {
    JSONObject p;
    if (path)
        p.set("Path", *path);
    if (!policies.empty())
        p.set("Policies", policiesArray(policies));
    return p;
}

} // namespace Tarvelo::CloudFormation::IAM
