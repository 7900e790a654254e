// The Xcode project actions: regeneration against the swift stand-in, and
// the integration with a stand-in pbxtool and with the real one.
#include "BuildsTestSupport.h"

#include "TarveloLib/Dir.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unistd.h>

using namespace BuildsTesting;
using Tarvelo::TestSupport::readFile;
using Tarvelo::TestSupport::writeFile;

namespace {

// Fixture for the Xcode project actions: swift answers are chosen by subcommand, and pbxtool is a
// recording script that refuses to run unless an executable buildlinux sits in its working folder,
// then prints "integrated" and hands over to standin_answer. Because of that check, a pbxtool call
// that succeeds also shows the build script was written before pbxtool ran.
class XcodeTest : public BuildsTest {
protected:
    // The base SetUp runs first, before anything here uses home or override.
    void SetUp() override {
        BuildsTest::SetUp();
        installSwiftBySubcommand();
        // A stand-in pbxtool that also keeps what it found in its folder.
        home.installScript("pbxtool", "#!/bin/bash\nSTANDIN_TOOL=pbxtool . '" + TestSupport::standinsFolder() +
                                          "/lib/standin.sh'\nstandin_record \"$@\"\n"
                                          "[ -x buildlinux ] || { echo 'no buildlinux here'; exit 1; }\n"
                                          "echo 'integrated'\nstandin_answer\n");
        // Points the application at the installed script, so integrateXcodeProject runs it and not
        // a pbxtool found beside the application's executable.
        override("pbxtool.path", home.binFolder() + "/pbxtool");
    }

    // The exact text integration must write: the bash shebang, a blank line, the IMAGE_NAME
    // assignment, then the bundled buildlinux resource. For image "a/b" the file starts
    // "#!/bin/bash\n\nIMAGE_NAME=a/b\n"; the part before the image name is 11 + 1 + 1 + 11 = 24
    // characters, the prefix compared in the tests below.
    std::string expectedScript(const std::string& image) const {
        return "#!/bin/bash\n\nIMAGE_NAME=" + image + "\n" + buildlinuxResource();
    }
};

// One horizontal ellipsis code point, the character the task's first line ends with, not three
// dots.
const std::string xcodeEllipsis = "\u2026";

} // namespace

// Regeneration makes one swift call in the project folder and passes its output through as a task
// line between the heading and "Success."; a failing call fails the task and prints no "Success.".
TEST_F(XcodeTest, RegenerateXcodeProject) {
    // The answer key joins the two subcommand words that the recorded call is checked to carry
    // below.
    swiftAnswer("package_generate-xcodeproj", "generated: My Project.xcodeproj\n");
    // runTask hands the lambda the task's name and prefix; the action reports to that task, and
    // the TaskRun collects its lines, text, error and failure.
    TaskRun run = runTask("Regenerate Xcode Project",
                          [&](auto& name, auto& prefix) { package.regenerateXcodeProject(name, prefix); });
    EXPECT_FALSE(run.failed) << run.error;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Regenerating Xcode Project" + xcodeEllipsis,
                                                   "generated: My Project.xcodeproj", "Success."}));
    // Exactly one swift call: regeneration runs no other swift command first or after.
    const auto swift = calls("swift");
    ASSERT_EQ(swift.size(), 1u);
    EXPECT_EQ(swift[0].arguments, (std::vector<std::string>{"package", "generate-xcodeproj"}));
    EXPECT_EQ(swift[0].workingFolder, project);

    // Second answer: empty output, "no manifest" on standard error and exit status 1. The task
    // gets a new name so this run's lines stay apart from the first run's.
    swiftAnswer("package_generate-xcodeproj", "", "no manifest\n", 1);
    TaskRun failed = runTask("Regenerate Xcode Project 2",
                             [&](auto& name, auto& prefix) { package.regenerateXcodeProject(name, prefix); });
    EXPECT_TRUE(failed.failed);
    // A failed regeneration must not also claim success.
    EXPECT_EQ(failed.text.find("Success."), std::string::npos);
}

