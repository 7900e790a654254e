/*
 * Runs an outside command through ShellCommand::run under a time limit taken from a setting, with
 * an optional cap on kept output, and turns the runner's limit errors into sentences a person
 * reads. endedSentence embeds kEndedMark, which endedAtLimit later looks for in apiError messages,
 * so an error rewritten by endedError is still recognized as a limit end. run catches only
 * TarveloError: other exceptions, and runner errors other than the two limits, pass through
 * unchanged.
 */
#include "tasks/CallLimit.h"

#include "TarveloLib/TarveloError.h"

#include <algorithm>
#include <cstdint>

namespace Tarvelo::CallLimit {

using TarveloLib::TarveloError;

namespace {

// Marks the sentences made here, so that endedAtLimit knows them.
constexpr const char* kEndedMark = " and was ended. The limit is ";

// A cap as people read it: whole megabytes in MB, anything else in KB.
std::string sizeText(size_t bytes) {
    // For example, 16 * 1024 * 1024 bytes reads "16 MB", and 65536 bytes is below a megabyte, so
    // it reads "64 KB".
    constexpr size_t megabyte = 1024 * 1024;
    if (bytes >= megabyte && bytes % megabyte == 0)
        return std::to_string(bytes / megabyte) + " MB";
    // Rounds up to whole kilobytes: 1500 bytes reads "2 KB".
    return std::to_string((bytes + 1023) / 1024) + " KB";
}

} // namespace

std::string loginStartupNote() {
    const std::string problem = ShellCommand::loginStartupProblem();
    return problem.empty() ? std::string() : " " + problem;
}

std::chrono::milliseconds of(const Settings::Key& setting) {
    // A value of zero or below still gives one second.
    return std::chrono::seconds(std::max<std::int64_t>(1, setting.intValue()));
}

std::string endedSentence(const std::string& call, const Settings::Key& setting, std::chrono::milliseconds limit,
                          const std::string& advice) {
    // duration_cast truncates, so a limit of 1500 ms reads "1 s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return "\"" + call + "\" gave no complete answer within " + std::to_string(seconds) + " s" + kEndedMark +
           Settings::limitSettingText(setting.name()) + ": " + advice + "." + loginStartupNote();
}

bool endedAtLimit(const std::exception& error) {
    const auto* failure = dynamic_cast<const TarveloError*>(&error);
    if (failure == nullptr)
        return false;
    // A rewritten apiError carries no runner detail, so only the mark can identify it.
    if (failure->kind() == TarveloError::Kind::apiError)
        return failure->message().find(kEndedMark) != std::string::npos;
    return ShellCommand::endedAtTimeLimit(*failure);
}

TarveloError endedError(const TarveloError& runnerError, const std::string& call, const Settings::Key& setting,
                        std::chrono::milliseconds limit, const std::string& advice) {
    std::string sentence = endedSentence(call, setting, limit, advice);
    // Said only of what the end reached.
    if (ShellCommand::leftSomethingRunning(runnerError))
        sentence += " Something it started left its session and may still be running.";
    return TarveloError::apiError(sentence);
}

std::string cappedSentence(const std::string& call, const OutputCap& cap, const std::string& whatWasEnded) {
    return "\"" + call + "\" printed more than " + sizeText(cap.bytes) + " and was ended" + whatWasEnded +
           ": its answer is " + cap.answer + ".";
}

void run(const Settings::Key& setting, const std::string& call, const std::string& advice,
         const std::string& command, const std::vector<std::string>& args,
         const ShellCommand::ExtraEnvironment& extraEnvironment, bool standardError,
         const std::optional<std::string>& workingFolder, const ShellCommand::OutputHandler& handler,
         const std::optional<OutputCap>& cap) {
    const std::chrono::milliseconds limit = of(setting);
    try {
        ShellCommand::run(command, args, extraEnvironment, true, standardError, workingFolder, handler, limit,
                          cap ? std::optional<size_t>(cap->bytes) : std::nullopt);
    } catch (const TarveloError& error) {
        // The output cap is checked first, so an output-limit end is reported by size, not as a
        // time-out.
        if (cap && ShellCommand::endedAtOutputLimit(error))
            throw TarveloError::apiError(cappedSentence(call, *cap, ShellCommand::whatWasEnded(error)));
        if (!ShellCommand::endedAtTimeLimit(error))
            throw;
        throw endedError(error, call, setting, limit, advice);
    }
}

} // namespace Tarvelo::CallLimit
