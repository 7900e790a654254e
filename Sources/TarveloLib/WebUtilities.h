// Text helpers for serving web pages and HTTP requests: HTML escaping, URL
// percent-decoding, the fields of an HTTP Digest authorization header,
// millisecond time helpers, a strftime-based date formatter and tests on
// single Unicode scalars. All functions are pure (apart from reading the
// clock) and may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace TarveloLib {

// Escapes text for HTML, scalar by scalar: < > & " ' as entities, a line
// break gets "<br>" in front (one for a CR LF pair), U+0000-U+0008 as
// "&#xN;", U+007F and above as "&#<decimal>;". Ill-formed UTF-8 is read as
// U+FFFD.
std::string htmlEncoded(std::string_view text);

// Decodes a URL-encoded text: "+" is a space, "%XX" one byte. Nothing for a
// "%" without two hexadecimal digits, or for bytes that are not UTF-8. The
// text ends at the first decoded zero byte.
std::optional<std::string> percentDecoded(std::string_view text);

// The fields of a Digest authorization header value: "type" = "Digest" and
// each of username, nonce, nc, cnonce, response, uri, realm, qop and
// algorithm that is present. Empty when the text has no "Digest ".
std::map<std::string, std::string> digestAuthorizationFields(std::string_view header);

// The value of the parameter `name` in a header value made of name=value
// parameters separated by commas (and blanks). Only a whole parameter name
// matches: "nonce" is not found inside "cnonce", nor inside a quoted value.
// A quoted value runs to the next double quote (no escapes) or to the end of
// the text; an unquoted one to the next comma or the end, blanks kept.
std::optional<std::string> headerParameterValue(std::string_view header, std::string_view name);

// Milliseconds since 1970-01-01 00:00 UTC, to the millisecond.
double currentTimeMilliseconds();
// Milliseconds to whole seconds, cut toward zero. Values beyond the range of
// int64_t saturate; NaN gives 0.
int64_t secondsFromMilliseconds(double milliseconds);
double millisecondsFromSeconds(int64_t seconds);

// Formats a time (milliseconds, cut to whole seconds) with strftime, broken
// down in UTC and in the C locale, whatever the time zone and locale given
// (they are accepted for compatibility and ignored). An empty result, or one
// longer than 1023 bytes, throws TarveloError::systemError (code EINVAL for
// an empty format, ERANGE otherwise; EOVERFLOW for a time that cannot be
// broken down).
std::string formatDate(double milliseconds, const std::string& format,
                       const std::optional<std::string>& timezone = std::nullopt,
                       const std::optional<std::string>& locale = std::nullopt);

// The C locale's classes, on one scalar.
bool scalarIsSpace(char32_t scalar);          // U+0009-U+000D and U+0020
bool scalarIsDecimalDigit(char32_t scalar);   // 0-9
bool scalarIsHexDigit(char32_t scalar);       // 0-9, A-F, a-f
bool scalarIsLetterOrDigit(char32_t scalar);  // ASCII letters and digits

} // namespace TarveloLib
