/*
 * Turns JSONValue trees and plain C++ values into compact JSON text, and keeps a name-to-creator
 * registry for rebuilding JSONConvertibleObject subclasses. Every writer appends to one
 * std::string. appendJSONText dispatches on the value's kind, arrays and objects recurse back into
 * it, and strings go through appendJSONString, which copies runs of plain bytes found by skipPlain
 * and escapes the rest byte by byte. The jsonText overloads only start an empty string and call
 * the matching appender. The registry is a function-local static with its own mutex, filled by
 * registerCreator and read by makeObjectNamed.
 */
#include "TarveloLib/JSONWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TarveloLib {

namespace {

// 0: written as is; 1: needs an escape.
constexpr std::array<std::uint8_t, 256> makeEscapeTable() {
    // Value-initialised, so every byte not set below, 0x80 to 0xFF included, is written as is.
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[static_cast<std::size_t>(c)] = 1;
    }
    table['"'] = 1;
    table['\\'] = 1;
    table[0x7F] = 1;
    return table;
}
// Built at compile time; the SSE2 path in skipPlain must flag exactly these bytes too.
constexpr std::array<std::uint8_t, 256> kEscape = makeEscapeTable();

// The first byte at or after p that needs an escape.
inline const char* skipPlain(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    // Each pass tests 16 bytes; a remainder under 16, or the whole text without SSE2, goes to the
    // scalar loop below.
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The unsigned max with 0x1F equals 0x1F only for 0x00 to 0x1F: for 0x0A the max is 0x1F
        // (hit), and for 0x41 it is 0x41 (miss); bytes from 0x80 up miss as well.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, lastControl), lastControl);
        const __m128i hits = _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(chunk, del)),
                                          _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        // Bit i is set when byte i needs an escape, so the count of trailing zeros is the offset
        // of the first one.
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    while (p != end && !kEscape[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    return p;
}

void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
    case '\b': out.append("\\b", 2); return;
    case '\t': out.append("\\t", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\f': out.append("\\f", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    default: {
        static const char hex[] = "0123456789ABCDEF";
        const char text[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(text, 6);
        return;
    }
    }
}

template <typename F> void appendFloating(std::string& out, F value) {
    if (!std::isfinite(value)) {
        throw JSONConversionError::notConvertible(std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf"));
    }
    char buffer[64];
    // Two bytes are held back so ".0" always fits after the digits.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer - 2, value);
    char* end = result.ptr;
    bool plain = true;
    for (char* p = buffer; p != end; ++p) {
        // The shortest form of an integral double has neither '.' nor 'e' (2.0 prints "2", -0.0
        // prints "-0"), and "2.0" or "-0.0" keeps it reading as a floating value.
        if (*p == '.' || *p == 'e') {
            plain = false;
            break;
        }
    }
    if (plain) {
        *end++ = '.';
        *end++ = '0';
    }
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

template <typename I> void appendInteger(std::string& out, I value) {
    // 24 bytes hold the 20 digits of UINT64_MAX or the sign and 19 digits of INT64_MIN.
    char buffer[24];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void appendObject(std::string& out, const JSONObject& object);

void appendArray(std::string& out, const JSONArray& array) {
    out.push_back('[');
    // first suppresses the comma before the first element, so an empty array gives "[]".
    bool first = true;
    for (const JSONValue& element : array) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        appendJSONText(out, element);
    }
    out.push_back(']');
}

void appendObject(std::string& out, const JSONObject& object) {
    out.push_back('{');
    bool first = true;
    // Entries come out in the JSONObject's iteration order, and keys are escaped like any string.
    for (const auto& entry : object) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        appendJSONString(out, entry.first);
        out.push_back(':');
        appendJSONText(out, entry.second);
    }
    out.push_back('}');
}

} // namespace

