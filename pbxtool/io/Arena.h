#pragma once
// A memory resource that hands out memory from a few large blocks and frees
// it only all at once, when the arena goes. A project is read into one, so
// that its hundreds of thousands of texts, lists and objects cost a few
// system calls to get and to give back instead of a heap block each.
//
// The blocks are mapped anonymously and advised as huge pages where the
// system allows it: touching a large model page by page is a large part of
// reading it otherwise. The blocks of an arena that goes are kept (up to
// 512 MB in all) for the next arena of the process. An arena is used by one
// thread, like everything in pbxtool.

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace pbxtool {

class Arena final : public std::pmr::memory_resource {
public:
    // `expectedBytes` sizes the first block (at least 2 MB); later blocks
    // double, up to 256 MB each.
    explicit Arena(std::size_t expectedBytes = 0);
    ~Arena() override;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Bytes taken from the system so far.
    std::size_t reservedBytes() const { return reserved_; }

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    // Memory is given back only when the arena goes.
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    // Maps a block of at least `bytes` and makes it the current one.
    void grow(std::size_t bytes);

    struct Mapping {
        void* address;
        std::size_t length;
    };
    std::vector<Mapping> mappings_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t nextBlock_;
    std::size_t reserved_ = 0;
};

}  // namespace pbxtool
