#include "io/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The mark's value for a file: its own device and inode, which a copy of
// the file (cp -a copies extended attributes) never has.
std::string markFor(const struct stat& st) {
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// The mark earlier versions set, which names no file.
constexpr std::string_view kEarlierMark = "1";

// Locks the open new file for its writer's life (waiting for a sweep that
// looks at it) and marks it as pbxtool's. Where the file system refuses
// either, the file stays unmarked and no sweep ever takes it.
void claim(int fd) {
    int locked;
    do locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    struct stat st;
    if (locked == 0 && ::fstat(fd, &st) == 0) {
        const std::string mark = markFor(st);
        ::fsetxattr(fd, kTemporaryMarkAttribute, mark.data(), mark.size(), 0);
    }
}

// What the mark on an open file says of it.
enum class Mark {
    // None, or one copied from another file.
    none,
    // The mark its writer gave it.
    own,
    // The mark of an earlier version, which names no file: a leftover of
    // such a version or a copy of one (cp -a copies it), which pbxtool,
    // keeping no record of what it made, cannot tell apart.
    earlier,
};

Mark markOf(int fd, const struct stat& st) {
    char mark[64];
    const ssize_t size = ::fgetxattr(fd, kTemporaryMarkAttribute, mark, sizeof mark);
    if (size <= 0) return Mark::none;
    const std::string_view value(mark, static_cast<std::size_t>(size));
    if (value == markFor(st)) return Mark::own;
    return value == kEarlierMark ? Mark::earlier : Mark::none;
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

std::vector<std::filesystem::path> removeLeftTemporaryFiles(const std::filesystem::path& file,
                                                            std::vector<std::filesystem::path>* undated) {
    std::vector<std::filesystem::path> removed;
    const std::filesystem::path folder = folderOf(file);
    const std::string prefix = temporaryFilePrefix(file);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return removed;
    const int folderFd = ::dirfd(dir);
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix ||
            !isTemporarySuffix(name.substr(prefix.size())))
            continue;
        // Never blocks on a FIFO, never follows a link.
        const int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        // A living writer holds its file's lock; the mark comes only once the
        // lock is held, so a marked file nobody holds is a leftover. The mark
        // names the file it was given to: a copy is not one. The name must
        // still be the file examined.
        // A file with an earlier version's mark is only named.
        struct stat st;
        struct stat named;
        Mark mark = Mark::none;
        const bool left = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me &&
                          ::flock(fd, LOCK_EX | LOCK_NB) == 0 && (mark = markOf(fd, st)) != Mark::none &&
                          ::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          named.st_dev == st.st_dev && named.st_ino == st.st_ino;
        if (left && mark == Mark::earlier) {
            if (undated) undated->push_back(folder / std::string(name));
        } else if (left && ::unlinkat(folderFd, entry->d_name, 0) == 0) {
            removed.push_back(folder / std::string(name));
        }
        ::close(fd);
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

AtomicFileWriter::AtomicFileWriter(std::filesystem::path file, std::optional<mode_t> newMode)
    : file_(std::move(file)), folder_(folderOf(file_)) {
    if (int e = injected("create")) fail("Could not create a temporary file in", folder_, e);
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // No unnamed files here: a named one, marked once it is locked.
        std::string pattern = (folder_ / (temporaryFilePrefix(file_) + "XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) fail("Could not create a temporary file in", folder_, errno);
        temp_ = pattern;
    }
    claim(fd_);
    lockFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (lockFd_ < 0) abandon("Could not write", errno);
    struct stat existing;
    mode_t mode = newMode                                     ? (*newMode & 07777)
                  : (::stat(file_.c_str(), &existing) == 0) ? (existing.st_mode & 07777)
                                                            : (0666 & ~currentUmask());
    if (::fchmod(fd_, mode) != 0) abandon("Could not set the permissions of", errno);
    if (int e = injected("write")) abandon("Could not write", e);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!committed_) removeTemporary();
    if (lockFd_ >= 0) ::close(lockFd_);
}

void AtomicFileWriter::removeTemporary() noexcept {
    // Removed while still locked, so no sweep sees it unheld first.
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

void AtomicFileWriter::abandon(const std::string& what, int error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    removeTemporary();
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    fail(what, file_, error);
}

int AtomicFileWriter::nameUnnamed() {
    const std::string prefix = (folder_ / temporaryFilePrefix(file_)).string();
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        unsigned char random[6] = {};
        std::size_t got = 0;
        while (got < sizeof random) {
            const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return errno ? errno : EIO;
            got += static_cast<std::size_t>(n);
        }
        std::string candidate = prefix;
        for (unsigned char byte : random) candidate += kAlphabet[byte % (sizeof kAlphabet - 1)];
        error = linkUnnamed(candidate);
        if (error == 0) temp_ = candidate;
    }
    return error;
}

int AtomicFileWriter::linkUnnamed(const std::string& name) {
    // Without privileges the descriptor is linked through its /proc entry.
    if (::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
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
    // The kept result is the user's to look at, not a temporary file.
    ::fremovexattr(lockFd_, kTemporaryMarkAttribute);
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
    removeTemporary();
    ::close(lockFd_);
    lockFd_ = -1;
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
    // Named only now, complete and flushed; a stop from here to the rename
    // leaves a marked file the next run removes.
    if (temp_.empty()) {
        if (int e = nameUnnamed()) abandon("Could not replace", e);
    }
    int closeError = injected("close");
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || closeError) abandon("Could not close", closeError ? closeError : errno);
    // Checked as late as possible: what another program saves after this
    // point and before the rename is still replaced.
    if (expected) {
        injected("check");
        if (fileIdentity(file_) != expected) keepAside();
    }
    int renameError = injected("rename");
    if (renameError || ::rename(temp_.c_str(), file_.c_str()) != 0)
        abandon("Could not replace", renameError ? renameError : errno);
    finishCommit();
}

void AtomicFileWriter::finishCommit() {
    committed_ = true;
    temp_.clear();
    // The mark belongs to the temporary name only.
    ::fremovexattr(lockFd_, kTemporaryMarkAttribute);
    ::close(lockFd_);
    lockFd_ = -1;
    // Make the rename itself durable.
    int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

bool AtomicFileWriter::commitIfAbsent() {
    if (fd_ < 0) throw FileWriteError("Could not write " + file_.string() + ": the file is closed");
    if (int e = injected("flush")) abandon("Could not flush", e);
    if (::fsync(fd_) != 0) abandon("Could not flush", errno);
    if (temp_.empty()) {
        // Unnamed: linked at the name, which link never replaces.
        int error = injected("rename");
        if (!error) error = linkUnnamed(file_.string());
        if (error == EEXIST) return false;  // the destructor drops the new file
        if (error) abandon("Could not write", error);
    } else {
        int error = injected("rename");
        if (!error && ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE) != 0) {
            error = errno;
            if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
                // A file system without the no-replace rename: a second name,
                // which link never replaces, and the temporary one removed.
                error = ::link(temp_.c_str(), file_.c_str()) == 0 ? 0 : errno;
                if (error == 0) ::unlink(temp_.c_str());
            }
        }
        if (error == EEXIST) return false;
        if (error) abandon("Could not write", error);
    }
    // In place and flushed already: a failing close loses nothing.
    ::close(fd_);
    fd_ = -1;
    finishCommit();
    return true;
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         const std::optional<FileIdentity>& expected) {
    AtomicFileWriter writer(file);
    writer.write(bytes);
    writer.commit(expected);
}

}  // namespace pbxtool
