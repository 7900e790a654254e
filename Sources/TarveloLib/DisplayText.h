// Values shown to people (in alerts and task lines) are cut to a length a
// window can lay out at once: a path or a setting of megabytes would keep the
// interface busy for minutes. The whole text belongs in the log.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace TarveloLib {

// The most characters of one value that alerts and task lines show.
inline constexpr std::size_t kDisplayValueLimit = 300;

// The text when it has at most `limit` characters (Unicode scalars, counted
// by their UTF-8 lead bytes); otherwise its beginning and its end, about
// half the limit each, cut at character boundaries, with "…" between them.
std::string elidedForDisplay(std::string_view text, std::size_t limit = kDisplayValueLimit);

// The most characters of a whole message an alert shows.
inline constexpr std::size_t kDisplayMessageLimit = 4000;

// A message for an alert or a task line with every value in it cut: each run
// of characters without white space (a path, a setting, a tool's answer)
// longer than valueLimit is elided as above, and then the whole message when
// it is still longer than messageLimit. Linear in the message's length.
std::string elidedValuesForDisplay(std::string_view message, std::size_t valueLimit = kDisplayValueLimit,
                                   std::size_t messageLimit = kDisplayMessageLimit);

// The text with nothing in it hidden and nothing that cuts it short: each
// control character (U+0000 to U+001F and U+007F) written as \u and four hex
// digits ("p\u0000 2"), each byte that is not part of well-formed UTF-8 as
// \x and two hex digits ("caf\xe9"), everything else as it stands. With
// keepLineBreaks, line feeds, carriage returns and tabs stay as they are (a
// tool's words of several lines). Linear in the text's length.
std::string visibleText(std::string_view text, bool keepLineBreaks = false);

} // namespace TarveloLib
