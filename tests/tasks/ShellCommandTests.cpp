// The shell command runner against real bash, with recording stand-ins
// first on PATH through a temporary HOME.
#include "tasks/ShellCommand.h"
#include "platform/ErrorSentence.h"
#include "support/TaskRunSupport.h"
#include "support/TestSupport.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/UTF8Encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>

using namespace Tarvelo;
using TarveloLib::TarveloError;
using TestSupport::StandinCall;
using TestSupport::TemporaryFolder;
using TestSupport::TestHome;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct ShellCommandTest : ::testing::Test {
    TestHome home;
    TemporaryFolder work{"tarvelo-work"};

    void SetUp() override { home.installStandin("printargs"); }

    StandinCall lastCall(const std::string& tool = "printargs") {
        auto calls = home.standinCalls(tool);
        EXPECT_FALSE(calls.empty());
        return calls.empty() ? StandinCall{} : calls.back();
    }

    // Runs and returns what the handler received, all pieces joined.
    std::string runCollecting(const std::string& command, const std::vector<std::string>& args = {},
                              bool standardError = false, const std::optional<std::string>& folder = std::nullopt) {
        std::string text;
        ShellCommand::run(command, args, {}, true, standardError, folder,
                          [&](const std::string& piece) { text += piece; });
        return text;
    }
};

} // namespace

TEST_F(ShellCommandTest, QuotedArgumentsReachTheProgramUnchangedOneEach) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"no arguments", {}},
        {"blanks", {"a b", "  leading and trailing  ", "tab\there"}},
        {"quotes", {"it's", "say \"hi\"", "'", "\""}},
        {"dollar", {"$HOME", "${PATH}", "$1", "$(touch injected)", "$"}},
        {"glob", {"*", "*.txt", "?", "[a-z]"}},
        {"backquotes", {"`touch injected`", "`"}},
        {"line feeds", {"line one\nline two", "\n", "ends with\n"}},
        {"empty and dashes", {"", "-n", "--", "-e"}},
        {"semicolons and pipes", {"; touch injected", "| cat", "&& touch injected", "> injected"}},
        {"non-ASCII", {"Grüße", "日本語", "emoji 🚀"}},
    };
    std::filesystem::create_directories(work.file("my folder $HOME *"));
    TestSupport::writeFile(work.file("my folder $HOME */one.txt"), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellCommand::run("printargs", c.args, {}, true, false, work.file("my folder $HOME *"));
        StandinCall call = lastCall();
        EXPECT_EQ(call.arguments, c.args);
        EXPECT_EQ(call.workingFolder, work.file("my folder $HOME *"));
    }
    EXPECT_FALSE(std::filesystem::exists(work.file("my folder $HOME */injected")));
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/injected"));
}

TEST_F(ShellCommandTest, UnquotedArgumentsAreSplitAndExpandedInTheWorkingFolder) {
    for (const char* name : {"one.txt", "two.txt", "three.md"})
        TestSupport::writeFile(work.file(name), "");
    ShellCommand::run("printargs", {"a b", "*.txt", "plain"}, {}, false, false, work.path());
    EXPECT_EQ(lastCall().arguments, (std::vector<std::string>{"a", "b", "one.txt", "two.txt", "plain"}));
}

TEST_F(ShellCommandTest, WorkingFolderWithSingleQuotesIsEnteredAndNothingInItRuns) {
    const std::vector<std::string> names = {"it's", "x'; touch injected; '", "'", "a'b'c"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string folder = work.file(name);
        std::filesystem::create_directories(folder);
        ShellCommand::run("printargs", {"arg"}, {}, true, false, folder);
        EXPECT_EQ(lastCall().workingFolder, folder);
    }
    EXPECT_FALSE(std::filesystem::exists(work.file("injected")));
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/injected"));
    // The runner never moves the process itself.
    EXPECT_NE(std::filesystem::current_path().string(), work.file("it's"));
}

// A folder the shell cannot enter fails before the shell starts, worded as
// the folder's failure and not as the program's ("git: cd: ..."); a folder
// under "~" is entered as every other part of the application reads it.
TEST_F(ShellCommandTest, WorkingFolderThatCannotBeEnteredFailsSayingSo) {
    std::filesystem::create_directories(home.path() + "/Code/Cloned");
    TestSupport::writeFile(work.file("a file"), "");
    struct Case {
        const char* name;
        std::string folder;
        std::string expected;  // the sentence; "" when the command runs
    };
    const std::vector<Case> cases = {
        {"missing", work.file("no such folder"),
         "The folder " + work.file("no such folder") + " could not be entered: it does not exist."},
        {"a file", work.file("a file"),
         "The folder " + work.file("a file") + " could not be entered: a part of its path is not a folder. Check "
         "the path."},
        {"missing under ~", "~/Code/Missing",
         "The folder " + home.path() + "/Code/Missing could not be entered: it does not exist."},
        {"under ~", "~/Code/Cloned", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t callsBefore = home.standinCalls("printargs").size();
        for (bool polling : {false, true}) {
            SCOPED_TRACE(polling ? "runPolling" : "run");
            try {
                if (polling)
                    ShellCommand::runPolling("printargs", {"x"}, {}, true, c.folder, [](const std::string&) {},
                                             [](const std::string&) {});
                else
                    ShellCommand::run("printargs", {"x"}, {}, true, false, c.folder);
                EXPECT_EQ(c.expected, "") << "no error thrown";
            } catch (const TarveloError& error) {
                EXPECT_EQ(errorSentence(std::make_exception_ptr(error)), c.expected);
                EXPECT_EQ(failureSentence("git clone failed", error), c.expected);
            }
        }
        if (c.expected.empty()) {
            EXPECT_EQ(lastCall().workingFolder, home.path() + "/Code/Cloned");
        } else {
            EXPECT_EQ(home.standinCalls("printargs").size(), callsBefore) << "the program ran";
        }
    }
}

TEST_F(ShellCommandTest, CommandUnderTheHomeFolderRuns) {
    ShellCommand::run("~/bin/printargs", {"from home"});
    EXPECT_EQ(lastCall().arguments, std::vector<std::string>{"from home"});
}

TEST_F(ShellCommandTest, FailuresCarryTheStatusAndTheStandardErrorNoHandlerReceived) {
    struct Case {
        const char* name;
        std::string script;
        bool standardError;
        bool withHandler;
        int expectedCode;  // 0: no error expected
        std::string expectedMessage;
        std::string expectedHandlerText;
    };
    const std::vector<Case> cases = {
        {"stderr and exit 1", "echo out; echo boom >&2; exit 1", false, true, 1, "boom\n", "out\n"},
        {"exit 0 with stderr", "echo out; echo just a warning >&2", false, true, 0, "", "out\n"},
        {"no handler", "echo out; printf 'bad thing' >&2; exit 5", false, false, 5, "bad thing", ""},
        {"stderr followed", "echo out; echo warn >&2; exit 2", true, true, 2, "", "warn\n"},
        {"stderr flag without handler", "echo warn >&2; exit 2", true, false, 2, "warn\n", ""},
        {"notice-like text in own output stays", "echo 'sh: no job control' >&2; exit 4", false, true, 4,
         "sh: no job control\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home.installScript("tool", "#!/bin/bash\n" + c.script + "\n");
        std::string handlerText;
        ShellCommand::OutputHandler handler;
        if (c.withHandler)
            handler = [&](const std::string& piece) { handlerText += piece; };
        try {
            ShellCommand::run("tool", {}, {}, true, c.standardError, std::nullopt, handler);
            EXPECT_EQ(c.expectedCode, 0) << "no error thrown";
        } catch (const TarveloError& error) {
            EXPECT_EQ(error.kind(), TarveloError::Kind::systemError);
            EXPECT_EQ(error.code(), c.expectedCode);
            EXPECT_EQ(error.message(), c.expectedMessage);
        }
        EXPECT_EQ(handlerText, c.expectedHandlerText);
        EXPECT_THAT(handlerText, Not(HasSubstr("job control")));
    }
}

TEST_F(ShellCommandTest, ProgramNotFoundFailsWithTheShellsStatusAndMessage) {
    try {
        ShellCommand::run("no-such-tool-here", {"x"});
        FAIL() << "no error thrown";
    } catch (const TarveloError& error) {
        EXPECT_EQ(error.kind(), TarveloError::Kind::systemError);
        EXPECT_EQ(error.code(), 127);
        EXPECT_THAT(error.message(), HasSubstr("no-such-tool-here"));
        EXPECT_THAT(error.message(), Not(HasSubstr("job control")));
        EXPECT_THAT(error.message(), Not(HasSubstr("terminal process group")));
    }
}

// Start-up files that call a program that is not there make the login
// shell complain before the command runs; the sentence still names the
// program the command ran, or the program's own error.
TEST_F(ShellCommandTest, MissingProgramsOfTheStartUpFilesAreNotTheCommandsCause) {
    struct Case {
        const char* name;
        const char* pathLine;  // appended to .bash_profile after the missing calls
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"git not on PATH", "export PATH=\"$HOME/empty\"\n", {"--version"},
         "\"git\" is not installed. Install it with \"sudo apt-get install git\"."},
        {"git runs and fails", "", {"-C", "/no-such-folder-here", "status"},
         "fatal: cannot change to '/no-such-folder-here': No such file or directory"},
    };
    std::filesystem::create_directories(home.path() + "/empty");
    const std::string profile = TestSupport::readFile(home.path() + "/.bash_profile");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::writeFile(home.path() + "/.bash_profile",
                               profile + "id-missing-here\nlocale-missing-here --all\n" + c.pathLine);
        try {
            ShellCommand::run("git", c.args);
            ADD_FAILURE() << "no error thrown";
        } catch (const TarveloError& error) {
            EXPECT_THAT(error.message(), HasSubstr("id-missing-here: command not found"));
            EXPECT_EQ(error.program(), "git");
            EXPECT_EQ(errorSentence(std::make_exception_ptr(error)), c.expected);
        }
    }
}

