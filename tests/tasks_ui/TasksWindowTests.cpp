// The tasks window, offscreen: rows, spinners, copying, logs, purges, the
// context-menu selection rules, a failed save of the history and the alert
// of a store that cannot be opened.
#include "tasks/ui/TasksWindowController.h"

#include "store/CoreDataStack.h"
#include "platform/Settings.h"
#include "store/StoreError.h"
#include "support/StoreFaults.h"
#include "support/qt/QtTestSupport.h"
#include "tasks/BackgroundTask.h"
#include "tasks/TaskFeedbackDataSource.h"
#include "tasks/TaskGroupHistory.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/TarveloError.h"
#include "widgets/Storyboard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

using namespace Tarvelo;
namespace fs = std::filesystem;

namespace {

// Answers no menu, like the history, and counts the questions.
class CountingMenuDelegate : public MenuOutlineViewDelegate {
public:
    int asked = 0;
    QMenu* menuForItem(QTreeView*, const QModelIndex&) override {
        ++asked;
        return nullptr;
    }
};

class TasksWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousHandler_ = CoreDataStack::setUnresolvedErrorHandler([](const std::string& message) {
            ADD_FAILURE() << message;
        });
        stack_ = std::make_unique<CoreDataStack>(store_.file("Model.sqlite"));
    }
    void TearDown() override {
        window_.reset();
        TestSupport::drainMainQueue();
        stack_.reset();
        CoreDataStack::setUnresolvedErrorHandler(previousHandler_);
    }

    TasksWindowController& window() {
        if (!window_) {
            window_ = std::make_unique<TasksWindowController>(nullptr, stack_.get());
            window_->show();
            settle();
        }
        return *window_;
    }
    TaskFeedbackViewController& controller() { return *window().contentViewController(); }
    TasksOutlineView& outline() { return *controller().outlineView(); }
    TaskOutlineModel& model() { return *controller().model(); }

    // Lets queued history work, batched rows and painting happen.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            TestSupport::drainMainQueue();
            if (window_ && controller().model() && model().hasPendingRows())
                model().publishPendingRows();
            QApplication::processEvents();
        }
    }

    // A task as the task machinery runs it: begin, output, end.
    void startTask(const std::string& name) {
        ASSERT_TRUE(BackgroundTask::begin(nullptr, name));
        settle();
    }
    void output(const std::string& name, const std::string& text) {
        BackgroundTask::reportProgress(text, true, name);
        settle();
    }
    void finish(const std::string& name, TaskResult result = TaskResult::success()) {
        BackgroundTask::reportFinished(std::move(result), name);
        settle();
    }

    std::string text(const QModelIndex& index, int column) {
        return model().index(index.row(), column, index.parent()).data().toString().toStdString();
    }
    QModelIndex run(int row) { return model().index(row, 0); }
    QModelIndex line(int runRow, int row) { return model().index(row, 0, run(runRow)); }

    void select(const std::vector<QModelIndex>& rows) {
        outline().selectionModel()->clearSelection();
        for (const QModelIndex& row : rows)
            outline().selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    std::string clipboardText() { return QApplication::clipboard()->text().toStdString(); }

    TestSupport::TestHome home_;
    TestSupport::TemporaryFolder store_{"tarvelo-tasks-ui"};
    TestSupport::ScopedManualMainQueue mainQueue_;
    std::unique_ptr<CoreDataStack> stack_;
    std::unique_ptr<TasksWindowController> window_;
    CoreDataStack::UnresolvedErrorHandler previousHandler_;
};

