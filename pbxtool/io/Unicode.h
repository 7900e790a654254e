/*
 * Converts text between UTF-16 code units, UTF-8 bytes and Unicode scalars, replacing anything
 * that cannot be encoded or decoded with U+FFFD instead of failing.
 */
#pragma once
// Small UTF-8 / UTF-16 helpers shared by the readers and writers.

#include <cstdint>
#include <string>
#include <string_view>

namespace pbxtool {

// Appends the UTF-8 form of a Unicode scalar; surrogates and values past
// U+10FFFF become U+FFFD.
template <typename Text>
void appendUTF8(Text& out, std::uint32_t cp) {
    // The replacement happens before the length is chosen, so an invalid input always comes out as
    // three bytes.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Two bytes carry 11 bits. For example, U+00E9 becomes 0xC3 (0xC0 | 0xE9 >> 6) followed by
        // 0xA9 (0x80 | 0xE9 & 0x3F).
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // Four bytes carry 21 bits, which is enough for U+10FFFF after the check above.
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes UTF-16 code units (high and low surrogates combined); a lone
// surrogate becomes U+FFFD.
template <typename Units>
std::string utf16ToUTF8(const Units& units) {
    std::string out;
    // One byte per unit is only a starting guess; non-ASCII units grow the string past it.
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t u = units[i];
        // A high surrogate is paired only when a low surrogate follows right after it. A reversed
        // or lone unit falls to the else branch, where appendUTF8 turns it into U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            std::uint32_t lo = units[i + 1];
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            ++i;
        } else {
            appendUTF8(out, u);
        }
    }
    return out;
}

// Decodes UTF-8 into scalars, one U+FFFD for each byte that starts no valid
// sequence.
template <typename Sink>
void forEachScalar(std::string_view text, Sink sink) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned c = s[i];
        // The defaults stand for a rejected byte: one U+FFFD and a one-byte step, so the next byte
        // is tried as a new start.
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
            std::uint32_t v = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            // Overlong three-byte forms and encoded surrogates are rejected here, and so is a lead
            // byte above 0xF4 in the next branch.
            if (v >= 0x800 && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                len = 3;
            }
        } else if (c >= 0xF0 && c <= 0xF4 && i + 3 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80 &&
                   (s[i + 3] & 0xC0) == 0x80) {
            std::uint32_t v = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                cp = v;
                len = 4;
            }
        }
        sink(cp);
        i += len;
    }
}

}  // namespace pbxtool
