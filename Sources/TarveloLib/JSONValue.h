// The one JSON value type of the program, the error of the JSON facilities,
// and typedValue for reading a kind-checked entry of an object.
//
// JSONValue holds one of seven kinds: null, boolean, integer (int64_t),
// floating (double), string (UTF-8 std::string), array (JSONArray) and
// object (JSONObject). Objects keep their entries in insertion order, so the
// text written for a value is always the same.
//
// Thread safety: a JSONValue is a plain value. Const operations (including
// JSONObject::find) never modify anything, so any number of threads may read
// one value at the same time; writing needs exclusive access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace TarveloLib {

class JSONValue;

// A JSON array: the elements in text order. Beware of brace initialisation
// with one element that is itself an array: JSONArray{JSONArray{1}} copies
// the inner array; write JSONArray{JSONValue(JSONArray{1})} to nest it.
using JSONArray = std::vector<JSONValue>;

// The null marker. Converts to a null JSONValue; written as "null".
struct JSONConvertibleNull {
    std::string jsonText() const { return "null"; }
    bool operator==(const JSONConvertibleNull&) const noexcept { return true; }
};

// A JSON object: string keys, entries kept in insertion order, each key at
// most once. Lookup is linear for small objects and hashed once an object
// holds more than a few entries, so large objects stay fast.
//
// Iteration yields std::pair<std::string, JSONValue> in insertion order.
// Values may be changed through mutable iteration; keys must not be (use
// erase and set instead), since the lookup index relies on them. As with a
// vector, pointers, references and iterators into an object stay valid only
// until the next entry is added or erased.
class JSONObject {
public:
    using Entry = std::pair<std::string, JSONValue>;
    using Entries = std::vector<Entry>;
    using iterator = Entries::iterator;
    using const_iterator = Entries::const_iterator;

    JSONObject() noexcept;
    JSONObject(std::initializer_list<Entry> entries);
    JSONObject(const JSONObject& other);
    JSONObject(JSONObject&& other) noexcept;
    JSONObject& operator=(const JSONObject& other);
    JSONObject& operator=(JSONObject&& other) noexcept;
    ~JSONObject();

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    bool contains(std::string_view key) const noexcept { return indexOf(key) != npos; }

    // The value stored under the key, or nullptr.
    const JSONValue* find(std::string_view key) const noexcept;
    JSONValue* find(std::string_view key) noexcept;

    // The value under the key; a missing key is appended with a null value.
    JSONValue& operator[](std::string_view key);

    // Stores the value under the key. An existing key keeps its position and
    // gets the new value; a new key is appended.
    JSONValue& set(std::string key, JSONValue value);

    // Removes the entry; answers whether there was one. Later entries keep
    // their order.
    bool erase(std::string_view key);
    void clear() noexcept;
    void reserve(std::size_t count);

    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    // The entries in insertion order.
    const Entries& entries() const noexcept { return entries_; }

    // Equal when both hold the same keys with equal values, in any order.
    bool operator==(const JSONObject& other) const;
    bool operator!=(const JSONObject& other) const { return !(*this == other); }

private:
    friend class JSONDecodeState;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Takes entries whose keys are known to be distinct, and optionally the
    // lookup index already built for them (the reader builds it while it
    // checks for repeated keys).
    struct DistinctKeys {};
    JSONObject(Entries&& entries, DistinctKeys);
    JSONObject(Entries&& entries, std::unique_ptr<std::uint32_t[]> index, DistinctKeys);
    // The hash of a key in the lookup index.
    static std::size_t hashOf(std::string_view key) noexcept;

    std::size_t indexOf(std::string_view key) const noexcept;
    void indexAppended();
    void rebuildIndex();

    Entries entries_;
    // Once the object is large: an open-addressing table of entry positions
    // + 1 (0 is free); index_[0] holds the table's size, a power of two.
    std::unique_ptr<std::uint32_t[]> index_;
};

class JSONValue {
public:
    enum class Kind : std::uint8_t { null, boolean, integer, floating, string, array, object };

