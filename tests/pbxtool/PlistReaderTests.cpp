// The three property-list readers, format detection and the XML and binary
// writers (read back by the readers).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "io/Arena.h"
#include "io/BinaryPlistReader.h"
#include "io/OpenStepReader.h"
#include "io/PlistError.h"
#include "io/PlistReader.h"
#include "io/PlistWriter.h"
#include "io/XMLPlistReader.h"

using namespace pbxtool;
using pbxtool::testing::fixture;

namespace {

// Dict::fromEntries orders the keys and keeps the last of equal keys (the Dict test below checks
// both), so expected dictionaries can be listed in any order here.
Dict dictOf(std::vector<Dict::Entry> entries) { return Dict::fromEntries(std::move(entries)); }

// The error text of reading, or "" when it read.
template <typename Reader>
std::string errorOf(Reader read, const std::string& input) {
    // Only PlistError is caught. Any other exception escapes and fails the test as an error, not
    // as a mismatch of messages.
    try {
        read(input);
    } catch (const PlistError& e) {
        return e.what();
    }
    // An empty result means the input was accepted, which is why callers compare with "" to test
    // success.
    return "";
}

// Writes depth copies of open, then inner, then depth copies of close. For example, nested(2, "(",
// "x", ")") gives "((x))". The tests use it to reach the nesting limit exactly and to go one level
// past it.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open;
    s += inner;
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
}

}  // namespace

// Each case reads a whole text and compares the resulting Value tree with operator==, so strings,
// data, arrays and dictionaries must match in kind as well as in content.
TEST(OpenStepReader, ReadsEveryKindOfValue) {
    struct Case {
        const char* name;
        std::string text;
        Value expected;
    };
    // The escape cases pin down decoding. \U takes four hex digits, and a high surrogate followed
    // by a low one becomes a single four-byte UTF-8 character. A high surrogate with no low one
    // after it becomes U+FFFD (EF BF BD). An octal escape takes at most three digits: \101 is 'A',
    // \061 is '1', and the 6 after it stays literal, giving "A16".
    const std::vector<Case> cases = {
        {"bare token", "abc", Value("abc")},
        {"every bare character", "a-b:c$d/e.f_9Z", Value("a-b:c$d/e.f_9Z")},
        {"quoted with escapes", R"("a\nb\tc\"d\\e\rf")", Value("a\nb\tc\"d\\e\rf")},
        {"single quotes", "'x y'", Value("x y")},
        {"empty quoted", "\"\"", Value("")},
        {"unicode escape", R"("\U00e9")", Value("\xC3\xA9")},
        {"surrogate pair escape", R"("\UD83D\UDE00")", Value("\xF0\x9F\x98\x80")},
        {"lone surrogate escape", R"("\UD83Dx")", Value("\xEF\xBF\xBDx")},
        {"octal escape", R"("\101\0616")", Value("A16")},
        {"utf8 kept as is", "\"gr\xC3\xBC\xC3\x9F\"", Value("gr\xC3\xBC\xC3\x9F")},
        {"data", "<0a0B ff\n12>", Value(Data{std::string("\x0a\x0b\xff\x12", 4)})},
        {"empty data", "<>", Value(Data{})},
        {"empty dict", "{}", Value(Dict())},
        {"empty list", "( )", Value(Array())},
        {"list without trailing comma", "(a, \"b c\")", Value(Array{Value("a"), Value("b c")})},
        {"list with trailing comma", "(a, b,)", Value(Array{Value("a"), Value("b")})},
        {"dict sorted, comments skipped",
         "// !$*UTF8*$!\n{ zeta = 1; /* note */ alpha = (x); // end\n }",
         Value(dictOf({{"alpha", Value(Array{Value("x")})}, {"zeta", Value("1")}}))},
        {"duplicate key keeps the last", "{a = 1; a = 2;}", Value(dictOf({{"a", Value("2")}}))},
        {"quoted keys", "{\"a b\" = c;}", Value(dictOf({{"a b", Value("c")}}))},
        {"byte order mark skipped", "\xEF\xBB\xBF{}", Value(Dict())},
        {"nested", "{a = {b = (c, {d = e;});};}",
         Value(dictOf({{"a", Value(dictOf({{"b", Value(Array{Value("c"), Value(dictOf({{"d", Value("e")}}))})}}))}}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failing case is named through SCOPED_TRACE, because the table shares a single
        // assertion.
        EXPECT_EQ(readOpenStepPlist(c.text), c.expected);
    }
}

// Every message ends with a 1-based line and column. Each case fixes both the wording and the
// exact place reported.
TEST(OpenStepReader, ReportsWhereItStopped) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty", "", "Empty property list at line 1, column 1"},
        {"only a comment", "// nothing\n", "Empty property list at line 2, column 1"},
        {"missing semicolon", "{ a = 1 }", "';' was expected after a dictionary value at line 1, column 9"},
        {"missing equals", "{ a 1; }", "'=' was expected after a dictionary key at line 1, column 5"},
        {"missing key", "{ = 1; }", "Unexpected character '=', a dictionary key was expected at line 1, column 3"},
        {"bad character on line 2", "{\n  a = @;\n}", "Unexpected character '@' at line 2, column 7"},
        {"control character", "{a = \x01;}", "Unexpected character '\\x01' at line 1, column 6"},
        {"unterminated quote", "{ a = \"x }", "Unterminated quoted text at line 1, column 7"},
        {"unterminated comment", "{ /* x", "Unterminated comment at line 1, column 3"},
        {"list without separator", "(a b)", "',' or ')' was expected in a list at line 1, column 4"},
        {"unterminated list", "(a,", "Unexpected end of text in a list at line 1, column 4"},
        {"unterminated dict", "{a = b;", "Unexpected end of text in a dictionary at line 1, column 8"},
        {"text after the value", "{a=1;} x", "Unexpected text after the property list at line 1, column 8"},
        {"bad hex digit", "<0g>", "Unexpected character 'g' in data at line 1, column 3"},
        {"odd hex digits", "<0>", "Data with an odd number of hex digits at line 1, column 1"},
        {"unterminated data", "<00", "Unterminated data at line 1, column 1"},
        {"bad unicode escape", R"("\Uxyz")", "Hex digits were expected after \\U at line 1, column 4"},
        {"nesting past the limit", nested(kMaxPlistNesting + 1, "(", "", ")"),
         "Lists and dictionaries nested too deeply at line 1, column 513"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(readOpenStepPlist, c.text), c.error);
    }
    // Exactly kMaxPlistNesting levels are still accepted, so the limit names the deepest nesting
    // allowed, not the first nesting refused.
    EXPECT_EQ(errorOf(readOpenStepPlist, nested(kMaxPlistNesting, "(", "", ")")), "");
}

