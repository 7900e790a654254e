#pragma once
// Reader of the binary form of property lists ("bplist00").

#include <string_view>

#include "io/PlistValue.h"

namespace pbxtool {

// Throws PlistError (with the byte offset) when the bytes are no binary
// property list. Shared objects are expanded into plain values; a file whose
// expansion would grow far beyond its own size is refused.
Value readBinaryPlist(std::string_view bytes);

}  // namespace pbxtool
