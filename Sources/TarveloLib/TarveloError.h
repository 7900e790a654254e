// The one error type of the utility library, and the functions that raise it
// from errno.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace TarveloLib {

class TarveloError : public std::exception {
public:
    enum class Kind { networkError, fileError, systemError, apiError };

    static TarveloError networkError(int32_t code, std::string message);
    static TarveloError fileError(int32_t code, std::string message);
    static TarveloError systemError(int32_t code, std::string message);
    // A failure of an outside program: `program` is the program the command
    // ran, as it was asked for ("git", "/usr/bin/xterm").
    static TarveloError systemError(int32_t code, std::string message, std::string program);
    static TarveloError apiError(std::string message);

    // The same error, naming the file or folder it is about. Not part of
    // the textual form and not compared: the message stays as raised.
    TarveloError withPath(std::string path) const;

    Kind kind() const noexcept { return kind_; }
    // The system error number, -1 for the library's own refusals, or a
    // command's exit status. Always 0 for apiError.
    int32_t code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    // The program whose failure this is; "" when the error is not a
    // command's failure. Not part of the textual form.
    const std::string& program() const noexcept { return program_; }
    // The file or folder the failure is about; "" when not known. Not part
    // of the textual form.
    const std::string& path() const noexcept { return path_; }

    // The textual form used in task lines, e.g.
    //   fileError(-1, "Can not overwrite existing file")
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // The generic text given where a caller asks for a localized description:
    // it names neither the code nor the message.
    static const char* localizedDescription() noexcept;

    static const char* kindName(Kind kind) noexcept;

    bool operator==(const TarveloError& other) const noexcept {
        return kind_ == other.kind_ && code_ == other.code_ && message_ == other.message_;
    }

private:
    TarveloError(Kind kind, int32_t code, std::string message);

    Kind kind_;
    int32_t code_;
    std::string message_;
    std::string description_;
    std::string program_;
    std::string path_;
};

// Escapes text as the body of a double-quoted string literal: backslash and
// double quote get a backslash, line feed, carriage return and tab become
// \n, \r and \t.
std::string escapedLiteral(const std::string& text);

// Each reads errno once, builds "<strerror> <file> <operation> <line>" and
// throws. Call directly after the failing system call, on the same thread.
[[noreturn]] void throwNetworkError(const char* file, const char* operation, int line);
[[noreturn]] void throwFileError(const char* file, const char* operation, int line);
[[noreturn]] void throwSystemError(const char* file, const char* operation, int line);
// The same, with the file or folder the failing call was about (path()),
// respectively the program that could not be started (program()); the
// message is the same as without it.
[[noreturn]] void throwFileError(const char* file, const char* operation, int line, const std::string& path);
[[noreturn]] void throwSystemError(const char* file, const char* operation, int line, const std::string& program);

// The message those functions build for an errno value.
std::string errnoMessage(int errorNumber, const char* file, const char* operation, int line);

} // namespace TarveloLib
