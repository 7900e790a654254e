// The deployment editor offscreen, with a test pane registered under the
// App Engine storyboard name: the pane installed once with its toolbar and
// menu, a refused save, rename and revert, the delete sheet, the store
// change rules, a type without pane, the projects list and its double click,
// and a save the store cannot take.
#include "deploy/DeploymentRecords.h"
#include "deploy/DeploymentSnapshot.h"
#include "deploy/ServerFolder.h"
#include "platform/GlobalQueue.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "platform/MainQueue.h"
#include "shell/ui/IndexListViewController.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/StoreFaults.h"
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
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include <functional>
#include <memory>

using namespace Tarvelo;

namespace {

using TestSupport::pollUntil;
using TestSupport::screenshot;

// What the test pane did, kept outside the panes.
struct PaneLog {
    // Counts TestPane constructions, to show that the pane is built once per editor and not at all
    // for a type that has no pane.
    int made = 0;
    // Counts updateFromItem calls; the first test compares the count before and after a save to
    // see that the save refreshed the pane.
    int updates = 0;
    // Counts the store-change notifications passed on to the pane.
    int changes = 0;
    // What saveChanges returns. False makes the pane refuse the save, and the editor must then
    // stay dirty and leave the store alone.
    bool acceptSave = true;
    // Counts saveChanges calls, whether each one was accepted or refused.
    int saves = 0;
    // Settings the pane writes whole on a save, as the panes of settings
    // forms do; none: it writes nothing.
    std::optional<TarveloLib::JSONObject> writes;
};
// Panes are built by the storyboard factory, so their counters live in this file-level record
// instead of in a pane. SetUp resets it before each test, and it outlives any pane it describes.
PaneLog paneLog;

// The factory registered under the App Engine storyboard name builds this pane. It gives itself a
// toolbar and a menu so the editor's install of both can be checked, and it reports each hook into
// paneLog.
class TestPane : public DeploymentEditorChildController {
public:
    // The toolbar and menu are set in the constructor, so they exist before the editor installs
    // the pane into its window.
    explicit TestPane(QWidget* parent) : DeploymentEditorChildController(parent) {
        ++paneLog.made;
        auto* bar = new QToolBar(QStringLiteral("Pane tools"), this);
        bar->addAction(QStringLiteral("Pane Action"));
        setToolbar(bar);
        // The first test finds this menu in the window's menu bar by pointer, not by its title.
        setMenu(new QMenu(QStringLiteral("App Engine"), this));
        label = new QLabel(QStringLiteral("test pane"), this);
    }
    void updateFromItem() override { ++paneLog.updates; }
    // Writes paneLog.writes whole into the deployment's settings only when the save is accepted
    // and writes is set. Its return value decides whether the editor's save goes ahead.
    bool saveChanges() override {
        ++paneLog.saves;
        if (paneLog.acceptSave && paneLog.writes)
            deploymentItem()->setDeploymentInfo(*paneLog.writes);
        return paneLog.acceptSave;
    }
    void managedObjectContextObjectsDidChange(const ManagedObjectContext::Changes&) override { ++paneLog.changes; }
    QLabel* label;
};

class DeploymentEditorUiTest : public ::testing::Test {
protected:
    // The shared home is made first. paneLog is then cleared, and the test pane is registered over
    // the normal storyboards for the App Engine name, which is the one a deployment of type "app
    // engine" gets.
    void SetUp() override {
        home();
        paneLog = PaneLog{};
        registerDeploymentStoryboards();
        registerDeploymentPane("DeploymentEditorAppEngine", [](QWidget* parent) { return new TestPane(parent); });
        TestSupport::ensureDeploymentSections();
    }
    // Unregistering the pane keeps it from leaking into later tests. Closing the editor windows
    // makes each test start without windows left open by the previous one.
    void TearDown() override {
        Storyboard::unregister("DeploymentEditorAppEngine");
        TestSupport::closeEditorWindows();
        pollUntil([] { return true; });
    }
    static ManagedObjectContext& context() { return CoreDataStack::shared().context(); }
    // A function-local static, so every test in the process shares one TestHome, made on the first
    // SetUp.
    static TestSupport::TestHome& home() {
        static TestSupport::TestHome shared;
        return shared;
    }

