#pragma once
// An append-only text buffer for the writers: many small appends go into
// spare room that is reserved in large steps and never zero-filled, without
// the per-call bookkeeping of std::string::append.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace pbxtool {

class TextOut {
public:
    explicit TextOut(std::size_t expected = 4096)
        : capacity_(expected < 64 ? 64 : expected), buffer_(new char[capacity_]) {}

    void append(std::string_view text) {
        ensure(text.size());
        std::memcpy(buffer_.get() + used_, text.data(), text.size());
        used_ += text.size();
    }
    void append(std::size_t count, char c) {
        ensure(count);
        std::memset(buffer_.get() + used_, c, count);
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
    std::string_view view(std::size_t from = 0) const { return std::string_view(buffer_.get() + from, used_ - from); }

    void clear() { used_ = 0; }

    // A copy of the text so far.
    std::string take() const { return std::string(buffer_.get(), used_); }

private:
    void ensure(std::size_t more) {
        if (used_ + more <= capacity_) return;
        std::size_t grown = (used_ + more) * 3 / 2 + 64;
        std::unique_ptr<char[]> bigger(new char[grown]);
        std::memcpy(bigger.get(), buffer_.get(), used_);
        buffer_ = std::move(bigger);
        capacity_ = grown;
    }

    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

}  // namespace pbxtool
