// Filling a new project's folder after the new project dialog: cloning a
// template's or a typed repository, or running a template's command, as the
// work of a running background task.
//
// git and the template command get the project folder as their working
// folder; the process's working directory never changes. Addresses reach git
// after "--", so no address is read as an option.
//
// Thread safety: the works run on the task's thread and touch no store
// object; they hand back the loaded package.
#pragma once

#include "package/SwiftPackage.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tarvelo {

// The package loader the set-up and the editor use (loadPackage by default;
// tests may put another in).
using PackageLoaderFunction =
    std::function<std::unique_ptr<SwiftPackage>(const std::string& folder, ToolChainVersion toolChain)>;

namespace ProjectFolderSetup {

// Answers true when no swift can be run. An empty check asks the toolchain
// locator about the login shell's PATH.
using SwiftMissingCheck = std::function<bool()>;
// The check used when none is given: no "swift" on the login shell's PATH,
// asked again afresh before answering yes.
bool swiftMissingNow();

// The address followed by ".git" unless it already ends in ".git".
std::string addressWithSuffix(const std::string& address);
// "Cloning Repository " + the last path component of the address as written.
std::string cloneTaskName(const std::string& address);
// "Creating Template " + the template's name.
std::string templateTaskName(const std::string& templateName);

// "The directory was not a SPM package.\nThe repository was cloned to <F>.\n
// Create a new SPM library or exe project there."
std::string notAPackageLine(const std::string& folder);
inline constexpr const char* importNotAPackageMessage =
    "The directory was not a SPM package.\nCreate a new SPM library or exe project there.";

// Clones the repository at `address` (already with its suffix) into the
// folder ("git clone --progress -- <address> ." in the folder, output into
// the task), removes the "origin" remote when asked (template clones), then
// loads the package with the 4.2.1 toolchain. A package: the task ends with
// success and the package is returned. No package: the not-a-package line,
// a failed task (NoBiggie), nullptr. An error (also an address that is not an
// https, ssh, git or file URL): the failed command's own words as they
// were written (git's lines), then "git clone failed: " and the error's
// sentence, then a failed task carrying that sentence (the error itself when
// no command failed), nullptr. No swift to load the package with
// (after the clone): the missing-toolchain message naming the setting, a
// failed task, nullptr.
std::unique_ptr<SwiftPackage> cloneRepository(const std::string& folder, const std::string& address,
                                              bool removeOrigin, const std::string& taskName,
                                              const std::string& taskPrefix, const PackageLoaderFunction& loader,
                                              const SwiftMissingCheck& swiftMissing = {});

// Runs the template's command words in the folder, then as cloneRepository
// after the clone. Without swift nothing runs: the missing-toolchain message
// and a failed task (the commands are swift's, and the load needs it too).
std::unique_ptr<SwiftPackage> runTemplateCommand(const std::string& folder, const std::vector<std::string>& command,
                                                 const std::string& taskName, const std::string& taskPrefix,
                                                 const PackageLoaderFunction& loader,
                                                 const SwiftMissingCheck& swiftMissing = {});

} // namespace ProjectFolderSetup
} // namespace Tarvelo
