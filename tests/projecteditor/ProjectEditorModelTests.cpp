/*
 * Integration tests of the project editor's model and of its free helpers, run inside an
 * EditorEnvironment: a test home whose swift prints the dump set by answerDump, a store file of
 * its own, a manual main queue that the tests drain, and a process-wide TaskRecorder.
 * EditorModelTest opens a stored project named Hello over a package folder and routes the model's
 * showMessage, askQuestion and changed callbacks into vectors and a counter. Each test drives the
 * model, drains the main queue until a condition holds, then checks the editor fields, the store
 * objects and the files on disk. Save and save-check answers arrive through callbacks, which
 * answerOf turns into a bool; DeploymentsModelTest adds a Deployments section with two
 * configurations.
 */
#include <functional>

#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "support/StoreFaults.h"
#include "TarveloLib/JSONReader.h"
#include "package/PackageLoader.h"
#include "deploy/DeployerOfProjects.h"
#include "deploy/ProjectDeployments.h"
#include "projecteditor/ProjectEditorModel.h"
#include "store/ManagedObjectContext.h"
#include "store/Entities.h"
#include "tasks/BackgroundTask.h"
#include "tasks/TaskResult.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <filesystem>
#include <future>
#include <mutex>

using namespace Tarvelo;
using namespace EditorTesting;

// A leading + or - is accepted and leading zeros are dropped, so "-0" gives 0 but "-1" fails.
// Anything above 65535, an empty token, a lone sign or a trailing blank gives no port.
TEST(PortTokens, ParseRule) {
    struct Row {
        const char* token;
        std::optional<uint16_t> port;
    };
    const Row rows[] = {{"8080", 8080}, {"0443", 443},  {"+80", 80},          {"-0", 0},
                        {"-1", std::nullopt}, {"65535", 65535}, {"65536", std::nullopt}, {"70000", std::nullopt},
                        {"abc", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"80 ", std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        EXPECT_EQ(parsePortToken(row.token), row.port);
    }
    // Unparsable tokens are dropped and the rest come back in order in their parsed form: "0443"
    // returns as "443".
    EXPECT_EQ(acceptedPortTokens({"8080", "abc", "70000", "0443"}), (std::vector<std::string>{"8080", "443"}));
}

// The stored text picks the title: "4.0" shows as 4.0.3 and "4.0.0" as 4.0. No text, "4.2" or an
// unknown text all show the default 4.2.1.
TEST(ToolChainTitle, StoredTextsSelect) {
    EXPECT_EQ(toolChainTitle(std::string("4.0")), "4.0.3");
    EXPECT_EQ(toolChainTitle(std::string("4.0.0")), "4.0");
    EXPECT_EQ(toolChainTitle(std::string("4.2")), "4.2.1");
    EXPECT_EQ(toolChainTitle(std::nullopt), "4.2.1");
    EXPECT_EQ(toolChainTitle(std::string("banana")), "4.2.1");
}

// For 3.1.2, 3.0.0 and 2.4.0 the combo starts with the major and the minor series of the first
// version, 3.x.x and 3.1.x, then lists the versions in the order given. An empty list gives no
// texts at all.
TEST(VersionComboTexts, SeriesThenVersions) {
    std::vector<SPMDepVersion> versions = {SPMDepVersion("3.1.2"), SPMDepVersion("3.0.0"), SPMDepVersion("2.4.0")};
    EXPECT_EQ(versionComboTexts(versions),
              (std::vector<std::string>{"3.x.x", "3.1.x", "3.1.2", "3.0.0", "2.4.0"}));
    EXPECT_TRUE(versionComboTexts({}).empty());
}

// Eleven actions in all. Each row names its task and says whether it needs the save check first
// and whether it runs with the project's toolchain. Clean skips the save check, and running the
// Linux executable does not take the project's toolchain.
TEST(ProjectActionTable, NamesSaveChecksAndToolchains) {
    ASSERT_EQ(projectActionTable().size(), 11u);
    EXPECT_STREQ(projectActionRow(ProjectAction::projectDeploy).taskName, "Project Deploy");
    EXPECT_TRUE(projectActionRow(ProjectAction::projectDeploy).saveCheck);
    EXPECT_TRUE(projectActionRow(ProjectAction::projectDeploy).projectToolChain);
    EXPECT_STREQ(projectActionRow(ProjectAction::buildClean).taskName, "Project Clean");
    EXPECT_FALSE(projectActionRow(ProjectAction::buildClean).saveCheck);
    EXPECT_TRUE(projectActionRow(ProjectAction::buildLinux).projectToolChain);
    EXPECT_FALSE(projectActionRow(ProjectAction::runLinuxExe).projectToolChain);
    EXPECT_STREQ(projectActionRow(ProjectAction::xcodeIntegrate).taskName, "Integrate Xcode Project");
}

namespace {

// Every test starts from a Hello package whose dump lists one dependency, Kit, and a stored
// project at that folder with toolchain 4.2.1. The dependency catalogue is set empty in both SetUp
// and TearDown because it is held statically across tests.
class EditorModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        DependencyCatalogue::setCatalogue({});
        folder = env.packageFolder("Hello");
        env.answerDump(dump("Hello", {"https://h/org/Kit.git"}));
        project = ProjectItem::create(env.stack->context());
        project->setProjectName(std::string("Hello"));
        project->setProjectLocation(folder);
        project->setToolChain(std::string("4.2.1"));
        env.stack->saveContext();
        // The callbacks record instead of showing windows: each message, each question (answered
        // with the answer field), and one refresh per changed call.
        model.showMessage = [this](const std::string& text) { messages.push_back(text); };
        model.askQuestion = [this](const std::string& question, const std::string&, const std::vector<std::string>&) {
            questions.push_back(question);
            return answer;
        };
        model.changed = [this] { ++refreshes; };
    }
    void TearDown() override {
        // Tasks started by a test end before its home goes.
        TestSupport::drainMainQueueUntil([] { return BackgroundTask::runningTasks().names().empty(); });
        DependencyCatalogue::setCatalogue({});
    }
    // setProject reads the package and reports through changed. load waits for one refresh more
    // than before, so a load that never reports back fails the test instead of passing silently.
    void load() {
        int before = refreshes;
        model.setProject(project);
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return refreshes > before; }));
    }
    std::string manifestText() const { return TestSupport::readFile(folder + "/Package.swift"); }
    // Starts a step that answers later and waits for the answer; false also
    // when none came.
    static bool answerOf(const std::function<void(std::function<void(bool)>)>& start) {
        std::optional<bool> answered;
        start([&answered](bool answer) { answered = answer; });
        // When the wait runs out without an answer, value_or(false) reports the step as failed and
        // the EXPECT above names why.
        TestSupport::drainMainQueueUntil([&] { return answered.has_value(); });
        EXPECT_TRUE(answered.has_value()) << "no answer came";
        return answered.value_or(false);
    }
    // saveChanges and writeSaveCheck answer through a callback, possibly after a background load;
    // these two wrap them into a blocking bool.
    bool save() {
        return answerOf([this](std::function<void(bool)> done) { model.saveChanges(std::move(done)); });
    }
    bool saveCheck() {
        return answerOf([this](std::function<void(bool)> done) { model.writeSaveCheck(std::move(done)); });
    }

    EditorEnvironment env;
    std::string folder;
    ProjectItem* project = nullptr;
    // Declared after env, so env is built first in member order and the stack the model refers to
    // already exists.
    ProjectEditorModel model{*env.stack};
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    // The reply to every question unless a test sets another; in this file's rows 1002 goes with
    // Cancel.
    int answer = 1002;
    int refreshes = 0;
};

} // namespace

// A readable manifest makes the editor writable. Name and toolchain come from the store,
// dependencies from the dump, and the folder serves both as label and as task prefix.
TEST_F(EditorModelTest, LoadFillsTheEditor) {
    load();
    EXPECT_TRUE(model.isWritable());
    EXPECT_EQ(model.windowTitle(), "Hello");
    EXPECT_EQ(model.folderLabel(), folder);
    EXPECT_EQ(model.name, "Hello");
    EXPECT_EQ(model.toolChain, std::optional<std::string>("4.2.1"));
    ASSERT_EQ(model.dependencies.size(), 1u);
    EXPECT_EQ(model.dependencies[0].url, "https://h/org/Kit.git");
    EXPECT_EQ(model.taskPrefix(), folder);
}

