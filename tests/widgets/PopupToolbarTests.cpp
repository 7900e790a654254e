/*
 * Tests the press-and-hold toolbar button cell, the button that opens its menu at once, and the
 * toolbar item that ties a menu of named actions to them. The button tests drive a shown 32x32
 * button with QTest mouse and key events and count its clicked signal. They then spin the event
 * loop with pollUntil until the menu appears or a set time has passed, so timing is checked
 * against real wall-clock waits. The item tests call awake() once to build the popup button and
 * again after setMenu before reading the action map. Triggering a mapped entry reaches its
 * explicit target, or, without one, the nearest widget up from the focused widget that has the
 * named slot. Receiver declares Q_OBJECT inside this file, so the generated moc output is included
 * at the end.
 */
#include "WidgetsTestSupport.h"

#include "widgets/PopupToolbarItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Tarvelo;
using WidgetsTest::pollUntil;

namespace {

// Receives actions by name and records them.
class Receiver : public QWidget {
    Q_OBJECT
public:
    // Names of the slots called on this receiver, in call order, so a test can check both which
    // slots ran and how often.
    QStringList received;
    // The QAction passed to buildLocal, which lets a test check which menu entry was the sender.
    QAction* lastSender = nullptr;
public slots:
    void buildLocal(QAction* sender) {
        received << "buildLocal";
        lastSender = sender;
    }
    void runTests() { received << "runTests"; }
};

// A window with one press-and-hold button that has a menu.
struct ButtonFixture {
    // Declared before button so the window already exists when button's initializer passes &window
    // as its parent. The window then owns and deletes the button.
    QWidget window;
    PopupToolbarButtonCell* button = new PopupToolbarButtonCell(&window);
    // Not parented to anything. The destructor hides it so a menu left open by a test is closed
    // before the members go away.
    QMenu menu;
    // Counts QToolButton::clicked, which tells a real click apart from a hold that only opens the
    // menu.
    int clicks = 0;

