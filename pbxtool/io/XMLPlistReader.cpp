/*
 * Parses XML property list text into a Value tree with a recursive-descent parser that keeps one
 * cursor into the viewed text. readTag consumes one element tag at a time and skips its
 * attributes. parseElement picks the value kind by element name, and dictionaries and arrays
 * recurse with a depth counter bounded by kMaxPlistNesting. Every error throws a PlistError whose
 * line and column are worked out from a byte offset only at that point. The date helpers convert
 * between "YYYY-MM-DDTHH:MM:SSZ" text and seconds since 2001-01-01 through a day count from
 * 1970-01-01.
 */
#include "io/XMLPlistReader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "io/Base64.h"
#include "io/PlistError.h"
#include "io/Unicode.h"

namespace pbxtool {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Tag names and the text pieces copied out are views into s_, so the source text must outlive the
// parser.
class XMLParser {
public:
    explicit XMLParser(std::string_view text) : s_(text) {}

    Value parseDocument() {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        skipMisc();
        Tag tag = readTag();
        Value result;
        // The plist wrapper is optional: when the first element is anything else, that element is
        // the whole value.
        if (tag.name == "plist" && !tag.closing) {
            if (tag.selfClosing) fail("The plist element holds no value");
            skipMisc();
            Tag inner = readTag();
            result = parseElement(inner, 1);
            skipMisc();
            Tag end = readTag();
            if (!end.closing || end.name != "plist") fail("</plist> was expected");
        } else {
            result = parseElement(tag, 1);
        }
        skipMisc();
        // After the value, only white space, comments and processing instructions may follow.
        if (pos_ < s_.size()) fail("Unexpected text after the property list");
        return result;
    }

private:
    struct Tag {
        std::string_view name;
        bool closing = false;
        bool selfClosing = false;
        std::size_t at = 0;
    };

    [[noreturn]] void fail(const std::string& message) const { fail(message, pos_); }
    // Line and column are counted by rescanning from the start, so ordinary parsing keeps no line
    // state; the column counts bytes, not characters.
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

    bool startsWith(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }

    void skipPast(std::string_view terminator, const char* what) {
        std::size_t end = s_.find(terminator, pos_);
        if (end == std::string_view::npos) fail(std::string("Unterminated ") + what);
        pos_ = end + terminator.size();
    }

    // Skips white space, comments, processing instructions and the document type.
    void skipMisc() {
        // The loop repeats so that any mix of these items, in any order, is skipped before the
        // next element.
        for (;;) {
            while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
            if (startsWith("<!--")) {
                skipPast("-->", "comment");
            } else if (startsWith("<?")) {
                skipPast("?>", "processing instruction");
            } else if (startsWith("<!DOCTYPE")) {
                // The document type may hold an internal subset in brackets.
                std::size_t i = pos_ + 9;
                // A '>' inside the bracketed subset does not end the document type; only one at
                // bracket depth zero or below does.
                int brackets = 0;
                for (; i < s_.size(); ++i) {
                    char c = s_[i];
                    if (c == '[') ++brackets;
                    else if (c == ']') --brackets;
                    else if (c == '>' && brackets <= 0) break;
                }
                if (i >= s_.size()) fail("Unterminated document type");
                pos_ = i + 1;
            } else {
                return;
            }
        }
    }

    static bool isNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ':';
    }

