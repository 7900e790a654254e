#include "WidgetsTestSupport.h"

#include "widgets/DoubleClickingView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <map>

#include <gtest/gtest.h>

using namespace Tarvelo;
using WidgetsTest::pollUntil;

namespace {

// Sends one click as the window system does, at a given time: a press (and,
// for the second click of a series, the double-click event Qt adds with the
// same time stamp), then a release.
void click(QWidget* view, ulong time, bool withDoubleClickEvent = false) {
    QPointF at(20, 20);
    QPointF global = view->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    press.setTimestamp(time);
    QApplication::sendEvent(view, &press);
    if (withDoubleClickEvent) {
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        twice.setTimestamp(time);
        QApplication::sendEvent(view, &twice);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    release.setTimestamp(time + 20);
    QApplication::sendEvent(view, &release);
}

TEST(DoubleClickingView, CallbackRunsOnEveryClickAfterTheFirst) {
    DoubleClickingView view;
    view.resize(100, 100);
    view.show();
    int calls = 0;
    view.setCallback([&] { ++calls; });

    click(&view, 10000);
    EXPECT_EQ(calls, 0) << "a single click runs nothing";
    EXPECT_EQ(view.lastClickCount(), 1);

    click(&view, 20000);  // long after: a new single click
    EXPECT_EQ(calls, 0);

    click(&view, 20150, true);
    EXPECT_EQ(calls, 1) << "a double click runs the callback once";
    EXPECT_EQ(view.lastClickCount(), 2);

    click(&view, 20300);
    EXPECT_EQ(calls, 2) << "the third click of a triple click runs it again";
    EXPECT_EQ(view.lastClickCount(), 3);

    click(&view, 40000);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(view.lastClickCount(), 1);

    // As the test library sends it: the double-click event on its own.
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(50, 50), 2000);
    EXPECT_EQ(calls, 3);
}

TEST(DoubleClickingView, EmptyCallbackIgnoresDoubleClicks) {
    DoubleClickingView view;
    view.resize(50, 50);
    view.show();
    EXPECT_FALSE(view.callback());
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(10, 10), 2000);
    EXPECT_EQ(view.lastClickCount(), 2);
}

TEST(DoubleClickingView, CallbackHoldingItsOwnerWeaklyDoesNothingOnceTheOwnerIsGone) {
    DoubleClickingView view;
    view.resize(50, 50);
    view.show();
    auto owner = std::make_unique<QObject>();
    int ran = 0;
    QPointer<QObject> weak(owner.get());
    view.setCallback([weak, &ran] {
        if (weak)
            ++ran;
    });
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(10, 10), 2000);
    owner.reset();
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(10, 10), 2000);
    EXPECT_EQ(ran, 1);
}

TEST(Tiles, ClassesIdentifiersAndParts) {
    ProjectTemplateCollectionItem project;
    DeploymentTemplateCollectionItem deployment;
    DeploymentTemplateCollectionItem linked(nullptr, "ProjectDeploymentCollectionItem");
    ServerTemplateCollectionItem server;
    EXPECT_EQ(project.identifier(), "ProjectTemplateCollectionItem");
    EXPECT_EQ(deployment.identifier(), "DeploymentTemplateCollectionItem");
    EXPECT_EQ(linked.identifier(), "ProjectDeploymentCollectionItem");
    EXPECT_EQ(server.identifier(), "ServerTemplateCollectionItem");
    for (TemplateCollectionItem* tile : {static_cast<TemplateCollectionItem*>(&project),
                                         static_cast<TemplateCollectionItem*>(&deployment),
                                         static_cast<TemplateCollectionItem*>(&server)}) {
        SCOPED_TRACE(tile->identifier().toStdString());
        EXPECT_TRUE(qobject_cast<DoubleClickingView*>(tile->view())) << "the root view reports double clicks";
        EXPECT_EQ(tile->titleText(), tile->textField());
        EXPECT_NE(tile->imageView(), nullptr);
    }
    deployment.setImageNamed("AWS");
    EXPECT_FALSE(deployment.imageView()->pixmap().isNull());
    deployment.setImageNamed("no-such-image");
    EXPECT_TRUE(deployment.imageView()->pixmap().isNull());
}

