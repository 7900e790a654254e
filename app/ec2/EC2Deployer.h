// The deployer of EC2 deployments: a project's Linux release build sent to
// the EC2 instances the deployment's settings chose, through the remote
// deployment (RemoteDeployment.h).
//
// deploy() works on the snapshots "Project Deploy" took on the main thread:
// it loads the package with the 4.2.1 toolchain, merges the package's
// deployment facts (ec2BuildInfo) into a copy of the deployment's settings
// and hands them to deployToEC2Instances, whose commands all run with the
// release folder as their working folder. Nothing is written back to the
// deployment.
//
// Before any aws command the deployer checks what it needs: a project
// folder, a package that loads, the release build folder, a credential
// profile the user's AWS files know and a region. A missing one ends the
// task with a "Failure: " line naming it and a failed result.
//
// Thread safety: deploy() runs on the task's thread and blocks it; the
// deployer holds no state.
#pragma once

#include "deploy/DeployerOfProjects.h"

#include "TarveloLib/JSONValue.h"

#include <string>

namespace Tarvelo {

class EC2DeployerOfProjects : public DeployerOfProjects {
public:
    bool deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment, const std::string& taskName,
                const std::string& taskPrefix) override;
};

// Registers EC2DeployerOfProjects for the "ec2" type, and
// ec2DeploymentDescription as the description of its deployments.
void registerEC2Deployer();

// The description of an EC2 deployment's settings: "EC2 deployment to N
// instance[s].\nRegion: R\nCredentials: C", where N counts "instances" when
// it is a list of texts (else 0) and a region or credential that is not a
// text reads "none".
std::string ec2DeploymentDescription(const TarveloLib::JSONObject& deploymentInfo);

} // namespace Tarvelo