// With an Xcode project folder present, the task resolves dependencies once in the stock image,
// writes buildlinux and then runs pbxtool, in that order, since the pbxtool script refuses to run
// without buildlinux.
TEST_F(XcodeTest, IntegrateWithTheStandinPbxtool) {
    ::mkdir((project + "/My Project.xcodeproj").c_str(), 0755);
    TaskRun run = runTask("Integrate Xcode Project",
                          [&](auto& name, auto& prefix) { package.integrateXcodeProject(name, prefix); });
    EXPECT_FALSE(run.failed) << run.error << run.text;
    // "Using image" names the stock image because the project has no QVDockerfile of its own (see
    // IntegrateWithTheProjectImage); "integrated" is the pbxtool script's own output passed
    // through.
    const std::vector<std::string> expected{"Integrating Xcode Project" + xcodeEllipsis, "Using image " + stockImage,
                                            "integrated", "Success."};
    EXPECT_EQ(run.lines, expected);

    // One docker run only: the dependency resolve, with no other container step.
    const auto docker = calls("docker");
    ASSERT_EQ(docker.size(), 1u);
    EXPECT_EQ(docker[0].arguments, runWords(stockImage, {"swift", "package", "resolve"}, false));
    // pbxtool gets the subcommand "integrate" and the project folder's name relative to its
    // working folder, which is the project.
    const auto pbxtool = calls("pbxtool");
    ASSERT_EQ(pbxtool.size(), 1u);
    EXPECT_EQ(pbxtool[0].arguments, (std::vector<std::string>{"integrate", "My Project.xcodeproj"}));
    EXPECT_EQ(pbxtool[0].workingFolder, project);

    // The resolve's dependency folder exists afterwards; for toolchain 3.0 it is .packages_lin
    // instead (see IntegrationCases).
    EXPECT_TRUE(exists(project + "/.build_lin/checkouts"));
    EXPECT_EQ(readFile(project + "/buildlinux"), expectedScript(stockImage));
    // The first 24 characters are the fixed head that comes before the image name.
    EXPECT_EQ(readFile(project + "/buildlinux").substr(0, 24), "#!/bin/bash\n\nIMAGE_NAME=");
    // A script written fresh is readable, writable and executable by its owner only.
    EXPECT_EQ(modeOf(project + "/buildlinux"), 0700u);

    // A rewrite keeps the file's permissions.
    ::chmod((project + "/buildlinux").c_str(), 0750);
    // Integrated again after the mode was widened to 0750: the rewrite keeps 0750 instead of
    // setting 0700 again.
    TaskRun again = runTask("Integrate Xcode Project 2",
                            [&](auto& name, auto& prefix) { package.integrateXcodeProject(name, prefix); });
    EXPECT_FALSE(again.failed) << again.error;
    EXPECT_EQ(modeOf(project + "/buildlinux"), 0750u);
}

