// The CloudFormation pane's tests against moto_server: the window test main
// in a private network namespace (entered before any thread starts), so the
// real `aws` tool reaches only the local server.
#include "support/MotoServer.h"
#include "support/qt/WindowTestMain.h"

int main(int argc, char** argv) {
    Tarvelo::TestSupport::enterPrivateNetwork();
    return Tarvelo::TestSupport::runWindowTests(argc, argv);
}
