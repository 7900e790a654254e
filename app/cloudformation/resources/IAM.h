// IAM records: the instances' role, its policy and instance profile, and a
// user (which no stack of the application builds; its type is given by its
// builder).
//
// Properties:
//   Role             "AssumeRolePolicyDocument"; "ManagedPolicyArns" (when present, [] too),
//                    "Path", "Policies" (when not empty), "RoleName"
//   Policy           "Roles", "PolicyDocument", "PolicyName"
//   InstanceProfile  "Roles"; "Path", "InstanceProfileName" when present
//   User             "Path" when present, "Policies" when not empty
// A policy inside a role or user is {"PolicyName":..,"PolicyDocument":..}.
#pragma once

#include "cloudformation/CloudFormationResource.h"

#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::CloudFormation::IAM {

struct Role : CloudFormationResource {
    struct Policy {
        std::string policyName;
        TarveloLib::JSONValue policyDocument;
    };

    Role(std::string name, TarveloLib::JSONValue assumeRolePolicyDocument,
         std::optional<std::vector<std::string>> managedPolicyArns, std::optional<std::string> path,
         std::vector<Policy> policies, std::optional<std::string> roleName,
         std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    TarveloLib::JSONValue assumeRolePolicyDocument;
    std::optional<std::vector<std::string>> managedPolicyArns;
    std::optional<std::string> path;
    std::vector<Policy> policies;
    std::optional<std::string> roleName;
};

struct Policy : CloudFormationResource {
    Policy(std::string name, Terminals roles, TarveloLib::JSONValue policyDocument, CloudFormationTerminal policyName,
           std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    Terminals roles;
    TarveloLib::JSONValue policyDocument;
    CloudFormationTerminal policyName;
};

struct InstanceProfile : CloudFormationResource {
    InstanceProfile(std::string name, std::optional<CloudFormationTerminal> path, Terminals roles,
                    std::optional<CloudFormationTerminal> instanceProfileName,
                    std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    std::optional<CloudFormationTerminal> path;
    Terminals roles;
    std::optional<CloudFormationTerminal> instanceProfileName;
};

struct User : CloudFormationResource {
    struct Policy {
        std::string policyName;
        TarveloLib::JSONValue policyDocument;
    };

    // The type is the builder's ("AWS::IAM::User").
    User(std::string type, std::string name, std::optional<std::string> path, std::vector<Policy> policies,
         std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    std::optional<std::string> path;
    std::vector<Policy> policies;
};

} // namespace Tarvelo::CloudFormation::IAM
