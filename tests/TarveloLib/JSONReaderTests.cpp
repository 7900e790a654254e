/*
 * Tests parseJSON mostly through tables of ReadCase rows that runReadCases feeds to the reader.
 * Each row either compares the parsed value with an expected JSONValue or requires a
 * JSONConversionError of kind syntaxError. The rows pin down the reader's rules. Whitespace
 * includes \v and \f. A number or literal needs a following byte before the text ends. Text after
 * the first value is ignored. Integers outside int64 read as their own digits. Duplicate keys keep
 * the first position with the last value. Further tests build inputs in code: values around the
 * int64 limits, nesting on both sides of JSONDecodeState::maxDepth, every prefix of one sample
 * text, a write-then-read round trip, and duplicate keys in objects large enough to use a lookup
 * table.
 */
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

using namespace TarveloLib;

namespace {

// One table row. The name is shown through SCOPED_TRACE when a check fails.
struct ReadCase {
    const char* name;
    std::string text;
    std::optional<JSONValue> expected; // nullopt: syntaxError expected
};

// Gives nullopt a name so that rows expecting failure read as such in the tables.
const std::nullopt_t kSyntaxError = std::nullopt;

// For a row with a value, the text must parse without throwing and equal the expected value. For a
// row with kSyntaxError, it must throw a syntaxError. A failed ASSERT_NO_THROW returns from this
// helper, so the rows after it in the same table are not run.
void runReadCases(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            JSONValue value;
            ASSERT_NO_THROW(value = parseJSON(c.text)) << c.text;
            // JSONValue equality ignores the order of object entries (see the Equality test in
            // JSONValueTests), so order is checked separately below through the writer's text.
            EXPECT_EQ(value, *c.expected) << "read " << c.text << " as " << jsonText(value);
            if (c.expected->isObject() && value.isObject()) {
                // Same entries in the same order.
                EXPECT_EQ(jsonText(value), jsonText(*c.expected));
            }
        } else {
            try {
                // Reaching the next line means the reader accepted text that should have failed.
                JSONValue value = parseJSON(c.text);
                ADD_FAILURE() << c.text << " read as " << (value.isDouble() ? "a double" : jsonText(value));
            } catch (const JSONConversionError& error) {
                EXPECT_EQ(error.kind(), JSONConversionError::Kind::syntaxError);
            }
        }
    }
}

// Wraps braced values as a JSONArray so that rows can write list({1, 2}) as an expected value.
JSONArray list(std::initializer_list<JSONValue> values) {
    return JSONArray(values);
}

} // namespace

// Keys are accepted when they read as a string. A huge unquoted integer reads as text (see
// Numbers), so it makes a valid key, while a small number, a literal or a container key is a
// syntax error. After a complete top-level container, any remaining text, even a second value or
// an unbalanced brace, is ignored.
TEST(JSONReader, ContainersAndWhitespace) {
    runReadCases({
        {"empty text", "", kSyntaxError},
        {"blank text", " \n\t\r \v\f ", kSyntaxError},
        {"empty object", "{}", JSONObject()},
        {"empty array", "[]", JSONArray()},
        {"blank inside containers", "[ \n ]", JSONArray()},
        {"list of 1 and 2 with spaces", " [ 1 ,\n2\t] ", list({1, 2})},
        {"vertical tab and form feed are whitespace", "[\v1\f]", list({1})},
        {"no-break space is not whitespace", "[\xC2\xA0" "1]", kSyntaxError},
        {"duplicate key: last wins", "{\"a\":1,\"a\":2}", JSONObject{{"a", 2}}},
        {"duplicate key keeps first position", "{\"a\":1,\"b\":2,\"a\":3}", JSONObject{{"a", 3}, {"b", 2}}},
        {"nested", "{\"a\":[{\"b\":null}],\"c\":{}}",
         JSONObject{{"a", list({JSONObject{{"b", nullptr}}})}, {"c", JSONObject()}}},
        {"number key", "{1:2}", kSyntaxError},
        {"literal key", "{true :2}", kSyntaxError},
        {"container key", "{[] :2}", kSyntaxError},
        {"huge integer key reads as text", "{99999999999999999999:1}", JSONObject{{"99999999999999999999", 1}}},
        {"missing colon", "{\"a\" 1}", kSyntaxError},
        {"missing value", "{\"a\":}", kSyntaxError},
        {"comma before closing brace", "{\"a\":1,}", kSyntaxError},
        {"lone comma in object", "{,}", kSyntaxError},
        {"object never closes", "{\"a\":1", kSyntaxError},
        {"object ends after key", "{\"a\"", kSyntaxError},
        {"object ends after colon", "{\"a\":", kSyntaxError},
        {"open brace only", "{", kSyntaxError},
        {"list separated by space", "[1 2]", kSyntaxError},
        {"comma before closing bracket", "[1,]", kSyntaxError},
        {"leading comma", "[,1]", kSyntaxError},
        {"list never closes", "[1", kSyntaxError},
        {"open bracket only", "[", kSyntaxError},
        {"closing bracket", "]", kSyntaxError},
        {"closing brace", "}", kSyntaxError},
        {"colon", ":", kSyntaxError},
        {"comma", ",", kSyntaxError},
        {"point", ".5 ", kSyntaxError},
        {"unknown letter", "x", kSyntaxError},
        {"list followed by other text", "[1,2]xyz", list({1, 2})},
        {"object followed by other text", "{}garbage{", JSONObject()},
        {"second value ignored", "{} {\"a\":1}", JSONObject()},
        {"byte order mark is not whitespace", "\xEF\xBB\xBF{}", kSyntaxError},
    });
}

