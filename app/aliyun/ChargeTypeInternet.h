// How an instance's public traffic is billed. A case is made from a text
// only when the text equals its raw value exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tarvelo::Aliyun {

enum class ChargeTypeInternet { PayByTraffic, PayByBandwidth };

inline std::string rawValue(ChargeTypeInternet type) {
    return type == ChargeTypeInternet::PayByBandwidth ? "PayByBandwidth" : "PayByTraffic";
}

inline std::optional<ChargeTypeInternet> chargeTypeInternet(std::string_view raw) {
    if (raw == "PayByTraffic")
        return ChargeTypeInternet::PayByTraffic;
    if (raw == "PayByBandwidth")
        return ChargeTypeInternet::PayByBandwidth;
    return std::nullopt;
}

} // namespace Tarvelo::Aliyun
