#include "platform/ErrorSentence.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/JSONValue.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "platform/FileErrorSentence.h"
#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"
#include "platform/Workspace.h"
#include "TarveloThread/Promise.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace Tarvelo {
namespace {

std::string_view trimmedView(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    size_t end = text.size();
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(start, end - start);
}

bool containsWord(const std::string& loweredText, std::string_view needle) {
    return loweredText.find(needle) != std::string::npos;
}

std::vector<std::string_view> sentenceLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = trimmedView(text.substr(start, end - start));
        if (!line.empty())
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Lines that only frame the real message: usage text, "--help" pointers,
// banners made of one repeated character, ssh's warning frame.
bool isNoiseLine(std::string_view line) {
    const std::string low = TarveloLib::asciiLowercased(line);
    if (low.rfind("usage:", 0) == 0 || low.rfind("run '", 0) == 0 || low.rfind("see '", 0) == 0 ||
        containsWord(low, "--help") || low.rfind("to see help text", 0) == 0 ||
        low.rfind("cloning into", 0) == 0 || low.rfind("warning: permanently added", 0) == 0)
        return true;
    // "@@@@@@@", "-----", "=====": nothing but one punctuation character.
    const char first = line.front();
    if (!std::isalnum(static_cast<unsigned char>(first)) &&
        std::all_of(line.begin(), line.end(), [first](char c) { return c == first || c == ' '; }))
        return true;
    // Continuation lines of a usage block ("  [options] <command> ...").
    if (first == '[' || first == '<' || first == '|')
        return true;
    return false;
}

bool readsAsError(std::string_view line) {
    // apt's and many tools' marker of an error line.
    if (line.rfind("E: ", 0) == 0)
        return true;
    static constexpr std::array<std::string_view, 15> markers = {
        "error",   "fatal",   "denied",    "not found", "cannot",        "can't",   "could not", "failed",
        "no such", "refused", "invalid",   "unable to", "not installed", "missing", "timed out"};
    const std::string low = TarveloLib::asciiLowercased(line);
    return std::any_of(markers.begin(), markers.end(), [&](std::string_view marker) { return containsWord(low, marker); });
}

// One shell report of a command it could not find: "<reporter>: <name>:
// command not found". The runner's login shell has the program it runs as
// its $0, so it reports the program itself as "git: git: command not
// found" and a command its start-up files call as "git: id: command not
// found"; other shells write "bash: line 1: docker: command not found".
struct NotFoundReport {
    std::string_view reporter;
    std::string_view name;
};

std::optional<NotFoundReport> notFoundReport(std::string_view line) {
    const size_t at = line.find(": command not found");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view head = line.substr(0, at);
    const size_t colon = head.rfind(": ");
    NotFoundReport report;
    report.name = trimmedView(colon == std::string_view::npos ? head : head.substr(colon + 2));
    if (colon != std::string_view::npos)
        report.reporter = trimmedView(head.substr(0, colon));
    if (report.name.empty())
        return std::nullopt;
    return report;
}

// A line in which the login shell that ran `program` reports a command its
// start-up files called (not the program itself) as missing.
bool isStartupReport(std::string_view line, std::string_view program) {
    const std::optional<NotFoundReport> report = notFoundReport(line);
    return report && !program.empty() && report->reporter == program && report->name != program;
}

// The missing program that made a command fail. With the program the
// command ran: that program when the shell could not find it, else a
// command the program itself could not find (never one the login shell's
// start-up files called). Without it: a shell naming itself missing
// ("git: git: command not found") before any other report.
std::optional<std::string> missingCommand(std::string_view output, std::string_view program) {
    const std::vector<std::string_view> lines = sentenceLines(output);
    if (!program.empty()) {
        const std::string selfPrefix = std::string(program) + ": " + std::string(program) + ": ";
        for (std::string_view line : lines) {
            if (std::optional<NotFoundReport> report = notFoundReport(line); report && report->name == program)
                return std::string(program);
            // A program named by its path that is not there.
            if (line.rfind(selfPrefix, 0) == 0 && line.substr(selfPrefix.size()) == "No such file or directory")
                return std::string(program);
        }
    }
    std::optional<std::string> first;
    for (std::string_view line : lines) {
        const std::optional<NotFoundReport> report = notFoundReport(line);
        if (!report || isStartupReport(line, program))
            continue;
        if (program.empty() && report->reporter == report->name)
            return std::string(report->name);
        if (!first)
            first = std::string(report->name);
    }
    return first;
}

// The output without the login shell's reports of commands its start-up
// files called: they are never why `program` failed.
std::string withoutStartupReports(std::string_view output, std::string_view program) {
    if (program.empty())
        return std::string(output);
    std::string kept;
    for (std::string_view line : sentenceLines(output))
        if (!isStartupReport(line, program)) {
            kept.append(line);
            kept.push_back('\n');
        }
    return kept;
}

std::string sentenceOfTarveloError(const TarveloLib::TarveloError& error) {
    using Kind = TarveloLib::TarveloError::Kind;
    const std::string& message = error.message();
    if (error.kind() == Kind::apiError)
        return std::string(trimmedView(message));
    if (std::optional<std::string> file = fileErrorSentence(error))
        return *file;
    if (error.kind() == Kind::systemError) {
        // The runner's failures carry the command's exit status and output;
        // -1 and errno codes are not exit statuses worth naming.
        const int code = error.code();
        return toolFailureSentence(message, code > 0 && code < 256 ? std::optional<int>(code) : std::nullopt,
                                   error.program());
    }
    const std::string line = firstErrorLine(message);
    return line.empty() ? error.description() : line;
}

std::string sentenceOfJSONError(const TarveloLib::JSONConversionError& error) {
    using Kind = TarveloLib::JSONConversionError::Kind;
    switch (error.kind()) {
    case Kind::syntaxError:
        return "The text read is not valid JSON: it is empty, cut short or damaged.";
    case Kind::notConvertible:
        return endedAsSentence("A value cannot be written as JSON text: " + error.payload());
    case Kind::invalidKey:
        return endedAsSentence("A key cannot be written as JSON text, it is not text: " + error.payload());
    }
    return error.description();
}

} // namespace

