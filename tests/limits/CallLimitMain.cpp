// The version listings run real git against a listener on loopback: the
// program first enters a private network namespace with only loopback, where
// it can (as root), so nothing they start reaches past this machine.
#include "support/MotoServer.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    Tarvelo::TestSupport::enterPrivateNetwork();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