TEST_F(TasksWindowTest, RunsAndLinesShowNewestFirst) {
    window();
    startTask("UI Older");
    output("UI Older", "first\nsecond\n");
    finish("UI Older");
    startTask("UI Newer");
    output("UI Newer", "only\n");
    finish("UI Newer", TaskResult::failureWith(std::runtime_error("it broke")));

    ASSERT_EQ(model().rowCount(), 2);
    EXPECT_EQ(text(run(0), 1), "UI Newer");
    EXPECT_EQ(text(run(0), 0), "Failure");
    EXPECT_EQ(text(run(1), 1), "UI Older");
    EXPECT_EQ(text(run(1), 0), "Success");
    TaskGroup* older = controller().dataSource().taskAt(1);
    EXPECT_EQ(text(run(1), 2), TaskOutlineModel::timeText(*older->endTimeStamp()).toStdString());

    ASSERT_EQ(model().rowCount(run(1)), 2);
    EXPECT_EQ(text(line(1, 0), 1), "second");
    EXPECT_EQ(text(line(1, 1), 1), "first");
    EXPECT_EQ(text(line(1, 0), 0), "");
    // A failed run's newest line is the error.
    ASSERT_EQ(model().rowCount(run(0)), 2);
    EXPECT_EQ(text(line(0, 0), 1), "it broke");
    EXPECT_EQ(text(line(0, 1), 1), "only");
    // New runs open at once.
    EXPECT_TRUE(outline().isExpanded(run(0)));
    EXPECT_TRUE(outline().isExpanded(run(1)));
}

TEST_F(TasksWindowTest, ARunningRunShowsASpinnerUntilItEnds) {
    window();
    startTask("UI Spinner");
    output("UI Spinner", "working\n");
    outline().viewport()->repaint();
    TaskGroup* group = controller().dataSource().taskAt(0);
    const std::string key = group->objectID().uriRepresentation();
    ASSERT_EQ(controller().dataSource().progressMap().count(key), 1u);
    EXPECT_TRUE(controller().dataSource().progressMap().at(key)->isAnimating());
    EXPECT_EQ(outline().animatingSpinnerCount(), 1u);
    EXPECT_TRUE(run(0).data(ProgressTextFieldCell::spinnerRole).isValid());
    EXPECT_EQ(text(run(0), 0), "");
    EXPECT_EQ(text(run(0), 2), TaskOutlineModel::timeText(*group->startTimeStamp()).toStdString());

    finish("UI Spinner");
    outline().viewport()->repaint();
    EXPECT_TRUE(controller().dataSource().progressMap().empty());
    EXPECT_EQ(outline().animatingSpinnerCount(), 0u);
    EXPECT_EQ(text(run(0), 0), "Success");
}

TEST_F(TasksWindowTest, CopyLinesGoesFromTheBottomRowUp) {
    window();
    startTask("UI Copy");
    output("UI Copy", "one\ntwo\nthree\n");
    finish("UI Copy");
    // The run row and its three lines (shown three, two, one).
    select({run(0), line(0, 0), line(0, 1), line(0, 2)});
    controller().copySelectedLines();
    EXPECT_EQ(clipboardText(), "one\ntwo\nthree\nUI Copy\n");

    // Two lines only, through the standard copy.
    select({line(0, 0), line(0, 2)});
    controller().copy();
    EXPECT_EQ(clipboardText(), "one\nthree\n");

    // Lines of a collapsed run are still selected, and copied.
    select({run(0), line(0, 1)});
    outline().collapse(run(0));
    controller().copySelectedLines();
    EXPECT_EQ(clipboardText(), "two\nUI Copy\n");
    outline().expand(run(0));

    // Nothing selected: the clipboard stays as it was, and the buttons that
    // act on the selection wait for one, saying so.
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    outline().selectionModel()->clearSelection();
    controller().copySelectedLines();
    EXPECT_EQ(clipboardText(), "kept");
    // Each command on the selection, as its button and as its entry in the
    // window's "Tasks" menu: both wait for a selection and say so.
    const QString why = QStringLiteral("Select a task or some of its lines in the list first.");
    struct Command {
        const char* button;
        const char* menuEntry;
    };
    const Command commands[] = {
        {"copySelectedLines", "Copy Lines"}, {"copySelectedTask", "Copy Task Log"}, {"openTaskLog", "Open Log"}};
    EXPECT_TRUE(window().tasksMenu()->toolTipsVisible());
    for (const Command& command : commands) {
        SCOPED_TRACE(command.menuEntry);
        auto* button = controller().findChild<QPushButton*>(QString::fromLatin1(command.button));
        ASSERT_NE(button, nullptr);
        QAction* entry = nullptr;
        for (QAction* action : window().tasksMenu()->actions())
            if (action->text() == QString::fromUtf8(command.menuEntry))
                entry = action;
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), why);
        EXPECT_FALSE(entry->isEnabled());
        EXPECT_EQ(entry->toolTip(), why);
        // The menu entry does nothing while disabled (no beep, no copy).
        entry->trigger();
        settle();
        EXPECT_EQ(clipboardText(), "kept");

        select({line(0, 1)});
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), QString());
        EXPECT_TRUE(entry->isEnabled());
        outline().selectionModel()->clearSelection();
        EXPECT_FALSE(entry->isEnabled());
    }
    QMenu* menu = window().tasksMenu();
    menu->popup(window().mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(TestSupport::pollUntil([&] { return menu->isVisible(); }));
    TestSupport::screenshot(menu, QStringLiteral("tasks-menu-nothing-selected"));
    menu->close();

    // The menu entry acts as its button does.
    select({line(0, 1)});
    controller().copyLinesAction()->trigger();
    EXPECT_EQ(clipboardText(), "two\n");
}

