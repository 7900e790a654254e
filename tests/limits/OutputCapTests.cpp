// Every outside call whose standard output is its answer, against a stand-in
// that floods its output without end (with and without line breaks): each
// call is ended once the output passes the cap that fits its answer, long
// before its time limit, with a sentence naming the call and the cap; the
// tool's whole session ends, and the process needs little more memory at its
// peak than the cap.
#include "LimitTestSupport.h"

#include "cloudformation/editor/SwiftletClone.h"
#include "deploy/GoogleCloud.h"
#include "ec2/EC2KeyPairs.h"
#include "package/Docker.h"
#include "package/SPMDependency.h"
#include "platform/ErrorSentence.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

using namespace Tarvelo;
using ::testing::HasSubstr;

namespace {

const std::string kPinnedCommit(40, 'a');

// Answers as the tool would, except for the call whose arguments hold the
// word in "$HOME/flood.on": that one records its process group and writes
// without end, in bursts of 4 MB, as "$HOME/flood.mode" says: "lines" or
// "one line" (no line break ever). git's "rev-parse" answers the commit
// otherwise.
const std::string kAnswerFlood =
    "#!/bin/bash\n"
    "on=$(cat \"$HOME/flood.on\")\n"
    "if [[ \" $* \" != *\" $on \"* ]]; then\n"
    "  [[ \" $* \" == *' rev-parse '* ]] && echo " + kPinnedCommit + "\n"
    "  exit 0\n"
    "fi\n" +
    TestSupport::recordingProcessGroup("$HOME/flood.group") +
    "mode=$(cat \"$HOME/flood.mode\")\n"
    "while :; do\n"
    "  case \"$mode\" in\n"
    "    lines) yes 'v1.2.3 refs/tags/a-line-that-goes-on-and-on' | head -c 4194304 ;;\n"
    "    'one line') head -c 4194304 /dev/zero | tr '\\0' x ;;\n"
    "  esac\n"
    "  sleep 0.05\n"
    "done\n";

class OutputCapTest : public ::testing::Test {
protected:
    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder{"tarvelo-output-caps"};
};

} // namespace

TEST_F(OutputCapTest, EachAnswerEndsPastItsCapWithNothingLeft) {
    TestSupport::writeFile(folder.file("key.pem"), "-----BEGIN PRIVATE KEY-----\n");
    const std::string swiftlet = folder.file("swiftlets/owner/pinned");
    // A clone of its own (the stand-in git answers for it).
    std::filesystem::create_directories(swiftlet + "/.git");
    const std::string ended = " and was ended, with everything it had started: its answer is ";
    const std::function<std::string()> listTags = [] {
        std::promise<std::string> answer;
        SPMDependency("k", "Kit", "https://h/org/Kit.git", "Tools", std::nullopt, false, "")
            .fetchVersions(5, [&](std::vector<SPMDepVersion>, std::string failure) { answer.set_value(failure); });
        return answer.get_future().get();
    };

    struct Row {
        const char* name;
        const char* tool;
        const char* call;  // the word of the call that floods
        const char* mode;
        std::function<std::string()> run;  // what the user reads of the end
        std::string told;
        long boundKilobytes;  // the most the peak may grow
    };
    const std::vector<Row> rows = {
        {"gcloud projects list, lines", "gcloud", "projects", "lines",
         [] {
             std::string failure;
             GoogleCloud::projects(&failure);
             return failure;
         },
         "\"gcloud projects list\" printed more than 16 MB" + ended + "a list of projects.", 80 * 1024},
        {"gcloud app regions list, one line", "gcloud", "regions", "one line",
         [] {
             std::string failure;
             GoogleCloud::regions("alpha-one", &failure);
             return failure;
         },
         "\"gcloud app regions list\" printed more than 1 MB" + ended + "a list of regions.", 16 * 1024},
        // The look at the images answers only whether one is there, and a
        // look that failed finds none.
        {"docker images, lines", "docker", "images", "lines",
         [] { return std::string(Docker::make()->hasImageWithNamed("swift:5") ? "found" : "not found"); },
         "not found", 80 * 1024},
        // Whether docker is there is whether it printed anything.
        {"docker -v, one line", "docker", "-v", "one line",
         [] { return std::string(Docker::make()->isInstalled() ? "installed" : "not installed"); }, "installed",
         16 * 1024},
        {"openssl pkey, one line", "openssl", "pkey", "one line",
         [&] { return LimitTests::failureSentenceOf([&] { EC2KeyPairs::derivePublicKeyPEM(folder.file("key.pem")); }); },
         "\"openssl pkey\" printed more than 64 KB" + ended + "one public key.", 16 * 1024},
        {"git ls-remote, lines", "git", "ls-remote", "lines",
         listTags,
         "\"git ls-remote https://h/org/Kit.git\" printed more than 16 MB" + ended + "a list of tags.", 80 * 1024},
        {"git ls-remote, one line", "git", "ls-remote", "one line",
         listTags,
         "\"git ls-remote https://h/org/Kit.git\" printed more than 16 MB" + ended + "a list of tags.", 80 * 1024},
        {"swiftlet's commit, one line", "git", "rev-parse", "one line",
         [&] { return SwiftletClone::pinProblem("pinned", swiftlet, kPinnedCommit).value_or("(no failure)"); },
         "\"git rev-parse\" printed more than 64 KB" + ended + "one line.", 16 * 1024},
        {"swiftlet's changed files, lines", "git", "status", "lines",
         [&] { return SwiftletClone::pinProblem("pinned", swiftlet, kPinnedCommit).value_or("(no failure)"); },
         "\"git status\" printed more than 16 MB" + ended + "a list of files.", 80 * 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string groupFile = home.path() + "/flood.group";
        std::filesystem::remove(groupFile);
        home.installScript(row.tool, kAnswerFlood);
        TestSupport::writeFile(home.path() + "/flood.on", row.call);
        TestSupport::writeFile(home.path() + "/flood.mode", row.mode);

        ::testing::internal::CaptureStdout();
        // A call with no cap runs until its time limit (minutes): a
        // watchdog ends its stand-in, so that the row fails instead.
        LimitTests::GroupWatchdog watchdog(groupFile, std::chrono::seconds(10));
        const TestSupport::PeakMemoryGrowth growth;
        const std::string told = row.run();
        const std::optional<long> grown = growth.kilobytes();
        const bool endedByItself = watchdog.callReturned();
        ::testing::internal::GetCapturedStdout();
        TestSupport::drainMainQueue();

        EXPECT_TRUE(endedByItself) << "the call did not end past its cap";
        EXPECT_THAT(told, HasSubstr(row.told));
        ASSERT_TRUE(grown) << "the peak cannot be measured here";
        EXPECT_LT(*grown, row.boundKilobytes) << "kilobytes more at the peak";
        ASSERT_TRUE(std::filesystem::exists(groupFile)) << "the tool ran";
        const pid_t group = static_cast<pid_t>(std::stol(TestSupport::readFile(groupFile)));
        ASSERT_GT(group, 1);
        EXPECT_TRUE(TestSupport::processGroupEnds(group)) << "the tool's process group is gone";
        std::filesystem::remove(home.binFolder() + "/" + row.tool);
    }
}
