// A login file that never returns (as one that waits on a terminal or a
// network share): the PATH probe ends at its limit in a session of its own,
// the calls that needed it end near their own limits with a sentence naming
// the login file, and nothing either started is left running.
#include "LimitTestSupport.h"

#include "aws/AWSClient.h"
#include "package/PackageLoader.h"
#include "platform/ErrorSentence.h"
#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"
#include "support/TestSupport.h"
#include "tasks/ShellCommand.h"

#include "TarveloLib/TarveloError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace Tarvelo;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Clock = std::chrono::steady_clock;

class LoginFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ShellCommand::forgetLoginShellPath();
        ToolchainLocator::registerSettings();
        toolchain.emplace("swift.toolchain.directory", folder.file("toolchain"));
        ::mkdir(folder.file("toolchain").c_str(), 0755);
        project = folder.file("project");
        TestSupport::writeFile(project + "/Package.swift", "// swift-tools-version:4.0\n");
        // Every login shell records its process group, then waits for ever.
        std::ofstream(home.path() + "/.bash_profile", std::ios::app)
            << "read -r -a fields < <(sed 's/.*) //' /proc/$$/stat)\n"
               "echo \"${fields[2]}\" >> \"$HOME/login.groups\"\n"
               "sleep 100000\n";
    }
    void TearDown() override { ShellCommand::forgetLoginShellPath(); }

    // The process groups of the login shells started so far.
    std::vector<pid_t> loginGroups() const {
        std::vector<pid_t> groups;
        std::ifstream in(home.path() + "/login.groups");
        for (pid_t group = 0; in >> group;)
            groups.push_back(group);
        return groups;
    }

    // Every login shell started so far is gone, with its sleep.
    void expectNothingLeft() const {
        const std::vector<pid_t> groups = loginGroups();
        EXPECT_FALSE(groups.empty()) << "no login shell ran";
        for (pid_t group : groups) {
            ASSERT_GT(group, 1);
            EXPECT_NE(group, ::getpgrp()) << "a login shell ran in the test's own process group";
            if (group != ::getpgrp()) {
                EXPECT_TRUE(TestSupport::processGroupEnds(group)) << "group " << group << " still runs";
            }
        }
    }

    // What the sentence says of the login file.
    std::string loginFileSentence(const char* seconds) const {
        return "The login shell's start-up file \"" + home.path() + "/.bash_profile\" did not finish within " +
               seconds + " s when the application asked for the PATH";
    }

    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder{"tarvelo-login-file"};
    std::optional<TestSupport::ScopedSetting> toolchain;
    std::string project;
};

} // namespace

// Each call has a limit of 3 s; the first one's probe runs out, the later
// ones run with the application's own PATH (kept meanwhile) and their own
// login shells wait in the same file: each ends near its limit with the
// sentence naming the login file and the probe's setting.
TEST_F(LoginFileTest, CallsEndNearTheirLimitsWithASentenceNamingTheLoginFile) {
    const AWS::EC2Credential credential{"work", "", "", "eu-west-1", {}};
    struct Row {
        const char* name;
        const char* setting;  // the call's limit, set to 3 s
        std::string sentenceStart;
        std::function<std::string()> run;  // the failure's sentence
    };
    const std::vector<Row> rows = {
        {"manifest evaluation", "swift.manifest.timeLimit",
         "The manifest " + project + "/Package.swift was still being evaluated by swift after 3 s",
         [&] { return LimitTests::failureSentenceOf([&] { loadPackage(project, ToolChainVersion::latest); }); }},
        {"aws read", "aws.call.timeLimit", "The aws call \"ec2 describe-vpcs\" gave no complete answer within 3 s",
         [&] { return AWS::describeVPCs("eu-west-1", credential).errorText(); }},
        {"manifest evaluation again", "swift.manifest.timeLimit",
         "The manifest " + project + "/Package.swift was still being evaluated by swift after 3 s",
         [&] { return LimitTests::failureSentenceOf([&] { loadPackage(project, ToolChainVersion::latest); }); }},
        {"polling run", "",
         "Time limit of 3 s reached: true was ended",
         [&] {
             return LimitTests::failureSentenceOf([&] {
                 ShellCommand::runPolling("true", {}, {}, true, std::nullopt, nullptr, nullptr, std::chrono::seconds(3));
             });
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<TestSupport::ScopedSetting> limit;
        if (row.setting[0] != '\0')
            limit.emplace(row.setting, "3");
        const Clock::time_point started = Clock::now();
        ::testing::internal::CaptureStdout();
        const std::string sentence = row.run();
        ::testing::internal::GetCapturedStdout();
        const auto took = Clock::now() - started;
        EXPECT_EQ(sentence.rfind(row.sentenceStart, 0), 0u) << sentence;
        EXPECT_THAT(sentence, HasSubstr(loginFileSentence("3")));
        // The call's 3 s ended the probe before its own 5 s: the setting is
        // named as the probe's limit, not as the one reached.
        EXPECT_THAT(sentence, HasSubstr("That was all the time the command had left; the probe's own limit, 5 s, is "
                                        "the setting \"shell.path.timeLimit\" (seconds, 1 to 600) " +
                                        Settings::whereToSet() + "."));
        EXPECT_THAT(sentence, Not(HasSubstr("The limit is the setting \"shell.path.timeLimit\"")));
        EXPECT_GE(took, std::chrono::milliseconds(2900));
        EXPECT_LT(took, std::chrono::seconds(3 + 4)) << "a call outlived its limit";
        expectNothingLeft();
    }
}

// Commands on several threads need the PATH at once: one probe runs, and no
// thread waits for it (or for its own command) past its own limit.
TEST_F(LoginFileTest, NoThreadWaitsForAnotherThreadsProbePastItsLimit) {
    TestSupport::ScopedSetting probeLimit("shell.path.timeLimit", "2");
    struct Ended {
        std::string sentence;
        Clock::duration took{};
    };
    constexpr int kThreads = 6;
    std::vector<Ended> ended(kThreads);
    std::vector<std::thread> threads;
    const Clock::time_point started = Clock::now();
    for (int index = 0; index < kThreads; ++index)
        threads.emplace_back([&, index] {
            ended[index].sentence = LimitTests::failureSentenceOf([] {
                ShellCommand::run("true", {}, {}, true, false, std::nullopt, nullptr, std::chrono::seconds(3));
            });
            ended[index].took = Clock::now() - started;
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const Ended& each : ended) {
        EXPECT_EQ(each.sentence.rfind("Time limit of 3 s reached: true was ended. " + loginFileSentence("2"), 0), 0u)
            << each.sentence;
        EXPECT_THAT(each.sentence, HasSubstr("The limit is the setting \"shell.path.timeLimit\" (seconds, 1 to 600) " +
                                             Settings::whereToSet() + "."));
        EXPECT_LT(each.took, std::chrono::seconds(3 + 4)) << "a thread waited past its limit";
    }
    // The probe ran out once, not once per thread.
    const std::vector<pid_t> groups = loginGroups();
    EXPECT_LE(groups.size(), static_cast<size_t>(kThreads) + 1);
    expectNothingLeft();
}

// The probe on its own: it answers the application's own PATH at its limit,
// and so does the PATH every command then gets.
TEST_F(LoginFileTest, TheProbeAnswersTheApplicationsOwnPathAtItsLimit) {
    TestSupport::ScopedSetting probeLimit("shell.path.timeLimit", "1");
    TestSupport::ScopedEnvironment ownPath("PATH", "/own/bin:/usr/bin:/bin");
    const Clock::time_point started = Clock::now();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ShellCommand::loginShellPath(), "/own/bin:/usr/bin:/bin");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1 + 3));
    EXPECT_THAT(printed, HasSubstr(loginFileSentence("1")));
    EXPECT_THAT(ShellCommand::loginStartupProblem(), HasSubstr(loginFileSentence("1")));
    EXPECT_EQ(ShellCommand::commandEnvironment({}).front().second, "/own/bin:/usr/bin:/bin");
    expectNothingLeft();
    // A changed login file is asked again at once.
    TestSupport::writeFile(home.path() + "/.bash_profile", "export PATH=/learned:$PATH\n");
    EXPECT_EQ(ShellCommand::loginShellPath().rfind("/learned:", 0), 0u);
    EXPECT_EQ(ShellCommand::loginStartupProblem(), "");
}

