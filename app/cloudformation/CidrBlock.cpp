/*
 * Parses IPv4 CIDR text and derives related blocks from a 64-bit address and a prefix length.
 * parseCidrBlock cuts the text at "/" and then at "." with nonEmptyPieces, reads each piece with
 * readInteger, and folds the first four octets into the address. description prints the low 32
 * bits back as text. blockOffset and subBlock build new blocks from the prefix length and keep the
 * host bits as they are.
 */
#include "cloudformation/CidrBlock.h"

#include <vector>

namespace Tarvelo::CloudFormation {

namespace {

// Keeps only the non-empty pieces, so "10..0" gives "10" and "0", and an empty text gives none.
// The loop runs while start <= size so that the piece after the last separator is still read; when
// end reaches the size, start moves past it and the loop stops.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// A decimal integer: ASCII digits with an optional leading "+" or "-",
// nothing else. Values beyond `limit` in size are refused (they are out of
// every range the caller accepts anyway).
std::optional<int64_t> readInteger(std::string_view piece, int64_t limit) {
    bool negative = false;
    if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
        negative = piece[0] == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty())
        return std::nullopt;
    int64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Checking after each digit stops the value as soon as it passes the limit, so it never
        // overflows. With limit 1000, "1001" is refused at its fourth digit and "-5" comes back as
        // -5, which the caller then range-checks.
        if (value > limit)
            return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace

std::optional<CidrBlock> parseCidrBlock(std::string_view text) {
    auto parts = nonEmptyPieces(text, '/');
    if (parts.empty())
        return std::nullopt;
    auto mask = readInteger(parts.back(), 1000);
    if (!mask || *mask < 0 || *mask > 32)
        return std::nullopt;
    auto octets = nonEmptyPieces(parts.front(), '.');
    int64_t address = 0;
    size_t index = 0;
    for (auto piece : octets) {
        auto octet = readInteger(piece, 1000);
        if (!octet)
            return std::nullopt;
        if (index < 4) {
            if (*octet < 0 || *octet > 255)
                return std::nullopt;
            address = (address << 8) | *octet;
        }
        ++index;
    }
    if (index < 4)
        return std::nullopt;
    return CidrBlock{address, *mask};
}

std::string CidrBlock::description() const {
    // blockOffset can leave the address above 32 bits or below zero, so only the printed form
    // wraps to 32 bits.
    uint64_t low = static_cast<uint64_t>(address) & 0xffffffffu;
    return std::to_string((low >> 24) & 0xff) + "." + std::to_string((low >> 16) & 0xff) + "." +
           std::to_string((low >> 8) & 0xff) + "." + std::to_string(low & 0xff) + "/" + std::to_string(mask);
}

std::optional<CidrBlock> CidrBlock::blockOffset(int64_t n) const {
    if (mask < 0 || mask > 32)
        return std::nullopt;
    // hostBits is 0 to 32 here, so 1 << hostBits fits in 64 bits; for /16, hostMask is 0xffff.
    int64_t hostBits = 32 - mask;
    int64_t hostMask = (int64_t(1) << hostBits) - 1;
    // Arithmetic shift of the network part (address without host bits).
    int64_t network = (address & ~hostMask) >> hostBits;
    int64_t stepped = 0;
    if (__builtin_add_overflow(network, n, &stepped))
        return std::nullopt;
    // Shifting back must not leave the 64-bit range.
    int64_t limit = INT64_MAX >> hostBits;
    // At /0 the limit is INT64_MAX >> 32, which is 2^31 - 1, so the shift back by 32 bits stays in
    // range.
    if (stepped > limit || stepped < -limit - 1)
        return std::nullopt;
    // The shift is done on the unsigned value so that a negative stepped index does not shift a
    // signed number; the host bits are then put back.
    int64_t shifted = static_cast<int64_t>(static_cast<uint64_t>(stepped) << hostBits);
    return CidrBlock{shifted | (address & hostMask), mask};
}

std::optional<CidrBlock> CidrBlock::subBlock() const {
    if (mask < 0 || mask > 24)
        return std::nullopt;
    return CidrBlock{address, mask + 8};
}

} // namespace Tarvelo::CloudFormation
