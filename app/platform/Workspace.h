// The workspace: opens a file, folder or web address with the desktop's
// default application ("xdg-open", the setting "workspace.open.command"),
// and starts desktop programs (terminal windows, openers) detached from the
// task runner.
//
// Desktop programs are started directly (no shell) with the application's
// own environment, since they need the display variables that the shell
// command runner does not pass; each word of the argument vector reaches the
// program as one argument. The program is looked up in the absolute folders
// of the application's PATH (findProgram) and starts in the working folder
// given or, without one, in a new empty folder of its own (EmptyFolder.h),
// never in the folder the application was started in; the application's
// own working folder never changes. Both operations return at
// once; a thread of their own waits for the program, holding only copies of
// what it needs.
//
// Thread safety: any thread.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvelo::Workspace {

// Called on the program's waiting thread when it has ended: null after exit
// status 0, a TarveloError (systemError with the status, or the start error)
// otherwise. Never after stopCompletions. It must return quickly (post its
// work to the main queue): the application's quit waits for one that is
// running.
using Completion = std::function<void(std::exception_ptr error)>;

// Opens the path; the completion (optional) hears how the opener ended,
// and hears at once (on the calling thread) when the opener is not
// installed: a TarveloError with missingProgramMessage.
void open(const std::string& path, Completion completion = nullptr);

// Starts arguments[0] (found by findProgram when it holds no "/") with the
// other words as its arguments, in the working folder when one is given,
// otherwise in an empty folder of its own, removed when it ends. Its
// output is read and dropped. An empty vector does nothing.
void startProgram(const std::vector<std::string>& arguments, const std::string& workingFolder = "",
                  Completion completion = nullptr);

// The application's quit: from now on the completion of a started program
// that ends is dropped, not run; a completion running now is waited for.
// The programs themselves (terminal windows the user keeps open, openers)
// go on running and are not waited for; their waiting threads touch nothing
// but what they own. For good: there is no way back.
void stopCompletions();

// The opener program in use.
std::string openCommand();

// Where a program would be started from: the name itself when it holds a
// "/" and is an executable file, else the first executable file of that name
// in the folders of the application's PATH; none when there is none.
std::optional<std::string> findProgram(const std::string& name);

// The Debian package that installs a program the application runs
// ("xdg-open" -> "xdg-utils", "aws" -> "awscli"); "" for a program no Debian
// package is known for.
std::string debianPackageOfProgram(std::string_view program);

// The text that tells the user a program is missing, naming the package that
// installs it (where one is known) and the setting that chooses another one:
// `"<program>" is not installed. Install it with "sudo apt-get install
// <package>", or set "<setting>" in settings.json to the program to use.`
// When the user set that setting, its value as written and what is wrong
// with it instead: `"<setting>" is set to ~/bin/term in the settings file
// <path>, and ~/bin/term is not an executable file. Set it to ...`.
std::string missingProgramMessage(const std::string& program, const std::string& setting);

// What keeps `program` (a name looked up along PATH, or a path) from being
// started, as the end of a sentence that begins with it ("is not an
// executable file", "is not a program on the PATH"); "" when it can be. The
// check of the settings that name a program.
std::string programProblem(const std::string& program);

// The name of the setting that chooses the opener.
std::string openCommandSettingName();

} // namespace Tarvelo::Workspace
