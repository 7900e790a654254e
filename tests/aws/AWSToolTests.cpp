// Finding, checking, installing and updating the `aws` tool, with the
// recording stand-in, a stand-in own copy and a stand-in installer folder.
#include "AWSTestSupport.h"

#include "platform/MainQueue.h"
#include "platform/Settings.h"
#include "platform/ErrorSentence.h"
#include "platform/FileProblems.h"

#include "TarveloLib/PrivateFolder.h"
#include "support/ScopedOwnershipJournal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string_view>

#include <sys/wait.h>
#include <unistd.h>

using namespace Tarvelo;
using namespace Tarvelo::AWSTestSupport;
using TestSupport::readFile;
using TestSupport::TemporaryFolder;
using TestSupport::TestHome;
using TestSupport::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;
using State = AWS::ToolCheck::State;

namespace {

std::string toolScript(const std::string& version, bool onStandardError = true) {
    return "#!/bin/bash\necho 'aws-cli/" + version + " Python/3.11.7 Linux/6.1'" + (onStandardError ? " >&2" : "") +
           "\n";
}

// An installer whose "install -i TARGET" puts a tool of the variant's
// version at TARGET/bin/aws ("fail": exits 1), recording each run.
const char* const kInstallScript = R"(#!/bin/bash
echo "$PWD|$*" >> "$HOME/installer-calls"
echo "Installing into $2"
variant=$(cat "$(dirname "$0")/variant")
if [ "$variant" = fail ]; then echo "disk full" >&2; exit 1; fi
mkdir -p "$2/bin"
printf '#!/bin/bash\necho "aws-cli/%s Python/3.11.7 Linux/6.1" >&2\n' "$variant" > "$2/bin/aws"
chmod +x "$2/bin/aws"
)";

struct AWSToolTest : ::testing::Test {
    TestHome home;
    TestSupport::ScopedManualMainQueue mainQueue;
    TemporaryFolder installer{"tarvelo-awscli-bundle"};
    TemporaryFolder temporary{"tarvelo-tmp"};
    TestSupport::ScopedEnvironment temporaryVariable{"TMPDIR", temporary.path()};

    void SetUp() override {
        writeFile(installer.file("install"), kInstallScript, 0755);
        setInstallerVariant("1.45.11");
    }

    void setInstallerVariant(const std::string& variant) { writeFile(installer.file("variant"), variant + "\n"); }
    std::string supportFolder() const { return home.path() + "/Library/Tarvelo/TarveloDivozuved"; }
    std::string ownToolPath() const { return supportFolder() + "/aws/bin/aws"; }
    void installOwnCopy(const std::string& version) { writeFile(ownToolPath(), toolScript(version), 0755); }
    // "which aws" finds nothing, so the own copy is the tool.
    void hideSystemTool() {
        home.installScript("which", "#!/bin/bash\n[ \"$1\" = aws ] && exit 1\nexec /usr/bin/which \"$@\"\n");
    }
    // A case of an update starts with no own copy and nothing set aside,
    // no file problem told, and no system tool.
    void startUpdateCase() {
        std::filesystem::remove_all(supportFolder());
        Tarvelo::FileProblems::reset();
        hideSystemTool();
    }
    std::vector<std::string> installerCalls() const {
        std::vector<std::string> calls;
        std::string text = readFile(home.path() + "/installer-calls");
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            calls.push_back(text.substr(start, end - start));
        return calls;
    }
    // AWS::ensureCurrentAWSTools run until it answers: the answer (none when
    // it never came) and the alerts on the way.
    std::pair<std::optional<bool>, std::vector<std::string>> ensureTools() {
        std::optional<bool> answer;
        std::vector<std::string> alerts;
        AWS::ensureCurrentAWSTools([&](bool usable) { answer = usable; },
                                   [&](const std::string& message) { alerts.push_back(message); });
        EXPECT_TRUE(TestSupport::drainMainQueueUntil([&] { return answer.has_value(); })) << "no answer came";
        return {answer, alerts};
    }
    bool stagingLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(temporary.path()))
            if (entry.path().filename().string().rfind("QV-awscli-", 0) == 0)
                return true;
        return false;
    }
};

} // namespace