    // Builds a deployment with empty JSON data, puts it first in the deployments section and saves
    // the context. The deployment therefore starts out stored, and context().hasChanges() starts
    // false, which several tests use as their baseline.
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
        // Returns only the window and its editor from what the helper opened.
        const TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment);
        return {opened.window, opened.editor};
    }

    // The index gets a path inside the temporary folder for old projects, a package-name loader
    // that finds nothing and an image remover that does nothing.
    IndexListViewController::Services indexServices() {
        IndexListViewController::Services services;
        services.oldProjectsFolder = folder.file("none");
        services.loadPackageName = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        services.removeImage = [](const std::string&) {};
        return services;
    }

    TestSupport::TemporaryFolder folder;
    // Records alerts and answers them with a set code instead of showing them. In the delete test,
    // 1001 leaves the deployment and 1000 deletes it.
    TestSupport::AlertRecorder alerts{1001};
};

} // namespace

TEST_F(DeploymentEditorUiTest, InstallsTheTypePaneOnceWithItsToolbarAndMenu) {
    DeploymentItem* deployment = storedDeployment("Staging", "app engine");
    auto [window, editor] = open(deployment);
    // dynamic_cast proves that the container holds the registered TestPane and not some other
    // pane.
    auto* pane = dynamic_cast<TestPane*>(editor->containerViewController());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->deploymentItem(), deployment);
    EXPECT_EQ(pane->editorViewController(), editor);
    EXPECT_TRUE(editor->containerView()->isAncestorOf(pane));
    EXPECT_EQ(editor->deploymentTypeLabel()->text(), QStringLiteral("Google Cloud: App Engine"));
    EXPECT_EQ(editor->deploymentNameLabel()->text(), QStringLiteral("Staging"));
    EXPECT_EQ(window->title(), QStringLiteral("Staging"));
    // Exactly one toolbar is a direct child of the window, and it is the pane's own.
    EXPECT_EQ(window->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly),
              QList<QToolBar*>{pane->toolbar()});
    EXPECT_EQ(window->menu(), pane->menu());

    // The pane's menu stands in the window's own bar and opens on a click.
    QMenuBar* bar = window->menuBar();
    // Looks for the menu-bar action that carries the pane's menu.
    QAction* entry = nullptr;
    for (QAction* action : bar->actions())
        if (action->menu<QMenu*>() == pane->menu())
            entry = action;
    ASSERT_NE(entry, nullptr) << "the pane's menu is in its window's bar";
    // A real click in the middle of the entry. The menu opens through the event loop, so the test
    // polls for up to five seconds.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(entry).center());
    ASSERT_TRUE(pollUntil([&] { return pane->menu()->isVisible(); }, std::chrono::seconds(5)));
    screenshot(window, QStringLiteral("deployment-editor-menu"));
    pane->menu()->close();
    screenshot(window, QStringLiteral("deployment-editor"));

    // A save refreshes the pane through updateFromItem but must not rebuild it. made stays 1, the
    // container keeps the same pane pointer, and updates grows.
    const int updates = paneLog.updates;
    // The pane accepts by default and writes nothing, because writes is empty.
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
    // Refusal is set before the rename. Edit, set the text, then signal the edit: that is how the
    // editor takes a new name.
    paneLog.acceptSave = false;
    editor->editDeploymentName();
    editor->deploymentNameLabel()->setText(QStringLiteral("Production"));
    editor->deploymentNameEdited();
    // The pane is asked once (saves == 1) and refuses, so the editor reports failure.
    EXPECT_FALSE(editor->saveChanges());
    EXPECT_TRUE(editor->isDirty());
    // The refused save leaves the deployment as stored: a later save of any
    // other editor cannot store the new name.
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(deployment->deploymentName(), std::optional<std::string>("Staging"));
    EXPECT_EQ(paneLog.saves, 1);

    // Accepting now saves the pending name from the same editor state. hasChanges false shows the
    // save reached the store and not only the context.
    paneLog.acceptSave = true;
    EXPECT_TRUE(editor->saveChanges());
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(deployment->deploymentName(), std::optional<std::string>("Production"));
}

