// The local clone of a swiftlet's repository, in the support folder
// "swiftlets/<owner>/<repository>", or "swiftlets/<owner>/<repository>@<pin>"
// (the first 12 digits of the pinned commit) for a pinned one, so that two
// pins of one repository each have a folder of their own.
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
// (`repository` itself without a pin).
std::string pinnedFolderName(const std::string& repository, const std::string& commit);

// Clones `repository` into `repositoryFolder` (inside `ownerFolder`, made
// when missing) as above; `commit` is the pin, "" for none. Output of git
// goes to `report`. Throws TarveloError with a sentence naming the cause: a
// pin that is not a full commit id (before anything runs), a failed clone or
// checkout, an existing pinned folder that holds no repository of its own, a
// clone or an existing folder whose HEAD is not the pin, an existing pinned
// folder whose working tree differs from the pin.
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

} // namespace Tarvelo::SwiftletClone
