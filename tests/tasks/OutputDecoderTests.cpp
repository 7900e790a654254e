#include "tasks/OutputDecoder.h"

#include "TarveloLib/UTF8Encoding.h"

#include <gtest/gtest.h>

#include <random>

using namespace Tarvelo;

namespace {

// Decodes the bytes cut into pieces at the given positions.
template <typename Decoder>
std::string decodeInPieces(const std::string& bytes, const std::vector<size_t>& cuts) {
    Decoder decoder;
    std::string text;
    size_t start = 0;
    for (size_t cut : cuts) {
        text += decoder.decode(bytes.data() + start, cut - start);
        start = cut;
    }
    text += decoder.decode(bytes.data() + start, bytes.size() - start);
    text += decoder.finish();
    return text;
}

size_t wellFormedPrefixLength(const std::string& bytes) {
    return OutputDecoder::wellFormedPrefixLength(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

} // namespace

TEST(OutputDecoder, GivesWhatTheLibraryStreamDecoderGivesWhereverThePiecesAreCut) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"ASCII", "plain text, longer than eight bytes\n"},
        {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80 end"},
        {"boundary code points", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"invalid lead bytes", "a\x80" "b\xC0\xC1" "c\xF5\xFF"},
        {"overlong and surrogate", "\xE0\x80\x80\xED\xA0\x80\xF0\x80\x80\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80x"},
        {"broken sequences", "\xE2\x82x\xF0\x9F\x9A" "y\xC3"},
        {"truncated at the end", "ok\xF0\x9F\x9A"},
        {"lead byte breaking a sequence", "\xE2\x82\xC3\xA9\xE2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = decodeInPieces<TarveloLib::UTF8StreamDecoder>(c.bytes, {});
        EXPECT_EQ(decodeInPieces<OutputDecoder>(c.bytes, {}), expected);
        // Every single cut and every pair of cuts.
        for (size_t first = 0; first <= c.bytes.size(); ++first) {
            EXPECT_EQ(decodeInPieces<OutputDecoder>(c.bytes, {first}), expected) << "cut at " << first;
            for (size_t second = first; second <= c.bytes.size(); ++second)
                EXPECT_EQ(decodeInPieces<OutputDecoder>(c.bytes, {first, second}), expected)
                    << "cuts at " << first << " and " << second;
        }
    }
}

TEST(OutputDecoder, WellFormedPrefixStopsBeforeTheFirstBadOrIncompleteCharacter) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"all ASCII", "0123456789abcdefg", 17},
        {"complete characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x80", 9},
        {"cut four-byte character", "abc\xF0\x9F\x9A", 3},
        {"bad continuation", "ab\xC3x", 2},
        {"overlong three-byte", "\xE0\x9F\xBF", 0},
        {"surrogate", "a\xED\xA0\x80", 1},
        {"bad byte after long ASCII run", "0123456789abcdef\xFF", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wellFormedPrefixLength(c.bytes), c.expected);
    }
}