TEST_F(DeploymentEditorUiTest, RenameMarksDirtyOnlyForANewNameAndRevertRestoresIt) {
    DeploymentItem* deployment = storedDeployment("Staging", "app engine");
    auto [window, editor] = open(deployment);
    // Editing makes the label writable. Ending the edit with the text unchanged makes it read-only
    // again without marking the editor dirty.
    editor->editDeploymentName();
    EXPECT_FALSE(editor->deploymentNameLabel()->isReadOnly());
    editor->deploymentNameEdited();
    EXPECT_FALSE(editor->isDirty()) << "same name";
    EXPECT_TRUE(editor->deploymentNameLabel()->isReadOnly());

    editor->editDeploymentName();
    // Real keystrokes: End, then " 2", then Return to end the edit, giving "Staging 2". The title
    // and the modified mark follow it, but the stored name waits for a save.
    QTest::keyClick(editor->deploymentNameLabel(), Qt::Key_End);
    QTest::keyClicks(editor->deploymentNameLabel(), QStringLiteral(" 2"));
    QTest::keyClick(editor->deploymentNameLabel(), Qt::Key_Return);
    EXPECT_TRUE(editor->isDirty());
    EXPECT_EQ(window->title(), QStringLiteral("Staging 2"));
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_EQ(deployment->deploymentName(), std::optional<std::string>("Staging")) << "only a save stores it";

    // Revert drops the pending name and restores both the label and the window title.
    editor->revertDocumentToSaved();
    EXPECT_FALSE(editor->isDirty());
    EXPECT_EQ(editor->deploymentNameLabel()->text(), QStringLiteral("Staging"));
    EXPECT_EQ(window->title(), QStringLiteral("Staging"));
}

TEST_F(DeploymentEditorUiTest, DeleteSheetCancelKeepsEverythingDeleteRemovesThroughTheIndex) {
    IndexListViewController index(nullptr, &CoreDataStack::shared(), indexServices());
    DeploymentItem* deployment = storedDeployment("Doomed", "app engine");
    // Opened through the index, so the index tracks the window and can close it when it deletes
    // the deployment.
    ProjectEditorWindowController* window = index.openWithDeploymentItem(deployment);
    ASSERT_NE(window, nullptr);
    auto* editor = qobject_cast<DeploymentEditorViewController*>(window->contentViewController());
    ASSERT_NE(editor, nullptr);
    // The guard becomes null once the window is destroyed, so the window's closing can be checked
    // without a dangling pointer.
    QPointer<ProjectEditorWindowController> guard(window);

    // Answer 1001 is the cancel path. The sheet is asked through the event loop, so the test polls
    // for the message, and the request must be marked destructive.
    alerts.setAnswer(1001);
    editor->deleteDeployment();
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
    EXPECT_EQ(alerts.messages().back(), "Delete Deployment Configuration?");
    EXPECT_TRUE(alerts.requests().back().destructive) << "Return would delete";
    // A condition that never holds turns pollUntil into a 200 ms wait, which lets any deletion
    // scheduled from the cancel run before the window and deployment are checked.
    pollUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(guard && guard->isVisible());
    EXPECT_FALSE(deployment->isDeleted());

    alerts.setAnswer(1000);
    // The shared pointer keeps the object readable after its deletion, so isDeleted can be asked
    // once the window is gone. The raw pointer is only compared after that.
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
    // The deployment starts with no associated projects.
    EXPECT_EQ(editor->associatedProjectsCollectionView()->numberOfItems(0), 0);

    // A project is created, placed in the projects section, linked to the deployment and saved.
    // The editor's list fills from the resulting store-change notification, which the test polls
    // for.
    auto* project = ProjectItem::create(context());
    project->setProjectName(std::string("Web"));
    project->setProjectLocation(folder.file("web"));
    SectionItem::projectsSection(context())->addModelItem(project);
    project->addDeployments({deployment});
    CoreDataStack::shared().saveContext();
    ASSERT_TRUE(pollUntil([&] { return editor->associatedProjectsCollectionView()->numberOfItems(0) == 1; }));
    // The pane is notified of the same store changes.
    EXPECT_GT(paneLog.changes, 0) << "the pane hears store changes first";
    // Item (0, 0) is the tile for the only associated project; its description is empty.
    auto* tile = static_cast<DeploymentTemplateCollectionItem*>(editor->associatedProjectsCollectionView()->item(0, 0));
    EXPECT_EQ(tile->textField()->text(), QStringLiteral("Web"));
    EXPECT_EQ(tile->descriptionText()->text(), QString());

    // A double click opens the project through the index.
    tile->clickingView()->callback()();
    // The tile's click callback is called directly, as a double click would call it. The index
    // then tracks one window.
    EXPECT_EQ(index.trackedWindowControllers().size(), 1u);

    // Deleting the deployment and saving must close or hide its editor; either outcome passes.
    context().deleteObject(deployment);
    CoreDataStack::shared().saveContext();
    EXPECT_TRUE(pollUntil([&] { return !guard || !guard->isVisible(); }));
}

