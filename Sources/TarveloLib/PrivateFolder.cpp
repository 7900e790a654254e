#include "TarveloLib/PrivateFolder.h"

#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/OwnershipJournal.h"
#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TarveloLib {

namespace {

constexpr size_t kPrivateRandomLength = 6;

[[noreturn]] void privateFolderFailure(int code, const std::string& what, const std::string& path) {
    throw TarveloError::fileError(code, what + " " + path + ": " + std::strerror(code));
}

// mkdir -p with 0700 for every component made here.
void makePrivateBase(const std::string& base) {
    struct stat info {};
    if (::stat(base.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            privateFolderFailure(ENOTDIR, "Can not make a private folder in", base);
        return;
    }
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos && slash > 0)
        makePrivateBase(base.substr(0, slash));
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
        privateFolderFailure(errno, "Can not make the folder", base);
}

// Writes text into the open descriptor and closes it; on failure removes path
// and throws.
void finishPrivateFile(int fd, const std::string& path, std::string_view text) {
    ::fchmod(fd, 0600);
    bool written = writeWholeText(fd, text);
    int code = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written) {
        ::unlink(path.c_str());
        privateFolderFailure(code, "Can not write", path);
    }
}

// Deeper than this a tree is not walked (each level holds a descriptor).
constexpr int kDeepestRemoval = 128;

// Removes everything in a folder open as folderFd, folders depth first: a
// link is removed, never followed, and nothing on another file system (a
// mount inside) is entered. Folders inside are made writable for their
// owner first (a copied tree may hold read-only ones). False when anything
// stayed.
bool removeEverythingIn(int folderFd, dev_t device, int depth) {
    if (depth > kDeepestRemoval)
        return false;
    // A descriptor of its own for the walk, closed on exec like every other:
    // a child started meanwhile by another thread must not inherit it (nor
    // the lock on the folder that it shares).
    const int walkFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (walkFd < 0)
        return false;
    DIR* directory = ::fdopendir(walkFd);
    if (directory == nullptr) {
        ::close(walkFd);
        return false;
    }
    bool allRemoved = true;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            allRemoved = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const int inner = info.st_dev == device
                                  ? ::openat(folderFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                  : -1;
            if (inner < 0) {
                allRemoved = false;
                continue;
            }
            struct stat opened {};
            bool emptied = ::fstat(inner, &opened) == 0 && opened.st_dev == device && opened.st_ino == info.st_ino;
            if (emptied && (opened.st_mode & 0700) != 0700)
                ::fchmod(inner, (opened.st_mode & 07777) | 0700);
            emptied = emptied && removeEverythingIn(inner, device, depth + 1);
            ::close(inner);
            if (!emptied || ::unlinkat(folderFd, entry->d_name, AT_REMOVEDIR) != 0)
                allRemoved = false;
        } else if (::unlinkat(folderFd, entry->d_name, 0) != 0) {
            allRemoved = false;
        }
    }
    ::closedir(directory);
    return allRemoved;
}

bool removeEverythingIn(int folderFd) {
    struct stat info {};
    return ::fstat(folderFd, &info) == 0 && removeEverythingIn(folderFd, info.st_dev, 0);
}

namespace Journal = OwnershipJournal;

// Removes the emptied folder `name` in the folder open as baseFd only while
// that name still is the folder open as fd (looked at right before it goes).
bool removeEmptiedFolder(int baseFd, const char* name, int fd) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(baseFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
           ::unlinkat(baseFd, name, AT_REMOVEDIR) == 0;
}

// Removes the folder `name` in the folder open as baseFd when an earlier
// version's owner left it: a folder itself (never a link), of this user,
// holding the mark made before the journal began (a mark made since is a
// copy's) and not locked by a living owner, whatever its age. Answers
// whether it went.
bool removeFolderIfLeft(int baseFd, const char* name) {
    const int fd = ::openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const uid_t user = ::geteuid();
    struct stat info {};
    struct stat mark {};
    // A living owner holds the lock; an ended one released it. The mark
    // is made only under the lock, so a folder being made (no mark yet)
    // or one of the user's with a look-alike name (none at all) stays.
    const bool left = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user &&
                      ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                      ::fstatat(fd, kPrivateFolderMark, &mark, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(mark.st_mode) && mark.st_uid == user && Journal::madeBeforeJournal(mark.st_ctim);
    const bool removed = left && removeEverythingIn(fd) && removeEmptiedFolder(baseFd, name, fd);
    ::close(fd);
    return removed;
}

using FolderLook = Journal::Look;

// Removes the folder `name` in the folder open as baseFd, with everything in
// it, when it is the entry's folder and its owner has ended. `gone`: nothing
// of it is at the path (or something else is, and its maker has ended).
FolderLook removeRecordedFolder(int baseFd, const char* name, const Journal::Entry& entry) {
    const int fd = ::openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || !Journal::sameIdentity(entry, info) ||
        info.st_uid != ::geteuid()) {
        if (fd >= 0)
            ::close(fd);
        return Journal::makerMayRun(entry) ? FolderLook::kept : FolderLook::gone;
    }
    const bool removed =
        Journal::heldByNobody(fd, entry) && removeEverythingIn(fd) && removeEmptiedFolder(baseFd, name, fd);
    ::close(fd);
    return removed ? FolderLook::removed : FolderLook::kept;
}

