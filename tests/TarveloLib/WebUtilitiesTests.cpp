/*
 * Tests the web helpers: HTML escaping, percent decoding, Authorization header parameters,
 * millisecond and second conversion, date formatting and Unicode scalar classes. Failing
 * formatDate calls must throw a TarveloError of kind systemError that carries an errno value. One
 * test changes the process's LC_TIME and restores it before asserting, so later tests see the
 * original locale.
 */
#include "TarveloLib/WebUtilities.h"

#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

using namespace TarveloLib;

// The five markup characters become entities. U+0000, U+0001 and U+0008 become hex references,
// while tab, vertical tab and U+001F pass. DEL and every scalar above it become decimal
// references. "<br>" goes before each line ending, with a CR LF pair counted as one, and an
// ill-formed byte becomes "&#65533;".
TEST(WebText, HtmlEncoded) {
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        {"empty", "", ""},
        {"plain", "Hello, world", "Hello, world"},
        {"markup characters", "<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
        {"less-than, e acute and U+0001", "<\xC3\xA9\x01", "&lt;&#233;&#x1;"},
        {"U+0000 and U+0008", std::string("\0\x08", 2), "&#x0;&#x8;"},
        {"tab and other controls pass", "\t\x0B\x1F", "\t\x0B\x1F"},
        {"DEL and above are decimal", "\x7F\xE2\x82\xAC\xF0\x9F\x98\x80", "&#127;&#8364;&#128512;"},
        {"CR LF gives one break", "a\r\nb", "a<br>\r\nb"},
        {"LF CR gives two breaks", "a\n\rb", "a<br>\n<br>\rb"},
        {"lone LF", "a\nb", "a<br>\nb"},
        {"ill-formed byte", "a\xFF" "b", "a&#65533;b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(htmlEncoded(row.text), row.expected);
    }
}

// "+" becomes a blank, and "%" with two hex digits in either case becomes a byte. A cut-off or
// non-hex escape, or a result that is not well-formed UTF-8, gives nothing. Output stops at a
// decoded zero byte, and bad bytes after it are ignored.
TEST(WebText, PercentDecoded) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"empty", "", ""},
        {"plus is a space", "+", " "},
        {"e acute", "%C3%A9", "\xC3\xA9"},
        {"lower-case digits", "%c3%a9", "\xC3\xA9"},
        {"mixed", "a+b%2Bc%2fd", "a b+c/d"},
        {"percent at the end", "abc%", std::nullopt},
        {"one digit at the end", "abc%4", std::nullopt},
        {"not hexadecimal", "%zz", std::nullopt},
        {"one digit then text", "%4g", std::nullopt},
        {"not UTF-8", "%FF", std::nullopt},
        {"cut-off sequence", "%C3", std::nullopt},
        {"ends at a zero byte", "ab%00cd", "ab"},
        {"bad bytes after a zero byte are ignored", "ab%00%FF", "ab"},
        {"raw UTF-8 passes", "caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(percentDecoded(row.text), row.expected);
    }
}

