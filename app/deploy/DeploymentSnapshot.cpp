/*
 * Copies a project and its deployments into plain values and writes a deployment's settings back.
 * saveDeploymentInfo can be called from any thread: off the main thread it posts changeAndSave to
 * the main queue and waits on a shared Answer. changeAndSave finds the deployment by its URI text
 * and hands it to changeDeploymentInfo, which edits a copy, saves, and puts the old settings back
 * on failure. The Answer's started and abandoned flags, read under its mutex, let a waiting caller
 * give up only before the posted save has begun.
 */
#include "deploy/DeploymentSnapshot.h"

#include "deploy/DeployerOfProjects.h"
#include "platform/MainQueue.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "store/ManagedObjectContext.h"
#include "platform/ErrorSentence.h"
#include "tasks/ShellCommand.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace Tarvelo {

DeploymentSnapshot DeploymentSnapshot::of(const DeploymentItem& deployment) {
    DeploymentSnapshot snapshot;
    snapshot.type = deployment.deploymentType();
    snapshot.name = deployment.deploymentName().value_or("");
    snapshot.info = deployment.deploymentInfo();
    // The URI text lets a deployer on another thread name this deployment later, for
    // saveDeploymentInfo, without holding the store object.
    snapshot.uri = deployment.objectID().uriRepresentation();
    for (const ProjectItem* project : deployment.projects()) {
        // Null and deleted projects are left out, so the snapshot lists only projects still in
        // use.
        if (project == nullptr || project->isDeleted())
            continue;
        snapshot.projects.push_back(LinkedProject{project->projectLocation().value_or(""),
                                                  project->projectName().value_or(""), project->toolChain(),
                                                  project->deploymentPorts()});
    }
    return snapshot;
}

ProjectSnapshot ProjectSnapshot::of(const ProjectItem& project) {
    ProjectSnapshot snapshot;
    snapshot.folder = project.projectLocation().value_or("");
    snapshot.name = project.projectName().value_or("");
    snapshot.toolChain = project.toolChain();
    snapshot.developmentPorts = project.developmentPorts();
    snapshot.deploymentPorts = project.deploymentPorts();
    snapshot.deploymentPortsText = project.deployPorts().value_or("");
    for (const DeploymentItem* deployment : project.deployments()) {
        if (deployment != nullptr && !deployment->isDeleted())
            snapshot.deployments.push_back(DeploymentSnapshot::of(*deployment));
    }
    return snapshot;
}

DeploymentItem* deploymentWithURI(CoreDataStack& stack, const std::string& uri) {
    ManagedObjectContext& context = stack.context();
    const std::optional<ManagedObjectID> id = context.managedObjectIDForURIRepresentation(uri);
    if (!id)
        return nullptr;
    ManagedObject* object = context.existingObject(*id);
    auto* deployment = dynamic_cast<DeploymentItem*>(object);
    if (deployment == nullptr || deployment->isDeleted())
        return nullptr;
    return deployment;
}

std::string changeDeploymentInfo(DeploymentItem& deployment,
                                 const std::function<void(TarveloLib::JSONObject&)>& change) {
    ManagedObjectContext* context = deployment.managedObjectContext();
    if (context == nullptr)
        return "The deployment is no longer stored.";
    // `change` edits a copy and runs outside the try, so if it throws, the deployment is untouched
    // and the exception reaches the caller.
    const TarveloLib::JSONObject before = deployment.deploymentInfo();
    TarveloLib::JSONObject info = before;
    change(info);
    try {
        deployment.setDeploymentInfo(info);
        context->save();
        return "";
    } catch (const std::exception& error) {
        // The object keeps what the file holds: a later save of anything
        // else must not write, unasked, what the caller was told is not kept.
        try {
            deployment.setDeploymentInfo(before);
        } catch (const std::exception&) {
        }
        return errorSentence(error);
    }
}

namespace {

// Makes the change and saves it; "" on success, else the sentence. Main
// thread only.
std::string changeAndSave(const std::string& uri, const std::function<void(TarveloLib::JSONObject&)>& change) {
    CoreDataStack& stack = CoreDataStack::shared();
    // An empty URI counts as not stored, without asking the context.
    DeploymentItem* deployment = uri.empty() ? nullptr : deploymentWithURI(stack, uri);
    if (deployment == nullptr)
        return "The deployment is no longer stored.";
    return changeDeploymentInfo(*deployment, change);
}

} // namespace

std::string saveDeploymentInfo(const std::string& uri, std::function<void(TarveloLib::JSONObject&)> change,
                               std::function<bool()> keepWaiting) {
    if (MainQueue::isMainThread())
        return changeAndSave(uri, change);
    // The Answer is shared by the waiting thread and the posted block, so it outlives whichever of
    // them finishes first.
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        bool started = false;
        bool abandoned = false;
        std::optional<std::string> failure;
    };
    auto answer = std::make_shared<Answer>();
    MainQueue::post([answer, uri, change = std::move(change)] {
        {
            std::lock_guard<std::mutex> lock(answer->mutex);
            // Testing abandoned and setting started in one locked step means the waiter either
            // gives up before the save starts or waits for it to end, never both.
            if (answer->abandoned)
                return;
            answer->started = true;
        }
        std::string failure = changeAndSave(uri, change);
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->failure = std::move(failure);
        answer->arrived.notify_all();
    });
    std::unique_lock<std::mutex> lock(answer->mutex);
    // An empty string still counts as an answer; it means the save succeeded.
    auto answered = [&] { return answer->failure.has_value(); };
    // A save not begun when the task is stopped, or when the application is
    // ending its tasks at quit instead of running posted work, never
    // happens: the caller is told so and nothing is changed behind it.
    while (!answer->arrived.wait_for(lock, std::chrono::milliseconds(200), answered)) {
        // Once the save has started, the waiter never gives up and keeps waiting for its result.
        if (answer->started)
            continue;
        if (ShellCommand::isEndingAtQuit()) {
            answer->abandoned = true;
            return deploymentCancelledAtQuit;
        }
        if (keepWaiting && !keepWaiting()) {
            answer->abandoned = true;
            return "The task was stopped before the deployment's settings were saved.";
        }
    }
    return *answer->failure;
}

} // namespace Tarvelo
