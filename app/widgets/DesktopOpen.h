// Opening things with the desktop's programs (the opener, the terminal) and
// telling the user when that fails: a missing program is named, with the
// setting that chooses another. The alert comes on the main queue, after the
// program has ended; nothing is shown after a success.
//
// Main thread only (the completions they make may run on any thread).
#pragma once

#include "platform/Workspace.h"

#include <QString>

#include <string>
#include <vector>

namespace Tarvelo::DesktopOpen {

// A completion that shows "<what>: <the error>" in an alert on the main
// queue when the program failed.
Workspace::Completion alertOnFailure(const QString& what);

// Workspace::open with alertOnFailure.
void open(const std::string& path, const QString& what);

// TerminalLauncher::launch with alertOnFailure.
void openTerminal(const std::vector<std::string>& command, const std::string& workingFolder, const QString& what);

} // namespace Tarvelo::DesktopOpen