// A name matches only where a parameter begins, so "nonce" is not found inside "cnonce" or inside
// a quoted value. A quoted value runs to its closing quote, or to the end when there is none. An
// unquoted value runs to the next comma and keeps its blanks. Names are case-sensitive, and the
// first occurrence wins.
TEST(WebText, HeaderParameterValue) {
    struct Row {
        const char* name;
        std::string header;
        std::string parameter;
        std::optional<std::string> expected;
    };
    const std::string digest =
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
        "response=\"6629fae49393a05397450978507c4ef1\"";
    const Row rows[] = {
        {"quoted", digest, "username", "Mufasa"},
        {"unquoted", digest, "qop", "auth"},
        {"unquoted last", "a=1, b=2", "b", "2"},
        {"missing", digest, "opaque", std::nullopt},
        {"nonce is not found inside cnonce", "Digest cnonce=\"client\", nonce=\"server\"", "nonce", "server"},
        {"cnonce still found", "Digest cnonce=\"client\", nonce=\"server\"", "cnonce", "client"},
        {"only cnonce present", "Digest cnonce=\"client\"", "nonce", std::nullopt},
        {"name inside a quoted value", "Digest username=\"x, nonce=evil\", nonce=\"real\"", "nonce", "real"},
        {"quoted value without a closing quote", "Digest realm=\"open, to the end", "realm", "open, to the end"},
        {"unquoted value keeps blanks", "Digest nc= 0001 , qop=auth", "nc", " 0001 "},
        {"empty at the end", "Digest nonce=", "nonce", ""},
        {"empty before a comma", "a=, b=2", "a", ""},
        {"empty quoted", "a=\"\", b=2", "a", ""},
        {"case-sensitive", "Digest Nonce=\"x\"", "nonce", std::nullopt},
        {"first of two", "a=1, a=2", "a", "1"},
        {"name at the very start", "nonce=abc", "nonce", "abc"},
        {"quote inside unquoted value", "a=x\"y, b=1", "a", "x\"y"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(headerParameterValue(row.header, row.parameter), row.expected);
    }
}

// A header that does not start with "Digest" and a blank gives an empty map. Otherwise the map
// holds "type" with "Digest" plus each recognised field present.
TEST(WebText, DigestAuthorizationFields) {
    using Fields = std::map<std::string, std::string>;
    struct Row {
        const char* name;
        std::string header;
        Fields expected;
    };
    const Row rows[] = {
        {"no Digest word", "Basic username=\"bob\"", {}},
        {"Digest without a blank", "Digest", {}},
        {"empty", "", {}},
        {"all fields",
         "Digest username=\"Mufasa\", realm=\"r\", nonce=\"n\", uri=\"/i\", qop=auth, nc=00000001, "
         "cnonce=\"c\", response=\"x\", algorithm=MD5, opaque=\"o\"",
         {{"type", "Digest"},
          {"username", "Mufasa"},
          {"realm", "r"},
          {"nonce", "n"},
          {"uri", "/i"},
          {"qop", "auth"},
          {"nc", "00000001"},
          {"cnonce", "c"},
          {"response", "x"},
          {"algorithm", "MD5"}}},
        {"some fields", "Digest username=\"u\"", {{"type", "Digest"}, {"username", "u"}}},
        {"cnonce before nonce", "Digest cnonce=\"c\", nonce=\"n\"",
         {{"type", "Digest"}, {"cnonce", "c"}, {"nonce", "n"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(digestAuthorizationFields(row.header), row.expected);
    }
}

// The conversion cuts toward zero: -1500 ms is -1.5 s, which gives -1, not -2. Values beyond the
// int64 range saturate at its limits, and NaN gives 0.
TEST(WebTime, ConversionsCutTowardZero) {
    struct Row {
        const char* name;
        double milliseconds;
        int64_t seconds;
    };
    const Row rows[] = {
        {"zero", 0, 0},
        {"just below a second", 999.9, 0},
        {"whole", 1500, 1},
        {"negative cuts toward zero", -1500, -1},
        {"large", 1.7e12, 1700000000},
        {"too large saturates", 1e300, std::numeric_limits<int64_t>::max()},
        {"too small saturates", -1e300, std::numeric_limits<int64_t>::min()},
        {"NaN", std::nan(""), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(secondsFromMilliseconds(row.milliseconds), row.seconds);
    }
    EXPECT_EQ(millisecondsFromSeconds(42), 42000.0);
    EXPECT_EQ(millisecondsFromSeconds(-3), -3000.0);
}

// The result must be a whole number no earlier than a system_clock reading taken just before it,
// and less than a minute after that reading.
TEST(WebTime, CurrentTimeIsWholeMillisecondsNearTheClock) {
    double before = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    double now = currentTimeMilliseconds();
    EXPECT_EQ(now, std::floor(now));
    EXPECT_GE(now, before);
    EXPECT_LT(now - before, 60000.0);
}

// Output uses UTC and C-locale names whatever timezone or locale is passed. The sub-second part is
// dropped, so the 999 ms row shows the same second as the whole one.
TEST(WebTime, FormatDate) {
    struct Row {
        const char* name;
        double milliseconds;
        std::string format;
        std::optional<std::string> timezone;
        const char* expected;
    };
    const Row rows[] = {
        {"epoch", 0, "%Y-%m-%d %H:%M:%S", std::nullopt, "1970-01-01 00:00:00"},
        {"milliseconds are cut", 1700000000999.0, "%Y-%m-%dT%H:%M:%SZ", std::nullopt, "2023-11-14T22:13:20Z"},
        {"C locale names", 1700000000000.0, "%a, %d %b %Y", std::nullopt, "Tue, 14 Nov 2023"},
        {"time zone is ignored", 0, "%H:%M", std::string("Europe/Paris"), "00:00"},
        {"before the epoch", -86400000.0, "%Y-%m-%d", std::nullopt, "1969-12-31"},
        {"literal text", 0, "year %Y", std::nullopt, "year 1970"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(formatDate(row.milliseconds, row.format, row.timezone, std::string("fr_FR")), row.expected);
    }
}

// The code is the errno value. The message is strerror's text followed by a fixed suffix. An empty
// format gives EINVAL, output too long for the buffer ERANGE, and an instant beyond the calendar
// EOVERFLOW.
TEST(WebTime, FormatDateThatCannotBeFormattedThrows) {
    struct Row {
        const char* name;
        double milliseconds;
        std::string format;
        int expectedCode;
    };
    const Row rows[] = {
        {"empty format", 0, "", EINVAL},
        {"longer than the buffer", 0, std::string(1024, 'x'), ERANGE},
        {"time beyond the calendar", 1e300, "%Y", EOVERFLOW},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            formatDate(row.milliseconds, row.format);
            ADD_FAILURE() << "no error";
        } catch (const TarveloError& error) {
            EXPECT_EQ(error.kind(), TarveloError::Kind::systemError);
            EXPECT_EQ(error.code(), row.expectedCode);
            EXPECT_EQ(error.message(), std::string(std::strerror(row.expectedCode)) +
                                           " Utilities formatDate(_:format:timezone:locale:) 468");
        }
    }
    // Exactly 1023 bytes still fit.
    EXPECT_EQ(formatDate(0, std::string(1023, 'x')).size(), 1023u);
}

// setlocale's returned name is copied because a later setlocale call may overwrite it. The test
// formats under a German or French LC_TIME and still expects English names. If neither locale
// exists, both calls fail, the locale is left unchanged and the test is skipped.
TEST(WebTime, FormatDateIgnoresTheProcessLocale) {
    const char* previous = std::setlocale(LC_TIME, nullptr);
    std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_TIME, "de_DE.UTF-8") && !std::setlocale(LC_TIME, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no second locale installed";
    std::string text = formatDate(1700000000000.0, "%A %B");
    std::setlocale(LC_TIME, saved.c_str());
    EXPECT_EQ(text, "Tuesday November");
}

// Space covers tab, CR, vertical tab and blank but not no-break space. Digits are '0' to '9' only,
// so the Arabic-Indic digit is excluded. Hex adds A to F in either case. Letters are ASCII only,
// which excludes underscore and e acute. The '/' and ':' rows check the characters just outside
// the digit range.
TEST(WebText, ScalarClasses) {
    struct Row {
        const char* name;
        char32_t scalar;
        bool space, digit, hex, letterOrDigit;
    };
    const Row rows[] = {
        {"tab", U'\t', true, false, false, false},
        {"carriage return", U'\r', true, false, false, false},
        {"vertical tab", 0x0B, true, false, false, false},
        {"blank", U' ', true, false, false, false},
        {"no-break space", 0xA0, false, false, false, false},
        {"zero", U'0', false, true, true, true},
        {"nine", U'9', false, true, true, true},
        {"A", U'A', false, false, true, true},
        {"f", U'f', false, false, true, true},
        {"G", U'G', false, false, false, true},
        {"z", U'z', false, false, false, true},
        {"underscore", U'_', false, false, false, false},
        {"e acute", 0xE9, false, false, false, false},
        {"Arabic-Indic digit", 0x0663, false, false, false, false},
        {"slash before zero", U'/', false, false, false, false},
        {"colon after nine", U':', false, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scalarIsSpace(row.scalar), row.space);
        EXPECT_EQ(scalarIsDecimalDigit(row.scalar), row.digit);
        EXPECT_EQ(scalarIsHexDigit(row.scalar), row.hex);
        EXPECT_EQ(scalarIsLetterOrDigit(row.scalar), row.letterOrDigit);
    }
}
