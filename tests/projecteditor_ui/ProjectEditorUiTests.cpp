#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "TarveloLib/TextUtilities.h"
#include "deploy/PendingDeploymentLinks.h"
#include "package/PackageLoader.h"
#include "platform/MainQueue.h"
#include "shell/ui/AppDelegate.h"
#include "shell/ui/IndexListViewController.h"
#include "widgets/DoubleClickingView.h"
#include "platform/Settings.h"
#include "platform/SettingsReload.h"
#include "platform/UserDefaults.h"
#include "platform/ToolchainLocator.h"
#include "projecteditor/DependencyCatalogue.h"
#include "projecteditor/ui/AddDependencyViewController.h"
#include "projecteditor/ui/ProjectEditorStoryboards.h"
#include "projecteditor/ui/ProjectEditorViewController.h"
#include "projecteditor/ui/ProjectTemplateController.h"
#include "projecteditor/ProjectEditorModel.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/qt/QtTestSupport.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"
#include "widgets/WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QToolBar>
#include <QToolButton>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <filesystem>
#include <thread>
#include <sys/stat.h>

using namespace Tarvelo;

namespace {

using TestSupport::pollUntil;
using TestSupport::screenshot;

// Saves as the window does and waits for the answer; false also when none came.
bool saveAndWait(ProjectEditorViewController& editor) {
    std::optional<bool> saved;
    editor.saveChangesThen([&saved](bool answer) { saved = answer; });
    pollUntil([&] { return saved.has_value(); });
    EXPECT_TRUE(saved.has_value()) << "the save never answered";
    return saved.value_or(false);
}

std::string manifest(const std::string& name) {
    return "// swift-tools-version:4.0\nimport PackageDescription\n\nlet package = Package(\n\tname: \"" + name +
           "\",\n\tdependencies: [\n\t]\n)\n";
}

std::string dump(const std::string& name, const std::string& dependencyURL = "") {
    std::string dependencies;
    if (!dependencyURL.empty())
        dependencies = R"({"url":")" + dependencyURL +
                       R"(","requirement":{"type":"range","lowerBound":"1.0.0","upperBound":"2.0.0"}})";
    return R"({"name":")" + name + R"(","products":[],"dependencies":[)" + dependencies + R"(],"targets":[]})" + "\n";
}

void git(const std::string& folder, const std::vector<std::string>& arguments) {
    ShellCommand::run("git", arguments, {{"GIT_AUTHOR_NAME", "T"}, {"GIT_AUTHOR_EMAIL", "t@example.com"},
                                         {"GIT_COMMITTER_NAME", "T"}, {"GIT_COMMITTER_EMAIL", "t@example.com"}},
                      true, false, folder);
}

// A test home with the stand-in swift, a toolchain, the shared store in the
// home, and the "Projects" section.
class EditorUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        home();  // before the first use of the shared store, so it lives in the test home
        ToolchainLocator::registerSettings();
        TestSupport::writeFile(folder.file("toolchain/usr/lib/swift/pm/4/libPackageDescription.so"), "");
        Settings::setOverride("swift.toolchain.directory", folder.file("toolchain"));
        context().hasChanges();
        if (SectionItem::projectsSection(context()) == nullptr) {
            auto* section = SectionItem::create(context());
            section->setGroupName(std::string("Projects"));
            CoreDataStack::shared().saveContext();
        }
        catalogue = DependencyList(
            {{"Web Frameworks",
              {SPMDependency("v", "Vapor", "file://" + folder.file("none/vapor.git"), "Web Frameworks", std::nullopt,
                             false, "vapor-project-icon-colour")}},
             {"Logging", {SPMDependency("l", "HeliumLogger", "file://" + folder.file("none/HeliumLogger.git"), "Logging",
                                        std::nullopt, false, "")}}});
        DependencyCatalogue::setCatalogue(catalogue);
    }
    void TearDown() override {
        Panels::setResponder(nullptr);
        // No editor a test left open reaches the next test, where a quit
        // would ask about it too.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* frame = qobject_cast<ProjectEditorWindowController*>(widget); frame && frame->isVisible())
                frame->closeConfirmed();
        pollUntil([] { return BackgroundTask::runningTasks().names().empty(); });
        pollUntil([] { return ProjectEditorViewController::versionFetchesUnderWay() == 0; });
        pollUntil([] { return ProjectEditorModel::loadsUnderWay() == 0; });
        Settings::removeOverride("swift.toolchain.directory");
        DependencyCatalogue::setCatalogue({});
    }
    static ManagedObjectContext& context() { return CoreDataStack::shared().context(); }

    std::string packageFolder(const std::string& name) {
        const std::string path = folder.file(name);
        TestSupport::writeFile(path + "/Package.swift", manifest(name));
        return path;
    }
    ProjectItem* storedProject(const std::string& name, const std::string& location) {
        auto* project = ProjectItem::create(context());
        project->setProjectName(name);
        project->setProjectLocation(location);
        SectionItem::projectsSection(context())->insertModelItem(project, 0);
        CoreDataStack::shared().saveContext();
        return project;
    }
    // A deployment in the Deployments section, made when missing; not saved.
    static DeploymentItem* addedDeployment(const std::string& name, const std::string& type) {
        if (SectionItem::deploymentsSection(context()) == nullptr) {
            auto* section = SectionItem::create(context());
            section->setGroupName(std::string("Deployments"));
        }
        auto* deployment = DeploymentItem::create(context());
        deployment->setDeploymentName(name);
        deployment->setDeploymentType(type);
        SectionItem::deploymentsSection(context())->addModelItem(deployment);
        return deployment;
    }
    // Index services that find no old projects, read no package names and
    // remove no images.
    IndexListViewController::Services quietIndexServices() {
        IndexListViewController::Services services;
        services.oldProjectsFolder = folder.file("none");
        services.loadPackageName = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        services.removeImage = [](const std::string&) {};
        return services;
    }

    // A stored "Hello" package opened in its own editor window (deleted on
    // close), shown at 980 x 640 and loaded.
    struct OpenedWindow {
        ProjectItem* project = nullptr;
        QPointer<ProjectEditorWindowController> window;
        ProjectEditorViewController* editor = nullptr;
    };
    OpenedWindow openHelloWindow(const std::string& dependencyURL = "") {
        const std::string location = packageFolder("Hello");
        home().setStandinAnswer("swift", dump("Hello", dependencyURL));
        OpenedWindow opened = openWindow(storedProject("Hello", location));
        if (opened.window == nullptr)
            return opened;
        opened.window->activateWindow();
        // Opening reads the manifest twice (the project set, the window
        // shown): both answers are in before the test goes on, so neither
        // lands in the middle of what it does.
        EXPECT_TRUE(pollUntil([&] {
            return opened.editor->model().isWritable() && ProjectEditorModel::loadsUnderWay() == 0;
        }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(opened.editor->model().isWritable());
        return opened;
    }
    // A stored "Hello" package in an editor that is not shown, once it has
    // loaded and can be written.
    std::unique_ptr<ProjectEditorViewController> writableHelloEditor() {
        home().setStandinAnswer("swift", dump("Hello"));
        auto editor = std::make_unique<ProjectEditorViewController>();
        editor->setProject(storedProject("Hello", packageFolder("Hello")));
        pollUntil([&] { return editor->model().isWritable(); });
        return editor;
    }
    // The project in its own editor window (deleted on close), shown at
    // 980 x 640; `toolchainMissing` answers for the model when given.
    OpenedWindow openWindow(ProjectItem* project, std::function<bool()> toolchainMissing = nullptr) {
        registerProjectEditorStoryboards();
        OpenedWindow opened;
        opened.project = project;
        opened.window = Storyboard::instantiate<ProjectEditorWindowController>("ProjectEditor");
        EXPECT_NE(opened.window, nullptr);
        if (opened.window == nullptr)
            return opened;
        opened.window->setAttribute(Qt::WA_DeleteOnClose);
        opened.editor = qobject_cast<ProjectEditorViewController*>(opened.window->contentViewController());
        if (toolchainMissing)
            opened.editor->model().toolchainMissing = std::move(toolchainMissing);
        opened.editor->setEditedItem(opened.project);
        opened.window->resize(980, 640);
        opened.window->show();
        return opened;
    }

    static TestSupport::TestHome& home() {
        static TestSupport::TestHome shared;
        return shared;
    }
    TestSupport::TemporaryFolder folder;
    DependencyList catalogue;
    TestSupport::AlertRecorder alerts{1000};
};

ProjectTemplate templateNamed(const std::string& name, const std::string& url = "") {
    return ProjectTemplate{TarveloLib::JSONObject{{"name", TarveloLib::JSONValue(name)},
                                                  {"icon", TarveloLib::JSONValue("vapor-project-icon-colour")},
                                                  {"description", TarveloLib::JSONValue("A template for tests.")},
                                                  {"url", TarveloLib::JSONValue(url)}}};
}

// The project the New Project dialog makes for the folder, typed (not
// browsed) into it with the template chosen; null when none was made.
ProjectItem* createThroughDialog(const std::string& templateName, const std::string& location) {
    ProjectTemplateController dialog;
    dialog.setTemplate(templateNamed(templateName));
    dialog.show();
    dialog.locationText()->setText(QString::fromStdString(location));
    ProjectItem* made = nullptr;
    dialog.created = [&](ProjectItem* project) { made = project; };
    dialog.create();
    pollUntil([&] { return made != nullptr; });
    return made;
}

} // namespace