// No pane is registered for "heroku". There is no container and no pane is built, the type label
// is empty, the window falls back to the editor's own menu, and a save still succeeds.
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
    // A bare editor with no window is enough to test the busy counter.
    DeploymentEditorViewController editor;
    // Removing at zero leaves the counter at zero.
    editor.removeBusy();
    EXPECT_EQ(editor.busyCounter(), 0);
    // addBusy is scheduled on the main queue, so the counter is unchanged right after the call and
    // reaches 1 only after polling.
    editor.addBusy();
    EXPECT_EQ(editor.busyCounter(), 0) << "scheduled, not done at once";
    ASSERT_TRUE(pollUntil([&] { return editor.busyCounter() == 1; }));
    // Two removals take the count from 1 to 0, and the second stays at 0.
    editor.removeBusy();
    editor.removeBusy();
    EXPECT_EQ(editor.busyCounter(), 0);
}

// What a run recorded in the deployment's settings (its owner id, its server
// folders) survives a save of a pane that writes its settings whole from
// what it loaded before.
TEST_F(DeploymentEditorUiTest, ASaveKeepsWhatTheRunsRecordedInTheSettings) {
    DeploymentItem* deployment = storedDeployment("Servers", "app engine");
    auto [window, editor] = open(deployment);
    // Settings as a run would record them: an owner id and a list of server folders.
    const TarveloLib::JSONObject recorded{
        {"stack-owner", TarveloLib::JSONValue("5b0c8f0e-2f6a-4d1e-9c3b-7a8d9e0f1a2b")},
        {"server-folders",
         TarveloLib::JSONValue(TarveloLib::JSONArray{TarveloLib::JSONValue(TarveloLib::JSONObject{
             {"server", TarveloLib::JSONValue("203.0.113.5")},
             {"folder", TarveloLib::JSONValue("/tarvelo-deployed/app")},
             {"deployed", TarveloLib::JSONValue("2026-12-16 04:05 UTC")}})})}};
    // A run stores them while the editor has unsaved edits.
    deployment->setDeploymentInfo(recorded);
    // Saved to the store while the editor is about to hold unsaved edits.
    CoreDataStack::shared().saveContext();
    // The pane writes the whole settings from its own view: a region plus a stale owner. After the
    // save, the region comes from the pane but the owner and folders are the recorded ones.
    paneLog.writes = TarveloLib::JSONObject{{"region", TarveloLib::JSONValue("eu-west-1")},
                                            {"stack-owner", TarveloLib::JSONValue("stale")}};
    editor->setIsDirty(true);
    ASSERT_TRUE(editor->saveChanges());
    const TarveloLib::JSONObject stored = deployment->deploymentInfo();
    EXPECT_EQ(TarveloLib::typedValue(stored, "region", ""), "eu-west-1");
    // find returns a pointer; a missing key gives an empty JSONValue, so the comparison fails
    // instead of dereferencing null.
    EXPECT_EQ(stored.find("stack-owner") ? *stored.find("stack-owner") : TarveloLib::JSONValue(),
              *recorded.find("stack-owner"));
    EXPECT_EQ(stored.find("server-folders") ? *stored.find("server-folders") : TarveloLib::JSONValue(),
              *recorded.find("server-folders"));
    paneLog.writes.reset();
}

