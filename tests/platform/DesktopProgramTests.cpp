// The desktop programs the application starts (the opener, the terminal):
// finding them, saying which one is missing, and the terminal command that
// stays open after the program ends.
#include "platform/MainQueue.h"
#include "platform/TerminalLauncher.h"
#include "platform/Settings.h"
#include "platform/Workspace.h"

#include "TarveloLib/SysProcess.h"
#include "TarveloLib/TarveloError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace Tarvelo;

namespace {

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TarveloLib::TarveloError& caught) {
        return caught.message();
    } catch (const std::exception& caught) {
        return caught.what();
    }
}

// Counts what completions did; never destroyed, as waiting threads may
// outlive everything else.
struct CompletionCounts {
    std::atomic<int> ran{0};
    std::atomic<int> posted{0};
};

CompletionCounts& completionCounts() {
    static CompletionCounts* const counts = new CompletionCounts;
    return *counts;
}

// The application's completion: it posts its work (an alert) to the main
// queue. `held` goes with the completion, so its end shows that the waiting
// thread has let go of it.
Workspace::Completion postingCompletion(std::shared_ptr<int> held) {
    return [held = std::move(held)](std::exception_ptr) {
        ++completionCounts().ran;
        MainQueue::post([] { ++completionCounts().posted; });
    };
}

// A quit while a terminal the user keeps open still runs, done as main()
// does it, in a process of its own (the quit is for good). Exit status: 0
// when every expectation held, else the number of the first that did not.
int quitWhileATerminalIsOpen(const std::string& folder, const std::string& terminal) {
    namespace fs = std::filesystem;
    auto queue = std::make_shared<ManualMainQueue>();
    MainQueue::install(queue);
    CompletionCounts& counts = completionCounts();

    // Before the quit, a program that ends reports through the main queue.
    Workspace::startProgram({"sh", "-c", "exit 3"}, "", postingCompletion(nullptr));
    if (!queue->drainUntil([&] { return counts.posted == 1; }, TestSupport::kWaitDeadline))
        return 1;

    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> heldByTheTerminal = held;
    Workspace::startProgram({terminal, folder}, "", postingCompletion(std::move(held)));
    if (!TestSupport::waitUntil([&] { return fs::exists(folder + "/started"); }))
        return 2;

    // The quit: the event loop has ended; then the main queue goes.
    Workspace::stopCompletions();
    MainQueue::install(nullptr);
    queue.reset();

    // The user closes the terminal later: it was left running to its end,
    // and its completion never ran.
    TestSupport::writeFile(folder + "/release", "");
    if (!TestSupport::waitUntil([&] { return fs::exists(folder + "/ended"); }))
        return 3;
    if (!TestSupport::waitUntil([&] { return heldByTheTerminal.expired(); }))
        return 4;
    if (counts.ran != 1)
        return 5;
    if (counts.posted != 1)
        return 6;
    return 0;
}

} // namespace

// A terminal or opener that outlives the quit keeps running; when it ends,
// nothing runs on what the quit took down. std::exit, not _Exit: the static
// objects go and the sanitizers check the whole end.
TEST(DesktopProgramsDeathTest, AProgramEndingAfterTheQuitRunsNothing) {
    TestSupport::TemporaryFolder folder("desktop-quit");
    const std::string terminal = folder.file("terminal");
    TestSupport::writeFile(terminal,
                           "#!/bin/sh\ntouch \"$1/started\"\n"
                           "while [ ! -e \"$1/release\" ]; do sleep 0.02; done\n"
                           "touch \"$1/ended\"\nexit 3\n",
                           0755);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(quitWhileATerminalIsOpen(folder.path(), terminal)), ::testing::ExitedWithCode(0), "");
}

TEST(DesktopPrograms, FindProgram) {
    TestSupport::TemporaryFolder folder("desktop");
    const std::string runnable = folder.file("runnable");
    const std::string plain = folder.file("plain");
    TestSupport::writeFile(runnable, "#!/bin/sh\n");
    TestSupport::writeFile(plain, "text\n");
    ::chmod(runnable.c_str(), 0755);
    ::chmod(plain.c_str(), 0644);
    struct Case {
        const char* name;
        std::string program;
        bool found;
    };
    const Case cases[] = {
        {"an executable path", runnable, true},
        {"a path that cannot run", plain, false},
        {"a folder", folder.path(), false},
        {"a name on the PATH", "sh", true},
        {"a name nowhere", "tarvelo-no-such-program", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Workspace::findProgram(c.program).has_value(), c.found);
    }
}

