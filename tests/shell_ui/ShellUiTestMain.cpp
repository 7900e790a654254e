// The test program's entry: one QApplication for every test, the Qt main
// queue installed as the application does, offscreen unless a display was
// asked for.
#include "ShellUiTestSupport.h"

#include "platform/qt/QtMainQueue.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>

#include <cstdlib>

int main(int argc, char** argv) {
    // Passing 0 as the overwrite flag keeps any QT_QPA_PLATFORM already set, so a real display can
    // be chosen; it must run before QApplication picks its platform plugin.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvelo Divozuved"));
    Tarvelo::MainQueue::install(std::make_shared<Tarvelo::QtMainQueue>());
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    // Clears the queue while the application still exists, before it is destroyed at return.
    Tarvelo::MainQueue::install(nullptr);
    return status;
}

namespace ShellUiTest {

// Spins the event loop in slices of up to 10 ms until done holds, then checks once more at the
// deadline so a late success still counts.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents alone does not run deleteLater requests, so they are flushed on each pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

QString screenshot(QWidget* widget, const QString& name) {
    QDir dir(QDir::current());
    dir.mkpath(QStringLiteral("screenshots"));
    QString path = dir.filePath(QStringLiteral("screenshots/") + name + QStringLiteral(".png"));
    // The save result is not checked; the path is returned either way.
    widget->grab().save(path);
    return path;
}

void StoreEnvironment::SetUp() {
    defaults_ = std::make_unique<Tarvelo::TestSupport::ScopedSetting>("userdefaults.path",
                                                                      folder_.file("userdefaults.json"));
    statistics_ = std::make_unique<Tarvelo::TestSupport::ScopedSetting>("statistics.base.address", "");
    stack_ = std::make_unique<Tarvelo::CoreDataStack>(folder_.file("store/Model.sqlite"));
}

void StoreEnvironment::TearDown() {
    // Deferred deletions run first, so objects waiting for deletion go away before the store.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Resets run in reverse order of SetUp.
    stack_.reset();
    statistics_.reset();
    defaults_.reset();
}

void StoreEnvironment::reopenStore() {
    // The old stack is destroyed before a new one opens the same file.
    stack_.reset();
    stack_ = std::make_unique<Tarvelo::CoreDataStack>(folder_.file("store/Model.sqlite"));
}

} // namespace ShellUiTest
