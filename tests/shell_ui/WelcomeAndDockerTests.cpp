// The welcome panel (tiles, filters, new deployments, the template hand-off)
// and the Docker set-up window (its states with a scripted Docker and with
// the stand-in docker).
#include "ShellUiTestSupport.h"

#include "shell/DockerSetup.h"
#include "shell/ui/DockerViewController.h"
#include "shell/ui/IndexListViewController.h"
#include "shell/ui/WelcomeViewController.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/TarveloError.h"
#include "projecteditor/ProjectTemplateCatalogue.h"
#include "resources/TarveloResources.h"
#include "platform/Settings.h"
#include "tasks/BackgroundTask.h"
#include "widgets/DoubleClickingView.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>

using namespace Tarvelo;
using ShellUiTest::pollUntil;

namespace {

// Adds to the store fixture the closing of editor windows that double clicks on deployment tiles
// leave open.
class WelcomeTest : public ShellUiTest::StoreEnvironment {
protected:
    void TearDown() override {
        // Deletes each top-level editor window before the base TearDown drops the store those
        // windows were opened on.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<ProjectEditorWindowController*>(widget))
                delete widget;
        }
        ShellUiTest::StoreEnvironment::TearDown();
    }

    // Collects the text field of every tile in one section, in tile order; the cast requires each
    // item to be a TemplateCollectionItem.
    static QStringList tileTitles(TileCollectionView* view, int section) {
        QStringList titles;
        for (int i = 0; i < view->numberOfItems(section); ++i)
            titles << static_cast<TemplateCollectionItem*>(view->item(section, i))->textField()->text();
        return titles;
    }

    // Two sections of two templates each; the filter rows rely on these words, e.g. "web" matches
    // only Plain through "A Web server", while the section named Web matches nothing by its name.
    const std::string catalogue_ = R"({"sections":[
        {"name":"Start","templates":[
            {"name":"Import Existing Package","icon":"tarvelo_document","description":"Adopt a folder"},
            {"name":"Custom Repository URL","icon":"gear_grey","description":"Clone any repository"}]},
        {"name":"Web","templates":[
            {"name":"Vapor Application","icon":"vapor-project-icon-colour","description":"Routes and views"},
            {"name":"Plain","icon":"tarvelo-project-icon-colour","description":"A Web server"}]}]})";
};

