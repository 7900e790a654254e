// The body of a window test program's main: one QApplication for every
// test, offscreen unless a display was asked for and named as the
// application names itself, and the Qt main queue installed as the
// application does (a fixture may put a manual queue in front of it).
//
// tarvelo_qt_test_main is a main that only calls it. A program that enters
// private namespaces has a main of its own that enters them first (before
// the QApplication starts any thread) and then calls it; such a program
// links tarvelo_platform_qt itself.
#pragma once

#include "platform/MainQueue.h"
#include "platform/qt/QtMainQueue.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace Tarvelo::TestSupport {

inline int runWindowTests(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvelo Divozuved"));
    MainQueue::install(std::make_shared<QtMainQueue>());
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    MainQueue::install(nullptr);
    return status;
}

} // namespace Tarvelo::TestSupport