TEST_F(AWSToolTest, CheckReadsTheVersionFromEitherStreamAndTellsWhoseToolItIs) {
    struct Case {
        const char* name;
        std::string out, err;
        int status;
        bool ownCopyOnly;
        std::string ownVersion;  // "" : no own copy
        State state;
        std::string version;
    };
    const std::vector<Case> cases = {
        {"current on standard output", "aws-cli/1.45.11 Python/3.11.7 Linux/6.1 botocore/1.43.11\n", "", 0, false, "",
         State::current, "1.45.11"},
        {"current on standard error", "", "aws-cli/1.11.119 Python/2.7.12 Darwin/16\n", 0, false, "", State::current,
         "1.11.119"},
        {"newer minor", "", "aws-cli/1.12.0 Python/2.7\n", 0, false, "", State::current, "1.12.0"},
        {"old, elsewhere", "", "aws-cli/1.11.118 Python/2.7\n", 0, false, "", State::outdatedElsewhere, "1.11.118"},
        {"nothing printed", "", "", 0, false, "", State::missing, ""},
        {"version run fails", "", "aws-cli/1.45.11\n", 2, false, "", State::missing, ""},
        {"old own copy", "", "", 0, true, "1.11.118", State::outdatedOwnCopy, "1.11.118"},
        {"current own copy", "", "", 0, true, "2.9.19", State::current, "2.9.19"},
        {"no tool at all", "", "", 0, true, "", State::missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home.path() + "/.standin");
        std::filesystem::remove_all(home.path() + "/Library");
        std::filesystem::remove(home.binFolder() + "/which");
        setAWSAnswer(home, "--version", "", c.out, c.err, c.status);
        if (c.ownCopyOnly)
            hideSystemTool();
        if (!c.ownVersion.empty())
            installOwnCopy(c.ownVersion);
        AWS::ToolCheck check = AWS::checkAWSTools();
        EXPECT_EQ(check.state, c.state);
        EXPECT_EQ(check.version, c.version);
        EXPECT_EQ(check.path == "~/Library/Tarvelo/TarveloDivozuved/aws/bin/aws", c.ownCopyOnly) << check.path;
    }
}

// A tool that never answers "--version" (a wrapper waiting on something)
// is ended at the call limit with whatever it started. The check says so,
// not that no tool is installed, and the pane's check alerts it without
// offering an installation.
TEST_F(AWSToolTest, AToolThatGivesNoVersionIsEndedAtTheCallLimitAndNamed) {
    TestSupport::ScopedSetting setting("aws.installer.folder", installer.path());
    TestSupport::ScopedSetting limit("aws.call.timeLimit", "1");
    const std::string marker = home.path() + "/waiting-child";
    hideSystemTool();
    writeFile(ownToolPath(), "#!/bin/bash\nsleep 600 &\necho $! > '" + marker + "'\nwait\n", 0755);
    const std::string sentence = "The \"aws\" tool at \"~/Library/Tarvelo/TarveloDivozuved/aws/bin/aws\" gave no "
                                 "version within 1 s when asked (\"aws --version\") and was ended. Check that it runs "
                                 "from a terminal; the limit is the setting \"aws.call.timeLimit\" (seconds, 1 to "
                                 "86400) " + Settings::whereToSet() + ".";

    const auto started = std::chrono::steady_clock::now();
    const AWS::ToolCheck check = AWS::checkAWSTools();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(check.state, State::missing);
    EXPECT_FALSE(check.usable());
    EXPECT_EQ(check.problem, sentence);
    const pid_t child = static_cast<pid_t>(std::stol(readFile(marker)));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ::kill(child, 0) != 0; })) << "what the tool started still runs";

    std::optional<bool> answer;
    std::vector<std::string> alerts;
    AWS::ensureCurrentAWSTools([&](bool usable) { answer = usable; },
                               [&](const std::string& message) { alerts.push_back(message); });
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !alerts.empty(); }));
    TestSupport::drainMainQueue();
    EXPECT_EQ(alerts, std::vector<std::string>{sentence});
    EXPECT_FALSE(answer.has_value()) << "an answer would offer to install over a tool that is there";
    EXPECT_TRUE(installerCalls().empty());

    // Once it answers, it is the tool again.
    installOwnCopy("2.9.19");
    const AWS::ToolCheck answered = AWS::checkAWSTools();
    EXPECT_EQ(answered.state, State::current);
    EXPECT_EQ(answered.problem, "");
}

