// Compact JSON text: no spaces, no line breaks, object entries in insertion
// order. Also the interface for types that write themselves, the base class
// of objects written as a JSON object of their fields, and the process-wide
// registry through which such objects are made again from parsed fields.
//
// Strings are written with \b \t \n \f \r \" \\ escaped, every other control
// character (U+0000 to U+001F, U+007F) as \u00XX, and everything else (also
// "/" and non-ASCII text) unchanged; strings are expected to hold UTF-8, and
// other bytes are copied as they are. Doubles are written as the shortest text
// that reads back as the same value, integral values with ".0" ("2.0"), large
// and small magnitudes with an exponent ("1e+100"). NaN and infinities are
// refused with JSONConversionError::notConvertible, since JSON cannot hold
// them. On an error no text is returned.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace TarveloLib {

// The JSON text of a value. Throws JSONConversionError.
std::string jsonText(const JSONValue& value);
std::string jsonText(const JSONArray& array);
std::string jsonText(const JSONObject& object);

// Appends the JSON text of a value to out. On a throw, out may hold part of
// the text.
void appendJSONText(std::string& out, const JSONValue& value);
// Appends text as a JSON string (quotes included).
void appendJSONString(std::string& out, std::string_view text);

// Text as a JSON string.
std::string jsonText(std::string_view text);
inline std::string jsonText(const std::string& text) { return jsonText(std::string_view(text)); }
inline std::string jsonText(const char* text) { return jsonText(std::string_view(text ? text : "")); }
// A character is not text: call jsonText(std::string(1, c)) when meant.
std::string jsonText(char) = delete;

// Integers of every width, in decimal with all their digits.
std::string jsonText(std::int64_t value);
std::string jsonText(std::uint64_t value);
template <typename I,
          std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
                               !std::is_same_v<I, std::int64_t> && !std::is_same_v<I, std::uint64_t>,
                           int> = 0>
std::string jsonText(I value) {
    if constexpr (std::is_signed_v<I>) {
        return jsonText(static_cast<std::int64_t>(value));
    } else {
        return jsonText(static_cast<std::uint64_t>(value));
    }
}

// Floating-point numbers (float with the shortest text of the float).
std::string jsonText(double value);
std::string jsonText(float value);

std::string jsonText(bool value);
inline std::string jsonText(JSONConvertibleNull) { return "null"; }
inline std::string jsonText(std::nullptr_t) { return "null"; }

// A type that writes itself as JSON text.
class JSONConvertible {
public:
    virtual ~JSONConvertible() = default;
    // The value's JSON text; may throw JSONConversionError.
    virtual std::string jsonText() const = 0;
};

inline std::string jsonText(const JSONConvertible& value) { return value.jsonText(); }

// The writer of untyped values: the same as jsonText of the value.
inline std::string jsonTextOfAny(const JSONValue& value) { return jsonText(value); }

namespace detail {
template <typename K> std::string describeKey(const K& key) {
    if constexpr (std::is_arithmetic_v<K>) {
        return std::to_string(key);
    } else {
        return "key";
    }
}
} // namespace detail

template <typename T> std::string jsonText(const std::optional<T>& value);
template <typename T, typename A> std::string jsonText(const std::vector<T, A>& list);
template <typename K, typename V, typename C, typename A> std::string jsonText(const std::map<K, V, C, A>& dict);

// Optional values: absent is "null", present is the text of the value.
template <typename T> std::string jsonText(const std::optional<T>& value) {
    return value ? jsonText(*value) : std::string("null");
}

// Lists of any writable kind: "[" elements joined by "," "]".
template <typename T, typename A> std::string jsonText(const std::vector<T, A>& list) {
    std::string out = "[";
    bool first = true;
    for (const T& element : list) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += jsonText(element);
    }
    out += ']';
    return out;
}

// Maps of any writable value kind, in the map's order. A key that is not
// text throws JSONConversionError::invalidKey before anything of its entry
// is written.
template <typename K, typename V, typename C, typename A> std::string jsonText(const std::map<K, V, C, A>& dict) {
    std::string out = "{";
    bool first = true;
    for (const auto& entry : dict) {
        if constexpr (std::is_convertible_v<const K&, std::string_view>) {
            if (!first) {
                out += ',';
            }
            first = false;
            appendJSONString(out, entry.first);
        } else {
            throw JSONConversionError::invalidKey(detail::describeKey(entry.first));
        }
        out += ':';
        out += jsonText(entry.second);
    }
    out += '}';
    return out;
}

// Base of objects written as a JSON object of their fields. A subclass that
// wants to be made again by JSONDecoding lists JSONDecoding::objectIdKey with
// its registered name among its fields; nothing adds that key by itself.
class JSONConvertibleObject : public JSONConvertible {
public:
    JSONConvertibleObject() = default;
    ~JSONConvertibleObject() override = default;

    // Takes the object's state from a parsed JSON object. Does nothing here.
    virtual void applyJSONFields(const JSONObject& fields);
    // The fields to write. Empty here.
    virtual JSONObject jsonFields() const;
    // The JSON object text of jsonFields() ("{}" for this base).
    std::string jsonText() const override;

    // The dictionary's value for the key if there is one of kind T,
    // otherwise the default (see typedValue).
    template <typename T>
    static T fieldValue(std::string_view key, const JSONObject& dict, T defaultValue) {
        return typedValue<T>(dict, key, std::move(defaultValue));
    }
    static std::string fieldValue(std::string_view key, const JSONObject& dict, const char* defaultValue) {
        return typedValue(dict, key, defaultValue);
    }
};

// The process-wide registry of object creators. All functions are safe to
// call from any thread.
class JSONDecoding {
public:
    using Creator = std::function<std::unique_ptr<JSONConvertibleObject>()>;

    static constexpr const char* objectIdKey = "_jsonobjid";

    // Stores the creator under the name, replacing an earlier one.
    static void registerCreator(const std::string& name, Creator creator);

    // When the object holds "_jsonobjid" with a text value: makeObjectNamed
    // with that name. Otherwise nullptr.
    static std::unique_ptr<JSONConvertibleObject> makeObject(const JSONObject& dict);

    // nullptr when no creator is registered under the name; otherwise a new
    // object from the creator, given the whole object (the "_jsonobjid"
    // entry included) through applyJSONFields.
    static std::unique_ptr<JSONConvertibleObject> makeObjectNamed(std::string_view name, const JSONObject& dict);

    JSONDecoding() = delete;
};

} // namespace TarveloLib
