#include "tasks/OutputDecoder.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Tarvelo {

namespace {

// The length of the well-formed, complete sequence that starts with the
// non-ASCII byte at bytes[i], or 0 when it is ill-formed or cut off by the
// end of the bytes.
inline size_t sequenceLength(const unsigned char* bytes, size_t i, size_t size) {
    const unsigned char lead = bytes[i];
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (length > size - i)
        return 0;
    if (bytes[i + 1] < low || bytes[i + 1] > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if ((bytes[i + k] & 0xC0) != 0x80)
            return 0;
    return length;
}

// Where the first byte from 0x80 up lies among the `width` bytes at p
// (width is 16, or 8 on the portable path), or `width` when there is none.
#if defined(__SSE2__)
constexpr size_t kBlock = 16;
inline unsigned firstHighByte(const unsigned char* p) {
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    return mask == 0 ? 16u : static_cast<unsigned>(__builtin_ctz(mask));
}
#else
constexpr size_t kBlock = 8;
inline unsigned firstHighByte(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    word &= 0x8080808080808080ULL;
    if (word == 0)
        return 8u;
    // The lowest address is the lowest byte on a little-endian machine and
    // the highest on a big-endian one.
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<unsigned>(std::countr_zero(word)) / 8;
    else
        return static_cast<unsigned>(std::countl_zero(word)) / 8;
}
#endif

} // namespace

// ASCII is skipped a block at a time (16 bytes with SSE2, which every
// x86-64 has; 8 bytes elsewhere): a block without a byte from 0x80 up is
// passed over whole, and in one with such bytes the ASCII before the first
// of them is skipped in one step. Only multi-byte sequences are checked
// byte by byte.
size_t OutputDecoder::wellFormedPrefixLength(const unsigned char* bytes, size_t size) {
    size_t i = 0;
    while (size - i >= kBlock) {
        const unsigned at = firstHighByte(bytes + i);
        if (at == kBlock) {
            i += kBlock;
            continue;
        }
        i += at;
        const size_t length = sequenceLength(bytes, i, size);
        if (length == 0)
            return i;
        i += length;
    }
    while (i < size) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const size_t length = sequenceLength(bytes, i, size);
        if (length == 0)
            return i;
        i += length;
    }
    return size;
}

std::string OutputDecoder::decode(const char* data, size_t size) {
    std::string text;
    decode(data, size, text);
    return text;
}

void OutputDecoder::decode(const char* data, size_t size, std::string& text) {
    text.clear();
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
}

} // namespace Tarvelo
