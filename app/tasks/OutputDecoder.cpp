#include "tasks/OutputDecoder.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARVELO_OUTPUT_DECODER_AVX2 1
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

// The portable check (SSE2 or 64-bit words; with AVX2 it takes over where
// the vector check below stopped).
// ASCII is skipped a block at a time: a block without a byte from 0x80 up
// is passed over whole, and in one with such bytes the ASCII before the
// first of them is skipped in one step. Only multi-byte sequences are
// checked byte by byte. With SSE2, runs of ASCII go four blocks (64 bytes)
// per step, and their colons are gathered in a register and looked at once
// at the end. Sets `colon` when a colon may be among the prefix's bytes
// (every colon of the prefix is seen; one just past it may be counted too,
// which only costs the caller a search).
size_t portablePrefixLength(const unsigned char* bytes, size_t size, bool& colon) {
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

#if defined(TARVELO_OUTPUT_DECODER_AVX2)
// With AVX2 (nearly every x86-64 processor of the last ten years; asked of
// the processor at run time) 32 bytes are checked at once, multi-byte
// characters included, by the table method of Keiser and Lemire
// ("Validating UTF-8 in less than one instruction per byte"): every byte is
// judged together with the three before it. Three tables, looked up by the
// high and low half of the byte before and the high half of the byte
// itself, give the errors each half permits; a byte is wrong when all three
// agree on an error, or when it is (or is not) a continuation byte that the
// lead two or three bytes back asks for (or does not).
namespace avx2utf8 {

constexpr uint8_t kTooShort = 1 << 0;     // lead, then no continuation
constexpr uint8_t kTooLong = 1 << 1;      // ASCII, then a continuation
constexpr uint8_t kOverlong3 = 1 << 2;    // E0 80..9F
constexpr uint8_t kTooLarge = 1 << 3;     // F4 90..BF, F5..FF
constexpr uint8_t kSurrogate = 1 << 4;    // ED A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;    // C0, C1
constexpr uint8_t kTooLarge1000 = 1 << 6; // F5..FF 80..8F
constexpr uint8_t kOverlong4 = 1 << 6;    // F0 80..8F
constexpr uint8_t kTwoConts = 1 << 7;     // continuation after continuation
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;
constexpr uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
constexpr uint8_t kContinuation = kTooLong | kOverlong2 | kTwoConts;

// A 16-entry table in both 128-bit lanes (the byte shuffle looks up within
// each lane).
struct Table {
    uint8_t entries[16];
};

__attribute__((target("avx2"))) inline __m256i load(const Table& table) {
    const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.entries));
    return _mm256_broadcastsi128_si256(lane);
}

constexpr Table kByte1High = {{kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                               kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                               kTooShort | kOverlong3 | kSurrogate,
                               kTooShort | kTooLarge | kTooLarge1000 | kOverlong4}};
constexpr Table kByte1Low = {{kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
                              kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
                              kLarge | kSurrogate, kLarge, kLarge}};
constexpr Table kByte2High = {{kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                               kContinuation | kOverlong3 | kTooLarge1000 | kOverlong4,
                               kContinuation | kOverlong3 | kTooLarge, kContinuation | kSurrogate | kTooLarge,
                               kContinuation | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort}};

// The bytes N places before each byte of `input`, the earlier ones taken
// from `prior` (the 32 bytes before).
template <int N>
__attribute__((target("avx2"))) inline __m256i before(__m256i input, __m256i prior) {
    const __m256i straddling = _mm256_permute2x128_si256(prior, input, 0x21);
    return _mm256_alignr_epi8(input, straddling, 16 - N);
}

__attribute__((target("avx2"))) size_t prefixLength(const unsigned char* bytes, size_t size, bool& colon) {
    const __m256i byte1High = load(kByte1High), byte1Low = load(kByte1Low), byte2High = load(kByte2High);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i colonByte = _mm256_set1_epi8(':');
    // A lead byte in the last three places that wants more bytes than are
    // left in the block exceeds its limit.
    const __m256i cutLimits = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    __m256i prior = _mm256_setzero_si256();
    __m256i colons = _mm256_setzero_si256();
    bool cut = false;  // the block before ends inside a character
    size_t i = 0;
    for (; size - i >= 32; i += 32) {
        const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        colons = _mm256_or_si256(colons, _mm256_cmpeq_epi8(input, colonByte));
        if (_mm256_movemask_epi8(input) == 0) {
            if (cut)
                break;  // the character before is cut short
            prior = input;
            continue;
        }
        const __m256i previous = before<1>(input, prior);
        const __m256i errors1 =
            _mm256_and_si256(_mm256_shuffle_epi8(byte1High, _mm256_and_si256(_mm256_srli_epi16(previous, 4), nibble)),
                             _mm256_shuffle_epi8(byte1Low, _mm256_and_si256(previous, nibble)));
        const __m256i found = _mm256_and_si256(
            errors1, _mm256_shuffle_epi8(byte2High, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
        // 0x80 where the byte two back leads three or four bytes, or the
        // byte three back leads four: this byte must continue it.
        const __m256i third = _mm256_subs_epu8(before<2>(input, prior), _mm256_set1_epi8(0xE0 - 0x80));
        const __m256i fourth = _mm256_subs_epu8(before<3>(input, prior), _mm256_set1_epi8(0xF0 - 0x80));
        const __m256i wanted =
            _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
        const __m256i wrong = _mm256_xor_si256(wanted, found);
        if (!_mm256_testz_si256(wrong, wrong))
            break;
        const __m256i overLimit = _mm256_subs_epu8(input, cutLimits);
        cut = !_mm256_testz_si256(overLimit, overLimit);
        prior = input;
    }
    // Everything before byte i is well-formed, but its last character may
    // go on past it: the portable check takes over at that character's
    // start (and finds the exact place of a fault in the block that had
    // one).
    size_t start = i;
    if (i > 0 && bytes[i - 1] >= 0x80) {
        start = i - 1;
        while (start + 4 > i && (bytes[start] & 0xC0) == 0x80)
            --start;
    }
    bool colonAfter = false;
    const size_t length = start + portablePrefixLength(bytes + start, size - start, colonAfter);
    colon = colonAfter || _mm256_movemask_epi8(colons) != 0;
    return length;
}

} // namespace avx2utf8
#endif

// The length of the longest prefix of whole, well-formed characters, and in
// `colon` whether a colon may be among its bytes (every colon of the prefix
// is seen; one past it may be counted too, which only costs the caller a
// search).
size_t prefixLength(const unsigned char* bytes, size_t size, bool& colon) {
#if defined(TARVELO_OUTPUT_DECODER_AVX2)
    static const bool haveAvx2 = __builtin_cpu_supports("avx2");
    if (haveAvx2)
        return avx2utf8::prefixLength(bytes, size, colon);
#endif
    return portablePrefixLength(bytes, size, colon);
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