// A save the store cannot take (another program holds the file locked; the
// disk full, through the store's seam that makes one write fail with that
// cause) is said in an alert and the application goes on: the window stays
// unsaved and keeps the edits, the deployment keeps what the file holds (so
// Revert shows it and no other save writes the edits), and the next Save,
// once the cause is gone, stores the edits.
TEST_F(DeploymentEditorUiTest, ASaveTheStoreCannotTakeKeepsTheEditsForTheNextSave) {
    const std::string path = CoreDataStack::shared().storePath();
    // Declared outside the rows so that each row's start and end lambdas share the one lock
    // holder.
    std::unique_ptr<TestSupport::HeldStoreLock> lock;
    struct Row {
        const char* name;
        std::function<void()> startFault;
        std::function<void()> endFault;
        std::string cause; // after "could not be saved: "
    };
    const Row rows[] = {
        {"another program holds the lock",
         [&] {
             // Takes the lock on the store file; an empty problem means it was taken. An ASSERT
             // inside this void lambda leaves only the lambda.
             lock = std::make_unique<TestSupport::HeldStoreLock>(path);
             ASSERT_EQ(lock->problem(), "");
         },
         [&] { lock.reset(); },
         "another program has it locked, perhaps a second copy of this application. Close that program first."},
        {"the disk is full",
         [] { CoreDataStack::shared().persistentContainer().store().failWriteStep(2, 13 /* SQLITE_FULL */); },
         [] { CoreDataStack::shared().persistentContainer().store().failWriteStep(0); },
         "the disk is full. Free some space on it."},
    };
    // What the file holds of the deployment, read by a stack of its own.
    auto stored = [&path](const std::string& name) {
        // A second stack on the same path reads what the file holds, not the shared context's
        // unsaved objects. It returns the data of the deployment with that name, "" if it has no
        // data, or "none" if no such deployment exists.
        CoreDataStack check(path);
        for (DeploymentItem* item : check.context().fetch<DeploymentItem>())
            if (item->deploymentName() == std::optional<std::string>(name))
                return item->deploymentData().value_or("");
        return std::string("none");
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row uses its own names, so no row finds another row's deployment in the file.
        const std::string before = std::string("Staging, ") + row.name;
        const std::string after = std::string("Production, ") + row.name;
        DeploymentItem* deployment = storedDeployment(before, "app engine");
        auto [window, editor] = open(deployment);
        // On an accepted save, the pane writes just the region.
        paneLog.writes = TarveloLib::JSONObject{{"region", TarveloLib::JSONValue("eu-west-1")}};
        editor->editDeploymentName();
        editor->deploymentNameLabel()->setText(QString::fromStdString(after));
        editor->deploymentNameEdited();
        // Cleared so the failing save's alert is the only one counted.
        alerts.clear();

        row.startFault();
        // The failed save returns false with one alert naming the path and cause. The editor stays
        // dirty with the new name, while both the in-memory deployment and the file keep the old
        // name and "{}".
        EXPECT_FALSE(editor->saveChanges());
        ASSERT_EQ(alerts.messages().size(), 1u);
        EXPECT_EQ(alerts.messages()[0], "The deployment could not be saved. The application's data file " + path +
                                            " could not be saved: " + row.cause +
                                            " The edits are kept in this window: save again once that is mended.");
        EXPECT_TRUE(editor->isDirty());
        EXPECT_EQ(editor->deploymentNameLabel()->text().toStdString(), after);
        EXPECT_EQ(deployment->deploymentName(), std::optional<std::string>(before));
        EXPECT_EQ(deployment->deploymentData(), std::optional<std::string>("{}"));
        EXPECT_EQ(stored(before), "{}");

        // Once the fault ends, the same editor saves, and the file holds the pane's region under
        // the new name.
        row.endFault();
        EXPECT_TRUE(editor->saveChanges());
        EXPECT_FALSE(editor->isDirty());
        EXPECT_EQ(stored(after), "{\"region\":\"eu-west-1\"}");
        window->close();
    }

    // A failed save, then Revert: the stored values come back, and a later
    // save of anything else does not write the edits.
    DeploymentItem* deployment = storedDeployment("Kept", "app engine");
    auto [window, editor] = open(deployment);
    editor->editDeploymentName();
    editor->deploymentNameLabel()->setText(QStringLiteral("Not kept"));
    editor->deploymentNameEdited();
    // The first row's fault, the held lock, is reused for the revert case.
    rows[0].startFault();
    EXPECT_FALSE(editor->saveChanges());
    rows[0].endFault();
    editor->revertDocumentToSaved();
    EXPECT_EQ(editor->deploymentNameLabel()->text(), QStringLiteral("Kept"));
    // Saving the shared context after the revert must not write the refused name: the file keeps
    // "Kept" with "{}", and "Not kept" never appears.
    CoreDataStack::shared().saveContext();
    EXPECT_EQ(stored("Kept"), "{}");
    EXPECT_EQ(stored("Not kept"), "none");
    paneLog.writes.reset();
    window->close();
}

