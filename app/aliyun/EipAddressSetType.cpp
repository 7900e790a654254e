/*
 * Maps one elastic IP address record to and from JSON. decode fills every field from an object in
 * one KeyTable pass, under the RecordRules defaults: texts, one integer and the nested list of
 * lock reasons. encode writes the same ten keys back, with the locks nested under "OperationLocks"
 * then "LockReason". jsonText renders that object as text, and description falls back to a fixed
 * fault text when writing throws.
 */
#include "aliyun/EipAddressSetType.h"

#include "aliyun/RecordRules.h"

namespace Tarvelo::Aliyun {

namespace {

// The keys an address reads, in the order of eipKeys().
struct EipField {
    // Each enumerator is the index of its key in eipKeys(), so the two lists must keep the same
    // order and length; count sizes the array that decode hands to gather.
    enum : int {
        RegionId, IpAddress, AllocationId, Status, InstanceType, InstanceId, Bandwidth, InternetChargeType,
        OperationLocks, AllocationTime,
        count
    };
};

// The static local builds the table once, on first use, and every address decode then shares it.
const RecordRules::KeyTable& eipKeys() {
    static const RecordRules::KeyTable keys{"RegionId",     "IpAddress",  "AllocationId", "Status",
                                            "InstanceType", "InstanceId", "Bandwidth",    "InternetChargeType",
                                            "OperationLocks", "AllocationTime"};
    return keys;
}

} // namespace

void EipAddressSetType::decode(const TarveloLib::JSONObject& dict) {
    using namespace RecordRules;
    // One pass over the entries (an instance listing decodes one per item).
    const TarveloLib::JSONValue* found[EipField::count];
    eipKeys().gather(dict, found);
    regionId = RecordRules::text(found[EipField::RegionId]);
    ipAddress = RecordRules::text(found[EipField::IpAddress]);
    allocationId = RecordRules::text(found[EipField::AllocationId]);
    status = RecordRules::text(found[EipField::Status]);
    instanceType = RecordRules::text(found[EipField::InstanceType]);
    instanceId = RecordRules::text(found[EipField::InstanceId]);
    // A double or a text of digits under "Bandwidth" gives 0, not its value, because only a JSON
    // integer is read.
    bandwidth = integer(found[EipField::Bandwidth]);
    internetChargeType = RecordRules::text(found[EipField::InternetChargeType]);
    // An "OperationLocks" that is missing or not an object becomes the empty object, so the list
    // comes out empty. A "LockReason" list holding any non-text element also comes out empty.
    operationLocks = textList(object(found[EipField::OperationLocks]), "LockReason");
    allocationTime = RecordRules::text(found[EipField::AllocationTime]);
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