    ButtonFixture() {
        menu.addAction("Build");
        menu.addAction("Test");
        button->setText("Run");
        button->setGeometry(20, 20, 32, 32);
        button->setPopupMenu(&menu);
        QObject::connect(button, &QToolButton::clicked, [this] { ++clicks; });
        window.resize(200, 120);
        window.show();
        // Waits for the window to be shown before any test sends mouse events to the button.
        pollUntil([this] { return window.isVisible(); });
    }
    ~ButtonFixture() { menu.hide(); }
};

TEST(PopupToolbarButtonCell, WaitsSixTenthsOfASecondByDefault) {
    PopupToolbarButtonCell cell;
    // The cell's default wait is 0.6 seconds. The plain PopupToolbarButton's wait is 0, which is
    // why it opens its menu on press.
    EXPECT_DOUBLE_EQ(cell.waitTime(), 0.6);
    PopupToolbarButton button;
    EXPECT_DOUBLE_EQ(button.waitTime(), 0.0);
}

TEST(PopupToolbarButtonCell, HoldingOpensTheMenuAfterTheWaitAndSendsNoAction) {
    ButtonFixture f;
    QElapsedTimer held;
    held.start();
    // Pressing at (16, 16), the centre of the 32x32 button, arms the wait timer at once but must
    // not open the menu yet.
    QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_TRUE(f.button->isWaitingForHold());
    EXPECT_FALSE(f.menu.isVisible());
    ASSERT_TRUE(pollUntil([&] { return f.menu.isVisible(); }, std::chrono::seconds(5)));
    // 550 ms rather than 600 leaves 50 ms of slack for timer and clock rounding.
    EXPECT_GE(held.elapsed(), 550) << "the menu opened before the wait was over";
    QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(f.clicks, 0) << "holding never sends the action";
    // After a hold the button is released without being left pressed and without emitting clicked.
    EXPECT_FALSE(f.button->isDown());

    // The menu opens under the button, 1 point right and 5.5 points down.
    QPointF expected = f.button->mapToGlobal(QPointF(0, 32)) + QPointF(1, 5.5);
    EXPECT_EQ(f.button->menuPositionForFrame(QRectF(0, 0, 32, 32)), expected);
    // The tolerance of 1 covers the 5.5 offset being rounded to whole pixels when the menu is
    // placed.
    EXPECT_NEAR(f.menu.pos().x(), expected.x(), 1.0);
    EXPECT_NEAR(f.menu.pos().y(), expected.y(), 1.0);
}

TEST(PopupToolbarButtonCell, QuickClickSendsTheActionAndOpensNoMenu) {
    ButtonFixture f;
    Receiver receiver;
    f.button->setActionName("runTests");
    f.button->setTarget(&receiver);
    // mouseClick is a press and release with no wait between them, so the release cancels the hold
    // timer and counts as one click.
    QTest::mouseClick(f.button, Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(f.clicks, 1);
    EXPECT_EQ(receiver.received, QStringList({"runTests"}));
    EXPECT_FALSE(f.button->isWaitingForHold());
    f.button->setFocus();
    // A Space key click on the focused button goes through the same action path and calls runTests
    // a second time.
    QTest::keyClick(f.button, Qt::Key_Space);
    EXPECT_EQ(receiver.received, QStringList({"runTests", "runTests"})) << "the keyboard clicks too";
    // Well past the wait, the menu is still closed.
    pollUntil([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_FALSE(f.menu.isVisible());
}

TEST(PopupToolbarButtonCell, MovingWhileHeldStartsTheWaitAgain) {
    ButtonFixture f;
    // A longer wait than the default keeps the test sure on a busy machine;
    // the rule is the same: every move starts the wait again.
    f.button->setWaitTime(1.5);
    QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(10, 10));
    QElapsedTimer sinceMove;
    sinceMove.start();
    // Each move comes 500 ms after the previous one, well under the 1.5 s wait, so the menu must
    // still be closed when each move is made. Four moves hold the button for about 2 s in all, yet
    // they keep the menu shut.
    for (int i = 0; i < 4; ++i) {
        pollUntil([] { return false; }, std::chrono::milliseconds(500));
        ASSERT_FALSE(f.menu.isVisible()) << "move " << i;
        // The points from (12, 12) to (15, 15) stay inside the button, so they restart the wait
        // rather than cancel it.
        QTest::mouseMove(f.button, QPoint(12 + i, 12 + i));
        sinceMove.start();
    }
    ASSERT_TRUE(pollUntil([&] { return f.menu.isVisible(); }));
    // 1400 rather than 1500 gives 100 ms of slack.
    EXPECT_GE(sinceMove.elapsed(), 1400) << "the wait counts from the last move";
    QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(14, 14));
    EXPECT_EQ(f.clicks, 0);
}

TEST(PopupToolbarButtonCell, LeavingTheButtonWhileHeldOpensNoMenu) {
    ButtonFixture f;
    QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(10, 10));
    // x = 100 lies outside the 32-wide button, so the wait is dropped at once and never resumes.
    QTest::mouseMove(f.button, QPoint(100, 10));
    EXPECT_FALSE(f.button->isWaitingForHold());
    pollUntil([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_FALSE(f.menu.isVisible());
    QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(100, 10));
    // Releasing outside the button does not emit clicked, so neither a menu nor an action follows.
    EXPECT_EQ(f.clicks, 0) << "released outside: no action";
}

TEST(PopupToolbarButtonCell, WithoutMenuItIsAPlainButton) {
    QWidget window;
    auto* button = new PopupToolbarButtonCell(&window);
    button->setGeometry(0, 0, 32, 32);
    int clicks = 0;
    QObject::connect(button, &QToolButton::clicked, [&] { ++clicks; });
    window.show();
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    // With no popup menu set, a press starts no wait at all.
    EXPECT_FALSE(button->isWaitingForHold());
    // 700 ms is past the default 0.6 s wait, so a menu would have opened by now if the button had
    // one.
    pollUntil([] { return false; }, std::chrono::milliseconds(700));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1) << "a long press without a menu is still a click";
}

TEST(PopupToolbarButton, OpensItsMenuAtOnceOnPress) {
    QWidget window;
    auto* button = new PopupToolbarButton(&window);
    button->setGeometry(0, 0, 32, 32);
    QMenu menu;
    menu.addAction("Entry");
    button->setPopupMenu(&menu);
    window.show();
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    // Checked straight after the press with no polling, because a wait of 0 shows the menu during
    // the press itself.
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
}

TEST(PopupToolbarItem, AwakeNumbersEntriesAndRoutesThemToTheirActions) {
    // The focus sits in a field inside a Receiver, inside the window.
    QWidget window;
    // The layout puts the Receiver, and the field inside it, into the window, so the field's focus
    // chain runs field, Receiver, window.
    auto* layout = new QVBoxLayout(&window);
    auto* focused = new Receiver;
    auto* field = new QLineEdit(focused);
    layout->addWidget(focused);
    Receiver explicitTarget;

    QMenu menu;
    // The entries cover three cases: an explicit target, no target so routing starts from the
    // focus, and an empty action name that must do nothing.
    PopupToolbarItem::addEntry(&menu, "Build Local", "buildLocal", &explicitTarget);
    PopupToolbarItem::addEntry(&menu, "Run Tests", "runTests");  // no target: the focus chain
    PopupToolbarItem::addEntry(&menu, "Nothing", "");

    PopupToolbarItem item("Actions");
    // The first awake, with no menu yet, builds the popup button: a zero-wait PopupToolbarButton,
    // 32x32 and auto-raised.
    item.awake();
    ASSERT_NE(item.popupCell(), nullptr);
    EXPECT_TRUE(qobject_cast<PopupToolbarButton*>(item.popupCell()));
    EXPECT_EQ(item.popupCell()->size(), QSize(32, 32));
    EXPECT_TRUE(item.popupCell()->autoRaise()) << "borderless";
    item.setMenu(&menu);
    // Called again after setMenu. The action map and entry numbers below are read only after this
    // second call.
    item.awake();

    ASSERT_EQ(item.actionMap().size(), 3u);
    QList<QAction*> entries = menu.actions();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(entries[i]->data().toInt(), i);
    EXPECT_EQ(item.actionMap().at(0).action, "buildLocal");
    EXPECT_EQ(item.actionMap().at(0).target, &explicitTarget);
    EXPECT_EQ(item.actionMap().at(1).target, nullptr);

    entries[0]->trigger();
    EXPECT_EQ(explicitTarget.received, QStringList({"buildLocal"}));
    // buildLocal takes a QAction*, and the value it receives is the triggered entry itself.
    EXPECT_EQ(explicitTarget.lastSender, entries[0]) << "the chosen entry is the sender";

    window.show();
    window.activateWindow();
    // The window must be active and the field focused before entry 1 fires, because a target-less
    // entry is routed from QApplication's focus widget.
    ASSERT_TRUE(pollUntil([&] { return QApplication::activeWindow() == &window; }));
    field->setFocus();
    ASSERT_TRUE(pollUntil([&] { return QApplication::focusWidget() == field; }));
    entries[1]->trigger();  // the field has no "runTests"; its parent has
    EXPECT_EQ(focused->received, QStringList({"runTests"}));

    entries[2]->trigger();  // no action: nothing happens
    // Both sizes stay at 1, so the empty-name entry reached neither receiver.
    EXPECT_EQ(explicitTarget.received.size(), 1);
    EXPECT_EQ(focused->received.size(), 1);
}

TEST(PopupToolbarItem, ProxiesAndTextOnlyForm) {
    PopupToolbarItem bare("Bare");
    EXPECT_EQ(bare.menu(), nullptr);
    EXPECT_EQ(bare.target(), nullptr);
    // Before awake there is no popup button, so the action name is dropped and actionName reads
    // back as empty.
    bare.setActionName("ignored");  // no button: nothing happens
    EXPECT_EQ(bare.actionName(), "");

    PopupToolbarItem item("Deploy");
    item.awake();
    Receiver target;
    item.setTarget(&target);
    item.setActionName("runTests");
    EXPECT_EQ(item.target(), &target);
    // The item keeps no copy of the target: setTarget is passed on to the popup button, whose
    // target reads back the same.
    EXPECT_EQ(item.popupCell()->target(), &target);
    EXPECT_EQ(item.actionName(), "runTests");

    QMenu menu;
    menu.addAction("One");
    item.setMenu(&menu);
    EXPECT_EQ(item.menu(), &menu);
    // menuFormRepresentation is the text-only form of the item: an action carrying the item's
    // title and its menu. It is non-null here once a menu is set.
    ASSERT_NE(item.menuFormRepresentation(), nullptr);
    EXPECT_EQ(item.menuFormRepresentation()->text(), "Deploy");
    EXPECT_EQ(item.menuFormRepresentation()->menu<QMenu*>(), &menu);
    EXPECT_TRUE(item.validate());

    QToolBar bar;
    bar.addAction(&item);
    bar.show();
    // The click at (3, 3) is inside the 32x32 popup button. Its wait is 0, so the menu opens
    // without any polling.
    QTest::mouseClick(item.popupCell(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(menu.isVisible()) << "a toolbar item's menu opens at once";
    menu.hide();
}

} // namespace

#include "PopupToolbarTests.moc"
