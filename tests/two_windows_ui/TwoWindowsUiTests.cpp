// Windows that hold copies of one record at the same time, offscreen, with
// the stand-in swift and aws: a project moved in its editor while its
// CloudFormation deployment's pane holds unsaved edits keeps its instance's
// settings, whichever way the pane is then saved or reverted; and a quit
// asked while the project editor and a new deployment's pane are unsaved
// asks each window once and ends the application, with "Save" as with
// "Don't Save".
#include "cloudformation/editor/CloudFormationSettings.h"
#include "cloudformation/items/CloudFormationInstance.h"
#include "cloudformation/ui/CloudFormationResourcesDataSource.h"
#include "cloudformation/ui/DeploymentEditorCloudFormationViewController.h"
#include "TarveloLib/TextUtilities.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "ec2/ui/AWSCredentialsChoice.h"
#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"
#include "platform/UserDefaults.h"
#include "projecteditor/DependencyCatalogue.h"
#include "projecteditor/ProjectEditorModel.h"
#include "projecteditor/ui/ProjectEditorStoryboards.h"
#include "projecteditor/ui/ProjectEditorViewController.h"
#include "shell/ui/AppDelegate.h"
#include "shell/ui/IndexListViewController.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/qt/DeploymentEditorTestSupport.h"
#include "support/qt/QtTestSupport.h"
#include "tasks/BackgroundTask.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TestSupport::pollUntil;

namespace {

namespace Keys = CloudFormationSettings;

// Builds the text of a minimal Package.swift with no dependencies. packageFolder always passes
// "Hello", so every project folder, moved ones included, holds the same package that storedProject
// names and that home() registers as the swift answer.
std::string manifest(const std::string& name) {
    return "// swift-tools-version:4.0\nimport PackageDescription\n\nlet package = Package(\n\tname: \"" + name +
           "\",\n\tdependencies: [\n\t]\n)\n";
}

// Builds a package description in JSON with empty products, dependencies and targets, ending in a
// newline. home() registers the "Hello" version as the answer to swift.
std::string dump(const std::string& name) {
    return R"({"name":")" + name + R"(","products":[],"dependencies":[],"targets":[]})" + "\n";
}

// The function-local static is initialised by the lambda only on the first call and is never
// deleted, so one test home with its files serves every test in the process. The fixture calls it
// first in SetUp so the shared store is created under it.
TestSupport::TestHome& home() {
    static TestSupport::TestHome* shared = [] {
        auto* made = new TestSupport::TestHome;
        // Writes a "work" profile with mode 0600. The deployments store this name as "credential",
        // and the quit test picks it in the credentials popup.
        TestSupport::writeFile(made->path() + "/.aws/credentials",
                               "[work]\naws_access_key_id = AKIDWORK\naws_secret_access_key = secretwork\n", 0600);
        // Each canned aws answer is written under a folder named after the command (service and
        // operation joined by an underscore), as a stdout, stderr or status file.
        const std::string aws = made->path() + "/.standin/aws/";
        TestSupport::writeFile(aws + "--version/stdout", "aws-cli/1.45.0 Python/3.11\n");
        // The key pair listing returns one key, "shop-key", which is the key-pair every stored
        // deployment names. The other listings return empty lists, so the pane's loads end with
        // nothing to show.
        TestSupport::writeFile(aws + "ec2_describe-key-pairs/stdout", R"({"KeyPairs": [{"KeyName": "shop-key"}]})");
        TestSupport::writeFile(aws + "ec2_describe-vpcs/stdout", R"({"Vpcs": []})");
        TestSupport::writeFile(aws + "ec2_describe-addresses/stdout", R"({"Addresses": []})");
        TestSupport::writeFile(aws + "acm_list-certificates/stdout", R"({"CertificateSummaryList": []})");
        // describe-stacks fails with status 255 and a ValidationError, so the pane finds no
        // deployed stack named "shop".
        TestSupport::writeFile(aws + "cloudformation_describe-stacks/stderr",
                               "An error occurred (ValidationError) when calling the DescribeStacks operation: Stack "
                               "with id shop does not exist\n");
        TestSupport::writeFile(aws + "cloudformation_describe-stacks/status", "255\n");
        made->setStandinAnswer("swift", dump("Hello"));
        return made;
    }();
    return *shared;
}

// The instance settings of the project "Hello" that the user made in the
// deployment's pane: none of them is what a new entry gets.
JSONObject helloInstance(const std::string& folder) {
    // ProjectId holds the folder path, which ties the entry to its project; a move is expected to
    // change only that key. Type, ports, SSH and auto scaling (2 to 6) differ from a new entry's
    // values, so a reset of the entry would show up. InstanceIcon is stored but is not among the
    // keys that keepsTheUsersSettings compares.
    return JSONObject{{"ProjectId", JSONValue(folder)},
                      {"InstanceName", JSONValue("Hello")},
                      {"InstancePorts", JSONValue(TarveloLib::JSONArray{JSONValue(int64_t{8080})})},
                      {"InstanceType", JSONValue("m5.large")},
                      {"InstanceIcon", JSONValue(Keys::defaultInstanceIcon)},
                      {"SSHOption", JSONValue(JSONObject{{"type", JSONValue("enabled")},
                                                         {"ips", JSONValue(TarveloLib::JSONArray{
                                                                     JSONValue("203.0.113.7")})}})},
                      {"AutoScaling", JSONValue(JSONObject{{"Enabled", JSONValue(true)},
                                                           {"MinSize", JSONValue(int64_t{2})},
                                                           {"MaxSize", JSONValue(int64_t{6})}})}};
}

// gtest builds a new fixture for each TEST_F, so each test gets its own settings and temporary
// folder. All the rows of a test share them, together with the one store in the test home.
class TwoWindowsUiTest : public ::testing::Test {
protected:
    TestSupport::ScopedSetting secretsBackend{"secrets.backend", "file"};
    // Nothing listens there: the address lookup fails at once.
    TestSupport::ScopedSetting echo{"cloudformation.echo.address", "http://127.0.0.1:9/"};

