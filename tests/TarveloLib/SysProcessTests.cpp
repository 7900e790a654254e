#include "TarveloLib/SysProcess.h"
#include "TarveloLib/TarveloError.h"
#include "support/TestBasics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using TarveloLib::File;
using TarveloLib::SysProcess;
using TarveloLib::TarveloError;

namespace {

constexpr const char* kShell = "/bin/sh";

std::string processMessage(int error, const char* operation, int line) {
    return TarveloLib::errnoMessage(error, "SysProcess", operation, line);
}

template <typename Body>
TarveloError processErrorOf(Body body) {
    try {
        body();
    } catch (const TarveloError& error) {
        return error;
    }
    ADD_FAILURE() << "no error thrown";
    return TarveloError::apiError("none");
}

// Everything a pipe end gives until end of file.
std::string readAll(File& file) {
    std::string text;
    for (;;) {
        const std::vector<uint8_t> bytes = file.readSomeBytes(4096);
        if (bytes.empty()) return text;
        text.append(bytes.begin(), bytes.end());
    }
}

// One line from a pipe end, read byte by byte so nothing after it is taken.
std::string readLine(File& file) {
    std::string line;
    for (;;) {
        const std::vector<uint8_t> bytes = file.readSomeBytes(1);
        if (bytes.empty() || bytes[0] == '\n') return line;
        line.push_back(static_cast<char>(bytes[0]));
    }
}

std::set<int> openDescriptors() {
    std::set<int> descriptors;
    DIR* dir = ::opendir("/proc/self/fd");
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int descriptor = std::atoi(entry->d_name);
        if (descriptor != own) descriptors.insert(descriptor);
    }
    ::closedir(dir);
    return descriptors;
}

// Whether a process is gone or only a zombie (waiting for a parent that is
// not us to reap it).
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

} // namespace

