// One running application per support folder: a second start is refused and
// brings the first forward, whatever the length of the home folder and
// wherever the runtime folder is; the claim ends with its process, however it
// ends; other folders (other homes, tests side by side) never meet. A lock
// that cannot be held refuses every start; a running one that does not answer
// holds no later start up for long; one that cannot be reached is named with
// the reason, never with advice to end it.
#include "platform/qt/SingleInstance.h"

#include "support/TestBasics.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using Tarvelo::SingleInstance;
using Tarvelo::TestSupport::TemporaryFolder;
using ::testing::HasSubstr;

namespace {

std::unique_ptr<SingleInstance> claim(const std::string& folder, int* pokes, SingleInstance::Outcome& outcome,
                                      std::string* said = nullptr) {
    std::string message;
    auto instance = SingleInstance::claim(
        folder, [pokes] { ++*pokes; }, outcome, message);
    if (outcome == SingleInstance::Outcome::claimed) {
        EXPECT_EQ(message, "") << folder;
    }
    if (said != nullptr)
        *said = message;
    return instance;
}

// Where the instance of folder listens in this process's environment.
std::string socketOf(const std::string& folder) {
    std::string problem;
    const std::string path = SingleInstance::socketPathFor(folder, problem);
    EXPECT_NE(path, "") << problem;
    return path;
}

// Sets (or, with nullptr, unsets) an environment variable for a scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        had_ = std::getenv(name) != nullptr;
        set(value);
    }
    ~ScopedVariable() { set(had_ ? old_.c_str() : nullptr); }
    void set(const char* value) {
        if (value != nullptr)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

bool pollUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The pokes arrive through the event loop of a Qt application. Sockets live
// in a runtime folder of the test's own, and the fallback folder is made in
// another, so that nothing a killed start leaves stays behind.
class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest() { SingleInstance::setFallbackParent(temporary.path()); }
    ~SingleInstanceTest() override { SingleInstance::setFallbackParent(""); }

    // The fallback folder the claims of this test use.
    std::string fallbackFolder() const { return temporary.file("tarvelo-divozuved-" + std::to_string(::geteuid())); }

    int argc = 1;
    char name[16] = "PlatformQtTests";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    TemporaryFolder home{"tarvelo-instance"};
    TemporaryFolder runtime{"tarvelo-runtime"};
    TemporaryFolder temporary{"tarvelo-tmp"};
    ScopedVariable runtimeVariable{"XDG_RUNTIME_DIR", runtime.path().c_str()};
};


// The outcome and message of a claim made in a forked child, as another
// start would make it; `asUser` (not 0) runs the child with that user and
// group id. The child ends at once, as a kill would end it.
struct ChildClaim {
    bool ended = false;
    SingleInstance::Outcome outcome{};
    std::string message;
    std::chrono::milliseconds took{0};
};

// A claim under way in a forked child.
struct ChildStart {
    pid_t pid = -1;
    int readFd = -1;
    std::chrono::steady_clock::time_point started;
};

// A start beside a healthy running one waits as long as a loaded machine may
// take to answer; only the tests of a running one that never answers use
// the application's own limit.
constexpr std::chrono::milliseconds kPatientStart = std::chrono::minutes(1);

ChildStart startClaim(const std::string& folder, uid_t asUser = 0,
                      std::chrono::milliseconds answerTimeLimit = kPatientStart) {
    ChildStart start;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return start;
    start.started = std::chrono::steady_clock::now();
    start.pid = ::fork();
    if (start.pid == 0) {
        ::close(pipeFds[0]);
        if (asUser != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(asUser, asUser, asUser) != 0 ||
                            ::setresuid(asUser, asUser, asUser) != 0))
            ::_exit(2);
        SingleInstance::Outcome outcome{};
        std::string message;
        auto instance = SingleInstance::claim(folder, {}, outcome, message, answerTimeLimit);
        const std::string text = std::to_string(static_cast<int>(outcome)) + "\n" + message;
        (void)!::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    start.readFd = pipeFds[0];
    return start;
}

ChildClaim finishClaim(const ChildStart& start) {
    if (start.pid <= 0)
        return {};
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(start.readFd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    ::close(start.readFd);
    int status = 0;
    ChildClaim result;
    result.ended = ::waitpid(start.pid, &status, 0) == start.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start.started);
    const size_t newline = text.find('\n');
    if (!result.ended || newline == std::string::npos)
        return {};
    result.outcome = static_cast<SingleInstance::Outcome>(std::stoi(text.substr(0, newline)));
    result.message = text.substr(newline + 1);
    return result;
}

ChildClaim claimInChild(const std::string& folder, uid_t asUser = 0) {
    return finishClaim(startClaim(folder, asUser));
}

