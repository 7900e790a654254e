#pragma once

namespace pbxtool {

// The three forms a property list comes in.
enum class PlistFormat {
    openStep,  // the old-style text form Xcode writes
    xml,
    binary,
};

const char* plistFormatName(PlistFormat format);

}  // namespace pbxtool
