/*
 * Tests the shared dialog and view helpers: Alert's modal questions, messages and sheets; the
 * responders that answer alerts and file panels without showing them; the start folder chosen for
 * open and save panels; link text for labels; queued combo box refills; and a few view helpers.
 * Real modal boxes and dialogs are answered by a timer that polls
 * QApplication::activeModalWidget() every 10 ms, because the call under test blocks in its own
 * event loop until the box closes. Alert answers are numbers counted from 1000 in button order,
 * and PanelTest clears the panel responder after each test.
 */
#include "WidgetsTestSupport.h"

#include "widgets/Extensions.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

#include <functional>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace Tarvelo;
using WidgetsTest::pollUntil;

namespace {

// Acts on the next modal message box once it is on screen, recording what it
// showed.
struct ModalAnswer {
    // Read from the box by the timer just before it answers, so the test can check them after the
    // blocking call returns.
    QStringList buttons;
    QString text, informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Stays -1 until a box is seen, and is -1 again if the default button is not among the box's
    // buttons.
    int defaultIndex = -1;
    // Runs on the box once it is shown, before the click.
    std::function<void(QMessageBox*)> onShown;

    // Clicks the button at `index` (or presses Escape when index < 0, Return
    // when index is kPressReturn).
    static constexpr int kPressReturn = -2;
    // The timer has no parent and deletes itself once it finds a visible message box; until then
    // it keeps polling. It must be started before the blocking call that opens the box.
    void clickWhenShown(int index) {
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [this, timer, index] {
            // The call under test runs the box's own event loop, which still delivers this timer's
            // ticks, so the box can be found and answered from inside that loop.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            timer->stop();
            timer->deleteLater();
            for (QAbstractButton* button : box->buttons())
                buttons << button->text();
            text = box->text();
            informativeText = box->informativeText();
            icon = box->icon();
            // defaultButton() returns a QPushButton, so it is cast to the base type for indexOf
            // over buttons().
            defaultIndex = static_cast<int>(box->buttons().indexOf(static_cast<QAbstractButton*>(box->defaultButton())));
            if (onShown)
                onShown(box);
            // Return is sent as a real key press, so the box picks the button it treats as
            // default. An index below zero rejects the box, which the tests expect to act like
            // Escape.
            if (index == kPressReturn) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(box, &press);
            } else if (index < 0)
                box->reject();
            else
                box->buttons().at(index)->click();
        });
        timer->start();
    }
};

