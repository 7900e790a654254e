#include "deploy/UbuntuDeployer.h"

#include "deploy/DeploymentFacts.h"
#include "deploy/RemoteDeployment.h"
#include "package/PackageLoader.h"
#include "package/ToolChainVersion.h"
#include "store/DeploymentConfiguration.h"
#include "tasks/TaskResult.h"

#include <memory>

namespace Tarvelo {

namespace {

bool fail(const std::string& message, const std::string& taskName, const std::string& taskPrefix) {
    return failDeployment(std::make_exception_ptr(UbuntuException(message)), taskName, taskPrefix);
}

} // namespace

bool UbuntuDeployerOfProjects::deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment,
                                      const std::string& taskName, const std::string& taskPrefix) {
    const TarveloLib::JSONObject servers = selectedServers(deployment.info);
    if (servers.empty())
        return fail("No server is selected.", taskName, taskPrefix);
    if (project.folder.empty())
        return fail("The project has no folder.", taskName, taskPrefix);
    std::unique_ptr<SwiftPackage> package;
    try {
        package = loadPackage(project.folder, ToolChainVersion::defaultVersion);
    } catch (...) {
        return fail("The package in " + project.folder +
                        " could not be loaded: " + TaskResult::failure(std::current_exception()).errorDescription(),
                    taskName, taskPrefix);
    }
    if (!package)
        return fail("There is no Package.swift in " + project.folder + ".", taskName, taskPrefix);

    try {
        const TarveloLib::JSONObject facts = ubuntuBuildInfo(*package);
        for (const auto& [address, settings] : servers)
            RemoteDeployment::deployToServer(address, *settings.asObject(), facts, project.toolChain, taskName,
                                             taskPrefix);
    } catch (...) {
        return failDeployment(std::current_exception(), taskName, taskPrefix);
    }
    return true;
}

} // namespace Tarvelo