// A row's own support folder (not made yet), the file of the user's that
// stands at one of its paths, and a file of the user's elsewhere that a link
// there may point to.
struct RowFolders {
    // name: the file's name in the support folder; nullptr: the path of the
    // folder's socket.
    RowFolders(const char* prefix, const char* name)
        : start(prefix), folder(start.file("support")), elsewhere(start.file("mine.txt")) {
        Tarvelo::TestSupport::writeFile(elsewhere, "the user's");
        std::filesystem::create_directories(folder);
        path = name != nullptr ? folder + "/" + name : socketOf(folder);
    }
    // What the row put at path, to be found as it was afterwards.
    struct stat put() const {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        return info;
    }
    // Expects what the row put at path still there, unchanged, and the
    // user's file elsewhere too.
    void expectLeftAsItWas(const struct stat& before) const {
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0) << "what was at " << path << " went";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(Tarvelo::TestSupport::readFile(elsewhere), "the user's");
        if (S_ISDIR(before.st_mode)) {
            EXPECT_EQ(Tarvelo::TestSupport::readFile(path + "/notes.txt"), "mine");
        }
    }

    TemporaryFolder start;
    std::string folder;
    std::string path;
    std::string elsewhere;
};

// A stream socket bound at path (not listening); -1 when it cannot be.
int boundSocketAt(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether fd is ready for `events` within a deadline far beyond any load.
bool readyWithin10Seconds(int fd, short events) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, 10'000) == 1;
}

// A listener at the socket's path that is not the application: it takes one
// connection, reads the request first or not, answers or not, and closes.
class RawListener {
public:
    RawListener(const std::string& path, bool readsRequestFirst, bool answers) : fd_(boundSocketAt(path)) {
        if (fd_ < 0 || ::listen(fd_, 1) != 0)
            return;
        thread_ = std::thread([this, readsRequestFirst, answers] {
            if (!readyWithin10Seconds(fd_, POLLIN))
                return;
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            char request = 0;
            if (readsRequestFirst && readyWithin10Seconds(connection, POLLIN))
                requestRead_ = ::read(connection, &request, 1) == 1;
            if (answers)
                (void)!::send(connection, "k", 1, MSG_NOSIGNAL);
            ::close(connection);
            closed_ = true;
        });
    }
    ~RawListener() {
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool listening() const { return thread_.joinable(); }
    bool requestRead() const { return requestRead_; }
    // Waits until the connection has been closed.
    bool waitUntilClosed() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!closed_) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    int fd_;
    std::thread thread_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> requestRead_{false};
};

