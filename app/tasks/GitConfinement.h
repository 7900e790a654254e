// git kept to the one folder it was given.
//
// git looks for the repository it works on in its working folder (or the
// folder "-C" names) and, failing that, in every folder above it: a home
// folder kept in git, or the folder the application was started from, would
// answer for a folder that has no repository of its own, and its
// configuration (an address rewritten by "url.<base>.insteadOf", a
// "core.sshCommand") would decide what git reads and runs. The environment
// below stops the search at the folder itself.
//
// Thread safety: pure functions; call from any thread.
#pragma once

#include "tasks/ShellCommand.h"

#include <string>

namespace Tarvelo::GitConfinement {

// The extra environment of a git call on `folder`: GIT_CEILING_DIRECTORIES
// names the folder above the folder's real path (symbolic links resolved,
// as git compares them), so git looks for a repository in the folder itself
// and never above it. For a folder whose real path cannot be learned (a
// missing one) the folder above it as written is named.
ShellCommand::ExtraEnvironment confinedTo(const std::string& folder);

// The path with every symbolic link resolved, as git reports and compares
// folders; "" when it cannot be resolved (a missing path).
std::string realPathOf(const std::string& path);

} // namespace Tarvelo::GitConfinement
