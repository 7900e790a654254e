// The Swift toolchains a project can be built with, their text forms and the
// stock Linux build image of each.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tarvelo {

class ToolChainVersion {
public:
    // In this order; the ordinal is compared against by later rules.
    enum Value : uint8_t { swift30, swift31, swift40, swift403, swift41, swift421 };

    constexpr ToolChainVersion(Value value) : value_(value) {}

    // The toolchain assumed when a project's stored toolchain text is absent
    // or not recognised.
    static const ToolChainVersion defaultVersion;
    // The toolchain under which a package is read when no project's
    // toolchain applies.
    static const ToolChainVersion latest;

    // Every toolchain, by ordinal.
    static const std::array<ToolChainVersion, 6> allCases;

    constexpr Value value() const { return value_; }
    constexpr int ordinal() const { return static_cast<int>(value_); }
    // Tools generation 3 (3.0 and 3.1) or 4 (4.0 to 4.2.1).
    constexpr bool isTools3() const { return ordinal() < 2; }
    constexpr int toolsGeneration() const { return isTools3() ? 3 : 4; }

    // "3.0", "3.1", "4.0", "4.0.3", "4.1", "4.2.1".
    std::string rawValue() const;

    // The toolchain whose raw text equals the text exactly, or none.
    static std::optional<ToolChainVersion> fromRawValue(std::string_view text);

    constexpr bool operator==(const ToolChainVersion& other) const { return value_ == other.value_; }
    constexpr bool operator!=(const ToolChainVersion& other) const { return value_ != other.value_; }

private:
    Value value_;
};

inline constexpr ToolChainVersion ToolChainVersion::defaultVersion{ToolChainVersion::swift421};
inline constexpr ToolChainVersion ToolChainVersion::latest{ToolChainVersion::swift421};
inline constexpr std::array<ToolChainVersion, 6> ToolChainVersion::allCases{
    ToolChainVersion::swift30, ToolChainVersion::swift31, ToolChainVersion::swift40,
    ToolChainVersion::swift403, ToolChainVersion::swift41, ToolChainVersion::swift421};

// The tolerant reading of a stored toolchain text: exact, case-sensitive
// comparison with a fixed table ("4.2" and "4.2.1" give swift421, "4.0" gives
// swift403, only "4.0.0" gives swift40, ...); anything else gives
// ToolChainVersion::defaultVersion.
ToolChainVersion toolChainVersion(std::string_view text);

// The stock build image of a toolchain: "wendlow/tarveloassistant:" followed
// by the raw text ("wendlow/tarveloassistant:4.0.3").
const std::string& stockBuildImages(ToolChainVersion toolChain);

// The repository part of the stock build image, without a tag
// ("wendlow/tarveloassistant" for every toolchain).
std::string stockBuildImage(ToolChainVersion toolChain);

} // namespace Tarvelo
