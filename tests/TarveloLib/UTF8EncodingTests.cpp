/*
 * Tests the UTF-8 decoders. The whole-buffer UTF8Encoding functions take a vector, a pointer and
 * length, any byte sequence, or a GenerateFromPointer that yields one byte at a time;
 * UTF8StreamDecoder takes input in pieces and holds back an unfinished sequence until the next
 * piece or finish. Every ill-formed part becomes FFFD. The tests require every path, and every
 * split of the input into pieces, to give the same text. isWellFormed must agree with decoding:
 * bytes are well formed exactly when decoding leaves them unchanged.
 */
#include "TarveloLib/UTF8Encoding.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

using namespace TarveloLib;

namespace {

const std::string FFFD = "\xEF\xBF\xBD";

// Copies the bytes into a vector so the vector overload of encodeBytes runs on the same rows.
std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

// The rows fix how many FFFD each bad part yields. A valid lead followed by too few continuation
// bytes gives one FFFD, and the byte that interrupted it is decoded on its own, so "\xE2\x82" then
// "A" gives FFFD then "A". When the byte after a lead is out of range for it (overlong, surrogate,
// above the last scalar), or the lead can never start a sequence, each byte gives its own FFFD;
// the overlong three-byte row gives three.
TEST(UTF8Encoding, DecodingReplacesIllFormedParts) {
    struct Row {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Row rows[] = {
        {"empty", "", ""},
        {"ASCII", "abc", "abc"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"invalid byte in the middle", "a\xFF" "b", "a" + FFFD + "b"},
        {"cut off at the end", "a\xE2\x82", "a" + FFFD},
        {"lone continuation byte", "\x80", FFFD},
        {"two continuation bytes", "\x80\xBF", FFFD + FFFD},
        {"wrong continuation keeps the next byte", "\xE2\x82" "A", FFFD + "A"},
        {"lead byte interrupted by a lead byte", "\xE2\xC3\xA9", FFFD + "\xC3\xA9"},
        {"overlong two bytes", "\xC0\xAF", FFFD + FFFD},
        {"overlong three bytes", "\xE0\x80\xAF", FFFD + FFFD + FFFD},
        {"overlong four bytes", "\xF0\x80\x80\xAF", FFFD + FFFD + FFFD + FFFD},
        {"surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
        {"last before surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"F5 lead", "\xF5\x80", FFFD + FFFD},
        {"four-byte cut off twice", "\xF0\x9F\x98" "a\xF0\x9F", FFFD + "a" + FFFD},
        {"text after an error survives", "ok\xFEstill here", "ok" + FFFD + "still here"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UTF8Encoding::encodeBytes(bytesOf(row.bytes)), row.expected);
        EXPECT_EQ(UTF8Encoding::encodeBytes(row.bytes.data(), row.bytes.size()), row.expected);
        // std::list has no random access, so encodeSequence is checked on input it can only walk
        // through.
        EXPECT_EQ(UTF8Encoding::encodeSequence(std::list<uint8_t>(row.bytes.begin(), row.bytes.end())), row.expected);
        // The generic, one-scalar-at-a-time path gives the same text.
        EXPECT_EQ(UTF8Encoding::encodeGenerator(GenerateFromPointer<uint8_t>(
                      reinterpret_cast<const uint8_t*>(row.bytes.data()), static_cast<long>(row.bytes.size()))),
                  row.expected);
        EXPECT_EQ(UTF8Encoding::isWellFormed(row.bytes), row.expected == row.bytes);
        // Inside runs of ASCII, which the check passes over a word at a time.
        for (size_t lead : {size_t(8), size_t(13), size_t(16)}) {
            // Leads of 8, 13 and 16 bytes put the row's bytes at different offsets, and the 11
            // trailing bytes leave a partial run at the end.
            const std::string padded = std::string(lead, 'p') + row.bytes + std::string(11, 'q');
            EXPECT_EQ(UTF8Encoding::isWellFormed(padded), row.expected == row.bytes) << "after " << lead;
        }
    }
}

// Skips the surrogates D800 to DFFF, which UTF-8 may not encode. The text of every other scalar
// must be well formed and come back unchanged from both whole decoders.
TEST(UTF8Encoding, EveryScalarRoundTrips) {
    std::string all;
    for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
        if (scalar >= 0xD800 && scalar <= 0xDFFF)
            continue;
        appendScalar(all, scalar);
    }
    EXPECT_TRUE(UTF8Encoding::isWellFormed(all));
    EXPECT_EQ(UTF8Encoding::encodeBytes(all.data(), all.size()), all);
    EXPECT_EQ(UTF8Encoding::encodeGenerator(GenerateFromPointer<uint8_t>(
                  reinterpret_cast<const uint8_t*>(all.data()), static_cast<long>(all.size()))),
              all);
}

TEST(UTF8Encoding, DecodeStringGivesTheBytes) {
    EXPECT_EQ(UTF8Encoding::decodeString("a\xC3\xA9"), (std::vector<uint8_t>{0x61, 0xC3, 0xA9}));
    EXPECT_TRUE(UTF8Encoding::decodeString("").empty());
}

// next yields the element at pos while count is above zero, so a count of zero or below yields
// nothing. Each yield moves pos up and count down by one. Once exhausted, further calls keep
// returning nothing and leave pos where it is.
TEST(GenerateFromPointer, YieldsCountElementsThenNothing) {
    const int values[] = {7, 8, 9};
    GenerateFromPointer<int> none(values, 0);
    EXPECT_EQ(none.next(), std::nullopt);
    GenerateFromPointer<int> negative(values, -1);
    EXPECT_EQ(negative.next(), std::nullopt);

    GenerateFromPointer<int> two(values, 2);
    EXPECT_EQ(two.next(), 7);
    EXPECT_EQ(two.pos, 1);
    EXPECT_EQ(two.count, 1);
    EXPECT_EQ(two.next(), 8);
    EXPECT_EQ(two.next(), std::nullopt);
    EXPECT_EQ(two.next(), std::nullopt);
    EXPECT_EQ(two.pos, 2);
}

// Splits "x", the character, "y", the character at every offset, including 0 and the end. The
// first piece must decode to well-formed text, so a partial sequence is held back rather than
// turned into FFFD, and finish must have nothing left.
TEST(UTF8StreamDecoder, EverySplitOfMultiByteCharacters) {
    const std::string characters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    for (const auto& character : characters) {
        const std::string text = "x" + character + "y" + character;
        for (size_t split = 0; split <= text.size(); ++split) {
            SCOPED_TRACE("character of " + std::to_string(character.size()) + " bytes, split at " +
                         std::to_string(split));
            UTF8StreamDecoder decoder;
            std::string first = decoder.decode(text.data(), split);
            EXPECT_TRUE(UTF8Encoding::isWellFormed(first));
            std::string second = decoder.decode(text.data() + split, text.size() - split);
            std::string rest = decoder.finish();
            EXPECT_EQ(first + second + rest, text);
            EXPECT_EQ(rest, "");
        }
    }
}

// At most three bytes stay pending, because a four-byte sequence completes on its fourth.
TEST(UTF8StreamDecoder, OneByteAtATime) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\r\n";
    UTF8StreamDecoder decoder;
    std::string out;
    for (char byte : text) {
        out += decoder.decode(&byte, 1);
        EXPECT_LE(decoder.pendingCount(), 3u);
    }
    out += decoder.finish();
    EXPECT_EQ(out, text);
}

// Pending bytes that the next piece does not continue become FFFD, and the breaking byte is
// decoded on its own. A sequence still unfinished when input ends becomes FFFD only at finish.
// Empty pieces between the parts of a sequence change nothing.
TEST(UTF8StreamDecoder, InvalidBytesInTheStream) {
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        std::string expected;
    };
    const Row rows[] = {
        {"invalid byte mid-piece", {"ab\xFF" "cd", "ef"}, "ab" + FFFD + "cdef"},
        {"invalid byte starts a piece", {"ab", "\xFF" "cd"}, "ab" + FFFD + "cd"},
        {"sequence broken across pieces", {"a\xE2\x82", "Z"}, "a" + FFFD + "Z"},
        {"sequence broken at the very end", {"a\xE2", "\x82"}, "a" + FFFD},
        {"lone lead byte between pieces", {"a\xC3", "\xC3\xA9"}, "a" + FFFD + "\xC3\xA9"},
        {"surrogate split across pieces", {"\xED", "\xA0\x80"}, FFFD + FFFD + FFFD},
        {"empty pieces in between", {"\xE2", "", "\x82", "", "\xAC"}, "\xE2\x82\xAC"},
        {"nothing at all", {}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UTF8StreamDecoder decoder;
        std::string out;
        for (const auto& piece : row.pieces)
            out += decoder.decode(piece);
        out += decoder.finish();
        EXPECT_EQ(out, row.expected);
    }
}

// A four-byte lead and one continuation stay pending (count 2) until finish turns them into one
// FFFD and clears the state. A second finish gives nothing, and later continuation bytes are not
// joined to the old lead.
TEST(UTF8StreamDecoder, FinishFlushesOnceAndResets) {
    UTF8StreamDecoder decoder;
    EXPECT_EQ(decoder.decode("ok\xF0\x9F"), "ok");
    EXPECT_EQ(decoder.pendingCount(), 2u);
    EXPECT_EQ(decoder.finish(), FFFD);
    EXPECT_EQ(decoder.pendingCount(), 0u);
    EXPECT_EQ(decoder.finish(), "");
    EXPECT_EQ(decoder.decode("\x98\x80"), FFFD + FFFD);  // a new stream: no carry-over
}

TEST(UTF8StreamDecoder, LargePiecesMatchWholeDecoding) {
    // A long text with a mix of characters and bad bytes, read in 4096-byte
    // pieces, decodes exactly like the whole input at once.
    std::string input;
    const std::string parts[] = {"plain ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xE2\x82", "\r\n"};
    // The index (i * 7 + i / 3) % 7 mixes the seven parts in an irregular order, including the bad
    // byte and the cut-off sequence.
    for (int i = 0; i < 20000; ++i)
        input += parts[(i * 7 + i / 3) % 7];
    // Piece sizes of 4096 and 4095 put boundaries at different points of the mix, while 1 and 3
    // split nearly every sequence.
    for (size_t pieceSize : {4096u, 4095u, 1u, 3u}) {
        SCOPED_TRACE(pieceSize);
        UTF8StreamDecoder decoder;
        std::string out;
        for (size_t offset = 0; offset < input.size(); offset += pieceSize)
            out += decoder.decode(input.data() + offset, std::min(pieceSize, input.size() - offset));
        out += decoder.finish();
        EXPECT_EQ(out, UTF8Encoding::encodeBytes(input.data(), input.size()));
        EXPECT_TRUE(UTF8Encoding::isWellFormed(out));
    }
}

TEST(UTF8StreamDecoder, RandomBytesAtRandomSplitsMatchBothWholeDecoders) {
    // Random bytes drawn mostly from lead and continuation ranges, so that
    // broken, overlong and cut-off sequences are common. The streaming
    // decoder, the whole-buffer decoder and the one-scalar-at-a-time decoder
    // must agree on every input.
    uint32_t state = 12345;
    // A linear congruential generator with a fixed seed gives the same inputs on every run, so a
    // failing round can be reproduced from its number. Each draw takes 15 bits from state >> 16.
    auto random = [&state]() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    const uint8_t pool[] = {'a', '\r', '\n', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                            0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i)
            input.push_back(static_cast<char>(pool[random() % sizeof pool]));
        SCOPED_TRACE("round " + std::to_string(round));
        std::string whole = UTF8Encoding::encodeBytes(input.data(), input.size());
        EXPECT_TRUE(UTF8Encoding::isWellFormed(whole));
        EXPECT_EQ(UTF8Encoding::encodeGenerator(GenerateFromPointer<uint8_t>(
                      reinterpret_cast<const uint8_t*>(input.data()), static_cast<long>(input.size()))),
                  whole);
        UTF8StreamDecoder decoder;
        std::string streamed;
        size_t offset = 0;
        while (offset < input.size()) {
            // A draw of 0 makes an empty decode call and leaves offset where it is. The loop ends
            // once later draws have consumed the input.
            size_t piece = std::min<size_t>(random() % 5, input.size() - offset);
            streamed += decoder.decode(input.data() + offset, piece);
            offset += piece;
        }
        streamed += decoder.finish();
        EXPECT_EQ(streamed, whole);
    }
}
