#include "io/Arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace pbxtool {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLargestBlock = std::size_t(256) << 20;

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Blocks of arenas that are gone, kept for the next arena of the process:
// memory the process has touched once is far cheaper to use again than new
// memory, whose every page the system must find and clear first.
constexpr std::size_t kSpareLimit = std::size_t(512) << 20;
std::mutex gSpareLock;
std::vector<std::pair<void*, std::size_t>> gSpare;
std::size_t gSpareBytes = 0;

// A kept block of at least `length` bytes (the smallest such), or null.
std::pair<void*, std::size_t> takeSpare(std::size_t length) {
    std::lock_guard<std::mutex> hold(gSpareLock);
    auto best = gSpare.end();
    for (auto it = gSpare.begin(); it != gSpare.end(); ++it)
        if (it->second >= length && (best == gSpare.end() || it->second < best->second)) best = it;
    if (best == gSpare.end()) return {nullptr, 0};
    auto taken = *best;
    gSpare.erase(best);
    gSpareBytes -= taken.second;
    return taken;
}

void keepOrUnmap(void* address, std::size_t length) {
    {
        std::lock_guard<std::mutex> hold(gSpareLock);
        if (gSpareBytes + length <= kSpareLimit) {
            gSpare.emplace_back(address, length);
            gSpareBytes += length;
            return;
        }
    }
    ::munmap(address, length);
}
}  // namespace

Arena::Arena(std::size_t expectedBytes)
    : nextBlock_(std::min(kLargestBlock, roundUp(std::max(expectedBytes, kHugePage), kHugePage))) {}

Arena::~Arena() {
    for (const Mapping& m : mappings_) keepOrUnmap(m.address, m.length);
}

void Arena::grow(std::size_t bytes) {
    const std::size_t size = roundUp(std::max(bytes, nextBlock_), kHugePage);
    // One huge page more, so the block can start on a huge-page boundary.
    std::size_t length = size + kHugePage;
    auto [address, spareLength] = takeSpare(length);
    if (address) {
        length = spareLength;
    } else {
        address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (address == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        // Only advice: without huge pages the block works the same.
        ::madvise(address, length, MADV_HUGEPAGE);
#endif
    }
    mappings_.push_back({address, length});
    char* start = reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(address), kHugePage));
    next_ = start;
    end_ = static_cast<char*>(address) + length;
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
