// Every outside call that has a time limit of its own, against a stand-in
// that starts a child and never ends: each call ends at its limit with a
// sentence naming the call and the setting, and nothing it started is left.
#include "LimitTestSupport.h"

#include "cloudformation/editor/SwiftletClone.h"
#include "deploy/GoogleCloud.h"
#include "deploy/RemoteDeployment.h"
#include "ec2/EC2KeyPairs.h"
#include "package/Docker.h"
#include "package/SPMDependency.h"
#include "package/Swift3Package.h"
#include "platform/ErrorSentence.h"
#include "platform/Settings.h"
#include "support/TaskRunSupport.h"
#include "support/TestSupport.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace Tarvelo;
using ::testing::HasSubstr;

namespace {

using Clock = std::chrono::steady_clock;

// A tool that records its process group, starts a child and waits for it
// for ever.
const std::string kHangingTool = "#!/bin/bash\n" + TestSupport::recordingProcessGroup("$HOME/hang.group") +
                                 "sleep 600 &\n"
                                 "wait\n";

constexpr const char* kNetwork = "check the network connection, or raise the setting for a slow one";
constexpr const char* kSlow = "raise it when a slow machine or a large project needs longer";

struct LimitedCall {
    const char* name;
    const char* tool;     // the stand-in that hangs
    const char* setting;  // the call's limit, set to 1 s
    const char* range;
    std::string call;  // as the sentence names it
    const char* advice;
    std::function<std::string()> run;  // what the user reads of the failure
};

std::string taskFailure(const std::function<void(const std::string&, const std::string&)>& work) {
    const TestSupport::TaskRun run =
        TestSupport::runTask("Limited", BackgroundTask::defaultPrefix, work, std::chrono::seconds(60));
    return run.failed ? run.error : "(no failure) " + run.text;
}

class CallLimitTest : public ::testing::Test {
protected:
    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder{"tarvelo-call-limits"};
};

} // namespace