// The validator looks at 16 (or 8) bytes at a time: a character, or a bad
// sequence, at every offset of a 32-byte block, with the block's end (or a
// piece's end) cutting the character, must read as the byte-wise rules say.
TEST(OutputDecoder, CharactersAtEveryOffsetOfABlock) {
    struct Sequence {
        const char* name;
        std::string bytes;
        bool wellFormed;
    };
    const std::vector<Sequence> sequences = {
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x9A\x80", true},
        {"lone continuation", "\x80", false},
        {"overlong", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"bad continuation", "\xE2\x28\xA1", false},
        {"overlong two bytes from C1", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x80\x80", false},
        {"overlong four bytes", "\xF0\x80\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"byte FF", "\xFF", false},
        {"three-byte lead cut by ASCII", "\xE2\x82" "a", false},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        for (size_t offset = 0; offset < 32; ++offset) {
            SCOPED_TRACE(offset);
            std::string block(32, 'a');
            block.replace(offset, std::min(sequence.bytes.size(), 32 - offset), sequence.bytes, 0, 32 - offset);
            const bool cut = offset + sequence.bytes.size() > 32;
            const size_t expected = sequence.wellFormed && !cut ? 32 : offset;
            EXPECT_EQ(wellFormedPrefixLength(block), expected);
            // Followed by more ASCII, so the block path sees it too.
            std::string longer = block + std::string(40, 'z');
            if (cut)
                longer = std::string(32, 'a').replace(offset, sequence.bytes.size(), sequence.bytes) + std::string(40, 'z');
            const size_t expectedLonger = sequence.wellFormed ? longer.size() : offset;
            EXPECT_EQ(wellFormedPrefixLength(longer), expectedLonger);
            // After a long ASCII run, so the 64-byte steps reach it at every alignment.
            for (size_t lead : {size_t(64), size_t(77), size_t(131)}) {
                const std::string led = std::string(lead, 'l') + longer;
                EXPECT_EQ(wellFormedPrefixLength(led), lead + expectedLonger) << "after " << lead;
            }
            // Cut into two pieces anywhere: the same text as the library's
            // stream decoder gives.
            const std::string whole = decodeInPieces<TarveloLib::UTF8StreamDecoder>(longer, {});
            for (size_t at = 0; at <= longer.size(); ++at)
                EXPECT_EQ(decodeInPieces<OutputDecoder>(longer, {at}), whole) << "cut at " << at;
        }
    }
}

// The runner looks for job-control notices only in pieces that may hold a
// colon: a colon anywhere (every offset of several 64-byte steps, before
// and after multi-byte characters) must be reported.
TEST(OutputDecoder, ReportsEveryPieceThatMayHoldAColon) {
    for (const std::string& filler : {std::string("a"), std::string("\xC3\xA9")}) {
        for (size_t offset = 0; offset < 160; ++offset) {
            SCOPED_TRACE(offset);
            std::string bytes;
            while (bytes.size() < offset)
                bytes += filler;
            bytes += "sh: no job control in this shell\n";
            while (bytes.size() < 224)
                bytes += filler;
            OutputDecoder decoder;
            std::string text;
            EXPECT_TRUE(decoder.decode(bytes.data(), bytes.size(), text));
            EXPECT_EQ(text, bytes);
            std::string plain(offset + 40, 'x');
            EXPECT_FALSE(decoder.decode(plain.data(), plain.size(), text));
        }
    }
}

namespace {

// The longest prefix of whole, well-formed characters, byte by byte as
// RFC 3629 states the rules: the reference for the decoder's block checks.
size_t referencePrefixLength(const std::string& text) {
    const auto byte = [&text](size_t at) { return static_cast<unsigned char>(text[at]); };
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return i;
        }
        if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high)
            return i;
        for (size_t k = 2; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return i;
        }
        i += length;
    }
    return i;
}

} // namespace

// Texts of ASCII runs, whole characters of every length and stray bytes of
// every value, at random places and lengths: the decoder's prefix is the
// reference's. Reaches the block checks with every kind of fault at every
// alignment, where the table above holds one at a time.
TEST(OutputDecoder, PrefixLengthAgreesWithTheByteWiseRulesOnRandomTexts) {
    std::mt19937 random(20261215);
    const std::vector<std::string> characters = {"\xC3\xA9", "\xDF\xBF", "\xE2\x82\xAC", "\xE0\xA0\x80",
                                                 "\xED\x9F\xBF", "\xEF\xBF\xBD", "\xF0\x90\x80\x80",
                                                 "\xF4\x8F\xBF\xBF", "\xF0\x9F\x9A\x80"};
    std::uniform_int_distribution<int> kind(0, 99), run(0, 70), anyByte(0, 255), parts(1, 12);
    std::uniform_int_distribution<size_t> pick(0, characters.size() - 1);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = parts(random);
        for (int part = 0; part < count; ++part) {
            const int chosen = kind(random);
            if (chosen < 45)
                text.append(static_cast<size_t>(run(random)), static_cast<char>('a' + part));
            else if (chosen < 90)
                text += characters[pick(random)];
            else if (chosen < 95)
                text += characters[pick(random)].substr(0, 1 + static_cast<size_t>(part) % 2);  // cut short
            else
                text += static_cast<char>(anyByte(random));
        }
        ASSERT_EQ(wellFormedPrefixLength(text), referencePrefixLength(text)) << "round " << round;
    }
}