// Integration outcomes by row. Each row starts clean, with recorded calls, both dependency
// folders, buildlinux and the Xcode project folder removed, so every count below is the row's own.
TEST_F(XcodeTest, IntegrationCases) {
    // xcodeProject says whether an Xcode project folder is made; resolveFails and pbxtoolFails
    // make the docker run or pbxtool answer with failure; dependencyFolder must exist afterwards;
    // failed, script and pbxtoolCalls are the expected task failure, buildlinux presence and
    // pbxtool call count.
    struct Case {
        const char* name;
        ToolChainVersion toolChain;
        bool xcodeProject;
        bool resolveFails;
        bool pbxtoolFails;
        const char* dependencyFolder;
        bool failed;
        bool script;
        size_t pbxtoolCalls;
    };
    // Without an Xcode project the script is still written and the task does not fail, but pbxtool
    // is not called. A failed resolve writes no script; a failing pbxtool comes after the script
    // is written.
    const Case cases[] = {
        {"no Xcode project", ToolChainVersion::swift421, false, false, false, ".build_lin/checkouts", false, true, 0},
        {"toolchain 3.0 fetches into .packages_lin", ToolChainVersion::swift30, false, false, false,
         ".packages_lin", false, true, 0},
        {"failed resolve writes no script", ToolChainVersion::swift421, true, true, false, ".build_lin/checkouts",
         true, false, 0},
        {"pbxtool fails", ToolChainVersion::swift421, true, false, true, ".build_lin/checkouts", true, true, 1},
    };
    // Numbers the task names so each row's task has a name of its own.
    int n = 0;
    for (const Case& c : cases) {
        // The removal of home's .standin folder is what lets every row expect exactly one docker
        // call, whatever the rows before it made.
        SCOPED_TRACE(c.name);
        ::system(("rm -rf '" + home.path() + "/.standin' '" + project + "'/.build_lin '" + project +
                  "'/.packages_lin '" + project + "'/buildlinux '" + project + "/My Project.xcodeproj'")
                     .c_str());
        package.setToolChain(c.toolChain);
        // Only the rows with this folder reach pbxtool.
        if (c.xcodeProject)
            ::mkdir((project + "/My Project.xcodeproj").c_str(), 0755);
        // The docker run answers exit status 1 with "cannot resolve" on standard error; the
        // integration then writes no buildlinux, calls no pbxtool and ends with a "Failed: " line.
        if (c.resolveFails)
            dockerAnswer("run", "", "cannot resolve\n", 1);
        // pbxtool fails after its own check passed, so buildlinux is already written when the task
        // fails.
        if (c.pbxtoolFails)
            home.setStandinAnswer("pbxtool", "Could not open Xcode project file.\n", "", 1);
        TaskRun run = runTask("Integrate " + std::to_string(++n),
                              [&](auto& name, auto& prefix) { package.integrateXcodeProject(name, prefix); });
        EXPECT_EQ(run.failed, c.failed) << run.text;
        // No row prints "Success.": three rows fail, and the two without an Xcode project end
        // without it too, though they do not fail.
        EXPECT_EQ(run.text.find("Success."), std::string::npos);
        // The dependency folder is made before the resolve runs, so it exists even in the row
        // where the resolve fails.
        EXPECT_TRUE(exists(project + "/" + c.dependencyFolder));
        EXPECT_EQ(exists(project + "/buildlinux"), c.script);
        EXPECT_EQ(calls("pbxtool").size(), c.pbxtoolCalls);
        const auto docker = calls("docker");
        ASSERT_EQ(docker.size(), 1u);
        // Toolchain 3.0 asks for "fetch", later toolchains for "resolve"; the word is the last
        // argument of the docker run.
        EXPECT_EQ(docker[0].arguments.back(), c.toolChain == ToolChainVersion::swift30 ? "fetch" : "resolve");
        if (c.resolveFails) {
            // rfind with position 0 is a prefix test: the last line starts with "Failed: ".
            EXPECT_EQ(run.lines.back().rfind("Failed: ", 0), 0u);
        }
    }
}

// A "buildlinux" of the user's own (another script, or a link to one) is
// never written over or through; the task says so and the integration goes
// on. A script the application wrote before is written again.
TEST_F(XcodeTest, ABuildScriptOfTheUsersOwnIsLeftAlone) {
    // Does not start with the application's bash head, so it cannot be taken for a script the
    // application wrote.
    const std::string mine = "#!/bin/sh\nmake linux\n";
    struct Case {
        const char* name;
        // Puts the row's buildlinux in place, after the previous row's one is unlinked.
        std::function<void()> place;
        const char* kept;  // nullptr: written
    } cases[] = {
        {"the user's own script", [&] { writeFile(project + "/buildlinux", mine, 0755); },
         "is not the build script this application writes"},
        {"link to a script elsewhere",
         [&] {
             // A real target under scripts/, so the link resolves; the last check shows the target
             // was not written through the link.
             writeFile(project + "/scripts/linux.sh", mine, 0755);
             // A relative target, resolved from the project folder where buildlinux sits; ASSERT
             // here only leaves the lambda, not the test.
             ASSERT_EQ(::symlink("scripts/linux.sh", (project + "/buildlinux").c_str()), 0);
         },
         "is a link"},
        {"an earlier script of the application's",
         [&] { writeFile(project + "/buildlinux", "#!/bin/bash\n\nIMAGE_NAME=old/image\necho old\n", 0700); }, nullptr},
    };
    ::mkdir((project + "/My Project.xcodeproj").c_str(), 0755);
    // Numbers the task names so each run's task has a name of its own.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((project + "/buildlinux").c_str());
        // unlink removed only the link in the link row, so scripts/linux.sh keeps the user's text
        // for later rows.
        c.place();
        TaskRun run = runTask("Integrate " + std::to_string(++n),
                              [&](auto& name, auto& prefix) { package.integrateXcodeProject(name, prefix); });
        // A script left alone does not fail the task: the integration goes on through pbxtool to
        // "Success.".
        EXPECT_FALSE(run.failed) << run.error << run.text;
        EXPECT_TRUE(run.hasLine("Success.")) << run.text;
        // The application's earlier script, with its head and another image, is rewritten with the
        // current image.
        if (c.kept == nullptr) {
            EXPECT_EQ(readFile(project + "/buildlinux"), expectedScript(stockImage));
            continue;
        }
        // The task's line names the full path of buildlinux and the row's reason.
        EXPECT_TRUE(run.hasLine("The project's " + project + "/buildlinux " + c.kept +
                                ", so it is left as it is and the build script is not written."))
            << run.text;
        EXPECT_EQ(readFile(project + "/buildlinux"), mine);
        // In the first row scripts/linux.sh does not exist yet and readFile is expected to give ""
        // for it; in the link row the target still holds the user's text.
        EXPECT_EQ(readFile(project + "/scripts/linux.sh"), std::string(c.name) == "link to a script elsewhere" ? mine : "");
    }
}