TEST_F(TasksWindowTest, CopyTaskLogCopiesTheWholeLogOfTheSelectedLinesRun) {
    window();
    startTask("UI Log");
    output("UI Log", "alpha\r\nbeta\n");
    finish("UI Log");
    select({line(0, 1)});
    controller().copySelectedTask();
    // Read off the GUI thread: the clipboard takes the log when it is in.
    EXPECT_EQ(controller().logCopiesUnderWay(), 1);
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return controller().logCopiesUnderWay() == 0; }));
    EXPECT_EQ(clipboardText(), "UI Log\nalpha\nbeta\n");

    // A run whose log is gone: a beep, the clipboard stays.
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    fs::remove(*controller().dataSource().taskAt(0)->logName());
    controller().copySelectedTask();
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return controller().logCopiesUnderWay() == 0; }));
    EXPECT_EQ(clipboardText(), "kept");
}

// A line of megabytes (a tool's answer, a path) is shown elided, so the view
// lays it out at once; the log keeps the whole line.
TEST_F(TasksWindowTest, AHugeLineIsShownElidedAndLoggedWhole) {
    window();
    startTask("UI Huge");
    const std::string value = "begin" + std::string(4 << 20, 'v') + "end";
    output("UI Huge", "Failure: " + value + "\n");
    finish("UI Huge");
    ASSERT_EQ(model().rowCount(run(0)), 1);
    const std::string shown = text(line(0, 0), 1);
    EXPECT_LE(shown.size(), 400u);
    EXPECT_EQ(shown.rfind("Failure: beginvvv", 0), 0u) << shown.substr(0, 40);
    EXPECT_EQ(shown.substr(shown.size() - 6), "vvvend");
    outline().viewport()->repaint();

    select({line(0, 0)});
    controller().copySelectedTask();
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return controller().logCopiesUnderWay() == 0; }));
    EXPECT_EQ(clipboardText(), "UI Huge\nFailure: " + value + "\n");
}

