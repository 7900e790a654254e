// The workspace: opens a file, folder or web address with the desktop's
// default application ("xdg-open", the setting "workspace.open.command"),
// and starts desktop programs (terminal windows, openers) detached from the
// task runner.
//
// Desktop programs are started directly (no shell) with the application's
// own environment, since they need the display variables that the shell
// command runner does not pass; each word of the argument vector reaches the
// program as one argument. The working folder is set by "env -C", so the
// application's own working folder never changes. Both operations return at
// once; a thread of their own waits for the program.
//
// Thread safety: any thread.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace Tarvelo::Workspace {

// Called on the program's waiting thread when it has ended: null after exit
// status 0, a TarveloError (systemError with the status, or the start error)
// otherwise.
using Completion = std::function<void(std::exception_ptr error)>;

// Opens the path; the completion (optional) hears how the opener ended.
void open(const std::string& path, Completion completion = nullptr);

// Starts arguments[0] (searched along PATH when it holds no "/") with the
// other words as its arguments, in the working folder when one is given. Its
// output is read and dropped. An empty vector does nothing.
void startProgram(const std::vector<std::string>& arguments, const std::string& workingFolder = "",
                  Completion completion = nullptr);

// The opener program in use.
std::string openCommand();

} // namespace Tarvelo::Workspace