// A program ended by a signal is a failure: whether the shell reports the
// signal itself or was replaced by the program, the status is 128 + signal,
// the error's first line names the program and the signal, and the sentence
// is that line, whatever the program wrote before it died.
TEST_F(ShellCommandTest, CommandEndedBySignalIsAFailure) {
    struct Case {
        const char* name;
        std::string script;
        int expectedCode;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"terminated", "kill -TERM $$", 143, "victim was ended by signal 15 (Terminated) and could not finish."},
        {"killed", "kill -KILL $$", 137, "victim was ended by signal 9 (Killed) and could not finish."},
        {"killed after output", "echo partial; echo oops >&2; kill -KILL $$", 137,
         "victim was ended by signal 9 (Killed) and could not finish."},
        {"segmentation fault after chatter", "echo 'loading plugins' >&2; kill -SEGV $$", 139,
         "victim was ended by signal 11 (Segmentation fault) and could not finish."},
        {"aborted", "kill -ABRT $$", 134, "victim was ended by signal 6 (Aborted) and could not finish."},
    };
    // In a working folder too, where the shell first enters it.
    for (const std::optional<std::string>& folder : {std::optional<std::string>(), std::optional(work.path())}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (folder ? " in a folder" : ""));
            home.installScript("victim", "#!/bin/bash\n" + c.script + "\n");
            try {
                ShellCommand::run("victim", {}, {}, true, false, folder, [](const std::string&) {});
                ADD_FAILURE() << "no error thrown";
            } catch (const TarveloError& error) {
                EXPECT_EQ(error.kind(), TarveloError::Kind::systemError);
                EXPECT_EQ(error.code(), c.expectedCode);
                EXPECT_THAT(error.message(), ::testing::StartsWith(c.sentence));
                EXPECT_TRUE(ShellCommand::endedBySignal(error)) << error.message();
                EXPECT_EQ(errorSentence(error), c.sentence);
            }
        }
    }
    // A tool that exits with such a status by itself was not ended by one.
    home.installScript("victim", "#!/bin/bash\necho 'error: my own status' >&2\nexit 139\n");
    try {
        ShellCommand::run("victim");
        ADD_FAILURE() << "no error thrown";
    } catch (const TarveloError& error) {
        EXPECT_FALSE(ShellCommand::endedBySignal(error));
        EXPECT_EQ(errorSentence(error), "error: my own status");
    }
}

TEST_F(ShellCommandTest, EnvironmentHoldsOnlyTheFixedPairsAndTheCallersExtras) {
    ::setenv("TARVELO_SHOULD_NOT_LEAK", "secret", 1);
    home.installScript("showenv", "#!/bin/bash\nenv\n");
    std::string text;
    ShellCommand::run("showenv", {}, {{"TARVELO_EXTRA", "extra value"}}, true, false, std::nullopt,
                      [&](const std::string& piece) { text += piece; });
    ::unsetenv("TARVELO_SHOULD_NOT_LEAK");
    std::map<std::string, std::string> seen;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            seen[line.substr(0, equals)] = line.substr(equals + 1);
    }
    EXPECT_EQ(seen["HOME"], home.path());
    EXPECT_EQ(seen["LANG"], "en_CA.UTF-8");
    EXPECT_EQ(seen["DISABLE_AUTO_UPDATE"], "true");
    EXPECT_EQ(seen["TARVELO_EXTRA"], "extra value");
    EXPECT_THAT(seen["PATH"], ::testing::StartsWith(home.binFolder() + ":"));
    EXPECT_EQ(seen.count("TARVELO_SHOULD_NOT_LEAK"), 0u);
}