void appendJSONString(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* p = text.data();
    const char* const end = p + text.size();
    // Each pass copies one run of plain bytes and then at most one escape; empty text gives just
    // the two quotes.
    while (p != end) {
        const char* run = p;
        p = skipPlain(p, end);
        if (p != run) {
            out.append(run, static_cast<std::size_t>(p - run));
        }
        if (p == end) {
            break;
        }
        appendEscape(out, static_cast<unsigned char>(*p));
        ++p;
    }
    out.push_back('"');
}

void appendJSONText(std::string& out, const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::null: out.append("null", 4); return;
    case JSONValue::Kind::boolean:
        if (*value.asBool()) {
            out.append("true", 4);
        } else {
            out.append("false", 5);
        }
        return;
    case JSONValue::Kind::integer: appendInteger(out, *value.asInteger()); return;
    case JSONValue::Kind::floating: appendFloating(out, *value.asDouble()); return;
    case JSONValue::Kind::string: appendJSONString(out, *value.asString()); return;
    case JSONValue::Kind::array: appendArray(out, *value.asArray()); return;
    case JSONValue::Kind::object: appendObject(out, *value.asObject()); return;
    }
}

std::string jsonText(const JSONValue& value) {
    std::string out;
    appendJSONText(out, value);
    return out;
}

std::string jsonText(const JSONArray& array) {
    std::string out;
    appendArray(out, array);
    return out;
}

std::string jsonText(const JSONObject& object) {
    std::string out;
    appendObject(out, object);
    return out;
}

std::string jsonText(std::string_view text) {
    std::string out;
    // Two bytes for the quotes; escapes can still make the string grow.
    out.reserve(text.size() + 2);
    appendJSONString(out, text);
    return out;
}

std::string jsonText(std::int64_t value) {
    std::string out;
    appendInteger(out, value);
    return out;
}

std::string jsonText(std::uint64_t value) {
    std::string out;
    appendInteger(out, value);
    return out;
}

std::string jsonText(double value) {
    std::string out;
    appendFloating(out, value);
    return out;
}

std::string jsonText(float value) {
    std::string out;
    appendFloating(out, value);
    return out;
}

std::string jsonText(bool value) {
    return value ? "true" : "false";
}

// ---------------------------------------------------------------------------
// JSONConvertibleObject

void JSONConvertibleObject::applyJSONFields(const JSONObject&) {}

JSONObject JSONConvertibleObject::jsonFields() const {
    return JSONObject();
}

std::string JSONConvertibleObject::jsonText() const {
    // Builds the fields on every call, so subclasses override jsonFields, not this.
    return TarveloLib::jsonText(jsonFields());
}

// ---------------------------------------------------------------------------
// JSONDecoding

namespace {

struct CreatorRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, JSONDecoding::Creator> creators;
};

CreatorRegistry& registry() {
    static CreatorRegistry instance;
    return instance;
}

} // namespace

void JSONDecoding::registerCreator(const std::string& name, Creator creator) {
    CreatorRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // operator[] inserts or overwrites, so the last registration under a name wins.
    r.creators[name] = std::move(creator);
}

std::unique_ptr<JSONConvertibleObject> JSONDecoding::makeObject(const JSONObject& dict) {
    const JSONValue* id = dict.find(objectIdKey);
    // A missing key and a non-string id both give nullptr without touching the registry.
    if (id == nullptr || !id->isString()) {
        return nullptr;
    }
    return makeObjectNamed(*id->asString(), dict);
}

std::unique_ptr<JSONConvertibleObject> JSONDecoding::makeObjectNamed(std::string_view name, const JSONObject& dict) {
    Creator creator;
    {
        CreatorRegistry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.creators.find(std::string(name));
        if (it == r.creators.end()) {
            return nullptr;
        }
        // Copying the std::function lets the lock drop before the creator runs.
        creator = it->second;
    }
    // The creator and the object's own code run outside the lock, so they
    // may use the registry themselves.
    std::unique_ptr<JSONConvertibleObject> object = creator ? creator() : nullptr;
    // An empty creator yields no object, so applyJSONFields runs only on a real one.
    if (object) {
        object->applyJSONFields(dict);
    }
    return object;
}

} // namespace TarveloLib
