#pragma once
// Reader of the XML form of property lists ("<plist version="1.0">").

#include <string_view>

#include "io/PlistValue.h"

namespace pbxtool {

// Throws PlistError (with line and column) when the text is no property list.
Value readXMLPlist(std::string_view text);

// Converts between property-list dates and the XML form's
// "YYYY-MM-DDTHH:MM:SSZ" text. Parsing gives false for any other text.
bool parseISO8601Date(std::string_view text, Date& out);
std::string formatISO8601Date(const Date& date);

}  // namespace pbxtool
