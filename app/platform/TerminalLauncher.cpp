#include "platform/TerminalLauncher.h"

#include "platform/Settings.h"
#include "platform/Workspace.h"

namespace Tarvelo::TerminalLauncher {
namespace {

const Settings::Key& terminalSetting() {
    static const Settings::Key key("terminal.emulator", "x-terminal-emulator");
    return key;
}

} // namespace

std::string terminalCommand() {
    return terminalSetting().value();
}

std::vector<std::string> terminalArguments(const std::vector<std::string>& command) {
    std::vector<std::string> arguments{"-e"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

void launch(const std::vector<std::string>& command, const std::string& workingFolder, Completion completion) {
    if (command.empty())
        return;
    std::vector<std::string> arguments = terminalArguments(command);
    arguments.insert(arguments.begin(), terminalCommand());
    Workspace::startProgram(arguments, workingFolder, std::move(completion));
}

} // namespace Tarvelo::TerminalLauncher
