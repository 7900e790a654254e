// The deployment facts of a package: what the remote deployment copies,
// which executable it runs as a service, the project's service name and the
// dependency script run on the server before the files arrive.
//
// The facts are a JSON object with these keys:
//   "allFiles"          libraries then executables (what is copied)
//   "libraries"         full paths of the release folder's "*.so" entries,
//                       sorted
//   "executables"       one name: the package's executable product (relative
//                       to the release folder)
//   "projectName"       the package's normalized name
//   "projectRoot"       the package's folder
//   "remotePreCommands" the dependency script body; absent for toolchain 3.0
//                       and for packages without Dockerfile additions
//   "droppedPreCommands" the dependency-supplied commands left out of the
//                       script, one text each naming its dependency (only
//                       when there are some)
//
// The script: every package that an "apt-get install -y" RUN line installs
// is merged into one "apt-get update -yq && apt-get install -y ..." first
// line (a package list continued with "\" stays part of it); other RUN bodies
// of the project's own lines become commands, their continuation lines kept
// as written. Lines that dependency checkouts supply are trusted only as
// installs of valid Debian package names; any other command of theirs is
// dropped (the project's own "QVDockerfile" is where a user adds one).
// Ending: "\napt -yq autoremove\n" (Ubuntu and Alibaba Cloud) or "\n" (EC2).
//
// Thread safety: pure functions of their inputs (the package builder lists
// the release folder and reads the package's Dockerfile parts); any thread.
#pragma once

#include "deploy/DeploymentSnapshot.h"
#include "package/PackageBuilds.h"
#include "package/SwiftPackage.h"

#include "TarveloLib/JSONValue.h"

#include <string>
#include <vector>

namespace Tarvelo {

inline constexpr const char* ubuntuScriptEnding = "\napt -yq autoremove\n";
inline constexpr const char* ec2ScriptEnding = "\n";

struct DependencyScript {
    std::string body;                  // with the ending
    std::vector<std::string> dropped;  // one message per dropped command
};

// The "RUN" lines of a build Dockerfile, read for a machine that installs
// the project itself: the package lists of "apt-get install -y" lines (with
// an optional leading "apt-get -y update && "; continued lists included),
// every other command of the project's own lines with its continuation
// lines as written, and a message for each command of a dependency that was
// left out (dependencies may only install valid Debian package names).
struct DockerfileRunParts {
    std::vector<std::string> packages;  // one text of blank-separated names per line
    std::vector<std::string> commands;
    std::vector<std::string> dropped;
};
DockerfileRunParts readDockerfileRunLines(const std::vector<DockerfileLine>& lines);
// The package names of the lists, one each, in order.
std::vector<std::string> packageNames(const DockerfileRunParts& parts);

// The script for the attributed Dockerfile lines.
DependencyScript dependencyScript(const std::vector<DockerfileLine>& lines, const std::string& ending);

// The facts of a package for its release folder (folder + "/.build_lin/release/").
TarveloLib::JSONObject deploymentFacts(const SwiftPackage& package, const std::string& ending);
TarveloLib::JSONObject ubuntuBuildInfo(const SwiftPackage& package);
TarveloLib::JSONObject ec2BuildInfo(const SwiftPackage& package);

// The refusal of a project whose deployed name (its facts' "projectName")
// another project of the deployment has too (normalizedImageName of its
// stored name), or "" when none has: the two would share one server folder,
// service unit and image, the later deploy replacing the other's. The
// project itself (the same folder) and projects without a stored name are
// left out. Checked before anything is written anywhere.
std::string projectNameClash(const ProjectSnapshot& project, const std::string& deployedName,
                             const DeploymentSnapshot& deployment);

// The release folder of a project folder, with its final "/".
std::string releaseFolder(const std::string& projectFolder);

} // namespace Tarvelo