TEST(SysProcess, ArgumentsArePassedExactly) {
    struct Row {
        const char* name;
        std::string command;
        std::vector<std::string> args;
        std::string expected;  // the child's /proc/self/cmdline
    };
    using namespace std::string_literals;
    const Row rows[] = {
        {"command alone", "/bin/cat", {"/proc/self/cmdline"}, "/bin/cat\0/proc/self/cmdline\0"s},
        {"searched along PATH keeps the name", "cat", {"/proc/self/cmdline"}, "cat\0/proc/self/cmdline\0"s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SysProcess process(row.command, row.args);
        EXPECT_EQ(readAll(*process.stdout()), row.expected);
        EXPECT_EQ(process.wait(true), 0);
    }

    SysProcess shell(kShell, {"-c", "for a; do printf '[%s]' \"$a\"; done", "sh", "a b", "", "c*", "$HOME", "'q'"});
    EXPECT_EQ(readAll(*shell.stdout()), "[a b][][c*][$HOME]['q']") << "nothing is split or expanded";
    EXPECT_EQ(shell.wait(true), 0);

    SysProcess noArguments(kShell, {}, {{"X", "1"}});
    noArguments.stdin()->writeString("echo \"$0 $#\"\n");
    noArguments.stdin()->close();
    EXPECT_EQ(readAll(*noArguments.stdout()), "/bin/sh 0\n") << "argv is the command alone";
    EXPECT_EQ(noArguments.wait(true), 0);
}

TEST(SysProcess, EnvironmentIsExactlyTheGivenPairs) {
    ASSERT_NE(std::getenv("PATH"), nullptr) << "the test needs a parent environment to leave behind";
    struct Row {
        const char* name;
        SysProcess::Environment env;
        std::string expected;
    };
    const Row rows[] = {
        {"none inherited", {}, ""},
        {"value holding =", {{"A", "b=c"}}, "A=b=c\n"},
        {"in order, nothing escaped", {{"Y", "two words"}, {"X", "$1 \"q\""}}, "Y=two words\nX=$1 \"q\"\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SysProcess process("/usr/bin/env", {}, row.env);
        EXPECT_EQ(readAll(*process.stdout()), row.expected);
        EXPECT_EQ(process.wait(true), 0);
    }

    SysProcess shell(kShell, {"-c", "printf %s \"$A\""}, {{"A", "b=c"}});
    EXPECT_EQ(readAll(*shell.stdout()), "b=c");
    shell.wait(true);
}

TEST(SysProcess, PipesConnectTheThreeStreams) {
    SysProcess process(kShell, {"-c", "read line; echo \"out:$line\"; echo \"err:$line\" >&2"});
    EXPECT_EQ(process.stdin()->path(), "stdin");
    EXPECT_EQ(process.stdout()->path(), "stdout");
    EXPECT_EQ(process.stderr()->path(), "stderr");
    for (const auto& file : {process.stdin(), process.stdout(), process.stderr()}) {
        EXPECT_TRUE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC);
    }
    process.stdin()->writeString("hello\n");
    EXPECT_EQ(readAll(*process.stdout()), "out:hello\n");
    EXPECT_EQ(readAll(*process.stderr()), "err:hello\n");
    EXPECT_EQ(process.wait(true), 0);
    EXPECT_FALSE(process.isOpen());
}

TEST(SysProcess, ExitStatuses) {
    struct Row {
        const char* name;
        std::string script;
        int expected;
    };
    const Row rows[] = {
        {"clean exit", "exit 0", 0},
        {"exit 3", "exit 3", 3},
        {"exit 255", "exit 255", 255},
        {"ended by SIGTERM", "kill -TERM $$", 128 + SIGTERM},
        {"ended by SIGKILL", "kill -KILL $$", 128 + SIGKILL},
        {"ended by SIGSEGV", "kill -SEGV $$", 128 + SIGSEGV},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SysProcess process(kShell, {"-c", row.script});
        EXPECT_EQ(process.wait(true), row.expected);
        EXPECT_FALSE(process.isOpen());
        EXPECT_EQ(process.pid(), -1);
    }
}

TEST(SysProcess, PollingWaitTellsRunningFromExited) {
    SysProcess process(kShell, {"-c", "read line; exit 3"});
    EXPECT_EQ(process.wait(false), 0);
    EXPECT_TRUE(process.isOpen()) << "still running";
    process.stdin()->writeString("go\n");
    int status = -1;
    EXPECT_TRUE(Tarvelo::TestSupport::waitUntil([&] {
        status = process.wait(false);
        return !process.isOpen();
    }));
    EXPECT_EQ(status, 3);
}

TEST(SysProcess, StdoutEndsWhenTheChildClosesIt) {
    SysProcess process(kShell, {"-c", "echo early; exec 1>&-; read line; exit 0"});
    EXPECT_EQ(readAll(*process.stdout()), "early\n");
    EXPECT_EQ(process.wait(false), 0);
    EXPECT_TRUE(process.isOpen()) << "end of file came while the child still ran";
    process.stdin()->close();
    EXPECT_EQ(process.wait(true), 0);
}

TEST(SysProcess, CommandThatCannotStart) {
    const Tarvelo::TestSupport::TemporaryFolder temporary("tarvelo-proc");
    const std::string& folder = temporary.path();
    std::ofstream(folder + "/not-executable") << "#!/bin/sh\n";
    struct Row {
        const char* name;
        std::string command;
        int expectedError;
    };
    const Row rows[] = {
        {"missing absolute", folder + "/missing", ENOENT},
        {"missing on PATH", "tarvelo-no-such-command", ENOENT},
        {"not executable", folder + "/not-executable", EACCES},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::set<int> before = openDescriptors();
        const TarveloError error = processErrorOf([&] { SysProcess process(row.command, {"x"}); });
        EXPECT_EQ(error.kind(), TarveloError::Kind::systemError);
        EXPECT_EQ(error.code(), row.expectedError);
        EXPECT_EQ(error.message(), processMessage(row.expectedError, "init(_:args:env:newGroup:)", 159));
        EXPECT_EQ(openDescriptors(), before) << "no descriptor left behind";
    }
}

TEST(SysProcess, PipeFailureIsReportedWithoutStarting) {
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::set<int> before = openDescriptors();
    // Room for the first pipe and a half, so the second or third cannot be made.
    const rlim_t highest = before.empty() ? 0 : static_cast<rlim_t>(*before.rbegin());
    rlimit tight = saved;
    tight.rlim_cur = std::max<rlim_t>(highest, static_cast<rlim_t>(before.size())) + 4;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Fill every free descriptor below the limit except three.
    std::vector<int> fillers;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        fillers.push_back(fd);
    }
    for (int k = 0; k < 3 && !fillers.empty(); ++k) {
        ::close(fillers.back());
        fillers.pop_back();
    }
    const std::set<int> held = openDescriptors();
    const TarveloError error = processErrorOf([&] { SysProcess process("/bin/true"); });
    const std::set<int> after = openDescriptors();
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(error.kind(), TarveloError::Kind::systemError);
    EXPECT_EQ(error.code(), EMFILE);
    EXPECT_EQ(error.message(), processMessage(EMFILE, "init(_:args:env:newGroup:)", 159));
    EXPECT_EQ(after, held) << "the pipes made before the failure are closed";
}

