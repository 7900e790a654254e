// A private X session for the desktop tests: Xvfb on a free display and the
// openbox window manager on it, started by this program's main before the
// QApplication and ended (by their pids) when the program ends.
#pragma once

#include <string>

namespace Tarvelo::TestSupport {

// "" when the session runs; otherwise why not (the tests skip with it).
const std::string& desktopUnavailableReason();

} // namespace Tarvelo::TestSupport
