// The EC2 end-to-end tests run in private network and mount namespaces: the
// aws tool reaches only moto_server on loopback and ssh only the loopback
// sshd, whatever address an instance was given.
#include "support/LoopbackSshd.h"
#include "support/MotoServer.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (Tarvelo::TestSupport::enterPrivateNamespaces().empty())
        Tarvelo::TestSupport::enterPrivateNetwork();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
