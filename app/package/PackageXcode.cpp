// The Xcode project actions: regeneration, and the integration of the Linux
// build ("buildlinux" and pbxtool).
#include "package/PackageBuilds.h"

#include "tasks/BackgroundTask.h"
#include "platform/ErrorSentence.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/DisplayText.h"
#include "TarveloLib/File.h"

#include <iostream>

namespace Tarvelo {

using namespace PackageTask;

void SwiftPackage::regenerateXcodeProject(const std::string& taskName, const std::string& taskPrefix) const {
    line("Regenerating Xcode Project\u2026", taskName, taskPrefix);
    try {
        ShellCommand::run("swift", {"package", "generate-xcodeproj"}, {}, true, false, folderPath(),
                          passOn(taskName, taskPrefix));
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
        // A new file is executable by its owner only; an existing one keeps
        // its permissions.
        TarveloLib::File script(folder + "/" + buildlinuxFileName);
        openProjectFileForWriting(script, TarveloLib::File::PermissionMode::ownerAll.rawValue);
        script.writeString("#!/bin/bash\n\nIMAGE_NAME=" + image + "\n");
        const std::string& resource = buildlinuxResource();
        script.write(std::vector<uint8_t>(resource.begin(), resource.end()));
        script.close();
    } catch (...) {
        BackgroundTask::reportFinished(TaskResult::failure(std::current_exception()), taskName, taskPrefix);
        return;
    }

    const std::string project = name() + ".xcodeproj";
    if (!TarveloLib::Dir(folder + "/" + project).exists())
        return;
    try {
        ShellCommand::run(pbxtoolPath(), {"integrate", project}, {}, true, false, folder,
                          passOn(taskName, taskPrefix));
    } catch (...) {
        BackgroundTask::reportFinished(TaskResult::failure(std::current_exception()), taskName, taskPrefix);
        return;
    }
    line("Success.", taskName, taskPrefix);
}

} // namespace Tarvelo