    // Order matters here. The toolchain settings are registered before they are overridden, and
    // the storyboards and the CloudFormation pane are registered before any window is instantiated
    // by name. Deployment sections must exist because storedProject and storedDeployment insert
    // into them.
    void SetUp() override {
        home();  // before the first use of the shared store, so it lives in the test home
        ToolchainLocator::registerSettings();
        // An empty library file at this relative path, inside the test's own folder, lets every
        // project editor resolve its toolchain there rather than on the machine.
        TestSupport::writeFile(folder.file("toolchain/usr/lib/swift/pm/4/libPackageDescription.so"), "");
        Settings::setOverride("swift.toolchain.directory", folder.file("toolchain"));
        // An empty catalogue, so the project editor has no dependencies to offer or look up.
        DependencyCatalogue::setCatalogue({});
        UserDefaults::setBool("qv1.import.projects", true);  // no old projects to import
        registerProjectEditorStoryboards();
        registerDeploymentStoryboards();
        registerCloudFormationDeploymentPane();
        TestSupport::ensureDeploymentSections();
    }
    void TearDown() override {
        // The responders are cleared before the windows close, so a closing window is not answered
        // by a lambda that captured a finished test's locals.
        Panels::setResponder(nullptr);
        Alert::setResponder(nullptr);
        TestSupport::closeEditorWindows();
        // The waits let background tasks and project loads started by the test finish before the
        // toolchain override they may read is removed, which happens last.
        pollUntil([] { return BackgroundTask::runningTasks().names().empty(); });
        pollUntil([] { return ProjectEditorModel::loadsUnderWay() == 0; });
        // A predicate that is never true turns pollUntil into a timed wait. It keeps the event
        // loop running for 100 ms so deferred deletions and queued signals are delivered; the
        // tests use it the same way between rows.
        pollUntil([] { return false; }, std::chrono::milliseconds(100));
        Settings::removeOverride("swift.toolchain.directory");
    }
    // Every row of every test writes into this one shared context. Items from earlier rows stay in
    // it, which is why the rows use fresh folder and deployment names.
    static ManagedObjectContext& context() { return CoreDataStack::shared().context(); }

    std::string packageFolder(const std::string& name) {
        // The path becomes both the project's location and its instance's ProjectId. Whatever the
        // folder is called, the manifest names "Hello".
        const std::string path = folder.file(name);
        TestSupport::writeFile(path + "/Package.swift", manifest("Hello"));
        return path;
    }
    static ProjectItem* storedProject(const std::string& location) {
        auto* project = ProjectItem::create(context());
        // Every stored project is named "Hello". Ports {8080} match helloInstance's InstancePorts,
        // so a pane opened on the stored settings is clean.
        project->setProjectName(std::string("Hello"));
        project->setProjectLocation(location);
        project->setDeploymentPorts({8080});
        SectionItem::projectsSection(context())->insertModelItem(project, 0);
        // Saving makes the project visible to windows that read the store, not only to this
        // context's unsaved state.
        CoreDataStack::shared().saveContext();
        return project;
    }
    static DeploymentItem* storedDeployment(const std::string& name, const JSONObject& info, ProjectItem* project) {
        auto* deployment = DeploymentItem::create(context());
        deployment->setDeploymentName(name);
        // The type "cloudformation" is what makes openDeployment find a CloudFormation pane in the
        // editor's container.
        deployment->setDeploymentType(std::string("cloudformation"));
        deployment->setDeploymentInfo(info);
        SectionItem::deploymentsSection(context())->insertModelItem(deployment, 0);
        // With a null project the deployment is stored unattached.
        if (project != nullptr)
            deployment->addProject(project);
        CoreDataStack::shared().saveContext();
        return deployment;
    }

