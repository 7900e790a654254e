/*
 * Turns an EC2 instance resource into the JSON that its base class writes. properties() builds the
 * property object from the stored terminals, the tags and each network interface's own JSON.
 * metadata() passes the stored authentication and Init to bootMetadata. The UserData script is
 * built from the resource's own name and its initConfigSet.
 */
#include "cloudformation/resources/Instance.h"

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace Tarvelo::CloudFormation::EC2 {

// Every key is written on each call, including both booleans as they stand and GroupSet, which
// jsonArray makes from the security groups.
JSONValue Instance::NetworkInterface::jsonValue() const {
    JSONObject object;
    object.set("DeviceIndex", deviceIndex);
    object.set("GroupSet", jsonArray(groupSet));
    object.set("DeleteOnTermination", deleteOnTermination);
    object.set("SubnetId", subnetId.jsonValue());
    object.set("AssociatePublicIpAddress", associatePublicIpAddress);
    return object;
}

Instance::Instance(std::string name, CloudFormationTerminal keyName, TextTags tags,
                   std::optional<CloudFormationTerminal> iamInstanceProfile, CloudFormationTerminal imageId,
                   CloudFormationTerminal instanceType, std::vector<NetworkInterface> networkInterfaces,
                   std::optional<std::vector<Authentication::Properties>> metaAuthentication,
                   std::optional<Init> metaInit, std::string initConfigSet, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::Instance", std::move(name), std::move(dependsOn)), keyName(std::move(keyName)),
      tags(std::move(tags)), iamInstanceProfile(std::move(iamInstanceProfile)), imageId(std::move(imageId)),
      instanceType(std::move(instanceType)), networkInterfaces(std::move(networkInterfaces)),
      metaAuthentication(std::move(metaAuthentication)), metaInit(std::move(metaInit)),
      initConfigSet(std::move(initConfigSet)) {}

JSONObject Instance::properties() const {
    JSONObject p;
    p.set("Tags", tagsArray(tags));
    // The script is built again on every call from name() and initConfigSet, so renaming the
    // resource changes its UserData.
    p.set("UserData", bootstrapUserData(name(), initConfigSet).jsonValue());
    p.set("KeyName", keyName.jsonValue());
    p.set("ImageId", imageId.jsonValue());
    p.set("InstanceType", instanceType.jsonValue());
    JSONArray interfaces;
    // Interfaces keep the order of the vector; an empty vector still yields an empty
    // NetworkInterfaces array.
    for (const auto& interface : networkInterfaces)
        interfaces.push_back(interface.jsonValue());
    p.set("NetworkInterfaces", std::move(interfaces));
    // IamInstanceProfile is the only optional property here; without it the key is left out, not
    // written as null.
    if (iamInstanceProfile)
        p.set("IamInstanceProfile", iamInstanceProfile->jsonValue());
    return p;
}

std::optional<JSONObject> Instance::metadata() const {
    return bootMetadata(metaAuthentication, metaInit);
}

} // namespace Tarvelo::CloudFormation::EC2