// Open Log hands each selected run's log once to the desktop's opener, found
// along PATH (here the recording stand-in); without one on PATH, one alert
// names the missing program, its package and the setting, however many logs
// were selected.
TEST_F(TasksWindowTest, OpenTaskLogOpensEachSelectedRunsLogOnce) {
    window();
    for (const char* name : {"UI Open A", "UI Open B"}) {
        startTask(name);
        output(name, "x\ny\n");
        finish(name);
    }
    select({line(0, 0), line(0, 1), line(1, 0)});
    std::vector<std::string> expected = {*controller().dataSource().taskAt(0)->logName(),
                                         *controller().dataSource().taskAt(1)->logName()};
    std::sort(expected.begin(), expected.end());

    home_.installStandin("xdg-open");
    TestSupport::TemporaryFolder noOpener{"tarvelo-tasks-no-opener"};
    for (const bool openerInstalled : {true, false}) {
        SCOPED_TRACE(openerInstalled ? "xdg-open on PATH" : "no xdg-open on PATH");
        TestSupport::ScopedEnvironment path(
            "PATH", openerInstalled ? home_.binFolder() + ":/usr/bin:/bin" : noOpener.path());
        TestSupport::AlertRecorder alerts;
        const size_t callsBefore = home_.standinCalls("xdg-open").size();
        controller().openLogAction()->trigger();
        if (openerInstalled) {
            // A call is listed as soon as the stand-in starts recording it:
            // wait until each has its argument too.
            std::vector<std::string> opened;
            ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] {
                opened.clear();
                for (const TestSupport::StandinCall& call : home_.standinCalls("xdg-open"))
                    opened.insert(opened.end(), call.arguments.begin(), call.arguments.end());
                return opened.size() == expected.size();
            }));
            std::sort(opened.begin(), opened.end());
            EXPECT_EQ(opened, expected);
            TestSupport::drainMainQueueUntil([] { return false; }, std::chrono::milliseconds(300));
            EXPECT_TRUE(alerts.messages().empty()) << alerts.messages().front();
        } else {
            ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !alerts.messages().empty(); }));
            TestSupport::drainMainQueueUntil([] { return false; }, std::chrono::milliseconds(300));
            ASSERT_EQ(alerts.messages().size(), 1u) << "one alert for both logs";
            EXPECT_EQ(alerts.messages()[0],
                      "The log could not be opened: \"xdg-open\" is not installed. Install it with \"sudo apt-get "
                      "install xdg-utils\", or set \"workspace.open.command\" " +
                          Settings::whereToSet() + " to the program to use.");
            EXPECT_EQ(home_.standinCalls("xdg-open").size(), callsBefore);
        }
    }
}

TEST_F(TasksWindowTest, ClearFinishedKeepsTheRunningRun) {
    window();
    startTask("UI Done");
    output("UI Done", "d\n");
    finish("UI Done");
    startTask("UI Busy");
    output("UI Busy", "b\n");
    outline().viewport()->repaint();
    const std::string doneLog = *controller().dataSource().taskAt(1)->logName();
    const std::string busyLog = *controller().dataSource().taskAt(0)->logName();

    controller().findChild<QPushButton*>(QStringLiteral("clearFinishedTasks"))->click();
    settle();
    ASSERT_EQ(model().rowCount(), 1);
    EXPECT_EQ(text(run(0), 1), "UI Busy");
    EXPECT_TRUE(outline().isExpanded(run(0)));
    EXPECT_EQ(model().rowCount(run(0)), 1);
    EXPECT_EQ(outline().animatingSpinnerCount(), 1u);
    EXPECT_FALSE(fs::exists(doneLog));
    EXPECT_TRUE(fs::exists(busyLog));
    finish("UI Busy");
}

