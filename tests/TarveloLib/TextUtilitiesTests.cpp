#include "TarveloLib/TextUtilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TarveloLib;

TEST(PathComponents, ComponentsLastComponentAndParent) {
    struct Row {
        const char* path;
        std::vector<std::string> components;
        const char* last;
        const char* parent;
    };
    const Row rows[] = {
        {"", {}, "", ""},
        {"/", {"/"}, "/", "/"},
        {"//", {"/"}, "/", "/"},
        {"/a", {"/", "a"}, "a", "/"},
        {"a/", {"a", "/"}, "a", ""},
        {"a//b", {"a", "b"}, "b", "a"},
        {"/a/b/", {"/", "a", "b", "/"}, "b", "/a"},
        {"/usr/bin/zsh", {"/", "usr", "bin", "zsh"}, "zsh", "/usr/bin"},
        {"a", {"a"}, "a", ""},
        {"a/b/c", {"a", "b", "c"}, "c", "a/b"},
        {"//a//b//", {"/", "a", "b", "/"}, "b", "/a"},
        {"/\xC3\xA9t\xC3\xA9/caf\xC3\xA9", {"/", "\xC3\xA9t\xC3\xA9", "caf\xC3\xA9"}, "caf\xC3\xA9", "/\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("path: '") + row.path + "'");
        EXPECT_EQ(pathComponentsList(row.path), row.components);
        EXPECT_EQ(pathLastComponent(row.path), row.last);
        EXPECT_EQ(pathDeletingLastComponent(row.path), row.parent);
    }
}

TEST(PathComponents, Extensions) {
    struct Row {
        const char* path;
        const char* withoutExtension;
        const char* extension;
    };
    const Row rows[] = {
        {"Package.swift", "Package", "swift"},
        {"file.tar.gz", "file.tar", "gz"},
        {"name.json/", "name", "json"},
        {".profile", ".profile", ""},
        {"dir/", "dir", ""},
        {"///", "///", ""},
        {"", "", ""},
        {"name.", "name", ""},
        {"/p/Package.swift", "/p/Package", "swift"},
        {"https://github.com/org/repo.git", "https://github.com/org/repo", "git"},
        // The search for "." stops at the last separator: an earlier
        // component's dot is not the extension of the last one.
        {"a.b/c", "a.b/c", ""},
        {"https://github.com/org/repo", "https://github.com/org/repo", ""},
        {"dir.d/", "dir", "d"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("path: '") + row.path + "'");
        EXPECT_EQ(pathDeletingExtension(row.path), row.withoutExtension);
        EXPECT_EQ(pathExtensionText(row.path), row.extension);
    }
}

TEST(PathComponents, Separators) {
    struct Row {
        const char* path;
        bool starts;
        bool ends;
    };
    const Row rows[] = {
        {"", false, false}, {"/", true, true}, {"/a", true, false}, {"a/", false, true}, {"a", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("path: '") + row.path + "'");
        EXPECT_EQ(pathStartsWithSeparator(row.path), row.starts);
        EXPECT_EQ(pathEndsWithSeparator(row.path), row.ends);
    }
}

TEST(TextSearch, EndsWithText) {
    struct Row {
        const char* name;
        std::string text;
        std::string ending;
        bool expected;
    };
    const Row rows[] = {
        {"plain", "Package.swift", ".swift", true},
        {"whole text", "abc", "abc", true},
        {"empty ending", "abc", "", true},
        {"empty ending, empty text", "", "", true},
        {"longer ending", "bc", "abc", false},
        {"mismatch", "abc", "abd", false},
        {"LF of a CR LF pair is not a character", "line\r\n", "\n", false},
        {"CR LF pair as a whole", "line\r\n", "\r\n", true},
        {"multi-byte character", "caf\xC3\xA9", "\xC3\xA9", true},
        {"continuation byte is not a character", "caf\xC3\xA9", "\xA9", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(endsWithText(row.text, row.ending), row.expected);
    }
}

TEST(TextSearch, ContainsText) {
    struct Row {
        const char* name;
        std::string text;
        std::string find;
        bool expected;
    };
    const Row rows[] = {
        {"empty find", "abc", "", false},
        {"empty find and text", "", "", false},
        {"found in the middle", "swift build", "t b", true},
        {"case-sensitive", "Swift", "swift", false},
        {"not found", "abc", "abd", false},
        {"find longer than text", "ab", "abc", false},
        {"whole text", "abc", "abc", true},
        {"CR alone is not inside a CR LF pair", "a\r\nb", "\r", false},
        {"LF alone is not inside a CR LF pair", "a\r\nb", "\n", false},
        {"CR LF pair", "a\r\nb", "\r\n", true},
        {"lone CR", "a\rb", "\r", true},
        {"multi-byte", "caf\xC3\xA9 au lait", "\xC3\xA9 au", true},
        {"lead byte alone is not a character", "caf\xE2\x82\xAC", "\xE2\x82", false},
        {"match after a false start", "aab", "ab", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(containsText(row.text, row.find), row.expected);
    }
}

TEST(TextSearch, ReplacingAll) {
    struct Row {
        const char* name;
        std::string text;
        std::string find;
        std::string replacement;
        std::string expected;
    };
    const Row rows[] = {
        {"empty find", "abc", "", "x", "abc"},
        {"empty text", "", "a", "x", ""},
        {"no rescan", "aaaa", "aa", "a", "aa"},
        {"left to right, no overlap", "aaa", "aa", "b", "ba"},
        {"replacement is not searched again", "ab", "a", "aa", "aab"},
        {"CR LF to LF", "a\r\nb\rc", "\r\n", "\n", "a\nb\rc"},
        {"CR does not split CR LF", "a\r\nb\rc", "\r", "\n", "a\r\nb\nc"},
        {"removal", "a-b-c", "-", "", "abc"},
        {"multi-byte", "caf\xC3\xA9", "\xC3\xA9", "e", "cafe"},
        {"at both ends", "xaxbx", "x", "--", "--a--b--"},
        {"partial match at the end", "abca", "ab", "X", "Xca"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(replacingAll(row.text, row.find, row.replacement), row.expected);
    }
}

TEST(TextPieces, TrimmedAndJoined) {
    const std::pair<std::string, std::string> trims[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\tkey = value \r\n", "key = value"},
        {"inner  space", "inner  space"},
        {"\vform feed stays\f", "\vform feed stays\f"},
    };
    for (const auto& [text, expected] : trims)
        EXPECT_EQ(trimmed(text), expected) << text;

    EXPECT_EQ(joined({}, ", "), "");
    EXPECT_EQ(joined({"a"}, ", "), "a");
    EXPECT_EQ(joined({"a", "b", "c"}, "&"), "a&b&c");
    // Empty pieces keep their place: a leading empty piece is not swallowed.
    EXPECT_EQ(joined({"", "b", ""}, ","), ",b,");
}

TEST(TextPieces, JoinedAsListPutsTheWordBeforeTheLastPiece) {
    const struct {
        std::vector<std::string> pieces;
        const char* lastJoin;
        const char* expected;
    } rows[] = {
        {{}, "and", ""},
        {{"a"}, "and", "a"},
        {{"a", "b"}, "and", "a and b"},
        {{"a", "b", "c"}, "and", "a, b and c"},
        {{"5.1", "5.0", "4.2", "3.1"}, "or", "5.1, 5.0, 4.2 or 3.1"},
        {{"\"x, y\"", "z"}, "and", "\"x, y\" and z"},  // commas inside a piece are left alone
    };
    for (const auto& row : rows)
        EXPECT_EQ(joinedAsList(row.pieces, row.lastJoin), row.expected) << joined(row.pieces, "|");
}

TEST(TextPieces, AsciiLowercasedLowersOnlyAToZ) {
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"Vapor KITURA 2", "vapor kitura 2"},
        {"@[`{AZaz", "@[`{azaz"},  // the neighbours of the two letter ranges
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // "ÉTÉ": the multi-byte letters stay
        {"\xC0\xDE\xFF", "\xC0\xDE\xFF"},  // bytes of another encoding stay as well
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(asciiLowercased(text), expected) << text;
}

TEST(TextSearch, LineBreakNormalisationInTwoSteps) {
    std::string text = "a\r\nb\rc";
    std::string once = replacingAll(text, "\r\n", "\n");
    EXPECT_EQ(replacingAll(once, "\r", "\n"), "a\nb\nc");
}

TEST(TextEncoding, PercentEncoded) {
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        {"space and plus", "a b+c", "a%20b%2Bc"},
        {"non-ASCII", "\xC3\xA9", "%C3%A9"},
        {"query characters pass", "/?=&", "/?=&"},
        {"empty", "", ""},
        {"deployment type name", "generic ubuntu 16.04", "generic%20ubuntu%2016.04"},
        {"safe punctuation", "!&'()*,-.;=?@_", "!&'()*,-.;=?@_"},
        {"encoded punctuation", "\"#$%:<>[\\]^`{|}~", "%22%23%24%25%3A%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E"},
        {"controls and DEL", std::string("\x00\x1F\x7F", 3), "%00%1F\x7F"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(percentEncoded(row.text), row.expected);
    }
}

TEST(TextEncoding, PercentEncodedByteSetIsExact) {
    const std::string encodedPunctuation = "\"#$%+:<>[\\]^`{|}~";
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        char ch = static_cast<char>(byte);
        bool shouldEncode = byte <= 0x20 || byte >= 0x80 || encodedPunctuation.find(ch) != std::string::npos;
        std::string result = percentEncoded(std::string(1, ch));
        if (shouldEncode) {
            char expected[4];
            snprintf(expected, sizeof expected, "%%%02X", byte);
            EXPECT_EQ(result, expected);
        } else {
            EXPECT_EQ(result, std::string(1, ch));
        }
    }
}

TEST(TextEncoding, DecodeHex) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::vector<uint8_t>> expected;
    };
    const Row rows[] = {
        {"mixed case", "0aFF", std::vector<uint8_t>{0x0A, 0xFF}},
        {"empty", "", std::vector<uint8_t>{}},
        {"odd length", "0aF", std::nullopt},
        {"not digits", "zz", std::nullopt},
        {"non-digit in second pair", "00g0", std::nullopt},
        {"commit hash", "0123456789abcdefABCDEF0123456789abcdef01",
         std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xAB, 0xCD,
                              0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01}},
        {"non-ASCII", "\xC3\xA9", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decodeHex(row.text), row.expected);
    }
}
