/*
 * Checks that jsonText turns JSON values, scalars, typed containers and model types into compact
 * JSON text. It also checks that a value it cannot write throws JSONConversionError carrying a
 * kind and a description such as notConvertible(nan). Most tests are tables run in loops, with
 * SCOPED_TRACE naming the failing row. Several tests parse the written text back with parseJSON to
 * show that strings, doubles and extreme integers survive the round trip. The JSONDecoding tests
 * register creators under an object id and build JSONConvertibleObject subclasses from parsed
 * dictionaries, including from several threads at once.
 */
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace TarveloLib;

namespace {

// One table row. It holds the value to write and, in expected, either the exact text or, when
// error is set, the description the thrown error must carry.
struct WriteCase {
    const char* name;
    JSONValue value;
    std::string expected; // empty: the error below is expected
    std::optional<JSONConversionError::Kind> error = std::nullopt;
};

// A row with an error fails if jsonText returns at all; otherwise both the kind and the
// description of the caught error are compared. An exception of any other type is not caught here
// and fails the whole test.
void runWriteCases(const std::vector<WriteCase>& cases) {
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.error) {
            EXPECT_EQ(jsonText(c.value), c.expected);
        } else {
            try {
                const std::string text = jsonText(c.value);
                ADD_FAILURE() << "wrote " << text;
            } catch (const JSONConversionError& error) {
                EXPECT_EQ(error.kind(), *c.error);
                EXPECT_EQ(error.description(), c.expected);
            }
        }
    }
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr auto kNotConvertible = JSONConversionError::Kind::notConvertible;

} // namespace

// The int64 rows show integers are written with every digit, and the object rows show keys keep
// insertion order ("z" before "a"), not sorted order. Keys are escaped like string values.
TEST(JSONWriter, Values) {
    runWriteCases({
        {"null", nullptr, "null"},
        {"true", true, "true"},
        {"false", false, "false"},
        {"empty object", JSONObject(), "{}"},
        {"empty list", JSONArray(), "[]"},
        {"empty string", "", "\"\""},
        {"integer", 42, "42"},
        {"negative integer", -7, "-7"},
        {"int64 min", INT64_MIN, "-9223372036854775808"},
        {"int64 max", INT64_MAX, "9223372036854775807"},
        {"bool true in a list", JSONArray{true, 1, nullptr}, "[true,1,null]"},
        {"object keeps insertion order", JSONObject{{"z", 1}, {"a", 2}, {"m", JSONArray{}}}, "{\"z\":1,\"a\":2,\"m\":[]}"},
        {"null entry", JSONObject{{"a", nullptr}}, "{\"a\":null}"},
        {"nested", JSONArray{JSONObject{{"k", JSONArray{JSONValue(JSONArray{})}}}}, "[{\"k\":[[]]}]"},
        {"keys are escaped", JSONObject{{"a\"b", 1}}, "{\"a\\\"b\":1}"},
    });
}