TEST_F(AWSToolTest, OldOwnCopyIsUpdatedInTheBackgroundBehindTheAlert) {
    TestSupport::ScopedSetting setting("aws.installer.folder", installer.path());
    hideSystemTool();
    installOwnCopy("1.11.118");
    writeFile(home.path() + "/Library/Tarvelo/TarveloDivozuved/aws/leftover", "old");
    auto listener = std::make_shared<TaskListener>("Update aws-cli");
    BackgroundTask::addDelegate(listener);

    std::vector<std::string> alerts;
    std::optional<bool> answer;
    bool answeredOnMain = false;
    AWS::ensureCurrentAWSTools(
        [&](bool usable) {
            answer = usable;
            answeredOnMain = MainQueue::isMainThread();
        },
        [&](const std::string& message) {
            EXPECT_TRUE(MainQueue::isMainThread());
            alerts.push_back(message);
        });
    EXPECT_FALSE(answer);  // nothing is answered on the caller's stack
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return answer.has_value() && listener->result(); }));

    EXPECT_EQ(answer, true);
    EXPECT_TRUE(answeredOnMain);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Your AWS command line tools located at \"~/Library/Tarvelo/TarveloDivozuved/aws\" are "
                         "being updated.");
    EXPECT_FALSE(listener->result()->isFailure());
    EXPECT_THAT(listener->output(), HasSubstr("Installing AWS tools\n"));
    EXPECT_THAT(listener->output(), HasSubstr("Installing into"));
    // The old folder went, the new copy reports the installer's version.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/Library/Tarvelo/TarveloDivozuved/aws/leftover"));
    EXPECT_THAT(readFile(ownToolPath()), HasSubstr("aws-cli/1.45.11"));
    // One run, from a private staging copy that is gone afterwards, with the
    // target as one argument.
    auto calls = installerCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0], HasSubstr(temporary.path() + "/QV-awscli-"));
    EXPECT_THAT(calls[0], HasSubstr("|-i " + home.path() + "/Library/Tarvelo/TarveloDivozuved/aws"));
    EXPECT_FALSE(stagingLeft());
    // The new installation has its config files.
    EXPECT_TRUE(std::filesystem::exists(home.path() + "/.aws/config"));
}

TEST_F(AWSToolTest, FailedUpdateIsAlertedAndAnsweredFalse) {
    TestSupport::ScopedSetting setting("aws.installer.folder", installer.path());
    setInstallerVariant("fail");
    hideSystemTool();
    installOwnCopy("1.11.118");
    const auto [answer, alerts] = ensureTools();
    EXPECT_EQ(answer, false);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_THAT(alerts[1], HasSubstr("AWS command line tools upgrade failed: \""));
    EXPECT_THAT(alerts[1], HasSubstr("disk full"));
    EXPECT_FALSE(stagingLeft());
}

TEST_F(AWSToolTest, OldToolElsewhereIsAcceptedAndLeftAlone) {
    setAWSAnswer(home, "--version", "", "", "aws-cli/1.10.0 Python/2.7\n");
    installOwnCopy("1.11.118");
    const auto [answer, alerts] = ensureTools();
    EXPECT_EQ(answer, true);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(std::filesystem::exists(ownToolPath()));
    EXPECT_TRUE(installerCalls().empty());
}

