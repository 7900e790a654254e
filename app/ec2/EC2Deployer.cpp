#include "ec2/EC2Deployer.h"
#include "platform/ErrorSentence.h"

#include "deploy/DeploymentFacts.h"
#include "deploy/EC2Lookup.h"
#include "deploy/RemoteDeployment.h"
#include "package/PackageLoader.h"
#include "store/DeploymentType.h"
#include "store/Entities.h"

#include "TarveloLib/Dir.h"

#include <memory>

namespace Tarvelo {

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

} // namespace

bool EC2DeployerOfProjects::deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment,
                                   const std::string& taskName, const std::string& taskPrefix) {
    try {
        // What the deployment names is checked first: no command runs for a
        // deployment that could not reach any instance.
        std::shared_ptr<EC2Lookup> lookup = ec2Lookup();
        if (!lookup)
            return failDeployment("EC2 deployments are not available: the AWS client is not installed.", taskName,
                                  taskPrefix);
        const auto* credentialName = deployment.info.findString("credential");
        if (credentialName == nullptr || credentialName->empty())
            return failDeployment("The deployment " + quoted(deployment.name) + " names no AWS credential profile.",
                                  taskName, taskPrefix);
        if (!lookup->credential(deployment.info))
            return failDeployment("There is no AWS credential profile named " + quoted(*credentialName) + ".",
                                  taskName, taskPrefix);
        const auto* region = deployment.info.findString("region");
        if (region == nullptr || region->empty())
            return failDeployment("The deployment " + quoted(deployment.name) + " names no AWS region.", taskName,
                                  taskPrefix);
        if (project.folder.empty())
            return failDeployment("The project " + quoted(project.name) + " has no folder.", taskName, taskPrefix);

        // Always the 4.2.1 toolchain, whatever the project's own setting.
        std::unique_ptr<SwiftPackage> package;
        try {
            package = loadPackage(project.folder, ToolChainVersion::swift421);
        } catch (const std::exception& error) {
            return failDeployment("The package in " + project.folder + " could not be loaded: " + errorSentence(error),
                                  taskName, taskPrefix);
        }
        if (!package)
            return failDeployment("There is no Package.swift in " + project.folder + ".", taskName, taskPrefix);
        if (const std::string clash = projectNameClash(project, package->normalizedName(), deployment);
            !clash.empty())
            return failDeployment(clash, taskName, taskPrefix);

        const std::string release = releaseFolder(project.folder);
        if (!TarveloLib::Dir(release).exists())
            return failDeployment("There is no Linux release build of the project: " + release +
                                      " does not exist. Build the project for Linux first.",
                                  taskName, taskPrefix);

        // The facts go into a copy of the settings; the deployment keeps its own.
        JSONObject settings = deployment.info;
        for (const auto& [key, value] : ec2BuildInfo(*package))
            settings.set(key, value);
        RemoteDeployment::DeploymentRecord record = RemoteDeployment::DeploymentRecord::of(deployment);
        RemoteDeployment::deployToEC2Instances(deployment, std::move(settings), *lookup, record, taskName, taskPrefix);
        return true;
    } catch (...) {
        return failDeployment(std::current_exception(), taskName, taskPrefix);
    }
}

void registerEC2Deployer() {
    DeployerRegistry::registerDeployer(DeploymentType(DeploymentType::ec2),
                                       std::make_shared<EC2DeployerOfProjects>());
    registerDeploymentDescriber(DeploymentType(DeploymentType::ec2).configuration()->storyboardName(),
                                [](const DeploymentItem& deployment) {
                                    return ec2DeploymentDescription(deployment.deploymentInfo());
                                });
}

std::string ec2DeploymentDescription(const JSONObject& info) {
    size_t count = 0;
    if (const JSONValue* instances = info.find("instances"); instances && instances->isArray()) {
        bool allTexts = true;
        for (const JSONValue& element : *instances->asArray())
            allTexts = allTexts && element.isString();
        if (allTexts)
            count = instances->asArray()->size();
    }
    return instancesDeploymentDescription("EC2", count, info);
}

} // namespace Tarvelo
