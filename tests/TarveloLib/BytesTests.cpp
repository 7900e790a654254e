/*
 * Tests for TarveloLib::Bytes, a byte buffer with a read position. Appends add little-endian
 * integers or byte runs at the end and never move the position. Reads take bytes from the position
 * and advance it. A read that needs more bytes than remain throws an apiError and leaves both the
 * position and the data as they were.
 */
#include "TarveloLib/Bytes.h"
#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using TarveloLib::Bytes;
using TarveloLib::TarveloError;

TEST(Bytes, IntegersAreLittleEndianAndRoundTrip) {
    Bytes bytes;
    // Each append returns the buffer, so the calls chain. The expected vector shows the low byte
    // first: 0x1234 is stored as 0x34 then 0x12.
    bytes.appendUInt8(0xAB).appendUInt16(0x1234).appendUInt32(0x01020304).appendUInt64(0x1122334455667788ull);
    EXPECT_EQ(bytes.data, (std::vector<uint8_t>{0xAB, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55,
                                                0x44, 0x33, 0x22, 0x11}));
    // Appending leaves the position at 0, so the reads below start at the first byte appended.
    EXPECT_EQ(bytes.position, 0);
    EXPECT_EQ(bytes.readUInt8(), 0xAB);
    EXPECT_EQ(bytes.readUInt16(), 0x1234);
    EXPECT_EQ(bytes.readUInt32(), 0x01020304u);
    EXPECT_EQ(bytes.readUInt64(), 0x1122334455667788ull);
    EXPECT_EQ(bytes.remainingCount(), 0);
}

TEST(Bytes, ExtremeValuesRoundTrip) {
    Bytes bytes;
    // Zero, all ones and only the top bit set check that nothing is truncated or sign-extended on
    // the way back.
    bytes.appendUInt16(0).appendUInt16(0xFFFF).appendUInt32(0xFFFFFFFFu).appendUInt64(std::numeric_limits<uint64_t>::max())
        .appendUInt64(0x8000000000000000ull);
    EXPECT_EQ(bytes.readUInt16(), 0);
    EXPECT_EQ(bytes.readUInt16(), 0xFFFF);
    EXPECT_EQ(bytes.readUInt32(), 0xFFFFFFFFu);
    EXPECT_EQ(bytes.readUInt64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(bytes.readUInt64(), 0x8000000000000000ull);
}

TEST(Bytes, AppendingAfterReadingKeepsThePosition) {
    Bytes bytes = Bytes::initWithBytes({1, 2, 3, 4, 5});
    EXPECT_EQ(bytes.remainingCount(), 5);
    // Bytes 1,2,3,4 read little-endian give 0x04030201, which moves the position to 4 with one
    // byte left.
    EXPECT_EQ(bytes.readUInt32(), 0x04030201u);
    EXPECT_EQ(bytes.remainingCount(), 1);
    bytes.appendUInt8(6);
    // The new byte goes at the end while the position stays at 4, so remainingCount is 2 and the
    // next UInt16 reads 5 and 6 as 0x0605.
    EXPECT_EQ(bytes.position, 4);
    EXPECT_EQ(bytes.remainingCount(), 2);
    EXPECT_EQ(bytes.readUInt16(), 0x0605);
}

TEST(Bytes, AppendBytesInEveryForm) {
    Bytes other = Bytes::initWithBytes({7, 8, 9});
    other.readUInt8();  // the other buffer's position does not matter
    const std::vector<uint8_t> list{1, 2};
    const uint8_t array[] = {3, 4, 5, 6};

    Bytes bytes;
    // subspan(1, 2) of {3,4,5,6} is {4,5}, and `other` is appended whole (7,8,9) even though its
    // own position is 1.
    bytes.appendBytes(list).appendBytes(std::span<const uint8_t>(array).subspan(1, 2)).appendBytes(other);
    EXPECT_EQ(bytes.data, (std::vector<uint8_t>{1, 2, 4, 5, 7, 8, 9}));
    EXPECT_EQ(bytes.position, 0);

    // A buffer appended to itself gains exactly one copy of its 7 bytes, giving 14.
    bytes.appendBytes(bytes);  // from itself: all of it, once
    EXPECT_EQ(bytes.data, (std::vector<uint8_t>{1, 2, 4, 5, 7, 8, 9, 1, 2, 4, 5, 7, 8, 9}));
    // A span over the buffer's own storage; the test expects its two bytes, 1 and 2, at indexes 14
    // and 15.
    bytes.appendBytes(std::span<const uint8_t>(bytes.data).subspan(0, 2));
    EXPECT_EQ(bytes.data.size(), 16u);
    EXPECT_EQ(bytes.data[14], 1);
    EXPECT_EQ(bytes.data[15], 2);
}

TEST(Bytes, ReadBytes) {
    Bytes bytes = Bytes::initWithBytes({1, 2, 3});
    EXPECT_TRUE(bytes.readBytes(0).empty());
    // A count of zero or below returns an empty vector and leaves the position unmoved.
    EXPECT_TRUE(bytes.readBytes(-4).empty());
    EXPECT_EQ(bytes.position, 0);
    EXPECT_EQ(bytes.readBytes(2), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(bytes.readBytes(1), (std::vector<uint8_t>{3}));
    EXPECT_TRUE(bytes.readBytes(0).empty());
}

TEST(Bytes, ReadsPastTheEndThrowAndChangeNothing) {
    struct Row {
        const char* name;
        std::vector<uint8_t> data;
        long position;
        std::function<void(Bytes&)> read;
    };
    const Row rows[] = {
        {"UInt8 of an empty buffer", {}, 0, [](Bytes& b) { b.readUInt8(); }},
        {"UInt16 with one byte left", {1, 2, 3}, 2, [](Bytes& b) { b.readUInt16(); }},
        {"UInt32 with three bytes", {1, 2, 3}, 0, [](Bytes& b) { b.readUInt32(); }},
        {"UInt64 with seven bytes", {1, 2, 3, 4, 5, 6, 7}, 0, [](Bytes& b) { b.readUInt64(); }},
        {"readBytes one too many", {1, 2, 3}, 1, [](Bytes& b) { b.readBytes(3); }},
        {"position set past the end", {1, 2, 3}, 10, [](Bytes& b) { b.readUInt8(); }},
        {"negative position", {1, 2, 3}, -1, [](Bytes& b) { b.readUInt8(); }},
        {"huge count", {1}, 0, [](Bytes& b) { b.readBytes(std::numeric_limits<long>::max()); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = Bytes::initWithBytes(row.data);
        bytes.position = row.position;
        try {
            row.read(bytes);
            ADD_FAILURE() << "no error";
        } catch (const TarveloError& error) {
            EXPECT_EQ(error.kind(), TarveloError::Kind::apiError);
        }
        // A failed read leaves the position exactly as set, even when it was past the end or
        // negative.
        EXPECT_EQ(bytes.position, row.position);
        EXPECT_EQ(bytes.data, row.data);
    }
}
