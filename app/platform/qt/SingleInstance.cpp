#include "platform/qt/SingleInstance.h"

#include "TarveloLib/RegularFile.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <poll.h>
#include <signal.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Tarvelo {

namespace {

constexpr const char* kLockName = "instance.lock";
// Both the socket's name (followed by a hash of the support folder's real
// path) and the fallback folder's (followed by the user id).
constexpr const char* kSocketPrefix = "tarvelo-divozuved-";
// The most of the lock file's record that is read.
constexpr size_t kRecordLimit = 4096;

// mkdir -p, 0700 for what is made here.
bool makeFolder(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolder(folder.substr(0, slash)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// The socket's address; false when the path does not fit.
bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string& fallbackParent() {
    static std::string parent = "/tmp";
    return parent;
}

bool fitsASocketAddress(const std::string& path) {
    return path.size() < sizeof(sockaddr_un::sun_path);
}

// The socket's file name: one per support folder, whatever path leads there.
std::string socketName(const std::string& folder) {
    char* real = ::realpath(folder.c_str(), nullptr);
    const std::string key = real != nullptr ? real : folder;
    std::free(real);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex().left(16);
    return kSocketPrefix + digest.toStdString() + ".socket";
}

// Why a folder with these facts may not hold the socket, as the end of a
// sentence ("is a symbolic link"); "" when it is the user's own.
std::string whyNotOwnFolder(const struct stat& info) {
    if (S_ISLNK(info.st_mode))
        return "is a symbolic link";
    if (!S_ISDIR(info.st_mode))
        return std::string("is ") + TarveloLib::kindOfFile(info.st_mode) + ", not a folder";
    if (info.st_uid != ::geteuid())
        return "belongs to another user (user id " + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & 0777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return std::string("may be used by other users (its mode is ") + mode + ", not 0700)";
    }
    return "";
}

// The socket's path in $XDG_RUNTIME_DIR; "" when that is not set, not the
// user's own folder, or too long a path for the socket.
std::string inRuntimeFolder(const std::string& name) {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/')
        return "";
    std::string folder = value;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !whyNotOwnFolder(info).empty())
        return "";
    const std::string path = (folder == "/" ? "" : folder) + "/" + name;
    return fitsASocketAddress(path) ? path : "";
}

// The socket's path in the user's own folder under the fallback parent,
// made 0700 when missing; what is there is used only when it is the user's
// own folder, and left as it is otherwise. "" with `problem` set when it
// cannot be used.
std::string inFallbackFolder(const std::string& name, std::string& problem) {
    const std::string folder = fallbackParent() + "/" + kSocketPrefix + std::to_string(::geteuid());
    const std::string opening = "the folder for its socket, " + folder + ", ";
    const bool made = ::mkdir(folder.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        problem = opening + "could not be made: " + std::strerror(errno);
        return "";
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        problem = opening + "could not be looked at: " + std::strerror(errno);
        return "";
    }
    // A umask may have taken more than the group's and others' rights off
    // a folder made just now.
    if (made && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0777) != 0700 &&
        ::chmod(folder.c_str(), 0700) == 0)
        (void)::lstat(folder.c_str(), &info);
    const std::string why = whyNotOwnFolder(info);
    if (!why.empty()) {
        problem = opening + why;
        return "";
    }
    const std::string path = folder + "/" + name;
    if (!fitsASocketAddress(path)) {
        problem = "the path of its socket, " + path + ", is too long for a socket";
        return "";
    }
    return path;
}

// What the running one wrote into its lock file: its process id and the
// path it listens at, or tried to ("" when no folder for its socket could be
// used). Complete only when both lines were read whole.
struct Record {
    bool complete = false;
    long processId = 0;
    std::string socketPath;
};

