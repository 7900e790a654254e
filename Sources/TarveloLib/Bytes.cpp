/*
 * Appends fixed-width integers to the end of data, least significant byte first, and reads them
 * back from position. Only the reads move position. Every integer read goes through
 * readLittleEndian, which calls checkReadable before touching data, so a failed read throws and
 * leaves position as it was.
 */
#include "TarveloLib/Bytes.h"

#include "TarveloLib/TarveloError.h"

#include <functional>
#include <string>

namespace TarveloLib {

// Takes the low byteCount bytes of value, lowest first: 0x1234 with a count of 2 appends 0x34,
// then 0x12.
void Bytes::appendLittleEndian(uint64_t value, int byteCount) {
    for (int index = 0; index < byteCount; ++index)
        data.push_back(static_cast<uint8_t>(value >> (8 * index)));
}

Bytes& Bytes::appendUInt8(uint8_t value) {
    data.push_back(value);
    return *this;
}

Bytes& Bytes::appendUInt16(uint16_t value) {
    appendLittleEndian(value, 2);
    return *this;
}

Bytes& Bytes::appendUInt32(uint32_t value) {
    appendLittleEndian(value, 4);
    return *this;
}

Bytes& Bytes::appendUInt64(uint64_t value) {
    appendLittleEndian(value, 8);
    return *this;
}

Bytes& Bytes::appendBytes(const std::vector<uint8_t>& bytes) {
    return appendBytes(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

Bytes& Bytes::appendBytes(const Bytes& other) {
    return appendBytes(other.data);
}

Bytes& Bytes::appendBytes(std::span<const uint8_t> slice) {
    if (slice.empty())
        return *this;
    // std::less gives a total order even for pointers into different arrays, where a plain < is
    // unspecified. The test asks whether slice starts inside data.
    std::less<const uint8_t*> before;
    if (!before(slice.data(), data.data()) && before(slice.data(), data.data() + data.size())) {
        // The slice lies inside this buffer, which may move while growing.
        std::vector<uint8_t> copy(slice.begin(), slice.end());
        data.insert(data.end(), copy.begin(), copy.end());
    } else {
        data.insert(data.end(), slice.begin(), slice.end());
    }
    return *this;
}

// Position is checked before count, so a position below zero or past the end throws even for a
// zero count. Example: four bytes at position 2 leave 2, so a four-byte read throws.
void Bytes::checkReadable(long count) const {
    if (position < 0 || position > static_cast<long>(data.size()) || count > remainingCount())
        throw TarveloError::apiError("Read of " + std::to_string(count) + " bytes at position " +
                                     std::to_string(position) + " past the end of " +
                                     std::to_string(data.size()) + " bytes");
}

uint64_t Bytes::readLittleEndian(int byteCount) {
    checkReadable(byteCount);
    uint64_t value = 0;
    for (int index = 0; index < byteCount; ++index)
        value |= static_cast<uint64_t>(data[static_cast<size_t>(position) + index]) << (8 * index);
    position += byteCount;
    return value;
}

uint8_t Bytes::readUInt8() {
    return static_cast<uint8_t>(readLittleEndian(1));
}

uint16_t Bytes::readUInt16() {
    return static_cast<uint16_t>(readLittleEndian(2));
}

uint32_t Bytes::readUInt32() {
    return static_cast<uint32_t>(readLittleEndian(4));
}

uint64_t Bytes::readUInt64() {
    return readLittleEndian(8);
}

std::vector<uint8_t> Bytes::readBytes(long count) {
    // Returns before the check, so a zero or negative count never throws, even at a bad position.
    if (count <= 0)
        return {};
    checkReadable(count);
    auto start = data.begin() + position;
    std::vector<uint8_t> result(start, start + count);
    position += count;
    return result;
}

} // namespace TarveloLib
