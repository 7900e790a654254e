// One IPv4 address block in CIDR notation (10.0.0.0/16): parsing, the text
// form, stepping to a following block of the same size, narrowing by eight
// prefix bits, equality and hashing.
//
// The address is kept in 64 bits and never reduced to 32: only the text form
// looks at the low 32 bits. Host bits are kept by every operation. Parsing
// accepts octets 0 to 255 and prefix lengths 0 to 32 only; a block built
// directly from two integers is not checked, and the operations that shift
// by its prefix length then answer no block.
//
// Thread safety: a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Tarvelo::CloudFormation {

struct CidrBlock {
    int64_t address = 0;
    int64_t mask = 0;

    // a.b.c.d/n from the low 32 bits of the address.
    std::string description() const;

    // The n-th block after this one among the consecutive blocks of the same
    // prefix length (n may be 0 or negative). No block when the prefix length
    // is outside 0 to 32 or the step leaves the 64-bit range.
    std::optional<CidrBlock> blockOffset(int64_t n) const;

    // The block at the same address with a prefix length 8 greater; no block
    // when that would pass 32 (a /25 or longer block) or the prefix length is
    // negative.
    std::optional<CidrBlock> subBlock() const;

    bool operator==(const CidrBlock& other) const { return address == other.address && mask == other.mask; }
    bool operator!=(const CidrBlock& other) const { return !(*this == other); }
};

// Reads a.b.c.d/n. Empty pieces between separators are dropped
// (10..0.0.0//16 reads as 10.0.0.0/16), pieces are decimal integers with an
// optional leading "+", octet pieces after the fourth and middle "/" pieces
// are ignored. No block for anything else, for an octet above 255 or a
// prefix length outside 0 to 32.
std::optional<CidrBlock> parseCidrBlock(std::string_view text);

} // namespace Tarvelo::CloudFormation

// The hash is the address alone: blocks that differ only in their prefix
// length hash alike (and compare unequal).
template <>
struct std::hash<Tarvelo::CloudFormation::CidrBlock> {
    size_t operator()(const Tarvelo::CloudFormation::CidrBlock& block) const noexcept {
        return std::hash<int64_t>()(block.address);
    }
};