// Only the short escapes, bytes below 0x20 and DEL are escaped. '/', the bytes of UTF-8 sequences
// and U+2028 are copied through unchanged.
TEST(JSONWriter, Strings) {
    runWriteCases({
        {"short escapes", "\b\t\n\f\r\"\\", "\"\\b\\t\\n\\f\\r\\\"\\\\\""},
        {"tab, line feed and U+0001", "\t\n\x01", "\"\\t\\n\\u0001\""},
        {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"DEL", "\x7F", "\"\\u007F\""},
        {"unit separator", "\x1F", "\"\\u001F\""},
        {"slash and non-ASCII unchanged", "/\xC3\xA9\xF0\x9F\x98\x80", "\"/\xC3\xA9\xF0\x9F\x98\x80\""},
        {"U+2028 unchanged", "\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
    });
    // Every control character: a short escape where one exists, \u00XX else.
    for (int c = 0; c < 0x80; ++c) {
        SCOPED_TRACE(c);
        const std::string text = jsonText(std::string(1, static_cast<char>(c)));
        std::string expected;
        switch (c) {
        case '\b': expected = "\\b"; break;
        case '\t': expected = "\\t"; break;
        case '\n': expected = "\\n"; break;
        case '\f': expected = "\\f"; break;
        case '\r': expected = "\\r"; break;
        case '"': expected = "\\\""; break;
        case '\\': expected = "\\\\"; break;
        default: {
            if (c < 0x20 || c == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
                expected = buffer;
            } else {
                expected = std::string(1, static_cast<char>(c));
            }
        }
        }
        EXPECT_EQ(text, "\"" + expected + "\"");
        // Parsing the written text must give back the single-character string, so every escape the
        // writer uses is one the reader understands.
        EXPECT_EQ(parseJSON(text), JSONValue(std::string(1, static_cast<char>(c))));
    }
}

// Doubles take the shortest text that reads back exactly, so 0.1 stays 0.1 but 0.1 + 0.2 needs all
// 17 digits. An integral double keeps ".0" so it reads back as a double, not an integer. Very
// large or small magnitudes switch to exponent form. NaN and both infinities throw notConvertible,
// even nested deep inside an object.
TEST(JSONWriter, Doubles) {
    runWriteCases({
        {"integral keeps zero fraction", 2.0, "2.0"},
        {"zero", 0.0, "0.0"},
        {"minus zero", -0.0, "-0.0"},
        {"shortest text", 0.1, "0.1"},
        {"sum keeps all digits", 0.1 + 0.2, "0.30000000000000004"},
        {"large integral", 1234567.0, "1234567.0"},
        {"large magnitude", 1e100, "1e+100"},
        {"small magnitude", 1e-7, "1e-07"},
        {"denormal", 5e-324, "5e-324"},
        {"largest", 1.7976931348623157e308, "1.7976931348623157e+308"},
        {"NaN refused", std::nan(""), "notConvertible(nan)", kNotConvertible},
        {"infinity refused", kInfinity, "notConvertible(inf)", kNotConvertible},
        {"minus infinity refused", -kInfinity, "notConvertible(-inf)", kNotConvertible},
        {"NaN deep inside refused", JSONObject{{"a", 1}, {"b", JSONArray{1.0, std::nan("")}}}, "notConvertible(nan)",
         kNotConvertible},
    });
    // Every written double reads back as the same value.
    double x = 1.0 / 3.0;
    // Multiplying by -7.3 flips the sign each step and sweeps through magnitudes. Once past 1e300
    // the value restarts near 3.3e-301, so the 200 steps touch both ends of the range without
    // reaching infinity.
    for (int i = 0; i < 200; ++i) {
        const std::string text = jsonText(x);
        SCOPED_TRACE(text);
        const JSONValue back = parseJSON(text + " ");
        // Checking isDouble first makes sure text such as "2.0" came back as a double before its
        // value is compared exactly.
        ASSERT_TRUE(back.isDouble());
        EXPECT_EQ(*back.asDouble(), x);
        x *= -7.3;
        if (std::fabs(x) > 1e300) {
            x = 1e-300 / 3.0;
        }
    }
}

// A float is written at float precision, so 0.1f gives "0.1" rather than the longer digits of its
// widened double. Every fixed-width integer type is written in full at its minimum and maximum. A
// float NaN throws like a double NaN.
TEST(JSONWriter, ScalarOverloads) {
    EXPECT_EQ(jsonText("text"), "\"text\"");
    EXPECT_EQ(jsonText(std::string("a\tb")), "\"a\\tb\"");
    EXPECT_EQ(jsonText(std::string_view("x")), "\"x\"");
    EXPECT_EQ(jsonText(true), "true");
    EXPECT_EQ(jsonText(false), "false");
    EXPECT_EQ(jsonText(JSONConvertibleNull()), "null");
    EXPECT_EQ(jsonText(2.0), "2.0");
    EXPECT_EQ(jsonText(0.1f), "0.1");
    EXPECT_EQ(jsonText(2.0f), "2.0");
    EXPECT_THROW(jsonText(std::numeric_limits<float>::quiet_NaN()), JSONConversionError);
    EXPECT_EQ(jsonText(std::numeric_limits<std::int8_t>::min()), "-128");
    EXPECT_EQ(jsonText(std::numeric_limits<std::uint8_t>::max()), "255");
    EXPECT_EQ(jsonText(std::numeric_limits<std::int16_t>::min()), "-32768");
    EXPECT_EQ(jsonText(std::numeric_limits<std::uint16_t>::max()), "65535");
    EXPECT_EQ(jsonText(std::numeric_limits<std::int32_t>::min()), "-2147483648");
    EXPECT_EQ(jsonText(std::numeric_limits<std::uint32_t>::max()), "4294967295");
    EXPECT_EQ(jsonText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(jsonText(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(jsonText(std::numeric_limits<long long>::min()), "-9223372036854775808");
    EXPECT_EQ(jsonText(std::numeric_limits<unsigned long long>::max()), "18446744073709551615");
    EXPECT_EQ(jsonText(JSONArray{1, "a"}), "[1,\"a\"]");
    EXPECT_EQ(jsonText(JSONObject{{"a", JSONArray{}}}), "{\"a\":[]}");
}

// Compares the twenty values nearest each end of int64, and nearest the top of uint64, against
// std::to_string. The lowest int64 values are also parsed back to an equal JSONValue.
TEST(JSONWriter, IntegersAroundLimitsWriteAllDigits) {
    for (int delta = 0; delta < 20; ++delta) {
        const std::int64_t low = INT64_MIN + delta;
        const std::int64_t high = INT64_MAX - delta;
        const std::uint64_t top = UINT64_MAX - static_cast<std::uint64_t>(delta);
        EXPECT_EQ(jsonText(JSONValue(low)), std::to_string(low));
        EXPECT_EQ(jsonText(JSONValue(high)), std::to_string(high));
        EXPECT_EQ(jsonText(top), std::to_string(top));
        EXPECT_EQ(parseJSON(jsonText(JSONValue(low)) + " "), JSONValue(low));
    }
}

// Each factory sets its kind and a description of the form kind(argument), or the bare kind when
// it takes no argument. what() returns that same text.
TEST(JSONConversionError, TextualForms) {
    struct Case {
        const char* name;
        JSONConversionError error;
        JSONConversionError::Kind kind;
        const char* description;
    };
    const Case cases[] = {
        {"not convertible", JSONConversionError::notConvertible("2020-01-01 00:00:00 +0000"), kNotConvertible,
         "notConvertible(2020-01-01 00:00:00 +0000)"},
        {"invalid key", JSONConversionError::invalidKey("3"), JSONConversionError::Kind::invalidKey, "invalidKey(3)"},
        {"syntax error", JSONConversionError::syntaxError(), JSONConversionError::Kind::syntaxError, "syntaxError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_STREQ(c.error.what(), c.description);
    }
}

namespace {

// A model type that writes itself, and one that refuses to.
struct Point : JSONConvertible {
    int x = 1;
    int y = 2;
    // Builds its text by writing a JSONObject, so the fields come out in the order listed here.
    std::string jsonText() const override {
        return TarveloLib::jsonText(JSONObject{{"x", x}, {"y", y}});
    }
};

struct DateValue : JSONConvertible {
    std::string jsonText() const override {
        // Always throws. The tests use it to check that a model value's own error passes unchanged
        // out of jsonText and out of containers.
        throw JSONConversionError::notConvertible("2020-01-01 00:00:00 +0000");
    }
};

// A model object that names itself: jsonFields puts the objectIdKey entry first, and
// applyJSONFields reads each field back with a default.
class Server : public JSONConvertibleObject {
public:
    std::string name;
    std::int64_t port = 0;

    void applyJSONFields(const JSONObject& fields) override {
        // A name that is absent or not text gives "", and a missing port gives -1.
        // RegistryMakesObjects relies on this when it passes {"name", 3}.
        name = fieldValue(std::string_view("name"), fields, "");
        port = fieldValue<std::int64_t>("port", fields, -1);
    }
    JSONObject jsonFields() const override {
        return JSONObject{{JSONDecoding::objectIdKey, "Server"}, {"name", name}, {"port", port}};
    }
};

class Plain : public JSONConvertibleObject {
public:
    JSONObject jsonFields() const override { return JSONObject{{"a", 1}}; }
};

} // namespace

// A JSONConvertibleObject with no overrides writes {}. The object id appears only when jsonFields
// lists it; Server's output shows it is written under the key _jsonobjid.
TEST(JSONConvertible, ModelTypesWriteThemselves) {
    EXPECT_EQ(jsonText(Point()), "{\"x\":1,\"y\":2}");
    try {
        (void)jsonText(DateValue());
        ADD_FAILURE() << "no error";
    } catch (const JSONConversionError& error) {
        EXPECT_EQ(error.description(), "notConvertible(2020-01-01 00:00:00 +0000)");
    }
    EXPECT_EQ(JSONConvertibleObject().jsonText(), "{}");
    EXPECT_EQ(Plain().jsonText(), "{\"a\":1}"); // no object id unless listed
    Server server;
    server.name = "web";
    server.port = 8080;
    EXPECT_EQ(server.jsonText(), "{\"_jsonobjid\":\"Server\",\"name\":\"web\",\"port\":8080}");
}

// makeObject reads the _jsonobjid entry, builds an object with the creator registered under that
// id, and hands the whole dictionary to applyJSONFields. Writing the result must reproduce the
// parsed text exactly.
TEST(JSONDecoding, RegistryMakesObjects) {
    JSONDecoding::registerCreator("Server", [] { return std::make_unique<Server>(); });

    const JSONValue parsed = parseJSON("{\"_jsonobjid\":\"Server\",\"name\":\"db\",\"port\":5432}");
    std::unique_ptr<JSONConvertibleObject> object = JSONDecoding::makeObject(*parsed.asObject());
    ASSERT_NE(object, nullptr);
    auto* server = dynamic_cast<Server*>(object.get());
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->name, "db");
    EXPECT_EQ(server->port, 5432);
    EXPECT_EQ(server->jsonText(), jsonText(parsed));

    struct Case {
        const char* name;
        JSONObject dict;
    };
    // In each of these cases makeObject returns null rather than throwing: the id is missing, the
    // id is not text, or no creator is registered under it.
    const Case noObject[] = {
        {"no id", JSONObject{{"name", "x"}}},
        {"id not text", JSONObject{{"_jsonobjid", 5}}},
        {"no creator", JSONObject{{"_jsonobjid", "Unknown"}}},
    };
    for (const Case& c : noObject) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSONDecoding::makeObject(c.dict), nullptr);
    }
    EXPECT_EQ(JSONDecoding::makeObjectNamed("Unknown", JSONObject()), nullptr);

    // The whole dictionary, the id included, reaches applyJSONFields; a
    // missing field falls back to the default.
    object = JSONDecoding::makeObjectNamed("Server", JSONObject{{"name", 3}});
    server = dynamic_cast<Server*>(object.get());
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->name, "");
    EXPECT_EQ(server->port, -1);

    // A second registration replaces the first.
    JSONDecoding::registerCreator("Server", [] { return std::make_unique<Plain>(); });
    object = JSONDecoding::makeObjectNamed("Server", JSONObject());
    EXPECT_NE(dynamic_cast<Plain*>(object.get()), nullptr);
}

// Four threads each register and look up their own name 200 times while the others do the same, so
// the registry is changed and read concurrently. Each lookup must still find the creator just
// registered.
TEST(JSONDecoding, RegistryServesManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::string name = "Threaded" + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                JSONDecoding::registerCreator(name, [] { return std::make_unique<Plain>(); });
                EXPECT_NE(JSONDecoding::makeObjectNamed(name, JSONObject()), nullptr);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Vectors become arrays, an empty optional becomes null, and maps with string keys become objects.
// A map with integer keys throws invalidKey naming the first key it meets, yet an empty one writes
// {} because no key is ever met. An element's own error passes out unchanged.
TEST(JSONWriter, TypedContainers) {
    struct Case {
        const char* name;
        std::function<std::string()> write;
        std::string expected; // for an error: its textual form
        bool throws;
    };
    const Case cases[] = {
        {"list of integers", [] { return jsonText(std::vector<int>{1, -2, 3}); }, "[1,-2,3]", false},
        {"empty list", [] { return jsonText(std::vector<std::string>{}); }, "[]", false},
        {"list of model values", [] { return jsonText(std::vector<Point>(2)); }, "[{\"x\":1,\"y\":2},{\"x\":1,\"y\":2}]",
         false},
        {"absent optional", [] { return jsonText(std::optional<int>()); }, "null", false},
        {"present optional", [] { return jsonText(std::optional<std::string>("a")); }, "\"a\"", false},
        {"optional list", [] { return jsonText(std::optional<std::vector<bool>>(std::vector<bool>{true})); },
         "[true]", false},
        {"map with absent optional value",
         [] { return jsonText(std::map<std::string, std::optional<int>>{{"a", std::nullopt}, {"b", 2}}); },
         "{\"a\":null,\"b\":2}", false},
        {"empty map with integer keys", [] { return jsonText(std::map<int, int>{}); }, "{}", false},
        {"map with integer key", [] { return jsonText(std::map<int, int>{{3, 4}}); }, "invalidKey(3)", true},
        {"refusing value inside a list", [] { return jsonText(std::vector<DateValue>(1)); },
         "notConvertible(2020-01-01 00:00:00 +0000)", true},
        {"NaN inside a list", [] { return jsonText(std::vector<double>{1.0, std::nan("")}); }, "notConvertible(nan)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.throws) {
            EXPECT_EQ(c.write(), c.expected);
            continue;
        }
        try {
            const std::string text = c.write();
            ADD_FAILURE() << "wrote " << text;
        } catch (const JSONConversionError& error) {
            EXPECT_EQ(error.description(), c.expected);
        }
    }
    // jsonTextOfAny gives the same text as jsonText for a JSONArray.
    EXPECT_EQ(jsonTextOfAny(JSONArray{1, "a"}), "[1,\"a\"]");
}
