// Outside calls bounded by a time limit from a setting, and the sentence a
// person reads when one was ended at its limit.
//
// Each area declares its own limits next to its code (seconds, with a
// declared range), as it does every other setting:
//
//     const Settings::Key kBuildTimeLimit{"docker.build.timeLimit", "21600", {1, 604800}};
//     CallLimit::run(kBuildTimeLimit, "docker build", CallLimit::slowMachineAdvice, "docker", {...}, ...);
//
// A call whose standard output is its answer also gets a cap on what is kept
// of that output (OutputCap), so a tool that prints without end is ended
// long before its time limit instead of filling the memory:
//
//     CallLimit::run(kListingTimeLimit, "git ls-remote", CallLimit::networkAdvice, "git", {...}, {}, false,
//                    std::nullopt, collect, CallLimit::OutputCap{16 * 1024 * 1024, "a list of tags"});
//
// Thread safety: as ShellCommand::run; call from any thread.
#pragma once

#include "platform/Settings.h"
#include "tasks/ShellCommand.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::CallLimit {

// Advice that closes the sentence, for the usual kinds of call.
inline constexpr const char* networkAdvice = "check the network connection, or raise the setting for a slow one";
inline constexpr const char* slowMachineAdvice = "raise it when a slow machine or a large project needs longer";

// The most a call may print (standard output and the standard error kept
// for its error), in bytes, and what its answer is as a sentence names it
// ("one line", "a list of tags").
struct OutputCap {
    size_t bytes;
    const char* answer;
};

// A one-line answer (a version, a path, a commit).
inline constexpr OutputCap lineAnswer{64 * 1024, "one line"};

// While the login shell does not tell its PATH in time: the sentence naming
// its start-up file (ShellCommand::loginStartupProblem) after a space, to
// close a sentence about a call ended at its limit; "" otherwise.
std::string loginStartupNote();

// The limit a setting gives: its value in seconds, at least one.
std::chrono::milliseconds of(const Settings::Key& setting);

// "<call> gave no complete answer within <n> s and was ended. The limit is
// the setting "<name>" (seconds, <range>) in the settings file <path>:
// <advice>." followed, while the login shell's PATH probe runs out, by the
// sentence that names its start-up file (ShellCommand::loginStartupProblem).
// `call` names the call as the user knows it ("git ls-remote", "docker
// build").
std::string endedSentence(const std::string& call, const Settings::Key& setting, std::chrono::milliseconds limit,
                          const std::string& advice);

// Whether the error is the runner's end of a call at its time limit, or a
// sentence made from one (endedError).
bool endedAtLimit(const std::exception& error);

// The error of a call the runner ended at its limit (runnerError, for which
// ShellCommand::endedAtTimeLimit holds): TarveloError::apiError with
// endedSentence as message, saying too when something the call started left
// its session and may still be running.
TarveloLib::TarveloError endedError(const TarveloLib::TarveloError& runnerError, const std::string& call,
                                    const Settings::Key& setting, std::chrono::milliseconds limit,
                                    const std::string& advice);

// "<call>" printed more than <cap> and was ended<what was ended>: its
// answer is <answer>." The cap reads in MB when it is whole megabytes, in KB
// otherwise.
std::string cappedSentence(const std::string& call, const OutputCap& cap, const std::string& whatWasEnded);

// ShellCommand::run (arguments quoted) under the setting's limit: at the
// limit the command's whole session is ended and endedError is thrown. With
// a cap, once the command printed more than cap.bytes its whole session is
// ended likewise and TarveloError::apiError with cappedSentence is thrown
// (the handler has then been handed at most cap.bytes). Every other outcome
// is the runner's own.
void run(const Settings::Key& setting, const std::string& call, const std::string& advice,
         const std::string& command, const std::vector<std::string>& args,
         const ShellCommand::ExtraEnvironment& extraEnvironment = {}, bool standardError = false,
         const std::optional<std::string>& workingFolder = std::nullopt,
         const ShellCommand::OutputHandler& handler = nullptr,
         const std::optional<OutputCap>& cap = std::nullopt);

} // namespace Tarvelo::CallLimit
