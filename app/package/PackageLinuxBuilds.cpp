// Linux builds in containers and the deployment image.
#include "package/PackageBuilds.h"
#include "tasks/CallLimit.h"

#include "package/Docker.h"
#include "tasks/BackgroundTask.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/File.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/UTF8Encoding.h"
#include "TarveloLib/TarveloError.h"

#include <stdexcept>
#include "TarveloLib/TextUtilities.h"

namespace Tarvelo {

using namespace PackageTask;

namespace {

// Creates the file when it is missing, with the text. A failure is told as
// a task line; the container run goes on and may still manage without it.
void createStateFile(const std::string& path, std::string_view text, const std::string& taskName,
                     const std::string& taskPrefix) {
    // An existing file is left as it stands, even empty or edited, so the container keeps its
    // resolved state from run to run. Any exception, including openProjectFileForWriting refusing
    // a link, FIFO or folder, becomes a task line without ending the task.
    try {
        TarveloLib::File file(path);
        if (file.exists())
            return;
        openProjectFileForWriting(file);
        // An empty text leaves a zero-length file, which is how the pins file starts.
        if (!text.empty())
            file.writeString(std::string(text));
        file.close();
    } catch (...) {
        line(errorText(std::current_exception()), taskName, taskPrefix);
    }
}

// Names that may stand bare in a Dockerfile line and a start command.
bool isPlainFileName(const std::string& name) {
    // A leading "." or "-" is refused; otherwise only ASCII letters, digits and ".", "_", "-", "+"
    // pass. For example, "My-App+2" passes, while "my app" fails on its blank and "bin/app" fails
    // on its slash.
    if (name.empty() || name.front() == '.' || name.front() == '-')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '+'))
            return false;
    return true;
}

} // namespace

// The answer is either the stock image with its tag or the bare buildImageName(), and callers tell
// the two apart by comparing with buildImageName(). The steps run in this order: skipped provider
// values are reported, an empty assembly falls back to stock, the Vapor settings are checked, and
// only then is the Dockerfile touched.
std::string SwiftPackage::ensureBuildImage(const std::string& taskName, const std::string& taskPrefix) const {
    DockerfileAssembly assembly = assembleDockerfile(*this);
    for (const std::string& message : assembly.skipped)
        line(message, taskName, taskPrefix);
    // There is no assembled text when there are no checkouts, when a file cannot be read, or when
    // nothing (no own fragment, dependency fragment or apt line) would be added to the stock
    // image.
    if (!assembly.text)
        return stockBuildImages(toolChain());
    if (webFramework() == WebFramework::vapor) {
        if (std::optional<std::string> problem = vaporAptSettingsProblem()) {
            // A failed build has ended the task; the callers see that.
            fail("Failure: ", std::make_exception_ptr(std::runtime_error(*problem)), taskName, taskPrefix);
            // The project's name comes back even on failure, so callers must check stillRunning
            // before using it.
            return buildImageName();
        }
    }

    // The project's Dockerfile carries the system packages the build needs:
    // when it cannot be written (or what stands at its name is not the
    // application's to replace), the build stops and says why rather than
    // going on in an image without them.
    const std::string path = folderPath() + "/" + buildDockerfileName;
    const std::string tag = buildImageName() + ":latest";
    std::shared_ptr<Docker> docker;
    try {
        // The refusal comes before the read, so a FIFO is never waited on and a link is never
        // followed.
        refuseNonRegularProjectFile(path);
        TarveloLib::File file(path);
        const bool existed = file.exists();
        std::string existing;
        if (existed) {
            const std::string bytes = TarveloLib::readRegularFile(path);
            existing = TarveloLib::UTF8Encoding::encodeBytes(bytes.data(), bytes.size());
        }
        docker = Docker::make();
        const bool listed = docker->hasImageWithNamed(tag);
        // All three must hold to skip the build. A deleted image with an unchanged Dockerfile is
        // still rebuilt, and a changed assembly is rewritten and rebuilt.
        if (existed && listed && existing == *assembly.text)
            return buildImageName();
        regenerateProjectFile(path, *assembly.text, 0644, taskName, taskPrefix);
    } catch (...) {
        // The callers see the ended task and go no further.
        fail("Failure: ", std::current_exception(), taskName, taskPrefix);
        return buildImageName();
    }
    // A failed build has ended the task; the callers see that.
    docker->buildImage(path, tag, folderPath(), taskName, taskPrefix);
    return buildImageName();
}

