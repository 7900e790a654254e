#pragma once
// Reads a property list in whichever of the three forms the bytes hold.

#include <memory_resource>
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

// Throws PlistError when the bytes are no property list. The text form
// takes the memory of its texts, lists and dictionaries from `resource`; the
// XML and binary forms always take the heap.
PlistDocument readPlist(std::string_view bytes,
                        std::pmr::memory_resource* resource = std::pmr::get_default_resource());

}  // namespace pbxtool