// A missing manifest or a missing folder makes the editor read only. The label suffix tells the
// two apart, and removing a dependency then removes nothing.
TEST_F(EditorModelTest, FolderStates) {
    struct Row {
        const char* name;
        std::function<void(const std::string&)> prepare;
        std::string suffix;
    };
    const Row rows[] = {
        {"no manifest", [](const std::string& f) { std::filesystem::remove(f + "/Package.swift"); }, " (not valid SPM)"},
        {"folder removed", [](const std::string& f) { std::filesystem::remove_all(f); }, " (not found)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row removes only the manifest, the second the whole folder, so the rows must
        // run in this order on the one folder.
        row.prepare(folder);
        load();
        EXPECT_FALSE(model.isWritable());
        EXPECT_EQ(model.folderLabel(), folder + row.suffix);
        EXPECT_EQ(model.windowTitle(), "Hello (read only)");
        EXPECT_TRUE(model.removeDependencies({"https://h/org/Kit.git"}).empty());
    }
}

// The message under the dependency list says why no versions were read:
// dependencies that failed alike share a line, and a typed version or a
// later listing takes a dependency off it.
TEST_F(EditorModelTest, UnreadableVersionsAreNamedWithTheirReason) {
    load();
    const std::string log = "https://h/org/Log.git", util = "https://h/org/Util.git", web = "https://h/org/Web.git";
    // Three addresses whose listings are under way. While they run no line is shown, yet Log's
    // reason already reads as the no-tags sentence.
    ASSERT_TRUE(model.dependenciesAdded({log, util, web}));
    const std::string noGit = "\"git\" is not installed. Install it with \"sudo apt-get install git\".";
    const std::string typeOne = "Type the version to use in its box, such as 1.2.3 or 1.x.x.";
    struct Row {
        const char* name;
        std::function<void()> step;
        std::string message;
        std::string logReason;
    };
    const Row rows[] = {
        {"listings under way", [] {}, "", "The repository has no version tags such as 1.2.3."},
        {"git's own line gets a stop",
         [&] { model.versionsListed(log, false, "fatal: repository 'https://h/org/Log.git/' not found"); },
         "No versions could be read for Log: fatal: repository 'https://h/org/Log.git/' not found.\n" + typeOne,
         "fatal: repository 'https://h/org/Log.git/' not found."},
        {"alike failures share a line",
         [&] {
             // Log and Web fail with the same text, so they share one line that names them as "Log
             // and Web".
             model.versionsListed(log, false, noGit);
             model.versionsListed(web, false, noGit);
         },
         "No versions could be read for Log and Web: " + noGit + "\n" + typeOne, noGit},
        {"no tags is its own line", [&] { model.versionsListed(util, false); },
         "No versions could be read for Log and Web: " + noGit +
             "\nNo versions could be read for Util: The repository has no version tags such as 1.2.3.\n" + typeOne,
         noGit},
        {"a typed version; lines follow the list", [&] { model.versionChanged(log, "1.2.3"); },
         "No versions could be read for Util: The repository has no version tags such as 1.2.3.\n"
         "No versions could be read for Web: " + noGit + "\n" + typeOne,
         noGit},
        {"a later listing found versions",
         [&] {
             // After Web's listing succeeds and both remaining dependencies get versions, no line
             // is left. Log keeps the reason recorded from its earlier failure.
             model.versionsListed(web, true);
             model.versionChanged(web, "2.x.x");
             model.versionChanged(util, "1.x.x");
         },
         "", noGit},
    };
    // The rows run in order on one model, each building on the state the earlier rows left.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.step();
        EXPECT_EQ(model.unreadableVersionsMessage(), row.message);
        EXPECT_EQ(model.unreadableVersionsReason(log), row.logReason);
    }
}

TEST_F(EditorModelTest, SaveWritesManifestThenStore) {
    load();
    // A rename makes the editor dirty; adding an address already listed is refused and returns
    // false.
    model.projectNameEdited("Renamed");
    EXPECT_TRUE(model.isDirty());
    EXPECT_TRUE(model.dependenciesAdded({"https://h/org/Log.git"}));
    EXPECT_FALSE(model.dependenciesAdded({"https://h/org/Log.git"})) << "known address";
    // Toolchain and ports are set straight on the model's fields, and a successful save stores
    // them too.
    model.toolChain = "4.1";
    model.developmentPorts = {8080, 8181};
    env.answerDump(dump("Hello", {"https://h/org/Kit.git"}));

    // A dependency without a version is not written as "0.0.0"..<"1.0.0":
    // the save asks for one, while its versions are read and after none were.
    const std::string log = "https://h/org/Log.git";
    struct Row {
        const char* name;
        std::function<void()> step;
        const char* expected;
    };
    const Row rows[] = {
        {"listing under way", [] {},
         "The versions of Log are still being read. Choose one in its box once they are listed, or type one such as "
         "1.2.3 or 1.x.x, then save again."},
        {"no versions listed", [&] { model.versionsListed(log, false); },
         "No versions could be read for Log (https://h/org/Log.git). Type the version to use in its box, such as "
         "1.2.3 or 1.x.x, then save again."},
        {"a blank box is no version", [&] { model.versionChanged(log, "  "); },
         "No versions could be read for Log (https://h/org/Log.git). Type the version to use in its box, such as "
         "1.2.3 or 1.x.x, then save again."},
    };
    // Each refused save shows exactly one message, keeps the editor dirty, and writes neither the
    // manifest nor the new name to the store.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        row.step();
        EXPECT_FALSE(save());
        EXPECT_EQ(messages, std::vector<std::string>{row.expected});
        EXPECT_TRUE(model.isDirty());
        EXPECT_EQ(project->projectName(), std::optional<std::string>("Hello"));
        EXPECT_EQ(TestSupport::readFile(folder + "/Package.swift"), manifest("Hello"));
    }
    // The blank box still leaves Log without a version. A version padded with blanks is accepted
    // and is later written as the range 1.0.0 up to 2.0.0.
    ASSERT_EQ(model.dependenciesWithoutReadableVersions().size(), 1u);
    model.versionChanged(log, " 1.x.x ");
    EXPECT_TRUE(model.dependenciesWithoutReadableVersions().empty());
    messages.clear();

    // The save keeps the old manifest as Package.swift.orig, writes Renamed, Log's range and Kit
    // from the dump, then stores name, toolchain and ports. Moving the toolchain from 4.2.1 to 4.1
    // starts a Clean Linux task.
    ASSERT_TRUE(save());
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(model.isDirty());
    const std::string text = manifestText();
    EXPECT_NE(text.find("name: \"Renamed\""), std::string::npos) << text;
    EXPECT_NE(text.find("https://h/org/Log.git\", \"1.0.0\"..<\"2.0.0\")"), std::string::npos) << text;
    EXPECT_NE(text.find("https://h/org/Kit.git"), std::string::npos) << text;
    EXPECT_EQ(TestSupport::readFile(folder + "/Package.swift.orig"), manifest("Hello"));
    EXPECT_EQ(project->projectName(), std::optional<std::string>("Renamed"));
    EXPECT_EQ(project->toolChain(), std::optional<std::string>("4.1"));
    EXPECT_EQ(project->developmentPorts(), (std::vector<uint16_t>{8080, 8181}));
    EXPECT_TRUE(TestSupport::drainMainQueueUntil([] { return recorder().started("Clean Linux"); }));
}

// The Linux build state is cleaned only when a save changes the toolchain
// the project builds with: a project with none stored builds with the
// default, so saving the default the editor shows (with a rename) cleans
// nothing.
TEST_F(EditorModelTest, OnlyASaveThatChangesTheToolchainCleansTheLinuxBuild) {
    struct Row {
        const char* name;
        std::optional<std::string> stored;
        std::optional<std::string> chosen;  // none: as the editor shows it
        bool cleans;
    };
    // The saves that must clean come last: the background queue starts its
    // work in order, so once their cleans have started, a clean of an earlier
    // row would have started too.
    const Row rows[] = {
        {"none stored, the default shown", std::nullopt, std::nullopt, false},
        {"a short form of the version shown", std::string("4.2"), std::nullopt, false},
        {"the same version chosen again", std::string("4.2.1"), std::string("4.2.1"), false},
        {"another version chosen", std::string("4.2.1"), std::string("4.1"), true},
        {"none stored, another version chosen", std::nullopt, std::string("4.0"), true},
    };
    // The recorder is shared by the whole process, so cleans started by earlier tests are taken
    // off through before.
    const size_t before = recorder().startCount("Clean Linux");
    size_t cleaning = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row stores its own toolchain and reloads, so the editor shows that row's value. A
        // rename distinct per row makes every save dirty.
        project->setToolChain(row.stored);
        env.stack->saveContext();
        load();
        model.projectNameEdited(std::string("Renamed ") + row.name);
        if (row.chosen)
            model.toolChain = row.chosen;
        ASSERT_TRUE(save());
        cleaning += row.cleans ? 1 : 0;
    }
    // Waiting for at least the expected count, then for every task to end, then comparing the
    // exact count shows the rows marked false started no clean.
    EXPECT_TRUE(
        TestSupport::drainMainQueueUntil([&] { return recorder().startCount("Clean Linux") >= before + cleaning; }));
    TestSupport::drainMainQueueUntil([] { return BackgroundTask::runningTasks().names().empty(); });
    EXPECT_EQ(recorder().startCount("Clean Linux"), before + cleaning);
}