std::pair<std::vector<std::string>, std::string> SwiftPackage::dockerRunArguments(
    const std::vector<std::string>& command, const std::string& taskName, const std::string& taskPrefix,
    const std::vector<std::string>& extraArguments) const {
    // When the image step has ended the task, the arguments come back empty and must not be run.
    const std::string image = ensureBuildImage(taskName, taskPrefix);
    if (!stillRunning(taskName))
        return {{}, image};  // the image step has ended the task
    const std::string& folder = folderPath();
    // Both files must exist before mounting: with --volume, docker creates a missing host path as
    // a folder. The resolved file starts as initialResolvedText.
    createStateFile(folder + "/" + linuxPinsFileName, "", taskName, taskPrefix);
    createStateFile(folder + "/" + linuxResolvedFileName, initialResolvedText, taskName, taskPrefix);

    // The Linux state is mounted over the container's ".build", "Packages", "Package.pins" and
    // "Package.resolved", keeping it apart from a local build's. Docker options come first, then
    // extraArguments, the image and the command. Anything after the image goes to the container's
    // command, so the extra arguments must stay before it.
    std::vector<std::string> arguments{
        "run",
        "--volume=" + folder + ":/tarvelobuild",
        "--volume=" + folder + "/" + linuxPackagesFolderName + ":/tarvelobuild/Packages",
        "--volume=" + folder + "/" + linuxBuildFolderName + ":/tarvelobuild/.build",
        "--volume=" + folder + "/" + linuxPinsFileName + ":/tarvelobuild/Package.pins",
        "--volume=" + folder + "/" + linuxResolvedFileName + ":/tarvelobuild/Package.resolved",
        "--workdir=/tarvelobuild",
        "--rm",
    };
    // The project's own image exists only here: never fetched from a
    // registry, where someone else may own the name.
    if (image == buildImageName())
        arguments.push_back("--pull=never");
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    arguments.push_back(image);
    arguments.insert(arguments.end(), command.begin(), command.end());
    return {arguments, image};
}

bool SwiftPackage::runInDocker(const std::vector<std::string>& command, const std::string& taskName,
                               const std::string& taskPrefix) const {
    // The colon check comes only after the image step, so a failed image step has already ended
    // the task and the check is skipped.
    auto [arguments, image] = dockerRunArguments(command, taskName, taskPrefix);
    if (!stillRunning(taskName))
        return false;
    if (folderPath().find(':') != std::string::npos) {
        // A colon would end the folder inside a volume argument.
        fail("Failed: ",
             std::make_exception_ptr(TarveloLib::TarveloError::fileError(
                 -1, "The project folder " + folderPath() +
                         " contains a colon and cannot be mounted: docker reads a colon as the end of the folder's "
                         "path. Move or rename the folder so that its path holds no colon.")),
             taskName, taskPrefix);
        return false;
    }
    line("Using image " + image, taskName, taskPrefix);
    try {
        // The time limit is Docker's build limit, not the local one. docker runs with the project
        // folder as its working folder, and its output goes to the task line by line.
        CallLimit::run(Docker::buildTimeLimit(), "docker run", CallLimit::slowMachineAdvice, "docker", arguments, {},
                       false, folderPath(), passOn(taskName, taskPrefix));
        return true;
    } catch (...) {
        fail("Failed: ", std::current_exception(), taskName, taskPrefix);
        return false;
    }
}

void SwiftPackage::buildLinux(const std::string& taskName, const std::string& taskPrefix) const {
    line("Starting Linux build of " + folderPath(), taskName, taskPrefix);
    line("Beginning SPM package update\u2026", taskName, taskPrefix);
    // A failed update ends the task, and the build is never started.
    if (!runInDocker({"swift", "package", "update"}, taskName, taskPrefix))
        return;
    line("Beginning swift build\u2026", taskName, taskPrefix);
    if (runInDocker({"swift", "build", "-Xswiftc", "-DDEBUG"}, taskName, taskPrefix))
        line("Success.", taskName, taskPrefix);
}

void SwiftPackage::buildLinuxRelease(const std::string& taskName, const std::string& taskPrefix) const {
    line("Starting Linux release build of " + folderPath(), taskName, taskPrefix);
    line("Beginning swift build\u2026", taskName, taskPrefix);
    if (runInDocker({"swift", "build", "-c", "release", "-Xswiftc", "-DDEPLOY", "-Xswiftc", "-DRELEASE"}, taskName,
                    taskPrefix))
        line("Success.", taskName, taskPrefix);
}