// Numbers may have a leading plus, leading zeros, and a point with no digit before it when a sign
// leads, but a bare ".5" at the top is an error. An integer out of int64 range reads as a string
// of exactly the text given, sign and zeros included. A number ends at the first byte that cannot
// continue it, so "0x10 " reads as 0. Inside a list, that byte must then be a comma or a closing
// bracket, so "[0x10]" fails. A number with nothing after it at all is an error.
TEST(JSONReader, Numbers) {
    runReadCases({
        {"int64 max", "9223372036854775807 ", JSONValue(INT64_MAX)},
        {"int64 max plus one reads as text", "9223372036854775808 ", JSONValue("9223372036854775808")},
        {"int64 min", "-9223372036854775808 ", JSONValue(INT64_MIN)},
        {"int64 min minus one reads as text", "-9223372036854775809 ", JSONValue("-9223372036854775809")},
        {"huge text keeps sign and zeros", "+000099999999999999999999 ", JSONValue("+000099999999999999999999")},
        {"leading zeros with large value fit", "0009223372036854775807 ", JSONValue(INT64_MAX)},
        {"leading plus", "+5 ", 5},
        {"leading zeros", "007 ", 7},
        {"minus zero integer", "-0 ", 0},
        {"exponent with plus", "1E+2 ", 100.0},
        {"point before exponent", "1.e5 ", 100000.0},
        {"minus point", "-.5 ", -0.5},
        {"plus point", "+.5 ", 0.5},
        {"plain double", "2.5 ", 2.5},
        {"negative exponent", "25e-1 ", 2.5},
        {"leading zeros in double", "01.5 ", 1.5},
        {"overflowing double is infinite", "1e999 ", std::numeric_limits<double>::infinity()},
        {"underflowing double is zero", "1e-400 ", 0.0},
        {"denormal double", "5e-324 ", 5e-324},
        {"two points", "1.2.3 ", kSyntaxError},
        {"two exponents", "1e2e3 ", kSyntaxError},
        {"point at the end", "1. ", kSyntaxError},
        {"lone minus", "- ", kSyntaxError},
        {"lone plus", "+ ", kSyntaxError},
        {"exponent at the end", "1e ", kSyntaxError},
        {"exponent sign at the end", "1e+ ", kSyntaxError},
        {"sign then exponent", "+e5 ", kSyntaxError},
        {"minus then exponent", "-e5 ", kSyntaxError},
        {"point after exponent", "1e5.5 ", kSyntaxError},
        {"double sign", "--1 ", kSyntaxError},
        {"number at the very end", "5", kSyntaxError},
        {"double at the very end", "2.5", kSyntaxError},
        {"number then comma", "5,", 5},
        {"exponent letter at the very end", "1e", kSyntaxError},
        {"number followed by letter ends it", "0x10 ", 0},
        {"hex inside a list", "[0x10]", kSyntaxError},
        {"numbers in a list", "[1,-2,3.5,+4]", list({1, -2, 3.5, 4})},
    });
}

