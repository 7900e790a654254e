// The application delegate: the index window with its menus, the tasks
// window brought forward by every task start, the updater switches, the
// help addresses, "New", and the quit that a failed save stops.
#include "ShellUiTestSupport.h"

#include "platform/UserDefaults.h"
#include "shell/ui/AppDelegate.h"
#include "shell/ui/IndexListViewController.h"
#include "shell/ui/WelcomeViewController.h"
#include "shell/IndexTree.h"
#include "support/StoreFaults.h"

#include "tasks/BackgroundTask.h"
#include "tasks/ui/TasksWindowController.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"
#include "widgets/DirtyLittleViewController.h"
#include "widgets/Extensions.h"
#include "widgets/WindowMenus.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <QMenuBar>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <thread>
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

    // Editor windows with these titles, shown, and their panes (null where
    // a window could not be made; a failure is recorded then).
    struct ShownEditors {
        std::vector<std::unique_ptr<ProjectEditorWindowController>> windows;
        std::vector<DirtyLittleViewController*> panes;
        bool complete() const {
            return std::find(panes.begin(), panes.end(), nullptr) == panes.end();
        }
    };
    static ShownEditors showEditors(const std::vector<const char*>& titles) {
        ShownEditors shown;
        for (const char* title : titles) {
            shown.windows.emplace_back(Storyboard::instantiate<ProjectEditorWindowController>("ProjectEditor"));
            DirtyLittleViewController* pane = nullptr;
            if (ProjectEditorWindowController* window = shown.windows.back().get()) {
                window->setWindowTitle(QString::fromUtf8(title));
                window->show();
                pane = qobject_cast<DirtyLittleViewController*>(window->contentViewController());
            }
            EXPECT_NE(pane, nullptr) << title;
            shown.panes.push_back(pane);
        }
        return shown;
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
    // The keyboard is where a new project begins: this panel lists no
    // templates (no catalogue here), so on their filter field.
    auto* welcome = content->findChild<WelcomeViewController*>();
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(delegate.indexWindow()->focusWidget(), welcome->createProjectFilterField());
}

QStringList menuTitles(QMainWindow* window) {
    QStringList titles;
    for (QAction* action : window->menuBar()->actions())
        titles << action->text();
    return titles;
}

