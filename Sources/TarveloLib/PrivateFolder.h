// A private folder for the temporary copies of one step (stack parameters
// holding a database password, a generated template, a manifest copy): made
// 0700 with a fresh name under a base folder, its files 0600, everything
// removed when the value goes.
//
// A process that is killed leaves its folder behind, so the application
// sweeps at start. The owner holds an advisory lock (flock) on its folder for
// its whole life, and records the folder in the ownership journal
// (OwnershipJournal.h: path, device, inode) once it holds it, before
// anything goes in; the lock dies with the process. A sweep takes only a
// folder the journal names, the same folder at that path, that nobody
// holds, whatever its age: never the folder of a step still running, in
// this process or in another one, never a folder of the user's that only
// looks like ours, and never a copy of one of ours (`cp -r` copies every
// mark inside, but not the record). Folders of earlier versions carry the
// mark file kPrivateFolderMark instead; such a folder is still taken when
// the mark was made before the journal began.
//
// Thread safety: one value is used by one thread at a time; different values
// are independent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace TarveloLib {

class PrivateFolder {
public:
    // Makes base (with missing parents, 0700) when it is missing, then a new
    // folder base + "/" + prefix + six random characters (mkdtemp, 0700) and
    // locks it where the file system allows. Throws TarveloError::fileError naming the folder and the
    // reason.
    static PrivateFolder create(const std::string& base, const std::string& prefix);

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // Removes everything in the folder (links are removed, never followed;
    // nothing on another file system is entered), then the folder; never
    // throws.
    ~PrivateFolder();

    const std::string& path() const { return path_; }

    // Writes a new 0600 file with the given name into the folder (exclusive,
    // never through a link) and answers its path. A failure removes the part
    // written and throws fileError.
    std::string writeFile(const std::string& name, std::string_view text);
    // As writeFile, with a fresh name prefix + six random characters.
    std::string writeUniqueFile(const std::string& prefix, std::string_view text);

private:
    PrivateFolder(std::string path, int lockFd, std::string journalId);
    void removeAll() noexcept;

    std::string path_;
    int lockFd_ = -1;
    std::string journalId_;
};

// The file inside that marked a private folder as the application's in
// earlier versions, and still marks a claimed folder (claimFolder) as a
// second sign; it never decides alone.
inline constexpr const char* kPrivateFolderMark = ".tarvelo-private-folder";

// The names PrivateFolder::create gives: prefix + six characters from mkdtemp.
bool isPrivateFolderName(std::string_view entryName, std::string_view prefix);

// Removes every private folder under base that an ended owner left and whose
// name has one of the prefixes: a folder itself (never a link), belonging to
// this user, recorded (or an earlier version's, see above) and not locked by
// a living owner, whatever its age.
// Everything in it goes (as when its owner ends), then the folder; a folder
// whose contents cannot all be removed stays. Answers the folders removed.
// Never throws.
std::vector<std::string> removeLeftPrivateFolders(const std::string& base, const std::vector<std::string>& prefixes);

// Removes every private folder the journal names that an ended owner left,
// wherever it lies, and forgets the records of those that are gone (and of
// claimed folders, below, that are no longer in the folder they were
// claimed in, once their owner ended). Answers the folders removed. Never
// throws.
std::vector<std::string> removeLeftRecordedFolders();

// Folders the application makes another way (a copy of its own data set
// aside while it is replaced) get a lock and a record too: claimFolder opens
// the folder, waits for its lock, marks it (kPrivateFolderMark, a second
// sign) and records it as a claimed folder, whose record follows it through
// a rename (it is matched by device and inode wherever it is); the answered
// descriptor holds the lock until it is closed. -1 when the folder cannot be
// opened, locked or marked.
int claimFolder(const std::string& folder);
// The folder became the application's data again: forgets its record, takes
// the mark out and closes the descriptor (-1: nothing). Never throws.
void releaseFolderClaim(int claimFd) noexcept;
// Removes the one folder when an ended owner left it: a folder of this user
// that the journal names (a claimed one wherever it was moved; a private one
// at the path it was made) or an earlier version marked (see above), not
// locked by a living owner. Anything else (the user's, a copy of ours)
// stays. Answers whether it went. Never throws.
bool removeLeftFolder(const std::string& folder);

// The same for private folders made beside a target under the temporary
// sibling scheme (PrivateFolder::create(folder, "." + name + ".tmp-"), see
// FileReplacement.h): removes the left ones in `folder`, by the same rules.
std::vector<std::string> removeLeftTemporaryFolders(const std::string& folder);

} // namespace TarveloLib
