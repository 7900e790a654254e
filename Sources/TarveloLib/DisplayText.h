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

} // namespace TarveloLib
