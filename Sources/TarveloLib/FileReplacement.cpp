#include "TarveloLib/FileReplacement.h"

#include "TarveloLib/OwnershipJournal.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/UUID.h"

#include <atomic>

#include <cerrno>
#include <cstring>
#include <functional>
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

[[noreturn]] void replacementFailure(int code, const char* step, const std::string& path) {
    throw TarveloError::fileError(code, std::string(step) + " " + path + ": " + std::strerror(code));
}

// The characters mkstemp picks from.
bool isTemporaryRandomCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::string folderOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
    return {folderOfPath(path), "." + nameOfPath(path) + std::string(kTemporaryMarker)};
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
    // Blocking: a sweep holds the lock only while it looks at the file.
    int locked;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    return locked == 0;
}

namespace {

namespace Journal = OwnershipJournal;

using Journal::Look;

// Removes the temporary file a journal entry names when it is still there,
// the same file, and its writer has ended. `gone`: nothing of it is left at
// the path (or something else is, and its maker has ended), so the record
// can go.
Look removeRecordedFile(const Journal::Entry& entry) {
    const std::string folder = folderOfPath(entry.path);
    const std::string name = nameOfPath(entry.path);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return Journal::makerMayRun(entry) ? Look::kept : Look::gone;
    Look look = Look::kept;
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !Journal::sameIdentity(entry, info) ||
        info.st_uid != ::geteuid()) {
        look = Journal::makerMayRun(entry) ? Look::kept : Look::gone;
    } else if (Journal::heldByNobody(fd, entry)) {
        struct stat named {};
        if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && Journal::sameIdentity(entry, named) &&
            ::unlinkat(folderFd, name.c_str(), 0) == 0)
            look = Look::removed;
    }
    if (fd >= 0)
        ::close(fd);
    ::close(folderFd);
    return look;
}

// Sweeps the journal's temporary files that `ours` accepts.
std::vector<std::string> removeRecordedFiles(const std::function<bool(const Journal::Entry&)>& ours) {
    return Journal::sweep(Journal::Kind::temporaryFile, ours, removeRecordedFile);
}

} // namespace

std::vector<std::string> removeLeftRecordedFiles() {
    return removeRecordedFiles([](const Journal::Entry&) { return true; });
}

std::vector<std::string> removeLeftTemporaryFiles(const std::string& folder, std::string_view targetName) {
    std::vector<std::string> removed;
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
        return removed;
    removed = removeRecordedFiles([&](const Journal::Entry& entry) {
        return isTemporarySiblingName(nameOfPath(entry.path), targetName) && Journal::liesIn(entry, folderInfo);
    });
    // What earlier versions left, marked: by the rules they had.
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
        // unlocked file with the mark is one whose writer has ended; one
        // changed since the journal began is a copy, not a leftover.
        const bool left = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == user &&
                          ::fgetxattr(fd, kTemporaryMarkAttribute, mark, sizeof mark) >= 0 &&
                          Journal::madeBeforeJournal(info.st_ctim) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                          ::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          named.st_dev == info.st_dev && named.st_ino == info.st_ino;
        if (left && ::unlinkat(folderFd, entry->d_name, 0) == 0)
            removed.push_back(folder + "/" + std::string(name));
        ::close(fd);
    }
    ::closedir(directory);
    return removed;
}

namespace {

// A write's own sweep of its target's leftovers; the user hears of them.
void sweepLeftoversOf(const std::string& path) {
    Journal::reportRemoved(removeLeftTemporaryFiles(folderOfPath(path), nameOfPath(path)));
}

std::atomic<void (*)(const std::string&)> beforeRenameHook{nullptr};

// Six characters from mkstemp's alphabet.
std::string randomSuffix() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[kTemporaryRandomLength] = {};
    fillRandomBytes(random, sizeof random);  // (a name taken already is refused and drawn again)
    std::string suffix;
    for (unsigned char byte : random)
        suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return suffix;
}

