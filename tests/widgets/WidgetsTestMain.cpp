// The test program's entry: one QApplication for every test, the Qt main
// queue installed as the application does, offscreen unless a display was
// asked for.
#include "WidgetsTestSupport.h"

#include "platform/qt/QtMainQueue.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // The last argument 0 keeps any QT_QPA_PLATFORM already set, so a display chosen in the
    // environment wins; otherwise the tests run offscreen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvelo Divozuved"));
    // The queue is installed before any test and removed after all of them, so work posted to the
    // main queue reaches the Qt event loop throughout the run.
    Tarvelo::MainQueue::install(std::make_shared<Tarvelo::QtMainQueue>());
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    Tarvelo::MainQueue::install(nullptr);
    return status;
}

namespace WidgetsTest {

// This turns the event loop in 10 ms slices until done holds, checking done once more at the
// deadline. Each round also flushes deferred deletes, so objects released with deleteLater are
// destroyed while polling.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// mkpath creates screenshots under the working directory when it is missing.
QString screenshotPath(const QString& name) {
    QDir dir(QDir::current());
    dir.mkpath(QStringLiteral("screenshots"));
    return dir.filePath(QStringLiteral("screenshots/") + name + QStringLiteral(".png"));
}

// The text must match exactly; nullptr lets callers such as ShownAlerts fall back to rejecting the
// box.
QAbstractButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

} // namespace WidgetsTest