// A script that begins as the application's but was edited below its head
// is written over only once its text is kept beside it, as the Dockerfiles
// are; the task names the copy. The application's own unchanged script and
// a text kept already add no copies.
TEST_F(XcodeTest, AnEditedBuildScriptIsKeptBeforeItIsWritten) {
    // The application's current script with one line added: its head matches, so it counts as the
    // application's, but its text differs from what would be written.
    const std::string edited = expectedScript(stockImage) + "echo 'and my own step'\n";
    // An older text in the application's form, different from edited, so a row that finds it in
    // buildlinux.orig must keep edited under another name.
    const std::string olderKept = "#!/bin/bash\n\nIMAGE_NAME=old/image\necho older\n";
    // keptIn "orig" expects the copy in buildlinux.orig itself; "dated" expects a new name that
    // begins "buildlinux.orig-" because buildlinux.orig already holds another text.
    struct Row {
        const char* name;
        bool integrateFirst;     // the application writes its script first
        const char* before;      // the script then placed; nullptr: none
        const char* origBefore;  // "buildlinux.orig" placed; nullptr: none
        const char* keptIn;      // "orig", "dated" or nullptr: no copy made
    };
    // The controls show no copy when there is no script, when the script is the application's own
    // unchanged text, and when buildlinux.orig already holds exactly the edited text.
    const Row rows[] = {
        {"none yet (control)", false, nullptr, nullptr, nullptr},
        {"the application's own, unchanged (control)", true, nullptr, nullptr, nullptr},
        {"edited below the head", false, edited.c_str(), nullptr, "orig"},
        {"edited after the application wrote it", true, edited.c_str(), nullptr, "orig"},
        {"edited, buildlinux.orig holds an older text", false, edited.c_str(), olderKept.c_str(), "dated"},
        {"edited, kept in buildlinux.orig already (control)", false, edited.c_str(), edited.c_str(), nullptr},
    };
    ::mkdir((project + "/My Project.xcodeproj").c_str(), 0755);
    int n = 0;
    // Runs one integration under a numbered task name; n is shared with the calls made inside the
    // loop.
    const auto integrate = [&] {
        return runTask("Integrate " + std::to_string(++n),
                       [&](auto& name, auto& prefix) { package.integrateXcodeProject(name, prefix); });
    };
    // Every file name in the project that starts with "buildlinux.orig": the plain copy and any
    // suffixed ones, sorted so two listings compare in order.
    const auto copies = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(project)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("buildlinux.orig", 0) == 0)
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // copies() returns its names before any is unlinked, so the directory is not changed while
        // it is read; each row starts with no copies and no buildlinux.
        for (const std::string& name : copies())
            ::unlink((project + "/" + name).c_str());
        ::unlink((project + "/buildlinux").c_str());
        // The application writes its own script first, so the text placed next replaces a script
        // it made.
        if (row.integrateFirst) {
            TaskRun first = integrate();
            ASSERT_FALSE(first.failed) << first.error << first.text;
        }
        // 0750 differs from the 0700 of a new script, so the mode check below shows the rewrite
        // kept the placed file's mode.
        if (row.before)
            writeFile(project + "/buildlinux", row.before, 0750);
        if (row.origBefore)
            writeFile(project + "/buildlinux.orig", row.origBefore, 0644);
        // Copies before the run; those made by the run are the difference.
        const std::vector<std::string> copiesBefore = copies();

        TaskRun run = integrate();
        EXPECT_FALSE(run.failed) << run.error << run.text;
        EXPECT_TRUE(run.hasLine("Success.")) << run.text;
        // In every row buildlinux ends as the application's current script, whatever was kept.
        EXPECT_EQ(readFile(project + "/buildlinux"), expectedScript(stockImage));
        if (row.before) {
            EXPECT_EQ(modeOf(project + "/buildlinux"), 0750u);  // kept
        }
        if (row.origBefore) {
            EXPECT_EQ(readFile(project + "/buildlinux.orig"), row.origBefore);  // never replaced
        }

        // Names present after the run but not before; a buildlinux.orig placed by the row is in
        // copiesBefore and does not count.
        std::vector<std::string> made;
        for (const std::string& name : copies())
            if (std::find(copiesBefore.begin(), copiesBefore.end(), name) == copiesBefore.end())
                made.push_back(name);
        // The controls make no copy and print no "kept in" line.
        if (!row.keptIn) {
            EXPECT_TRUE(made.empty()) << (made.empty() ? "" : made[0]);
            EXPECT_EQ(run.text.find("as it was is kept in"), std::string::npos) << run.text;
            continue;
        }
        // Exactly one copy is expected; with any other count the row's further checks are skipped,
        // since made[0] would be the wrong name or out of range.
        if (made.size() != 1u) {
            ADD_FAILURE() << made.size() << " copies made; task: " << run.text;
            continue;
        }
        if (std::string(row.keptIn) == "orig")
            EXPECT_EQ(made[0], "buildlinux.orig");
        else
            EXPECT_EQ(made[0].rfind("buildlinux.orig-", 0), 0u) << made[0];
        // The copy holds the edited text, not the older text kept before.
        EXPECT_EQ(readFile(project + "/" + made[0]), edited);
        EXPECT_TRUE(run.hasLine("buildlinux as it was is kept in " + made[0] + ".")) << run.text;

        // Integrated again: the application's own text is replaced by
        // itself, so no further copy.
        TaskRun again = integrate();
        EXPECT_FALSE(again.failed) << again.error;
        // One copy more than before the run: the one this row's run made, and none from the run
        // just now.
        EXPECT_EQ(copies().size(), copiesBefore.size() + 1);
    }
}

