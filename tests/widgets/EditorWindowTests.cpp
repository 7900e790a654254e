/*
 * Exercises an editor window's menu bar and its close flow. WindowMenus fills each window's bar
 * through a process-wide builder, and the window inserts its editor's menu just before the last
 * two entries of its own bar; the tests check that place when adding, refreshing and removing, and
 * when the builder is set after the window exists. A DirtyLittleViewController pane's dirty flag
 * drives the window's modified mark. Closing a dirty window asks a window-modal question whose
 * answers save, cancel or discard. RecordingPane counts saves and can refuse them, so each
 * answer's effect on visibility, on windowWillClose and on the flag can be checked.
 */
#include "WidgetsTestSupport.h"

#include "widgets/DirtyLittleViewController.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/WindowMenus.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Tarvelo;
using WidgetsTest::pollUntil;

namespace {

// A pane whose save hook succeeds or refuses, counting its calls.
class RecordingPane : public DirtyLittleViewController {
public:
    // When false, saveChanges leaves the pane dirty and returns false, which the close question
    // treats as a refused save that keeps the window open.
    bool saveSucceeds = true;
    int saves = 0;
    std::function<void()> onSave;  // runs as the save begins
    // Counts the call first, then runs onSave before the flag changes, so a hook sees the state
    // the save starts from; the flag is cleared only on success.
    bool saveChanges() override {
        ++saves;
        if (onSave)
            onSave();
        if (saveSucceeds)
            setIsDirty(false);
        return saveSucceeds;
    }
};

// Collects each top-level entry's text in bar order, so a whole bar can be compared with one
// QStringList.
QStringList titles(const QMenuBar& bar) {
    QStringList result;
    for (QAction* action : bar.actions())
        result << action->text();
    return result;
}

// Every window gets the shared menus from the application's builder; here a
// builder that makes seven menus, as a bar with the application's menus
// would hold.
class WindowMenusTest : public ::testing::Test {
protected:
    // Set before each test body makes a window, because the expectations assume every new window's
    // bar starts with these seven menus.
    void SetUp() override {
        WindowMenus::setSharedMenusBuilder([](QMenuBar* bar, QWidget*) {
            for (const char* title : {"Tarvelo", "File", "Edit", "View", "Project", "Window", "Help"})
                bar->addMenu(QString::fromLatin1(title));
        });
    }
    // Resets the process-wide builder so it does not carry over into later tests.
    void TearDown() override { WindowMenus::setSharedMenusBuilder(nullptr); }
};

TEST_F(WindowMenusTest, AddMenuPutsTheEditorMenuTwoPlacesBeforeTheEndOfTheWindowsOwnBar) {
    ProjectEditorWindowController window;
    QMenuBar& bar = *window.menuBar();
    ASSERT_EQ(bar.actions().size(), 7) << "the window's bar holds the shared menus from the start";
    QMenu editorMenu(QStringLiteral("Editor"));
    window.setMenu(&editorMenu);
    // With seven entries, two places before the end is index 5, between Project and Window.
    window.addMenu();
    ASSERT_EQ(bar.actions().size(), 8);
    // subMenu() names the inserted bar action, and that action carries the menu given to setMenu.
    EXPECT_EQ(bar.actions().at(5), window.subMenu());
    EXPECT_EQ(bar.actions().at(5)->menu<QMenu*>(), &editorMenu);
    EXPECT_EQ(titles(bar), QStringList({"Tarvelo", "File", "Edit", "View", "Project", "Editor", "Window", "Help"}));
    // Removing takes the entry out and forgets it, so subMenu() is null afterwards.
    window.removeMenu();
    EXPECT_EQ(bar.actions().size(), 7);
    EXPECT_EQ(window.subMenu(), nullptr);
    window.removeMenu();  // nothing inserted: nothing happens
    EXPECT_EQ(bar.actions().size(), 7);
}

TEST_F(WindowMenusTest, WithoutMenuNothingIsAdded) {
    ProjectEditorWindowController window;
    // With no menu set, neither addMenu nor showing the window inserts an entry.
    window.addMenu();
    window.show();
    EXPECT_EQ(window.menuBar()->actions().size(), 7);
    EXPECT_EQ(window.subMenu(), nullptr);
}

TEST_F(WindowMenusTest, RefreshShowsAReplacedMenuInTheSamePlace) {
    ProjectEditorWindowController window;
    QMenuBar& bar = *window.menuBar();
    QMenu first(QStringLiteral("First")), second(QStringLiteral("Second"));
    window.setMenu(&first);
    window.addMenu();
    window.setMenu(&second);
    // refreshMenu swaps the menu behind the entry at index 5, so the bar keeps eight entries
    // instead of growing to nine.
    window.refreshMenu();
    ASSERT_EQ(bar.actions().size(), 8);
    EXPECT_EQ(bar.actions().at(5)->menu<QMenu*>(), &second);
    EXPECT_FALSE(titles(bar).contains("First"));
}

TEST_F(WindowMenusTest, AddingTwiceLeavesTheFirstEntryAndNamesOnlyTheSecond) {
    ProjectEditorWindowController window;
    QMenuBar& bar = *window.menuBar();
    QMenu editorMenu(QStringLiteral("Editor"));
    window.setMenu(&editorMenu);
    window.addMenu();
    QAction* first = window.subMenu();
    // A second addMenu inserts a new entry without removing the first, which gives nine entries;
    // the first entry is left without a menu.
    window.addMenu();
    EXPECT_EQ(bar.actions().size(), 9);
    EXPECT_NE(window.subMenu(), first);
    EXPECT_TRUE(bar.actions().contains(first));
    EXPECT_EQ(first->menu<QMenu*>(), nullptr) << "the menu hangs under one entry only";
    EXPECT_EQ(window.subMenu()->menu<QMenu*>(), &editorMenu);
}

// Nothing is shared between windows: each bar keeps its own editor's menu
// whichever window is active.
TEST_F(WindowMenusTest, EachEditorWindowShowsItsMenuInItsOwnBar) {
    ProjectEditorWindowController one, two;
    QMenu oneMenu(QStringLiteral("One")), twoMenu(QStringLiteral("Two"));
    one.setMenu(&oneMenu);
    two.setMenu(&twoMenu);
    one.setWindowTitle("One");
    two.setWindowTitle("Two");
    // Only show() is called here, with no addMenu, so showing alone must insert each window's
    // menu.
    one.show();
    two.show();
    EXPECT_EQ(titles(*one.menuBar()).indexOf("One"), 5) << "shown windows carry their menu at once";
    EXPECT_EQ(titles(*two.menuBar()).indexOf("Two"), 5);

    // Activating one window, then the other, then the first again checks that a change of active
    // window rewrites neither bar.
    for (ProjectEditorWindowController* active : {&one, &two, &one}) {
        active->activateWindow();
        // Activation goes through the window system, so it is polled for rather than assumed.
        ASSERT_TRUE(pollUntil([&] { return QApplication::activeWindow() == active; }));
        EXPECT_EQ(titles(*one.menuBar()), QStringList({"Tarvelo", "File", "Edit", "View", "Project", "One", "Window", "Help"}));
        EXPECT_EQ(titles(*two.menuBar()), QStringList({"Tarvelo", "File", "Edit", "View", "Project", "Two", "Window", "Help"}));
    }
    two.hide();
    one.hide();
}

TEST(WindowMenus, WindowsMadeBeforeTheBuilderKeepTheirMenuInFrontOfTheLastTwo) {
    // Without a builder, the bar holds only the editor's entry.
    WindowMenus::setSharedMenusBuilder(nullptr);
    ProjectEditorWindowController window;
    QMenu editorMenu(QStringLiteral("Editor"));
    window.setMenu(&editorMenu);
    window.addMenu();
    EXPECT_EQ(titles(*window.menuBar()), QStringList({"Editor"}));
    WindowMenus::setSharedMenusBuilder([](QMenuBar* bar, QWidget*) {
        for (const char* title : {"File", "Window", "Help"})
            bar->addMenu(QString::fromLatin1(title));
    });
    // Setting a builder afterwards fills windows that already exist, and the editor's entry still
    // lands before the last two, Window and Help.
    EXPECT_EQ(titles(*window.menuBar()), QStringList({"File", "Editor", "Window", "Help"}));
    WindowMenus::installSharedMenus(&window);  // once per window
    // Installing a second time adds nothing: the count stays at four.
    EXPECT_EQ(window.menuBar()->actions().size(), 4);
    // Cleared here because a plain TEST has no fixture TearDown to do it.
    WindowMenus::setSharedMenusBuilder(nullptr);
}

TEST(DirtyLittleViewController, DirtyFlagIsTheWindowsModifiedMark) {
    ProjectEditorWindowController window;
    auto* pane = new DirtyLittleViewController;
    window.setContentViewController(pane);
    window.setWindowTitle(QStringLiteral("Alpha"));
    EXPECT_FALSE(pane->isDirty());
    EXPECT_FALSE(window.isWindowModified());

    // Setting the pane dirty turns on the window's modified mark, while title() still returns the
    // text without the placeholder.
    pane->setIsDirty(true);
    EXPECT_TRUE(pane->isDirty());
    EXPECT_TRUE(window.isWindowModified());
    EXPECT_EQ(window.title(), "Alpha") << "the mark's placeholder is not part of the title";

    window.setWindowTitle(QStringLiteral("Beta"));
    EXPECT_TRUE(window.windowTitle().contains("[*]")) << "a new title keeps showing the mark";

    pane->setIsDirty(false);
    EXPECT_FALSE(window.isWindowModified());
}

TEST(DirtyLittleViewController, CleanWindowClosesAtOnceWithoutQuestion) {
    // A clean pane lets close() succeed at once: no sheet is made and saveChanges is never called.
    ProjectEditorWindowController window;
    auto* pane = new RecordingPane;
    window.setContentViewController(pane);
    window.show();
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(pane->closeSheet(), nullptr);
    EXPECT_EQ(pane->saves, 0);
}

struct CloseCase {
    const char* name;
    const char* answer;
    bool saveSucceeds;
    bool expectClosed;
    bool expectDirty;
    // Counts saveChanges calls; only the Save answer makes one, whether the save succeeds or not.
    int expectSaves;
};

TEST(DirtyLittleViewController, CloseQuestionAnswers) {
    const CloseCase cases[] = {
        {"Save, save succeeds: saved and closed", "Save", true, true, false, 1},
        {"Save, save refused: window stays open and dirty", "Save", false, false, true, 1},
        {"Cancel: window stays open and dirty", "Cancel", true, false, true, 0},
        {"Don't Save: flag cleared and closed, nothing saved", "Don't Save", true, true, false, 0},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case, so one case's answer cannot affect the next.
        auto window = std::make_unique<ProjectEditorWindowController>();
        int closings = 0;
        // Lets the end of each case check that windowWillClose fires once on a close and never
        // while the window stays open.
        QObject::connect(window.get(), &ProjectEditorWindowController::windowWillClose, [&] { ++closings; });
        auto* pane = new RecordingPane;
        pane->saveSucceeds = c.saveSucceeds;
        window->setContentViewController(pane);
        window->setWindowTitle(QStringLiteral("My Project"));
        window->show();
        // Marked dirty after show, so the close below meets a dirty pane.
        pane->setIsDirty(true);

        EXPECT_FALSE(window->close()) << "a dirty window stays open while the question is asked";
        QMessageBox* sheet = pane->closeSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(pollUntil([&] { return sheet->isVisible(); }));
        // The question quotes the window title set above.
        EXPECT_EQ(sheet->text(), "Do you want to save the changes to \"My Project\"?");
        EXPECT_EQ(sheet->informativeText(), "If you don't save, your changes will be lost.");
        EXPECT_EQ(sheet->icon(), QMessageBox::Warning);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->parentWidget(), window.get());
        QStringList buttons;
        for (QAbstractButton* button : sheet->buttons())
            buttons << button->text();
        EXPECT_EQ(buttons, QStringList({"Save", "Cancel", "Don't Save"}));
        // The first button, Save, is the default.
        EXPECT_EQ(sheet->defaultButton(), sheet->buttons().first());

        // A second close while the question is open asks nothing more.
        EXPECT_FALSE(window->close());
        // While the question is open, the pane keeps handing out the same sheet.
        EXPECT_EQ(pane->closeSheet(), sheet);

        QAbstractButton* button = WidgetsTest::buttonTitled(sheet, QString::fromUtf8(c.answer));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        // The pane forgets the sheet once it is answered; the wait keys on that before reading the
        // results.
        ASSERT_TRUE(pollUntil([&] { return pane->closeSheet() == nullptr; }));

        // A refused Save gives one save, leaves the window visible, fires no windowWillClose and
        // keeps the flag set; Don't Save gives no save but clears the flag and closes.
        EXPECT_EQ(pane->saves, c.expectSaves);
        EXPECT_EQ(!window->isVisible(), c.expectClosed);
        EXPECT_EQ(closings, c.expectClosed ? 1 : 0);
        EXPECT_EQ(pane->isDirty(), c.expectDirty);
        EXPECT_EQ(window->isWindowModified(), c.expectDirty);
    }
}