// A single document covers entities, CDATA, self-closing elements, integers with surrounding
// spaces or in hex, the largest int64, dates and base64 spread over lines.
TEST(XMLPlistReader, ReadsEveryKindOfValue) {
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<!-- a comment -->
<plist version="1.0">
<dict>
	<key>text</key>
	<string>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos; &#233;&#x1F600;</string>
	<key>cdata</key>
	<string><![CDATA[<raw> & ]]>tail</string>
	<key>spaces</key>
	<string>  kept  </string>
	<key>empty</key>
	<string/>
	<key>int</key>
	<integer> -42 </integer>
	<key>hex</key>
	<integer>0x1F</integer>
	<key>big</key>
	<integer>9223372036854775807</integer>
	<key>real</key>
	<real>1.5</real>
	<key>yes</key>
	<true/>
	<key>no</key>
	<false/>
	<key>when</key>
	<date>2001-01-02T00:00:01Z</date>
	<key>bytes</key>
	<data>
	AAEC
	/w==
	</data>
	<key>list</key>
	<array>
		<string>x</string>
		<array/>
		<dict/>
	</array>
</dict>
</plist>
)";
    // The date 2001-01-02T00:00:01Z is one day (86400 s) plus one second after 2001-01-01, so Date
    // holds seconds from that moment: 86401. Base64 "AAEC" and "/w==" join across white space into
    // 00 01 02 ff. Spaces around an integer are dropped, while the spaces inside the string are
    // kept.
    Value expected(dictOf({
        {"text", Value("a <b> & \"c\" 'd' \xC3\xA9\xF0\x9F\x98\x80")},
        {"cdata", Value("<raw> & tail")},
        {"spaces", Value("  kept  ")},
        {"empty", Value("")},
        {"int", Value(std::int64_t{-42})},
        {"hex", Value(std::int64_t{31})},
        {"big", Value(std::int64_t{INT64_MAX})},
        {"real", Value(1.5)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"when", Value(Date{86401})},
        {"bytes", Value(Data{std::string("\x00\x01\x02\xff", 4)})},
        {"list", Value(Array{Value("x"), Value(Array()), Value(Dict())})},
    }));
    // The expected value is built directly, so a wrong value from the XML reader cannot be hidden
    // behind another reader.
    EXPECT_EQ(readXMLPlist(text), expected);
}