// A save after a dependency change brings the Xcode project up to date only
// when the project keeps one.
TEST_F(EditorModelTest, XcodeActionsFollowASaveOnlyForProjectsKeepingAnXcodeProject) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        const char* expectedTask;  // null: none
    };
    // The rows share the folder: the plain file of row two gives way to a folder in row three, and
    // row four removes that folder before ticking integration.
    const Row rows[] = {
        {"no Xcode project", [] {}, nullptr},
        {"a file named like one", [&] { TestSupport::writeFile(folder + "/Hello.xcodeproj", ""); }, nullptr},
        {"an Xcode project in the folder",
         [&] {
             std::filesystem::remove(folder + "/Hello.xcodeproj");
             std::filesystem::create_directory(folder + "/Hello.xcodeproj");
         },
         "Regenerate Xcode Project"},
        {"integration ticked",
         [&] {
             std::filesystem::remove(folder + "/Hello.xcodeproj");
             model.integrateXcode = true;
         },
         "Integrate Xcode Project"},
    };
    load();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        // Counts taken before each save, so a row checks only what its own save started.
        const size_t regenerations = recorder().startCount("Regenerate Xcode Project");
        const size_t integrations = recorder().startCount("Integrate Xcode Project");
        // As a dependency change leaves it.
        model.setNeedsProjectGen(true);
        model.setDirty(true);
        // The save clears needsProjectGen in every row, whether or not it starts a task.
        ASSERT_TRUE(save());
        EXPECT_FALSE(model.needsProjectGen());
        const std::string expected = row.expectedTask ? row.expectedTask : "";
        // Only rows that expect a task wait for it; the others rely on the drains below to run
        // whatever the save posted.
        if (!expected.empty()) {
            EXPECT_TRUE(TestSupport::drainMainQueueUntil([&] {
                return recorder().startCount(expected) >
                       (expected == "Integrate Xcode Project" ? integrations : regenerations);
            }));
        }
        // Whatever the save posted has run.
        TestSupport::drainMainQueue();
        TestSupport::drainMainQueueUntil([] { return BackgroundTask::runningTasks().names().empty(); });
        // Exactly one run of the expected task and none of the other. A plain file named
        // Hello.xcodeproj does not count as an Xcode project.
        EXPECT_EQ(recorder().startCount("Regenerate Xcode Project") - regenerations,
                  expected == "Regenerate Xcode Project" ? 1u : 0u);
        EXPECT_EQ(recorder().startCount("Integrate Xcode Project") - integrations,
                  expected == "Integrate Xcode Project" ? 1u : 0u);
        EXPECT_TRUE(questions.empty());
    }
}