TEST_F(CallLimitTest, EachCallEndsAtItsLimitWithNothingLeft) {
    const std::string project = folder.file("project");
    std::filesystem::create_directories(project);
    TestSupport::writeFile(project + "/Dockerfile", "FROM scratch\n");
    TestSupport::writeFile(folder.file("key.pem"), "-----BEGIN PRIVATE KEY-----\n");
    // A clone of its own (the stand-in git answers for it).
    std::filesystem::create_directories(folder.file("swiftlets/owner/pinned/.git"));
    const Swift3Package package(project, ToolChainVersion::latest, TarveloLib::JSONObject{});
    const RemoteDeployment::Target server{RemoteDeployment::Variant::ubuntu, "127.0.0.1", "deploy", "", "", ""};
    const std::string commit(40, 'a');

    const std::vector<LimitedCall> rows = {
        {"gcloud projects list", "gcloud", "gcloud.call.timeLimit", "1 to 86400", "gcloud projects list", kNetwork,
         [] {
             std::string failure;
             GoogleCloud::projects(&failure);
             return failure;
         }},
        {"gcloud app regions list", "gcloud", "gcloud.call.timeLimit", "1 to 86400", "gcloud app regions list",
         kNetwork,
         [] {
             std::string failure;
             GoogleCloud::regions("alpha-one", &failure);
             return failure;
         }},
        {"gcloud app create", "gcloud", "gcloud.call.timeLimit", "1 to 86400", "gcloud app create", kNetwork,
         [] {
             return taskFailure([](const std::string& name, const std::string& prefix) {
                 GoogleCloud::appCreate("alpha-one", "us-east1", name, prefix);
             });
         }},
        {"docker pull", "docker", "docker.build.timeLimit", "1 to 604800", "docker pull", kNetwork,
         [] {
             std::string sentence = "(no failure)";
             Docker::make()->pullImageWithName("swift:5", nullptr, [&](std::exception_ptr error) {
                 if (error)
                     sentence = errorSentence(error);
             });
             return sentence;
         }},
        {"docker build", "docker", "docker.build.timeLimit", "1 to 604800", "docker build", kSlow,
         [&] {
             return taskFailure([&](const std::string& name, const std::string& prefix) {
                 Docker::make()->buildImage("Dockerfile", "app:deploy", project, name, prefix);
             });
         }},
        {"docker rmi", "docker", "docker.call.timeLimit", "1 to 86400", "docker rmi", kSlow,
         [] { return Docker::make()->removeImageWithNamed("app:deploy").value_or("(no failure)"); }},
        {"ssh step", "ssh", "deploy.ssh.step.timeLimit", "1 to 604800", "ssh", kNetwork,
         [&] {
             return LimitTests::failureSentenceOf([&] {
                 RemoteDeployment::runStep("ssh", RemoteDeployment::sshArguments(server, "true"), false, std::nullopt,
                                           nullptr);
             });
         }},
        {"scp step", "scp", "deploy.ssh.step.timeLimit", "1 to 604800", "scp", kNetwork,
         [&] {
             return LimitTests::failureSentenceOf([&] {
                 RemoteDeployment::runStep("scp",
                                           RemoteDeployment::scpArguments(
                                               server, {project + "/Dockerfile"},
                                               RemoteDeployment::scpDestination(server, "/tmp/x"), false),
                                           false, std::nullopt, nullptr);
             });
         }},
        {"swift build", "swift", "package.build.timeLimit", "1 to 604800", "swift build", kSlow,
         [&] {
             return taskFailure(
                 [&](const std::string& name, const std::string& prefix) { package.buildLocal(name, prefix); });
         }},
        {"swift test", "swift", "package.build.timeLimit", "1 to 604800", "swift test", kSlow,
         [&] {
             return taskFailure(
                 [&](const std::string& name, const std::string& prefix) { package.runLocalTests(name, prefix); });
         }},
        {"openssl pkey", "openssl", "ec2.keypair.openssl.timeLimit", "1 to 3600", "openssl pkey", kSlow,
         [&] { return LimitTests::failureSentenceOf([&] { EC2KeyPairs::derivePublicKeyPEM(folder.file("key.pem")); }); }},
        {"git ls-remote", "git", "git.versions.timeLimit", "1 to 86400", "git ls-remote https://h/org/Kit.git",
         kNetwork,
         [] {
             std::promise<std::string> answer;
             SPMDependency("k", "Kit", "https://h/org/Kit.git", "Tools", std::nullopt, false, "")
                 .fetchVersions(5, [&](std::vector<SPMDepVersion>, std::string failure) {
                     answer.set_value(failure);
                 });
             return answer.get_future().get();
         }},
        {"swiftlet clone", "git", "cloudformation.swiftlet.git.timeLimit", "1 to 86400", "git clone", kNetwork,
         [&] {
             return LimitTests::failureSentenceOf([&] {
                 SwiftletClone::cloneSwiftlet(folder.file("swiftlets/owner"), folder.file("swiftlets/owner/web"),
                                              "https://h/owner/web.git", "", nullptr);
             });
         }},
        {"swiftlet pin check", "git", "cloudformation.swiftlet.git.timeLimit", "1 to 86400", "git rev-parse",
         kNetwork,
         [&] {
             return SwiftletClone::pinProblem("pinned", folder.file("swiftlets/owner/pinned"), commit)
                 .value_or("(no failure)");
         }},
    };
    for (const LimitedCall& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string groupFile = home.path() + "/hang.group";
        std::filesystem::remove(groupFile);
        home.installScript(row.tool, kHangingTool);
        TestSupport::ScopedSetting limit(row.setting, "1");

        const Clock::time_point started = Clock::now();
        ::testing::internal::CaptureStdout();
        // A call with no limit would never end: a watchdog ends its
        // stand-in, so that the row fails instead of hanging.
        LimitTests::GroupWatchdog watchdog(groupFile, std::chrono::seconds(15));
        const std::string sentence = row.run();
        const bool ended = watchdog.callReturned();
        ::testing::internal::GetCapturedStdout();
        TestSupport::drainMainQueue();
        const auto took = Clock::now() - started;
        EXPECT_TRUE(ended) << "the call did not end at its limit";
        EXPECT_GE(took, std::chrono::seconds(1));

        EXPECT_THAT(sentence, HasSubstr("\"" + row.call + "\" gave no complete answer within 1 s and was ended. The "
                                        "limit is the setting \"" + row.setting + "\" (seconds, " + row.range + ") " +
                                        Settings::whereToSet() + ": " + row.advice + "."));
        ASSERT_TRUE(std::filesystem::exists(groupFile)) << "the tool ran";
        const pid_t group = static_cast<pid_t>(std::stol(TestSupport::readFile(groupFile)));
        ASSERT_GT(group, 1);
        EXPECT_TRUE(TestSupport::processGroupEnds(group)) << "the tool's process group is gone";
        std::filesystem::remove(home.binFolder() + "/" + row.tool);
    }
}

// A tool whose child leaves its session and keeps the output open is beyond
// the end at the limit: the sentence says so instead of claiming that
// everything was ended; without such a child it says nothing of it.
TEST_F(CallLimitTest, ACallEndedAtItsLimitSaysWhenSomethingItStartedLeftItsSession) {
    TestSupport::writeFile(folder.file("key.pem"), "-----BEGIN PRIVATE KEY-----\n");
    const std::string left = " Something it started left its session and may still be running.";
    struct Row {
        const char* name;
        std::string tool;
        bool leftRunning;
    };
    const Row rows[] = {
        {"everything in the session", kHangingTool, false},
        {"a child in a session of its own",
         "#!/bin/bash\nsetsid bash -c 'echo $$ > \"$HOME/left.pid\"; exec sleep 600' &\nsleep 600\n", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(home.path() + "/left.pid");
        home.installScript("openssl", row.tool);
        TestSupport::ScopedSetting limit("ec2.keypair.openssl.timeLimit", "1");
        const std::string sentence =
            LimitTests::failureSentenceOf([&] { EC2KeyPairs::derivePublicKeyPEM(folder.file("key.pem")); });
        EXPECT_THAT(sentence, HasSubstr("\"openssl pkey\" gave no complete answer within 1 s and was ended."));
        EXPECT_EQ(sentence.find(left) != std::string::npos, row.leftRunning) << sentence;
        if (std::filesystem::exists(home.path() + "/left.pid"))
            ::kill(static_cast<pid_t>(std::stol(TestSupport::readFile(home.path() + "/left.pid"))), SIGKILL);
    }
}
