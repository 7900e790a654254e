// Local builds, cleans, tests and runs, and the Linux test and run actions,
// against the swift, swiftenv, docker and terminal stand-ins.
#include "BuildsTestSupport.h"

#include "platform/TerminalLauncher.h"

using namespace BuildsTesting;
using Tarvelo::TestSupport::readFile;
using Tarvelo::TestSupport::writeFile;

namespace {

class LocalBuildTest : public BuildsTest {
protected:
    void SetUp() override {
        BuildsTest::SetUp();
        installSwiftBySubcommand();
    }
};

// Task messages end in this single ellipsis character rather than three dots, so expected lines
// must be built with it.
const std::string localEllipsis = "\u2026";

// What the terminal stand-in receives for a program run in a window that
// stays open after the program ends.
std::vector<std::string> terminalWords(const std::vector<std::string>& command) {
    std::vector<std::string> words{"-e"};
    for (const std::string& word : Tarvelo::TerminalLauncher::holdingOpen(command))
        words.push_back(word);
    return words;
}

} // namespace

TEST_F(LocalBuildTest, BuildLocal) {
    home.setStandinAnswer("swiftenv", "4.2.1\n");
    // No status is given, so the build counts as passing even though it prints an error line. The
    // two "Compile COpenSSL" lines should vanish from the task output, while other compile lines
    // and the error line naming COpenSSL stay.
    swiftAnswer("build_-Xswiftc",
                "Compile COpenSSL a.c\nCompile Swift Module 'App' (1 sources)\nCompile COpenSSL b.c\n"
                "error: boom in COpenSSL\n");
    TaskRun run = runTask("Build Local", [&](auto& name, auto& prefix) { package.buildLocal(name, prefix); });
    EXPECT_FALSE(run.failed) << run.error;
    // "Using toolchain: 4.2.1" comes from the swiftenv answer with its newline dropped, and an
    // empty line follows it before the build output.
    const std::vector<std::string> expected{"Starting macOS build of " + project, "Using toolchain: 4.2.1", "",
                                            "Compile Swift Module 'App' (1 sources)", "error: boom in COpenSSL",
                                            "Success."};
    EXPECT_EQ(run.lines, expected);
    // swiftenv is asked once, with just "version", and swift is run once as "build -Xswiftc
    // -DDEBUG"; both run in the project folder.
    const auto swiftenv = calls("swiftenv");
    ASSERT_EQ(swiftenv.size(), 1u);
    EXPECT_EQ(swiftenv[0].arguments, (std::vector<std::string>{"version"}));
    EXPECT_EQ(swiftenv[0].workingFolder, project);
    const auto swift = calls("swift");
    ASSERT_EQ(swift.size(), 1u);
    EXPECT_EQ(swift[0].arguments, (std::vector<std::string>{"build", "-Xswiftc", "-DDEBUG"}));
    EXPECT_EQ(swift[0].workingFolder, project);
}

TEST_F(LocalBuildTest, BuildLocalWithoutSwiftenvAndWithAFailingBuild) {
    // With swiftenv missing, the toolchain line and the blank line after it drop out and the task
    // still succeeds.
    override("swift.swiftenv.path", home.path() + "/no-such-swiftenv");
    TaskRun run = runTask("Build Local", [&](auto& name, auto& prefix) { package.buildLocal(name, prefix); });
    EXPECT_FALSE(run.failed) << run.error;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Starting macOS build of " + project, "Success."}));

    // The override from above still holds, so the lines are the header, then the build's stdout
    // line, then a line starting "Error: " that carries the stderr text.
    swiftAnswer("build_-Xswiftc", "partial output\n", "linker failed\n", 1);
    TaskRun failed = runTask("Build Local 2", [&](auto& name, auto& prefix) { package.buildLocal(name, prefix); });
    EXPECT_TRUE(failed.failed);
    ASSERT_EQ(failed.lines.size(), 3u);
    EXPECT_EQ(failed.lines[1], "partial output");
    EXPECT_EQ(failed.lines[2].rfind("Error: ", 0), 0u);
    EXPECT_NE(failed.lines[2].find("linker failed"), std::string::npos);
}