TEST(Tiles, PressSelectsOneTileAndDoubleClickRunsItsCallback) {
    TileCollectionView collection;
    collection.resize(500, 400);
    int section = collection.addSection("Server-side");
    std::vector<int> opened;
    for (int i = 0; i < 3; ++i) {
        auto* tile = new ProjectTemplateCollectionItem;
        tile->textField()->setText(QStringLiteral("Template %1").arg(i));
        tile->clickingView()->setCallback([&opened, i] { opened.push_back(i); });
        collection.addItem(section, tile);
    }
    collection.show();
    ASSERT_TRUE(pollUntil([&] { return collection.item(section, 2)->isVisible(); }));
    EXPECT_EQ(collection.numberOfSections(), 1);
    EXPECT_EQ(collection.numberOfItems(section), 3);

    auto* second = collection.item(section, 1);
    QTest::mouseClick(second->view(), Qt::LeftButton, {}, QPoint(30, 30), 2000);
    EXPECT_EQ(collection.selectedItem(), second);
    EXPECT_TRUE(second->isSelected());
    EXPECT_TRUE(opened.empty());

    auto* third = collection.item(section, 2);
    QTest::mouseDClick(third->view(), Qt::LeftButton, {}, QPoint(30, 30), 2000);
    EXPECT_EQ(collection.selectedItem(), third);
    EXPECT_FALSE(second->isSelected());
    EXPECT_EQ(opened, std::vector<int>({2}));

    EXPECT_EQ(third->y(), second->y()) << "tiles flow in rows";
}

// Tiles flow in as many columns as the width takes, a tile added goes after
// the others, and a width that takes more or fewer columns flows them again.
TEST(Tiles, TilesFlowAgainWhenTheWidthTakesOtherColumns) {
    TileCollectionView collection;
    const int section = collection.addSection();
    auto add = [&] {
        auto* tile = new ProjectTemplateCollectionItem;
        collection.addItem(section, tile);
        return tile;
    };
    // Three tiles of 150 and their spacing, the margins and a scroll bar.
    const int threeColumns = 3 * 150 + 2 * 8 + 20 + 30;
    collection.resize(threeColumns, 600);
    collection.show();
    std::vector<QPointer<BaseBoxCollectionViewItem>> tiles;
    for (int i = 0; i < 4; ++i)
        tiles.emplace_back(add());
    // Whether tile i comes to stand in the row and column (counted from the
    // first tile) once the layouts have settled.
    auto standsAt = [&](size_t i, int row, int column) {
        return pollUntil([&] {
            const QPoint at = tiles[i]->pos() - tiles[0]->pos();
            return at == QPoint(column * (150 + 8), row * (tiles[0]->height() + 8));
        });
    };
    ASSERT_TRUE(pollUntil([&] { return tiles[3]->isVisible(); }));
    EXPECT_TRUE(standsAt(2, 0, 2));
    EXPECT_TRUE(standsAt(3, 1, 0));

    collection.resize(threeColumns + 40, 600);  // still three columns
    tiles.emplace_back(add());
    EXPECT_TRUE(standsAt(3, 1, 0));
    EXPECT_TRUE(standsAt(4, 1, 1));

    collection.resize(threeColumns - 100, 600);  // two columns
    EXPECT_TRUE(standsAt(2, 1, 0));
    EXPECT_TRUE(standsAt(4, 2, 0));

    collection.resize(threeColumns + 160, 600);  // four columns
    EXPECT_TRUE(standsAt(3, 0, 3));
    EXPECT_TRUE(standsAt(4, 1, 0));
}

// Tiles in a window between two fields, laid out three to a row: "A0".."A4"
// in section A (rows A0 A1 A2 / A3 A4), "B0" and "B1" in section B. Each
// tile's callback records its name.
class TileKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(collection, 1);
        layout->addWidget(after);
        const int a = collection->addSection(QStringLiteral("A"));
        const int b = collection->addSection(QStringLiteral("B"));
        for (const auto& [section, count] : {std::pair{a, 5}, std::pair{b, 2}})
            for (int i = 0; i < count; ++i) {
                const QString name = QStringLiteral("%1%2").arg(section == a ? "A" : "B").arg(i);
                auto* tile = new ProjectTemplateCollectionItem;
                tile->textField()->setText(name);
                tile->clickingView()->setCallback([this, name] { opened.push_back(name); });
                collection->addItem(section, tile);
                tiles[name] = tile;
            }
        // Three tiles of 150 and their spacing, the margins and a scroll bar.
        collection->setFixedSize(3 * 150 + 2 * 8 + 20 + 30, 600);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // The name of the tile that has the keyboard; "" when no tile has it.
    QString focusedTile() const {
        for (const auto& [name, tile] : tiles)
            if (tile->view()->hasFocus())
                return name;
        return QString();
    }

    QWidget window;
    QLineEdit* before = new QLineEdit;
    TileCollectionView* collection = new TileCollectionView;
    QLineEdit* after = new QLineEdit;
    std::map<QString, TemplateCollectionItem*> tiles;
    std::vector<QString> opened;
};

