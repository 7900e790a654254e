/*
 * Builds the library's one exception type and the helpers that raise it. Every factory goes
 * through the private constructor, which fixes the textual form once. withPath and the program
 * overload of systemError only set fields that the textual form and operator== ignore. The throw
 * helpers read errno first, turn it into a message with errnoMessage and throw the matching kind.
 */
#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <cstring>

namespace TarveloLib {

TarveloError::TarveloError(Kind kind, int32_t code, std::string message)
    : kind_(kind), code_(code), message_(std::move(message)) {
    // The textual form is built once here, so what() can return a pointer into it for the object's
    // whole life. For example systemError(2, "x") reads systemError(2, "x"), while apiError("x")
    // reads apiError("x") with no code.
    description_ = kindName(kind_);
    description_ += '(';
    if (kind_ != Kind::apiError) {
        description_ += std::to_string(code_);
        description_ += ", ";
    }
    description_ += '"';
    description_ += escapedLiteral(message_);
    description_ += "\")";
}

TarveloError TarveloError::networkError(int32_t code, std::string message) {
    return TarveloError(Kind::networkError, code, std::move(message));
}
TarveloError TarveloError::fileError(int32_t code, std::string message) {
    return TarveloError(Kind::fileError, code, std::move(message));
}
TarveloError TarveloError::systemError(int32_t code, std::string message) {
    return TarveloError(Kind::systemError, code, std::move(message));
}
TarveloError TarveloError::systemError(int32_t code, std::string message, std::string program) {
    TarveloError error(Kind::systemError, code, std::move(message));
    // program_ is set after construction, so the description and message match those of the
    // two-argument overload.
    error.program_ = std::move(program);
    return error;
}
TarveloError TarveloError::apiError(std::string message) {
    return TarveloError(Kind::apiError, 0, std::move(message));
}

TarveloError TarveloError::withPath(std::string path) const {
    // This is a copy, so the receiver keeps its own path. description_ is not rebuilt, because the
    // path is not part of it.
    TarveloError error(*this);
    error.path_ = std::move(path);
    return error;
}

const char* TarveloError::kindName(Kind kind) noexcept {
    switch (kind) {
    case Kind::networkError: return "networkError";
    case Kind::fileError: return "fileError";
    case Kind::systemError: return "systemError";
    case Kind::apiError: return "apiError";
    }
    // Reached only for a Kind value outside the four enumerators, such as one cast from an
    // integer.
    return "unknownError";
}

const char* TarveloError::localizedDescription() noexcept {
    return "The operation couldn\u2019t be completed. (TarveloLib.TarveloError error.)";
}

std::string escapedLiteral(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    // Only these five characters are escaped. Other control bytes and non-ASCII bytes pass through
    // unchanged.
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string errnoMessage(int errorNumber, const char* file, const char* operation, int line) {
    std::string message = std::strerror(errorNumber);
    message += ' ';
    message += file;
    message += ' ';
    message += operation;
    message += ' ';
    message += std::to_string(line);
    return message;
}

void throwNetworkError(const char* file, const char* operation, int line) {
    // errno is read before the message is built, since the calls that build it may change errno.
    // The other throw helpers below follow the same order.
    const int error = errno;
    throw TarveloError::networkError(error, errnoMessage(error, file, operation, line));
}

void throwFileError(const char* file, const char* operation, int line) {
    const int error = errno;
    throw TarveloError::fileError(error, errnoMessage(error, file, operation, line));
}

void throwSystemError(const char* file, const char* operation, int line) {
    const int error = errno;
    throw TarveloError::systemError(error, errnoMessage(error, file, operation, line));
}

void throwFileError(const char* file, const char* operation, int line, const std::string& path) {
    const int error = errno;
    throw TarveloError::fileError(error, errnoMessage(error, file, operation, line)).withPath(path);
}

void throwSystemError(const char* file, const char* operation, int line, const std::string& program) {
    const int error = errno;
    throw TarveloError::systemError(error, errnoMessage(error, file, operation, line), program);
}

} // namespace TarveloLib
