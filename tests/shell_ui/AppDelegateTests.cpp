// The application delegate: the index window with its menus, the tasks
// window brought forward by every task start, the updater switches, the
// help addresses and "New".
#include "ShellUiTestSupport.h"

#include "platform/UserDefaults.h"
#include "shell/ui/AppDelegate.h"
#include "shell/ui/IndexListViewController.h"

#include "tasks/BackgroundTask.h"
#include "tasks/ui/TasksWindowController.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"

#include <QMenuBar>

#include <mutex>

using namespace Tarvelo;
using ShellUiTest::pollUntil;

namespace {

class AppDelegateTest : public ShellUiTest::StoreEnvironment {
protected:
    void SetUp() override {
        ShellUiTest::StoreEnvironment::SetUp();
        // The tasks window on this test's store, and no old projects to import.
        Storyboard::registerFactory(taskFeedbackStoryboardName,
                                    [this](QWidget* parent) { return new TasksWindowController(parent, &stack()); });
        UserDefaults::setBool("qv1.import.projects", true);
        AppDelegate::setOpener([this](const std::string& address) {
            std::lock_guard<std::mutex> guard(mutex_);
            opened_.push_back(address);
        });
    }
    void TearDown() override {
        AppDelegate::setOpener(nullptr);
        Storyboard::unregister(taskFeedbackStoryboardName);
        ShellUiTest::StoreEnvironment::TearDown();
    }

    std::mutex mutex_;
    std::vector<std::string> opened_;
};

TEST_F(AppDelegateTest, LaunchShowsTheIndexWindowAndTaskStartsBringTheTasksWindowForward) {
    AppDelegate delegate(&stack());
    ASSERT_NE(delegate.taskFeedbackWindowController(), nullptr);
    EXPECT_FALSE(delegate.taskFeedbackWindow()->isVisible());

    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.indexWindow(), nullptr);
    EXPECT_TRUE(delegate.indexWindow()->isVisible());
    EXPECT_TRUE(SoftwareUpdater::shared().automaticallyChecksForUpdates());
    EXPECT_TRUE(SoftwareUpdater::shared().automaticallyDownloadsUpdates());
    QStringList menus;
    for (QAction* action : delegate.indexWindow()->menuBar()->actions())
        menus << action->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Window", "&Help"}));
    EXPECT_EQ(MainMenu::bar(), delegate.indexWindow()->menuBar());
    ASSERT_NE(IndexListViewController::shared(), nullptr);
    EXPECT_EQ(IndexListViewController::shared()->rootItem()->modelItems().size(), 2u);

    BackgroundTask::run(nullptr, [](const std::string&, const std::string&) {}, "Shell test task");
    EXPECT_TRUE(pollUntil([&] { return delegate.taskFeedbackWindow()->isVisible(); }));
    pollUntil([] { return !BackgroundTask::runningTasks().contains("Shell test task"); });
    ShellUiTest::screenshot(delegate.indexWindow(), QStringLiteral("application-index-window"));

    delegate.applicationWillTerminate();
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(AppDelegateTest, HelpActionsOpenTheirAddressSettings) {
    AppDelegate delegate(&stack());
    delegate.applicationDidFinishLaunching();
    QMenu* help = nullptr;
    for (QAction* action : delegate.indexWindow()->menuBar()->actions())
        if (action->text() == QStringLiteral("&Help"))
            help = action->menu();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->actions().size(), 7);

    struct Row {
        const char* name;
        const char* action;
        const char* setting;
        const char* value;
        bool opens;
    };
    const Row rows[] = {
        {"documentation", "openTarveloDocs", "help.documentation.address", "https://docs.example/docs/", true},
        {"issues", "openTarveloDivozuvedIssues", "help.issues.address", "https://issues.example/x", true},
        {"an invalid address opens nothing", "helpOnSlack", "help.community.address", "not an address", false},
        {"an empty address opens nothing", "openVideoTutorials", "help.videos.address", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::ScopedSetting setting(row.setting, row.value);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            opened_.clear();
        }
        QAction* entry = help->findChild<QAction*>(QString::fromLatin1(row.action));
        if (!entry)
            for (QAction* action : help->actions())
                if (action->objectName() == QString::fromLatin1(row.action))
                    entry = action;
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        std::lock_guard<std::mutex> guard(mutex_);
        EXPECT_EQ(opened_, row.opens ? std::vector<std::string>{row.value} : std::vector<std::string>{});
    }
}

TEST_F(AppDelegateTest, NewShowsTheWelcomePanel) {
    TarveloLib::JSONObject settings;
    settings.set("welcomeHidden", TarveloLib::JSONValue(true));
    UserDefaults::setValue("index.window.settings", TarveloLib::JSONValue(settings));
    AppDelegate delegate(&stack());
    delegate.applicationDidFinishLaunching();
    IndexViewController* content = delegate.indexWindow()->contentViewController();
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(pollUntil([&] { return content->welcomeContainerView()->isHidden(); }));
    delegate.newDocument();
    EXPECT_FALSE(content->welcomeHidden());
    EXPECT_FALSE(content->welcomeContainerView()->isHidden());
    EXPECT_EQ(delegate.indexWindow()->size(), QSize(1105, 652));
}

} // namespace
