// Conversions between UTF-8 bytes and text (std::string holding UTF-8).
//
// Decoding never stops early: every ill-formed part of the input becomes one
// U+FFFD REPLACEMENT CHARACTER, following the "maximal subpart" practice of
// the Unicode standard (an invalid lead byte, a sequence broken by a wrong
// continuation byte, an overlong form, a surrogate code point, a value above
// U+10FFFF, or a sequence cut off by the end of the input). Well-formed input
// comes back byte for byte.
//
// All functions are pure and may run on any thread. A UTF8StreamDecoder is a
// plain object: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TarveloLib {

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementCharacterUTF8 = "\xEF\xBF\xBD";

// An iterator over `count` elements lying one after another in memory,
// starting at `from`. The memory belongs to the creator and must outlive the
// iteration.
template <typename T>
struct GenerateFromPointer {
    long count = 0;  // elements still to deliver
    long pos = 0;    // index of the next element
    const T* from = nullptr;

    GenerateFromPointer(const T* start, long elementCount) : count(elementCount), pos(0), from(start) {}

    std::optional<T> next() {
        if (count <= 0)
            return std::nullopt;
        --count;
        return from[pos++];
    }
};

// Decodes UTF-8 code units one scalar at a time from a generator (anything
// with `std::optional<uint8_t> next()`). It keeps one byte of look-ahead: a
// byte that breaks a sequence is not consumed but starts the next one.
class UTF8Decoder {
public:
    using CodeUnit = uint8_t;

    enum class Status { scalar, emptyInput, error };
    struct Result {
        Status status;
        char32_t scalar;  // valid when status == scalar
    };

    template <typename Generator>
    Result decode(Generator& generator) {
        std::optional<uint8_t> lead = take(generator);
        if (!lead)
            return {Status::emptyInput, 0};
        uint8_t first = *lead;
        if (first < 0x80)
            return {Status::scalar, first};
        int needed = 0;
        uint8_t low = 0x80, high = 0xBF;
        if (!leadInfo(first, needed, low, high))
            return {Status::error, 0};
        char32_t value = first & (needed == 1 ? 0x1F : needed == 2 ? 0x0F : 0x07);
        for (int i = 0; i < needed; ++i) {
            std::optional<uint8_t> unit = take(generator);
            if (!unit)
                return {Status::error, 0};
            uint8_t lo = i == 0 ? low : 0x80;
            uint8_t hi = i == 0 ? high : 0xBF;
            if (*unit < lo || *unit > hi) {
                pending_ = *unit;  // starts the next sequence
                hasPending_ = true;
                return {Status::error, 0};
            }
            value = (value << 6) | (*unit & 0x3F);
        }
        return {Status::scalar, value};
    }

    // For a lead byte of a multi-byte sequence: how many continuation bytes
    // follow and the allowed range of the first of them. False for a byte
    // that cannot start a sequence (0x80-0xC1, 0xF5-0xFF).
    static bool leadInfo(uint8_t lead, int& continuationCount, uint8_t& firstLow, uint8_t& firstHigh);

private:
    template <typename Generator>
    std::optional<uint8_t> take(Generator& generator) {
        if (hasPending_) {
            hasPending_ = false;
            return pending_;
        }
        return generator.next();
    }

    // The byte of look-ahead, valid while hasPending_.
    uint8_t pending_ = 0;
    bool hasPending_ = false;
};

// Appends the UTF-8 form of a scalar to `out`.
void appendScalar(std::string& out, char32_t scalar);

struct Encoding {
    // Decodes code units from `generator` with `decoder` until the input
    // ends; each ill-formed part becomes U+FFFD.
    template <typename Decoder, typename Generator>
    static std::string encode(Decoder decoder, Generator& generator) {
        std::string result;
        for (;;) {
            auto step = decoder.decode(generator);
            switch (step.status) {
            case Decoder::Status::scalar:
                appendScalar(result, step.scalar);
                break;
            case Decoder::Status::error:
                result.append(kReplacementCharacterUTF8);
                break;
            case Decoder::Status::emptyInput:
                return result;
            }
        }
    }
};

struct UTF8Encoding {
    static std::string encodeBytes(const std::vector<uint8_t>& bytes);
    static std::string encodeBytes(const void* data, size_t size);

    // Any sequence of bytes (a container or range of uint8_t / char).
    template <typename Sequence>
    static std::string encodeSequence(const Sequence& sequence) {
        std::string bytes;
        for (auto unit : sequence)
            bytes.push_back(static_cast<char>(static_cast<uint8_t>(unit)));
        return encodeBytes(bytes.data(), bytes.size());
    }

    // Any generator with `std::optional<uint8_t> next()`.
    template <typename Generator>
    static std::string encodeGenerator(Generator generator) {
        return Encoding::encode(UTF8Decoder(), generator);
    }

    // The text's UTF-8 bytes, unchanged.
    static std::vector<uint8_t> decodeString(std::string_view text);

    // Whether the bytes are well-formed UTF-8 throughout.
    static bool isWellFormed(std::string_view bytes);
};

// Decodes UTF-8 that arrives in pieces (for instance the output of a child
// process read in fixed-size chunks). A sequence cut off at the end of one
// piece is kept and completed by the next piece, so a character split across
// two reads is decoded whole; ill-formed bytes become U+FFFD as above.
class UTF8StreamDecoder {
public:
    // Decodes one piece; returns the text of every sequence completed so far.
    std::string decode(const char* data, size_t size);
    std::string decode(std::string_view piece) { return decode(piece.data(), piece.size()); }

    // Ends the stream: a sequence still incomplete becomes one U+FFFD. The
    // decoder is then empty and may be used for a new stream.
    std::string finish();

    // Bytes held back waiting for the rest of their sequence (0 to 3).
    size_t pendingCount() const { return pendingCount_; }

private:
    uint8_t pending_[4] = {};
    size_t pendingCount_ = 0;
};

} // namespace TarveloLib
