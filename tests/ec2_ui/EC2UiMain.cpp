// The EC2 window tests: a QApplication on the offscreen platform whose event
// loop is the main queue, in private network and mount namespaces.
#include "platform/MainQueue.h"
#include "platform/qt/QtMainQueue.h"
#include "support/LoopbackSshd.h"
#include "support/MotoServer.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    if (Tarvelo::TestSupport::enterPrivateNamespaces().empty())
        Tarvelo::TestSupport::enterPrivateNetwork();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    Tarvelo::MainQueue::install(std::make_shared<Tarvelo::QtMainQueue>());
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    Tarvelo::MainQueue::install(nullptr);
    return status;
}
