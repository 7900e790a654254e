/*
 * Table-driven GoogleTest cases pin down the text helpers: path splitting and extensions,
 * separator checks, substring search and replacement, trimming and joining, ASCII lowercasing, the
 * hex hash, percent encoding, hex decoding and the checks applied to outside text. Each test
 * builds an array of rows holding an input and its expected results, then loops over them with
 * SCOPED_TRACE naming the row, so a failure reports which input broke. The search rows treat a CR
 * LF pair and a multi-byte UTF-8 sequence as one character, so a match that starts or ends inside
 * one does not count. The tests share no state and can run in any order.
 */
#include "TarveloLib/TextUtilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TarveloLib;

// Each row checks three functions on one path. Repeated separators collapse ("a//b" gives two
// components), a leading or trailing separator becomes its own "/" component, and the parent of a
// single relative component is empty. For example, "/a/b/" gives the components "/", "a", "b",
// "/", the last component "b" because the trailing separator is skipped, and the parent "/a".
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
    // SCOPED_TRACE attaches the path to every failure raised in this iteration, so the rows need
    // no message of their own.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("path: '") + row.path + "'");
        EXPECT_EQ(pathComponentsList(row.path), row.components);
        EXPECT_EQ(pathLastComponent(row.path), row.last);
        EXPECT_EQ(pathDeletingLastComponent(row.path), row.parent);
    }
}

// A trailing separator is dropped before the dot is sought, so "name.json/" gives "name" and
// "json". A leading dot alone is not an extension. A trailing dot gives an empty extension but is
// still removed from the stem: "name." gives "name".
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

// An empty path neither starts nor ends with a separator, while "/" does both.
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

// The ending is compared by characters, not bytes. An empty ending matches, even on empty text. An
// ending that begins inside a CR LF pair or a multi-byte sequence does not match, so "\n" is not
// an ending of "line\r\n" but "\r\n" is.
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

// Unlike endsWithText, an empty find is reported as not found, even in empty text. A lone CR or LF
// is not found inside a CR LF pair, but a CR standing alone is. The last row requires the search
// to go on after a partial match: in "aab" the first "a" starts a failed attempt, yet "ab" is
// still found.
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

// Replacement scans left to right and resumes after each replaced span, so matches never overlap
// and inserted text is not searched again. "aaaa" with "aa" to "a" gives "aa", not "a", and "ab"
// with "a" to "aa" gives "aab". An empty find leaves the text unchanged.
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

// Trimming removes blank, tab, CR and LF at both ends. It keeps vertical tab and form feed and
// leaves inner spacing alone.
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

    // The separator goes only between pieces, so an empty list gives empty text and a single piece
    // comes back as it is.
    EXPECT_EQ(joined({}, ", "), "");
    EXPECT_EQ(joined({"a"}, ", "), "a");
    EXPECT_EQ(joined({"a", "b", "c"}, "&"), "a&b&c");
    // Empty pieces keep their place: a leading empty piece is not swallowed.
    EXPECT_EQ(joined({"", "b", ""}, ","), ",b,");
}

// All pieces but the last two are separated by ", ". The given word, with a blank on each side,
// goes before the last piece, and no comma precedes it. With "or", four versions give "5.1, 5.0,
// 4.2 or 3.1".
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

// Only the bytes 'A' to 'Z' change. The neighbour row checks the bytes just outside both letter
// ranges. Bytes from 0x80 up are copied whether or not they form UTF-8.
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