TEST(SysProcess, ChildInheritsNoStrayDescriptors) {
    const Tarvelo::TestSupport::TemporaryFolder temporary("tarvelo-proc");
    const std::string& folder = temporary.path();
    File file(folder + "/open");
    file.open(File::OpenMode::truncate);
    SysProcess other(kShell, {"-c", "read line"});
    // The shell lists its own descriptors through another process, so the
    // lister's descriptor for the listing does not count.
    SysProcess lister(kShell, {"-c", "/bin/ls /proc/$$/fd"});
    std::set<int> seen;
    std::istringstream lines(readAll(*lister.stdout()));
    for (std::string line; std::getline(lines, line);) seen.insert(std::atoi(line.c_str()));
    EXPECT_EQ(lister.wait(true), 0);
    for (int standard : {0, 1, 2}) EXPECT_TRUE(seen.count(standard)) << standard;
    for (int stray : {file.fd(), other.stdin()->fd(), other.stdout()->fd(), other.stderr()->fd()}) {
        EXPECT_FALSE(seen.count(stray)) << "descriptor " << stray << " leaked into the child";
    }
}

TEST(SysProcess, KillSignalsAndReaps) {
    SysProcess process("/bin/sleep", {"60"});
    const pid_t pid = process.pid();
    EXPECT_EQ(process.gid(), ::getpgrp()) << "without a new group the child stays in ours";
    EXPECT_EQ(process.kill(SIGKILL), 128 + SIGKILL);
    EXPECT_FALSE(process.isOpen());
    EXPECT_EQ(::kill(pid, 0), -1) << "reaped";
}