// An update replaces the own copy only once the new one works: without an
// installer, with one that fails or installs an old version, the copy the
// user has stays as it was (and nothing is left beside it).
TEST_F(AWSToolTest, AnUpdateKeepsTheOwnCopyUntilTheNewOneWorks) {
    struct Case {
        const char* name;
        enum { none, noScript, ready } installer;
        std::string variant;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"no installer set up", Case::none, "1.45.11", false},
        {"installer without its script", Case::noScript, "1.45.11", false},
        {"installer fails", Case::ready, "fail", false},
        {"installs an old version", Case::ready, "1.11.100", false},
        {"installs a current version", Case::ready, "1.45.11", true},
    };
    const std::string support = supportFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(support);
        hideSystemTool();
        installOwnCopy("1.11.118");
        writeFile(support + "/aws/lib/module", "old");
        setInstallerVariant(c.variant);
        TemporaryFolder noScript{"tarvelo-awscli-empty"};
        const std::string folder =
            c.installer == Case::none ? "" : c.installer == Case::noScript ? noScript.path() : installer.path();
        TestSupport::ScopedSetting setting("aws.installer.folder", folder);
        EXPECT_EQ(AWS::updateAWSTools(), c.replaced);
        TestSupport::drainMainQueue();
        if (c.replaced) {
            EXPECT_THAT(readFile(ownToolPath()), HasSubstr("aws-cli/1.45.11"));
            EXPECT_FALSE(std::filesystem::exists(support + "/aws/lib/module"));
        } else {
            EXPECT_EQ(readFile(ownToolPath()), toolScript("1.11.118"));
            EXPECT_EQ(readFile(support + "/aws/lib/module"), "old");
        }
        EXPECT_FALSE(std::filesystem::exists(support + "/aws.previous"));
        // A copy put back is the application's data again, not a leftover.
        EXPECT_FALSE(std::filesystem::exists(support + "/aws/" + TarveloLib::kPrivateFolderMark));
        EXPECT_FALSE(stagingLeft());
    }
}

// A folder at "<own copy>.previous" when an update starts: one an earlier
// update set aside (marked) is put back when no copy is in its place, or
// removed and named to the user; one without the mark is the user's and
// stays as it is, and the update stops naming it; an empty one holds nothing
// of anyone's and goes. While the installer runs, the set-aside copy carries
// the mark.
TEST_F(AWSToolTest, AFolderAtTheSetAsideNameIsRemovedOnlyWhenAnUpdateMarkedIt) {
    enum class Copy { none, working, broken };
    struct Case {
        const char* name;
        bool marked;
        Copy ownCopy;              // what is in the copy's place
        std::string variant;       // what the installer installs
        bool updated;
        bool leftoverKept;         // "aws.previous" as it was after the update
        std::string ownCopyAfter;  // the own copy's lib/module ("" : none)
        bool removalTold;
        bool emptyAside = false;   // an empty folder (a removal stopped after its mark went)
    };
    const std::vector<Case> cases = {
        {"marked, beside a working copy", true, Copy::working, "1.45.11", true, false, "", true},
        {"marked, beside a working copy, installer fails", true, Copy::working, "fail", false, false, "current",
         true},
        {"unmarked, beside a working copy", false, Copy::working, "1.45.11", false, true, "current", false},
        {"marked, no copy: put back, then replaced", true, Copy::none, "1.45.11", true, false, "", false},
        {"marked, no copy: put back, kept when the installer fails", true, Copy::none, "fail", false, false,
         "leftover", false},
        {"marked, beside what a stopped install left: put back", true, Copy::broken, "fail", false, false,
         "leftover", false},
        {"unmarked, no copy", false, Copy::none, "1.45.11", false, true, "", false},
        {"empty, beside a working copy", false, Copy::working, "1.45.11", true, false, "", false, true},
    };
    const std::string support = supportFolder();
    const std::string aside = support + "/aws.previous";
    // The installer notes whether the copy set aside is marked as it runs.
    writeFile(installer.file("install"),
              std::string(kInstallScript) + "[ -f \"$2.previous/" + TarveloLib::kPrivateFolderMark +
                  "\" ] && echo marked >> \"$HOME/aside-while-installing\"\n",
              0755);
    TestSupport::ScopedSetting setting("aws.installer.folder", installer.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(home.path() + "/aside-while-installing");
        startUpdateCase();
        if (c.ownCopy == Copy::working) {
            installOwnCopy("1.11.118");
            writeFile(support + "/aws/lib/module", "current");
        } else if (c.ownCopy == Copy::broken) {
            writeFile(ownToolPath(), "#!/bin/bash\nexit 127\n", 0755);
            writeFile(support + "/aws/lib/module", "half");
        }
        if (c.emptyAside) {
            std::filesystem::create_directories(aside);
        } else {
            writeFile(aside + "/bin/aws", toolScript("1.11.118"), 0755);
            writeFile(aside + "/lib/module", "leftover");
        }
        if (c.marked)
            writeFile(aside + "/" + TarveloLib::kPrivateFolderMark, "");
        setInstallerVariant(c.variant);

        EXPECT_EQ(AWS::updateAWSTools(), c.updated);
        TestSupport::drainMainQueue();

        if (c.leftoverKept) {
            EXPECT_EQ(readFile(aside + "/lib/module"), "leftover");
            EXPECT_FALSE(std::filesystem::exists(aside + "/" + TarveloLib::kPrivateFolderMark));
        } else {
            EXPECT_FALSE(std::filesystem::exists(aside));
        }
        if (c.updated) {
            EXPECT_THAT(readFile(ownToolPath()), HasSubstr("aws-cli/1.45.11"));
            EXPECT_EQ(readFile(home.path() + "/aside-while-installing"), "marked\n");
        }
        if (!c.ownCopyAfter.empty())
            EXPECT_EQ(readFile(support + "/aws/lib/module"), c.ownCopyAfter);
        else
            EXPECT_FALSE(std::filesystem::exists(support + "/aws/lib/module"));
        EXPECT_FALSE(std::filesystem::exists(support + "/aws/" + TarveloLib::kPrivateFolderMark));
        const std::vector<std::string> told = Tarvelo::FileProblems::reported();
        const bool named = std::any_of(told.begin(), told.end(),
                                       [&](const std::string& line) { return line.find(aside) != std::string::npos; });
        EXPECT_EQ(named, c.removalTold);
    }
    Tarvelo::FileProblems::reset();
}