// The names made from it stay where they are in every version: the values
// of the 64-bit FNV-1a hash, whatever the bytes (non-ASCII, NUL).
TEST(TextPieces, StableHashHexIsTheFnv1aHashInSixteenDigits) {
    // The NUL row gives the length explicitly. Built from a plain literal, the string would stop
    // at the NUL and hash the empty text instead.
    const std::pair<std::string, std::string> rows[] = {
        {"", "cbf29ce484222325"},
        {"a", "af63dc4c8601ec8c"},
        {"foobar", "85944171f73967e8"},
        {std::string("\0", 1), "af63bd4c8601b7df"},
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(stableHashHex(text), expected) << text;
}

// The first call turns each CR LF pair into one LF and leaves the lone CR in "b\rc" untouched. The
// second call then turns that lone CR into LF.
TEST(TextSearch, LineBreakNormalisationInTwoSteps) {
    std::string text = "a\r\nb\rc";
    std::string once = replacingAll(text, "\r\n", "\n");
    EXPECT_EQ(replacingAll(once, "\r", "\n"), "a\nb\nc");
}

// Query characters pass: letters, digits, "/?=&" and the safe punctuation. Every other byte is
// written as "%" and two upper-case hex digits, including blank and plus, so "a b+c" gives
// "a%20b%2Bc".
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

// Checks all 256 single bytes against one rule. Bytes up to 0x20, bytes from 0x80 up and the
// listed punctuation are encoded, and every other byte passes unchanged. The expectation comes
// from snprintf with "%%%02X"; byte 32, for example, gives "%20".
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

// Digits are taken in pairs, in either case. Odd length or any non-digit, even in a later pair,
// gives nothing. Empty text gives an empty byte list, which is not the same as nothing.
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

// Checks of outside text run in one pass and constant stack: a value of
// 100,000 characters (which overflowed the stack of a recursive pattern
// matcher) and a NUL byte are answered like any other value.
TEST(OutsideTextChecks, CharacterSetsAddressesAndLongValues) {
    // Being constexpr, the set is built at compile time. The pattern's ranges cover letters and
    // digits, and the trailing "-" stands for itself, as contains('-') shows.
    constexpr CharacterSet folder("A-Za-z0-9._-");
    EXPECT_TRUE(folder.containsAll("My_folder-2.txt"));
    EXPECT_TRUE(folder.containsAll(""));
    EXPECT_TRUE(folder.contains('-'));
    EXPECT_FALSE(folder.contains('/'));
    // The explicit length keeps the NUL inside the text; the NUL must make containsAll false.
    EXPECT_FALSE(folder.containsAll(std::string("a\0b", 3)));
    EXPECT_FALSE(folder.containsAll("caf\xC3\xA9"));
    EXPECT_TRUE(folder.containsAll(std::string(100000, 'a')));
    EXPECT_FALSE(folder.containsAll(std::string(100000, 'a') + " "));

    const std::string huge(100000, '1');
    struct Row {
        const char* name;
        std::string text;
        bool ipv4;
        bool ipv6;
        bool https;          // without a path
        bool httpsWithPath;  // with one
    };
    const Row rows[] = {
        {"IPv4", "192.0.2.10", true, false, false, false},
        {"IPv4 with leading zeros", "010.000.002.001", true, false, false, false},
        {"IPv4 group above 255", "256.1.1.1", false, false, false, false},
        {"IPv4 of three groups", "1.2.3", false, false, false, false},
        {"IPv4 of five groups", "1.2.3.4.5", false, false, false, false},
        {"IPv4 with an empty group", "1..2.3", false, false, false, false},
        {"IPv4 with a trailing dot", "1.2.3.4.", false, false, false, false},
        {"IPv6 link-local", "fe80::1", false, true, false, false},
        {"IPv6 loopback", "::1", false, true, false, false},
        {"IPv6 mapped IPv4", "::ffff:192.0.2.1", false, true, false, false},
        {"IPv6 in brackets", "[fe80::1]", false, false, false, false},
        {"IPv6 with a zone", "fe80::1%eth0", false, false, false, false},
        {"colons that are no address", "aa:bb:cc", false, false, false, false},
        {"two double colons", "1::2::3", false, false, false, false},
        {"https host", "https://example.com", false, false, true, true},
        {"https host and port", "https://example.com:8443", false, false, true, true},
        {"https with a path", "https://download.example/swift/x_1.0~b", false, false, false, true},
        {"https port of six digits", "https://example.com:123456", false, false, false, false},
        {"https empty port", "https://example.com:", false, false, false, false},
        {"https empty host", "https://:80", false, false, false, false},
        {"http", "http://example.com", false, false, false, false},
        {"https with a query", "https://example.com/a?b", false, false, false, false},
        {"https with a blank", "https://example.com/a b", false, false, false, false},
        {"empty", "", false, false, false, false},
        {"NUL after an IPv4", std::string("1.2.3.4\0", 8), false, false, false, false},
        {"NUL after an IPv6", std::string("::1\0", 4), false, false, false, false},
        {"NUL in an https path", std::string("https://example.com/a\0b", 23), false, false, false, false},
        {"100,000 digits", huge, false, false, false, false},
        {"100,000 colons", std::string(100000, ':'), false, false, false, false},
        {"https with a host of 100,000 characters", "https://" + huge, false, false, true, true},
        {"https with a path of 100,000 characters", "https://a/" + huge, false, false, false, true},
    };
    // Every predicate runs on every row, so each row also proves, for example, that an IPv4 text
    // is not taken for an IPv6 one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isIPv4AddressText(row.text), row.ipv4);
        EXPECT_EQ(isIPv6AddressText(row.text), row.ipv6);
        EXPECT_EQ(isPlainHttpsAddress(row.text, false), row.https);
        EXPECT_EQ(isPlainHttpsAddress(row.text, true), row.httpsWithPath);
    }
}