TEST(Alerts, ModalQuestionAnswersAreNumberedFrom1000InButtonOrder) {
    struct Case {
        const char* name;
        QStringList buttons;
        int click;
        int expected;
    };
    const Case cases[] = {
        {"third of three", {"Replace", "Keep Both", "Skip"}, 2, 1002},
        {"first of three", {"Replace", "Keep Both", "Skip"}, 0, 1000},
        {"second of two", {"Delete", "Cancel"}, 1, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModalAnswer answer;
        answer.clickWhenShown(c.click);
        // Answers count from 1000 in the order given, so the third of three buttons gives 1002.
        int result = Alert::runModalWithQuestion("Question?", "Explanation.", c.buttons);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(answer.buttons, c.buttons) << "buttons stand in the order given";
        EXPECT_EQ(answer.defaultIndex, 0) << "the first button is the default";
        EXPECT_EQ(answer.text, "Question?");
        EXPECT_EQ(answer.informativeText, "Explanation.");
        EXPECT_EQ(answer.icon, QMessageBox::Warning);
    }
}

TEST(Alerts, OkCancelAndOptions) {
    struct Case {
        const char* name;
        std::function<bool()> run;
        int click;
        QStringList expectedButtons;
        bool expected;
    };
    // A click of -1 rejects the box, and the OK/Cancel and Yes/No questions read that as the
    // negative answer. runModalOPTIONSWithQuestion shows OK alone when both flags are false, and
    // Cancel alone when the second flag is true; clicking that single first button answers true in
    // both cases.
    const Case cases[] = {
        {"OK/Cancel answered OK", [] { return Alert::runModalOKCancelWithQuestion("Q", "T"); }, 0, {"OK", "Cancel"}, true},
        {"OK/Cancel answered Cancel", [] { return Alert::runModalOKCancelWithQuestion("Q", "T"); }, 1, {"OK", "Cancel"}, false},
        {"OK/Cancel, Escape is Cancel", [] { return Alert::runModalOKCancelWithQuestion("Q", "T"); }, -1, {"OK", "Cancel"}, false},
        {"Yes/No, Escape is No",
         [] { return Alert::runModalWithQuestion("Q", "T", {"Yes", "No"}, Consequence::destructive) == 1000; }, -1,
         {"Yes", "No"}, false},
        {"OK only", [] { return Alert::runModalOKWithQuestion("Q", "T"); }, 0, {"OK"}, true},
        {"options without buttons: default button answers true",
         [] { return Alert::runModalOPTIONSWithQuestion("Q", "T", false, false); }, 0, {"OK"}, true},
        {"options with Cancel only: Cancel is the first button",
         [] { return Alert::runModalOPTIONSWithQuestion("Q", "T", false, true); }, 0, {"Cancel"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModalAnswer answer;
        answer.clickWhenShown(c.click);
        EXPECT_EQ(c.run(), c.expected);
        EXPECT_EQ(answer.buttons, c.expectedButtons);
    }
}

// Return answers the first button, but never the destroying first button of
// a destructive question: there it is "Cancel" (or "No").
TEST(Alerts, ReturnNeverAnswersADestructiveButton) {
    struct Case {
        const char* name;
        std::function<int()> run;
        int expected;
    };
    const QStringList deleteOrCancel{"Delete", "Cancel"};
    // Every case presses Return. A destructive question with Cancel or No answers 1001, the second
    // button, while one with neither keeps 1000.
    const Case cases[] = {
        {"harmless question", [&] { return Alert::runModalWithQuestion("Q", "T", {"Save", "Cancel"}); }, 1000},
        {"deletion", [&] { return Alert::runModalWithQuestion("Q", "T", deleteOrCancel, Consequence::destructive); },
         1001},
        {"OK/Cancel deletion",
         [] { return Alert::runModalOKCancelWithQuestion("Q", "T", Consequence::destructive) ? 1000 : 1001; }, 1001},
        {"destructive without Cancel keeps the first",
         [] { return Alert::runModalWithQuestion("Q", "T", {"Delete", "Keep"}, Consequence::destructive); }, 1000},
        {"destructive Yes/No: No", [] { return Alert::runModalWithQuestion("Q", "T", {"Yes", "No"}, Consequence::destructive); },
         1001},
        {"sheet deletion",
         [&] {
             // The sheet case makes its own window and polls until the callback sets the answer,
             // because runSheetFor returns at once.
             QWidget window;
             window.show();
             int answer = -1;
             Alert::runSheetFor(&window, "Q", "T", deleteOrCancel, [&](int chosen) { answer = chosen; },
                                Consequence::destructive);
             // If the poll times out, the answer stays -1 and the comparison with 1001 fails.
             pollUntil([&] { return answer != -1; });
             return answer;
         },
         1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModalAnswer answer;
        answer.clickWhenShown(ModalAnswer::kPressReturn);
        EXPECT_EQ(c.run(), c.expected);
    }
}

TEST(Alerts, MessageAlertHasOneButtonAndNoInformativeText) {
    ModalAnswer answer;
    answer.clickWhenShown(0);
    // Shows the text with a single OK button and leaves the informative text empty.
    Alert::runModalWithMessage("Something happened.");
    EXPECT_EQ(answer.buttons, QStringList({"OK"}));
    EXPECT_EQ(answer.text, "Something happened.");
    EXPECT_TRUE(answer.informativeText.isEmpty());
}

TEST(Alerts, SheetReturnsAtOnceAndCallsBackOnceOnTheMainThread) {
    QWidget window;
    window.show();
    int calls = 0, received = 0;
    bool onMainThread = false;
    QMessageBox* sheet = Alert::runSheetFor(&window, "Q", "T", {"One", "Two", "Three"}, [&](int answer) {
        ++calls;
        received = answer;
        onMainThread = QThread::currentThread() == qApp->thread();
    });
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(calls, 0) << "the answer comes later";
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(pollUntil([&] { return sheet->isVisible(); }));
    WidgetsTest::buttonTitled(sheet, "Two")->click();
    ASSERT_TRUE(pollUntil([&] { return calls > 0; }));
    // Lets any second callback run before counting, so calls == 1 shows the callback came only
    // once.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(received, 1001);
    EXPECT_TRUE(onMainThread);
}

TEST(Alerts, ScriptedResponderAnswersWithoutShowingAnything) {
    std::vector<AlertRequest> asked;
    // With a responder set, nothing is shown: modal calls return the responder's number at once,
    // and the OK/Cancel question reads 1001 as Cancel.
    Alert::setResponder([&](const AlertRequest& request) -> std::optional<int> {
        asked.push_back(request);
        return 1001;
    });
    EXPECT_EQ(Alert::runModalWithQuestion("Q", "T", {"A", "B"}), 1001);
    EXPECT_FALSE(Alert::runModalOKCancelWithQuestion("Q", "T"));

    auto window = std::make_unique<QWidget>();
    int answer = 0;
    // Under a responder, runSheetFor returns nullptr and delivers the answer later through the
    // event loop.
    EXPECT_EQ(Alert::runSheetFor(window.get(), "S", "T", {"A", "B"}, [&](int a) { answer = a; }), nullptr);
    EXPECT_EQ(answer, 0) << "a sheet's answer never arrives inside the call";
    ASSERT_TRUE(pollUntil([&] { return answer != 0; }));
    EXPECT_EQ(answer, 1001);

    bool called = false;
    Alert::runSheetFor(window.get(), "S", "T", {"A"}, [&](int) { called = true; });
    window.reset();  // gone before the answer: the callback is dropped
    // Polls a condition that never holds, only to let 50 ms of events run so that a dropped
    // callback would have had its chance.
    pollUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(called);

    Alert::setResponder(nullptr);
    // Four requests were recorded, including the dropped sheet. The third is the first sheet, and
    // the second is the OK/Cancel question with its two buttons.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_TRUE(asked[2].sheet);
    EXPECT_EQ(asked[1].buttons, QStringList({"OK", "Cancel"}));
}

// The recorder the window tests script their alerts with: it answers as it
// is told, notes an alert asked off the GUI thread, and once it is gone the
// alerts are shown again.
TEST(Alerts, RecorderAnswersNotesTheThreadAndStopsScriptingWhenGone) {
    // The window outlives the recorder block, so the real sheet at the end has a parent.
    QWidget window;
    window.show();
    {
        TestSupport::AlertRecorder alerts;
        // With no answer set, the recorder answers kFirstButtonAnswer; setting one more than that
        // makes the OK/Cancel question read Cancel.
        EXPECT_EQ(Alert::runModalWithQuestion("First", "T", {"A", "B"}), kFirstButtonAnswer);
        alerts.setAnswer(kFirstButtonAnswer + 1);
        EXPECT_FALSE(Alert::runModalOKCancelWithQuestion("Second", "T"));
        EXPECT_FALSE(alerts.askedOffGuiThread());

        // The worker's alert is still answered and recorded, and the recorder notes that it came
        // from another thread.
        std::thread worker([] { Alert::runModalWithMessage("From a worker"); });
        worker.join();
        EXPECT_TRUE(alerts.askedOffGuiThread());
        EXPECT_EQ(alerts.messages(), (std::vector<std::string>{"First", "Second", "From a worker"}));
        EXPECT_EQ(alerts.requests()[1].buttons, QStringList({"OK", "Cancel"}));

        alerts.clear();
        EXPECT_TRUE(alerts.messages().empty());
        EXPECT_TRUE(alerts.askedOffGuiThread()) << "clearing forgets the requests only";
    }
    // Leaving the block destroys the recorder, so runSheetFor returns a real box again instead of
    // nullptr.
    EXPECT_NE(Alert::runSheetFor(&window, "Q", "T", {"A"}, [](int) {}), nullptr) << "a real sheet again";
}

class PanelTest : public ::testing::Test {
protected:
    // Clears the panel responder after every test, so one test's scripted answers reach neither
    // the next test nor the real dialogs.
    void TearDown() override { Panels::setResponder(nullptr); }
};

TEST_F(PanelTest, CancelledPanelsGiveNone) {
    // A responder returning nullopt makes each chooser give none, whatever its settings.
    Panels::setResponder([](const PanelRequest&) { return std::nullopt; });
    EXPECT_FALSE(OpenPanel::chooseOneDirectory(true));
    EXPECT_FALSE(OpenPanel::chooseOneFile(false));
    EXPECT_FALSE(OpenPanel::chooseOneFile(std::string("~/.ssh"), true, std::vector<std::string>{"pem"}));
    EXPECT_FALSE(SavePanel::chooseSaveFile(std::nullopt, false));
}

TEST_F(PanelTest, RequestsCarryTheSettingsAndAnExpandedStartFolder) {
    TestSupport::TestHome home;
    std::filesystem::create_directories(home.path() + "/.ssh");
    std::vector<PanelRequest> asked;
    // One answer serves all three panels; what is checked is the request each panel made.
    Panels::setResponder([&](const PanelRequest& request) -> std::optional<std::string> {
        asked.push_back(request);
        return std::string("/tmp/chosen.pem");
    });
    EXPECT_EQ(OpenPanel::chooseOneDirectory(true), std::optional<std::string>("/tmp/chosen.pem"));
    auto file = OpenPanel::chooseOneFile(std::string("~/.ssh"), true, std::vector<std::string>{"pem"});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path(), "/tmp/chosen.pem");
    auto saved = SavePanel::chooseSaveFile(std::string("~"), false, "deploy.pem");
    ASSERT_TRUE(saved);

    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].kind, PanelRequest::Kind::openDirectory);
    EXPECT_TRUE(asked[0].canCreateDirectories);
    EXPECT_EQ(asked[1].kind, PanelRequest::Kind::openFile);
    EXPECT_TRUE(asked[1].showHidden);
    // "~/.ssh" comes back expanded against the test home folder.
    EXPECT_EQ(asked[1].directory, std::optional<std::string>(home.path() + "/.ssh"));
    EXPECT_EQ(asked[1].fileTypes, std::vector<std::string>{"pem"});
    EXPECT_EQ(asked[2].kind, PanelRequest::Kind::save);
    EXPECT_TRUE(asked[2].canCreateDirectories);
    // "~" alone expands to the home folder itself.
    EXPECT_EQ(asked[2].directory, std::optional<std::string>(home.path()));
    EXPECT_EQ(asked[2].proposedName, "deploy.pem");
    // A request made without a proposed name carries empty text.
    EXPECT_EQ(asked[1].proposedName, "");
}

// No panel starts in the process's working folder ("/" for a program started
// from the desktop): a named folder that is missing, or none named, gives the
// folder last used while it is there, else the home folder.
TEST_F(PanelTest, PanelsStartInTheNamedFolderTheLastOneUsedOrHome) {
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder work("panel-start");
    std::filesystem::create_directories(work.path() + "/projects/App");
    const std::string used = work.path() + "/projects";
    std::optional<std::string> answer;
    std::vector<PanelRequest> asked;
    Panels::setResponder([&](const PanelRequest& request) {
        asked.push_back(request);
        return answer;
    });
    struct Step {
        const char* name;
        std::function<void()> open;
        std::optional<std::string> answer;  // what the user picks
        std::string start;                  // "": not checked
    };
    // Steps run in order and share the panels' remembered last folder, since each answer becomes
    // the last one used; a step's expected start depends on the steps before it.
    const std::vector<Step> steps = {
        // Picked first, so that the last folder of earlier tests is replaced
        // by one that is not there.
        {"a file picked in a folder that is not there", [] { OpenPanel::chooseOneFile(false); },
         work.path() + "/gone/file.txt", ""},
        {"none named, none used: home", [] { OpenPanel::chooseOneDirectory(true); }, std::nullopt, home.path()},
        {"a missing named folder: home", [] { SavePanel::chooseSaveFile(std::string("~/.ssh"), true, "k.pem"); },
         std::nullopt, home.path()},
        {"a folder chosen", [] { OpenPanel::chooseOneDirectory(true); }, work.path() + "/projects/App/",
         home.path()},
        {"none named: the chosen folder's parent", [] { OpenPanel::chooseOneFile(true); },
         used + "/notes.txt", used},
        {"a file chosen: its folder", [] { SavePanel::chooseSaveFile(std::nullopt, false); }, std::nullopt, used},
        {"a missing named folder: the last used", [] {
             OpenPanel::chooseOneFile(std::string("~/.ssh"), true, std::vector<std::string>{"pem"});
         }, std::nullopt, used},
        {"a named folder that is there wins", [] { SavePanel::chooseSaveFile(std::string("~"), false); },
         std::nullopt, home.path()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        asked.clear();
        answer = step.answer;
        step.open();
        ASSERT_EQ(asked.size(), 1u);
        // An empty start skips the check; the first step only sets the remembered folder to one
        // that does not exist.
        if (!step.start.empty()) {
            EXPECT_EQ(asked[0].directory, std::optional<std::string>(step.start));
        }
    }
}

// The real save dialog opens in the start folder with the proposed name.
TEST_F(PanelTest, RealSaveDialogShowsTheStartFolderAndTheProposedName) {
    TestSupport::TestHome home;
    QString shownFolder;
    QStringList shownFiles;
    // Polls for the real save dialog, reads where it opened and what it selected, then rejects it
    // so chooseSaveFile gives none.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            shownFolder = dialog->directory().absolutePath();
            shownFiles = dialog->selectedFiles();
            Tarvelo::TestSupport::screenshot(dialog, QStringLiteral("save-panel-start"));
            dialog->reject();
        }
    });
    timer->start();
    // "~/missing" does not exist, so the dialog is expected to open in home, with deploy.pem
    // already selected there.
    EXPECT_FALSE(SavePanel::chooseSaveFile(std::string("~/missing"), true, "deploy.pem"));
    EXPECT_EQ(shownFolder.toStdString(), home.path());
    ASSERT_EQ(shownFiles.size(), 1);
    EXPECT_EQ(shownFiles.first().toStdString(), home.path() + "/deploy.pem");
}

