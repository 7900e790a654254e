// The one JSON value type of the program, the error of the JSON facilities,
// and typedValue for reading a kind-checked entry of an object.
//
// JSONValue holds one of seven kinds: null, boolean, integer (int64_t),
// floating (double), string (UTF-8 JSONString), array (JSONArray) and
// object (JSONObject). Objects keep their entries in insertion order, so the
// text written for a value is always the same.
//
// Storage of a read document. parseJSON takes the strings, arrays and
// objects of one document from a single region of its own (a JSONArena)
// instead of one heap block each, and the value it returns owns that region:
// releasing the document frees a handful of blocks, whatever its size. The
// rules that keep this invisible to callers:
// - Every value, string, array and object lives either on the heap or in one
//   document's region. Only the document's root owns the region; what is
//   inside the document belongs to it.
// - Moving the root moves the whole document (and its region) along.
// - Moving or copying anything out of a document (a member, an element, a
//   string) copies it to the heap: the result stays valid after the
//   document is released. The moved-from member is left empty (null, an
//   empty string or container) inside the document.
// - Storing into a document (assigning to a member, push_back, set,
//   operator[], changing a string) copies what is stored into the
//   document's region. The region only grows until the document is
//   released: a document that is kept and changed over and over should be
//   moved to the heap first (JSONObject settings = std::move(*doc.asObject())).
// - Values built by the program (not read) live on the heap, as before.
//
// Thread safety: a JSONValue is a plain value. Const operations (including
// JSONObject::find) never modify anything, so any number of threads may read
// one value at the same time; writing needs exclusive access (also to any
// other value of the same document, which shares its region).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace TarveloLib {

class JSONValue;
class JSONObject;
class JSONArray;

// The region a read document's strings, arrays and objects come from: a few
// large blocks handed out front to back and freed together. Not for use
// outside the JSON facilities.
class JSONArena {
public:
    // A region whose first block fits about sizeHint bytes of values.
    static JSONArena* create(std::size_t sizeHint);
    static void destroy(JSONArena* arena) noexcept;

    JSONArena(const JSONArena&) = delete;
    JSONArena& operator=(const JSONArena&) = delete;

    // Storage for size bytes aligned for any JSON type (8 bytes).
    void* allocate(std::size_t size) {
        size = (size + 7) & ~std::size_t(7);
        if (size <= static_cast<std::size_t>(end_ - next_)) {
            void* p = next_;
            next_ += size;
            return p;
        }
        return allocateSlow(size);
    }

private:
    struct Block {
        Block* previous;
        std::size_t size;
    };

    JSONArena() = default;
    void* allocateSlow(std::size_t size);

    char* next_ = nullptr;
    char* end_ = nullptr;
    Block* blocks_ = nullptr; // newest first; the first one also holds this object
    std::size_t nextBlockSize_ = 0;
};

namespace detail {
// Selects the constructors that copy into a region (nullptr: the heap).
struct JSONArenaCopy {};
} // namespace detail

// The text of a JSON string: UTF-8 bytes, followed by a NUL for c_str().
// Reads like a const std::string (the usual observers and searches) and
// converts implicitly to std::string and std::string_view, so it can be
// passed wherever those are taken. Copies and moves out of a document are
// heap strings.
class JSONString {
public:
    using value_type = char;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using const_iterator = const char*;
    using iterator = const char*;
    using const_reference = const char&;
    using reference = const char&;
    using traits_type = std::char_traits<char>;
    static constexpr std::size_t npos = std::string_view::npos;

    JSONString() noexcept : data_(""), size_(0), arena_(nullptr) {}
    JSONString(const char* text) : JSONString(std::string_view(text ? text : "")) {}
    JSONString(std::string_view text) : arena_(nullptr) { init(text); }
    JSONString(const std::string& text) : JSONString(std::string_view(text)) {}
    JSONString(const JSONString& other) : JSONString(other.view()) {}
    JSONString(JSONString&& other) noexcept;
    JSONString(detail::JSONArenaCopy, std::string_view text, JSONArena* arena) : arena_(arena) { init(text); }
    JSONString& operator=(const JSONString& other);
    JSONString& operator=(JSONString&& other) noexcept;
    ~JSONString() {
        if (arena_ == nullptr && size_ != 0) {
            ::operator delete(const_cast<char*>(data_));
        }
    }