Record readRecord(int lockFd) {
    Record record;
    std::string text(kRecordLimit, '\0');
    const ssize_t got = ::pread(lockFd, text.data(), text.size(), 0);
    if (got <= 0)
        return record;
    text.resize(static_cast<size_t>(got));
    const size_t first = text.find('\n');
    if (first == std::string::npos || first == 0 || first > 10 ||
        text.find_first_not_of("0123456789") != first || text.size() < first + 2 || text.back() != '\n' ||
        text.find('\n', first + 1) != text.size() - 1)
        return record;
    record.processId = std::strtol(text.c_str(), nullptr, 10);
    record.socketPath = text.substr(first + 1, text.size() - first - 2);
    // A run that was killed left its record; the one that holds the lock now
    // has not written its own yet.
    const bool living = record.processId > 0 && (::kill(static_cast<pid_t>(record.processId), 0) == 0 || errno == EPERM);
    record.complete = living && (record.socketPath.empty() || record.socketPath.front() == '/');
    if (!record.complete)
        record = Record{};
    return record;
}

// Writes this process's record into the lock file it holds; failing to is
// harmless (a later start looks where it would listen itself).
void writeRecord(int lockFd, const std::string& socketPath) {
    const std::string text = std::to_string(::getpid()) + "\n" + socketPath + "\n";
    if (::ftruncate(lockFd, 0) == 0)
        (void)!::pwrite(lockFd, text.data(), text.size(), 0);
}

// What stands at a path, in words ("a folder"); "" when nothing does.
std::string whatStandsAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "";
    if (S_ISLNK(info.st_mode)) {
        struct stat target {};
        if (::stat(path.c_str(), &target) != 0)
            return "a symbolic link to nothing";
        return S_ISSOCK(target.st_mode) ? "a symbolic link to a socket" : "a symbolic link";
    }
    return TarveloLib::kindOfFile(info.st_mode);
}

// Why nothing at the socket's path can be reached, as the end of a sentence
// ("a folder stands at /run/user/1000/tarvelo-divozuved-….socket where its
// socket belongs").
std::string whyUnreachable(const std::string& path, int code) {
    const std::string standing = whatStandsAt(path);
    if (standing.empty())
        return "there is no socket at " + path + " (it may have been removed while it runs)";
    if (standing == "a socket" && (code == EACCES || code == EPERM))
        return "the socket at " + path + " may not be used by this user (" + std::strerror(code) + ")";
    if (standing == "a socket")
        return "no program listens on the socket at " + path;
    return standing + " stands at " + path + " where its socket belongs";
}

// What a later start learnt from the running process.
struct Reply {
    bool answered = false;
    long processId = 0;  // 0: not known
    // Why no connection could be made ("" when one was made, or when the
    // running one only did not take it in time).
    std::string unreachable;
    // What the user can do about it ("" for the usual: switch to its window;
    // a restart of the running one makes its socket again).
    std::string advice;
};

std::function<void()>& beforeRequestHook() {
    static std::function<void()> hook;
    return hook;
}

long millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max<long>(0, static_cast<long>(left.count()));
}

// Waits until fd is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(millisecondsUntil(deadline)));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Asks the process listening at path to come forward and waits, until the
// deadline, for its one-byte answer. A running process that is stopped or
// hangs never accepts: its queue of waiting connections fills up (later
// connects are refused at once with EAGAIN, and retried), and no answer
// comes. Never waits past the deadline.
Reply poke(const std::string& path, std::chrono::steady_clock::time_point deadline) {
    Reply reply;
    sockaddr_un address{};
    if (!socketAddress(path, address)) {
        reply.unreachable = "the path of its socket, " + path + ", is too long for a socket";
        return reply;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        reply.unreachable = std::string("no socket could be made to ask it: ") + std::strerror(errno);
        return reply;
    }
    bool connected = false;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            connected = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EINPROGRESS) {
            int code = 0;
            socklen_t size = sizeof code;
            connected = waitFor(fd, POLLOUT, deadline) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) == 0 &&
                        code == 0;
            break;
        }
        if (errno != EAGAIN) {
            // Nothing listens there: say what stands at the path instead.
            reply.unreachable = whyUnreachable(path, errno);
            break;
        }
        if (millisecondsUntil(deadline) == 0)
            break;
        ::usleep(20'000);
    }
    if (connected) {
        // Who listens there (its credentials from the time it listened).
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
            reply.processId = peer.pid;
        if (beforeRequestHook())
            beforeRequestHook()();
        // The running one answers the connection, not the byte: it may have
        // answered and closed before the byte arrives, so that the send fails
        // (EPIPE, and no reason to die of SIGPIPE) while its answer waits
        // here. The answer is read whatever the send did.
        (void)!::send(fd, "r", 1, MSG_NOSIGNAL);
        char byte = 0;
        reply.answered = waitFor(fd, POLLIN, deadline) && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 1;
    }
    ::close(fd);
    return reply;
}

