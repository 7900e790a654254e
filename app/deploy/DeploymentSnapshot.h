// Plain-value copies of a project and its deployments, taken on the main
// thread before a deployment task starts. Deployers read only these: store
// objects never leave the main thread.
//
// Write-backs (a deployer that learns something worth keeping in a
// deployment's settings, such as a mark it is about to set on something it
// makes) go through saveDeploymentInfo, which finds the deployment by its
// identifier on the main queue, waits for the save and answers its failure.
//
// Thread safety: takeSnapshot and the store look-ups run on the main thread;
// the snapshot values are plain data, copied freely between threads.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

class CoreDataStack;
class DeploymentItem;
class ProjectItem;

// What a deployment that builds all its projects itself needs of each.
struct LinkedProject {
    std::string folder;                    // projectLocation, "" when unset
    std::string name;                      // projectName, "" when unset
    std::optional<std::string> toolChain;  // the stored toolchain text
    std::vector<std::uint16_t> deploymentPorts;
};

struct DeploymentSnapshot {
    std::optional<std::string> type;  // the stored type text (deploymentType)
    std::string name;                 // deploymentName, "" when unset
    TarveloLib::JSONObject info;      // deploymentInfo
    std::string uri;                  // the object identifier's URI text
    // Every project that uses the deployment, in the store's order.
    std::vector<LinkedProject> projects;

    static DeploymentSnapshot of(const DeploymentItem& deployment);
};

struct ProjectSnapshot {
    std::string folder;                    // projectLocation, "" when unset
    std::string name;                      // projectName, "" when unset
    std::optional<std::string> toolChain;  // the stored toolchain text
    std::vector<std::uint16_t> developmentPorts;
    std::vector<std::uint16_t> deploymentPorts;
    std::string deploymentPortsText;       // deployPorts as typed, "" when unset
    // The project's deployments in their stored (deploy) order.
    std::vector<DeploymentSnapshot> deployments;

    static ProjectSnapshot of(const ProjectItem& project);
};

// The stored deployment with the URI text in the stack's context, or null
// (unknown, malformed or deleted). Main thread only.
DeploymentItem* deploymentWithURI(CoreDataStack& stack, const std::string& uri);

// Lets `change` edit a copy of the deployment's settings, stores them and
// saves the context the deployment lives in: "" once saved, else why not, as
// a sentence (the deployment then keeps its settings as they were, so a
// later save of anything else does not write them unasked). Main thread only.
std::string changeDeploymentInfo(DeploymentItem& deployment,
                                 const std::function<void(TarveloLib::JSONObject&)>& change);

// Finds the deployment by URI in the shared stack, lets `change` edit a copy
// of its settings, stores them and saves, before it returns: "" once the
// changed settings are in the store's file, else why they are not, as a
// sentence (the deployment is not stored or is gone, the save failed; then
// the deployment keeps its settings as they were, in memory as on disk).
// While it waits for the main queue it asks `keepWaiting` every fifth of a
// second, and gives up when
// that answers false (the task was stopped) or the application is ending
// its tasks at quit (then it answers deploymentCancelledAtQuit), unless the
// save had begun: the change is then never made. On the main thread it runs
// at once. Blocking.
std::string saveDeploymentInfo(const std::string& uri, std::function<void(TarveloLib::JSONObject&)> change,
                               std::function<bool()> keepWaiting = {});

} // namespace Tarvelo