TEST_F(TasksWindowTest, RunsLeftRunningByAnEarlierProcessAreKeptEndedAtQuitWhenTheViewLoads) {
    struct Case {
        const char* name;
        // The save after the first start fails, so the next start finds the
        // runs still running while their logs already carry the line.
        bool firstSaveFails;
    };
    for (const Case& c : {Case{"saved at the first start", false}, Case{"first save failed, second start", true}}) {
        SCOPED_TRACE(c.name);
        window_.reset();
        TestSupport::drainMainQueue();
        const std::string storeFile = store_.file(std::string(c.firstSaveFails ? "failed" : "saved") + ".sqlite");
        stack_ = std::make_unique<CoreDataStack>(storeFile);
        const auto started = std::chrono::system_clock::now() - std::chrono::minutes(5);
        TaskGroup* left = TaskGroup::create(stack_->context());
        left->setName(std::string("UI Left Over"));
        left->setStartTimeStamp(started);
        TaskItem* half = TaskItem::create(stack_->context());
        half->setData(std::string("half way"));
        half->setTimeStamp(started + std::chrono::seconds(30));
        left->insertItemAtFront(half);
        const std::string log = home_.path() + "/left-" + std::to_string(c.firstSaveFails) + ".txt";
        TestSupport::writeFile(log, "UI Left Over\nhalf way\n", 0600);
        left->setLogName(log);
        TaskGroup* silent = TaskGroup::create(stack_->context());
        silent->setName(std::string("UI Silent Left Over"));
        silent->setStartTimeStamp(started + std::chrono::seconds(1));
        silent->setLogName(home_.path() + "/gone.txt");  // its log was removed meanwhile
        TaskGroup* ended = TaskGroup::create(stack_->context());
        ended->setName(std::string("UI Ended Before"));
        ended->setStartTimeStamp(started + std::chrono::seconds(2));
        ended->setResult(std::string("Success"));
        stack_->saveContext();

        if (c.firstSaveFails) {
            stack_->persistentContainer().store().failWriteStep(1);
            window();
            EXPECT_EQ(text(run(2), 0), "Failure");
            window_.reset();
            TestSupport::drainMainQueue();
            // The next process: the file still has the runs running.
            stack_ = std::make_unique<CoreDataStack>(storeFile);
            {
                CoreDataStack before(storeFile);
                for (TaskGroup* group : before.context().fetch<TaskGroup>()) {
                    if (*group->name() != "UI Ended Before") {
                        EXPECT_FALSE(group->result().has_value()) << *group->name();
                    }
                }
            }
            left = nullptr;
            silent = nullptr;
            for (TaskGroup* group : stack_->context().fetch<TaskGroup>()) {
                if (*group->name() == "UI Left Over")
                    left = group;
                if (*group->name() == "UI Silent Left Over")
                    silent = group;
            }
            ASSERT_NE(left, nullptr);
            ASSERT_NE(silent, nullptr);
        }

        window();
        ASSERT_EQ(model().rowCount(), 3);
        EXPECT_EQ(text(run(0), 1), "UI Ended Before");
        EXPECT_EQ(text(run(1), 1), "UI Silent Left Over");
        EXPECT_EQ(text(run(2), 1), "UI Left Over");
        EXPECT_EQ(outline().animatingSpinnerCount(), 0u);
        for (int row : {1, 2}) {
            SCOPED_TRACE(row);
            EXPECT_EQ(text(run(row), 0), "Failure");
            EXPECT_EQ(text(line(row, 0), 1), TaskFeedbackDataSource::endedAtQuitLine);
        }
        EXPECT_EQ(model().rowCount(run(2)), 2);
        EXPECT_EQ(text(line(2, 1), 1), "half way");
        outline().expand(run(2));
        settle();
        if (!c.firstSaveFails)
            TestSupport::screenshot(&window(), QStringLiteral("tasks-window-ended-at-quit"));
        EXPECT_EQ(left->endTimeStamp(), started + std::chrono::seconds(30));
        EXPECT_EQ(silent->endTimeStamp(), started + std::chrono::seconds(1));
        // The line is in the log once, however many starts ended the run.
        EXPECT_EQ(TestSupport::readFile(log),
                  "UI Left Over\nhalf way\nFailure: " + std::string(TaskFeedbackDataSource::endedAtQuitLine) + "\n");
        EXPECT_FALSE(fs::exists(home_.path() + "/gone.txt"));

        // Kept in the store as ended.
        CoreDataStack check(storeFile);
        for (TaskGroup* group : check.context().fetch<TaskGroup>())
            EXPECT_TRUE(group->result().has_value()) << *group->name();
    }
}

