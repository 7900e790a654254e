/*
 * Builds the two auto-scaling records and turns their fields into the property objects of a
 * template. Each constructor passes the fixed resource type, the logical name and an optional
 * dependency to CloudFormationResource and stores the rest. properties() then writes the required
 * fields always and the optional ones only when set. The launch configuration also supplies
 * metadata from bootMetadata and a UserData script from bootstrapUserData, so writing it reads the
 * bootstrap package setting and may throw.
 */
#include "cloudformation/resources/AutoScaling.h"

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace Tarvelo::CloudFormation::AutoScaling {

// Each argument lands in the field of the same name, so passing minSize before maxSize has no
// effect on storage. instanceId is not a parameter and stays absent, so "InstanceId" appears only
// if a caller sets the field afterwards.
AutoScalingGroup::AutoScalingGroup(std::string name, int64_t minSize, int64_t maxSize,
                                   std::optional<CloudFormationTerminal> launchConfigurationName,
                                   std::optional<JSONValue> availabilityZones, std::optional<int64_t> cooldown,
                                   std::optional<int64_t> desiredCapacity,
                                   std::optional<int64_t> healthCheckGracePeriod,
                                   std::optional<std::string> healthCheckType,
                                   std::optional<Terminals> loadBalancerNames,
                                   std::optional<Terminals> targetGroupArns, PropagatedTags tags,
                                   std::optional<JSONValue> vpcZoneIdentifier, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::AutoScaling::AutoScalingGroup", std::move(name), std::move(dependsOn)),
      maxSize(maxSize), minSize(minSize), availabilityZones(std::move(availabilityZones)), cooldown(cooldown),
      desiredCapacity(desiredCapacity), healthCheckGracePeriod(healthCheckGracePeriod),
      healthCheckType(std::move(healthCheckType)), launchConfigurationName(std::move(launchConfigurationName)),
      loadBalancerNames(std::move(loadBalancerNames)), targetGroupArns(std::move(targetGroupArns)),
      tags(std::move(tags)), vpcZoneIdentifier(std::move(vpcZoneIdentifier)) {}

JSONObject AutoScalingGroup::properties() const {
    JSONObject p;
    JSONArray tagArray;
    // Each tag becomes {"Key","Value","PropagateAtLaunch"} in list order; with no tags "Tags" is
    // still written, as [].
    for (const auto& [key, value, propagate] : tags)
        tagArray.push_back(JSONObject{{"Key", key}, {"Value", value}, {"PropagateAtLaunch", propagate}});
    p.set("Tags", std::move(tagArray));
    p.set("MaxSize", maxSize);
    p.set("MinSize", minSize);
    // Availability zones and the VPC zone identifier are passed through as the JSON the caller
    // built, without any checking.
    if (availabilityZones)
        p.set("AvailabilityZones", *availabilityZones);
    if (cooldown)
        p.set("Cooldown", *cooldown);
    if (desiredCapacity)
        p.set("DesiredCapacity", *desiredCapacity);
    if (healthCheckGracePeriod)
        p.set("HealthCheckGracePeriod", *healthCheckGracePeriod);
    if (healthCheckType)
        p.set("HealthCheckType", *healthCheckType);
    if (instanceId)
        p.set("InstanceId", *instanceId);
    if (launchConfigurationName)
        p.set("LaunchConfigurationName", launchConfigurationName->jsonValue());
    if (loadBalancerNames)
        p.set("LoadBalancerNames", jsonArray(*loadBalancerNames));
    if (targetGroupArns)
        p.set("TargetGroupARNs", jsonArray(*targetGroupArns));
    if (vpcZoneIdentifier)
        p.set("VPCZoneIdentifier", *vpcZoneIdentifier);
    return p;
}

// Stores the instance settings plus what cfn-init needs: initConfigSet names the configuration set
// the boot script runs, and the two meta arguments feed metadata().
LaunchConfiguration::LaunchConfiguration(std::string name, CloudFormationTerminal keyName,
                                         CloudFormationTerminal imageId, CloudFormationTerminal instanceType,
                                         std::string initConfigSet, bool instanceMonitoring,
                                         std::optional<bool> associatePublicIpAddress,
                                         std::optional<CloudFormationTerminal> iamInstanceProfile, bool ebsOptimized,
                                         Terminals securityGroups,
                                         std::optional<std::vector<Authentication::Properties>> metaAuthentication,
                                         std::optional<Init> metaInit, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::AutoScaling::LaunchConfiguration", std::move(name), std::move(dependsOn)),
      keyName(std::move(keyName)), imageId(std::move(imageId)), instanceType(std::move(instanceType)),
      initConfigSet(std::move(initConfigSet)), instanceMonitoring(instanceMonitoring),
      associatePublicIpAddress(associatePublicIpAddress), iamInstanceProfile(std::move(iamInstanceProfile)),
      ebsOptimized(ebsOptimized), securityGroups(std::move(securityGroups)),
      metaAuthentication(std::move(metaAuthentication)), metaInit(std::move(metaInit)) {}

JSONObject LaunchConfiguration::properties() const {
    JSONObject p;
    // The script names this resource's own logical id, so cfn-init reads this record's metadata
    // and cfn-signal reports to it; building it reads the bootstrap package setting and throws
    // TarveloError when that is not a plain https address.
    p.set("UserData", bootstrapUserData(name(), initConfigSet).jsonValue());
    p.set("KeyName", keyName.jsonValue());
    p.set("ImageId", imageId.jsonValue());
    p.set("InstanceType", instanceType.jsonValue());
    p.set("InstanceMonitoring", instanceMonitoring);
    p.set("EbsOptimized", ebsOptimized);
    // The key is always set, even when there are no security groups.
    p.set("SecurityGroups", jsonArray(securityGroups));
    if (iamInstanceProfile)
        p.set("IamInstanceProfile", iamInstanceProfile->jsonValue());
    if (associatePublicIpAddress)
        p.set("AssociatePublicIpAddress", *associatePublicIpAddress);
    return p;
}

// Always returns an object, never an empty optional: with neither authentication nor init it is
// {}.
std::optional<JSONObject> LaunchConfiguration::metadata() const {
    return bootMetadata(metaAuthentication, metaInit);
}

} // namespace Tarvelo::CloudFormation::AutoScaling