// A server folder a run refused is asked about in the deployment's editor,
// naming the folder, the server, when it was made and whose mark it
// carries, with "No" the default (Return and Escape); the answer goes into
// the stored settings: Yes records the mark to take, No only drops the
// question.
TEST_F(DeploymentEditorUiTest, AsksAboutARefusedServerFolderWithNoTheDefault) {
    struct Row {
        const char* name;
        std::string mark;  // "" : a folder without a mark
        int answer;
        std::optional<std::string> take;
        const char* detail;
    };
    // The first button is Yes and the next is No. Yes on an unmarked folder records an empty take,
    // and No records no take.
    const std::vector<Row> rows = {
        {"another deployment's mark, Yes", "0d6f3a52-1111-4222-8333-944455556666", kFirstButtonAnswer,
         std::string("0d6f3a52-1111-4222-8333-944455556666"), "It carries the mark of another deployment"},
        {"another deployment's mark, No", "0d6f3a52-1111-4222-8333-944455556666", kFirstButtonAnswer + 1,
         std::nullopt, "It carries the mark of another deployment"},
        {"no mark (an earlier version's), Yes", "", kFirstButtonAnswer, std::string(""),
         "It carries no mark of any deployment"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The state follows the row's mark, and the time is fixed so the message text is
        // predictable.
        ServerFolder::Look look;
        look.state = row.mark.empty() ? ServerFolder::Look::State::unmarked : ServerFolder::Look::State::marked;
        look.mark = row.mark;
        look.time = 1797393909;  // 2026-12-16 04:05 UTC
        look.timeIsBirth = true;
        DeploymentItem* deployment = storedDeployment("Servers", "app engine");
        // The question for this server and folder is stored before the editor opens, and the
        // editor asks it on opening.
        deployment->setDeploymentInfo(
            ServerFolder::withQuestion(TarveloLib::JSONObject(), "203.0.113.5", "/tarvelo-deployed/app", look));
        CoreDataStack::shared().saveContext();
        alerts.clear();
        alerts.setAnswer(row.answer);
        auto [window, editor] = open(deployment);
        // Wait first for the request, then for the question to leave the stored settings, which
        // means the answer was stored.
        ASSERT_TRUE(pollUntil([&] { return !alerts.requests().empty(); }));
        ASSERT_TRUE(pollUntil([&] { return ServerFolder::questions(deployment->deploymentInfo()).empty(); }));
        const std::vector<AlertRequest> asked = alerts.requests();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].message.toStdString(),
                  "Take the folder /tarvelo-deployed/app on the server 203.0.113.5, made 2026-12-16 04:05 UTC, as this "
                  "deployment's own?");
        // rfind(detail, 0) == 0 checks that the informative text begins with the row's detail.
        EXPECT_EQ(asked[0].informativeText.toStdString().rfind(row.detail, 0), 0u)
            << asked[0].informativeText.toStdString();
        EXPECT_EQ(asked[0].buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
        EXPECT_TRUE(asked[0].destructive);
        // Builds the real message box from the request, to check that No is both the default
        // button and the escape button.
        std::unique_ptr<QMessageBox> box(Alert::makeBox(asked[0], nullptr));
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("No"));
        ASSERT_NE(box->escapeButton(), nullptr);
        EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("No"));
        // Only the first row is shown and captured.
        if (&row == &rows.front()) {
            box->show();
            screenshot(box.get(), QStringLiteral("server-folder-question"));
            box->hide();
        }

        // Stored at once, the editor left as it was.
        EXPECT_FALSE(context().hasChanges());
        // Answering must not mark the editor dirty.
        EXPECT_FALSE(editor->isDirty());
        // Takes the single server-folders entry, or nullopt unless there is exactly one and it is
        // an object.
        const std::optional<TarveloLib::JSONObject> entry = [&]() -> std::optional<TarveloLib::JSONObject> {
            const auto entries = TarveloLib::typedValue(deployment->deploymentInfo(), "server-folders",
                                                        TarveloLib::JSONArray());
            if (entries.size() != 1 || !entries[0].isObject())
                return std::nullopt;
            return *entries[0].asObject();
        }();
        ASSERT_TRUE(entry.has_value());
        const TarveloLib::JSONValue* take = entry->find("take");
        // A string take is compared with the row's expectation; the No row expects none.
        EXPECT_EQ(take && take->isString() ? std::optional<std::string>(std::string(*take->asString())) : std::nullopt,
                  row.take);
        window->close();
        // Closes every editor window, so the next row's editor opens fresh and asks again.
        TestSupport::closeEditorWindows();
    }
}

