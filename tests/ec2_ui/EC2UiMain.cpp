// The EC2 window tests: the window test main in private network and mount
// namespaces (entered before any thread starts).
#include "support/LoopbackSshd.h"
#include "support/MotoServer.h"
#include "support/qt/WindowTestMain.h"

int main(int argc, char** argv) {
    if (Tarvelo::TestSupport::enterPrivateNamespaces().empty())
        Tarvelo::TestSupport::enterPrivateNetwork();
    return Tarvelo::TestSupport::runWindowTests(argc, argv);
}
