// What a login shell's start-up file prints (a greeting, a banner, output
// without end) against every reader of a login shell's answer: the PATH the
// commands get, the aws tool found on it, whether docker is there, a
// swiftlet's commit, the toolchain the manifests are evaluated with. Each
// reads only the answer itself; a start-up file that prints without end
// costs little memory and ends the calls with a sentence naming it.
#include "LimitTestSupport.h"

#include "aws/AWSClient.h"
#include "cloudformation/editor/SwiftletClone.h"
#include "package/Docker.h"
#include "platform/ToolchainLocator.h"
#include "support/TestSupport.h"
#include "tasks/ShellCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace Tarvelo;
using ::testing::HasSubstr;

namespace {

class StartupOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ShellCommand::forgetLoginShellPath();
        ToolchainLocator::registerSettings();
        // The tools on the PATH the start-up file sets: aws in the home's
        // bin, swift in a toolchain, git from the system; no docker.
        home.installScript("aws", "#!/bin/bash\necho 'aws-cli/2.15.0 Python/3.11 Linux'\n");
        std::filesystem::create_directories(home.path() + "/toolchain/usr/bin");
        TestSupport::writeFile(home.path() + "/toolchain/usr/bin/swift", "#!/bin/bash\nexit 0\n");
        std::filesystem::permissions(home.path() + "/toolchain/usr/bin/swift", std::filesystem::perms::owner_all);
        // A swiftlet's folder at its pinned commit.
        swiftlet = folder.file("swiftlet");
        std::filesystem::create_directories(swiftlet);
        TestSupport::writeFile(swiftlet + "/Package.swift", "// swift-tools-version:5.0\n");
        const std::string git = "git -C '" + swiftlet + "' -c user.name=t -c user.email=t@example.com ";
        EXPECT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -qm pinned").c_str()), 0);
        commit = TestSupport::readFile(swiftlet + "/.git/refs/heads/" + currentBranch());
        while (!commit.empty() && commit.back() == '\n')
            commit.pop_back();
    }
    void TearDown() override { ShellCommand::forgetLoginShellPath(); }

    std::string currentBranch() const {
        std::string head = TestSupport::readFile(swiftlet + "/.git/HEAD");
        head = head.substr(head.rfind('/') + 1);
        while (!head.empty() && head.back() == '\n')
            head.pop_back();
        return head;
    }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder{"tarvelo-startup-output"};
    std::string swiftlet;
    std::string commit;
};

} // namespace

TEST_F(StartupOutputTest, EveryReaderTakesOnlyTheAnswer) {
    const std::string banner = TestSupport::startupBanner(140 * 1024);
    TestSupport::writeFile(folder.file("banner.txt"), banner);
    struct Row {
        const char* name;
        std::string startup;  // what the start-up file runs after setting PATH
        bool endless;         // it prints without end
    };
    const std::vector<Row> rows = {
        {"a quiet start-up file", "", false},
        {"a greeting", "echo 'Welcome back'\n", false},
        {"a greeting without a line break", "printf 'Welcome back'\n", false},
        {"a greeting on standard error", "echo 'Welcome back' >&2\n", false},
        {"a 140 KB banner", "cat '" + folder.file("banner.txt") + "'\n", false},
        {"a start-up file that prints without end",
         "s=$(printf '%0500d' 0)\nwhile :; do echo \"Welcome back $s\"; done\n", true},
    };
    const std::string path = home.binFolder() + ":" + home.path() + "/toolchain/usr/bin:/usr/bin:/bin";
    const std::string profile = home.path() + "/.bash_profile";
    // A probe that keeps everything runs out here instead; the calls' own
    // limits keep such a row from hanging.
    TestSupport::ScopedSetting probeLimit("shell.path.timeLimit", "2");
    TestSupport::ScopedSetting dockerLimit("docker.call.timeLimit", "10");
    TestSupport::ScopedSetting gitLimit("cloudformation.swiftlet.git.timeLimit", "10");
    TestSupport::ScopedSetting awsLimit("aws.call.timeLimit", "10");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::writeFile(profile, "export PATH=\"" + path + "\"\n" + row.startup);
        ShellCommand::forgetLoginShellPath();
        const TestSupport::PeakMemoryGrowth growth;
        ::testing::internal::CaptureStdout();
        const std::string learned = ShellCommand::loginShellPath();
        const std::string problem = ShellCommand::loginStartupProblem();
        const std::string aws = AWS::awsToolPath();
        const bool docker = Docker::make()->isInstalled();
        const std::optional<std::string> pin = SwiftletClone::pinProblem("pinned", swiftlet, commit);
        const std::string toolchain = ToolchainLocator::toolchainDirectory(learned);
        ::testing::internal::GetCapturedStdout();
        const std::optional<long> grown = growth.kilobytes();

        EXPECT_FALSE(docker) << "docker is not on the PATH";
        if (!row.endless) {
            EXPECT_EQ(learned, path);
            EXPECT_EQ(problem, "");
            EXPECT_EQ(aws, home.binFolder() + "/aws");
            EXPECT_EQ(pin, std::nullopt);
            EXPECT_EQ(toolchain, home.path() + "/toolchain");
        } else {
            // The application's own PATH, and why, naming the file.
            EXPECT_EQ(learned, std::getenv("PATH"));
            EXPECT_THAT(problem, HasSubstr("The login shell's start-up file \"" + profile +
                                           "\" printed more than 1 MB when the application asked for the PATH"));
            EXPECT_EQ(aws, AWS::ownToolPath());
            EXPECT_THAT(pin.value_or(""), HasSubstr("The login shell's start-up file \"" + profile +
                                                    "\" printed more than 1 MB before git could start"));
        }
        ASSERT_TRUE(grown) << "the peak cannot be measured here";
        EXPECT_LT(*grown, 32 * 1024) << "kilobytes more at the peak";
    }
}
