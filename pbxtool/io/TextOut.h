#pragma once
// An append-only text buffer for the writers: many small appends go into
// spare room that is reserved in large steps and never zero-filled, without
// the per-call bookkeeping of std::string::append. Its memory comes from a
// memory resource (the heap unless one is given).

#include <cstddef>
#include <cstring>
#include <memory_resource>
#include <string>
#include <string_view>

namespace pbxtool {

class TextOut {
public:
    explicit TextOut(std::size_t expected = 4096,
                     std::pmr::memory_resource* memory = std::pmr::new_delete_resource())
        : memory_(memory),
          capacity_(expected < 64 ? 64 : expected),
          buffer_(static_cast<char*>(memory_->allocate(capacity_, 1))) {}
    ~TextOut() { memory_->deallocate(buffer_, capacity_, 1); }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    void append(std::string_view text) {
        ensure(text.size());
        std::memcpy(buffer_ + used_, text.data(), text.size());
        used_ += text.size();
    }
    void append(std::size_t count, char c) {
        ensure(count);
        std::memset(buffer_ + used_, c, count);
        used_ += count;
    }
    void push_back(char c) {
        ensure(1);
        buffer_[used_++] = c;
    }
    TextOut& operator+=(std::string_view text) {
        append(text);
        return *this;
    }
    TextOut& operator+=(char c) {
        push_back(c);
        return *this;
    }

    std::size_t size() const { return used_; }
    // Valid until the next append.
    std::string_view view(std::size_t from = 0) const { return std::string_view(buffer_ + from, used_ - from); }

    void clear() { used_ = 0; }

    // A copy of the text so far.
    std::string take() const { return std::string(buffer_, used_); }

private:
    void ensure(std::size_t more) {
        if (used_ + more <= capacity_) return;
        std::size_t grown = (used_ + more) * 3 / 2 + 64;
        char* bigger = static_cast<char*>(memory_->allocate(grown, 1));
        std::memcpy(bigger, buffer_, used_);
        memory_->deallocate(buffer_, capacity_, 1);
        buffer_ = bigger;
        capacity_ = grown;
    }

    std::pmr::memory_resource* memory_;
    std::size_t capacity_;
    char* buffer_;
    std::size_t used_ = 0;
};

}  // namespace pbxtool