TEST(DirtyLittleViewController, PlainBaseAnsweredSaveOnlyClosesItsWindow) {
    ProjectEditorWindowController window;
    auto* pane = new DirtyLittleViewController;
    window.setContentViewController(pane);
    window.show();
    pane->setIsDirty(true);
    // With the plain base pane, answering Save still lets the window close, which the poll waits
    // for.
    window.close();
    QMessageBox* sheet = pane->closeSheet();
    ASSERT_NE(sheet, nullptr);
    WidgetsTest::buttonTitled(sheet, "Save")->click();
    ASSERT_TRUE(pollUntil([&] { return !window.isVisible(); }));
}

// Text typed into an editable pop-up and not confirmed is taken before a
// save or the close question, like a plain field's: also when the box's
// inline completion, or a refill that puts the typed text back, cleared the
// field's modified flag.
TEST(DirtyLittleViewController, TextTypedIntoAnEditablePopUpIsTakenWhateverItsCompletionDid) {
    struct Row {
        const char* name;
        const char* typed;     // nullptr: nothing typed
        bool refilledAfter;    // the items are listed again while the text is typed
        const char* taken;     // nullptr: the pop-up hands nothing over
    };
    const Row rows[] = {
        {"a listed item typed in full (completed inline)", "1.2.3", false, "1.2.3"},
        {"the start of a listed item (completed inline)", "2", false, "2.0.0"},
        {"a text no item has", "1.5.0", false, "1.5.0"},
        {"typed, then the list refilled with the text put back", "1.5.0", true, "1.5.0"},
        {"nothing typed", nullptr, false, nullptr},
    };
    // Each row runs twice: once through takePendingEdit directly, and once by closing the window
    // and answering Save, which must take the edit before saveChanges runs.
    enum class Way { takePendingEdit, closeAnsweredSave };
    for (const Row& row : rows) {
        for (const Way way : {Way::takePendingEdit, Way::closeAnsweredSave}) {
            SCOPED_TRACE(std::string(row.name) + (way == Way::takePendingEdit ? ", taken" : ", closed, Save"));
            std::vector<QString> handed;  // outlives the window, whose end hands over again
            ProjectEditorWindowController window;
            auto* pane = new RecordingPane;
            auto* layout = new QVBoxLayout(pane);
            auto* other = new QLineEdit(pane);
            auto* box = new QComboBox(pane);
            box->setEditable(true);
            layout->addWidget(other);
            layout->addWidget(box);
            const QStringList items{"1.0.0", "1.2.3", "2.0.0"};
            box->addItems(items);
            // Item 0 is the starting text, so the handler below can tell a confirm that changed
            // nothing (still item 0, nothing handed yet) from a real change.
            box->setCurrentIndex(0);
            window.setContentViewController(pane);
            window.show();
            window.activateWindow();
            ASSERT_TRUE(pollUntil([&] { return window.isActiveWindow(); }));
            // Acts like a pane that commits the field on editingFinished. It marks the pane dirty
            // when the text differs from item 0 or something was already handed, and it records
            // every hand-over in order.
            QObject::connect(box->lineEdit(), &QLineEdit::editingFinished, pane, [&handed, box, pane] {
                if (box->currentText() != box->itemText(0) || !handed.empty())
                    pane->setIsDirty(true);
                handed.push_back(box->currentText());
            });
            box->setFocus();
            ASSERT_TRUE(pollUntil([&] { return window.focusWidget() == box; }));
            if (row.typed != nullptr) {
                // Selecting all first makes the typed keys replace the current text instead of
                // adding to it.
                box->lineEdit()->selectAll();
                QTest::keyClicks(box, QString::fromUtf8(row.typed));
                pane->setIsDirty(true);  // what a pane's textEdited does
            }
            // Clearing the items, listing them again and putting the typed text back leaves the
            // same text in the field. The field may then no longer count as modified, but the
            // hand-over must still happen.
            if (row.refilledAfter) {
                const QString typed = box->currentText();
                box->clear();
                box->addItems(items);
                box->setEditText(typed);
            }
            ASSERT_TRUE(handed.empty()) << "nothing was confirmed yet";
            if (way == Way::takePendingEdit) {
                pane->takePendingEdit();
            } else {
                // What the save sees; the focus leaving the closed window
                // hands the text over too, but only after the save.
                pane->onSave = [&] {
                    // Puts a marker first when the save starts before any hand-over, so the check
                    // below fails on the marker instead of on the text handed over after the
                    // close.
                    if (handed.empty())
                        handed.push_back(QStringLiteral("(nothing before the save)"));
                };
                window.close();
                // Only a dirty pane raises a sheet; with nothing typed there is none, and the
                // window closes directly.
                if (QMessageBox* sheet = pane->closeSheet()) {
                    QAbstractButton* save = WidgetsTest::buttonTitled(sheet, QStringLiteral("Save"));
                    ASSERT_NE(save, nullptr);
                    save->click();
                }
                ASSERT_TRUE(pollUntil([&] { return !window.isVisible(); }));
            }
            // For the nothing-typed row, the direct path must hand nothing over, and the close
            // path must run no save.
            if (row.taken == nullptr) {
                // Nothing to save: the window closed without a question.
                if (way == Way::takePendingEdit)
                    EXPECT_TRUE(handed.empty());
                else
                    EXPECT_EQ(pane->saves, 0);
            } else {
                // Only the first hand-over counts. For the row that types "2", inline completion
                // makes the text "2.0.0", and that is what must come first.
                EXPECT_EQ(handed.empty() ? QString() : handed.front(), QString::fromUtf8(row.taken))
                    << "what the pop-up handed over first";
            }
        }
    }
}

TEST(DirtyLittleViewController, CloseDelegateDecidesInsteadOfThePane) {
    ProjectEditorWindowController window;
    auto* pane = new RecordingPane;
    window.setContentViewController(pane);
    pane->setIsDirty(true);
    int asked = 0;
    // The delegate is asked once with the window itself. Its true lets close() succeed although
    // the pane is dirty, and no sheet is made.
    window.setCloseDelegate([&](ProjectEditorWindowController& w) {
        ++asked;
        EXPECT_EQ(&w, &window);
        return true;
    });
    window.show();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(pane->closeSheet(), nullptr);
}

} // namespace
