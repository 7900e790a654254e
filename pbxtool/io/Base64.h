#pragma once
// Base64 as the XML property-list form uses it for data.

#include <string>
#include <string_view>

namespace pbxtool {

// Decodes, skipping white space; false for any other invalid text.
bool decodeBase64(std::string_view text, std::string& out);
std::string encodeBase64(std::string_view bytes);

}  // namespace pbxtool
