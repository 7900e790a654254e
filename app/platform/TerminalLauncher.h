// Starts a program in a new window of the user's terminal emulator: the
// setting "terminal.emulator" (default "x-terminal-emulator", the Debian
// alternative every terminal provides) is started with "-e", the program and
// its arguments, each one argument of the terminal, in the given working
// folder. No shell text is built from the words, so names and paths reach
// the program exactly as given.
//
// The terminal is started as a desktop program (Workspace::startProgram)
// and waited for on a thread of its own for as long as its window lives;
// launch() returns at once and the application does not follow the window.
//
// Thread safety: any thread.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::TerminalLauncher {

// Called on the terminal's thread when the terminal program has ended: null
// after success, the runner's error otherwise.
using Completion = std::function<void(std::exception_ptr error)>;

// Opens a terminal window in workingFolder that runs command[0] with the
// other words as its arguments. An empty command does nothing (the
// completion is not called). A terminal program that is not installed
// reaches the completion at once (on the calling thread) as a TarveloError
// with missingTerminalMessage's text.
void launch(const std::vector<std::string>& command, const std::string& workingFolder,
            Completion completion = nullptr);

// The arguments handed to the terminal emulator: "-e" and the command words.
std::vector<std::string> terminalArguments(const std::vector<std::string>& command);

// The terminal emulator in use.
std::string terminalCommand();
// The name of its setting.
std::string terminalSettingName();

// Why no terminal can be opened ("<terminal>" is not installed, naming the
// setting); none when the terminal program is found.
std::optional<std::string> missingTerminalMessage();

// The command words that run `command` and then keep the terminal window
// open until Enter is pressed, showing how the program ended. The words of
// `command` stay separate arguments (bash receives them as "$@"; no shell
// text is built from them).
std::vector<std::string> holdingOpen(const std::vector<std::string>& command);

} // namespace Tarvelo::TerminalLauncher