// createTemporarySibling after its sweep, for a caller that swept already.
int createSweptSibling(const std::string& path, std::string& temporaryPath, std::string* journalId) {
    const std::string folder = folderOfPath(path);
    const TemporarySiblingPlace place = temporarySiblingPlace(path);
    int fd = -1;
    std::string candidate;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        candidate = place.folder + "/" + place.prefix + randomSuffix();
        fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        replacementFailure(errno, "Can not create a file in", folder);
    // A process umask cannot widen 0600.
    ::fchmod(fd, 0600);
    // Locked, then recorded, before a byte is written: a recorded file with
    // no lock is one whose writer has ended.
    claimTemporaryFile(fd);
    std::string id = Journal::record(Journal::Kind::temporaryFile, candidate, fd);
    if (journalId != nullptr)
        *journalId = std::move(id);
    temporaryPath = candidate;
    return fd;
}

} // namespace

int createTemporarySibling(const std::string& path, std::string& temporaryPath, std::string* journalId) {
    sweepLeftoversOf(path);
    return createSweptSibling(path, temporaryPath, journalId);
}

void FileReplacement::setBeforeRenameHookForTesting(void (*hook)(const std::string& temporaryPath)) {
    beforeRenameHook.store(hook);
}

FileReplacement::FileReplacement(std::string path, int fd, std::string temporaryPath, unsigned mode,
                                 std::string journalId)
    : path_(std::move(path)), fd_(fd), temporaryPath_(std::move(temporaryPath)), mode_(mode),
      journalId_(std::move(journalId)) {}

FileReplacement FileReplacement::create(const std::string& path, File::PermissionMode mode) {
    const std::string folder = folderOfPath(path);
    sweepLeftoversOf(path);
    const unsigned bits = static_cast<unsigned>(mode.rawValue) & 07777;
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        ::fchmod(unnamed, 0600);
        // Locked at once, so that once it has a name it is never taken for a
        // leftover while this value lives.
        claimTemporaryFile(unnamed);
        return FileReplacement(path, unnamed, {}, bits, {});
    }
    // The file system has no unnamed files (or the folder is missing, which
    // the named form reports).
    std::string temporary;
    std::string journalId;
    const int fd = createSweptSibling(path, temporary, &journalId);
    return FileReplacement(path, fd, std::move(temporary), bits, std::move(journalId));
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)),
      temporaryPath_(std::exchange(other.temporaryPath_, std::string())), mode_(other.mode_),
      journalId_(std::exchange(other.journalId_, std::string())) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        temporaryPath_ = std::exchange(other.temporaryPath_, std::string());
        mode_ = other.mode_;
        journalId_ = std::exchange(other.journalId_, std::string());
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
    forgetRecord();
}

void FileReplacement::forgetRecord() noexcept {
    try {
        Journal::forget(std::exchange(journalId_, std::string()));
    } catch (...) {
        // The record stays; the sweep drops it once the name is gone.
    }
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
    int code = EEXIST;
    for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) {
        std::string candidate = place.folder + "/" + place.prefix + randomSuffix();
        // Recorded (and synced) before the name exists: a kill at any later
        // point leaves a leftover the journal names.
        journalId_ = Journal::record(Journal::Kind::temporaryFile, candidate, fd_);
        code = linkUnnamed(candidate);
        if (code == 0)
            temporaryPath_ = std::move(candidate);
        else
            forgetRecord();
    }
    if (code != 0) {
        discard();
        replacementFailure(code, "Can not replace", path_);
    }
}

namespace {

void flushFolderOf(const std::string& path) {
    const int folderFd = ::open(folderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

} // namespace

void FileReplacement::commit(const std::function<void()>& beforeRename) {
    finishWriting();
    // Named only now, complete and flushed; the name is a recorded
    // temporary one, so a stop before the rename leaves a leftover the next
    // write or start removes.
    if (temporaryPath_.empty())
        nameUnnamed();
    if (void (*hook)(const std::string&) = beforeRenameHook.load())
        hook(temporaryPath_);
    if (beforeRename) {
        try {
            beforeRename();
        } catch (...) {
            discard();
            throw;
        }
    }
    if (::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
        const int code = errno;
        discard();
        replacementFailure(code, "Can not replace", path_);
    }
    temporaryPath_.clear();
    forget();
    flushFolderOf(path_);
    // The temporary name is gone: so goes its record.
    forgetRecord();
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
