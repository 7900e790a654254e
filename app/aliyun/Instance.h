// One ECS instance: an item of a DescribeInstances answer, or an instance a
// deployment keeps. Equal when the ids are equal.
//
// The nested records (`ipPublic`, `ipPrivate`, `eipAddress`,
// `vpcAttributes`) belong to the instance; `decode` decodes into the ones it
// holds and never replaces them. A new instance makes the four in one
// allocation (a listing makes thousands), which lives as long as any of
// them is held. `operationLocks` is read but not written.
// "DeviceAvailable" and "IoOptimized" are read from the texts "True"/"False"
// or from JSON booleans, and written as "True"/"False".
#pragma once

#include "aliyun/ChargeTypeInstance.h"
#include "aliyun/ChargeTypeInternet.h"
#include "aliyun/EipAddressSetType.h"
#include "aliyun/IpAddressSetType.h"
#include "aliyun/VpcAttributesType.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvelo::Aliyun {

class Instance : public TarveloLib::JSONConvertible {
public:
    std::string id;                                  // "InstanceId"
    std::string name;                                // "InstanceName"
    std::string remark;                              // "Description"
    std::string imageId;                             // "ImageId"
    std::string region;                              // "RegionId"
    std::string zone;                                // "ZoneId"
    int64_t cpu = 0;                                 // "Cpu"
    int64_t memory = 0;                              // "Memory"
    std::string type;                                // "InstanceType"
    std::string typeFamily;                          // "InstanceTypeFamily"
    std::string host;                                // "HostName"
    std::string serial;                              // "SerialNumber"
    std::string status;                              // "Status"
    std::vector<std::string> securityGroupIds;       // "SecurityGroupIds" then "SecurityGroupId"
    std::shared_ptr<IpAddressSetType> ipPublic;      // "PublicIpAddress"
    std::shared_ptr<IpAddressSetType> ipPrivate;     // "InnerIpAddress"
    std::shared_ptr<EipAddressSetType> eipAddress;   // "EipAddress"
    int64_t maxBandwidthIn = 0;                      // "InternetMaxBandwidthIn"
    int64_t maxBandwidthOut = 0;                     // "InternetMaxBandwidthOut"
    std::string creationTime;                        // "CreationTime"
    std::string networkType;                         // "InstanceNetworkType"
    std::string operationLocks;                      // "OperationLocks" then "LockReason" (not written)
    ChargeTypeInternet chargeTypeInternet = ChargeTypeInternet::PayByTraffic;  // "InternetChargeType"
    ChargeTypeInstance chargeTypeInstance = ChargeTypeInstance::PostPaid;      // "InstanceChargeType"
    bool deviceAvailable = false;                    // "DeviceAvailable"
    bool ioOptimized = false;                        // "IoOptimized"
    std::string expiration;                          // "ExpiredTime"
    std::string keyPairName;                         // "KeyPairName"
    std::shared_ptr<VpcAttributesType> vpcAttributes;  // "VpcAttributes"

    Instance();

    static std::shared_ptr<Instance> make() { return std::make_shared<Instance>(); }

    void decode(const TarveloLib::JSONObject& dict);
    // 28 entries: every field but `operationLocks`.
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;
    // jsonText, or "{Instance:: JSON Fault}".
    std::string description() const;

    bool operator==(const Instance& other) const { return id == other.id; }
};

} // namespace Tarvelo::Aliyun
