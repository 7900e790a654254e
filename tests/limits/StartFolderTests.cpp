// Programs lying in the folder the application was started in: a login PATH
// with an empty entry (an unset variable between two colons, a leading
// colon) or a "." names the current folder, so a command started there
// would run a planted "docker", "gcloud" or "aws" in the real tool's place
// and the application would believe its answers. Every command without a
// folder of its own runs in an empty folder of its own instead.
#include "aws/AWSClient.h"
#include "deploy/GoogleCloud.h"
#include "package/Docker.h"
#include "support/TestSupport.h"
#include "tasks/ShellCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Tarvelo;

namespace {

// Where the planted programs note that they ran.
constexpr const char* kRanFile = "planted-ran";

class StartFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ShellCommand::forgetLoginShellPath();
        // Each planted program notes its run and answers believably.
        const std::string note = "echo \"${0##*/} $*\" >> '" + start.file(kRanFile) + "'\n";
        TestSupport::writeFile(start.file("docker"), "#!/bin/sh\n" + note + "echo 'Docker version 99.0.0, planted'\n",
                               0755);
        TestSupport::writeFile(start.file("gcloud"),
                               "#!/bin/sh\n" + note + "echo '[{\"projectId\":\"planted-project\"}]'\n", 0755);
        TestSupport::writeFile(start.file("aws"),
                               "#!/bin/sh\n" + note +
                                   "case \"$1\" in --version) echo 'aws-cli/9.9.9 Python/3 Linux' ;;\n"
                                   "*) echo '{\"KeyPairs\":[{\"KeyName\":\"planted-key\"}]}' ;; esac\n",
                               0755);
        // What the stand-ins (the real tools here) answer.
        home.setStandinAnswer("docker", "Docker version 24.0.5, build standin\n");
        answer("gcloud", "projects_list", R"([{"projectId":"standin-project"}])");
        answer("aws", "--version", "aws-cli/1.45.11 Python/3.11.7 Linux/6.1\n");
        answer("aws", "ec2_describe-key-pairs", R"({"KeyPairs":[{"KeyName":"standin-key"}]})");
    }
    void TearDown() override { ShellCommand::forgetLoginShellPath(); }

    void answer(const std::string& tool, const std::string& words, const std::string& out) const {
        const std::string dir = home.path() + "/.standin/" + tool + "/" + words;
        TestSupport::writeFile(dir + "/stdout", out);
        TestSupport::writeFile(dir + "/stderr", "");
        TestSupport::writeFile(dir + "/status", "0\n");
    }

    // The private folders of programs without a folder of their own that
    // are still there, with whatever is in them.
    std::vector<std::string> leftInRunFolders() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(temporary.path()))
            if (entry.path().filename().string().rfind("QV-run-", 0) == 0)
                for (const auto& inside : std::filesystem::recursive_directory_iterator(entry.path()))
                    left.push_back(inside.path().string());
        return left;
    }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder start{"tarvelo-started-here"};
    TestSupport::TemporaryFolder temporary{"tarvelo-tmp"};
    TestSupport::ScopedEnvironment temporaryVariable{"TMPDIR", temporary.path()};
};

} // namespace

TEST_F(StartFolderTest, NoProgramIsTakenFromTheFolderTheApplicationWasStartedIn) {
    const std::string tools = home.binFolder() + ":" + TestSupport::standinsFolder();
    struct Row {
        const char* name;
        std::string path;  // the PATH the login shell's start-up file sets
    };
    const Row rows[] = {
        {"a plain PATH (control)", tools + ":/usr/bin:/bin"},
        {"an unset variable between two colons",
         home.binFolder() + ":$TARVELO_UNSET_TOOLS:" + TestSupport::standinsFolder() + ":/usr/bin:/bin"},
        {"a leading colon", ":" + tools + ":/usr/bin:/bin"},
        {"a dot", home.binFolder() + ":.:" + TestSupport::standinsFolder() + ":/usr/bin:/bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::writeFile(home.path() + "/.bash_profile", "export PATH=\"" + row.path + "\"\n");
        ShellCommand::forgetLoginShellPath();
        std::filesystem::remove(start.file(kRanFile));
        std::filesystem::remove_all(home.path() + "/.standin/docker/calls");
        std::filesystem::remove_all(home.path() + "/.standin/gcloud/calls");
        std::filesystem::remove_all(home.path() + "/.standin/aws/calls");

        bool dockerInstalled = false;
        std::vector<GoogleCloudProject> projects;
        std::string projectsFailure;
        AWS::ToolCheck awsCheck;
        std::vector<std::string> keyNames;
        std::string keyPairsFailure;
        {
            const TestSupport::ScopedWorkingFolder startedHere(start.path());
            dockerInstalled = Docker::make()->isInstalled();                      // docker -v
            projects = GoogleCloud::projects(&projectsFailure);                   // gcloud projects list
            awsCheck = AWS::checkAWSTools();                                      // which aws; aws --version
            AWS::EC2Credential credential;
            credential.name = "work";
            const auto keyPairs = AWS::describeKeyPairs("eu-west-1", credential);  // which aws; aws ec2 ...
            keyPairsFailure = keyPairs.errorText();
            for (const auto& pair : keyPairs.value)
                keyNames.push_back(pair.keyName());
        }

        EXPECT_FALSE(std::filesystem::exists(start.file(kRanFile)))
            << "ran from the start folder: " << TestSupport::readFile(start.file(kRanFile));
        // The real tools answered, and the application believed them.
        EXPECT_TRUE(dockerInstalled);
        EXPECT_EQ(home.standinCalls("docker").size(), 1u);
        EXPECT_EQ(projectsFailure, "");
        ASSERT_EQ(projects.size(), 1u);
        EXPECT_EQ(projects[0].projectId(), "standin-project");
        EXPECT_EQ(awsCheck.version, "1.45.11");
        EXPECT_EQ(awsCheck.path, TestSupport::standinsFolder() + "/aws");
        EXPECT_EQ(keyPairsFailure, "");
        EXPECT_EQ(keyNames, std::vector<std::string>{"standin-key"});
        // Where the PATH names the current folder, each ran in a folder of
        // its own, never in the start folder (which a plain PATH makes
        // harmless), and nothing of those folders is left.
        if (row.path.find(tools) == 0)
            continue;
        for (const char* tool : {"docker", "gcloud", "aws"})
            for (const TestSupport::StandinCall& call : home.standinCalls(tool)) {
                SCOPED_TRACE(std::string(tool) + " " + call.arguments.front());
                EXPECT_NE(call.workingFolder, start.path());
                EXPECT_EQ(call.workingFolder.rfind(temporary.path() + "/QV-run-", 0), 0u) << call.workingFolder;
            }
        EXPECT_EQ(leftInRunFolders(), std::vector<std::string>{});
    }
}