TEST_F(LocalBuildTest, CleanLocalReportsFailedCommands) {
    // With default answers, clean runs three swift commands in a fixed order, checked below.
    TaskRun run = runTask("Project Clean", [&](auto& name, auto& prefix) { package.cleanLocal(name, prefix); });
    EXPECT_FALSE(run.failed) << run.error;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Cleaning local project" + localEllipsis, "Success."}));
    const auto swift = calls("swift");
    ASSERT_EQ(swift.size(), 3u);
    EXPECT_EQ(swift[0].arguments, (std::vector<std::string>{"build", "--clean=dist"}));
    EXPECT_EQ(swift[1].arguments, (std::vector<std::string>{"package", "clean"}));
    EXPECT_EQ(swift[2].arguments, (std::vector<std::string>{"package", "update"}));

    // The first and third commands fail. The output is the header plus one "Failed: <command>:
    // <stderr>" line for each failure, with no "Success.".
    swiftAnswer("build_--clean=dist", "", "unknown option\n", 1);
    swiftAnswer("package_update", "", "no network\n", 1);
    TaskRun failed = runTask("Project Clean 2", [&](auto& name, auto& prefix) { package.cleanLocal(name, prefix); });
    EXPECT_TRUE(failed.failed);
    ASSERT_EQ(failed.lines.size(), 3u) << failed.text;
    EXPECT_EQ(failed.lines[1].rfind("Failed: swift build --clean=dist: ", 0), 0u) << failed.lines[1];
    EXPECT_NE(failed.lines[1].find("unknown option"), std::string::npos);
    EXPECT_EQ(failed.lines[2].rfind("Failed: swift package update: ", 0), 0u) << failed.lines[2];
    // The 6 calls are 3 from each run, so the failing first command did not stop the other two.
    EXPECT_EQ(calls("swift").size(), 6u) << "every command runs";
}