    const char* data() const noexcept { return data_; }
    const char* c_str() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t length() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const char* begin() const noexcept { return data_; }
    const char* end() const noexcept { return data_ + size_; }
    const char* cbegin() const noexcept { return data_; }
    const char* cend() const noexcept { return data_ + size_; }
    const char& operator[](std::size_t i) const noexcept { return data_[i]; }
    const char& at(std::size_t i) const {
        if (i >= size_) {
            throw std::out_of_range("JSONString::at");
        }
        return data_[i];
    }
    const char& front() const noexcept { return data_[0]; }
    const char& back() const noexcept { return data_[size_ - 1]; }

    std::string_view view() const noexcept { return std::string_view(data_, size_); }
    std::string str() const { return std::string(data_, size_); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept { return view().find(s, pos); }
    std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
    std::size_t find(const char* s, std::size_t pos = 0) const noexcept { return view().find(s, pos); }
    std::size_t rfind(std::string_view s, std::size_t pos = npos) const noexcept { return view().rfind(s, pos); }
    std::size_t rfind(char c, std::size_t pos = npos) const noexcept { return view().rfind(c, pos); }
    std::size_t rfind(const char* s, std::size_t pos = npos) const noexcept { return view().rfind(s, pos); }
    std::size_t find_first_of(std::string_view s, std::size_t pos = 0) const noexcept { return view().find_first_of(s, pos); }
    std::size_t find_first_of(char c, std::size_t pos = 0) const noexcept { return view().find_first_of(c, pos); }
    std::size_t find_last_of(std::string_view s, std::size_t pos = npos) const noexcept { return view().find_last_of(s, pos); }
    std::size_t find_last_of(char c, std::size_t pos = npos) const noexcept { return view().find_last_of(c, pos); }
    std::size_t find_first_not_of(std::string_view s, std::size_t pos = 0) const noexcept {
        return view().find_first_not_of(s, pos);
    }
    std::size_t find_first_not_of(char c, std::size_t pos = 0) const noexcept { return view().find_first_not_of(c, pos); }
    std::size_t find_last_not_of(std::string_view s, std::size_t pos = npos) const noexcept {
        return view().find_last_not_of(s, pos);
    }
    std::size_t find_last_not_of(char c, std::size_t pos = npos) const noexcept { return view().find_last_not_of(c, pos); }
    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool starts_with(char c) const noexcept { return view().starts_with(c); }
    bool starts_with(const char* s) const noexcept { return view().starts_with(s); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
    bool ends_with(char c) const noexcept { return view().ends_with(c); }
    bool ends_with(const char* s) const noexcept { return view().ends_with(s); }
    std::string substr(std::size_t pos = 0, std::size_t count = npos) const {
        return std::string(view().substr(pos, count));
    }
    int compare(std::string_view s) const noexcept { return view().compare(s); }

    // Changes (in the string's own storage: the heap or its document).
    void clear() noexcept;
    JSONString& append(std::string_view text);
    JSONString& operator+=(std::string_view text) { return append(text); }
    JSONString& operator+=(char c) { return append(std::string_view(&c, 1)); }

    friend bool operator==(const JSONString& a, const JSONString& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const JSONString& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const JSONString& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator==(const JSONString& a, const char* b) noexcept { return a.view() == std::string_view(b); }
    // Order (for sorting and ordered containers): byte by byte, as std::string.
    friend bool operator<(const JSONString& a, const JSONString& b) noexcept { return a.view() < b.view(); }
    friend bool operator<(const JSONString& a, std::string_view b) noexcept { return a.view() < b; }
    friend bool operator<(std::string_view a, const JSONString& b) noexcept { return a < b.view(); }
    friend bool operator<(const JSONString& a, const std::string& b) noexcept { return a.view() < std::string_view(b); }
    friend bool operator<(const std::string& a, const JSONString& b) noexcept { return std::string_view(a) < b.view(); }
    friend bool operator<(const JSONString& a, const char* b) noexcept { return a.view() < std::string_view(b); }
    friend bool operator<(const char* a, const JSONString& b) noexcept { return std::string_view(a) < b.view(); }

    friend std::string operator+(const JSONString& a, const JSONString& b) { return concat(a.view(), b.view()); }
    friend std::string operator+(const JSONString& a, std::string_view b) { return concat(a.view(), b); }
    friend std::string operator+(std::string_view a, const JSONString& b) { return concat(a, b.view()); }
    friend std::string operator+(const JSONString& a, const std::string& b) { return concat(a.view(), b); }
    friend std::string operator+(const std::string& a, const JSONString& b) { return concat(a, b.view()); }
    friend std::string operator+(std::string&& a, const JSONString& b) { return std::move(a.append(b.view())); }
    friend std::string operator+(const JSONString& a, const char* b) { return concat(a.view(), b); }
    friend std::string operator+(const char* a, const JSONString& b) { return concat(a, b.view()); }
    friend std::string operator+(const JSONString& a, char b) { return concat(a.view(), std::string_view(&b, 1)); }
    friend std::string operator+(char a, const JSONString& b) { return concat(std::string_view(&a, 1), b.view()); }

    friend std::ostream& operator<<(std::ostream& stream, const JSONString& s);

private:
    friend class JSONDecodeState;
    friend class JSONValue;
    friend class JSONObject;
    template <typename T> friend class JSONStorage;

    static std::string concat(std::string_view a, std::string_view b) {
        std::string out;
        out.reserve(a.size() + b.size());
        out.append(a);
        out.append(b);
        return out;
    }

    // Fills a string whose arena_ is set (nullptr: the heap).
    void init(std::string_view text);
    // Makes the string empty; it keeps its storage's place.
    void resetEmpty() noexcept {
        data_ = "";
        size_ = 0;
    }

    const char* data_;
    std::size_t size_;
    JSONArena* arena_; // nullptr: the text is the string's own heap block (unless empty)
};

// The storage of arrays and of objects' entries: a vector whose elements are
// relocated byte for byte (no element type refers to itself). On the heap,
// or in a document's region.
template <typename T> class JSONStorage {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<T*>;
    using const_reverse_iterator = std::reverse_iterator<const T*>;

    JSONStorage() noexcept = default;
    JSONStorage(const JSONStorage& other) : JSONStorage(detail::JSONArenaCopy(), other, nullptr) {}
    JSONStorage(detail::JSONArenaCopy, const JSONStorage& other, JSONArena* arena) : arena_(arena) {
        reserve(other.size_);
        for (const T& element : other) {
            copyInto(data_ + size_, element, arena_);
            ++size_;
        }
    }
    JSONStorage(JSONStorage&& other) noexcept {
        if (other.arena_ == nullptr) {
            takeBlock(other);
        } else {
            JSONStorage copy(detail::JSONArenaCopy(), other, nullptr);
            takeBlock(copy);
            other.forget();
        }
    }
    JSONStorage& operator=(const JSONStorage& other) {
        if (this != &other) {
            JSONStorage copy(detail::JSONArenaCopy(), other, arena_);
            swapBlocks(copy);
        }
        return *this;
    }
    JSONStorage& operator=(JSONStorage&& other) noexcept {
        if (this == &other) {
            return *this;
        }
        if (other.arena_ == arena_) {
            // Detach other first: it may live inside this storage.
            JSONStorage taken;
            taken.arena_ = arena_;
            taken.takeBlock(other);
            swapBlocks(taken);
        } else {
            JSONStorage copy(detail::JSONArenaCopy(), other, arena_);
            swapBlocks(copy);
            other.clear();
        }
        return *this;
    }
    ~JSONStorage() {
        if (arena_ == nullptr) {
            destroyAll();
            ::operator delete(data_);
        }
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return capacity_; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    const T* cbegin() const noexcept { return data_; }
    const T* cend() const noexcept { return data_ + size_; }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    const_reverse_iterator crbegin() const noexcept { return rbegin(); }
    const_reverse_iterator crend() const noexcept { return rend(); }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T& at(std::size_t i) {
        if (i >= size_) {
            throw std::out_of_range("JSON storage index out of range");
        }
        return data_[i];
    }
    const T& at(std::size_t i) const {
        if (i >= size_) {
            throw std::out_of_range("JSON storage index out of range");
        }
        return data_[i];
    }
    T& front() noexcept { return data_[0]; }
    T& back() noexcept { return data_[size_ - 1]; }
    const T& front() const noexcept { return data_[0]; }
    const T& back() const noexcept { return data_[size_ - 1]; }

    void reserve(std::size_t count) {
        if (count > capacity_) {
            reallocate(count);
        }
    }
    void shrink_to_fit() {}

    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    template <typename... Args> T& emplace_back(Args&&... args) {
        // Made before the storage may move: the arguments may refer into it.
        Slot slot(arena_, std::forward<Args>(args)...);
        if (size_ == capacity_) {
            reallocate(grownCapacity());
        }
        slot.moveTo(data_ + size_);
        return data_[size_++];
    }
    T* insert(const T* position, const T& value) { return emplace(position, value); }
    T* insert(const T* position, T&& value) { return emplace(position, std::move(value)); }
    template <typename InputIt, typename = std::enable_if_t<!std::is_integral_v<InputIt>>>
    T* insert(const T* position, InputIt first, InputIt last) {
        std::size_t index = static_cast<std::size_t>(position - data_);
        const std::size_t start = index;
        for (; first != last; ++first) {
            emplace(data_ + index, *first);
            ++index;
        }
        return data_ + start;
    }
    T* insert(const T* position, std::initializer_list<T> values) {
        return insert(position, values.begin(), values.end());
    }
    template <typename... Args> T* emplace(const T* position, Args&&... args) {
        const std::size_t index = static_cast<std::size_t>(position - data_);
        Slot slot(arena_, std::forward<Args>(args)...);
        if (size_ == capacity_) {
            reallocate(grownCapacity());
        }
        std::memmove(static_cast<void*>(data_ + index + 1), static_cast<const void*>(data_ + index),
                     (size_ - index) * sizeof(T));
        slot.moveTo(data_ + index);
        ++size_;
        return data_ + index;
    }
    T* erase(const T* position) { return erase(position, position + 1); }
    T* erase(const T* first, const T* last) {
        const std::size_t from = static_cast<std::size_t>(first - data_);
        const std::size_t to = static_cast<std::size_t>(last - data_);
        if (from == to) {
            return data_ + from;
        }
        if (arena_ == nullptr) {
            for (std::size_t i = to; i > from; --i) {
                data_[i - 1].~T();
            }
        }
        std::memmove(static_cast<void*>(data_ + from), static_cast<const void*>(data_ + to), (size_ - to) * sizeof(T));
        size_ -= static_cast<std::uint32_t>(to - from);
        return data_ + from;
    }
    void pop_back() noexcept {
        --size_;
        if (arena_ == nullptr) {
            data_[size_].~T();
        }
    }
    void clear() noexcept {
        if (arena_ == nullptr) {
            destroyAll();
        }
        size_ = 0;
    }
    void resize(std::size_t count) {
        while (size_ > count) {
            pop_back();
        }
        reserve(count);
        while (size_ < count) {
            emplace_back();
        }
    }
    void swap(JSONStorage& other) noexcept {
        if (arena_ == other.arena_) {
            swapBlocks(other);
        } else {
            JSONStorage mine(std::move(*this));
            *this = std::move(other);
            other = std::move(mine);
        }
    }

protected:
    friend class JSONDecodeState;
    friend class JSONValue;
    friend class JSONObject;

    // Takes count elements made in the region (the reader's containers).
    void adoptArenaBlock(T* data, std::size_t count, JSONArena* arena) noexcept {
        data_ = data;
        size_ = static_cast<std::uint32_t>(count);
        capacity_ = static_cast<std::uint32_t>(count);
        arena_ = arena;
    }
    JSONArena* arena() const noexcept { return arena_; }
    // Drops the elements without releasing anything (they are the region's).
    void forget() noexcept {
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

private:
    // One element being made, before it has its place.
    class Slot {
    public:
        template <typename... Args> Slot(JSONArena* arena, Args&&... args) {
            makeInto(reinterpret_cast<T*>(bytes_), arena, std::forward<Args>(args)...);
        }
        ~Slot() {
            if (!moved_ && !inArena(*reinterpret_cast<T*>(bytes_))) {
                reinterpret_cast<T*>(bytes_)->~T();
            }
        }
        void moveTo(T* place) noexcept {
            std::memcpy(static_cast<void*>(place), bytes_, sizeof(T));
            moved_ = true;
        }

    private:
        alignas(T) unsigned char bytes_[sizeof(T)];
        bool moved_ = false;
    };

    std::size_t grownCapacity() const {
        const std::size_t grown = capacity_ == 0 ? 4 : std::size_t(capacity_) * 2;
        return grown;
    }

    void reallocate(std::size_t count) {
        if (count > 0xFFFFFFFFu) {
            throw std::length_error("JSON container too large");
        }
        T* fresh = static_cast<T*>(arena_ != nullptr ? arena_->allocate(count * sizeof(T))
                                                     : ::operator new(count * sizeof(T)));
        if (size_ != 0) {
            std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(data_), size_ * sizeof(T));
        }
        if (arena_ == nullptr) {
            ::operator delete(data_);
        }
        data_ = fresh;
        capacity_ = static_cast<std::uint32_t>(count);
    }

    void destroyAll() noexcept {
        // Last to first: the reverse of the order they were made in.
        while (size_ != 0) {
            --size_;
            data_[size_].~T();
        }
    }

    void takeBlock(JSONStorage& other) noexcept {
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
    }

    void swapBlocks(JSONStorage& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    T* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
    JSONArena* arena_ = nullptr; // nullptr: the block is on the heap
};

// A JSON array: the elements in text order. Reads and changes like a
// std::vector<JSONValue>. Beware of brace initialisation with one element
// that is itself an array: JSONArray{JSONArray{1}} copies the inner array;
// write JSONArray{JSONValue(JSONArray{1})} to nest it.
class JSONArray : public JSONStorage<JSONValue> {
public:
    JSONArray() noexcept = default;
    JSONArray(std::initializer_list<JSONValue> values);
    template <typename InputIt, typename = std::enable_if_t<!std::is_integral_v<InputIt>>>
    JSONArray(InputIt first, InputIt last) {
        for (; first != last; ++first) {
            emplace_back(*first);
        }
    }
    JSONArray(const JSONArray& other) = default;
    JSONArray(JSONArray&& other) noexcept = default;
    JSONArray(detail::JSONArenaCopy tag, const JSONArray& other, JSONArena* arena)
        : JSONStorage<JSONValue>(tag, other, arena) {}
    JSONArray& operator=(const JSONArray& other) = default;
    JSONArray& operator=(JSONArray&& other) noexcept = default;
    JSONArray& operator=(std::initializer_list<JSONValue> values);
    ~JSONArray() = default;

    bool operator==(const JSONArray& other) const;
    bool operator!=(const JSONArray& other) const { return !(*this == other); }
};

// The null marker. Converts to a null JSONValue; written as "null".
struct JSONConvertibleNull {
    std::string jsonText() const { return "null"; }
    bool operator==(const JSONConvertibleNull&) const noexcept { return true; }
};

// A JSON object: string keys, entries kept in insertion order, each key at
// most once. Lookup is linear for small objects and hashed once an object
// holds more than a few entries, so large objects stay fast.
//
// Iteration yields std::pair<JSONString, JSONValue> in insertion order.
// Values may be changed through mutable iteration; keys must not be (use
// erase and set instead), since the lookup index relies on them. As with a
// vector, pointers, references and iterators into an object stay valid only
// until the next entry is added or erased.
class JSONObject {
public:
    using Entry = std::pair<JSONString, JSONValue>;
    using Entries = JSONStorage<Entry>;
    using iterator = Entry*;
    using const_iterator = const Entry*;

    JSONObject() noexcept;
    JSONObject(std::initializer_list<Entry> entries);
    JSONObject(const JSONObject& other);
    JSONObject(JSONObject&& other) noexcept;
    JSONObject(detail::JSONArenaCopy tag, const JSONObject& other, JSONArena* arena);
    JSONObject& operator=(const JSONObject& other);
    JSONObject& operator=(JSONObject&& other) noexcept;
    ~JSONObject();

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    bool contains(std::string_view key) const noexcept { return indexOf(key) != npos; }

    // The value stored under the key, or nullptr.
    const JSONValue* find(std::string_view key) const noexcept;
    JSONValue* find(std::string_view key) noexcept;
    // The text stored under the key, or nullptr when the key is missing or
    // holds another kind (typedValue gives a copy with a default instead).
    const JSONString* findString(std::string_view key) const noexcept;

    // The value under the key; a missing key is appended with a null value.
    JSONValue& operator[](std::string_view key);

    // Stores the value under the key. An existing key keeps its position and
    // gets the new value; a new key is appended.
    JSONValue& set(std::string_view key, JSONValue value);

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
    friend class JSONValue;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // The hash of a key in the lookup index.
    static std::size_t hashOf(std::string_view key) noexcept;

    std::size_t indexOf(std::string_view key) const noexcept;
    void indexAppended();
    void rebuildIndex();
    std::uint32_t* allocateIndex(std::size_t capacity);
    void releaseIndex() noexcept;
    void swapContent(JSONObject& other) noexcept;

    Entries entries_;
    // Once the object is large: an open-addressing table of entry positions
    // + 1 (0 is free); index_[0] holds the table's size, a power of two. In
    // the entries' storage (the heap, or the document's region).
    std::uint32_t* index_ = nullptr;
};

class JSONValue {
public:
    enum class Kind : std::uint8_t { null, boolean, integer, floating, string, array, object };

    JSONValue() noexcept : kind_(Kind::null) {
        u_.scalar.integer = 0;
        u_.scalar.arena = nullptr;
    }
    JSONValue(std::nullptr_t) noexcept : JSONValue() {}
    JSONValue(JSONConvertibleNull) noexcept : JSONValue() {}
    JSONValue(bool value) noexcept : JSONValue() {
        kind_ = Kind::boolean;
        u_.scalar.boolean = value;
    }

    // Integers of every width that fits int64_t. Plain char (a character,
    // not a number) and 64-bit unsigned integers (which may not fit) are
    // refused at compile time: convert them explicitly.
    template <typename I,
              std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                   !std::is_same_v<I, char> && !std::is_same_v<I, wchar_t> &&
                                   !std::is_same_v<I, char8_t> && !std::is_same_v<I, char16_t> &&
                                   !std::is_same_v<I, char32_t>,
                               int> = 0>
    JSONValue(I value) noexcept : JSONValue() {
        static_assert(std::is_signed_v<I> || sizeof(I) < sizeof(std::int64_t),
                      "an unsigned 64-bit value may not fit: cast it to int64_t explicitly");
        kind_ = Kind::integer;
        u_.scalar.integer = static_cast<std::int64_t>(value);
    }
    JSONValue(char) = delete;

    JSONValue(double value) noexcept : JSONValue() {
        kind_ = Kind::floating;
        u_.scalar.floating = value;
    }
    // Widened to double: 0.1f is then written with the double's digits
    // (0.10000000149011612); jsonText(float) writes a float's own shortest
    // text.
    JSONValue(float value) noexcept : JSONValue(static_cast<double>(value)) {}

    // Text: a string literal is always a string, never a bool.
    JSONValue(const char* text);
    JSONValue(char* text) : JSONValue(static_cast<const char*>(text)) {}
    JSONValue(std::string_view text);
    JSONValue(const std::string& text);
    JSONValue(JSONString text) noexcept;
    // Any other pointer would silently become a bool.
    template <typename T> JSONValue(T*) = delete;

    JSONValue(JSONArray array) noexcept;
    JSONValue(JSONObject object) noexcept;

    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept;
    // A copy of other in the region (nullptr: on the heap).
    JSONValue(detail::JSONArenaCopy, const JSONValue& other, JSONArena* arena);
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue() {
        if (kind_ >= Kind::string || ownsArena_) {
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
    const bool* asBool() const noexcept { return isBool() ? &u_.scalar.boolean : nullptr; }
    bool* asBool() noexcept { return isBool() ? &u_.scalar.boolean : nullptr; }
    const std::int64_t* asInteger() const noexcept { return isInteger() ? &u_.scalar.integer : nullptr; }
    std::int64_t* asInteger() noexcept { return isInteger() ? &u_.scalar.integer : nullptr; }
    const double* asDouble() const noexcept { return isDouble() ? &u_.scalar.floating : nullptr; }
    double* asDouble() noexcept { return isDouble() ? &u_.scalar.floating : nullptr; }
    const JSONString* asString() const noexcept { return isString() ? &u_.string : nullptr; }
    JSONString* asString() noexcept { return isString() ? &u_.string : nullptr; }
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
    friend class JSONDecodeState;
    template <typename T> friend class JSONStorage;
    friend bool inArena(const JSONValue& value) noexcept;
    friend void makeInto(JSONValue* place, JSONArena* arena, JSONValue&& value);

    // The region this value's content belongs to (nullptr: the heap).
    JSONArena* arena() const noexcept;
    void destroy() noexcept;
    void releaseContent() noexcept;
    // Both assume this value holds nothing (null after destroy(), or a
    // value of a region).
    void copyContent(const JSONValue& other, JSONArena* arena);
    void takeContent(JSONValue&& other) noexcept;
    // Takes other's content byte for byte; other becomes null in its place.
    void relocateFrom(JSONValue& other) noexcept;

    union Storage {
        Storage() noexcept {}
        ~Storage() {}
        struct Scalar {
            union {
                bool boolean;
                std::int64_t integer;
                double floating;
            };
            JSONArena* arena; // the region of the container holding the value
        } scalar;
        JSONString string;
        JSONArray array;
        JSONObject object;
    } u_;
    Kind kind_;
    bool ownsArena_ = false; // the root of a read document
};

// Where an element is made in a storage: on the heap as asked, or in the
// region (a value of the same region is taken over in place, anything else
// copied into it).
inline bool inArena(const JSONValue& value) noexcept { return !value.ownsArena_ && value.arena() != nullptr; }
inline bool inArena(const JSONObject::Entry& entry) noexcept { return inArena(entry.second); }

void makeInto(JSONValue* place, JSONArena* arena, JSONValue&& value);

template <typename... Args> void makeInto(JSONValue* place, JSONArena* arena, Args&&... args) {
    if (arena == nullptr) {
        new (place) JSONValue(std::forward<Args>(args)...);
    } else {
        makeInto(place, arena, JSONValue(std::forward<Args>(args)...));
    }
}

template <typename K, typename V>
void makeInto(JSONObject::Entry* place, JSONArena* arena, K&& key, V&& value) {
    if (arena == nullptr) {
        new (place) JSONObject::Entry(std::forward<K>(key), std::forward<V>(value));
    } else {
        const JSONString keyText(std::forward<K>(key));
        new (place) JSONObject::Entry(std::piecewise_construct,
                                      std::forward_as_tuple(detail::JSONArenaCopy(), keyText.view(), arena),
                                      std::forward_as_tuple());
        makeInto(&place->second, arena, std::forward<V>(value));
    }
}

inline void makeInto(JSONObject::Entry* place, JSONArena* arena, const JSONObject::Entry& entry) {
    makeInto(place, arena, entry.first, entry.second);
}

inline void makeInto(JSONObject::Entry* place, JSONArena* arena, JSONObject::Entry&& entry) {
    makeInto(place, arena, std::move(entry.first), std::move(entry.second));
}

// A deep copy of source made at place, in the region (nullptr: the heap).
inline void copyInto(JSONValue* place, const JSONValue& source, JSONArena* arena) {
    new (place) JSONValue(detail::JSONArenaCopy(), source, arena);
}

inline void copyInto(JSONObject::Entry* place, const JSONObject::Entry& source, JSONArena* arena) {
    new (place) JSONObject::Entry(std::piecewise_construct,
                                  std::forward_as_tuple(detail::JSONArenaCopy(), source.first.view(), arena),
                                  std::forward_as_tuple(detail::JSONArenaCopy(), source.second, arena));
}

// JSONObject members that need the complete JSONValue.
inline std::size_t JSONObject::size() const noexcept { return entries_.size(); }
inline bool JSONObject::empty() const noexcept { return entries_.empty(); }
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
template <> struct JSONKindOf<std::string> { static const JSONString* get(const JSONValue& v) { return v.asString(); } };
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
        if (const auto* typed = detail::JSONKindOf<T>::get(*value)) {
            return T(*typed);
        }
    }
    return defaultValue;
}

// A text default reads a std::string entry.
inline std::string typedValue(const JSONObject& dict, std::string_view key, const char* defaultValue) {
    return typedValue<std::string>(dict, key, std::string(defaultValue));
}

} // namespace TarveloLib
