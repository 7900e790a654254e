/*
 * Tests UUID. Random identifiers must be version 4 with the standard variant, distinct, and read
 * back from their own text. Given bytes must appear unchanged and as lower-case hyphenated text.
 * initWithText must accept only the 36-character hyphenated form, in either case.
 */
#include "TarveloLib/UUID.h"

#include <gtest/gtest.h>

#include <set>

using TarveloLib::UUID;

namespace {

// Requires 36 characters, hyphens at 8, 13, 18 and 23, and lower-case hex digits everywhere else,
// so upper-case output fails the check.
bool hasTextShape(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (size_t index = 0; index < text.size(); ++index) {
        char ch = text[index];
        bool hyphenPlace = index == 8 || index == 13 || index == 18 || index == 23;
        if (hyphenPlace ? ch != '-' : !((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')))
            return false;
    }
    return true;
}

} // namespace

TEST(UUID, RandomIdentifiersAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        UUID id = UUID::initRandom();
        std::string text = id.text();
        SCOPED_TRACE(text);
        EXPECT_TRUE(hasTextShape(text));
        // The version is the high nibble of byte 6. The variant requires the top two bits of byte
        // 8 to be binary 10.
        EXPECT_EQ(id.uuid[6] >> 4, 4);          // version
        EXPECT_EQ(id.uuid[8] & 0xC0, 0x80);     // variant
        // insert reports false for a text already seen, so any repeat among the 100 identifiers
        // fails.
        EXPECT_TRUE(seen.insert(text).second);
        EXPECT_EQ(UUID::initWithText(text), id);
    }
}

TEST(UUID, BytesAndTextAgree) {
    const std::array<uint8_t, 16> bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                        0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    UUID id = UUID::initWithBytes(bytes);
    EXPECT_EQ(id.uuid, bytes);
    EXPECT_EQ(id.text(), "01234567-89ab-cdef-fedc-ba9876543210");
}

TEST(UUID, ParsingText) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> expected;  // the text form, or nothing
    };
    const Row rows[] = {
        {"lower case", "01234567-89ab-cdef-fedc-ba9876543210", "01234567-89ab-cdef-fedc-ba9876543210"},
        {"upper case", "01234567-89AB-CDEF-FEDC-BA9876543210", "01234567-89ab-cdef-fedc-ba9876543210"},
        {"nil", "00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        {"empty", "", std::nullopt},
        {"too short", "01234567-89ab-cdef-fedc-ba987654321", std::nullopt},
        {"too long", "01234567-89ab-cdef-fedc-ba98765432100", std::nullopt},
        {"hyphen misplaced", "0123456-789ab-cdef-fedc-ba9876543210", std::nullopt},
        {"not hexadecimal", "0123456g-89ab-cdef-fedc-ba9876543210", std::nullopt},
        {"braces", "{1234567-89ab-cdef-fedc-ba987654321}", std::nullopt},
        {"embedded NUL", std::string("01234567-89ab-cdef-fedc-ba98765432\0" "0", 36), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // ASSERT_EQ ends the whole test at the first mismatch, so later rows go unchecked.
        // Upper-case input is accepted, but text() gives lower case.
        std::optional<UUID> id = UUID::initWithText(row.text);
        ASSERT_EQ(id.has_value(), row.expected.has_value());
        if (id) {
            EXPECT_EQ(id->text(), *row.expected);
        }
    }
}