// The values are built in __int128 because limit+delta leaves the int64 range, for example
// INT64_MAX+1 or INT64_MIN-1.
TEST(JSONReader, NumbersAroundInt64Limits) {
    // Every value from limit-20 to limit+20 reads as an integer when it fits
    // and as its digits otherwise.
    for (int sign : {1, -1}) {
        const __int128 limit = sign > 0 ? static_cast<__int128>(INT64_MAX) : static_cast<__int128>(INT64_MIN);
        for (int delta = -20; delta <= 20; ++delta) {
            const __int128 n = limit + delta;
            // Taking the magnitude in __int128 keeps -(INT64_MIN-20) from overflowing.
            __int128 magnitude = n < 0 ? -n : n;
            std::string digits;
            // Digits are produced lowest first by repeated %10 and inserted at the front. For 123
            // this gives "3", then "23", then "123". The do-while still yields "0" for zero.
            do {
                digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
                magnitude /= 10;
            } while (magnitude != 0);
            const std::string text = (n < 0 ? "-" : "") + digits;
            SCOPED_TRACE(text);
            // The trailing space is needed because a number at the very end of the text is a
            // syntax error.
            const JSONValue value = parseJSON(text + " ");
            if (n >= INT64_MIN && n <= INT64_MAX) {
                ASSERT_TRUE(value.isInteger());
                EXPECT_EQ(*value.asInteger(), static_cast<std::int64_t>(n));
                // An integer written back gives the same digits that were read.
                EXPECT_EQ(jsonText(value), text);
            } else {
                ASSERT_TRUE(value.isString());
                EXPECT_EQ(*value.asString(), text);
            }
        }
    }
}

// Literal names match in any letter case. A literal must be followed by some byte. An ASCII letter
// or digit right after it makes the whole token an error, while a comma, a bracket or a non-ASCII
// byte ends it.
TEST(JSONReader, Literals) {
    runReadCases({
        {"true", "true ", true},
        {"false", "false ", false},
        {"null", "null ", nullptr},
        {"Null", "Null ", nullptr},
        {"FALSE", "FALSE ", false},
        {"tRuE", "tRuE ", true},
        {"true at the very end", "true", kSyntaxError},
        {"false at the very end", "false", kSyntaxError},
        {"null at the very end", "null", kSyntaxError},
        {"true then comma", "true,", true},
        {"true followed by letter", "truex ", kSyntaxError},
        {"null followed by digit", "null1 ", kSyntaxError},
        {"true followed by bracket", "true]", true},
        {"true followed by non-ASCII letter", "true\xC3\xA9", true},
        {"misspelt", "tru ", kSyntaxError},
        {"misspelt null", "nul ", kSyntaxError},
        {"cut short", "fals", kSyntaxError},
        {"literals in a list", "[true,FALSE,NULL]", list({true, false, nullptr})},
    });
}