TEST_F(WelcomeTest, TilesFiltersAndTheServerSection) {
    WelcomeViewController welcome(nullptr, &stack(), ProjectTemplateCatalogue::withText(catalogue_));
    welcome.resize(880, 652);
    welcome.show();
    // The same view is read again after each filter change, so the filter narrows this collection
    // in place.
    TileCollectionView* projects = welcome.createProjectCollectionView();
    ASSERT_EQ(projects->numberOfSections(), 2);
    EXPECT_EQ(tileTitles(projects, 0), (QStringList{"Import Existing Package", "Custom Repository URL"}));
    EXPECT_EQ(tileTitles(projects, 1), (QStringList{"Vapor Application", "Plain"}));

    // One filter case: a trace name, the text typed into the field, and the titles expected in
    // section 0 (start) and section 1 (web).
    struct Row {
        const char* name;
        const char* text;
        QStringList start;
        QStringList web;
    };
    // Words match case-blind on titles and descriptions and a tile stays if any word matches:
    // "VAPOR  clone" keeps Custom Repository URL by "Clone any repository" and Vapor Application
    // by its title, and the double blank makes no empty word.
    const Row rows[] = {
        {"two words, two blanks", "VAPOR  clone", {"Custom Repository URL"}, {"Vapor Application"}},
        {"description", "web", {}, {"Plain"}},
        {"cleared", "", {"Import Existing Package", "Custom Repository URL"}, {"Vapor Application", "Plain"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        welcome.createProjectFilterField()->setText(QString::fromUtf8(row.text));
        ASSERT_EQ(projects->numberOfSections(), 2);  // a section without matches stays
        EXPECT_EQ(tileTitles(projects, 0), row.start);
        EXPECT_EQ(tileTitles(projects, 1), row.web);
    }
    // After the field is cleared, the stored filter holds no words.
    EXPECT_EQ(welcome.createProjectFilter(), FilterWords{});

    // The deployment tiles come from the panel itself, not from the catalogue, in this fixed order
    // of four.
    TileCollectionView* deployments = welcome.createDeploymentCollectionView();
    ASSERT_EQ(deployments->numberOfSections(), 1);
    EXPECT_EQ(tileTitles(deployments, 0),
              (QStringList{"Amazon Web Services: CloudFormation", "Alibaba Cloud Services ECS",
                           "Google Cloud: App Engine", "Amazon Web Services: EC2"}));
    welcome.createDeploymentFilterField()->setText(QStringLiteral("Google  X"));
    // "Google  X" is stored lowercased and split on blanks, giving two words without an empty one
    // between them.
    EXPECT_EQ(welcome.createDeploymentFilter(), (FilterWords{"google", "x"}));
    // The deployment filter narrows the tiles like the template filter.
    const Row deploymentRows[] = {
        {"a title word", "google", {"Google Cloud: App Engine"}, {}},
        {"any of two words", "alibaba  cloudformation",
         {"Amazon Web Services: CloudFormation", "Alibaba Cloud Services ECS"}, {}},
        {"a description word", "using", {"Amazon Web Services: CloudFormation"}, {}},
        {"nothing matches", "heroku", {}, {}},
        {"cleared", "",
         {"Amazon Web Services: CloudFormation", "Alibaba Cloud Services ECS", "Google Cloud: App Engine",
          "Amazon Web Services: EC2"},
         {}},
    };
    // Only section 0 exists here, so each row's web list stays empty and unused.
    for (const Row& row : deploymentRows) {
        SCOPED_TRACE(row.name);
        welcome.createDeploymentFilterField()->setText(QString::fromUtf8(row.text));
        ASSERT_EQ(deployments->numberOfSections(), 1);
        EXPECT_EQ(tileTitles(deployments, 0), row.start);
    }

    TileCollectionView* servers = welcome.deployServerCollectionView();
    ASSERT_EQ(servers->numberOfSections(), 1);
    EXPECT_EQ(tileTitles(servers, 0), QStringList{"Ubuntu Server"});
    // "aws UBUNTU" keeps the tile through its second word, while "aws" alone matches nothing on
    // it.
    const Row serverRows[] = {
        {"a word of the title", "aws UBUNTU", {"Ubuntu Server"}, {}},
        {"no word of it", "aws", {}, {}},
        {"cleared", "", {"Ubuntu Server"}, {}},
    };
    for (const Row& row : serverRows) {
        SCOPED_TRACE(row.name);
        welcome.deployServerFilterField()->setText(QString::fromUtf8(row.text));
        ASSERT_EQ(servers->numberOfSections(), 1);
        EXPECT_EQ(tileTitles(servers, 0), row.start);
    }

    // Text that does not parse and no catalogue at all both give a collection with no sections.
    WelcomeViewController noCatalogue(nullptr, &stack(), ProjectTemplateCatalogue::withText("not json"));
    EXPECT_EQ(noCatalogue.createProjectCollectionView()->numberOfSections(), 0);
    WelcomeViewController withoutCatalogue(nullptr, &stack());
    EXPECT_EQ(withoutCatalogue.createProjectCollectionView()->numberOfSections(), 0);
}

TEST_F(WelcomeTest, DoubleClickOnADeploymentTileMakesAndOpensANewDeployment) {
    // The index list gets a folder that does not exist and a package-name lookup that finds
    // nothing, so it loads no old projects; it is needed because it tracks the editor windows that
    // opening a deployment creates.
    IndexListViewController::Services services;
    services.oldProjectsFolder = folder_.file("none");
    services.loadPackageName = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    IndexListViewController index(nullptr, &stack(), services);
    WelcomeViewController welcome(nullptr, &stack(), ProjectTemplateCatalogue::withText(catalogue_));
    // A saved deployment is already in the section, so the count of two and the front position
    // show where the new one is inserted.
    SectionItem* deployments = SectionItem::deploymentsSection(context());
    DeploymentItem* existing = DeploymentItem::create(context());
    existing->setDeploymentName(std::string("Existing"));
    deployments->addModelItem(existing);
    stack().saveContext();

    // Tile 2 of the four is Google Cloud: App Engine.
    auto* tile = static_cast<DeploymentTemplateCollectionItem*>(welcome.createDeploymentCollectionView()->item(0, 2));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->descriptionText()->text(), QStringLiteral("Deploy Docker images on Google Cloud App Engine."));
    // Runs the double-click action directly, with no mouse events.
    tile->clickingView()->callback()();

    ASSERT_EQ(deployments->modelItems().size(), 2u);
    auto* made = objectAs<DeploymentItem>(deployments->modelItems().front());
    ASSERT_NE(made, nullptr);
    // The new deployment is named "New " followed by the tile's title.
    EXPECT_EQ(made->deploymentName(), std::optional<std::string>("New Google Cloud: App Engine"));
    EXPECT_EQ(made->deploymentType(), std::optional<std::string>("app engine"));
    EXPECT_EQ(made->deploymentData(), std::optional<std::string>("{}"));
    EXPECT_EQ(made->modelIcon(), std::optional<std::string>("appengine-project-icon-colour"));
    // No pending changes means the new deployment was saved, not just added to the context.
    EXPECT_FALSE(context().hasChanges());
    std::vector<ProjectEditorWindowController*> editors = index.trackedWindowControllers();
    ASSERT_EQ(editors.size(), 1u);
    EXPECT_EQ(editors[0]->title(), QStringLiteral("New Google Cloud: App Engine"));
}

TEST_F(WelcomeTest, DoubleClickOnTheUbuntuServerTileMakesAndOpensAnUbuntuDeployment) {
    IndexListViewController::Services services;
    services.oldProjectsFolder = folder_.file("none");
    services.loadPackageName = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    IndexListViewController index(nullptr, &stack(), services);
    WelcomeViewController welcome(nullptr, &stack(), ProjectTemplateCatalogue::withText(catalogue_));
    SectionItem* deployments = SectionItem::deploymentsSection(context());
    // Counted before the click so the check is relative to whatever the section already holds.
    const size_t before = deployments->modelItems().size();

    auto* tile = static_cast<ProjectTemplateCollectionItem*>(welcome.deployServerCollectionView()->item(0, 0));
    ASSERT_NE(tile, nullptr);
    tile->clickingView()->callback()();

    ASSERT_EQ(deployments->modelItems().size(), before + 1);
    auto* made = objectAs<DeploymentItem>(deployments->modelItems().front());
    ASSERT_NE(made, nullptr);
    // The name is not fixed here; it is only compared with the title of the opened editor.
    EXPECT_EQ(made->deploymentType(), std::optional<std::string>("generic ubuntu 16.04"));
    EXPECT_EQ(made->deploymentData(), std::optional<std::string>("{}"));
    EXPECT_FALSE(context().hasChanges());
    std::vector<ProjectEditorWindowController*> editors = index.trackedWindowControllers();
    ASSERT_EQ(editors.size(), 1u);
    EXPECT_EQ(editors[0]->title(), QString::fromStdString(*made->deploymentName()));
}

TEST_F(WelcomeTest, DoubleClickOnATemplateHandsItToTheNewProjectDialog) {
    QPointer<QWidget> opened;
    // The factory returns a plain dialog and keeps a pointer to it, so the test can read what the
    // welcome panel handed over.
    Storyboard::registerFactory(WelcomeViewController::templateSegueName, [&](QWidget* parent) {
        auto* dialog = new QWidget(parent, Qt::Dialog);
        opened = dialog;
        return dialog;
    });
    WelcomeViewController welcome(nullptr, &stack(), ProjectTemplateCatalogue::withText(catalogue_));
    // Section 1, tile 0 is Vapor Application.
    auto* tile = static_cast<ProjectTemplateCollectionItem*>(welcome.createProjectCollectionView()->item(1, 0));
    tile->clickingView()->callback()();
    ASSERT_TRUE(opened);
    // The template is handed over as JSON text in the dialog's "templateJSON" property.
    TarveloLib::JSONValue handed = TarveloLib::parseJSON(opened->property("templateJSON").toString().toStdString());
    ASSERT_NE(handed.asObject(), nullptr);
    EXPECT_EQ(*handed.asObject()->find("name")->asString(), "Vapor Application");
    // After the hand-off the panel keeps no template of its own.
    EXPECT_FALSE(welcome.projectTemplate().has_value());
    delete opened;
    // Unregistering keeps this factory from reaching later tests.
    Storyboard::unregister(WelcomeViewController::templateSegueName);
}

// A user who works by keyboard reaches every tile: Tab from a filter field
// gives its collection's first tile the keyboard, the arrow keys move it on
// (into the next section too), and Return, Enter on the keypad or Space on
// the tile do what a double click does (the control row): a template goes to
// the new project dialog, a deployment or server tile makes and opens a
// deployment of its type.
TEST_F(WelcomeTest, KeysOnAFocusedTileOpenWhatADoubleClickOpens) {
    QPointer<QWidget> dialog;
    Storyboard::registerFactory(WelcomeViewController::templateSegueName, [&](QWidget* parent) {
        // Each row opens its own dialog; the previous one is deleted first, and the QPointer is
        // null if a row already deleted it.
        delete dialog;
        dialog = new QWidget(parent, Qt::Dialog);
        return dialog.data();
    });
    IndexListViewController::Services services;
    services.oldProjectsFolder = folder_.file("none");
    services.loadPackageName = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    IndexListViewController index(nullptr, &stack(), services);
    SectionItem* deployments = SectionItem::deploymentsSection(context());

    // Chooses the filter field the row starts its Tab from.
    enum class Collection { projects, deployments, servers };
    struct Row {
        const char* name;
        Collection collection;
        std::vector<int> moves;  // arrow keys after Tab
        int key;                 // 0: a double click on the tile instead
        Qt::KeyboardModifiers modifiers;
        QString tile;            // the tile that has the keyboard
        std::string opens;       // the template's name, or the new deployment's type
    };
    // The first row is the control: key 0 means a mouse double click. Down from the first project
    // tile lands on Vapor Application, the first tile of section 1; Right twice on the deployments
    // reaches the third kind, and End the last.
    const Row rows[] = {
        {"a double click (the control)", Collection::projects, {}, 0, {}, "Import Existing Package",
         "Import Existing Package"},
        {"Return on Import Existing Package", Collection::projects, {}, Qt::Key_Return, {}, "Import Existing Package",
         "Import Existing Package"},
        {"Enter on the keypad, one tile on", Collection::projects, {Qt::Key_Right}, Qt::Key_Enter, Qt::KeypadModifier,
         "Custom Repository URL", "Custom Repository URL"},
        {"Space on the first tile of the next section", Collection::projects, {Qt::Key_Down}, Qt::Key_Space, {},
         "Vapor Application", "Vapor Application"},
        {"Space on a deployment kind", Collection::deployments, {Qt::Key_Right, Qt::Key_Right}, Qt::Key_Space, {},
         "Google Cloud: App Engine", "app engine"},
        {"Return on the last deployment kind", Collection::deployments, {Qt::Key_End}, Qt::Key_Return, {},
         "Amazon Web Services: EC2", "ec2"},
        {"Return on the server", Collection::servers, {}, Qt::Key_Return, {}, "Ubuntu Server", "generic ubuntu 16.04"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new panel per row, so focus and selection start again from the filter field.
        WelcomeViewController welcome(nullptr, &stack(), ProjectTemplateCatalogue::withText(catalogue_));
        welcome.resize(880, 652);
        welcome.show();
        // Key events move focus only in the active window, hence the wait for activation.
        welcome.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&welcome));
        QLineEdit* field = row.collection == Collection::projects      ? welcome.createProjectFilterField()
                           : row.collection == Collection::deployments ? welcome.createDeploymentFilterField()
                                                                       : welcome.deployServerFilterField();
        field->setFocus();
        // Tab from the filter field should give the keyboard to its collection's first tile.
        QTest::keyClick(field, Qt::Key_Tab);
        for (int move : row.moves)
            QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(move));
        auto* focused = qobject_cast<DoubleClickingView*>(QApplication::focusWidget());
        ASSERT_NE(focused, nullptr) << "no tile has the keyboard";
        // The focused widget is the tile's clicking view; the tile is its parent.
        auto* tile = qobject_cast<TemplateCollectionItem*>(focused->parentWidget());
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->textField()->text(), row.tile);
        EXPECT_TRUE(tile->isSelected()) << "the tile with the keyboard is the selected one";
        if (row.collection == Collection::deployments && row.key == Qt::Key_Space)
            ShellUiTest::screenshot(&welcome, QStringLiteral("welcome-keyboard-on-a-tile"));

        const size_t before = deployments->modelItems().size();
        // The point (20, 20) lies inside the clicking view.
        if (row.key == 0)
            QTest::mouseDClick(focused, Qt::LeftButton, {}, QPoint(20, 20));
        else
            QTest::keyClick(focused, static_cast<Qt::Key>(row.key), row.modifiers);
        if (row.collection == Collection::projects) {
            ASSERT_TRUE(dialog) << "the new project dialog did not open";
            TarveloLib::JSONValue handed = TarveloLib::parseJSON(dialog->property("templateJSON").toString().toStdString());
            ASSERT_NE(handed.asObject(), nullptr);
            EXPECT_EQ(*handed.asObject()->find("name")->asString(), row.opens);
            // Deleting the dialog makes the pointer null, so the next row cannot pass on a stale
            // dialog.
            delete dialog;
        } else {
            ASSERT_EQ(deployments->modelItems().size(), before + 1) << "no deployment was made";
            auto* made = objectAs<DeploymentItem>(deployments->modelItems().front());
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->deploymentType(), std::optional<std::string>(row.opens));
            std::vector<ProjectEditorWindowController*> editors = index.trackedWindowControllers();
            ASSERT_FALSE(editors.empty());
            // The newest editor is the last one tracked.
            EXPECT_EQ(editors.back()->title(), QString::fromStdString(*made->deploymentName()));
            for (ProjectEditorWindowController* editor : editors)
                editor->closeConfirmed();
        }
    }
    Storyboard::unregister(WelcomeViewController::templateSegueName);

    // File > New gives the keyboard to the first template.
    WelcomeViewController welcome(nullptr, &stack(), ProjectTemplateCatalogue::withText(catalogue_));
    welcome.show();
    welcome.focusTemplates();
    // The keyboard goes to the view of section 0, tile 0.
    EXPECT_EQ(welcome.focusWidget(), welcome.createProjectCollectionView()->item(0, 0)->view());
}

