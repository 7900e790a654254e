#include "platform/FileProblems.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/FileReplacement.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

namespace Tarvelo::FileProblems {
namespace {

struct State {
    std::mutex mutex;
    std::vector<std::string> reported;
    std::vector<std::string> waiting;
    Handler handler;
};

State& state() {
    // Never destroyed: files may be read while the process exits.
    static auto* shared = new State();
    return *shared;
}

std::string damagedTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

} // namespace

namespace {

// Copies the regular file at path (never through a link) into a new 0600
// file at `copy`, never replacing anything there, and flushes it to disk.
// 0, or -1 with errno set (EEXIST: something is at `copy`); a failed copy
// leaves nothing.
int copyFile(const std::string& path, const std::string& copy) {
    const int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return -1;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        errno = EINVAL;
        return -1;
    }
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        errno = code;
        return -1;
    }
    ::fchmod(out, 0600);
    bool copied = true;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(in, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 || (count > 0 && !TarveloLib::writeWholeText(out, std::string_view(buffer, static_cast<size_t>(count))))) {
            copied = false;
            break;
        }
        if (count == 0)
            break;
    }
    if (copied && ::fsync(out) != 0)
        copied = false;
    const int code = errno;
    ::close(out);
    ::close(in);
    if (!copied) {
        ::unlink(copy.c_str());
        // Never EEXIST, which asks for another name.
        errno = code == EEXIST || code == 0 ? EIO : code;
        return -1;
    }
    return 0;
}

} // namespace

namespace {

// Writes `bytes` into a new 0600 file at `copy`, never replacing anything
// there, and flushes it to disk; 0, or -1 with errno set (EEXIST: something
// is at `copy`). A failed write leaves nothing.
int writeCopy(const std::string& bytes, const std::string& copy) {
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return -1;
    ::fchmod(out, 0600);
    const bool written = TarveloLib::writeWholeText(out, bytes) && ::fsync(out) == 0;
    const int code = errno;
    ::close(out);
    if (written)
        return 0;
    ::unlink(copy.c_str());
    errno = code == EEXIST || code == 0 ? EIO : code;
    return -1;
}

// The first free name "<path>.damaged-<UTC time>[-<n>]" that `make` could
// make; "" with errno set when none.
template <typename Make>
std::string madeAside(const std::string& path, Make make) {
    const std::string stem = path + ".damaged-" + damagedTimestamp();
    for (int n = 0; n <= 1000; ++n) {
        const std::string aside = n == 0 ? stem : stem + "-" + std::to_string(n);
        if (make(aside) == 0)
            return aside;
        if (errno != EEXIST)
            return std::string();
    }
    return std::string();
}

} // namespace

std::string keepAside(const std::string& path, bool move) {
    if (move && symbolicLinkTarget(path)) {
        errno = ELOOP;
        return std::string();
    }
    return madeAside(path, [&](const std::string& aside) {
        return move ? ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE)
                    : copyFile(path, aside);
    });
}

std::string keepCopyOf(const std::string& path, const std::string& bytes) {
    return madeAside(path, [&](const std::string& aside) { return writeCopy(bytes, aside); });
}

std::optional<std::string> symbolicLinkTarget(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return std::nullopt;
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    target.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return target;
}

void narrowToOwner(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    ::close(fd);
}

namespace {

void tell(const std::string& whole, bool evenIfReported) {
    // Values of megabytes (a path, a setting) are cut: standard error and
    // the alert get a message people can read.
    const std::string message = TarveloLib::elidedValuesForDisplay(whole);
    State& shared = state();
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(shared.mutex);
        const bool reportedBefore =
            std::find(shared.reported.begin(), shared.reported.end(), message) != shared.reported.end();
        if (reportedBefore && !evenIfReported)
            return;
        shared.reported.push_back(message);
        if (!shared.handler) {
            shared.waiting.push_back(message);
        } else {
            handler = shared.handler;
        }
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    if (handler)
        handler(message);
}

} // namespace

void report(const std::string& message) {
    tell(message, false);
}

void reportEachTime(const std::string& message) {
    tell(message, true);
}

void setHandler(Handler handler) {
    State& shared = state();
    std::vector<std::string> waiting;
    {
        std::lock_guard<std::mutex> guard(shared.mutex);
        shared.handler = handler;
        if (handler)
            waiting.swap(shared.waiting);
    }
    for (const std::string& message : waiting)
        handler(message);
}

std::vector<std::string> reported() {
    State& shared = state();
    std::lock_guard<std::mutex> guard(shared.mutex);
    return shared.reported;
}

void reset() {
    State& shared = state();
    std::lock_guard<std::mutex> guard(shared.mutex);
    shared.reported.clear();
    shared.waiting.clear();
}

} // namespace Tarvelo::FileProblems