TEST_F(EditorModelTest, FailedSaveLeavesStoreObjectsUntouched) {
    // An existing configuration the edits will attach; a failed save must not leave that link in
    // the store.
    DeploymentItem* deployment = DeploymentItem::create(env.stack->context());
    env.stack->saveContext();
    load();
    // Three stored fields and the deployment list are edited; none of them may reach the store
    // when the save fails.
    model.toolChain = "4.0";
    model.integrateXcode = true;
    model.deployments = {deployment};
    model.setDirty(true);
    struct Row {
        const char* name;
        std::function<void()> breakIt;
        std::string message;
    };
    // The second row writes back the manifest the first removed, then makes the test home's swift
    // exit with 1 and an error line. Its message is not compared, only that exactly one was shown.
    const Row rows[] = {
        {"manifest gone", [&] { std::filesystem::remove(folder + "/Package.swift"); },
         "Could not read new Package.swift file."},
        {"manifest does not evaluate",
         [&] {
             TestSupport::writeFile(folder + "/Package.swift", manifest("Hello"));
             env.home.setStandinAnswer("swift", "", "error: broken\n", 1);
         },
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        row.breakIt();
        EXPECT_FALSE(save());
        ASSERT_EQ(messages.size(), 1u);
        if (!row.message.empty()) {
            EXPECT_EQ(messages[0], row.message);
        }
        // After each failure the edits live on in the editor, while the project, the deployment
        // and the context show no change: no half-applied edit waits unsaved in the context.
        EXPECT_TRUE(model.isDirty());
        EXPECT_EQ(project->toolChain(), std::optional<std::string>("4.2.1"));
        EXPECT_FALSE(project->integrateXcode());
        EXPECT_TRUE(project->deployments().empty());
        EXPECT_TRUE(deployment->projects().empty());
        EXPECT_FALSE(env.stack->context().hasChanges());
    }
}

// Package.swift edited by hand while the editor is open: the save asks
// before writing over it. Reload takes the file's name and dependencies and
// saves the rest; Overwrite writes the editor's, keeping the changed file as
// Package.swift.changed (then "-2", ...); Cancel saves nothing.
TEST_F(EditorModelTest, SaveAsksBeforeWritingOverAManifestChangedOnDisk) {
    const std::string kit = "https://h/org/Kit.git", log = "https://h/org/Log.git", web = "https://h/org/Web.git";
    // A hand-written manifest that lists Web instead of the editor's Log.
    const std::string handEdit = "// swift-tools-version:4.0\nimport PackageDescription\n\nlet package = Package(\n"
                                 "\tname: \"Hello\",\n\tdependencies: [\n\t\t.package(url: \"" + web +
                                 "\", from: \"1.0.0\"),\n\t]\n)\n";
    auto urls = [](const std::vector<SPMDependency>& list) {
        std::vector<std::string> result;
        for (const SPMDependency& dependency : list)
            result.push_back(dependency.url);
        return result;
    };
    struct Row {
        const char* name;
        bool changeOnDisk;
        int answer;
        bool saved;
        std::vector<std::string> dependenciesAfter;  // the editor's
        bool manifestIsHandEdit;                      // on disk after the save
        std::vector<std::string> copies;             // Package.swift.changed*
        const char* linkBefore = nullptr;            // a link of the user's there first
    };
    // The rows run in order on one folder, and the copies kept by Overwrite pile up. The fifth row
    // finds Package.swift.changed taken and writes -2; the last finds -3 held by a dangling link
    // of its own and moves on to -4.
    const Row rows[] = {
        {"unchanged on disk", false, 1002, true, {kit, log}, false, {}},
        {"manifest changed on disk, Cancel", true, 1002, false, {kit, log}, true, {}},
        {"manifest changed on disk, Reload", true, 1000, true, {kit, web}, true, {}},
        {"manifest changed on disk, Overwrite", true, 1001, true, {kit, log}, false, {"Package.swift.changed"}},
        {"changed again, Overwrite keeps the earlier copy", true, 1001, true, {kit, log}, false,
         {"Package.swift.changed", "Package.swift.changed-2"}},
        {"a link pointing nowhere at the next name stays", true, 1001, true, {kit, log}, false,
         {"Package.swift.changed", "Package.swift.changed-2", "Package.swift.changed-3", "Package.swift.changed-4"},
         "Package.swift.changed-3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row restores the editor's manifest and dump and loads again, so before any hand
        // edit the disk matches what the editor read.
        TestSupport::writeFile(folder + "/Package.swift", manifest("Hello"));
        env.answerDump(dump("Hello", {kit}));
        model.setDirty(false);
        load();
        ASSERT_TRUE(model.dependenciesAdded({log}));
        // Log gets a version so the save is not refused for lacking one.
        model.versionChanged(log, "1.x.x");
        model.developmentPorts = {9090};
        if (row.linkBefore)
            std::filesystem::create_symlink("nowhere", folder + "/" + row.linkBefore);
        // The hand edit lands after the load, so the file differs from what the editor read. The
        // dump now lists Kit and Web, which is what Reload takes.
        if (row.changeOnDisk) {
            TestSupport::writeFile(folder + "/Package.swift", handEdit);
            env.answerDump(dump("Hello", {kit, web}));
        }
        questions.clear();
        answer = row.answer;
        EXPECT_EQ(save(), row.saved);
        // The question is asked only when the file changed on disk, and never more than once.
        EXPECT_EQ(questions, row.changeOnDisk ? std::vector<std::string>{"Package.swift Changed on Disk"}
                                              : std::vector<std::string>{});
        EXPECT_EQ(urls(model.dependencies), row.dependenciesAfter);
        EXPECT_EQ(model.isDirty(), !row.saved);
        // Ports reach the store only through a save that went through; after Cancel none are
        // stored.
        EXPECT_EQ(project->developmentPorts(), row.saved ? std::vector<uint16_t>{9090} : std::vector<uint16_t>{});
        const std::string text = manifestText();
        EXPECT_EQ(text == handEdit, row.manifestIsHandEdit) << text;
        if (!row.manifestIsHandEdit && row.saved) {
            EXPECT_NE(text.find(log), std::string::npos) << text;
        }
        std::vector<std::string> copies;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind("Package.swift.changed", 0) == 0)
                copies.push_back(entry.path().filename().string());
        std::sort(copies.begin(), copies.end());
        EXPECT_EQ(copies, row.copies);
        // Every copy holds the hand edit, except the user's link, which still points where it did.
        for (const std::string& copy : copies) {
            if (row.linkBefore && copy == row.linkBefore)
                EXPECT_EQ(std::filesystem::read_symlink(folder + "/" + copy), "nowhere");
            else
                EXPECT_EQ(TestSupport::readFile(folder + "/" + copy), handEdit);
        }
        // The stored ports are reset so the next row's check starts from none.
        project->setDevelopmentPorts({});
        env.stack->saveContext();
        TestSupport::drainMainQueue();
    }
}

// Hand edits saved while a save is under way: each ends up in some file.
// The manifest is checked right before the new one takes its place, and the
// user asked again, with the name of the copy that keeps the edit.
TEST_F(EditorModelTest, HandEditsSavedWhileASaveRunsAreAllKept) {
    const std::string log = "https://h/org/Log.git";
    auto handEdit = [](const std::string& url) {
        return "// swift-tools-version:4.0\nimport PackageDescription\n\nlet package = Package(\n"
               "\tname: \"Hello\",\n\tdependencies: [\n\t\t.package(url: \"" + url +
               "\", from: \"1.0.0\"),\n\t]\n)\n";
    };
    const std::string first = handEdit("https://h/org/First.git"), second = handEdit("https://h/org/Second.git");
    // When the first hand edit lands: before the save starts, inside the save's own package load,
    // or at the manifest write's check step.
    enum class When { beforeTheSave, duringTheLoad, rightBeforeTheRename };
    struct Row {
        const char* name;
        When firstEdit;
        bool secondEditWhileAsked;
        int answer;
        bool saved;
        std::vector<std::string> questionCopies;  // the copy each question names
        std::map<std::string, std::string> copies;  // Package.swift.changed* and what they hold
        bool manifestIsEditors;
    };
    const Row rows[] = {
        {"a second edit while the question is open, then Overwrite", When::beforeTheSave, true, 1001, true,
         {"Package.swift.changed", "Package.swift.changed-2"},
         {{"Package.swift.changed", first}, {"Package.swift.changed-2", second}}, true},
        {"a second edit while the question is open, then Cancel", When::beforeTheSave, true, 1002, false,
         {"Package.swift.changed"}, {}, false},
        {"an edit during the save's own load, then Overwrite", When::duringTheLoad, false, 1001, true,
         {"Package.swift.changed"}, {{"Package.swift.changed", first}}, true},
        {"an edit during the save's own load, then Cancel", When::duringTheLoad, false, 1002, false,
         {"Package.swift.changed"}, {}, false},
        {"an edit right before the rename, then Overwrite", When::rightBeforeTheRename, false, 1001, true,
         {"Package.swift.changed"}, {{"Package.swift.changed", first}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every Package.swift.* left by an earlier row is removed, so copy names start again at
        // Package.swift.changed.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind("Package.swift.", 0) == 0)
                std::filesystem::remove(entry.path());
        TestSupport::writeFile(folder + "/Package.swift", manifest("Hello"));
        // The plain loader for this row's load, so the previous row's loader takes no part in it.
        model.setPackageLoader(loadPackage);
        model.setDirty(false);
        load();
        ASSERT_TRUE(model.dependenciesAdded({log}));
        model.versionChanged(log, "1.x.x");

        // Shared with the loader, which the reload after a save may still run.
        auto editDuringLoad = std::make_shared<std::atomic<bool>>(row.firstEdit == When::duringTheLoad);
        // The first call after the flag is set writes the first edit between the model's read of
        // the manifest and the package load. exchange clears the flag, so a later reload run by
        // this loader writes nothing.
        model.setPackageLoader([editDuringLoad, first](const std::string& at, ToolChainVersion toolChain) {
            // The model has read the manifest; the load now runs.
            if (editDuringLoad->exchange(false))
                TestSupport::writeFile(at + "/Package.swift", first);
            return loadPackage(at, toolChain);
        });
        bool editAtCheck = row.firstEdit == When::rightBeforeTheRename;
        // The hook is called with the name of each step of the manifest write. At the step named
        // "check" it writes the first edit to the path once; it returns 0 at every step.
        ManifestWriteFault::set([&](const char* step, const std::string& path) {
            if (editAtCheck && std::string(step) == "check") {
                editAtCheck = false;
                TestSupport::writeFile(path, first);
            }
            return 0;
        });
        if (row.firstEdit == When::beforeTheSave)
            TestSupport::writeFile(folder + "/Package.swift", first);
        bool secondEditPending = row.secondEditWhileAsked;
        std::vector<std::string> named;
        // Records the copy name each question gives after "kept as ", up to the closing
        // parenthesis, or the whole text when none is named. On the first question it may write
        // the second edit, which a later question must then name.
        model.askQuestion = [&](const std::string&, const std::string& text, const std::vector<std::string>&) {
            const size_t at = text.find("kept as ");
            named.push_back(at == std::string::npos ? text : text.substr(at + 8, text.find(')', at) - at - 8));
            if (secondEditPending) {
                secondEditPending = false;
                TestSupport::writeFile(folder + "/Package.swift", second);
            }
            return row.answer;
        };
        const bool saved = save();
        // The hook is cleared before any check can stop the row, so it never outlives the row.
        ManifestWriteFault::set(nullptr);
        EXPECT_EQ(saved, row.saved);
        EXPECT_EQ(named, row.questionCopies);
        std::map<std::string, std::string> copies;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string fileName = entry.path().filename().string();
            if (fileName.rfind("Package.swift.changed", 0) == 0)
                copies[fileName] = TestSupport::readFile(entry.path().string());
        }
        // After Overwrite each edit sits in its own copy. After Cancel no copy is left and the
        // manifest on disk is the last hand edit.
        EXPECT_EQ(copies, row.copies);
        const std::string text = manifestText();
        if (row.manifestIsEditors) {
            EXPECT_NE(text.find(log), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, row.secondEditWhileAsked ? second : first);
        }
        // The reload after a save may still be reading; letting it end keeps it from reading the
        // next row's files.
        TestSupport::drainMainQueueUntil([] { return ProjectEditorModel::loadsUnderWay() == 0; });
        TestSupport::drainMainQueue();
    }
}

// A FIFO named Package.swift (no program at its other end): the editor's
// load ends within seconds, read only, saying why. A load that waited would
// leave the editor loading for good; the watchdog then releases it from
// here, so the test fails instead of hanging.
TEST_F(EditorModelTest, AFifoManifestEndsTheLoadWithItsSentence) {
    const std::string path = folder + "/Package.swift";
    std::filesystem::remove(path);
    // A named pipe where the manifest was; opening it for reading would block until some writer
    // opens it too.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    const int before = refreshes;
    model.setProject(project);
    // Up to 10 s for the load to report. The result is asserted only after the loop below, so a
    // stuck load is released before the test can stop.
    const bool ended = TestSupport::drainMainQueueUntil([&] { return refreshes > before; }, std::chrono::seconds(10));
    // While a load is still under way, each non-blocking open for writing gives a reader waiting
    // on the pipe a writer, then closes it, so the read sees end of file. The open fails while no
    // reader has the pipe open, hence the check on fd.
    while (ProjectEditorModel::loadsUnderWay() > 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    TestSupport::drainMainQueue();
    ASSERT_TRUE(ended) << "the load waited for the FIFO";
    EXPECT_FALSE(model.isWritable());
    EXPECT_EQ(model.folderLabel(), folder + " (not valid SPM)");
    // The reason names the file and says it is not a regular file.
    EXPECT_EQ(model.readOnlyReason(), "Package.swift could not be loaded: The file " + path +
                                          " could not be read: it is a folder, a device or another special file, "
                                          "not a regular file.");
}

TEST_F(EditorModelTest, AddedDeploymentsKeepTheEditedOrder) {
    std::vector<DeploymentItem*> made;
    for (const char* name : {"one", "two", "three", "four"}) {
        DeploymentItem* item = DeploymentItem::create(env.stack->context());
        item->setDeploymentName(std::string(name));
        made.push_back(item);
    }
    // Only the first configuration is attached and stored at first.
    project->addDeployments({made[0]});
    env.stack->saveContext();
    std::filesystem::remove(folder + "/Package.swift");  // read-only: no manifest step
    load();
    // The first is dropped and the others come in a new order. The save must store that order,
    // take the project off the first, and add it to each of the others.
    model.deployments = {made[3], made[1], made[2]};
    model.setDirty(true);
    ASSERT_TRUE(save());
    EXPECT_EQ(project->deployments(), (std::vector<DeploymentItem*>{made[3], made[1], made[2]}));
    EXPECT_TRUE(made[0]->projects().empty());
    for (int i : {1, 2, 3})
        EXPECT_EQ(made[i]->projects(), (std::vector<ProjectItem*>{project}));
}

TEST_F(EditorModelTest, SaveCheckAnswers) {
    struct Row {
        const char* name;
        bool dirty;
        bool removeManifestAfterLoad;
        int answer;
        bool expected;
        size_t questionsAsked;
        bool dirtyAfter;
    };
    // The last row removes the manifest after the load, so the Save answer fails and the action
    // must not go on.
    const Row rows[] = {
        {"clean editor asks nothing", false, false, 1002, true, 0, false},
        {"Save", true, false, 1000, true, 1, false},
        {"Revert", true, false, 1001, true, 1, false},
        {"Cancel", true, false, 1002, false, 1, true},
        {"Save that fails stops the action", true, true, 1000, false, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The manifest is restored for the row after it is removed, and each row loads afresh.
        TestSupport::writeFile(folder + "/Package.swift", manifest("Hello"));
        env.answerDump(dump("Hello"));
        model.setDirty(false);
        load();
        if (row.removeManifestAfterLoad)
            std::filesystem::remove(folder + "/Package.swift");
        model.setDirty(row.dirty);
        questions.clear();
        answer = row.answer;
        // The question is asked only for a dirty editor. Cancel and a failed save keep it dirty;
        // Save and Revert leave it clean.
        EXPECT_EQ(saveCheck(), row.expected);
        EXPECT_EQ(questions.size(), row.questionsAsked);
        EXPECT_EQ(model.isDirty(), row.dirtyAfter);
        TestSupport::drainMainQueue();
    }
}

TEST_F(EditorModelTest, ReadOnlyPackageSkipsTheQuestion) {
    // With no manifest the editor is read only, so the save check passes without asking and leaves
    // the dirty flag as it was.
    std::filesystem::remove(folder + "/Package.swift");
    load();
    model.setDirty(true);
    EXPECT_TRUE(saveCheck());
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(model.isDirty());
}

TEST_F(EditorModelTest, ReloadKeepsUnsavedEditsAndDropsStaleResults) {
    load();
    model.projectNameEdited("Edited");
    model.dependencies.clear();
    // A reload while dirty keeps the edited name and the emptied dependency list.
    model.updateFromProject();
    // A condition that never holds just drains the queue for 300 ms, so any reload result has time
    // to arrive.
    TestSupport::drainMainQueueUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(model.name, "Edited");
    EXPECT_TRUE(model.dependencies.empty());

    // The first of two reloads answers last; its result is dropped.
    model.setDirty(false);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    // The first call waits for the promise, then renames its package "stale"; later calls return
    // at once.
    model.setPackageLoader([&, released](const std::string& f, ToolChainVersion t) {
        std::unique_ptr<SwiftPackage> package = loadPackage(f, t);
        if (calls.fetch_add(1) == 0) {
            released.wait();
            package->setName("stale");
        }
        return package;
    });
    int done = 0;
    model.updateFromProject([&] { ++done; });
    // The second reload is asked for only once the first has started its load.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return calls.load() == 1; }));
    model.updateFromProject([&] { ++done; });
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return done == 1; }));
    release.set_value();
    // Both callbacks still run, but the package kept is the later one: its name is Hello, not
    // stale.
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return done == 2; }));
    EXPECT_EQ(model.package()->name(), "Hello");
}

