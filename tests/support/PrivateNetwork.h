// A network namespace of the process's own, with only loopback, for tests
// that run network clients: a wrong address fails at once and nothing
// leaves the machine.
#pragma once

#include <string>

namespace Tarvelo::TestSupport {

// Moves the process into a new network namespace and brings loopback up.
// Call it from main before any thread starts (threads made later inherit
// the namespace). Answers "" on success, otherwise why it could not (it
// needs root).
std::string enterPrivateNetwork();

} // namespace Tarvelo::TestSupport
