#pragma once
// Whole-file replacement: the bytes go to a new file in the same folder,
// which is flushed to disk and then renamed over the target, so the target
// holds either its old or its new content, never a mix. A write that fails
// removes its new file.
//
// The new file has no name while it is written where the file system allows
// it (O_TMPFILE): a killed writer leaves nothing. It gets a temporary name
// only just before the rename; elsewhere it has one from the start. A named
// temporary file is pbxtool's only when it has both the name (see
// temporaryFilePrefix) and the mark (the extended attribute
// kTemporaryMarkAttribute, holding the file's own device and inode), which
// its writer sets once it holds an advisory lock (flock) on the file; the
// writer keeps the lock until the file is renamed or removed, and the lock
// ends with the process. A copy carries the mark but is another file, so it
// is never taken for a leftover. (Earlier versions marked with "1", which
// names no file: such a file may be their leftover or a copy of one, made
// at any time, and is named, never removed.)
// removeLeftTemporaryFiles removes only marked files nobody holds, whatever
// their age: never a file of the user's that only looks like one, never one
// a running writer is still at. Where the file system refuses the lock or
// the mark the file stays unmarked, and only its writer ever removes it.

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace pbxtool {

class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A commit refused because the target is no longer the file that was read:
// another program replaced, changed or removed it meanwhile. Both versions
// are left: the target as the other program left it, the new bytes in
// `keptAt` (empty when they could not be kept).
class FileReplacedError : public FileWriteError {
public:
    FileReplacedError(const std::string& message, std::filesystem::path keptAt)
        : FileWriteError(message), keptAt_(std::move(keptAt)) {}
    const std::filesystem::path& keptAt() const { return keptAt_; }

private:
    std::filesystem::path keptAt_;
};

// What tells one version of a file from another: the file itself (device
// and inode), its size and its modification time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileIdentity of(const struct stat& st);
    bool operator==(const FileIdentity& other) const;
};

// The identity of the file the path names (links not followed); none when
// nothing is there.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path);

// Writes a file in pieces with the same guarantee: nothing replaces the
// target until commit(); a writer destroyed without commit() removes its
// new file. Throws FileWriteError.
class AtomicFileWriter {
public:
    // A new file gets `mode` when given, else the target's permission bits
    // (0666 less the umask when there is no target).
    explicit AtomicFileWriter(std::filesystem::path file, std::optional<mode_t> mode = std::nullopt);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::string_view bytes);
    // Flushes to disk and renames over the target. With `expected`, renames
    // only while the target is still that file: otherwise keeps the new
    // bytes beside it as "<name>.pbxtool-new" (or "-2", "-3", ...) and
    // throws FileReplacedError.
    void commit(const std::optional<FileIdentity>& expected = std::nullopt);
    // Flushes to disk and puts the file at the target's name only while
    // nothing stands there (not even a link): the name is never replaced.
    // Returns false, dropping the new file, when the name is taken.
    bool commitIfAbsent();

private:
    [[noreturn]] void abandon(const std::string& what, int error);
    [[noreturn]] void keepAside();
    // Gives the unnamed new file a fresh temporary name; answers 0 or the
    // errno.
    int nameUnnamed();
    // Links the unnamed new file at `name`; answers 0 or the errno (EEXIST
    // when the name is taken).
    int linkUnnamed(const std::string& name);
    void finishCommit();
    void removeTemporary() noexcept;

    std::filesystem::path file_;
    std::filesystem::path folder_;
    std::filesystem::path temp_;  // empty while the new file has no name
    int fd_ = -1;
    // A second descriptor of the new file that holds its lock until the file
    // is renamed or removed (writing ends with closing fd_ before that).
    int lockFd_ = -1;
    bool committed_ = false;
};

// The extended attribute that marks a temporary file as pbxtool's.
inline constexpr const char* kTemporaryMarkAttribute = "user.tarvelo.temporary";

// Temporary files are named "." + the file's name + ".pbxtool-tmp." and six
// letters or digits, beside the file.
std::string temporaryFilePrefix(const std::filesystem::path& file);

// Removes the temporary files of `file` that ended writers left behind:
// regular files themselves (never links) beside it, owned by this user,
// named by the pattern above, carrying the mark and locked by no living
// writer, whatever their age. Returns the paths removed; those that carry an
// earlier version's mark instead stay and are added to `undated` (when
// given). Never throws.
std::vector<std::filesystem::path> removeLeftTemporaryFiles(const std::filesystem::path& file,
                                                            std::vector<std::filesystem::path>* undated = nullptr);

// Throws FileWriteError ("<what failed> <path>: <system message>"). A file
// that exists keeps its permission bits; a new one gets 0666 less the umask.
// With `expected`, as AtomicFileWriter::commit.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         const std::optional<FileIdentity>& expected = std::nullopt);

// Test seam: when set, called before each step ("create", "write", "flush",
// "close", "check", "rename"); a non-zero result makes that step fail with
// that errno ("check" runs just before the target's identity is compared).
using AtomicWriteFault = int (*)(const char* step);
void setAtomicWriteFaultForTesting(AtomicWriteFault fault);

}  // namespace pbxtool