// The sentence of a start that cannot hold the lock at lockPath (the error
// of open or flock, and what is at the path).
std::string refusal(const std::string& folder, const std::string& lockPath, int code) {
    const std::string opening = "Tarvelo Divozuved cannot start: ";
    const std::string reason = " Without it, the application cannot make sure that no other copy of it uses the "
                               "support folder " + folder + " at the same time.";
    struct stat info {};
    const bool seen = ::lstat(lockPath.c_str(), &info) == 0;
    if (seen && S_ISLNK(info.st_mode))
        return opening + "its lock file " + lockPath + " is a symbolic link." + reason +
               " The link was left as it is: remove it (what it points to stays) and start again.";
    if (seen && S_ISDIR(info.st_mode))
        return opening + "its lock file " + lockPath + " is a folder." + reason +
               " The folder was left as it is: move it and what it holds elsewhere, then start again.";
    if (seen && !S_ISREG(info.st_mode))
        return opening + "its lock file " + lockPath + " is not a regular file." + reason +
               " It was left as it is: move it elsewhere and start again.";
    if (seen && (code == EACCES || code == EPERM) && info.st_uid != ::geteuid())
        return opening + "its lock file " + lockPath + " belongs to another user (user id " +
               std::to_string(info.st_uid) + "), probably from a run with sudo, and cannot be opened." + reason +
               " When no copy of the application runs as that user, remove the file (for example with \"sudo rm " +
               lockPath + "\") and start again.";
    return opening + "its lock file " + lockPath + " could not be " + (seen ? "used" : "made") + ": " +
           std::strerror(code) + "." + reason + " Make the file usable (or remove it) and start again.";
}

// Listens at path, replacing a socket file a killed run left (the caller
// holds the lock, so no living process owns it); anything else at the path
// stays. -1 when it cannot, with the sentence saying why in `problem`.
int listenAt(const std::string& path, std::string& problem) {
    const std::string opening = "A later start cannot bring this one forward: ";
    if (path.empty()) {
        problem = opening + problem + ". It was left as it is: move it elsewhere (or set XDG_RUNTIME_DIR to a "
                  "folder of yours with mode 0700), then quit and start again.";
        return -1;
    }
    sockaddr_un address{};
    if (!socketAddress(path, address)) {
        problem = opening + "the path of its socket, " + path + ", is too long for a socket.";
        return -1;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        problem = opening + "no socket could be made: " + std::strerror(errno) + ".";
        return -1;
    }
    const mode_t mask = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int code = errno;
    ::umask(mask);
    if (!bound || ::listen(fd, 8) != 0) {
        const int failure = bound ? errno : code;
        ::close(fd);
        const std::string standing = whatStandsAt(path);
        if (!bound && failure == EADDRINUSE && !standing.empty() && standing != "a socket")
            problem = opening + standing + " stands at " + path +
                      " where its socket belongs. It was left as it is: move it elsewhere, then quit and start "
                      "again.";
        else
            problem = opening + "no socket could be made at " + path + ": " + std::strerror(failure) + ".";
        return -1;
    }
    return fd;
}

// lockFolder's answer when another process holds the folder's lock.
constexpr int kFolderHeldElsewhere = -2;

// The support folder, open and locked for the caller; kFolderHeldElsewhere
// when another process holds its lock; -1 when it cannot be locked at all.
int lockFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return fd;
    const int code = errno;
    ::close(fd);
    return code == EWOULDBLOCK ? kFolderHeldElsewhere : -1;
}

