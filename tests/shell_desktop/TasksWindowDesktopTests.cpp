// The tasks window under a real window manager: minimised, it comes forward
// again (restored, raised, active) when "Window > Tasks" is chosen and when
// a task starts.
#include "DesktopSession.h"
#include "ShellUiTestSupport.h"

#include "platform/UserDefaults.h"
#include "shell/ui/AppDelegate.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ui/TasksWindowController.h"
#include "widgets/Storyboard.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

using namespace Tarvelo;
using ShellUiTest::pollUntil;

namespace {

// SetUp and TearDown both check the desktop reason: a skip in SetUp returns before the store
// environment is set up, so TearDown must not tear it down either.
class TasksWindowDesktopTest : public ShellUiTest::StoreEnvironment {
protected:
    void SetUp() override {
        if (!TestSupport::desktopUnavailableReason().empty())
            GTEST_SKIP() << TestSupport::desktopUnavailableReason();
        ShellUiTest::StoreEnvironment::SetUp();
        // Registered after the store environment is set up, since the factory reads its stack.
        Storyboard::registerFactory(taskFeedbackStoryboardName,
                                    [this](QWidget* parent) { return new TasksWindowController(parent, &stack()); });
        UserDefaults::setBool("qv1.import.projects", true);
    }
    void TearDown() override {
        if (!TestSupport::desktopUnavailableReason().empty())
            return;
        Storyboard::unregister(taskFeedbackStoryboardName);
        ShellUiTest::StoreEnvironment::TearDown();
    }
};

// Looks only in the top-level menu titled "&Window" and matches the title exactly, mnemonic
// included; null when either is missing.
QAction* windowMenuAction(QMainWindow* window, const QString& title) {
    for (QAction* menu : window->menuBar()->actions())
        if (menu->menu() && menu->text() == QStringLiteral("&Window"))
            for (QAction* action : menu->menu()->actions())
                if (action->text() == title)
                    return action;
    return nullptr;
}

TEST_F(TasksWindowDesktopTest, AMinimisedTasksWindowComesForward) {
    AppDelegate delegate(&stack());
    delegate.applicationDidFinishLaunching();
    QWidget* tasks = delegate.taskFeedbackWindow();
    ASSERT_NE(tasks, nullptr);
    delegate.showTasksWindow();
    ASSERT_TRUE(pollUntil([&] { return tasks->isVisible() && QApplication::activeWindow() == tasks; },
                          std::chrono::seconds(10)));

    // Waits until the window is both minimised and no longer active, so that inFront cannot pass
    // on the state from before.
    auto minimise = [&] {
        tasks->showMinimized();
        return pollUntil([&] { return tasks->isMinimized() && QApplication::activeWindow() != tasks; },
                         std::chrono::seconds(10));
    };
    // Coming forward means all three at once: restored, visible and the active window.
    auto inFront = [&] {
        return pollUntil([&] { return !tasks->isMinimized() && tasks->isVisible() &&
                                      QApplication::activeWindow() == tasks; },
                         std::chrono::seconds(10));
    };

    // "Window > Tasks" from the index window.
    ASSERT_TRUE(minimise());
    // The action comes from the index window's bar, not the tasks window's, so bringing the tasks
    // window forward crosses windows.
    QAction* menuTasks = windowMenuAction(delegate.indexWindow(), QStringLiteral("&Tasks"));
    ASSERT_NE(menuTasks, nullptr);
    menuTasks->trigger();
    EXPECT_TRUE(inFront()) << "Window > Tasks leaves the tasks window minimised";

    // A task that starts.
    ASSERT_TRUE(minimise());
    // A task with an empty body: only its start should bring the window forward.
    BackgroundTask::run(nullptr, [](const std::string&, const std::string&) {}, "Desktop test task");
    EXPECT_TRUE(inFront()) << "a task start leaves the tasks window minimised";
    // Not asserted; it waits with the default timeout so the task is gone before the screenshot
    // and the termination.
    pollUntil([] { return !BackgroundTask::runningTasks().contains("Desktop test task"); });
    ShellUiTest::screenshot(tasks, QStringLiteral("tasks-window-restored"));
    delegate.applicationWillTerminate();
}

} // namespace
