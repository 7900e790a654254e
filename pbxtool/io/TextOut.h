#pragma once
// An append-only text buffer for the writers: many small appends go into
// spare room grown in large steps, without the per-call bookkeeping of
// std::string::append.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace pbxtool {

class TextOut {
public:
    explicit TextOut(std::size_t expected = 4096) { buffer_.resize(expected < 64 ? 64 : expected); }

    void append(std::string_view text) {
        ensure(text.size());
        std::memcpy(buffer_.data() + used_, text.data(), text.size());
        used_ += text.size();
    }
    void append(std::size_t count, char c) {
        ensure(count);
        std::memset(buffer_.data() + used_, c, count);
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
    std::string_view view(std::size_t from = 0) const { return std::string_view(buffer_.data() + from, used_ - from); }

    // The text so far; the buffer is left empty.
    std::string take() {
        buffer_.resize(used_);
        used_ = 0;
        return std::move(buffer_);
    }

private:
    void ensure(std::size_t more) {
        if (used_ + more > buffer_.size()) buffer_.resize((used_ + more) * 2);
    }

    std::string buffer_;
    std::size_t used_ = 0;
};

}  // namespace pbxtool