TEST_F(EditorUiTest, NewProjectDialogShowsEachCheck) {
    home();
    ProjectTemplateController dialog;
    dialog.setTemplate(templateNamed("Vapor Web App"));
    dialog.show();
    EXPECT_EQ(dialog.nameFieldLabel()->text(), "Project Name");
    EXPECT_FALSE(dialog.warningBox()->isVisible());

    const std::string empty = folder.file("empty");
    ::mkdir(empty.c_str(), 0755);
    const std::string withPackage = packageFolder("Existing");
    home().setStandinAnswer("swift", dump("Existing"));
    struct Row {
        const char* name;
        std::string location;
        std::string text;
        std::string warning;
    };
    const Row rows[] = {
        {"no location", "", "", "You must enter a valid project location."},
        {"missing folder", folder.file("missing"), "App", "The indicated project location does not exist."},
        {"folder with a package", withPackage, "App", "The location already contains a Package.swift file. Choose an empty directory."},
        {"no name", empty, "", "You must enter a valid package name."},
        {"name with a quote", empty, "A\"pp", "A package name may hold only letters, digits, \"_\" and \"-\"."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dialog.locationText()->setText(QString::fromStdString(row.location));
        dialog.nameText()->setText(QString::fromStdString(row.text));
        std::optional<bool> passed;
        dialog.validate([&](bool ok) { passed = ok; });
        ASSERT_TRUE(pollUntil([&] { return passed.has_value(); }));
        EXPECT_FALSE(*passed);
        EXPECT_TRUE(dialog.warningBox()->isVisible());
        EXPECT_EQ(dialog.warningLabel()->text().toStdString(), row.warning);
    }
    screenshot(&dialog, QStringLiteral("new-project-dialog-warning"));

    // Browse fills an empty name from the folder and hides the warning.
    Panels::setResponder([&](const PanelRequest& request) -> std::optional<std::string> {
        EXPECT_TRUE(request.canCreateDirectories);
        return empty;
    });
    dialog.nameText()->clear();
    dialog.browse();
    EXPECT_EQ(dialog.nameText()->text().toStdString(), "empty");
    EXPECT_FALSE(dialog.warningBox()->isVisible());

    ProjectItem* made = nullptr;
    dialog.created = [&](ProjectItem* project) { made = project; };
    dialog.nameText()->setText(QStringLiteral("NewApp"));
    dialog.integrateCheckBox()->setChecked(true);
    dialog.create();
    ASSERT_TRUE(pollUntil([&] { return made != nullptr; }));
    EXPECT_EQ(made->projectName(), std::optional<std::string>("NewApp"));
    EXPECT_EQ(made->projectLocation(), std::optional<std::string>(empty));
    EXPECT_TRUE(made->integrateXcode());
    EXPECT_EQ(made->modelIcon(), std::optional<std::string>("tarvelo-project-icon-colour"));
    EXPECT_EQ(SectionItem::projectsSection(context())->modelItems().front(), made);
    EXPECT_FALSE(context().hasChanges()) << "saved";
}

// A folder typed with "~", relative to the home folder or with a trailing
// "/" is stored as the absolute path it names: every later command runs in
// it through a shell that would take "~" literally.
TEST_F(EditorUiTest, TypedFoldersAreStoredAbsolute) {
    const std::string homePath = home().path();
    struct Row {
        const char* name;
        const char* templateName;
        std::string typed;
        std::string folder;  // made under the home folder
        bool withPackage;    // an import's existing package
    };
    const std::vector<Row> rows = {
        {"new project under ~", "Vapor Web App", "~/Code/Typed", "Code/Typed", false},
        {"new project, relative", "Vapor Web App", "Code/Relative", "Code/Relative", false},
        {"import under ~ with a trailing /", "Import Existing Package", " ~/Code/Imported/ ", "Code/Imported", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string absolute = homePath + "/" + row.folder;
        std::filesystem::create_directories(absolute);
        if (row.withPackage)
            TestSupport::writeFile(absolute + "/Package.swift", manifest("Imported"));
        home().setStandinAnswer("swift", dump("Imported"));
        ProjectTemplateController dialog;
        dialog.setTemplate(templateNamed(row.templateName));
        dialog.show();
        dialog.locationText()->setFocus();
        QTest::keyClicks(dialog.locationText(), QString::fromStdString(row.typed));
        if (!row.withPackage)
            dialog.nameText()->setText(QStringLiteral("TypedApp"));
        ProjectItem* made = nullptr;
        dialog.created = [&](ProjectItem* project) { made = project; };
        dialog.create();
        ASSERT_TRUE(pollUntil([&] { return made != nullptr; })) << dialog.warningLabel()->text().toStdString();
        EXPECT_EQ(made->projectLocation(), std::optional<std::string>(absolute));
        if (row.withPackage) {
            EXPECT_EQ(made->projectName(), std::optional<std::string>("Imported"));
        }
    }
}

// The folder the dialog shows is the folder the project is stored with (and
// every later command runs in): a folder chosen with Browse… or typed whose
// name ends in a blank is that folder, not its neighbour without the blank;
// the stray blanks of a paste are dropped.
TEST_F(EditorUiTest, TheFolderShownIsTheFolderStored) {
    const std::string homePath = home().path();
    std::filesystem::create_directories(homePath + "/Code/Blank ");
    std::filesystem::create_directories(homePath + "/Code/Blank");
    struct Row {
        const char* name;
        std::optional<std::string> browsed;  // else typed
        std::string typed;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"browsed, a folder whose name ends in a blank", homePath + "/Code/Blank ", "", homePath + "/Code/Blank "},
        {"control: browsed, a plain folder", homePath + "/Code/Blank", "", homePath + "/Code/Blank"},
        {"typed, a folder whose name ends in a blank", std::nullopt, "~/Code/Blank ", homePath + "/Code/Blank "},
        {"control: typed with the stray blanks of a paste", std::nullopt, " ~/Code/Blank  ", homePath + "/Code/Blank"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProjectTemplateController dialog;
        dialog.setTemplate(templateNamed("Vapor Web App"));
        dialog.show();
        if (row.browsed) {
            Panels::setResponder([&](const PanelRequest&) -> std::optional<std::string> { return row.browsed; });
            dialog.browse();
            Panels::setResponder(nullptr);
        } else {
            dialog.locationText()->setFocus();
            QTest::keyClicks(dialog.locationText(), QString::fromStdString(row.typed));
        }
        dialog.nameText()->setText(QStringLiteral("BlankApp"));
        ProjectItem* made = nullptr;
        dialog.created = [&](ProjectItem* project) { made = project; };
        dialog.create();
        ASSERT_TRUE(pollUntil([&] { return made != nullptr; })) << dialog.warningLabel()->text().toStdString();
        EXPECT_EQ(made->projectLocation(), std::optional<std::string>(row.expected));
    }
}

TEST_F(EditorUiTest, ImportTakesThePackagesNameAndFrameworkIcon) {
    home();
    const std::string existing = folder.file("Imported");
    TestSupport::writeFile(existing + "/Package.swift",
                           "// swift-tools-version:4.0\nimport PackageDescription\n\nlet package = Package(\n\tname: "
                           "\"Imported\",\n\tdependencies: [\n\t\t.package(url: \"https://github.com/vapor/vapor.git\", "
                           "from: \"3.0.0\")\n\t]\n)\n");
    home().setStandinAnswer("swift", R"({"name":"Imported","products":[],"dependencies":[{"url":"https://github.com/vapor/vapor.git","requirement":{"type":"range","lowerBound":"3.0.0","upperBound":"4.0.0"}}],"targets":[]})"
                                     "\n");
    ProjectTemplateController dialog;
    dialog.setTemplate(templateNamed("Import Existing Package"));
    dialog.show();
    EXPECT_FALSE(dialog.nameText()->isVisible());
    EXPECT_EQ(dialog.shortDescriptionText()->text(), "Select the directory containing your SPM package.");
    // Typed, not browsed: the name field stays empty.
    dialog.locationText()->setText(QString::fromStdString(existing));
    ProjectItem* made = nullptr;
    dialog.created = [&](ProjectItem* project) { made = project; };
    dialog.create();
    ASSERT_TRUE(pollUntil([&] { return made != nullptr; }));
    EXPECT_EQ(made->modelIcon(), std::optional<std::string>("vapor-project-icon-colour"));
    EXPECT_EQ(made->projectName(), std::optional<std::string>(TarveloLib::pathLastComponent(existing)))
        << "the folder's name until the package's name arrives";

    // The editor's folder set-up adopts the package's name.
    made->setProjectName(std::string("folder name"));
    ProjectEditorViewController editor;
    editor.setProject(made);
    editor.applyTemplate(templateNamed("Import Existing Package"));
    ASSERT_TRUE(pollUntil([&] { return made->projectName() == std::optional<std::string>("Imported"); }));
    ASSERT_TRUE(pollUntil([&] { return std::filesystem::exists(existing + "/Package.swift.orig"); }));
}

TEST_F(EditorUiTest, CustomRepositoryIsClonedIntoTheNewProject) {
    home();
    const std::string work = folder.file("remote-work");
    TestSupport::writeFile(work + "/Package.swift", manifest("Remote"));
    git(work, {"init", "-q"});
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", "first"});
    git(folder.path(), {"clone", "-q", "--bare", work, folder.file("Remote.git")});
    const std::string address = "file://" + folder.file("Remote");  // ".git" is added
    home().setStandinAnswer("swift", dump("Remote"));
    const std::string target = folder.file("target");
    ::mkdir(target.c_str(), 0755);

    ProjectTemplateController dialog;
    dialog.setTemplate(templateNamed("Custom Repository URL"));
    dialog.show();
    dialog.locationText()->setText(QString::fromStdString(target));
    dialog.nameText()->setText(QString::fromStdString(address));
    ProjectItem* made = nullptr;
    dialog.created = [&](ProjectItem* project) { made = project; };
    dialog.create();
    ASSERT_TRUE(pollUntil([&] { return made != nullptr; }));

    ProjectEditorViewController editor;
    editor.setProject(made);
    editor.applyTemplate(templateNamed("Custom Repository URL"));
    ASSERT_TRUE(pollUntil([&] { return made->projectName() == std::optional<std::string>("Remote"); }));
    EXPECT_TRUE(std::filesystem::exists(target + "/.git"));
    ASSERT_TRUE(pollUntil([&] { return !editor.isDirty() && std::filesystem::exists(target + "/Package.swift.orig"); }));
}

namespace {

// Once the row's version listing is back (these repositories give none),
// types a version into its box as a user would.
void typeVersion(ProjectEditorViewController& editor, int row, const QString& version) {
    QComboBox* box = editor.versionPopup(row);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(pollUntil([&] { return editor.versionMessageLabel()->isVisibleTo(&editor); }));
    box->lineEdit()->setText(version);
    emit box->lineEdit()->editingFinished();
    QCoreApplication::processEvents();  // the list takes back the message's room
}

} // namespace

// With no swift on the machine a valid package cannot be read: the folder
// label says so instead of calling the package invalid.
TEST_F(EditorUiTest, WithoutSwiftTheFolderLabelSaysTheManifestWasNotRead) {
    const std::string location = packageFolder("Hello");
    home().setStandinAnswer("swift", "", "swift: command not found\n", 127);
    const OpenedWindow opened = openWindow(storedProject("Hello", location), [] { return true; });
    ASSERT_NE(opened.window, nullptr);
    QPointer<ProjectEditorWindowController> window = opened.window;
    ProjectEditorViewController* editor = opened.editor;
    ASSERT_TRUE(pollUntil([&] { return editor->model().isToolchainMissing(); }));
    // The label and the title follow the load's end on the main queue.
    pollUntil([&] { return !editor->projectLocationLabel()->text().isEmpty() && !window->title().isEmpty(); });
    EXPECT_EQ(editor->projectLocationLabel()->text().toStdString(),
              location + " (Package.swift not read: swift is missing)");
    EXPECT_EQ(window->title(), "Hello (read only)");
    screenshot(window, QStringLiteral("project-editor-no-swift"));
    // The save question names the project, not the title with its state.
    editor->setIsDirty(true);
    alerts.clear();
    alerts.setAnswer(1001);  // "Cancel"
    window->close();
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
    EXPECT_EQ(alerts.messages(), (std::vector<std::string>{"Do you want to save the changes to \"Hello\"?"}));
    EXPECT_TRUE(window->isVisible());
    editor->setIsDirty(false);
    window->close();
}

// A package imported while swift was missing is named after its folder; once
// a toolchain is set (with the editor open) the manifest is read, the label
// follows, the project takes the package's name, and a save that renames
// nothing keeps it.
TEST_F(EditorUiTest, AnImportWithoutSwiftKeepsThePackagesNameOnceTheToolchainIsSet) {
    const std::string location = folder.file("hello");
    TestSupport::writeFile(location + "/Package.swift", manifest("Hello"));
    home().setStandinAnswer("swift", "", "swift: command not found\n", 127);
    Settings::removeOverride("swift.toolchain.directory");
    bool missing = true;

    ProjectItem* made = createThroughDialog("Import Existing Package", location);
    ASSERT_NE(made, nullptr);

    const OpenedWindow opened = openWindow(made, [&missing] { return missing; });
    ASSERT_NE(opened.window, nullptr);
    QPointer<ProjectEditorWindowController> window = opened.window;
    ProjectEditorViewController* editor = opened.editor;
    editor->applyTemplate(templateNamed("Import Existing Package"));
    const std::string notRead = location + " (Package.swift not read: swift is missing)";
    ASSERT_TRUE(pollUntil([&] {
        return ProjectEditorModel::loadsUnderWay() == 0 && editor->projectLocationLabel()->text().toStdString() == notRead;
    }));
    EXPECT_EQ(made->projectName(), std::optional<std::string>("hello"));

    // The toolchain folder is set in the settings file while the editor is open.
    missing = false;
    home().setStandinAnswer("swift", dump("Hello"));
    const std::string settingsFile = folder.file("settings.json");
    TestSupport::writeFile(settingsFile, "{\"swift.toolchain.directory\": \"" + folder.file("toolchain") + "\"}\n");
    SettingsReload::reload(settingsFile);
    ASSERT_TRUE(pollUntil([&] {
        return editor->projectLocationLabel()->text().toStdString() == location && editor->model().isWritable();
    })) << editor->projectLocationLabel()->text().toStdString();
    EXPECT_EQ(made->projectName(), std::optional<std::string>("Hello"));
    EXPECT_EQ(window->title(), "Hello");
    screenshot(window, QStringLiteral("project-editor-toolchain-set"));

    // A dependency added and saved: the package keeps its name.
    const std::string kit = "https://h/org/Kit.git";
    ASSERT_TRUE(editor->model().dependenciesAdded({kit}));
    editor->model().versionChanged(kit, "1.x.x");
    std::optional<bool> saved;
    editor->model().saveChanges([&](bool ok) { saved = ok; });
    ASSERT_TRUE(pollUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    const std::string written = TestSupport::readFile(location + "/Package.swift");
    EXPECT_NE(written.find("name: \"Hello\""), std::string::npos) << written;
    EXPECT_NE(written.find(kit), std::string::npos) << written;
    EXPECT_EQ(made->projectName(), std::optional<std::string>("Hello"));

    TestSupport::writeFile(settingsFile, "{}\n");
    SettingsReload::reload(settingsFile);
    // Still unsaved (the version chosen for the dependency): the close asks,
    // the answer "Save" saves off the main thread, and only then does the
    // window go. It goes before the next test opens its own.
    window->close();
    EXPECT_TRUE(pollUntil([&] { return window.isNull() || !window->isVisible(); }));
}

// A toolchain folder written with "~" in the settings file is the one in the
// home folder: the manifest is read against its library, and the editor
// opens writable.
TEST_F(EditorUiTest, AToolchainFolderWrittenWithATildeInTheSettingsFileIsUsed) {
    const std::string library = home().path() + "/fakeswift/usr/lib/swift/pm/4";
    TestSupport::writeFile(library + "/libPackageDescription.so", "");
    const std::string settings = folder.file("settings.json");
    TestSupport::writeFile(settings, R"({"swift.toolchain.directory": "~/fakeswift"})");
    Settings::removeOverride("swift.toolchain.directory");
    ASSERT_TRUE(Settings::loadFile(settings));
    const size_t callsBefore = home().standinCalls("swift").size();
    OpenedWindow opened = openHelloWindow();
    ASSERT_NE(opened.window, nullptr);
    EXPECT_EQ(opened.window->title(), "Hello");
    const std::vector<TestSupport::StandinCall> calls = home().standinCalls("swift");
    ASSERT_GT(calls.size(), callsBefore);
    const std::vector<std::string>& arguments = calls[callsBefore].arguments;
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), library), arguments.end())
        << TarveloLib::joined(arguments, " ");
    opened.window->close();
    Settings::setFileValues({});
}

