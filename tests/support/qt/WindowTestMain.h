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
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace Tarvelo::TestSupport {

// The offscreen screen the windows open on: 1280x800, the smallest the
// windows are made for, with the frame margins of a window manager.
inline void useSmallOffscreenScreen() {
    const char* platform = getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && std::strcmp(platform, "offscreen") != 0)
        return;
    char path[] = "/tmp/tarvelo-offscreen-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return;
    }
    close(fd);
    std::ofstream(path) << R"({"windowFrameMargins": true, "screens": [{"name": "Screen", "x": 0, "y": 0,)"
                        << R"( "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    setenv("QT_QPA_PLATFORM", (std::string("offscreen:configfile=") + path).c_str(), 1);
    static const std::string configFile = path;
    atexit([] { unlink(configFile.c_str()); });
}

inline int runWindowTests(int argc, char** argv) {
    useSmallOffscreenScreen();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvelo Divozuved"));
    MainQueue::install(std::make_shared<QtMainQueue>());
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    MainQueue::install(nullptr);
    return status;
}

} // namespace Tarvelo::TestSupport