// The lock of a running one, held by this process through a descriptor of
// its own (a claim in this process then finds it taken).
class HeldLock {
public:
    explicit HeldLock(const std::string& folder)
        : fd_(::open((folder + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    ~HeldLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool held() const { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    int fd_;
};

} // namespace

TEST_F(SingleInstanceTest, ASecondStartIsRefusedAndBringsTheFirstForward) {
    const std::string folder = home.file("Library/Tarvelo/TarveloDivozuved");

    int firstPokes = 0;
    int secondPokes = 0;
    SingleInstance::Outcome outcome{};
    auto first = claim(folder, &firstPokes, outcome);
    ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);
    ASSERT_NE(first, nullptr);

    // Another process starts: the first answers it from its event loop.
    const ChildStart second = startClaim(folder);
    EXPECT_TRUE(pollUntil([&] { return firstPokes == 1; })) << "the first was not asked to come forward";
    const ChildClaim secondClaim = finishClaim(second);
    ASSERT_TRUE(secondClaim.ended);
    EXPECT_EQ(secondClaim.outcome, SingleInstance::Outcome::runningElsewhere);
    EXPECT_EQ(secondClaim.message, "Tarvelo Divozuved is running already with the support folder " + folder +
                                       " (process " + std::to_string(::getpid()) +
                                       "); its window was brought forward. Only one can run at a time, so this "
                                       "start ends.");

    // Another folder is another application's.
    TemporaryFolder otherHome{"tarvelo-instance-other"};
    int otherPokes = 0;
    auto other = claim(otherHome.file("support"), &otherPokes, outcome);
    EXPECT_EQ(outcome, SingleInstance::Outcome::claimed);

    // Once the first ends, the next start is the one.
    first.reset();
    auto third = claim(folder, &secondPokes, outcome);
    EXPECT_EQ(outcome, SingleInstance::Outcome::claimed);
    EXPECT_NE(third, nullptr);
}

// A process that is killed leaves its socket file behind; its lock is gone
// with it, so the next start is the one and listens in its place.
TEST_F(SingleInstanceTest, AKilledInstanceHoldsNothing) {
    const std::string folder = home.file("support");
    ASSERT_TRUE(Tarvelo::TestSupport::inKilledChild([&] {
        SingleInstance::Outcome childOutcome{};
        std::string problem;
        auto instance = SingleInstance::claim(folder, {}, childOutcome, problem);
        ::_exit(childOutcome == SingleInstance::Outcome::claimed && instance != nullptr ? 0 : 1); // as a kill
    }));
    ASSERT_EQ(::access(socketOf(folder).c_str(), F_OK), 0) << "the killed run left no socket";

    int pokes = 0;
    SingleInstance::Outcome outcome{};
    auto next = claim(folder, &pokes, outcome);
    ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);
    const ChildStart later = startClaim(folder);
    EXPECT_TRUE(pollUntil([&] { return pokes == 1; })) << "the new listener was not reached";
    EXPECT_EQ(finishClaim(later).outcome, SingleInstance::Outcome::runningElsewhere);
}


// The lock file is only a file: removed or replaced while one runs (a
// clean-up, a copy of the folder put back), it lets no second start in. The
// later start still brings the running one forward, and once that one ends
// the next start is the one.
TEST_F(SingleInstanceTest, ALockFileRemovedWhileOneRunsLetsNoSecondStartIn) {
    struct Case {
        const char* name;
        std::function<void(const std::string& lock)> change;
    };
    const std::vector<Case> cases = {
        {"removed", [](const std::string& lock) { ASSERT_EQ(::unlink(lock.c_str()), 0); }},
        {"replaced by another file", [](const std::string& lock) {
             Tarvelo::TestSupport::writeFile(lock + ".new", "");
             ASSERT_EQ(::rename((lock + ".new").c_str(), lock.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder start{"tarvelo-instance-removed"};
        const std::string folder = start.file("support");
        int pokes = 0;
        SingleInstance::Outcome outcome{};
        auto running = claim(folder, &pokes, outcome);
        ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);
        c.change(folder + "/instance.lock");

        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE("start " + std::to_string(attempt));
            const ChildStart later = startClaim(folder);
            EXPECT_TRUE(pollUntil([&] { return pokes == attempt; })) << "the running one was not asked";
            const ChildClaim claimed = finishClaim(later);
            ASSERT_TRUE(claimed.ended);
            EXPECT_EQ(claimed.outcome, SingleInstance::Outcome::runningElsewhere) << claimed.message;
            EXPECT_THAT(claimed.message, HasSubstr("its window was brought forward"));
        }
        running.reset();
        int nextPokes = 0;
        auto next = claim(folder, &nextPokes, outcome);
        EXPECT_EQ(outcome, SingleInstance::Outcome::claimed);
    }
}

// An instance that ends removes its own socket file, and only that: a file
// put at the socket's path while it ran stays, also when it is a socket too.
TEST_F(SingleInstanceTest, AnEndingInstanceRemovesOnlyItsOwnSocketFile) {
    const std::string folder = home.file("support");
    int pokes = 0;
    SingleInstance::Outcome outcome{};
    auto instance = claim(folder, &pokes, outcome);
    ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);
    const std::string socketPath = socketOf(folder);
    struct stat info {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &info), 0);
    ASSERT_TRUE(S_ISSOCK(info.st_mode));
    instance.reset();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketPath))) << "its socket stayed";

    // The user's own file, and another program's socket bound at the path.
    for (const bool asSocket : {false, true}) {
        SCOPED_TRACE(asSocket ? "another socket" : "a file");
        instance = claim(folder, &pokes, outcome);
        ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);
        ASSERT_EQ(::unlink(socketPath.c_str()), 0);
        int other = -1;
        if (asSocket) {
            other = boundSocketAt(socketPath);
            ASSERT_GE(other, 0);
        } else {
            Tarvelo::TestSupport::writeFile(socketPath, "the user's");
        }
        struct stat put {};
        ASSERT_EQ(::lstat(socketPath.c_str(), &put), 0);
        instance.reset();
        struct stat after {};
        EXPECT_EQ(::lstat(socketPath.c_str(), &after), 0) << "a file it did not make was removed";
        EXPECT_EQ(after.st_ino, put.st_ino);
        if (!asSocket) {
            EXPECT_EQ(Tarvelo::TestSupport::readFile(socketPath), "the user's");
        }
        if (other >= 0)
            ::close(other);
        ASSERT_EQ(::unlink(socketPath.c_str()), 0);
    }
}


