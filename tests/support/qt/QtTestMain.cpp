// The window test programs' entry (see WindowTestMain.h). The windows start
// outside work of their own (a dependency's version listing runs git against
// its address), so the program first enters a private network namespace with
// only loopback, where it can: nothing a window test starts reaches past this
// machine. Without root it runs as it is.
#include "support/MotoServer.h"
#include "support/qt/WindowTestMain.h"

int main(int argc, char** argv) {
    Tarvelo::TestSupport::enterPrivateNetwork();
    return Tarvelo::TestSupport::runWindowTests(argc, argv);
}
