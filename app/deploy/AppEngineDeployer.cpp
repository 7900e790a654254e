/*
 * Deploys a Swift package to Google App Engine. The deployment's project id and region are
 * checked, the package is loaded, and its image is built, tagged for the container registry,
 * pushed, and deployed with "gcloud app deploy". Each failure is turned into a DeploymentError and
 * ends the task through failDeployment, whose result deploy returns. Registration adds the App
 * Engine and Ubuntu deployers and the functions that describe each kind of deployment.
 */
#include "deploy/AppEngineDeployer.h"

#include "deploy/DeploymentFacts.h"
#include "deploy/GoogleCloud.h"
#include "deploy/UbuntuDeployer.h"
#include "package/PackageLoader.h"
#include "package/ToolChainVersion.h"
#include "store/DeploymentConfiguration.h"
#include "store/DeploymentType.h"
#include "store/Entities.h"
#include "tasks/BackgroundTask.h"
#include "package/Docker.h"
#include "tasks/CallLimit.h"
#include "tasks/ShellCommand.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/File.h"

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo {

namespace {

const std::string ellipsis = "\u2026";

bool fail(const std::string& message, const std::string& taskName, const std::string& taskPrefix) {
    // The message is wrapped as a DeploymentError so that every failure takes the same
    // failDeployment path.
    return failDeployment(std::make_exception_ptr(GoogleCloud::DeploymentError(message)), taskName, taskPrefix);
}

// Writes the App Engine description of a custom runtime unless the folder
// has its own; failures are of no consequence.
void writeAppYamlIfMissing(const std::string& folder) {
    const std::string path = folder + "/app.yaml";
    // O_EXCL makes the open fail when app.yaml already exists, so an existing file is never
    // overwritten. O_CLOEXEC keeps the descriptor out of the docker and gcloud child processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd < 0)
        return;
    const std::string text = "runtime: custom\nenv: flex\n";
    // A short or failed write is ignored, as the comment above the function allows.
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

} // namespace

std::string AppEngineDeployerOfProjects::remoteImageName(const std::string& projectId, const SwiftPackage& package) {
    // For example, project "my-proj" and package "myapp" give "<registry
    // host>/my-proj/myapp:deploy".
    return GoogleCloud::containerRegistryHost().value() + "/" + projectId + "/" + package.normalizedName() +
           ":deploy";
}

bool AppEngineDeployerOfProjects::deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment,
                                         const std::string& taskName, const std::string& taskPrefix) {
    auto say = [&](const std::string& text) { BackgroundTask::reportProgress(text, false, taskName, taskPrefix); };
    const auto* projectId = deployment.info.findString("gcloudAppProjectId");
    const auto* region = deployment.info.findString("gcloudAppRegion");
    const std::string named = "The deployment \"" + deployment.name + "\"";
    // Missing or empty values are reported before invalid ones, each naming the deployment.
    if (projectId == nullptr || projectId->empty())
        return fail(named + " names no Google Cloud project id.", taskName, taskPrefix);
    if (region == nullptr || region->empty())
        return fail(named + " names no App Engine region.", taskName, taskPrefix);
    if (!GoogleCloud::isValidProjectId(*projectId))
        return fail("\"" + TarveloLib::elidedForDisplay(*projectId) + "\" is not a Google Cloud project id.", taskName,
                    taskPrefix);
    if (!GoogleCloud::isValidRegion(*region))
        return fail("\"" + TarveloLib::elidedForDisplay(*region) + "\" is not an App Engine region.", taskName,
                    taskPrefix);
    if (project.folder.empty())
        return fail("The project has no folder.", taskName, taskPrefix);

    std::unique_ptr<SwiftPackage> package;
    try {
        // A project without a tool chain builds with the default version.
        const ToolChainVersion toolChain =
            project.toolChain ? toolChainVersion(*project.toolChain) : ToolChainVersion::defaultVersion;
        package = loadPackage(project.folder, toolChain);
    } catch (...) {
        // Any exception from loading is turned into a deployment failure naming the folder.
        return fail("The package in " + project.folder +
                        " could not be loaded: " + TaskResult::failure(std::current_exception()).errorDescription(),
                    taskName, taskPrefix);
    }
    // An empty result without an exception means the folder has no Package.swift.
    if (!package)
        return fail("There is no Package.swift in " + project.folder + ".", taskName, taskPrefix);
    // Two projects of one name would push one image over the other.
    if (const std::string clash = projectNameClash(project, package->normalizedName(), deployment); !clash.empty())
        return fail(clash, taskName, taskPrefix);

    const std::string id = *projectId;
    say("Building " + id + ellipsis);
    package->buildDeploymentImage(taskName, taskPrefix);
    // A failed build ends the task itself, so a task that is no longer running means the
    // deployment stops here with false.
    if (!BackgroundTask::runningTasks().contains(taskName))
        return false;  // the image build failed and ended the task

    say("Deploying " + id + ellipsis);
    // Written before the commands run, since "gcloud app deploy" reads app.yaml from the project
    // folder.
    writeAppYamlIfMissing(project.folder);
    const std::string local = package->buildImageName() + ":deploy";
    const std::string remote = remoteImageName(id, *package);
    // Command output is passed on piece by piece as progress, with the flag set true, unlike the
    // say messages.
    const ShellCommand::OutputHandler passOn = [&](const std::string& piece) {
        BackgroundTask::reportProgress(piece, true, taskName, taskPrefix);
    };
    // Given no file, "gcloud app deploy" deploys the "app.yaml" of its working
    // folder: every command of the deployment runs in the project folder,
    // where that file was written above.
    try {
        // An exception from any of the three commands skips the rest and ends the deployment in
        // the catch below.
        CallLimit::run(Docker::callTimeLimit(), "docker tag", CallLimit::slowMachineAdvice, "docker",
                       {"tag", local, remote}, {}, false, project.folder, passOn);
        say("Pushing image" + ellipsis);
        CallLimit::run(GoogleCloud::uploadTimeLimit(), "gcloud docker push", CallLimit::networkAdvice, "gcloud",
                       {"docker", "--", "push", remote}, {}, false, project.folder, passOn);
        say("Deploying image" + ellipsis);
        CallLimit::run(GoogleCloud::uploadTimeLimit(), "gcloud app deploy", CallLimit::networkAdvice, "gcloud",
                       {"app", "deploy", "-q", "--project=" + id, "--image-url", remote}, {}, false, project.folder,
                       passOn);
    } catch (...) {
        return failDeployment(std::current_exception(), taskName, taskPrefix);
    }
    // The reported address is the project id under the App Engine preview domain.
    say("Deployed http://" + id + "." + GoogleCloud::appEnginePreviewDomain().value());
    return true;
}

std::string appEngineDeploymentDescription(const TarveloLib::JSONObject& info) {
    const auto* projectId = info.findString("gcloudAppProjectId");
    const auto* region = info.findString("gcloudAppRegion");
    // If either value is missing, the deployment counts as unconfigured.
    if (!projectId || !region)
        return "Not configured.";
    return "Google AppEngine deployment.\nRegion: " + *region + "\nProject ID: " + *projectId;
}

void registerGoogleAndUbuntuDeployers() {
    DeployerRegistry::registerDeployer(DeploymentType::appEngine, std::make_shared<AppEngineDeployerOfProjects>());
    DeployerRegistry::registerDeployer(DeploymentType::ubuntu, std::make_shared<UbuntuDeployerOfProjects>());
    // Describers are keyed by each deployment type's storyboard name.
    registerDeploymentDescriber(DeploymentType(DeploymentType::appEngine).configuration()->storyboardName(),
                                [](const DeploymentItem& deployment) {
                                    return appEngineDeploymentDescription(deployment.deploymentInfo());
                                });
    registerDeploymentDescriber(DeploymentType(DeploymentType::ubuntu).configuration()->storyboardName(),
                                [](const DeploymentItem& deployment) {
                                    return ubuntuDeploymentDescription(deployment.deploymentInfo());
                                });
}

} // namespace Tarvelo
