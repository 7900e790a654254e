// Auto-scaling records: the group and its launch configuration.
//
// AutoScalingGroup properties: "Tags" ({"Key","Value","PropagateAtLaunch"};
// [] when empty), "MaxSize", "MinSize" always; then when present
// "AvailabilityZones", "Cooldown", "DesiredCapacity", "HealthCheckGracePeriod",
// "HealthCheckType", "InstanceId", "LaunchConfigurationName",
// "LoadBalancerNames", "TargetGroupARNs", "VPCZoneIdentifier".
//
// LaunchConfiguration: value with "Metadata" like an instance's; properties
// "UserData" (the bootstrap script for this logical id and initConfigSet),
// "KeyName", "ImageId", "InstanceType", "InstanceMonitoring", "EbsOptimized",
// "SecurityGroups" always; "IamInstanceProfile", "AssociatePublicIpAddress"
// when present. Writing it throws like an instance when the bootstrap
// package address setting is not acceptable.
#pragma once

#include "cloudformation/CloudFormationResource.h"
#include "cloudformation/resources/Bootstrap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::CloudFormation::AutoScaling {

struct AutoScalingGroup : CloudFormationResource {
    // Note: the minimum size comes before the maximum size. instanceId stays
    // absent.
    AutoScalingGroup(std::string name, int64_t minSize, int64_t maxSize,
                     std::optional<CloudFormationTerminal> launchConfigurationName,
                     std::optional<TarveloLib::JSONValue> availabilityZones, std::optional<int64_t> cooldown,
                     std::optional<int64_t> desiredCapacity, std::optional<int64_t> healthCheckGracePeriod,
                     std::optional<std::string> healthCheckType, std::optional<Terminals> loadBalancerNames,
                     std::optional<Terminals> targetGroupArns, PropagatedTags tags,
                     std::optional<TarveloLib::JSONValue> vpcZoneIdentifier,
                     std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    int64_t maxSize;
    int64_t minSize;
    std::optional<TarveloLib::JSONValue> availabilityZones;
    std::optional<int64_t> cooldown;
    std::optional<int64_t> desiredCapacity;
    std::optional<int64_t> healthCheckGracePeriod;
    std::optional<std::string> healthCheckType;
    std::optional<std::string> instanceId;
    std::optional<CloudFormationTerminal> launchConfigurationName;
    std::optional<Terminals> loadBalancerNames;
    std::optional<Terminals> targetGroupArns;
    PropagatedTags tags;
    std::optional<TarveloLib::JSONValue> vpcZoneIdentifier;
};

struct LaunchConfiguration : CloudFormationResource {
    LaunchConfiguration(std::string name, CloudFormationTerminal keyName, CloudFormationTerminal imageId,
                        CloudFormationTerminal instanceType, std::string initConfigSet, bool instanceMonitoring,
                        std::optional<bool> associatePublicIpAddress,
                        std::optional<CloudFormationTerminal> iamInstanceProfile, bool ebsOptimized,
                        Terminals securityGroups,
                        std::optional<std::vector<Authentication::Properties>> metaAuthentication,
                        std::optional<Init> metaInit, std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;
    std::optional<TarveloLib::JSONObject> metadata() const override;

    CloudFormationTerminal keyName;
    CloudFormationTerminal imageId;
    CloudFormationTerminal instanceType;
    std::string initConfigSet;
    bool instanceMonitoring;
    std::optional<bool> associatePublicIpAddress;
    std::optional<CloudFormationTerminal> iamInstanceProfile;
    bool ebsOptimized;
    Terminals securityGroups;
    std::optional<std::vector<Authentication::Properties>> metaAuthentication;
    std::optional<Init> metaInit;
};

} // namespace Tarvelo::CloudFormation::AutoScaling
