/*
 * Tests JSONValue and JSONObject directly. The tests cover which kind each constructor gives, and
 * the kind predicates and pointer accessors that answer only for that kind. They also check deep
 * copies, assignment from a part of the value itself, and moves that leave null. Equality treats
 * arrays by order and objects by content. JSONObject keeps insertion order, and its lookup index
 * must stay correct through insert, replace, erase and copy. typedValue returns a stored value
 * only when its kind matches exactly.
 */
#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

using namespace TarveloLib;

// Values that would silently turn into a bool or a number are refused.
static_assert(!std::is_constructible_v<JSONValue, int*>);
static_assert(!std::is_constructible_v<JSONValue, const void*>);
// A plain char is refused, while signed char and unsigned char are accepted as integers (see the
// cases below).
static_assert(!std::is_constructible_v<JSONValue, char>);
// Moves must not throw, which also lets std::vector move JSONValue elements when it grows.
static_assert(std::is_nothrow_move_constructible_v<JSONValue>);
static_assert(std::is_nothrow_move_assignable_v<JSONValue>);

TEST(JSONValue, ConstructorsGiveTheirKinds) {
    using Kind = JSONValue::Kind;
    // A non-const char array, so that the char* constructor is tested apart from string literals.
    char buffer[] = "mutable";
    const std::string text = "text";
    struct Case {
        const char* name;
        JSONValue value;
        Kind kind;
    };
    // unsigned int 4000000000 exceeds int but fits int64, so it must still give an integer of the
    // same value.
    const Case cases[] = {
        {"default", JSONValue(), Kind::null},
        {"nullptr", nullptr, Kind::null},
        {"null marker", JSONConvertibleNull(), Kind::null},
        {"bool", true, Kind::boolean},
        {"int", 5, Kind::integer},
        {"short", static_cast<short>(5), Kind::integer},
        {"signed char", static_cast<signed char>(-5), Kind::integer},
        {"unsigned char", static_cast<unsigned char>(200), Kind::integer},
        {"unsigned int", 4000000000u, Kind::integer},
        {"long long", 5ll, Kind::integer},
        {"int64", INT64_MIN, Kind::integer},
        {"double", 2.5, Kind::floating},
        {"float", 2.5f, Kind::floating},
        {"string literal", "text", Kind::string},
        {"char pointer", buffer, Kind::string},
        {"std::string", text, Kind::string},
        {"string_view", std::string_view("v"), Kind::string},
        {"array", JSONArray{1, 2}, Kind::array},
        {"object", JSONObject{{"a", 1}}, Kind::object},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.kind(), c.kind);
        EXPECT_EQ(c.value.isNull(), c.kind == Kind::null);
        EXPECT_EQ(c.value.isBool(), c.kind == Kind::boolean);
        EXPECT_EQ(c.value.isInteger(), c.kind == Kind::integer);
        EXPECT_EQ(c.value.isDouble(), c.kind == Kind::floating);
        EXPECT_EQ(c.value.isString(), c.kind == Kind::string);
        EXPECT_EQ(c.value.isArray(), c.kind == Kind::array);
        EXPECT_EQ(c.value.isObject(), c.kind == Kind::object);
        // Each as* accessor returns a pointer that is null unless the value has that kind.
        EXPECT_EQ(c.value.asBool() != nullptr, c.kind == Kind::boolean);
        EXPECT_EQ(c.value.asInteger() != nullptr, c.kind == Kind::integer);
        EXPECT_EQ(c.value.asDouble() != nullptr, c.kind == Kind::floating);
        EXPECT_EQ(c.value.asString() != nullptr, c.kind == Kind::string);
        EXPECT_EQ(c.value.asArray() != nullptr, c.kind == Kind::array);
        EXPECT_EQ(c.value.asObject() != nullptr, c.kind == Kind::object);
    }
    EXPECT_EQ(*JSONValue("text").asString(), "text");
    EXPECT_EQ(*JSONValue(static_cast<unsigned char>(200)).asInteger(), 200);
    EXPECT_EQ(*JSONValue(4000000000u).asInteger(), 4000000000ll);
}