TEST(XMLPlistReader, ReportsWhereItStopped) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::string head = "<plist>\n";
    // The nesting case reports column 3585. That is 512 seven-character "<array>" tags plus one,
    // the same depth at which the text form reports column 513.
    const std::vector<Case> cases = {
        {"empty", "", "Unexpected end of text, an element was expected at line 1, column 1"},
        {"wrong closing element", head + "<string>x</key>", "</string> was expected at line 2, column 10"},
        {"unknown element", head + "<thing/>", "Unknown element <thing> at line 2, column 1"},
        {"key without value", head + "<dict><key>a</key></dict>", "A value was expected after <key> at line 2, column 19"},
        {"value without key", head + "<dict><string>a</string></dict>", "<key> was expected in a dictionary at line 2, column 7"},
        {"malformed integer", head + "<integer>12a</integer>", "Malformed integer '12a' at line 2, column 1"},
        {"integer out of range", head + "<integer>9223372036854775808</integer>", "Integer out of range at line 2, column 1"},
        {"malformed real", head + "<real>x</real>", "Malformed real number 'x' at line 2, column 1"},
        {"malformed date", head + "<date>2001-01-01</date>", "Malformed date '2001-01-01' at line 2, column 1"},
        {"malformed data", head + "<data>a*b</data>", "Malformed base64 data at line 2, column 1"},
        {"unknown entity", head + "<string>&nbsp;</string>", "Unknown entity '&nbsp;' at line 2, column 9"},
        {"unterminated string", head + "<string>abc", "Unterminated <string> at line 2, column 1"},
        {"missing plist end", head + "<string>a</string>", "Unexpected end of text, an element was expected at line 2, column 19"},
        {"text after the document", head + "<true/></plist><x/>", "Unexpected text after the property list at line 2, column 16"},
        {"nesting past the limit", head + nested(kMaxPlistNesting + 1, "<array>", "", "</array>") + "</plist>",
         "Lists and dictionaries nested too deeply at line 2, column 3585"},
    };
    // The messages compared here cover the XML reader's checks on structure, on each scalar's
    // format, on entities and on the end of text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(readXMLPlist, c.text), c.error);
    }
}

// Detection decides which reader runs. The cases below separate XML from the text form, which can
// also begin with '<'.
TEST(PlistReader, DetectsTheForm) {
    struct Case {
        const char* name;
        std::string bytes;
        PlistFormat format;
    };
    // Only a leading "bplist00" means binary. A '<' means XML when it opens a declaration, a
    // document type, a comment or an element, even after white space. "<0a0b>" is text-form data,
    // so detection has to look past the '<'. Anything else goes to the text-form reader, which
    // then reports its own errors.
    const std::vector<Case> cases = {
        {"binary", "bplist00...", PlistFormat::binary},
        {"xml declaration", "<?xml version=\"1.0\"?><plist/>", PlistFormat::xml},
        {"xml after white space", "\n  <plist version=\"1.0\">", PlistFormat::xml},
        {"document type", "<!DOCTYPE plist>", PlistFormat::xml},
        {"xml comment first", "<!-- x --><plist>", PlistFormat::xml},
        {"text form", "// !$*UTF8*$!\n{}", PlistFormat::openStep},
        {"text form data", "<0a0b>", PlistFormat::openStep},
        {"anything else", "hello", PlistFormat::openStep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectPlistFormat(c.bytes), c.format);
    }
}

