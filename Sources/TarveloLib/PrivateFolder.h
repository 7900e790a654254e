// A private folder for the temporary copies of one step (stack parameters
// holding a database password, a generated template, a manifest copy): made
// 0700 with a fresh name under a base folder, its files 0600, everything
// removed when the value goes.
//
// A process that is killed leaves its folder behind, so the application
// sweeps the base folder at start (removeStalePrivateFolders). The owner holds
// an advisory lock (flock) on its folder for its whole life; the lock dies
// with the process, so a sweep never takes the folder of a step that is still
// running, in this process or in another one. (On a file system without such
// locks, only the folder's age protects it.)
//
// Thread safety: one value is used by one thread at a time; different values
// are independent.
#pragma once

#include <ctime>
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
    PrivateFolder(std::string path, int lockFd);
    void removeAll() noexcept;

    std::string path_;
    int lockFd_ = -1;
};

// The names PrivateFolder::create gives: prefix + six characters from mkdtemp.
bool isPrivateFolderName(std::string_view entryName, std::string_view prefix);

// Removes every stale private folder under base whose name has one of the
// prefixes: a folder itself (never a link), belonging to this user, not
// locked by a living owner, and last changed at least 60 seconds before now.
// Everything in it goes (as when its owner ends), then the folder; a folder
// whose contents cannot all be removed stays. Answers the folders removed.
// Never throws.
std::vector<std::string> removeStalePrivateFolders(const std::string& base, const std::vector<std::string>& prefixes,
                                                   std::time_t now = std::time(nullptr));

// The same for private folders made beside a target under the temporary
// sibling scheme (PrivateFolder::create(folder, "." + name + ".tmp-"), see
// FileReplacement.h): removes the stale ones in `folder`, by the same rules.
std::vector<std::string> removeStaleTemporaryFolders(const std::string& folder, std::time_t now = std::time(nullptr));

} // namespace TarveloLib
