#include "TarveloLib/JSONReader.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TarveloLib {

namespace {

[[noreturn]] void fail() {
    throw JSONConversionError::syntaxError();
}

// Tab, line feed, vertical tab, form feed, carriage return and space.
inline bool isWhitespace(char32_t c) noexcept {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

inline bool isDigit(char32_t c) noexcept {
    return c >= '0' && c <= '9';
}

inline bool isASCIIAlnum(char32_t c) noexcept {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Bytes that end a plain run inside a string: the quote, the backslash and
// every byte of a multi-byte sequence (which gets checked).
constexpr std::array<std::uint8_t, 256> makeStringStopTable() {
    std::array<std::uint8_t, 256> table{};
    table['"'] = 1;
    table['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) {
        table[static_cast<std::size_t>(c)] = 1;
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kStringStop = makeStringStopTable();

constexpr std::array<std::uint8_t, 256> makeWhitespaceTable() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0x09; c <= 0x0D; ++c) {
        table[static_cast<std::size_t>(c)] = 1;
    }
    table[' '] = 1;
    return table;
}
constexpr std::array<std::uint8_t, 256> kWhitespace = makeWhitespaceTable();

// The first byte at or after p that ends a plain run of a string.
inline const unsigned char* skipPlain(const unsigned char* p, const unsigned char* end) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Quote and backslash compare to all ones; bytes from 0x80 up have
        // their top bit set already.
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), chunk);
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    while (p != end && !kStringStop[*p]) {
        ++p;
    }
    return p;
}

constexpr char32_t kReplacement = 0xFFFD;
// What decodeMultiByte answers for an ill-formed sequence.
constexpr char32_t kIllFormed = 0xFFFFFFFF;

// Decodes one multi-byte UTF-8 sequence starting at p (*p >= 0x80). Sets
// length to the bytes taken: the whole sequence when it is well-formed
// (the scalar is returned), otherwise its maximal ill-formed part, at least
// one byte (kIllFormed is returned).
inline char32_t decodeMultiByte(const unsigned char* p, const unsigned char* end, std::size_t& length) noexcept {
    const unsigned char lead = p[0];
    std::size_t need;
    char32_t scalar;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        scalar = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0; // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        scalar = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F; // nothing above U+10FFFF
        }
    } else {
        length = 1;
        return kIllFormed;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (p + i >= end) {
            length = i;
            return kIllFormed;
        }
        const unsigned char c = p[i];
        if (c < low || c > high) {
            length = i;
            return kIllFormed;
        }
        low = 0x80;
        high = 0xBF;
        scalar = (scalar << 6) | (c & 0x3F);
    }
    length = need + 1;
    return scalar;
}

// The end of the plain run of a string starting at p: ASCII other than the
// quote and the backslash, and well-formed multi-byte sequences. It stops
// at the quote, a backslash, a control character, an ill-formed sequence
// or the end of the text.
inline const unsigned char* plainRunEnd(const unsigned char* p, const unsigned char* end) noexcept {
    for (;;) {
        p = skipPlain(p, end);
        if (p == end || *p < 0x80) {
            return p;
        }
        std::size_t length;
        if (decodeMultiByte(p, end, length) == kIllFormed) {
            return p;
        }
        p += length;
    }
}

