#pragma once
// Writers of the XML and binary property-list forms.

#include <string>

#include "io/PlistValue.h"

namespace pbxtool {

// The XML form with the usual header, document type and tab indentation.
std::string writeXMLPlist(const Value& value);

// The binary form "bplist00"; equal texts are stored once.
std::string writeBinaryPlist(const Value& value);

}  // namespace pbxtool
