/*
 * Builds the command line for the terminal emulator named by the setting "terminal.emulator" and
 * starts it. The setting is declared on first use together with Workspace::programProblem as its
 * value check, so the settings check can report a terminal that cannot be run. launch first makes
 * sure the terminal is found, then puts it before "-e" and the command words and hands everything,
 * with the completion, to Workspace::startProgram.
 */
#include "platform/TerminalLauncher.h"

#include "platform/Settings.h"
#include "platform/Workspace.h"

#include "TarveloLib/TarveloError.h"

namespace Tarvelo::TerminalLauncher {
namespace {

// A program: "~" leads to the home folder, as in the other settings that
// name a file.
const Settings::Key& terminalSetting() {
    // A function-local static: the declaration and the check are registered once, even when
    // several threads ask first.
    static const Settings::Key key = [] {
        Settings::Key declared("terminal.emulator", "x-terminal-emulator", Settings::fileOrFolder);
        Settings::declareValueCheck(declared.name(), Workspace::programProblem);
        return declared;
    }();
    return key;
}

} // namespace

std::string terminalCommand() {
    return terminalSetting().value();
}

std::string terminalSettingName() {
    return terminalSetting().name();
}

std::optional<std::string> missingTerminalMessage() {
    const std::string terminal = terminalCommand();
    if (Workspace::findProgram(terminal))
        return std::nullopt;
    return Workspace::missingProgramMessage(terminal, terminalSettingName());
}

std::vector<std::string> holdingOpen(const std::vector<std::string>& command) {
    if (command.empty())
        return {};
    // A fixed script: the command arrives as its positional parameters.
    std::vector<std::string> words{
        "bash", "-c",
        "\"$@\"; status=$?; echo; echo \"[$1 ended with status $status] Press Enter to close.\"; read -r _",
        "tarvelo-run"};
    // For {"ls", "-l"} the words are bash -c <script> tarvelo-run ls -l; "tarvelo-run" becomes $0,
    // so "$@" is ls -l and $1 names ls in the closing line.
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

std::vector<std::string> terminalArguments(const std::vector<std::string>& command) {
    std::vector<std::string> arguments{"-e"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

void launch(const std::vector<std::string>& command, const std::string& workingFolder, Completion completion) {
    if (command.empty())
        return;
    // A terminal that is not found is reported through the completion with status 127, the shell's
    // code for a command that is not found, and nothing is started.
    if (std::optional<std::string> missing = missingTerminalMessage()) {
        if (completion)
            completion(std::make_exception_ptr(TarveloLib::TarveloError::systemError(127, *missing)));
        return;
    }
    std::vector<std::string> arguments = terminalArguments(command);
    // With the default setting, {"htop"} becomes {"x-terminal-emulator", "-e", "htop"}.
    arguments.insert(arguments.begin(), terminalCommand());
    Workspace::startProgram(arguments, workingFolder, std::move(completion));
}

} // namespace Tarvelo::TerminalLauncher
