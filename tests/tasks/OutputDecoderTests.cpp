#include "tasks/OutputDecoder.h"

#include "TarveloLib/UTF8Encoding.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(OutputDecoder::wellFormedPrefixLength(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                                        c.bytes.size()),
                  c.expected);
    }
}