// Every tile's texts show whole, also with a larger desktop font (a label
// cut at the tile's edge reads "Vapor Web" for "Vapor Web Application").
TEST_F(WelcomeTest, ShippedCatalogueShowsEveryTileTextWhole) {
    // Uses the catalogue that ships with the program, not the small test catalogue.
    std::optional<std::string> shipped = TarveloResources::resourceText("catalogues/templates.json");
    ASSERT_TRUE(shipped.has_value());
    const QFont standard = QApplication::font();
    for (const double scale : {1.0, 1.3}) {
        SCOPED_TRACE(scale);
        QFont font = standard;
        // The font is set app-wide before the panel is made, so the tiles lay out with it; at 1.3
        // a 10-point font becomes 13 points.
        font.setPointSizeF(standard.pointSizeF() * scale);
        QApplication::setFont(font);
        WelcomeViewController welcome(nullptr, &stack(), ProjectTemplateCatalogue::withText(*shipped));
        EXPECT_GE(welcome.createProjectCollectionView()->numberOfSections(), 1);
        welcome.resize(880, 652);
        welcome.show();
        // A condition that is never true makes this a plain 200 ms wait for the layout to settle.
        pollUntil([] { return false; }, std::chrono::milliseconds(200));
        for (TileCollectionView* tiles : {welcome.createProjectCollectionView(), welcome.createDeploymentCollectionView(),
                                          welcome.deployServerCollectionView()})
            for (int section = 0; section < tiles->numberOfSections(); ++section)
                for (int index = 0; index < tiles->numberOfItems(section); ++index)
                    for (QLabel* label : tiles->item(section, index)->findChildren<QLabel*>()) {
                        // Only word-wrapped labels with text are checked, since heightForWidth is
                        // what such a label needs at its width.
                        if (label->text().isEmpty() || !label->wordWrap())
                            continue;
                        SCOPED_TRACE(label->text().toStdString());
                        // A label lower than the height its text needs at its width shows the text
                        // cut.
                        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the text is cut";
                    }
        ShellUiTest::screenshot(&welcome, scale == 1.0 ? QStringLiteral("welcome-panel")
                                                       : QStringLiteral("welcome-panel-larger-font"));
    }
    // Restores the standard font so later tests lay out as usual.
    QApplication::setFont(standard);
}

