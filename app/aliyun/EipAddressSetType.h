// One elastic IP address: allocated in a region, bound or not to an
// instance. Equal when the addresses are equal, whatever else they hold.
#pragma once

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvelo::Aliyun {

class EipAddressSetType : public TarveloLib::JSONConvertible {
public:
    std::string regionId;                     // "RegionId"
    std::string ipAddress;                    // "IpAddress"
    std::string allocationId;                 // "AllocationId": what the address actions send
    std::string status;                       // "Status"
    std::string instanceType;                 // "InstanceType"
    std::string instanceId;                   // "InstanceId"
    int64_t bandwidth = 0;                    // "Bandwidth" (an integer only)
    std::string internetChargeType;           // "InternetChargeType" (text as the API writes it)
    std::vector<std::string> operationLocks;  // "OperationLocks" then "LockReason"
    std::string allocationTime;               // "AllocationTime"

    static std::shared_ptr<EipAddressSetType> make() { return std::make_shared<EipAddressSetType>(); }

    void decode(const TarveloLib::JSONObject& dict);
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;
    // jsonText, or "{EipAddressSetType:: JSON Fault}".
    std::string description() const;

    bool operator==(const EipAddressSetType& other) const { return ipAddress == other.ipAddress; }
};

} // namespace Tarvelo::Aliyun