    // The project's editor window (deleted on close), once it has read the
    // package and can write it.
    struct ProjectWindow {
        // WA_DeleteOnClose deletes the window when it closes. QPointer then reads null, while the
        // raw editor pointer must not be used after a close.
        QPointer<ProjectEditorWindowController> window;
        ProjectEditorViewController* editor = nullptr;
    };
    // A null window fails the test and returns with a null editor; callers assert on the editor.
    static ProjectWindow openProject(ProjectItem* project) {
        ProjectWindow opened;
        opened.window = Storyboard::instantiate<ProjectEditorWindowController>("ProjectEditor");
        EXPECT_NE(opened.window, nullptr);
        if (opened.window == nullptr)
            return opened;
        opened.window->setAttribute(Qt::WA_DeleteOnClose);
        opened.editor = qobject_cast<ProjectEditorViewController*>(opened.window->contentViewController());
        opened.editor->setEditedItem(project);
        opened.window->resize(980, 640);
        opened.window->show();
        // Waiting until the model is writable and no project load runs means the editor has read
        // the package and can save, move or add deployments.
        EXPECT_TRUE(pollUntil(
            [&] { return opened.editor->model().isWritable() && ProjectEditorModel::loadsUnderWay() == 0; }));
        return opened;
    }

    // The pane has loaded: the listings are in and none runs any more.
    static bool paneLoaded(DeploymentEditorCloudFormationViewController* pane) {
        // Idle means the credentials are read and no progress is counted. pollUntilQuiet waits
        // until the number of aws calls stops changing, and idle is checked again because a
        // finished listing may start another. pollUntil retries the whole check until it holds or
        // times out, and that result is returned.
        auto idle = [pane] { return pane->credentials()->hasRead() && pane->progressCount() == 0; };
        return pollUntil([&] {
            return idle() && TestSupport::pollUntilQuiet([] { return home().standinCalls("aws").size(); }) && idle();
        });
    }
    // pane stays null when the editor's container is not a CloudFormation pane.
    struct DeploymentWindow {
        QPointer<ProjectEditorWindowController> window;
        DeploymentEditorViewController* editor = nullptr;
        DeploymentEditorCloudFormationViewController* pane = nullptr;
    };
    static DeploymentWindow openDeployment(DeploymentItem* deployment) {
        // The window is opened at 900 by 700.
        TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, {900, 700});
        DeploymentWindow shown{opened.window, opened.editor, nullptr};
        if (opened.editor == nullptr)
            return shown;
        shown.pane = qobject_cast<DeploymentEditorCloudFormationViewController*>(opened.editor->containerViewController());
        EXPECT_NE(shown.pane, nullptr);
        if (shown.pane != nullptr) {
            // Tests start from a settled pane, with no listing still running that could change it
            // under them.
            EXPECT_TRUE(paneLoaded(shown.pane));
        }
        return shown;
    }

    // Declared last, so it is destroyed before the settings. TearDown has already removed the
    // toolchain override that points into it.
    TestSupport::TemporaryFolder folder;
};

// The stored instance entries, each with the keys the user set.
std::vector<JSONObject> storedInstances(DeploymentItem* deployment) {
    // Reads the entries through Keys::instanceEntries from the stored deploymentInfo, not from the
    // pane, so the checks see what a save or a project change wrote.
    std::vector<JSONObject> entries;
    for (const AWS::EC2Instance& entry : Keys::instanceEntries(deployment->deploymentInfo(), Keys::instancesKey))
        entries.push_back(entry.jsonMap);
    return entries;
}

std::string text(const JSONObject& object, const char* key) {
    const JSONValue* value = object.find(key);
    // A missing key or a non-string value gives an empty string. For example, a deployment never
    // saved reads "" for "stack-name".
    return value && value->asString() ? std::string(*value->asString()) : std::string();
}

// Saves the project editor as its window does and waits for the answer.
bool saveAndWait(ProjectEditorViewController& editor) {
    std::optional<bool> saved;
    // The save answers through the callback, possibly after the call returns. The wait also covers
    // the project load the save may start.
    editor.saveChangesThen([&saved](bool answer) { saved = answer; });
    pollUntil([&] { return saved.has_value() && ProjectEditorModel::loadsUnderWay() == 0; });
    EXPECT_TRUE(saved.has_value()) << "the save never answered";
    // A save that never answered has already failed the test here, and it counts as not saved.
    return saved.value_or(false);
}

// "ProjectId" and "InstanceType" of each instance entry, in order.
using InstanceKeys = std::vector<std::pair<std::string, std::string>>;
InstanceKeys keysOf(const std::vector<AWS::EC2Instance>& entries) {
    InstanceKeys keys;
    for (const AWS::EC2Instance& entry : entries)
        keys.emplace_back(entry.text("ProjectId"), entry.text("InstanceType"));
    return keys;
}

// What a moved project's instance keeps: everything but its folder.
bool keepsTheUsersSettings(const JSONObject& entry, const JSONObject& before) {
    // Missing keys and unequal values both fail. ProjectId is left out because a move must change
    // it, and InstanceIcon is not compared.
    for (const char* key : {"InstanceName", "InstancePorts", "InstanceType", "SSHOption", "AutoScaling"}) {
        const JSONValue* now = entry.find(key);
        const JSONValue* then = before.find(key);
        if (now == nullptr || then == nullptr || *now != *then)
            return false;
    }
    return true;
}

} // namespace

