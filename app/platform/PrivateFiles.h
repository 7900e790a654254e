// Where the application keeps temporary copies of secrets and scratch files,
// and the sweep at start that removes what a killed run left behind.
//
// Private folders (TarveloLib::PrivateFolder, 0700, files 0600) are made in
// TMPDIR when it names a folder by an absolute path, otherwise in the support
// folder "~/Library/Tarvelo/TarveloDivozuved"; never under a fixed "/tmp"
// name. Their names are "QV-" + a purpose + "-" + six random characters.
//
// Temporary files written beside a target (TarveloLib::FileReplacement) have
// no name while they are written where the file system allows it; every
// temporary file and private folder is locked by its writer and recorded in
// the application's ownership journal ("ownership.journal" in the support
// folder, TarveloLib::OwnershipJournal) before it gets a name, and every
// write removes what ended writers left of its own target. sweepAtStart
// removes everything the journal names that ended runs left, wherever it
// lies (a key saved in a folder of the user's choice, a swiftlet's clone
// "<support folder>/swiftlets/<owner>/.<repository>.tmp-XXXXXX"), and what
// versions before the journal left, marked, in the folders of the
// application's own files: the support folder, the secrets file's and the
// user defaults' folders, "~/.aws", "~/.ssh" and the swiftlets' folders.
// Only what is recorded (or an earlier version's mark made before the
// journal began) and held by no living process is removed, whatever its age:
// a copy of a leftover (`cp -a`, `cp -r`) never is. The user is told what
// went, by the sweep at start and by a write's own sweep alike.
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
// the AWS tools installer ("awscli"), the empty working folder of a git call
// that needs no repository ("git"), the folder that holds the empty working
// folders of programs started without a folder of their own ("run",
// EmptyFolder.h).
inline constexpr const char* parametersPurpose = "parameters";
inline constexpr const char* stackPurpose = "stack";
inline constexpr const char* packagePurpose = "package";
inline constexpr const char* deployPurpose = "deploy";
inline constexpr const char* awsInstallerPurpose = "awscli";
inline constexpr const char* gitPurpose = "git";
inline constexpr const char* runPurpose = "run";

// A private folder for work on `target` beside it (same folder, so that what
// is made in it can be renamed over the target): ".<name>.tmp-XXXXXX", made
// with missing parents (0700). Throws like makeFolder.
TarveloLib::PrivateFolder makeFolderBeside(const std::string& target);

// The support folder ("~" expanded), where the application keeps its own
// files.
std::string supportFolder();

// The folder private folders are made in.
std::string base();

// The ownership journal's file: "ownership.journal" in the support folder.
std::string journalPath();

// Makes the support folder when it is missing (0700), uses its journal from
// now on, and has what a write's own sweep removes reported (reportRemoved).
// Called at start before anything is written. Never throws.
void startJournal();

// A new private folder "QV-<purpose>-XXXXXX" in base(). Throws
// TarveloLib::TarveloError (fileError) when it cannot be made.
TarveloLib::PrivateFolder makeFolder(const std::string& purpose);

// Tells the user (FileProblems) that a sweep removed the temporary copies at
// these paths, naming the first few; nothing when there are none.
void reportRemoved(const std::vector<std::string>& removed);

// Removes what ended runs left (above): everything the journal names, then
// earlier versions' marked private folders of every purpose in base() and
// temporary files in the folders named above; and reviews
// the damaged secrets-file copies (SecretStore::reviewDamagedCopies). The
// user is told (FileProblems) what went; answers what was removed.
std::vector<std::string> sweepAtStart(std::time_t now = std::time(nullptr));


} // namespace Tarvelo::PrivateFiles