// What is at "instance.lock" decides nothing for the user: a folder or a link
// there, or a file of another user (left by a run with sudo) refuses every
// start with a sentence naming the file, and what is there stays as it was.
// No start ever runs beside another.
TEST_F(SingleInstanceTest, ALockThatCannotBeHeldRefusesEveryStartAndKeepsWhatIsThere) {
    struct Case {
        const char* name;
        std::function<void(const std::string& lock, const std::string& elsewhere)> make;
        std::string said;
    };
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : 0;  // a root test drops to "nobody" for its starts
    const std::vector<Case> cases = {
        {"a folder", [](const std::string& lock, const std::string&) {
             Tarvelo::TestSupport::writeFile(lock + "/notes.txt", "mine");
         }, "is a folder"},
        {"a link to a file of the user's", [](const std::string& lock, const std::string& elsewhere) {
             std::filesystem::create_symlink(elsewhere, lock);
         }, "is a symbolic link"},
        {"a link to nothing", [](const std::string& lock, const std::string&) {
             std::filesystem::create_symlink("/nonexistent/tarvelo-lock", lock);
         }, "is a symbolic link"},
        {"a FIFO", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "is not a regular file"},
        // Made by a run as root; without root, a file its owner cannot open
        // stands in for it.
        {"a file the user cannot open", [root](const std::string& lock, const std::string&) {
             Tarvelo::TestSupport::writeFile(lock, "", root ? 0600 : 0000);
         }, root ? "belongs to another user (user id 0), probably from a run with sudo" : "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RowFolders row("tarvelo-instance-lock", "instance.lock");
        const std::string& folder = row.folder;
        const std::string& lock = row.path;
        c.make(lock, row.elsewhere);
        if (root) {
            // The start's own folders belong to the user who starts.
            ASSERT_EQ(::chown(row.start.path().c_str(), user, user), 0);
            ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
        }
        const struct stat before = row.put();

        // Two starts one after the other: neither runs.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt == 0 ? "first start" : "second start");
            const ChildClaim claimed = claimInChild(folder, user);
            ASSERT_TRUE(claimed.ended);
            EXPECT_EQ(claimed.outcome, SingleInstance::Outcome::refused);
            EXPECT_THAT(claimed.message, HasSubstr("Tarvelo Divozuved cannot start: its lock file " + lock + " "));
            EXPECT_THAT(claimed.message, HasSubstr(c.said));
            EXPECT_THAT(claimed.message, HasSubstr("start again."));
        }
        row.expectLeftAsItWas(before);
        EXPECT_FALSE(std::filesystem::exists(socketOf(folder))) << "a refused start listened";
    }
}

// A running one that is stopped (or hangs) never accepts: its queue of
// waiting connections fills after a few starts. Every start still ends within
// seconds and says that it was not answered, never that a window came
// forward.
TEST_F(SingleInstanceTest, EveryStartEndsSoonWhenTheRunningOneIsStopped) {
    const std::string folder = home.file("support");
    int readyPipe[2];
    ASSERT_EQ(::pipe(readyPipe), 0);
    const pid_t running = ::fork();
    if (running == 0) {
        ::close(readyPipe[0]);
        SingleInstance::Outcome outcome{};
        std::string message;
        auto instance = SingleInstance::claim(folder, {}, outcome, message);
        (void)!::write(readyPipe[1], outcome == SingleInstance::Outcome::claimed ? "y" : "n", 1);
        ::raise(SIGSTOP);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(running, 0);
    ::close(readyPipe[1]);
    char ready = 0;
    ASSERT_EQ(::read(readyPipe[0], &ready, 1), 1);
    ::close(readyPipe[0]);
    ASSERT_EQ(ready, 'y');
    int status = 0;
    ASSERT_EQ(::waitpid(running, &status, WUNTRACED), running);
    ASSERT_TRUE(WIFSTOPPED(status));

    // More starts at once than the listener's queue holds.
    constexpr int kStarts = 14;
    std::string advice;
    std::vector<ChildStart> starts;
    for (int index = 0; index < kStarts; ++index)
        starts.push_back(startClaim(folder, 0, SingleInstance::kAnswerTimeLimit));
    for (int index = 0; index < kStarts; ++index) {
        SCOPED_TRACE("start " + std::to_string(index + 1));
        const ChildClaim claimed = finishClaim(starts[index]);
        ASSERT_TRUE(claimed.ended);
        EXPECT_EQ(claimed.outcome, SingleInstance::Outcome::runningElsewhere);
        EXPECT_LT(claimed.took, std::chrono::seconds(10));
        EXPECT_THAT(claimed.message, HasSubstr("but it did not answer within 2 seconds"));
        EXPECT_THAT(claimed.message, ::testing::Not(HasSubstr("its window was brought forward")));
        // The starts that connected before the queue filled name its
        // process and what to do about it.
        if (advice.empty() && claimed.message.find("\"kill ") != std::string::npos)
            advice = claimed.message;
    }
    // The command the sentence gives to end it ends it although it is
    // stopped.
    const size_t start = advice.rfind("\"kill ");
    const size_t end = start == std::string::npos ? start : advice.find('"', start + 1);
    const std::string command = end == std::string::npos ? "" : advice.substr(start + 1, end - start - 1);
    EXPECT_NE(command.find(std::to_string(running)), std::string::npos) << "no command to end it: " << advice;
    bool ended = false;
    if (!command.empty()) {
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        ended = Tarvelo::TestSupport::waitUntil([&] { return ::waitpid(running, &status, WNOHANG) == running; });
        EXPECT_TRUE(ended) << "\"" << command << "\" left the stopped process as it was";
    }
    if (ended) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    } else {
        ::kill(running, SIGKILL);
        ::waitpid(running, &status, 0);
    }
}

