#include "TarveloLib/DisplayText.h"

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

} // namespace TarveloLib
