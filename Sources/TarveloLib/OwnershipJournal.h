// The application's own record of the files and folders it makes and may
// later remove: temporary files beside a target, private folders, folders it
// set aside, copies it kept. A mark on the file itself (an extended
// attribute, a mark file inside a folder) travels with every `cp -a` or
// `cp -r` of it and does not exist on file systems that keep no attributes,
// so the mark never decides: what the application removes is what this
// journal names, with the same device and inode, at the path the journal
// names (or, for a folder set aside, wherever it was moved), held by no
// living process, wherever it lies.
//
// The journal is one file (its place set by the application at start, and by
// tests; no journal: nothing is recorded, and only leftovers of versions
// before the journal are recognised, as they always were). Each line is one
// record with a checksum of its own: a torn or damaged line is never acted
// on, so nothing is removed on its strength. Records are appended and synced
// to disk; the file is rewritten with only the live records once it has
// grown and the records of forgotten entries make up half of it.
// An entry is written before the file it names gets that name (or, where the
// name comes with the file, before a byte of content is written), and is
// forgotten after the file took its final place or was removed.
//
// The journal's first line holds the time journaling began, as the file
// system stamped the new journal (the clock that stamps every change, not
// the application's own, which may read differently): a leftover that
// carries the mark of an earlier version (and no record) is that version's
// only when it was last changed before that time. A copy made since, which
// always has a newer change time, is never taken for one.
//
// Thread safety: every function may be called from any thread; the file is
// also locked (flock) against other processes using the same journal.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace TarveloLib::OwnershipJournal {

enum class Kind {
    // A temporary file beside a target (FileReplacement.h).
    temporaryFile,
    // A private folder with everything in it (PrivateFolder.h).
    privateFolder,
    // A folder of the application's own data set aside while it is replaced
    // (claimFolder): its record follows it through a rename.
    claimedFolder,
    // A copy of a file kept aside for the user, removed after a while.
    keptCopy,
};

struct Entry {
    std::string id;
    Kind kind = Kind::temporaryFile;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The process that made it, and that process's start time (clock ticks
    // after boot), so that a later process with the same id is not taken
    // for it.
    std::int64_t pid = 0;
    std::uint64_t processStart = 0;
    // A kept copy's keep period: when it began (the copy was made, or the
    // period began anew; 0: not yet known), and the clock of the last start
    // that looked at the copy (0: none yet).
    std::int64_t keptSince = 0;
    std::int64_t lastSeen = 0;
    std::string path;
};

// Uses the journal file at path from now on ("" stops journaling). A missing
// file is made (0600, never through a link) and records the time the file
// system stamped it with as the time journaling began. Never throws; a
// journal that cannot be made or read is left alone, and nothing is
// recorded in it. A first line naming a time after the journal's own last
// change is taken as that change's time.
void use(const std::string& path);
// The journal in use ("" for none).
std::string location();
// Whether a journal is in use.
bool active();
// When journaling began: none without a journal, or when its first line is
// damaged (then no leftover is taken for an earlier version's).
std::optional<timespec> since();

// Whether a leftover carrying an earlier version's mark may be taken for
// one: no journal is in use (as before the journal), or the entry was last
// changed (`changed`: its status change time) before journaling began.
bool madeBeforeJournal(const timespec& changed);

// Records that the application made `path`, which the open descriptor
// refers to (its device and inode are recorded), and syncs the record to
// disk. Answers the entry's id, "" when nothing was recorded (no journal,
// or it cannot be written).
std::string record(Kind kind, const std::string& path, int fd);
std::string record(Kind kind, const std::string& path, const struct stat& info, std::int64_t keptSince = 0);
// Replaces the entry with the same id (a kept copy's keep period).
void update(const Entry& entry);
// Forgets the entry (nothing for "").
void forget(const std::string& id);
// Forgets every entry of that kind naming the device and inode (any path).
void forgetIdentity(Kind kind, std::uint64_t device, std::uint64_t inode);
// Forgets the entries (after a sweep looked at them).
void forgetAll(const std::vector<std::string>& ids);

// The live entries, oldest first; damaged lines are left out.
std::vector<Entry> entries();
std::vector<Entry> entries(Kind kind);

// Whether the process that made the entry may still run (this process
// counts; when it cannot be told, the answer is yes).
bool makerMayRun(const Entry& entry);

// Whether `info` (of the entry's path) is the entry's file.
bool sameIdentity(const Entry& entry, const struct stat& info);

// Whether the entry's path lies directly in the folder `folder` describes
// (the same device and inode, whatever path leads to it).
bool liesIn(const Entry& entry, const struct stat& folder);

// Whether no living process holds the lock of the open file or folder
// (taking it), or, where the file system has no such locks, whether the
// entry's maker has ended.
bool heldByNobody(int fd, const Entry& entry);

// What a sweep found of one entry: it removed the entry's file; nothing of
// it is left at the path (or something else is, and its maker has ended);
// or it stays (its record too).
enum class Look { removed, gone, kept };
// Hands each entry of that kind that `ours` accepts to `remove`, forgets the
// records of those removed or gone, and answers the paths removed.
std::vector<std::string> sweep(Kind kind, const std::function<bool(const Entry&)>& ours,
                               const std::function<Look(const Entry&)>& remove);

// Where the user hears what a sweep removed (the application sets it; a
// write's own sweep of its target's leftovers reports through it).
using RemovalReporter = std::function<void(const std::vector<std::string>& removed)>;
void setRemovalReporter(RemovalReporter reporter);
// Hands the paths to the reporter; nothing when there are none.
void reportRemoved(const std::vector<std::string>& removed);

// Test seam: runs in a rewrite of the journal once the new journal is
// written at its own name, right before the rename (a test ends the process
// there, as a kill would). nullptr: nothing.
void setBeforeRewriteRenameHookForTesting(void (*hook)(const std::string& newJournalPath));

} // namespace TarveloLib::OwnershipJournal
