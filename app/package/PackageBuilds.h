// Docker images, Linux builds in containers, the deployment image, local
// builds, tests and runs, and the Xcode project actions of a package (the
// SwiftPackage members in the block "Docker images, Linux and local builds,
// Xcode actions").
//
// Names. normalizedName: the package name lower-cased, every character
// outside [a-z0-9._-] (blanks included) replaced by "_", one "_" per
// character, then shaped into a valid Docker repository component (runs of
// separators other than ".", "_", "__" or dashes become "_", separators at
// the ends go). An empty result is "package" for a name of ASCII characters
// only, and "package-" + 16 hex digits (the 64-bit FNV-1a hash of the name's
// UTF-8 bytes) for any other name (all Cyrillic, CJK or emoji), so such
// names do not all meet in one server folder, unit and image. buildImageName:
// "tarveloassistant/" + normalizedName; the build image has the tag
// "latest", the deployment image the tag "deploy".
//
// Images. Containers run the project's build image (when dockerfileText
// gives a text) with "--pull=never", so a missing local image is never
// fetched from a registry, or otherwise the stock build image of the
// package's toolchain with its tag ("wendlow/tarveloassistant:4.2.1").
// Image checks compare the exact "repository:tag".
//
// Commands. Every outside program runs through the shell command runner
// with its working folder as an argument and each argument as one word; the
// container commands ("swift build -Xswiftc -DDEBUG", ...) are word lists.
// The process's working folder is never changed.
//
// Failures. A step that fails writes its line ("Failed: ", "Failure: " or
// "Error: " and the error) and ends the task with a failed result; the
// later steps see that at once (BackgroundTask::runningTasks) and stop, so
// nothing runs and no "Success." is written after a failure.
//
// Thread safety: the actions run on the task's thread and block it while the
// commands run; a package value is used by one thread at a time.
#pragma once

#include "package/SwiftPackage.h"
#include "platform/Settings.h"
#include "tasks/ShellCommand.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarveloLib/File.h"

