/*
 * Helpers for serving web pages and HTTP requests. htmlEncoded runs a UTF8Decoder over the text
 * one scalar at a time and escapes each scalar. percentDecoded builds raw bytes and then checks
 * them with UTF8Encoding::isWellFormed. digestAuthorizationFields asks headerParameterValue once
 * for each known name; that function walks a header's comma-separated parameters from left to
 * right. The time helpers convert between milliseconds and seconds, and formatDate formats through
 * a C locale that is created once and shared by every call.
 */
#include "TarveloLib/WebUtilities.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "TarveloLib/UTF8Encoding.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <locale.h>
#include <sys/time.h>

namespace TarveloLib {

std::string htmlEncoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    GenerateFromPointer<uint8_t> units(reinterpret_cast<const uint8_t*>(text.data()), static_cast<long>(text.size()));
    UTF8Decoder decoder;
    // Remembers the last scalar so that the LF of a CR LF pair gets no second "<br>".
    char32_t previous = 0;
    for (;;) {
        UTF8Decoder::Result step = decoder.decode(units);
        if (step.status == UTF8Decoder::Status::emptyInput)
            break;
        // An ill-formed sequence is escaped as U+FFFD and so comes out as "&#65533;".
        char32_t scalar = step.status == UTF8Decoder::Status::scalar ? step.scalar : U'\uFFFD';
        switch (scalar) {
        case '\n':
            // "a\r\nb" gives "a<br>\r\nb", while a lone "\n" gives "<br>\n".
            if (previous != '\r')
                result += "<br>";
            result += '\n';
            break;
        case '\r': result += "<br>\r"; break;
        case '"': result += "&quot;"; break;
        case '&': result += "&amp;"; break;
        case '\'': result += "&#39;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        default:
            // The value is a single digit here, so one character is enough: U+0005 gives "&#x5;"
            // and U+0000 gives "&#x0;".
            if (scalar <= 8) {
                result += "&#x";
                result += static_cast<char>('0' + scalar);
                result += ';';
            } else if (scalar >= 0x7F) {
                result += "&#";
                result += std::to_string(static_cast<uint32_t>(scalar));
                result += ';';
            } else {
                // Tab through "~", apart from the cases above, passes through unchanged.
                result += static_cast<char>(scalar);
            }
        }
        previous = scalar;
    }
    return result;
}

