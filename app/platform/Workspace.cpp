#include "platform/Workspace.h"

#include "platform/Settings.h"

#include "TarveloLib/SysProcess.h"
#include "TarveloLib/TarveloError.h"

#include <thread>
#include <unistd.h>

extern char** environ;

namespace Tarvelo::Workspace {
namespace {

const Settings::Key& openCommandSetting() {
    static const Settings::Key key("workspace.open.command", "xdg-open");
    return key;
}

TarveloLib::SysProcess::Environment currentEnvironment() {
    TarveloLib::SysProcess::Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        const size_t equals = text.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        environment.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

void drain(const std::shared_ptr<TarveloLib::File>& pipe) {
    if (!pipe)
        return;
    try {
        while (!pipe->readSomeBytes(4096).empty()) {
        }
    } catch (const std::exception&) {
    }
}

} // namespace

std::string openCommand() {
    return openCommandSetting().value();
}

void startProgram(const std::vector<std::string>& arguments, const std::string& workingFolder,
                  Completion completion) {
    if (arguments.empty())
        return;
    std::string command = arguments.front();
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (!workingFolder.empty()) {
        rest.insert(rest.begin(), {"-C", workingFolder, "--", command});
        command = "env";
    }
    std::thread([command, rest = std::move(rest), environment = currentEnvironment(),
                 completion = std::move(completion)] {
        std::exception_ptr error;
        try {
            TarveloLib::SysProcess process(command, rest, environment, true);
            process.stdin()->close();
            std::thread errorReader([pipe = process.stderr()] { drain(pipe); });
            drain(process.stdout());
            errorReader.join();
            const int status = process.wait(true);
            if (status != 0)
                throw TarveloLib::TarveloError::systemError(status, command + " ended with status " +
                                                                        std::to_string(status));
        } catch (...) {
            error = std::current_exception();
        }
        if (completion)
            completion(error);
    }).detach();
}

void open(const std::string& path, Completion completion) {
    startProgram({openCommand(), path}, "", std::move(completion));
}

} // namespace Tarvelo::Workspace