// The project "Hello" is moved to another folder in its editor ("Choose
// Project Folder…") while its CloudFormation deployment's pane is open:
// whether the pane holds an unsaved edit or not, and whichever way it is
// saved or reverted then, the stored instance entry names the new folder
// and keeps the settings the user made for it, the pane's edit is stored
// on a save and dropped on a revert, and the pane opens clean again.
TEST_F(TwoWindowsUiTest, AMovedProjectKeepsItsInstanceSettingsInAnOpenPane) {
    // The rows cover each edit (none, stack name, added resource) crossed with each way out
    // (Ctrl+S, Save in the close question, Revert), nine in all.
    enum class Edit { none, stackName, itemAdded };
    enum class Way { saveShortcut, closeQuestionSave, revert };
    struct Row {
        const char* name;
        Edit edit;
        Way way;
    };
    const std::vector<Row> rows = {
        {"pane edited, Ctrl+S", Edit::stackName, Way::saveShortcut},
        {"pane edited, Save in the close question", Edit::stackName, Way::closeQuestionSave},
        {"pane edited, Revert", Edit::stackName, Way::revert},
        {"item added, Ctrl+S", Edit::itemAdded, Way::saveShortcut},
        {"item added, Save in the close question", Edit::itemAdded, Way::closeQuestionSave},
        {"item added, Revert", Edit::itemAdded, Way::revert},
        {"nothing edited, Ctrl+S", Edit::none, Way::saveShortcut},
        {"nothing edited, the window closed", Edit::none, Way::closeQuestionSave},
        {"nothing edited, Revert", Edit::none, Way::revert},
    };
    for (size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.name);
        TestSupport::AlertRecorder alerts(kFirstButtonAnswer);  // "Save" in the close question
        // The index suffix keeps each row's folders apart, since all rows share the fixture's
        // temporary folder.
        const std::string oldFolder = packageFolder("hello-" + std::to_string(index));
        const std::string newFolder = packageFolder("moved-" + std::to_string(index));
        ProjectItem* project = storedProject(oldFolder);
        const JSONObject instance = helloInstance(oldFolder);
        // The deployment name carries the row name, so rows never find each other's deployments in
        // the shared store. It starts with one instance entry at the old folder and the project
        // attached.
        DeploymentItem* deployment = storedDeployment(
            std::string("Shop ") + row.name,
            JSONObject{{"region", JSONValue("us-east-1")},
                       {"credential", JSONValue("work")},
                       {"key-pair", JSONValue("shop-key")},
                       {"stack-name", JSONValue("shop")},
                       {"instances", JSONValue(TarveloLib::JSONArray{JSONValue(instance)})}},
            project);

        DeploymentWindow pane = openDeployment(deployment);
        ASSERT_NE(pane.pane, nullptr);
        ASSERT_FALSE(pane.editor->isDirty()) << "the stored settings match the project";
        switch (row.edit) {
        case Edit::none: break;
        case Edit::stackName:
            // The typed text goes to the focused field of the active window, so the pane's window
            // is activated first.
            pane.window->activateWindow();
            ASSERT_TRUE(TestSupport::typeOver(pane.pane->stackNameText(), QStringLiteral("shop-two")));
            break;
        case Edit::itemAdded:
            // Adding an ElastiCache Redis item changes the resource items. After a save, exactly
            // one stored resource item is expected.
            pane.pane->addResourceItem("elastiCacheRedis", "ElastiCache Redis");
            break;
        }
        ASSERT_EQ(pane.editor->isDirty(), row.edit != Edit::none);

        // The move, in the project's editor.
        ProjectWindow projectWindow = openProject(project);
        ASSERT_NE(projectWindow.editor, nullptr);
        // The panel responder answers the folder chooser with the new folder, so no dialog waits.
        // It is cleared right afterwards so no later panel is answered with this folder.
        Panels::setResponder([newFolder](const PanelRequest&) { return std::optional<std::string>(newFolder); });
        projectWindow.editor->chooseFolderPath();
        // The project item itself takes the new location without any save of the project editor,
        // and the test waits for that.
        ASSERT_TRUE(pollUntil([&] {
            return project->projectLocation() == std::optional<std::string>(newFolder) &&
                   ProjectEditorModel::loadsUnderWay() == 0;
        }));
        Panels::setResponder(nullptr);

        // The pane follows the move in its own state: its instance takes the
        // new folder, its edit stays.
        const auto& shownItems = pane.pane->resourcesDataSource()->instanceItems;
        pollUntil([&] { return shownItems.size() == 1 && shownItems[0].text("ProjectId") == newFolder; });
        // What the pane asked AWS for again, if anything, has landed too.
        EXPECT_TRUE(paneLoaded(pane.pane));
        ASSERT_EQ(pane.pane->resourcesDataSource()->instanceItems.size(), 1u);
        EXPECT_EQ(pane.pane->resourcesDataSource()->instanceItems[0].text("ProjectId"), newFolder)
            << "the pane shows the instance at the new folder";
        EXPECT_TRUE(keepsTheUsersSettings(pane.pane->resourcesDataSource()->instanceItems[0].jsonMap, instance));
        EXPECT_EQ(pane.editor->isDirty(), row.edit != Edit::none) << "the move is no edit of the pane's";
        if (row.edit == Edit::stackName) {
            EXPECT_EQ(pane.pane->stackNameText()->text(), QStringLiteral("shop-two"));
        }
        // Only the first row takes a screenshot.
        if (index == 0)
            TestSupport::screenshot(pane.window, QStringLiteral("cloudformation-pane-after-project-move"));

        switch (row.way) {
        case Way::saveShortcut:
            // Ctrl+S reaches the window's Save shortcut only while the window is active, so the
            // test waits for activation before sending it. A failure message lists every question
            // that was asked.
            pane.window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(pane.window));
            QTest::keySequence(pane.window, QKeySequence::Save);
            EXPECT_TRUE(pollUntil([&] { return !pane.editor->isDirty(); }, std::chrono::seconds(5)))
                << "saved, and clean after its save; asked: " << TarveloLib::joined(alerts.messages(), "\n");
            break;
        case Way::closeQuestionSave: {
            // A row with an edit closes into the close question, which the recorder answers
            // "Save". The nothing-edited row is expected to close without asking. The QPointer
            // copy tells whether the deleted window is gone.
            QPointer<QWidget> window = pane.window.data();
            window->close();
            EXPECT_TRUE(pollUntil([&] { return window.isNull() || !window->isVisible(); }));
            break;
        }
        case Way::revert:
            // The revert is synchronous, so the pane is checked without waiting.
            pane.editor->revertDocumentToSaved();
            EXPECT_FALSE(pane.editor->isDirty());
            break;
        }
        // The save ways both count as saved. For the nothing-edited rows there is nothing to
        // store, so the expectations hold either way.
        const bool saved = row.way != Way::revert;

        // The stored entry names the new folder for every way, a revert included. The move reaches
        // the store by itself and not through the pane's save.
        std::vector<JSONObject> entries = storedInstances(deployment);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(text(entries[0], "ProjectId"), newFolder) << "the stored entry names the new folder";
        EXPECT_TRUE(keepsTheUsersSettings(entries[0], instance)) << "the stored entry keeps its settings";
        const JSONObject stored = deployment->deploymentInfo();
        // For example, "pane edited, Revert" gives saved false and expects "shop", while "pane
        // edited, Ctrl+S" expects "shop-two".
        EXPECT_EQ(text(stored, "stack-name"), saved && row.edit == Edit::stackName ? "shop-two" : "shop");
        EXPECT_EQ(Keys::resourceItems(stored).size(), saved && row.edit == Edit::itemAdded ? 1u : 0u);
        // The bound is at most, not exactly, because the nothing-edited close asks nothing.
        EXPECT_TRUE(alerts.messages().size() <= (row.way == Way::closeQuestionSave ? 1u : 0u))
            << "nothing but the close question is asked";

        // Opened again, the pane shows what is stored and is clean.
        TestSupport::closeEditorWindows();
        pollUntil([] { return false; }, std::chrono::milliseconds(50));
        DeploymentWindow again = openDeployment(deployment);
        ASSERT_NE(again.pane, nullptr);
        EXPECT_FALSE(again.editor->isDirty());
        ASSERT_EQ(again.pane->resourcesDataSource()->instanceItems.size(), 1u);
        EXPECT_EQ(again.pane->resourcesDataSource()->instanceItems[0].text("ProjectId"), newFolder);
        EXPECT_EQ(again.pane->resourcesDataSource()->instanceItems[0].text("InstanceType"), "m5.large");
        TestSupport::closeEditorWindows();
        pollUntil([] { return false; }, std::chrono::milliseconds(50));
    }
}