// An installation over a copy that no longer runs (an update was stopped
// half way) sets nothing aside; once the new copy works, the copy that the
// stopped update had set aside goes too, and the user is told. One without
// the mark stays.
TEST_F(AWSToolTest, AWorkingInstallationRemovesTheCopyAStoppedUpdateSetAside) {
    TestSupport::ScopedSetting setting("aws.installer.folder", installer.path());
    const std::string support = supportFolder();
    const std::string aside = support + "/aws.previous";
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "marked" : "unmarked");
        startUpdateCase();
        writeFile(ownToolPath(), "#!/bin/bash\nexit 127\n", 0755);
        writeFile(aside + "/lib/module", "leftover");
        if (marked)
            writeFile(aside + "/" + TarveloLib::kPrivateFolderMark, "");
        ASSERT_TRUE(BackgroundTask::begin(std::make_shared<TaskListener>(), "Install AWS Tools"));
        ASSERT_TRUE(AWS::installAWSTools("Install AWS Tools", BackgroundTask::defaultPrefix, true));
        BackgroundTask::reportFinished(TaskResult::success(), "Install AWS Tools");
        TestSupport::drainMainQueue();
        EXPECT_THAT(readFile(ownToolPath()), HasSubstr("aws-cli/1.45.11"));
        EXPECT_EQ(std::filesystem::exists(aside), !marked);
        const std::vector<std::string> told = Tarvelo::FileProblems::reported();
        EXPECT_EQ(std::any_of(told.begin(), told.end(),
                              [&](const std::string& line) { return line.find(aside) != std::string::npos; }),
                  marked);
    }
    Tarvelo::FileProblems::reset();
}