TEST_F(PanelTest, RealDirectoryDialogCancelledGivesNone) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        // Casts to QDialog rather than QFileDialog, so whatever modal dialog the directory chooser
        // shows is rejected.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            dialog->reject();
        }
    });
    timer->start();
    EXPECT_FALSE(OpenPanel::chooseOneDirectory(false));
}

TEST(Links, ValidAddressesBecomeLinksOthersPlainEscapedText) {
    struct Case {
        const char* name;
        QString address, text, expected;
    };
    // An address becomes a link only when it is a valid address with no quote in it; otherwise
    // only the text is shown. The text is escaped as HTML in both cases.
    const Case cases[] = {
        {"web address", "https://example.org/docs", "Docs", "<a href=\"https://example.org/docs\">Docs</a>"},
        {"text is escaped", "https://example.org/", "a<b>&", "<a href=\"https://example.org/\">a&lt;b&gt;&amp;</a>"},
        {"quote in address is no address", "https://example.org/\"onmouseover=x", "x", "x"},
        {"not an address", "not a url", "Plain", "Plain"},
        {"empty address", "", "Plain <b>", "Plain &lt;b&gt;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linkText(c.address, c.text), c.expected);
    }
    QLabel label;
    // setURL puts the same link into a label, set to rich text and to open links outside the
    // program.
    setURL(&label, "https://example.org/", "Example");
    EXPECT_EQ(label.textFormat(), Qt::RichText);
    EXPECT_TRUE(label.openExternalLinks());
    EXPECT_EQ(label.text(), "<a href=\"https://example.org/\">Example</a>");
}

TEST(ComboBoxUpdate, AlwaysQueuedAndSelectsTheDefault) {
    struct Case {
        const char* name;
        std::optional<std::string> defaultTitle;
        int expectedIndex;
    };
    const Case cases[] = {
        {"default among the titles", std::string("eu-west-1"), 1},
        {"default not among the titles: none selected", std::string("missing"), -1},
        {"no default: the first", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QComboBox box;
        box.addItem("old");
        // A default missing from the titles leaves nothing selected (index -1), while no default
        // selects the first item.
        updateComboBox(&box, {"us-east-1", "eu-west-1", "ap-south-1"}, c.defaultTitle);
        EXPECT_EQ(box.count(), 1) << "unchanged right after the call, also on the main thread";
        ASSERT_TRUE(pollUntil([&] { return box.count() == 3; }));
        EXPECT_EQ(box.itemText(2), "ap-south-1");
        EXPECT_EQ(box.currentIndex(), c.expectedIndex);
    }
}

TEST(ComboBoxUpdate, FromAnotherThreadAndForAGoneBox) {
    QComboBox box;
    // Called from a worker thread; the refill still arrives in the GUI thread, as the poll below
    // shows.
    std::thread worker([&box] { updateComboBox(&box, {"a", "b"}, std::string("b")); });
    worker.join();
    ASSERT_TRUE(pollUntil([&] { return box.count() == 2; }));
    EXPECT_EQ(box.currentText(), "b");

    auto gone = std::make_unique<QComboBox>();
    updateComboBox(gone.get(), {"a"}, std::nullopt);
    gone.reset();
    int ran = 0;
    // Posted after the update for the destroyed box, so by the time this runs that update has run
    // too, with no box left.
    MainQueue::post([&ran] { ++ran; });
    ASSERT_TRUE(pollUntil([&] { return ran == 1; }));  // the update ran before and did nothing
}

TEST(ViewHelpers, MenuPositionSelectionColourAndSelectionBox) {
    QWidget window;
    window.setGeometry(100, 200, 300, 200);
    auto* button = new QWidget(&window);
    button->setGeometry(10, 20, 40, 32);
    window.show();
    ASSERT_TRUE(pollUntil([&] { return window.isVisible(); }));
    QPointF origin = button->mapToGlobal(QPointF(0, 0));
    // For a frame at 0,0 of 40 by 32, the menu point is the button's global origin moved 1 right
    // and 32 down, just below its bottom edge.
    EXPECT_EQ(menuPositionForFrame(button, QRectF(0, 0, 40, 32)), origin + QPointF(1, 32));

    EXPECT_TRUE(selectionColor().isValid());
    EXPECT_EQ(selectionColor(), QApplication::palette().color(QPalette::Active, QPalette::Highlight));

    // Selecting a tile shows its selection box over the whole tile, with a 2px border in the
    // selection colour; deselecting hides it again.
    BaseBoxCollectionViewItem tile;
    tile.resize(120, 100);
    tile.show();
    EXPECT_FALSE(tile.selectedBox()->isVisible()) << "a new tile shows no box";
    tile.setSelected(true);
    EXPECT_TRUE(tile.isSelected());
    EXPECT_TRUE(tile.selectedBox()->isVisible());
    EXPECT_EQ(tile.selectedBox()->geometry(), tile.rect());
    EXPECT_TRUE(tile.selectedBox()->styleSheet().contains("2px solid " + selectionColor().name()));
    tile.setSelected(false);
    EXPECT_FALSE(tile.selectedBox()->isVisible());
}

TEST(ViewHelpers, FlippedViewStacksFromTheTop) {
    FlippedView view;
    view.resize(200, 300);
    auto* first = new QLabel("first");
    auto* second = new QLabel("second");
    // Added views stack downward from y 0; the second starts below the first and within the top
    // 100 of the 300 px height.
    view.addView(first);
    view.addView(second);
    view.show();
    ASSERT_TRUE(pollUntil([&] { return view.isVisible(); }));
    EXPECT_EQ(first->y(), 0);
    EXPECT_GT(second->y(), first->y());
    EXPECT_LT(second->y(), 100);
}

} // namespace

// A value of megabytes (a path from a damaged settings file) reaches the
// alert elided: the alert comes up at once, shows the value's two ends, and
// reads no markup. A watchdog ends the program if a regression hangs in text
// layout, so the test fails instead of hanging.
TEST(Alerts, AHugeValueIsElidedAndTheAlertComesUpAtOnce) {
    // 4 << 20 repeats 'p' over four megabytes, and "<b>" checks that markup in the value is shown
    // as text.
    const std::string path = "/home/u/<b>" + std::string(4 << 20, 'p') + "/userdefaults.json";
    const QString message = QString::fromStdString("The remembered settings file " + path + " could not be read.");

    std::atomic<bool> finished{false};
    // Checks every 100 ms, at most 600 times (60 s in all), and ends the process with _Exit if the
    // alert has not been answered by then.
    std::thread watchdog([&finished] {
        for (int i = 0; i < 600 && !finished.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished.load()) {
            std::fprintf(stderr, "The alert with a 4 MB value did not come up within 60 s.\n");
            std::_Exit(1);
        }
    });
    ModalAnswer answer;
    QSize shownSize;
    Qt::TextFormat shownFormat = Qt::AutoText;
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> untilShown;
    // Measures the time from before the call to the moment the box is first seen, and records its
    // size and text format.
    answer.onShown = [&](QMessageBox* box) {
        untilShown = std::chrono::steady_clock::now() - start;
        shownSize = box->size();
        shownFormat = box->textFormat();
        // Saves a picture of the box only when the environment names a folder for it.
        if (const char* folder = std::getenv("TARVELO_SCREENSHOTS"))
            box->grab().save(QString::fromUtf8(folder) + "/alert-huge-value.png");
    };
    answer.clickWhenShown(0);
    Alert::runModalWithMessage(message);
    finished = true;
    watchdog.join();

    ASSERT_TRUE(untilShown.has_value()) << "the alert was never seen on screen";
    EXPECT_LT(*untilShown, std::chrono::seconds(5));
    EXPECT_EQ(shownFormat, Qt::PlainText) << "the value's markup is shown as text";
    // The shown text is at most 400 characters yet keeps both the message's start and its end, so
    // the elision falls in the middle of the value.
    EXPECT_LE(answer.text.size(), 400);
    EXPECT_TRUE(answer.text.startsWith("The remembered settings file /home/u/<b>ppp")) << answer.text.left(80).toStdString();
    EXPECT_TRUE(answer.text.endsWith("p/userdefaults.json could not be read.")) << answer.text.right(80).toStdString();
    EXPECT_LE(shownSize.width(), 1600);
    EXPECT_LE(shownSize.height(), 1200);
}
