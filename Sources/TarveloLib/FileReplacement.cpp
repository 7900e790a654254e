#include "TarveloLib/FileReplacement.h"

#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TarveloLib {

namespace {

constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr size_t kTemporaryRandomLength = 6;

std::string replacementFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string replacementNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void replacementFailure(int code, const char* step, const std::string& path) {
    throw TarveloError::fileError(code, std::string(step) + " " + path + ": " + std::strerror(code));
}

// The characters mkstemp picks from.
bool isTemporaryRandomCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool writeWholeText(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

TemporarySiblingPlace temporarySiblingPlace(const std::string& path) {
    return {replacementFolderOf(path), "." + replacementNameOf(path) + std::string(kTemporaryMarker)};
}

std::string temporarySiblingPattern(const std::string& path) {
    const TemporarySiblingPlace place = temporarySiblingPlace(path);
    return place.folder + "/" + place.prefix + "XXXXXX";
}

bool isTemporarySiblingName(std::string_view entryName, std::string_view targetName) {
    const size_t fixed = 1 + kTemporaryMarker.size() + kTemporaryRandomLength;
    if (entryName.size() <= fixed || entryName.front() != '.')
        return false;
    const std::string_view random = entryName.substr(entryName.size() - kTemporaryRandomLength);
    for (char c : random)
        if (!isTemporaryRandomCharacter(c))
            return false;
    const std::string_view marker =
        entryName.substr(entryName.size() - kTemporaryRandomLength - kTemporaryMarker.size(), kTemporaryMarker.size());
    if (marker != kTemporaryMarker)
        return false;
    const std::string_view target = entryName.substr(1, entryName.size() - fixed);
    return targetName.empty() || target == targetName;
}

bool claimTemporaryFile(int fd) {
    // Blocking: a sweep holds the lock only while it looks at the file, and
    // finds no mark on it yet.
    int locked;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return false;
    static constexpr char kMark[] = "1";
    return ::fsetxattr(fd, kTemporaryMarkAttribute, kMark, sizeof kMark - 1, 0) == 0;
}

std::vector<std::string> removeLeftTemporaryFiles(const std::string& folder, std::string_view targetName) {
    std::vector<std::string> removed;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return removed;
    const int folderFd = ::dirfd(directory);
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (!isTemporarySiblingName(name, targetName))
            continue;
        // Never blocks on a FIFO, never follows a link.
        const int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat info {};
        struct stat named {};
        char mark[8];
        // Locked by a living writer: its file. Marked only once locked, so an
        // unlocked file with the mark is one whose writer has ended.
        const bool left = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == user &&
                          ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                          ::fgetxattr(fd, kTemporaryMarkAttribute, mark, sizeof mark) >= 0 &&
                          ::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          named.st_dev == info.st_dev && named.st_ino == info.st_ino;
        if (left && ::unlinkat(folderFd, entry->d_name, 0) == 0)
            removed.push_back(folder + "/" + std::string(name));
        ::close(fd);
    }
    ::closedir(directory);
    return removed;
}

int createTemporarySibling(const std::string& path, std::string& temporaryPath) {
    const std::string folder = replacementFolderOf(path);
    removeLeftTemporaryFiles(folder, replacementNameOf(path));
    const std::string pattern = temporarySiblingPattern(path);
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        replacementFailure(errno, "Can not create a file in", folder);
    // mkstemp makes it 0600 already; a process umask cannot widen that.
    ::fchmod(fd, 0600);
    claimTemporaryFile(fd);
    temporaryPath = buffer.data();
    return fd;
}

FileReplacement::FileReplacement(std::string path, int fd, std::string temporaryPath, unsigned mode)
    : path_(std::move(path)), fd_(fd), temporaryPath_(std::move(temporaryPath)), mode_(mode) {}

FileReplacement FileReplacement::create(const std::string& path, File::PermissionMode mode) {
    const std::string folder = replacementFolderOf(path);
    removeLeftTemporaryFiles(folder, replacementNameOf(path));
    const unsigned bits = static_cast<unsigned>(mode.rawValue) & 07777;
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        ::fchmod(unnamed, 0600);
        // Locked at once, so that once it has a name it is never taken for a
        // leftover while this value lives.
        claimTemporaryFile(unnamed);
        return FileReplacement(path, unnamed, {}, bits);
    }
    // The file system has no unnamed files (or the folder is missing, which
    // the named form reports).
    std::string temporary;
    const int fd = createTemporarySibling(path, temporary);
    return FileReplacement(path, fd, std::move(temporary), bits);
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)),
      temporaryPath_(std::exchange(other.temporaryPath_, std::string())), mode_(other.mode_) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        temporaryPath_ = std::exchange(other.temporaryPath_, std::string());
        mode_ = other.mode_;
    }
    return *this;
}