// What to do about a running one that does not answer, by its process id:
// a stopped process takes no signal but SIGKILL until it is continued, so
// the command given continues it, and the one that ends it continues it too.
std::string stoppedOrBusyAdvice(const std::string& processId) {
    return " If it is stopped, \"kill -CONT " + processId + "\" lets it go on. If it does not come back, end it "
           "with \"kill -TERM " + processId + "; kill -CONT " + processId + "\" and start again.";
}

// The sentence a start that found another running prints: the running
// one's process id when known, whether it answered within `waited`, and why
// it could not be reached when no connection could be made.
std::string runningElsewhereSentence(const std::string& folder, const Reply& reply,
                                     std::chrono::milliseconds waited) {
    const std::string running = "Tarvelo Divozuved is running already with the support folder " + folder +
                                (reply.processId > 0 ? " (process " + std::to_string(reply.processId) + ")" : "");
    const std::string onlyOne = "Only one can run at a time, so this start ends.";
    if (reply.answered)
        return running + "; its window was brought forward. " + onlyOne;
    // Nothing there takes connections: the running one is not the cause,
    // and ending it would not help (it would lose unsaved changes).
    if (!reply.unreachable.empty())
        return running + ", but its window could not be brought forward: " + reply.unreachable + ". " + onlyOne +
               (reply.advice.empty() ? " Switch to its window yourself; once it has been quit and started again, "
                                       "later starts bring it forward."
                                     : reply.advice);
    const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(waited).count());
    return running + ", but it did not answer within " + std::to_string(seconds) +
           (seconds == 1 ? " second" : " seconds") +
           ": it may be stopped or busy, and its window was not brought forward. " + onlyOne +
           (reply.processId > 0 ? stoppedOrBusyAdvice(std::to_string(reply.processId))
                                : std::string(" If it does not come back, end it and start again."));
}

// A start that found another running: asks it to come forward, where its
// record in the lock file says it listens (or, without one, where it would
// listen in this environment).
std::unique_ptr<SingleInstance> answerRunningElsewhere(const std::string& folder, const Record& record,
                                                       std::chrono::milliseconds answerTimeLimit,
                                                       SingleInstance::Outcome& outcome, std::string& message,
                                                       bool* broughtForward) {
    const auto deadline = std::chrono::steady_clock::now() + answerTimeLimit;
    Reply reply;
    std::string problem;
    const std::string socketPath =
        record.complete ? record.socketPath : SingleInstance::socketPathFor(folder, problem);
    if (record.complete && socketPath.empty()) {
        reply.unreachable = "it found no folder for its socket, through which later starts ask it";
        reply.advice = " Switch to its window yourself; it said why when it started.";
    } else if (socketPath.empty()) {
        reply.unreachable = problem;
        reply.advice = " Switch to its window yourself. The folder was left as it is: move it elsewhere (or set "
                       "XDG_RUNTIME_DIR to a folder of yours with mode 0700); once the running one has been quit "
                       "and started again, later starts bring it forward.";
    } else {
        reply = poke(socketPath, deadline);
    }
    if (reply.processId == 0)
        reply.processId = record.processId;
    outcome = SingleInstance::Outcome::runningElsewhere;
    message = runningElsewhereSentence(folder, reply, answerTimeLimit);
    if (broughtForward != nullptr)
        *broughtForward = reply.answered;
    return nullptr;
}

} // namespace

SingleInstance::SingleInstance(std::string socketPath, int lockFd, int folderFd, int listenFd,
                               std::function<void()> onAnotherStart)
    : socketPath_(std::move(socketPath)), lockFd_(lockFd), folderFd_(folderFd), listenFd_(listenFd),
      onAnotherStart_(std::move(onAnotherStart)) {
    struct stat info {};
    if (listenFd_ >= 0 && ::lstat(socketPath_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        socketDevice_ = info.st_dev;
        socketInode_ = info.st_ino;
    }
    if (listenFd_ >= 0) {
        notifier_ = new QSocketNotifier(static_cast<qintptr>(listenFd_), QSocketNotifier::Read, this);
        QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { acceptPokes(); });
    }
}