// A Docker whose answers the test sets; safe to ask from the global queue.
class ScriptedDocker : public DockerControl {
public:
    // Atomic because the window asks from another thread while the test changes them.
    std::atomic<bool> running{false}, installed{false};
    // Guards images and pulled, which both the pulling thread and the test read and write.
    std::mutex lock;
    std::set<std::string> images;
    std::string failPull;
    std::vector<std::string> pulled;
    // Counts every call of isRunning, so tests can see how often the window checks.
    std::atomic<int> runningChecks{0};
    std::atomic<bool> holdPulls{false};  // pulls wait while set
    std::atomic<int> stopsAfterChecks{0};  // when set, Docker stops after this many checks

    // With stopsAfterChecks at 1, the first check returns the set running value and the second
    // sets running to false and returns false.
    bool isRunning() override {
        const int checks = ++runningChecks;
        if (stopsAfterChecks > 0 && checks > stopsAfterChecks)
            running = false;
        return running;
    }
    bool isInstalled() override { return installed; }
    bool hasImageWithNamed(const std::string& name) override {
        std::lock_guard<std::mutex> guard(lock);
        return images.count(name) != 0;
    }
    // Waits up to 30 seconds while holdPulls is set, so a test can watch the pulling state.
    void pull(const std::string& name, const std::function<void(const std::string&)>& output) override {
        TestSupport::waitUntil([this] { return !holdPulls; }, std::chrono::seconds(30));
        {
            std::lock_guard<std::mutex> guard(lock);
            // The name is recorded before the failure check, so a failing pull still counts in
            // pullCount.
            pulled.push_back(name);
            if (name == failPull)
                throw TarveloLib::TarveloError::systemError(1, "pull access denied");
            images.insert(name);
        }
        // Output is sent after the lock is released.
        output("Pulled " + name + "\n");
    }
    std::size_t pullCount() {
        std::lock_guard<std::mutex> guard(lock);
        return pulled.size();
    }
};