// A missing opener or terminal is named at once; nothing is started. One
// the user set is named as written, with what is wrong with it; only an
// unset one is advised to be set.
TEST(DesktopPrograms, MissingProgramsAreNamed) {
    TestSupport::TemporaryFolder folder("desktop");
    const std::string plain = folder.file("plain");
    TestSupport::writeFile(plain, "text\n", 0644);
    struct Row {
        const char* name;
        std::string opener;
        std::string terminal;
        std::string opened;    // what the opener's completion hears
        std::string launched;  // what the terminal's completion hears
    };
    const Row rows[] = {
        {"names nowhere on the PATH", "tarvelo-no-such-opener", "tarvelo-no-such-terminal",
         "\"workspace.open.command\" is set to tarvelo-no-such-opener " + Settings::whereToSet() +
             ", and tarvelo-no-such-opener is not a program on the PATH. Set it to the program to use, or remove "
             "it to use \"xdg-open\".",
         "\"terminal.emulator\" is set to tarvelo-no-such-terminal " + Settings::whereToSet() +
             ", and tarvelo-no-such-terminal is not a program on the PATH. Set it to the program to use, or remove "
             "it to use \"x-terminal-emulator\"."},
        {"files that cannot run", plain, "~/nope/term",
         "\"workspace.open.command\" is set to " + plain + " " + Settings::whereToSet() + ", and " + plain +
             " is not an executable file. Set it to the program to use, or remove it to use \"xdg-open\".",
         "\"terminal.emulator\" is set to ~/nope/term " + Settings::whereToSet() +
             ", and ~/nope/term is not an executable file. Set it to the program to use, or remove it to use "
             "\"x-terminal-emulator\"."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::ScopedSetting opener("workspace.open.command", row.opener);
        TestSupport::ScopedSetting terminal("terminal.emulator", row.terminal);
        std::string opened, launched;
        Workspace::open("/tmp", [&](std::exception_ptr error) { opened = error ? errorText(error) : "no error"; });
        TerminalLauncher::launch({"true"}, "/tmp",
                                 [&](std::exception_ptr error) { launched = error ? errorText(error) : "no error"; });
        EXPECT_EQ(opened, row.opened);
        EXPECT_EQ(launched, row.launched);
        EXPECT_EQ(TerminalLauncher::missingTerminalMessage(), std::optional<std::string>(launched));
    }
    // Not set: the setting that chooses another is advised.
    EXPECT_EQ(Workspace::missingProgramMessage("tarvelo-no-such-program", "tarvelo.unset.program"),
              "\"tarvelo-no-such-program\" is not installed. Install it, or set \"tarvelo.unset.program\" " +
                  Settings::whereToSet() + " to the program to use.");
}

// A terminal or opener named from the home folder ("~/bin/myterm") is the
// program there: it is found and started, with its arguments.
TEST(DesktopPrograms, ProgramsNamedFromTheHomeFolderAreStarted) {
    TestSupport::TemporaryFolder folder("desktop");
    TestSupport::ScopedEnvironment home("HOME", folder.path());
    // Each program writes its arguments, one a line, to a file named after it.
    for (const char* program : {"myterm", "myopen"})
        TestSupport::writeFile(folder.file(std::string("bin/") + program),
                               std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/") + program + ".args\"\n", 0755);
    TestSupport::ScopedSetting opener("workspace.open.command", "~/bin/myopen");
    TestSupport::ScopedSetting terminal("terminal.emulator", "~/bin/myterm");
    EXPECT_EQ(TerminalLauncher::missingTerminalMessage(), std::nullopt);
    std::atomic<int> ended{0};
    std::string openError = "none yet", launchError = "none yet";
    Workspace::open("/tmp/a folder", [&](std::exception_ptr error) {
        openError = error ? errorText(error) : "";
        ++ended;
    });
    TerminalLauncher::launch({"true", "x"}, "/tmp", [&](std::exception_ptr error) {
        launchError = error ? errorText(error) : "";
        ++ended;
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ended == 2; }));
    EXPECT_EQ(openError, "");
    EXPECT_EQ(launchError, "");
    EXPECT_EQ(TestSupport::readFile(folder.file("myopen.args")), "/tmp/a folder\n");
    EXPECT_EQ(TestSupport::readFile(folder.file("myterm.args")), "-e\ntrue\nx\n");
}

