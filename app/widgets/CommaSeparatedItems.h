// Splitting a comma-separated list typed by the user ("8080, 8081").
// Plain C++; no Qt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Tarvelo {

// Splits the text at every ",", drops the pieces that are empty (before
// trimming), then trims white space and line breaks (Unicode white space,
// including U+0085, U+00A0 and U+2028) from both ends of each piece. The
// pieces keep their order; a piece of blanks only becomes "" and is kept.
std::vector<std::string> commaSeparatedItems(std::string_view text);

// Trims Unicode white space and line breaks from both ends of UTF-8 text.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

} // namespace Tarvelo
