// SIGTERM (the session ending, a service manager, `kill`) and SIGINT (Ctrl+C
// in the terminal that started the program) end the event loop the way the
// Quit command does when nothing stops it: QApplication::exec() returns 0 after
// aboutToQuit, so the store is saved and closed and everything is torn down
// in order, instead of the process dying on the spot with its last changes
// unsaved.
#pragma once

namespace Tarvelo {

// Call once, on the GUI thread, after the QApplication exists. The signal
// handler only writes a byte to a pipe; the event loop reads it and exits.
void quitOnTerminationSignals();

} // namespace Tarvelo
