// Text written into generated Swift source.
//
// Every text that reaches a generated manifest from outside (package names,
// URLs, target names, provider values, versions and branch names) goes
// through swiftStringLiteral, so that it stays one string literal whatever it
// holds: the manifest is compiled and run when the package is next loaded.
#pragma once

#include <string>
#include <string_view>

namespace Tarvelo {

// The text as a double-quoted Swift string literal, quotes included.
// Backslash and double quote get a backslash (so "\(" can never start an
// interpolation); line feed, carriage return, tab and NUL become \n, \r, \t,
// \0; every other control character, DEL and the Unicode line breaks
// (U+0085, U+2028, U+2029) become \u{...}. Other text is copied unchanged.
std::string swiftStringLiteral(std::string_view text);

// Whether the text is a plain Swift identifier (an ASCII letter or "_", then
// letters, digits or "_"), as written after "." in ".apt" or "type: .dynamic".
bool isSwiftIdentifier(std::string_view text);

} // namespace Tarvelo
