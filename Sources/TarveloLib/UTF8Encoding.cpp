#include "TarveloLib/UTF8Encoding.h"

#include <cstring>

namespace TarveloLib {

bool UTF8Decoder::leadInfo(uint8_t lead, int& continuationCount, uint8_t& firstLow, uint8_t& firstHigh) {
    firstLow = 0x80;
    firstHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuationCount = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuationCount = 2;
        if (lead == 0xE0)
            firstLow = 0xA0;  // below is overlong
        else if (lead == 0xED)
            firstHigh = 0x9F;  // above are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuationCount = 3;
        if (lead == 0xF0)
            firstLow = 0x90;  // below is overlong
        else if (lead == 0xF4)
            firstHigh = 0x8F;  // above is past U+10FFFF
    } else {
        return false;
    }
    return true;
}

void appendScalar(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

namespace {

enum class Scan { valid, illFormed, cutOff };

// Looks at the sequence starting at bytes[0] (size >= 1). `length` receives
// the length of the valid sequence, of the maximal ill-formed subpart, or of
// the valid prefix cut off by the end of the input.
Scan scanSequence(const uint8_t* bytes, size_t size, size_t& length) {
    uint8_t lead = bytes[0];
    if (lead < 0x80) {
        length = 1;
        return Scan::valid;
    }
    int needed = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (!UTF8Decoder::leadInfo(lead, needed, low, high)) {
        length = 1;
        return Scan::illFormed;
    }
    for (int i = 1; i <= needed; ++i) {
        if (static_cast<size_t>(i) >= size) {
            length = static_cast<size_t>(i);
            return Scan::cutOff;
        }
        uint8_t lo = i == 1 ? low : 0x80;
        uint8_t hi = i == 1 ? high : 0xBF;
        if (bytes[i] < lo || bytes[i] > hi) {
            length = static_cast<size_t>(i);
            return Scan::illFormed;
        }
    }
    length = static_cast<size_t>(needed) + 1;
    return Scan::valid;
}

// Decodes bytes into `out`. When `endOfInput` is false a sequence cut off at
// the end is not decoded; the return value is the number of bytes consumed.
size_t decodeInto(std::string& out, const uint8_t* bytes, size_t size, bool endOfInput) {
    size_t index = 0;
    size_t runStart = 0;  // start of well-formed bytes not yet copied
    while (index < size) {
        if (bytes[index] < 0x80) {
            ++index;
            continue;
        }
        size_t length = 0;
        Scan scan = scanSequence(bytes + index, size - index, length);
        if (scan == Scan::valid) {
            index += length;
            continue;
        }
        out.append(reinterpret_cast<const char*>(bytes + runStart), index - runStart);
        if (scan == Scan::cutOff && !endOfInput)
            return index;
        out.append(kReplacementCharacterUTF8);
        index += length;
        runStart = index;
    }
    out.append(reinterpret_cast<const char*>(bytes + runStart), index - runStart);
    return index;
}

} // namespace

std::string UTF8Encoding::encodeBytes(const std::vector<uint8_t>& bytes) {
    return encodeBytes(bytes.data(), bytes.size());
}

std::string UTF8Encoding::encodeBytes(const void* data, size_t size) {
    std::string result;
    if (size == 0)
        return result;
    result.reserve(size);
    decodeInto(result, static_cast<const uint8_t*>(data), size, true);
    return result;
}

std::vector<uint8_t> UTF8Encoding::decodeString(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool UTF8Encoding::isWellFormed(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t index = 0;
    while (index < bytes.size()) {
        // Plain ASCII is passed over eight bytes at a time.
        while (bytes.size() - index >= 8) {
            uint64_t word;
            std::memcpy(&word, data + index, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0)
                break;
            index += 8;
        }
        if (index == bytes.size())
            break;
        size_t length = 0;
        if (scanSequence(data + index, bytes.size() - index, length) != Scan::valid)
            return false;
        index += length;
    }
    return true;
}

std::string UTF8StreamDecoder::decode(const char* data, size_t size) {
    std::string result;
    if (size == 0)
        return result;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (pendingCount_ > 0) {
        // Complete the held-back sequence with the first bytes of this piece.
        std::string joined(reinterpret_cast<const char*>(pending_), pendingCount_);
        joined.append(data, size);
        pendingCount_ = 0;
        return decode(joined.data(), joined.size());
    }
    result.reserve(size);
    size_t consumed = decodeInto(result, bytes, size, false);
    pendingCount_ = size - consumed;  // at most 3: a cut-off valid prefix
    std::memcpy(pending_, bytes + consumed, pendingCount_);
    return result;
}

std::string UTF8StreamDecoder::finish() {
    std::string result;
    if (pendingCount_ > 0)
        decodeInto(result, pending_, pendingCount_, true);
    pendingCount_ = 0;
    return result;
}

} // namespace TarveloLib
