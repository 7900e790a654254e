#include "aliyun/EipAddressSetType.h"

#include "aliyun/RecordRules.h"

namespace Tarvelo::Aliyun {

void EipAddressSetType::decode(const TarveloLib::JSONObject& dict) {
    regionId = RecordRules::text(dict, "RegionId");
    ipAddress = RecordRules::text(dict, "IpAddress");
    allocationId = RecordRules::text(dict, "AllocationId");
    status = RecordRules::text(dict, "Status");
    instanceType = RecordRules::text(dict, "InstanceType");
    instanceId = RecordRules::text(dict, "InstanceId");
    bandwidth = RecordRules::integer(dict, "Bandwidth");
    internetChargeType = RecordRules::text(dict, "InternetChargeType");
    operationLocks = RecordRules::textList(RecordRules::object(dict, "OperationLocks"), "LockReason");
    allocationTime = RecordRules::text(dict, "AllocationTime");
}

TarveloLib::JSONObject EipAddressSetType::encode() const {
    return TarveloLib::JSONObject{
        {"RegionId", regionId},
        {"IpAddress", ipAddress},
        {"AllocationId", allocationId},
        {"Status", status},
        {"InstanceType", instanceType},
        {"InstanceId", instanceId},
        {"Bandwidth", bandwidth},
        {"InternetChargeType", internetChargeType},
        {"OperationLocks", TarveloLib::JSONObject{{"LockReason", RecordRules::textArray(operationLocks)}}},
        {"AllocationTime", allocationTime}};
}

std::string EipAddressSetType::jsonText() const {
    return TarveloLib::jsonText(encode());
}

std::string EipAddressSetType::description() const {
    return RecordRules::describe(*this, "{EipAddressSetType:: JSON Fault}");
}

} // namespace Tarvelo::Aliyun