TEST_F(EditorUiTest, EditorLoadsEditsSavesAndReverts) {
    home();
    const std::string location = packageFolder("Hello");
    home().setStandinAnswer("swift", dump("Hello", "file://" + folder.file("none/vapor.git")));
    ProjectItem* project = storedProject("Hello", location);

    registerProjectEditorStoryboards();
    // The launch warm-up fills the catalogue from the shipped entries; this
    // test wants its own.
    DependencyCatalogue::initiallizeInitialDeps();
    EXPECT_FALSE(DependencyCatalogue::catalogue().empty());
    DependencyCatalogue::setCatalogue(catalogue);
    auto* window = Storyboard::instantiate<ProjectEditorWindowController>("ProjectEditor");
    ASSERT_NE(window, nullptr);
    auto* editor = qobject_cast<ProjectEditorViewController*>(window->contentViewController());
    ASSERT_NE(editor, nullptr);
    editor->setEditedItem(project);
    window->resize(980, 640);
    window->show();
    ASSERT_TRUE(pollUntil([&] { return editor->model().isWritable() && editor->projectDependenciesCollectionView()->topLevelItemCount() == 1; }));
    EXPECT_EQ(editor->projectNameLabel()->text(), "Hello");
    EXPECT_EQ(editor->projectLocationLabel()->text().toStdString(), location);
    EXPECT_EQ(window->title(), "Hello");
    EXPECT_FALSE(editor->saveAction()->isEnabled());
    // The catalogue entry the package uses shows with its category's icon.
    EXPECT_EQ(editor->model().dependencies[0].category, "Web Frameworks");

    // Rename and add a dependency.
    editor->editProjectName();
    editor->projectNameLabel()->setText(QStringLiteral("Renamed"));
    QTest::keyClick(editor->projectNameLabel(), Qt::Key_Return);
    EXPECT_TRUE(editor->isDirty());
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_TRUE(editor->saveAction()->isEnabled());
    const std::string logger = "file://" + folder.file("none/HeliumLogger.git");
    EXPECT_TRUE(editor->dependenciesAdded({logger}));
    EXPECT_EQ(editor->projectDependenciesCollectionView()->topLevelItemCount(), 2);
    // Its versions cannot be read (no such repository): the box asks for one.
    QComboBox* loggerVersion = nullptr;
    for (int row = 0; row < editor->projectDependenciesCollectionView()->topLevelItemCount(); ++row)
        if (editor->projectDependenciesCollectionView()->topLevelItem(row)->data(0, Qt::UserRole + 1).toString() ==
            QString::fromStdString(logger))
            loggerVersion = editor->versionPopup(row);
    ASSERT_NE(loggerVersion, nullptr);
    ASSERT_TRUE(pollUntil([&] { return !loggerVersion->lineEdit()->placeholderText().isEmpty(); }));
    EXPECT_EQ(loggerVersion->lineEdit()->placeholderText(), QStringLiteral("No versions read: type one"));
    EXPECT_TRUE(loggerVersion->currentText().isEmpty());
    EXPECT_TRUE(loggerVersion->toolTip().startsWith(QStringLiteral("No versions could be read from ") +
                                                    QString::fromStdString(logger)))
        << loggerVersion->toolTip().toStdString();
    editor->devPortsTokenField()->setText(QStringLiteral("8080, abc, 70000, 0443"));
    QTest::keyClick(editor->devPortsTokenField(), Qt::Key_Return);
    EXPECT_EQ(editor->devPortsTokenField()->text(), "8080, 443");
    // The refused entries are named, not dropped unseen.
    EXPECT_TRUE(editor->portsMessageLabel()->isVisible());
    EXPECT_TRUE(editor->portsMessageLabel()->text().endsWith(QStringLiteral("abc, 70000")))
        << editor->portsMessageLabel()->text().toStdString();
    typeVersion(*editor, 1, QStringLiteral("1.x.x"));
    screenshot(window, QStringLiteral("project-editor-dirty"));

    ASSERT_TRUE(saveAndWait(*editor));
    const std::string text = TestSupport::readFile(location + "/Package.swift");
    EXPECT_NE(text.find("name: \"Renamed\""), std::string::npos) << text;
    EXPECT_NE(text.find(logger), std::string::npos) << text;
    EXPECT_EQ(project->projectName(), std::optional<std::string>("Renamed"));
    EXPECT_EQ(project->developmentPorts(), (std::vector<uint16_t>{8080, 443}));
    EXPECT_FALSE(window->isWindowModified());

    // Revert drops an unsaved toolchain change.
    home().setStandinAnswer("swift", dump("Renamed"));
    editor->swiftVersionPopup()->setCurrentIndex(0);
    emit editor->swiftVersionPopup()->activated(0);
    EXPECT_TRUE(editor->isDirty());
    editor->revertDocumentToSaved();
    EXPECT_FALSE(editor->isDirty());
    ASSERT_TRUE(pollUntil([&] { return editor->swiftVersionPopup()->currentText() == "4.2.1"; }));
    EXPECT_EQ(project->toolChain(), std::optional<std::string>("4.2.1"));
    screenshot(window, QStringLiteral("project-editor"));

    // Closing a dirty editor asks; Cancel keeps it open.
    editor->integrateXcodeCheckbox()->setChecked(true);
    EXPECT_TRUE(editor->isDirty());
    alerts.clear();
    alerts.setAnswer(1001);  // "Cancel"
    window->close();
    pollUntil([&] { return !alerts.messages().empty(); }, std::chrono::seconds(2));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(alerts.messages().empty());
    EXPECT_FALSE(project->integrateXcode());
    delete window;
}

// Quit (Ctrl+Q) with an editor holding unsaved changes asks about them before
// any window closes, on the real sheet answered by a click. "Cancel" leaves
// every window as it was and the change unsaved; "Don't Save" and "Save"
// quit at once (no second Ctrl+Q), "Save" with the change stored.
TEST_F(EditorUiTest, QuitAsksAboutAnUnsavedEditorBeforeAnyWindowCloses) {
    UserDefaults::setBool("qv1.import.projects", true);  // no old projects to import
    struct Row {
        const char* name;
        const char* button;
        bool quits;
        const char* stored;
    };
    const Row rows[] = {
        {"Cancel keeps every window as it was", "Cancel", false, "Hello"},
        {"Don't Save quits without saving", "Don't Save", true, "Hello"},
        {"Save saves, then quits", "Save", true, "Renamed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppDelegate delegate(&CoreDataStack::shared());
        delegate.applicationDidFinishLaunching();
        delegate.showTasksWindow();
        OpenedWindow opened = openHelloWindow();
        ASSERT_TRUE(opened.window);
        opened.editor->editProjectName();
        opened.editor->projectNameLabel()->setText(QStringLiteral("Renamed"));
        QTest::keyClick(opened.editor->projectNameLabel(), Qt::Key_Return);
        ASSERT_TRUE(opened.editor->isDirty());
        ASSERT_TRUE(pollUntil([] { return BackgroundTask::runningTasks().names().empty(); }));
        // The quit asks every editor shown: this one is the only one (an
        // editor another test left closing would be asked too, and its
        // question would wait for an answer this test does not give).
        auto otherEditorsShown = [&opened] {
            QStringList titles;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<ProjectEditorWindowController*>(widget) && widget->isVisible() && widget != opened.window)
                    titles << widget->windowTitle();
            return titles;
        };
        ASSERT_TRUE(pollUntil([&] { return otherEditorsShown().isEmpty(); }))
            << "other editors shown: " << otherEditorsShown().join(QStringLiteral(", ")).toStdString();
        const std::vector<QPointer<QWidget>> windows = {delegate.indexWindow(), delegate.taskFeedbackWindow(),
                                                        opened.window.data()};
        auto everyWindowShown = [&windows] {
            return std::all_of(windows.begin(), windows.end(),
                               [](const QPointer<QWidget>& window) { return window && window->isVisible(); });
        };
        ASSERT_TRUE(everyWindowShown());

        // Ctrl+Q in the application's event loop; the question is answered
        // on its sheet, and the loop ends by the quit, or after "Cancel".
        alerts.clear();
        alerts.setAnswer(std::nullopt);
        bool shownWhenAsked = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (std::chrono::steady_clock::now() > deadline) {
                QCoreApplication::exit(2);
                return;
            }
            QMessageBox* sheet = opened.window ? opened.editor->closeSheet() : nullptr;
            if (sheet == nullptr || !sheet->isVisible())
                return;
            shownWhenAsked = everyWindowShown();
            if (!row.quits)
                screenshot(sheet, QStringLiteral("quit-question-on-unsaved-editor"));
            QAbstractButton* button = TestSupport::buttonTitled(sheet, QString::fromUtf8(row.button));
            if (button == nullptr) {
                QCoreApplication::exit(3);
                return;
            }
            // A task the save started (a clean after a tool chain change)
            // may still run when the quit would end it: it is asked about,
            // and let go.
            alerts.setAnswer(kFirstButtonAnswer);
            button->click();
            if (!row.quits)
                QCoreApplication::exit(1);
        });
        watch.start(10);
        QTimer::singleShot(0, opened.window, [&opened] {
            QTest::keyClick(opened.window, Qt::Key_Q, Qt::ControlModifier);
        });
        const int ended = QApplication::exec();
        watch.stop();
        EXPECT_EQ(ended, row.quits ? 0 : 1) << "0: quit, 1: kept running, 2: nothing asked in time, 3: no button";
        EXPECT_TRUE(shownWhenAsked) << "a window closed before the question";
        std::vector<std::string> asked = alerts.messages();
        if (asked.size() == 2 && asked[1] == "1 task is still running. Quit anyway?")
            asked.pop_back();
        EXPECT_EQ(asked, (std::vector<std::string>{"Do you want to save the changes to \"Hello\"?"}));
        EXPECT_EQ(opened.project->projectName(), std::optional<std::string>(row.stored));
        if (row.quits) {
            for (const QPointer<QWidget>& window : windows)
                EXPECT_FALSE(window && window->isVisible()) << "a window stayed after the quit";
        } else {
            EXPECT_TRUE(everyWindowShown());
            EXPECT_TRUE(opened.editor->isDirty());
            EXPECT_TRUE(opened.window->isWindowModified());
            opened.editor->setIsDirty(false);
            opened.window->close();
        }
    }
}

// The editor's menu stands in the editor window's own bar: a click on it opens
// the menu and a click on an entry runs it. The toolbar offers every action.
TEST_F(EditorUiTest, EditorMenuIsReachedByAClickInTheWindowsOwnBar) {
    const std::string location = packageFolder("Hello");
    home().setStandinAnswer("swift", dump("Hello"));
    ProjectItem* project = storedProject("Hello", location);
    registerProjectEditorStoryboards();
    auto* window = Storyboard::instantiate<ProjectEditorWindowController>("ProjectEditor");
    ASSERT_NE(window, nullptr);
    auto* editor = qobject_cast<ProjectEditorViewController*>(window->contentViewController());
    ASSERT_NE(editor, nullptr);
    editor->setEditedItem(project);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(pollUntil([&] { return editor->model().isWritable(); }));

    QMenuBar* bar = window->menuBar();
    QAction* entry = nullptr;
    for (QAction* action : bar->actions())
        if (action->text() == QStringLiteral("Project"))
            entry = action;
    ASSERT_NE(entry, nullptr) << "the editor's menu is in its window's bar";
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(entry).center());
    QMenu* menu = editor->editorMenu();
    ASSERT_TRUE(pollUntil([&] { return menu->isVisible(); }, std::chrono::seconds(5)));
    screenshot(window, QStringLiteral("project-editor-menu"));
    QAction* rename = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Rename Project"))
            rename = action;
    ASSERT_NE(rename, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(rename).center());
    ASSERT_TRUE(pollUntil([&] { return !editor->projectNameLabel()->isReadOnly(); }, std::chrono::seconds(5)));

    // Every action of the table is on the toolbar, directly or in a drop-down.
    QStringList offered;
    for (QAction* action : editor->toolBar()->actions()) {
        offered << action->text();
        if (auto* button = qobject_cast<QToolButton*>(editor->toolBar()->widgetForAction(action)); button && button->menu())
            for (QAction* inner : button->menu()->actions())
                offered << inner->text();
    }
    for (const ProjectActionRow& row : projectActionTable()) {
        SCOPED_TRACE(row.taskName);
        EXPECT_TRUE(offered.contains(QString::fromLatin1(row.taskName)));
    }
    screenshot(window, QStringLiteral("project-editor-window"));
    delete window;
}

