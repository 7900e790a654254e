// The VPC side of an instance: its VPC, virtual switch and private
// addresses. `decode` reads into the record's own `privateIpAddress` set, so
// whoever holds that set sees the new list. Compared by identity only.
#pragma once

#include "aliyun/IpAddressSetType.h"

#include <memory>
#include <string>

namespace Tarvelo::Aliyun {

class VpcAttributesType : public TarveloLib::JSONConvertible {
public:
    std::string vpcId;                                                    // "VpcId"
    std::string vSwitchId;                                                // "VSwitchId"
    std::shared_ptr<IpAddressSetType> privateIpAddress = IpAddressSetType::make();  // "PrivateIpAddress"
    std::string natIpAddress;                                             // "NatIpAddress"

    static std::shared_ptr<VpcAttributesType> make() { return std::make_shared<VpcAttributesType>(); }

    void decode(const TarveloLib::JSONObject& dict);
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;
    // jsonText, or "{VpcAttributesType:: JSON Fault}".
    std::string description() const;
};

} // namespace Tarvelo::Aliyun
