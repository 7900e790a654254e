// The Xcode project actions: regeneration, and the integration of the Linux
// build ("buildlinux" and pbxtool).
#include "package/PackageBuilds.h"
#include "tasks/CallLimit.h"

#include "tasks/BackgroundTask.h"
#include "platform/ErrorSentence.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/DisplayText.h"
#include "TarveloLib/File.h"

#include <cerrno>
#include <iostream>
#include <optional>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo {

using namespace PackageTask;

namespace {

// How the build script this application writes begins; the image's name
// and a line end follow.
constexpr std::string_view buildScriptHead = "#!/bin/bash\n\nIMAGE_NAME=";

// Why the file at the script's path is not one this application wrote (a
// link, not a regular file, a script of the user's own); none when the name
// is free or holds a script that begins as the application's does.
std::optional<std::string> foreignBuildScript(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<std::string>("cannot be read");
    if (S_ISLNK(info.st_mode))
        return "is a link";
    if (!S_ISREG(info.st_mode))
        return "is not a regular file";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "cannot be read";
    std::string start(buildScriptHead.size(), '\0');
    size_t got = 0;
    while (got < start.size()) {
        const ssize_t count = ::read(fd, start.data() + got, start.size() - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += static_cast<size_t>(count);
    }
    ::close(fd);
    if (got == buildScriptHead.size() && start == buildScriptHead)
        return std::nullopt;
    return "is not the build script this application writes";
}

} // namespace

void SwiftPackage::regenerateXcodeProject(const std::string& taskName, const std::string& taskPrefix) const {
    line("Regenerating Xcode Project\u2026", taskName, taskPrefix);
    try {
        CallLimit::run(PackageBuildSettings::buildTimeLimit(), "swift package generate-xcodeproj",
                       CallLimit::slowMachineAdvice, "swift", {"package", "generate-xcodeproj"}, {}, false,
                       folderPath(), passOn(taskName, taskPrefix));
    } catch (...) {
        BackgroundTask::reportFinished(TaskResult::failure(std::current_exception()), taskName, taskPrefix);
        return;
    }
    line("Success.", taskName, taskPrefix);
}

void SwiftPackage::integrateXcodeProject(const std::string& taskName, const std::string& taskPrefix) const {
    line("Integrating Xcode Project\u2026", taskName, taskPrefix);
    const std::string& folder = folderPath();

    TarveloLib::Dir dependencies(folder + "/" + dependencyFolder(toolChain()));
    if (!dependencies.exists()) {
        try {
            dependencies.create(TarveloLib::File::PermissionMode::ownerAll |
                                TarveloLib::File::PermissionMode::groupReadExecute |
                                TarveloLib::File::PermissionMode::othersReadExecute);
        } catch (const std::exception& error) {
            std::cout << "Could not create " << dependencies.path() << ": " << errorDetails(std::current_exception())
                      << std::endl;
            // The integration goes on (the container run may still manage),
            // but the task says why the folder is missing.
            line(TarveloLib::elidedValuesForDisplay(failureSentence("Could not create " + dependencies.path(), error)),
                 taskName, taskPrefix);
        }
    }

    if (!runInDocker({"swift", "package", resolveSubcommand()}, taskName, taskPrefix))
        return;
    const std::string image = ensureBuildImage(taskName, taskPrefix);
    if (!stillRunning(taskName))
        return;

    try {
        const std::string scriptPath = folder + "/" + buildlinuxFileName;
        if (std::optional<std::string> why = foreignBuildScript(scriptPath)) {
            // The script of the user's own stays; the integration goes on.
            line("The project's " + TarveloLib::elidedForDisplay(scriptPath) + " " + *why +
                     ", so it is left as it is and the build script is not written.",
                 taskName, taskPrefix);
        } else {
            // A script that begins as the application's but was edited below
            // its head is the user's text: it is kept beside the script
            // before it is written over. A new file is executable by its
            // owner only; an existing one keeps its permissions.
            regenerateProjectFile(scriptPath, std::string(buildScriptHead) + image + "\n" + buildlinuxResource(),
                                  TarveloLib::File::PermissionMode::ownerAll.rawValue, taskName, taskPrefix);
        }
    } catch (...) {
        BackgroundTask::reportFinished(TaskResult::failure(std::current_exception()), taskName, taskPrefix);
        return;
    }

    const std::string project = name() + ".xcodeproj";
    if (!TarveloLib::Dir(folder + "/" + project).exists())
        return;
    try {
        CallLimit::run(PackageBuildSettings::buildTimeLimit(), "pbxtool integrate", CallLimit::slowMachineAdvice,
                       pbxtoolPath(), {"integrate", project}, {}, false, folder, passOn(taskName, taskPrefix));
    } catch (...) {
        BackgroundTask::reportFinished(TaskResult::failure(std::current_exception()), taskName, taskPrefix);
        return;
    }
    line("Success.", taskName, taskPrefix);
}

} // namespace Tarvelo