// An update killed at a chosen moment leaves the own copy usable: the copy
// it had set aside comes back when nothing works in its place, and a copy it
// was removing when it died is still known as its own (the mark goes last),
// so the next check finds a working tool and a later update goes ahead.
TEST_F(AWSToolTest, AnUpdateKilledHalfWayLeavesAUsableToolAndNothingInTheWay) {
    struct Case {
        const char* name;
        bool killAtInstall;          // the installer kills the update as it starts
        bool killAtRemoval;          // `rm` kills it while removing the old copy
        std::string versionAfter;    // what the next check finds
        std::string moduleAfter;     // the own copy's lib/module after the next check
    };
    const std::vector<Case> cases = {
        {"killed before the install", true, false, "1.11.118", "old"},
        {"killed while removing the old copy", false, true, "1.45.11", ""},
    };
    const std::string support = supportFolder();
    const std::string aside = support + "/aws.previous";
    const std::string pidFile = home.path() + "/update-pid";
    TestSupport::ScopedSetting setting("aws.installer.folder", installer.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(home.binFolder() + "/rm");
        startUpdateCase();
        installOwnCopy("1.11.118");
        writeFile(support + "/aws/lib/module", "old");
        writeFile(installer.file("install"),
                  std::string("#!/bin/bash\n") + (c.killAtInstall ? "kill -KILL \"$(cat \"$HOME/update-pid\")\"; exit 1\n" : "") +
                      (kInstallScript + std::string_view(kInstallScript).find('\n') + 1),
                  0755);
        if (c.killAtRemoval) {
            // As a real `rm -rf` may reach the mark first: when the mark or
            // its folder is among what it is asked to remove, the mark goes,
            // then the update dies.
            home.installScript("rm", "#!/bin/bash\n"
                                     "aside=\"" + aside + "\"\n"
                                     "for path in \"$@\"; do\n"
                                     "  case \"$path\" in \"$aside\"|\"$aside/" + TarveloLib::kPrivateFolderMark + "\")\n"
                                     "    /bin/rm -f \"$aside/" + TarveloLib::kPrivateFolderMark + "\";;\n"
                                     "  esac\n"
                                     "done\n"
                                     "case \"$*\" in *\"$aside\"*)\n"
                                     "  kill -KILL \"$(cat \"$HOME/update-pid\")\"; exit 1;;\n"
                                     "esac\n"
                                     "exec /bin/rm \"$@\"\n");
        }
        const pid_t updating = ::fork();
        if (updating == 0) {
            writeFile(pidFile, std::to_string(::getpid()));
            AWS::updateAWSTools();
            ::_exit(3);  // not killed
        }
        ASSERT_GT(updating, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(updating, &status, 0), updating);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the update was not killed";
        std::filesystem::remove(home.binFolder() + "/rm");

        // The next start: the tool is there and works.
        const AWS::ToolCheck check = AWS::checkAWSTools();
        EXPECT_EQ(check.state, c.versionAfter == "1.11.118" ? State::outdatedOwnCopy : State::current);
        EXPECT_EQ(check.version, c.versionAfter);
        if (c.moduleAfter.empty()) {
            EXPECT_FALSE(std::filesystem::exists(support + "/aws/lib/module"));
        } else {
            EXPECT_EQ(readFile(support + "/aws/lib/module"), c.moduleAfter);
        }
        EXPECT_FALSE(std::filesystem::exists(aside));
        EXPECT_FALSE(std::filesystem::exists(support + "/aws/" + TarveloLib::kPrivateFolderMark));

        // And a later update goes ahead.
        writeFile(installer.file("install"), kInstallScript, 0755);
        EXPECT_TRUE(AWS::updateAWSTools());
        TestSupport::drainMainQueue();
        EXPECT_THAT(readFile(ownToolPath()), HasSubstr("aws-cli/1.45.11"));
        EXPECT_FALSE(std::filesystem::exists(aside));
    }
    Tarvelo::FileProblems::reset();
}

// A folder of the user's at the aside name, or a link there to a marked
// folder elsewhere, is not the application's: the update stops, says so in
// its task, and leaves both as they are.
TEST_F(AWSToolTest, AnUnmarkedFolderInTheWayOfAnUpdateIsNamedInTheTask) {
    TestSupport::ScopedSetting setting("aws.installer.folder", installer.path());
    const std::string support = supportFolder();
    TemporaryFolder elsewhere{"tarvelo-aws-elsewhere"};
    writeFile(elsewhere.file("notes.txt"), "mine");
    writeFile(elsewhere.file(TarveloLib::kPrivateFolderMark), "");
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to a marked folder" : "a folder of the user's");
        std::filesystem::remove_all(support);
        std::filesystem::remove(home.path() + "/installer-calls");
        hideSystemTool();
        installOwnCopy("1.11.118");
        if (link)
            std::filesystem::create_directory_symlink(elsewhere.path(), support + "/aws.previous");
        else
            writeFile(support + "/aws.previous/notes.txt", "mine");
        auto listener = std::make_shared<TaskListener>("Update aws-cli");
        BackgroundTask::addDelegate(listener);
        EXPECT_FALSE(AWS::updateAWSTools());
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return listener->result().has_value(); }));
        EXPECT_TRUE(listener->result()->isFailure());
        // Said by the failure line, once.
        EXPECT_THAT(listener->result()->errorDescription(),
                    HasSubstr("the folder \"" + support + "/aws.previous\" is in the way and was "
                              "not made by this application, so it was left as it is"));
        EXPECT_THAT(listener->output(), Not(HasSubstr("is in the way")));
        EXPECT_EQ(readFile(support + "/aws.previous/notes.txt"), "mine");
        EXPECT_EQ(std::filesystem::is_symlink(support + "/aws.previous"), link);
        EXPECT_EQ(readFile(ownToolPath()), toolScript("1.11.118"));
        EXPECT_TRUE(installerCalls().empty());
    }
    EXPECT_TRUE(std::filesystem::exists(elsewhere.file(TarveloLib::kPrivateFolderMark)));
}