SingleInstance::~SingleInstance() {
    delete notifier_;
    if (listenFd_ >= 0) {
        // Only the file this instance bound: the lock is still held here, so
        // no later start made what is there now, and what someone else put
        // at the path stays.
        if (socketFileIsOurs())
            ::unlink(socketPath_.c_str());
        ::close(listenFd_);
    }
    if (lockFd_ >= 0) {
        // The record goes while the lock is still held.
        (void)!::ftruncate(lockFd_, 0);
        ::close(lockFd_);
    }
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

bool SingleInstance::socketFileIsOurs() const {
    struct stat info {};
    return socketInode_ != 0 && ::lstat(socketPath_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_dev == socketDevice_ && info.st_ino == socketInode_;
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& folder, std::function<void()> onAnotherStart,
                                                      Outcome& outcome, std::string& message,
                                                      std::chrono::milliseconds answerTimeLimit,
                                                      bool* broughtForward) {
    outcome = Outcome::refused;
    message.clear();
    if (broughtForward != nullptr)
        *broughtForward = false;
    const std::string lockPath = folder + "/" + kLockName;
    if (!makeFolder(folder)) {
        message = "Tarvelo Divozuved cannot start: its support folder " + folder + " could not be made: " +
                  std::strerror(errno) + ". Make sure that it can be made (or that a folder of that name exists and "
                  "is yours), then start again.";
        return nullptr;
    }
    // Never through a link, never blocking on something that is not a file
    // (a FIFO), never creating anything but a plain file.
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        message = refusal(folder, lockPath, errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(lockFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int code = errno;
        ::close(lockFd);
        message = refusal(folder, lockPath, code);
        return nullptr;
    }
    int locked;
    do
        locked = ::flock(lockFd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int code = errno;
        if (code != EWOULDBLOCK) {
            ::close(lockFd);
            message = refusal(folder, lockPath, code);
            return nullptr;
        }
        const Record record = readRecord(lockFd);
        ::close(lockFd);
        return answerRunningElsewhere(folder, record, answerTimeLimit, outcome, message, broughtForward);
    }
    // The folder itself is locked too: the lock file can be removed (or
    // replaced) while the running one holds it, and a later start would
    // then lock a file of its own. A folder cannot be removed with the data
    // in it. Where the file system has no locks on folders, the file's lock
    // is all there is.
    const int folderFd = lockFolder(folder);
    if (folderFd == kFolderHeldElsewhere) {
        ::close(lockFd);
        // The lock file was replaced: the running one's record went with it.
        return answerRunningElsewhere(folder, Record{}, answerTimeLimit, outcome, message, broughtForward);
    }
    outcome = Outcome::claimed;
    // Where it listens, or tried to: a later start names what is in the way.
    const std::string socketPath = socketPathFor(folder, message);
    const int listenFd = listenAt(socketPath, message);
    writeRecord(lockFd, socketPath);
    return std::unique_ptr<SingleInstance>(
        new SingleInstance(socketPath, lockFd, folderFd, listenFd, std::move(onAnotherStart)));
}

void SingleInstance::acceptPokes() {
    std::vector<int> waiting;
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // What was sent does not matter; a connection is the request.
        char byte;
        (void)!::read(fd, &byte, 1);
        waiting.push_back(fd);
    }
    if (waiting.empty())
        return;
    if (onAnotherStart_)
        onAnotherStart_();
    // The answer tells each start that its request was carried out.
    for (const int fd : waiting) {
        (void)!::send(fd, "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
    }
}

void SingleInstance::setBeforeRequestHook(std::function<void()> hook) {
    beforeRequestHook() = std::move(hook);
}

std::string SingleInstance::socketPathFor(const std::string& folder, std::string& problem) {
    const std::string name = socketName(folder);
    const std::string runtime = inRuntimeFolder(name);
    return runtime.empty() ? inFallbackFolder(name, problem) : runtime;
}

void SingleInstance::setFallbackParent(const std::string& parent) {
    fallbackParent() = parent.empty() ? "/tmp" : parent;
}

} // namespace Tarvelo