namespace Tarvelo {

inline constexpr const char* buildDockerfileName = "QVDockerfile_build";
inline constexpr const char* deployDockerfileName = "QVDockerfile_deploy";
inline constexpr const char* dockerfileFragmentName = "QVDockerfile";
// The file name of the Linux build script written into a project folder.
inline constexpr const char* buildlinuxFileName = "buildlinux";

// The Linux build's state beside the package: its build folder, its
// dependency folder and the two files the container sees as the package's
// "Package.pins" and "Package.resolved".
inline constexpr const char* linuxBuildFolderName = ".build_lin";
inline constexpr const char* linuxPackagesFolderName = ".packages_lin";
inline constexpr const char* linuxPinsFileName = ".package_lin.pins";
inline constexpr const char* linuxResolvedFileName = ".package_lin.resolved";

// Every name the application's own builds write into a package folder, and
// nothing else: the state above, the mount points the container makes for it
// (".build", "Packages", "Package.pins", "Package.resolved": empty unless the
// package has its own), the build and deployment Dockerfiles and the
// "buildlinux" script. A check of the package's files against its commit
// leaves out exactly these, and only while git does not track them. The
// copies kept of a hand-edited Dockerfile or script ("<name>.orig",
// "<name>.orig-<UTC time>") are not among them: they hold the user's own
// text, which such a check must show, not hide.
struct PackageBuildOutput {
    const char* name;
    bool folder;
};
inline constexpr PackageBuildOutput packageBuildOutputs[] = {
    {linuxBuildFolderName, true},  {linuxPackagesFolderName, true}, {".build", true},
    {"Packages", true},            {linuxPinsFileName, false},      {linuxResolvedFileName, false},
    {"Package.pins", false},       {"Package.resolved", false},     {buildDockerfileName, false},
    {deployDockerfileName, false}, {buildlinuxFileName, false},
};

// The initial ".package_lin.resolved" (37 bytes, no line end).
inline constexpr std::string_view initialResolvedText = "{\"object\": {\"pins\": []}, \"version\":1}";

// Opens a file of the project folder for writing, emptied: an existing file
// keeps its permission bits, a new one gets `newFileMode` whatever the umask.
// Anything but a regular file at the path (a symbolic link, which is never
// followed, a FIFO, a device, a folder) is refused without being opened or
// waited for, with a sentence naming the file and what stands there; it is
// left as it is. Throws TarveloLib::TarveloError.
void openProjectFileForWriting(TarveloLib::File& file, std::uint16_t newFileMode = 0644);
// The same refusal alone: throws when something other than a regular file
// stands at the path; nothing there, or a regular file, passes.
void refuseNonRegularProjectFile(const std::string& path);

// Before `replacement` is written at `path`: keeps the text the regular
// file there holds, as the manifest writer does (SwiftPackage::writePackage):
// in "<name>.orig" while that name is free, else in a new
// "<name>.orig-<UTC time>" that replaces nothing, unless it is `replacement`
// itself, is kept there already or is the text the application last wrote
// at the path (rememberProjectFileText). Answers the copy made ("" when none
// was needed, or nothing regular stands there). Throws
// TarveloLib::TarveloError when the copy cannot be made.
std::string keepProjectFileText(const std::string& path, const std::string& replacement);
// Records the text just written at the path as the application's own.
// Never throws.
void rememberProjectFileText(const std::string& path, const std::string& text);
// Writes a project file the application regenerates whole (a Dockerfile,
// the "buildlinux" script) with `text`, as openProjectFileForWriting opens
// it (a new file gets `newFileMode`): the text it replaces is kept first
// (keepProjectFileText), a line of the task names the copy, and the text
// written is recorded as the application's own. Throws
// TarveloLib::TarveloError.
void regenerateProjectFile(const std::string& path, const std::string& text, std::uint16_t newFileMode,
                           const std::string& taskName, const std::string& taskPrefix);

// The compiled-in "buildlinux" script (the part after the IMAGE_NAME line).
const std::string& buildlinuxResource();

// The pbxtool program: the setting "pbxtool.path" when it is not empty,
// otherwise the folder of the running executable followed by "/pbxtool".
std::string pbxtoolPath();

namespace PackageBuildSettings {
// "package.framework.repository.host": the git host of the web frameworks.
const Settings::Key& frameworkRepositoryHost();
// "package.vapor.apt.host": the host of the Vapor apt repository.
const Settings::Key& vaporAptRepositoryHost();
// "package.vapor.apt.fingerprint": the fingerprint (40 hexadecimal digits)
// the Vapor repository's signing key must have.
const Settings::Key& vaporAptKeyFingerprint();
// "pbxtool.path": see pbxtoolPath().
const Settings::Key& pbxtoolPathSetting();
// "package.build.timeLimit" (seconds): the longest one step of a local
// build, test, clean or Xcode project action (swift, swiftenv, rm, pbxtool)
// may take; at that limit the tool is ended with its session and the
// failure names the call and the setting. (Steps run in a container have
// Docker::buildTimeLimit.)
const Settings::Key& buildTimeLimit();
} // namespace PackageBuildSettings

// The normalized form of a package name (see above).
std::string normalizedImageName(std::string_view packageName);

// Whether the text is a valid Debian package name: [a-z0-9][a-z0-9+.-]+.
bool isDebianPackageName(std::string_view text);

// The three Dockerfile lines (each ended by LF) that add the Vapor apt
// repository: the signing key is downloaded, checked against the
// fingerprint setting (the build fails when it differs or the setting is
// not a fingerprint), installed under /usr/share/keyrings and named by
// "signed-by".
std::string vaporAptSourceLines();
// Why the Vapor apt source cannot be trusted with the current settings (the
// text names the setting and what to put there); none when it can.
std::optional<std::string> vaporAptSettingsProblem();

// One line of an assembled Dockerfile and where it came from.
struct DockerfileLine {
    std::string text;  // without its line break
    // The dependency checkout (its folder name) whose "QVDockerfile" fragment
    // or manifest providers gave the line; "" for the project's own lines
    // (its "QVDockerfile", the stock "FROM", the framework's lines).
    std::string dependency;
};

// The build Dockerfile of a package and the provider values left out of it.
struct DockerfileAssembly {
    std::optional<std::string> text;
    // One message per left-out value, for the task's lines.
    std::vector<std::string> skipped;
    // The lines of text (any line break ends one), each with its origin.
    std::vector<DockerfileLine> lines;
};
DockerfileAssembly assembleDockerfile(const SwiftPackage& package);

// The folder of the Linux dependency checkouts, relative to the project
// folder: "./.packages_lin" for the toolchain 3.0, ".build_lin/checkouts"
// otherwise.
std::string dependencyFolder(ToolChainVersion toolChain);

// Passes command output on line by line, dropping the lines that begin with
// "Compile COpenSSL ". A line's start is held back only while it could still
// be such a line; flush() passes on what is held at the end.
class CompileLineFilter {
public:
    explicit CompileLineFilter(ShellCommand::OutputHandler next) : next_(std::move(next)) {}
    void operator()(const std::string& piece);
    void flush();

    static constexpr std::string_view droppedPrefix = "Compile COpenSSL ";

private:
    ShellCommand::OutputHandler next_;
    std::string held_;        // the start of a line not yet decided
    bool dropping_ = false;   // inside a dropped line
    bool passing_ = false;    // inside a line already passed on
};

// Task helpers of the actions.
namespace PackageTask {
void line(const std::string& text, const std::string& taskName, const std::string& taskPrefix);
ShellCommand::OutputHandler passOn(const std::string& taskName, const std::string& taskPrefix);
bool stillRunning(const std::string& taskName);
// Writes label + the error's text and ends the task with the failure.
void fail(const std::string& label, std::exception_ptr error, const std::string& taskName,
          const std::string& taskPrefix);
std::string errorText(const std::exception_ptr& error);
} // namespace PackageTask

} // namespace Tarvelo