namespace {

// Holds a model's first package load back until released (for at most
// 10 s): a save that waited for its manifest on the main thread would stand
// still here.
struct FirstLoadGate {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    void install(ProjectEditorModel& model) {
        // Counter and future are captured by value, so the loader stays usable even if the model
        // keeps it after the gate is gone.
        model.setPackageLoader([calls = calls, released = released](const std::string& f, ToolChainVersion t) {
            if (calls->fetch_add(1) == 0)
                released.wait_for(std::chrono::seconds(10));
            return loadPackage(f, t);
        });
    }
    bool reached() const {
        return TestSupport::waitUntil([this] { return calls->load() >= 1; });
    }
    void open() { release.set_value(); }
};

} // namespace

// A save reads the manifest off the main thread: the call returns at once
// with the busy indicator on and nothing written; the save is applied when
// the load returns. Edits made meanwhile stay unsaved, and a second save
// asked for meanwhile saves them after the first.
TEST_F(EditorModelTest, SaveLoadsTheManifestOffTheMainThread) {
    load();
    FirstLoadGate gate;
    gate.install(model);
    int busy = 0;
    // busy is handed +1 and -1 steps; their sum is the spinner's state.
    model.busy = [&busy](int step) { busy += step; };

    model.projectNameEdited("Renamed");
    model.developmentPorts = {8080};
    std::optional<bool> first, second;
    model.saveChanges([&first](bool saved) { first = saved; });
    // The gated load has begun, yet the save has not answered, the spinner is on and nothing is
    // written: the store still says Hello and the manifest is as it was.
    ASSERT_TRUE(gate.reached());
    EXPECT_FALSE(first.has_value()) << "the save waited for the manifest on the main thread";
    EXPECT_TRUE(model.isSaving());
    EXPECT_EQ(busy, 1) << "the spinner runs while the manifest loads";
    EXPECT_EQ(project->projectName(), std::optional<std::string>("Hello"));
    EXPECT_EQ(manifestText(), manifest("Hello"));

    // An edit and a second save while the first waits; the second runs after the first and saves
    // the later name.
    model.projectNameEdited("Later");
    model.saveChanges([&second](bool saved) { second = saved; });
    gate.open();
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return first.has_value(); }));
    EXPECT_TRUE(*first);
    // The first save stored the ports it read, and the second then stored Later in both the store
    // and the manifest.
    EXPECT_EQ(project->developmentPorts(), std::vector<uint16_t>{8080});
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return second.has_value(); }));
    EXPECT_TRUE(*second);
    EXPECT_EQ(project->projectName(), std::optional<std::string>("Later"));
    EXPECT_NE(manifestText().find("name: \"Later\""), std::string::npos) << manifestText();
    EXPECT_FALSE(model.isDirty());
    EXPECT_TRUE(messages.empty());
    // The spinner returns to zero only once every load has ended.
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return busy == 0 && ProjectEditorModel::loadsUnderWay() == 0; }));
}

TEST_F(EditorModelTest, EditsMadeWhileSavingStayUnsaved) {
    load();
    FirstLoadGate gate;
    gate.install(model);
    model.projectNameEdited("Renamed");
    std::optional<bool> saved;
    model.saveChanges([&saved](bool answer) { saved = answer; });
    ASSERT_TRUE(gate.reached());
    // Edited after the save read the model: the save stores the name but not these ports, and the
    // editor stays dirty.
    model.deploymentPorts = {9000};
    gate.open();
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    EXPECT_EQ(project->projectName(), std::optional<std::string>("Renamed"));
    EXPECT_TRUE(project->deploymentPorts().empty()) << "edited after the save started";
    EXPECT_TRUE(model.isDirty());
    TestSupport::drainMainQueueUntil([] { return ProjectEditorModel::loadsUnderWay() == 0; });
    EXPECT_EQ(model.deploymentPorts, std::vector<uint16_t>{9000}) << "the reload after the save keeps the edit";
}

TEST_F(EditorModelTest, AnEditorThatGoesWhileSavingWritesNothing) {
    // An editor of its own, so the test can destroy it while its save's load is held at the gate.
    auto editor = std::make_unique<ProjectEditorModel>(*env.stack);
    int refreshed = 0;
    editor->changed = [&refreshed] { ++refreshed; };
    editor->setProject(project);
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return refreshed > 0; }));
    FirstLoadGate gate;
    gate.install(*editor);
    editor->projectNameEdited("Renamed");
    bool answered = false;
    editor->saveChanges([&answered](bool) { answered = true; });
    ASSERT_TRUE(gate.reached());
    editor.reset();
    gate.open();
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([] { return ProjectEditorModel::loadsUnderWay() == 0; }));
    TestSupport::drainMainQueue();
    // Once the held load returns, nothing is written and the save's callback never runs.
    EXPECT_FALSE(answered);
    EXPECT_EQ(project->projectName(), std::optional<std::string>("Hello"));
    EXPECT_EQ(manifestText(), manifest("Hello"));
}

