/*
 * Keeps one registry of deployers by deployment type behind a mutex, builds the cloud-instance
 * description text, and turns a failure into the task's ending line and failed result.
 * registerDeployer and deployer take the same lock on a registry made on first use. The message
 * form of failDeployment wraps its text in a DeploymentError and passes it to the exception form,
 * which writes the progress line and then reports the finished task.
 */
#include "deploy/DeployerOfProjects.h"

#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"
#include "tasks/TaskResult.h"

#include <map>
#include <mutex>

namespace Tarvelo {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<DeploymentType::Case, std::shared_ptr<DeployerOfProjects>> deployers;
};

Registry& registry() {
    static auto* shared = new Registry();  // never destroyed: tasks may outlive main
    return *shared;
}

} // namespace

namespace DeployerRegistry {

void registerDeployer(DeploymentType type, std::shared_ptr<DeployerOfProjects> deployer) {
    Registry& shared = registry();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // A null deployer erases the entry, so deployer() then answers null for that type, as for a
    // type never registered.
    if (deployer)
        shared.deployers[type.value()] = std::move(deployer);
    else
        shared.deployers.erase(type.value());
}

std::shared_ptr<DeployerOfProjects> deployer(DeploymentType type) {
    Registry& shared = registry();
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto found = shared.deployers.find(type.value());
    // The shared_ptr is copied while the lock is held, so the caller keeps the deployer alive even
    // if it is replaced later.
    return found == shared.deployers.end() ? nullptr : found->second;
}

} // namespace DeployerRegistry

std::string instancesDeploymentDescription(const std::string& kind, size_t instanceCount,
                                           const TarveloLib::JSONObject& info) {
    // Example: kind "Ubuntu", count 1, no "region" text and credential "main" give "Ubuntu
    // deployment to 1 instance.\nRegion: none\nCredentials: main"; any count but 1 takes the
    // plural.
    return kind + " deployment to " + std::to_string(instanceCount) + " instance" + (instanceCount == 1 ? "" : "s") +
           ".\nRegion: " + TarveloLib::typedValue(info, "region", "none") +
           "\nCredentials: " + TarveloLib::typedValue(info, "credential", "none");
}

bool failDeployment(const std::string& message, const std::string& taskName, const std::string& taskPrefix) {
    return failDeployment(std::make_exception_ptr(DeploymentError(message)), taskName,
                          taskPrefix);
}

bool failDeployment(std::exception_ptr error, const std::string& taskName, const std::string& taskPrefix) {
    // An error from a command ended at quit is replaced, so the line and the result carry
    // deploymentCancelledAtQuit rather than the command's own error.
    if (ShellCommand::isEndedAtQuit(error))
        error = std::make_exception_ptr(DeploymentError(deploymentCancelledAtQuit));
    TaskResult result = TaskResult::failure(error);
    // The failure line is reported first and the finished result second; both show the same
    // result's errorDescription.
    BackgroundTask::reportProgress("Failure: " + result.errorDescription(), false, taskName, taskPrefix);
    BackgroundTask::reportFinished(std::move(result), taskName, taskPrefix);
    return false;
}

} // namespace Tarvelo