FileReplacement::~FileReplacement() {
    discard();
}

void FileReplacement::discard() noexcept {
    if (!temporaryPath_.empty())
        ::unlink(temporaryPath_.c_str());
    forget();
}

void FileReplacement::forget() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    temporaryPath_.clear();
}

void FileReplacement::write(std::string_view text) {
    if (fd_ < 0)
        replacementFailure(EBADF, "Can not write", path_);
    if (!writeWholeText(fd_, text)) {
        const int code = errno;
        discard();
        replacementFailure(code, "Can not write", path_);
    }
}

void FileReplacement::finishWriting() {
    if (fd_ < 0)
        replacementFailure(EBADF, "Can not write", path_);
    if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) {
        const int code = errno;
        discard();
        replacementFailure(code, "Can not set the permissions of", path_);
    }
    if (::fsync(fd_) != 0) {
        const int code = errno;
        discard();
        replacementFailure(code, "Can not write", path_);
    }
}

int FileReplacement::linkUnnamed(const std::string& at) const {
    // Without privileges the descriptor is linked through its /proc entry.
    if (::linkat(fd_, "", AT_FDCWD, at.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, at.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

void FileReplacement::nameUnnamed() {
    const TemporarySiblingPlace place = temporarySiblingPlace(path_);
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int code = EEXIST;
    for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) {
        unsigned char random[kTemporaryRandomLength] = {};
        size_t got = 0;
        while (got < sizeof random) {
            const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        std::string candidate = place.folder + "/" + place.prefix;
        for (unsigned char byte : random)
            candidate += kAlphabet[byte % (sizeof kAlphabet - 1)];
        code = linkUnnamed(candidate);
        if (code == 0)
            temporaryPath_ = std::move(candidate);
    }
    if (code != 0) {
        discard();
        replacementFailure(code, "Can not replace", path_);
    }
}

namespace {

void flushFolderOf(const std::string& path) {
    const int folderFd = ::open(replacementFolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

} // namespace

void FileReplacement::commit() {
    finishWriting();
    // Named only now, complete and flushed; the name is a marked temporary
    // one, so a stop before the rename leaves a leftover the next write or
    // start removes.
    if (temporaryPath_.empty())
        nameUnnamed();
    if (::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
        const int code = errno;
        discard();
        replacementFailure(code, "Can not replace", path_);
    }
    temporaryPath_.clear();
    // The mark belongs to the temporary name only.
    ::fremovexattr(fd_, kTemporaryMarkAttribute);
    forget();
    flushFolderOf(path_);
}

bool FileReplacement::commitIfAbsent() {
    finishWriting();
    // link never replaces what is there.
    const int code = temporaryPath_.empty() ? linkUnnamed(path_)
                                            : (::link(temporaryPath_.c_str(), path_.c_str()) == 0 ? 0 : errno);
    if (code != 0) {
        discard();
        if (code == EEXIST)
            return false;
        replacementFailure(code, "Can not create", path_);
    }
    ::fremovexattr(fd_, kTemporaryMarkAttribute);
    discard();
    flushFolderOf(path_);
    return true;
}

void replaceFileContents(const std::string& path, std::string_view text, File::PermissionMode mode) {
    FileReplacement replacement = FileReplacement::create(path, mode);
    replacement.write(text);
    replacement.commit();
}

} // namespace TarveloLib