// A dependency folder that cannot be made is said in the task, which goes on.
TEST_F(XcodeTest, DependencyFolderThatCannotBeMadeIsSaid) {
    // A plain file at .build_lin makes .build_lin/checkouts impossible to create, since a part of
    // its path is not a folder.
    writeFile(project + "/.build_lin", "a file where the folder belongs\n");
    // The path as the printed message gives it, with its final "/"; the task line uses Dir's
    // resolved form of it.
    const std::string folder = project + "/.build_lin/checkouts/";
    // Standard output is captured to check the message printed beside the task's line.
    testing::internal::CaptureStdout();
    TaskRun run = runTask("Integrate Xcode Project",
                          [&](auto& name, auto& prefix) { package.integrateXcodeProject(name, prefix); });
    const std::string printed = testing::internal::GetCapturedStdout();
    // The folder that cannot be made does not fail the task.
    EXPECT_FALSE(run.failed) << run.error << run.text;
    ASSERT_GE(run.lines.size(), 2u) << run.text;
    EXPECT_EQ(run.lines[0], "Integrating Xcode Project" + xcodeEllipsis);
    // The second task line names the resolved path and why it could not be created.
    EXPECT_EQ(run.lines[1], "The folder " + TarveloLib::Dir(folder).resolvedPath() +
                                " could not be created: a part of its path is not a folder. Check the path.");
    // The printed message starts with "Could not create " and the unresolved path.
    EXPECT_EQ(printed.rfind("Could not create " + folder + ": ", 0), 0u) << printed;
    // The docker resolve still runs once.
    EXPECT_EQ(calls("docker").size(), 1u) << "the integration goes on";
    // The build script is still written.
    EXPECT_EQ(readFile(project + "/buildlinux"), expectedScript(stockImage));
}

