// Local builds, tests and runs with this machine's toolchain, and the Linux
// test and run actions.
#include "package/PackageBuilds.h"
#include "tasks/CallLimit.h"

#include "platform/MainQueue.h"
#include "platform/TerminalLauncher.h"
#include "platform/ToolchainLocator.h"
#include "tasks/BackgroundTask.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/TarveloError.h"

#include <stdexcept>

namespace Tarvelo {

using namespace PackageTask;

namespace {

// Runs the program in a terminal window that stays open after it ends, so
// its last words can be read; the task ends once the window is open. A
// terminal program that is not installed fails the task, naming it.
void openRunTerminal(const std::vector<std::string>& command, const std::string& folder, const std::string& taskName,
                     const std::string& taskPrefix) {
    // With no terminal program installed the task fails with that message and nothing is posted.
    if (std::optional<std::string> missing = TerminalLauncher::missingTerminalMessage()) {
        fail("Failure: ", std::make_exception_ptr(std::runtime_error(*missing)), taskName, taskPrefix);
        return;
    }
    // Everything is captured by value because the closure runs later on the main queue; success is
    // reported only after the launch.
    MainQueue::post([command, folder, taskName, taskPrefix] {
        TerminalLauncher::launch(TerminalLauncher::holdingOpen(command), folder);
        BackgroundTask::reportFinished(TaskResult::success(), taskName, taskPrefix);
    });
}

} // namespace

void SwiftPackage::buildLocal(const std::string& taskName, const std::string& taskPrefix) const {
    line("Starting macOS build of " + folderPath(), taskName, taskPrefix);
    try {
        // The toolchain query is informational: each output piece becomes a "Using toolchain:"
        // line, and any std::exception it throws is dropped.
        CallLimit::run(PackageBuildSettings::buildTimeLimit(), "swiftenv version", CallLimit::slowMachineAdvice,
                       ToolchainLocator::swiftenvPath(), {"version"}, {}, false, folderPath(),
                       [&](const std::string& piece) { line("Using toolchain: " + piece, taskName, taskPrefix); });
    } catch (const std::exception&) {
        // A machine without the toolchain manager builds all the same.
    }
    // The filter buffers build output, so it is flushed on both paths to pass on a partial last
    // line before success or failure is reported.
    CompileLineFilter filter(passOn(taskName, taskPrefix));
    try {
        CallLimit::run(PackageBuildSettings::buildTimeLimit(), "swift build", CallLimit::slowMachineAdvice, "swift",
                       {"build", "-Xswiftc", "-DDEBUG"}, {}, false, folderPath(),
                       [&](const std::string& piece) { filter(piece); });
        filter.flush();
    } catch (...) {
        filter.flush();
        // Failure is reported here rather than thrown, so callers such as runLocal must check the
        // task afterwards.
        fail("Error: ", std::current_exception(), taskName, taskPrefix);
        return;
    }
    line("Success.", taskName, taskPrefix);
}

std::exception_ptr SwiftPackage::cleanLocalSteps(const std::string& taskName, const std::string& taskPrefix) const {
    line("Cleaning local project\u2026", taskName, taskPrefix);
    const std::vector<std::vector<std::string>> commands{
        {"build", "--clean=dist"},
        {"package", "clean"},
        {"package", "update"},
    };
    // Only the last failure is returned; if both "build" and "package update" fail, the update's
    // error is returned and the earlier one is only printed.
    std::exception_ptr lastError;
    for (const std::vector<std::string>& arguments : commands) {
        try {
            CallLimit::run(PackageBuildSettings::buildTimeLimit(), "swift " + arguments.front(),
                           CallLimit::slowMachineAdvice, "swift", arguments, {}, false, folderPath(),
                           [&](const std::string& piece) { line(piece, taskName, taskPrefix); });
        } catch (...) {
            // The next command runs all the same; the failure is reported.
            lastError = std::current_exception();
            std::string commandText = "swift";
            for (const std::string& argument : arguments)
                commandText += " " + argument;
            line("Failed: " + commandText + ": " + errorText(lastError), taskName, taskPrefix);
        }
    }
    return lastError;
}

void SwiftPackage::cleanLocal(const std::string& taskName, const std::string& taskPrefix) const {
    // A null pointer means all three commands ran without error.
    if (std::exception_ptr error = cleanLocalSteps(taskName, taskPrefix)) {
        BackgroundTask::reportFinished(TaskResult::failure(error), taskName, taskPrefix);
        return;
    }
    line("Success.", taskName, taskPrefix);
}

void SwiftPackage::cleanProject(const std::string& taskName, const std::string& taskPrefix) const {
    // Both cleans run even when the local one fails, local first.
    const std::exception_ptr local = cleanLocalSteps(taskName, taskPrefix);
    const std::exception_ptr linux = cleanLinuxSteps(taskName, taskPrefix);
    // When both fail, one systemError with code 1 combines both texts; when one fails, its own
    // error is reported.
    if (local && linux) {
        const std::string both = "the local clean failed (" + errorText(local) + ") and the Linux clean failed (" +
                                 errorText(linux) + ")";
        BackgroundTask::reportFinished(
            TaskResult::failure(std::make_exception_ptr(TarveloLib::TarveloError::systemError(1, both))), taskName,
            taskPrefix);
    } else if (local || linux) {
        BackgroundTask::reportFinished(TaskResult::failure(local ? local : linux), taskName, taskPrefix);
    } else {
        line("Success.", taskName, taskPrefix);
    }
}

void SwiftPackage::runLocalTests(const std::string& taskName, const std::string& taskPrefix) const {
    CompileLineFilter filter(passOn(taskName, taskPrefix));
    int status = -1;
    try {
        const Settings::Key& setting = PackageBuildSettings::buildTimeLimit();
        // The limit is read once so the run and the time-limit sentence use the same value.
        const std::chrono::milliseconds limit = CallLimit::of(setting);
        try {
            status = ShellCommand::runPolling("swift", {"test"}, {}, true, folderPath(),
                                              [&](const std::string& piece) { filter(piece); },
                                              passOn(taskName, taskPrefix), limit);
        } catch (const TarveloLib::TarveloError& error) {
            // Only an ending at the time limit becomes the CallLimit sentence; other runner errors
            // go unchanged to the outer handler.
            if (!ShellCommand::endedAtTimeLimit(error))
                throw;
            throw CallLimit::endedError(error, "swift test", setting, limit, CallLimit::slowMachineAdvice);
        }
        filter.flush();
    } catch (...) {
        filter.flush();
        fail("Error: ", std::current_exception(), taskName, taskPrefix);
        return;
    }
    // A run that threw nothing can still fail: status 1 gives "swift test ended with status 1.", a
    // negative status "could not be started."
    if (status != 0) {
        const std::string message = status < 0 ? "swift test could not be started."
                                                : "swift test ended with status " + std::to_string(status) + ".";
        fail("Error: ", std::make_exception_ptr(TarveloLib::TarveloError::systemError(status, message)), taskName,
             taskPrefix);
        return;
    }
    BackgroundTask::reportFinished(TaskResult::success(), taskName, taskPrefix);
}

void SwiftPackage::runLocal(const std::string& taskName, const std::string& taskPrefix) const {
    buildLocal(taskName, taskPrefix);
    // buildLocal reports failure instead of throwing, so the task's state decides whether the
    // terminal is opened.
    if (!stillRunning(taskName))
        return;
    // The path is relative to the package folder, which is also the terminal's working folder.
    openRunTerminal({".build/debug/" + executableName()}, folderPath(), taskName, taskPrefix);
}

void SwiftPackage::runLinuxTests(const std::string& taskName, const std::string& taskPrefix) const {
    // Dependencies are resolved before the tests; a false return from either step stops without
    // reporting success.
    if (!runInDocker({"swift", "package", resolveSubcommand()}, taskName, taskPrefix))
        return;
    if (!runInDocker({"swift", "test"}, taskName, taskPrefix))
        return;
    BackgroundTask::reportFinished(TaskResult::success(), taskName, taskPrefix);
}

void SwiftPackage::runLinuxExe(const std::vector<std::pair<uint16_t, uint16_t>>& ports, const std::string& taskName,
                               const std::string& taskPrefix) const {
    buildLinux(taskName, taskPrefix);
    if (!stillRunning(taskName))
        return;
    // "-t" comes first, then one "-p host:container" pair per entry; the pair {8080, 80} adds "-p"
    // and "8080:80".
    std::vector<std::string> extra{"-t"};
    for (const auto& [host, container] : ports) {
        extra.push_back("-p");
        extra.push_back(std::to_string(host) + ":" + std::to_string(container));
    }
    auto [arguments, image] = dockerRunArguments({".build_lin/debug/" + executableName()}, taskName, taskPrefix, extra);
    (void)image;
    // Checked again because preparing the container arguments can itself end the task.
    if (!stillRunning(taskName))
        return;
    // The run arguments are prefixed with "docker" to form the command the terminal runs.
    std::vector<std::string> command{"docker"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    openRunTerminal(command, folderPath(), taskName, taskPrefix);
}

} // namespace Tarvelo
