/*
 * Wraps one path and at most one POSIX descriptor. The path is tilde-expanded when the object is
 * made, and open() replaces any earlier descriptor. Questions use fstat on an open descriptor and
 * stat or lstat on the path otherwise, and they answer neutral values on failure. copyTo, moveTo
 * and linkTo each build a destination File, apply the same overwrite rule and return the
 * destination closed. System failures become file errors through throwFileError, called while
 * errno still holds the failing call's code.
 */
#include "TarveloLib/File.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "TarveloLib/UTF8Encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TarveloLib {

namespace {

constexpr const char* kFileSource = "File";
constexpr const char* kOverwriteRefused = "Can not overwrite existing file";
constexpr int64_t kCopyChunk = 16384;

// The final return is reached only for a value outside the listed modes.
int flagsFor(File::OpenMode mode) {
    switch (mode) {
    case File::OpenMode::read: return O_RDONLY;
    case File::OpenMode::write: return O_WRONLY | O_CREAT;
    case File::OpenMode::readWrite: return O_RDWR | O_CREAT;
    case File::OpenMode::append: return O_RDWR | O_APPEND | O_CREAT;
    case File::OpenMode::truncate: return O_RDWR | O_CREAT | O_TRUNC;
    }
    return O_RDONLY;
}

std::string homeOfCurrentUser() {
    // HOME is used when it is set and not empty. Otherwise the password entry for the real user id
    // is used, and the answer is an empty string when neither gives a home.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return home;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r writes the entry's strings into buffer; any failure, including a buffer too
    // small, falls through to the empty answer.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::string homeOfUser(const std::string& name) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

bool statOf(const File& file, struct stat& info) {
    // An open file is examined through its descriptor, so the answer concerns the opened file even
    // if its path has since changed.
    if (file.fd() != -1) return ::fstat(file.fd(), &info) == 0;
    return ::stat(file.internalPath().c_str(), &info) == 0;
}

// Whether two paths name one and the same existing file.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    // Same device and inode: two names such as hard links, or a path through a symbolic link,
    // count as one file.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

[[noreturn]] void throwOverwriteRefused() {
    throw TarveloError::fileError(-1, kOverwriteRefused);
}

} // namespace

namespace detail {

std::string expandingTilde(const std::string& path) {
    // Example: "~/notes" has an empty user name and gives the current user's home plus "/notes".
    // "~name" alone has no slash and becomes that user's home. An unknown user leaves the path
    // unchanged.
    if (path.empty() || path[0] != '~') return path;
    const size_t slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string home = user.empty() ? homeOfCurrentUser() : homeOfUser(user);
    if (home.empty()) return path;
    return slash == std::string::npos ? home : home + path.substr(slash);
}

} // namespace detail

// MARK: - File

File::File(const std::string& path, int fd) : fd_(-1), internalPath_(detail::expandingTilde(path)) {
    fd_ = fd;
}

File::~File() {
    // A destructor cannot dispatch to a subclass's close(); UnclosableFile
    // gives its descriptor up in its own destructor before this runs.
    File::close();
}

// The source's descriptor becomes -1 so that its destructor does not close the descriptor this
// object now holds.
File::File(File&& other) noexcept : fd_(other.fd_), internalPath_(std::move(other.internalPath_)) {
    other.fd_ = -1;
}

bool File::exists() const {
    return ::access(internalPath_.c_str(), F_OK) == 0;
}

bool File::isOpen() const {
    return fd_ != -1;
}

std::string File::path() const {
    return internalPath_;
}

std::string File::resolvedPath() const {
    if (!isSymbolicLink()) return internalPath_;
    char buffer[2048];
    // readlink does not terminate the text, so only count bytes are used.
    const ssize_t count = ::readlink(internalPath_.c_str(), buffer, sizeof buffer);
    if (count < 0) return internalPath_;
    const std::string target = UTF8Encoding::encodeBytes(buffer, static_cast<size_t>(count));
    if (target.empty()) return internalPath_;
    // A target starting with "/" or "." is returned as it stands. Example: a link "/a/b/l"
    // pointing to "x" gives the link's folder with "/x" appended.
    if (target[0] == '/' || target[0] == '.') return target;
    return pathDeletingLastComponent(internalPath_) + "/" + target;
}

int64_t File::lastModified() const {
    struct stat info;
    if (!statOf(*this, info)) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(info.st_mtime);
}

void File::close() {
    if (fd_ != -1) {
        ::close(fd_);
        fd_ = -1;
    }
}

void File::detachDescriptor() {
    fd_ = -1;
}

int64_t File::size() const {
    struct stat info;
    if (!statOf(*this, info)) return 0;
    return static_cast<int64_t>(info.st_size);
}

bool File::isDirectory() const {
    struct stat info;
    return statOf(*this, info) && S_ISDIR(info.st_mode);
}

bool File::isSymbolicLink() const {
    struct stat info;
    return ::lstat(internalPath_.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

File::PermissionMode File::permissions() const {
    struct stat info;
    if (!statOf(*this, info)) return PermissionMode();
    // Keeps the low twelve mode bits: the permission bits plus set-user-id, set-group-id and
    // sticky.
    return PermissionMode(static_cast<uint16_t>(info.st_mode & 07777));
}

void File::setPermissions(PermissionMode mode) {
    (void)::chmod(internalPath_.c_str(), static_cast<mode_t>(mode.rawValue));
}

int64_t File::offset() const {
    if (fd_ == -1) return 0;
    return static_cast<int64_t>(::lseek(fd_, 0, SEEK_CUR));
}

void File::setOffset(int64_t value) {
    if (fd_ == -1) return;
    (void)::lseek(fd_, static_cast<off_t>(value), SEEK_SET);
}

void File::open(OpenMode mode, PermissionMode permissions) {
    if (isOpen()) close();
    // Opened without blocking, so that a FIFO at the path (with no program
    // at its other end) cannot hold the caller up in open(); reads and
    // writes then block as usual.
    const int descriptor = ::open(internalPath_.c_str(), flagsFor(mode) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                                  static_cast<mode_t>(permissions.rawValue));
    if (descriptor == -1) throwFileError(kFileSource, "open(_:permissions:)", 246, internalPath_);
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags == -1 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        // errno is saved across close so that the thrown error carries fcntl's code. The
        // descriptor is closed so it does not outlive the failed open.
        const int saved = errno;
        ::close(descriptor);
        errno = saved;
        throwFileError(kFileSource, "open(_:permissions:)", 246, internalPath_);
    }
    fd_ = descriptor;
}

void File::remove() {
    close();
    (void)::unlink(internalPath_.c_str());
}

std::vector<uint8_t> File::readSomeBytes(int64_t count) {
    if (count < 0) {
        throw TarveloError::fileError(EINVAL, errnoMessage(EINVAL, kFileSource, "readSomeBytes(count:)", 444))
            .withPath(internalPath_);
    }
    // A closed file is opened for reading and stays open, so later calls continue from the new
    // offset.
    if (!isOpen()) open(OpenMode::read);
    int64_t limit = 0;
    struct stat info;
    if (::fstat(fd_, &info) == 0) {
        // For a regular file the buffer is never larger than the file's size, so a huge count
        // allocates no more than the file could give. Pipes and devices take count as asked.
        limit = S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : count;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, limit)), 0);
    ssize_t got;
    do {
        got = ::read(fd_, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) throwFileError(kFileSource, "readSomeBytes(count:)", 444, internalPath_);
    // The buffer shrinks to the bytes actually read; a result of 0 means end of file.
    buffer.resize(static_cast<size_t>(got));
    return buffer;
}

std::string File::readAllText() {
    // A single read call of up to size() bytes from the current offset, so a file already read
    // partway gives only what remains.
    const std::vector<uint8_t> bytes = readSomeBytes(size());
    return UTF8Encoding::encodeBytes(bytes);
}

size_t File::write(const std::vector<uint8_t>& bytes, size_t dataPosition, size_t length) {
    constexpr const char* operation = "write(bytes:dataPosition:length:)";
    if (dataPosition > bytes.size()) {
        throw TarveloError::fileError(EINVAL, errnoMessage(EINVAL, kFileSource, operation, 485))
            .withPath(internalPath_);
    }
    // Example: 10 bytes, dataPosition 4 and the default length give min(max, 6), so 6 bytes are
    // written. A dataPosition equal to the size writes nothing.
    const size_t wanted = std::min(length, bytes.size() - dataPosition);
    ssize_t written;
    do {
        written = ::write(fd_, bytes.data() + dataPosition, wanted);
    } while (written < 0 && errno == EINTR);
    if (written < 0) throwFileError(kFileSource, operation, 485, internalPath_);
    if (static_cast<size_t>(written) < wanted) {
        // A short write leaves no errno behind; name the usual cause.
        errno = EIO;
        throwFileError(kFileSource, operation, 485, internalPath_);
    }
    return static_cast<size_t>(written);
}

size_t File::writeString(const std::string& text) {
    return write(UTF8Encoding::decodeString(text));
}

File File::copyTo(const std::string& path, bool overWrite) {
    File destination(path);
    // Compared before anything is removed, because after the unlink the destination no longer
    // exists to compare.
    const bool same = sameFile(internalPath_, destination.internalPath_);
    if (destination.exists()) {
        if (!overWrite) throwOverwriteRefused();
        // Copying a file onto itself leaves it as it is; removing the
        // destination first would lose the data.
        if (same) return destination;
        destination.close();
        (void)::unlink(destination.internalPath_.c_str());
    }

    const bool wasOpen = isOpen();
    const int64_t savedOffset = wasOpen ? offset() : 0;
    if (wasOpen) {
        setOffset(0);
    } else {
        open(OpenMode::read);
    }

    // Puts the source back as it was on every way out, including a thrown read or write. It gets
    // its old offset back if it was open, and is closed otherwise.
    struct Restore {
        File& file;
        bool wasOpen;
        int64_t savedOffset;
        ~Restore() {
            if (wasOpen) {
                file.setOffset(savedOffset);
            } else {
                file.close();
            }
        }
    } restore{*this, wasOpen, savedOffset};

    // Creates the destination with open's default permissions (subject to the umask), emptied if
    // it exists.
    destination.open(OpenMode::truncate);
    for (;;) {
        // Reads 16384 bytes at a time until an empty chunk marks the end.
        const std::vector<uint8_t> chunk = readSomeBytes(kCopyChunk);
        if (chunk.empty()) break;
        ssize_t written;
        do {
            written = ::write(destination.fd_, chunk.data(), chunk.size());
        } while (written < 0 && errno == EINTR);
        if (written < 0) throwFileError(kFileSource, "write(bytes:dataPosition:length:)", 485, destination.internalPath_);
        if (static_cast<size_t>(written) < chunk.size()) {
            errno = EIO;
            throwFileError(kFileSource, "write(bytes:dataPosition:length:)", 485, destination.internalPath_);
        }
    }
    destination.close();
    return destination;
}

File File::moveTo(const std::string& path, bool overWrite) {
    File destination(path);
    const bool same = sameFile(internalPath_, destination.internalPath_);
    if (destination.exists()) {
        if (!overWrite) throwOverwriteRefused();
        // Moving a file onto itself (or onto a name of the same file) leaves
        // it where it is; removing the destination first would lose it.
        if (same) return destination;
        destination.close();
        (void)::unlink(destination.internalPath_.c_str());
    }
    // The source's descriptor is closed first; only copyTo reopens the file, and only when a copy
    // is needed.
    close();
    if (::rename(internalPath_.c_str(), destination.internalPath_.c_str()) != 0) {
        // EXDEV means the two paths are on different file systems, where rename cannot move the
        // file; the data is then copied and the source unlinked.
        if (errno != EXDEV) throwFileError(kFileSource, "moveTo(path:overWrite:)", 300, internalPath_);
        (void)copyTo(destination.internalPath_, overWrite);
        close();
        (void)::unlink(internalPath_.c_str());
    }
    return destination;
}

File File::linkTo(const std::string& path, bool overWrite) {
    File destination(path);
    if (destination.exists()) {
        if (!overWrite) throwOverwriteRefused();
        // When the destination is this very file it stays, and symlink then
        // reports that it exists.
        if (!sameFile(internalPath_, destination.internalPath_)) {
            destination.close();
            (void)::unlink(destination.internalPath_.c_str());
        }
    }
    // symlink stores the path text as given, so a relative path here is taken relative to the
    // link's folder when the link is followed.
    if (::symlink(internalPath_.c_str(), destination.internalPath_.c_str()) != 0) {
        throwFileError(kFileSource, "linkTo(path:overWrite:)", 411, internalPath_);
    }
    return File(destination.internalPath_);
}

void File::lock(int64_t byteCount) {
    if (!isOpen()) open(OpenMode::write);
    // lockf counts byteCount from the current offset. A count of 0 reaches to the end of the file
    // however far it grows, and a negative count covers bytes before the offset.
    if (::lockf(fd_, F_LOCK, static_cast<off_t>(byteCount)) != 0) {
        throwFileError(kFileSource, "lock(byteCount:)", 502, internalPath_);
    }
}

void File::unlock(int64_t byteCount) {
    if (!isOpen()) open(OpenMode::write);
    if (::lockf(fd_, F_ULOCK, static_cast<off_t>(byteCount)) != 0) {
        throwFileError(kFileSource, "unlock(byteCount:)", 515, internalPath_);
    }
}

void File::tryLock(int64_t byteCount) {
    if (!isOpen()) open(OpenMode::write);
    if (::lockf(fd_, F_TLOCK, static_cast<off_t>(byteCount)) != 0) {
        throwFileError(kFileSource, "tryLock(byteCount:)", 528, internalPath_);
    }
}

bool File::testLock(int64_t byteCount) {
    if (!isOpen()) open(OpenMode::write);
    // F_TEST gives 0 when the range is free or locked by this process; EACCES or EAGAIN mean
    // another process holds it.
    if (::lockf(fd_, F_TEST, static_cast<off_t>(byteCount)) == 0) return false;
    if (errno == EACCES || errno == EAGAIN) return true;
    throwFileError(kFileSource, "testLock(byteCount:)", 542, internalPath_);
}

// MARK: - UnclosableFile

UnclosableFile::UnclosableFile(const std::string& path, int fd) : File(path, fd) {}

UnclosableFile::~UnclosableFile() {
    // The descriptor is not ours to close.
    fd_ = -1;
}

// Does nothing: the standard descriptor stays with the process.
void UnclosableFile::close() {}

const std::shared_ptr<UnclosableFile>& UnclosableFile::standardInputFile() {
    // Made once, on first use. Function-local statics are initialised once even when several
    // threads call at the same time.
    static const std::shared_ptr<UnclosableFile> file = std::make_shared<UnclosableFile>("/dev/stdin", 0);
    return file;
}

const std::shared_ptr<UnclosableFile>& UnclosableFile::standardOutputFile() {
    static const std::shared_ptr<UnclosableFile> file = std::make_shared<UnclosableFile>("/dev/stdout", 1);
    return file;
}

const std::shared_ptr<UnclosableFile>& UnclosableFile::standardErrorFile() {
    static const std::shared_ptr<UnclosableFile> file = std::make_shared<UnclosableFile>("/dev/stderr", 2);
    return file;
}

std::string pathResolvingLink(const std::string& path) {
    // The temporary File opens nothing, so nothing is closed when it goes away.
    return File(path).resolvedPath();
}

} // namespace TarveloLib