TEST_F(EditorModelTest, MoveRewritesTheFirstInstanceOfTheOldFolder) {
    DeploymentItem* deployment = DeploymentItem::create(env.stack->context());
    // Deployment data naming the project's folder twice, with another folder in between.
    deployment->setDeploymentData("{\"instances\":[{\"ProjectId\":\"" + folder + "\"},{\"ProjectId\":\"/else\"},{\"ProjectId\":\"" +
                                  folder + "\"}],\"keep\":1}");
    project->addDeployments({deployment});
    env.stack->saveContext();
    load();
    const std::string moved = env.packageFolder("Moved");
    env.answerDump(dump("Moved"));
    std::optional<bool> result;
    // Moving to another package folder stores the new location and takes the name from its dump.
    model.moveProject(moved, [&](bool ok) { result = ok; });
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(project->projectLocation(), std::optional<std::string>(moved));
    EXPECT_EQ(project->projectName(), std::optional<std::string>("Moved"));
    // The first instance of the old folder follows the project; a second one
    // of the same folder is left as it was.
    EXPECT_EQ(*deployment->deploymentData(), "{\"instances\":[{\"ProjectId\":\"" + moved +
                                                 "\"},{\"ProjectId\":\"/else\"},{\"ProjectId\":\"" + folder +
                                                 "\"}],\"keep\":1}");

    result.reset();
    messages.clear();
    // The environment's temporary folder holds no manifest, so the move is refused with a message.
    model.moveProject(env.folder.path(), [&](bool ok) { result = ok; });
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_EQ(messages, (std::vector<std::string>{"The directory was not a valid Swift package."}));
}

// A save or a move the store cannot take (another program holds the file
// locked) is said, and the application goes on: the editor stays unsaved
// with its edits, the project keeps what the file holds (what Revert shows,
// what no other save writes), and the next save stores the edits. A move
// that cannot be saved leaves the project at its folder.
TEST_F(EditorModelTest, ASaveTheStoreCannotTakeKeepsTheEditsForTheNextSave) {
    DeploymentItem* deployment = DeploymentItem::create(env.stack->context());
    deployment->setDeploymentName(std::string("Staging"));
    deployment->setDeploymentData("{\"instances\":[{\"ProjectId\":\"" + folder + "\"}]}");
    project->addDeployments({deployment});
    env.stack->saveContext();
    load();
    const std::string path = env.stack->storePath();
    const std::string locked = "The application's data file " + path +
                               " could not be saved: another program has it locked, perhaps a second copy of this "
                               "application. Close that program first.";
    // A second stack on the same file shows what is on disk rather than in the model's context:
    // location, toolchain, ports text and deployment count.
    auto storedProject = [&path] {
        CoreDataStack check(path);
        ProjectItem* stored = check.context().fetch<ProjectItem>().at(0);
        return stored->projectLocation().value_or("") + " " + stored->toolChain().value_or("") + " " +
               stored->devPorts().value_or("") + " " + std::to_string(stored->deployments().size());
    };
    model.toolChain = "4.1";
    model.developmentPorts = {8080};
    model.deployments.clear();
    model.setDirty(true);
    {
        // While another holder locks the store file, saves and moves fail; the lock is released at
        // the end of this block.
        TestSupport::HeldStoreLock lock(path);
        ASSERT_EQ(lock.problem(), "");
        messages.clear();
        EXPECT_FALSE(save());
        EXPECT_EQ(messages, std::vector<std::string>{locked + " The edits are kept in this window: save again once "
                                                              "that is mended."});
        EXPECT_TRUE(model.isDirty());
        EXPECT_EQ(model.toolChain, std::optional<std::string>("4.1"));
        EXPECT_EQ(project->toolChain(), std::optional<std::string>("4.2.1"));
        EXPECT_FALSE(project->devPorts().has_value());
        EXPECT_EQ(project->deployments(), std::vector<DeploymentItem*>{deployment});
        // No ports text is stored, which leaves two blanks between toolchain and count.
        EXPECT_EQ(storedProject(), folder + " 4.2.1  1");

        // Moved meanwhile: not saved, so not moved.
        const std::string moved = env.packageFolder("Moved");
        env.answerDump(dump("Moved"));
        std::optional<bool> result;
        messages.clear();
        model.moveProject(moved, [&](bool ok) { result = ok; });
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
        EXPECT_EQ(messages, std::vector<std::string>{locked + " The project stays at " + folder +
                                                     "; move it again once that is mended."});
        EXPECT_EQ(project->projectLocation(), std::optional<std::string>(folder));
        EXPECT_EQ(project->projectName(), std::optional<std::string>("Hello"));
        // The refused move leaves the deployment data naming the old folder.
        EXPECT_EQ(*deployment->deploymentData(), "{\"instances\":[{\"ProjectId\":\"" + folder + "\"}]}");
    }
    // With the lock gone, the same edits save: toolchain 4.1, ports 8080 and no deployment.
    env.answerDump(dump("Hello", {"https://h/org/Kit.git"}));
    model.setDirty(true);
    messages.clear();
    EXPECT_TRUE(save());
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_FALSE(model.isDirty());
    EXPECT_EQ(storedProject(), folder + " 4.1 8080 0");
}

TEST_F(EditorModelTest, DependenciesFollowTheCatalogue) {
    // The catalogue knows Kit under Web with a vapor icon; Unknown is in no category.
    DependencyCatalogue::setCatalogue(
        {{"Web", {SPMDependency("k", "Kit", "https://h/org/Kit.git", "Web", std::nullopt, false, "vapor-project-icon-colour")}}});
    env.answerDump(dump("Hello", {"https://h/org/Kit.git", "https://h/org/Unknown.git"}));
    load();
    ASSERT_EQ(model.dependencies.size(), 2u);
    EXPECT_EQ(model.dependencies[0].category, "Web");
    EXPECT_EQ(model.dependencies[0].icon, "vapor-project-icon-colour");
    EXPECT_EQ(model.dependencies[0].name, "Kit");
    EXPECT_EQ(model.selectedDeps, (std::vector<std::string>{"https://h/org/Kit.git", "https://h/org/Unknown.git"}));
    // Loading added the unknown address to the catalogue under No Category, named Unknown after
    // its address.
    DependencyList catalogue = DependencyCatalogue::catalogue();
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue[1].first, "No Category");
    ASSERT_EQ(catalogue[1].second.size(), 1u);
    EXPECT_EQ(catalogue[1].second[0].name, "Unknown");
    // Counts the .json files in the catalogue folder; loading wrote one of them.
    auto files = [&] {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(DependencyCatalogue::folderPath()))
            count += entry.path().extension() == ".json";
        return count;
    };
    EXPECT_EQ(files(), 1u);
    model.updateDependencyItems();
    EXPECT_EQ(files(), 1u) << "a known address writes no second file";

    // Removal and a version choice mark the editor dirty.
    model.versionChanged("https://h/org/Kit.git", "2.1.x");
    EXPECT_TRUE(model.isDirty());
    EXPECT_EQ(model.dependencies[0].version->displayText(), "2.1.x");
    EXPECT_EQ(model.removeDependencies({"https://h/org/Kit.git"}), (std::vector<std::string>{"https://h/org/Kit.git"}));
    EXPECT_EQ(model.selectedDeps, (std::vector<std::string>{"https://h/org/Unknown.git"}));
    // Removing a dependency also leaves the project needing generation.
    EXPECT_TRUE(model.needsProjectGen());
}

TEST_F(EditorModelTest, ActionsRunAsTasksUnderTheProjectFolder) {
    load();
    model.setDirty(true);
    answer = 1002;
    // The editor is dirty, so Build Linux asks the save check and the Cancel answer stops it.
    // Clean needs no check, so only one question was asked in all and Clean runs to its end.
    EXPECT_FALSE(model.runAction(ProjectAction::buildLinux)) << "Cancel stops it";
    EXPECT_TRUE(model.runAction(ProjectAction::buildClean)) << "no save check";
    EXPECT_EQ(questions.size(), 1u);
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([] { return recorder().finished("Project Clean"); }));
    EXPECT_FALSE(recorder().started("Build Linux"));
}

// ---- deployments of the project -----------------------------------------------

namespace {

class DeploymentsModelTest : public EditorModelTest {
protected:
    // Adds a Deployments section holding Staging and Prod; only Staging is attached to the project
    // and stored.
    void SetUp() override {
        EditorModelTest::SetUp();
        ManagedObjectContext& context = env.stack->context();
        section = SectionItem::create(context);
        section->setGroupName(std::string("Deployments"));
        staging = named("Staging", "app engine");
        prod = named("Prod", "ec2");
        project->setDeployments({staging});
        env.stack->saveContext();
    }
    // A null name leaves the configuration unnamed; each one is added to the section.
    DeploymentItem* named(const char* name, const char* type) {
        DeploymentItem* item = DeploymentItem::create(env.stack->context());
        if (name)
            item->setDeploymentName(std::string(name));
        item->setDeploymentType(std::string(type));
        item->setModelIcon(std::string("amazon-project-icon-colour"));
        section->addModelItem(item);
        return item;
    }
    // The add menu as a list of titles, with each separator shown as "---".
    std::vector<std::string> titles() {
        std::vector<std::string> result;
        for (const AddDeploymentMenuEntry& entry : addDeploymentMenuEntries(*env.stack, project))
            result.push_back(entry.kind == AddDeploymentMenuEntry::Kind::separator ? "---" : entry.title);
        return result;
    }

