/*
 * Runs an Ubuntu deployment and names it. deploy checks in turn that a server is ticked, that the
 * project has a folder, that its package loads with the default toolchain and that its name
 * clashes with nothing. It then builds the build facts once and hands them to
 * RemoteDeployment::deployToServer for each selected server in address order. Every refusal and
 * every thrown error ends as a failDeployment result. selectedServers does the filtering and
 * ordering for both deploy and ubuntuDeploymentDescription.
 */
#include "deploy/UbuntuDeployer.h"

#include "deploy/DeploymentFacts.h"
#include "deploy/RemoteDeployment.h"
#include "package/PackageLoader.h"
#include "package/ToolChainVersion.h"
#include "tasks/ShellCommand.h"
#include "tasks/TaskResult.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace Tarvelo {

namespace {

// Wrapping the message in an UbuntuException lets failDeployment report a refusal the same way it
// reports a thrown error.
bool failUbuntu(const std::string& message, const std::string& taskName, const std::string& taskPrefix) {
    return failDeployment(std::make_exception_ptr(UbuntuException(message)), taskName, taskPrefix);
}

} // namespace

bool UbuntuDeployerOfProjects::deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment,
                                      const std::string& taskName, const std::string& taskPrefix) {
    const TarveloLib::JSONObject servers = selectedServers(deployment.info);
    if (servers.empty())
        return failUbuntu("No server is selected.", taskName, taskPrefix);
    if (project.folder.empty())
        return failUbuntu("The project has no folder.", taskName, taskPrefix);
    std::unique_ptr<SwiftPackage> package;
    try {
        package = loadPackage(project.folder, ToolChainVersion::defaultVersion);
    } catch (...) {
        // A load that ended because the application is quitting is passed on as it is, not
        // reworded as a package that could not be loaded.
        if (ShellCommand::isEndedAtQuit(std::current_exception()))
            return failDeployment(std::current_exception(), taskName, taskPrefix);
        return failUbuntu("The package in " + project.folder +
                        " could not be loaded: " + TaskResult::failure(std::current_exception()).errorDescription(),
                    taskName, taskPrefix);
    }
    // A load that throws nothing but gives no package is reported as a missing Package.swift.
    if (!package)
        return failUbuntu("There is no Package.swift in " + project.folder + ".", taskName, taskPrefix);
    // A non-empty answer is the clash's own message and becomes the failure text unchanged.
    if (const std::string clash = projectNameClash(project, package->normalizedName(), deployment); !clash.empty())
        return failDeployment(clash, taskName, taskPrefix);

    try {
        const TarveloLib::JSONObject facts = ubuntuBuildInfo(*package);
        // One record, built from the deployment, is passed to every server's deployment in turn.
        RemoteDeployment::DeploymentRecord record = RemoteDeployment::DeploymentRecord::of(deployment);
        // asObject() is not null here because selectedServers keeps only dictionary entries. The
        // first server that throws leaves the loop, so the servers after it are never contacted.
        for (const auto& [address, settings] : servers)
            RemoteDeployment::deployToServer(address, *settings.asObject(), facts, project.toolChain, record, taskName,
                                             taskPrefix);
    } catch (...) {
        return failDeployment(std::current_exception(), taskName, taskPrefix);
    }
    return true;
}

TarveloLib::JSONObject selectedServers(const TarveloLib::JSONObject& deploymentInfo) {
    std::vector<const TarveloLib::JSONObject::Entry*> chosen;
    for (const auto& entry : deploymentInfo) {
        const TarveloLib::JSONObject* server = entry.second.asObject();
        const TarveloLib::JSONValue* selected = server ? server->find("selected") : nullptr;
        // Only the Boolean true counts: a missing key, a non-Boolean value such as the string
        // "true", or false leaves the server out.
        if (selected && selected->asBool() && *selected->asBool())
            chosen.push_back(&entry);
    }
    // Sorting pointers by key fixes the address order before the entries are copied into the
    // result.
    std::sort(chosen.begin(), chosen.end(), [](auto* a, auto* b) { return a->first < b->first; });
    TarveloLib::JSONObject result;
    for (const auto* entry : chosen)
        result.set(entry->first, entry->second);
    return result;
}

std::string ubuntuDeploymentDescription(const TarveloLib::JSONObject& deploymentInfo) {
    const TarveloLib::JSONObject servers = selectedServers(deploymentInfo);
    if (servers.empty())
        return "Ubuntu 16.04 deployment (need configure)";
    std::string addresses;
    for (const auto& entry : servers)
        addresses += (addresses.empty() ? "" : ",") + entry.first;
    return "Ubuntu 16.04 deployment to [" + addresses + "]";
}

} // namespace Tarvelo