class DockerWindowTest : public ::testing::Test {
protected:
    // Waits for the update task to end, then a further 50 ms, so no pull outlives the test.
    void TearDown() override {
        // A pull may still be ending its task.
        pollUntil([] { return !BackgroundTask::runningTasks().contains(updateDockerImageTaskName); });
        pollUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    static QString text(DockerViewController& window) { return window.statusLabel()->text(); }
    static QColor colour(DockerViewController& window) {
        // Status colour is the label's window-text colour.
        return window.statusLabel()->palette().color(QPalette::WindowText);
    }
};

// Docker comes from the distribution: the window says so, opens a terminal
// running the install command (a setting) and checks again until Docker is there; a stopped Docker gets the start
// command the same way.
TEST_F(DockerWindowTest, MissingDockerIsInstalledAndStartedThroughTerminalCommands) {
    std::vector<std::vector<std::string>> opened;
    // Records each command's words instead of opening a terminal.
    DockerViewController::setTerminalOpener([&](const std::vector<std::string>& words) { opened.push_back(words); });
    // The program may be named from the home folder.
    TestSupport::ScopedSetting start("docker.start.command", "~/bin/start-docker  docker.service");
    auto docker = std::make_shared<ScriptedDocker>();
    {
        std::lock_guard<std::mutex> guard(docker->lock);
        // With the first two stock images present, a running Docker is ready without a pull.
        docker->images = {stockDockerImages()[0], stockDockerImages()[1]};
    }
    DockerViewController window(nullptr, docker);
    window.show();
    ASSERT_TRUE(pollUntil([&] { return window.state() == DockerWindowState::missing; }));
    EXPECT_EQ(text(window), QStringLiteral("Docker is not installed."));
    EXPECT_EQ(colour(window), QColor(Qt::red));
    EXPECT_TRUE(window.installDockerButton()->isVisible());
    EXPECT_EQ(window.installDockerButton()->text(), QStringLiteral("Install Docker\u2026"));
    EXPECT_TRUE(window.hintLabel()->isVisible());
    EXPECT_TRUE(window.hintLabel()->text().contains(QStringLiteral("sudo apt-get install -y docker.io")));
    EXPECT_TRUE(window.hintLabel()->text().contains(QStringLiteral("docker.install.command")));
    EXPECT_TRUE(window.hintLabel()->text().contains(QString::fromStdString(Settings::whereToSet())))
        << window.hintLabel()->text().toStdString();
    ShellUiTest::screenshot(&window, QStringLiteral("docker-window-missing"));

    window.installDockerButton()->click();
    ASSERT_TRUE(pollUntil([&] { return !opened.empty(); }));
    // The install command is split into its words.
    EXPECT_EQ(opened[0], (std::vector<std::string>{"sudo", "apt-get", "install", "-y", "docker.io"}));

    // The install finishes in the terminal: the window notices by itself.
    docker->installed = true;
    ASSERT_TRUE(pollUntil([&] { return window.state() == DockerWindowState::stopped; }, std::chrono::seconds(5)));
    EXPECT_EQ(window.installDockerButton()->text(), QStringLiteral("Start Docker\u2026"));
    EXPECT_TRUE(window.hintLabel()->text().contains(QStringLiteral("docker.start.command")));
    window.installDockerButton()->click();
    ASSERT_TRUE(pollUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1], (std::vector<std::string>{std::string(std::getenv("HOME")) + "/bin/start-docker", "docker.service"}));
    docker->running = true;
    ASSERT_TRUE(pollUntil([&] { return window.state() == DockerWindowState::ready; }, std::chrono::seconds(5)));
    EXPECT_FALSE(window.hintLabel()->isVisible());
    // Resets the opener so later tests do not call this lambda.
    DockerViewController::setTerminalOpener(nullptr);
}

