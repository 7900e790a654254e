// A handle on one file: a path and, while the file is open, a POSIX
// descriptor that the object owns.
//
// Ownership: a File owns its descriptor. It is closed by close(), by
// remove(), by open() before reopening and by the destructor. Descriptors
// are opened close-on-exec, so child processes never inherit them.
// UnclosableFile (the standard streams) never closes its descriptor.
//
// Thread safety: a File has no lock of its own; one thread uses it at a time.
// Several File objects for one path are independent descriptors. The record
// locks coordinate between processes, not between threads of one process.
//
// Errors: failing system calls throw TarveloError::fileError (code errno).
// Questions (exists, size, lastModified, isDirectory, isSymbolicLink,
// permissions, resolvedPath) never throw; they answer a neutral value.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace TarveloLib {

class File {
public:
    enum class OpenMode {
        read,       // O_RDONLY
        write,      // O_WRONLY | O_CREAT
        readWrite,  // O_RDWR | O_CREAT
        append,     // O_RDWR | O_APPEND | O_CREAT
        truncate,   // O_RDWR | O_CREAT | O_TRUNC: the only mode that empties a file
    };

    // POSIX permission bits as a set of options.
    struct PermissionMode {
        uint16_t rawValue = 0;

        constexpr PermissionMode() = default;
        constexpr explicit PermissionMode(uint16_t raw) : rawValue(raw) {}

        static const PermissionMode ownerRead;            // 0400
        static const PermissionMode ownerWrite;           // 0200
        static const PermissionMode ownerExecute;         // 0100
        static const PermissionMode groupRead;            // 0040
        static const PermissionMode groupWrite;           // 0020
        static const PermissionMode groupExecute;         // 0010
        static const PermissionMode othersRead;           // 0004
        static const PermissionMode othersWrite;          // 0002
        static const PermissionMode othersExecute;        // 0001
        static const PermissionMode ownerAll;             // 0700
        static const PermissionMode ownerGroupReadWrite;  // 0660, default of File::open
        static const PermissionMode groupReadExecute;     // 0050
        static const PermissionMode othersReadExecute;    // 0005

        constexpr bool isEmpty() const { return rawValue == 0; }
        constexpr bool contains(PermissionMode other) const {
            return (rawValue & other.rawValue) == other.rawValue;
        }
        constexpr bool isSubset(PermissionMode of) const { return of.contains(*this); }
        constexpr bool isSuperset(PermissionMode of) const { return contains(of); }
        constexpr bool isDisjoint(PermissionMode with) const {
            return (rawValue & with.rawValue) == 0;
        }
        constexpr PermissionMode unionWith(PermissionMode other) const {
            return PermissionMode(static_cast<uint16_t>(rawValue | other.rawValue));
        }
        constexpr PermissionMode intersection(PermissionMode other) const {
            return PermissionMode(static_cast<uint16_t>(rawValue & other.rawValue));
        }
        constexpr PermissionMode symmetricDifference(PermissionMode other) const {
            return PermissionMode(static_cast<uint16_t>(rawValue ^ other.rawValue));
        }
        constexpr PermissionMode subtracting(PermissionMode other) const {
            return PermissionMode(static_cast<uint16_t>(rawValue & ~other.rawValue));
        }
        // insert/remove/update change this set; insert and remove answer
        // whether the set changed.
        bool insert(PermissionMode other) {
            const bool changed = !contains(other);
            rawValue = unionWith(other).rawValue;
            return changed;
        }
        bool remove(PermissionMode other) {
            const bool changed = !isDisjoint(other);
            rawValue = subtracting(other).rawValue;
            return changed;
        }
        void update(PermissionMode other) { rawValue = unionWith(other).rawValue; }

        constexpr PermissionMode operator|(PermissionMode other) const { return unionWith(other); }
        constexpr PermissionMode operator&(PermissionMode other) const { return intersection(other); }
        constexpr PermissionMode operator^(PermissionMode other) const {
            return symmetricDifference(other);
        }
        constexpr PermissionMode operator-(PermissionMode other) const { return subtracting(other); }
        constexpr bool operator==(const PermissionMode&) const = default;
    };

    // Stores the path after "~" expansion and the given descriptor. Opens
    // nothing and checks nothing.
    explicit File(const std::string& path, int fd = -1);
    virtual ~File();

    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // Moving hands the descriptor over; the source is left closed.
    File(File&& other) noexcept;

    // The raw fields; the owner may replace them.
    int fd() const { return fd_; }
    void setFd(int fd) { fd_ = fd; }
    const std::string& internalPath() const { return internalPath_; }
    void setInternalPath(std::string path) { internalPath_ = std::move(path); }