FolderLook removeRecordedFolder(const Journal::Entry& entry) {
    const int baseFd = ::open(folderOfPath(entry.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0)
        return Journal::makerMayRun(entry) ? FolderLook::kept : FolderLook::gone;
    const FolderLook look = removeRecordedFolder(baseFd, nameOfPath(entry.path).c_str(), entry);
    ::close(baseFd);
    return look;
}

// Sweeps the journal's private folders that `ours` accepts.
std::vector<std::string> removeRecordedFolders(const std::function<bool(const Journal::Entry&)>& ours) {
    return Journal::sweep(Journal::Kind::privateFolder, ours,
                          [](const Journal::Entry& entry) { return removeRecordedFolder(entry); });
}

// Removes the folders in `base` whose names `ours` accepts and that ended
// owners left: those the journal names there, then earlier versions' marked
// ones (removeFolderIfLeft).
template <typename Ours>
std::vector<std::string> removeLeftFolders(const std::string& base, Ours&& ours) {
    std::vector<std::string> removed;
    struct stat baseInfo {};
    if (::stat(base.c_str(), &baseInfo) != 0 || !S_ISDIR(baseInfo.st_mode))
        return removed;
    removed = removeRecordedFolders([&](const Journal::Entry& entry) {
        return ours(std::string_view(nameOfPath(entry.path))) && Journal::liesIn(entry, baseInfo);
    });
    DIR* directory = ::opendir(base.c_str());
    if (directory == nullptr)
        return removed;
    const int baseFd = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == ".." || !ours(name))
            continue;
        if (removeFolderIfLeft(baseFd, entry->d_name))
            removed.push_back(base + "/" + std::string(name));
    }
    ::closedir(directory);
    return removed;
}

// Waits for the lock of the open folder (a sweep holds it only while it
// looks at the folder). False when the file system refuses the lock.
bool lockFolder(int fd) {
    int locked;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    return locked == 0;
}

// Locks the open folder and makes the mark inside. False when the file
// system refuses the lock or the mark.
bool lockAndMark(int fd) {
    if (!lockFolder(fd))
        return false;
    const int mark = ::openat(fd, kPrivateFolderMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark >= 0) {
        ::close(mark);
        return true;
    }
    struct stat existing {};
    return errno == EEXIST && ::fstatat(fd, kPrivateFolderMark, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(existing.st_mode);
}

} // namespace

PrivateFolder::PrivateFolder(std::string path, int lockFd, std::string journalId)
    : path_(std::move(path)), lockFd_(lockFd), journalId_(std::move(journalId)) {}

PrivateFolder PrivateFolder::create(const std::string& base, const std::string& prefix) {
    makePrivateBase(base);
    const std::string pattern = base + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        privateFolderFailure(errno, "Can not make a private folder in", base);
    std::string path(buffer.data());
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        ::rmdir(path.c_str());
        privateFolderFailure(code, "Can not open the private folder", path);
    }
    // Locked for the owner's life (waiting for a sweep that looks at it),
    // then recorded, before anything is put in it. (A file system without
    // advisory locks, some network homes, leaves it unlocked: a sweep then
    // takes it only once the process that made it has ended.)
    lockFolder(fd);
    std::string journalId = Journal::record(Journal::Kind::privateFolder, path, fd);
    return PrivateFolder(std::move(path), fd, std::move(journalId));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), lockFd_(std::exchange(other.lockFd_, -1)),
      journalId_(std::exchange(other.journalId_, std::string())) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        removeAll();
        path_ = std::exchange(other.path_, std::string());
        lockFd_ = std::exchange(other.lockFd_, -1);
        journalId_ = std::exchange(other.journalId_, std::string());
    }
    return *this;
}

PrivateFolder::~PrivateFolder() {
    removeAll();
}

void PrivateFolder::removeAll() noexcept {
    if (lockFd_ < 0)
        return;
    // Everything written here went in through this folder; what a step made
    // in it on its own (a tool's output, a copied or cloned tree) goes too.
    removeEverythingIn(lockFd_);
    ::rmdir(path_.c_str());
    ::close(lockFd_);
    lockFd_ = -1;
    try {
        Journal::forget(std::exchange(journalId_, std::string()));
    } catch (...) {
        // The record stays; a sweep drops it once the folder is gone.
    }
}