// A copy of a set-aside folder (as "cp -a" makes it) carries the mark but
// not the journal's record of the folder an update claimed: while a journal
// is in use, it is not the application's, and neither a settling at a check
// nor an update removes or puts it back.
TEST_F(AWSToolTest, AMarkedCopyTheJournalDoesNotRecordIsNotRemoved) {
    TestSupport::ScopedSetting setting("aws.installer.folder", installer.path());
    const std::string support = supportFolder();
    const std::string aside = support + "/aws.previous";
    for (const bool working : {true, false}) {
        SCOPED_TRACE(working ? "beside a working copy" : "with no copy in its place");
        std::filesystem::remove_all(support);
        std::filesystem::remove(home.path() + "/installer-calls");
        // The journal begins before the copy is made, as it does for a copy
        // the user makes while this version is in use; a folder changed
        // before that would count as an earlier version's leftover.
        TestSupport::ScopedOwnershipJournal journal;
        hideSystemTool();
        if (working)
            installOwnCopy("1.11.118");
        writeFile(aside + "/bin/aws", toolScript("1.11.118"), 0755);
        writeFile(aside + "/lib/module", "copied");
        writeFile(aside + "/" + TarveloLib::kPrivateFolderMark, "");

        AWS::settleOwnCopyLeftByAStoppedUpdate();
        EXPECT_FALSE(AWS::updateAWSTools());
        TestSupport::drainMainQueue();

        EXPECT_EQ(readFile(aside + "/lib/module"), "copied");
        EXPECT_TRUE(std::filesystem::exists(aside + "/" + TarveloLib::kPrivateFolderMark));
        EXPECT_EQ(std::filesystem::exists(ownToolPath()), working);
        EXPECT_TRUE(installerCalls().empty());
    }
}

