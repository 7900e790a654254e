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

// One block of bytes: where the first byte from 0x80 up lies (the block's
// width when there is none) and whether a colon is among them. 16 bytes
// with SSE2, which every x86-64 has; 8 bytes elsewhere.
struct BlockScan {
    unsigned firstHigh;
    bool colon;
};

#if defined(__SSE2__)
constexpr size_t kBlock = 16;
inline BlockScan scanBlock(const unsigned char* p) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
    const int colons = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(':')));
    return {high == 0 ? 16u : static_cast<unsigned>(__builtin_ctz(high)), colons != 0};
}
#else
constexpr size_t kBlock = 8;
inline BlockScan scanBlock(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const uint64_t notColon = word ^ (ones * ':');
    const bool colon = ((notColon - ones) & ~notColon & highs) != 0;
    const uint64_t high = word & highs;
    if (high == 0)
        return {8u, colon};
    // The lowest address is the lowest byte on a little-endian machine and
    // the highest on a big-endian one.
    if constexpr (std::endian::native == std::endian::little)
        return {static_cast<unsigned>(std::countr_zero(high)) / 8, colon};
    else
        return {static_cast<unsigned>(std::countl_zero(high)) / 8, colon};
}
#endif

// ASCII is skipped a block at a time: a block without a byte from 0x80 up
// is passed over whole, and in one with such bytes the ASCII before the
// first of them is skipped in one step. Only multi-byte sequences are
// checked byte by byte. With SSE2, runs of ASCII go four blocks (64 bytes)
// per step, and their colons are gathered in a register and looked at once
// at the end. Sets `colon` when a colon may be among the prefix's bytes
// (every colon of the prefix is seen; one just past it may be counted too,
// which only costs the caller a search).
size_t prefixLength(const unsigned char* bytes, size_t size, bool& colon) {
    size_t i = 0;
    bool sawColon = false;
#if defined(__SSE2__)
    const __m128i colonByte = _mm_set1_epi8(':');
    __m128i colons = _mm_setzero_si128();
    auto done = [&](size_t length) {
        colon = sawColon || _mm_movemask_epi8(colons) != 0;
        return length;
    };
#else
    auto done = [&](size_t length) {
        colon = sawColon;
        return length;
    };
#endif
    while (size - i >= kBlock) {
#if defined(__SSE2__)
        while (size - i >= 4 * kBlock) {
            const auto* p = reinterpret_cast<const __m128i*>(bytes + i);
            const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
            const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
            colons = _mm_or_si128(colons, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, colonByte),
                                                                    _mm_cmpeq_epi8(b, colonByte)),
                                                       _mm_or_si128(_mm_cmpeq_epi8(c, colonByte),
                                                                    _mm_cmpeq_epi8(d, colonByte))));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0)
                break;  // a byte from 0x80 up: the blocks one by one
            i += 4 * kBlock;
        }
        if (size - i < kBlock)
            break;
#endif
        const BlockScan block = scanBlock(bytes + i);
        sawColon |= block.colon;
        if (block.firstHigh == kBlock) {
            i += kBlock;
            continue;
        }
        i += block.firstHigh;
        const size_t length = sequenceLength(bytes, i, size);
        if (length == 0)
            return done(i);
        i += length;
    }
    while (i < size) {
        if (bytes[i] < 0x80) {
            sawColon |= bytes[i] == ':';
            ++i;
            continue;
        }
        const size_t length = sequenceLength(bytes, i, size);
        if (length == 0)
            return done(i);
        i += length;
    }
    return done(size);
}

} // namespace

size_t OutputDecoder::wellFormedPrefixLength(const unsigned char* bytes, size_t size) {
    bool colon = false;
    return prefixLength(bytes, size, colon);
}

std::string OutputDecoder::decode(const char* data, size_t size) {
    std::string text;
    decode(data, size, text);
    return text;
}

bool OutputDecoder::decode(const char* data, size_t size, std::string& text) {
    text.clear();
    bool unsure = false;
    // First complete a character held back from the previous piece.
    while (size > 0 && decoder_.pendingCount() > 0) {
        text += decoder_.decode(data, 1);
        ++data;
        --size;
        unsure = true;
    }
    bool colon = false;
    size_t clean = prefixLength(reinterpret_cast<const unsigned char*>(data), size, colon);
    text.append(data, clean);
    if (clean < size) {
        text += decoder_.decode(data + clean, size - clean);
        unsure = true;
    }
    return colon || unsure;
}

} // namespace Tarvelo