// The three fixtures hold one project in three forms. Each must be detected as its own form and
// read to the same value.
TEST(PlistReader, TheThreeFixtureFormsReadAlike) {
    PlistDocument text = readPlist(fixture("Tool.pbxproj"));
    PlistDocument xml = readPlist(fixture("Tool.xml.pbxproj"));
    PlistDocument binary = readPlist(fixture("Tool.binary.pbxproj"));
    EXPECT_EQ(text.format, PlistFormat::openStep);
    EXPECT_EQ(xml.format, PlistFormat::xml);
    EXPECT_EQ(binary.format, PlistFormat::binary);
    // Checking for a dictionary first keeps two equally empty or wrong results from passing as
    // equal.
    ASSERT_TRUE(text.value.isDict());
    EXPECT_EQ(xml.value, text.value);
    EXPECT_EQ(binary.value, text.value);
}

namespace {

// The value covers every kind a writer must encode. Integers span small, medium, large, negative
// and INT64_MIN. The text is plain, Unicode, markup-heavy, long and empty. The list of 20 and the
// dictionary of 17 are longer than 14, so the binary form cannot keep their counts in a marker's
// low four bits. "shared" appears twice, and whether or not a writer shares it, it must read back
// as two equal texts.
Value everyKind() {
    Array many;
    for (int i = 0; i < 20; ++i) many.push_back(Value(std::string("item").append(std::to_string(i))));
    std::vector<Dict::Entry> wide;
    for (int i = 0; i < 17; ++i) wide.emplace_back(std::string("k").append(std::to_string(i)), Value(std::int64_t{i}));
    return Value(dictOf({
        {"ascii", Value("plain text")},
        {"unicode", Value("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80")},
        {"markup", Value("<a> & \"b\"\r\n\ttab")},
        {"long", Value(std::string(300, 'x'))},
        {"empty", Value("")},
        {"small", Value(std::int64_t{7})},
        {"medium", Value(std::int64_t{70000})},
        {"large", Value(std::int64_t{5000000000})},
        {"negative", Value(std::int64_t{-3})},
        {"min", Value(std::int64_t{INT64_MIN})},
        {"real", Value(-0.25)},
        {"true", Value(true)},
        {"false", Value(false)},
        {"date", Value(Date{123456789})},
        {"data", Value(Data{std::string("\x00\xff\x10", 3)})},
        {"many", Value(many)},
        {"wide", Value(Dict::fromEntries(wide))},
        {"nested", Value(Array{Value(Dict()), Value(Array()), Value(Array{Value("shared"), Value("shared")})})},
    }));
}

}  // namespace

// Each writer's output must be recognised by format detection as well as read back equal, since
// the program detects the format before reading.
TEST(PlistWriter, XMLAndBinaryReadBackEqual) {
    const Value value = everyKind();
    const std::string xml = writeXMLPlist(value);
    EXPECT_EQ(detectPlistFormat(xml), PlistFormat::xml);
    EXPECT_EQ(readXMLPlist(xml), value);
    const std::string binary = writeBinaryPlist(value);
    EXPECT_EQ(detectPlistFormat(binary), PlistFormat::binary);
    EXPECT_EQ(readBinaryPlist(binary), value);
}

