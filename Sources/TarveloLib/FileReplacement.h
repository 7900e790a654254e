// Writing a whole file in one step, so that a reader (or a crash) sees the old
// content or the new one, never a part of either; and the one naming scheme of
// the temporary files written beside a target, with their sweep.
#pragma once

#include "TarveloLib/File.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace TarveloLib {

// Replaces, or creates, the file at path with text. The text goes to a new
// file (FileReplacement), which gets exactly the mode, is flushed to disk and
// renamed over the path; the folder is flushed after the rename. A link at
// the path is replaced, not followed. The folder must exist.
//
// A failure removes the new file, leaves whatever was at the path as it was,
// and throws TarveloError::fileError with the errno and a message naming the
// step and the path ("Can not write /a/b: No space left on device").
void replaceFileContents(const std::string& path, std::string_view text, File::PermissionMode mode);

// The folder of "<folder>/<name>" ("." for a bare name, "/" for one at the
// root) and the name.
std::string folderOfPath(const std::string& path);
std::string nameOfPath(const std::string& path);

// Writes all of text to the descriptor, going on after EINTR and short
// writes. False on failure, with errno set (EIO when a write took nothing).
bool writeWholeText(int fd, std::string_view text);

// Temporary files beside a target are named "." + the target's name +
// ".tmp-" + six characters chosen at random ("/a/.secrets.json.tmp-Xy3Zab").
// A name alone proves nothing (a user may keep ".id_rsa.tmp-backup"), and
// neither does a mark on the file, which a copy carries along: a temporary
// file is the application's only when the ownership journal
// (OwnershipJournal.h) names it, with its device and inode, recorded before
// it got its name. Its writer holds an advisory lock (flock) on it for its
// whole life, and the lock dies with the writer. A leftover is removed only
// when the journal names it at that path, it is the same file, and no
// living process holds its lock, whatever its age and on any file system.
//
// Earlier versions marked their temporary files with the extended attribute
// kTemporaryMarkAttribute instead: such a file with no record is still
// removed when it has the name, the mark and no lock, and was last changed
// before the journal began (OwnershipJournal::madeBeforeJournal); a copy
// made since never is.
inline constexpr const char* kTemporaryMarkAttribute = "user.tarvelo.temporary";

// "<folder>/.<name>.tmp-XXXXXX" for the path "<folder>/<name>".
std::string temporarySiblingPattern(const std::string& path);

// Where a temporary sibling of `path` made another way (a folder, by
// mkdtemp) goes, and how its name starts: "<folder>" and ".<name>.tmp-".
struct TemporarySiblingPlace {
    std::string folder;
    std::string prefix;
};
TemporarySiblingPlace temporarySiblingPlace(const std::string& path);

// Whether an entry name follows the scheme; with a target name, whether it is
// a temporary file of that target.
bool isTemporarySiblingName(std::string_view entryName, std::string_view targetName = {});

// Locks the open file for its writer's life (waiting for a sweep that looks
// at it). False when the file system refuses the lock.
bool claimTemporaryFile(int fd);

// Removes the temporary files that ended writers left in the folder (all of
// them, or only those of targetName): those the journal names there, and
// earlier versions' marked ones (see above). An entry is removed only when
// its name follows the scheme, it is a regular file itself (never a link,
// never followed), it belongs to this user and no living process holds its
// lock. Answers the paths removed. Never throws; a missing folder removes
// nothing.
std::vector<std::string> removeLeftTemporaryFiles(const std::string& folder, std::string_view targetName = {});

// Removes every temporary file the journal names that an ended writer left,
// wherever it lies (a key saved in a folder of the user's choice), and
// forgets the records of those that are gone. Answers the paths removed.
// Never throws.
std::vector<std::string> removeLeftRecordedFiles();

// Removes what ended writers left of path's temporary files (the user is
// told, OwnershipJournal::reportRemoved), then creates a new named one
// beside it (close-on-exec, mode 0600 whatever the umask), locked
// (claimTemporaryFile) and recorded in the journal before a byte is written,
// and answers its descriptor, which holds the lock until it is closed;
// temporaryPath receives its path and journalId (when given) the record's
// id, which the caller forgets once the file took its place or went. Throws
// fileError ("Can not create a file in <folder>: <reason>").
int createTemporarySibling(const std::string& path, std::string& temporaryPath, std::string* journalId = nullptr);

// The new content of a file, written before it takes the file's place. Where
// the file system allows it the new file has no name at all until it is
// committed (O_TMPFILE), so a process killed while writing leaves no copy of
// what it wrote (a secret) anywhere; at the commit it gets a temporary name,
// recorded in the journal first, and is renamed over the path. Elsewhere it
// is a recorded temporary sibling (createTemporarySibling) from the start.
// What a killed writer left under a temporary name goes at the next write of
// the same target, or at the sweep at start (removeLeftRecordedFiles),
// wherever it lies. A replacement that is not committed leaves nothing
// behind.
//
// Thread safety: one value is used by one thread at a time.
class FileReplacement {
public:
    // Removes what ended writers left of path's temporary files and opens the
    // new file (0600 until commit gives it `mode`). Throws fileError ("Can not
    // create a file in <folder>: <reason>").
    static FileReplacement create(const std::string& path, File::PermissionMode mode);

    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    const std::string& path() const { return path_; }
    // The new file's descriptor (to give it attributes of its own before the
    // commit); -1 once committed or discarded.
    int descriptor() const { return fd_; }
    // Whether the new file has no name yet (false: it is a temporary sibling).
    bool isUnnamed() const { return temporaryPath_.empty() && fd_ >= 0; }

    // Appends text. Throws fileError ("Can not write <path>: <reason>") after
    // discarding the new file.
    void write(std::string_view text);

    // Gives the new file its mode, flushes it and renames it over the path (a
    // link there is replaced, not followed), then flushes the folder. Throws
    // fileError naming the step and the path after discarding the new file;
    // whatever was at the path stays as it was. `beforeRename`, when given,
    // runs once the new file is complete and flushed, right before the
    // rename (the last look at what is about to be replaced); what it throws
    // discards the new file and leaves the path as it was.
    void commit(const std::function<void()>& beforeRename = nullptr);

    // As commit, but never replaces anything: when something (a file, a
    // link) is at the path already, the new file is discarded and the answer
    // is false.
    bool commitIfAbsent();

    // Removes the new file; nothing happens at the path. Never throws.
    void discard() noexcept;

    // Test seam: runs in commit once the new file has its temporary name,
    // right before the rename (a test ends the process there, as a kill
    // would). nullptr: nothing.
    static void setBeforeRenameHookForTesting(void (*hook)(const std::string& temporaryPath));

private:
    FileReplacement(std::string path, int fd, std::string temporaryPath, unsigned mode, std::string journalId);
    // Flushes the new file and gives it its mode; throws after discarding.
    void finishWriting();
    // Gives the unnamed file the name `at` (never replacing anything there).
    // Answers 0 or the errno.
    int linkUnnamed(const std::string& at) const;
    // Gives the unnamed file a fresh temporary sibling name.
    void nameUnnamed();
    void forget() noexcept;
    // Forgets the journal's record of the temporary name.
    void forgetRecord() noexcept;

    std::string path_;
    int fd_ = -1;
    std::string temporaryPath_;
    unsigned mode_ = 0600;
    // The journal's record of the temporary name ("" while it has none).
    std::string journalId_;
};

} // namespace TarveloLib
