// Deployments a project editor lists but has not saved yet. A deployment
// becomes a project's only when that project's editor saves; until then
// the deployment's own editor names the project to save instead of
// saying it has none.
//
// Each project editor reports the deployments its unsaved list adds to the
// stored ones (an empty list once saved or reverted) and forgets itself
// when it goes; every change posts changedNotification.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

namespace Tarvelo {

class DeploymentItem;

namespace PendingDeploymentLinks {

inline constexpr const char* changedNotification = "TarveloPendingDeploymentLinksChanged";

// The editor (any stable address) of the project named `projectName` lists
// `deployments` unsaved; an empty list forgets the editor.
void set(const void* editor, const std::string& projectName, const std::vector<const DeploymentItem*>& deployments);
// The names of the projects whose unsaved editor lists the deployment.
std::vector<std::string> projectsAwaitingSave(const DeploymentItem* deployment);

} // namespace PendingDeploymentLinks
} // namespace Tarvelo
