#pragma once
// Reads a property list in whichever of the three forms the bytes hold.

#include <string_view>

#include "io/PlistFormat.h"
#include "io/PlistValue.h"

namespace pbxtool {

struct PlistDocument {
    Value value;
    PlistFormat format = PlistFormat::openStep;
};

// "bplist00" at the start means binary; "<?xml", "<!DOCTYPE" or "<plist"
// (after white space) means XML; anything else is read as the text form.
PlistFormat detectPlistFormat(std::string_view bytes);

// Throws PlistError when the bytes are no property list.
PlistDocument readPlist(std::string_view bytes);

}  // namespace pbxtool
