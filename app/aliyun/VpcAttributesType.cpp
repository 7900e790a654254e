/*
 * Maps an instance's VPC attributes to and from JSON. The private address list is handed to the
 * nested IpAddressSetType's own `decode` and `encode`.
 */
#include "aliyun/VpcAttributesType.h"

#include "aliyun/RecordRules.h"

namespace Tarvelo::Aliyun {

void VpcAttributesType::decode(const TarveloLib::JSONObject& dict) {
    vpcId = RecordRules::text(dict.find("VpcId"));
    vSwitchId = RecordRules::text(dict.find("VSwitchId"));
    // A null set is replaced before decoding. An existing set is decoded into in place, so every
    // holder of the shared pointer sees the new list.
    if (!privateIpAddress)
        privateIpAddress = IpAddressSetType::make();
    privateIpAddress->decode(RecordRules::object(dict, "PrivateIpAddress"));
    natIpAddress = RecordRules::text(dict.find("NatIpAddress"));
}

TarveloLib::JSONObject VpcAttributesType::encode() const {
    return TarveloLib::JSONObject{
        {"VpcId", vpcId},
        {"VSwitchId", vSwitchId},
        {"PrivateIpAddress", privateIpAddress ? privateIpAddress->encode() : IpAddressSetType().encode()},
        {"NatIpAddress", natIpAddress}};
}

std::string VpcAttributesType::jsonText() const {
    return TarveloLib::jsonText(encode());
}

std::string VpcAttributesType::description() const {
    return RecordRules::describe(*this, "{VpcAttributesType:: JSON Fault}");
}

} // namespace Tarvelo::Aliyun