namespace {

// Returns -1 for any character that is not a hexadecimal digit, so callers test for a negative
// result.
int hexValue(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

bool isListSeparator(char ch) {
    return ch == ',' || ch == ' ' || ch == '\t';
}

} // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        char ch = text[index];
        if (ch == '+') {
            bytes += ' ';
        } else if (ch == '%') {
            // The "%" needs two more characters: "a%4" fails, and so does "%G1" at the hexadecimal
            // check.
            if (text.size() - index < 3)
                return std::nullopt;
            int high = hexValue(text[index + 1]);
            int low = hexValue(text[index + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // "%41" gives 4 * 16 + 1 = 65, which is "A".
            bytes += static_cast<char>(high * 16 + low);
            index += 2;
        } else {
            bytes += ch;
        }
    }
    // "ab%00cd" decodes to "ab"; bytes after the zero are dropped before the UTF-8 check and are
    // never checked.
    size_t zero = bytes.find('\0');
    if (zero != std::string::npos)
        bytes.resize(zero);
    if (!UTF8Encoding::isWellFormed(bytes))
        return std::nullopt;
    return bytes;
}

std::map<std::string, std::string> digestAuthorizationFields(std::string_view header) {
    std::map<std::string, std::string> fields;
    if (!containsText(header, "Digest "))
        return fields;
    fields["type"] = "Digest";
    static const char* const names[] = {"username", "nonce", "nc", "cnonce", "response",
                                        "uri", "realm", "qop", "algorithm"};
    for (const char* name : names) {
        // headerParameterValue returns the first parameter with the name, so a duplicate field
        // keeps its first value.
        if (std::optional<std::string> value = headerParameterValue(header, name))
            fields[name] = *value;
    }
    return fields;
}

std::optional<std::string> headerParameterValue(std::string_view header, std::string_view name) {
    // Walks the parameters one by one so that a name is only ever compared
    // with a whole parameter name, never with the tail of a longer name or
    // with text inside a quoted value.
    const size_t size = header.size();
    size_t index = 0;
    while (index < size) {
        // Blanks and commas between parameters are skipped here, and this skip is also what moves
        // past a word that stopped at a separator.
        while (index < size && isListSeparator(header[index]))
            ++index;
        if (index >= size)
            break;
        if (header[index] == '"') {
            // A quoted string that belongs to no parameter: skip it.
            size_t close = header.find('"', index + 1);
            // A quote with no closing partner consumes the rest of the header.
            index = close == std::string_view::npos ? size : close + 1;
            continue;
        }
        size_t start = index;
        while (index < size && header[index] != '=' && header[index] != '"' && !isListSeparator(header[index]))
            ++index;
        // A word that stopped at a quote ends up at the quote-skipping branch on the next pass, so
        // the loop always advances.
        if (index >= size || header[index] != '=')
            continue;  // a word without "=", such as the scheme name
        std::string_view parameter = header.substr(start, index - start);
        ++index;  // past "="
        std::string_view value;
        if (index < size && header[index] == '"') {
            size_t close = header.find('"', index + 1);
            size_t end = close == std::string_view::npos ? size : close;
            value = header.substr(index + 1, end - index - 1);
            index = close == std::string_view::npos ? size : close + 1;
        } else {
            // An unquoted value keeps its blanks: "nc=1 ,x=2" gives "1 " for "nc".
            size_t comma = header.find(',', index);
            size_t end = comma == std::string_view::npos ? size : comma;
            value = header.substr(index, end - index);
            index = end;
        }
        if (parameter == name)
            return std::string(value);
    }
    return std::nullopt;
}

double currentTimeMilliseconds() {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    // Microseconds are cut to whole milliseconds by integer division: 2 s and 345678 µs give 2345.
    return static_cast<double>(static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000);
}

int64_t secondsFromMilliseconds(double milliseconds) {
    // Cuts toward zero: 1999.9 gives 1 and -1500 gives -1.
    double seconds = std::trunc(milliseconds / 1000);
    // Outside the range of the result the conversion would be undefined:
    // saturate instead (NaN gives 0).
    if (std::isnan(seconds))
        return 0;
    // The double literal is 2^63, one past INT64_MAX, so every value that cannot convert
    // saturates.
    if (seconds >= 9223372036854775807.0)
        return INT64_MAX;
    if (seconds <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(seconds);
}

double millisecondsFromSeconds(int64_t seconds) {
    return static_cast<double>(seconds) * 1000;
}

std::string formatDate(double milliseconds, const std::string& format, const std::optional<std::string>& timezone,
                       const std::optional<std::string>& locale) {
    (void)timezone;
    (void)locale;
    // Created on the first call and reused; when newlocale fails and returns null, plain strftime
    // is used instead.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    time_t seconds = static_cast<time_t>(secondsFromMilliseconds(milliseconds));
    struct tm brokenDown {};
    size_t length = 0;
    char buffer[1024];
    // Cleared so that a failed gmtime_r leaves its own errno for throwSystemError.
    errno = 0;
    if (gmtime_r(&seconds, &brokenDown) != nullptr) {
        // strftime_l returns 0 both for an empty output and for one that does not fit in the
        // 1024-byte buffer with its NUL.
        length = cLocale != static_cast<locale_t>(nullptr)
                     ? strftime_l(buffer, sizeof buffer, format.c_str(), &brokenDown, cLocale)
                     : strftime(buffer, sizeof buffer, format.c_str(), &brokenDown);
        // strftime sets no errno of its own: name the cause.
        if (length == 0)
            errno = format.empty() ? EINVAL : ERANGE;
    }
    if (length == 0)
        throwSystemError("Utilities", "formatDate(_:format:timezone:locale:)", 468);
    return std::string(buffer, length);
}

bool scalarIsSpace(char32_t scalar) {
    // Tab, line feed, vertical tab, form feed, carriage return and space.
    return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x20;
}

bool scalarIsDecimalDigit(char32_t scalar) {
    return scalar >= '0' && scalar <= '9';
}

bool scalarIsHexDigit(char32_t scalar) {
    return scalarIsDecimalDigit(scalar) || (scalar >= 'A' && scalar <= 'F') || (scalar >= 'a' && scalar <= 'f');
}

bool scalarIsLetterOrDigit(char32_t scalar) {
    return scalarIsDecimalDigit(scalar) || (scalar >= 'A' && scalar <= 'Z') || (scalar >= 'a' && scalar <= 'z');
}

} // namespace TarveloLib