// The held-open command runs the program with its words untouched, then
// says how it ended and waits for Enter.
TEST(DesktopPrograms, TerminalCommandStaysOpenAfterTheProgramEnds) {
    TestSupport::TemporaryFolder folder("desktop");
    const std::vector<std::string> program{"sh", "-c", "echo \"$1\"; exit 3", "sh", "a b $(touch pwned) 'q'"};
    std::vector<std::string> words = TerminalLauncher::holdingOpen(program);
    ASSERT_GE(words.size(), program.size());
    EXPECT_EQ(std::vector<std::string>(words.end() - static_cast<long>(program.size()), words.end()), program)
        << "the program's words stay separate arguments";
    TarveloLib::SysProcess process(words.front(), std::vector<std::string>(words.begin() + 1, words.end()),
                                   {{"PATH", "/usr/bin:/bin"}, {"HOME", folder.path()}});
    process.stdin()->writeString("\n");
    process.stdin()->close();
    std::string output;
    for (std::vector<uint8_t> piece; !(piece = process.stdout()->readSomeBytes(4096)).empty();)
        output.append(piece.begin(), piece.end());
    EXPECT_EQ(process.wait(true), 0);
    EXPECT_EQ(output, "a b $(touch pwned) 'q'\n\n[sh ended with status 3] Press Enter to close.\n");
    EXPECT_TRUE(TerminalLauncher::holdingOpen({}).empty());
}

// A desktop program is looked up only in the absolute folders of PATH and
// starts in the folder given or in an empty one of its own, never in the
// folder the application was started in, which an empty entry of PATH names.
TEST(DesktopPrograms, NothingIsTakenFromOrRunInTheStartFolder) {
    TestSupport::TemporaryFolder start("started-here");
    TestSupport::TemporaryFolder given("given");
    TestSupport::TemporaryFolder temporary("tmp");
    const TestSupport::ScopedEnvironment temporaryVariable("TMPDIR", temporary.path());
    const std::string ran = start.file("planted-ran");
    for (const char* planted : {"tarvelo-opener", "env", "sh"})
        TestSupport::writeFile(start.file(planted),
                               std::string("#!/bin/sh\necho ") + planted + " >> '" + ran + "'\n", 0755);
    const std::string written = temporary.file("pwd");
    const std::vector<std::string> writePwd{"sh", "-c", "pwd > '" + written + "'"};
    struct Row {
        const char* name;
        std::string path;  // the application's PATH
        std::vector<std::string> arguments;
        std::string folder;
        std::string expectedFolder;  // "": a new one of its own; "-": none, the start fails
    };
    const std::string plain = "/usr/bin:/bin";
    const std::string emptyEntry = "::/usr/bin:/bin";
    const Row rows[] = {
        {"a plain PATH, a folder given (control)", plain, writePwd, given.path(), given.path()},
        {"an empty entry, a folder given", emptyEntry, writePwd, given.path(), given.path()},
        {"an empty entry, no folder", emptyEntry, writePwd, "", ""},
        {"a program only the start folder holds", emptyEntry, {"tarvelo-opener", "x"}, "", "-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TestSupport::ScopedEnvironment path("PATH", row.path);
        std::filesystem::remove(ran);
        std::filesystem::remove(written);
        auto outcome = std::make_shared<std::atomic<int>>(0);  // 1: ended well, 2: failed
        {
            const TestSupport::ScopedWorkingFolder startedHere(start.path());
            Workspace::startProgram(row.arguments, row.folder,
                                    [outcome](std::exception_ptr error) { *outcome = error ? 2 : 1; });
            ASSERT_TRUE(TestSupport::waitUntil([&] { return *outcome != 0; }));
        }
        EXPECT_FALSE(std::filesystem::exists(ran)) << TestSupport::readFile(ran);
        if (row.expectedFolder == "-") {
            EXPECT_EQ(*outcome, 2);
            continue;
        }
        EXPECT_EQ(*outcome, 1);
        std::string folder = TestSupport::readFile(written);
        if (!folder.empty() && folder.back() == '\n')
            folder.pop_back();
        if (row.expectedFolder.empty()) {
            EXPECT_EQ(folder.rfind(temporary.path() + "/QV-run-", 0), 0u) << folder;
            EXPECT_TRUE(TestSupport::waitUntil([&] { return !std::filesystem::exists(folder); }))
                << "removed once the program ended";
        } else {
            EXPECT_EQ(folder, row.expectedFolder);
        }
    }
}