    virtual bool exists() const;
    virtual bool isOpen() const;
    virtual std::string path() const;
    // The target of a symbolic link, one level only, not normalised; a
    // relative target that starts with neither "/" nor "." is taken relative
    // to the link's folder. Not a link, or unreadable: the path itself.
    virtual std::string resolvedPath() const;
    // Modification time in whole seconds since the epoch; INT64_MAX when the
    // file cannot be examined.
    virtual int64_t lastModified() const;
    // Closes the descriptor (if any) and sets it to -1. Never throws.
    virtual void close();
    // Forgets the descriptor without closing it: the caller takes it over.
    virtual void detachDescriptor();

    int64_t size() const;
    bool isDirectory() const;
    bool isSymbolicLink() const;

    // Read: permission bits (fstat when open, else stat), empty on failure.
    PermissionMode permissions() const;
    // chmod by path; the result is ignored.
    void setPermissions(PermissionMode mode);

    // lseek(fd, 0, SEEK_CUR) when open, else 0.
    int64_t offset() const;
    // lseek(fd, value, SEEK_SET); ignored on a closed file.
    void setOffset(int64_t value);

    // Closes an open descriptor first (through the virtual close()). Never
    // waits in open() for the other end of a FIFO: one without a writer opens
    // at once for reading (and reads as empty), one without a reader is
    // refused for writing (ENXIO); the descriptor blocks as usual after.
    void open(OpenMode mode = OpenMode::read,
              PermissionMode permissions = PermissionMode::ownerGroupReadWrite);

    // close(), then unlink(path); errors are ignored.
    void remove();

    // One read call at the current offset, of at most min(count, file size)
    // bytes for a regular file (count otherwise). Opens a closed file for
    // reading and leaves it open. Empty at end of file.
    std::vector<uint8_t> readSomeBytes(int64_t count);
    // The whole file read as UTF-8 text; ill-formed sequences read as U+FFFD.
    std::string readAllText();

    // Writes min(length, bytes.size() - dataPosition) bytes from dataPosition
    // with one write call; fewer bytes written throws. Returns the count.
    size_t write(const std::vector<uint8_t>& bytes, size_t dataPosition = 0,
                 size_t length = std::numeric_limits<size_t>::max());
    size_t writeString(const std::string& text);

    // Each returns a new, closed File for the destination path. Without
    // overWrite an existing destination is refused with
    // fileError(-1, "Can not overwrite existing file").
    File copyTo(const std::string& path, bool overWrite = false);
    File moveTo(const std::string& path, bool overWrite = false);
    // A symbolic link at path that points to this file's path.
    File linkTo(const std::string& path, bool overWrite = false);

    // POSIX record locks (lockf) on byteCount bytes from the current offset.
    // A closed file is first opened in mode write (which creates it).
    void lock(int64_t byteCount);
    void unlock(int64_t byteCount);
    void tryLock(int64_t byteCount);
    // True when another process holds a lock on the range.
    bool testLock(int64_t byteCount);

protected:
    int fd_ = -1;
    std::string internalPath_;
};

// The standard streams: their descriptors are never closed, neither by
// close() nor when the last reference goes away. open() on one opens a second
// descriptor and leaves the first alone.
class UnclosableFile : public File {
public:
    explicit UnclosableFile(const std::string& path, int fd = -1);
    ~UnclosableFile() override;

    void close() override;

    static const std::shared_ptr<UnclosableFile>& standardInputFile();   // "/dev/stdin", 0
    static const std::shared_ptr<UnclosableFile>& standardOutputFile();  // "/dev/stdout", 1
    static const std::shared_ptr<UnclosableFile>& standardErrorFile();   // "/dev/stderr", 2
};

// The path of a File made from text (a leading "~" expanded), resolved one
// level as File::resolvedPath does.
std::string pathResolvingLink(const std::string& path);

namespace detail {
// A leading "~" or "~user" component replaced by that user's home folder;
// anything else, or an unknown user, unchanged.
std::string expandingTilde(const std::string& path);
} // namespace detail

inline constexpr File::PermissionMode File::PermissionMode::ownerRead{0400};
inline constexpr File::PermissionMode File::PermissionMode::ownerWrite{0200};
inline constexpr File::PermissionMode File::PermissionMode::ownerExecute{0100};
inline constexpr File::PermissionMode File::PermissionMode::groupRead{0040};
inline constexpr File::PermissionMode File::PermissionMode::groupWrite{0020};
inline constexpr File::PermissionMode File::PermissionMode::groupExecute{0010};
inline constexpr File::PermissionMode File::PermissionMode::othersRead{0004};
inline constexpr File::PermissionMode File::PermissionMode::othersWrite{0002};
inline constexpr File::PermissionMode File::PermissionMode::othersExecute{0001};
inline constexpr File::PermissionMode File::PermissionMode::ownerAll{0700};
inline constexpr File::PermissionMode File::PermissionMode::ownerGroupReadWrite{0660};
inline constexpr File::PermissionMode File::PermissionMode::groupReadExecute{0050};
inline constexpr File::PermissionMode File::PermissionMode::othersReadExecute{0005};

} // namespace TarveloLib
