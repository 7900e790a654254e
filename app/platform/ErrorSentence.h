// How an error reaches a person: one sentence naming the cause and, where one
// is known, the fix. Task lines, alerts and windows show this; the task's log
// file keeps the whole text (errorDetails).
//
//   systemError(125, "docker: Cannot connect to the Docker daemon at unix:///var/run/docker.sock. ...\n"
//                    "See 'docker run --help'.")
//     -> "Docker is not running. Start it with \"sudo systemctl start docker\" or from the Docker Set-up
//         window (Window > Docker Set-up)."
//   systemError(128, "Cloning into 'x'...\nfatal: repository 'https://h/x' not found\n")
//     -> "fatal: repository 'https://h/x' not found"
//   fileError(2, "No such file or directory File open(_:permissions:) 246"), path /h/a.json
//     -> "The file /h/a.json could not be opened: it does not exist."
//   fileError(28, "Can not write /h/b: No space left on device")
//     -> "Can not write /h/b: the disk is full. Free some space on it."
//   apiError("The key is wrong")  -> "The key is wrong"
//   StoreError (fileError(13, "database or disk is full save /h/Model.sqlite"))
//     -> "The application's data file /h/Model.sqlite could not be saved: the disk is full. Free some space
//         on it."
//
// Thread safety: every function may be called from any thread.
#pragma once

#include "platform/FileErrorSentence.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Tarvelo {

// An error that knows the sentence people read for it (its what() is an
// internal form, kept for the log). errorSentence answers its sentence.
class ErrorWithSentence {
public:
    virtual ~ErrorWithSentence() = default;
    virtual std::string sentence() const = 0;
};

// The sentence for an error: a TarveloError's cause without its internal
// form (a file or system error names the file or program when the error
// knows it, the cause in plain words and the fix where one is known), the
// JSON and promise errors of the libraries as sentences, any other
// exception's what() reduced the same way; "" for no error.
std::string errorSentence(const std::exception_ptr& error);
std::string errorSentence(const std::exception& error);

// "<whatFailed>: <the error's sentence>" ("The folder /a could not be
// listed: ..."), or the error's sentence alone when it already names the
// file or folder it is about, so that a path is not said twice.
std::string failureSentence(const std::string& whatFailed, const std::exception& error);

// The sentence for what an outside tool wrote when it failed with `status`
// (nothing when the status is not known): a known cause with its fix, else
// the tool's first meaningful error line as the tool wrote it, followed by
// " (exit status N)" when the line does not read as an error by itself.
// `program` is the program the command ran, when known (the runner's
// errors carry it): a missing program is then named only when the shell
// could not find that program or the program could not find one of its own,
// and what the login shell's start-up files failed to find is never the
// cause.
std::string toolFailureSentence(std::string_view output, std::optional<int> status,
                                std::string_view program = {});

// The first line of a tool's output that says what went wrong: a line that
// reads as an error ("error", "fatal", "denied", ...) wins, otherwise the first
// line that is not a banner, usage text or a "--help" pointer. Trimmed; ""
// when there is none.
std::string firstErrorLine(std::string_view output);

// A tool's words without what its failure's sentence says already: each
// line the sentence holds whole (the sentence itself, the line followed by
// its exit status, or a line of a dozen characters or more inside it; a "}"
// or a word stays) and each line `alsoSaid` answers true for is left out,
// and so are blank lines at either end. Every kept line ends in a line
// break; "" when nothing is left.
std::string linesBeyondSentence(std::string_view text, std::string_view sentence,
                                const std::function<bool(std::string_view line)>& alsoSaid = nullptr);

// ssh's words about a host key it refused (changed, or not recorded), as a
// sentence naming the host (as ssh named it, else `host`, else "the
// server") and the fix; none when the output says nothing of the kind.
std::optional<std::string> hostKeyProblem(std::string_view sshOutput, std::string_view host);

// A known cause found in a tool's output, as a sentence with its fix;
// `program` as for toolFailureSentence.
std::optional<std::string> knownCause(std::string_view output, std::optional<int> status,
                                      std::string_view program = {});

// The whole text of an error, as the log file keeps it: its sentence, then
// on the lines after it the text the error carries as it was written (a
// tool's output, the system's message, what() of another exception) when
// that is not the sentence itself; "" for no error.
std::string errorDetails(const std::exception_ptr& error);

} // namespace Tarvelo
