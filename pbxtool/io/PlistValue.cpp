#include "io/PlistValue.h"

#include <algorithm>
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

Dict Dict::fromRange(Entry* first, Entry* last, std::pmr::memory_resource* resource) {
    auto less = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (!std::is_sorted(first, last, less)) {
        if (n <= 32) {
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
        } else {
            // Large dictionaries (a project's objects) come as a few sorted
            // runs (one per section of the text form): merge neighbouring
            // runs until one is left, which moves each entry about log(runs)
            // times instead of log(entries).
            std::vector<Entry*> bounds{first};
            for (Entry* at = first + 1; at < last; ++at)
                if (less(*at, at[-1])) bounds.push_back(at);
            bounds.push_back(last);
            while (bounds.size() > 2) {
                std::vector<Entry*> merged{first};
                for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
                    if (i + 2 < bounds.size()) {
                        std::inplace_merge(bounds[i], bounds[i + 1], bounds[i + 2], less);
                        merged.push_back(bounds[i + 2]);
                    } else {
                        merged.push_back(bounds[i + 1]);
                    }
                }
                bounds = std::move(merged);
            }
        }
    }
    // Of equal keys keep the last one read; the storage has the exact size.
    std::size_t kept = n;
    for (std::size_t i = 1; i < n; ++i)
        if (first[i].first == first[i - 1].first) --kept;
    Dict d{std::pmr::polymorphic_allocator<Entry>(resource)};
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