TEST(JSONValue, MutableAccessAndCopies) {
    JSONValue value = JSONObject{{"list", JSONArray{1}}};
    // The copy is deep: the edits made through value below must not reach it.
    JSONValue copy = value;
    // find and the accessors give mutable pointers, so the value can be changed in place through
    // them.
    value.find("list")->asArray()->push_back("two");
    *value.find("list")->asArray()->front().asInteger() = 7;
    EXPECT_EQ(jsonText(value), "{\"list\":[7,\"two\"]}");
    EXPECT_EQ(jsonText(copy), "{\"list\":[1]}");
    // find on a value that is not an object gives nullptr.
    EXPECT_EQ(JSONValue(5).find("list"), nullptr);

    // Assigning a part of a value to the value itself.
    JSONValue nested = JSONArray{JSONValue(JSONArray{"inner"})}; // JSONArray{JSONArray{..}} would copy
    // The source is an element owned by nested itself, so the assignment must take it out before
    // the old array is released.
    nested = std::move(nested.asArray()->front());
    EXPECT_EQ(jsonText(nested), "[\"inner\"]");
    JSONValue again = JSONObject{{"a", JSONObject{{"b", 1}}}};
    // The same case for copy assignment from an entry of the object being assigned.
    again = *again.find("a");
    EXPECT_EQ(jsonText(again), "{\"b\":1}");

    JSONValue moved = std::move(copy);
    EXPECT_TRUE(copy.isNull()); // NOLINT: moved-from values are null
    EXPECT_TRUE(moved.isObject());
}

