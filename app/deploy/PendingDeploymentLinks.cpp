/*
 * Keeps, for each editor address, the project name and the deployments that editor lists unsaved,
 * all in one function-local map. set changes an entry and posts changedNotification only when
 * something actually changed; projectsAwaitingSave scans every entry.
 */
#include "deploy/PendingDeploymentLinks.h"

#include "platform/NotificationCenter.h"

#include <algorithm>
#include <map>

namespace Tarvelo::PendingDeploymentLinks {

namespace {

struct EditorLinks {
    std::string projectName;
    std::vector<const DeploymentItem*> deployments;
};

std::map<const void*, EditorLinks>& pendingLinks() {
    static std::map<const void*, EditorLinks> links;
    return links;
}

} // namespace

void set(const void* editor, const std::string& projectName, const std::vector<const DeploymentItem*>& deployments) {
    auto& links = pendingLinks();
    auto found = links.find(editor);
    if (deployments.empty()) {
        if (found == links.end())
            return;
        links.erase(found);
    } else {
        // An identical report returns early, so nothing is posted. An empty list for an editor
        // that is not held does the same.
        if (found != links.end() && found->second.projectName == projectName && found->second.deployments == deployments)
            return;
        links[editor] = EditorLinks{projectName, deployments};
    }
    NotificationCenter::defaultCenter().post(changedNotification);
}

std::vector<std::string> projectsAwaitingSave(const DeploymentItem* deployment) {
    std::vector<std::string> names;
    // Names come in the map's key order, that is by editor address, and each name appears once.
    for (const auto& [editor, links] : pendingLinks())
        if (std::find(links.deployments.begin(), links.deployments.end(), deployment) != links.deployments.end() &&
            std::find(names.begin(), names.end(), links.projectName) == names.end())
            names.push_back(links.projectName);
    return names;
}

} // namespace Tarvelo::PendingDeploymentLinks
