#include "store/DeploymentConfiguration.h"

namespace Tarvelo {

// Each kind's own area gives the real description with its editor; until
// then a deployment is described by nothing.
std::string CloudFormationDeploymentConfiguration::deploymentDescription(const DeploymentItem&) const { return {}; }
std::string EC2DeploymentConfiguration::deploymentDescription(const DeploymentItem&) const { return {}; }
std::string AppEngineDeploymentConfiguration::deploymentDescription(const DeploymentItem&) const { return {}; }
std::string UbuntuDeploymentOfConfiguration::deploymentDescription(const DeploymentItem&) const { return {}; }
std::string AliyunDeploymentConfiguration::deploymentDescription(const DeploymentItem&) const { return {}; }

} // namespace Tarvelo
