#include "platform/qt/SingleInstance.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Tarvelo {

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.socket";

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

// Asks the process listening at path to come forward; false when it cannot
// be reached. Never blocks long: the socket is local and the message one
// byte.
bool poke(const std::string& path) {
    sockaddr_un address{};
    if (!socketAddress(path, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The listener may close before the byte arrives; that is no reason to
    // die of SIGPIPE.
    const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (reached)
        (void)!::send(fd, "r", 1, MSG_NOSIGNAL);
    ::close(fd);
    return reached;
}

// Listens at path, replacing a socket file a killed run left (the caller
// holds the lock, so no living process owns it). -1 when it cannot.
int listenAt(const std::string& path) {
    sockaddr_un address{};
    if (!socketAddress(path, address))
        return -1;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const mode_t mask = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

SingleInstance::SingleInstance(std::string socketPath, int lockFd, int listenFd, std::function<void()> onAnotherStart)
    : socketPath_(std::move(socketPath)), lockFd_(lockFd), listenFd_(listenFd),
      onAnotherStart_(std::move(onAnotherStart)) {
    if (listenFd_ >= 0) {
        notifier_ = new QSocketNotifier(static_cast<qintptr>(listenFd_), QSocketNotifier::Read, this);
        QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { acceptPokes(); });
    }
}

SingleInstance::~SingleInstance() {
    delete notifier_;
    if (listenFd_ >= 0) {
        ::unlink(socketPath_.c_str());
        ::close(listenFd_);
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& folder, std::function<void()> onAnotherStart,
                                                      Outcome& outcome, std::string& problem) {
    outcome = Outcome::claimed;
    problem.clear();
    const std::string lockPath = folder + "/" + kLockName;
    const std::string socketPath = folder + "/" + kSocketName;
    if (!makeFolder(folder)) {
        problem = "The folder " + folder + " could not be made: " + std::strerror(errno);
        return std::unique_ptr<SingleInstance>(new SingleInstance(socketPath, -1, -1, std::move(onAnotherStart)));
    }
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        problem = "The file " + lockPath + " could not be opened: " + std::strerror(errno);
        return std::unique_ptr<SingleInstance>(new SingleInstance(socketPath, -1, -1, std::move(onAnotherStart)));
    }
    int locked;
    do
        locked = ::flock(lockFd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int code = errno;
        ::close(lockFd);
        if (code == EWOULDBLOCK) {
            if (!poke(socketPath))
                problem = "The running one could not be asked to come forward: no answer at " + socketPath + ".";
            outcome = Outcome::runningElsewhere;
            return nullptr;
        }
        problem = "The file " + lockPath + " could not be locked: " + std::strerror(code);
        return std::unique_ptr<SingleInstance>(new SingleInstance(socketPath, -1, -1, std::move(onAnotherStart)));
    }
    const int listenFd = listenAt(socketPath);
    if (listenFd < 0)
        problem = "A later start cannot bring this one forward: no socket at " + socketPath + ".";
    return std::unique_ptr<SingleInstance>(new SingleInstance(socketPath, lockFd, listenFd, std::move(onAnotherStart)));
}

void SingleInstance::acceptPokes() {
    bool poked = false;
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
        ::close(fd);
        poked = true;
    }
    if (poked && onAnotherStart_)
        onAnotherStart_();
}

std::string SingleInstance::runningElsewhereSentence(const std::string& folder, bool broughtForward) {
    return "Tarvelo Divozuved is running already with the support folder " + folder +
           (broughtForward ? "; its window was brought forward" : "") +
           ". Only one can run at a time, so this start ends.";
}

} // namespace Tarvelo
