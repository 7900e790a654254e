#pragma once
// The owner table's map from id to registered object: the entries in one
// list in the order they were added (a project read from a file adds its
// objects in id order), found through an open-addressing index of small
// slots. A look-up reads one slot, one entry and the id's bytes, where a
// node-based map would also walk a bucket's list.
//
// Keys are views of the objects' own ids; the owner table keeps them
// pointing at the object they name. Entries are never removed one by one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <utility>
#include <vector>

namespace pbxtool {

class PBXObject;

class ObjectTable {
public:
    using Entry = std::pair<std::string_view, std::shared_ptr<PBXObject>>;
    using Entries = std::pmr::vector<Entry>;
    using iterator = Entries::iterator;
    using const_iterator = Entries::const_iterator;

    explicit ObjectTable(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : entries_(memory), slots_(memory) {}

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    // Room for `count` entries without growing.
    void reserve(std::size_t count) {
        entries_.reserve(count);
        if (slotsFor(count) > slots_.size()) rebuild(slotsFor(count));
    }

    iterator find(std::string_view id) {
        const std::size_t at = indexOf(id);
        return at == kNone ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at);
    }
    const_iterator find(std::string_view id) const {
        const std::size_t at = indexOf(id);
        return at == kNone ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at);
    }

    // Adds the entry unless the id has one; `object` is moved from only
    // when it is added.
    std::pair<iterator, bool> try_emplace(std::string_view id, std::shared_ptr<PBXObject>&& object) {
        if (slotsFor(entries_.size() + 1) > slots_.size()) rebuild(slotsFor(entries_.size() + 1));
        const std::uint64_t hash = hashOf(id);
        Slot& slot = slots_[slotOf(id, hash)];
        if (slot.entry != 0) return {entries_.begin() + static_cast<std::ptrdiff_t>(slot.entry - 1), false};
        entries_.emplace_back(id, std::move(object));
        slot = Slot{tagOf(hash), static_cast<std::uint32_t>(entries_.size())};
        return {entries_.end() - 1, true};
    }

private:
    static constexpr std::size_t kNone = ~std::size_t(0);

    // A used slot holds the entry's place plus one and bits of its hash.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t entry = 0;
    };

    static std::uint64_t hashOf(std::string_view id) { return std::hash<std::string_view>()(id); }
    static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    // At most half the slots in use, a power of two.
    static std::size_t slotsFor(std::size_t count) {
        std::size_t n = 16;
        while (n < count * 2) n *= 2;
        return n;
    }

    // The slot holding the id, or the free slot where it would go.
    std::size_t slotOf(std::string_view id, std::uint64_t hash) const {
        const std::uint32_t tag = tagOf(hash);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.entry == 0 || (slot.tag == tag && entries_[slot.entry - 1].first == id)) return i;
        }
    }

    std::size_t indexOf(std::string_view id) const {
        if (entries_.empty()) return kNone;
        const Slot& slot = slots_[slotOf(id, hashOf(id))];
        return slot.entry == 0 ? kNone : slot.entry - 1;
    }

    void rebuild(std::size_t slotCount) {
        slots_.assign(slotCount, Slot{});
        mask_ = slotCount - 1;
        for (std::size_t e = 0; e < entries_.size(); ++e) {
            const std::uint64_t hash = hashOf(entries_[e].first);
            std::size_t i = hash & mask_;
            while (slots_[i].entry != 0) i = (i + 1) & mask_;
            slots_[i] = Slot{tagOf(hash), static_cast<std::uint32_t>(e + 1)};
        }
    }

    Entries entries_;
    std::pmr::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace pbxtool