// A value typed into a field that still has the cursor is what the save
// stores: by the save shortcut, by "Save" in the close question, and by an
// action that saves first; "Don't Save" in the close question keeps the
// store and the manifest as they were. Typing shows the unsaved mark at once.
TEST_F(EditorUiTest, AFieldStillBeingEditedIsSaved) {
    struct Case {
        const char* name;
        QLineEdit* (*field)(ProjectEditorViewController*);
        const char* typed;
        std::function<bool(ProjectItem*)> stored;
        bool withDependency = false;  // the package has one dependency, whose versions cannot be read
    };
    enum class Way { shortcut, closedSaved, closedNotSaved, action };
    // The dependency's Version box, once its (empty) listing is back.
    auto versionBox = [](ProjectEditorViewController* e) -> QLineEdit* {
        QComboBox* box = e->versionPopup(0);
        EXPECT_NE(box, nullptr);
        if (box == nullptr || !pollUntil([&] { return !box->lineEdit()->placeholderText().isEmpty(); }))
            return nullptr;
        return box->lineEdit();
    };
    auto manifestOf = [](ProjectItem* p) {
        return TestSupport::readFile(p->projectLocation().value_or("") + "/Package.swift");
    };
    const std::vector<Case> cases = {
        {"deployment ports", [](ProjectEditorViewController* e) { return e->deployPortsTokenField(); }, "8443",
         [](ProjectItem* p) { return p->deploymentPorts() == std::vector<uint16_t>{8443}; }},
        {"development ports", [](ProjectEditorViewController* e) { return e->devPortsTokenField(); }, "9090, 9091",
         [](ProjectItem* p) { return p->developmentPorts() == std::vector<uint16_t>{9090, 9091}; }},
        {"project name",
         [](ProjectEditorViewController* e) {
             e->editProjectName();
             return e->projectNameLabel();
         },
         "Typed", [](ProjectItem* p) { return p->projectName() == std::optional<std::string>("Typed"); }},
        {"a dependency's version", versionBox, "3.1.4",
         [manifestOf](ProjectItem* p) { return manifestOf(p).find("3.1.4") != std::string::npos; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Way way : {Way::shortcut, Way::closedSaved, Way::closedNotSaved, Way::action}) {
            SCOPED_TRACE(way == Way::shortcut      ? "Ctrl+S"
                         : way == Way::closedSaved ? "closed, answered Save"
                         : way == Way::action      ? "an action that saves first"
                                                   : "closed, answered Don't Save");
            OpenedWindow opened = openHelloWindow(c.withDependency ? "file://" + folder.file("none/vapor.git") : "");
            ASSERT_NE(opened.editor, nullptr);
            ProjectItem* project = opened.project;
            QPointer<ProjectEditorWindowController> window = opened.window;
            ProjectEditorViewController* editor = opened.editor;
            ASSERT_TRUE(pollUntil([&] { return window->isActiveWindow(); }));
            QLineEdit* field = c.field(editor);
            ASSERT_NE(field, nullptr);
            const std::string manifestBefore = manifestOf(project);
            // An editable pop-up's field is typed into through its box, which
            // has the keyboard.
            QWidget* typedInto = qobject_cast<QComboBox*>(field->parentWidget()) ? field->parentWidget() : field;
            typedInto->setFocus();
            ASSERT_TRUE(pollUntil([&] { return typedInto->hasFocus(); }));
            field->selectAll();
            QTest::keyClicks(typedInto, QString::fromUtf8(c.typed));
            EXPECT_TRUE(editor->isDirty());
            EXPECT_TRUE(window->isWindowModified());
            EXPECT_TRUE(editor->saveAction()->isEnabled());
            alerts.clear();
            alerts.setAnswer(way == Way::closedNotSaved ? 1002 : 1000);  // "Don't Save", or "Save" in any question
            switch (way) {
            case Way::shortcut:
                if (std::string(c.name) == "deployment ports")
                    screenshot(window, QStringLiteral("project-editor-typed-port"));
                QTest::keySequence(window, QKeySequence::Save);
                EXPECT_EQ(field->text(), QString::fromUtf8(c.typed));
                break;
            case Way::closedSaved:
            case Way::closedNotSaved:
                window->close();
                EXPECT_EQ(alerts.messages().size(), 1u) << "the close question";
                ASSERT_TRUE(pollUntil([&] { return window.isNull(); }));
                break;
            case Way::action:
                editor->runAction(ProjectAction::buildLocal);
                break;
            }
            if (way == Way::closedNotSaved) {
                pollUntil([] { return false; }, std::chrono::milliseconds(200));
                EXPECT_FALSE(c.stored(project));
                EXPECT_EQ(manifestOf(project), manifestBefore);
                EXPECT_FALSE(context().hasChanges()) << "another window's save would store the discarded value";
            } else {
                EXPECT_TRUE(pollUntil([&] { return c.stored(project); }));
            }
            alerts.setAnswer(1000);
            if (window) {
                pollUntil([&] { return !editor->model().isSaving(); });
                EXPECT_FALSE(editor->isDirty());
                EXPECT_FALSE(window->isWindowModified());
                delete window;
            }
        }
    }
}

// A version typed into a dependency's box and saved without Return is the
// one written: also when the box's listing (git ls-remote, held by a gate
// until the test opens it) lands while it is typed, and when the typed text
// is a listed version that the box completes inline. By Ctrl+S and by
// "Save" in the close question.
TEST_F(EditorUiTest, AVersionTypedButNotConfirmedIsWrittenWhateverItsListingDoes) {
    const std::string work = folder.file("kit-work");
    TestSupport::writeFile(work + "/README", "kit\n");
    git(work, {"init", "-q"});
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", "first"});
    for (const char* tag : {"1.0.0", "1.2.3", "2.0.0"})
        git(work, {"tag", tag});
    git(folder.path(), {"clone", "-q", "--bare", work, folder.file("Kit.git")});
    const std::string url = "file://" + folder.file("Kit.git");
    const std::string gate = home().path() + "/git-gate";
    // The real git, after the gate for a listing.
    home().installScript("git", "#!/bin/bash\n"
                                "if [ \"$1\" = ls-remote ]; then\n"
                                "  for i in $(seq 1200); do [ -e '" + gate + "' ] || break; sleep 0.05; done\n"
                                "fi\n"
                                "self=$(readlink -f \"$0\")\n"
                                "IFS=:\n"
                                "for d in $PATH; do\n"
                                "  [ -x \"$d/git\" ] && [ \"$(readlink -f \"$d/git\")\" != \"$self\" ] && exec \"$d/git\" \"$@\"\n"
                                "done\n"
                                "exit 127\n");
    enum class Ending { shortcut, closeQuestion, revert };
    struct Row {
        const char* name;
        bool typedWhileListing;
        const char* typed;
        Ending ending;
        std::string written;  // "": the manifest is not written
    };
    const Row rows[] = {
        {"typed while the listing is out, Ctrl+S", true, "1.5.0", Ending::shortcut, R"(.exact("1.5.0"))"},
        {"typed while the listing is out, Save in the close question", true, "1.5.0", Ending::closeQuestion,
         R"(.exact("1.5.0"))"},
        {"a listed version typed, Ctrl+S", false, "1.2.3", Ending::shortcut, R"(.exact("1.2.3"))"},
        {"a listed version typed, Save in the close question", false, "1.2.3", Ending::closeQuestion,
         R"(.exact("1.2.3"))"},
        {"a listed version typed, then Revert to Saved", false, "1.2.3", Ending::revert, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.typedWhileListing)
            TestSupport::writeFile(gate, "");
        OpenedWindow opened = openHelloWindow(url);
        ASSERT_NE(opened.editor, nullptr);
        QPointer<ProjectEditorWindowController> window = opened.window;
        ProjectEditorViewController* editor = opened.editor;
        const std::string location = *opened.project->projectLocation();
        ASSERT_TRUE(pollUntil([&] { return window->isActiveWindow() && editor->versionPopup(0) != nullptr; }));
        QComboBox* box = editor->versionPopup(0);
        auto listed = [box] { return box->count() > 1; };
        if (!row.typedWhileListing) {
            ASSERT_TRUE(pollUntil(listed));
        }
        EXPECT_EQ(listed(), !row.typedWhileListing);
        box->setFocus();
        ASSERT_TRUE(pollUntil([&] { return box->hasFocus(); }));
        box->lineEdit()->selectAll();
        QTest::keyClicks(box, QString::fromUtf8(row.typed));
        EXPECT_TRUE(editor->isDirty());
        if (row.typedWhileListing) {
            ::unlink(gate.c_str());
            ASSERT_TRUE(pollUntil(listed));
            EXPECT_EQ(box->currentText(), QString::fromUtf8(row.typed)) << "the listing took back the typed version";
        }
        alerts.clear();
        alerts.setAnswer(1000);
        const std::string manifestBefore = TestSupport::readFile(location + "/Package.swift");
        switch (row.ending) {
        case Ending::closeQuestion:
            window->close();
            EXPECT_EQ(alerts.messages().size(), 1u) << "the close question";
            ASSERT_TRUE(pollUntil([&] { return window.isNull(); }));
            break;
        case Ending::shortcut:
            QTest::keySequence(window, QKeySequence::Save);
            ASSERT_TRUE(pollUntil([&] { return !editor->model().isSaving() && !editor->isDirty(); }));
            EXPECT_TRUE(alerts.messages().empty());
            break;
        case Ending::revert:
            // The box shows the saved version again, and nothing is left to save.
            editor->revertDocumentToSaved();
            ASSERT_TRUE(pollUntil([&] { return ProjectEditorModel::loadsUnderWay() == 0 && box->currentText() == "1.x.x"; }))
                << box->currentText().toStdString();
            EXPECT_FALSE(editor->isDirty());
            QTest::keySequence(window, QKeySequence::Save);
            pollUntil([&] { return !editor->model().isSaving(); });
            EXPECT_FALSE(editor->isDirty());
            break;
        }
        const std::string text = TestSupport::readFile(location + "/Package.swift");
        if (row.written.empty())
            EXPECT_EQ(text, manifestBefore);
        else
            EXPECT_NE(text.find(url + "\", " + row.written), std::string::npos) << text;
        if (window) {
            pollUntil([&] { return !editor->model().isSaving(); });
            delete window;
        }
    }
    ::unlink((home().binFolder() + "/git").c_str());
}

// A package that turns read only (the toolchain setting now names a folder
// without swift) while a dependency added to it is unsaved: a save (Ctrl+S,
// or "Save" in the quit question) says why it cannot write the manifest,
// stores nothing and keeps the editor unsaved with the dependency shown (the
// quit stops). Once the toolchain is back, the save writes it.
TEST_F(EditorUiTest, AReadOnlyTurnRefusesToDropAnUnsavedDependency) {
    const std::string kit = "file://" + folder.file("none/Kit.git");
    const std::string settingsFile = folder.file("settings.json");
    enum class Way { shortcut, quitAnsweredSave };
    for (const Way way : {Way::shortcut, Way::quitAnsweredSave}) {
        SCOPED_TRACE(way == Way::shortcut ? "Ctrl+S" : "Quit answered Save");
        bool missing = false;
        OpenedWindow opened = openHelloWindow();
        ASSERT_NE(opened.editor, nullptr);
        QPointer<ProjectEditorWindowController> window = opened.window;
        ProjectEditorViewController* editor = opened.editor;
        ProjectItem* project = opened.project;
        const std::string location = *project->projectLocation();
        const std::string manifestBefore = TestSupport::readFile(location + "/Package.swift");
        editor->model().toolchainMissing = [&missing] { return missing; };
        ASSERT_TRUE(editor->dependenciesAdded({kit}));
        editor->model().versionChanged(kit, "1.x.x");
        editor->devPortsTokenField()->setText(QStringLiteral("9090"));
        QTest::keyClick(editor->devPortsTokenField(), Qt::Key_Return);
        ASSERT_TRUE(editor->isDirty());

        // The setting now names a folder without swift.
        missing = true;
        home().setStandinAnswer("swift", "", "swift: command not found\n", 127);
        Settings::removeOverride("swift.toolchain.directory");
        TestSupport::writeFile(settingsFile,
                               "{\"swift.toolchain.directory\": \"" + folder.file("empty-toolchain") + "\"}\n");
        ::mkdir(folder.file("empty-toolchain").c_str(), 0755);
        SettingsReload::reload(settingsFile);
        ASSERT_TRUE(pollUntil([&] { return window->title() == "Hello (read only)"; })) << window->title().toStdString();
        EXPECT_EQ(editor->projectDependenciesCollectionView()->topLevelItemCount(), 1);

        alerts.clear();
        alerts.setAnswer(1000);
        std::optional<bool> mayQuit;
        if (way == Way::shortcut) {
            QTest::keySequence(window, QKeySequence::Save);
        } else {
            editor->askBeforeQuit([&mayQuit](bool answer) { mayQuit = answer; });
            ASSERT_TRUE(pollUntil([&] { return mayQuit.has_value(); }));
            EXPECT_FALSE(*mayQuit) << "the quit goes on without the dependency";
        }
        ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty() && !editor->model().isSaving(); }));
        const std::string said = alerts.messages().back();
        EXPECT_EQ(said.rfind("The package's edited name and dependencies cannot be written to Package.swift now, so "
                             "nothing was saved. No Swift toolchain was found",
                             0),
                  0u)
            << said;
        EXPECT_TRUE(TarveloLib::endsWithText(said, " Then save again, or choose Revert to Saved to drop these edits."))
            << said;
        EXPECT_TRUE(editor->isDirty());
        EXPECT_TRUE(window->isWindowModified());
        EXPECT_EQ(editor->projectDependenciesCollectionView()->topLevelItemCount(), 1);
        EXPECT_EQ(TestSupport::readFile(location + "/Package.swift"), manifestBefore);
        EXPECT_TRUE(project->developmentPorts().empty()) << "the rest was saved without the dependency";
        if (way == Way::shortcut)
            screenshot(window, QStringLiteral("project-editor-read-only-turn-refused"));

        // The toolchain is back: the save writes the dependency.
        missing = false;
        home().setStandinAnswer("swift", dump("Hello"));
        TestSupport::writeFile(settingsFile,
                               "{\"swift.toolchain.directory\": \"" + folder.file("toolchain") + "\"}\n");
        SettingsReload::reload(settingsFile);
        ASSERT_TRUE(pollUntil([&] { return editor->model().isWritable(); }));
        alerts.clear();
        ASSERT_TRUE(saveAndWait(*editor));
        EXPECT_TRUE(alerts.messages().empty());
        EXPECT_NE(TestSupport::readFile(location + "/Package.swift").find(kit), std::string::npos);
        EXPECT_EQ(project->developmentPorts(), std::vector<uint16_t>{9090});
        EXPECT_FALSE(editor->isDirty());

        TestSupport::writeFile(settingsFile, "{}\n");
        SettingsReload::reload(settingsFile);
        Settings::setOverride("swift.toolchain.directory", folder.file("toolchain"));
        delete window;
    }
}