// Keys on the tile that has the keyboard: Return, Enter (also the keypad's)
// and Space do what a double click does (the control row); other keys, keys
// with a modifier and the repeats of a key held down do nothing.
TEST_F(TileKeysTest, KeysOnTheFocusedTileDoWhatADoubleClickDoes) {
    struct Row {
        const char* name;
        int key;  // 0: a double click instead
        Qt::KeyboardModifiers modifiers;
        bool repeat;
        bool opens;
    };
    const Row rows[] = {
        {"a double click (the control)", 0, {}, false, true},
        {"Return", Qt::Key_Return, {}, false, true},
        {"Enter", Qt::Key_Enter, {}, false, true},
        {"Enter on the keypad", Qt::Key_Enter, Qt::KeypadModifier, false, true},
        {"Space", Qt::Key_Space, {}, false, true},
        {"a letter", Qt::Key_A, {}, false, false},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, false, false},
        {"a repeat of Return held down", Qt::Key_Return, {}, true, false},
    };
    QWidget* view = tiles.at("A1")->view();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        opened.clear();
        view->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(focusedTile(), "A1");
        if (row.key == 0) {
            QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(30, 30));
        } else {
            QKeyEvent press(QEvent::KeyPress, row.key, row.modifiers, QString(), row.repeat);
            QApplication::sendEvent(view, &press);
        }
        EXPECT_EQ(opened, row.opens ? std::vector<QString>{"A1"} : std::vector<QString>{});
    }

    // A tile without a callback lets the keys through to the window.
    tiles.at("A2")->clickingView()->setCallback(nullptr);
    tiles.at("A2")->view()->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(tiles.at("A2")->view(), &press);
    EXPECT_FALSE(press.isAccepted());
}

// The arrow keys, Home and End move the keyboard to a neighbouring tile and
// select it; from a row's end into the next section and back; down into a
// shorter row, to its last tile; at an edge nothing moves.
TEST_F(TileKeysTest, ArrowKeysMoveTheKeyboardBetweenTiles) {
    struct Row {
        const char* from;
        int key;
        const char* to;
    };
    const Row rows[] = {
        {"A0", Qt::Key_Right, "A1"}, {"A2", Qt::Key_Right, "A3"}, {"A4", Qt::Key_Right, "B0"},
        {"B1", Qt::Key_Right, "B1"}, {"B0", Qt::Key_Left, "A4"},  {"A0", Qt::Key_Left, "A0"},
        {"A1", Qt::Key_Down, "A4"},  {"A2", Qt::Key_Down, "A4"},  {"A4", Qt::Key_Down, "B1"},
        {"A3", Qt::Key_Down, "B0"},  {"B1", Qt::Key_Down, "B1"},  {"A4", Qt::Key_Up, "A1"},
        {"B1", Qt::Key_Up, "A4"},    {"B0", Qt::Key_Up, "A3"},    {"A1", Qt::Key_Up, "A1"},
        {"B1", Qt::Key_Home, "A0"},  {"A0", Qt::Key_End, "B1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.from) + " " + QKeySequence(row.key).toString().toStdString());
        tiles.at(row.from)->view()->setFocus();
        QTest::keyClick(tiles.at(row.from)->view(), static_cast<Qt::Key>(row.key));
        EXPECT_EQ(focusedTile(), row.to);
        EXPECT_EQ(collection->selectedItem(), tiles.at(row.to));
    }
    // The keypad's arrows move too.
    tiles.at("A0")->view()->setFocus();
    QTest::keyClick(tiles.at("A0")->view(), Qt::Key_Right, Qt::KeypadModifier);
    EXPECT_EQ(focusedTile(), "A1");
    EXPECT_TRUE(opened.empty());
}

// The collection is one stop of the Tab chain: Tab gives the keyboard to the
// first tile (the selected one once there is one), Tab again leaves for the
// next field and Shift+Tab comes back; a collection without tiles is no
// stop. The tile with the keyboard is drawn otherwise than the same tile
// selected without it.
TEST_F(TileKeysTest, TabEntersAndLeavesTheCollectionAndTheFocusedTileIsDrawnSo) {
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(focusedTile(), "A0");
    EXPECT_EQ(collection->selectedItem(), tiles.at("A0"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    const QImage focused = tiles.at("A1")->grab().toImage();
    Tarvelo::TestSupport::screenshot(&window, QStringLiteral("tiles-keyboard-focus"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    EXPECT_EQ(collection->selectedItem(), tiles.at("A1")) << "leaving keeps the selection";
    EXPECT_NE(tiles.at("A1")->grab().toImage(), focused) << "the focused tile looks like one merely selected";
    QTest::keyClick(after, Qt::Key_Backtab);
    EXPECT_EQ(focusedTile(), "A1");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_TRUE(before->hasFocus());
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(focusedTile(), "A1");

    collection->clear();
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus()) << "an empty collection took the keyboard";
}

} // namespace
