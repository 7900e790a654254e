// The real-sshd deployment tests run in their own network and mount
// namespaces: nothing they start is reachable from outside, and the server
// root's mounts vanish with the process.
#include "support/LoopbackSshd.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    Tarvelo::TestSupport::enterPrivateNamespaces();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
