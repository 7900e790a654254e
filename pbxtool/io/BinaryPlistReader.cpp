/*
 * Parses the binary property-list form into a Value tree. parseDocument validates the 32-byte
 * trailer at the end of the data, then parseObject follows object references recursively through
 * the offset table, decoding each object by the high nibble of its marker byte. Every read goes
 * through u8 or readUInt, which throw PlistError with a byte offset when out of bounds. A
 * per-object path flag catches containers that reach themselves. Node and byte budgets cap the
 * copying, since an object referenced twice is parsed twice.
 */
#include "io/BinaryPlistReader.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "io/PlistError.h"
#include "io/Unicode.h"

namespace pbxtool {

namespace {

class BinaryParser {
public:
    explicit BinaryParser(std::string_view b) : b_(b) {}

    Value parseDocument() {
        // The 8-byte magic plus the 32-byte trailer is the smallest acceptable size.
        if (b_.size() < 8 + 32 || b_.substr(0, 8) != "bplist00") fail("Not a binary property list", 0);
        // t is where the trailer starts. Its bytes 6 and 7 give the widths of offset-table entries
        // and of object references, followed by three big-endian 8-byte fields.
        const std::size_t t = b_.size() - 32;
        offsetSize_ = u8(t + 6);
        refSize_ = u8(t + 7);
        const std::uint64_t numObjects = readUInt(t + 8, 8);
        const std::uint64_t top = readUInt(t + 16, 8);
        const std::uint64_t tableOffset = readUInt(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) fail("Bad trailer sizes", t);
        if (numObjects == 0 || top >= numObjects) fail("Bad object count in the trailer", t);
        if (tableOffset < 8 || tableOffset >= t) fail("Bad offset table position", t);
        // Dividing rather than multiplying keeps a huge count from overflowing. Example: 100 bytes
        // between the table and the trailer with 2-byte offsets allow at most 50 objects.
        if (numObjects > (t - tableOffset) / offsetSize_) fail("Offset table runs past the trailer", t);
        numObjects_ = numObjects;
        tableOffset_ = tableOffset;
        // Expansion budget: shared objects are copied at each use.
        nodeBudget_ = 16 * static_cast<std::uint64_t>(b_.size()) + 1024;
        // Example: a 1000-byte file may yield at most 17024 nodes and 1112576 bytes of text and
        // data before parsing stops.
        byteBudget_ = 64 * static_cast<std::uint64_t>(b_.size()) + (1u << 20);
        // Holds one flag per object, set only while that list or dictionary is being read, so the
        // set flags mark the chain from the top object down.
        onPath_.assign(numObjects, false);
        return parseObject(top, 0);
    }

private:
    [[noreturn]] void fail(const std::string& message, std::size_t at) const { throw PlistError::atOffset(message, at); }

    std::uint8_t u8(std::size_t at) const {
        if (at >= b_.size()) fail("Unexpected end of data", at);
        return static_cast<std::uint8_t>(b_[at]);
    }

    std::uint64_t readUInt(std::size_t at, std::size_t size) const {
        // Checking size against the remaining length, rather than computing at + size, keeps the
        // sum from wrapping.
        if (at > b_.size() || size > b_.size() - at) fail("Unexpected end of data", at);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size; ++i) v = (v << 8) | static_cast<std::uint8_t>(b_[at + i]);
        return v;
    }

    std::size_t objectOffset(std::uint64_t ref) const {
        if (ref >= numObjects_) fail("Object reference out of range", tableOffset_);
        // readUInt bounds the table entry itself. The range check on off then keeps every object
        // between the header and the offset table.
        std::uint64_t off = readUInt(tableOffset_ + ref * offsetSize_, offsetSize_);
        if (off < 8 || off >= tableOffset_) fail("Object offset out of range", tableOffset_ + ref * offsetSize_);
        return static_cast<std::size_t>(off);
    }

    // Reads the count of a container or text: the low nibble, or an integer
    // object after the marker when the nibble is 15. Advances `at`.
    std::uint64_t readCount(std::uint8_t marker, std::size_t& at) const {
        std::uint64_t n = marker & 0x0F;
        ++at;
        if (n != 0x0F) return n;
        // The count's own integer must be 1, 2, 4 or 8 bytes, since nibble n gives 1 << n.
        // Example: marker 0x5F followed by 0x11 0x01 0x2C reads a two-byte count of 300 and
        // advances at past all three bytes.
        std::uint8_t intMarker = u8(at);
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3) fail("Malformed count", at);
        std::size_t size = std::size_t(1) << (intMarker & 0x0F);
        n = readUInt(at + 1, size);
        at += 1 + size;
        return n;
    }

    void spend(std::uint64_t nodes, std::uint64_t bytes, std::size_t at) {
        // Parsing is refused as soon as either remaining budget would drop below zero.
        if (nodes > nodeBudget_ || bytes > byteBudget_) fail("Shared objects expand too far", at);
        nodeBudget_ -= nodes;
        byteBudget_ -= bytes;
    }

