// What each kind of deployment offers the editors: the form of its editor
// pane and a description of a deployment's settings.
#pragma once

#include "store/StoryboardProvider.h"

#include <functional>
#include <string>

namespace Tarvelo {

class DeploymentItem;

// The description of a kind's deployments, installed at start-up by the
// area that knows the kind's settings (keyed by the kind's form name); a
// null describer removes the installed one.
using DeploymentDescriber = std::function<std::string(const DeploymentItem& deployment)>;
void registerDeploymentDescriber(const std::string& storyboardName, DeploymentDescriber describer);
// The installed description of the deployment, "" when none is installed.
std::string registeredDeploymentDescription(const std::string& storyboardName, const DeploymentItem& deployment);

class DeploymentConfiguration : public StoryboardProvider {
public:
    // The description of the deployment's configuration that the editor's
    // tiles show: the describer installed for the kind's form name, "" while
    // none is installed.
    std::string deploymentDescription(const DeploymentItem& deployment) const {
        return registeredDeploymentDescription(storyboardName(), deployment);
    }
};

// One value type per kind; each holds its editor's form name.
#define TARVELO_DEPLOYMENT_CONFIGURATION(Name)                                                   \
    class Name : public DeploymentConfiguration {                                                \
    public:                                                                                      \
        explicit Name(std::string storyboardName) : storyboardName_(std::move(storyboardName)) {} \
        std::string storyboardName() const override { return storyboardName_; }                  \
                                                                                                 \
    private:                                                                                     \
        std::string storyboardName_;                                                             \
    };

TARVELO_DEPLOYMENT_CONFIGURATION(CloudFormationDeploymentConfiguration)
TARVELO_DEPLOYMENT_CONFIGURATION(EC2DeploymentConfiguration)
TARVELO_DEPLOYMENT_CONFIGURATION(AppEngineDeploymentConfiguration)
TARVELO_DEPLOYMENT_CONFIGURATION(UbuntuDeploymentOfConfiguration)
TARVELO_DEPLOYMENT_CONFIGURATION(AliyunDeploymentConfiguration)

#undef TARVELO_DEPLOYMENT_CONFIGURATION

} // namespace Tarvelo