    Tag readTag() {
        Tag tag;
        tag.at = pos_;
        if (pos_ >= s_.size()) fail("Unexpected end of text, an element was expected");
        if (s_[pos_] != '<') fail("An element was expected");
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '/') {
            tag.closing = true;
            ++pos_;
        }
        std::size_t start = pos_;
        while (pos_ < s_.size() && isNameChar(s_[pos_])) ++pos_;
        tag.name = s_.substr(start, pos_ - start);
        // A '<' not followed directly by a name character fails here, for example "< dict>".
        if (tag.name.empty()) fail("An element name was expected");
        // Attributes are skipped; quoted values may hold '>'.
        for (;;) {
            if (pos_ >= s_.size()) fail("Unterminated element", tag.at);
            char c = s_[pos_];
            if (c == '>') {
                ++pos_;
                break;
            }
            // "/>" ends the tag as self-closing, which is an error on a closing tag such as
            // "</dict/>".
            if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '>') {
                if (tag.closing) fail("Malformed closing element", tag.at);
                tag.selfClosing = true;
                pos_ += 2;
                break;
            }
            if (c == '"' || c == '\'') {
                std::size_t end = s_.find(c, pos_ + 1);
                if (end == std::string_view::npos) fail("Unterminated attribute value", tag.at);
                pos_ = end + 1;
                continue;
            }
            ++pos_;
        }
        return tag;
    }

    // Character data up to the closing element of `name`, with entities and
    // CDATA sections decoded. Comments inside are skipped.
    std::string readText(const Tag& open) {
        std::string out;
        // An empty self-closing element such as <string/> gives an empty text.
        if (open.selfClosing) return out;
        for (;;) {
            // The plain text up to the next '<' or '&' is copied in one piece.
            std::size_t lt = s_.find_first_of("<&", pos_);
            if (lt == std::string_view::npos) fail("Unterminated <" + std::string(open.name) + ">", open.at);
            out.append(s_.data() + pos_, lt - pos_);
            pos_ = lt;
            if (s_[pos_] == '&') {
                decodeEntity(out);
                continue;
            }
            if (startsWith("<![CDATA[")) {
                pos_ += 9;
                std::size_t end = s_.find("]]>", pos_);
                if (end == std::string_view::npos) fail("Unterminated CDATA section");
                out.append(s_.data() + pos_, end - pos_);
                pos_ = end + 3;
                continue;
            }
            if (startsWith("<!--")) {
                skipPast("-->", "comment");
                continue;
            }
            // Any other element inside the text fails. For example, <string><b>x</b></string>
            // reads <b>, which is not a closing tag.
            Tag close = readTag();
            if (!close.closing || close.name != open.name)
                fail("</" + std::string(open.name) + "> was expected", close.at);
            return out;
        }
    }

    void decodeEntity(std::string& out) {
        std::size_t start = pos_;
        std::size_t semi = s_.find(';', pos_);
        // The reference, counted from '&' to ';', may span at most 12 bytes. "&#1114111;" spans 9.
        if (semi == std::string_view::npos || semi - pos_ > 12) fail("Malformed entity reference");
        std::string_view name = s_.substr(pos_ + 1, semi - pos_ - 1);
        pos_ = semi + 1;
        if (name == "amp") out.push_back('&');
        else if (name == "lt") out.push_back('<');
        else if (name == "gt") out.push_back('>');
        else if (name == "quot") out.push_back('"');
        else if (name == "apos") out.push_back('\'');
        else if (name.size() > 1 && name[0] == '#') {
            std::uint32_t cp = 0;
            const char* first = name.data() + 1;
            const char* last = name.data() + name.size();
            int base = 10;
            if (*first == 'x' || *first == 'X') {
                base = 16;
                ++first;
            }
            auto r = std::from_chars(first, last, cp, base);
            // Zero, values above U+10FFFF and empty digits such as "&#x;" are rejected; a
            // surrogate number passes and becomes U+FFFD in appendUTF8.
            if (first == last || r.ec != std::errc() || r.ptr != last || cp == 0 || cp > 0x10FFFF)
                fail("Malformed character reference", start);
            appendUTF8(out, cp);
        } else {
            fail("Unknown entity '&" + std::string(name) + ";'", start);
        }
    }

    Value parseElement(const Tag& tag, std::size_t depth) {
        if (tag.closing) fail("Unexpected </" + std::string(tag.name) + ">", tag.at);
        // depth starts at 1 for the top value and grows by one per dictionary or array level.
        if (depth > kMaxPlistNesting) fail("Lists and dictionaries nested too deeply", tag.at);
        const std::string_view n = tag.name;
        if (n == "dict") return parseDict(tag, depth);
        if (n == "array") return parseArray(tag, depth);
        if (n == "string") return Value(readText(tag));
        // <true/> and <false/> may also be written with an opening and a closing tag that hold
        // only white space.
        if (n == "true" || n == "false") {
            if (!tag.selfClosing) {
                std::string t = readText(tag);
                if (!trim(t).empty()) fail("<" + std::string(n) + "> holds text", tag.at);
            }
            return Value(n == "true");
        }
        if (n == "integer") {
            std::string t = readText(tag);
            std::string_view v = trim(t);
            bool negative = false;
            if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
                negative = v[0] == '-';
                v.remove_prefix(1);
            }
            int base = 10;
            // A hex prefix counts only when digits follow it. "0x1F" gives 31, while a bare "0x"
            // is read as "0", stops at 'x' and is reported as malformed.
            if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
                base = 16;
                v.remove_prefix(2);
            }
            std::uint64_t magnitude = 0;
            auto r = std::from_chars(v.data(), v.data() + v.size(), magnitude, base);
            if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size())
                fail("Malformed integer '" + t + "'", tag.at);
            // The magnitude is checked against the negative limit, which is one larger.
            // "-9223372036854775808" wraps to INT64_MIN through the unsigned subtraction.
            if (negative) {
                if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) fail("Integer out of range", tag.at);
                return Value(static_cast<std::int64_t>(0 - magnitude));
            }
            if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) fail("Integer out of range", tag.at);
            return Value(static_cast<std::int64_t>(magnitude));
        }
        if (n == "real") {
            // Trimmed text is compared exactly, so these spellings are case-sensitive; any other
            // text must be consumed by strtod in full.
            std::string t(trim(readText(tag)));
            if (t == "nan") return Value(std::nan(""));
            if (t == "inf" || t == "+inf" || t == "infinity" || t == "+infinity") return Value(HUGE_VAL);
            if (t == "-inf" || t == "-infinity") return Value(-HUGE_VAL);
            char* end = nullptr;
            double d = std::strtod(t.c_str(), &end);
            if (t.empty() || end != t.c_str() + t.size()) fail("Malformed real number '" + t + "'", tag.at);
            return Value(d);
        }
        if (n == "date") {
            std::string t = readText(tag);
            Date d;
            if (!parseISO8601Date(trim(t), d)) fail("Malformed date '" + t + "'", tag.at);
            return Value(d);
        }
        if (n == "data") {
            std::string t = readText(tag);
            Data d;
            // The undecoded text is handed to decodeBase64 as read, white space included.
            if (!decodeBase64(t, d.bytes)) fail("Malformed base64 data", tag.at);
            return Value(std::move(d));
        }
        fail("Unknown element <" + std::string(n) + ">", tag.at);
    }

    Value parseDict(const Tag& open, std::size_t depth) {
        std::vector<Dict::Entry> entries;
        if (open.selfClosing) return Value(Dict());
        for (;;) {
            skipMisc();
            Tag t = readTag();
            if (t.closing) {
                if (t.name != "dict") fail("</dict> was expected", t.at);
                break;
            }
            // Each entry must be a <key> followed by one value element; comments and white space
            // may sit between them.
            if (t.name != "key") fail("<key> was expected in a dictionary", t.at);
            std::string key = readText(t);
            skipMisc();
            Tag valueTag = readTag();
            if (valueTag.closing) fail("A value was expected after <key>", valueTag.at);
            // Entries are gathered in document order and handed to Dict::fromEntries together.
            Value v = parseElement(valueTag, depth + 1);
            entries.emplace_back(std::move(key), std::move(v));
        }
        return Value(Dict::fromEntries(std::move(entries)));
    }

    Value parseArray(const Tag& open, std::size_t depth) {
        Array items;
        if (open.selfClosing) return Value(std::move(items));
        for (;;) {
            skipMisc();
            Tag t = readTag();
            if (t.closing) {
                if (t.name != "array") fail("</array> was expected", t.at);
                break;
            }
            items.push_back(parseElement(t, depth + 1));
        }
        return Value(std::move(items));
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end of the counting year. January
    // and February therefore belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Worked example for 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306 and doe = 135080.
    // Then 4 × 146097 + 135080 − 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// This is the inverse of daysFromCivil: it adds 719468, splits the count into 146097-day eras, and
// reads the year, month and day back from the March-based day of the year.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so 10 and 11 are January and February, and they bump the year
    // in the next line.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

constexpr std::int64_t kReferenceEpochOffset = 978307200;  // 2001-01-01 in Unix seconds

}  // namespace

