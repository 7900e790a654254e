// Editor-sized windows placed under a real window manager (openbox on Xvfb):
// each opens with its whole frame, title bar included, on the screen, also
// the first editor of a run (at the free area's top left) for a folder
// without Package.swift, one after another down the cascade and one taller
// than the screen; a
// window the user works in keeps its size and its place when its content
// asks for more room.
#include "DesktopSession.h"
#include "ShellUiTestSupport.h"

#include "projecteditor/ui/ProjectEditorStoryboards.h"
#include "shell/ui/IndexListViewController.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/WindowPlacement.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPixmap>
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
        // The first editor of the run, opened from the index for a project
        // whose folder holds no Package.swift (sizes unused).
        bool projectEditor = false;
    };
    const std::vector<Row> rows = {
        {"first editor of the run, a folder without Package.swift", QSize(), QSize(), true},
        {"editor size", QSize(900, 640), QSize(300, 200)},
        {"second down the cascade", QSize(900, 640), QSize(300, 200)},
        {"third down the cascade", QSize(900, 640), QSize(300, 200)},
        {"asks for the whole screen", QSize(1280, 900), QSize(300, 200)},
        {"least size taller than the screen", QSize(700, 1000), QSize(600, 950)},
    };
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder noPackage{"placement-no-package"};
    std::unique_ptr<IndexListViewController> index;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* window = nullptr;
        QPoint placed;
        if (row.projectEditor) {
            ManagedObjectContext& context = CoreDataStack::shared().context();
            auto* section = SectionItem::create(context);
            section->setGroupName(std::string("Projects"));
            auto* project = ProjectItem::create(context);
            project->setProjectName(std::string("Empty"));
            project->setProjectLocation(noPackage.path());
            section->insertModelItem(project, 0);
            CoreDataStack::shared().saveContext();
            IndexListViewController::Services services;
            services.oldProjectsFolder = noPackage.file("none");
            services.loadPackageName = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
            services.removeImage = [](const std::string&) {};
            index = std::make_unique<IndexListViewController>(nullptr, &CoreDataStack::shared(), services);
            registerProjectEditorStoryboards();
            window = index->openWithProjectItem(project);
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(pollUntil([&] { return window->isVisible() && window->frameGeometry() != window->geometry(); },
                                  std::chrono::seconds(10)));
            placed = window->screen()->availableGeometry().topLeft();
        } else {
            window = makeWindow(row.size, row.least);
            ASSERT_TRUE(open(window));
        }
        pollUntil([] { return false; }, std::chrono::milliseconds(300));  // the window manager's last word
        const QRect available = window->screen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        EXPECT_GE(frame.top(), available.top()) << "the title bar is above the screen: " << frame.top();
        EXPECT_GE(frame.left(), available.left());
        if (frame.height() <= available.height()) {
            EXPECT_TRUE(available.contains(frame))
                << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        }
        if (row.projectEditor) {
            // The frame, not the client area, at the free area's top left.
            EXPECT_EQ(frame.topLeft(), placed) << "frame at " << frame.x() << "," << frame.y();
            // The whole screen, the window manager's title bar with it.
            window->screen()->grabWindow(0).save(
                TestSupport::screenshotPath(QStringLiteral("first-editor-without-package-screen")));
            if (auto* editor = qobject_cast<ProjectEditorWindowController*>(window))
                editor->closeConfirmed();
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
