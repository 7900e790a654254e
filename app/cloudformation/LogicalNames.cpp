/*
 * Reduces names to the ASCII letters and digits that CloudFormation allows, and builds an
 * instance's output name from a word and its lower-cased name.
 */
#include "cloudformation/LogicalNames.h"

namespace Tarvelo {

namespace {
// Checks explicit ASCII ranges, so neither locale settings nor the bytes of non-ASCII characters
// can let a character through.
bool isAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
} // namespace

std::string alphanumericOnly(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (isAsciiAlphanumeric(c))
            result += c;
    }
    return result;
}

std::string logicalIdToken(std::string_view text) {
    return alphanumericOnly(text);
}

std::string outputName(std::string_view word, const TarveloLib::JSONObject& instanceEntry) {
    std::string name = TarveloLib::typedValue(instanceEntry, "InstanceName", "");
    // Only A–Z are lowered here; the token then drops everything else, so "Api_Server" becomes
    // "apiserver".
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return std::string(word) + logicalIdToken(name);
}

} // namespace Tarvelo