// "Project Clean": the Linux half runs also after the local half failed;
// each failure is reported and the task fails when either half failed.
TEST_F(LocalBuildTest, ProjectCleanRunsBothHalves) {
    struct Case {
        const char* name;
        bool localFails;
        bool linuxFails;
    };
    // The four cases cover every combination of local and Linux failure.
    const Case cases[] = {
        {"both succeed", false, false},
        {"the local half fails", true, false},
        {"the Linux half fails", false, true},
        {"both fail", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        swiftAnswer("package_clean", "", "clean exploded\n", c.localFails ? 1 : 0);
        home.installScript("rm", c.linuxFails ? "#!/bin/sh\necho 'rm: cannot remove' >&2\nexit 1\n"
                                              : "#!/bin/sh\nexec /bin/rm \"$@\"\n");
        // Each pass gets its own numbered task name, from "Project Clean 1" to "Project Clean 4".
        TaskRun run = runTask("Project Clean " + std::to_string(++n),
                              [&](auto& name, auto& prefix) { package.cleanProject(name, prefix); });
        EXPECT_EQ(run.failed, c.localFails || c.linuxFails) << run.text;
        // The Linux cleaning message appears in every case, including after a local failure.
        EXPECT_NE(run.text.find("Cleaning Linux project" + localEllipsis), std::string::npos) << run.text;
        EXPECT_EQ(run.text.find("Failed: swift package clean") != std::string::npos, c.localFails) << run.text;
        EXPECT_EQ(run.text.find("cannot remove") != std::string::npos, c.linuxFails) << run.text;
        EXPECT_EQ(run.text.find("Success.") != std::string::npos, !c.localFails && !c.linuxFails) << run.text;
        // When both halves fail, the task's error still names the local failure.
        if (c.localFails && c.linuxFails) {
            EXPECT_NE(run.error.find("local clean failed"), std::string::npos) << run.error;
        }
    }
}

TEST_F(LocalBuildTest, RunLocalTestsFailsWhenTheTestsFail) {
    struct Case {
        const char* name;
        int status;
        bool failed;
    };
    const Case cases[] = {{"tests pass", 0, false}, {"tests fail", 1, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both statuses give the same output. Its stdout test-suite line and its stderr line must
        // appear either way, the COpenSSL compile line must not, and a line starting "Error: "
        // appears only for status 1.
        swiftAnswer("test_", "Compile COpenSSL x.c\nTest Suite 'All tests' ran\n", "a test failed\n", c.status);
        TaskRun run = runTask("Run Local Tests " + std::to_string(++n),
                              [&](auto& name, auto& prefix) { package.runLocalTests(name, prefix); });
        EXPECT_EQ(run.failed, c.failed) << run.text;
        EXPECT_NE(run.text.find("Test Suite 'All tests' ran\n"), std::string::npos);
        EXPECT_NE(run.text.find("a test failed"), std::string::npos);
        EXPECT_EQ(run.text.find("COpenSSL"), std::string::npos);
        EXPECT_EQ(run.text.find("Error: ") != std::string::npos, c.failed);
    }
    // The two passes give two calls; the first is checked to be a bare "swift test" in the project
    // folder.
    const auto swift = calls("swift");
    ASSERT_EQ(swift.size(), 2u);
    EXPECT_EQ(swift[0].arguments, (std::vector<std::string>{"test"}));
    EXPECT_EQ(swift[0].workingFolder, project);
}

TEST_F(LocalBuildTest, RunLocalStartsTheExecutableInATerminal) {
    package.setProducts({{"server", "executable", {"App"}, std::nullopt}});
    TaskRun run = runTask("Run Local", [&](auto& name, auto& prefix) { package.runLocal(name, prefix); });
    EXPECT_FALSE(run.failed) << run.error;
    // The terminal is started after the task reports, so the test waits for the call instead of
    // reading it at once.
    ASSERT_TRUE(waitForCalls("x-terminal-emulator", 1));
    const auto terminal = calls("x-terminal-emulator");
    EXPECT_EQ(terminal[0].arguments, terminalWords({".build/debug/server"})) << "the window stays open afterwards";
    EXPECT_EQ(terminal[0].workingFolder, project);

    // After a failed build no terminal is started.
    swiftAnswer("build_-Xswiftc", "", "failed\n", 1);
    TaskRun failed = runTask("Run Local 2", [&](auto& name, auto& prefix) { package.runLocal(name, prefix); });
    EXPECT_TRUE(failed.failed);
    // Pending main-queue work is run first, so a count still at 1 from the first run shows the
    // failed build started no terminal.
    TestSupport::drainMainQueue();
    EXPECT_EQ(calls("x-terminal-emulator").size(), 1u);

    // Without a terminal program the task fails and names it.
    swiftAnswer("build_-Xswiftc", "");
    override("terminal.emulator", "tarvelo-no-such-terminal");
    TaskRun missing = runTask("Run Local 3", [&](auto& name, auto& prefix) { package.runLocal(name, prefix); });
    EXPECT_TRUE(missing.failed);
    EXPECT_NE(missing.text.find("Failure: \"terminal.emulator\" is set to tarvelo-no-such-terminal"), std::string::npos)
        << missing.text;
}

TEST_F(LocalBuildTest, RunLinuxTests) {
    TaskRun run = runTask("Run Linux Tests", [&](auto& name, auto& prefix) { package.runLinuxTests(name, prefix); });
    EXPECT_FALSE(run.failed) << run.error;
    auto docker = calls("docker");
    ASSERT_EQ(docker.size(), 2u);
    // Linux tests run as two docker runs on the stock image: "swift package resolve", then "swift
    // test".
    EXPECT_EQ(docker[0].arguments, runWords(stockImage, {"swift", "package", "resolve"}, false));
    EXPECT_EQ(docker[1].arguments, runWords(stockImage, {"swift", "test"}, false));

    // A failing resolve runs no tests.
    dockerAnswer("run", "", "resolve failed\n", 1);
    TaskRun failed =
        runTask("Run Linux Tests 2", [&](auto& name, auto& prefix) { package.runLinuxTests(name, prefix); });
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(calls("docker").size(), 3u);
    EXPECT_EQ(failed.lines.back().rfind("Failed: ", 0), 0u);
}

TEST_F(LocalBuildTest, RunLinuxExeInATerminal) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, uint16_t>> ports;
        std::vector<std::string> extra;
    };
    // After "-t", each port pair (a, b) becomes "-p a:b". For example, {80, 8080} gives "80:8080",
    // and no ports leaves only "-t".
    const Case cases[] = {
        {"one port", {{8080, 8080}}, {"-t", "-p", "8080:8080"}},
        {"two ports", {{80, 8080}, {443, 8443}}, {"-t", "-p", "80:8080", "-p", "443:8443"}},
        {"no ports", {}, {"-t"}},
    };
    package.setProducts({{"server", "executable", {"App"}, std::nullopt}});
    // n counts the terminal calls so far. It rises after each run, so task names run from 0 while
    // waitForCalls waits for the n-th call, and terminal[n - 1] belongs to the current case.
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskRun run = runTask("Run Linux Exe " + std::to_string(n),
                              [&](auto& name, auto& prefix) { package.runLinuxExe(c.ports, name, prefix); });
        EXPECT_FALSE(run.failed) << run.error;
        ++n;
        ASSERT_TRUE(waitForCalls("x-terminal-emulator", n));
        const auto terminal = calls("x-terminal-emulator");
        // The expected terminal command is "docker" plus the run words for the built Linux
        // executable with the case's extra words; the whole command is then wrapped by
        // terminalWords.
        std::vector<std::string> command{"docker"};
        for (const std::string& word : runWords(stockImage, {".build_lin/debug/server"}, false, c.extra))
            command.push_back(word);
        EXPECT_EQ(terminal[n - 1].arguments, terminalWords(command));
        EXPECT_EQ(terminal[n - 1].workingFolder, project);
    }
}

