/*
 * Checks three ShellCommand helpers with table-driven cases. The first builds the script text from
 * a command, an argument count, a quoting flag and an optional working folder. The second builds
 * the argument vector handed to a login shell. The third strips the shell's job-control notices
 * from output text. Each table row runs under SCOPED_TRACE, so a failing row reports its own name.
 */
#include "tasks/ShellCommand.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Tarvelo;

TEST(ShellCommandScript, FolderAndCommandAreSingleQuotedAndArgumentsArePositionalReferences) {
    // quoted chooses whether each positional reference is wrapped in double quotes; folder, when
    // set, puts a single-quoted cd in front joined by &&.
    struct Case {
        const char* name;
        std::string command;
        size_t argumentCount;
        bool quoted;
        std::optional<std::string> folder;
        std::string expected;
    };
    // A single quote inside a quoted word becomes '\'' (close the quote, add an escaped quote,
    // reopen), so "/a/it's" turns into '/a/it'\''s' and the injection row stays one word. Braces
    // stay from ${1} on, since the shell reads $10 as $1 followed by 0.
    const std::vector<Case> cases = {
        {"bare command", "docker", 0, true, std::nullopt, "'docker'"},
        {"quoted arguments", "git", 3, true, std::nullopt, R"('git' "${1}" "${2}" "${3}")"},
        {"unquoted arguments", "rm", 2, false, std::nullopt, "'rm' ${1} ${2}"},
        {"working folder", "swift", 1, true, std::string("/p/My Project"), R"(cd '/p/My Project' && 'swift' "${1}")"},
        {"quote in folder", "ls", 0, true, std::string("/a/it's"), R"(cd '/a/it'\''s' && 'ls')"},
        {"quote in command", "/x/o'brien", 0, true, std::nullopt, R"('/x/o'\''brien')"},
        {"attempted injection", "x'; rm -rf /; '", 0, true, std::nullopt, R"('x'\''; rm -rf /; '\''')"},
        {"ten arguments keep braces", "t", 10, true, std::nullopt,
         R"('t' "${1}" "${2}" "${3}" "${4}" "${5}" "${6}" "${7}" "${8}" "${9}" "${10}")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShellCommand::script(c.command, c.argumentCount, c.quoted, c.folder), c.expected);
    }
}

TEST(ShellCommandScript, ArgumentVectorIsLoginInteractiveScriptCommandThenArgumentsUnchanged) {
    std::vector<std::string> args = {"a b", "$HOME", "`id`", "line\nfeed", ""};
    auto argv = ShellCommand::shellArguments("git", args, true, std::string("/tmp"));
    // After the script comes "git" in the $0 slot, then the arguments unchanged. ${1} to ${5}
    // reach them without the shell re-reading $HOME, backticks or the line feed.
    std::vector<std::string> expected = {"--login", "-ci", R"(cd '/tmp' && 'git' "${1}" "${2}" "${3}" "${4}" "${5}")",
                                         "git"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(argv, expected);

    // A command under "~/" gets the home folder; "~" elsewhere stays.
    TestSupport::TemporaryFolder folder;
    // HOME points at a temporary folder for this scope only, so the "~/" expansion below has a
    // known result.
    TestSupport::ScopedEnvironment home("HOME", folder.path());
    // Index 3 is the $0 slot, which holds the command after tilde expansion.
    EXPECT_EQ(ShellCommand::shellArguments("~/bin/tool", {}, true, std::nullopt)[3], folder.path() + "/bin/tool");
    EXPECT_EQ(ShellCommand::shellArguments("a~b", {}, true, std::nullopt)[3], "a~b");
}

TEST(ShellCommandNotices, JobControlNoticesAreRemovedByPatternAndNothingElse) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A notice goes only together with its trailing line feed. The process-group form goes only
    // with a number, which may be negative, in its parentheses. Text that merely holds the words
    // stays.
    const std::vector<Case> cases = {
        {"sh notice", "sh: no job control in this shell\nboom\n", "boom\n"},
        {"bash notices",
         "bash: cannot set terminal process group (4242): Inappropriate ioctl for device\n"
         "bash: no job control in this shell\nerror: no such file\n",
         "error: no such file\n"},
        {"negative group", "bash: cannot set terminal process group (-1): Inappropriate ioctl for device\nx", "x"},
        {"notices in the middle", "a\nbash: no job control in this shell\nb\n", "a\nb\n"},
        {"only notices", "bash: no job control in this shell\n", ""},
        {"no line feed is not the notice", "bash: no job control in this shell", "bash: no job control in this shell"},
        {"group without number stays",
         "bash: cannot set terminal process group (): Inappropriate ioctl for device\n",
         "bash: cannot set terminal process group (): Inappropriate ioctl for device\n"},
        {"plain text", "no job control here\n", "no job control here\n"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShellCommand::removingJobControlNotices(c.text), c.expected);
    }
}