TEST(JSONReader, Strings) {
    runReadCases({
        {"empty string", "\"\"", ""},
        {"plain", "\"abc\"", "abc"},
        {"string at the very end is fine", "\"a\"", "a"},
        {"unterminated", "\"abc", kSyntaxError},
        {"escaped slash", "\"a\\/b\"", "a/b"},
        {"escaped q", "\"\\q\"", "q"},
        {"escaped non-ASCII letter", "\"\\\xC3\xA9\"", "\xC3\xA9"},
        {"short escapes", "\"\\\"\\\\\\b\\f\\n\\r\\t\"", "\"\\\b\f\n\r\t"},
        {"raw tab and line feed kept", "\"a\tb\nc\"", "a\tb\nc"},
        {"raw control character kept", std::string("\"\x01\x1F\x7F\""), "\x01\x1F\x7F"},
        {"backslash at the very end", "\"\\", kSyntaxError},
        {"non-ASCII text", "\"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\"",
         "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"u escape", "\"\\u00e9\\u00C9\\u0041\"", "\xC3\xA9\xC3\x89" "A"},
        {"u escape of NUL", "\"a\\u0000b\"", std::string("a\0b", 3)},
        {"u escape of U+FFFF", "\"\\uFFFF\"", "\xEF\xBF\xBF"},
        {"surrogate pair", "\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"surrogate pair upper case", "\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"highest surrogate pair", "\"\\uDBFF\\uDFFF\"", "\xF4\x8F\xBF\xBF"},
        {"lone low surrogate", "\"\\udc00\"", kSyntaxError},
        {"high surrogate then letter", "\"\\ud800a\"", kSyntaxError},
        {"high surrogate then non-surrogate escape", "\"\\ud800\\u0041\"", kSyntaxError},
        {"high surrogate then other escape", "\"\\ud800\\n\"", kSyntaxError},
        {"two high surrogates", "\"\\ud800\\ud800\"", kSyntaxError},
        {"high surrogate at the end", "\"\\ud800\"", kSyntaxError},
        {"three hex digits", "\"\\u12\"", kSyntaxError},
        {"bad hex digit", "\"\\u12G4\"", kSyntaxError},
        {"u escape cut off", "\"\\u12", kSyntaxError},
        {"ill-formed byte becomes U+FFFD", "\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
        {"cut sequence becomes one U+FFFD", "\"\xE2\x82\"", "\xEF\xBF\xBD"},
        {"overlong form becomes U+FFFD each", "\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate becomes U+FFFD each", "\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"real U+FFFD kept", "\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD"},
        {"ill-formed at the end of text", "\"\xF0\x9F", kSyntaxError},
    });
}

namespace {
// A minimal convertible object for the creator test. applyJSONFields reads the integer field "x",
// falling back to -1 when the field is absent or of another kind.
class Counter : public JSONConvertibleObject {
public:
    std::int64_t count = 0;
    void applyJSONFields(const JSONObject& fields) override { count = fieldValue<std::int64_t>("x", fields, -1); }
};
} // namespace

TEST(JSONReader, ObjectIdObjectsStayPlainObjects) {
    // Without a creator, and with one: the reader gives the object with its
    // "_jsonobjid" entry; JSONDecoding makes the registered object from it.
    JSONValue value = parseJSON("{\"_jsonobjid\":\"NoSuchCreator\",\"x\":1}");
    EXPECT_EQ(value, (JSONObject{{"_jsonobjid", "NoSuchCreator"}, {"x", 1}}));

    // The creator is registered under the same name that the "_jsonobjid" entry below carries,
    // which is how makeObject selects it.
    JSONDecoding::registerCreator("ReaderCounter", [] { return std::make_unique<Counter>(); });
    value = parseJSON("[{\"_jsonobjid\":\"ReaderCounter\",\"x\":7}]");
    const JSONValue& element = value.asArray()->front();
    EXPECT_EQ(element, (JSONObject{{"_jsonobjid", "ReaderCounter"}, {"x", 7}}));
    std::unique_ptr<JSONConvertibleObject> object = JSONDecoding::makeObject(*element.asObject());
    // The dynamic_cast first proves that the creator's type was made, so the static_cast on the
    // next line is sound.
    ASSERT_NE(dynamic_cast<Counter*>(object.get()), nullptr);
    EXPECT_EQ(static_cast<Counter*>(object.get())->count, 7);
}

// Each nesting depth is tried with arrays and with objects. Text up to JSONDecodeState::maxDepth
// must read and write back unchanged, and anything deeper must throw.
TEST(JSONReader, NestingLimit) {
    struct Case {
        const char* name;
        char open;
        char close;
    };
    for (const Case& c : {Case{"arrays", '[', ']'}, Case{"objects", '{', '}'}}) {
        for (int depth : {1, 511, 512, 513, 2000}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(depth));
            std::string text;
            // For objects, every level but the innermost gets a "k" key. Depth 3 gives
            // {"k":{"k":{}}} and arrays give [[[]]].
            for (int i = 0; i < depth; ++i) {
                text += c.open;
                if (c.open == '{' && i + 1 < depth) {
                    text += "\"k\":";
                }
            }
            if (c.open == '{') {
                // The innermost object is empty.
            }
            // The closers are appended in one go. The text holds no whitespace, so jsonText must
            // reproduce it exactly.
            text += std::string(static_cast<std::size_t>(depth), c.close);
            if (depth <= JSONDecodeState::maxDepth) {
                JSONValue value;
                ASSERT_NO_THROW(value = parseJSON(text));
                EXPECT_EQ(jsonText(value), text);
            } else {
                EXPECT_THROW(parseJSON(text), JSONConversionError);
            }
        }
    }
    // Deep text that never closes fails at the limit, not with the stack.
    EXPECT_THROW(parseJSON(std::string(1000000, '[')), JSONConversionError);
}

TEST(JSONReader, StateReadsScalarsWithPushBack) {
    // The input holds an ASCII letter, a two-byte UTF-8 letter and the lone byte FF, which is
    // ill-formed.
    JSONDecodeState state("a\xC3\xA9\xFF");
    EXPECT_EQ(state.nextScalar(), std::optional<char32_t>(U'a'));
    // A scalar set in pushBack is returned by the next nextScalar before reading resumes from the
    // text.
    state.pushBack = U'z';
    EXPECT_EQ(state.nextScalar(), std::optional<char32_t>(U'z'));
    EXPECT_EQ(state.nextScalar(), std::optional<char32_t>(U'\u00E9'));
    // The ill-formed byte comes out as U+FFFD, and the end of the text is nullopt.
    EXPECT_EQ(state.nextScalar(), std::optional<char32_t>(U'\uFFFD'));
    EXPECT_EQ(state.nextScalar(), std::nullopt);

    JSONDecodeState end("   ");
    JSONValue value;
    EXPECT_FALSE(end.readValue(value)); // the end marker
}

// Text cut off anywhere inside a value is a syntax error: every place the
// reader can meet the end of the text (in whitespace, keys, escapes,
// surrogate pairs, multi-byte sequences, numbers and their exponents,
// literals, nested containers) answers it as such, never as a value.
TEST(JSONReader, EveryCutOfTheTextIsASyntaxError) {
    // The sample holds every construct the reader handles: signs, exponents, case-mixed literals,
    // escapes, a surrogate pair, raw multi-byte text, an unknown escape, empty containers, an
    // integer beyond int64 and minus zero.
    const std::string text = "{ \"a\" : [1, -2.5e+3, +7, 0.5E8, true, FALSE, null, "
                             "\"x\\u00e9\\ud83d\\ude00\\n\\\"\xC3\xA9\xF0\x9F\x98\x80\\q\", {}, [ ]],\n"
                             "\t\"k\xC3\xA9\":{\"n\":12345678901234567890, \"z\":-0}}";
    const JSONValue whole = parseJSON(text);
    ASSERT_TRUE(whole.isObject());
    // The written form shows the reader's conversions. -2.5e+3 reads as the double -2500.0, 0.5E8
    // reads as 5e+07, \q becomes q, the huge integer becomes a string and -0 reads as the integer
    // 0.
    EXPECT_EQ(jsonText(whole),
              "{\"a\":[1,-2500.0,7,5e+07,true,false,null,\"x\xC3\xA9\xF0\x9F\x98\x80\\n\\\"\xC3\xA9\xF0\x9F\x98\x80q\",{},[]],"
              "\"k\xC3\xA9\":{\"n\":\"12345678901234567890\",\"z\":0}}");
    // length stops below text.size(), so every proper prefix, including the empty one, is tried
    // and only the whole text is expected to parse.
    for (std::size_t length = 0; length < text.size(); ++length) {
        SCOPED_TRACE(text.substr(0, length));
        try {
            const JSONValue value = parseJSON(text.substr(0, length));
            ADD_FAILURE() << "read as " << jsonText(value);
        } catch (const JSONConversionError& error) {
            EXPECT_EQ(error.kind(), JSONConversionError::Kind::syntaxError);
        }
    }
}

TEST(JSONReader, RoundTripsWrittenText) {
    JSONObject object{
        {"name", "web \"server\"\n\t\\ \x01 \xC3\xA9 \xF0\x9F\x98\x80 /"},
        {"count", INT64_MIN},
        {"max", INT64_MAX},
        {"ratio", 0.1},
        {"tiny", 5e-324},
        {"huge", 1.7976931348623157e308},
        {"negativeZero", -0.0},
        {"flags", list({true, false, nullptr})},
        {"nested", JSONObject{{"empty", JSONObject()}, {"list", JSONArray()}}},
    };
    // The 40 extra keys make the object large, so both reading and writing go through its lookup
    // index as well as its order.
    for (int i = 0; i < 40; ++i) {
        object.set("key" + std::to_string(i), i * 1.5);
    }
    const JSONValue value(object);
    const std::string text = jsonText(value);
    const JSONValue back = parseJSON(text);
    EXPECT_EQ(back, value);
    // Writing again must give the same text, so writing followed by reading is stable.
    EXPECT_EQ(jsonText(back), text);
    // -0.0 compares equal to 0.0, so the sign bit is checked directly to prove that minus zero
    // survived.
    EXPECT_TRUE(std::signbit(*back.find("negativeZero")->asDouble()));
}

// Large objects find earlier keys through a table instead of a scan: the
// duplicate-key rule (the later value replaces the earlier one, which keeps
// its position) must hold on both sides of the switch and across the
// table's growth.
TEST(JSONReader, DuplicateKeysInLargeObjects) {
    struct Case {
        const char* name;
        int keys;                         // distinct keys k0, k1, ... in order
        std::vector<int> repeated;        // keys written again, in this order, after all
        std::vector<int> repeatedInside;  // keys written again right after k(keys/2)
    };
    // Key counts sit on both sides of the size at which the reader switches from a scan to a
    // table. The 5000-key case also forces the table to grow.
    const std::vector<Case> cases = {
        {"below the switch", 20, {0, 19, 7}, {3}},
        {"at the switch", 24, {0, 23}, {1, 11}},
        {"just above the switch", 26, {0, 25, 24}, {12, 0}},
        {"across table growth", 5000, {0, 4999, 63, 64, 2500, 0}, {1, 2499, 2000}},
        {"nested large objects", 300, {299, 0}, {150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "{";
        JSONObject expected;
        // version rises with every entry written, so each repeat carries a new value and shows
        // which write won.
        int version = 0;
        // Appends one entry to the text and mirrors it in expected with set. set replaces a key in
        // place, which is the rule the reader must match.
        auto add = [&](int key, bool nested) {
            // text starts as "{", so a size above 1 means an entry is already present and needs a
            // comma first.
            if (text.size() > 1) {
                text += ',';
            }
            const std::string name = "k" + std::to_string(key);
            ++version;
            if (nested) {
                // A large object as the value: its own keys must not mix
                // with the outer object's.
                std::string inner = "{";
                JSONObject innerExpected;
                for (int i = 0; i < 40; ++i) {
                    inner += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
                    innerExpected.set("k" + std::to_string(i), i);
                }
                // The inner object repeats its own k0 with -1, so duplicates are also resolved
                // inside each nested object.
                inner += ",\"k0\":-1}";
                innerExpected.set("k0", -1);
                text += "\"" + name + "\":" + inner;
                expected.set(name, innerExpected);
            } else {
                text += "\"" + name + "\":" + std::to_string(version);
                expected.set(name, version);
            }
        };
        // Only the case whose name starts with "nested" uses object values. There, every seventh
        // key (k0, k7, ...) gets one.
        const bool nested = std::string(c.name).rfind("nested", 0) == 0;
        for (int i = 0; i < c.keys; ++i) {
            add(i, nested && i % 7 == 0);
            // Repeats in repeatedInside come right after key keys/2. With 20 keys, k3 is written
            // again after k10, while later keys are still new.
            if (i == c.keys / 2) {
                for (int key : c.repeatedInside) {
                    add(key, false);
                }
            }
        }
        for (int key : c.repeated) {
            add(key, false);
        }
        text += "}";
        JSONValue value;
        ASSERT_NO_THROW(value = parseJSON(text));
        ASSERT_TRUE(value.isObject());
        // Repeats must not add entries, so the size equals the number of distinct keys.
        EXPECT_EQ(value.asObject()->size(), static_cast<std::size_t>(c.keys));
        EXPECT_EQ(jsonText(value), jsonText(JSONValue(expected))); // same entries, same order
        // The object's lookup index (taken over from the reader's table)
        // finds every key, and only those.
        for (const auto& [key, expectedValue] : expected) {
            const JSONValue* found = value.find(key);
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(*found, expectedValue) << key;
        }
        // k<keys> and k-1 lie just outside the written range and must not be found.
        EXPECT_EQ(value.find("k" + std::to_string(c.keys)), nullptr);
        EXPECT_EQ(value.find("k-1"), nullptr);
    }
}
