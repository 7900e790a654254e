#include "package/SwiftLiteral.h"

#include <cstdio>

namespace Tarvelo {

namespace {
std::string unicodeEscape(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%X}", value);
    return buffer;
}
} // namespace

std::string swiftStringLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '"': out += "\\\""; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\0': out += "\\0"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += unicodeEscape(c);
            continue;
        }
        // U+0085 is C2 85; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            // The two-byte sequence is replaced as a whole, while a lone C2 byte is copied
            // unchanged.
            out += unicodeEscape(0x85);
            i += 1;
            continue;
        }
        // E2 80 followed by anything but A8 or A9 is not matched here, so its bytes are copied one
        // by one.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            unsigned char last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xA8 || last == 0xA9) {
                out += unicodeEscape(last == 0xA8 ? 0x2028 : 0x2029);
                i += 2;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    out.push_back('"');
    return out;
}

bool isSwiftIdentifier(std::string_view text) {
    if (text.empty())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        // A digit passes only after the first position, so "a9" passes and "9a" fails, while any
        // non-ASCII byte fails.
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

} // namespace Tarvelo