TEST_F(DockerWindowTest, StoppedDockerIsCheckedEverySecondUntilItRuns) {
    auto docker = std::make_shared<ScriptedDocker>();
    docker->installed = true;
    {
        std::lock_guard<std::mutex> guard(docker->lock);
        docker->images = {stockDockerImages()[0], stockDockerImages()[1]};
    }
    DockerViewController window(nullptr, docker);
    window.show();
    ASSERT_TRUE(pollUntil([&] { return window.state() == DockerWindowState::stopped; }));
    EXPECT_EQ(text(window), QStringLiteral("Docker is installed but it is not running."));
    EXPECT_EQ(window.installDockerButton()->text(), QStringLiteral("Start Docker\u2026"));
    // Two checks while stopped show the window rechecking before Docker runs.
    ASSERT_TRUE(pollUntil([&] { return docker->runningChecks >= 2; }, std::chrono::seconds(5)));
    docker->running = true;
    ASSERT_TRUE(pollUntil([&] { return window.state() == DockerWindowState::ready; }, std::chrono::seconds(5)));
    EXPECT_EQ(text(window), QStringLiteral("Docker is installed and running."));
    EXPECT_TRUE(window.installDockerButton()->isVisible());
    EXPECT_EQ(window.installDockerButton()->text(), QStringLiteral("Update Docker Image"));
    int checks = docker->runningChecks;
    // A wait of 1.3 s, more than one check period, with no new check once Docker runs.
    pollUntil([] { return false; }, std::chrono::milliseconds(1300));
    EXPECT_EQ(docker->runningChecks, checks);  // no more checks once it runs
    ShellUiTest::screenshot(&window, QStringLiteral("docker-window"));
}

