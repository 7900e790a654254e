// The objects of one entity in a context, by key. Keys are handed out in
// sequence, so the table is a directory of fixed-size blocks indexed by the
// key: it grows by one small block at a time and never moves or rehashes
// what it already holds (a hash map that doubles would stop the main thread
// for a long moment once it holds hundreds of thousands of lines). Blocks
// that empty out are freed.
//
// Thread safety: none (the context's thread only).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace Tarvelo {

template <class Object> class ObjectTable {
public:
    using Pointer = std::shared_ptr<Object>;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // The object under the key, or null.
    Object* find(std::int64_t key) const {
        const Block* block = blockOf(key);
        return block != nullptr ? block->cells[slotOf(key)].get() : nullptr;
    }

    // Stores the object under the key unless one is there already; whether
    // it was stored.
    bool insert(std::int64_t key, Pointer object) {
        Block& block = blockFor(key);
        Pointer& slot = block.cells[slotOf(key)];
        if (slot)
            return false;
        slot = std::move(object);
        ++block.count;
        ++size_;
        return true;
    }

    // Takes the object under the key out of the table (null when there is
    // none).
    Pointer take(std::int64_t key) {
        auto found = blocks_.find(blockIndex(key));
        if (found == blocks_.end())
            return nullptr;
        Block& block = *found->second;
        Pointer object = std::move(block.cells[slotOf(key)]);
        if (!object)
            return nullptr;
        --size_;
        if (--block.count == 0) {
            if (last_ == &block)
                last_ = nullptr;
            blocks_.erase(found);
        }
        return object;
    }

    // Calls visit(object) for every object, in key order.
    template <class Visit> void forEach(Visit&& visit) const {
        for (const auto& entry : blocks_) {
            for (const Pointer& object : entry.second->cells) {
                if (object)
                    visit(object.get());
            }
        }
    }

private:
    static constexpr std::int64_t blockSize = 512;
    struct Block {
        std::array<Pointer, blockSize> cells{};
        std::size_t count = 0;
        std::int64_t index = 0;
    };

    // Floor division: any key (even a negative one read from a damaged file)
    // has its place.
    static std::int64_t blockIndex(std::int64_t key) noexcept {
        return key >= 0 ? key / blockSize : -((-(key + 1)) / blockSize) - 1;
    }
    static std::size_t slotOf(std::int64_t key) noexcept {
        return static_cast<std::size_t>(key - blockIndex(key) * blockSize);
    }

    const Block* blockOf(std::int64_t key) const {
        const std::int64_t index = blockIndex(key);
        if (last_ != nullptr && last_->index == index)
            return last_;
        auto found = blocks_.find(index);
        return found != blocks_.end() ? found->second.get() : nullptr;
    }
    Block& blockFor(std::int64_t key) {
        const std::int64_t index = blockIndex(key);
        if (last_ != nullptr && last_->index == index)
            return *last_;
        std::unique_ptr<Block>& block = blocks_[index];
        if (!block) {
            block = std::make_unique<Block>();
            block->index = index;
        }
        last_ = block.get();
        return *block;
    }

    std::map<std::int64_t, std::unique_ptr<Block>> blocks_;
    Block* last_ = nullptr; // the block of the latest insertion (keys come in sequence)
    std::size_t size_ = 0;
};

} // namespace Tarvelo