Value readXMLPlist(std::string_view text) { return XMLParser(text).parseDocument(); }

bool parseISO8601Date(std::string_view t, Date& out) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return false;
    auto num = [&](std::size_t at, std::size_t len, unsigned& v) {
        auto r = std::from_chars(t.data() + at, t.data() + at + len, v);
        return r.ec == std::errc() && r.ptr == t.data() + at + len;
    };
    // num requires every digit position to be a digit. For example, " 5" in the day field fails
    // because from_chars stops before the length.
    unsigned year, month, day, hour, minute, second;
    if (!num(0, 4, year) || !num(5, 2, month) || !num(8, 2, day) || !num(11, 2, hour) || !num(14, 2, minute) ||
        !num(17, 2, second))
        return false;
    // Day is checked only against 31, whatever the month.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    std::int64_t days = daysFromCivil(year, month, day);
    // For example, 2001-01-01T00:00:00Z gives days = 11323 and 11323 × 86400 = 978307200, so the
    // stored value is 0.
    std::int64_t unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second;
    out.secondsSinceReference = static_cast<double>(unixSeconds - kReferenceEpochOffset);
    return true;
}

// Writes whole seconds in UTC, so any fraction is dropped by the floor below.
std::string formatISO8601Date(const Date& date) {
    double s = date.secondsSinceReference;
    // NaN and magnitudes of 1e15 seconds or more are written as the reference date itself.
    if (!(s > -1e15 && s < 1e15)) s = 0;
    std::int64_t unixSeconds = static_cast<std::int64_t>(std::floor(s)) + kReferenceEpochOffset;
    // Rounds the day down for negative times. For example, unixSeconds = −1 gives days = −1 and
    // rest = 86399, which is written as 1969-12-31T23:59:59Z.
    std::int64_t days = unixSeconds >= 0 ? unixSeconds / 86400 : -((-unixSeconds + 86399) / 86400);
    std::int64_t rest = unixSeconds - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[64];
    // Years past four digits are written in full; years before year 0 come out with a minus sign.
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(y), m, d,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return buf;
}

}  // namespace pbxtool
