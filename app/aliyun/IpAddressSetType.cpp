/*
 * Maps a list of IP addresses to and from an object holding one "IpAddress" array. decode replaces
 * the list every time, and a missing key or any non-text element leaves it empty.
 */
#include "aliyun/IpAddressSetType.h"

#include "aliyun/RecordRules.h"

namespace Tarvelo::Aliyun {

void IpAddressSetType::decode(const TarveloLib::JSONObject& dict) {
    ipAddress = RecordRules::textList(dict, "IpAddress");
}

TarveloLib::JSONObject IpAddressSetType::encode() const {
    return TarveloLib::JSONObject{{"IpAddress", RecordRules::textArray(ipAddress)}};
}

std::string IpAddressSetType::jsonText() const {
    return TarveloLib::jsonText(encode());
}

std::string IpAddressSetType::description() const {
    return RecordRules::describe(*this, "{IpAddress:: JSON Fault}");
}

} // namespace Tarvelo::Aliyun