inline void appendUTF8(std::string& out, char32_t c) {
    char buffer[4];
    std::size_t n;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    } else if (c < 0x800) {
        buffer[0] = static_cast<char>(0xC0 | (c >> 6));
        buffer[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        buffer[0] = static_cast<char>(0xE0 | (c >> 12));
        buffer[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buffer[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        buffer[0] = static_cast<char>(0xF0 | (c >> 18));
        buffer[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        buffer[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buffer[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    out.append(buffer, n);
}

inline int hexValue(char32_t c) noexcept {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<int>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A' + 10);
    }
    return -1;
}

// The C locale, for strtod_l: the text's "." is the decimal point whatever
// locale the process runs in.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

JSONDecodeState::JSONDecodeState(std::string_view text) noexcept
    : g{text.data(), text.data() + text.size()} {}

// The reader's own scalar read: inline, and the end of the text is a value
// of its own rather than an empty optional (an optional returned from a call
// per byte cost as much as the rest of the reader together).
inline char32_t JSONDecodeState::scalar() {
    if (pushBack) {
        const char32_t c = *pushBack;
        pushBack.reset();
        return c;
    }
    if (g.next == g.end) {
        return endOfText;
    }
    const unsigned char b = static_cast<unsigned char>(*g.next);
    if (b < 0x80) {
        ++g.next;
        return b;
    }
    return multiByteScalar();
}

char32_t JSONDecodeState::multiByteScalar() {
    std::size_t length;
    const char32_t c = decodeMultiByte(reinterpret_cast<const unsigned char*>(g.next),
                                       reinterpret_cast<const unsigned char*>(g.end), length);
    g.next += length;
    return c == kIllFormed ? kReplacement : c;
}

std::optional<char32_t> JSONDecodeState::nextScalar() {
    const char32_t c = scalar();
    if (c == endOfText) {
        return std::nullopt;
    }
    return c;
}

// Reads scalars until one is not whitespace and answers it (endOfText at
// the end of the text).
inline char32_t JSONDecodeState::skipWhitespaceAndRead() {
    if (pushBack) {
        if (!isWhitespace(*pushBack)) {
            return scalar();
        }
        pushBack.reset();
    }
    while (g.next != g.end && kWhitespace[static_cast<unsigned char>(*g.next)]) {
        ++g.next;
    }
    return scalar();
}

// The containers being read keep their entries and elements here: values
// of the document's region, moved byte for byte and never destroyed one by
// one (the region goes with the document).
template <typename T> class JSONDecodeState::Stack {
public:
    Stack() = default;
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    ~Stack() { std::free(data_); }

    std::size_t size() const noexcept { return size_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    T* at(std::size_t i) noexcept { return data_ + i; }
    T& back() noexcept { return data_[size_ - 1]; }

    // A fresh place at the end, not constructed.
    T* push() {
        if (size_ == capacity_) {
            const std::size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
            void* grown = std::realloc(static_cast<void*>(data_), capacity * sizeof(T));
            if (grown == nullptr) {
                throw std::bad_alloc();
            }
            data_ = static_cast<T*>(grown);
            capacity_ = capacity;
        }
        return data_ + size_++;
    }
    void truncate(std::size_t size) noexcept { size_ = size; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

JSONDecodeState::~JSONDecodeState() {
    // A read that failed leaves its region here.
    JSONArena::destroy(arena_);
}

bool JSONDecodeState::readValue(JSONValue& out) {
    if (!entryStack_) {
        entryStack_ = std::make_unique<Stack<JSONObject::Entry>>();
        elementStack_ = std::make_unique<Stack<JSONValue>>();
    }
    JSONArena::destroy(arena_);
    // About two bytes of values for every byte of text.
    arena_ = JSONArena::create(static_cast<std::size_t>(g.end - g.next) * 2);
    JSONValue value;
    if (!readElement(value)) {
        return false;
    }
    if (value.kind_ < JSONValue::Kind::string) {
        // Nothing of the region: a plain heap value.
        value.u_.scalar.arena = nullptr;
    } else {
        // The document's root owns the region from now on.
        value.ownsArena_ = true;
        arena_ = nullptr;
    }
    out = std::move(value);
    return true;
}

void JSONDecodeState::setArenaText(JSONString& out, const char* text, std::size_t size) {
    out.size_ = size;
    if (size == 0) {
        out.data_ = "";
        return;
    }
    char* storage = static_cast<char*>(arena_->allocate(size + 1));
    std::memcpy(storage, text, size);
    storage[size] = '\0';
    out.data_ = storage;
}

inline void JSONDecodeState::placeRead(JSONValue& place, JSONValue& read) noexcept {
    // Byte for byte: nothing of a document's region refers to where its
    // values live.
    std::memcpy(static_cast<void*>(&place), static_cast<const void*>(&read), sizeof(JSONValue));
    read.kind_ = JSONValue::Kind::null;
    read.ownsArena_ = false;
}

bool JSONDecodeState::readElement(JSONValue& out) {
    const char32_t c = skipWhitespaceAndRead();
    if (c == endOfText) {
        return false;
    }
    // true, false and null: the scalar with the document's region noted.
    auto setLiteral = [&out, this](JSONValue::Kind kind, bool boolean) {
        out.kind_ = kind;
        out.u_.scalar.integer = 0;
        out.u_.scalar.boolean = boolean;
        out.u_.scalar.arena = arena_;
    };
    switch (c) {
    case '"':
        new (&out.u_.string) JSONString(detail::JSONArenaCopy(), std::string_view(), arena_);
        out.kind_ = JSONValue::Kind::string;
        readStringIntoArena(out.u_.string);
        return true;
    case '{': readObject(out); return true;
    case '[': readArray(out); return true;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
    case '+': case '-': {
        JSONValue number = readNumber(c);
        if (const JSONString* text = number.asString()) {
            new (&out.u_.string) JSONString(detail::JSONArenaCopy(), std::string_view(), arena_);
            out.kind_ = JSONValue::Kind::string;
            setArenaText(out.u_.string, text->data(), text->size());
        } else {
            out.relocateFrom(number);
            out.u_.scalar.arena = arena_;
        }
        return true;
    }
    case 't': case 'T':
        readTrue();
        setLiteral(JSONValue::Kind::boolean, true);
        return true;
    case 'f': case 'F':
        readFalse();
        setLiteral(JSONValue::Kind::boolean, false);
        return true;
    case 'n': case 'N':
        readNull();
        setLiteral(JSONValue::Kind::null, false);
        return true;
    default: fail();
    }
}

namespace {

// A cheap key signature for the duplicate-key filter of readObject.
inline std::uint64_t keyBit(std::string_view key) noexcept {
    std::size_t h = key.size() * 7;
    if (!key.empty()) {
        h += static_cast<unsigned char>(key.front()) + static_cast<unsigned char>(key.back()) * 3u;
    }
    return std::uint64_t(1) << (h & 63);
}

// Objects up to this many keys are checked through the 64-bit filter and a
// scan; larger ones through a KeyTable. The same as the object's own
// threshold for keeping a lookup index.
constexpr std::size_t kKeyTableThreshold = 32;

} // namespace

// The keys of one object being read, once it holds more than the filter can
// tell apart: an open-addressing table (linear probing, at most half full)
// of entry positions + 1 (0: free), each beside the low 32 bits of its
// key's hash. A probe reads an entry only when those bits match, and the
// table doubles from its own slots (in slot order, so it writes nearly in
// sequence) without hashing a key again: an object of n keys costs O(n)
// with about one cache miss per key. It probes exactly as the object's own
// lookup index does (same hash, same size), so its positions, copied slot
// by slot, become that index.
class JSONDecodeState::KeyTable {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    bool active() const noexcept { return slots_ != nullptr; }

    // Builds the table over entries[first, end).
    void build(const JSONObject::Entry* entries, std::size_t first, std::size_t end) {
        std::size_t capacity = 64;
        while (capacity < (end - first) * 2 + 2) {
            capacity *= 2;
        }
        allocate(capacity);
        for (std::size_t i = first; i < end; ++i) {
            place(slotFor(JSONObject::hashOf(entries[i].first), i - first));
        }
    }

    // Looks the key of entries[slot] up among entries[first, slot); answers
    // the earlier entry's position, or npos after recording the key.
    std::size_t findOrAdd(const JSONObject::Entry* entries, std::size_t first, std::size_t slot) {
        const JSONString& key = entries[slot].first;
        const std::uint64_t hashBits = static_cast<std::uint32_t>(JSONObject::hashOf(key));
        const std::size_t mask = capacity_ - 1;
        for (std::size_t i = hashBits & mask; slots_[i] != 0; i = (i + 1) & mask) {
            if ((slots_[i] >> 32) != hashBits) {
                continue;
            }
            const std::size_t position = first + static_cast<std::uint32_t>(slots_[i]) - 1;
            const JSONString& other = entries[position].first;
            if (other.size() == key.size() && std::memcmp(other.data(), key.data(), key.size()) == 0) {
                return position;
            }
        }
        if ((count_ + 1) * 2 > capacity_) {
            grow();
        }
        place((hashBits << 32) | static_cast<std::uint32_t>(slot - first + 1));
        return npos;
    }

    // The object's lookup index, made in the region (nothing when the table
    // was never built).
    std::uint32_t* takeIndex(JSONArena* arena) {
        if (!slots_) {
            return nullptr;
        }
        auto* index = static_cast<std::uint32_t*>(arena->allocate((capacity_ + 1) * sizeof(std::uint32_t)));
        index[0] = static_cast<std::uint32_t>(capacity_);
        for (std::size_t i = 0; i < capacity_; ++i) {
            index[i + 1] = static_cast<std::uint32_t>(slots_[i]);
        }
        slots_.reset();
        return index;
    }

private:
    static std::uint64_t slotFor(std::size_t hash, std::size_t position) noexcept {
        return (std::uint64_t(static_cast<std::uint32_t>(hash)) << 32) | static_cast<std::uint32_t>(position + 1);
    }

    void allocate(std::size_t capacity) {
        slots_.reset(new std::uint64_t[capacity]);
        capacity_ = capacity;
        count_ = 0;
        std::memset(slots_.get(), 0, capacity * sizeof(std::uint64_t));
    }

    void grow() {
        std::unique_ptr<std::uint64_t[]> old = std::move(slots_);
        const std::size_t oldCapacity = capacity_;
        allocate(oldCapacity * 2);
        for (std::size_t i = 0; i < oldCapacity; ++i) {
            if (old[i] != 0) {
                place(old[i]);
            }
        }
    }

    void place(std::uint64_t entry) noexcept {
        const std::size_t mask = capacity_ - 1;
        std::size_t i = (entry >> 32) & mask;
        while (slots_[i] != 0) {
            i = (i + 1) & mask;
        }
        slots_[i] = entry;
        ++count_;
    }

    std::unique_ptr<std::uint64_t[]> slots_;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
};

void JSONDecodeState::readObject(JSONValue& out) {
    if (++depth_ > maxDepth) {
        fail();
    }
    Stack<JSONObject::Entry>& stack = *entryStack_;
    const std::size_t first = stack.size();
    KeyTable keys; // replaces the filter for large objects
    char32_t c = skipWhitespaceAndRead();
    if (c == endOfText) {
        fail();
    }
    if (c != '}') {
        pushBack = c;
        std::uint64_t seenKeys = 0; // a filter over the keys read so far
        for (;;) {
            // The key, read in its place: any value, which must turn out to
            // be text.
            const std::size_t slot = stack.size();
            new (stack.push()) JSONObject::Entry(std::piecewise_construct,
                                                 std::forward_as_tuple(detail::JSONArenaCopy(), std::string_view(), arena_),
                                                 std::forward_as_tuple());
            const char32_t k = skipWhitespaceAndRead();
            if (k == '"') {
                readStringIntoArena(stack[slot].first);
            } else {
                if (k != endOfText) {
                    pushBack = k;
                }
                JSONValue keyValue;
                if (!readElement(keyValue) || !keyValue.isString()) {
                    fail();
                }
                stack[slot].first = std::move(keyValue.u_.string);
            }
            c = skipWhitespaceAndRead();
            if (c == endOfText || c != ':') {
                fail();
            }
            JSONValue value;
            if (!readElement(value)) {
                fail(); // the object never closes
            }
            // Nested containers have given back what they took: the entry
            // is the last again. A key read again replaces the earlier value
            // in its place.
            std::size_t earlier = KeyTable::npos;
            if (keys.active()) {
                earlier = keys.findOrAdd(stack.at(0), first, slot);
            } else {
                const JSONString& key = stack[slot].first;
                const std::uint64_t bit = keyBit(key);
                if (seenKeys & bit) {
                    for (std::size_t i = first; i < slot; ++i) {
                        if (stack[i].first == key) {
                            earlier = i;
                            break;
                        }
                    }
                }
                seenKeys |= bit;
                if (earlier == KeyTable::npos && slot + 1 - first > kKeyTableThreshold) {
                    keys.build(stack.at(0), first, slot + 1);
                }
            }
            if (earlier != KeyTable::npos) {
                stack[earlier].second = std::move(value);
                stack.truncate(slot);
            } else {
                placeRead(stack[slot].second, value);
            }
            c = skipWhitespaceAndRead();
            if (c == endOfText) {
                fail();
            }
            if (c == '}') {
                break;
            }
            if (c != ',') {
                fail();
            }
        }
    }
    --depth_;
    const std::size_t count = stack.size() - first;
    JSONObject::Entry* entries = nullptr;
    if (count != 0) {
        entries = static_cast<JSONObject::Entry*>(arena_->allocate(count * sizeof(JSONObject::Entry)));
        std::memcpy(static_cast<void*>(entries), static_cast<const void*>(stack.at(first)),
                    count * sizeof(JSONObject::Entry));
    }
    stack.truncate(first);
    new (&out.u_.object) JSONObject();
    out.kind_ = JSONValue::Kind::object;
    JSONObject& object = out.u_.object;
    object.entries_.adoptArenaBlock(entries, count, arena_);
    object.index_ = keys.takeIndex(arena_);
    if (object.index_ == nullptr && count > kKeyTableThreshold) {
        object.rebuildIndex();
    }
}

void JSONDecodeState::readArray(JSONValue& out) {
    if (++depth_ > maxDepth) {
        fail();
    }
    Stack<JSONValue>& stack = *elementStack_;
    const std::size_t first = stack.size();
    char32_t c = skipWhitespaceAndRead();
    if (c == endOfText) {
        fail();
    }
    if (c != ']') {
        pushBack = c;
        for (;;) {
            JSONValue element;
            if (!readElement(element)) {
                fail(); // the list never closes
            }
            placeRead(*stack.push(), element);
            c = skipWhitespaceAndRead();
            if (c == endOfText) {
                fail();
            }
            if (c == ']') {
                break;
            }
            if (c != ',') {
                fail();
            }
        }
    }
    --depth_;
    const std::size_t count = stack.size() - first;
    JSONValue* elements = nullptr;
    if (count != 0) {
        elements = static_cast<JSONValue*>(arena_->allocate(count * sizeof(JSONValue)));
        std::memcpy(static_cast<void*>(elements), static_cast<const void*>(stack.at(first)), count * sizeof(JSONValue));
    }
    stack.truncate(first);
    new (&out.u_.array) JSONArray();
    out.kind_ = JSONValue::Kind::array;
    out.u_.array.adoptArenaBlock(elements, count, arena_);
}

// Copies a plain run straight from the text when the string has no escape
// (nearly every string); otherwise reads it whole into text_ first.
void JSONDecodeState::readStringIntoArena(JSONString& out) {
    text_.clear();
    if (!pushBack) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(g.next);
        const unsigned char* const end = reinterpret_cast<const unsigned char*>(g.end);
        const unsigned char* const run = p;
        p = plainRunEnd(p, end);
        if (p != end && *p == '"') {
            setArenaText(out, reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            g.next = reinterpret_cast<const char*>(p + 1);
            return;
        }
        text_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        g.next = reinterpret_cast<const char*>(p);
    }
    readStringInto(text_);
    setArenaText(out, text_.data(), text_.size());
}

std::string JSONDecodeState::readString() {
    std::string text;
    readStringInto(text);
    return text;
}

void JSONDecodeState::readStringInto(std::string& out) {
    for (;;) {
        if (!pushBack) {
            // Plain runs straight from the text: ASCII other than the quote
            // and the backslash, and well-formed multi-byte sequences.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(g.next);
            const unsigned char* const end = reinterpret_cast<const unsigned char*>(g.end);
            const unsigned char* const run = p;
            // An ill-formed sequence ends the run: scalar() gives U+FFFD below.
            p = plainRunEnd(p, end);
            if (p != run) {
                out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            }
            g.next = reinterpret_cast<const char*>(p);
        }
        const char32_t c = scalar();
        if (c == endOfText) {
            fail();
        }
        if (c == '"') {
            return;
        }
        if (c != '\\') {
            appendUTF8(out, c);
            continue;
        }
        const char32_t e = scalar();
        if (e == endOfText) {
            fail();
        }
        switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            auto readHex4 = [this]() -> char32_t {
                char32_t v = 0;
                for (int i = 0; i < 4; ++i) {
                    const char32_t h = scalar();
                    if (h == endOfText) {
                        fail();
                    }
                    const int digit = hexValue(h);
                    if (digit < 0) {
                        fail();
                    }
                    v = (v << 4) | static_cast<char32_t>(digit);
                }
                return v;
            };
            const char32_t v = readHex4();
            if (v >= 0xDC00 && v <= 0xDFFF) {
                fail();
            }
            if (v >= 0xD800 && v <= 0xDBFF) {
                const char32_t slash = scalar();
                if (slash != '\\') {
                    fail();
                }
                const char32_t u = scalar();
                if (u != 'u') {
                    fail();
                }
                const char32_t w = readHex4();
                if (w < 0xDC00 || w > 0xDFFF) {
                    fail();
                }
                appendUTF8(out, (v - 0xD800) * 0x400 + (w - 0xDC00) + 0x10000);
            } else {
                appendUTF8(out, v);
            }
            break;
        }
        default:
            // The quote, the backslash, "/" and any other scalar: itself.
            appendUTF8(out, e);
            break;
        }
    }
}

JSONValue JSONDecodeState::readNumber(char32_t first) {
    std::string& text = number_;
    text.clear();
    text.push_back(static_cast<char>(first));
    bool sawPoint = false;
    bool sawExponent = false;
    for (;;) {
        const char32_t s = scalar();
        if (s == endOfText) {
            fail(); // a number must be followed by something
        }
        const char32_t c = s;
        if (isDigit(c)) {
            text.push_back(static_cast<char>(c));
        } else if (c == '.') {
            if (sawPoint) {
                fail();
            }
            sawPoint = true;
            text.push_back('.');
        } else if (c == 'e' || c == 'E') {
            if (sawExponent) {
                fail();
            }
            sawExponent = true;
            text.push_back(static_cast<char>(c));
            const char32_t sign = scalar();
            if (sign == endOfText) {
                fail();
            }
            if (sign == '+' || sign == '-') {
                text.push_back(static_cast<char>(sign));
            } else {
                pushBack = sign;
            }
        } else {
            if (!isDigit(static_cast<unsigned char>(text.back()))) {
                fail();
            }
            pushBack = c;
            break;
        }
    }

    if (!sawPoint && !sawExponent) {
        // Digits with an optional sign: accumulate as a negative number so
        // that the smallest int64_t fits.
        const char* p = text.data();
        const char* const end = p + text.size();
        bool negative = false;
        if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
        }
        std::int64_t value = 0;
        constexpr std::int64_t minimum = INT64_MIN;
        for (; p != end; ++p) {
            const int digit = *p - '0';
            if (value < minimum / 10 || value * 10 < minimum + digit) {
                return JSONValue(text); // too large: its text
            }
            value = value * 10 - digit;
        }
        if (!negative) {
            if (value == minimum) {
                return JSONValue(text);
            }
            value = -value;
        }
        return JSONValue(value);
    }

    const char* begin = text.data();
    const char* const end = begin + text.size();
    if (*begin == '+') {
        ++begin; // from_chars takes no plus sign
        if (begin != end && (*begin == '+' || *begin == '-')) {
            fail();
        }
    }
    double value = 0;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ec == std::errc() && result.ptr == end) {
        return JSONValue(value);
    }
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow and underflow: the C library's answer (an infinity, zero
        // or a denormal), as long as it takes the whole text.
        char* stop = nullptr;
        const double converted = strtod_l(text.c_str(), &stop, cLocale());
        if (stop == text.c_str() + text.size()) {
            return JSONValue(converted);
        }
    }
    fail();
}

void JSONDecodeState::readLiteralRest(const char* rest) {
    for (const char* p = rest; *p; ++p) {
        const char32_t c = scalar();
        if (c == endOfText) {
            fail();
        }
        char32_t lower = c;
        if (lower >= 'A' && lower <= 'Z') {
            lower += 'a' - 'A';
        }
        if (lower != static_cast<char32_t>(*p)) {
            fail();
        }
    }
    const char32_t after = scalar();
    if (after == endOfText || isASCIIAlnum(after)) {
        fail();
    }
    pushBack = after;
}

void JSONDecodeState::readTrue() {
    readLiteralRest("rue");
}

void JSONDecodeState::readFalse() {
    readLiteralRest("alse");
}

void JSONDecodeState::readNull() {
    readLiteralRest("ull");
}

JSONValue parseJSON(std::string_view text) {
    JSONDecodeState state(text);
    JSONValue result;
    if (!state.readValue(result)) {
        throw JSONConversionError::syntaxError();
    }
    return result;
}

} // namespace TarveloLib