TEST_F(ShellCommandTest, ConfiguredToolchainComesFirstAfterStartUpFilesThatSetPathAfresh) {
    // The toolchain's swift and another one the start-up files find.
    const std::string toolchain = work.path() + "/it's toolchain";
    TestSupport::writeFile(toolchain + "/usr/bin/swift", "#!/bin/bash\necho toolchain swift \"$@\"\n", 0755);
    // One in the home folder, named the way people write it.
    TestSupport::writeFile(home.path() + "/fakeswift/usr/bin/swift", "#!/bin/bash\necho home swift\n", 0755);
    home.installScript("swift", "#!/bin/bash\necho other swift\n");
    struct Case {
        const char* name;
        std::string profile;
        std::string setting;  // "" leaves it unset
        std::string expected;
    };
    const std::string ownBin = home.binFolder();
    const std::vector<Case> cases = {
        // Like Debian's /etc/profile: PATH set without regard to what came in.
        {"profile resets PATH", "PATH=\"/usr/bin:/bin:" + ownBin + "\"\nexport PATH\n", toolchain,
         "toolchain swift a b\n"},
        {"profile puts another swift first", "export PATH=\"" + ownBin + ":$PATH\"\n", toolchain,
         "toolchain swift a b\n"},
        {"setting names a folder without swift", "PATH=\"/usr/bin:/bin:" + ownBin + "\"\n", work.path(),
         "other swift\n"},
        {"setting names a folder under ~", "PATH=\"/usr/bin:/bin:" + ownBin + "\"\n", "~/fakeswift", "home swift\n"},
        {"setting unset", "PATH=\"/usr/bin:/bin:" + ownBin + "\"\n", "", "other swift\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::writeFile(home.path() + "/.bash_profile", c.profile);
        std::optional<TestSupport::ScopedSetting> setting;
        if (!c.setting.empty())
            setting.emplace("swift.toolchain.directory", c.setting);
        EXPECT_EQ(runCollecting("swift", {"a", "b"}, false, work.path()), c.expected);
    }
}

// The probe's shell, as a script that records its arguments, prints what
// the row's start-up file prints and then answers the way a shell does (or
// fails, or ends without an answer), from $HOME/probe/.
TEST_F(ShellCommandTest, PathProbeTakesOnlyAListOfFoldersBetweenItsMarkers) {
    const std::string shellScript =
        "#!/bin/bash\n"
        "printf '%s\\n' \"$@\" > \"$HOME/probe/arguments\"\n"
        "cat \"$HOME/probe/startup\"\n"
        "if [ -e \"$HOME/probe/flood\" ]; then s=$(printf '%0500d' 0); while :; do echo \"Welcome back $s\"; done; fi\n"
        "[ -e \"$HOME/probe/status\" ] && exit \"$(cat \"$HOME/probe/status\")\"\n"
        "[ -e \"$HOME/probe/no-answer\" ] && exit 0\n"
        "PATH=$(cat \"$HOME/probe/path\") exec /bin/bash -c \"$2\"\n";
    const std::string banner = TestSupport::startupBanner(140 * 1024);
    enum class Answer { path, status, none, flood };
    struct Case {
        const char* name;
        std::string shellName;  // "" = missing shell
        std::string startup;    // what the start-up file prints
        Answer answer;
        std::string path;       // the shell's PATH; for Answer::status, the status
        std::string expectedPath;  // "" = the application's own PATH
        std::string expectedOption;
        std::string sentence;   // part of the sentence naming the start-up file; "" = none
    };
    const std::vector<Case> cases = {
        {"zsh is interactive", "zsh", "", Answer::path, "/zsh/bin:/usr/bin", "/zsh/bin:/usr/bin", "-ci", ""},
        {"other shells log in", "fish", "", Answer::path, "/a:/b", "/a:/b", "-cl", ""},
        {"zsh prefix is not zsh", "zshx", "", Answer::path, "/c", "/c", "-cl", ""},
        {"home folder and empty entries", "ksh", "", Answer::path, "~/bin::/d", "~/bin::/d", "-cl", ""},
        {"a folder with spaces", "ksh", "", Answer::path, "/opt/My Tools/bin:/e", "/opt/My Tools/bin:/e", "-cl", ""},
        {"a greeting is not the PATH", "ksh", "Welcome back\n", Answer::path, "/f", "/f", "-cl", ""},
        {"a greeting without a line break", "ksh", "Welcome back", Answer::path, "/g", "/g", "-cl", ""},
        {"a 140 KB banner", "ksh", banner, Answer::path, "/h", "/h", "-cl", ""},
        {"a start-up file that prints without end", "ksh", "", Answer::flood, "/i", "", "-cl",
         "printed more than 1 MB when the application asked for the PATH"},
        {"non-zero status", "ksh", "Welcome back\n", Answer::status, "1", "", "-cl",
         "ended with status 1 before it told the PATH"},
        {"no answer", "ksh", "Welcome back\n", Answer::none, "", "", "-cl", "did not tell the PATH"},
        {"not a list of folders", "ksh", "", Answer::path, "relative/bin:/usr/bin", "", "-cl",
         "answered a PATH that is not a list of folders (\"relative/bin:/usr/bin\")"},
        {"missing shell", "", "", Answer::none, "", "", "", "could not be started to ask for the PATH"},
    };
    // The probe that ran out would take this long on the code that keeps
    // everything; the bounded one ends long before.
    TestSupport::ScopedSetting probeLimit("shell.path.timeLimit", "2");
    const std::string ownPath = std::getenv("PATH");
    const std::string probe = home.path() + "/probe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(probe);
        std::filesystem::create_directories(probe);
        TestSupport::writeFile(probe + "/startup", c.startup);
        if (c.answer == Answer::path)
            TestSupport::writeFile(probe + "/path", c.path);
        else if (c.answer == Answer::status)
            TestSupport::writeFile(probe + "/status", c.path);
        else if (c.answer == Answer::none)
            TestSupport::writeFile(probe + "/no-answer", "");
        else
            TestSupport::writeFile(probe + "/flood", "");
        if (c.shellName.empty()) {
            ::setenv("SHELL", "/nonexistent/folder/zsh", 1);
        } else {
            home.installScript(c.shellName, shellScript);
            ::setenv("SHELL", (home.binFolder() + "/" + c.shellName).c_str(), 1);
        }
        ShellCommand::forgetLoginShellPath();
        const TestSupport::PeakMemoryGrowth growth;
        ::testing::internal::CaptureStdout();
        const std::string path = ShellCommand::loginShellPath();
        const std::string printed = ::testing::internal::GetCapturedStdout();
        const std::string problem = ShellCommand::loginStartupProblem();
        EXPECT_EQ(path, c.expectedPath.empty() ? ownPath : c.expectedPath);
        EXPECT_EQ(ShellCommand::commandEnvironment({}).front(),
                  (std::pair<std::string, std::string>{"PATH", path}));
        if (c.sentence.empty()) {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_THAT(problem, HasSubstr(c.sentence));
            EXPECT_THAT(problem, HasSubstr("so commands run with the application's own PATH"));
            if (!c.shellName.empty()) {
                EXPECT_THAT(problem, HasSubstr("\"" + home.path() + "/.profile\""));
            }
            EXPECT_THAT(printed, HasSubstr(problem));
        }
        if (c.shellName.empty()) {
            EXPECT_THAT(printed, ::testing::StartsWith("Error thrown while echoing $PATH: "));
        } else {
            const std::vector<std::string> arguments =
                TestSupport::splitLines(TestSupport::readFile(probe + "/arguments"));
            ASSERT_FALSE(arguments.empty());
            EXPECT_EQ(arguments[0], c.expectedOption);
        }
        // What the start-up file printed was not kept, whatever its size.
        if (const std::optional<long> grown = growth.kilobytes()) {
            EXPECT_LT(*grown, 16 * 1024) << "kilobytes more at the peak";
        }
    }
    ::setenv("SHELL", "/bin/bash", 1);
    ShellCommand::forgetLoginShellPath();
    EXPECT_EQ(ShellCommand::probeLoginShellPath().rfind(home.binFolder() + ":", 0), 0u);
}

namespace {

// A login shell that counts its starts in $HOME/probes and fails while
// $HOME/fail-probe exists.
struct LearnedPathTest : ShellCommandTest {
    void SetUp() override {
        ShellCommandTest::SetUp();
        home.installScript("countingsh", "#!/bin/bash\necho started >> \"$HOME/probes\"\n"
                                         "[ -e \"$HOME/fail-probe\" ] && exit 1\nexec /bin/bash \"$@\"\n");
        ::setenv("SHELL", (home.binFolder() + "/countingsh").c_str(), 1);
        ShellCommand::forgetLoginShellPath();
    }

