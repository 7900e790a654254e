// The wrappers in which the AWS client hands the tool's JSON objects to the
// rest of the application. Each holds one object of the tool's answer
// unchanged (`jsonMap`) and offers typed getters that give "" (or the stated
// default) for a missing key or a value of another type. Callers may read
// other keys of `jsonMap` directly.
//
// Plain values; copying one copies its map.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Tarvelo::AWSTypes {

// The text under the key; "" when it is missing or not a text.
std::string textEntry(const TarveloLib::JSONObject& map, std::string_view key);

// Base of every wrapper: the object and the text getter.
struct JSONMapWrapper {
    TarveloLib::JSONObject jsonMap;

    JSONMapWrapper() = default;
    explicit JSONMapWrapper(TarveloLib::JSONObject map) : jsonMap(std::move(map)) {}

    std::string text(std::string_view key) const { return textEntry(jsonMap, key); }
};

// "SecurityGroups"[] of describe-security-groups.
struct EC2SecurityGroup : JSONMapWrapper {
    using JSONMapWrapper::JSONMapWrapper;
    bool selected = false;
    std::string groupName() const { return text("GroupName"); }
    std::string groupId() const { return text("GroupId"); }
};

// "Images"[] of describe-images, or an entry made from the catalogue's
// image table with "ImageId" and "Name".
struct EC2Image : JSONMapWrapper {
    using JSONMapWrapper::JSONMapWrapper;
    bool selected = false;
    std::string imageId() const { return text("ImageId"); }
    // "Name (ImageId)" when "Name" is a text, else the image id alone.
    std::string displayName() const;
};

struct EC2KeyPair : JSONMapWrapper {
    using JSONMapWrapper::JSONMapWrapper;
    std::string keyName() const { return text("KeyName"); }
};

struct EC2Subnet : JSONMapWrapper {
    using JSONMapWrapper::JSONMapWrapper;
    std::string subnetId() const { return text("SubnetId"); }
    std::string cidrBlock() const { return text("CidrBlock"); }
    std::string vpcId() const { return text("VpcId"); }
    std::string availabilityZone() const { return text("AvailabilityZone"); }
};

struct EC2ElasticIP : JSONMapWrapper {
    using JSONMapWrapper::JSONMapWrapper;
    std::string publicIp() const { return text("PublicIp"); }
    std::string allocationId() const { return text("AllocationId"); }
};

struct EC2InternetGateway : JSONMapWrapper {
    using JSONMapWrapper::JSONMapWrapper;
    std::string internetGatewayId() const { return text("InternetGatewayId"); }
};

struct EC2RouteTable : JSONMapWrapper {
    using JSONMapWrapper::JSONMapWrapper;
    std::string routeTableId() const { return text("RouteTableId"); }
};

struct EC2NetworkAcl : JSONMapWrapper {
    using JSONMapWrapper::JSONMapWrapper;
    std::string networkAclId() const { return text("NetworkAclId"); }
};

struct EC2AvailabilityZone : JSONMapWrapper {
    using JSONMapWrapper::JSONMapWrapper;
    std::string zoneName() const { return text("ZoneName"); }
};

struct EC2VPC : JSONMapWrapper {
    using JSONMapWrapper::JSONMapWrapper;
    std::string cidrBlock() const { return text("CidrBlock"); }
    std::string vpcId() const { return text("VpcId"); }
};

// The settings of an instance item kept under "AutoScaling".
// "Enabled": a Boolean, false otherwise.
bool autoScalingEnabled(const TarveloLib::JSONObject& autoScaling);
// "MinSize": an integer, 1 otherwise.
std::int64_t autoScalingMinSize(const TarveloLib::JSONObject& autoScaling);
// "MaxSize": an integer, 10 otherwise.
std::int64_t autoScalingMaxSize(const TarveloLib::JSONObject& autoScaling);

} // namespace Tarvelo::AWSTypes
