#include "deploy/DeploymentSnapshot.h"

#include "platform/MainQueue.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "store/ManagedObjectContext.h"

namespace Tarvelo {

DeploymentSnapshot DeploymentSnapshot::of(const DeploymentItem& deployment) {
    DeploymentSnapshot snapshot;
    snapshot.type = deployment.deploymentType();
    snapshot.name = deployment.deploymentName().value_or("");
    snapshot.info = deployment.deploymentInfo();
    snapshot.uri = deployment.objectID().uriRepresentation();
    for (const ProjectItem* project : deployment.projects()) {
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

void updateDeploymentInfo(const std::string& uri, std::function<void(TarveloLib::JSONObject&)> change) {
    MainQueue::post([uri, change = std::move(change)] {
        CoreDataStack& stack = CoreDataStack::shared();
        DeploymentItem* deployment = deploymentWithURI(stack, uri);
        if (deployment == nullptr)
            return;
        TarveloLib::JSONObject info = deployment->deploymentInfo();
        change(info);
        try {
            deployment->setDeploymentInfo(info);
            stack.saveContext();
        } catch (const std::exception&) {
            // The settings keep their previous text; nothing to tell the task.
        }
    });
}

} // namespace Tarvelo
