// Where the application keeps temporary copies of secrets and scratch files,
// and the sweep at start that removes what a killed run left behind.
//
// Private folders (TarveloLib::PrivateFolder, 0700, files 0600) are made in
// TMPDIR when it names a folder by an absolute path, otherwise in the support
// folder "~/Library/Tarvelo/TarveloDivozuved"; never under a fixed "/tmp"
// name. Their names are "QV-" + a purpose + "-" + six random characters.
//
// Temporary files written beside a target (TarveloLib::FileReplacement) have
// no name while they are written where the file system allows it; named ones
// are marked and locked, and every write removes what ended writers left of
// its own target. sweepAtStart also sweeps the folders of the application's
// own secret-holding files: the support folder, the secrets file's and the
// user defaults' folders, "~/.aws" and "~/.ssh". A swiftlet's clone is made in
// a private folder beside its final place ("<support
// folder>/swiftlets/<owner>/.<repository>.tmp-XXXXXX", so it can be renamed
// into place); sweepAtStart sweeps those too. Only what carries the
// application's mark and is held by no living process is removed, whatever
// its age (see TarveloLib::PrivateFolder and FileReplacement.h).
//
// Thread safety: every function may be called from any thread.
#pragma once

#include "TarveloLib/PrivateFolder.h"

#include <ctime>
#include <string>
#include <vector>

namespace Tarvelo::PrivateFiles {

// The purposes in use: stack parameters ("parameters"), the CloudFormation
// deployer's template and parameters ("stack"), manifest copies ("package"),
// the remote deployment's dependency script ("deploy"), the staging copy of
// the AWS tools installer ("awscli").
inline constexpr const char* parametersPurpose = "parameters";
inline constexpr const char* stackPurpose = "stack";
inline constexpr const char* packagePurpose = "package";
inline constexpr const char* deployPurpose = "deploy";
inline constexpr const char* awsInstallerPurpose = "awscli";

// A private folder for work on `target` beside it (same folder, so that what
// is made in it can be renamed over the target): ".<name>.tmp-XXXXXX", made
// with missing parents (0700). Throws like makeFolder.
TarveloLib::PrivateFolder makeFolderBeside(const std::string& target);

// The folder private folders are made in.
std::string base();

// A new private folder "QV-<purpose>-XXXXXX" in base(). Throws
// TarveloLib::TarveloError (fileError) when it cannot be made.
TarveloLib::PrivateFolder makeFolder(const std::string& purpose);

// Tells the user (FileProblems) that a sweep removed the temporary copies at
// these paths, naming the first few; nothing when there are none.
void reportRemoved(const std::vector<std::string>& removed);

// Removes the private folders of every purpose that ended runs left in
// base() and their temporary files in the folders named above, and reviews
// the damaged secrets-file copies (SecretStore::reviewDamagedCopies). The
// user is told (FileProblems) what went; answers what was removed.
std::vector<std::string> sweepAtStart(std::time_t now = std::time(nullptr));


} // namespace Tarvelo::PrivateFiles