TEST_F(TasksWindowTest, ContextMenuSelectionRules) {
    window();
    startTask("UI Menu");
    output("UI Menu", "a\nb\nc\n");
    finish("UI Menu");
    CountingMenuDelegate delegate;
    outline().setMenuDelegate(&delegate);
    auto centreOf = [&](const QModelIndex& index) { return outline().visualRect(index).center(); };

    // An unselected row: selected alone, the delegate is asked, no menu.
    select({line(0, 0), line(0, 1)});
    EXPECT_EQ(outline().menuForPosition(centreOf(line(0, 2))), nullptr);
    EXPECT_EQ(delegate.asked, 1);
    EXPECT_EQ(outline().selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(outline().selectionModel()->isRowSelected(2, run(0)));

    // The one selected row: asked again, selection unchanged.
    EXPECT_EQ(outline().menuForPosition(centreOf(line(0, 2))), nullptr);
    EXPECT_EQ(delegate.asked, 2);

    // Inside a selection of several rows: not asked, selection unchanged.
    select({line(0, 0), line(0, 1)});
    EXPECT_EQ(outline().menuForPosition(centreOf(line(0, 1))), nullptr);
    EXPECT_EQ(delegate.asked, 2);
    EXPECT_EQ(outline().selectionModel()->selectedRows().size(), 2);

    // Below the last row: nothing.
    EXPECT_EQ(outline().menuForPosition(QPoint(10, outline().viewport()->height() - 2)), nullptr);
    EXPECT_EQ(delegate.asked, 2);

    // The window's own delegate offers no menu either.
    outline().setMenuDelegate(&model());
    EXPECT_EQ(outline().menuForPosition(centreOf(line(0, 0))), nullptr);
}

TEST_F(TasksWindowTest, SelectAllSelectsEveryRow) {
    window();
    startTask("UI All");
    output("UI All", "1\n2\n");
    finish("UI All");
    controller().selectAll();
    EXPECT_EQ(outline().selectionModel()->selectedRows().size(), 3);
    controller().copy();
    EXPECT_EQ(clipboardText(), "1\n2\nUI All\n");
}

// Once the event loop turns, waits up to 10 s for a message box to show,
// keeps its text and details (and a screenshot when named) and accepts it.
void acceptNextAlert(std::string& shown, std::string& details, const QString& screenshot = QString()) {
    QTimer::singleShot(0, [&shown, &details, screenshot] {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    shown = box->text().toStdString();
                    details = box->detailedText().toStdString();
                    if (!screenshot.isEmpty())
                        TestSupport::screenshot(box, screenshot);
                    box->accept();
                    return;
                }
            }
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    });
}

// A history the store cannot save (another program holds the file locked)
// is said on the tasks window, once, and the application goes on: nothing
// asks it to quit, the runs stay in the window, and the save at the end of
// the next run, once the lock is gone, writes them all.
TEST_F(TasksWindowTest, AFailedSaveIsSaidOnTheWindowAndTheNextSaveStoresTheHistory) {
    const std::string path = store_.file("Model.sqlite");
    std::vector<int> quitStatuses;
    CoreDataStack::setUnresolvedErrorHandler(unresolvedErrorAlert([&](int status) { quitStatuses.push_back(status); }));
    window();
    TestSupport::AlertRecorder alerts;
    {
        TestSupport::HeldStoreLock lock(path);
        ASSERT_EQ(lock.problem(), "");
        startTask("UI Locked");
        output("UI Locked", "kept line\n");
        finish("UI Locked");
        startTask("UI Locked Again");
        finish("UI Locked Again");
        ASSERT_TRUE(TestSupport::pollUntil([&] {
            settle();
            return !alerts.requests().empty();
        }));
        settle();
    }
    const std::vector<AlertRequest> told = alerts.requests();
    ASSERT_EQ(told.size(), 1u) << "the same failure is said once";
    EXPECT_EQ(told[0].message.toStdString(),
              "The application's data file " + path +
                  " could not be saved: another program has it locked, perhaps a second copy of this application. "
                  "Close that program first.");
    EXPECT_EQ(told[0].informativeText.toStdString(), "The task history is kept here and goes with the next save.");
    EXPECT_TRUE(told[0].sheet);
    EXPECT_EQ(told[0].window, &window());
    EXPECT_TRUE(quitStatuses.empty());
    ASSERT_EQ(model().rowCount(), 2);
    EXPECT_EQ(text(run(1), 1), "UI Locked");
    EXPECT_EQ(text(run(1), 0), "Success");
    EXPECT_TRUE(stack_->context().hasChanges());

    startTask("UI After");
    finish("UI After");
    ASSERT_TRUE(TestSupport::pollUntil([&] {
        settle();
        return !stack_->context().hasChanges();
    }));
    EXPECT_EQ(alerts.requests().size(), 1u);
    CoreDataStack check(path);
    std::vector<std::string> stored;
    for (TaskGroup* group : check.context().fetch<TaskGroup>()) {
        stored.push_back(group->name().value_or("") + ": " + group->result().value_or("running"));
        if (group->name() == std::string("UI Locked")) {
            ASSERT_EQ(group->items().size(), 1u);
            EXPECT_EQ(group->items()[0]->data(), std::string("kept line"));
        }
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"UI Locked: Success", "UI Locked Again: Success", "UI After: Success"}));
}

