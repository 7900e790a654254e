// One EC2 instance resource ("AWS::EC2::Instance") with its network
// interfaces, its boot metadata and its UserData script.
//
// Value: {"Type", "Properties", "Metadata" (always; {} without
// authentication and Init), "DependsOn" (when set)}. Properties: "Tags" and
// "NetworkInterfaces" always ([] when empty), "UserData" (the bootstrap
// script for this logical id and initConfigSet), "KeyName", "ImageId",
// "InstanceType", and "IamInstanceProfile" when present. Writing the value
// throws when the bootstrap package address setting is not acceptable (see
// Bootstrap.h).
#pragma once

#include "cloudformation/CloudFormationResource.h"
#include "cloudformation/resources/Bootstrap.h"

#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::CloudFormation::EC2 {

struct Instance : CloudFormationResource {
    struct NetworkInterface {
        std::string deviceIndex;  // "0"
        Terminals groupSet;       // security groups
        bool deleteOnTermination = true;
        CloudFormationTerminal subnetId;
        bool associatePublicIpAddress = true;

        TarveloLib::JSONValue jsonValue() const;
    };

    Instance(std::string name, CloudFormationTerminal keyName, TextTags tags,
             std::optional<CloudFormationTerminal> iamInstanceProfile, CloudFormationTerminal imageId,
             CloudFormationTerminal instanceType, std::vector<NetworkInterface> networkInterfaces,
             std::optional<std::vector<Authentication::Properties>> metaAuthentication, std::optional<Init> metaInit,
             std::string initConfigSet, std::optional<std::string> dependsOn = std::nullopt);

    TarveloLib::JSONObject properties() const override;
    std::optional<TarveloLib::JSONObject> metadata() const override;

    CloudFormationTerminal keyName;
    TextTags tags;
    std::optional<CloudFormationTerminal> iamInstanceProfile;
    CloudFormationTerminal imageId;
    CloudFormationTerminal instanceType;
    std::vector<NetworkInterface> networkInterfaces;
    std::optional<std::vector<Authentication::Properties>> metaAuthentication;
    std::optional<Init> metaInit;
    std::string initConfigSet;
};

} // namespace Tarvelo::CloudFormation::EC2
