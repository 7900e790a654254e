#pragma once
// Reader of the old-style (OpenStep) text form of property lists, the form
// Xcode writes: dictionaries "{ key = value; }", lists "( a, b, )", texts
// bare or in double quotes, data "<0a1b>", and // and /* */ comments.

#include <memory_resource>
#include <string_view>

#include "io/PlistValue.h"

namespace pbxtool {

// Throws PlistError (with line and column) when the text is no property list.
Value readOpenStepPlist(std::string_view text);
// The same with the memory of texts, lists and dictionaries from `resource`.
Value readOpenStepPlistInto(std::string_view text, std::pmr::memory_resource* resource);

// True for the characters a text may hold without quotes in this form.
bool isOpenStepBareCharacter(char c);

}  // namespace pbxtool
