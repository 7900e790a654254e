// The deployment editor offscreen, with a test pane registered under the
// App Engine storyboard name: the pane installed once with its toolbar and
// menu, a refused save, rename and revert, the delete sheet, the store
// change rules, a type without pane, the projects list and its double click.
#include "deploy/ui/DeploymentEditorViewController.h"
#include "platform/MainQueue.h"
#include "shell/ui/IndexListViewController.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/qt/DeploymentEditorTestSupport.h"
#include "support/qt/QtTestSupport.h"
#include "widgets/DoubleClickingView.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

using namespace Tarvelo;

namespace {

using TestSupport::pollUntil;
using TestSupport::screenshot;

// What the test pane did, kept outside the panes.
struct PaneLog {
    int made = 0;
    int updates = 0;
    int changes = 0;
    bool acceptSave = true;
    int saves = 0;
};
PaneLog paneLog;

class TestPane : public DeploymentEditorChildController {
public:
    explicit TestPane(QWidget* parent) : DeploymentEditorChildController(parent) {
        ++paneLog.made;
        auto* bar = new QToolBar(QStringLiteral("Pane tools"), this);
        bar->addAction(QStringLiteral("Pane Action"));
        setToolbar(bar);
        setMenu(new QMenu(QStringLiteral("App Engine"), this));
        label = new QLabel(QStringLiteral("test pane"), this);
    }
    void updateFromItem() override { ++paneLog.updates; }
    bool saveChanges() override {
        ++paneLog.saves;
        return paneLog.acceptSave;
    }
    void managedObjectContextObjectsDidChange(const ManagedObjectContext::Changes&) override { ++paneLog.changes; }
    QLabel* label;
};

class DeploymentEditorUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        home();
        paneLog = PaneLog{};
        registerDeploymentStoryboards();
        registerDeploymentPane("DeploymentEditorAppEngine", [](QWidget* parent) { return new TestPane(parent); });
        TestSupport::ensureDeploymentSections();
    }
    void TearDown() override {
        Storyboard::unregister("DeploymentEditorAppEngine");
        TestSupport::closeEditorWindows();
        pollUntil([] { return true; });
    }
    static ManagedObjectContext& context() { return CoreDataStack::shared().context(); }
    static TestSupport::TestHome& home() {
        static TestSupport::TestHome shared;
        return shared;
    }

    DeploymentItem* storedDeployment(const std::string& name, const std::string& type) {
        auto* deployment = DeploymentItem::create(context());
        deployment->setDeploymentName(name);
        deployment->setDeploymentType(type);
        deployment->setDeploymentData(std::string("{}"));
        deployment->setModelIcon(std::string("appengine-project-icon-colour"));
        SectionItem::deploymentsSection(context())->insertModelItem(deployment, 0);
        CoreDataStack::shared().saveContext();
        return deployment;
    }

    // Opens the editor window for the deployment as the index outline would.
    std::pair<ProjectEditorWindowController*, DeploymentEditorViewController*> open(DeploymentItem* deployment) {
        const TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment);
        return {opened.window, opened.editor};
    }

    IndexListViewController::Services indexServices() {
        IndexListViewController::Services services;
        services.oldProjectsFolder = folder.file("none");
        services.loadPackageName = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        services.removeImage = [](const std::string&) {};
        return services;
    }

    TestSupport::TemporaryFolder folder;
    TestSupport::AlertRecorder alerts{1001};
};

} // namespace