    size_t probes() const {
        std::ifstream in(home.path() + "/probes");
        size_t count = 0;
        for (std::string line; std::getline(in, line);)
            ++count;
        return count;
    }

};

} // namespace

TEST_F(LearnedPathTest, LearnedOnceAndAgainOnlyWhenWhatItDependsOnChanges) {
    std::optional<TestSupport::ScopedSetting> toolchain;
    struct Step {
        const char* name;
        std::function<void()> change;
        size_t expectedProbes;  // in total, after the step's two commands and the look at the PATH
        bool expectLearnedPath;
    };
    const std::vector<Step> steps = {
        {"first command learns it", [] {}, 1, true},
        {"later commands reuse it", [] {}, 1, true},
        {"toolchain setting set", [&] { toolchain.emplace("swift.toolchain.directory", work.path()); }, 2, true},
        {"toolchain setting removed", [&] { toolchain.reset(); }, 3, true},
        {"start-up file changed",
         [&] {
             std::ofstream(home.path() + "/.bash_profile", std::ios::app) << "export PATH=\"/opt/learned:$PATH\"\n";
         },
         4, true},
        {"forgotten", [] { ShellCommand::forgetLoginShellPath(); }, 5, true},
        {"relearned when asked", [] { ShellCommand::relearnLoginShellPath(); }, 6, true},
        // A failed probe gives the application's own PATH and is not kept:
        // every use asks.
        {"failing probe",
         [&] {
             ShellCommand::forgetLoginShellPath();
             TestSupport::writeFile(home.path() + "/fail-probe", "");
         },
         9, false},
        {"working again", [&] { std::filesystem::remove(home.path() + "/fail-probe"); }, 10, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        ShellCommand::run("true");
        ShellCommand::run("true");
        const std::string path = ShellCommand::commandEnvironment({}).front().second;
        if (step.expectLearnedPath)
            EXPECT_THAT(path, HasSubstr(home.binFolder() + ":"));
        else
            EXPECT_EQ(path, std::getenv("PATH"));
        EXPECT_EQ(probes(), step.expectedProbes);
    }
    EXPECT_THAT(ShellCommand::loginShellPath(), HasSubstr("/opt/learned:"));
}

TEST_F(LearnedPathTest, ThreadsAskingAtOnceShareOneProbe) {
    constexpr int kThreads = 8;
    std::vector<std::string> paths(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ShellCommand::run("true");
            paths[i] = ShellCommand::loginShellPath();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(probes(), 1u);
    for (const std::string& path : paths)
        EXPECT_THAT(path, ::testing::StartsWith(home.binFolder() + ":"));
}

TEST_F(LearnedPathTest, ForgettingDuringAProbeNeverWaitsAndDropsItsAnswer) {
    // The probe's shell sleeps, then marks its end; forgetting meanwhile
    // returns before that.
    home.installScript("slowsh", "#!/bin/bash\necho started >> \"$HOME/probes\"\nsleep 3\n"
                                 "touch \"$HOME/probe-ended\"\nexec /bin/bash \"$@\"\n");
    ::setenv("SHELL", (home.binFolder() + "/slowsh").c_str(), 1);
    std::thread command([] { ShellCommand::run("true"); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return probes() == 1; }));
    ShellCommand::forgetLoginShellPath();
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/probe-ended"));
    command.join();
    ShellCommand::run("true");
    EXPECT_EQ(probes(), 2u);  // the answer begun before forgetting was not kept
}

// A handler may run a command itself: the outer command's output still
// waiting to be handed on is not disturbed by the inner one's.
TEST_F(ShellCommandTest, ACommandRunFromInsideAHandlerLeavesTheOuterOutputWhole) {
    home.installScript("outer", "#!/bin/bash\nfor i in $(seq 1 3000); do echo outer-line-$i; done\n");
    home.installScript("inner", "#!/bin/bash\nfor i in $(seq 1 3000); do echo inner-$i; done\n");
    std::string expectedOuter, expectedInner;
    for (int i = 1; i <= 3000; ++i) {
        expectedOuter += "outer-line-" + std::to_string(i) + "\n";
        expectedInner += "inner-" + std::to_string(i) + "\n";
    }
    std::string outer;
    int nested = 0;
    ShellCommand::run("outer", {}, {}, true, false, std::nullopt, [&](const std::string& piece) {
        outer += piece;
        if (nested++ < 3) {
            EXPECT_EQ(runCollecting("inner"), expectedInner);
        }
    });
    EXPECT_GT(nested, 1);
    EXPECT_EQ(outer, expectedOuter);
}

TEST_F(ShellCommandTest, SetNonBlockingKeepsOtherFlagsAndIgnoresClosedFiles) {
    TestSupport::writeFile(work.file("f"), "x");
    TarveloLib::File file(work.file("f"));
    ShellCommand::setNonBlocking(file);  // closed: nothing happens
    EXPECT_FALSE(file.isOpen());
    file.open(TarveloLib::File::OpenMode::append);
    int before = ::fcntl(file.fd(), F_GETFL);
    ShellCommand::setNonBlocking(file);
    int after = ::fcntl(file.fd(), F_GETFL);
    EXPECT_EQ(after, before | O_NONBLOCK);
    EXPECT_TRUE(after & O_APPEND);
}

TEST_F(ShellCommandTest, TimeLimitEndsTheWholeProcessGroup) {
    // The program starts a child of its own that would outlive it; both
    // belong to the command's group and both are ended at the limit, by
    // either runner.
    for (const bool polling : {false, true}) {
        SCOPED_TRACE(polling ? "runPolling" : "run");
        std::string marker = work.file(polling ? "grandchild-pid-polled" : "grandchild-pid");
        home.installScript("sleeper", "#!/bin/bash\nsleep 300 &\necho $! > '" + marker +
                                          "'\necho started\nwait\n");
        std::string seen;
        auto collect = [&](const std::string& piece) { seen += piece; };
        auto started = std::chrono::steady_clock::now();
        try {
            if (polling)
                ShellCommand::runPolling("sleeper", {}, {}, true, std::nullopt, collect, collect,
                                         std::chrono::milliseconds(1500));
            else
                ShellCommand::run("sleeper", {}, {}, true, false, std::nullopt, collect,
                                  std::chrono::milliseconds(1500));
            ADD_FAILURE() << "no error thrown";
        } catch (const TarveloError& error) {
            EXPECT_EQ(error.kind(), TarveloError::Kind::systemError);
            EXPECT_EQ(error.code(), ShellCommand::timedOutStatus);
            EXPECT_THAT(error.message(), HasSubstr("Time limit of 1500 ms"));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        EXPECT_THAT(seen, HasSubstr("started"));
        std::string pidText = TestSupport::readFile(marker);
        ASSERT_FALSE(pidText.empty());
        pid_t grandchild = static_cast<pid_t>(std::stol(pidText));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return ::kill(grandchild, 0) != 0; }))
            << "the program's own child still runs";
    }
    // A polled command that ends in time keeps its own status.
    home.installScript("quick", "#!/bin/bash\necho done\nexit 3\n");
    EXPECT_EQ(ShellCommand::runPolling("quick", {}, {}, true, std::nullopt, nullptr, nullptr,
                                       std::chrono::seconds(120)),
              3);
}

