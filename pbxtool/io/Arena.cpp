#include "io/Arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace pbxtool {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLargestBlock = std::size_t(256) << 20;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
}  // namespace

Arena::Arena(std::size_t expectedBytes)
    : nextBlock_(std::min(kLargestBlock, roundUp(std::max(expectedBytes, kHugePage), kHugePage))) {}

Arena::~Arena() {
    for (const Mapping& m : mappings_) ::munmap(m.address, m.length);
}

void Arena::grow(std::size_t bytes) {
    const std::size_t size = roundUp(std::max(bytes, nextBlock_), kHugePage);
    // One huge page more, so the block can start on a huge-page boundary.
    const std::size_t length = size + kHugePage;
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) throw std::bad_alloc();
    mappings_.push_back({address, length});
    char* start = reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(address), kHugePage));
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the block works the same.
    ::madvise(start, size, MADV_HUGEPAGE);
#endif
    next_ = start;
    end_ = start + size;
    reserved_ += length;
    nextBlock_ = std::min(kLargestBlock, nextBlock_ * 2);
}

void* Arena::do_allocate(std::size_t bytes, std::size_t alignment) {
    const auto fits = [&] {
        if (next_ == nullptr) return false;
        const std::uintptr_t at = roundUp(reinterpret_cast<std::uintptr_t>(next_), alignment);
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(end_);
        return at <= end && bytes <= end - at;
    };
    if (!fits()) grow(bytes + alignment);
    char* p = reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(next_), alignment));
    next_ = p + bytes;
    return p;
}

}  // namespace pbxtool
