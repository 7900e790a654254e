/*
 * Reads the RUN lines of an assembled build Dockerfile into package lists, commands and messages
 * for dropped commands, turns them into a shell script, and gathers a package's release-folder
 * files into the deployment facts JSON. readDockerfileRunLines is a small state machine: whether
 * the previous line ended in a backslash decides how the next line is read. dependencyScript joins
 * those parts. deploymentFacts adds the script only for toolchains other than 3.0 whose assembled
 * Dockerfile has text. projectNameClash compares a project's deployed name with the normalized
 * names of the deployment's other linked projects.
 */
#include "deploy/DeploymentFacts.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/DisplayText.h"

#include <algorithm>

namespace Tarvelo {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// A text shorter than the prefix compares unequal, so it simply answers false.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWithBackslash(const std::string& line) {
    return !line.empty() && line.back() == '\\';
}

// The line without a final "\" and the blanks around.
std::string withoutContinuation(std::string text) {
    // Only one final backslash is removed, then blanks on both ends; for example "  curl wget \"
    // becomes "curl wget", and an all-blank line gives "".
    if (endsWithBackslash(text))
        text.pop_back();
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Splits on spaces and tabs and drops empty pieces: " a\tb  " gives "a" and "b"; a blank text
// gives no words.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (true) {
        start = text.find_first_not_of(" \t", start);
        if (start == std::string::npos)
            break;
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end;
    }
    return result;
}

// An empty list counts as all valid, so a dependency's blank continuation line is never dropped;
// it is simply not added either.
bool allDebianNames(const std::string& names) {
    for (const std::string& word : words(names))
        if (!isDebianPackageName(word))
            return false;
    return true;
}

} // namespace

std::string releaseFolder(const std::string& projectFolder) {
    return projectFolder + "/.build_lin/release/";
}

DockerfileRunParts readDockerfileRunLines(const std::vector<DockerfileLine>& lines) {
    DockerfileRunParts parts;
    // What the previous line's final "\" continues.
    enum class Continued { nothing, packages, command, dropped } continued = Continued::nothing;
    std::string droppedCommand;  // the dependency command being dropped, with its continuation
    // The dependency of the continued command being collected, named in its message once the
    // command ends.
    std::string droppedFrom;

    // Each dropped command becomes one message naming its dependency; the command is shown as
    // collected, continuation lines and backslashes included.
    auto drop = [&](const std::string& dependency, const std::string& command) {
        parts.dropped.push_back("Skipped the command \"" + command + "\" of the dependency " + dependency +
                                ": only package installs are taken from dependencies.");
    };

    for (const DockerfileLine& line : lines) {
        // A line ending in a backslash makes the next line continue the current one, whatever that
        // next line holds.
        const bool continues = endsWithBackslash(line.text);
        const bool fromDependency = !line.dependency.empty();
        switch (continued) {
        // A continued package list: each line's names become a group of their own. A dependency
        // line with any invalid name is reported alone and left out, while the list still follows
        // its own backslash.
        case Continued::packages: {
            const std::string names = withoutContinuation(line.text);
            if (fromDependency && !allDebianNames(names)) {
                drop(line.dependency, names);
            } else if (!names.empty()) {
                parts.packages.push_back(names);
            }
            continued = continues ? Continued::packages : Continued::nothing;
            continue;
        }
        // A continuation of the project's own command is kept verbatim, backslash included, so the
        // shell joins it as written.
        case Continued::command:
            parts.commands.push_back(line.text);
            continued = continues ? Continued::command : Continued::nothing;
            continue;
        // A dropped dependency command collects each of its lines and is reported once, at the
        // line that no longer continues.
        case Continued::dropped:
            droppedCommand += "\n" + line.text;
            if (!continues) {
                drop(droppedFrom, droppedCommand);
                continued = Continued::nothing;
            }
            continue;
        case Continued::nothing: break;
        }
        // Only lines beginning with exactly "RUN " start anything; others are ignored unless they
        // continue a previous line. The match is case-sensitive and needs the single space.
        if (!startsWith(line.text, "RUN "))
            continue;
        std::string rest = line.text.substr(4);
        // The leading update is cut off in every case; when no install follows it, the text after
        // "&& " is all that becomes a command.
        if (startsWith(rest, "apt-get -y update && "))
            rest = rest.substr(std::string("apt-get -y update && ").size());
        // Example: "RUN apt-get install -y curl git \" adds the group "curl git" and makes the
        // next line continue the list.
        if (startsWith(rest, "apt-get install -y ")) {
            const std::string names = withoutContinuation(rest.substr(std::string("apt-get install -y ").size()));
            // A dependency's install with an invalid name is reported whole, yet the state still
            // follows its backslash, so its continued names are checked line by line.
            if (fromDependency && !allDebianNames(names)) {
                drop(line.dependency, rest);
                continued = continues ? Continued::packages : Continued::nothing;
                continue;
            }
            if (!names.empty())
                parts.packages.push_back(names);
            continued = continues ? Continued::packages : Continued::nothing;
            continue;
        }
        // Any other dependency command is dropped; a continued one is collected first so its
        // message holds all its lines.
        if (fromDependency) {
            if (continues) {
                droppedCommand = rest;
                droppedFrom = line.dependency;
                continued = Continued::dropped;
            } else {
                drop(line.dependency, rest);
            }
            continue;
        }
        // The project's own command keeps its text after "RUN ", trailing backslash included, as
        // the shell continuation.
        parts.commands.push_back(rest);
        continued = continues ? Continued::command : Continued::nothing;
    }
    // A dropped command still continued at the last line is reported here, since no line ended it.
    if (continued == Continued::dropped)
        drop(droppedFrom, droppedCommand);
    return parts;
}

