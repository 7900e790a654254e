/*
 * Maps one ECS instance record to and from JSON. The constructor allocates the four nested records
 * in one block. decode gathers all 29 known keys in a single pass over the item, fills every field
 * and decodes nested objects into the records the instance already holds. encode writes 28 keys
 * back, leaving out the lock reason, and writes an empty record for any nested pointer that has
 * been reset. jsonText renders encode as text, and description falls back to a fault text when
 * that throws.
 */
#include "aliyun/Instance.h"

#include "aliyun/RecordRules.h"

namespace Tarvelo::Aliyun {

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// The "LockReason" text of an "OperationLocks" object whose values are all
// texts; "" otherwise.
std::string lockReason(const JSONObject& locks) {
    // One non-text value anywhere in the object, such as a nested list, makes the whole reason ""
    // even when "LockReason" is text. A missing lock object arrives as the empty object, passes
    // this loop and also yields "".
    for (const auto& [key, value] : locks)
        if (!value.isString())
            return std::string();
    return RecordRules::text(locks, "LockReason");
}

// The keys an instance reads, in the order of instanceKeys().
struct InstanceField {
    // The enumerators index instanceKeys() one for one, so a key added to one list must go at the
    // same place in the other; count sizes the found array in decode.
    enum : int {
        InstanceId, InstanceName, Description, ImageId, RegionId, ZoneId, Cpu, Memory, InstanceType,
        InstanceTypeFamily, HostName, SerialNumber, Status, SecurityGroupIds, PublicIpAddress, InnerIpAddress,
        EipAddress, InternetMaxBandwidthIn, InternetMaxBandwidthOut, CreationTime, InstanceNetworkType,
        OperationLocks, InternetChargeType, InstanceChargeType, DeviceAvailable, IoOptimized, ExpiredTime,
        KeyPairName, VpcAttributes,
        count
    };
};

// The static local builds the table once, on first call, and every instance decode reuses it.
const RecordRules::KeyTable& instanceKeys() {
    static const RecordRules::KeyTable keys{
        "InstanceId", "InstanceName", "Description", "ImageId", "RegionId", "ZoneId", "Cpu", "Memory",
        "InstanceType", "InstanceTypeFamily", "HostName", "SerialNumber", "Status", "SecurityGroupIds",
        "PublicIpAddress", "InnerIpAddress", "EipAddress", "InternetMaxBandwidthIn", "InternetMaxBandwidthOut",
        "CreationTime", "InstanceNetworkType", "OperationLocks", "InternetChargeType", "InstanceChargeType",
        "DeviceAvailable", "IoOptimized", "ExpiredTime", "KeyPairName", "VpcAttributes"};
    return keys;
}

// The nested records of one instance, made together.
struct InstanceNestedRecords {
    // The four records are held by value so that a single make_shared allocation serves all of
    // them.
    IpAddressSetType ipPublic;
    IpAddressSetType ipPrivate;
    EipAddressSetType eipAddress;
    VpcAttributesType vpcAttributes;
};

} // namespace

// Each pointer uses the aliasing constructor: it points at one member but shares ownership of the
// whole block. The block is freed only when the instance and every nested pointer copied out of it
// have let go.
Instance::Instance() {
    auto nested = std::make_shared<InstanceNestedRecords>();
    ipPublic = std::shared_ptr<IpAddressSetType>(nested, &nested->ipPublic);
    ipPrivate = std::shared_ptr<IpAddressSetType>(nested, &nested->ipPrivate);
    eipAddress = std::shared_ptr<EipAddressSetType>(nested, &nested->eipAddress);
    vpcAttributes = std::shared_ptr<VpcAttributesType>(nested, &nested->vpcAttributes);
}

void Instance::decode(const JSONObject& dict) {
    using namespace RecordRules;
    // One pass over the item's entries; then every field from what it found.
    const JSONValue* found[InstanceField::count];
    instanceKeys().gather(dict, found);
    id = RecordRules::text(found[InstanceField::InstanceId]);
    name = RecordRules::text(found[InstanceField::InstanceName]);
    remark = RecordRules::text(found[InstanceField::Description]);
    imageId = RecordRules::text(found[InstanceField::ImageId]);
    region = RecordRules::text(found[InstanceField::RegionId]);
    zone = RecordRules::text(found[InstanceField::ZoneId]);
    cpu = integer(found[InstanceField::Cpu]);
    memory = integer(found[InstanceField::Memory]);
    type = RecordRules::text(found[InstanceField::InstanceType]);
    typeFamily = RecordRules::text(found[InstanceField::InstanceTypeFamily]);
    host = RecordRules::text(found[InstanceField::HostName]);
    serial = RecordRules::text(found[InstanceField::SerialNumber]);
    status = RecordRules::text(found[InstanceField::Status]);
    securityGroupIds = textList(object(found[InstanceField::SecurityGroupIds]), "SecurityGroupId");
    // The null checks matter only after a caller has reset a pointer. Otherwise decode writes into
    // the existing record, so anyone else holding that record sees the new values.
    if (!ipPublic)
        ipPublic = IpAddressSetType::make();
    ipPublic->decode(object(found[InstanceField::PublicIpAddress]));
    if (!ipPrivate)
        ipPrivate = IpAddressSetType::make();
    ipPrivate->decode(object(found[InstanceField::InnerIpAddress]));
    if (!eipAddress)
        eipAddress = EipAddressSetType::make();
    eipAddress->decode(object(found[InstanceField::EipAddress]));
    maxBandwidthIn = integer(found[InstanceField::InternetMaxBandwidthIn]);
    maxBandwidthOut = integer(found[InstanceField::InternetMaxBandwidthOut]);
    creationTime = RecordRules::text(found[InstanceField::CreationTime]);
    networkType = RecordRules::text(found[InstanceField::InstanceNetworkType]);
    operationLocks = lockReason(object(found[InstanceField::OperationLocks]));
    // When the conversion yields no value, the internet charge type falls back to PayByTraffic and
    // the instance charge type below to PostPaid, the same values the fields start with.
    chargeTypeInternet =
        Aliyun::chargeTypeInternet(textView(found[InstanceField::InternetChargeType])).value_or(ChargeTypeInternet::PayByTraffic);
    chargeTypeInstance =
        Aliyun::chargeTypeInstance(textView(found[InstanceField::InstanceChargeType])).value_or(ChargeTypeInstance::PostPaid);
    // Both flags accept a JSON boolean or the text "True"; any other text, "true" included, gives
    // false.
    deviceAvailable = flag(found[InstanceField::DeviceAvailable]);
    ioOptimized = flag(found[InstanceField::IoOptimized]);
    expiration = RecordRules::text(found[InstanceField::ExpiredTime]);
    keyPairName = RecordRules::text(found[InstanceField::KeyPairName]);
    if (!vpcAttributes)
        vpcAttributes = VpcAttributesType::make();
    vpcAttributes->decode(object(found[InstanceField::VpcAttributes]));
}

JSONObject Instance::encode() const {
    // One empty set serves both address fallbacks, so a reset pointer still writes its key with an
    // empty "IpAddress" list instead of dropping the key.
    const IpAddressSetType emptySet;
    JSONObject dict;
    // 28 matches the number of set calls below; operationLocks is read by decode but is not
    // written here.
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
    // The flags go out as the texts "True" and "False", which flag() reads back to the same value.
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