TEST(JSONValue, Equality) {
    struct Case {
        const char* name;
        JSONValue a;
        JSONValue b;
        bool equal;
    };
    // Integer, double, bool and string are distinct kinds, so 1, 1.0, true and "1" all differ.
    // Arrays compare by order, and objects by their set of entries in any order.
    const Case cases[] = {
        {"nulls", nullptr, JSONValue(), true},
        {"integer and double differ", 1, 1.0, false},
        {"integer and bool differ", 1, true, false},
        {"integer and its text differ", 1, "1", false},
        {"strings", "a", std::string("a"), true},
        {"arrays in order", JSONArray{1, 2}, JSONArray{1, 2}, true},
        {"arrays out of order", JSONArray{1, 2}, JSONArray{2, 1}, false},
        {"objects in any order", JSONObject{{"a", 1}, {"b", 2}}, JSONObject{{"b", 2}, {"a", 1}}, true},
        {"objects with other value", JSONObject{{"a", 1}}, JSONObject{{"a", 2}}, false},
        {"objects with more keys", JSONObject{{"a", 1}}, JSONObject{{"a", 1}, {"b", 1}}, false},
        {"null entry is not a missing entry", JSONObject{{"a", nullptr}}, JSONObject{{"b", nullptr}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pair is checked both ways, and != is checked too, to keep the operators consistent.
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

TEST(JSONObject, KeepsInsertionOrder) {
    JSONObject object;
    EXPECT_TRUE(object.empty());
    object.set("zeta", 1);
    // operator[] inserts the key when it is absent and returns its value for assignment.
    object["alpha"] = "two";
    object.set("mid", JSONArray{});
    object.set("zeta", 10); // replaced in place
    EXPECT_EQ(jsonText(object), "{\"zeta\":10,\"alpha\":\"two\",\"mid\":[]}");
    EXPECT_EQ(object.size(), 3u);

    // Reading a missing key through operator[] also inserts it, as a null at the end.
    EXPECT_TRUE(object["missing"].isNull()); // operator[] inserts null
    EXPECT_EQ(object.size(), 4u);
    EXPECT_TRUE(object.contains("missing"));

    // erase reports whether a key was removed, so a second erase of the same key gives false.
    EXPECT_TRUE(object.erase("alpha"));
    EXPECT_FALSE(object.erase("alpha"));
    EXPECT_EQ(jsonText(object), "{\"zeta\":10,\"mid\":[],\"missing\":null}");
    EXPECT_EQ(object.find("alpha"), nullptr);
    ASSERT_NE(object.find("zeta"), nullptr);
    EXPECT_EQ(*object.find("zeta")->asInteger(), 10);

    std::string keys;
    for (const auto& [key, value] : object) {
        keys += key + "=" + JSONValue::kindName(value.kind()) + ";";
    }
    EXPECT_EQ(keys, "zeta=integer;mid=array;missing=null;");
    // Iteration gives key and value pairs whose values can be assigned through the loop.
    for (auto& entry : object) {
        entry.second = true;
    }
    EXPECT_EQ(jsonText(object), "{\"zeta\":true,\"mid\":true,\"missing\":true}");

    object.clear();
    EXPECT_TRUE(object.empty());
    EXPECT_EQ(object.find("zeta"), nullptr);
}

TEST(JSONObject, LargeObjectsStayConsistent) {
    // Past the linear-search size the object keeps an index: insert, replace,
    // erase and copy must all keep lookups right.
    for (int count : {1, 11, 12, 13, 16, 17, 100, 5000}) {
        SCOPED_TRACE(count);
        JSONObject object;
        for (int i = 0; i < count; ++i) {
            object.set("key" + std::to_string(i), i);
        }
        // Every key whose number is a multiple of 3 gets its negated value. Then every key ≡1 mod
        // 4 is erased, so key9 is replaced and later erased.
        for (int i = 0; i < count; i += 3) {
            object["key" + std::to_string(i)] = -i; // replace in place
        }
        for (int i = 1; i < count; i += 4) {
            ASSERT_TRUE(object.erase("key" + std::to_string(i)));
        }
        // The copy and the assignment must each carry a lookup index that works on its own, so all
        // three objects are checked the same way.
        const JSONObject copy = object;
        JSONObject assigned;
        assigned = copy;
        for (const JSONObject* o : {static_cast<const JSONObject*>(&object), &copy, static_cast<const JSONObject*>(&assigned)}) {
            std::size_t expectedSize = 0;
            for (int i = 0; i < count; ++i) {
                const std::string key = "key" + std::to_string(i);
                const JSONValue* value = o->find(key);
                // The erase rule is tested first because erasure came last. key9 must be absent
                // even though it was replaced before.
                if (i % 4 == 1) {
                    ASSERT_EQ(value, nullptr) << key;
                } else {
                    ++expectedSize;
                    ASSERT_NE(value, nullptr) << key;
                    EXPECT_EQ(*value->asInteger(), i % 3 == 0 ? -i : i) << key;
                }
            }
            EXPECT_EQ(o->size(), expectedSize);
            EXPECT_EQ(o->find("absent"), nullptr);
        }
        // Order: ascending keys with the erased ones left out.
        int previous = -1;
        for (const auto& entry : object) {
            // substr(3) drops the "key" prefix to recover the number.
            const int n = std::stoi(entry.first.substr(3));
            EXPECT_GT(n, previous);
            previous = n;
        }
    }
}

TEST(TypedValue, AnswersOnlyTheWantedKind) {
    const JSONObject dict{
        {"name", "web"}, {"port", 8080}, {"ratio", 0.5}, {"on", true},
        {"list", JSONArray{1}}, {"sub", JSONObject{{"a", 1}}}, {"none", nullptr},
    };
    // typedValue returns the stored value only when its kind is exactly the one asked for.
    // Otherwise, including for a missing key or a null, it returns the default.
    EXPECT_EQ(typedValue<std::string>(dict, "name", ""), "web");
    EXPECT_EQ(typedValue(dict, "name", "default"), "web");
    EXPECT_EQ(typedValue(dict, "port", "default"), "default");
    EXPECT_EQ(typedValue(dict, "missing", ""), "");
    EXPECT_EQ(typedValue<std::int64_t>(dict, "port", -1), 8080);
    EXPECT_EQ(typedValue<std::int64_t>(dict, "ratio", -1), -1);   // a double is no integer
    EXPECT_EQ(typedValue<double>(dict, "ratio", -1.0), 0.5);
    EXPECT_EQ(typedValue<double>(dict, "port", -1.0), -1.0);      // an integer is no double
    EXPECT_EQ(typedValue<bool>(dict, "on", false), true);
    EXPECT_EQ(typedValue<bool>(dict, "port", false), false);      // nor a bool
    EXPECT_EQ(typedValue<bool>(dict, "none", true), true);        // null is no kind
    EXPECT_EQ(typedValue<JSONArray>(dict, "list", JSONArray{}), (JSONArray{1}));
    EXPECT_EQ(typedValue<JSONArray>(dict, "sub", JSONArray{}), JSONArray{});
    EXPECT_EQ(typedValue<JSONObject>(dict, "sub", JSONObject{}), (JSONObject{{"a", 1}}));
    EXPECT_EQ(typedValue<JSONObject>(dict, "name", JSONObject{{"d", 1}}), (JSONObject{{"d", 1}}));
    EXPECT_EQ(typedValue<std::string>(JSONObject(), "name", "x"), "x");
}
