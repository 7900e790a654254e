/*
 * Tests the folder set-up of a new project: the names its clone and template tasks take, cloning a
 * repository into the project folder and running a template command there, each giving back the
 * loaded package or null. The fixture begins a background task, runs the set-up on this thread
 * with the task's name and the project folder, then drains the main queue until the recorder has
 * seen the task end. Only then are the recorder's output and result complete for the checks to
 * read. Failures are checked by where each line lands in the task output and by how often the
 * error is said.
 */
#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "package/PackageLoader.h"
#include "projecteditor/ProjectFolderSetup.h"
#include "tasks/BackgroundTask.h"

#include <filesystem>
#include <sys/stat.h>

using namespace Tarvelo;
using namespace EditorTesting;

// The suffix is added unless the address already ends in lower-case ".git", so "App.GIT" becomes
// "App.GIT.git". The task name takes the last component of the address as given, without that
// suffix.
TEST(ProjectFolderSetupNames, SuffixAndTaskNames) {
    struct Row {
        const char* name;
        std::string address;
        std::string withSuffix;
        std::string taskName;
    };
    const Row rows[] = {
        {"without .git", "https://h/org/App", "https://h/org/App.git", "Cloning Repository App"},
        {"with .git", "https://h/org/App.git", "https://h/org/App.git", "Cloning Repository App.git"},
        {"upper-case GIT", "https://h/org/App.GIT", "https://h/org/App.GIT.git", "Cloning Repository App.GIT"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ProjectFolderSetup::addressWithSuffix(row.address), row.withSuffix);
        EXPECT_EQ(ProjectFolderSetup::cloneTaskName(row.address), row.taskName);
    }
    EXPECT_EQ(ProjectFolderSetup::templateTaskName("Vapor"), "Creating Template Vapor");
}

namespace {

// Each test gets its own environment with an empty "project" folder made in SetUp. env is declared
// before project, so it exists when project is computed from it.
class FolderSetupTest : public ::testing::Test {
protected:
    // Runs the work as the task `name` on this thread and waits for its end.
    template <class Work>
    std::unique_ptr<SwiftPackage> asTask(const std::string& name, Work work) {
        EXPECT_TRUE(BackgroundTask::begin(nullptr, name, project));
        // The work gets the task's name and, as its prefix, the project folder the task was begun
        // with.
        std::unique_ptr<SwiftPackage> package = work(name, project);
        // The recorder sees the task's end only once the main queue has run, so reading the result
        // before this could find nothing.
        EXPECT_TRUE(TestSupport::drainMainQueueUntil([&] { return recorder().finished(name); }));
        return package;
    }
    // Wraps loadPackage, so the dump a test gives env.answerDump decides the package that is read.
    PackageLoaderFunction loader = [](const std::string& folder, ToolChainVersion toolChain) {
        return loadPackage(folder, toolChain);
    };
    EditorEnvironment env;
    std::string project = env.folder.file("project");
    void SetUp() override { ::mkdir(project.c_str(), 0755); }
};

} // namespace

TEST_F(FolderSetupTest, ClonesATemplateIntoTheFolderAndDetachesIt) {
    const std::string address =
        bareRepository(env.folder.path(), "template", {{"Package.swift", manifest("Template")}, {"README.md", "hi"}});
    // A stray file in the otherwise empty folder: the clone still goes ahead, and the file is gone
    // afterwards.
    TestSupport::writeFile(project + "/.DS_Store", "finder");
    env.answerDump(dump("Template"));
    std::unique_ptr<SwiftPackage> package = asTask("Cloning Repository template.git", [&](auto& name, auto& prefix) {
        return ProjectFolderSetup::cloneRepository(project, address, true, name, prefix, loader);
    });
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->name(), "Template");
    EXPECT_EQ(recorder().result("Cloning Repository template.git"), "success");
    EXPECT_TRUE(std::filesystem::exists(project + "/README.md"));
    EXPECT_FALSE(std::filesystem::exists(project + "/.DS_Store"));
    // With the third argument true the remote is dropped, so .git/config names no origin.
    EXPECT_EQ(TestSupport::readFile(project + "/.git/config").find("origin"), std::string::npos);
}

