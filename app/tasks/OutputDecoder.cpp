#include "tasks/OutputDecoder.h"

#include <cstdint>
#include <cstring>

namespace Tarvelo {

// Plain ASCII is skipped eight bytes at a time.
size_t OutputDecoder::wellFormedPrefixLength(const unsigned char* bytes, size_t size) {
    size_t i = 0;
    while (i < size) {
        if (bytes[i] < 0x80) {
            while (i + 8 <= size) {
                uint64_t word;
                std::memcpy(&word, bytes + i, sizeof word);
                if ((word & 0x8080808080808080ULL) != 0)
                    break;
                i += 8;
            }
            while (i < size && bytes[i] < 0x80)
                ++i;
            continue;
        }
        const unsigned char lead = bytes[i];
        size_t length;
        unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        if (i + length > size)
            return i;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return i;
        for (size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80)
                return i;
        i += length;
    }
    return size;
}

std::string OutputDecoder::decode(const char* data, size_t size) {
    std::string text;
    // First complete a character held back from the previous piece.
    while (size > 0 && decoder_.pendingCount() > 0) {
        text += decoder_.decode(data, 1);
        ++data;
        --size;
    }
    size_t clean = wellFormedPrefixLength(reinterpret_cast<const unsigned char*>(data), size);
    text.append(data, clean);
    if (clean < size)
        text += decoder_.decode(data + clean, size - clean);
    return text;
}

} // namespace Tarvelo