// What a run keeps is bounded: past the output limit the rest is dropped and
// the session ended; a time limit holds also while the command keeps writing
// (and ignores SIGTERM).
TEST_F(ShellCommandTest, OutputLimitAndTimeLimitEndAWriterWithoutEnd) {
    struct Row {
        const char* name;
        std::string script;
        bool standardError;  // the handler follows standard error
        std::optional<size_t> outputLimit;
        std::optional<std::chrono::milliseconds> timeLimit;
        int expectedCode;      // 0: no error
        size_t mostHandedOn;   // bytes the handler may see
    };
    const std::string endless = "trap '' TERM\necho $$ > \"$1\"\nexec yes 0123456789abcdef";
    const Row rows[] = {
        {"followed output past the limit", endless, false, 100000, std::nullopt, ShellCommand::outputLimitStatus,
         100000},
        {"unfollowed errors past the limit", endless + " >&2", false, 100000, std::nullopt,
         ShellCommand::outputLimitStatus, 0},
        {"followed errors past the limit", endless + " >&2", true, 100000, std::nullopt,
         ShellCommand::outputLimitStatus, 100000},
        // A handler slower than the writer: the pipe never runs dry.
        {"time limit while writing", endless, false, std::nullopt, std::chrono::milliseconds(1000),
         ShellCommand::timedOutStatus, SIZE_MAX},
        // Each byte that is not UTF-8 reaches the handler as a character of
        // three bytes: the limit counts those.
        {"bytes that are not UTF-8 past the limit", endless.substr(0, endless.rfind("yes")) + "yes $'\\xff\\xff\\xff'",
         false, 100000, std::nullopt, ShellCommand::outputLimitStatus, 100000},
        {"within the limit", "echo $$ > \"$1\"\nseq 1 1000", false, 100000, std::chrono::seconds(120), 0, 3893},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string marker = work.file("writer-pid");
        ::unlink(marker.c_str());
        home.installScript("writer", "#!/bin/bash\n" + row.script + "\n");
        size_t handedOn = 0;
        int code = 0;
        try {
            ShellCommand::run("writer", {marker}, {}, true, row.standardError, std::nullopt,
                              [&](const std::string& piece) {
                                  handedOn += piece.size();
                                  if (!row.outputLimit)
                                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              },
                              row.timeLimit, row.outputLimit);
        } catch (const TarveloError& error) {
            code = error.code();
            if (code == ShellCommand::outputLimitStatus) {
                EXPECT_THAT(error.message(), HasSubstr("Output limit of 100000 bytes reached"));
            }
        }
        EXPECT_EQ(code, row.expectedCode);
        if (row.mostHandedOn != SIZE_MAX) {
            EXPECT_LE(handedOn, row.mostHandedOn);
        }
        if (row.expectedCode == 0) {
            EXPECT_EQ(handedOn, row.mostHandedOn);
        }
        const std::string pidText = TestSupport::readFile(marker);
        ASSERT_FALSE(pidText.empty());
        const pid_t writer = static_cast<pid_t>(std::stol(pidText));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::processHasEnded(writer); }))
            << "the writer still runs";
    }
}

TEST_F(ShellCommandTest, CommandEndingWithinItsTimeLimitRunsAsWithout) {
    struct Case {
        const char* name;
        std::string script;
        int expectedCode;  // 0: no error
    };
    const std::vector<Case> cases = {
        {"success", "echo fine", 0},
        {"failure", "echo bad >&2; exit 3", 3},
    };
    // Limits beyond what the clock can count wait as long as it can, never
    // wrap round to a limit already past.
    const std::chrono::milliseconds limits[] = {std::chrono::seconds(120), std::chrono::seconds(9999999999LL),
                                                std::chrono::milliseconds::max()};
    for (const Case& c : cases) {
      for (std::chrono::milliseconds limit : limits) {
        SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit.count()) + " ms");
        home.installScript("quick", "#!/bin/bash\n" + c.script + "\n");
        try {
            std::string text;
            ShellCommand::run("quick", {}, {}, true, false, std::nullopt,
                              [&](const std::string& piece) { text += piece; }, limit);
            EXPECT_EQ(c.expectedCode, 0);
            EXPECT_EQ(text, "fine\n");
        } catch (const TarveloError& error) {
            EXPECT_EQ(error.code(), c.expectedCode);
            EXPECT_THAT(error.message(), HasSubstr("bad"));
        }
      }
    }
}

namespace {

pid_t pidIn(const std::string& file) {
    const std::string text = TestSupport::readFile(file);
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

} // namespace

// At quit the commands still running are ended, with whatever they started,
// instead of being waited for: the run returns at once with the quit's
// error, whether its program takes SIGTERM, ignores it (SIGKILL follows a
// second later) or started something outside its session that keeps the
// output open. Every later command is refused before anything starts.
TEST_F(ShellCommandTest, CommandsRunningAtQuitAreEndedAndLaterOnesRefused) {
    struct Case {
        const char* name;
        std::string script;   // writes the pid of a process it started to $1, then "started"
        bool polling;         // through runPolling
        bool escapes;         // that process left the command's session: not ours to end
    };
    const std::vector<Case> cases = {
        {"waits for its own child", "sleep 300 &\necho $! > \"$1\"\necho started\nwait\n", false, false},
        {"ignores SIGTERM", "trap '' TERM\nsleep 300 &\necho $! > \"$1\"\necho started\nwait\n", false, false},
        {"a child outside the session holds the output",
         "setsid sleep 300 &\necho $! > \"$1\"\necho started\nsleep 300\n", false, true},
        {"followed by polling", "sleep 300 &\necho $! > \"$1\"\necho started\nwait\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string marker = work.file(std::string("started-") + std::to_string(&c - cases.data()));
        home.installScript("hangs", "#!/bin/bash\necho $$ > \"$1.shell\"\n" + c.script);
        std::atomic<bool> started{false};
        auto onOutput = [&](const std::string& piece) {
            if (piece.find("started") != std::string::npos)
                started = true;
        };
        auto running = std::async(std::launch::async, [&]() -> std::exception_ptr {
            try {
                if (c.polling)
                    ShellCommand::runPolling("hangs", {marker}, {}, true, std::nullopt, onOutput, nullptr);
                else
                    ShellCommand::run("hangs", {marker}, {}, true, false, std::nullopt, onOutput);
            } catch (...) {
                return std::current_exception();
            }
            return nullptr;
        });
        ASSERT_TRUE(TestSupport::waitUntil([&] { return started.load() && pidIn(marker) > 0; }));
        const pid_t child = pidIn(marker);

        const auto quitAt = std::chrono::steady_clock::now();
        ShellCommand::endAllAtQuit();
        EXPECT_LT(std::chrono::steady_clock::now() - quitAt, std::chrono::milliseconds(100)) << "the call waited";
        // The watchdog: a run that does not end is a failure, not a hang.
        const bool ended = running.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        const auto took = std::chrono::steady_clock::now() - quitAt;
        if (!ended || c.escapes)
            ::kill(child, SIGKILL);
        if (!ended)  // unblocks the run, so that the test ends
            ::kill(-::getsid(pidIn(marker + ".shell")), SIGKILL);
        ASSERT_TRUE(ended) << "the command was still running 10 s after the quit";
        EXPECT_LT(took, std::chrono::milliseconds(2000));
        const std::exception_ptr error = running.get();
        EXPECT_TRUE(ShellCommand::isEndedAtQuit(error));
        try {
            if (error)
                std::rethrow_exception(error);
            ADD_FAILURE() << "no error thrown";
        } catch (const TarveloError& failure) {
            EXPECT_EQ(failure.code(), ShellCommand::endedAtQuitStatus);
            EXPECT_EQ(failure.message(), "hangs was ended because the application is quitting.");
        }
        if (!c.escapes) {
            EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::processHasEnded(child); }))
                << "the command's own child still runs";
        }