// The running one answers a connection, not its request: its answer may come
// and its end of the connection close before the request arrives, so that
// sending the request fails. A start reads the answer whatever its request
// met, and says that the window came forward only when it was answered.
TEST_F(SingleInstanceTest, ASecondStartReadsTheAnswerWhetherOrNotItsRequestArrived) {
    struct Row {
        const char* name;
        bool readsRequestFirst;
        bool answers;
    };
    const Row rows[] = {
        {"answers and closes before the request arrives", false, true},
        {"answers and closes after the request arrives", true, true},
        {"closes without an answer before the request arrives", false, false},
        {"closes without an answer after the request arrives", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryFolder start{"tarvelo-instance-raw"};
        const std::string folder = start.file("support");
        std::filesystem::create_directories(folder);
        HeldLock lock(folder);
        ASSERT_TRUE(lock.held());
        RawListener listener(socketOf(folder), row.readsRequestFirst, row.answers);
        ASSERT_TRUE(listener.listening());
        // Before the request goes out, the listener has answered and closed.
        if (!row.readsRequestFirst)
            SingleInstance::setBeforeRequestHook([&listener] { EXPECT_TRUE(listener.waitUntilClosed()); });

        SingleInstance::Outcome outcome{};
        std::string message;
        bool broughtForward = !row.answers;
        auto instance = SingleInstance::claim(folder, {}, outcome, message, kPatientStart, &broughtForward);
        SingleInstance::setBeforeRequestHook(nullptr);
        EXPECT_EQ(instance, nullptr);
        EXPECT_EQ(outcome, SingleInstance::Outcome::runningElsewhere);
        EXPECT_EQ(broughtForward, row.answers);
        const std::string running = "Tarvelo Divozuved is running already with the support folder " + folder +
                                    " (process " + std::to_string(::getpid()) + ")";
        if (row.answers) {
            EXPECT_EQ(message, running + "; its window was brought forward. Only one can run at a time, so this "
                                         "start ends.");
        } else {
            EXPECT_THAT(message, HasSubstr(running + ", but it did not answer within "));
            EXPECT_THAT(message, ::testing::Not(HasSubstr("its window was brought forward")));
        }
        EXPECT_EQ(listener.requestRead(), row.readsRequestFirst);
    }
}

// Something else at the socket's path (the user's file, folder, FIFO or
// link): the start that runs names it, and so does every later start, which
// neither blames the running one nor advises ending it. What is there stays.
TEST_F(SingleInstanceTest, WhatStandsAtTheSocketsPathIsNamedByEveryStart) {
    struct Row {
        const char* name;
        std::function<void(const std::string& socket, const std::string& elsewhere)> make;
        std::string standing;
    };
    const std::vector<Row> rows = {
        {"a file", [](const std::string& socket, const std::string&) {
             Tarvelo::TestSupport::writeFile(socket, "the user's");
         }, "a file"},
        {"a folder", [](const std::string& socket, const std::string&) {
             Tarvelo::TestSupport::writeFile(socket + "/notes.txt", "mine");
         }, "a folder"},
        {"a FIFO", [](const std::string& socket, const std::string&) {
             ASSERT_EQ(::mkfifo(socket.c_str(), 0600), 0);
         }, "a FIFO (named pipe)"},
        {"a link to a file", [](const std::string& socket, const std::string& elsewhere) {
             std::filesystem::create_symlink(elsewhere, socket);
         }, "a symbolic link"},
        {"a link to nothing", [](const std::string& socket, const std::string&) {
             std::filesystem::create_symlink("/nonexistent/tarvelo-socket", socket);
         }, "a symbolic link to nothing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RowFolders folders("tarvelo-instance-socket", nullptr);
        const std::string& folder = folders.folder;
        const std::string& socket = folders.path;
        row.make(socket, folders.elsewhere);
        const struct stat before = folders.put();

        SingleInstance::Outcome outcome{};
        std::string note;
        auto running = SingleInstance::claim(folder, {}, outcome, note);
        ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);
        EXPECT_EQ(note, "A later start cannot bring this one forward: " + row.standing + " stands at " + socket +
                            " where its socket belongs. It was left as it is: move it elsewhere, then quit and "
                            "start again.");
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE("later start " + std::to_string(attempt));
            std::string said;
            auto later = SingleInstance::claim(folder, {}, outcome, said);
            EXPECT_EQ(outcome, SingleInstance::Outcome::runningElsewhere);
            EXPECT_EQ(said, "Tarvelo Divozuved is running already with the support folder " + folder + " (process " +
                                std::to_string(::getpid()) + "), but its window could not be brought forward: " + row.standing + " stands at " +
                                socket + " where its socket belongs. Only one can run at a time, so this start "
                                "ends. Switch to its window yourself; once it has been quit and started again, "
                                "later starts bring it forward.");
        }
        running.reset();
        folders.expectLeftAsItWas(before);
    }

    // The socket removed while the running one runs.
    const std::string folder = home.file("support");
    SingleInstance::Outcome outcome{};
    std::string note;
    auto running = SingleInstance::claim(folder, {}, outcome, note);
    ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);
    ASSERT_EQ(::unlink(socketOf(folder).c_str()), 0);
    std::string said;
    auto later = SingleInstance::claim(folder, {}, outcome, said);
    EXPECT_EQ(outcome, SingleInstance::Outcome::runningElsewhere);
    EXPECT_THAT(said, HasSubstr(" (process " + std::to_string(::getpid()) +
                                "), but its window could not be brought forward: there is no socket at " +
                                socketOf(folder) + " (it may have been removed while it runs). "));
}

