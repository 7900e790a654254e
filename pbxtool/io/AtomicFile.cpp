#include "io/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pbxtool {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw FileWriteError(what + " " + path.string() + ": " + std::strerror(error));
}

AtomicWriteFault gFault = nullptr;

// Runs the test seam for a step; returns the errno to simulate, or 0.
int injected(const char* step) { return gFault ? gFault(step) : 0; }

mode_t currentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

void setAtomicWriteFaultForTesting(AtomicWriteFault fault) { gFault = fault; }

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    if (int e = injected("create")) fail("Could not create a temporary file in", folder, e);
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) fail("Could not create a temporary file in", folder, errno);
    const std::filesystem::path temp = pattern;

    auto abandon = [&](const std::string& what, int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail(what, temp, error);
    };

    struct stat existing;
    mode_t mode = (::stat(file.c_str(), &existing) == 0) ? (existing.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod(fd, mode) != 0) abandon("Could not set the permissions of", errno);

    const char* p = bytes.data();
    std::size_t left = bytes.size();
    if (int e = injected("write")) abandon("Could not write", e);
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon("Could not write", errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (int e = injected("flush")) abandon("Could not flush", e);
    if (::fsync(fd) != 0) abandon("Could not flush", errno);
    int closeError = injected("close");
    if (::close(fd) != 0 || closeError) {
        int error = closeError ? closeError : errno;
        ::unlink(temp.c_str());
        fail("Could not close", temp, error);
    }
    int renameError = injected("rename");
    if (renameError || ::rename(temp.c_str(), file.c_str()) != 0) {
        int error = renameError ? renameError : errno;
        ::unlink(temp.c_str());
        fail("Could not replace", file, error);
    }
    // Make the rename itself durable.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace pbxtool