std::string PrivateFolder::writeFile(const std::string& name, std::string_view text) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        throw TarveloError::fileError(EINVAL, "Not a file name: " + name);
    const std::string path = path_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        privateFolderFailure(errno, "Can not create", path);
    finishPrivateFile(fd, path, text);
    return path;
}

std::string PrivateFolder::writeUniqueFile(const std::string& prefix, std::string_view text) {
    if (prefix.find('/') != std::string::npos)
        throw TarveloError::fileError(EINVAL, "Not a file name: " + prefix);
    const std::string pattern = path_ + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        privateFolderFailure(errno, "Can not create a file in", path_);
    std::string path(buffer.data());
    finishPrivateFile(fd, path, text);
    return path;
}

bool isPrivateFolderName(std::string_view entryName, std::string_view prefix) {
    if (prefix.empty() || entryName.size() != prefix.size() + kPrivateRandomLength ||
        entryName.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : entryName.substr(prefix.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

std::vector<std::string> removeLeftPrivateFolders(const std::string& base, const std::vector<std::string>& prefixes) {
    return removeLeftFolders(base, [&](std::string_view name) {
        for (const std::string& prefix : prefixes)
            if (isPrivateFolderName(name, prefix))
                return true;
        return false;
    });
}

std::vector<std::string> removeLeftTemporaryFolders(const std::string& folder) {
    return removeLeftFolders(folder, [](std::string_view name) { return isTemporarySiblingName(name); });
}

namespace {

// Whether a folder with the entry's device and inode is in the folder the
// entry was recorded in (a claimed folder is moved beside itself).
bool stillBesideItsPlace(const Journal::Entry& entry) {
    const std::string parent = folderOfPath(entry.path);
    DIR* directory = ::opendir(parent.c_str());
    if (directory == nullptr)
        return errno != ENOENT;
    bool found = false;
    while (const dirent* item = ::readdir(directory)) {
        const std::string_view name(item->d_name);
        struct stat info {};
        if (name != "." && name != ".." &&
            ::fstatat(::dirfd(directory), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
            Journal::sameIdentity(entry, info)) {
            found = true;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

} // namespace

std::vector<std::string> removeLeftRecordedFolders() {
    std::vector<std::string> removed = removeRecordedFolders([](const Journal::Entry&) { return true; });
    // A claimed folder is left to its owner; its record goes only once the
    // folder is gone (removed whole by its owner) and its maker has ended.
    std::vector<std::string> gone;
    for (const Journal::Entry& entry : Journal::entries(Journal::Kind::claimedFolder))
        if (!Journal::makerMayRun(entry) && !stillBesideItsPlace(entry))
            gone.push_back(entry.id);
    Journal::forgetAll(gone);
    return removed;
}

int claimFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!lockAndMark(fd)) {
        ::close(fd);
        return -1;
    }
    Journal::record(Journal::Kind::claimedFolder, folder, fd);
    return fd;
}

void releaseFolderClaim(int claimFd) noexcept {
    if (claimFd < 0)
        return;
    struct stat info {};
    if (::fstat(claimFd, &info) == 0) {
        try {
            Journal::forgetIdentity(Journal::Kind::claimedFolder, info.st_dev, info.st_ino);
        } catch (...) {
        }
    }
    ::unlinkat(claimFd, kPrivateFolderMark, 0);
    ::close(claimFd);
}

bool removeLeftFolder(const std::string& folder) {
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash + 1 == folder.size())
        return false;
    const std::string base = slash == 0 ? "/" : folder.substr(0, slash);
    const std::string name = folder.substr(slash + 1);
    if (name == "." || name == "..")
        return false;
    const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0)
        return false;
    // The journal's record: a folder set aside wherever it was moved, a
    // private folder where it was made.
    struct stat info {};
    struct stat baseInfo {};
    std::optional<Journal::Entry> recorded;
    if (::fstatat(baseFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        ::fstat(baseFd, &baseInfo) == 0) {
        for (const Journal::Entry& entry : Journal::entries()) {
            if (!Journal::sameIdentity(entry, info))
                continue;
            if (entry.kind == Journal::Kind::claimedFolder ||
                (entry.kind == Journal::Kind::privateFolder && nameOfPath(entry.path) == name &&
                 Journal::liesIn(entry, baseInfo))) {
                recorded = entry;
                break;
            }
        }
    }
    bool removed = false;
    if (recorded) {
        removed = removeRecordedFolder(baseFd, name.c_str(), *recorded) == FolderLook::removed;
        if (removed)
            Journal::forgetIdentity(recorded->kind, recorded->device, recorded->inode);
    } else {
        removed = removeFolderIfLeft(baseFd, name.c_str());
    }
    ::close(baseFd);
    return removed;
}

} // namespace TarveloLib