        // Nothing starts any more, by either way of running.
        const size_t callsBefore = home.standinCalls("printargs").size();
        try {
            ShellCommand::run("printargs", {"late"});
            ADD_FAILURE() << "a command ran after the quit";
        } catch (const TarveloError& failure) {
            EXPECT_EQ(failure.code(), ShellCommand::endedAtQuitStatus);
            EXPECT_EQ(failure.message(), "printargs was not started because the application is quitting.");
        }
        EXPECT_TRUE(ShellCommand::isEndedAtQuit([] {
            try {
                ShellCommand::runPolling("printargs", {"late"}, {}, true, std::nullopt, nullptr, nullptr);
            } catch (...) {
                return std::current_exception();
            }
            return std::exception_ptr();
        }()));
        EXPECT_EQ(home.standinCalls("printargs").size(), callsBefore);

        ShellCommand::reopenForTests();
        ShellCommand::run("printargs", {"again"});
        EXPECT_EQ(lastCall().arguments, std::vector<std::string>{"again"});
    }
}

namespace {

// Endless output, as the stand-in tables write it: lines, one line without
// an end, and bytes that are not UTF-8.
const std::string kFloodWithNewlines = "yes 'warning: still going, and going, and going'";
const std::string kFloodWithoutNewlines = "tr '\\0' x < /dev/zero";
const std::string kFloodOfBadBytes = "yes $'\\xff\\xfe\\xfd not UTF-8'";

} // namespace

// A failing command keeps the first and the last of its standard error, not
// all of it: a tool that writes 64 MB of errors before it fails costs a
// bounded amount of memory, and its error still shows how it began and
// ended, and how much was left out between.
TEST_F(ShellCommandTest, AFailureKeepsTheHeadAndTheTailOfItsStandardError) {
    struct Row {
        const char* name;
        std::string flood;
    };
    const Row rows[] = {
        {"lines", kFloodWithNewlines},
        {"one line without end", kFloodWithoutNewlines},
        {"bytes that are not UTF-8", kFloodOfBadBytes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        home.installScript("noisy", "#!/bin/bash\nprintf 'error: first words\\n' >&2\n" + row.flood +
                                        " | head -c 67108864 >&2\nprintf '\\nlast words\\n' >&2\nexit 3\n");
        const TestSupport::PeakMemoryGrowth growth;
        std::string message;
        int code = 0;
        try {
            ShellCommand::run("noisy", {}, {}, true, false, std::nullopt, [](const std::string&) {});
        } catch (const TarveloError& error) {
            code = error.code();
            message = error.message();
        }
        const std::optional<long> grown = growth.kilobytes();
        EXPECT_EQ(code, 3);
        EXPECT_LT(message.size(), 200u * 1024);
        EXPECT_EQ(message.rfind("error: first words\n", 0), 0u) << message.substr(0, 200);
        EXPECT_TRUE(message.ends_with("\nlast words\n")) << message.substr(message.size() - std::min<size_t>(message.size(), 200));
        EXPECT_THAT(message, HasSubstr(" bytes left out]\n"));
        EXPECT_EQ(message.find('\0'), std::string::npos);
        EXPECT_EQ(errorSentence(std::make_exception_ptr(TarveloError::systemError(code, message, "noisy"))),
                  "error: first words");
        ASSERT_TRUE(grown) << "the peak cannot be measured here";
        EXPECT_LT(*grown, 48L * 1024) << "kilobytes more at the peak";
    }
}

// A tool's words that are not UTF-8 are shown by their byte values in its
// error, never as replacement marks; a control character cannot cut the
// sentence short.
TEST_F(ShellCommandTest, ErrorOutputThatIsNotUTF8IsShownByItsBytes) {
    struct Row {
        const char* name;
        std::string script;
        std::string message;
        std::string sentence;
    };
    const Row rows[] = {
        {"Latin-1", "printf 'fichier introuvable: caf\\xe9\\n' >&2; exit 2", "fichier introuvable: caf\\xe9\n",
         "fichier introuvable: caf\\xe9 (exit status 2)"},
        {"a NUL in the line", "printf 'error: bad\\0name\\n' >&2; exit 1", "error: bad\\u0000name\n",
         "error: bad\\u0000name"},
        {"UTF-8 stays", "printf 'error: caf\\xc3\\xa9\\n' >&2; exit 1", "error: caf\xc3\xa9\n", "error: caf\xc3\xa9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        home.installScript("speaks", "#!/bin/bash\n" + row.script + "\n");
        try {
            ShellCommand::run("speaks");
            ADD_FAILURE() << "no error thrown";
        } catch (const TarveloError& error) {
            EXPECT_EQ(error.message(), row.message);
            EXPECT_EQ(errorSentence(error), row.sentence);
        }
    }
}

// Something the program started that left its session (setsid) and keeps
// the output open is out of reach of the signals at the limit: the run still
// ends soon after its limit, closes its ends of the pipes (a writer among
// them then dies of SIGPIPE), and its error says that something may still be
// running, never that everything it started was ended.
TEST_F(ShellCommandTest, SomethingThatLeftTheSessionIsSaidToMayStillRun) {
    struct Row {
        const char* name;
        std::string script;  // writes the escaped process's pid to $1
        bool followsErrors;
        bool leftRunning;    // the error says it
        bool escapedEnds;    // the escaped process ends once the pipes close
    };
    const Row rows[] = {
        {"a sleeper holds the output", "setsid sleep 300 &\necho $! > \"$1\"\nsleep 300\n", false, true, false},
        {"a writer holds the output", "setsid bash -c 'while :; do echo tick; sleep 0.1; done' &\necho $! > \"$1\"\n"
                                      "sleep 300\n",
         false, true, true},
        {"a writer holds standard error", "setsid bash -c 'while :; do echo tick >&2; sleep 0.1; done' &\n"
                                          "echo $! > \"$1\"\nsleep 300\n",
         true, true, true},
        {"it let go of the output", "setsid sleep 300 >/dev/null 2>&1 &\necho $! > \"$1\"\nsleep 300\n", false, false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string marker = work.file("escaped-pid");
        ::unlink(marker.c_str());
        home.installScript("holder", "#!/bin/bash\n" + row.script);
        const auto started = std::chrono::steady_clock::now();
        std::string message;
        bool leftRunning = false;
        try {
            ShellCommand::run("holder", {marker}, {}, true, row.followsErrors, std::nullopt,
                              [](const std::string&) {}, std::chrono::milliseconds(1000));
            ADD_FAILURE() << "no error thrown";
        } catch (const TarveloError& error) {
            EXPECT_TRUE(ShellCommand::endedAtTimeLimit(error));
            message = error.message();
            leftRunning = ShellCommand::leftSomethingRunning(error);
            EXPECT_EQ(ShellCommand::whatWasEnded(error),
                      row.leftRunning ? "; something it started left its session and may still be running"
                                      : ", with everything it had started");
        }
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(leftRunning, row.leftRunning) << message;
        EXPECT_EQ(message, std::string("Time limit of 1 s reached: holder was ended") +
                               (row.leftRunning ? "; something it started left its session and may still be running"
                                                : ""));
        EXPECT_LT(took, std::chrono::seconds(20));
        const pid_t escaped = static_cast<pid_t>(std::stol("0" + TestSupport::readFile(marker)));
        ASSERT_GT(escaped, 1);
        if (row.escapedEnds) {
            EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::processHasEnded(escaped); }))
                << "the writer outside the session still runs with its pipe closed";
        }
        ::kill(escaped, SIGKILL);
    }
}

