#include "cloudformation/editor/SwiftletClone.h"
#include "tasks/CallLimit.h"

#include "package/PackageBuilds.h"
#include "platform/PrivateFiles.h"
#include "platform/ErrorSentence.h"
#include "tasks/GitConfinement.h"
#include "tasks/ShellCommand.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

namespace Tarvelo::SwiftletClone {

using TarveloLib::TarveloError;

namespace {

// The longest one git call of a swiftlet (its clone, the checkout of its
// pin, a look at its folder) may take, in seconds.
const Settings::Key kGitTimeLimit{"cloudformation.swiftlet.git.timeLimit", "900", {1, 86400}};

// The most a listing of the folder's files may print.
constexpr CallLimit::OutputCap kFileListingCap{16 * 1024 * 1024, "a list of files"};

// git in `workingFolder`, kept to the repository of `repositoryFolder` (it
// never climbs above that folder), under the swiftlets' limit (and the cap,
// for a call whose output is its answer).
void runGit(const std::vector<std::string>& arguments, const std::string& call, const std::string& workingFolder,
            const std::string& repositoryFolder, const ShellCommand::OutputHandler& handler,
            const std::optional<CallLimit::OutputCap>& cap = std::nullopt) {
    CallLimit::run(kGitTimeLimit, "git " + call, CallLimit::networkAdvice, "git", arguments,
                   GitConfinement::confinedTo(repositoryFolder), false, workingFolder, handler, cap);
}

// What git writes for `arguments` run on the folder, of which at most the
// cap is kept.
std::string gitListing(const std::string& folder, const std::vector<std::string>& arguments,
                       const CallLimit::OutputCap& cap = kFileListingCap) {
    std::vector<std::string> all{"--no-optional-locks", "-C", folder};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::string text;
    runGit(all, arguments.front(), folder, folder, [&](const std::string& piece) { text += piece; }, cap);
    return text;
}

// Whether the folder holds no repository of its own: it exists and has no
// ".git" entry. git, kept to the folder, would find none there; one in a
// folder above it (a home folder kept in git) is not the swiftlet's.
bool isNotItsOwnClone(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return ::lstat((folder + "/.git").c_str(), &info) != 0 && errno == ENOENT;
}

std::string withoutTrailingLineEnds(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string headOf(const std::string& folder) {
    return withoutTrailingLineEnds(gitListing(folder, {"rev-parse", "HEAD"}, CallLimit::lineAnswer));
}

// Whether an untracked path is one the application's own builds wrote.
bool isBuildOutput(const std::string& path) {
    return std::any_of(std::begin(packageBuildOutputs), std::end(packageBuildOutputs),
                       [&](const PackageBuildOutput& output) {
                           return !output.folder && path == output.name;
                       });
}

// The working tree's differences from HEAD, as git lists them: changed,
// added and deleted tracked files (wherever they are), then untracked files
// ("?? <path>"), one per line; "" when it holds exactly the commit. Files git
// is told to ignore do not count, nor what the application's own builds
// write into the package (packageBuildOutputs) while git does not track it.
// Throws when git cannot read the folder.
std::string workingTreeChanges(const std::string& folder) {
    std::string changes = gitListing(folder, {"status", "--porcelain", "--untracked-files=no"});
    std::vector<std::string> untrackedArguments{"ls-files", "--others", "--exclude-standard", "--", "."};
    for (const PackageBuildOutput& output : packageBuildOutputs)
        if (output.folder)
            untrackedArguments.push_back(std::string(":(top,exclude)") + output.name);
    const std::string untracked = gitListing(folder, untrackedArguments);
    size_t start = 0;
    while (start < untracked.size()) {
        size_t end = untracked.find('\n', start);
        if (end == std::string::npos)
            end = untracked.size();
        const std::string path = untracked.substr(start, end - start);
        if (!path.empty() && !isBuildOutput(path))
            changes += "?? " + path + "\n";
        start = end + 1;
    }
    return withoutTrailingLineEnds(std::move(changes));
}

// The first few lines of git's list, for a sentence.
std::string firstChanges(const std::string& changes) {
    std::string shown;
    size_t start = 0;
    for (int count = 0; count < 3 && start < changes.size(); ++count) {
        size_t end = changes.find('\n', start);
        if (end == std::string::npos)
            end = changes.size();
        shown += (shown.empty() ? "" : ", ") + changes.substr(start, end - start);
        start = end + 1;
    }
    if (start < changes.size())
        shown += ", \u2026";
    return shown;
}

// The address as a sentence shows it: a password or token written into it
// ("https://user:token@host/...") is left out.
std::string shownAddress(const std::string& address) {
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos)
        return address;
    const size_t hostStart = scheme + 3;
    const size_t pathStart = address.find('/', hostStart);
    const size_t at = address.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
    if (at == std::string::npos || at < hostStart)
        return address;
    return address.substr(0, hostStart) + address.substr(at + 1);
}

// Why the existing folder may not be taken for the clone of `repository`,
// as the end of the sentence that refuses an add; none when it may. Throws
// when git cannot be asked.
std::optional<std::string> existingFolderProblem(const std::string& folder, const std::string& repository) {
    if (isNotItsOwnClone(folder))
        return "The folder " + folder +
               " is not a clone of its own: it holds no git repository. Remove the folder to clone the swiftlet "
               "again.";
    const std::optional<std::string> origin = originOf(folder);
    if (!origin)
        return "The folder " + folder + " holds a repository without the origin " + shownAddress(repository) +
               ", not this swiftlet's clone. Remove the folder to clone the swiftlet again.";
    if (*origin != repository)
        return "The folder " + folder + " holds a clone of " + shownAddress(*origin) +
               ", not of this swiftlet's address " + shownAddress(repository) +
               ", so it is not used. Remove the folder to clone the swiftlet again.";
    return std::nullopt;
}

} // namespace

std::string pinnedFolderName(const std::string& repository, const std::string& commit) {
    return commit.empty() ? repository : repository + "@" + commit.substr(0, 12);
}

std::string addressFolderName(const std::string& repository, const std::string& address, const std::string& commit) {
    // Within a file name's 255 bytes, with the hash and the pin.
    return pinnedFolderName(repository.substr(0, 200) + "-" + TarveloLib::stableHashHex(address), commit);
}

std::optional<std::string> originOf(const std::string& folder) {
    struct stat info {};
    if (::lstat((folder + "/.git").c_str(), &info) != 0)
        return std::nullopt;
    // The repository git finds must be the folder's own (a ".git" file may
    // point anywhere; git is kept from climbing above the folder).
    const std::string top = withoutTrailingLineEnds(gitListing(folder, {"rev-parse", "--show-toplevel"},
                                                               CallLimit::lineAnswer));
    const std::string real = GitConfinement::realPathOf(folder);
    if (real.empty() || GitConfinement::realPathOf(top) != real)
        return std::nullopt;
    // Only the repository's own setting counts, never one of the user's
    // configuration; "" when it has none.
    const std::string origin = withoutTrailingLineEnds(
        gitListing(folder, {"config", "--local", "--default", "", "--get", "remote.origin.url"},
                   CallLimit::lineAnswer));
    if (origin.empty())
        return std::nullopt;
    return origin;
}

bool isFullCommitId(const std::string& commit) {
    return (commit.size() == 40 || commit.size() == 64) &&
           std::all_of(commit.begin(), commit.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void cloneSwiftlet(const std::string& ownerFolder, const std::string& repositoryFolder, const std::string& repository,
                   const std::string& commit, const std::function<void(const std::string&)>& report) {
    if (!commit.empty() && !isFullCommitId(commit))
        throw TarveloError::systemError(-1, "The pinned commit \"" + commit +
                                            "\" is not a full commit id (40 lower-case hexadecimal digits).");
    TarveloLib::Dir owner(ownerFolder);
    if (!owner.exists())
        owner.create();
    if (TarveloLib::Dir(repositoryFolder).exists()) {
        // Only a clone of this very address is taken: another swiftlet's
        // would be built in its place.
        if (std::optional<std::string> problem = existingFolderProblem(repositoryFolder, repository))
            throw TarveloError::systemError(-1, *problem);
        if (commit.empty()) {
            report("The folder " + repositoryFolder + " holds the swiftlet's clone already; nothing is cloned.\n");
            return;
        }
        const std::string head = headOf(repositoryFolder);
        if (head != commit)
            throw TarveloError::systemError(-1, "The folder " + repositoryFolder + " holds the commit " + head +
                                                ", not the pinned commit " + commit +
                                                ". Remove the folder to clone the swiftlet again.");
        if (const std::string changes = workingTreeChanges(repositoryFolder); !changes.empty())
            throw TarveloError::systemError(-1, "The folder " + repositoryFolder +
                                                    " differs from the pinned commit " + commit + " (" +
                                                    firstChanges(changes) +
                                                    "). Remove the folder to clone the swiftlet again.");
        report("The folder " + repositoryFolder + " holds the pinned commit; nothing is cloned.\n");
        return;
    }
    // Private and beside the final place (so the rename below stays on one
    // file system); it goes with everything in it on every path, and a
    // killed run's is swept at the next start.
    const TarveloLib::PrivateFolder clone = PrivateFiles::makeFolderBeside(repositoryFolder);
    const std::string target = clone.path() + "/repository";
    runGit({"clone", "--", repository, target}, "clone", clone.path(), clone.path(), report);
    if (!commit.empty()) {
        try {
            runGit({"-C", target, "checkout", "--detach", commit}, "checkout", target, target, report);
        } catch (const TarveloError& error) {
            if (CallLimit::endedAtLimit(error))
                throw;
            throw TarveloError::systemError(error.code(), "The repository " + repository +
                                                               " has no pinned commit " + commit + ": " +
                                                               error.message(),
                                            error.program());
        }
        const std::string head = headOf(target);
        if (head != commit)
            throw TarveloError::systemError(-1, "The clone's commit " + head + " is not the pinned commit " + commit +
                                                ".");
    }
    ::chmod(target.c_str(), 0755);
    if (std::rename(target.c_str(), repositoryFolder.c_str()) != 0) {
        const int code = errno;
        throw TarveloError::fileError(code, "The clone could not be moved to " + repositoryFolder + ": " +
                                                std::strerror(code));
    }
}

std::string prepareSwiftlet(const CloneFolders& folders, const std::string& repository, const std::string& commit,
                            const std::function<void(const std::string&)>& report) {
    if (!commit.empty() && !isFullCommitId(commit))
        throw TarveloError::systemError(-1, "The pinned commit \"" + commit +
                                            "\" is not a full commit id (40 lower-case hexadecimal digits).");
    // An earlier version's folder stays in use while it is this address's
    // clone (at the pin, with a pin); anything else there is left alone and
    // the address gets its own folder.
    if (!folders.earlier.empty() && !TarveloLib::Dir(folders.own).exists() &&
        TarveloLib::Dir(folders.earlier).exists()) {
        bool itsOwn = false;
        try {
            itsOwn = !existingFolderProblem(folders.earlier, repository) &&
                     !pinProblem("", folders.earlier, commit);
        } catch (const std::exception&) {
        }
        if (itsOwn) {
            report("The folder " + folders.earlier + " holds the swiftlet's clone already; nothing is cloned.\n");
            return folders.earlier;
        }
    }
    cloneSwiftlet(folders.owner, folders.own, repository, commit, report);
    return folders.own;
}

std::optional<std::string> originProblem(const std::string& name, const std::string& folder,
                                         const std::string& address) {
    const std::string refused = "The swiftlet \"" + name + "\" is not deployed: ";
    const std::string fix = " Remove the swiftlet from the deployment and add it again: it then gets its own clone "
                            "of " + shownAddress(address) + ".";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return refused + "its folder " + folder + " does not exist." + fix;
    std::optional<std::string> origin;
    try {
        origin = originOf(folder);
    } catch (const std::exception& error) {
        return refused + "the origin of its folder " + folder + " could not be read (" + errorSentence(error) + ")." +
               fix;
    }
    if (!origin)
        return refused + "its folder " + folder + " is not a clone of its repository " + shownAddress(address) +
               ": it holds no git repository of its own, or one without an origin." + fix;
    if (*origin != address)
        return refused + "its folder " + folder + " holds a clone of " + shownAddress(*origin) +
               ", not of its repository " + shownAddress(address) + "." + fix;
    return std::nullopt;
}

std::optional<std::string> pinProblem(const std::string& name, const std::string& folder, const std::string& commit) {
    if (commit.empty())
        return std::nullopt;
    const std::string refused = "The swiftlet \"" + name + "\" is not deployed: ";
    if (!isFullCommitId(commit))
        return refused + "its pinned commit \"" + commit + "\" is not a full commit id.";
    if (isNotItsOwnClone(folder))
        return refused + "its folder " + folder + " is not a clone of its own: it holds no git repository. Remove "
               "the folder and add the swiftlet again to clone its pinned commit " + commit + ".";
    std::string head;
    try {
        head = headOf(folder);
    } catch (const std::exception& error) {
        return refused + "the commit of its folder " + folder + " could not be read (" + errorSentence(error) +
               "). Add the swiftlet again to clone its pinned commit " + commit + ".";
    }
    if (head != commit)
        return refused + "its folder " + folder + " holds the commit " + head + ", not the pinned commit " + commit +
               ". Remove the folder and add the swiftlet again.";
    std::string changes;
    try {
        changes = workingTreeChanges(folder);
    } catch (const std::exception& error) {
        return refused + "the files of its folder " + folder + " could not be compared with its pinned commit " +
               commit + " (" + errorSentence(error) + ").";
    }
    if (!changes.empty())
        return refused + "its folder " + folder + " differs from the pinned commit " + commit + " (" +
               firstChanges(changes) + "). Remove the folder and add the swiftlet again.";
    return std::nullopt;
}

} // namespace Tarvelo::SwiftletClone
