#include "TarveloLib/DisplayText.h"

#include <algorithm>

namespace TarveloLib {

namespace {

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string elidedForDisplay(std::string_view text, std::size_t limit) {
    if (limit < 2)
        limit = 2;
    // Only as much of the text is walked as the answer needs.
    std::size_t characters = 0;
    std::size_t headEnd = text.size();
    const std::size_t headCharacters = limit / 2;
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
    const std::size_t tailCharacters = limit - headCharacters - 1;
    std::size_t tailStart = text.size();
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
        if (end < message.size())
            result.push_back(message[end]);
        start = end + 1;
    }
    return elidedForDisplay(result, messageLimit);
}

} // namespace TarveloLib