TEST_F(DeploymentEditorUiTest, InstallsTheTypePaneOnceWithItsToolbarAndMenu) {
    DeploymentItem* deployment = storedDeployment("Staging", "app engine");
    auto [window, editor] = open(deployment);
    auto* pane = dynamic_cast<TestPane*>(editor->containerViewController());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->deploymentItem(), deployment);
    EXPECT_EQ(pane->editorViewController(), editor);
    EXPECT_TRUE(editor->containerView()->isAncestorOf(pane));
    EXPECT_EQ(editor->deploymentTypeLabel()->text(), QStringLiteral("Google Cloud: App Engine"));
    EXPECT_EQ(editor->deploymentNameLabel()->text(), QStringLiteral("Staging"));
    EXPECT_EQ(window->title(), QStringLiteral("Staging"));
    EXPECT_EQ(window->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly),
              QList<QToolBar*>{pane->toolbar()});
    EXPECT_EQ(window->menu(), pane->menu());

    // The pane's menu stands in the window's own bar and opens on a click.
    QMenuBar* bar = window->menuBar();
    QAction* entry = nullptr;
    for (QAction* action : bar->actions())
        if (action->menu<QMenu*>() == pane->menu())
            entry = action;
    ASSERT_NE(entry, nullptr) << "the pane's menu is in its window's bar";
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(entry).center());
    ASSERT_TRUE(pollUntil([&] { return pane->menu()->isVisible(); }, std::chrono::seconds(5)));
    screenshot(window, QStringLiteral("deployment-editor-menu"));
    pane->menu()->close();
    screenshot(window, QStringLiteral("deployment-editor"));

    const int updates = paneLog.updates;
    editor->setIsDirty(true);
    ASSERT_TRUE(editor->saveChanges());
    EXPECT_FALSE(editor->isDirty());
    EXPECT_EQ(paneLog.made, 1) << "a refresh does not make the pane again";
    EXPECT_EQ(editor->containerViewController(), pane);
    EXPECT_GT(paneLog.updates, updates);
}

TEST_F(DeploymentEditorUiTest, RefusedSaveKeepsTheEditorDirtyAndTheStoreUnsaved) {
    DeploymentItem* deployment = storedDeployment("Staging", "app engine");
    auto [window, editor] = open(deployment);
    paneLog.acceptSave = false;
    editor->editDeploymentName();
    editor->deploymentNameLabel()->setText(QStringLiteral("Production"));
    editor->deploymentNameEdited();
    EXPECT_FALSE(editor->saveChanges());
    EXPECT_TRUE(editor->isDirty());
    // The refused save leaves the deployment as stored: a later save of any
    // other editor cannot store the new name.
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(deployment->deploymentName(), std::optional<std::string>("Staging"));
    EXPECT_EQ(paneLog.saves, 1);

    paneLog.acceptSave = true;
    EXPECT_TRUE(editor->saveChanges());
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(deployment->deploymentName(), std::optional<std::string>("Production"));
}

TEST_F(DeploymentEditorUiTest, RenameMarksDirtyOnlyForANewNameAndRevertRestoresIt) {
    DeploymentItem* deployment = storedDeployment("Staging", "app engine");
    auto [window, editor] = open(deployment);
    editor->editDeploymentName();
    EXPECT_FALSE(editor->deploymentNameLabel()->isReadOnly());
    editor->deploymentNameEdited();
    EXPECT_FALSE(editor->isDirty()) << "same name";
    EXPECT_TRUE(editor->deploymentNameLabel()->isReadOnly());

    editor->editDeploymentName();
    QTest::keyClick(editor->deploymentNameLabel(), Qt::Key_End);
    QTest::keyClicks(editor->deploymentNameLabel(), QStringLiteral(" 2"));
    QTest::keyClick(editor->deploymentNameLabel(), Qt::Key_Return);
    EXPECT_TRUE(editor->isDirty());
    EXPECT_EQ(window->title(), QStringLiteral("Staging 2"));
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_EQ(deployment->deploymentName(), std::optional<std::string>("Staging")) << "only a save stores it";

    editor->revertDocumentToSaved();
    EXPECT_FALSE(editor->isDirty());
    EXPECT_EQ(editor->deploymentNameLabel()->text(), QStringLiteral("Staging"));
    EXPECT_EQ(window->title(), QStringLiteral("Staging"));
}

