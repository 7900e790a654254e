#include "io/AtomicFile.h"

#include <cerrno>
#include <string>
#include <ctime>
#include <dirent.h>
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

// The characters mkostemp puts in place of the X's.
bool isTemporarySuffix(std::string_view suffix) {
    if (suffix.size() != 6) return false;
    for (char c : suffix)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

std::string temporaryFilePrefix(const std::filesystem::path& file) {
    return "." + file.filename().string() + ".pbxtool-tmp.";
}

std::size_t removeStaleTemporaryFiles(const std::filesystem::path& file, std::chrono::seconds minimumAge) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const std::string prefix = temporaryFilePrefix(file);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    const uid_t me = ::geteuid();
    const std::time_t now = std::time(nullptr);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix ||
            !isTemporarySuffix(name.substr(prefix.size())))
            continue;
        // Only plain files of ours that nobody has touched for a while: a
        // writer still at work keeps its file.
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        if (now - st.st_mtime < minimumAge.count()) continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

void setAtomicWriteFaultForTesting(AtomicWriteFault fault) { gFault = fault; }

FileIdentity FileIdentity::of(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity::of(st);
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path file)
    : file_(std::move(file)),
      folder_(file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".")) {
    removeStaleTemporaryFiles(file_);
    std::string pattern = (folder_ / (temporaryFilePrefix(file_) + "XXXXXX")).string();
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

void AtomicFileWriter::keepAside() {
    // link() never replaces a name, so an earlier kept result stays too.
    std::filesystem::path kept;
    for (int attempt = 1; attempt <= 100 && kept.empty(); ++attempt) {
        std::filesystem::path candidate =
            folder_ / (file_.filename().string() + ".pbxtool-new" + (attempt == 1 ? "" : "-" + std::to_string(attempt)));
        if (::link(temp_.c_str(), candidate.c_str()) == 0)
            kept = candidate;
        else if (errno != EEXIST)
            break;
    }
    ::unlink(temp_.c_str());
    temp_.clear();
    std::string message = file_.string() +
                          " was replaced or changed by another program after it was read, so it was left as that "
                          "program saved it";
    if (kept.empty())
        message += " and this run's changes were dropped. Run the command again.";
    else
        message += "; this run's result is kept in " + kept.string() + ". Run the command again to apply it.";
    throw FileReplacedError(message, kept);
}

void AtomicFileWriter::commit(const std::optional<FileIdentity>& expected) {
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
    // Checked as late as possible: what another program saves after this
    // point and before the rename is still replaced.
    if (expected) {
        injected("check");
        if (fileIdentity(file_) != expected) keepAside();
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

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         const std::optional<FileIdentity>& expected) {
    AtomicFileWriter writer(file);
    writer.write(bytes);
    writer.commit(expected);
}

}  // namespace pbxtool
