// The first and last part of a text that arrives in pieces: where the head
// ends, what the tail keeps, how much is said to be left out, and lines
// weighed for a reader that spends a fixed amount on each.
#include "tasks/HeadAndTail.h"

#include "TarveloLib/UTF8Encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tarvelo;

TEST(HeadAndTail, AHeadHandedOnAndATailKeptForTheEnd) {
    struct Row {
        const char* name;
        // head and tail are byte budgets; a nonzero weight makes each line count as at least that
        // many bytes against them, so with weight 128 and head 256 the lines "a\n" and "b\n" use
        // up the head and "c\n" goes to the tail.
        size_t head, tail, weight;
        std::vector<std::string> pieces;
        // Head bytes taken from each piece, in order; once the head is full, later pieces answer
        // 0.
        std::vector<size_t> headBytes;  // what append answers for each piece
        // Bytes between head and tail that the tail did not keep.
        uint64_t leftOut;
        std::string tail_;
    };
    const std::string e = "\xC3\xA9";  // a character of two bytes
    // In "left out, the tail from its first whole line" the 22 bytes split as 2 head, 15 left out
    // and the 5 bytes of "last\n" as tail.
    const std::vector<Row> rows = {
        {"everything fits", 10, 10, 0, {"abc", "def"}, {3, 3}, 0, ""},
        {"the rest fits the tail", 4, 10, 0, {"abcdef"}, {4}, 0, "ef"},
        {"the head ends between two characters", 3, 10, 0, {"aa" + e + "b"}, {2}, 0, e + "b"},
        {"left out, the tail from its first whole line", 2, 8, 0, {"ab", "0123456789", "\nxyz\nlast\n"}, {2, 0, 0},
         15, "last\n"},
        {"left out in a line without breaks, from a character's start", 1, 4, 0,
         {"a", "bbbbbbbbbb" + e + e + e}, {1, 0}, 12, e + e},
        {"short lines weigh at least the weight", 256, 1000, 128, {"a\nb\nc\n"}, {4}, 0, "c\n"},
        {"a short line whose weight does not fit goes to the tail whole", 130, 1000, 128, {"a\nb\nc"}, {2}, 0,
         "b\nc"},
        {"empty lines weigh their bytes", 3, 1000, 128, {"\n\r\n\n"}, {3}, 0, "\n"},
        {"a long line weighs its bytes", 300, 1000, 128, {std::string(200, 'x') + "\n", "y\n"}, {201, 0}, 0, "y\n"},
        {"the tail keeps the lines its weight allows", 128, 256, 128, {"h\n", "1\n2\n3\n4\n"}, {2, 0}, 4,
         "3\n4\n"},
        {"CR LF ends a line of the tail", 0, 6, 0, {"abcd\r\nefg\n"}, {0}, 6, "efg\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // keepsHead is false here because only append's answers and the tail are checked; the next
        // test uses the two-argument form and reads text().
        HeadAndTail kept(row.head, row.tail, row.weight, /*keepsHead=*/false);
        std::string whole;
        for (size_t index = 0; index < row.pieces.size(); ++index) {
            EXPECT_EQ(kept.append(row.pieces[index]), row.headBytes[index]) << "piece " << index;
            whole += row.pieces[index];
        }
        const HeadAndTail::Tail tail = kept.tail();
        EXPECT_EQ(tail.leftOut, row.leftOut);
        EXPECT_EQ(tail.text, row.tail_);
        // taken counts every appended byte, whether it went to the head, was left out or stayed in
        // the tail.
        EXPECT_EQ(kept.taken(), whole.size());
        // Head, left out and tail are the whole text, in order.
        size_t headBytes = 0;
        for (size_t bytes : row.headBytes)
            headBytes += bytes;
        // No byte may be counted twice or lost between the three parts.
        EXPECT_EQ(headBytes + tail.leftOut + tail.text.size(), whole.size());
        EXPECT_EQ(whole.substr(whole.size() - tail.text.size()), tail.text);
        // The tail must never start or end inside a multi-byte character.
        EXPECT_TRUE(TarveloLib::UTF8Encoding::isWellFormed(tail.text));
    }
}

TEST(HeadAndTail, AKeptHeadAndTailReadAsOneTextWithTheLineBetween) {
    struct Row {
        const char* name;
        size_t head, tail;
        std::vector<std::string> pieces;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"nothing left out", 8, 8, {"one\n", "two\n"}, "one\ntwo\n"},
        {"cut at line breaks near the cuts", 6, 6, {"aaaa\nbb", "cccc\ndd\n"}, "aaaa\n[7 bytes left out]\ndd\n"},
        {"a break far from the cut is not taken", 6, 6, {"aa\nbbbb\n", "cccc\ndd\n"},
         "aa\nbbb\n[7 bytes left out]\ndd\n"},
        {"no break near: between characters", 4, 4, {"abcdefghij"}, "abcd\n[2 bytes left out]\nghij"},
        {"a tail cut where a line starts keeps that line", 1, 6, {"h", "xxxxx\nab\ncd\n"},
         "h\n[6 bytes left out]\nab\ncd\n"},
    };
    // In "cut at line breaks near the cuts" the 15 bytes keep a head "aaaa\n" of 5 and a tail
    // "dd\n" of 3, so 15 - 5 - 3 = 7 bytes are reported left out.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeadAndTail kept(row.head, row.tail);
        for (const std::string& piece : row.pieces)
            kept.append(piece);
        // Head, marker and tail are joined with a line break on each side of the marker.
        EXPECT_EQ(kept.text(), row.text);
    }
}

TEST(HeadAndTail, CuttingBetweenCharacters) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // a, é (2 bytes), € (3 bytes)
    // The answer is the largest character start not past length: 2 falls inside é, giving 1; 4 and
    // 5 fall inside €, giving 3; 7 is past the six bytes, giving 6.
    const size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6};
    for (size_t length = 0; length < std::size(expected); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(cutBetweenCharacters(text, length), expected[length]);
    }
}