std::exception_ptr SwiftPackage::cleanLinuxSteps(const std::string& taskName, const std::string& taskPrefix) const {
    line("Cleaning Linux project\u2026", taskName, taskPrefix);
    // The checkouts folder is removed first, then the whole Linux build folder, then both state
    // files. "-f" keeps missing files from being an error.
    const std::string dependencies =
        toolChain() == ToolChainVersion::swift30 ? "./.packages_lin" : "./.build_lin/checkouts";
    const std::vector<std::vector<std::string>> removals{
        {"-rf", dependencies},
        {"-rf", "./.build_lin"},
        {"-f", ".package_lin.resolved", ".package_lin.pins"},
    };
    // The first failing rm stops the later ones. Its error is returned after its line is written,
    // and the task is left for the caller to end.
    for (const std::vector<std::string>& arguments : removals) {
        try {
            CallLimit::run(PackageBuildSettings::buildTimeLimit(), "rm", CallLimit::slowMachineAdvice, "rm", arguments,
                           {}, false, folderPath(), passOn(taskName, taskPrefix));
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            line("Failed: " + errorText(error), taskName, taskPrefix);
            return error;
        }
    }
    return nullptr;
}

void SwiftPackage::cleanLinux(const std::string& taskName, const std::string& taskPrefix) const {
    // Only here is the task ended with the failure returned by the steps.
    if (std::exception_ptr error = cleanLinuxSteps(taskName, taskPrefix)) {
        BackgroundTask::reportFinished(TaskResult::failure(error), taskName, taskPrefix);
        return;
    }
    line("Success.", taskName, taskPrefix);
}

void SwiftPackage::buildDeploymentImage(const std::string& taskName, const std::string& taskPrefix) const {
    // The release build produces the ".build_lin/release" binaries that the COPY lines take, so it
    // must succeed first.
    buildLinuxRelease(taskName, taskPrefix);
    if (!stillRunning(taskName))
        return;
    const std::string& folder = folderPath();
    line("Starting Linux image build of " + folder, taskName, taskPrefix);

    const std::string tag = buildImageName() + ":deploy";
    // When the Dockerfile and the "latest" image are unchanged, this returns without building.
    const std::string base = ensureBuildImage(taskName, taskPrefix);
    if (!stillRunning(taskName))
        return;
    // The project's image has the tag "latest"; the stock image has its own.
    const std::string from = base == buildImageName() ? base + ":latest" : base;
    const std::string executable = executableName();
    // For example, normalizedName "my_app" gives "/tarvelo-deployed/my_app/". The trailing slash
    // makes COPY put files inside that folder.
    const std::string deployed = "/tarvelo-deployed/" + normalizedName() + "/";

    try {
        // The check runs before anything is written, because the name stands bare in COPY and in
        // the CMD "./<name>".
        if (!isPlainFileName(executable))
            throw TarveloLib::TarveloError::fileError(
                -1, "The executable name \"" + executable + "\" cannot be used in the deployment image.");
        const std::string path = folder + "/" + deployDockerfileName;

        std::vector<std::string> lines{
            "FROM " + from,
            "COPY .build_lin/release/" + executable + " " + deployed,
        };
        bool hasLibraries = false;
        // Any ".so" entry adds a single wildcard COPY line for all shared libraries.
        TarveloLib::Dir(folder + "/.build_lin/release/").forEachEntry([&](const std::string& name) {
            if (TarveloLib::endsWithText(name, ".so"))
                hasLibraries = true;
        });
        if (hasLibraries)
            lines.push_back("COPY .build_lin/release/*.so " + deployed);
        // Only folders present in the project are added, each copied to the same name under the
        // deployment folder.
        for (const char* content : {"httpdocs", "webroot", "templates", "config"}) {
            if (TarveloLib::Dir(folder + "/" + content).exists()) {
                line(std::string("Adding ") + content + "\u2026", taskName, taskPrefix);
                lines.push_back(std::string("COPY ") + content + " " + deployed + content);
            }
        }
        lines.push_back("RUN rm -rf /var/lib/apt/lists/*");
        lines.push_back("WORKDIR " + deployed);
        lines.push_back("CMD [\"./" + executable + "\"]");

        // The lines are joined with LF and the text has no final line end.
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i)
            text += (i == 0 ? "" : "\n") + lines[i];
        // A hand-edited deployment Dockerfile is kept as a ".orig" copy before the new text
        // replaces it.
        regenerateProjectFile(path, text, 0644, taskName, taskPrefix);
    } catch (...) {
        fail("Failed: ", std::current_exception(), taskName, taskPrefix);
        return;
    }
    // The Dockerfile is named relative to the build context, which is the project folder, so paths
    // such as ".build_lin/release/" resolve inside it.
    Docker::make()->buildImage(deployDockerfileName, tag, folder, taskName, taskPrefix);
}

} // namespace Tarvelo
