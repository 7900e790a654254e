// The deployer contract and the registry that maps each deployment type to
// its deployer.
//
// A deployer deploys one project to one deployment inside the running
// "Project Deploy" task, on that task's thread, reading only the snapshots
// it is given. deploy() never throws. It answers true on success and leaves
// the task running; on failure it has written the line "Failure: " and a
// message naming the cause, ended the task with a failed result (so
// BackgroundTask::runningTasks() no longer lists it) and answers false.
//
// Types register their deployer at start-up (normally from their area's
// registration function); a type without one is reported as not available.
//
// Thread safety: deploy() runs on the task's thread. The registry may be
// read and changed from any thread (one lock).
#pragma once

#include "deploy/DeploymentSnapshot.h"
#include "store/DeploymentType.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace Tarvelo {

// A deployment refused or failed for a reason the deployment itself names
// (a missing setting, an invalid name, a failed check); what() is the
// message task lines show after "Failure: ".
class DeploymentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DeployerOfProjects {
public:
    virtual ~DeployerOfProjects() = default;
    virtual bool deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment,
                        const std::string& taskName, const std::string& taskPrefix) = 0;

    // The deployment's own deploy action (from its editor), in a task that
    // deploys nothing else: the same work, but a deployer may end the task
    // itself on success with a value its editor reads from the result. The
    // default is deploy().
    virtual bool deployInOwnTask(const ProjectSnapshot& project, const DeploymentSnapshot& deployment,
                                 const std::string& taskName, const std::string& taskPrefix) {
        return deploy(project, deployment, taskName, taskPrefix);
    }
};

namespace DeployerRegistry {

// Makes `deployer` the one for the type (replacing an earlier one); nullptr
// removes it.
void registerDeployer(DeploymentType type, std::shared_ptr<DeployerOfProjects> deployer);
// The deployer registered for the type, or null.
std::shared_ptr<DeployerOfProjects> deployer(DeploymentType type);

} // namespace DeployerRegistry

// The failure ending of a deployer: writes "Failure: " + message, ends the
// task with a failed result carrying a DeploymentError of the message, and answers
// false, so a deployer can `return failDeployment(...)`.
bool failDeployment(const std::string& message, const std::string& taskName, const std::string& taskPrefix);
// The same with a caught error: the line shows the error's printed form. An
// outside command ended or refused at quit (ShellCommand::endAllAtQuit)
// fails the deployment with deploymentCancelledAtQuit instead.
bool failDeployment(std::exception_ptr error, const std::string& taskName, const std::string& taskPrefix);

// The failure of a deployment that the application's quit cut short.
inline constexpr const char* deploymentCancelledAtQuit =
    "The deployment was cancelled because the application is quitting.";

// The description of a deployment to cloud machines that the editor's tiles
// show: "<kind> deployment to N instance[s].\nRegion: R\nCredentials: C",
// R and C being the settings' "region" and "credential" texts ("none" where
// there is no text).
std::string instancesDeploymentDescription(const std::string& kind, size_t instanceCount,
                                           const TarveloLib::JSONObject& deploymentInfo);

} // namespace Tarvelo
