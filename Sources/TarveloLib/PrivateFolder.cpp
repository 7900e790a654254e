#include "TarveloLib/PrivateFolder.h"

#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <cstring>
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
    const int walkFd = ::dup(folderFd);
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

// Removes the folder `name` in the folder open as baseFd when an ended owner
// left it: a folder itself (never a link), of this user, holding the mark
// and not locked by a living owner, whatever its age. Answers whether it
// went.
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
                      S_ISREG(mark.st_mode) && mark.st_uid == user;
    const bool removed = left && removeEverythingIn(fd) && ::unlinkat(baseFd, name, AT_REMOVEDIR) == 0;
    ::close(fd);
    return removed;
}

// Removes the folders in `base` whose names `ours` accepts and that ended
// owners left (removeFolderIfLeft).
template <typename Ours>
std::vector<std::string> removeLeftFolders(const std::string& base, Ours&& ours) {
    std::vector<std::string> removed;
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
// looks at the folder) and makes the mark inside. False when the file
// system refuses the lock or the mark.
bool lockAndMark(int fd) {
    int locked;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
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

PrivateFolder::PrivateFolder(std::string path, int lockFd) : path_(std::move(path)), lockFd_(lockFd) {}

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
    // then marked. A file system without advisory locks (some network homes)
    // leaves the folder unlocked and unmarked: no sweep ever takes it, its
    // owner still removes it.
    lockAndMark(fd);
    return PrivateFolder(std::move(path), fd);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), lockFd_(std::exchange(other.lockFd_, -1)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        removeAll();
        path_ = std::exchange(other.path_, std::string());
        lockFd_ = std::exchange(other.lockFd_, -1);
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

int claimFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!lockAndMark(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void releaseFolderClaim(int claimFd) noexcept {
    if (claimFd < 0)
        return;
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
    const bool removed = removeFolderIfLeft(baseFd, name.c_str());
    ::close(baseFd);
    return removed;
}

} // namespace TarveloLib