// The probe's shell leads a session of its own, which the end at quit
// reaches: a command waiting for the PATH ends at once.
TEST_F(LoginFileTest, TheEndAtQuitEndsAProbeUnderWay) {
    TestSupport::ScopedSetting probeLimit("shell.path.timeLimit", "600");
    auto running = std::async(std::launch::async, [] { return LimitTests::failureSentenceOf([] { ShellCommand::run("true"); }); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !loginGroups().empty(); })) << "the probe did not start";
    const Clock::time_point quitting = Clock::now();
    ShellCommand::endAllAtQuit();
    const bool ended = running.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended)
        for (pid_t group : loginGroups())
            if (group > 1 && group != ::getpgrp())
                ::kill(-group, SIGKILL);
    const std::string sentence = running.get();
    ShellCommand::reopenForTests();
    EXPECT_TRUE(ended) << "the probe outlived the end at quit";
    EXPECT_LT(Clock::now() - quitting, std::chrono::seconds(10));
    EXPECT_EQ(sentence, "true was ended because the application is quitting.");
    expectNothingLeft();
}

// A command's login shell that starts something outside its session before
// it hangs, while the probe ran out too: the error carries both the probe's
// sentence and the note that something may still run, and tells it.
TEST_F(LoginFileTest, SomethingLeftRunningIsToldAlsoWithTheLoginFileSentence) {
    TestSupport::ScopedSetting probeLimit("shell.path.timeLimit", "1");
    const std::string profile = home.path() + "/.bash_profile";
    // Only the commands' shells (interactive) start the escaped sleeper; it
    // holds their output.
    TestSupport::writeFile(profile,
                           "case $- in *i*) setsid sleep 300 & echo $! >> \"$HOME/escaped.pids\";; esac\n" +
                               TestSupport::readFile(profile));
    std::optional<TarveloLib::TarveloError> ended;
    ::testing::internal::CaptureStdout();
    try {
        ShellCommand::run("true", {}, {}, true, false, std::nullopt, nullptr, std::chrono::seconds(3));
    } catch (const TarveloLib::TarveloError& error) {
        ended = error;
    }
    ::testing::internal::GetCapturedStdout();
    if (ended) {
        EXPECT_TRUE(ShellCommand::endedAtTimeLimit(*ended)) << ended->message();
        EXPECT_THAT(ended->message(), HasSubstr(loginFileSentence("1")));
        EXPECT_TRUE(ShellCommand::leftSomethingRunning(*ended)) << ended->message();
        EXPECT_EQ(ShellCommand::whatWasEnded(*ended),
                  "; something it started left its session and may still be running");
    } else {
        ADD_FAILURE() << "no error thrown";
    }
    std::ifstream pids(home.path() + "/escaped.pids");
    bool anyEscaped = false;
    for (pid_t escaped = 0; pids >> escaped;)
        if (escaped > 1) {
            anyEscaped = true;
            ::kill(escaped, SIGKILL);
        }
    EXPECT_TRUE(anyEscaped) << "the command's login shell started nothing";
    expectNothingLeft();
}
