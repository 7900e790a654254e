// The local clone of a swiftlet's repository, in the support folder
// "swiftlets/<owner>/<repository>-<hash>", where the hash is 16 hexadecimal
// digits of the whole repository address (so that two addresses whose paths
// share their first components, "/team/swiftlets/chat.git" and
// "/team/swiftlets/billing.git", never meet in one folder), followed by
// "@<pin>" (the first 12 digits of the pinned commit) for a pinned one, so
// that two pins of one repository each have a folder of their own. Earlier
// versions cloned into "swiftlets/<owner>/<repository>" ("@<pin>" for a
// pinned one): such a folder is still used, but only while it is a clone of
// its own whose origin is the swiftlet's address.
//
// A folder is reused only when it is a clone of its own (git looks for no
// repository above it) whose origin ("remote.origin.url") is exactly the
// swiftlet's address; any other existing folder is refused, never built.
//
// A catalogue entry may pin a commit ("commit"): then only a clone whose
// HEAD is that commit, with a working tree that holds exactly that commit
// (no changed tracked file, no untracked file but the application's own
// build files), is ever built. The clone is made in a
// private temporary folder beside it (".<repository>.tmp-XXXXXX", swept at
// start when a killed run left it: PrivateFiles.h), checked out at the pin
// and verified, and only then renamed into place; a failed clone or check
// leaves nothing behind. A folder that exists already is not cloned again, but with a pin
// it must be a clone of its own (git looks for no repository above it: a
// home folder kept in git is not the swiftlet's), its HEAD must be the pin
// and its working tree clean, or the folder is refused (never built).
//
// Blocking (runs git): on a background thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Tarvelo::SwiftletClone {

// Whether a pin is a full hexadecimal commit id (40 or 64 digits).
bool isFullCommitId(const std::string& commit);

// The name of the repository folder of a swiftlet pinned at `commit`
// (`repository` itself without a pin), as earlier versions named it.
std::string pinnedFolderName(const std::string& repository, const std::string& commit);

// The name of the folder that belongs to the address alone:
// "<repository>-<16 hex digits of the address's 64-bit FNV-1a hash>", with
// "@<first 12 digits of the pin>" for a pinned one.
std::string addressFolderName(const std::string& repository, const std::string& address, const std::string& commit);

// Where a swiftlet may be cloned: `own`, the folder of its address alone,
// and `earlier`, the folder an earlier version named ("" for none), used
// only while it is a clone of this very address (and, with a pin, holds
// exactly the pin).
struct CloneFolders {
    std::string owner;    // the folder both lie in, made when missing
    std::string own;
    std::string earlier;
};

// Prepares the swiftlet's folder and returns the one to build: `earlier`
// when it qualifies as above, else `own`, cloned into when missing (as
// cloneSwiftlet below). Throws TarveloError with a sentence as cloneSwiftlet.
std::string prepareSwiftlet(const CloneFolders& folders, const std::string& repository, const std::string& commit,
                            const std::function<void(const std::string&)>& report);

// The origin address of the clone in `folder` ("remote.origin.url" of its
// own repository, git kept to the folder). None when the folder holds no
// repository of its own or its repository has no origin; throws when git
// cannot be asked (no git, the time limit).
std::optional<std::string> originOf(const std::string& folder);

// Clones `repository` into `repositoryFolder` (inside `ownerFolder`, made
// when missing) as above; `commit` is the pin, "" for none. Output of git
// goes to `report`. Throws TarveloError with a sentence naming the cause: a
// pin that is not a full commit id (before anything runs), a failed clone or
// checkout, an existing folder that holds no repository of its own or a
// clone of another address, a clone or an existing folder whose HEAD is not
// the pin, an existing pinned folder whose working tree differs from the pin.
void cloneSwiftlet(const std::string& ownerFolder, const std::string& repositoryFolder, const std::string& repository,
                   const std::string& commit, const std::function<void(const std::string&)>& report);

// The key of a swiftlet's entry (in the deployment's settings) that holds
// its pinned commit; absent for a swiftlet without a pin.
inline constexpr const char* pinKey = "SwiftletCommit";

// Why the folder of the swiftlet `name` may not be built for its pin
// `commit`: the pin is not a full commit id, the folder is not a clone of its
// own (it holds no repository; one in a folder above it does not count), the
// folder's HEAD cannot be read (no folder, a damaged repository, no git) or
// is another commit, its working
// tree holds changed tracked files or untracked files (files git ignores
// and what the application's own builds write into a package folder,
// packageBuildOutputs in PackageBuilds.h, do not count while git does not
// track them) or cannot be read. None when HEAD
// is the pin and the tree is clean, or when there is no pin.
std::optional<std::string> pinProblem(const std::string& name, const std::string& folder, const std::string& commit);

// The key of a swiftlet's entry that holds its repository address (entries
// stored by earlier versions lack it).
inline constexpr const char* addressKey = "SwiftletRepo";

// Why the folder of the swiftlet `name` may not be built as a clone of
// `address`: it is missing, it is not a clone of its own, its origin cannot be
// read, it has none, or it is another address. None when its origin is the
// address.
std::optional<std::string> originProblem(const std::string& name, const std::string& folder,
                                         const std::string& address);

} // namespace Tarvelo::SwiftletClone