namespace {

// A home folder path of exactly `bytes` bytes under parent (ASCII padding).
std::string homeOfLength(const std::string& parent, size_t bytes) {
    const size_t used = parent.size() + 1;
    return parent + "/" + std::string(bytes > used ? bytes - used : 1, 'h');
}

// A home named in Cyrillic, as a user's full name makes it: about 120 bytes.
std::string cyrillicHome(const std::string& parent) {
    return parent + "/Александра Константиновна Преображенская-Рождественская";
}

std::string supportFolderIn(const std::string& home) {
    return home + "/Library/Tarvelo/TarveloDivozuved";
}

std::string broughtForwardSentence(const std::string& folder, pid_t running) {
    return "Tarvelo Divozuved is running already with the support folder " + folder + " (process " +
           std::to_string(running) + "); its window was brought forward. Only one can run at a time, so this "
           "start ends.";
}

// The folder that holds a path.
std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

} // namespace

// The home folder's length does not matter: the first start listens without
// a note, and a second start (another process) brings it forward. With the
// socket in the support folder, a home of 59 bytes or more made its path too
// long for a socket address.
TEST_F(SingleInstanceTest, ASecondStartBringsTheFirstForwardWhateverTheHomeFolder) {
    struct Row {
        const char* name;
        std::function<std::string(const std::string& parent)> home;
    };
    const std::vector<Row> rows = {
        {"a short home", [](const std::string& parent) { return parent + "/ann"; }},
        {"a home of 58 bytes", [](const std::string& parent) { return homeOfLength(parent, 58); }},
        {"a home of 59 bytes", [](const std::string& parent) { return homeOfLength(parent, 59); }},
        {"a home named in Cyrillic", cyrillicHome},
        {"a home of 200 bytes", [](const std::string& parent) { return homeOfLength(parent, 200); }},
    };
    for (const Row& row : rows) {
        TemporaryFolder parent{"tarvelo-home"};
        const std::string folder = supportFolderIn(row.home(parent.path()));
        SCOPED_TRACE(std::string(row.name) + " (" + std::to_string(folder.size() - 33) + " bytes)");
        int pokes = 0;
        SingleInstance::Outcome outcome{};
        auto first = claim(folder, &pokes, outcome);  // expects no note
        ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);

        const ChildStart second = startClaim(folder);
        EXPECT_TRUE(pollUntil([&] { return pokes == 1; })) << "the first was not asked to come forward";
        const ChildClaim secondClaim = finishClaim(second);
        ASSERT_TRUE(secondClaim.ended);
        EXPECT_EQ(secondClaim.outcome, SingleInstance::Outcome::runningElsewhere);
        EXPECT_EQ(secondClaim.message, broughtForwardSentence(folder, ::getpid()));
    }
}

