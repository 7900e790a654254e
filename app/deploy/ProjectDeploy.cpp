/*
 * Runs a project's deployment as one background task. startProjectDeploy moves the snapshot and
 * build into a DeploymentWork and hands it to startDeploymentTask, which begins the task and runs
 * the work on the global queue. runProjectDeploy checks after the build, and after each deployer,
 * that the task is still among the running tasks, because a failing step ends the task itself. The
 * starter reports success only when the work answers true.
 */
#include "deploy/ProjectDeploy.h"

#include "deploy/DeployerOfProjects.h"
#include "platform/GlobalQueue.h"
#include "shell/IndexTree.h"
#include "shell/ShellSettings.h"
#include "store/DeploymentType.h"
#include "tasks/BackgroundTask.h"

#include "TarveloLib/TextUtilities.h"

namespace Tarvelo {

bool runProjectDeploy(const ProjectSnapshot& project, const ReleaseBuild& build, const std::string& taskName,
                      const std::string& taskPrefix) {
    // A task ended by the build or by a deployer is no longer listed, and this is how every later
    // check sees the failure.
    auto stillRunning = [&] { return BackgroundTask::runningTasks().contains(taskName); };
    if (build)
        build(taskName, taskPrefix);
    if (!stillRunning())
        return false;
    for (const DeploymentSnapshot& deployment : project.deployments) {
        if (!deployment.type)
            continue;
        const std::optional<DeploymentType> type = DeploymentType::fromRawValue(*deployment.type);
        if (!type)
            continue;
        // This stays false when the deployer threw or none is registered, so the check below
        // returns.
        bool succeeded = false;
        if (std::shared_ptr<DeployerOfProjects> deployer = DeployerRegistry::deployer(*type)) {
            try {
                succeeded = deployer->deploy(project, deployment, taskName, taskPrefix);
            } catch (...) {
                // The contract says deployers never throw; one that does still
                // fails the run instead of ending the task as a success.
                failDeployment(std::current_exception(), taskName, taskPrefix);
            }
            // Sent after the deployer ran or threw, before its result is looked at.
            AnalyticsAPI::call("/v2/project/deploy?type=" + TarveloLib::percentEncoded(*deployment.type));
        } else {
            failDeployment("Deploying to " + IndexTree::deploymentTitle(*type) + " is not available yet.",
                           taskName, taskPrefix);
        }
        if (!succeeded || !stillRunning()) {
            // A deployer that answered false without ending the task is ended here.
            if (stillRunning())
                failDeployment("The deployment to \"" + deployment.name + "\" failed.", taskName, taskPrefix);
            return false;
        }
    }
    BackgroundTask::reportProgress("Success.", false, taskName, taskPrefix);
    return true;
}

bool startProjectDeploy(ProjectSnapshot project, ReleaseBuild build,
                        const std::function<void(const std::string& message)>& refused) {
    // Read before the call, because the lambda below moves the snapshot away.
    const std::string prefix = project.folder;
    return startDeploymentTask(
        nullptr, prefix,
        [project = std::move(project), build = std::move(build)](const std::string& name, const std::string& prefix) {
            return runProjectDeploy(project, build, name, prefix);
        },
        refused);
}

bool startDeploymentTask(std::shared_ptr<BackgroundTaskDelegate> delegate, const std::string& prefix,
                         DeploymentWork work, const std::function<void(const std::string& message)>& refused) {
    if (!BackgroundTask::begin(std::move(delegate), projectDeployTaskName, prefix)) {
        if (refused)
            refused("Another deployment is running.");
        return false;
    }
    GlobalQueue::async([work = std::move(work), prefix] {
        const std::string name = projectDeployTaskName;
        bool succeeded = false;
        try {
            succeeded = work(name, prefix);
        } catch (...) {
            failDeployment(std::current_exception(), name, prefix);
            // The return skips the success report, since failDeployment has already ended the
            // task.
            return;
        }
        // A failed run has ended the task already: a second end posted now
        // could reach the next "Project Deploy" started meanwhile.
        if (succeeded)
            BackgroundTask::reportFinished(TaskResult::success(), name, prefix);
    });
    return true;
}

} // namespace Tarvelo
