#pragma once
// The error of the property-list readers and writers. A reader's error names
// where in the input it stopped: line and column for the text forms, the byte
// offset for the binary form.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace pbxtool {

class PlistError : public std::runtime_error {
public:
    explicit PlistError(const std::string& message) : std::runtime_error(message) {}

    // "<message> at line L, column C"
    static PlistError atLine(const std::string& message, std::size_t line, std::size_t column) {
        return PlistError(message + " at line " + std::to_string(line) + ", column " + std::to_string(column));
    }
    // "<message> at offset N"
    static PlistError atOffset(const std::string& message, std::size_t offset) {
        return PlistError(message + " at offset " + std::to_string(offset));
    }
};

// Deepest nesting of lists and dictionaries any reader accepts.
inline constexpr std::size_t kMaxPlistNesting = 512;

}  // namespace pbxtool