TEST_F(DockerWindowTest, MissingImagesArePulledAtOnceAsOneTask) {
    auto docker = std::make_shared<ScriptedDocker>();
    docker->installed = true;
    docker->running = true;
    {
        std::lock_guard<std::mutex> guard(docker->lock);
        docker->images = {stockDockerImages()[0]};
    }
    // Holding the pulls keeps the window in the pulling state long enough to inspect it.
    docker->holdPulls = true;
    DockerViewController window(nullptr, docker);
    window.show();
    ASSERT_TRUE(pollUntil([&] { return window.state() == DockerWindowState::pulling; }));
    EXPECT_EQ(text(window), QStringLiteral("Docker image is downloading\u2026"));
    EXPECT_TRUE(window.downloadProgressBar()->isVisible());
    // A maximum of 0 shows a busy bar without progress.
    EXPECT_EQ(window.downloadProgressBar()->maximum(), 0);  // busy
    EXPECT_TRUE(pollUntil([] { return BackgroundTask::runningTasks().contains(updateDockerImageTaskName); }));
    docker->holdPulls = false;
    ASSERT_TRUE(pollUntil([&] { return window.state() == DockerWindowState::ready; }));
    // Six pulls with only the first image present.
    EXPECT_EQ(docker->pullCount(), 6u);
    EXPECT_TRUE(window.installDockerButton()->isVisible());
    EXPECT_TRUE(window.installDockerButton()->isEnabled());
    EXPECT_FALSE(window.downloadProgressBar()->isVisible());
}

// Docker stops between the window's look and the update's own: no pull
// begins, and the window shows the stopped Docker instead of a pull.
TEST_F(DockerWindowTest, ADockerThatStopsBeforeThePullShowsStoppedAndNoPull) {
    auto docker = std::make_shared<ScriptedDocker>();
    docker->installed = true;
    docker->running = true;
    // The window's first check sees Docker running; the update's check, the second, finds it
    // stopped.
    docker->stopsAfterChecks = 1;
    DockerViewController window(nullptr, docker);
    window.show();
    ASSERT_TRUE(pollUntil([&] { return window.state() == DockerWindowState::stopped; })) << text(window).toStdString();
    EXPECT_EQ(text(window), QStringLiteral("Docker is installed but it is not running."));
    EXPECT_FALSE(window.downloadProgressBar()->isVisible());
    EXPECT_TRUE(window.installDockerButton()->isVisible());
    EXPECT_TRUE(window.installDockerButton()->isEnabled());
    EXPECT_EQ(docker->pullCount(), 0u);
    EXPECT_FALSE(BackgroundTask::runningTasks().contains(updateDockerImageTaskName));
}

TEST_F(DockerWindowTest, AFailedPullStopsTheSequenceAndShowsTheErrorInRed) {
    auto docker = std::make_shared<ScriptedDocker>();
    docker->installed = true;
    docker->running = true;
    // Pulls are 0, 1, then 2, which throws, so three are recorded and none after.
    docker->failPull = stockDockerImages()[2];
    DockerViewController window(nullptr, docker);
    window.show();
    ASSERT_TRUE(pollUntil([&] { return window.statusLabel()->text().contains(QStringLiteral("pull access denied")); }));
    EXPECT_EQ(docker->pullCount(), 3u);
    EXPECT_EQ(colour(window), QColor(Qt::red));
    EXPECT_TRUE(window.installDockerButton()->isVisible());
    EXPECT_TRUE(window.installDockerButton()->isEnabled());
    EXPECT_FALSE(window.downloadProgressBar()->isVisible());

    // A second update while one runs starts no second pull.
    ASSERT_TRUE(pollUntil([] { return !BackgroundTask::runningTasks().contains(updateDockerImageTaskName); }));
    docker->failPull.clear();
    // The test holds a task under the update's name, so the update below finds one running.
    ASSERT_TRUE(BackgroundTask::begin(nullptr, updateDockerImageTaskName));
    window.updateDockerImageAction();
    pollUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(docker->pullCount(), 3u);
    // Finishing the held task lets TearDown's wait end.
    BackgroundTask::reportFinished(TaskResult::success(), updateDockerImageTaskName);
}

