// What each kind of deployment offers the editors: the form of its editor
// pane and a one-line description of a deployment's settings.
#pragma once

#include "store/StoryboardProvider.h"

#include "TarveloLib/JSONValue.h"

#include <functional>
#include <string>

namespace Tarvelo {

class DeploymentItem;

// The description of a kind's deployments, installed at start-up by the
// area that knows the kind's settings (keyed by the kind's form name).
using DeploymentDescriber = std::function<std::string(const DeploymentItem& deployment)>;
void registerDeploymentDescriber(const std::string& storyboardName, DeploymentDescriber describer);
// The installed description of the deployment, "" when none is installed.
std::string registeredDeploymentDescription(const std::string& storyboardName, const DeploymentItem& deployment);

class DeploymentConfiguration : public StoryboardProvider {
public:
    // The one-line description of the deployment's configuration that the
    // project editor shows.
    virtual std::string deploymentDescription(const DeploymentItem& deployment) const = 0;
};

// One value type per kind; each holds its editor's form name.
#define TARVELO_DEPLOYMENT_CONFIGURATION(Name)                                                   \
    class Name : public DeploymentConfiguration {                                                \
    public:                                                                                      \
        explicit Name(std::string storyboardName) : storyboardName_(std::move(storyboardName)) {} \
        std::string storyboardName() const override { return storyboardName_; }                  \
        std::string deploymentDescription(const DeploymentItem& deployment) const override;      \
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

// The description of an EC2 deployment's settings: "EC2 deployment to N
// instance[s].\nRegion: R\nCredentials: C", where N counts "instances" when
// it is a list of texts (else 0) and a region or credential that is not a
// text reads "none".
std::string ec2DeploymentDescription(const TarveloLib::JSONObject& deploymentInfo);

} // namespace Tarvelo
