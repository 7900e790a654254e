#include "io/PlistValue.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pbxtool {

namespace {
struct KeyLess {
    bool operator()(const Dict::Entry& e, std::string_view key) const { return std::string_view(e.first) < key; }
};
}  // namespace

Dict::Dict() = default;
Dict::Dict(std::pmr::polymorphic_allocator<Entry> allocator) : entries_(allocator) {}
Dict::Dict(const Dict&) = default;
Dict::Dict(Dict&&) noexcept = default;
Dict& Dict::operator=(const Dict&) = default;
Dict& Dict::operator=(Dict&&) noexcept = default;
Dict::~Dict() = default;

Dict Dict::fromEntries(std::vector<Entry> entries, std::pmr::memory_resource* resource) {
    return fromRange(entries.data(), entries.data() + entries.size(), resource);
}

namespace {

// The first 16 bytes of a key as two big-endian numbers (short keys padded
// with zero bytes): where two keys' numbers differ they order the keys as
// their bytes do; where they are equal the whole keys decide.
struct KeyPrefix {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint32_t index = 0;
};

std::uint64_t bigEndianWord(const char* bytes, std::size_t available) {
    std::uint64_t word = 0;
    const std::size_t n = std::min<std::size_t>(available, 8);
    for (std::size_t i = 0; i < 8; ++i)
        word = (word << 8) | (i < n ? static_cast<unsigned char>(bytes[i]) : 0u);
    return word;
}

KeyPrefix prefixOf(std::string_view key, std::uint32_t index) {
    KeyPrefix p;
    p.high = bigEndianWord(key.data(), key.size());
    if (key.size() > 8) p.low = bigEndianWord(key.data() + 8, key.size() - 8);
    p.index = index;
    return p;
}

}  // namespace

Dict Dict::fromRange(Entry* first, Entry* last, std::pmr::memory_resource* resource) {
    auto less = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    const std::size_t n = static_cast<std::size_t>(last - first);
    Dict d{std::pmr::polymorphic_allocator<Entry>(resource)};
    if (n > 32 && !std::is_sorted(first, last, less)) {
        // A large dictionary (a project's objects): sort the entries' places
        // by the first bytes of their keys, which nearly always decide
        // without reading the keys again, then move each entry once, in
        // order, into storage of the exact size. Of equal keys the one read
        // last is kept.
        std::vector<KeyPrefix> order;
        order.reserve(n);
        for (std::size_t i = 0; i < n; ++i) order.push_back(prefixOf(first[i].first, static_cast<std::uint32_t>(i)));
        std::sort(order.begin(), order.end(), [first](const KeyPrefix& a, const KeyPrefix& b) {
            if (a.high != b.high) return a.high < b.high;
            if (a.low != b.low) return a.low < b.low;
            const int byKey = first[a.index].first.compare(first[b.index].first);
            if (byKey != 0) return byKey < 0;
            return a.index < b.index;
        });
        std::size_t kept = n;
        for (std::size_t i = 1; i < n; ++i)
            if (first[order[i].index].first == first[order[i - 1].index].first) --kept;
        d.entries_.reserve(kept);
        for (std::size_t i = 0; i < n; ++i) {
            if (i + 1 < n && first[order[i + 1].index].first == first[order[i].index].first) continue;
            d.entries_.push_back(std::move(first[order[i].index]));
        }
        return d;
    }
    if (!std::is_sorted(first, last, less)) {
        // Small and usually nearly sorted: a stable insertion sort in place.
        for (std::size_t i = 1; i < n; ++i) {
            if (!less(first[i], first[i - 1])) continue;
            Entry moving = std::move(first[i]);
            std::size_t j = i;
            while (j > 0 && less(moving, first[j - 1])) {
                first[j] = std::move(first[j - 1]);
                --j;
            }
            first[j] = std::move(moving);
        }
    }
    // Of equal keys keep the last one read; the storage has the exact size.
    std::size_t kept = n;
    for (std::size_t i = 1; i < n; ++i)
        if (first[i].first == first[i - 1].first) --kept;
    d.entries_.reserve(kept);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 < n && first[i + 1].first == first[i].first) continue;
        d.entries_.push_back(std::move(first[i]));
    }
    return d;
}

const Value* Dict::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
    if (it != entries_.end() && it->first == key) return &it->second;
    return nullptr;
}

Value* Dict::find(std::string_view key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
    if (it != entries_.end() && it->first == key) return &it->second;
    return nullptr;
}

void Dict::set(std::string_view key, Value value) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
    if (it != entries_.end() && it->first == key)
        it->second = std::move(value);
    else
        entries_.emplace(it, key, std::move(value));
}

bool Dict::erase(std::string_view key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
    if (it == entries_.end() || it->first != key) return false;
    entries_.erase(it);
    return true;
}

bool Dict::operator==(const Dict& other) const { return entries_ == other.entries_; }

bool Value::isArrayOfStrings() const {
    const Array* a = asArray();
    if (!a) return false;
    return std::all_of(a->begin(), a->end(), [](const Value& v) { return v.isString(); });
}

}  // namespace pbxtool
