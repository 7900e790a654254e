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
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    // Of equal keys keep the last one read.
    std::vector<Entry> unique;
    unique.reserve(entries.size());
    for (auto& e : entries) {
        if (!unique.empty() && unique.back().first == e.first)
            unique.back().second = std::move(e.second);
        else
            unique.push_back(std::move(e));
    }
    d.entries_ = std::move(unique);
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
