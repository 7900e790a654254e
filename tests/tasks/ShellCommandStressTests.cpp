// Large outputs: no deadlock on the stream nobody follows, nothing lost or
// reordered.
#include "tasks/ShellCommand.h"
#include "support/TestSupport.h"

#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

using namespace Tarvelo;

namespace {

struct ShellCommandStressTest : ::testing::Test {
    TestSupport::TestHome home;
};

} // namespace

TEST_F(ShellCommandStressTest, MegabyteOnTheStreamNobodyFollowsDoesNotBlockTheChild) {
    struct Case {
        const char* name;
        bool standardError;  // which stream the handler follows
        bool withHandler;
        int exitStatus;
    };
    const Case cases[] = {
        {"stderr flood while stdout is followed", false, true, 0},
        {"stdout flood while stderr is followed", true, true, 0},
        {"both floods without a handler", false, false, 0},
        {"stderr flood and failure", false, true, 1},
    };
    // 1 MB on each stream, written in large blocks, then a last line.
    home.installScript("flood",
                       "#!/bin/bash\n"
                       "head -c 1048576 /dev/zero | tr '\\0' 'e' >&2\n"
                       "head -c 1048576 /dev/zero | tr '\\0' 'o'\n"
                       "echo; echo end\n"
                       "exit \"$1\"\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t received = 0;
        ShellCommand::OutputHandler handler;
        if (c.withHandler)
            handler = [&](const std::string& piece) { received += piece.size(); };
        try {
            ShellCommand::run("flood", {std::to_string(c.exitStatus)}, {}, true, c.standardError, std::nullopt,
                              handler);
            EXPECT_EQ(c.exitStatus, 0);
        } catch (const TarveloLib::TarveloError& error) {
            EXPECT_EQ(error.code(), c.exitStatus);
            // The first and the last 32 KiB of standard error are in the
            // message, and what lies between them is counted.
            // (The shell's job-control notices take some of the first.)
            const std::string& message = error.message();
            const size_t mark = message.find("\n[");
            const size_t markEnd = message.find(" bytes left out]\n", mark);
            ASSERT_NE(markEnd, std::string::npos) << message.size() << " bytes";
            EXPECT_GT(mark, 32000u);
            EXPECT_LE(mark, 32768u);
            EXPECT_EQ(message.find_first_not_of('e'), mark);
            const std::string tail = message.substr(markEnd + 17);
            EXPECT_TRUE(tail == std::string(32768, 'e')) << tail.size() << " bytes";
            EXPECT_EQ(std::stoul(message.substr(mark + 2, markEnd - mark - 2)), 1048576u - mark - 32768u);
        }
        if (c.withHandler) {
            EXPECT_EQ(received, c.standardError ? 1048576u : 1048576u + 5u);
        }
    }
}

TEST_F(ShellCommandStressTest, SixtyFourMegabytesArriveCompleteAndInOrder) {
    // Numbered lines of 64 bytes each, 1 Mi lines = 64 MiB.
    const size_t lines = 1 << 20;
    home.installScript("numbers",
                       "#!/bin/bash\n"
                       "awk 'BEGIN { for (i = 0; i < " + std::to_string(lines) +
                           "; i++) printf \"%063d\\n\", i }'\n");
    std::string text;
    text.reserve(lines * 64);
    size_t calls = 0;
    ShellCommand::run("numbers", {}, {}, true, false, std::nullopt, [&](const std::string& piece) {
        ++calls;
        EXPECT_LE(piece.size(), 4096u);
        text += piece;
    });
    ASSERT_EQ(text.size(), lines * 64);
    char expected[65];
    for (size_t i = 0; i < lines; ++i) {
        std::snprintf(expected, sizeof expected, "%063zu\n", i);
        if (text.compare(i * 64, 64, expected) != 0) {
            FAIL() << "line " << i << " differs: " << text.substr(i * 64, 64);
        }
    }
    EXPECT_GE(calls, lines * 64 / 4096);
}
