// A set of IP addresses as the ECS API nests them: an object with one list
// under "IpAddress". Compared by identity only (no operator==).
#pragma once

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <memory>
#include <string>
#include <vector>

namespace Tarvelo::Aliyun {

class IpAddressSetType : public TarveloLib::JSONConvertible {
public:
    std::vector<std::string> ipAddress;  // "IpAddress"

    static std::shared_ptr<IpAddressSetType> make() { return std::make_shared<IpAddressSetType>(); }

    void decode(const TarveloLib::JSONObject& dict);
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;
    // jsonText, or "{IpAddress:: JSON Fault}".
    std::string description() const;
};

} // namespace Tarvelo::Aliyun