// A run keeps what it learns (the owner id first) in the stored deployment
// and goes on only once that is saved: from a background thread through the
// main queue, or with a sentence when the deployment is gone.
TEST_F(DeploymentEditorUiTest, ARunsRecordIsSavedInTheStoreBeforeItGoesOn) {
    DeploymentItem* deployment = storedDeployment("Servers", "app engine");
    // The URI names the stored deployment in a form the background thread can pass to saveNow.
    const std::string uri = DeploymentSnapshot::of(*deployment).uri;
    struct Row {
        const char* name;
        bool deleted;
        std::string error;  // "" : saved
    };
    const std::vector<Row> rows = {
        {"stored", false, ""},
        {"deleted meanwhile", true, "The owner id could not be saved in the deployment's settings. The deployment is "
                                    "no longer stored."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The deleted row removes the deployment from the store before the run tries to save into
        // it.
        if (row.deleted) {
            context().deleteObject(deployment);
            CoreDataStack::shared().saveContext();
        }
        // error and offMainThread are written on the background thread and read only after done is
        // seen as true.
        std::atomic<bool> done{false};
        std::string error;
        bool offMainThread = false;
        // The run works on a background queue. saveNow waits for the save done through the main
        // queue, so the main thread must keep polling meanwhile.
        GlobalQueue::async([&] {
            offMainThread = !MainQueue::isMainThread();
            try {
                // The lambda edits the settings, and "The owner id" begins the error message
                // thrown when the save cannot be done.
                DeploymentRecords::saveNow(
                    uri, [](TarveloLib::JSONObject& info) { info.set("stack-owner", TarveloLib::JSONValue("id-1")); },
                    "The owner id");
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            done = true;
        });
        ASSERT_TRUE(pollUntil([&] { return done.load(); }));
        EXPECT_TRUE(offMainThread);
        EXPECT_EQ(error, row.error);
        if (!row.deleted) {
            // The record must be in the store, not only changed in the context.
            EXPECT_FALSE(context().hasChanges()) << "saved, not only changed";
            EXPECT_EQ(TarveloLib::typedValue(deployment->deploymentInfo(), "stack-owner", ""), "id-1");
        }
    }
}

// An answer the store cannot save is said in an alert naming the folder and
// the server; the deployment keeps its question, and the question is not
// asked again in a loop with its failure: only once the editor is shown
// again.
TEST_F(DeploymentEditorUiTest, AnAnswerThatCannotBeSavedIsSaidAndAskedAgainOnlyLater) {
    ServerFolder::Look look;
    look.state = ServerFolder::Look::State::unmarked;
    DeploymentItem* deployment = storedDeployment("Servers", "app engine");
    const TarveloLib::JSONObject asking =
        ServerFolder::withQuestion(TarveloLib::JSONObject(), "203.0.113.5", "/tarvelo-deployed/app", look);
    // The question is kept in asking, to check later that it survived the failed answer.
    deployment->setDeploymentInfo(asking);
    CoreDataStack::shared().saveContext();
    alerts.clear();
    alerts.setAnswer(kFirstButtonAnswer);
    // Makes the next store write fail, so saving the answer fails.
    CoreDataStack::shared().persistentContainer().store().failWriteStep(1);
    auto [window, editor] = open(deployment);
    // Two requests: the question, then the alert saying the answer could not be saved.
    ASSERT_TRUE(pollUntil([&] { return alerts.requests().size() >= 2; }));
    // Writes succeed again from here on.
    CoreDataStack::shared().persistentContainer().store().failWriteStep(0);
    // The store's notification of the settings put back, and anything it
    // would schedule.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    // Exactly two messages: the failure did not set off a repeated question.
    const std::vector<std::string> said = alerts.messages();
    ASSERT_EQ(said.size(), 2u) << testing::PrintToString(said);
    EXPECT_EQ(said[1].rfind("The answer about the folder /tarvelo-deployed/app on the server 203.0.113.5 could not be "
                            "saved: ",
                            0),
              0u)
        << said[1];
    // The settings still hold the question, and the editor was not dirtied.
    EXPECT_EQ(deployment->deploymentInfo(), asking);
    EXPECT_FALSE(editor->isDirty());

    // Showing the editor again asks once more; this time the answer is stored, making three
    // messages in all.
    window->hide();
    window->show();
    ASSERT_TRUE(pollUntil([&] { return ServerFolder::questions(deployment->deploymentInfo()).empty(); }));
    EXPECT_EQ(alerts.messages().size(), 3u);
    EXPECT_FALSE(context().hasChanges());
    window->close();
}