TEST_F(LocalBuildTest, NamesWithShellCharactersStayOneWord) {
    // A folder and an executable name that a shell would act on.
    const std::string odd = folder.file("a b $(touch pwned) 'q' \"d\" `x`;");
    ::mkdir(odd.c_str(), 0755);
    package.setFolderPath(odd);
    package.setProducts({{"srv $(touch pwned2)", "executable", {"App"}, std::nullopt}});
    // project is pointed at the odd folder, so the working-folder checks compare against it.
    project = odd;
    TaskRun run = runTask("Run Linux Exe odd", [&](auto& name, auto& prefix) {
        package.runLinuxExe({{8080, 8080}}, name, prefix);
    });
    EXPECT_FALSE(run.failed) << run.error;
    ASSERT_TRUE(waitForCalls("x-terminal-emulator", 1));
    const auto docker = calls("docker");
    ASSERT_EQ(docker.size(), 2u);
    // The volume argument holds the folder path exactly as created, with no quoting or escaping
    // added.
    EXPECT_EQ(docker[0].arguments[1], "--volume=" + odd + ":/tarvelobuild");
    EXPECT_EQ(docker[0].workingFolder, odd);
    const auto terminal = calls("x-terminal-emulator");
    // The executable path reaches the terminal as a single last argument, unsplit and unquoted.
    EXPECT_EQ(terminal[0].arguments.back(), ".build_lin/debug/srv $(touch pwned2)");
    EXPECT_EQ(terminal[0].workingFolder, odd);
    // If any word had passed through a shell, the $(touch ...) parts would have created these
    // files in the odd folder or in home.
    EXPECT_FALSE(exists(odd + "/pwned"));
    EXPECT_FALSE(exists(odd + "/pwned2"));
    EXPECT_FALSE(exists(home.path() + "/pwned"));
}
