/*
 * Turns a library or application error into the sentence people read for a failed file, folder or
 * program call. fileErrorSentence tries three readings of the error's message in order: the
 * "<system text> <source> <operation> <line>" form parsed by errnoForm, the whole-file reader's
 * two refusals, then a message ending in ": <strerror of the code>". A parsed form goes through
 * failedStepOf for what failed and through errnoWords or programWords for cause and fix, and
 * causeAndFix joins them. There is no shared state; errnoWords also serves the third reading.
 */
#include "platform/FileErrorSentence.h"

#include "TarveloLib/TextUtilities.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace Tarvelo {
namespace {

// The unsigned char cast keeps isalnum defined for bytes above 127.
bool isIdentifierCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The raising functions' errno messages: "<strerror> <source> <operation>
// <line>", the source a file's bare name ("File", "RegularFile"; a name with
// its extension is taken too), the operation its name with argument labels
// ("open(_:permissions:)") or a bare name.
struct ErrnoForm {
    std::string systemText; // the strerror part
    std::string source;     // without an extension
    std::string operation;  // the name before "("
};

// `strict`: only with the system's own text for the code (a command's
// output, which merely might end like such a message).
std::optional<ErrnoForm> errnoForm(const std::string& message, int code, bool strict) {
    // Parses from the right, one space-separated word at a time: for "No such file or directory
    // File open(_:permissions:) 246" the number is "246", the operation "open(_:permissions:)",
    // the source "File" and the system text "No such file or directory".
    const size_t lastSpace = message.rfind(' ');
    // A space at the start or end would leave a word empty, so such messages are rejected here.
    if (lastSpace == std::string::npos || lastSpace == 0 || lastSpace + 1 >= message.size())
        return std::nullopt;
    const std::string number = message.substr(lastSpace + 1);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // lastSpace is above 0 here, so lastSpace - 1 cannot wrap around.
    const size_t operationStart = message.rfind(' ', lastSpace - 1);
    if (operationStart == std::string::npos || operationStart == 0)
        return std::nullopt;
    const std::string operation = message.substr(operationStart + 1, lastSpace - operationStart - 1);
    // Without "(" the whole word is the name; with one, the word must also end in ")".
    const size_t open = operation.find('(');
    const std::string operationName = operation.substr(0, open);
    if (operationName.empty() || !std::all_of(operationName.begin(), operationName.end(), isIdentifierCharacter) ||
        (open != std::string::npos && operation.back() != ')'))
        return std::nullopt;
    // operationStart is above 0 here, so the search start cannot wrap around.
    const size_t fileStart = message.rfind(' ', operationStart - 1);
    if (fileStart == std::string::npos || fileStart == 0)
        return std::nullopt;
    std::string source = message.substr(fileStart + 1, operationStart - fileStart - 1);
    // Only ".cpp", ".h" and ".swift" are cut off ("File.swift" becomes "File"); any other dotted
    // word rejects the message.
    if (const size_t dot = source.find('.'); dot != std::string::npos) {
        const std::string extension = source.substr(dot);
        if (extension != ".cpp" && extension != ".h" && extension != ".swift")
            return std::nullopt;
        source.resize(dot);
    }
    // The source must start with an upper-case letter and hold only identifier characters.
    if (source.empty() || !std::isupper(static_cast<unsigned char>(source[0])) ||
        !std::all_of(source.begin(), source.end(), isIdentifierCharacter))
        return std::nullopt;
    std::string systemText = message.substr(0, fileStart);
    // The system's own text for the code, or one of the library's sources
    // (a message built for another number than the code).
    static constexpr std::array<std::string_view, 5> librarySources = {"File", "Dir", "SysProcess", "Utilities",
                                                                       "RegularFile"};
    // code > 0 keeps strerror from being asked about 0 or a negative number. With matching text
    // any source passes; otherwise only a listed library source passes, and never when strict.
    // Sources that failedStepOf knows but this list lacks, such as "AWSTool", pass only with
    // matching text.
    const bool systemTextMatches = code > 0 && systemText == std::strerror(code);
    if (!systemTextMatches &&
        (strict || std::find(librarySources.begin(), librarySources.end(), source) == librarySources.end()))
        return std::nullopt;
    return ErrnoForm{std::move(systemText), std::move(source), operationName};
}

// Only the first character changes, so system text can follow ": " mid-sentence.
std::string lowercasedFirst(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// "<cause>. <fix>" after "...: ".
std::string causeAndFix(const ErrnoWords& words) {
    // {"the disk is full", "Free some space on it."} becomes "the disk is full. Free some space on
    // it."; with an empty fix only the cause with its full stop is left.
    std::string text = endedAsSentence(words.cause);
    if (!words.fix.empty())
        text += " " + words.fix;
    return text;
}

// What failed, in words: "The file /a could not be opened".
struct FailedStep {
    std::string subject;
    std::string verb;
    bool program = false;
};

// Picks subject and verb from the parsed source and operation; the error's path names the file or
// folder, and an empty path gives "A file" or "A folder". An unknown source with a path reads as
// the file being "used"; without a path the verb stays empty, which makes sentenceOfErrnoForm say
// "failed:" instead.
FailedStep failedStepOf(const ErrnoForm& form, const TarveloLib::TarveloError& error) {
    const std::string& path = error.path();
    const std::string& op = form.operation;
    auto file = [&](const char* verb) { return FailedStep{path.empty() ? "A file" : "The file " + path, verb}; };
    auto folder = [&](const char* verb) {
        return FailedStep{path.empty() ? "A folder" : "The folder " + path, verb};
    };
    if (form.source == "File" || form.source == "RegularFile" || form.source == "SwiftPackage") {
        if (op == "open")
            return file("opened");
        if (op == "readSomeBytes" || op == "readRegularFile")
            return file("read");
        if (op == "write" || op == "writeString" || op == "writePackage")
            return file("written");
        if (op == "moveTo")
            return file("moved");
        if (op == "copyTo")
            return file("copied");
        if (op == "linkTo")
            return file("linked");
        if (op == "lock" || op == "tryLock")
            return file("locked");
        if (op == "unlock")
            return file("unlocked");
        if (op == "testLock")
            return file("checked for locks");
        return file("used");
    }
    if (form.source == "Dir") {
        if (op == "setAsWorkingDir")
            return folder("entered");
        if (op == "create")
            return folder("created");
        if (op == "delete" || op == "remove")
            return folder("removed");
        if (op == "forEachEntry")
            return folder("listed");
        return folder("used");
    }
    if (form.source == "SysProcess") {
        if (op == "init") {
            // Only this step sets the program flag, so programWords is used only for a program
            // that could not be started.
            const std::string& program = error.program();
            return {program.empty() ? "A program" : "The program \"" + program + "\"", "started", true};
        }
        if (op == "wait")
            return {"The end of a program", "awaited"};
        return {"A program", "stopped"};
    }
    if (form.source == "Utilities")
        return {"A date", "written out"};
    if (form.source == "ShellCommand") {
        if (op == "enterWorkingFolder")
            return folder("entered");
        return {"The output of a command", "read"};
    }
    if (form.source == "AWSTool")
        return {path.empty() ? "A temporary folder" : "A temporary folder in " + path, "created"};
    return path.empty() ? FailedStep{"The operation", ""} : file("used");
}

// A program that could not be started: what the number means for it.
ErrnoWords programWords(int errorNumber) {
    // For starting a program, ENOENT means the executable was not found, not that a file is
    // missing.
    if (errorNumber == ENOENT)
        return {"it was not found", "Check that it is installed and on your PATH."};
    if (errorNumber == EACCES || errorNumber == EPERM)
        return {"it is not a program you may run", "Check that it is executable."};
    return errnoWords(errorNumber);
}

std::string sentenceOfErrnoForm(const ErrnoForm& form, const TarveloLib::TarveloError& error) {
    const FailedStep step = failedStepOf(form, error);
    const int code = error.code();
    // Without a positive code there is no number to word, so the parsed system text, lowercased,
    // becomes the cause with no fix. Code ENOENT with path /h/a.json and operation "open" gives
    // "The file /h/a.json could not be opened: it does not exist."
    ErrnoWords words = code > 0 ? (step.program ? programWords(code) : errnoWords(code))
                                : ErrnoWords{lowercasedFirst(form.systemText), ""};
    if (step.verb.empty())
        return step.subject + " failed: " + causeAndFix(words);
    return step.subject + " could not be " + step.verb + ": " + causeAndFix(words);
}

// "<what failed, naming the file>: <strerror>", the form of the library's
// whole-file writers and private folders and of the application's own file
// errors: the words before the system's text stay, the system's text becomes
// plain words and the fix.
std::optional<std::string> sentenceOfSystemTextTail(const TarveloLib::TarveloError& error) {
    // A command's output is the tool's to word (the task runner picks its
    // line); one line of the application's own is turned here.
    const int code = error.code();
    // Messages that name a program or span several lines are left to other code. For code ENOSPC
    // and "Can not write /h/b: No space left on device" the head "Can not write /h/b" is kept and
    // the tail becomes "the disk is full. Free some space on it."
    if (code <= 0 || !error.program().empty() || error.message().find('\n') != std::string::npos)
        return std::nullopt;
    const std::string tail = std::string(": ") + std::strerror(code);
    const std::string message = TarveloLib::trimmed(error.message());
    // The message must be longer than the tail, so the kept head has at least one character.
    if (message.size() <= tail.size() || message.substr(message.size() - tail.size()) != tail)
        return std::nullopt;
    const std::string head(message.substr(0, message.size() - tail.size()));
    return head + ": " + causeAndFix(errnoWords(code));
}

// The whole-file reader's own refusals, which name the path.
std::optional<std::string> sentenceOfFileRefusal(const TarveloLib::TarveloError& error) {
    const std::string& path = error.path();
    if (path.empty())
        return std::nullopt;
    const std::string& message = error.message();
    // Both refusals are matched as whole messages built around the error's own path.
    if (message == "Not a regular file: " + path)
        return "The file " + path + " could not be read: it is a folder, a device or another special file, not a "
               "regular file.";
    static constexpr std::string_view larger = "Larger than ";
    const std::string bytesOf = " bytes: " + path;
    // For "Larger than 1000 bytes: /h/a" the limit is the text between the two parts, "1000"; it
    // is not checked to be digits, and the size test keeps it non-empty.
    if (message.rfind(larger, 0) == 0 && message.size() > larger.size() + bytesOf.size() &&
        message.compare(message.size() - bytesOf.size(), bytesOf.size(), bytesOf) == 0) {
        const std::string limit =
            message.substr(larger.size(), message.size() - larger.size() - bytesOf.size());
        return "The file " + path + " could not be read: it is larger than " + limit +
               " bytes. Check that it is the right file.";
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> fileErrorSentence(const TarveloLib::TarveloError& error) {
    // API errors never get a file sentence here.
    if (error.kind() == TarveloLib::TarveloError::Kind::apiError)
        return std::nullopt;
    // A message from an error that names a program is parsed strictly, since command output may
    // only end like a library message.
    if (std::optional<ErrnoForm> form = errnoForm(error.message(), error.code(), !error.program().empty()))
        return sentenceOfErrnoForm(*form, error);
    if (std::optional<std::string> refusal = sentenceOfFileRefusal(error))
        return refusal;
    // Returns none when none of the three readings fits.
    return sentenceOfSystemTextTail(error);
}

// Numbers not listed fall through to the system's own text, lowercased, with no fix.
ErrnoWords errnoWords(int errorNumber) {
    switch (errorNumber) {
    case ENOENT: return {"it does not exist", ""};
    case EACCES:
    case EPERM:
        return {"you have no permission for it",
                "Check its owner and permissions, and those of the folders above it."};
    case ENOSPC:
    case EDQUOT: return {"the disk is full", "Free some space on it."};
    case EROFS: return {"the disk is read-only", "Check that the disk is not mounted read-only."};
    case EFBIG: return {"it is too large", ""};
    case EISDIR: return {"it is a folder, not a file", ""};
    case ENOTDIR: return {"a part of its path is not a folder", "Check the path."};
    case EEXIST: return {"it exists already", ""};
    case ENOTEMPTY: return {"the folder is not empty", ""};
    case ENAMETOOLONG: return {"its path is too long", "Choose a shorter path."};
    case ELOOP: return {"its path has a loop of symbolic links", "Check the links on its path."};
    case EIO:
        return {"the disk reported an input/output error", "Check the disk, and that it is still connected."};
    case EMFILE:
    case ENFILE: return {"too many files are open", "Close some windows or programs and try again."};
    case ENOMEM: return {"the computer is out of memory", "Close some programs and try again."};
    case EAGAIN: return {"it is busy or locked for the moment", "Try again in a moment."};
    case EBUSY:
    case ETXTBSY: return {"another program is using it", "Close that program and try again."};
    case EXDEV: return {"it is on another disk", ""};
    case ESRCH:
    case ECHILD: return {"the program has ended already", ""};
    case ENOEXEC: return {"it is not a program this system can run", ""};
    case EINTR: return {"it was interrupted", "Try again."};
    case ENXIO:
    case ENODEV: return {"the device is not available", "Check that it is connected."};
    default: break;
    }
    return {lowercasedFirst(std::strerror(errorNumber)), ""};
}

// Only ".", "!" and "?" count as an ending; the empty string is returned unchanged.
std::string endedAsSentence(std::string text) {
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?')
        text += '.';
    return text;
}

} // namespace Tarvelo