namespace {

// A double click as the mouse makes it: the press and release of the first
// click, then the double click (an item view takes the latter only on the
// item it saw pressed).
void doubleClick(QTreeWidget* view, QTreeWidgetItem* item) {
    const QPoint at = view->visualItemRect(item).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

// A double click on a catalogue entry of a writable package adds it, as a
// drag does; one the package has already is shown in the package's list.
TEST_F(EditorUiTest, ADoubleClickOnAnAvailableDependencyAddsIt) {
    OpenedWindow opened = openHelloWindow();
    ASSERT_NE(opened.editor, nullptr);
    ProjectEditorViewController* editor = opened.editor;
    QTreeWidget* available = editor->availableDependenciesCollectionView();
    QTreeWidget* listed = editor->projectDependenciesCollectionView();
    QTreeWidgetItem* entry = nullptr;
    for (int top = 0; top < available->topLevelItemCount() && entry == nullptr; ++top)
        if (available->topLevelItem(top)->childCount() > 0) {
            available->topLevelItem(top)->setExpanded(true);
            entry = available->topLevelItem(top)->child(0);
        }
    ASSERT_NE(entry, nullptr);
    const QString url = entry->data(0, Qt::UserRole + 1).toString();
    ASSERT_FALSE(url.isEmpty());
    available->scrollToItem(entry);
    const int before = listed->topLevelItemCount();
    alerts.clear();
    doubleClick(available, entry);
    ASSERT_EQ(listed->topLevelItemCount(), before + 1);
    ASSERT_FALSE(editor->model().dependencies.empty());
    EXPECT_EQ(editor->model().dependencies.back().url, url.toStdString());
    EXPECT_TRUE(editor->isDirty());
    EXPECT_TRUE(alerts.messages().empty());
    screenshot(opened.window, QStringLiteral("project-editor-double-click-added"));

    // Again (the catalogue was drawn anew, the entry faded): nothing twice;
    // the package's row is shown.
    listed->clearSelection();
    listed->setCurrentItem(nullptr);
    entry = nullptr;
    for (int top = 0; top < available->topLevelItemCount() && entry == nullptr; ++top)
        for (int child = 0; child < available->topLevelItem(top)->childCount(); ++child)
            if (available->topLevelItem(top)->child(child)->data(0, Qt::UserRole + 1).toString() == url) {
                available->topLevelItem(top)->setExpanded(true);
                entry = available->topLevelItem(top)->child(child);
                break;
            }
    ASSERT_NE(entry, nullptr);
    available->scrollToItem(entry);
    doubleClick(available, entry);
    EXPECT_EQ(listed->topLevelItemCount(), before + 1);
    ASSERT_NE(listed->currentItem(), nullptr);
    EXPECT_EQ(listed->currentItem()->data(0, Qt::UserRole + 1).toString(), url);
    opened.editor->setIsDirty(false);
    delete opened.window.data();
}

// A package whose manifest cannot be read takes no dependencies: a double
// click on a catalogue entry says why instead of doing nothing.
TEST_F(EditorUiTest, ADoubleClickOnTheCatalogueOfAnUnreadablePackageSaysWhy) {
    registerProjectEditorStoryboards();
    const std::string location = packageFolder("Broken");
    home().setStandinAnswer("swift", "", "error: manifest parse error: unexpected token\n", 1);
    ProjectItem* project = storedProject("Broken", location);
    auto* window = Storyboard::instantiate<ProjectEditorWindowController>("ProjectEditor");
    ASSERT_NE(window, nullptr);
    auto* editor = qobject_cast<ProjectEditorViewController*>(window->contentViewController());
    editor->setEditedItem(project);
    window->show();
    ASSERT_TRUE(pollUntil([&] { return !editor->model().readOnlyReason().empty(); }));
    QTreeWidgetItem* entry = nullptr;
    QTreeWidget* available = editor->availableDependenciesCollectionView();
    for (int top = 0; top < available->topLevelItemCount() && entry == nullptr; ++top)
        if (available->topLevelItem(top)->childCount() > 0)
            entry = available->topLevelItem(top)->child(0);
    ASSERT_NE(entry, nullptr);
    alerts.clear();
    emit available->itemDoubleClicked(entry, 0);
    ASSERT_EQ(alerts.messages().size(), 1u);
    EXPECT_EQ(alerts.messages()[0].rfind("Dependencies cannot be added to this package now. ", 0), 0u)
        << alerts.messages()[0];
    EXPECT_NE(alerts.messages()[0].find(editor->model().readOnlyReason()), std::string::npos);
    EXPECT_FALSE(editor->isDirty());
    delete window;
}

// The manifest a save reads loads off the GUI thread: the window keeps
// drawing with the spinner on, and "Save" in the close question closes the
// window once the save has ended.
TEST_F(EditorUiTest, SavingKeepsTheWindowResponsive) {
    OpenedWindow opened = openHelloWindow();
    ASSERT_NE(opened.editor, nullptr);
    ProjectItem* project = opened.project;
    QPointer<ProjectEditorWindowController> window = opened.window;
    ProjectEditorViewController* editor = opened.editor;
    ASSERT_TRUE(pollUntil([&] { return ProjectEditorModel::loadsUnderWay() == 0 && !editor->spinner()->isVisible(); }));

    // Loads wait while the gate is shut (for at most 10 s).
    auto gateOpen = std::make_shared<std::atomic<bool>>(false);
    editor->model().setPackageLoader([gateOpen](const std::string& folder, ToolChainVersion toolChain) {
        for (int waited = 0; !gateOpen->load() && waited < 2000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return loadPackage(folder, toolChain);
    });
    auto typePorts = [&](const char* text) {
        editor->devPortsTokenField()->setText(QString::fromLatin1(text));
        QTest::keyClick(editor->devPortsTokenField(), Qt::Key_Return);
        ASSERT_TRUE(editor->isDirty());
    };

    typePorts("8080");
    QTest::keySequence(window, QKeySequence::Save);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);
    pollUntil([&] { return ticks >= 10; }, std::chrono::seconds(3));
    EXPECT_GE(ticks, 10) << "the event loop stood still while saving";
    EXPECT_TRUE(editor->model().isSaving());
    EXPECT_TRUE(editor->spinner()->isVisible());
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_TRUE(project->developmentPorts().empty());
    screenshot(window, QStringLiteral("project-editor-saving"));
    gateOpen->store(true);
    ASSERT_TRUE(pollUntil([&] { return !window->isWindowModified(); }));
    EXPECT_EQ(project->developmentPorts(), std::vector<uint16_t>{8080});

    // Closed while unsaved, answered "Save": the window stays until the save
    // has been written, then closes.
    ASSERT_TRUE(pollUntil([&] { return ProjectEditorModel::loadsUnderWay() == 0; }));
    gateOpen->store(false);
    typePorts("8181");
    alerts.clear();
    alerts.setAnswer(kFirstButtonAnswer);  // "Save"
    window->close();
    EXPECT_EQ(alerts.messages().size(), 1u);
    pollUntil([] { return false; }, std::chrono::milliseconds(200));
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    gateOpen->store(true);
    ASSERT_TRUE(pollUntil([&] { return window.isNull(); }));
    EXPECT_EQ(project->developmentPorts(), std::vector<uint16_t>{8181});
    pollUntil([] { return ProjectEditorModel::loadsUnderWay() == 0; });
}

TEST_F(EditorUiTest, AddDependencyDialogChecksTheAddress) {
    const std::unique_ptr<ProjectEditorViewController> loaded = writableHelloEditor();
    ProjectEditorViewController& editor = *loaded;
    ASSERT_TRUE(editor.model().isWritable());

    AddDependencyViewController dialog(&editor);
    dialog.show();
    EXPECT_EQ(dialog.categoryPopup()->currentText(), "No Category");
    EXPECT_EQ(dialog.categoryPopup()->count(), 3);
    // Only https addresses are taken; the others are refused with the
    // reason under the message.
    const std::string unauthenticated = " address is not authenticated";
    const std::string notHttps = "Only https addresses are taken, not ssh, scp-style (user@host:path) or file addresses.";
    struct Row {
        const char* name;
        std::string address;
        bool refused;
        std::string reasonStart;  // of the informative text; "" for none
    };
    const Row rows[] = {
        {"empty", "", true, ""},
        {"an option", "--upload-pack=x", true, "Use the repository's https address"},
        {"plain http", "http://example.com/org/Kit", true, "Only https addresses are taken: an http://" + unauthenticated},
        {"git protocol", "git://example.com/org/Kit", true, "Only https addresses are taken: a git://" + unauthenticated},
        {"ssh", "ssh://git@example.com/org/Kit.git", true, notHttps},
        {"scp form", "git@example.com:org/Kit.git", true, notHttps},
        {"local file", "file:///srv/git/Kit.git", true, notHttps},
        {"git protocol in capitals", "Git://example.com/org/Kit", true,
         "Only https addresses are taken: a git://" + unauthenticated},
        {"https with nothing after the scheme", "https://", true, "Use the repository's https address"},
        {"https without .git", "https://example.com/org/Kit", false, ""},
        // The scheme's case does not matter; git is given it in lower case.
        {"HTTPS in capitals", "HTTPS://example.com/org/Kit2", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        alerts.clear();
        dialog.repoURLText()->setText(QString::fromStdString(row.address));
        dialog.addDependency();
        ASSERT_EQ(alerts.messages().size(), row.refused ? 1u : 0u);
        if (row.refused) {
            EXPECT_EQ(alerts.messages()[0], "Enter a valid repository URL.");
            const std::string reason = alerts.requests().back().informativeText.toStdString();
            EXPECT_EQ(reason.rfind(row.reasonStart, 0), 0u) << reason;
            EXPECT_EQ(reason.empty(), row.reasonStart.empty()) << reason;
            // The dialog stays open with the text typed.
            EXPECT_EQ(dialog.repoURLText()->text().toStdString(), row.address);
        }
    }
    ASSERT_EQ(editor.model().dependencies.size(), 2u);
    EXPECT_EQ(editor.model().dependencies[0].url, "https://example.com/org/Kit.git");
    EXPECT_EQ(editor.model().dependencies[1].url, "https://example.com/org/Kit2.git");
    EXPECT_TRUE(editor.isDirty());
    // The new catalogue entry is offered at once, without the folder being
    // read again on this thread.
    const std::vector<SPMDependency> offered = DependencyCatalogue::allEntries(DependencyCatalogue::catalogue());
    EXPECT_TRUE(std::any_of(offered.begin(), offered.end(), [](const SPMDependency& entry) {
        return entry.url == "https://example.com/org/Kit.git" && entry.category == "No Category";
    }));

    // A catalogue folder that cannot take the entry: the project still gets
    // the dependency, and the user is told once that it is not remembered.
    const std::string catalogueFolder = home().path() + "/Library/Tarvelo/TarveloDivozuved/dependencies";
    std::filesystem::rename(catalogueFolder, catalogueFolder + ".kept");
    TestSupport::writeFile(catalogueFolder, "not a folder\n");
    alerts.clear();
    dialog.repoURLText()->setText(QStringLiteral("https://example.com/org/Log"));
    testing::internal::CaptureStdout();
    dialog.addDependency();
    const std::string printed = testing::internal::GetCapturedStdout();
    std::filesystem::remove(catalogueFolder);
    std::filesystem::rename(catalogueFolder + ".kept", catalogueFolder);
    // The version listings of the rows added above print from their own
    // threads meanwhile; the line asked for is one line of what was printed.
    const bool troubleLine = printed.rfind("Trouble creating new dep file: ", 0) == 0 ||
                             printed.find("\nTrouble creating new dep file: ") != std::string::npos;
    EXPECT_TRUE(troubleLine) << printed;
    ASSERT_EQ(alerts.messages().size(), 1u);
    // The entry file is named, and why it could not be written, in plain words.
    const std::string told = alerts.messages()[0];
    const std::string start = "Log was added to the project, but could not be remembered in the dependency catalogue: "
                              "The file " + catalogueFolder + "/";
    const std::string end = ".json could not be opened: a part of its path is not a folder. Check the path.";
    EXPECT_EQ(told.rfind(start, 0), 0u) << told;
    EXPECT_TRUE(told.size() > start.size() + end.size() && told.compare(told.size() - end.size(), end.size(), end) == 0)
        << told;
    {
        std::unique_ptr<QMessageBox> box(Alert::makeBox(alerts.requests()[0], &editor));
        box->show();
        QCoreApplication::processEvents();
        screenshot(box.get(), QStringLiteral("add-dependency-not-remembered"));
    }
    ASSERT_EQ(editor.model().dependencies.size(), 3u);
    EXPECT_EQ(editor.model().dependencies[2].url, "https://example.com/org/Log.git");

    OnlyIntegerValueFormatter formatter;
    int position = 0;
    for (auto [text, state] : std::vector<std::pair<QString, QValidator::State>>{
             {"", QValidator::Acceptable}, {"80", QValidator::Acceptable}, {"+80", QValidator::Acceptable},
             {"65536", QValidator::Invalid}, {"-1", QValidator::Invalid}, {"8a", QValidator::Invalid}}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(formatter.validate(text, position), state);
    }
}

// The category the dialog shows when Add is pressed is the one the entry
// gets, also when the dialog was shown again in between (hidden and shown,
// or a show event from the window system after un-minimising), and when the
// catalogue gained a category meanwhile. The address stays as typed.
TEST_F(EditorUiTest, AddDependencyDialogKeepsTheCategoryThroughAnotherShow) {
    const std::unique_ptr<ProjectEditorViewController> loaded = writableHelloEditor();
    ProjectEditorViewController& editor = *loaded;
    ASSERT_TRUE(editor.model().isWritable());

    enum class Again { no, hideAndShow, showEvent };
    struct Row {
        const char* name;
        bool chooses;  // picks a listed category, else types a new one
        Again again;
        bool catalogueGrows;  // a category joins the catalogue before the show
    };
    const Row rows[] = {
        {"typed, not shown again", false, Again::no, false},
        {"typed, hidden and shown", false, Again::hideAndShow, false},
        {"typed, show event", false, Again::showEvent, false},
        {"typed, shown again after the catalogue grew", false, Again::hideAndShow, true},
        {"chosen, not shown again", true, Again::no, false},
        {"chosen, hidden and shown", true, Again::hideAndShow, false},
        {"chosen, show event", true, Again::showEvent, false},
        {"chosen, shown again after the catalogue grew", true, Again::hideAndShow, true},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++number;
        AddDependencyViewController dialog(&editor);
        dialog.show();
        ASSERT_TRUE(pollUntil([&] { return dialog.isVisible(); }));
        QComboBox* popup = dialog.categoryPopup();
        ASSERT_EQ(popup->currentText(), "No Category");
        QString category;
        if (row.chooses) {
            const int index = popup->findText(QStringLiteral("No Category")) == 0 ? 1 : 0;
            ASSERT_LT(index, popup->count());
            popup->setCurrentIndex(index);
            category = popup->itemText(index);
        } else {
            category = QStringLiteral("Made Here %1").arg(number);
            popup->lineEdit()->setFocus();
            popup->lineEdit()->selectAll();
            QTest::keyClicks(popup->lineEdit(), category);
        }
        const QString address = QStringLiteral("https://example.com/org/Shown%1").arg(number);
        dialog.repoURLText()->setFocus();
        QTest::keyClicks(dialog.repoURLText(), address);
        ASSERT_EQ(popup->currentText(), category);
        if (row.catalogueGrows)
            DependencyCatalogue::addEntry(SPMDependency(DependencyCatalogue::newEntryId(), "Grown",
                                                        "https://example.com/org/Grown.git", "Grown Later",
                                                        SPMDepVersionRange::fromWildcard("0.0.0"), true, ""));
        if (row.again == Again::hideAndShow) {
            dialog.hide();
            dialog.show();
        } else if (row.again == Again::showEvent) {
            QShowEvent event;
            QCoreApplication::sendEvent(&dialog, &event);
        }
        QCoreApplication::processEvents();
        if (row.catalogueGrows) {
            EXPECT_GE(popup->findText(QStringLiteral("Grown Later")), 0);
        }
        EXPECT_EQ(popup->currentText(), category);
        EXPECT_EQ(dialog.repoURLText()->text(), address);
        alerts.clear();
        dialog.addDependency();
        EXPECT_TRUE(alerts.messages().empty());
        const std::string stored = address.toStdString() + ".git";
        const std::vector<SPMDependency> offered = DependencyCatalogue::allEntries(DependencyCatalogue::catalogue());
        const auto entry = std::find_if(offered.begin(), offered.end(),
                                        [&](const SPMDependency& candidate) { return candidate.url == stored; });
        ASSERT_NE(entry, offered.end());
        EXPECT_EQ(entry->category, category.toStdString());
        const std::vector<SPMDependency>& added = editor.model().dependencies;
        EXPECT_TRUE(std::any_of(added.begin(), added.end(),
                                [&](const SPMDependency& dependency) { return dependency.url == stored; }));
    }
}

// New Project and Add Dependency closed by Escape or the window's close
// button with text typed ask (Create or Add / Cancel / Discard) before it is
// lost; their Cancel buttons, and a dialog with nothing typed, close at once.
// After an answer the dialog, or once it has closed the editor it was opened
// from, is the active window, not another window behind it.
TEST_F(EditorUiTest, TypedTextInTheNewProjectAndAddDependencyDialogsIsAskedAbout) {
    const std::unique_ptr<ProjectEditorViewController> loaded = writableHelloEditor();
    ProjectEditorViewController& editor = *loaded;
    ASSERT_TRUE(editor.model().isWritable());
    // Another window behind the editor, as the index window is.
    QWidget behind;
    behind.setWindowTitle(QStringLiteral("Behind"));
    behind.resize(400, 300);
    behind.show();
    editor.resize(980, 640);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(pollUntil([&] { return QApplication::activeWindow() == &editor; }));

    using Closing = TestSupport::DialogClosing;
    struct Row {
        const char* name;
        bool newProject;  // else Add Dependency
        const char* typed;
        Closing closing;  // its own button: "Cancel"
        std::optional<int> answer;  // none: no question expected
        bool staysOpen;
    };
    const std::vector<Row> rows = {
        {"new project, Escape, Cancel", true, "~/Code/Kept", Closing::escape, kFirstButtonAnswer + 1, true},
        {"new project, close button, Discard", true, "~/Code/Dropped", Closing::windowClose, kFirstButtonAnswer + 2,
         false},
        {"new project, its Cancel button", true, "~/Code/Cancelled", Closing::ownButton, std::nullopt, false},
        {"new project, nothing typed, Escape", true, "", Closing::escape, std::nullopt, false},
        {"dependency, Escape, Cancel", false, "https://example.com/org/Kept", Closing::escape,
         kFirstButtonAnswer + 1, true},
        {"dependency, close button, Discard", false, "https://example.com/org/Dropped", Closing::windowClose,
         kFirstButtonAnswer + 2, false},
        {"dependency, its Cancel button", false, "https://example.com/org/Cancelled", Closing::ownButton,
         std::nullopt, false},
        {"dependency, nothing typed, Escape", false, "", Closing::escape, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QPointer<TypedEntryDialog> dialog;
        QLineEdit* field = nullptr;
        if (row.newProject) {
            auto* made = new ProjectTemplateController(&editor);
            made->setTemplate(templateNamed("Vapor Web App"));
            field = made->locationText();
            dialog = made;
        } else {
            auto* made = new AddDependencyViewController(&editor);
            field = made->repoURLText();
            dialog = made;
        }
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        ASSERT_TRUE(pollUntil([&] { return dialog->isVisible(); }));
        field->setFocus();
        QTest::keyClicks(field, QString::fromUtf8(row.typed));
        alerts.clear();
        alerts.setAnswer(row.answer.value_or(kFirstButtonAnswer));
        TestSupport::closeDialog(dialog, row.closing, QStringLiteral("Cancel"));
        if (row.answer) {
            ASSERT_TRUE(pollUntil([&] { return !alerts.requests().empty(); })) << "closed without a word";
            const AlertRequest asked = alerts.requests()[0];
            const QString action = row.newProject ? QStringLiteral("Create") : QStringLiteral("Add");
            EXPECT_EQ(asked.message, row.newProject ? QStringLiteral("Do you want to create the project you typed?")
                                                    : QStringLiteral("Do you want to add the dependency you typed?"));
            EXPECT_EQ(asked.buttons, (QStringList{action, QStringLiteral("Cancel"), QStringLiteral("Discard")}));
            EXPECT_EQ(asked.window, dialog.data());
            QWidget* expected = row.staysOpen ? static_cast<QWidget*>(dialog.data()) : &editor;
            EXPECT_TRUE(pollUntil([&] { return QApplication::activeWindow() == expected; }))
                << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString()
                                                               : std::string("none"));
        }
        if (row.staysOpen) {
            pollUntil([] { return false; }, std::chrono::milliseconds(100));
            ASSERT_TRUE(dialog && dialog->isVisible());
            EXPECT_EQ(field->text().toStdString(), row.typed);
            if (row.newProject)
                screenshot(dialog, QStringLiteral("new-project-typed-entry"));
            dialog->closeWithoutAsking(QDialog::Rejected);
        } else {
            EXPECT_TRUE(pollUntil([&] { return !dialog || !dialog->isVisible(); }));
        }
        if (!row.answer) {
            EXPECT_TRUE(alerts.requests().empty()) << alerts.messages()[0];
        }
        pollUntil([&] { return !dialog; });
    }
    EXPECT_TRUE(editor.model().dependencies.empty()) << "no answer added a dependency";
}

// A dependency added from a repository that answers with versions takes the
// newest major series; one that has no version tags, or that git cannot
// reach, is named under the list and its box asks for a version, and the save
// refuses to write it until one is typed.
TEST_F(EditorUiTest, ADependencyWithoutReadableVersionsAsksForOne) {
    home();
    // Real local repositories: one with version tags, one without.
    const std::string work = folder.file("work");
    TestSupport::writeFile(work + "/README", "kit\n");
    git(work, {"init", "-q"});
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", "first"});
    git(folder.path(), {"clone", "-q", "--bare", work, folder.file("Untagged.git")});
    git(work, {"tag", "1.0.0"});
    git(work, {"tag", "2.1.0"});
    git(work, {"tag", "not-a-version"});
    git(folder.path(), {"clone", "-q", "--bare", work, folder.file("Tagged.git")});

    struct Row {
        const char* name;
        std::string url;
        QString shownVersion;       // what the box shows once the listing is back
        bool asksForOne;            // message under the list, save refused
        std::string written;        // the requirement in the manifest
        std::string reason;         // the start of why no versions were read
    };
    const Row rows[] = {
        {"versions listed", "file://" + folder.file("Tagged.git"), "2.x.x", false, R"("2.0.0"..<"3.0.0")", ""},
        {"no version tags", "file://" + folder.file("Untagged.git"), "", true, R"(.exact("1.2.3"))",
         "The repository has no version tags such as 1.2.3."},
        {"no such repository", "file://" + folder.file("Missing.git"), "", true, R"(.exact("1.2.3"))",
         "fatal: '" + folder.file("Missing.git") + "' does not appear to be a git repository."},
        // Port 1 on loopback: refused at once, nothing leaves the machine.
        {"server unreachable", "https://127.0.0.1:1/org/Remote.git", "", true, R"(.exact("1.2.3"))",
         "fatal: unable to access 'https://127.0.0.1:1/org/Remote.git/': "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        alerts.clear();
        const std::string name = std::string("App") + std::to_string(&row - rows);
        const std::string location = packageFolder(name);
        home().setStandinAnswer("swift", dump(name));
        ProjectItem* project = storedProject(name, location);
        ProjectEditorViewController editor;
        editor.setProject(project);
        editor.resize(900, 560);
        editor.show();
        ASSERT_TRUE(pollUntil([&] { return editor.model().isWritable(); }));

        ASSERT_TRUE(editor.dependenciesAdded({row.url}));
        QComboBox* box = editor.versionPopup(0);
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(pollUntil([&] {
            return ProjectEditorViewController::versionFetchesUnderWay() == 0 &&
                   (box->count() > 0 || editor.versionMessageLabel()->isVisibleTo(&editor));
        }));
        EXPECT_EQ(box->currentText(), row.shownVersion);
        const std::string dependencyName = editor.model().dependencies[0].name;
        EXPECT_EQ(editor.versionMessageLabel()->isVisibleTo(&editor), row.asksForOne);
        if (row.asksForOne) {
            // The message and the box's tooltip say why, in git's own words
            // where git failed.
            const std::string shown = editor.versionMessageLabel()->text().toStdString();
            EXPECT_EQ(shown.rfind("No versions could be read for " + dependencyName + ": " + row.reason, 0), 0u)
                << shown;
            EXPECT_TRUE(
                TarveloLib::endsWithText(shown, "\nType the version to use in its box, such as 1.2.3 or 1.x.x."))
                << shown;
            EXPECT_EQ(shown.find("Exception"), std::string::npos) << shown;
            const std::string tip = box->toolTip().toStdString();
            EXPECT_EQ(tip.rfind("No versions could be read from " + row.url + ": " + row.reason, 0), 0u) << tip;
            EXPECT_FALSE(box->lineEdit()->placeholderText().isEmpty());
            screenshot(&editor, QStringLiteral("project-editor-no-versions-%1").arg(&row - rows));

            // Ctrl+S asks for a version and writes nothing.
            editor.saveAction()->trigger();
            ASSERT_EQ(alerts.messages().size(), 1u);
            EXPECT_EQ(alerts.messages()[0], "No versions could be read for " + dependencyName + " (" + row.url +
                                                "). Type the version to use in its box, such as 1.2.3 or 1.x.x, "
                                                "then save again.");
            EXPECT_TRUE(editor.isDirty());
            EXPECT_EQ(TestSupport::readFile(location + "/Package.swift"), manifest(name));

            // The version typed into the box is taken and the message goes.
            box->lineEdit()->setFocus();
            box->lineEdit()->setText(QStringLiteral("1.2.3"));
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
            EXPECT_FALSE(editor.versionMessageLabel()->isVisibleTo(&editor));
        }
        alerts.clear();
        ASSERT_TRUE(saveAndWait(editor));
        EXPECT_TRUE(alerts.messages().empty());
        const std::string text = TestSupport::readFile(location + "/Package.swift");
        EXPECT_NE(text.find(row.url + "\", " + row.written), std::string::npos) << text;
        EXPECT_EQ(text.find("0.0.0"), std::string::npos) << text;
    }
}

namespace {

// Every task's lines and result.
class TaskLines : public BackgroundTaskDelegate {
public:
    void taskStarted(const std::string&) override {}
    void taskOutput(const std::string& name, const std::string& output) override { output_[name] += output; }
    void taskFinished(const std::string& name, const TaskResult& result) override {
        results_[name] = result.isFailure() ? "failure" : "success";
    }
    std::string output(const std::string& name) { return output_[name]; }
    bool finished(const std::string& name) { return results_.count(name) != 0; }
    void forget(const std::string& name) {
        output_.erase(name);
        results_.erase(name);
    }

private:
    std::map<std::string, std::string> output_;
    std::map<std::string, std::string> results_;
};

} // namespace

// An import rewrites the folder's manifest at once: the user's text is found
// byte for byte in a file beside it afterwards, an older "Package.swift.orig"
// (left by a merge tool or an earlier import) stays as it was, and the task
// output names the copy that holds the user's text.
TEST_F(EditorUiTest, AnImportKeepsTheUsersManifestBesideAnOlderCopy) {
    home();
    static std::shared_ptr<TaskLines> lines = [] {
        auto made = std::make_shared<TaskLines>();
        BackgroundTask::addDelegate(made);
        return made;
    }();
    const std::string users = "// swift-tools-version:4.0\n"
                              "// keep the 1.x line until the server moves (ticket 42)\n"
                              "import PackageDescription\n\nlet package = Package(\n\tname: \"Imported\",\n"
                              "\tdependencies: [\n\t]\n)\n";
    const std::string older = "// swift-tools-version:4.0\n// as it was before the last merge\n";
    const struct {
        const char* name;
        bool olderCopy;
    } rows[] = {{"no copy yet (control)", false}, {"beside an older, different copy", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        lines->forget("Save Package.swift");
        const std::string existing = folder.file(std::string("Imported-") + (row.olderCopy ? "older" : "plain"));
        TestSupport::writeFile(existing + "/Package.swift", users);
        if (row.olderCopy)
            TestSupport::writeFile(existing + "/Package.swift.orig", older);
        home().setStandinAnswer("swift", dump("Imported"));

        ProjectItem* made = createThroughDialog("Import Existing Package", existing);
        ASSERT_NE(made, nullptr);
        ProjectEditorViewController editor;
        editor.setProject(made);
        editor.applyTemplate(templateNamed("Import Existing Package"));
        // The set-up ends with a save that regenerates the manifest.
        ASSERT_TRUE(pollUntil([&] {
            return !editor.isDirty() && TestSupport::readFile(existing + "/Package.swift") != users;
        }));

        // Every file in the folder that holds the user's text, byte for byte.
        std::vector<std::string> holders;
        for (const auto& entry : std::filesystem::directory_iterator(existing)) {
            if (entry.is_regular_file() && TestSupport::readFile(entry.path().string()) == users)
                holders.push_back(entry.path().filename().string());
        }
        ASSERT_EQ(holders.size(), 1u) << "the user's manifest is kept in exactly one file";
        if (row.olderCopy) {
            EXPECT_EQ(TestSupport::readFile(existing + "/Package.swift.orig"), older);
            EXPECT_EQ(holders[0].rfind("Package.swift.orig-", 0), 0u) << holders[0];
        } else {
            EXPECT_EQ(holders[0], "Package.swift.orig");
        }
        // Heard to its end before the next row forgets it.
        ASSERT_TRUE(pollUntil([&] { return lines->finished("Save Package.swift"); }));
        EXPECT_NE(lines->output("Save Package.swift").find("Package.swift as it was is kept in " + holders[0] + ".\n"),
                  std::string::npos)
            << lines->output("Save Package.swift");
    }
}

// From a template served by a local repository to a saved project with a
// catalogue dependency and a finished "Build Linux" task.
TEST_F(EditorUiTest, TemplateToSavedProjectToLinuxBuild) {
    home();
    static std::shared_ptr<TaskLines> lines = [] {
        auto made = std::make_shared<TaskLines>();
        BackgroundTask::addDelegate(made);
        return made;
    }();
    lines->forget("Build Linux");
    const std::string work = folder.file("starter-work");
    TestSupport::writeFile(work + "/Package.swift", manifest("Starter"));
    TestSupport::writeFile(work + "/Sources/Starter/main.swift", "print(\"hi\")\n");
    git(work, {"init", "-q"});
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", "first"});
    git(folder.path(), {"clone", "-q", "--bare", work, folder.file("starter.git")});
    const std::string target = folder.file("MyServer");
    ::mkdir(target.c_str(), 0755);
    home().setStandinAnswer("swift", dump("Starter"));

    ProjectTemplate starter = templateNamed("Starter Server", "file://" + folder.file("starter.git"));
    ProjectTemplateController dialog;
    dialog.setTemplate(starter);
    dialog.show();
    dialog.locationText()->setText(QString::fromStdString(target));
    dialog.nameText()->setText(QStringLiteral("MyServer"));
    ProjectItem* made = nullptr;
    dialog.created = [&](ProjectItem* project) { made = project; };
    dialog.create();
    ASSERT_TRUE(pollUntil([&] { return made != nullptr; }));

    ProjectEditorViewController editor;
    editor.setProject(made);
    editor.applyTemplate(starter);
    // The clone is detached and saved under the dialog's name.
    ASSERT_TRUE(pollUntil([&] {
        return TestSupport::readFile(target + "/Package.swift").find("name: \"MyServer\"") != std::string::npos;
    }));
    EXPECT_EQ(TestSupport::readFile(target + "/.git/config").find("origin"), std::string::npos);
    ASSERT_TRUE(pollUntil([&] { return !editor.isDirty(); }));

    // A catalogue entry dropped onto the project's list, then saved.
    home().setStandinAnswer("swift", dump("MyServer"));
    ASSERT_TRUE(pollUntil([&] { return editor.model().isWritable(); }));
    const std::string vapor = catalogue[0].second[0].url;
    EXPECT_TRUE(editor.dependenciesAdded({vapor}));
    EXPECT_EQ(editor.model().selectedDeps, std::vector<std::string>{vapor});
    typeVersion(editor, 0, QStringLiteral("3.x.x"));
    ASSERT_TRUE(saveAndWait(editor));
    const std::string text = TestSupport::readFile(target + "/Package.swift");
    EXPECT_NE(text.find(vapor), std::string::npos) << text;
    EXPECT_NE(text.find("name: \"MyServer\""), std::string::npos) << text;

    home().setStandinAnswer("swift", dump("MyServer", vapor));
    pollUntil([] { return BackgroundTask::runningTasks().names().empty(); });
    editor.runAction(ProjectAction::buildLinux);
    ASSERT_TRUE(pollUntil([&] { return lines->finished("Build Linux"); }, std::chrono::seconds(60)));
    EXPECT_EQ(lines->output("Build Linux").rfind("Starting Linux build of " + target, 0), 0u)
        << lines->output("Build Linux");
    std::vector<TestSupport::StandinCall> docker = home().standinCalls("docker");
    ASSERT_FALSE(docker.empty());
    EXPECT_EQ(docker.back().arguments.front(), "run");
}

TEST_F(EditorUiTest, DeploymentsRowMenuCreateRemoveAndDeleteKeys) {
    home();
    const std::string location = packageFolder("Shop");
    home().setStandinAnswer("swift", dump("Shop", "file://" + folder.file("none/vapor.git")));
    ProjectItem* project = storedProject("Shop", location);
    auto* staging = addedDeployment("Staging", "app engine");
    auto* prod = addedDeployment("Prod", "ec2");
    project->setDeployments({staging});
    CoreDataStack::shared().saveContext();

    IndexListViewController index(nullptr, &CoreDataStack::shared(), quietIndexServices());
    registerProjectEditorStoryboards();
    DependencyCatalogue::setCatalogue(catalogue);
    ProjectEditorWindowController* window = index.openWithProjectItem(project);
    ASSERT_NE(window, nullptr);
    auto* editor = qobject_cast<ProjectEditorViewController*>(window->contentViewController());
    ASSERT_NE(editor, nullptr);
    window->resize(980, 760);
    ASSERT_TRUE(pollUntil([&] { return editor->deploymentsCollectionView()->numberOfItems(0) == 1; }));
    auto* tile = static_cast<DeploymentTemplateCollectionItem*>(editor->deploymentsCollectionView()->item(0, 0));
    EXPECT_EQ(tile->textField()->text(), QStringLiteral("Staging"));

    // The menu: the unattached configuration (others of earlier tests may
    // stand before it), a separator, then the four creation items.
    std::unique_ptr<QMenu> menu(editor->addDeploymentMenu());
    QStringList titles;
    for (QAction* action : menu->actions())
        titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
    ASSERT_GE(titles.size(), 6);
    EXPECT_TRUE(titles.contains(QStringLiteral("Prod")));
    EXPECT_FALSE(titles.contains(QStringLiteral("Staging")));
    EXPECT_EQ(titles.mid(titles.size() - 5),
              (QStringList{QStringLiteral("---"), QStringLiteral("Create Amazon Web Services: CloudFormation Configuration…"),
                           QStringLiteral("Create Alibaba Cloud Services ECS Configuration…"),
                           QStringLiteral("Create Google Cloud: App Engine Configuration…"),
                           QStringLiteral("Create Amazon Web Services: EC2 Configuration…")}));

    // Attaching Prod appends a tile and makes the editor dirty.
    menu->actions()[titles.indexOf(QStringLiteral("Prod"))]->trigger();
    EXPECT_TRUE(editor->isDirty());
    ASSERT_EQ(editor->deploymentsCollectionView()->numberOfItems(0), 2);

    // Creating App Engine stores it at once and opens its editor.
    const size_t windowsBefore = index.trackedWindowControllers().size();
    menu->actions()[titles.size() - 2]->trigger();
    ASSERT_EQ(editor->deploymentsCollectionView()->numberOfItems(0), 3);
    auto* created = editor->model().deployments.back();
    EXPECT_EQ(created->deploymentName(), std::optional<std::string>("New Google Cloud: App Engine"));
    EXPECT_EQ(SectionItem::deploymentsSection(context())->modelItems().front(), created);
    EXPECT_EQ(index.trackedWindowControllers().size(), windowsBefore + 1);
    // Not the project's until it saves; its editor can say which project to save.
    EXPECT_TRUE(created->projects().empty());
    EXPECT_EQ(PendingDeploymentLinks::projectsAwaitingSave(created), std::vector<std::string>{"Shop"});
    EXPECT_EQ(PendingDeploymentLinks::projectsAwaitingSave(prod), std::vector<std::string>{"Shop"});
    EXPECT_TRUE(PendingDeploymentLinks::projectsAwaitingSave(staging).empty()) << "stored already";
    window->raise();
    window->activateWindow();
    pollUntil([] { return false; }, std::chrono::milliseconds(300));
    screenshot(window, QStringLiteral("project-editor-deployments"));

    // The delete key removes the selected tile when the list has the focus,
    // dependencies when their list has it.
    editor->deploymentsCollectionView()->select(editor->deploymentsCollectionView()->item(0, 1));
    editor->projectDependenciesCollectionView()->setFocus();
    editor->projectDependenciesCollectionView()->clearSelection();
    editor->delKey();
    EXPECT_EQ(editor->model().deployments.size(), 3u) << "focus in the dependency list";
    // The list passes the keyboard on to its selected tile.
    editor->deploymentsCollectionView()->setFocus();
    ASSERT_TRUE(pollUntil([&] {
        return editor->deploymentsCollectionView()->item(0, 1)->view() == QApplication::focusWidget();
    }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    EXPECT_EQ(editor->model().deployments, (std::vector<DeploymentItem*>{staging, created}));

    // Reverting drops the unsaved list edits but keeps the new configuration stored.
    editor->revertDocumentToSaved();
    ASSERT_TRUE(pollUntil([&] { return editor->model().deployments.size() == 1; }));
    EXPECT_TRUE(PendingDeploymentLinks::projectsAwaitingSave(created).empty());
    const auto all = DeploymentItem::items(context());
    EXPECT_NE(std::find(all.begin(), all.end(), created), all.end());

    // A double click on a tile opens the deployment's editor.
    ASSERT_TRUE(pollUntil([&] { return editor->deploymentsCollectionView()->numberOfItems(0) == 1; }));
    tile = static_cast<DeploymentTemplateCollectionItem*>(editor->deploymentsCollectionView()->item(0, 0));
    tile->clickingView()->callback()();
    EXPECT_EQ(index.trackedWindowControllers().size(), windowsBefore + 2);
    for (ProjectEditorWindowController* open : index.trackedWindowControllers())
        open->closeConfirmed();
}

namespace {

// Package.swift edited in another editor while this one is open: Save asks
// before writing over it, and Overwrite keeps the hand edit beside it.
TEST_F(EditorUiTest, SaveAsksBeforeWritingOverAManifestChangedOnDisk) {
    home();
    OpenedWindow opened = openHelloWindow();
    ASSERT_NE(opened.window, nullptr);
    const std::string location = *opened.project->projectLocation();
    opened.editor->devPortsTokenField()->setText(QStringLiteral("8080"));
    QTest::keyClick(opened.editor->devPortsTokenField(), Qt::Key_Return);
    ASSERT_TRUE(opened.editor->isDirty());
    const std::string handEdit = manifest("Hello") + "// added by hand\n";
    TestSupport::writeFile(location + "/Package.swift", handEdit);

    alerts.clear();
    alerts.setAnswer(kFirstButtonAnswer + 1);  // "Overwrite"
    ASSERT_TRUE(saveAndWait(*opened.editor));
    ASSERT_EQ(alerts.requests().size(), 1u);
    const AlertRequest asked = alerts.requests()[0];
    EXPECT_EQ(asked.message, QStringLiteral("Package.swift Changed on Disk"));
    EXPECT_EQ(asked.buttons, (QStringList{"Reload", "Overwrite", "Cancel"}));
    EXPECT_EQ(TestSupport::readFile(location + "/Package.swift.changed"), handEdit);
    EXPECT_NE(TestSupport::readFile(location + "/Package.swift"), handEdit);
    EXPECT_EQ(opened.project->developmentPorts(), (std::vector<uint16_t>{8080}));
    {
        std::unique_ptr<QMessageBox> box(Alert::makeBox(asked, opened.window));
        box->show();
        QCoreApplication::processEvents();
        screenshot(box.get(), QStringLiteral("manifest-changed-on-disk"));
    }
    opened.window->close();
}

// Editors opened one after another from the index on a 1280x800 screen
// each open whole within its free area (not at the opening size of 900 x
// 620 below the last one, with the bottom edge off the screen), and the
// deployment tile's text stays clear of the buttons below it, also once a
// dependency was added.
TEST_F(EditorUiTest, EditorsOpenWithinTheScreenAndTheirPartsKeepApart) {
    home();
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(available.size(), QSize(1280, 800)) << "the window tests run on the small screen";
    auto* staging = addedDeployment("Staging", "app engine");
    std::vector<ProjectItem*> projects;
    for (const char* name : {"Shop", "Blog", "Chat", "Mail", "News", "Wiki"}) {
        home().setStandinAnswer("swift", dump(name));
        projects.push_back(storedProject(name, packageFolder(name)));
        projects.back()->setDeployments({staging});
    }
    CoreDataStack::shared().saveContext();

    IndexListViewController index(nullptr, &CoreDataStack::shared(), quietIndexServices());
    registerProjectEditorStoryboards();
    std::vector<QPointer<ProjectEditorWindowController>> windows;
    for (ProjectItem* project : projects) {
        SCOPED_TRACE(*project->projectName());
        home().setStandinAnswer("swift", dump(*project->projectName()));
        ProjectEditorWindowController* window = index.openWithProjectItem(project);
        ASSERT_NE(window, nullptr);
        windows.emplace_back(window);
        auto* editor = qobject_cast<ProjectEditorViewController*>(window->contentViewController());
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(pollUntil([&] { return editor->model().isWritable(); }));
        EXPECT_TRUE(available.contains(window->frameGeometry()))
            << "frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height();
        EXPECT_GE(window->height(), window->minimumSizeHint().height()) << "the window is smaller than its layout";
    }

    auto* window = windows.front().data();
    auto* editor = qobject_cast<ProjectEditorViewController*>(window->contentViewController());
    ASSERT_TRUE(pollUntil([&] { return editor->deploymentsCollectionView()->numberOfItems(0) == 1; }));
    // The added entry's versions cannot be read: a sentence of three lines
    // says so under the list.
    EXPECT_TRUE(editor->dependenciesAdded({catalogue[0].second[0].url}));
    ASSERT_TRUE(pollUntil([&] { return editor->versionMessageLabel()->isVisible(); }));
    pollUntil([] { return false; }, std::chrono::milliseconds(300));  // let the layouts settle
    auto* tile = static_cast<DeploymentTemplateCollectionItem*>(editor->deploymentsCollectionView()->item(0, 0));
    ASSERT_NE(tile, nullptr);
    auto inWindow = [window](const QWidget* widget) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); };
    const QRect text = inWindow(tile->textField());
    EXPECT_TRUE(inWindow(editor->deploymentsCollectionView()->viewport()).contains(text))
        << "the tile's name is cut off by its list";
    EXPECT_FALSE(inWindow(editor->deploymentsCollectionView()).intersects(inWindow(editor->addDeploymentButton())))
        << "the buttons are drawn over the deployments' tiles";
    EXPECT_TRUE(inWindow(editor->deploymentsCollectionView()->viewport()).contains(inWindow(tile)))
        << "the tile is cut off by its list";
    for (const QPointer<ProjectEditorWindowController>& opened : windows)
        EXPECT_TRUE(opened && available.contains(opened->frameGeometry()))
            << "a window grew off the screen: " << opened->frameGeometry().y() << " + " << opened->frameGeometry().height()
            << " (at least " << opened->minimumHeight() << ")";
    TestSupport::screenshot(window, QStringLiteral("project-editor-1280x800"));

    // Squeezed: the user works in the window and makes it as small as it
    // goes; a refused port then adds its line, with the dependency's
    // sentence still shown. Nothing is drawn over anything else: what has no
    // room scrolls.
    QTest::mouseClick(editor->projectLocationLabel(), Qt::LeftButton);
    window->resize(window->minimumSize());
    ASSERT_TRUE(pollUntil([&] { return window->size() == window->minimumSize(); }));
    editor->devPortsTokenField()->setFocus();
    editor->devPortsTokenField()->setText(QStringLiteral("8080, http, 99999"));
    QTest::keyClick(editor->devPortsTokenField(), Qt::Key_Return);
    ASSERT_TRUE(pollUntil([&] { return editor->portsMessageLabel()->isVisible(); }));
    pollUntil([] { return false; }, std::chrono::milliseconds(300));  // let the layouts settle
    EXPECT_EQ(window->size(), window->minimumSize()) << "the window grew on its own";
    std::vector<QWidget*> parts;
    for (QWidget* part : editor->findChildren<QWidget*>())
        if (part->isVisible() && !part->isWindow() && part->parentWidget() != nullptr &&
            part->parentWidget()->layout() != nullptr)
            parts.push_back(part);
    for (size_t one = 0; one < parts.size(); ++one)
        for (size_t other = one + 1; other < parts.size(); ++other)
            if (parts[one]->parentWidget() == parts[other]->parentWidget()) {
                EXPECT_FALSE(parts[one]->geometry().intersects(parts[other]->geometry()))
                    << parts[one]->metaObject()->className() << " " << parts[one]->objectName().toStdString() << " \""
                    << parts[one]->property("text").toString().left(30).toStdString() << "\" overlaps "
                    << parts[other]->metaObject()->className() << " " << parts[other]->objectName().toStdString()
                    << " \"" << parts[other]->property("text").toString().left(30).toStdString() << "\"";
            }
    TestSupport::screenshot(window, QStringLiteral("project-editor-squeezed"));
    for (const QPointer<ProjectEditorWindowController>& opened : windows)
        if (opened)
            opened->closeConfirmed();
}

// The project editor with its largest content fits a 1280x800 screen with a
// window manager's frame: six deployments, a dependency whose versions
// cannot be read (its sentence under the list), refused ports (their line)
// and a message in the status bar. The window's least size lies within what
// the screen leaves for it, and at that size the deployments at the bottom
// are reached by scrolling the editor (screenshot "small-screen-project").
TEST_F(EditorUiTest, FitsTheSmallScreenWithItsLargestContent) {
    home();
    std::vector<DeploymentItem*> deployments;
    for (const char* name : {"Prod", "Staging", "Test", "Demo", "Backup", "Edge"})
        deployments.push_back(addedDeployment(name, "app engine"));
    home().setStandinAnswer("swift", dump("Shop"));
    ProjectItem* project = storedProject("Shop", packageFolder("Shop"));
    project->setDeployments(deployments);
    CoreDataStack::shared().saveContext();

    IndexListViewController index(nullptr, &CoreDataStack::shared(), quietIndexServices());
    registerProjectEditorStoryboards();
    QPointer<ProjectEditorWindowController> window = index.openWithProjectItem(project);
    ASSERT_TRUE(window);
    auto* editor = qobject_cast<ProjectEditorViewController*>(window->contentViewController());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(pollUntil([&] { return editor->model().isWritable(); }));
    ASSERT_TRUE(pollUntil([&] { return editor->deploymentsCollectionView()->numberOfItems(0) == 6; }));
    EXPECT_TRUE(editor->dependenciesAdded({catalogue[0].second[0].url}));
    ASSERT_TRUE(pollUntil([&] { return editor->versionMessageLabel()->isVisible(); }));
    editor->devPortsTokenField()->setFocus();
    editor->devPortsTokenField()->setText(QStringLiteral("8080, http, 99999"));
    QTest::keyClick(editor->devPortsTokenField(), Qt::Key_Return);
    window->statusBar()->showMessage(QStringLiteral("The manifest was read again."));
    ASSERT_TRUE(pollUntil([&] { return editor->portsMessageLabel()->isVisible() && window->statusBar()->isVisible(); }));
    pollUntil([] { return false; }, std::chrono::milliseconds(300));  // let the layouts settle

    const QSize room = largestClientArea(window);
    EXPECT_TRUE(pollUntil([&] {
        const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
        return least.width() <= room.width() && least.height() <= room.height();
    })) << "the window does not fit the screen at its least: "
        << window->minimumSizeHint().expandedTo(window->minimumSize()).height();
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()))
        << "the window lies off the screen";

    QTest::mouseClick(editor->projectLocationLabel(), Qt::LeftButton);  // the size is the user's now
    const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
    window->resize(least);
    ASSERT_TRUE(pollUntil([&] { return window->size() == least; }));
    auto* area = editor->findChild<QScrollArea*>(QStringLiteral("contentScrollArea"));
    ASSERT_NE(area, nullptr);
    QWidget* bottom = editor->addDeploymentButton();
    // The texts wrap anew at that size: the buttons are reached once the
    // layouts have followed.
    EXPECT_TRUE(pollUntil([&] {
        area->ensureWidgetVisible(bottom, 0, 0);
        const QRect shown(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
        return shown.contains(QRect(bottom->mapTo(window, QPoint(0, 0)), bottom->size()));
    })) << "the deployments' buttons are not reached";
    screenshot(window, QStringLiteral("small-screen-project"));
    window->closeConfirmed();
}

} // namespace
