/*
 * Parses the text form of property lists into a Value tree, allocating strings, lists and
 * dictionaries from the given memory resource. OpenStepParser is a recursive-descent reader over
 * one position. It skips white space and both comment styles between tokens, and parseValue
 * chooses a reader by the first character. Dictionary entries collect on a stack shared by all
 * levels, and a pending high surrogate links consecutive \U escapes. Errors throw PlistError with
 * a line and column counted from the text's start.
 */
#include "io/OpenStepReader.h"

#include <array>
#include <cstdint>

#include "io/PlistError.h"
#include "io/Unicode.h"

namespace pbxtool {

namespace {

// Marks the characters allowed in unquoted words: letters, digits and _$/:.-. Every other byte,
// including all bytes from 128 up, needs quotes.
constexpr std::array<bool, 256> makeBareTable() {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (char c : std::string_view("_$/:.-")) t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr std::array<bool, 256> kBare = makeBareTable();

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class OpenStepParser {
public:
    OpenStepParser(std::string_view text, std::pmr::memory_resource* resource) : s_(text), resource_(resource) {}

    Value parseDocument() {
        // A UTF-8 byte-order mark is skipped.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        skipSpace();
        // Text holding only white space or comments is refused.
        if (pos_ >= s_.size()) fail("Empty property list");
        Value v = parseValue(0);
        skipSpace();
        // Only white space and comments may follow the top value.
        if (pos_ < s_.size()) fail("Unexpected text after the property list");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& message) const { fail(message, pos_); }
    [[noreturn]] void fail(const std::string& message, std::size_t at) const {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw PlistError::atLine(message, line, column);
    }

    void skipSpace() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                std::size_t nl = s_.find('\n', pos_ + 2);
                // A // comment without a newline runs to the end of the text.
                pos_ = nl == std::string_view::npos ? s_.size() : nl + 1;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
                std::size_t end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) fail("Unterminated comment");
                pos_ = end + 2;
            } else {
                break;
            }
        }
    }

    Value parseValue(std::size_t depth) {
        if (pos_ >= s_.size()) fail("Unexpected end of text, a value was expected");
        char c = s_[pos_];
        switch (c) {
            case '{':
                // Depth grows only on entering a dictionary or list, and checkDepth then refuses
                // levels beyond kMaxPlistNesting.
                return parseDict(depth + 1);
            case '(':
                return parseArray(depth + 1);
            case '<':
                return parseData();
            case '"':
            case '\'':
                return Value(parseQuoted());
            default:
                // A bare word always becomes a string, and numbers are kept as text.
                if (kBare[static_cast<unsigned char>(c)]) return Value(parseBare());
                fail(std::string("Unexpected character '") + printable(c) + "'");
        }
    }

    static std::string printable(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) return std::string(1, c);
        static const char* hex = "0123456789abcdef";
        // Bytes outside printable ASCII appear in messages as \x followed by two hex digits.
        return std::string("\\x") + hex[u >> 4] + hex[u & 15];
    }

    void checkDepth(std::size_t depth) const {
        if (depth > kMaxPlistNesting) fail("Lists and dictionaries nested too deeply");
    }

    Value parseDict(std::size_t depth) {
        checkDepth(depth);
        ++pos_;  // '{'
        // The entries gather on one stack shared by every level (a nested
        // dictionary takes its own off the top before this one adds more)
        // and move once into storage of the exact size.
        const std::size_t start = pending_.size();
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size()) fail("Unexpected end of text in a dictionary");
            if (s_[pos_] == '}') {
                ++pos_;
                break;
            }
            String key(resource_);
            char c = s_[pos_];
            if (c == '"' || c == '\'')
                key = parseQuoted();
            else if (kBare[static_cast<unsigned char>(c)])
                key = parseBare();
            else
                fail(std::string("Unexpected character '") + printable(c) + "', a dictionary key was expected");
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '=') fail("'=' was expected after a dictionary key");
            ++pos_;
            skipSpace();
            Value v = parseValue(depth);
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != ';') fail("';' was expected after a dictionary value");
            ++pos_;
            pending_.emplace_back(std::move(key), std::move(v));
        }
        // The entries from start to the top belong to this dictionary. Resizing then drops them,
        // restoring the enclosing level's stack. Example: an outer dictionary holding one entry
        // leaves size 1; an inner one pushes to 3, builds from index 1 to 3, and shrinks back to
        // 1.
        Dict d = Dict::fromRange(pending_.data() + start, pending_.data() + pending_.size(), resource_);
        pending_.resize(start);
        return Value(std::move(d));
    }

    Value parseArray(std::size_t depth) {
        checkDepth(depth);
        ++pos_;  // '('
        Array items(resource_);
        skipSpace();
        // An empty "()" returns here. The loop below also accepts a trailing comma, as in "(a,
        // b,)".
        if (pos_ < s_.size() && s_[pos_] == ')') {
            ++pos_;
            return Value(std::move(items));
        }
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size()) fail("Unexpected end of text in a list");
            if (s_[pos_] == ')') {  // after a trailing comma
                ++pos_;
                break;
            }
            items.push_back(parseValue(depth));
            skipSpace();
            if (pos_ >= s_.size()) fail("Unexpected end of text in a list");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ')') {
                ++pos_;
                break;
            }
            fail("',' or ')' was expected in a list");
        }
        return Value(std::move(items));
    }

    Value parseData() {
        std::size_t start = pos_;
        ++pos_;  // '<'
        Data d;
        int high = -1;
        for (;;) {
            if (pos_ >= s_.size()) fail("Unterminated data", start);
            char c = s_[pos_];
            if (c == '>') {
                ++pos_;
                break;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
                continue;
            }
            int h = hexDigit(c);
            if (h < 0) fail(std::string("Unexpected character '") + printable(c) + "' in data");
            if (high < 0) {
                high = h;
            } else {
                // Example: digits "4" then "1" give (4 << 4) | 1 = 0x41. White space may split a
                // pair.
                d.bytes.push_back(static_cast<char>((high << 4) | h));
                high = -1;
            }
            ++pos_;
        }
        if (high >= 0) fail("Data with an odd number of hex digits", start);
        return Value(std::move(d));
    }

    String parseBare() {
        std::size_t start = pos_;
        while (pos_ < s_.size() && kBare[static_cast<unsigned char>(s_[pos_])]) ++pos_;
        // Only called on a bare character, so the word has at least one character.
        return String(s_.substr(start, pos_ - start), resource_);
    }

    String parseQuoted() {
        const char quote = s_[pos_];
        const std::size_t start = pos_;
        ++pos_;
        String out(resource_);
        for (;;) {
            // Copy the run up to the next quote or backslash in one piece.
            std::size_t run = pos_;
            while (run < s_.size() && s_[run] != quote && s_[run] != '\\') ++run;
            out.append(s_.data() + pos_, run - pos_);
            pos_ = run;
            if (pos_ >= s_.size()) fail("Unterminated quoted text", start);
            if (s_[pos_] == quote) {
                ++pos_;
                return out;
            }
            // A backslash escape.
            ++pos_;
            if (pos_ >= s_.size()) fail("Unterminated quoted text", start);
            char e = s_[pos_++];
            switch (e) {
                case 'a': out.push_back('\a'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'v': out.push_back('\v'); break;
                case 'U':
                case 'u': {
                    std::uint32_t unit = 0;
                    int digits = 0;
                    // Up to four hex digits are read, fewer if a non-hex character comes first:
                    // "\U41" gives unit 0x41.
                    while (digits < 4 && pos_ < s_.size() && hexDigit(s_[pos_]) >= 0) {
                        unit = unit * 16 + static_cast<std::uint32_t>(hexDigit(s_[pos_]));
                        ++pos_;
                        ++digits;
                    }
                    if (digits == 0) fail("Hex digits were expected after \\U");
                    appendUnit(out, unit);
                    // continue skips flushPendingSurrogate so that a high surrogate can wait for
                    // the next \U.
                    continue;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        std::uint32_t value = static_cast<std::uint32_t>(e - '0');
                        int digits = 1;
                        // Up to three octal digits form one code point, written as UTF-8: "\101"
                        // gives 65, "A".
                        while (digits < 3 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7') {
                            value = value * 8 + static_cast<std::uint32_t>(s_[pos_] - '0');
                            ++pos_;
                            ++digits;
                        }
                        appendUTF8(out, value);
                    } else {
                        // Any other escaped character stands for itself ("\\", "\"", "\'").
                        out.push_back(e);
                    }
                    break;
            }
            // A high surrogate still waiting after any other escape is written as U+FFFD.
            flushPendingSurrogate(out);
        }
    }

    // \U escapes give UTF-16 units; a high surrogate waits for its low half.
    void appendUnit(String& out, std::uint32_t unit) {
        if (pendingHigh_) {
            std::uint32_t high = pendingHigh_;
            pendingHigh_ = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // Example: 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                appendUTF8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                return;
            }
            // A waiting high half without a low half becomes U+FFFD, and the new unit is then
            // handled on its own.
            appendUTF8(out, 0xFFFD);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Kept until the next escape; a following \U may complete it.
            pendingHigh_ = unit;
            if (!(pos_ + 1 < s_.size() && s_[pos_] == '\\' && (s_[pos_ + 1] == 'U' || s_[pos_ + 1] == 'u'))) {
                pendingHigh_ = 0;
                appendUTF8(out, 0xFFFD);
            }
            return;
        }
        // A unit outside the high-surrogate range, a lone low surrogate included, goes to
        // appendUTF8 as it is.
        appendUTF8(out, unit);
    }
    void flushPendingSurrogate(String& out) {
        if (pendingHigh_) {
            pendingHigh_ = 0;
            appendUTF8(out, 0xFFFD);
        }
    }

    std::string_view s_;
    std::pmr::memory_resource* resource_;
    // Entries of the dictionaries being read, innermost last.
    std::vector<Dict::Entry> pending_;
    std::size_t pos_ = 0;
    // Zero means no high surrogate is waiting, since a real one is never zero.
    std::uint32_t pendingHigh_ = 0;
};

}  // namespace

// Exposes the same table the parser uses for unquoted words.
bool isOpenStepBareCharacter(char c) { return kBare[static_cast<unsigned char>(c)]; }

// Uses the process-wide default memory resource. readOpenStepPlistInto lets the caller choose
// where the tree's storage lives.
Value readOpenStepPlist(std::string_view text) {
    return OpenStepParser(text, std::pmr::get_default_resource()).parseDocument();
}

Value readOpenStepPlistInto(std::string_view text, std::pmr::memory_resource* resource) {
    return OpenStepParser(text, resource).parseDocument();
}

}  // namespace pbxtool