namespace {

// A binary property list from encoded objects (offsets computed here).
std::string binaryOf(const std::vector<std::string>& objects, std::uint8_t refSize = 1, std::uint64_t top = 0) {
    // The layout is the "bplist00" header, then the objects back to back, then the offset table,
    // then the trailer fields.
    std::string out = "bplist00";
    std::vector<std::size_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    // The offset table's position is recorded here so that the trailer can point to it.
    std::size_t table = out.size();
    for (std::size_t o : offsets) {
        // Each offset is written as two bytes, big-endian, so the objects together must stay under
        // 64 KiB.
        out.push_back(static_cast<char>(o >> 8));
        out.push_back(static_cast<char>(o & 0xFF));
    }
    // The trailer bytes follow: zero padding, an offset width of 2, and refSize as the width of
    // each object reference.
    out.append(6, '\0');
    out.push_back(0);
    out.push_back(2);
    out.push_back(static_cast<char>(refSize));
    auto put8 = [&](std::uint64_t v) {
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // The last 24 bytes are three big-endian 8-byte fields: the object count, the index of the top
    // object, and the table's position. A top index past the object count is how the test builds a
    // bad trailer.
    put8(objects.size());
    put8(top);
    put8(table);
    return out;
}

}  // namespace

TEST(BinaryPlistReader, RefusesMalformedInput) {
    // Each of the 40 arrays (marker A2, two elements) refers twice to the next object, and the
    // last one is the one-character text "x". Expanding object 0 fully would yield 2^40 copies, so
    // the reader must stop with an error rather than try.
    std::vector<std::string> doubling;
    for (int i = 0; i < 40; ++i) doubling.push_back(std::string("\xA2") + char(i + 1) + char(i + 1));
    doubling.push_back("\x51x");
    // This is a one-element list that refers to object 1, the text "x". Its bytes minus the last
    // one make the truncated case, and it is read successfully at the end.
    std::string valid = binaryOf({"\xA1\x01", "\x51x"});
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // Offsets count bytes from the start of the input, so offset 8 is the first object, just after
    // the header.
    const std::vector<Case> cases = {
        {"too short", "bplist00", "Not a binary property list at offset 0"},
        {"truncated", valid.substr(0, valid.size() - 1), "Bad trailer sizes at offset 16"},
        {"list containing itself", binaryOf({std::string("\xA1\x00", 2)}), "A list or dictionary contains itself at offset 8"},
        {"reference past the table", binaryOf({"\xA1\x05"}), "Object reference out of range at offset 10"},
        {"top past the objects", binaryOf({"\x51x"}, 1, 3), "Bad object count in the trailer at offset 13"},
        {"text past its data", binaryOf({"\x5Fx"}), "Malformed count at offset 9"},
        {"long text past its data", binaryOf({"\x59xy"}), "Object runs past its data at offset 9"},
        {"non-text key", binaryOf({"\xD1\x01\x01", "\x10\x01"}), "Dictionary key is not a text at offset 9"},
        {"unknown marker", binaryOf({"\x70"}), "Unsupported object type at offset 8"},
        {"shared lists expanding without end", binaryOf(doubling), "Shared objects expand too far"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error = errorOf(readBinaryPlist, c.bytes);
        // Only the listed prefix is compared, so a message may carry more text after the part that
        // the case fixes.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        EXPECT_FALSE(error.empty());
    }
    // The valid input reads correctly, which shows that the refusals above come from the damage
    // done in each case and not from binaryOf.
    EXPECT_EQ(readBinaryPlist(valid), Value(Array{Value("x")}));
}

TEST(Dict, LargeDictionariesAreOrderedAndTheLastOfEqualKeysWins) {
    // A project's objects arrive as sorted runs, one per section; other
    // inputs in any order. Keys read later replace earlier ones.
    struct Case {
        const char* name;
        std::vector<std::string> keys;  // in reading order
    };
    std::vector<std::string> runs, reversed, sorted;
    // The sections are filled in the order C, A, B. Each gives a sorted run of 30 keys, but the
    // runs themselves are out of order.
    for (char section : std::string("CAB"))
        for (int i = 0; i < 30; ++i) runs.push_back(std::string(1, section) + std::to_string(100 + i));
    runs.push_back("A105");  // a duplicate in a later run
    runs.push_back("B100");
    for (int i = 99; i >= 0; --i) reversed.push_back("k" + std::to_string(1000 + i));
    reversed.push_back("k1050");
    for (int i = 0; i < 64; ++i) sorted.push_back("s" + std::to_string(1000 + i));
    // Keys alike in their first 16 bytes, told apart only further on, and
    // keys that end, hold zero bytes or bytes from 0x80 up where others go on.
    std::vector<std::string> longShared, zeroAndHigh;
    // These keys share a long common start and arrive in descending order, followed by one
    // duplicate and one key that is a prefix of the others.
    for (int i = 39; i >= 0; --i) longShared.push_back("A000000700000001000000" + std::to_string(10 + i));
    longShared.push_back("A00000070000000100000025");
    longShared.push_back("A0000007000000010");
    for (int i = 0; i < 34; ++i) zeroAndHigh.push_back("z" + std::to_string(100 + i));
    // "ab\0" appears twice, so its later index must win. Keys with zero bytes and keys that are
    // prefixes test that length and zeros take part in the ordering.
    for (const std::string& key : {std::string("ab"), std::string("ab\0", 3), std::string("ab\0\0c", 5),
                                   std::string("ab\x01"), std::string("ab\xC3\xA9"), std::string("a"),
                                   std::string("abcdefghijklmnop"), std::string("abcdefghijklmnop\0"),
                                   std::string("abcdefghijklmnoq"), std::string("ab\0", 3)})
        zeroAndHigh.push_back(key);
    const std::vector<Case> cases = {{"sections", runs},
                                     {"reversed", reversed},
                                     {"already sorted", sorted},
                                     {"alike in the first 16 bytes", longShared},
                                     {"zero and high bytes", zeroAndHigh}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Dict::Entry> entries;
        std::map<std::string, std::int64_t> expected;
        // The std::map gives the expected order and the expected winner. std::string compares
        // bytes as unsigned, so a prefix sorts before its extensions and bytes from 0x80 sort
        // last. A later index overwrites an earlier one for the same key.
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            entries.emplace_back(c.keys[i], Value(static_cast<std::int64_t>(i)));
            expected[c.keys[i]] = static_cast<std::int64_t>(i);
        }
        // Read into an arena as the text form is, and onto the heap.
        Arena arena;
        // The same entries are built both in an arena and on the default heap, and the two must
        // order and deduplicate alike.
        for (std::pmr::memory_resource* resource : {static_cast<std::pmr::memory_resource*>(&arena),
                                                    std::pmr::get_default_resource()}) {
            Dict d = Dict::fromEntries(entries, resource);
            ASSERT_EQ(d.size(), expected.size());
            // The iterator walks in step with the map, so the check confirms both the order of the
            // keys and the value that each key kept.
            auto it = d.begin();
            for (const auto& [key, index] : expected) {
                EXPECT_EQ(std::string_view(it->first), key);
                EXPECT_EQ(*it->second.asInteger(), index) << key;
                ++it;
            }
        }
    }
}

TEST(Arena, HandsOutAlignedMemoryThatOutlivesNothingAndIsUsedAgain) {
    std::vector<std::pair<char*, std::size_t>> blocks;
    {
        Arena arena(1);
        const std::vector<std::pair<std::size_t, std::size_t>> requests = {
            {1, 1}, {3, 8}, {24, 16}, {5, 64}, {std::size_t(3) << 20, 8}, {7, 4096}, {std::size_t(9) << 20, 16}, {1, 1}};
        // Each allocation must respect its alignment, be fully writable and overlap no earlier
        // block. Two ranges are disjoint when one ends at or before the start of the other.
        for (const auto& [bytes, alignment] : requests) {
            char* p = static_cast<char*>(arena.allocate(bytes, alignment));
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << bytes;
            std::memset(p, 0x5A, bytes);
            for (const auto& [q, n] : blocks) EXPECT_TRUE(p + bytes <= q || q + n <= p) << "overlap";
            blocks.emplace_back(p, bytes);
        }
        // The 3 MiB and 9 MiB requests together need at least 12 MiB reserved, so large requests
        // are served and not refused.
        EXPECT_GE(arena.reservedBytes(), (std::size_t(12) << 20));
    }
    // A text-form value read into an arena lives exactly as long as the arena.
    std::string text = "{a = (x, \"y z\", {b = c;}); long = \"" + std::string(100, 'q') + "\";}";
    // The arena is held by a shared_ptr, so the test can release it at a moment it chooses.
    auto arena = std::make_shared<Arena>(text.size());
    Value read = readOpenStepPlistInto(text, arena.get());
    EXPECT_EQ(read, readOpenStepPlist(text));
    Value copied = read;  // a copy takes the heap
    // The value read into the arena is cleared before the arena goes. The copy must still compare
    // equal afterwards, which shows that it holds none of the arena's memory.
    read = Value();
    arena.reset();
    EXPECT_EQ(copied, readOpenStepPlist(text));
}