// Open a project, Add Deployment… > Create CloudFormation Configuration…,
// pick credentials, type a stack name, Ctrl+Q and answer every question the
// same way: each window is asked once, and the application ends. With
// "Save" the project owns the new deployment and the deployment holds the
// stack name and the region it showed; with "Don't Save" neither was written.
TEST_F(TwoWindowsUiTest, QuitAsksEachWindowOnceAndEnds) {
    // answer is the button given to each save question. The second row's kFirstButtonAnswer + 2 is
    // the answer its name calls Don't Save.
    struct Row {
        const char* name;
        int answer;
        bool saved;
    };
    const std::vector<Row> rows = {
        {"Save everywhere", kFirstButtonAnswer, true},
        {"Don't Save everywhere", kFirstButtonAnswer + 2, false},
    };
    for (size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.name);
        // Each row launches its own delegate, which creates the shared index list the test then
        // opens the project from.
        AppDelegate delegate(&CoreDataStack::shared());
        delegate.applicationDidFinishLaunching();
        ASSERT_NE(IndexListViewController::shared(), nullptr);
        ProjectItem* project = storedProject(packageFolder("quit-" + std::to_string(index)));
        IndexListViewController::shared()->openWithProjectItem(project);
        ProjectEditorViewController* projectEditor = nullptr;
        // The scan takes the last visible project editor frame among the top-level widgets as the
        // one just opened.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* frame = qobject_cast<ProjectEditorWindowController*>(widget); frame && frame->isVisible())
                if (auto* editor = qobject_cast<ProjectEditorViewController*>(frame->contentViewController()))
                    projectEditor = editor;
        ASSERT_NE(projectEditor, nullptr);
        ASSERT_TRUE(pollUntil(
            [&] { return projectEditor->model().isWritable() && ProjectEditorModel::loadsUnderWay() == 0; }));

        // Add Deployment… > Create CloudFormation Configuration…
        QMenu* menu = projectEditor->addDeploymentMenu();
        QAction* create = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Create Amazon Web Services: CloudFormation Configuration…"))
                create = action;
        ASSERT_NE(create, nullptr);
        create->trigger();
        delete menu;
        ASSERT_TRUE(projectEditor->isDirty());
        DeploymentEditorViewController* deploymentEditor = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* frame = qobject_cast<DeploymentEditorWindowController*>(widget); frame && frame->isVisible())
                deploymentEditor = qobject_cast<DeploymentEditorViewController*>(frame->contentViewController());
        ASSERT_NE(deploymentEditor, nullptr);
        auto* pane = qobject_cast<DeploymentEditorCloudFormationViewController*>(
            deploymentEditor->containerViewController());
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(paneLoaded(pane));
        DeploymentItem* deployment = deploymentEditor->deploymentItem();
        ASSERT_NE(deployment, nullptr);
        // The retained pointer keeps the deployment object usable after the quit, even when "Don't
        // Save" leaves it deleted. isDeleted is checked before its info is read.
        std::shared_ptr<ManagedObject> keep = deployment->retained();
        // The default region it shows is a choice to save (the deployer
        // needs it stored).
        EXPECT_TRUE(deploymentEditor->isDirty()) << "a new deployment's pane opens with its region to save";
        EXPECT_EQ(pane->regionPopup()->currentText(), "us-east-1");

        // Pick credentials, type a stack name.
        QComboBox* credentials = pane->credentialsPopup();
        // findText returns -1 when no item has that text, which the assert catches.
        const int work = credentials->findText(QStringLiteral("work"));
        ASSERT_GE(work, 0);
        credentials->setCurrentIndex(work);
        // QComboBox::setCurrentIndex does not emit activated, so the signal is emitted by hand to
        // run the pane's handler as a user pick would.
        emit credentials->activated(work);
        // Picking credentials starts new listings, so the test waits again.
        ASSERT_TRUE(paneLoaded(pane));
        QWidget* paneWindow = deploymentEditor->window();
        paneWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(paneWindow));
        ASSERT_TRUE(TestSupport::typeOver(pane->stackNameText(), QStringLiteral("shop")));
        ASSERT_TRUE(deploymentEditor->isDirty());
        // No background task is left running from the listings when the quit starts.
        ASSERT_TRUE(pollUntil([] { return BackgroundTask::runningTasks().names().empty(); }));

        // Ctrl+Q in the application's event loop, every question answered
        // alike (a task a save started, if any, is let go); the loop ends by
        // the quit, or after a wait that only a quit that stopped half way
        // takes.
        std::vector<std::string> asked;
        Alert::setResponder([&](const AlertRequest& request) -> std::optional<int> {
            const std::string message = request.message.toStdString();
            asked.push_back(message);
            // rfind with position 0 is a prefix test: only messages starting with "Do you want to
            // save" get the row's answer, and any other question gets the first button.
            return message.rfind("Do you want to save", 0) == 0 ? row.answer : kFirstButtonAnswer;
        });
        // QPointers to the three windows, checked after the loop to see whether each is deleted or
        // hidden.
        std::vector<QPointer<QWidget>> windows = {delegate.indexWindow(), projectEditor->window(), paneWindow};
        // Checked every 20 ms, the watchdog exits the loop with code 2 once 120 seconds have
        // passed, so a quit that stops half way cannot hang the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (std::chrono::steady_clock::now() > deadline)
                QCoreApplication::exit(2);
        });
        watch.start(20);
        QPointer<QWidget> target = paneWindow;
        // A zero-delay single shot sends Ctrl+Q only once exec has started the loop. With
        // paneWindow as the context object the call is dropped if that window is deleted first,
        // and target guards the key click as well.
        QTimer::singleShot(0, paneWindow, [target] {
            if (target)
                QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        });
        // exec returns the code passed to exit; a completed quit is expected to give 0.
        const int ended = QApplication::exec();
        watch.stop();
        Alert::setResponder(nullptr);

        EXPECT_EQ(ended, 0) << "0: the application ended; 2: it kept running";
        std::map<std::string, int> questions;
        // Counting by message means the map comparison fails on a repeated question and on any
        // message other than the two save questions.
        for (const std::string& message : asked)
            ++questions[message];
        EXPECT_EQ(questions, (std::map<std::string, int>{
                                 {"Do you want to save the changes to \"Hello\"?", 1},
                                 {"Do you want to save the changes to \"New Amazon Web Services: CloudFormation\"?", 1},
                             }))
            << "each unsaved window is asked once";
        for (const QPointer<QWidget>& window : windows)
            EXPECT_FALSE(window && window->isVisible()) << "a window stayed after the quit";
        const std::vector<DeploymentItem*> owned = project->deployments();
        // With "Save" the project owns the new deployment. With "Don't Save" it owns none, and any
        // deployment object left has no stack name or region, which text() reads as "".
        EXPECT_EQ(owned.size(), row.saved ? 1u : 0u);
        if (!deployment->isDeleted()) {
            EXPECT_EQ(text(deployment->deploymentInfo(), "stack-name"), row.saved ? "shop" : "");
            EXPECT_EQ(text(deployment->deploymentInfo(), "region"), row.saved ? "us-east-1" : "");
        }
        // Closes whatever the quit left open before the next row launches a new delegate.
        TestSupport::closeEditorWindows();
        pollUntil([] { return false; }, std::chrono::milliseconds(100));
    }
}