namespace {

// The first error line and whether it reads as an error by itself.
std::pair<std::string, bool> chosenErrorLine(std::string_view output) {
    const std::vector<std::string_view> lines = sentenceLines(output);
    for (std::string_view line : lines)
        if (!isNoiseLine(line) && readsAsError(line))
            return {std::string(line), true};
    for (std::string_view line : lines)
        if (!isNoiseLine(line))
            return {std::string(line), false};
    return {};
}

} // namespace

std::string firstErrorLine(std::string_view output) {
    return chosenErrorLine(output).first;
}

namespace {

// The text between `before` and `after` on the line that holds both.
std::optional<std::string> textBetween(std::string_view output, std::string_view before, std::string_view after) {
    for (std::string_view line : sentenceLines(output)) {
        const size_t start = line.find(before);
        if (start == std::string_view::npos)
            continue;
        const size_t from = start + before.size();
        const size_t end = line.find(after, from);
        if (end != std::string_view::npos && end > from)
            return std::string(line.substr(from, end - from));
    }
    return std::nullopt;
}

std::string lineHolding(std::string_view output, std::string_view needle) {
    for (std::string_view line : sentenceLines(output))
        if (line.find(needle) != std::string_view::npos)
            return std::string(line);
    return {};
}

} // namespace

std::optional<std::string> hostKeyProblem(std::string_view sshOutput, std::string_view host) {
    const std::string server = host.empty() ? std::string("the server") : std::string(host);
    if (sshOutput.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string_view::npos) {
        const std::string named = textBetween(sshOutput, "Host key for ", " has changed").value_or(server);
        return "The host key of " + named +
               " has changed (ssh: \"REMOTE HOST IDENTIFICATION HAS CHANGED\"). If the server was reinstalled, "
               "remove the old key with \"ssh-keygen -R " + (named == "the server" ? std::string("HOST") : named) +
               "\" and connect once by hand to accept the new one; otherwise someone may be intercepting the "
               "connection.";
    }
    // Without the warning banner a refused key is one ssh has not recorded:
    // strict checking names it, batch mode only says that verification
    // failed.
    std::optional<std::string> named = textBetween(sshOutput, " host key is known for ", " and ");
    std::string words = lineHolding(sshOutput, " host key is known for ");
    if (words.empty())
        words = lineHolding(sshOutput, "Host key verification failed");
    if (words.empty())
        return std::nullopt;
    while (!words.empty() && words.back() == '.' && named)
        words.pop_back();
    return "The host key of " + named.value_or(server) + " is not known (ssh: \"" + words +
           "\"). Connect to the server once by hand with ssh to check and accept its key, then try again.";
}

std::optional<std::string> knownCause(std::string_view output, std::optional<int> status, std::string_view program) {
    if (std::optional<std::string> hostKey = hostKeyProblem(output, {}))
        return hostKey;
    const std::string low = TarveloLib::asciiLowercased(output);
    if (containsWord(low, "cannot connect to the docker daemon") || containsWord(low, "is the docker daemon running"))
        return "Docker is not running. Start it with \"" + Settings::value("docker.start.command") +
               "\" or from the Docker Set-up window (Window > Docker Set-up).";
    if (containsWord(low, "permission denied (publickey"))
        return std::string("The server refused the login: it accepts none of the keys offered. Install your public "
                           "key on the server (ssh-copy-id), choose the matching key file, and load a key that has "
                           "a passphrase into your ssh agent (ssh-add) first, since passphrases are never asked "
                           "for.");
    if (containsWord(low, "permission denied while trying to connect to the docker daemon"))
        return std::string("Docker refused the connection: your user may not use Docker. Add it to the "
                           "\"docker\" group (sudo usermod -aG docker $USER) and log in again.");
    if (status == 127 || containsWord(low, ": command not found")) {
        if (std::optional<std::string> name = missingCommand(output, program)) {
            std::string text = "\"" + *name + "\" is not installed.";
            const std::string package = Workspace::debianPackageOfProgram(*name);
            if (!package.empty())
                text += " Install it with \"sudo apt-get install " + package + "\".";
            else if (*name == "swift") {
                if (std::optional<std::string> problem = ToolchainLocator::toolchainSettingProblem())
                    text += " " + *problem + ": set it to the toolchain's folder.";
                else
                    text += " Install a Swift toolchain, or set \"" +
                            ToolchainLocator::toolchainDirectorySetting().name() + "\" " + Settings::whereToSet() +
                            " to its folder.";
            }
            return text;
        }
    }
    return std::nullopt;
}

