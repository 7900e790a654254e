// The CloudFormation pane's tests against moto_server: a QApplication on the
// offscreen platform whose event loop is the main queue, in a private
// network namespace (entered before any thread starts), so the real `aws`
// tool reaches only the local server.
#include "platform/qt/QtMainQueue.h"
#include "support/MotoServer.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    Tarvelo::TestSupport::enterPrivateNetwork();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvelo Divozuved"));
    Tarvelo::MainQueue::install(std::make_shared<Tarvelo::QtMainQueue>());
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    Tarvelo::MainQueue::install(nullptr);
    return status;
}
