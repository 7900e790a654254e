// Reading JSON text into a JSONValue.
//
// The grammar is JSON's with these differences, which callers rely on:
// - only the first value is read; whatever follows it is ignored
//   ("{}xyz" reads as an empty object);
// - true, false and null match in any letter case ("TRUE", "nUlL");
// - a number, true, false or null must be followed by at least one more
//   character: "5" and "true" alone are syntax errors, "5 " and "[5]" read;
// - a leading "+" and leading zeros are allowed ("+5" and "007" are 5);
// - an integer without "." or exponent that does not fit int64_t reads as a
//   string holding its text exactly as written;
// - a number with "." or an exponent is a double, also when out of range
//   ("1e999" is an infinity, which the writer then refuses);
// - a backslash before any character other than the JSON escapes gives that
//   character ("\q" is "q"); raw control characters in strings are kept;
// - "\u" escapes must be four hex digits; a high surrogate must be followed
//   by a "\u" low surrogate; a lone low surrogate is an error;
// - an object key that occurs again replaces the earlier value (the entry
//   keeps its first position);
// - an unquoted integer too large for int64_t is accepted as an object key,
//   since it reads as a string;
// - containers nest at most 512 deep; deeper text is a syntax error.
// Text that is not valid UTF-8 inside a string gets U+FFFD for every
// ill-formed sequence.
//
// Objects that carry "_jsonobjid" stay plain objects (the value type holds
// data only); JSONDecoding::makeObject makes the registered object from one.
//
// Every failure throws JSONConversionError::syntaxError().
#pragma once

#include "TarveloLib/JSONValue.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TarveloLib {

// Reads one JSON value from the start of the text.
JSONValue parseJSON(std::string_view text);

// The reader's state for one call of parseJSON: a recursive-descent scanner
// over the text's Unicode scalars with one scalar of look-ahead.
class JSONDecodeState {
public:
    // The read position: the next byte to decode and the end of the text.
    struct Position {
        const char* next;
        const char* end;
    };

    // What readValue meets when the text ends before a value starts.
    struct EndOfText {};

    // The deepest nesting of arrays and objects that is read.
    static constexpr int maxDepth = 512;

    explicit JSONDecodeState(std::string_view text) noexcept;

    Position g;
    // A scalar that was read and given back; the next read returns it first.
    std::optional<char32_t> pushBack;

    // Reads a value into out, which becomes a document of its own (see
    // JSONValue.h); answers false (the end marker) when the text ends
    // before a value starts.
    bool readValue(JSONValue& out);
    // The next scalar (pushBack first), or nothing at the end of the text.
    // An ill-formed UTF-8 sequence reads as U+FFFD.
    std::optional<char32_t> nextScalar();
    // Called after the opening double quote.
    std::string readString();
    // Called with the first scalar (a digit, "+" or "-"). An integer, a
    // double, or the text of an integer too large for int64_t.
    JSONValue readNumber(char32_t first);
    // Called after the first letter.
    void readTrue();
    void readFalse();
    void readNull();

private:
    // What scalar() and skipWhitespaceAndRead() answer at the end of the
    // text: above every Unicode scalar.
    static constexpr char32_t endOfText = 0x110000;

    // nextScalar for the reader itself: endOfText at the end.
    char32_t scalar();
    char32_t multiByteScalar();
    char32_t skipWhitespaceAndRead();
    void readLiteralRest(const char* rest);
    void readObject(JSONValue& out);
    void readArray(JSONValue& out);
    void readStringInto(std::string& out);

    class KeyTable;
    template <typename T> class Stack;

    // Reads a value of the document being read into out (a heap null);
    // everything it holds comes from the document's region.
    bool readElement(JSONValue& out);
    // Called after the opening double quote; out is an empty string of the
    // region.
    void readStringIntoArena(JSONString& out);
    void setArenaText(JSONString& out, const char* text, std::size_t size);
    // Moves a value just read (a value of the region, or a scalar) into
    // place, which holds nothing; read becomes a null that releases nothing.
    static void placeRead(JSONValue& place, JSONValue& read) noexcept;

    int depth_ = 0;
    std::string number_; // reused for the text of each number
    std::string text_;   // reused for strings with escapes
    JSONArena* arena_ = nullptr;
    // Entries and elements of the containers being read, innermost last;
    // each container takes its own range when it closes.
    std::unique_ptr<Stack<JSONObject::Entry>> entryStack_;
    std::unique_ptr<Stack<JSONValue>> elementStack_;

public:
    ~JSONDecodeState();
};

} // namespace TarveloLib