    JSONValue() noexcept : kind_(Kind::null) { u_.integer = 0; }
    JSONValue(std::nullptr_t) noexcept : JSONValue() {}
    JSONValue(JSONConvertibleNull) noexcept : JSONValue() {}
    JSONValue(bool value) noexcept : kind_(Kind::boolean) { u_.boolean = value; }

    // Integers of every width that fits int64_t. Plain char (a character,
    // not a number) and 64-bit unsigned integers (which may not fit) are
    // refused at compile time: convert them explicitly.
    template <typename I,
              std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                   !std::is_same_v<I, char> && !std::is_same_v<I, wchar_t> &&
                                   !std::is_same_v<I, char8_t> && !std::is_same_v<I, char16_t> &&
                                   !std::is_same_v<I, char32_t>,
                               int> = 0>
    JSONValue(I value) noexcept : kind_(Kind::integer) {
        static_assert(std::is_signed_v<I> || sizeof(I) < sizeof(std::int64_t),
                      "an unsigned 64-bit value may not fit: cast it to int64_t explicitly");
        u_.integer = static_cast<std::int64_t>(value);
    }
    JSONValue(char) = delete;

    JSONValue(double value) noexcept : kind_(Kind::floating) { u_.floating = value; }
    // Widened to double: 0.1f is then written with the double's digits
    // (0.10000000149011612); jsonText(float) writes a float's own shortest
    // text.
    JSONValue(float value) noexcept : JSONValue(static_cast<double>(value)) {}

    // Text: a string literal is always a string, never a bool.
    JSONValue(const char* text);
    JSONValue(char* text) : JSONValue(static_cast<const char*>(text)) {}
    JSONValue(std::string_view text);
    JSONValue(std::string text) noexcept;
    // Any other pointer would silently become a bool.
    template <typename T> JSONValue(T*) = delete;

    JSONValue(JSONArray array) noexcept;
    JSONValue(JSONObject object) noexcept;

    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept;
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue() {
        if (kind_ >= Kind::string) {
            releaseContent();
        }
    }

    Kind kind() const noexcept { return kind_; }
    bool isNull() const noexcept { return kind_ == Kind::null; }
    bool isBool() const noexcept { return kind_ == Kind::boolean; }
    bool isInteger() const noexcept { return kind_ == Kind::integer; }
    bool isDouble() const noexcept { return kind_ == Kind::floating; }
    bool isString() const noexcept { return kind_ == Kind::string; }
    bool isArray() const noexcept { return kind_ == Kind::array; }
    bool isObject() const noexcept { return kind_ == Kind::object; }

    // Checked access: a pointer to the content when the value is of that
    // kind, otherwise nullptr. An integer is not a double and a double is
    // not an integer.
    const bool* asBool() const noexcept { return isBool() ? &u_.boolean : nullptr; }
    bool* asBool() noexcept { return isBool() ? &u_.boolean : nullptr; }
    const std::int64_t* asInteger() const noexcept { return isInteger() ? &u_.integer : nullptr; }
    std::int64_t* asInteger() noexcept { return isInteger() ? &u_.integer : nullptr; }
    const double* asDouble() const noexcept { return isDouble() ? &u_.floating : nullptr; }
    double* asDouble() noexcept { return isDouble() ? &u_.floating : nullptr; }
    const std::string* asString() const noexcept { return isString() ? &u_.string : nullptr; }
    std::string* asString() noexcept { return isString() ? &u_.string : nullptr; }
    const JSONArray* asArray() const noexcept { return isArray() ? &u_.array : nullptr; }
    JSONArray* asArray() noexcept { return isArray() ? &u_.array : nullptr; }
    const JSONObject* asObject() const noexcept { return isObject() ? &u_.object : nullptr; }
    JSONObject* asObject() noexcept { return isObject() ? &u_.object : nullptr; }

    // The entry under the key when this value is an object holding it,
    // otherwise nullptr.
    const JSONValue* find(std::string_view key) const noexcept;
    JSONValue* find(std::string_view key) noexcept;

