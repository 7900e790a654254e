// The first and the last part of a text that arrives in pieces: what lies
// between them is counted, not kept, so a tool that prints without end costs
// a bounded amount of memory however long it runs, and what is kept still
// shows how its output began and how it ended.
//
//   HeadAndTail errors(32 * 1024, 32 * 1024);
//   errors.append(piece);                 // piece after piece
//   errors.text();                        // head, "[N bytes left out]", tail
//
// The head may also be handed on as it comes instead of kept (keepsHead
// false): append answers how much of each piece belongs to it, and tail()
// gives what follows it at the end.
//
// Amounts are bytes. With a line weight, a line that is not empty weighs at
// least that many bytes (its line break included; a line ends at LF or CR),
// for a reader that spends about that much on every line it keeps; a line
// whose bytes would fit the head but whose weight does not goes to the tail.
//
// Not thread-safe: one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Tarvelo {

// The longest length, at most `length`, at which the UTF-8 text can be cut
// between two characters.
size_t cutBetweenCharacters(std::string_view text, size_t length);

class HeadAndTail {
public:
    HeadAndTail(size_t head, size_t tail, size_t lineWeight = 0, bool keepsHead = true);

    // Takes the next piece and answers how many of its first bytes belong to
    // the head (ending between two characters); the rest goes to the tail.
    size_t append(std::string_view piece);
    void append(const char* data, size_t size) { append(std::string_view(data, size)); }

    // Nothing was taken yet.
    bool empty() const { return headBytes_ == 0 && tail_.empty(); }
    // Every byte taken so far.
    uint64_t taken() const { return taken_; }

    // (When the head is kept.) The head and the tail, each cut at a line
    // break where one is near (else between characters), with a line
    // "[N bytes left out]" between them when anything was; the text as it
    // came otherwise.
    std::string text() const;

    // What follows a head that was handed on as it came: how many bytes are
    // left out before the tail, and the tail, from the start of its first
    // whole line where one starts near its start (else from a character's
    // start). Nothing left out and the whole tail when the tail never
    // outgrew its bound.
    struct Tail {
        uint64_t leftOut = 0;
        std::string text;
    };
    Tail tail() const;

private:
    // The first byte of the tail from which what follows fits its bound.
    size_t tailStart() const;

    size_t headLimit_;
    size_t tailLimit_;
    size_t lineWeight_;
    bool keepsHead_;
    std::string head_;        // when kept
    size_t headBytes_ = 0;    // bytes of the head, kept or handed on
    size_t headWeight_ = 0;   // what they weigh
    size_t lineLength_ = 0;   // bytes of the head's last line so far (no line break yet)
    bool headFull_ = false;
    std::string tail_;
    uint64_t left_ = 0;       // bytes dropped from the front of the tail
    bool droppedEndsLine_ = true;  // the last byte dropped was a line break
    uint64_t taken_ = 0;
};

} // namespace Tarvelo
