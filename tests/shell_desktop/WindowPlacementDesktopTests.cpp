// Editor-sized windows placed under a real window manager (openbox on Xvfb):
// each opens with its whole frame, title bar included, on the screen, also
// one after another down the cascade and one taller than the screen; a
// window the user works in keeps its size and its place when its content
// asks for more room.
#include "DesktopSession.h"
#include "ShellUiTestSupport.h"

#include "widgets/WindowPlacement.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <vector>

using namespace Tarvelo;
using ShellUiTest::pollUntil;

namespace {

class WindowPlacementDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::desktopUnavailableReason().empty())
            GTEST_SKIP() << TestSupport::desktopUnavailableReason();
    }
    void TearDown() override { windows_.clear(); }

    // A window of `size` with a label whose text can ask for more room.
    QWidget* makeWindow(QSize size, QSize least = QSize(300, 200)) {
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Placement %1").arg(windows_.size() + 1));
        auto* layout = new QVBoxLayout(window.get());
        auto* label = new QLabel(QStringLiteral("content"), window.get());
        label->setObjectName(QStringLiteral("content"));
        label->setMinimumSize(least);
        layout->addWidget(label);
        window->resize(size);
        windows_.push_back(std::move(window));
        return windows_.back().get();
    }
    // Shown as the index opens an editor, once the window manager framed it.
    bool open(QWidget* window) {
        fitWindowToScreen(window);
        window->show();
        return pollUntil([&] { return window->isVisible() && window->frameGeometry() != window->geometry(); },
                         std::chrono::seconds(10));
    }

    std::vector<std::unique_ptr<QWidget>> windows_;
};

TEST_F(WindowPlacementDesktopTest, TitleBarsOpenOnTheScreen) {
    struct Row {
        const char* name;
        QSize size;
        QSize least;
    };
    const std::vector<Row> rows = {
        {"editor size", QSize(900, 640), QSize(300, 200)},
        {"second down the cascade", QSize(900, 640), QSize(300, 200)},
        {"third down the cascade", QSize(900, 640), QSize(300, 200)},
        {"asks for the whole screen", QSize(1280, 900), QSize(300, 200)},
        {"least size taller than the screen", QSize(700, 1000), QSize(600, 950)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* window = makeWindow(row.size, row.least);
        ASSERT_TRUE(open(window));
        pollUntil([] { return false; }, std::chrono::milliseconds(300));  // the window manager's last word
        const QRect available = window->screen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        EXPECT_GE(frame.top(), available.top()) << "the title bar is above the screen: " << frame.top();
        EXPECT_GE(frame.left(), available.left());
        if (frame.height() <= available.height()) {
            EXPECT_TRUE(available.contains(frame))
                << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        }
    }
}

TEST_F(WindowPlacementDesktopTest, ContentAskingForMoreRoomNeitherGrowsNorMovesTheWindow) {
    QWidget* window = makeWindow(QSize(700, 500));
    ASSERT_TRUE(open(window));
    pollUntil([] { return false; }, std::chrono::milliseconds(300));
    const QRect before = window->frameGeometry();
    auto* label = window->findChild<QLabel*>(QStringLiteral("content"));
    ASSERT_NE(label, nullptr);
    // The user works in it.
    QTest::mouseClick(label, Qt::LeftButton);
    // A long message on one line and a taller least size, as a status line
    // or a filled list asks.
    label->setText(QString(400, QLatin1Char('x')));
    label->setMinimumHeight(800);
    pollUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(window->frameGeometry(), before)
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    ShellUiTest::screenshot(window, QStringLiteral("window-kept-in-place"));

    // The user can still make it larger.
    window->resize(900, 600);
    EXPECT_TRUE(pollUntil([&] { return window->size() == QSize(900, 600); }));
}

} // namespace
