#include "aliyun/Instance.h"

#include "aliyun/RecordRules.h"

namespace Tarvelo::Aliyun {

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// The "LockReason" text of an "OperationLocks" object whose values are all
// texts; "" otherwise.
std::string lockReason(const JSONObject& dict) {
    const JSONObject& locks = RecordRules::object(dict, "OperationLocks");
    for (const auto& [key, value] : locks)
        if (!value.isString())
            return std::string();
    return RecordRules::text(locks, "LockReason");
}

} // namespace

void Instance::decode(const JSONObject& dict) {
    using namespace RecordRules;
    id = text(dict, "InstanceId");
    name = text(dict, "InstanceName");
    remark = text(dict, "Description");
    imageId = text(dict, "ImageId");
    region = text(dict, "RegionId");
    zone = text(dict, "ZoneId");
    cpu = integer(dict, "Cpu");
    memory = integer(dict, "Memory");
    type = text(dict, "InstanceType");
    typeFamily = text(dict, "InstanceTypeFamily");
    host = text(dict, "HostName");
    serial = text(dict, "SerialNumber");
    status = text(dict, "Status");
    securityGroupIds = textList(object(dict, "SecurityGroupIds"), "SecurityGroupId");
    if (!ipPublic)
        ipPublic = IpAddressSetType::make();
    ipPublic->decode(object(dict, "PublicIpAddress"));
    if (!ipPrivate)
        ipPrivate = IpAddressSetType::make();
    ipPrivate->decode(object(dict, "InnerIpAddress"));
    if (!eipAddress)
        eipAddress = EipAddressSetType::make();
    eipAddress->decode(object(dict, "EipAddress"));
    maxBandwidthIn = integer(dict, "InternetMaxBandwidthIn");
    maxBandwidthOut = integer(dict, "InternetMaxBandwidthOut");
    creationTime = text(dict, "CreationTime");
    networkType = text(dict, "InstanceNetworkType");
    operationLocks = lockReason(dict);
    chargeTypeInternet = Aliyun::chargeTypeInternet(text(dict, "InternetChargeType")).value_or(ChargeTypeInternet::PayByTraffic);
    chargeTypeInstance = Aliyun::chargeTypeInstance(text(dict, "InstanceChargeType")).value_or(ChargeTypeInstance::PostPaid);
    deviceAvailable = flag(dict, "DeviceAvailable");
    ioOptimized = flag(dict, "IoOptimized");
    expiration = text(dict, "ExpiredTime");
    keyPairName = text(dict, "KeyPairName");
    if (!vpcAttributes)
        vpcAttributes = VpcAttributesType::make();
    vpcAttributes->decode(object(dict, "VpcAttributes"));
}

JSONObject Instance::encode() const {
    const IpAddressSetType emptySet;
    JSONObject dict;
    dict.reserve(28);
    dict.set("InstanceId", id);
    dict.set("InstanceName", name);
    dict.set("Description", remark);
    dict.set("ImageId", imageId);
    dict.set("RegionId", region);
    dict.set("ZoneId", zone);
    dict.set("Cpu", cpu);
    dict.set("Memory", memory);
    dict.set("InstanceType", type);
    dict.set("InstanceTypeFamily", typeFamily);
    dict.set("HostName", host);
    dict.set("SerialNumber", serial);
    dict.set("Status", status);
    dict.set("SecurityGroupIds", JSONObject{{"SecurityGroupId", RecordRules::textArray(securityGroupIds)}});
    dict.set("PublicIpAddress", ipPublic ? ipPublic->encode() : emptySet.encode());
    dict.set("InnerIpAddress", ipPrivate ? ipPrivate->encode() : emptySet.encode());
    dict.set("EipAddress", eipAddress ? eipAddress->encode() : EipAddressSetType().encode());
    dict.set("InternetMaxBandwidthIn", maxBandwidthIn);
    dict.set("InternetMaxBandwidthOut", maxBandwidthOut);
    dict.set("CreationTime", creationTime);
    dict.set("InstanceNetworkType", networkType);
    dict.set("InternetChargeType", rawValue(chargeTypeInternet));
    dict.set("InstanceChargeType", rawValue(chargeTypeInstance));
    dict.set("DeviceAvailable", deviceAvailable ? "True" : "False");
    dict.set("IoOptimized", ioOptimized ? "True" : "False");
    dict.set("ExpiredTime", expiration);
    dict.set("KeyPairName", keyPairName);
    dict.set("VpcAttributes", vpcAttributes ? vpcAttributes->encode() : VpcAttributesType().encode());
    return dict;
}

std::string Instance::jsonText() const {
    return TarveloLib::jsonText(encode());
}

std::string Instance::description() const {
    return RecordRules::describe(*this, "{Instance:: JSON Fault}");
}

} // namespace Tarvelo::Aliyun