// A store path of megabytes (from the settings) is refused as too long, and
// neither the alert nor standard error carries the whole of it.
TEST_F(TasksWindowTest, AStorePathOfMegabytesIsRefusedWithAShortAlert) {
    const std::string huge = store_.file(std::string(4 << 20, 'd') + "/Model.sqlite");
    std::vector<int> quitStatuses;
    CoreDataStack::setUnresolvedErrorHandler(unresolvedErrorAlert([&](int status) { quitStatuses.push_back(status); }));
    std::string shown, details;
    acceptNextAlert(shown, details, QStringLiteral("store-path-too-long-alert"));
    CoreDataStack tooLong(huge);
    QElapsedTimer took;
    took.start();
    EXPECT_THROW(tooLong.persistentContainer(), StoreError);
    EXPECT_LT(took.elapsed(), 10000);
    EXPECT_EQ(quitStatuses, std::vector<int>{EXIT_FAILURE});
    EXPECT_LT(shown.size(), 1000u) << shown.size();
    EXPECT_LT(details.size(), 5000u) << details.size();
    EXPECT_EQ(shown.rfind("The application's data file " + store_.path(), 0), 0u) << shown;
    EXPECT_NE(shown.find("more than the system takes (4095)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"store.path\""), std::string::npos) << shown;
    EXPECT_FALSE(TarveloLib::Dir(store_.file(std::string(200, 'd'))).exists());
}

TEST_F(TasksWindowTest, ALongRunShowsItsNewestLinesAndMoreOnRequest) {
    window();
    startTask("UI Long");
    const int total = TaskOutlineModel::linesPerFetch * 2 + 500;
    std::string piece;
    for (int i = 0; i < total; ++i)
        piece += "line " + std::to_string(i) + "\n";
    output("UI Long", piece);
    output("UI Long", "newest\n");
    ASSERT_EQ(model().rowCount(run(0)), TaskOutlineModel::linesPerFetch);
    EXPECT_EQ(text(line(0, 0), 1), "newest");
    EXPECT_EQ(text(line(0, 1), 1), "line " + std::to_string(total - 1));
    EXPECT_TRUE(model().hasMoreLines(run(0)));

    // Scrolling to the last row shown brings the next lines.
    outline().scrollTo(line(0, TaskOutlineModel::linesPerFetch - 1));
    outline().fetchMoreOnScreen();
    ASSERT_EQ(model().rowCount(run(0)), 2 * TaskOutlineModel::linesPerFetch);
    model().showMoreLines(run(0));
    ASSERT_EQ(model().rowCount(run(0)), total + 1);
    EXPECT_FALSE(model().hasMoreLines(run(0)));
    EXPECT_EQ(text(line(0, total), 1), "line 0");
    finish("UI Long");
    EXPECT_EQ(text(run(0), 0), "Success");
    EXPECT_EQ(model().rowCount(run(0)), total + 1);

    // Copy Lines on the run row gives the run's name; Copy Log gives every
    // line it produced, from its log, also those the window has not shown.
    window_.reset();
    settle();
    select({run(0)});
    ASSERT_LT(model().rowCount(run(0)), total + 1);
    controller().copySelectedLines();
    EXPECT_EQ(clipboardText(), "UI Long\n");
    controller().copySelectedTask();
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return controller().logCopiesUnderWay() == 0; }));
    const std::string copied = clipboardText();
    EXPECT_EQ(copied.size(), std::string("UI Long\n").size() + piece.size() + std::string("newest\n").size());
    EXPECT_TRUE(copied == "UI Long\n" + piece + "newest\n") << "not every line, or not in order";
}