// Editor windows and the tasks window carry the shared menus in bars of their
// own; Ctrl+W closes the window that has the focus, asking first when its
// editor is dirty, and leaves the other windows alone.
TEST_F(AppDelegateTest, EveryWindowHasItsOwnMenusAndCtrlWClosesTheFocusedOne) {
    AppDelegate delegate(&stack());
    delegate.applicationDidFinishLaunching();
    auto* tasks = qobject_cast<QMainWindow*>(delegate.taskFeedbackWindow());
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(menuTitles(tasks), (QStringList{"&File", "Tasks", "&Window", "&Help"}));

    auto* editor = Storyboard::instantiate<ProjectEditorWindowController>("ProjectEditor");
    ASSERT_NE(editor, nullptr);
    QMenu projectMenu(QStringLiteral("Project"));
    editor->setMenu(&projectMenu);
    editor->setWindowTitle(QStringLiteral("Hello"));
    editor->show();
    EXPECT_EQ(menuTitles(editor), (QStringList{"&File", "Project", "&Window", "&Help"}));
    EXPECT_EQ(menuTitles(delegate.indexWindow()), (QStringList{"&File", "&Window", "&Help"}))
        << "the index window keeps its own bar";

    auto* pane = qobject_cast<DirtyLittleViewController*>(editor->contentViewController());
    ASSERT_NE(pane, nullptr);
    pane->setIsDirty(true);
    editor->activateWindow();
    ASSERT_TRUE(pollUntil([&] { return QApplication::activeWindow() == editor; }));
    QTest::keyClick(editor, Qt::Key_W, Qt::ControlModifier);
    ASSERT_NE(pane->closeSheet(), nullptr) << "a dirty editor asks before it closes";
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(delegate.indexWindow()->isVisible());
    QPointer<QMessageBox> sheet = pane->closeSheet();
    ShellUiTest::screenshot(editor, QStringLiteral("editor-window-close-question"));
    ASSERT_TRUE(sheet);
    for (QAbstractButton* button : sheet->buttons())
        if (button->text() == QStringLiteral("Don't Save"))
            button->click();
    ASSERT_TRUE(pollUntil([&] { return !editor->isVisible(); }));
    EXPECT_TRUE(delegate.indexWindow()->isVisible());

    // In the index window Ctrl+W closes the index window.
    delegate.indexWindow()->activateWindow();
    ASSERT_TRUE(pollUntil([&] { return QApplication::activeWindow() == delegate.indexWindow(); }));
    QTest::keyClick(delegate.indexWindow(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(delegate.indexWindow()->isVisible());
    delete editor;
}

// Closing the last window or choosing Quit while a task runs asks first.
TEST_F(AppDelegateTest, QuittingWithARunningTaskAsksFirst) {
    AppDelegate delegate(&stack());
    delegate.applicationDidFinishLaunching();
    auto release = std::make_shared<std::atomic<bool>>(false);
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { *flag = true; }
    } releaseAtEnd{release};
    BackgroundTask::run(nullptr, [release](const std::string&, const std::string&) {
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }, "Quit test task");
    ASSERT_TRUE(pollUntil([] { return BackgroundTask::runningTasks().contains("Quit test task"); }));
    delegate.taskFeedbackWindow()->hide();

    TestSupport::AlertRecorder alerts(kFirstButtonAnswer + 1);  // "Cancel"
    // Quit: asked, and "Cancel" keeps everything open.
    delegate.quit();
    ASSERT_EQ(alerts.requests().size(), 1u);
    EXPECT_EQ(alerts.requests()[0].message, "1 task is still running. Quit anyway?");
    EXPECT_EQ(alerts.requests()[0].buttons, (QStringList{"Quit", "Cancel"}));
    EXPECT_TRUE(delegate.indexWindow()->isVisible());

    // Closing the last window asks the same; "Cancel" keeps it open.
    EXPECT_FALSE(delegate.indexWindow()->close());
    EXPECT_EQ(alerts.requests().size(), 2u);
    EXPECT_TRUE(delegate.indexWindow()->isVisible());

    // "Quit" lets it close.
    alerts.setAnswer(kFirstButtonAnswer);
    EXPECT_TRUE(delegate.indexWindow()->close());
    EXPECT_EQ(alerts.requests().size(), 3u);

    // With no task running nothing is asked.
    *release = true;
    ASSERT_TRUE(pollUntil([] { return BackgroundTask::runningTasks().names().empty(); }));
    delegate.showIndexWindow();
    EXPECT_TRUE(delegate.indexWindow()->close());
    EXPECT_EQ(alerts.requests().size(), 3u);
    EXPECT_EQ(AppDelegate::runningTasksQuestion(3), "3 tasks are still running. Quit anyway?");
}

// Quit asks every editor with unsaved changes, one after the other, before
// any window closes; a "Cancel" asks no further and leaves every window open
// and every change unsaved. (The windows close once the application's loop
// quits; the project editor's tests run that loop.)
TEST_F(AppDelegateTest, QuitAsksEveryUnsavedEditorBeforeAnyWindowCloses) {
    struct Row {
        const char* name;
        int answer;
        std::vector<std::string> asked;
        bool dirtyAfter;
    };
    const std::vector<Row> rows = {
        {"Cancel on the first asks no further", kFirstButtonAnswer + 1,
         {"Do you want to save the changes to \"Second\"?"}, true},
        {"Don't Save asks every one", kFirstButtonAnswer + 2,
         {"Do you want to save the changes to \"Second\"?", "Do you want to save the changes to \"First\"?"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppDelegate delegate(&stack());
        delegate.applicationDidFinishLaunching();
        ShownEditors shown = showEditors({"First", "Clean", "Second"});
        ASSERT_TRUE(shown.complete());
        const auto& editors = shown.windows;
        const auto& panes = shown.panes;
        panes[0]->setIsDirty(true);
        panes[2]->setIsDirty(true);
        // The active editor is asked first.
        editors[2]->activateWindow();
        ASSERT_TRUE(pollUntil([&] { return QApplication::activeWindow() == editors[2].get(); }));

        std::vector<std::string> asked;
        bool everyWindowShownWhenAsked = true;
        Alert::setResponder([&](const AlertRequest& request) -> std::optional<int> {
            asked.push_back(request.message.toStdString());
            everyWindowShownWhenAsked = everyWindowShownWhenAsked && delegate.indexWindow()->isVisible();
            for (const auto& editor : editors)
                everyWindowShownWhenAsked = everyWindowShownWhenAsked && editor->isVisible();
            return row.answer;
        });
        delegate.quit();
        EXPECT_TRUE(pollUntil(
            [&] { return asked.size() >= row.asked.size() && panes[0]->isDirty() == row.dirtyAfter; }));
        QCoreApplication::processEvents();
        Alert::setResponder(nullptr);
        EXPECT_EQ(asked, row.asked);
        EXPECT_TRUE(everyWindowShownWhenAsked) << "a window closed before a question";
        EXPECT_EQ(panes[0]->isDirty(), row.dirtyAfter);
        EXPECT_EQ(panes[2]->isDirty(), row.dirtyAfter);
        if (row.dirtyAfter) {
            EXPECT_TRUE(delegate.indexWindow()->isVisible());
        }
    }
}

// A window the user changes again while another window asks (after its
// own question was answered) is asked again before the quit goes on: no
// window closes while one holds changes nobody answered for. A window
// that stayed as answered is not asked twice.
TEST_F(AppDelegateTest, QuitAsksAgainOnlyAboutAWindowChangedAfterItAnswered) {
    AppDelegate delegate(&stack());
    delegate.applicationDidFinishLaunching();
    ShownEditors shown = showEditors({"First", "Second"});
    ASSERT_TRUE(shown.complete());
    const auto& editors = shown.windows;
    const auto& panes = shown.panes;
    for (DirtyLittleViewController* pane : panes)
        pane->setIsDirty(true);
    editors[1]->activateWindow();
    ASSERT_TRUE(pollUntil([&] { return QApplication::activeWindow() == editors[1].get(); }));

    const std::string first = "Do you want to save the changes to \"First\"?";
    const std::string second = "Do you want to save the changes to \"Second\"?";
    std::vector<std::string> asked;
    Alert::setResponder([&](const AlertRequest& request) -> std::optional<int> {
        asked.push_back(request.message.toStdString());
        // While "First" asks, the user types on in "Second", answered already.
        if (asked.back() == first && std::count(asked.begin(), asked.end(), first) == 1)
            panes[1]->setIsDirty(true);
        return kFirstButtonAnswer + 2;  // "Don't Save"
    });
    delegate.quit();
    EXPECT_TRUE(pollUntil([&] { return asked.size() >= 3 && !panes[0]->isDirty() && !panes[1]->isDirty(); }));
    pollUntil([] { return false; }, std::chrono::milliseconds(100));
    Alert::setResponder(nullptr);
    EXPECT_EQ(asked, (std::vector<std::string>{second, first, second}));
    EXPECT_FALSE(panes[0]->isDirty());
    EXPECT_FALSE(panes[1]->isDirty());
}

// A task started while an editor's save question is up (a deploy from
// another window) is asked about right before the quit would end it; one
// the user already let go is not asked about twice.
TEST_F(AppDelegateTest, QuitAsksAboutATaskStartedWhileASaveQuestionWasUp) {
    struct Row {
        const char* name;
        bool runningBefore;                // a task runs when Quit is chosen
        bool startedDuringQuestion;        // another starts while the save question is up
        std::vector<int> taskAnswers;      // to the task questions, in order
        std::vector<std::string> asked;
        bool quits;
    };
    const std::string oneTask = "1 task is still running. Quit anyway?";
    const std::string twoTasks = "2 tasks are still running. Quit anyway?";
    const std::string save = "Do you want to save the changes to \"Edited\"?";
    const int cancel = kFirstButtonAnswer + 1;
    const std::vector<Row> rows = {
        {"started during the question, Cancel", false, true, {cancel}, {save, oneTask}, false},
        {"started during the question, Quit", false, true, {kFirstButtonAnswer}, {save, oneTask}, true},
        {"one more beside one let go", true, true, {kFirstButtonAnswer, cancel}, {oneTask, save, twoTasks}, false},
        {"only the one let go", true, false, {kFirstButtonAnswer}, {oneTask, save}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppDelegate delegate(&stack());
        delegate.applicationDidFinishLaunching();
        delegate.taskFeedbackWindow()->hide();
        std::unique_ptr<ProjectEditorWindowController> editor(
            Storyboard::instantiate<ProjectEditorWindowController>("ProjectEditor"));
        ASSERT_NE(editor, nullptr);
        editor->setWindowTitle(QStringLiteral("Edited"));
        editor->show();
        auto* pane = qobject_cast<DirtyLittleViewController*>(editor->contentViewController());
        ASSERT_NE(pane, nullptr);
        pane->setIsDirty(true);
        std::vector<std::string> started;
        if (row.runningBefore) {
            ASSERT_TRUE(BackgroundTask::begin(nullptr, "Running before"));
            started.push_back("Running before");
        }

        std::vector<std::string> asked;
        size_t taskQuestions = 0;
        Alert::setResponder([&](const AlertRequest& request) -> std::optional<int> {
            asked.push_back(request.message.toStdString());
            if (request.message.toStdString() != save)
                return taskQuestions < row.taskAnswers.size() ? row.taskAnswers[taskQuestions++] : cancel;
            if (row.startedDuringQuestion && BackgroundTask::begin(nullptr, "Started during the question"))
                started.push_back("Started during the question");
            return kFirstButtonAnswer + 2;  // "Don't Save"
        });
        delegate.quit();
        EXPECT_TRUE(pollUntil([&] { return asked.size() >= row.asked.size() && !pane->isDirty(); }));
        QCoreApplication::processEvents();
        Alert::setResponder(nullptr);
        EXPECT_EQ(asked, row.asked);
        if (!row.quits) {
            EXPECT_TRUE(delegate.indexWindow()->isVisible());
        }
        for (const std::string& name : started)
            BackgroundTask::reportFinished(TaskResult::success(), name);
        ASSERT_TRUE(pollUntil([] { return BackgroundTask::runningTasks().names().empty(); }));
    }
}

} // namespace

// A change the store cannot save (another program holds the file locked,
// the disk is full) is said on the index window and stays in the outline.
// Quit and the close of the last window then say why and stop: the
// application stays with the change. Once the cause is gone, Quit saves it
// and ends.
TEST_F(AppDelegateTest, AChangeTheStoreCannotSaveIsSaidAndQuitStopsUntilItIsSaved) {
    using Kind = TestSupport::StoreFault::Kind;
    for (Kind kind : {Kind::heldLock, Kind::fullDisk}) {
        TestSupport::StoreFault fault(kind);
        SCOPED_TRACE(fault.name());
        const std::string folder = fault.folder(folder_.file(kind == Kind::heldLock ? "locked" : "full"));
        if (folder.empty()) {
            std::cout << "[  SKIPPED ] " << fault.name() << ": " << fault.skipped() << std::endl;
            continue;
        }
        const std::string path = folder + "/Model.sqlite";
        stack_ = std::make_unique<CoreDataStack>(path);
        {
            AppDelegate delegate(&stack());
            delegate.applicationDidFinishLaunching();
            delegate.taskFeedbackWindow()->hide();
            IndexListViewController* index = IndexListViewController::shared();
            ASSERT_NE(index, nullptr);
            ProjectItem* project = ProjectItem::makeForPackage(context(), "/src/kept", "Kept");
            SectionItem::projectsSection(context())->insertModelItem(project, 0);
            stack().saveContext();

            TestSupport::AlertRecorder alerts;
            ASSERT_EQ(fault.start(path), "");
            index->groupWithOutlineItems({project});
            const std::string sentence = "The application's data file " + path + " could not be saved: " + fault.cause();
            ASSERT_EQ(alerts.requests().size(), 1u);
            EXPECT_EQ(alerts.requests()[0].message.toStdString(), sentence);
            EXPECT_EQ(alerts.requests()[0].informativeText, "The changes are kept here and go with the next save.");
            EXPECT_TRUE(alerts.requests()[0].sheet);
            EXPECT_EQ(alerts.requests()[0].window, delegate.indexWindow());
            ASSERT_NE(project->group(), nullptr);
            EXPECT_EQ(project->group()->groupName(), std::string(IndexTree::newGroupName)) << "the outline keeps it";
            EXPECT_TRUE(context().hasChanges());

            // Quit, run in the application's loop (a quit that goes ahead
            // closes every window there), and the close of the last window:
            // said, and stopped.
            auto quitInTheLoop = [&delegate] {
                QObject turn; // takes the loop's end along when it goes
                QTimer::singleShot(0, &turn, [&delegate, &turn] {
                    delegate.quit();
                    QTimer::singleShot(0, &turn, [] { QCoreApplication::exit(); });
                });
                QApplication::exec();
            };
            const std::string stays =
                "The application stays open so that the changes are not lost. Quit again once the cause is mended.";
            quitInTheLoop();
            ASSERT_EQ(alerts.requests().size(), 2u);
            EXPECT_EQ(alerts.requests()[1].message.toStdString(), sentence);
            EXPECT_EQ(alerts.requests()[1].informativeText.toStdString(), stays);
            EXPECT_TRUE(delegate.indexWindow()->isVisible());
            EXPECT_FALSE(delegate.indexWindow()->close());
            ASSERT_EQ(alerts.requests().size(), 3u);
            EXPECT_EQ(alerts.requests()[2].informativeText.toStdString(), stays);
            EXPECT_TRUE(delegate.indexWindow()->isVisible());
            EXPECT_TRUE(context().hasChanges());

            fault.end();
            quitInTheLoop();
            EXPECT_EQ(alerts.requests().size(), 3u);
            EXPECT_FALSE(context().hasChanges());
            EXPECT_FALSE(delegate.indexWindow()->isVisible()) << "the quit went ahead";
        }
        // The file holds the change.
        reopenStore();
        CoreDataStack check(path);
        std::vector<std::string> groups;
        for (GroupItem* group : check.context().fetch<GroupItem>())
            if (objectAs<SectionItem>(group) == nullptr && objectAs<RootItem>(group) == nullptr)
                groups.push_back(group->groupName().value_or("") + ": " + outlineName(group->modelItems().at(0)));
        EXPECT_EQ(groups, std::vector<std::string>{std::string(IndexTree::newGroupName) + ": Kept"});
    }
}
