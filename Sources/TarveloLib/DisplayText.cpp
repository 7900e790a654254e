/*
 * Shortens and escapes text for display. elidedForDisplay counts characters by skipping UTF-8
 * continuation bytes and keeps a head and a tail around an ellipsis. elidedValuesForDisplay
 * applies that to each run between white-space characters, then to the rebuilt message.
 * visibleText escapes control characters and bytes outside well-formed UTF-8, so every input byte
 * stays visible.
 */
#include "TarveloLib/DisplayText.h"
#include "TarveloLib/UTF8Encoding.h"

#include <algorithm>

namespace TarveloLib {

namespace {

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string elidedForDisplay(std::string_view text, std::size_t limit) {
    // A limit below 2 is raised to 2: one head character, then the ellipsis, and no tail.
    if (limit < 2)
        limit = 2;
    // Only as much of the text is walked as the answer needs.
    std::size_t characters = 0;
    std::size_t headEnd = text.size();
    const std::size_t headCharacters = limit / 2;
    // headEnd records the byte offset where character number headCharacters begins, and the walk
    // stops once it has seen one character more than the limit. Example: with limit 5 and
    // "abcdefgh", headCharacters is 2, headEnd becomes 2, and the loop stops at the sixth
    // character.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isContinuationByte(text[i]))
            continue;
        if (characters == headCharacters)
            headEnd = i;
        if (++characters > limit)
            break;
    }
    if (characters <= limit)
        return std::string(text);
    // The ellipsis counts as one character, so head plus tail plus one equals the limit. In the
    // example above the tail keeps 2 characters and the answer is "ab…gh".
    const std::size_t tailCharacters = limit - headCharacters - 1;
    std::size_t tailStart = text.size();
    // Steps back from the end to the lead byte of each kept character and never passes headEnd, so
    // head and tail cannot overlap.
    for (std::size_t counted = 0; tailStart > headEnd && counted < tailCharacters;) {
        --tailStart;
        if (!isContinuationByte(text[tailStart]))
            ++counted;
    }
    std::string result;
    result.reserve(headEnd + (text.size() - tailStart) + 3);
    result.append(text.substr(0, headEnd));
    result.append("\u2026");
    result.append(text.substr(tailStart));
    return result;
}

std::string elidedValuesForDisplay(std::string_view message, std::size_t valueLimit, std::size_t messageLimit) {
    std::string result;
    result.reserve(std::min(message.size(), 4 * messageLimit));
    std::size_t start = 0;
    while (start < message.size()) {
        const std::size_t wordEnd = message.find_first_of(" \t\r\n", start);
        const std::size_t end = wordEnd == std::string_view::npos ? message.size() : wordEnd;
        // A run can be cut only when it has more bytes than the limit has
        // characters; shorter runs are copied as they stand.
        if (end - start > valueLimit)
            result += elidedForDisplay(message.substr(start, end - start), valueLimit);
        else
            result.append(message.substr(start, end - start));
        // Copies the separator itself, so tabs and line breaks survive. Consecutive separators
        // give empty runs that add nothing.
        if (end < message.size())
            result.push_back(message[end]);
        start = end + 1;
    }
    return elidedForDisplay(result, messageLimit);
}

std::string visibleText(std::string_view text, bool keepLineBreaks) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            const bool kept = keepLineBreaks && (byte == '\n' || byte == '\r' || byte == '\t');
            if ((byte < 0x20 || byte == 0x7f) && !kept) {
                shown += "\\u00";
                shown += digits[byte >> 4];
                shown += digits[byte & 0xf];
            } else {
                shown += static_cast<char>(byte);
            }
            ++at;
            continue;
        }
        // A well-formed sequence is copied whole; any other byte is shown
        // by its value, and the next byte starts afresh.
        int continuations = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        std::size_t length = 0;
        // The second test makes sure every continuation byte lies inside the text; a lead byte too
        // close to the end is shown as \x and two digits.
        if (UTF8Decoder::leadInfo(byte, continuations, low, high) &&
            at + static_cast<std::size_t>(continuations) < text.size()) {
            length = 1;
            for (int index = 0; index < continuations; ++index) {
                const auto unit = static_cast<unsigned char>(text[at + 1 + static_cast<std::size_t>(index)]);
                // Only the first continuation byte has a range that depends on the lead byte;
                // every later one must lie in 0x80 to 0xBF.
                if (unit < (index == 0 ? low : 0x80) || unit > (index == 0 ? high : 0xBF)) {
                    length = 0;
                    break;
                }
                ++length;
            }
        }
        if (length > 0) {
            shown.append(text.substr(at, length));
            at += length;
        } else {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xf];
            ++at;
        }
    }
    return shown;
}

} // namespace TarveloLib