// What another window changes in the projects of a CloudFormation deployment
// whose pane is open (ports saved in the project editor, a project attached
// there, a project deleted in the index) reaches the stored instances at
// once and the pane's own list, without marking a clean pane unsaved or
// dropping an unsaved pane's edit; that pane's save then stores its edit
// with the instances as the projects now are.
TEST_F(TwoWindowsUiTest, ProjectChangesReachAnOpenPaneWithoutTurningItUnsaved) {
    // The rows cover each outside change (ports, attach, delete) with the pane clean and with the
    // pane edited, six in all.
    enum class Change { ports, attached, deleted };
    struct Row {
        const char* name;
        Change change;
        bool paneEdited;
    };
    const std::vector<Row> rows = {
        {"ports saved in the project editor, pane clean", Change::ports, false},
        {"ports saved in the project editor, pane edited", Change::ports, true},
        {"a project attached in its editor, pane clean", Change::attached, false},
        {"a project attached in its editor, pane edited", Change::attached, true},
        {"a project deleted in the index, pane clean", Change::deleted, false},
        {"a project deleted in the index, pane edited", Change::deleted, true},
    };
    for (size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.name);
        TestSupport::AlertRecorder alerts(kFirstButtonAnswer);
        const std::string helloFolder = packageFolder("ports-hello-" + std::to_string(index));
        const std::string secondFolder = packageFolder("ports-second-" + std::to_string(index));
        // Both projects are named "Hello" and differ only in folder.
        ProjectItem* hello = storedProject(helloFolder);
        ProjectItem* second = storedProject(secondFolder);
        // The second project's entry is typed t3.small so it can be told apart. It is stored, and
        // the project attached, only in the deleted rows, where it is the entry that must
        // disappear.
        TarveloLib::JSONArray instances{JSONValue(helloInstance(helloFolder))};
        JSONObject secondInstance = helloInstance(secondFolder);
        secondInstance.set("InstanceType", JSONValue("t3.small"));
        if (row.change == Change::deleted)
            instances.emplace_back(secondInstance);
        DeploymentItem* deployment =
            storedDeployment("Projects " + std::to_string(index),
                             JSONObject{{"region", JSONValue("us-east-1")},
                                        {"credential", JSONValue("work")},
                                        {"key-pair", JSONValue("shop-key")},
                                        {"stack-name", JSONValue("shop")},
                                        {"instances", JSONValue(std::move(instances))}},
                             hello);
        if (row.change == Change::deleted) {
            deployment->addProject(second);
            CoreDataStack::shared().saveContext();
        }

        DeploymentWindow pane = openDeployment(deployment);
        ASSERT_NE(pane.pane, nullptr);
        ASSERT_FALSE(pane.editor->isDirty());
        if (row.paneEdited) {
            pane.window->activateWindow();
            ASSERT_TRUE(TestSupport::typeOver(pane.pane->stackNameText(), QStringLiteral("shop-two")));
            ASSERT_TRUE(pane.editor->isDirty());
        }

        // expected lists ProjectId and InstanceType per stored entry, in order, after the change.
        // helloPorts is the first entry's port set, {8080} unless the ports row changes it.
        InstanceKeys expected;
        std::vector<std::int64_t> helloPorts = {8080};
        switch (row.change) {
        case Change::ports: {
            ProjectWindow editor = openProject(hello);
            ASSERT_NE(editor.editor, nullptr);
            editor.window->activateWindow();
            // Return commits the typed tokens so the editor turns dirty. The saved ports, {8080,
            // 9090}, must reach the first instance entry while its type stays m5.large.
            ASSERT_TRUE(TestSupport::typeOver(editor.editor->deployPortsTokenField(), QStringLiteral("8080, 9090")));
            QTest::keyClick(editor.editor->deployPortsTokenField(), Qt::Key_Return);
            ASSERT_TRUE(editor.editor->isDirty());
            ASSERT_TRUE(saveAndWait(*editor.editor));
            helloPorts = {8080, 9090};
            expected = {{helloFolder, "m5.large"}};
            editor.window->close();
            break;
        }
        case Change::attached: {
            ProjectWindow editor = openProject(second);
            ASSERT_NE(editor.editor, nullptr);
            // Attaching and saving adds an entry for the second folder with the default instance
            // type, placed after the existing entry, as the expected order shows.
            editor.editor->addExistingDeployment(deployment);
            ASSERT_TRUE(saveAndWait(*editor.editor));
            expected = {{helloFolder, "m5.large"}, {secondFolder, Keys::defaultInstanceType}};
            editor.window->close();
            break;
        }
        case Change::deleted:
            // The project is deleted in the context and saved, as the index would do it, with no
            // editor involved.
            context().deleteObject(second);
            CoreDataStack::shared().saveContext();
            expected = {{helloFolder, "m5.large"}};
            break;
        }

        // Each call reads the stored info again, so polling sees later writes.
        auto storedKeys = [&] {
            return keysOf(Keys::instanceEntries(deployment->deploymentInfo(), Keys::instancesKey));
        };
        // Only the first entry's ports are compared, as a multiset so that order does not matter;
        // an empty list gives an empty set. For example, a stored {9090, 8080} equals the wanted
        // {8080, 9090}.
        auto portsOf = [](const std::vector<AWS::EC2Instance>& entries) {
            const std::vector<std::int64_t> ports =
                entries.empty() ? std::vector<std::int64_t>{} : CloudFormationInstance::instancePorts(entries[0]);
            return std::multiset<std::int64_t>(ports.begin(), ports.end());
        };
        const std::multiset<std::int64_t> wantedPorts(helloPorts.begin(), helloPorts.end());
        auto storedPorts = [&] {
            return portsOf(Keys::instanceEntries(deployment->deploymentInfo(), Keys::instancesKey));
        };
        // The change has reached the store and the pane.
        pollUntil([&] {
            // The poll's result is not asserted. The checks below report which part failed to
            // arrive.
            return storedKeys() == expected && keysOf(pane.pane->resourcesDataSource()->instanceItems) == expected &&
                   storedPorts() == wantedPorts && portsOf(pane.pane->resourcesDataSource()->instanceItems) == wantedPorts;
        });
        EXPECT_TRUE(paneLoaded(pane.pane));
        EXPECT_EQ(storedKeys(), expected) << "the stored instances follow the projects at once";
        // The updated instances have been saved to the store, not left pending in the context.
        EXPECT_FALSE(context().hasChanges()) << "and are saved";
        EXPECT_EQ(keysOf(pane.pane->resourcesDataSource()->instanceItems), expected) << "so does the pane's list";
        EXPECT_EQ(pane.editor->isDirty(), row.paneEdited) << "no edit of the user's turns the pane unsaved";
        EXPECT_EQ(storedPorts(), wantedPorts);
        EXPECT_EQ(portsOf(pane.pane->resourcesDataSource()->instanceItems), wantedPorts);
        if (row.paneEdited) {
            EXPECT_EQ(pane.pane->stackNameText()->text(), QStringLiteral("shop-two")) << "the edit stays";
            // saveChanges is synchronous. The pane's save writes its own instance list, which must
            // already hold the projects as they are now for the stored keys to stay as expected.
            ASSERT_TRUE(pane.editor->saveChanges());
            EXPECT_EQ(storedKeys(), expected) << "the save stores the instances as the projects are";
            EXPECT_EQ(text(deployment->deploymentInfo(), "stack-name"), "shop-two");
            EXPECT_FALSE(pane.editor->isDirty()) << "and leaves the pane clean";
        }
        // No question at all is expected in any of these rows.
        EXPECT_TRUE(alerts.messages().empty()) << TarveloLib::joined(alerts.messages(), "\n");
        TestSupport::closeEditorWindows();
        pollUntil([] { return false; }, std::chrono::milliseconds(50));
    }
}

