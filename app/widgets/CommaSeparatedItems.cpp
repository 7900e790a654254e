/*
 * Splits comma-separated input and trims Unicode white space from each piece by decoding UTF-8 by
 * hand. The forward trim decodes scalars from the front. The backward trim uses previousStart to
 * find where the last scalar begins and stops unless that scalar ends exactly at the current end.
 * Malformed bytes decode as 0xFFFD with length 1, which is not white space, so trimming stops at
 * them.
 */
#include "widgets/CommaSeparatedItems.h"

#include <cstdint>

namespace Tarvelo {

namespace {

bool isWhitespaceOrNewline(uint32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // This default branch covers U+2000 to U+200A, the typographic spaces.
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the scalar starting at `i`; sets `length` to its byte count. Bytes
// that do not start a valid sequence decode as themselves with length 1
// (never white space above 0x7F, so they are never trimmed).
uint32_t decodeAt(std::string_view text, size_t i, size_t& length) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t b0 = byte(i);
    length = 1;
    if (b0 < 0x80)
        return b0;
    // The lead byte gives the sequence length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives
    // 4; a continuation byte or 0xF8 and above gives 0.
    size_t count = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (count == 0 || i + count > text.size())
        return 0xFFFD;
    // Keeps only the lead byte's payload bits; for example, bytes E2 80 A8 give 0x2, then 0x80,
    // then 0x2028.
    uint32_t c = b0 & (0xFF >> (count + 1));
    for (size_t k = 1; k < count; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // The length is set only after every continuation byte checks out, so a failure leaves 1 and
    // the caller moves on by a single byte.
    length = count;
    return c;
}

// Start of the scalar that ends just before `end`.
size_t previousStart(std::string_view text, size_t end) {
    size_t i = end - 1;
    size_t steps = 0;
    // Walks back over at most three continuation bytes, since no sequence is longer than four, and
    // never goes before index 0.
    while (i > 0 && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80 && steps < 3) {
        --i;
        ++steps;
    }
    size_t length = 0;
    decodeAt(text, i, length);
    // When the decode from the found start does not end at `end` (for a stray continuation byte,
    // say), the last byte is taken alone.
    return i + length == end ? i : end - 1;
}

} // namespace

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t length = 0;
        if (!isWhitespaceOrNewline(decodeAt(text, begin, length)))
            break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = previousStart(text, end);
        size_t length = 0;
        // Also stops when the scalar at start would run past end.
        if (!isWhitespaceOrNewline(decodeAt(text, start, length)) || start + length != end)
            break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> commaSeparatedItems(std::string_view text) {
    std::vector<std::string> items;
    size_t start = 0;
    // A piece between two adjacent commas is empty and skipped; "8080, ,8081" yields "8080", ""
    // and "8081".
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (end > start)
            items.push_back(trimmingWhitespaceAndNewlines(text.substr(start, end - start)));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return items;
}

} // namespace Tarvelo
