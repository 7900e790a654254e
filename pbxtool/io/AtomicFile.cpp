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

AtomicFileWriter::AtomicFileWriter(std::filesystem::path file)
    : file_(std::move(file)),
      folder_(file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".")) {
    std::string name = ".";
    name += file_.filename().string();
    name += ".XXXXXX";
    std::string pattern = (folder_ / name).string();
    if (int e = injected("create")) fail("Could not create a temporary file in", folder_, e);
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) fail("Could not create a temporary file in", folder_, errno);
    temp_ = pattern;
    struct stat existing;
    mode_t mode = (::stat(file_.c_str(), &existing) == 0) ? (existing.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod(fd_, mode) != 0) abandon("Could not set the permissions of", errno);
    if (int e = injected("write")) abandon("Could not write", e);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFileWriter::abandon(const std::string& what, int error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    temp_.clear();
    fail(what, file_, error);
}

void AtomicFileWriter::write(std::string_view bytes) {
    if (fd_ < 0) throw FileWriteError("Could not write " + file_.string() + ": the file is closed");
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon("Could not write", errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void AtomicFileWriter::commit() {
    if (fd_ < 0) throw FileWriteError("Could not write " + file_.string() + ": the file is closed");
    if (int e = injected("flush")) abandon("Could not flush", e);
    if (::fsync(fd_) != 0) abandon("Could not flush", errno);
    int closeError = injected("close");
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || closeError) {
        int error = closeError ? closeError : errno;
        ::unlink(temp_.c_str());
        temp_.clear();
        fail("Could not close", file_, error);
    }
    int renameError = injected("rename");
    if (renameError || ::rename(temp_.c_str(), file_.c_str()) != 0) {
        int error = renameError ? renameError : errno;
        ::unlink(temp_.c_str());
        temp_.clear();
        fail("Could not replace", file_, error);
    }
    committed_ = true;
    // Make the rename itself durable.
    int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    AtomicFileWriter writer(file);
    writer.write(bytes);
    writer.commit();
}

}  // namespace pbxtool