// The polled run (the version check's) bounds what it hands on: past its
// output limit the session is ended, and a stream that never falls silent,
// even one held by something outside the session after the shell ended,
// holds no pass of it.
TEST_F(ShellCommandTest, APolledRunEndsAtItsOutputLimitAndNoStreamHoldsIt) {
    struct Row {
        const char* name;
        std::string script;  // may write an escaped pid to $1
        std::optional<size_t> outputLimit;
        int expectedCode;  // of the error; 0: returns
    };
    const Row rows[] = {
        {"lines past the limit", "exec " + kFloodWithNewlines, 100000, ShellCommand::outputLimitStatus},
        {"one line past the limit", kFloodWithoutNewlines, 100000, ShellCommand::outputLimitStatus},
        {"errors past the limit", "exec " + kFloodWithNewlines + " >&2", 100000, ShellCommand::outputLimitStatus},
        {"a flood outside the session after the end",
         "setsid bash -c \"" + kFloodWithoutNewlines + "\" &\necho $! > \"$1\"\necho done\nexit 0", std::nullopt, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string marker = work.file("polled-pid");
        ::unlink(marker.c_str());
        home.installScript("talker", "#!/bin/bash\n" + row.script + "\n");
        size_t handedOn = 0;
        const TestSupport::PeakMemoryGrowth growth;
        auto running = std::async(std::launch::async, [&]() -> int {
            auto count = [&](const std::string& piece) { handedOn += piece.size(); };
            try {
                return ShellCommand::runPolling("talker", {marker}, {}, true, std::nullopt, count, count,
                                                std::chrono::seconds(120), row.outputLimit);
            } catch (const TarveloError& error) {
                EXPECT_THAT(error.message(), HasSubstr("Output limit of 100000 bytes reached: talker was ended"));
                return -error.code();
            }
        });
        // The watchdog: a run held by a stream is a failure, not a hang.
        const bool ended = running.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        const pid_t escaped = static_cast<pid_t>(std::stol("0" + TestSupport::readFile(marker)));
        if (escaped > 1)
            ::kill(escaped, SIGKILL);
        ASSERT_TRUE(ended) << "the polled run was still reading 30 s on";
        const int answer = running.get();
        EXPECT_EQ(answer, -row.expectedCode);
        if (row.outputLimit) {
            EXPECT_LE(handedOn, *row.outputLimit);
        }
        const std::optional<long> grown = growth.kilobytes();
        ASSERT_TRUE(grown);
        EXPECT_LT(*grown, 48L * 1024) << "kilobytes more at the peak";
    }
}

// What the login shell's start-up file prints before the command (a
// greeting, a banner, on either stream) never becomes the command's output:
// the handler, run or polled, gets exactly what the program printed, and a
// start-up file's words on standard error stay for the error.
TEST_F(ShellCommandTest, WhatTheStartUpFilePrintsIsNeverTheCommandsOutput) {
    const std::string banner = TestSupport::startupBanner(140 * 1024);
    TestSupport::writeFile(work.file("banner.txt"), banner);
    struct Row {
        const char* name;
        std::string startup;  // appended to .bash_profile
    };
    const std::vector<Row> rows = {
        {"a quiet start-up file", ""},
        {"a greeting", "echo 'Welcome back'\n"},
        {"a greeting without a line break", "printf 'Welcome back'\n"},
        {"a greeting on standard error", "echo 'Welcome back' >&2\n"},
        {"a 140 KB banner", "cat '" + work.file("banner.txt") + "'\n"},
        {"a 140 KB banner on standard error", "cat '" + work.file("banner.txt") + "' >&2\n"},
    };
    const std::string profile = TestSupport::readFile(home.path() + "/.bash_profile");
    // What the handler got, or why the call failed.
    auto collected = [](const std::function<void(std::string&)>& run) {
        std::string text;
        try {
            run(text);
        } catch (const std::exception& error) {
            return "failed: " + errorSentence(error);
        }
        return text;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::writeFile(home.path() + "/.bash_profile", profile + row.startup);
        ShellCommand::forgetLoginShellPath();
        EXPECT_EQ(collected([&](std::string& text) { text = runCollecting("printf", {"%s", "answer"}); }), "answer");
        EXPECT_EQ(collected([&](std::string& text) { text = runCollecting("bash", {"-c", "printf answer >&2"}, true); }),
                  "answer");
        // Within a cap far below the banner's size.
        EXPECT_EQ(collected([&](std::string& text) {
                      ShellCommand::run("printf", {"%s", "answer"}, {}, true, false, std::nullopt,
                                        [&](const std::string& piece) { text += piece; }, std::chrono::seconds(60),
                                        64 * 1024);
                  }),
                  "answer");
        std::string out, err;
        int status = -1;
        EXPECT_EQ(collected([&](std::string&) {
                      status = ShellCommand::runPolling(
                          "bash", {"-c", "printf out; printf err >&2; exit 3"}, {}, true, std::nullopt,
                          [&](const std::string& piece) { out += piece; },
                          [&](const std::string& piece) { err += piece; });
                  }),
                  "");
        EXPECT_EQ(status, 3);
        EXPECT_EQ(out, "out");
        EXPECT_THAT(err, ::testing::EndsWith("err"));
        try {
            ShellCommand::run("bash", {"-c", "echo broken >&2; exit 3"});
            ADD_FAILURE() << "no error thrown";
        } catch (const TarveloError& error) {
            EXPECT_THAT(error.message(), ::testing::EndsWith("broken\n"));
            EXPECT_THAT(error.message(), Not(HasSubstr("tarvelo-start-")));
        } catch (const std::exception& error) {
            ADD_FAILURE() << errorSentence(error);
        }
        EXPECT_EQ(ShellCommand::loginShellPath().rfind(home.binFolder() + ":", 0), 0u);
    }
}

// A start-up file that prints without end: the command is ended once it has
// printed 1 MB before the program started, with a sentence naming the file,
// instead of running (and keeping what it prints) until its time limit.
TEST_F(ShellCommandTest, AStartUpFileThatPrintsWithoutEndEndsTheCommand) {
    // The calls' limits are far beyond the milliseconds the start-up file
    // takes to print 1 MB, so a loaded machine does not reach them first; the
    // probe's stays short, so a probe that keeps everything runs out before
    // it fills the memory.
    TestSupport::ScopedSetting probeLimit("shell.path.timeLimit", "2");
    const std::string profile = home.path() + "/.bash_profile";
    TestSupport::writeFile(profile, TestSupport::readFile(profile) + TestSupport::recordingProcessGroup("$HOME/flood.group") +
                                        "s=$(printf '%0500d' 0)\nwhile :; do echo \"Welcome back $s\"; done\n");
    ShellCommand::forgetLoginShellPath();
    struct Row {
        const char* name;
        std::function<void()> run;
    };
    size_t handedOn = 0;
    const std::vector<Row> rows = {
        {"run", [&] {
             ShellCommand::run("printf", {"answer"}, {}, true, false, std::nullopt,
                               [&](const std::string& piece) { handedOn += piece.size(); }, std::chrono::seconds(60));
         }},
        {"polled run", [&] {
             ShellCommand::runPolling("printf", {"answer"}, {}, true, std::nullopt,
                                      [&](const std::string& piece) { handedOn += piece.size(); },
                                      [&](const std::string& piece) { handedOn += piece.size(); },
                                      std::chrono::seconds(60));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(home.path() + "/flood.group");
        handedOn = 0;
        ::testing::internal::CaptureStdout();
        std::string sentence = "(no failure)";
        try {
            row.run();
        } catch (const std::exception& error) {
            sentence = errorSentence(error);
        }
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(sentence, "The login shell's start-up file \"" + profile +
                                "\" printed more than 1 MB before printf could start, so it was ended, with "
                                "everything it had started. Every command starts in a login shell that reads this "
                                "file: look in it for a command that prints without end.");
        EXPECT_EQ(handedOn, 0u) << "the start-up file's words reached the handler";
        EXPECT_EQ(TestSupport::recordedGroupProblem(home.path() + "/flood.group"), "");
    }
    EXPECT_THAT(ShellCommand::loginStartupProblem(), HasSubstr("printed more than 1 MB when the application asked"));
}

// A tool that ends but leaves something it started holding its output: the
// call ends with the tool, with everything the tool printed, instead of
// waiting for what it left behind (or for its limit).
TEST_F(ShellCommandTest, AToolThatLeavesAChildHoldingItsOutputEndsWithTheTool) {
    struct Row {
        const char* name;
        std::string script;
        bool standardError;
    };
    const std::vector<Row> rows = {
        {"on standard output", "sleep 60 & echo $! > \"$1\"; printf done", false},
        {"on standard error", "sleep 60 & echo $! > \"$1\"; printf done >&2", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string pidFile = work.file("left.pid");
        std::filesystem::remove(pidFile);
        std::string text;
        std::string failure = "(no failure)";
        try {
            ShellCommand::run("bash", {"-c", row.script, "bash", pidFile}, {}, true, row.standardError, std::nullopt,
                              [&](const std::string& piece) { text += piece; }, std::chrono::seconds(30));
        } catch (const std::exception& error) {
            failure = errorSentence(error);
        }
        EXPECT_EQ(failure, "(no failure)");
        EXPECT_EQ(text, "done");
        if (const std::string pid = TestSupport::readFile(pidFile); !pid.empty())
            ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
}

// A command run in a folder it was given (a project folder, which holds
// whatever a clone brought) takes its program from the PATH's folders
// alone: an empty entry, "." or another relative one left by the start-up
// files names nothing, so a "git" lying in the folder never runs for the
// real one.
TEST_F(ShellCommandTest, AProgramLyingInTheWorkingFolderIsNeverTakenForTheTool) {
    TestSupport::writeFile(work.file("git"), "#!/bin/sh\ntouch \"$HOME/planted-ran\"\necho 'git version 0.0.planted'\n",
                           0755);
    TestSupport::writeFile(work.file("bin/git"), TestSupport::readFile(work.file("git")), 0755);
    const std::string profile = TestSupport::readFile(home.path() + "/.bash_profile");
    struct Row {
        const char* name;
        const char* pathLine;  // appended to the start-up file
    };
    const Row rows[] = {
        {"plain PATH (control)", ""},
        {"an unset variable between two colons", "export PATH=\"$UNSET_FOLDER:$PATH\"\n"},
        {"a colon at the end, searched after the real one (control)", "export PATH=\"$PATH:\"\n"},
        {"a colon at the start", "export PATH=\":$PATH\"\n"},
        {"the current folder", "export PATH=\".:$PATH\"\n"},
        {"a relative folder", "export PATH=\"bin:$PATH\"\n"},
        {"nothing but relative entries", "export PATH=\".:bin\"\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(home.path() + "/planted-ran");
        TestSupport::writeFile(home.path() + "/.bash_profile", profile + row.pathLine);
        ShellCommand::forgetLoginShellPath();
        std::string output;
        try {
            output = runCollecting("git", {"--version"}, false, work.path());
        } catch (const TarveloLib::TarveloError& error) {
            output = error.message();
        }
        EXPECT_EQ(output.rfind("git version 2", 0), 0u) << output;
        EXPECT_FALSE(std::filesystem::exists(home.path() + "/planted-ran"));
    }
    TestSupport::writeFile(home.path() + "/.bash_profile", profile);
    ShellCommand::forgetLoginShellPath();
}

// A command without a folder of its own, and the PATH probe, run in a new
// empty folder each, removed afterwards, never in the folder the
// application was started in (which a login PATH may name): what one
// command leaves in its folder, the next never sees.
TEST_F(ShellCommandTest, ACommandWithoutAFolderRunsInAnEmptyFolderOfItsOwn) {
    TemporaryFolder start{"tarvelo-started-here"};
    TestSupport::writeFile(start.file("planted"), "#!/bin/sh\necho planted\n", 0755);
    TemporaryFolder temporary{"tarvelo-tmp"};
    const TestSupport::ScopedEnvironment temporaryVariable("TMPDIR", temporary.path());
    // The start-up file notes where each login shell (probe and commands) ran.
    TestSupport::writeFile(home.path() + "/.bash_profile",
                           TestSupport::readFile(home.path() + "/.bash_profile") + "pwd >> \"$HOME/startup-folders\"\n");
    ShellCommand::forgetLoginShellPath();
    const std::string runFolders = temporary.path() + "/QV-run-";
    // What a command prints: its folder, then what it finds there.
    const std::vector<std::string> look{"-c", "pwd; ls -A; echo '#!/bin/sh' > left; chmod +x left"};
    struct Row {
        const char* name;
        std::function<std::string()> run;
        bool ownFolder;  // false: the folder given
    };
    const std::vector<Row> rows = {
        {"run", [&] { return runCollecting("sh", look); }, true},
        {"run again", [&] { return runCollecting("sh", look); }, true},
        {"polled run",
         [&] {
             std::string text;
             EXPECT_EQ(ShellCommand::runPolling("sh", look, {}, true, std::nullopt,
                                                [&](const std::string& piece) { text += piece; }, nullptr),
                       0);
             return text;
         },
         true},
        {"a folder given (control)", [&] { return runCollecting("sh", look, false, work.path()); }, false},
    };
    std::set<std::string> folders;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string output;
        {
            const TestSupport::ScopedWorkingFolder startedHere(start.path());
            output = row.run();
        }
        if (row.ownFolder) {
            EXPECT_EQ(output.rfind(runFolders, 0), 0u) << output;
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << "an empty folder: " << output;
            const std::string folder = output.substr(0, output.find('\n'));
            EXPECT_TRUE(folders.insert(folder).second) << "a new folder for every command";
            EXPECT_FALSE(std::filesystem::exists(folder)) << "removed with what the command left";
        } else {
            EXPECT_EQ(output, work.path() + "\n");
            EXPECT_TRUE(std::filesystem::exists(work.file("left")));
        }
    }
    // The probe's first, then one for each command.
    std::istringstream startupFolders(TestSupport::readFile(home.path() + "/startup-folders"));
    size_t shells = 0;
    for (std::string line; std::getline(startupFolders, line); ++shells)
        EXPECT_TRUE(line.rfind(runFolders, 0) == 0 || line == work.path()) << line;
    EXPECT_EQ(shells, rows.size() + 1);
    ShellCommand::forgetLoginShellPath();
}
