/*
 * Builds the add-deployment menu from the store and creates a new configuration through IndexTree.
 * The tree gets a save callback that passes a failed save to the caller's handler.
 */
#include "deploy/ProjectDeployments.h"

#include "shell/IndexTree.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"

#include <algorithm>

namespace Tarvelo {

std::vector<AddDeploymentMenuEntry> addDeploymentMenuEntries(CoreDataStack& stack, const ProjectItem* project) {
    std::vector<AddDeploymentMenuEntry> entries;
    // A null project excludes nothing, so every named configuration that is not deleted is
    // offered.
    const std::vector<DeploymentItem*> attached = project ? project->deployments() : std::vector<DeploymentItem*>{};
    for (DeploymentItem* deployment : DeploymentItem::items(stack.context())) {
        if (deployment->isDeleted() || !deployment->deploymentName())
            continue;
        if (std::find(attached.begin(), attached.end(), deployment) != attached.end())
            continue;
        AddDeploymentMenuEntry entry;
        entry.kind = AddDeploymentMenuEntry::Kind::existing;
        entry.title = *deployment->deploymentName();
        entry.icon = deployment->modelIcon().value_or("");
        entry.deployment = deployment;
        entries.push_back(entry);
    }
    // A default entry is a separator, so one is pushed only when there are existing entries to set
    // apart from the create entries.
    if (!entries.empty())
        entries.push_back(AddDeploymentMenuEntry{});
    int tag = 0;
    for (DeploymentType type : DeploymentType::offered()) {
        AddDeploymentMenuEntry entry;
        entry.kind = AddDeploymentMenuEntry::Kind::create;
        entry.title = "Create " + IndexTree::deploymentTitle(type) + " Configuration…";
        entry.type = type;
        // Tags count 0, 1, 2… in DeploymentType::offered() order; existing entries and the
        // separator keep -1.
        entry.tag = tag++;
        entries.push_back(entry);
    }
    return entries;
}

DeploymentItem* createProjectDeployment(CoreDataStack& stack, DeploymentType type,
                                        const std::function<void(const std::exception&)>& saveFailed) {
    IndexTree tree(stack.context(), [&stack, &saveFailed] {
        try {
            stack.saveContext();
        } catch (const std::exception& error) {
            // Without a handler, the error is rethrown out of the callback.
            if (!saveFailed)
                throw;
            saveFailed(error);
        }
    });
    return tree.createDeployment(type);
}

} // namespace Tarvelo