TEST_F(AWSToolTest, InstallationReportsIntoTheTaskAndFailsInItsStyle) {
    struct Case {
        const char* name;
        bool haveInstaller;
        std::string variant;
        bool force;
        bool usable;
        size_t installerRuns;
        std::vector<std::string> lines;  // in the task's output, in order
        bool failed;
        std::string failure;  // how the failure line begins; said there only
    };
    const std::vector<Case> cases = {
        {"no installer folder", false, "1.45.11", false, false, 0, {}, true,
         "The AWS command line tools are missing or out of date, and no installer for them is set up. Install the "
         "\"aws\" tool on the system with \"sudo apt-get install awscli\" (version 1.11.119 or later)"},
        {"installer fails", true, "fail", true, false, 1, {"Installing AWS tools\n", "Installing into"}, true,
         "Could not install AWS tools: disk full"},
        {"installs an old version: no second round", true, "1.11.118", true, false, 1, {"Installing AWS tools\n"},
         true, "The installed AWS command line tools at"},
        {"installs a current version", true, "1.45.11", true, true, 1, {"Installing AWS tools\n"}, false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(home.path() + "/installer-calls");
        std::filesystem::remove_all(home.path() + "/Library");
        hideSystemTool();
        setInstallerVariant(c.variant);
        TestSupport::ScopedSetting setting("aws.installer.folder", c.haveInstaller ? installer.path() : "");
        std::string task = "Install AWS Tools " + std::to_string(++n);
        auto listener = std::make_shared<TaskListener>();
        ASSERT_TRUE(BackgroundTask::begin(listener, task));
        bool usable = AWS::installAWSTools(task, BackgroundTask::defaultPrefix, c.force);
        if (usable)
            BackgroundTask::reportFinished(TaskResult::success(), task);
        TestSupport::drainMainQueue();
        EXPECT_EQ(usable, c.usable);
        EXPECT_EQ(installerCalls().size(), c.installerRuns);
        std::string output = listener->output();
        size_t at = 0;
        for (const std::string& line : c.lines) {
            size_t found = output.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing \"" << line << "\" in\n" << output;
            if (found != std::string::npos)
                at = found + line.size();
        }
        ASSERT_TRUE(listener->result());
        EXPECT_EQ(listener->result()->isFailure(), c.failed);
        if (c.failed) {
            const std::string failure = listener->result()->errorDescription();
            EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
            // The task's lines do not say it before the failure line does.
            const std::string cause = failure.substr(failure.find(": ") == std::string::npos ? 0 : failure.find(": ") + 2);
            EXPECT_EQ(output.find(failure), std::string::npos) << output;
            EXPECT_EQ(output.find(cause), std::string::npos) << output;
        }
        EXPECT_FALSE(stagingLeft());
    }
}

TEST_F(AWSToolTest, UnforcedInstallationWithAUsableToolDoesNothing) {
    TestSupport::ScopedSetting setting("aws.installer.folder", installer.path());
    setAWSAnswer(home, "--version", "", "aws-cli/1.45.11 Python/3.11.7\n");
    std::optional<bool> answer;
    auto listener = std::make_shared<TaskListener>("Install AWS Tools");
    BackgroundTask::addDelegate(listener);
    AWS::startInstallAWSTools([&](bool usable) { answer = usable; });
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return answer.has_value() && listener->result(); }));
    EXPECT_EQ(answer, true);
    EXPECT_EQ(listener->output(), "");
    EXPECT_FALSE(listener->result()->isFailure());
    EXPECT_TRUE(installerCalls().empty());
    EXPECT_FALSE(std::filesystem::exists(ownToolPath()));
}

TEST_F(AWSToolTest, AnInstallIsOfferedOnlyForAnInstallerFolderHoldingAnInstallScript) {
    TemporaryFolder empty{"tarvelo-empty-installer"};
    TemporaryFolder scriptFolder{"tarvelo-folder-installer"};
    std::filesystem::create_directory(scriptFolder.file("install"));
    struct Case {
        const char* name;
        std::string folder;
        bool offered;
        std::string advice;  // how the missing-tool sentence ends
    };
    const std::string noScript = "\" holds no \"install\" script, so the application's own copy cannot be "
                                 "installed from it.";
    const std::vector<Case> cases = {
        {"not set", "", false,
         "set \"aws.installer.folder\" " + Settings::whereToSet() + " to the installer's folder."},
        {"folder without install script", empty.path(), false,
         "The folder \"" + empty.path() + "\" named by \"aws.installer.folder" + noScript},
        {"install is a folder", scriptFolder.path(), false,
         "The folder \"" + scriptFolder.path() + "\" named by \"aws.installer.folder" + noScript},
        {"missing folder", empty.path() + "/gone", false,
         "The folder \"" + empty.path() + "/gone\" named by \"aws.installer.folder" + noScript},
        {"installer with its script", installer.path(), true,
         "can also be installed from the offline installer in \"" + installer.path() + "\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::ScopedSetting setting("aws.installer.folder", c.folder);
        EXPECT_EQ(AWS::canOfferInstall(), c.offered);
        EXPECT_TRUE(AWS::missingToolSentence().ends_with(c.advice)) << AWS::missingToolSentence();
        EXPECT_TRUE(AWS::installFromSystemAdvice("EC2 deployments").ends_with(c.advice));
    }
}

TEST_F(AWSToolTest, WithNeitherTheSystemsToolNorTheOwnCopyACallIsRefusedWithTheMissingToolSentence) {
    hideSystemTool();
    try {
        AWS::runTool({"ec2", "describe-instances"});
        ADD_FAILURE() << "the call ran";
    } catch (const std::exception& error) {
        EXPECT_EQ(errorSentence(error), AWS::missingToolSentence());
        EXPECT_THAT(errorSentence(error), ::testing::StartsWith("\"aws\" is not installed. Install it with"));
    }
    // Once the own copy exists, it is what runs.
    installOwnCopy("1.45.11");
    EXPECT_NO_THROW(AWS::runTool({"--version"}));
}
