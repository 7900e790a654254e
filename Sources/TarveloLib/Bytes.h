// A growable byte buffer with a read position. Integers are appended at the
// end and read back from the position, which advances; every multi-byte
// integer is stored least significant byte first, whatever the host's byte
// order.
//
// Reads are checked: a read that needs more bytes than remain from the
// position (or a position outside the data) throws TarveloError::apiError
// and leaves the buffer as it was. Callers that want no exception check
// remainingCount() first.
//
// Not synchronised: one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace TarveloLib {

class Bytes {
public:
    // Index of the next byte to read. Readable and writable by the holder.
    long position = 0;
    // The buffer's contents. Readable and writable by the holder.
    std::vector<uint8_t> data;

    Bytes() = default;
    explicit Bytes(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    static Bytes initWithBytes(std::vector<uint8_t> bytes) { return Bytes(std::move(bytes)); }

    // Bytes the reads can still take: the count of data minus position.
    long remainingCount() const { return static_cast<long>(data.size()) - position; }

    // Appends never move position; each returns the buffer for chaining.
    Bytes& appendUInt8(uint8_t value);
    Bytes& appendUInt16(uint16_t value);
    Bytes& appendUInt32(uint32_t value);
    Bytes& appendUInt64(uint64_t value);
    Bytes& appendBytes(const std::vector<uint8_t>& bytes);
    // All of the other buffer's data, whatever its position.
    Bytes& appendBytes(const Bytes& other);
    Bytes& appendBytes(std::span<const uint8_t> slice);

    uint8_t readUInt8();
    uint16_t readUInt16();
    uint32_t readUInt32();
    uint64_t readUInt64();
    // The next `count` bytes; a count of 0 or less gives an empty list and
    // leaves the position alone.
    std::vector<uint8_t> readBytes(long count);

private:
    void appendLittleEndian(uint64_t value, int byteCount);
    uint64_t readLittleEndian(int byteCount);
    void checkReadable(long count) const;
};

} // namespace TarveloLib
