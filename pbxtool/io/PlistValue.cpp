#include "io/PlistValue.h"

#include <algorithm>

namespace pbxtool {

namespace {
struct KeyLess {
    bool operator()(const Dict::Entry& e, std::string_view key) const { return std::string_view(e.first) < key; }
};
}  // namespace

Dict::Dict() = default;
Dict::Dict(const Dict&) = default;
Dict::Dict(Dict&&) noexcept = default;
Dict& Dict::operator=(const Dict&) = default;
Dict& Dict::operator=(Dict&&) noexcept = default;
Dict::~Dict() = default;

Dict Dict::fromEntries(std::vector<Entry> entries) {
    Dict d;
    auto less = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    if (!std::is_sorted(entries.begin(), entries.end(), less)) {
        if (entries.size() <= 32) {
            // Small and usually nearly sorted: a stable insertion sort in place.
            for (std::size_t i = 1; i < entries.size(); ++i) {
                if (!less(entries[i], entries[i - 1])) continue;
                Entry moving = std::move(entries[i]);
                std::size_t j = i;
                while (j > 0 && less(moving, entries[j - 1])) {
                    entries[j] = std::move(entries[j - 1]);
                    --j;
                }
                entries[j] = std::move(moving);
            }
        } else {
            std::stable_sort(entries.begin(), entries.end(), less);
        }
    }
    // Of equal keys keep the last one read.
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (out > 0 && entries[out - 1].first == entries[i].first)
            entries[out - 1].second = std::move(entries[i].second);
        else if (out != i)
            entries[out++] = std::move(entries[i]);
        else
            ++out;
    }
    entries.resize(out);
    d.entries_ = std::move(entries);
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

void Dict::set(std::string key, Value value) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(key), KeyLess{});
    if (it != entries_.end() && it->first == key)
        it->second = std::move(value);
    else
        entries_.insert(it, Entry(std::move(key), std::move(value)));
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