// The socket lives in $XDG_RUNTIME_DIR only when that is the user's own
// folder (not a link, mode 0700) and the socket's path fits there; otherwise
// in the user's own 0700 folder under /tmp. Either way a second start brings
// the first forward, also with a long home.
TEST_F(SingleInstanceTest, TheSocketLivesInTheUsersOwnRuntimeFolderOrFallsBack) {
    struct Row {
        const char* name;
        // Makes what the variable names under `under`; nullopt: unset.
        std::function<std::optional<std::string>(const std::string& under)> variable;
        bool inRuntimeFolder;
    };
    const auto privateFolder = [](const std::string& path) {
        std::filesystem::create_directories(path);
        EXPECT_EQ(::chmod(path.c_str(), 0700), 0);
        return path;
    };
    std::vector<Row> rows = {
        {"the user's own runtime folder", [&](const std::string& under) { return privateFolder(under + "/run"); },
         true},
        {"a runtime folder ending in a slash",
         [&](const std::string& under) { return privateFolder(under + "/run") + "/"; }, true},
        {"no runtime folder set", [](const std::string&) { return std::nullopt; }, false},
        {"an empty value", [](const std::string&) { return std::string(); }, false},
        {"a relative path", [&](const std::string& under) {
             privateFolder(under + "/run");
             return std::string("run");
         }, false},
        {"a folder others may use", [](const std::string& under) {
             std::filesystem::create_directories(under + "/run");
             EXPECT_EQ(::chmod((under + "/run").c_str(), 0755), 0);
             return under + "/run";
         }, false},
        {"a link to a folder of the user's", [&](const std::string& under) {
             std::filesystem::create_directory_symlink(privateFolder(under + "/run"), under + "/link");
             return under + "/link";
         }, false},
        {"a missing folder", [](const std::string& under) { return under + "/missing"; }, false},
        {"a file", [](const std::string& under) {
             Tarvelo::TestSupport::writeFile(under + "/run", "", 0700);
             return under + "/run";
         }, false},
        {"a folder too deep for the socket's path",
         [&](const std::string& under) { return privateFolder(homeOfLength(under, 100)); }, false},
    };
    if (::geteuid() == 0)
        rows.push_back({"another user's folder", [&](const std::string& under) {
                            const std::string path = privateFolder(under + "/run");
                            EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                            return path;
                        }, false});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryFolder start{"tarvelo-runtime-row"};
        SingleInstance::setFallbackParent(start.file("tmp"));
        std::filesystem::create_directories(start.file("tmp"));
        const std::optional<std::string> value = row.variable(start.path());
        ScopedVariable variable("XDG_RUNTIME_DIR", value ? value->c_str() : nullptr);
        const std::string folder = supportFolderIn(cyrillicHome(start.path()));
        const std::string fallback = start.file("tmp/tarvelo-divozuved-" + std::to_string(::geteuid()));

        int pokes = 0;
        SingleInstance::Outcome outcome{};
        auto first = claim(folder, &pokes, outcome);
        ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);
        const std::string socket = socketOf(folder);
        struct stat info {};
        ASSERT_EQ(::lstat(socket.c_str(), &info), 0) << socket;
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        if (row.inRuntimeFolder) {
            EXPECT_EQ(socket, start.file("run/") + socket.substr(socket.rfind('/') + 1));
            EXPECT_FALSE(std::filesystem::exists(fallback)) << "a fallback folder was made";
        } else {
            EXPECT_EQ(folderOf(socket), fallback);
            struct stat made {};
            ASSERT_EQ(::lstat(fallback.c_str(), &made), 0);
            EXPECT_TRUE(S_ISDIR(made.st_mode));
            EXPECT_EQ(made.st_mode & 07777, 0700u);
            EXPECT_EQ(made.st_uid, ::geteuid());
        }

        const ChildStart second = startClaim(folder);
        EXPECT_TRUE(pollUntil([&] { return pokes == 1; })) << "the first was not asked to come forward";
        EXPECT_EQ(finishClaim(second).message, broughtForwardSentence(folder, ::getpid()));
        first.reset();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket))) << "its socket stayed";
    }
}

// A later start whose runtime folder differs from the running one's (a login
// over ssh, su) finds the running one where the lock file says it listens.
TEST_F(SingleInstanceTest, ALaterStartWithAnotherRuntimeFolderFindsTheRunningOne) {
    for (const bool firstHasRuntimeFolder : {true, false}) {
        SCOPED_TRACE(firstHasRuntimeFolder ? "the first in its runtime folder, the later one without"
                                           : "the first without a runtime folder, the later one in one");
        TemporaryFolder start{"tarvelo-runtime-other"};
        const std::string folder = supportFolderIn(cyrillicHome(start.path()));
        runtimeVariable.set(firstHasRuntimeFolder ? runtime.path().c_str() : nullptr);
        int pokes = 0;
        SingleInstance::Outcome outcome{};
        auto first = claim(folder, &pokes, outcome);
        ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);
        const std::string firstSocket = socketOf(folder);

        runtimeVariable.set(firstHasRuntimeFolder ? nullptr : runtime.path().c_str());
        EXPECT_NE(socketOf(folder), firstSocket);
        const ChildStart later = startClaim(folder);
        EXPECT_TRUE(pollUntil([&] { return pokes == 1; })) << "the first was not asked to come forward";
        EXPECT_EQ(finishClaim(later).message, broughtForwardSentence(folder, ::getpid()));
    }
    runtimeVariable.set(runtime.path().c_str());
}