    // Same kind and equal content. Integers and doubles never compare
    // equal to each other (1 != 1.0); objects compare regardless of order.
    bool operator==(const JSONValue& other) const;
    bool operator!=(const JSONValue& other) const { return !(*this == other); }

    // The name of a kind ("null", "boolean", ...), for messages.
    static const char* kindName(Kind kind) noexcept;

private:
    void destroy() noexcept;
    void releaseContent() noexcept;
    void constructFrom(const JSONValue& other);
    void constructFrom(JSONValue&& other) noexcept;

    Kind kind_;
    union Storage {
        Storage() noexcept {}
        ~Storage() {}
        bool boolean;
        std::int64_t integer;
        double floating;
        std::string string;
        JSONArray array;
        JSONObject object;
    } u_;
};

// JSONObject members that need the complete JSONValue.
inline std::size_t JSONObject::size() const noexcept { return entries_.size(); }
inline bool JSONObject::empty() const noexcept { return entries_.empty(); }
inline void JSONObject::reserve(std::size_t count) { entries_.reserve(count); }
inline JSONObject::iterator JSONObject::begin() noexcept { return entries_.begin(); }
inline JSONObject::iterator JSONObject::end() noexcept { return entries_.end(); }
inline JSONObject::const_iterator JSONObject::begin() const noexcept { return entries_.begin(); }
inline JSONObject::const_iterator JSONObject::end() const noexcept { return entries_.end(); }

// The only error of the JSON facilities.
//   notConvertible: the writer met a value it cannot write (NaN, an
//                   infinity, or a model value that refuses); the payload
//                   describes the value.
//   invalidKey:     an object key that is not text; the payload describes it.
//   syntaxError:    the reader met malformed or empty text.
// description() (also what()) is the textual form, e.g. "syntaxError" or
// "notConvertible(nan)".
class JSONConversionError : public std::exception {
public:
    enum class Kind { notConvertible, invalidKey, syntaxError };

    static JSONConversionError notConvertible(std::string payload);
    static JSONConversionError invalidKey(std::string payload);
    static JSONConversionError syntaxError();

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const JSONConversionError& other) const noexcept {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

private:
    JSONConversionError(Kind kind, std::string payload);

    Kind kind_;
    std::string payload_;
    std::string description_;
};

namespace detail {
template <typename T> struct JSONKindOf;
template <> struct JSONKindOf<bool> { static const bool* get(const JSONValue& v) { return v.asBool(); } };
template <> struct JSONKindOf<std::int64_t> { static const std::int64_t* get(const JSONValue& v) { return v.asInteger(); } };
template <> struct JSONKindOf<double> { static const double* get(const JSONValue& v) { return v.asDouble(); } };
template <> struct JSONKindOf<std::string> { static const std::string* get(const JSONValue& v) { return v.asString(); } };
template <> struct JSONKindOf<JSONArray> { static const JSONArray* get(const JSONValue& v) { return v.asArray(); } };
template <> struct JSONKindOf<JSONObject> { static const JSONObject* get(const JSONValue& v) { return v.asObject(); } };
} // namespace detail

// The value stored under the key when there is one of the wanted kind,
// otherwise the default. Never fails, changes nothing. T is one of bool,
// int64_t, double, std::string, JSONArray, JSONObject. Kinds are strict:
// an integer entry is not a double (typedValue<double> of 5 answers the
// default), a double is not an integer, and null is no kind at all.
template <typename T>
T typedValue(const JSONObject& dict, std::string_view key, T defaultValue) {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                      std::is_same_v<T, double> || std::is_same_v<T, std::string> ||
                      std::is_same_v<T, JSONArray> || std::is_same_v<T, JSONObject>,
                  "typedValue reads bool, int64_t, double, std::string, JSONArray or JSONObject");
    if (const JSONValue* value = dict.find(key)) {
        if (const T* typed = detail::JSONKindOf<T>::get(*value)) {
            return *typed;
        }
    }
    return defaultValue;
}

// A text default reads a std::string entry.
inline std::string typedValue(const JSONObject& dict, std::string_view key, const char* defaultValue) {
    return typedValue<std::string>(dict, key, std::string(defaultValue));
}

} // namespace TarveloLib
