// The area a window's content lies in: it asks for its content's least size
// as long as the screen has room for it, never for more than the screen
// leaves it beside the window's frame, bars and other parts, and what does
// not fit is reached by scrolling.

#include "WidgetsTestSupport.h"

#include "widgets/ContentScrollArea.h"
#include "widgets/WindowPlacement.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Tarvelo;
using WidgetsTest::pollUntil;

namespace {

// A window with a menu bar whose central part holds a heading above the
// area; the area's content is a block of the given least height.
struct Window {
    explicit Window(int contentHeight) {
        window.menuBar()->addMenu(QStringLiteral("File"));
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        layout->addWidget(new QLabel(QStringLiteral("Heading")));
        content = new QWidget;
        content->setMinimumSize(300, contentHeight);
        bottom = new QLabel(QStringLiteral("Bottom"), content);
        bottom->move(0, contentHeight - 20);
        area = new ContentScrollArea(content);
        layout->addWidget(area);
        window.setCentralWidget(central);
    }
    QSize least() const { return window.minimumSizeHint().expandedTo(window.minimumSize()); }

    QMainWindow window;
    QWidget* content = nullptr;
    QLabel* bottom = nullptr;
    ContentScrollArea* area = nullptr;
};

TEST(ContentScrollArea, AsksForItsContentOnlyAsFarAsTheScreenHasRoom) {
    struct Case {
        const char* name;
        int contentHeight;
        bool fits;  // the area asks for the whole content
    };
    const Case cases[] = {
        {"content that fits", 400, true},
        {"content taller than the screen", 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window shown(c.contentHeight);
        shown.window.show();
        ASSERT_TRUE(pollUntil([&] { return shown.window.isVisible(); }));
        const QSize room = largestClientArea(&shown.window);
        ASSERT_TRUE(room.isValid());
        EXPECT_LE(shown.least().height(), room.height()) << "the window is taller than the screen at its least";
        EXPECT_EQ(shown.area->minimumSizeHint().height() >= c.contentHeight, c.fits);

        // At its least size the bottom of the content is reached by scrolling.
        shown.window.resize(shown.least());
        ASSERT_TRUE(pollUntil([&] { return shown.window.size() == shown.least(); }));
        shown.area->ensureWidgetVisible(shown.bottom, 0, 0);
        const QRect visible(shown.area->viewport()->mapTo(&shown.window, QPoint(0, 0)), shown.area->viewport()->size());
        EXPECT_TRUE(visible.contains(QRect(shown.bottom->mapTo(&shown.window, QPoint(0, 0)), shown.bottom->size())));
        EXPECT_EQ(shown.area->verticalScrollBar()->maximum() > 0, !c.fits);
    }

    // A status bar that comes later takes its room from the area.
    Window tall(2000);
    tall.window.show();
    ASSERT_TRUE(pollUntil([&] { return tall.window.isVisible(); }));
    tall.window.statusBar()->showMessage(QStringLiteral("Saved"));
    ASSERT_TRUE(pollUntil([&] { return tall.window.statusBar()->isVisible(); }));
    EXPECT_TRUE(pollUntil([&] { return tall.least().height() <= largestClientArea(&tall.window).height(); }))
        << "the window is taller than the screen at its least: " << tall.least().height();
}

} // namespace