    Value parseObject(std::uint64_t ref, std::size_t depth) {
        std::size_t at = objectOffset(ref);
        if (depth > kMaxPlistNesting) fail("Lists and dictionaries nested too deeply", at);
        // A reference back to a container still being read would otherwise recurse without end.
        if (onPath_[ref]) fail("A list or dictionary contains itself", at);
        spend(1, 0, at);
        const std::uint8_t marker = u8(at);
        const std::uint8_t high = marker >> 4;
        const std::uint8_t low = marker & 0x0F;
        switch (high) {
            case 0x0:
                if (marker == 0x08) return Value(false);
                if (marker == 0x09) return Value(true);
                fail("Unsupported object type", at);
            case 0x1: {
                if (low > 4) fail("Malformed integer", at);
                std::size_t size = std::size_t(1) << low;
                if (size == 16) {
                    // 128-bit integers: only values that fit in 64 bits.
                    std::uint64_t hi = readUInt(at + 1, 8);
                    std::uint64_t lo = readUInt(at + 9, 8);
                    // The 16-byte value fits when the high half is all zeros with a non-negative
                    // low half, or all ones with the low half's top bit set. Example: all-ones hi
                    // and lo give -1.
                    bool fits = (hi == 0 && lo <= static_cast<std::uint64_t>(INT64_MAX)) ||
                                (hi == ~std::uint64_t(0) && lo > static_cast<std::uint64_t>(INT64_MAX));
                    if (!fits) fail("Integer out of range", at);
                    return Value(static_cast<std::int64_t>(lo));
                }
                std::uint64_t v = readUInt(at + 1, size);
                if (size == 8) return Value(static_cast<std::int64_t>(v));
                return Value(static_cast<std::int64_t>(v));  // 1, 2 and 4 bytes are unsigned
            }
            case 0x2: {
                if (low == 2) {
                    // The 4-byte big-endian float is copied bit for bit and widened to double.
                    std::uint32_t bits = static_cast<std::uint32_t>(readUInt(at + 1, 4));
                    float f;
                    std::memcpy(&f, &bits, 4);
                    return Value(static_cast<double>(f));
                }
                if (low == 3) {
                    std::uint64_t bits = readUInt(at + 1, 8);
                    double d;
                    std::memcpy(&d, &bits, 8);
                    return Value(d);
                }
                fail("Malformed real number", at);
            }
            case 0x3: {
                if (marker != 0x33) fail("Malformed date", at);
                // A date is an 8-byte big-endian double, kept as it is in Date.
                std::uint64_t bits = readUInt(at + 1, 8);
                double d;
                std::memcpy(&d, &bits, 8);
                return Value(Date{d});
            }
            case 0x4: {
                std::uint64_t n = readCount(marker, at);
                // checkSpan keeps the bytes inside the object area before the offset table.
                checkSpan(at, n);
                spend(0, n, at);
                return Value(Data{std::string(b_.substr(at, static_cast<std::size_t>(n)))});
            }
            case 0x5: {
                std::uint64_t n = readCount(marker, at);
                checkSpan(at, n);
                spend(0, n, at);
                return Value(std::string(b_.substr(at, static_cast<std::size_t>(n))));
            }
            case 0x6: {
                std::uint64_t n = readCount(marker, at);
                // Comparing n with half the data size first keeps n * 2 and n * 3 from
                // overflowing. The budget charges three bytes per unit, the most UTF-8 a single
                // UTF-16 unit can take.
                if (n > b_.size() / 2) fail("Text runs past the end of data", at);
                checkSpan(at, n * 2);
                spend(0, n * 3, at);
                std::vector<std::uint16_t> units(static_cast<std::size_t>(n));
                for (std::size_t i = 0; i < units.size(); ++i)
                    units[i] = static_cast<std::uint16_t>(readUInt(at + 2 * i, 2));
                return Value(utf16ToUTF8(units));
            }
            case 0x8:
                // A UID; property lists of projects hold none. Read as its number.
                return Value(static_cast<std::int64_t>(readUInt(at + 1, std::size_t(low) + 1)));
            case 0xA: {
                std::uint64_t n = readCount(marker, at);
                if (n > b_.size() / refSize_) fail("List runs past the end of data", at);
                checkSpan(at, n * refSize_);
                // The flag is set before the children are read and cleared afterwards. So an
                // object shared by two containers, without a cycle, is still accepted.
                onPath_[ref] = true;
                Array items;
                items.reserve(static_cast<std::size_t>(n));
                for (std::uint64_t i = 0; i < n; ++i)
                    items.push_back(parseObject(readUInt(at + i * refSize_, refSize_), depth + 1));
                onPath_[ref] = false;
                return Value(std::move(items));
            }
            case 0xD: {
                std::uint64_t n = readCount(marker, at);
                if (n > b_.size() / (2 * refSize_)) fail("Dictionary runs past the end of data", at);
                checkSpan(at, n * 2 * refSize_);
                onPath_[ref] = true;
                std::vector<Dict::Entry> entries;
                entries.reserve(static_cast<std::size_t>(n));
                for (std::uint64_t i = 0; i < n; ++i) {
                    std::size_t keyAt = at + static_cast<std::size_t>(i * refSize_);
                    Value key = parseObject(readUInt(keyAt, refSize_), depth + 1);
                    if (!key.isString()) fail("Dictionary key is not a text", keyAt);
                    // Keys take the first n references and values the next n. With n = 2 and
                    // 1-byte references, key 1 sits at at + 1 and its value at at + 3.
                    Value v = parseObject(readUInt(at + static_cast<std::size_t>((n + i) * refSize_), refSize_), depth + 1);
                    entries.emplace_back(*key.asString(), std::move(v));
                }
                onPath_[ref] = false;
                return Value(Dict::fromEntries(std::move(entries)));
            }
            default:
                fail("Unsupported object type", at);
        }
    }

    // An object body must end by the offset table: at plus length may not pass tableOffset_.
    void checkSpan(std::size_t at, std::uint64_t length) const {
        if (at > tableOffset_ || length > tableOffset_ - at) fail("Object runs past its data", at);
    }

    std::string_view b_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t numObjects_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t nodeBudget_ = 0;
    std::uint64_t byteBudget_ = 0;
    std::vector<bool> onPath_;
};

}  // namespace

// Each call builds a fresh parser, so no budget or path state carries over between documents.
Value readBinaryPlist(std::string_view bytes) { return BinaryParser(bytes).parseDocument(); }

}  // namespace pbxtool
