// How an instance is billed. A case is made from a text only when the text
// equals its raw value exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tarvelo::Aliyun {

enum class ChargeTypeInstance { PrePaid, PostPaid };

inline std::string rawValue(ChargeTypeInstance type) {
    return type == ChargeTypeInstance::PrePaid ? "PrePaid" : "PostPaid";
}

inline std::optional<ChargeTypeInstance> chargeTypeInstance(std::string_view raw) {
    if (raw == "PrePaid")
        return ChargeTypeInstance::PrePaid;
    if (raw == "PostPaid")
        return ChargeTypeInstance::PostPaid;
    return std::nullopt;
}

} // namespace Tarvelo::Aliyun
