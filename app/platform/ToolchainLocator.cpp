/*
 * Finds the Swift toolchain, either from the setting "swift.toolchain.directory" or, when that is
 * empty, from the swift found on a PATH text the caller passes, and words the message shown when
 * no swift can be run. The setting is declared with toolchainFolderProblem as its value check, so
 * both the settings check and toolchainSettingProblem reject a folder that is not a full path or
 * has no executable usr/bin/swift. The path helpers only work on text; isExecutableFile, realpath
 * and the stat in packageDescriptionLibrary are the calls that look at the disk.
 */
#include "platform/ToolchainLocator.h"

#include "TarveloLib/DisplayText.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo::ToolchainLocator {

namespace {

// Declared ahead so the setting's initializer can register it as the value check before its
// definition.
std::string toolchainFolderProblem(const std::string& folder);

} // namespace

const Settings::Key& toolchainDirectorySetting() {
    static const Settings::Key key = [] {
        Settings::Key declared{"swift.toolchain.directory", "", Settings::fileOrFolder};
        Settings::declareValueCheck(declared.name(), toolchainFolderProblem);
        return declared;
    }();
    return key;
}

const Settings::Key& swiftenvPathSetting() {
    static const Settings::Key key{"swift.swiftenv.path", "/usr/local/bin/swiftenv", Settings::fileOrFolder};
    return key;
}

void registerSettings() {
    toolchainDirectorySetting();
    swiftenvPathSetting();
}

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link to an executable counts; access with X_OK asks
    // whether this process may run it.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string withoutFinalSlashes(std::string path) {
    // A lone "/" is kept, so the root folder never becomes "".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The usr/bin folder of a toolchain folder written as a full path; "" for
// one that is not.
std::string binFolderOf(const std::string& folder) {
    if (folder.empty() || folder[0] != '/')
        return "";
    std::string bin = withoutFinalSlashes(folder);
    // "/opt/swift/" gives "/opt/swift/usr/bin", and "/" gives "/usr/bin" without a doubled slash.
    bin += bin == "/" ? "usr/bin" : "/usr/bin";
    return bin;
}

// What a toolchain folder set by the user lacks; "" for one that serves
// (or none set).
std::string toolchainFolderProblem(const std::string& folder) {
    if (folder.empty())
        return "";
    const std::string bin = binFolderOf(folder);
    if (bin.empty())
        return "is not a full path (one that begins with / or ~)";
    return isExecutableFile(bin + "/swift") ? "" : "has no usr/bin/swift";
}

std::string parentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // "/usr/bin/swift" gives "/usr/bin", "/swift" gives "/", and "swift" (no slash) gives "".
    if (slash == std::string::npos || slash == 0)
        return slash == 0 ? "/" : "";
    return path.substr(0, slash);
}

} // namespace

std::string swiftOnPath(const std::string& pathText) {
    const char* home = std::getenv("HOME");
    size_t start = 0;
    // `<=` lets the entry after the last colon, and an empty PATH text, be visited once; "a::/b"
    // yields "a", "" and "/b", and only "/b" is searched.
    while (start <= pathText.size()) {
        size_t colon = pathText.find(':', start);
        if (colon == std::string::npos)
            colon = pathText.size();
        std::string folder = pathText.substr(start, colon - start);
        start = colon + 1;
        // Only "~" or "~/..." is replaced, and only while HOME is set and not empty; "~user" stays
        // relative and is skipped below.
        if (!folder.empty() && folder[0] == '~' && (folder.size() == 1 || folder[1] == '/') && home && *home)
            folder = std::string(home) + folder.substr(1);
        if (folder.empty() || folder[0] != '/')
            continue;
        std::string candidate = withoutFinalSlashes(folder);
        candidate += candidate == "/" ? "swift" : "/swift";
        if (isExecutableFile(candidate))
            return candidate;
    }
    return "";
}

std::string toolchainDirectory(const std::string& loginShellPath) {
    std::string configured = toolchainDirectorySetting().value();
    if (!configured.empty())
        return configured == "/" ? "" : withoutFinalSlashes(configured);
    std::string swift = swiftOnPath(loginShellPath);
    if (swift.empty())
        return "";
    char resolved[PATH_MAX];
    // When realpath fails, the path as found on PATH is used unresolved.
    if (::realpath(swift.c_str(), resolved))
        swift = resolved;
    // .../usr/bin/swift: up from "swift", "bin" and "usr".
    std::string directory = parentFolder(parentFolder(parentFolder(swift)));
    // For "/usr/bin/swift" the three steps up reach "/", which is answered as "".
    return directory == "/" ? "" : directory;
}

std::string configuredBinFolder() {
    const std::string bin = binFolderOf(toolchainDirectorySetting().value());
    // Checked on disk at each call, so a toolchain installed or removed later is seen without
    // restarting.
    return !bin.empty() && isExecutableFile(bin + "/swift") ? bin : "";
}

bool isSwiftMissing(const std::string& loginShellPath) {
    return configuredBinFolder().empty() && swiftOnPath(loginShellPath).empty();
}

std::optional<std::string> toolchainSettingProblem() {
    const std::string& name = toolchainDirectorySetting().name();
    const std::optional<std::string> written = Settings::writtenValue(name);
    // An unset or empty value is not a problem, matching toolchainFolderProblem, which accepts "".
    if (!written || written->empty())
        return std::nullopt;
    const std::string problem = Settings::valueProblem(name, *written);
    if (problem.empty())
        return std::nullopt;
    const std::string shown = TarveloLib::elidedForDisplay(*written);
    // The value is shortened for display and shown twice: once as what is set, once as the subject
    // of the problem, e.g. "~/nope has no usr/bin/swift".
    return "\"" + name + "\" is set to " + shown + " " + Settings::whereToSet() + ", and " + shown + " " + problem;
}

std::string missingSwiftMessage() {
    if (std::optional<std::string> problem = toolchainSettingProblem())
        return "No Swift toolchain was found: " + *problem +
               "; \"swift\" is not on the login shell's PATH either. Set it to the toolchain's folder (the folder "
               "holding usr/bin/swift), or remove it to use a swift on that PATH.";
    return "No Swift toolchain was found: \"swift\" is not on the login shell's PATH. Install Swift, or set "
           "\"" + toolchainDirectorySetting().name() +
           "\" " + Settings::whereToSet() + " to the toolchain's folder (the folder holding usr/bin/swift).";
}

std::string packageDescriptionLibrary(const std::string& toolchainDirectory, int generation) {
    std::string base = toolchainDirectory + "/usr/lib/swift/pm";
    std::string versioned = base + "/" + std::to_string(generation);
    struct stat status {};
    // stat only tests that the versioned path exists, of whatever kind; otherwise the unversioned
    // folder is returned without being checked.
    return ::stat(versioned.c_str(), &status) == 0 ? versioned : base;
}

std::string swiftenvPath() {
    return swiftenvPathSetting().value();
}

} // namespace Tarvelo::ToolchainLocator