TEST(SysProcess, KillGroupEndsTheWholeGroup) {
    SysProcess process(kShell, {"-c", "/bin/sleep 60 & echo $!; wait"}, {}, true);
    EXPECT_EQ(process.gid(), process.pid()) << "the child leads its own group";
    const pid_t grandchild = std::atoi(readLine(*process.stdout()).c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(::getpgid(grandchild), process.gid());
    EXPECT_EQ(process.killGroup(SIGTERM), 128 + SIGTERM);
    EXPECT_FALSE(process.isOpen());
    EXPECT_TRUE(Tarvelo::TestSupport::waitUntil([&] { return processEnded(grandchild); })) << "the grandchild got the signal too";
}

TEST(SysProcess, CallsWithoutAChildAddressNobodyElse) {
    SysProcess sameGroup("/bin/sleep", {"60"});
    const TarveloError ownGroup = processErrorOf([&] { sameGroup.killGroup(SIGTERM); });
    EXPECT_EQ(ownGroup.code(), EPERM) << "the caller's own group is never signalled";
    EXPECT_EQ(ownGroup.message(), processMessage(EPERM, "killGroup(signal:)", 249));
    EXPECT_TRUE(sameGroup.isOpen());
    EXPECT_EQ(::kill(sameGroup.pid(), 0), 0) << "the child was left alone";

    SysProcess reaped(kShell, {"-c", "exit 0"}, {}, true);
    EXPECT_EQ(reaped.wait(true), 0);
    struct Row {
        const char* name;
        std::function<void()> call;
        int expectedError;
        const char* operation;
        int line;
    };
    const Row rows[] = {
        {"wait", [&] { reaped.wait(true); }, ECHILD, "wait(hang:)", 217},
        {"polling wait", [&] { reaped.wait(false); }, ECHILD, "wait(hang:)", 217},
        {"kill", [&] { reaped.kill(SIGTERM); }, ESRCH, "kill(signal:)", 236},
        {"killGroup", [&] { reaped.killGroup(SIGTERM); }, ESRCH, "killGroup(signal:)", 249},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TarveloError error = processErrorOf(row.call);
        EXPECT_EQ(error.kind(), TarveloError::Kind::systemError);
        EXPECT_EQ(error.code(), row.expectedError);
        EXPECT_EQ(error.message(), processMessage(row.expectedError, row.operation, row.line));
    }
    EXPECT_TRUE(sameGroup.isOpen()) << "no call reached another child";
    EXPECT_EQ(sameGroup.kill(SIGKILL), 128 + SIGKILL);
}

TEST(SysProcess, ReleaseEndsARunningChild) {
    pid_t pid;
    {
        SysProcess process("/bin/sleep", {"60"});
        pid = process.pid();
    }
    EXPECT_EQ(::kill(pid, 0), -1) << "terminated and reaped before the release returned";
    EXPECT_EQ(errno, ESRCH);
}

TEST(SysProcess, DetachLeavesTheChildRunning) {
    pid_t pid;
    {
        SysProcess process("/bin/sleep", {"60"});
        pid = process.pid();
        process.detach();
        EXPECT_FALSE(process.isOpen());
        EXPECT_NE(process.stdout(), nullptr) << "the pipes stay";
    }
    EXPECT_EQ(::kill(pid, 0), 0) << "still running after the release";
    ::kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST(SysProcess, CloseIsFinalAndRepeatable) {
    SysProcess process(kShell, {"-c", "read line"}, {}, true);
    const std::shared_ptr<File> output = process.stdout();
    process.close();
    EXPECT_FALSE(process.isOpen());
    EXPECT_EQ(process.pid(), -1);
    EXPECT_EQ(process.gid(), -1);
    EXPECT_EQ(process.stdin(), nullptr);
    EXPECT_EQ(process.stdout(), nullptr);
    EXPECT_EQ(process.stderr(), nullptr);
    EXPECT_FALSE(output->isOpen()) << "the pipe ends were closed";
    process.close();
    EXPECT_FALSE(process.isOpen());
}

TEST(SysProcess, StoppedChildIsNoLongerTracked) {
    SysProcess process(kShell, {"-c", "kill -STOP $$; exit 0"});
    const pid_t pid = process.pid();
    EXPECT_EQ(process.wait(true), SIGSTOP) << "the stop signal's number";
    EXPECT_FALSE(process.isOpen());
    // No longer ours to end: clean up by hand.
    ::kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
}

namespace {

// This process's PATH as a test wants it for the object's life.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        if (const char* old = std::getenv("PATH")) old_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::string old_ = "/usr/bin:/bin";
};

} // namespace

// A bare command is looked up after the child has entered its working
// folder: an empty entry of PATH (which names the current folder) then
// names the working folder, never the folder this process runs in.
TEST(SysProcess, WorkingFolderIsEnteredBeforeTheSearch) {
    using Tarvelo::TestSupport::TemporaryFolder;
    const TemporaryFolder start("tarvelo-start");
    const TemporaryFolder empty("tarvelo-empty");
    const TemporaryFolder holding("tarvelo-holding");
    const std::string program = "tarvelo-planted-program";
    for (const std::string& folder : {start.path(), holding.path()})
        Tarvelo::TestSupport::writeFile(folder + "/" + program,
                                        "#!/bin/sh\necho ran >\"" + folder + "/ran\"\necho \"$PWD\"\n", 0755);
    const Tarvelo::TestSupport::ScopedWorkingFolder inStart(start.path());
    const ScopedPath path("/usr/bin::/bin");

    struct Row {
        const char* name;
        std::string command;
        std::string folder;
        int expectedError;  // 0: runs
        std::string expectedOutput;
        std::string ranFolder;  // where a marker must be afterwards, "" for none
    };
    const Row rows[] = {
        // Without a folder the child starts in this process's folder (control).
        {"no folder: pwd", "pwd", "", 0, start.path() + "\n", ""},
        {"no folder: the current folder's program", program, "", 0, start.path() + "\n", start.path()},
        {"folder: pwd", "pwd", empty.path(), 0, empty.path() + "\n", ""},
        {"folder: absolute command", "/bin/pwd", holding.path(), 0, holding.path() + "\n", ""},
        {"empty folder: nothing found", program, empty.path(), ENOENT, "", ""},
        {"folder holding it: its own", program, holding.path(), 0, holding.path() + "\n", holding.path()},
        {"missing folder", "/bin/pwd", empty.path() + "/missing", ENOENT, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::string& folder : {start.path(), holding.path()}) std::filesystem::remove(folder + "/ran");
        const std::set<int> before = openDescriptors();
        if (row.expectedError != 0) {
            const TarveloError error = processErrorOf([&] { SysProcess process(row.command, {}, {}, false, row.folder); });
            EXPECT_EQ(error.kind(), TarveloError::Kind::systemError);
            EXPECT_EQ(error.code(), row.expectedError);
            EXPECT_EQ(openDescriptors(), before) << "no descriptor left behind";
        } else {
            SysProcess process(row.command, {}, {}, false, row.folder);
            EXPECT_EQ(readAll(*process.stdout()), row.expectedOutput);
            EXPECT_EQ(process.wait(true), 0);
        }
        for (const std::string& folder : {start.path(), holding.path()})
            EXPECT_EQ(std::filesystem::exists(folder + "/ran"), folder == row.ranFolder) << folder;
        char here[4096];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        EXPECT_EQ(std::string(here), start.path()) << "this process's folder never changes";
    }
}
