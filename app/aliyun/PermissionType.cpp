/*
 * Maps one security group rule to and from JSON by handing each of its fourteen text fields, with
 * its key, to one visitor. decode and encode therefore share a single key list and cannot drift
 * apart. A missing or non-text value decodes to "".
 */
#include "aliyun/PermissionType.h"

#include "aliyun/RecordRules.h"

namespace Tarvelo::Aliyun {

namespace {

// Field and key, in the order of the record.
template <typename Record, typename Visit> void eachField(Record& rule, Visit visit) {
    visit("IpProtocol", rule.ipProtocol);
    visit("PortRange", rule.portRange);
    visit("SourceCidrIp", rule.sourceCidrIp);
    visit("SourceGroupId", rule.sourceGroupId);
    visit("SourceGroupOwnerAccount", rule.sourceGroupOwnerAccount);
    visit("DestCidrIp", rule.destCidrIp);
    visit("DestGroupId", rule.destGroupId);
    visit("DestGroupOwnerAccount", rule.destGroupOwnerAccount);
    visit("Policy", rule.policy);
    visit("NicType", rule.nicType);
    visit("Priority", rule.priority);
    visit("Direction", rule.direction);
    visit("Description", rule.description);
    visit("CreateTime", rule.createTime);
}

} // namespace

void PermissionType::decode(const TarveloLib::JSONObject& dict) {
    eachField(*this, [&](const char* key, std::string& field) { field = RecordRules::text(dict, key); });
}

TarveloLib::JSONObject PermissionType::encode() const {
    TarveloLib::JSONObject dict;
    // Every key is written, even when its text is empty.
    eachField(*this, [&](const char* key, const std::string& field) { dict.set(key, field); });
    return dict;
}

std::string PermissionType::jsonText() const {
    return TarveloLib::jsonText(encode());
}

} // namespace Tarvelo::Aliyun