// Where the fallback folder is not the user's own (a link, a folder others
// may use, a file, another user's folder), nothing listens there: the start
// that runs says why, a later start names the running one and the reason and
// never advises ending it, and what is there is left as it was.
TEST_F(SingleInstanceTest, AFallbackFolderNotTheUsersOwnIsNamedAndLeftAsItIs) {
    struct Row {
        const char* name;
        std::function<void(const std::string& path, const std::string& elsewhere)> make;
        std::string why;
    };
    std::vector<Row> rows = {
        {"a link to a folder of the user's", [](const std::string& path, const std::string& elsewhere) {
             std::filesystem::create_directories(elsewhere);
             ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
             std::filesystem::create_directory_symlink(elsewhere, path);
         }, "is a symbolic link"},
        {"a folder others may use", [](const std::string& path, const std::string&) {
             std::filesystem::create_directories(path);
             ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
         }, "may be used by other users (its mode is 0755, not 0700)"},
        {"a file", [](const std::string& path, const std::string&) {
             Tarvelo::TestSupport::writeFile(path, "the user's", 0700);
         }, "is a file, not a folder"},
    };
    if (::geteuid() == 0)
        rows.push_back({"another user's folder", [](const std::string& path, const std::string&) {
                            std::filesystem::create_directories(path);
                            ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
                            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                        }, "belongs to another user (user id 65534)"});
    runtimeVariable.set(nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryFolder start{"tarvelo-fallback"};
        SingleInstance::setFallbackParent(start.path());
        const std::string fallback = start.file("tarvelo-divozuved-" + std::to_string(::geteuid()));
        const std::string elsewhere = start.file("elsewhere");
        row.make(fallback, elsewhere);
        struct stat before {};
        ASSERT_EQ(::lstat(fallback.c_str(), &before), 0);
        const std::string folder = supportFolderIn(cyrillicHome(start.path()));
        const std::string reason = "the folder for its socket, " + fallback + ", " + row.why;

        SingleInstance::Outcome outcome{};
        std::string note;
        auto running = SingleInstance::claim(folder, {}, outcome, note);
        ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);
        EXPECT_EQ(note, "A later start cannot bring this one forward: " + reason +
                            ". It was left as it is: move it elsewhere (or set XDG_RUNTIME_DIR to a folder of yours "
                            "with mode 0700), then quit and start again.");
        const std::string running_ = "Tarvelo Divozuved is running already with the support folder " + folder +
                                     " (process " + std::to_string(::getpid()) +
                                     "), but its window could not be brought forward: ";
        const ChildClaim later = claimInChild(folder);
        ASSERT_TRUE(later.ended);
        EXPECT_EQ(later.outcome, SingleInstance::Outcome::runningElsewhere);
        EXPECT_EQ(later.message, running_ + "it found no folder for its socket, through which later starts ask it. Only "
                                            "one can run at a time, so this start ends. Switch to its window "
                                            "yourself; it said why when it started.");
        running.reset();

        // A running one that left no record (its lock file replaced): the
        // later start finds the folder as the running one did.
        {
            HeldLock lock(folder);
            ASSERT_TRUE(lock.held());
            std::string said;
            auto next = SingleInstance::claim(folder, {}, outcome, said, kPatientStart);
            EXPECT_EQ(outcome, SingleInstance::Outcome::runningElsewhere);
            EXPECT_THAT(said, HasSubstr(", but its window could not be brought forward: " + reason +
                                        ". Only one can run at a time, so this start ends. Switch to its window "
                                        "yourself. The folder was left as it is: "));
            for (const std::string& text : {said, later.message}) {
                EXPECT_THAT(text, ::testing::Not(HasSubstr("kill")));
                EXPECT_THAT(text, ::testing::Not(HasSubstr("end it")));
                EXPECT_THAT(text, ::testing::Not(HasSubstr("did not answer")));
            }
        }

        struct stat after {};
        ASSERT_EQ(::lstat(fallback.c_str(), &after), 0) << "what was at the fallback folder's path went";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        if (S_ISLNK(before.st_mode)) {
            EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "something was made through the link";
        }
    }
}
