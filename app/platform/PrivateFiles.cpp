/*
 * Decides where the application's private temporary folders live, starts the ownership journal and
 * sweeps at start what earlier runs left behind. base() prefers an absolute, existing TMPDIR and
 * otherwise uses the support folder. makeFolder and sweepAtStart build names from the same
 * per-purpose prefix, so the sweep finds folders that makeFolder made. startJournal creates the
 * journal's folder before pointing the journal at it and registers reportRemoved, so removals the
 * journal finds reach the user through FileProblems in the same words as the sweep's.
 */
#include "platform/PrivateFiles.h"

#include "platform/FileProblems.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include "TarveloLib/File.h"
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/OwnershipJournal.h"

#include <cstdlib>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace Tarvelo::PrivateFiles {

namespace {

constexpr const char* kPrivateSupportRoot = "~/Library/Tarvelo/TarveloDivozuved";
constexpr const char* kPrivateFolderMark = "QV-";

// For a purpose such as "build" this gives "QV-build-"; the trailing dash keeps one purpose's
// names from matching a longer purpose such as "builder".
std::string privateFolderPrefix(const std::string& purpose) {
    return std::string(kPrivateFolderMark) + purpose + "-";
}

// mkdir -p, each folder made here 0700.
void makePrivateFolders(const std::string& folder) {
    struct stat info {};
    // Stops at anything already present, even a link or a plain file, without checking what it is.
    if (folder.empty() || ::lstat(folder.c_str(), &info) == 0)
        return;
    const std::string parent = TarveloLib::folderOfPath(folder);
    // Missing parents are made first, outermost first; the parent != folder check ends the
    // recursion where folderOfPath gives the same path back. mkdir failures are ignored, and the
    // 0700 mode is still subject to the process umask.
    if (parent != folder)
        makePrivateFolders(parent);
    ::mkdir(folder.c_str(), 0700);
}

// What the user is told about the temporary copies a sweep removed: the
// first few paths and how many more.
std::string sweepSentence(const std::vector<std::string>& removed) {
    if (removed.empty())
        return {};
    constexpr size_t kNamed = 5;
    // A single removed path is reported in the singular, any more in the plural.
    std::string text = removed.size() == 1 ? "A temporary copy left by an earlier run that did not end normally was "
                                             "removed: "
                                           : "Temporary copies left by an earlier run that did not end normally were "
                                             "removed: ";
    for (size_t i = 0; i < removed.size() && i < kNamed; ++i)
        text += (i == 0 ? "" : ", ") + removed[i];
    // With seven removed paths the first five are named, then " and 2 more".
    if (removed.size() > kNamed)
        text += " and " + std::to_string(removed.size() - kNamed) + " more";
    return text + ".";
}

} // namespace

void reportRemoved(const std::vector<std::string>& removed) {
    // Also installed as the journal's removal reporter. An empty list says nothing, and
    // FileProblems::report drops a sentence already reported.
    if (!removed.empty())
        FileProblems::report(sweepSentence(removed));
}

std::string supportFolder() {
    return TarveloLib::detail::expandingTilde(kPrivateSupportRoot);
}

std::string base() {
    const char* temporary = std::getenv("TMPDIR");
    // Only an absolute TMPDIR naming an existing folder counts; stat follows links, so a link to a
    // folder is accepted.
    if (temporary != nullptr && temporary[0] == '/') {
        struct stat info {};
        if (::stat(temporary, &info) == 0 && S_ISDIR(info.st_mode)) {
            std::string folder(temporary);
            // Trailing slashes are trimmed, but a lone "/" stays: "/tmp//" gives "/tmp".
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            return folder;
        }
    }
    return supportFolder();
}

std::string journalPath() {
    return supportFolder() + "/ownership.journal";
}

void startJournal() {
    const std::string path = journalPath();
    makePrivateFolders(TarveloLib::folderOfPath(path));
    TarveloLib::OwnershipJournal::use(path);
    TarveloLib::OwnershipJournal::setRemovalReporter(&reportRemoved);
}

TarveloLib::PrivateFolder makeFolder(const std::string& purpose) {
    return TarveloLib::PrivateFolder::create(base(), privateFolderPrefix(purpose));
}

TarveloLib::PrivateFolder makeFolderBeside(const std::string& target) {
    std::string path = target;
    // Trimmed as in base(), so "/a/b/" gets its sibling place beside "/a/b".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const TarveloLib::TemporarySiblingPlace place = TarveloLib::temporarySiblingPlace(path);
    return TarveloLib::PrivateFolder::create(place.folder, place.prefix);
}

std::vector<std::string> sweepAtStart(std::time_t now) {
    // Whatever the journal names, wherever it lies.
    std::vector<std::string> removed = TarveloLib::removeLeftRecordedFiles();
    for (const std::string& folder : TarveloLib::removeLeftRecordedFolders())
        removed.push_back(folder);
    // What versions before the journal left, where they left it.
    const std::vector<std::string> earlier = TarveloLib::removeLeftPrivateFolders(
        base(),
        {privateFolderPrefix(parametersPurpose), privateFolderPrefix(stackPurpose), privateFolderPrefix(packagePurpose),
         privateFolderPrefix(deployPurpose), privateFolderPrefix(awsInstallerPurpose)});
    removed.insert(removed.end(), earlier.begin(), earlier.end());
    // Clones of swiftlets: one folder per repository owner.
    const std::string swiftlets = supportFolder() + "/swiftlets";
    // A missing swiftlets folder skips this step.
    if (DIR* owners = ::opendir(swiftlets.c_str())) {
        std::vector<std::string> ownerFolders;
        while (const dirent* entry = ::readdir(owners)) {
            const std::string name = entry->d_name;
            struct stat info {};
            // Only real folders count: AT_SYMLINK_NOFOLLOW keeps a link to a folder out of the
            // list.
            if (name != "." && name != ".." &&
                ::fstatat(::dirfd(owners), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
                ownerFolders.push_back(swiftlets + "/" + name);
        }
        ::closedir(owners);
        // The names were gathered and the stream closed before anything is removed, so the listing
        // is never read while it changes.
        for (const std::string& owner : ownerFolders) {
            const std::vector<std::string> folders = TarveloLib::removeLeftTemporaryFolders(owner);
            removed.insert(removed.end(), folders.begin(), folders.end());
        }
    }
    // A set, so a folder that appears twice, such as one shared by the secrets and defaults files,
    // is swept only once.
    std::set<std::string> folders{
        supportFolder(),
        TarveloLib::folderOfPath(SecretStore().filePath()),
        TarveloLib::folderOfPath(UserDefaults::filePath()),
        TarveloLib::detail::expandingTilde("~/.aws"),
        TarveloLib::detail::expandingTilde("~/.ssh"),
    };
    for (const std::string& folder : folders) {
        std::vector<std::string> files = TarveloLib::removeLeftTemporaryFiles(folder);
        removed.insert(removed.end(), files.begin(), files.end());
    }
    // Reported before the damaged copies are added, so those copies are not in this sentence but
    // are still in the returned list.
    reportRemoved(removed);
    // Copies of a damaged secrets file: kept for a while, the user told.
    std::vector<std::string> copies = SecretStore().reviewDamagedCopies(now);
    removed.insert(removed.end(), copies.begin(), copies.end());
    return removed;
}

} // namespace Tarvelo::PrivateFiles