TEST_F(XcodeTest, IntegrateWithTheProjectImage) {
    // A QVDockerfile in the project makes the integration use the project's own image instead of
    // the stock one.
    writeFile(project + "/QVDockerfile", "FROM base:1\n");
    ::mkdir((project + "/.build_lin").c_str(), 0755);
    ::mkdir((project + "/.build_lin/checkouts").c_str(), 0755);
    TaskRun run = runTask("Integrate Xcode Project",
                          [&](auto& name, auto& prefix) { package.integrateXcodeProject(name, prefix); });
    EXPECT_FALSE(run.failed) << run.error;
    // The script names the project's image, which is derived from the package's name.
    EXPECT_EQ(readFile(project + "/buildlinux"), expectedScript("tarveloassistant/my_project"));
}

TEST_F(XcodeTest, IntegrateWithTheRealPbxtool) {
    // PBXTOOL_EXECUTABLE comes from the build; the test is skipped when no executable file is
    // there.
    const std::string pbxtool = PBXTOOL_EXECUTABLE;
    if (::access(pbxtool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "pbxtool is not built at " << pbxtool;
    // The application finds pbxtool beside its own executable.
    Settings::removeOverride("pbxtool.path");
    // With the override removed, pbxtoolPath finds the built tool beside the application's
    // executable.
    EXPECT_EQ(pbxtoolPath(), pbxtool);

    package.setName("Tool");
    // The fixture project file is copied into Tool.xcodeproj, which matches the package name
    // "Tool" set just before.
    const std::string fixture = std::string(BUILDS_FIXTURES_DIR) + "/Tool.xcodeproj/project.pbxproj";
    writeFile(project + "/Tool.xcodeproj/project.pbxproj", readFile(fixture));
    TaskRun run = runTask("Integrate Xcode Project",
                          [&](auto& name, auto& prefix) { package.integrateXcodeProject(name, prefix); });
    EXPECT_FALSE(run.failed) << run.error << run.text;
    EXPECT_EQ(run.lines.back(), "Success.");
    const std::string written = readFile(project + "/Tool.xcodeproj/project.pbxproj");
    // The real tool rewrote the project file: it differs from the fixture and now holds a shell
    // script build phase that runs ./buildlinux.
    EXPECT_NE(written, readFile(fixture));
    EXPECT_NE(written.find("isa = PBXShellScriptBuildPhase;"), std::string::npos) << written;
    EXPECT_NE(written.find("shellScript = ./buildlinux;"), std::string::npos) << written;

    // The written script runs the Linux build in the image, in the project
    // folder, with the project's own words.
    const std::string script = readFile(project + "/buildlinux");
    // The written script's head carries the stock image name.
    ASSERT_EQ(script.rfind("#!/bin/bash\n\nIMAGE_NAME=" + stockImage + "\n", 0), 0u);
    const std::string output = folder.file("script-output");
    // Runs the script from the project folder with HOME set to the test home and PATH starting at
    // the recording tools' folder, so its docker call is recorded and not made; its output goes to
    // a file shown when the status is not 0.
    const int status = ::system(("cd '" + project + "' && HOME='" + home.path() + "' PATH='" +
                                 TestSupport::standinsFolder() + ":/usr/bin:/bin' ./buildlinux > '" + output +
                                 "' 2>&1")
                                    .c_str());
    EXPECT_EQ(status, 0) << readFile(output);
    const auto docker = calls("docker");
    // The first docker call is the integration's resolve; the second is the script's swift build
    // with DEBUG defined, in the project folder.
    ASSERT_EQ(docker.size(), 2u);
    EXPECT_EQ(docker[1].arguments, runWords(stockImage, {"swift", "build", "-Xswiftc", "-DDEBUG"}, false));
    EXPECT_EQ(docker[1].workingFolder, project);
}