TEST_F(DeploymentEditorUiTest, DeleteSheetCancelKeepsEverythingDeleteRemovesThroughTheIndex) {
    IndexListViewController index(nullptr, &CoreDataStack::shared(), indexServices());
    DeploymentItem* deployment = storedDeployment("Doomed", "app engine");
    ProjectEditorWindowController* window = index.openWithDeploymentItem(deployment);
    ASSERT_NE(window, nullptr);
    auto* editor = qobject_cast<DeploymentEditorViewController*>(window->contentViewController());
    ASSERT_NE(editor, nullptr);
    QPointer<ProjectEditorWindowController> guard(window);

    alerts.setAnswer(1001);
    editor->deleteDeployment();
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
    EXPECT_EQ(alerts.messages().back(), "Delete Deployment Configuration?");
    EXPECT_TRUE(alerts.requests().back().destructive) << "Return would delete";
    pollUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(guard && guard->isVisible());
    EXPECT_FALSE(deployment->isDeleted());

    alerts.setAnswer(1000);
    std::shared_ptr<ManagedObject> kept = deployment->retained();
    editor->deleteDeployment();
    ASSERT_TRUE(pollUntil([&] { return !guard; }));
    EXPECT_TRUE(kept->isDeleted());
    const auto all = DeploymentItem::items(context());
    EXPECT_EQ(std::find(all.begin(), all.end(), deployment), all.end());
}

TEST_F(DeploymentEditorUiTest, StoreChangesRefreshTheProjectsListAndADeletionClosesTheWindow) {
    IndexListViewController index(nullptr, &CoreDataStack::shared(), indexServices());
    DeploymentItem* deployment = storedDeployment("Shared", "app engine");
    auto [window, editorPane] = open(deployment);
    DeploymentEditorViewController* editor = editorPane;
    QPointer<ProjectEditorWindowController> guard(window);
    EXPECT_EQ(editor->associatedProjectsCollectionView()->numberOfItems(0), 0);

    auto* project = ProjectItem::create(context());
    project->setProjectName(std::string("Web"));
    project->setProjectLocation(folder.file("web"));
    SectionItem::projectsSection(context())->addModelItem(project);
    project->addDeployments({deployment});
    CoreDataStack::shared().saveContext();
    ASSERT_TRUE(pollUntil([&] { return editor->associatedProjectsCollectionView()->numberOfItems(0) == 1; }));
    EXPECT_GT(paneLog.changes, 0) << "the pane hears store changes first";
    auto* tile = static_cast<DeploymentTemplateCollectionItem*>(editor->associatedProjectsCollectionView()->item(0, 0));
    EXPECT_EQ(tile->textField()->text(), QStringLiteral("Web"));
    EXPECT_EQ(tile->descriptionText()->text(), QString());

    // A double click opens the project through the index.
    tile->clickingView()->callback()();
    EXPECT_EQ(index.trackedWindowControllers().size(), 1u);

    context().deleteObject(deployment);
    CoreDataStack::shared().saveContext();
    EXPECT_TRUE(pollUntil([&] { return !guard || !guard->isVisible(); }));
}

TEST_F(DeploymentEditorUiTest, UnknownTypeGetsNoPaneButShowsTheDeployment) {
    DeploymentItem* deployment = storedDeployment("Odd", "heroku");
    auto [window, editor] = open(deployment);
    EXPECT_EQ(editor->containerViewController(), nullptr);
    EXPECT_EQ(paneLog.made, 0);
    EXPECT_EQ(editor->deploymentNameLabel()->text(), QStringLiteral("Odd"));
    EXPECT_EQ(editor->deploymentTypeLabel()->text(), QString());
    EXPECT_EQ(window->menu(), editor->editorMenu());
    editor->setIsDirty(true);
    EXPECT_TRUE(editor->saveChanges());
}

TEST_F(DeploymentEditorUiTest, BusyCountGoesUpOnTheMainQueueAndNeverBelowZero) {
    DeploymentEditorViewController editor;
    editor.removeBusy();
    EXPECT_EQ(editor.busyCounter(), 0);
    editor.addBusy();
    EXPECT_EQ(editor.busyCounter(), 0) << "scheduled, not done at once";
    ASSERT_TRUE(pollUntil([&] { return editor.busyCounter() == 1; }));
    editor.removeBusy();
    editor.removeBusy();
    EXPECT_EQ(editor.busyCounter(), 0);
}