// A tool that prints far more than a task keeps: the run shows its first
// and last lines with one row between them that says how much was left out,
// and the window stays small however much was printed.
TEST_F(TasksWindowTest, ARunPastTheOutputLimitShowsItsFirstAndLastLinesAndWhatWasLeftOut) {
    TestSupport::ScopedSetting limit("tasks.output.limit", "1");
    window().resize(820, 420);
    startTask("Build Linux");
    const size_t lines = 40000;
    std::string burst;
    for (size_t index = 0; index < lines; ++index) {
        burst += "Compile Swift Module 'Demo' step " + std::to_string(index) + " of the build\n";
        if (burst.size() >= 64 * 1024 || index + 1 == lines) {
            BackgroundTask::reportProgress(burst, true, "Build Linux");
            burst.clear();
        }
    }
    settle();
    finish("Build Linux");
    while (model().hasMoreLines(run(0))) {
        model().showMoreLines(run(0));
        settle();
    }
    const int rows = model().rowCount(run(0));
    EXPECT_LT(rows, 1024 * 1024 / 128 + 2) << "lines kept";
    EXPECT_EQ(text(line(0, rows - 1), 1), "Compile Swift Module 'Demo' step 0 of the build");
    EXPECT_EQ(text(line(0, 0), 1), "Compile Swift Module 'Demo' step 39999 of the build");
    int leftOut = -1;
    for (int row = 0; row < rows; ++row)
        if (text(line(0, row), 1).find(" bytes of output left out: a task keeps 1 MB of its output") !=
            std::string::npos)
            leftOut = leftOut < 0 ? row : -2;
    ASSERT_GE(leftOut, 0) << "one row says what was left out";
    EXPECT_EQ(text(run(0), 0), "Success");
    select({line(0, leftOut)});
    outline().scrollTo(line(0, leftOut), QAbstractItemView::PositionAtCenter);
    outline().viewport()->repaint();
    settle();
    EXPECT_FALSE(TestSupport::screenshot(&window(), QStringLiteral("tasks-window-left-out")).isEmpty());
}

TEST_F(TasksWindowTest, TheWindowIsMadeByItsStoryboardName) {
    registerTaskFeedbackStoryboard();
    ASSERT_TRUE(Storyboard::has("TaskFeedback"));
    std::unique_ptr<TasksWindowController> made(Storyboard::instantiate<TasksWindowController>("TaskFeedback"));
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made->contentViewController(), nullptr);
    EXPECT_EQ(made->contentViewController()->model()->columnCount(), 3);
    EXPECT_EQ(made->contentViewController()->outlineView()->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(TasksWindowTest, Screenshot) {
    window().resize(820, 420);
    startTask("Build Linux");
    output("Build Linux", "Starting Linux build of Demo\nBeginning SPM package update…\nCompile Swift Module 'Demo' (3 sources)\nLinking ./.build/debug/Demo\n");
    finish("Build Linux");
    startTask("Project Deploy");
    output("Project Deploy", "Uploading template\n");
    finish("Project Deploy", TaskResult::failureWith(std::runtime_error("Failure: stack creation refused")));
    startTask("Run Linux Tests");
    output("Run Linux Tests", "Test Suite 'All tests' started\nTest Case 'DemoTests.testExample' passed (0.002 seconds)\n");
    outline().collapse(run(1));
    select({line(0, 0)});
    outline().viewport()->repaint();
    settle();
    const QImage shot = window().grab().toImage();
    ASSERT_TRUE(shot.save(TestSupport::screenshotPath(QStringLiteral("tasks-window"))));
    EXPECT_EQ(shot.width(), window().width() * shot.devicePixelRatio());
    finish("Run Linux Tests");
}

} // namespace

