// Values shown in alerts and task lines are cut to a length a window can lay
// out at once, at character boundaries.
#include "TarveloLib/DisplayText.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

size_t characters(const std::string& text) {
    size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

} // namespace

TEST(DisplayTextTest, LongValuesAreElidedInTheMiddleAtCharacterBoundaries) {
    struct Case {
        const char* name;
        std::string text;
        size_t limit;
        std::string expected;
    };
    const std::string e = "\xC3\xA9";              // é, two bytes
    const std::string clef = "\xF0\x9D\x84\x9E";   // four bytes
    const std::vector<Case> cases = {
        {"empty", "", 10, ""},
        {"short", "abc", 10, "abc"},
        {"exactly the limit", "abcdefghij", 10, "abcdefghij"},
        {"one over", "abcdefghijk", 10, "abcde\u2026hijk"},
        {"two-byte characters count once", e + e + e + e + e + e, 6, e + e + e + e + e + e},
        {"cut between two-byte characters", e + e + e + e + e + e + e, 6, e + e + e + "\u2026" + e + e},
        {"four-byte characters", clef + clef + clef + "x" + clef + clef, 5, clef + clef + "\u2026" + clef + clef},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = TarveloLib::elidedForDisplay(c.text, c.limit);
        EXPECT_EQ(shown, c.expected);
        EXPECT_LE(characters(shown), c.limit);
    }
}

TEST(DisplayTextTest, EveryLongValueOfAMessageIsCutAndTheWordsAroundStay) {
    const std::string path = "/home/u/" + std::string(4 << 20, 'p') + "/userdefaults.json";
    const std::string message = "The remembered settings file " + path + " could not be read: it is not valid JSON.";
    const auto start = std::chrono::steady_clock::now();
    const std::string shown = TarveloLib::elidedValuesForDisplay(message);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "not linear";
    EXPECT_LE(shown.size(), 400u);
    EXPECT_EQ(shown.rfind("The remembered settings file /home/u/ppp", 0), 0u) << shown;
    EXPECT_NE(shown.find("\u2026"), std::string::npos);
    EXPECT_NE(shown.find("p/userdefaults.json could not be read: it is not valid JSON."), std::string::npos) << shown;

    // Many short words: the whole message is cut instead.
    std::string words;
    for (int i = 0; i < 100000; ++i)
        words += "word ";
    EXPECT_LE(characters(TarveloLib::elidedValuesForDisplay(words)), TarveloLib::kDisplayMessageLimit);
    EXPECT_EQ(TarveloLib::elidedValuesForDisplay("short\nlines stay"), "short\nlines stay");
}

// Nothing of a value is hidden in a sentence, and nothing cuts it short: a
// NUL, a control character or a byte that is not UTF-8 shows as its number;
// well-formed text, line breaks kept or not, stays as it is.
TEST(DisplayTextTest, ControlCharactersAndBytesOutsideUTF8AreShownByTheirValues) {
    struct Case {
        const char* name;
        std::string text;
        bool keepLineBreaks;
        std::string expected;
    };
    const std::string e = "\xC3\xA9";
    const std::string clef = "\xF0\x9D\x84\x9E";
    const std::vector<Case> cases = {
        {"plain", "abc " + e + clef, false, "abc " + e + clef},
        {"NUL", std::string("p\0 2", 4), false, "p\\u0000 2"},
        {"escape and delete", "a\x1b[0m\x7f", false, "a\\u001b[0m\\u007f"},
        {"line breaks shown", "a\nb\r\tc", false, "a\\u000ab\\u000d\\u0009c"},
        {"line breaks kept", "a\nb\r\tc\x01", true, "a\nb\r\tc\\u0001"},
        {"Latin-1 byte", "caf\xe9!", false, "caf\\xe9!"},
        {"lone continuation and invalid leads", "\x80\xc0\xff", true, "\\x80\\xc0\\xff"},
        {"cut sequence at the end", "ab\xe2\x82", false, "ab\\xe2\\x82"},
        {"sequence broken by ASCII", "\xe2\x82" "a", false, "\\xe2\\x82a"},
        {"surrogate and overlong", "\xed\xa0\x80\xe0\x80\x80", false, "\\xed\\xa0\\x80\\xe0\\x80\\x80"},
        {"empty", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TarveloLib::visibleText(c.text, c.keepLineBreaks), c.expected);
    }
}