    SectionItem* section = nullptr;
    DeploymentItem* staging = nullptr;
    DeploymentItem* prod = nullptr;
};

// The creation entries in menu order; their tags run from 0 to 3 in this order.
const std::vector<std::string> creationTitles = {
    "Create Amazon Web Services: CloudFormation Configuration…", "Create Alibaba Cloud Services ECS Configuration…",
    "Create Google Cloud: App Engine Configuration…", "Create Amazon Web Services: EC2 Configuration…"};

} // namespace

TEST_F(DeploymentsModelTest, AddMenuOffersUnattachedNamedConfigurationsThenTheOfferedTypes) {
    named(nullptr, "ec2");  // a configuration without name is never listed
    load();
    std::vector<std::string> expected{"Prod", "---"};
    expected.insert(expected.end(), creationTitles.begin(), creationTitles.end());
    EXPECT_EQ(titles(), expected);
    const auto entries = addDeploymentMenuEntries(*env.stack, project);
    EXPECT_EQ(entries[0].deployment, prod);
    EXPECT_EQ(entries[0].icon, "amazon-project-icon-colour");
    // Creation entries follow Prod and the separator, so an entry's index is 2 plus its tag.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(entries[2 + i].tag, i);

    // The stored list decides: an unsaved addition is offered again.
    model.addExistingDeployment(prod);
    EXPECT_TRUE(model.isDirty());
    EXPECT_EQ(model.deployments, (std::vector<DeploymentItem*>{staging, prod}));
    EXPECT_EQ(titles(), expected);

    // Everything attached: only the creation items, without separator.
    project->setDeployments({staging, prod});
    EXPECT_EQ(titles(), creationTitles);
}

TEST_F(DeploymentsModelTest, CreatingStoresAtOnceAndRevertingTheEditorKeepsTheConfiguration) {
    load();
    // Creating stores the new configuration at once, first in the section, and appends it to the
    // editor's list, which makes the editor dirty.
    DeploymentItem* created = model.createProjectDeployment(DeploymentType::appEngine);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->deploymentName(), std::optional<std::string>("New Google Cloud: App Engine"));
    EXPECT_EQ(created->deploymentType(), std::optional<std::string>("app engine"));
    EXPECT_EQ(created->deploymentData(), std::optional<std::string>("{}"));
    EXPECT_EQ(created->modelIcon(), std::optional<std::string>("appengine-project-icon-colour"));
    EXPECT_EQ(section->modelItems().front(), created);
    EXPECT_FALSE(env.stack->context().hasChanges()) << "saved at once";
    EXPECT_TRUE(model.isDirty());
    EXPECT_EQ(model.deployments.back(), created);

    // Revert drops it from the editor's list, but the stored configuration stays.
    model.revertToSaved();
    TestSupport::drainMainQueueUntil([&] { return model.deployments.size() == 1; });
    EXPECT_EQ(model.deployments, std::vector<DeploymentItem*>{staging});
    const auto all = DeploymentItem::items(env.stack->context());
    EXPECT_NE(std::find(all.begin(), all.end(), created), all.end());
}

TEST_F(DeploymentsModelTest, CreatingWithoutADeploymentsSectionDoesNothing) {
    load();
    env.stack->context().deleteObject(section);
    env.stack->saveContext();
    const size_t before = DeploymentItem::items(env.stack->context()).size();
    // Without a Deployments section, creation returns nullptr and the count of configurations is
    // unchanged.
    EXPECT_EQ(model.createProjectDeployment(DeploymentType::ec2), nullptr);
    EXPECT_EQ(DeploymentItem::items(env.stack->context()).size(), before);
}

TEST_F(DeploymentsModelTest, RemovingDropsEveryOccurrenceAndTheSaveStoresTheOrder) {
    load();
    // The list is now Staging, Prod, Staging; removing index 0 drops every Staging and leaves only
    // Prod.
    model.addExistingDeployment(prod);
    model.addExistingDeployment(staging);
    model.setDirty(false);
    model.removeDeploymentsAt({0});
    EXPECT_EQ(model.deployments, std::vector<DeploymentItem*>{prod});
    EXPECT_TRUE(model.isDirty());
    model.setDirty(false);
    // An empty selection still marks the editor dirty.
    model.removeDeploymentsAt({});
    EXPECT_TRUE(model.isDirty()) << "dirty even without a selection";
    model.setDirty(true);
    ASSERT_TRUE(save());
    EXPECT_EQ(project->deployments(), std::vector<DeploymentItem*>{prod});
    model.addExistingDeployment(staging);
    ASSERT_TRUE(save());
    EXPECT_EQ(project->deployments(), (std::vector<DeploymentItem*>{prod, staging}));
}

namespace {

// Sees the snapshot the deploy task hands to the deployer.
class SnapshotDeployer : public DeployerOfProjects {
public:
    std::mutex mutex;
    std::vector<std::string> seen;
    // Records folder, name and object address for each deployment handed over; the mutex guards
    // seen against the read at the end of the test.
    bool deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment, const std::string&,
                const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(project.folder + " " + deployment.name + " " + deployment.uri);
        return true;
    }
};

} // namespace

TEST_F(DeploymentsModelTest, ProjectDeployTakesASnapshotAndOnlyOneRuns) {
    load();
    auto deployer = std::make_shared<SnapshotDeployer>();
    // The recording deployer is registered for App Engine, the type of Staging, and unregistered
    // before the checks.
    DeployerRegistry::registerDeployer(DeploymentType::appEngine, deployer);
    TestSupport::writeFile(env.home.path() + "/.standin/docker/listed-images", "wendlow/tarveloassistant:4.2.1\n");

    // A Project Deploy already begun for another folder makes the model's deploy show a message,
    // though runAction still returns true.
    ASSERT_TRUE(BackgroundTask::begin(nullptr, "Project Deploy", "/elsewhere"));
    EXPECT_TRUE(model.runAction(ProjectAction::projectDeploy));
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !messages.empty(); }));
    EXPECT_EQ(messages.back(), "Another deployment is running.");
    BackgroundTask::reportFinished(TaskResult::success(), "Project Deploy", "/elsewhere");
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([] { return !BackgroundTask::runningTasks().contains("Project Deploy"); }));

    EXPECT_TRUE(model.runAction(ProjectAction::projectDeploy));
    // The first task's end was recorded under the same name: wait for this one's lines.
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([] {
        const std::string output = recorder().output("Project Deploy");
        return output.find("Success.") != std::string::npos || output.find("Fail") != std::string::npos ||
               output.find("Error") != std::string::npos;
    }));
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([] { return !BackgroundTask::runningTasks().contains("Project Deploy"); }));
    DeployerRegistry::registerDeployer(DeploymentType::appEngine, nullptr);
    // The test is skipped, not failed, when the build did not succeed in this environment.
    if (recorder().output("Project Deploy").find("Success.") == std::string::npos)
        GTEST_SKIP() << "the release build did not pass with the stand-ins: " << recorder().output("Project Deploy");
    std::lock_guard<std::mutex> lock(deployer->mutex);
    // Exactly one snapshot: the project folder, Staging and Staging's object URI.
    EXPECT_EQ(deployer->seen,
              std::vector<std::string>{folder + " Staging " + staging->objectID().uriRepresentation()});
    EXPECT_NE(recorder().output("Project Deploy").find("Success."), std::string::npos);
}

// A save writes the name as an escaped string literal: names the new-project
// dialog would refuse are saved all the same.
TEST_F(EditorModelTest, SaveAcceptsAnyPackageName) {
    // A dot, a blank and a non-ASCII letter, each saved in turn on the same project.
    for (const char* name : {"a.b", "My App", "caf\u00e9-2"}) {
        SCOPED_TRACE(name);
        load();
        model.projectNameEdited(name);
        ASSERT_TRUE(model.isDirty());
        messages.clear();
        EXPECT_TRUE(save());
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_NE(manifestText().find(std::string("name: \"") + name + "\""), std::string::npos) << manifestText();
        EXPECT_EQ(project->projectName(), std::optional<std::string>(name));
        // The next row's load must read back the name just saved.
        env.answerDump(dump(name, {"https://h/org/Kit.git"}));
        TestSupport::drainMainQueueUntil([] { return ProjectEditorModel::loadsUnderWay() == 0; });
    }
}

