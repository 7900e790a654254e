/*
 * Maps a security group record to and from a JSON object key by key, with `Description` stored in
 * `remark` and `Tags` read as a list of texts. `encode` rebuilds the same keys that `decode`
 * reads. `jsonText` serializes that object, and `description` uses it with a fixed fallback text.
 */
#include "aliyun/SecurityGroup.h"

#include "aliyun/RecordRules.h"

namespace Tarvelo::Aliyun {

void SecurityGroup::decode(const TarveloLib::JSONObject& dict) {
    creationTime = RecordRules::text(dict, "CreationTime");
    // Tags are kept as a plain list of texts; `encode` turns them back into a JSON array through
    // `RecordRules::textArray`.
    tags = RecordRules::textList(dict, "Tags");
    id = RecordRules::text(dict, "SecurityGroupId");
    name = RecordRules::text(dict, "SecurityGroupName");
    remark = RecordRules::text(dict, "Description");
    // The count is read as a 64-bit integer to match the field; it defaults to 0 in the header.
    availableInstanceAmount = RecordRules::integer(dict, "AvailableInstanceAmount");
    vpcId = RecordRules::text(dict, "VpcId");
}

TarveloLib::JSONObject SecurityGroup::encode() const {
    return TarveloLib::JSONObject{{"CreationTime", creationTime},
                                  {"Tags", RecordRules::textArray(tags)},
                                  {"SecurityGroupId", id},
                                  {"SecurityGroupName", name},
                                  {"Description", remark},
                                  {"AvailableInstanceAmount", availableInstanceAmount},
                                  {"VpcId", vpcId}};
}

std::string SecurityGroup::jsonText() const {
    return TarveloLib::jsonText(encode());
}

std::string SecurityGroup::description() const {
    return RecordRules::describe(*this, "{SecurityGroup:: JSON Fault}");
}

} // namespace Tarvelo::Aliyun
