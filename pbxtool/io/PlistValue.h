#pragma once
// A property-list value: text, integer, real, boolean, date, data, list or
// string-keyed dictionary. Values are plain values: copying one copies the
// whole tree. Dictionaries keep their entries sorted by key in byte order,
// which is the order the text form writes them in.
//
// Texts, lists and dictionaries take their memory from a memory resource
// (std::pmr): the heap unless a reader is given an arena (a whole project is
// read into one, so that it is freed in a few pieces). A copy always takes
// the heap; a move keeps the source's memory, so a value moved out of an
// arena must not outlive it. Whoever reads into an arena keeps the arena
// alive as long as the values (XCProjectFile and AllObjects hold theirs).

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pbxtool {

class Value;

// Seconds since 2001-01-01 00:00:00 UTC, the epoch of property-list dates.
struct Date {
    double secondsSinceReference = 0;
    bool operator==(const Date&) const = default;
};

// Raw bytes.
struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
};

using String = std::pmr::string;
using Array = std::pmr::vector<Value>;

// A dictionary with text keys, sorted by key (byte order), one entry per key.
class Dict {
public:
    using Entry = std::pair<String, Value>;
    using Entries = std::pmr::vector<Entry>;
    using const_iterator = Entries::const_iterator;
    using iterator = Entries::iterator;

    Dict();
    explicit Dict(std::pmr::polymorphic_allocator<Entry> allocator);
    Dict(const Dict&);
    Dict(Dict&&) noexcept;
    Dict& operator=(const Dict&);
    Dict& operator=(Dict&&) noexcept;
    ~Dict();
    // Builds from entries in any order; of two entries with one key the later
    // wins. The entries' storage comes from `resource`.
    static Dict fromEntries(std::vector<Entry> entries,
                            std::pmr::memory_resource* resource = std::pmr::get_default_resource());
    // The same from the entries [first, last), which it reorders and moves from.
    static Dict fromRange(Entry* first, Entry* last, std::pmr::memory_resource* resource);

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Stores the value under the key, replacing an entry of that key.
    void set(std::string_view key, Value value);
    bool erase(std::string_view key);

    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();

    bool operator==(const Dict& other) const;

private:
    Entries entries_;
};

class Value {
public:
    enum class Kind { string, integer, real, boolean, date, data, array, dict };

    Value() : v_(String()) {}
    Value(String s) : v_(std::move(s)) {}
    Value(const std::string& s) : v_(String(s)) {}
    Value(const char* s) : v_(String(s)) {}
    Value(std::int64_t i) : v_(i) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(bool b) : v_(b) {}
    Value(Date d) : v_(d) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dict d) : v_(std::move(d)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isString() const { return kind() == Kind::string; }
    bool isArray() const { return kind() == Kind::array; }
    bool isDict() const { return kind() == Kind::dict; }

    const String* asString() const { return std::get_if<String>(&v_); }
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&v_); }
    const double* asReal() const { return std::get_if<double>(&v_); }
    const bool* asBool() const { return std::get_if<bool>(&v_); }
    const Date* asDate() const { return std::get_if<Date>(&v_); }
    const Data* asData() const { return std::get_if<Data>(&v_); }
    const Array* asArray() const { return std::get_if<Array>(&v_); }
    Array* asArray() { return std::get_if<Array>(&v_); }
    const Dict* asDict() const { return std::get_if<Dict>(&v_); }
    Dict* asDict() { return std::get_if<Dict>(&v_); }

    // True for a list whose elements are all texts (the empty list too).
    bool isArrayOfStrings() const;

    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    std::variant<String, std::int64_t, double, bool, Date, Data, Array, Dict> v_;
};

// Dict's inline members need Value complete.
inline std::size_t Dict::size() const { return entries_.size(); }
inline bool Dict::empty() const { return entries_.empty(); }
inline Dict::const_iterator Dict::begin() const { return entries_.begin(); }
inline Dict::const_iterator Dict::end() const { return entries_.end(); }
inline Dict::iterator Dict::begin() { return entries_.begin(); }
inline Dict::iterator Dict::end() { return entries_.end(); }

}  // namespace pbxtool