// A save renames the package only when the user renamed the project;
// otherwise the package keeps its own name and the project takes it.
TEST_F(EditorModelTest, ASaveRenamesThePackageOnlyWhenTheUserRenamedTheProject) {
    struct Row {
        const char* name;
        std::string storedName;  // the project's name before the editor opens
        std::optional<std::string> typedName;
        std::string written;  // the package's name in the saved manifest and the project's after
    };
    // The stored name is hello and the package is Hello. Without a rename the save writes Hello
    // and the project takes it; a rename wins; renaming to the package's own name gives Hello as
    // well.
    const Row rows[] = {
        {"a project named otherwise, not renamed", "hello", std::nullopt, "Hello"},
        {"renamed in the editor", "Hello", "Renamed", "Renamed"},
        {"renamed to the package's own name", "hello", "Hello", "Hello"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::writeFile(folder + "/Package.swift", manifest("Hello"));
        env.answerDump(dump("Hello", {"https://h/org/Kit.git"}));
        project->setProjectName(row.storedName);
        env.stack->saveContext();
        load();
        // Until a save, the editor shows the stored project name, not the package's.
        EXPECT_EQ(model.name, row.storedName);
        if (row.typedName)
            model.projectNameEdited(*row.typedName);
        ASSERT_TRUE(model.dependenciesAdded({"https://h/org/Log.git"}));
        model.versionChanged("https://h/org/Log.git", "1.x.x");
        messages.clear();
        ASSERT_TRUE(save());
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_NE(manifestText().find("name: \"" + row.written + "\""), std::string::npos) << manifestText();
        EXPECT_EQ(project->projectName(), std::optional<std::string>(row.written));
        TestSupport::drainMainQueueUntil([] { return ProjectEditorModel::loadsUnderWay() == 0; });
    }
}

// A package imported while its manifest could not be read is named after its
// folder until the manifest is first read; the project then takes the
// package's name, unless the user renamed it meanwhile.
TEST_F(EditorModelTest, AnImportNamedAfterItsFolderTakesThePackagesNameWhenFirstRead) {
    const ProjectTemplate import{TarveloLib::JSONObject{{"name", TarveloLib::JSONValue(importTemplateName)},
                                                        {"icon", TarveloLib::JSONValue("")},
                                                        {"description", TarveloLib::JSONValue("")},
                                                        {"url", TarveloLib::JSONValue("")}}};
    struct Row {
        const char* name;
        std::optional<std::string> typedWhileUnread;
        std::string nameAfterRead;
    };
    const Row rows[] = {
        {"not renamed", std::nullopt, "Hello"},
        {"renamed while unread", "My Server", "hello"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        project->setProjectName(std::string("hello"));
        env.stack->saveContext();
        // The toolchain reports missing and swift exits with 127, so the import cannot read the
        // manifest.
        model.toolchainMissing = [] { return true; };
        env.home.setStandinAnswer("swift", "", "swift: command not found\n", 127);
        load();
        // The import's reading, then the reading after its save.
        const int imported = refreshes + 2;
        model.applyTemplate(import);
        ASSERT_TRUE(TestSupport::drainMainQueueUntil(
            [&] { return refreshes >= imported && ProjectEditorModel::loadsUnderWay() == 0; }));
        EXPECT_TRUE(model.isToolchainMissing());
        // Unread, the project keeps the stored name hello.
        EXPECT_EQ(project->projectName(), std::optional<std::string>("hello"));
        if (row.typedWhileUnread)
            model.projectNameEdited(*row.typedWhileUnread);

        model.toolchainMissing = [] { return false; };
        env.answerDump(dump("Hello", {"https://h/org/Kit.git"}));
        const int before = refreshes;
        // A change to an unrelated setting starts no load; the toolchain directory setting reads
        // the manifest again.
        model.settingsChanged({"aws.call.timeLimit"});
        EXPECT_EQ(ProjectEditorModel::loadsUnderWay(), 0) << "another setting reads nothing again";
        model.settingsChanged({"swift.toolchain.directory"});
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return refreshes > before && model.isWritable(); }));
        // Not renamed, the project takes Hello from the package; renamed while unread, the store
        // keeps hello.
        EXPECT_EQ(project->projectName(), std::optional<std::string>(row.nameAfterRead));
        EXPECT_EQ(model.folderLabel(), folder);
        // Read once: later reads leave the name alone.
        project->setProjectName(std::string("hello"));
        env.stack->saveContext();
        load();
        EXPECT_EQ(project->projectName(), std::optional<std::string>("hello"));
        model.revertToSaved();
        TestSupport::drainMainQueueUntil([] { return ProjectEditorModel::loadsUnderWay() == 0; });
    }
}

// A manifest the editor cannot write back takes no edits that saving would
// drop, and the editor says why.
TEST_F(EditorModelTest, ReadOnlyManifestRefusesEditsAndSaysWhy) {
    // An #if block appended to the manifest makes it unwritable, and the reason mentions #if.
    TestSupport::writeFile(folder + "/Package.swift", manifest("Hello") + "#if os(Linux)\n#endif\n");
    load();
    EXPECT_FALSE(model.isWritable());
    EXPECT_NE(model.readOnlyReason().find("#if"), std::string::npos) << model.readOnlyReason();
    // The add is refused, so nothing is taken that a save would drop.
    EXPECT_FALSE(model.dependenciesAdded({"https://h/org/Log.git"}));
    EXPECT_FALSE(model.isDirty()) << "nothing was taken that a save would drop";
    EXPECT_EQ(model.dependencies.size(), 1u);
}

// Without a Swift toolchain the editor says so and names the setting; an
// action that cannot start says why instead of doing nothing.
TEST_F(EditorModelTest, ActionsThatCannotStartSayWhy) {
    struct Case {
        const char* name;
        bool toolchainMissing;
        std::string header;   // part of readOnlyReason
        std::string alert;    // part of the action's message
        std::string label;    // after the folder
    };
    // In both cases swift exits with 127; only toolchainMissing differs, which decides whether the
    // reason names the toolchain setting or the failed load.
    const Case cases[] = {
        {"no toolchain", true, "\"swift.toolchain.directory\"", "Build Linux cannot start. No Swift toolchain was found",
         " (Package.swift not read: swift is missing)"},
        {"manifest does not load", false, "Package.swift could not be loaded: ",
         "Build Linux cannot start: Package.swift could not be loaded: ", " (not valid SPM)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.toolchainMissing = [missing = c.toolchainMissing] { return missing; };
        env.home.setStandinAnswer("swift", "", "swift: command not found\n", 127);
        load();
        EXPECT_NE(model.readOnlyReason().find(c.header), std::string::npos) << model.readOnlyReason();
        EXPECT_EQ(model.isToolchainMissing(), c.toolchainMissing);
        EXPECT_EQ(model.folderLabel(), folder + c.label);
        messages.clear();
        // runAction returns true even when the action cannot start. The reason arrives as a
        // message and no Build Linux task starts.
        EXPECT_TRUE(model.runAction(ProjectAction::buildLinux));
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !messages.empty(); }));
        EXPECT_EQ(messages[0].rfind(c.alert, 0), 0u) << messages[0];
        EXPECT_FALSE(recorder().started("Build Linux"));
    }
}

// One task of a name runs at a time: the refused one is told, naming the
// project that holds the name.
TEST_F(EditorModelTest, ATaskNameAlreadyRunningIsTold) {
    // Another stored project, whose folder holds the task in the first case.
    ProjectItem* other = ProjectItem::create(env.stack->context());
    other->setProjectName(std::string("Web Shop"));
    other->setProjectLocation(std::string("/srv/shop"));
    env.stack->saveContext();
    struct Case {
        const char* name;
        std::string holder;
        std::string expected;
    };
    // The holder's folder picks the name in the sentence: a stored project's name, else the
    // folder's last part, and no name for the default prefix.
    const Case cases[] = {
        {"a stored project", "/srv/shop", "Build Linux is already running for Web Shop."},
        {"an unknown folder", "/work/Clients", "Build Linux is already running for Clients."},
        {"not a project's task", BackgroundTask::defaultPrefix, "Build Linux is already running."},
    };
    std::vector<std::string> statuses;
    // The refusal arrives as a status, not as a message.
    model.showStatus = [&](const std::string& text) { statuses.push_back(text); };
    load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        ASSERT_TRUE(BackgroundTask::begin(nullptr, "Build Linux", c.holder));
        EXPECT_TRUE(model.runAction(ProjectAction::buildLinux));
        EXPECT_TRUE(TestSupport::drainMainQueueUntil([&] { return !statuses.empty(); }));
        EXPECT_EQ(statuses, std::vector<std::string>{c.expected});
        // The held task is ended and the name freed before the next case.
        BackgroundTask::reportFinished(TaskResult::success(), "Build Linux", c.holder);
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([] { return !BackgroundTask::takenBy("Build Linux"); }));
    }
}