std::string toolFailureSentence(std::string_view output, std::optional<int> status, std::string_view program) {
    if (std::optional<std::string> known = knownCause(output, status, program))
        return *known;
    auto [line, saysWhy] = chosenErrorLine(withoutStartupReports(output, program));
    if (line.empty())
        return status ? "The command failed with exit status " + std::to_string(*status) + "." : "The command failed.";
    // A line that says what went wrong, or a whole sentence, needs no
    // status; any other line gets it, so the reader knows the command failed.
    if (saysWhy || !status || line.back() == '.')
        return line;
    return line + " (exit status " + std::to_string(*status) + ")";
}

std::string errorSentence(const std::exception& error) {
    // Long values (a path, a tool's answer of megabytes) are cut for the
    // window; the log keeps them whole (errorDetails).
    // An error that knows its own sentence says it first, also when it is a
    // TarveloError (the store's errors name the store file and its fix).
    if (auto* explained = dynamic_cast<const ErrorWithSentence*>(&error))
        return TarveloLib::elidedValuesForDisplay(explained->sentence());
    if (auto* tarvelo = dynamic_cast<const TarveloLib::TarveloError*>(&error))
        return TarveloLib::elidedValuesForDisplay(sentenceOfTarveloError(*tarvelo));
    if (auto* json = dynamic_cast<const TarveloLib::JSONConversionError*>(&error))
        return TarveloLib::elidedValuesForDisplay(sentenceOfJSONError(*json));
    if (dynamic_cast<const TarveloThread::BrokenPromise*>(&error))
        return "A step this work waited for ended without a result.";
    const std::string text = error.what();
    if (text.find('\n') == std::string::npos)
        return TarveloLib::elidedValuesForDisplay(text);
    const std::string line = firstErrorLine(text);
    return TarveloLib::elidedValuesForDisplay(line.empty() ? text : line);
}

std::string failureSentence(const std::string& whatFailed, const std::exception& error) {
    const std::string sentence = errorSentence(error);
    if (auto* tarvelo = dynamic_cast<const TarveloLib::TarveloError*>(&error);
        tarvelo && !tarvelo->path().empty() && fileErrorSentence(*tarvelo))
        return sentence;
    return whatFailed + ": " + sentence;
}

std::string errorSentence(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return errorSentence(caught);
    } catch (...) {
        return "unknown error";
    }
}

std::string linesBeyondSentence(std::string_view text, std::string_view sentence,
                                const std::function<bool(std::string_view line)>& alsoSaid) {
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The sentence holds the line whole when it is the line (with the
        // exit status after it), or holds a line long enough to be no chance.
        const bool inSentence = !line.empty() && (sentence.substr(0, line.size()) == line
                                                      ? sentence.size() == line.size() || sentence[line.size()] == ' '
                                                      : line.size() >= 12 && sentence.find(line) != std::string_view::npos);
        if (line.empty() || !(inSentence || (alsoSaid && alsoSaid(line)))) {
            kept.append(line);
            kept.push_back('\n');
        }
        start = end + 1;
    }
    // Blank lines left at either end say nothing.
    const size_t first = kept.find_first_not_of('\n');
    if (first == std::string::npos)
        return {};
    kept.erase(0, first);
    while (kept.size() >= 2 && kept[kept.size() - 1] == '\n' && kept[kept.size() - 2] == '\n')
        kept.pop_back();
    return kept;
}

std::string errorDetails(const std::exception_ptr& error) {
    if (!error)
        return {};
    // What the error carries besides its sentence: a tool's or the system's
    // own words, whole. Errors that know their sentence, and the libraries'
    // JSON and promise errors, carry nothing more than an internal form.
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const TarveloLib::TarveloError& caught) {
        text = caught.message();
    } catch (const ErrorWithSentence&) {
    } catch (const TarveloLib::JSONConversionError&) {
    } catch (const TarveloThread::BrokenPromise&) {
    } catch (const std::exception& caught) {
        text = caught.what();
    } catch (...) {
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const std::string sentence = errorSentence(error);
    if (text.empty() || text == sentence)
        return sentence;
    return sentence + "\n" + text;
}

} // namespace Tarvelo