// A deployment deleted in another window (the index, its own editor) while
// the project's editor lists it with other unsaved edits: the list drops it
// at once, the other edits stay, and the save stores them with the
// deployments that are left.
TEST_F(TwoWindowsUiTest, ADeploymentDeletedElsewhereLeavesTheProjectEditorsUnsavedList) {
    ProjectItem* project = storedProject(packageFolder("deleted-deployment"));
    // Both deployments are attached to the project and store only a region.
    DeploymentItem* kept = storedDeployment("Kept", JSONObject{{"region", JSONValue("us-east-1")}}, project);
    DeploymentItem* deleted = storedDeployment("Deleted", JSONObject{{"region", JSONValue("us-east-1")}}, project);
    ProjectWindow editor = openProject(project);
    ASSERT_NE(editor.editor, nullptr);
    ASSERT_EQ(editor.editor->model().deployments.size(), 2u);
    editor.window->activateWindow();
    // A ports edit makes the project editor dirty before the deletion happens.
    ASSERT_TRUE(TestSupport::typeOver(editor.editor->deployPortsTokenField(), QStringLiteral("9090")));
    QTest::keyClick(editor.editor->deployPortsTokenField(), Qt::Key_Return);
    ASSERT_TRUE(editor.editor->isDirty());

    // Deleting and saving in the shared context stands for another window's deletion. The editor's
    // deployment list must drop the deleted one while the ports edit stays unsaved.
    context().deleteObject(deleted);
    CoreDataStack::shared().saveContext();
    pollUntil([&] { return editor.editor->model().deployments == std::vector<DeploymentItem*>{kept}; });
    EXPECT_EQ(editor.editor->model().deployments, std::vector<DeploymentItem*>{kept});
    EXPECT_TRUE(editor.editor->isDirty());
    EXPECT_EQ(editor.editor->deployPortsTokenField()->text(), QStringLiteral("9090"));

    // The save stores the edited ports and only the deployment that is left.
    ASSERT_TRUE(saveAndWait(*editor.editor));
    EXPECT_EQ(project->deployments(), std::vector<DeploymentItem*>{kept});
    EXPECT_EQ(project->deploymentPorts(), std::vector<std::uint16_t>{9090});
    EXPECT_FALSE(editor.editor->isDirty());
}
