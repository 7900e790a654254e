// The desktop programs the application starts (the opener, the terminal):
// finding them, saying which one is missing, and the terminal command that
// stays open after the program ends.
#include "platform/TerminalLauncher.h"
#include "platform/Workspace.h"

#include "TarveloLib/SysProcess.h"
#include "TarveloLib/TarveloError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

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

} // namespace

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

// A missing opener or terminal is named at once, with the setting that
// chooses another; nothing is started.
TEST(DesktopPrograms, MissingProgramsAreNamed) {
    TestSupport::ScopedSetting opener("workspace.open.command", "tarvelo-no-such-opener");
    TestSupport::ScopedSetting terminal("terminal.emulator", "tarvelo-no-such-terminal");
    std::string opened, launched;
    Workspace::open("/tmp", [&](std::exception_ptr error) { opened = error ? errorText(error) : "no error"; });
    TerminalLauncher::launch({"true"}, "/tmp",
                             [&](std::exception_ptr error) { launched = error ? errorText(error) : "no error"; });
    EXPECT_EQ(opened, "\"tarvelo-no-such-opener\" is not installed. Install it, or set \"workspace.open.command\" "
                      "in settings.json to the program to use.");
    EXPECT_EQ(launched, "\"tarvelo-no-such-terminal\" is not installed. Install it, or set \"terminal.emulator\" in "
                        "settings.json to the program to use.");
    EXPECT_EQ(TerminalLauncher::missingTerminalMessage(), std::optional<std::string>(launched));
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