// Flattens the groups in order: groups "curl git" and "jq" give the three names curl, git, jq.
std::vector<std::string> packageNames(const DockerfileRunParts& parts) {
    std::vector<std::string> names;
    for (const std::string& group : parts.packages)
        for (std::string& word : words(group))
            names.push_back(std::move(word));
    return names;
}

// The first line always updates the package index, and installs are appended only when there are
// package groups. Example: groups "curl" and "git jq", command "make" and ending "\n" give
// "apt-get update -yq && apt-get install -y curl git jq\nmake\n"; with no groups or commands the
// body is just the update line and the ending.
DependencyScript dependencyScript(const std::vector<DockerfileLine>& lines, const std::string& ending) {
    DockerfileRunParts parts = readDockerfileRunLines(lines);
    DependencyScript script;
    script.dropped = std::move(parts.dropped);
    std::string first = "apt-get update -yq";
    if (!parts.packages.empty()) {
        first += " && apt-get install -y";
        for (const std::string& names : parts.packages)
            first += " " + names;
    }
    script.body = first;
    for (const std::string& command : parts.commands)
        script.body += "\n" + command;
    script.body += ending;
    return script;
}

JSONObject deploymentFacts(const SwiftPackage& package, const std::string& ending) {
    const std::string folder = package.folderPath();
    const std::string release = releaseFolder(folder);
    std::vector<std::string> libraries;
    try {
        // Libraries are release-folder names ending in ".so" and longer than that suffix, stored
        // as full paths.
        TarveloLib::Dir(release).forEachEntry([&](const std::string& name) {
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
                libraries.push_back(release + name);
        });
    } catch (const std::exception&) {
        // A missing or unreadable release folder: the libraries found so far.
    }
    // Sorted so the facts do not depend on the order the folder lists its entries.
    std::sort(libraries.begin(), libraries.end());
    const std::string executable = package.executableName();

    JSONArray libraryValues;
    for (const std::string& library : libraries)
        libraryValues.emplace_back(library);
    // allFiles copies the libraries and appends the executable's bare name, so the executable
    // comes last and, unlike the libraries, not as a full path.
    JSONArray allFiles = libraryValues;
    allFiles.emplace_back(executable);

    JSONObject facts;
    facts.set("allFiles", JSONValue(std::move(allFiles)));
    facts.set("libraries", JSONValue(std::move(libraryValues)));
    facts.set("executables", JSONValue(JSONArray{JSONValue(executable)}));
    facts.set("projectName", JSONValue(package.normalizedName()));
    facts.set("projectRoot", JSONValue(folder));

    // Toolchain 3.0 gets no remotePreCommands key, nor does a package whose assembled Dockerfile
    // has no text.
    if (package.toolChain() == ToolChainVersion::swift30)
        return facts;
    const DockerfileAssembly assembly = assembleDockerfile(package);
    if (!assembly.text)
        return facts;
    DependencyScript script = dependencyScript(assembly.lines, ending);
    facts.set("remotePreCommands", JSONValue(std::move(script.body)));
    // droppedPreCommands is set only when at least one command was dropped.
    if (!script.dropped.empty()) {
        JSONArray dropped;
        for (std::string& message : script.dropped)
            dropped.emplace_back(std::move(message));
        facts.set("droppedPreCommands", JSONValue(std::move(dropped)));
    }
    return facts;
}

namespace {

// Trailing slashes are trimmed but a lone "/" stays, so "/a/b//" and "/a/b" compare equal.
std::string withoutFinalSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

// The first clash found, in the deployment's project order, is the one named. The project itself
// is recognised by its folder, not its name, and linked projects without a stored name never
// clash.
std::string projectNameClash(const ProjectSnapshot& project, const std::string& deployedName,
                             const DeploymentSnapshot& deployment) {
    const std::string folder = withoutFinalSlashes(project.folder);
    for (const LinkedProject& other : deployment.projects) {
        if (other.name.empty() || withoutFinalSlashes(other.folder) == folder)
            continue;
        if (normalizedImageName(other.name) != deployedName)
            continue;
        using TarveloLib::elidedForDisplay;
        // A project without a name is shown by its folder.
        const std::string shown = project.name.empty() ? project.folder : project.name;
        return "The projects \"" + elidedForDisplay(shown) + "\" and \"" + elidedForDisplay(other.name) +
               "\" of the deployment \"" + elidedForDisplay(deployment.name) + "\" would both deploy as \"" +
               elidedForDisplay(deployedName) +
               "\" (one server folder, service and image), and the later one would replace the other. Rename "
               "one of the packages, or deploy it with a deployment of its own.";
    }
    // "" means no clash.
    return "";
}

// The Ubuntu facts end the script with autoremove; the EC2 ones below end it with a newline only.
JSONObject ubuntuBuildInfo(const SwiftPackage& package) {
    return deploymentFacts(package, ubuntuScriptEnding);
}

JSONObject ec2BuildInfo(const SwiftPackage& package) {
    return deploymentFacts(package, ec2ScriptEnding);
}

} // namespace Tarvelo
