// Shared parts of the build action tests: a temporary HOME with the
// stand-ins, a project folder, settings pointing at the stand-ins, and a
// runner that starts one action as a background task and collects its lines
// and result.
#pragma once

#include "package/PackageBuilds.h"
#include "package/Swift4Package.h"
#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"
#include "support/TestSupport.h"
#include "support/TaskRunSupport.h"
#include "tasks/BackgroundTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace BuildsTesting {

using namespace Tarvelo;

using TestSupport::splitLines;
using TestSupport::TaskLines;
using TestSupport::TaskRun;

// Fixture that every build test here derives from. SetUp builds a fresh project and points the
// settings at the scripts in the standins folder. TearDown removes each override that override()
// recorded, so no setting outlives its test.
class BuildsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ToolchainLocator::registerSettings();
        // The folder name holds a space, so every expected path and "--volume=" word in the tests
        // carries that space too.
        project = folder.file("My Project");
        // The manifest holds only the tools-version line. Tests that need a web framework or other
        // content rewrite it.
        TestSupport::writeFile(project + "/Package.swift", "// swift-tools-version:4.0\n");
        toolchain = folder.file("toolchain");
        ::mkdir(toolchain.c_str(), 0755);
        const std::string standins = TestSupport::standinsFolder();
        override("swift.toolchain.directory", toolchain);
        override("swift.swiftenv.path", standins + "/swiftenv");
        override("terminal.emulator", standins + "/x-terminal-emulator");
        override("workspace.open.command", standins + "/xdg-open");
        // Defaults go to a file inside the temporary HOME. InstallPromptFlagIsKept reads
        // "defaults.json" there to see what was stored.
        override("userdefaults.path", home.path() + "/defaults.json");
        package.setFolderPath(project);
        package.setName("My Project");
        package.setToolChain(ToolChainVersion::swift421);
    }
    // Only names recorded by override() are removed. A setting set directly through
    // Settings::setOverride would survive into the next test.
    void TearDown() override {
        for (const std::string& name : overridden)
            Settings::removeOverride(name);
    }

    // Every setting must go through here to be undone in TearDown. Setting the same name twice
    // records it twice, and TearDown then removes it twice.
    void override(const std::string& name, const std::string& value) {
        Settings::setOverride(name, value);
        overridden.push_back(name);
    }

    // The answer of one docker subcommand ("run", "build", "-v", ...).
    void dockerAnswer(const std::string& subcommand, const std::string& out, const std::string& err = "",
                      int status = 0) const {
        // Answers live in one folder per subcommand, and each call rewrites all three files. A
        // later answer for "-v" therefore replaces an earlier one within a test.
        const std::string dir = home.path() + "/.standin/docker/" + subcommand;
        TestSupport::writeFile(dir + "/stdout", out);
        TestSupport::writeFile(dir + "/stderr", err);
        TestSupport::writeFile(dir + "/status", std::to_string(status));
    }
    // Replaces the whole listing file. hasImageWithNamed is then judged against these lines, one
    // "repository:tag" per line.
    void setListedImages(const std::string& listing) const {
        TestSupport::writeFile(home.path() + "/.standin/docker/listed-images", listing);
    }
    std::string listedImages() const { return TestSupport::readFile(home.path() + "/.standin/docker/listed-images"); }

    // The recorded calls of the tool, in the order they were made. The list accumulates over the
    // whole test, across loop cases.
    std::vector<TestSupport::StandinCall> calls(const std::string& tool) const { return home.standinCalls(tool); }
    // Waits until the tool has recorded n calls completely (the working
    // folder is written last).
    bool waitForCalls(const std::string& tool, size_t n) const {
        // n must be at least 1. Element n-1 is read only after the size check, and an empty
        // working folder means that call is still being recorded.
        return TestSupport::waitUntil([&] {
            const auto recorded = calls(tool);
            return recorded.size() >= n && !recorded[n - 1].workingFolder.empty();
        });
    }

    // Installs a "swift" whose answer depends on its first two words: the
    // files under $HOME/.standin/swift/answers/<word1>_<word2>/ (stdout,
    // stderr, status), else the tool-wide ones.
    void installSwiftBySubcommand() const {
        // The script records its arguments, then looks for answers/<$1>_<$2>. For "swift package
        // update" that is answers/package_update. It prints what is there and exits with the
        // stored status, or 0 when there is no status file. Otherwise it falls back to the
        // tool-wide answer.
        home.installScript("swift", "#!/bin/bash\nSTANDIN_TOOL=swift . '" + TestSupport::standinsFolder() +
                                        "/lib/standin.sh'\nstandin_record \"$@\"\n"
                                        "dir=\"$standin_dir/answers/${1}_${2}\"\n"
                                        "if [ -d \"$dir\" ]; then\n"
                                        "  [ -f \"$dir/stdout\" ] && cat \"$dir/stdout\"\n"
                                        "  [ -f \"$dir/stderr\" ] && cat \"$dir/stderr\" >&2\n"
                                        "  exit \"$(cat \"$dir/status\" 2>/dev/null || echo 0)\"\n"
                                        "fi\nstandin_answer\n");
    }
    void swiftAnswer(const std::string& words, const std::string& out, const std::string& err = "",
                     int status = 0) const {
        // The words must already be joined as the script expects them, for example
        // "package_update" for "swift package update".
        const std::string dir = home.path() + "/.standin/swift/answers/" + words;
        TestSupport::writeFile(dir + "/stdout", out);
        TestSupport::writeFile(dir + "/stderr", err);
        TestSupport::writeFile(dir + "/status", std::to_string(status));
    }

    // Runs the work as the task `name` (prefix: the project folder) and
    // waits for its end, and for the work itself to return, before the
    // fixture's package goes away.
    TaskRun runTask(const std::string& name, const std::function<void(const std::string&, const std::string&)>& work) {
        // The work gets at most 60 seconds. The fixture's project folder is the prefix passed to
        // it.
        return TestSupport::runTask(name, project, work, std::chrono::seconds(60));
    }

    // Five mounts in a fixed order. The project goes to /tarvelobuild, and the four Linux-only
    // state paths are placed over their usual names inside it. The tests compare whole word lists,
    // so the order counts.
    static std::vector<std::string> volumes(const std::string& folder) {
        return {"--volume=" + folder + ":/tarvelobuild",
                "--volume=" + folder + "/.packages_lin:/tarvelobuild/Packages",
                "--volume=" + folder + "/.build_lin:/tarvelobuild/.build",
                "--volume=" + folder + "/.package_lin.pins:/tarvelobuild/Package.pins",
                "--volume=" + folder + "/.package_lin.resolved:/tarvelobuild/Package.resolved"};
    }
    // The expected "docker run" words.
    std::vector<std::string> runWords(const std::string& image, const std::vector<std::string>& command,
                                      bool projectImage, const std::vector<std::string>& extra = {}) const {
        // For the stock image and {"swift", "package", "update"} this yields 12 words: "run", the
        // five volumes, "--workdir=/tarvelobuild", "--rm", the image and the three command words.
        // A project image adds "--pull=never" before any extra words.
        std::vector<std::string> words{"run"};
        for (const std::string& volume : volumes(project))
            words.push_back(volume);
        words.push_back("--workdir=/tarvelobuild");
        words.push_back("--rm");
        if (projectImage)
            words.push_back("--pull=never");
        words.insert(words.end(), extra.begin(), extra.end());
        words.push_back(image);
        words.insert(words.end(), command.begin(), command.end());
        return words;
    }

    // The result holds the permission and special bits only, for example 0700 for a private
    // folder. It is 0 when stat fails, and stat follows links.
    static unsigned modeOf(const std::string& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return 0;
        return info.st_mode & 07777;
    }
    // lstat is used, so a link counts as existing even when its target does not exist.
    static bool exists(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }

    // A temporary HOME holding the scripts, their recorded calls and their answers.
    TestSupport::TestHome home;
    // The main queue only runs when a test drains it, as with drainMainQueueUntil.
    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TemporaryFolder folder;
    // Full path of "My Project" inside the temporary folder.
    std::string project;
    std::string toolchain;
    // Set up in SetUp with the project folder, the name "My Project" and toolchain 4.2.1.
    Swift4Package package;
    // Names handed to override(), for TearDown.
    std::vector<std::string> overridden;
};

// The image that runWords and the expected task lines name when no project image is built.
inline const std::string stockImage = "wendlow/tarveloassistant:4.2.1";

} // namespace BuildsTesting
