// The window test programs' entry: one QApplication for every test, offscreen
// unless a display was asked for, and the Qt main queue installed as the
// application does (a fixture may put a manual queue in front of it).
#include "platform/qt/QtMainQueue.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvelo Divozuved"));
    Tarvelo::MainQueue::install(std::make_shared<Tarvelo::QtMainQueue>());
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    Tarvelo::MainQueue::install(nullptr);
    return status;
}
