#include "TarveloLib/JSONValue.h"

#include <cstring>
#include <functional>
#include <new>

namespace TarveloLib {

// ---------------------------------------------------------------------------
// JSONObject

namespace {

// Objects up to this many entries are searched linearly; larger ones keep a
// hash index.
constexpr std::size_t kIndexThreshold = 32;

inline std::size_t hashKey(std::string_view key) noexcept {
    // FNV-1a: keys are short, and this is quick and good enough for them.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
}

inline void indexInsert(std::uint32_t* index, std::size_t hash, std::size_t position) noexcept {
    const std::size_t mask = index[0] - 1;
    std::uint32_t* const slots = index + 1;
    std::size_t i = hash & mask;
    while (slots[i] != 0) {
        i = (i + 1) & mask;
    }
    slots[i] = static_cast<std::uint32_t>(position + 1);
}

inline std::unique_ptr<std::uint32_t[]> copyIndex(const std::unique_ptr<std::uint32_t[]>& index) {
    if (!index) {
        return nullptr;
    }
    const std::size_t count = std::size_t(index[0]) + 1;
    std::unique_ptr<std::uint32_t[]> copy(new std::uint32_t[count]);
    std::memcpy(copy.get(), index.get(), count * sizeof(std::uint32_t));
    return copy;
}

} // namespace

JSONObject::JSONObject() noexcept = default;

JSONObject::JSONObject(std::initializer_list<Entry> entries) {
    entries_.reserve(entries.size());
    for (const Entry& entry : entries) {
        set(entry.first, entry.second);
    }
}

JSONObject::JSONObject(const JSONObject& other)
    : entries_(other.entries_), index_(copyIndex(other.index_)) {}

JSONObject::JSONObject(Entries&& entries, DistinctKeys) : entries_(std::move(entries)) {
    if (entries_.size() > kIndexThreshold) {
        rebuildIndex();
    }
}

JSONObject::JSONObject(Entries&& entries, std::unique_ptr<std::uint32_t[]> index, DistinctKeys)
    : entries_(std::move(entries)), index_(std::move(index)) {
    if (!index_ && entries_.size() > kIndexThreshold) {
        rebuildIndex();
    }
}

std::size_t JSONObject::hashOf(std::string_view key) noexcept {
    return hashKey(key);
}

JSONObject::JSONObject(JSONObject&& other) noexcept
    : entries_(std::move(other.entries_)), index_(std::move(other.index_)) {
    other.entries_.clear();
}

JSONObject& JSONObject::operator=(const JSONObject& other) {
    if (this != &other) {
        JSONObject copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JSONObject& JSONObject::operator=(JSONObject&& other) noexcept {
    if (this != &other) {
        entries_ = std::move(other.entries_);
        index_ = std::move(other.index_);
        other.entries_.clear();
    }
    return *this;
}

// Entries go last to first: the reverse of the order the reader allocated
// them in, which leaves the C library's free lists in the order that the
// next allocations use best (releasing large values got about a third
// faster).
JSONObject::~JSONObject() {
    while (!entries_.empty()) {
        entries_.pop_back();
    }
}

std::size_t JSONObject::indexOf(std::string_view key) const noexcept {
    if (!index_) {
        const std::size_t count = entries_.size();
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& k = entries_[i].first;
            if (k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0) {
                return i;
            }
        }
        return npos;
    }
    const std::size_t mask = index_[0] - 1;
    const std::uint32_t* const slots = index_.get() + 1;
    std::size_t i = hashKey(key) & mask;
    while (std::uint32_t slot = slots[i]) {
        const std::string& k = entries_[slot - 1].first;
        if (k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0) {
            return slot - 1;
        }
        i = (i + 1) & mask;
    }
    return npos;
}

void JSONObject::rebuildIndex() {
    if (entries_.size() <= kIndexThreshold) {
        index_.reset();
        return;
    }
    std::size_t capacity = 64;
    while (capacity < entries_.size() * 2) {
        capacity *= 2;
    }
    if (!index_ || index_[0] != capacity) {
        index_.reset(new std::uint32_t[capacity + 1]);
        index_[0] = static_cast<std::uint32_t>(capacity);
    }
    std::memset(index_.get() + 1, 0, capacity * sizeof(std::uint32_t));
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        indexInsert(index_.get(), hashKey(entries_[i].first), i);
    }
}

// Called after one entry was appended at the end.
void JSONObject::indexAppended() {
    const std::size_t count = entries_.size();
    if (count <= kIndexThreshold) {
        return;
    }
    if (!index_ || count * 2 > index_[0]) {
        rebuildIndex();
        return;
    }
    indexInsert(index_.get(), hashKey(entries_.back().first), count - 1);
}

const JSONValue* JSONObject::find(std::string_view key) const noexcept {
    const std::size_t i = indexOf(key);
    return i == npos ? nullptr : &entries_[i].second;
}

JSONValue* JSONObject::find(std::string_view key) noexcept {
    const std::size_t i = indexOf(key);
    return i == npos ? nullptr : &entries_[i].second;
}

JSONValue& JSONObject::operator[](std::string_view key) {
    const std::size_t i = indexOf(key);
    if (i != npos) {
        return entries_[i].second;
    }
    entries_.emplace_back(std::string(key), JSONValue());
    indexAppended();
    return entries_.back().second;
}

JSONValue& JSONObject::set(std::string key, JSONValue value) {
    const std::size_t i = indexOf(key);
    if (i != npos) {
        entries_[i].second = std::move(value);
        return entries_[i].second;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    indexAppended();
    return entries_.back().second;
}

bool JSONObject::erase(std::string_view key) {
    const std::size_t i = indexOf(key);
    if (i == npos) {
        return false;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    rebuildIndex();
    return true;
}

void JSONObject::clear() noexcept {
    entries_.clear();
    index_.reset();
}

bool JSONObject::operator==(const JSONObject& other) const {
    if (entries_.size() != other.entries_.size()) {
        return false;
    }
    for (const Entry& entry : entries_) {
        const JSONValue* theirs = other.find(entry.first);
        if (theirs == nullptr || !(*theirs == entry.second)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// JSONValue

JSONValue::JSONValue(const char* text) : kind_(Kind::string) {
    new (&u_.string) std::string(text ? text : "");
}

JSONValue::JSONValue(std::string_view text) : kind_(Kind::string) {
    new (&u_.string) std::string(text);
}

JSONValue::JSONValue(std::string text) noexcept : kind_(Kind::string) {
    new (&u_.string) std::string(std::move(text));
}

JSONValue::JSONValue(JSONArray array) noexcept : kind_(Kind::array) {
    new (&u_.array) JSONArray(std::move(array));
}

JSONValue::JSONValue(JSONObject object) noexcept : kind_(Kind::object) {
    new (&u_.object) JSONObject(std::move(object));
}

JSONValue::JSONValue(const JSONValue& other) : kind_(Kind::null) {
    constructFrom(other);
}

JSONValue::JSONValue(JSONValue&& other) noexcept : kind_(Kind::null) {
    constructFrom(std::move(other));
}

JSONValue& JSONValue::operator=(const JSONValue& other) {
    if (this != &other) {
        JSONValue copy(other);
        destroy();
        constructFrom(std::move(copy));
    }
    return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    if (kind_ < Kind::string) {
        // Nothing to release, and a scalar cannot hold the other value.
        constructFrom(std::move(other));
    } else {
        // The other value may live inside this one (v = std::move(v[0])):
        // take it out before this one's content goes.
        JSONValue taken;
        taken.constructFrom(std::move(other));
        destroy();
        constructFrom(std::move(taken));
    }
    return *this;
}

// Frees what a string, array or object holds; leaves the value unusable
// until something is constructed in it.
void JSONValue::releaseContent() noexcept {
    switch (kind_) {
    case Kind::string: u_.string.~basic_string(); break;
    case Kind::array:
        // Last to first, as for object entries.
        while (!u_.array.empty()) {
            u_.array.pop_back();
        }
        u_.array.~vector();
        break;
    case Kind::object: u_.object.~JSONObject(); break;
    default: break;
    }
}

void JSONValue::destroy() noexcept {
    if (kind_ >= Kind::string) {
        releaseContent();
    }
    kind_ = Kind::null;
    u_.integer = 0;
}

// Both assume this value holds no resources (null after destroy()).
void JSONValue::constructFrom(const JSONValue& other) {
    switch (other.kind_) {
    case Kind::null: u_.integer = 0; break;
    case Kind::boolean: u_.boolean = other.u_.boolean; break;
    case Kind::integer: u_.integer = other.u_.integer; break;
    case Kind::floating: u_.floating = other.u_.floating; break;
    case Kind::string: new (&u_.string) std::string(other.u_.string); break;
    case Kind::array: new (&u_.array) JSONArray(other.u_.array); break;
    case Kind::object: new (&u_.object) JSONObject(other.u_.object); break;
    }
    kind_ = other.kind_;
}

void JSONValue::constructFrom(JSONValue&& other) noexcept {
    switch (other.kind_) {
    case Kind::null: u_.integer = 0; break;
    case Kind::boolean: u_.boolean = other.u_.boolean; break;
    case Kind::integer: u_.integer = other.u_.integer; break;
    case Kind::floating: u_.floating = other.u_.floating; break;
    case Kind::string: new (&u_.string) std::string(std::move(other.u_.string)); break;
    case Kind::array: new (&u_.array) JSONArray(std::move(other.u_.array)); break;
    case Kind::object: new (&u_.object) JSONObject(std::move(other.u_.object)); break;
    }
    kind_ = other.kind_;
    other.destroy();
}


const JSONValue* JSONValue::find(std::string_view key) const noexcept {
    return isObject() ? u_.object.find(key) : nullptr;
}

JSONValue* JSONValue::find(std::string_view key) noexcept {
    return isObject() ? u_.object.find(key) : nullptr;
}

bool JSONValue::operator==(const JSONValue& other) const {
    if (kind_ != other.kind_) {
        return false;
    }
    switch (kind_) {
    case Kind::null: return true;
    case Kind::boolean: return u_.boolean == other.u_.boolean;
    case Kind::integer: return u_.integer == other.u_.integer;
    case Kind::floating: return u_.floating == other.u_.floating;
    case Kind::string: return u_.string == other.u_.string;
    case Kind::array: return u_.array == other.u_.array;
    case Kind::object: return u_.object == other.u_.object;
    }
    return false;
}

const char* JSONValue::kindName(Kind kind) noexcept {
    switch (kind) {
    case Kind::null: return "null";
    case Kind::boolean: return "boolean";
    case Kind::integer: return "integer";
    case Kind::floating: return "floating";
    case Kind::string: return "string";
    case Kind::array: return "array";
    case Kind::object: return "object";
    }
    return "unknown";
}

// ---------------------------------------------------------------------------
// JSONConversionError

JSONConversionError::JSONConversionError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)) {
    switch (kind_) {
    case Kind::notConvertible: description_ = "notConvertible(" + payload_ + ")"; break;
    case Kind::invalidKey: description_ = "invalidKey(" + payload_ + ")"; break;
    case Kind::syntaxError: description_ = "syntaxError"; break;
    }
}

JSONConversionError JSONConversionError::notConvertible(std::string payload) {
    return JSONConversionError(Kind::notConvertible, std::move(payload));
}

JSONConversionError JSONConversionError::invalidKey(std::string payload) {
    return JSONConversionError(Kind::invalidKey, std::move(payload));
}

JSONConversionError JSONConversionError::syntaxError() {
    return JSONConversionError(Kind::syntaxError, std::string());
}

} // namespace TarveloLib