TEST_F(FolderSetupTest, CloneWithoutPackageFails) {
    const std::string address = bareRepository(env.folder.path(), "nopackage", {{"README.md", "hi"}});
    std::unique_ptr<SwiftPackage> package = asTask("Cloning Repository nopackage", [&](auto& name, auto& prefix) {
        return ProjectFolderSetup::cloneRepository(project, address, false, name, prefix, loader);
    });
    EXPECT_EQ(package, nullptr);
    // The result carries an empty message. Why it failed is told only in the output, by the
    // not-a-package line naming the folder.
    EXPECT_EQ(recorder().result("Cloning Repository nopackage"), "failure: ");
    EXPECT_NE(recorder().output("Cloning Repository nopackage").find(ProjectFolderSetup::notAPackageLine(project)),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(project + "/README.md")) << "the clone stays";
}

// A failed clone shows git's own lines in the task, before the failure
// line and the task's end (git writes them on standard error), without the
// line the failure line repeats: the error is said once. A refusal that ran
// no git has its sentence alone.
TEST_F(FolderSetupTest, FailedCloneReportsGitsError) {
    struct Row {
        const char* name;
        std::string address;
        std::string gitsWords;  // how git's lines begin, before the failure line; "" : none
        std::string failure;    // the failure line
    };
    // A path under the test folder that is never made, so git finds no repository there.
    const std::string missing = env.folder.file("missing.git");
    const Row rows[] = {
        {"missing repository", "file://" + missing,
         "Cloning into '.'...\n",
         "git clone failed: fatal: '" + missing + "' does not appear to be a git repository"},
        {"an option for an address", "--upload-pack=touch " + env.folder.file("owned") + ".git", "",
         "git clone failed: The repository address --upload-pack=touch " + env.folder.file("owned") +
             ".git is not an https, ssh or file URL."},
        {"an unauthenticated address", "git://example.invalid/r.git", "",
         "git clone failed: The repository address git://example.invalid/r.git was refused: a git:// address is not "
         "authenticated, so anyone on the way could change what is fetched."},
        {"a scheme in capitals", "FILE://" + missing, "Cloning into '.'...\n",
         "git clone failed: fatal: '" + missing + "' does not appear to be a git repository"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A numbered task for each row keeps one row's recorded lines apart from the next.
        const std::string task = "Cloning Repository failing " + std::to_string(++n);
        std::unique_ptr<SwiftPackage> package = asTask(task, [&](auto& name, auto& prefix) {
            return ProjectFolderSetup::cloneRepository(project, row.address, false, name, prefix, loader);
        });
        EXPECT_EQ(package, nullptr);
        const std::string output = recorder().output(task);
        // git's lines first (those named, and whatever else git wrote), the
        // failure line last.
        EXPECT_EQ(output.rfind(row.gitsWords, 0), 0u) << output;
        // Guards the substr below: a shorter output would put its start before the output's
        // beginning.
        ASSERT_GE(output.size(), row.gitsWords.size() + row.failure.size() + 1) << output;
        EXPECT_EQ(output.substr(output.size() - row.failure.size() - 1), row.failure + "\n") << output;
        // The first "git clone failed" is the failure line itself, so no earlier line repeats that
        // head.
        EXPECT_EQ(output.find("git clone failed"), output.size() - row.failure.size() - 1) << output;
        const std::string cause = row.failure.substr(std::string("git clone failed: ").size());
        // Equal first and last positions mean the cause is in the output exactly once, since the
        // failure line checked above holds it.
        EXPECT_EQ(output.find(cause), output.rfind(cause)) << "said twice: " << output;
        // The result is "failure: " followed by the cause alone, without the "git clone failed: "
        // head.
        EXPECT_EQ(recorder().result(task).rfind("failure: ", 0), 0u);
        EXPECT_EQ(recorder().result(task).substr(std::string("failure: ").size()),
                  row.failure.substr(std::string("git clone failed: ").size()));
    }
    // The address that begins with an option is refused before any git runs, so the command it
    // carries never makes this file.
    EXPECT_FALSE(std::filesystem::exists(env.folder.file("owned")));
}

// A template command that fails says its error once: its other words, then
// the one failure line with the error.
TEST_F(FolderSetupTest, AFailingTemplateCommandSaysItsErrorOnce) {
    // The script writes two lines to standard error and exits with 2. The last of them is the
    // error the task must report once.
    env.home.installScript("brokentemplate",
                           "#!/bin/bash\necho 'preparing' >&2\necho 'error: the template is broken' >&2\nexit 2\n");
    const std::string task = "Creating Template Broken";
    EXPECT_EQ(asTask(task, [&](auto& name, auto& prefix) {
                  // The final argument tells the set-up that swift is present, so the command
                  // itself runs.
                  return ProjectFolderSetup::runTemplateCommand(project, {"brokentemplate"}, name, prefix, loader,
                                                                [] { return false; });
              }),
              nullptr);
    const std::string output = recorder().output(task);
    const std::string cause = "error: the template is broken";
    ASSERT_NE(output.find(cause), std::string::npos) << output;
    EXPECT_EQ(output.find(cause), output.rfind(cause)) << "said twice: " << output;
    EXPECT_NE(output.find("preparing\n"), std::string::npos) << output;
    // Both sides are npos when no "git clone failed: " line appears. Otherwise they agree only if
    // the first such head starts the last full failure line holding the cause.
    EXPECT_EQ(output.rfind("git clone failed: " + cause, output.size()), output.find("git clone failed: ")) << output;
    EXPECT_EQ(recorder().result(task).rfind("failure: " + cause, 0), 0u) << recorder().result(task);
}

TEST_F(FolderSetupTest, TemplateCommandRunsInTheFolder) {
    env.answerDump(dump("Made"));
    // The script writes its first argument as Package.swift in its working folder and prints that
    // folder. The checks below thus prove the command ran inside the project and was given its
    // argument.
    env.home.installScript("maketemplate", "#!/bin/bash\nprintf '%s' \"$1\" > Package.swift\necho made in $(pwd)\n");
    std::unique_ptr<SwiftPackage> package = asTask("Creating Template Made", [&](auto& name, auto& prefix) {
        return ProjectFolderSetup::runTemplateCommand(project, {"maketemplate", "// swift-tools-version:4.0\n"}, name,
                                                      prefix, loader);
    });
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(TestSupport::readFile(project + "/Package.swift"), "// swift-tools-version:4.0\n");
    EXPECT_NE(recorder().output("Creating Template Made").find("made in " + project), std::string::npos);
}

// Without swift a new project's set-up says once, in its failure line, that
// the toolchain is missing and names the setting, instead of passing on the
// shell's "command not found": a clone still lands in the folder, a template
// command does not run.
TEST_F(FolderSetupTest, MissingSwiftIsNamedWithItsSetting) {
    const std::string address = bareRepository(env.folder.path(), "swiftless", {{"Package.swift", manifest("App")}});
    env.home.installScript("maketemplate", "#!/bin/bash\ntouch ran\n");
    env.home.setStandinAnswer("swift", "", "swift: command not found\n", 127);
    // Makes the set-up take the toolchain as missing whatever is installed.
    const ProjectFolderSetup::SwiftMissingCheck missing = [] { return true; };
    struct Row {
        const char* name;
        std::function<std::unique_ptr<SwiftPackage>(const std::string&, const std::string&)> work;
        const char* fileLeft;
        const char* fileNotMade;
    };
    const Row rows[] = {
        {"Cloning Repository swiftless",
         [&](const std::string& name, const std::string& prefix) {
             return ProjectFolderSetup::cloneRepository(project, address, true, name, prefix, loader, missing);
         },
         "Package.swift", "ran"},
        {"Creating Template Swiftless",
         [&](const std::string& name, const std::string& prefix) {
             return ProjectFolderSetup::runTemplateCommand(project, {"maketemplate"}, name, prefix, loader, missing);
         },
         nullptr, "ran"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty folder, because the clone row leaves its files behind.
        std::filesystem::remove_all(project);
        ::mkdir(project.c_str(), 0755);
        EXPECT_EQ(asTask(row.name, row.work), nullptr);
        // Said once: by the failure line alone, not also by a line before it.
        const std::string output = recorder().output(row.name);
        EXPECT_EQ(output.find("No Swift toolchain was found"), std::string::npos) << output;
        EXPECT_EQ(output.find("git clone failed"), std::string::npos) << output;
        EXPECT_EQ(output.find("command not found"), std::string::npos) << output;
        const std::string result = recorder().result(row.name);
        EXPECT_EQ(result.rfind("failure: No Swift toolchain was found", 0), 0u) << result;
        // The result names the setting to change, in quotes.
        EXPECT_NE(result.find("\"swift.toolchain.directory\""), std::string::npos) << result;
        if (row.fileLeft) {
            EXPECT_TRUE(std::filesystem::exists(project + "/" + row.fileLeft));
        }
        // A clone still lands before the failure, but the template script, which would touch
        // "ran", is never started.
        EXPECT_FALSE(std::filesystem::exists(project + "/" + row.fileNotMade));
    }
}