TEST_F(DockerWindowTest, StandinDockerThatRunsWithTheImagesIsReady) {
    // The test home answers docker calls from files, so this window uses its default Docker
    // control, which runs the docker command.
    TestSupport::TestHome home;
    home.setStandinAnswer("docker", "Docker version 24.0.0\n");
    // The listed images are the first two stock images, enough for ready.
    TestSupport::writeFile(home.path() + "/.standin/docker/listed-images",
                           stockDockerImages()[0] + "\n" + stockDockerImages()[1] + "\n");
    DockerViewController window;
    window.show();
    // A state alone is not enough; checking must also have ended.
    ASSERT_TRUE(pollUntil([&] { return window.state().has_value() && !window.isChecking(); }, std::chrono::seconds(30)));
    EXPECT_EQ(window.state(), DockerWindowState::ready);
    EXPECT_EQ(text(window), QStringLiteral("Docker is installed and running."));
    bool askedPs = false;
    // At least one call must have had "ps" as its first argument.
    for (const TestSupport::StandinCall& call : home.standinCalls("docker"))
        askedPs = askedPs || (!call.arguments.empty() && call.arguments[0] == "ps");
    EXPECT_TRUE(askedPs);
}

// A Docker that reports every pull as done but never lists the images (the
// stand-in docker without "listed-images"): one update per request, a
// sentence saying the images are still missing, and nothing more once the
// window is closed (Ctrl+W).
TEST_F(DockerWindowTest, ADockerThatNeverListsItsImagesIsUpdatedOncePerRequest) {
    TestSupport::TestHome home;
    home.setStandinAnswer("docker", "Docker version 24.0.0\n");
    // Counts docker calls whose first argument is "pull".
    auto pulls = [&] {
        size_t count = 0;
        for (const TestSupport::StandinCall& call : home.standinCalls("docker"))
            count += !call.arguments.empty() && call.arguments[0] == "pull";
        return count;
    };
    auto stillMissing = [](DockerViewController& window) {
        return window.statusLabel()->text().contains(QStringLiteral("still missing after the update"));
    };
    // One update pulls each stock image once.
    const size_t perUpdate = stockDockerImages().size();
    DockerViewController window;
    window.show();
    ASSERT_TRUE(pollUntil([&] { return stillMissing(window); }, std::chrono::seconds(60))) << text(window).toStdString();
    EXPECT_EQ(pulls(), perUpdate);
    // 2.5 seconds with no request must bring no second update.
    pollUntil([] { return false; }, std::chrono::milliseconds(2500));
    EXPECT_EQ(pulls(), perUpdate) << "no second update without a request";
    EXPECT_FALSE(BackgroundTask::runningTasks().contains(updateDockerImageTaskName));
    EXPECT_TRUE(window.installDockerButton()->isVisible());
    EXPECT_EQ(window.installDockerButton()->text(), QStringLiteral("Update Docker Image"));
    ShellUiTest::screenshot(&window, QStringLiteral("docker-window-images-missing"));

    // The button is a new request: one more update, then the same sentence.
    window.installDockerButton()->click();
    // The second update is done when the pulls double, the sentence returns and the task has
    // ended.
    ASSERT_TRUE(pollUntil([&] { return pulls() == 2 * perUpdate && stillMissing(window) &&
                                       !BackgroundTask::runningTasks().contains(updateDockerImageTaskName); },
                          std::chrono::seconds(60)));

    // Ctrl+W closes the window; a closed window starts nothing.
    window.activateWindow();
    // Ctrl+W reaches the window only once it is active.
    ASSERT_TRUE(pollUntil([&] { return QApplication::activeWindow() == &window; }));
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
    // Another 2.5 s wait shows the closed window starts no further update.
    pollUntil([] { return false; }, std::chrono::milliseconds(2500));
    EXPECT_EQ(pulls(), 2 * perUpdate);
}

} // namespace
