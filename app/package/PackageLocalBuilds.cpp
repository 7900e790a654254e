// Local builds, tests and runs with this machine's toolchain, and the Linux
// test and run actions.
#include "package/PackageBuilds.h"

#include "platform/MainQueue.h"
#include "platform/TerminalLauncher.h"
#include "platform/ToolchainLocator.h"
#include "tasks/BackgroundTask.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/TarveloError.h"

namespace Tarvelo {

using namespace PackageTask;

void SwiftPackage::buildLocal(const std::string& taskName, const std::string& taskPrefix) const {
    line("Starting macOS build of " + folderPath(), taskName, taskPrefix);
    try {
        ShellCommand::run(ToolchainLocator::swiftenvPath(), {"version"}, {}, true, false, folderPath(),
                          [&](const std::string& piece) { line("Using toolchain: " + piece, taskName, taskPrefix); });
    } catch (const std::exception&) {
        // A machine without the toolchain manager builds all the same.
    }
    CompileLineFilter filter(passOn(taskName, taskPrefix));
    try {
        ShellCommand::run("swift", {"build", "-Xswiftc", "-DDEBUG"}, {}, true, false, folderPath(),
                          [&](const std::string& piece) { filter(piece); });
        filter.flush();
    } catch (...) {
        filter.flush();
        fail("Error: ", std::current_exception(), taskName, taskPrefix);
        return;
    }
    line("Success.", taskName, taskPrefix);
}

void SwiftPackage::cleanLocal(const std::string& taskName, const std::string& taskPrefix) const {
    line("Cleaning local project\u2026", taskName, taskPrefix);
    const std::vector<std::vector<std::string>> commands{
        {"build", "--clean=dist"},
        {"package", "clean"},
        {"package", "update"},
    };
    std::exception_ptr lastError;
    for (const std::vector<std::string>& arguments : commands) {
        try {
            ShellCommand::run("swift", arguments, {}, true, false, folderPath(),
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
    if (lastError) {
        BackgroundTask::reportFinished(TaskResult::failure(lastError), taskName, taskPrefix);
        return;
    }
    line("Success.", taskName, taskPrefix);
}

void SwiftPackage::runLocalTests(const std::string& taskName, const std::string& taskPrefix) const {
    CompileLineFilter filter(passOn(taskName, taskPrefix));
    int status = -1;
    try {
        status = ShellCommand::runPolling("swift", {"test"}, {}, true, folderPath(),
                                          [&](const std::string& piece) { filter(piece); },
                                          passOn(taskName, taskPrefix));
        filter.flush();
    } catch (...) {
        filter.flush();
        fail("Error: ", std::current_exception(), taskName, taskPrefix);
        return;
    }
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
    if (!stillRunning(taskName))
        return;
    std::vector<std::string> command{".build/debug/" + executableName()};
    MainQueue::post([command, folder = folderPath(), taskName, taskPrefix] {
        TerminalLauncher::launch(command, folder);
        BackgroundTask::reportFinished(TaskResult::success(), taskName, taskPrefix);
    });
}

void SwiftPackage::runLinuxTests(const std::string& taskName, const std::string& taskPrefix) const {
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
    std::vector<std::string> extra{"-t"};
    for (const auto& [host, container] : ports) {
        extra.push_back("-p");
        extra.push_back(std::to_string(host) + ":" + std::to_string(container));
    }
    auto [arguments, image] = dockerRunArguments({".build_lin/debug/" + executableName()}, taskName, taskPrefix, extra);
    (void)image;
    if (!stillRunning(taskName))
        return;
    std::vector<std::string> command{"docker"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    MainQueue::post([command, folder = folderPath(), taskName, taskPrefix] {
        TerminalLauncher::launch(command, folder);
        BackgroundTask::reportFinished(TaskResult::success(), taskName, taskPrefix);
    });
}

} // namespace Tarvelo
