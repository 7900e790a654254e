// The Ubuntu server deployer: a project's Linux release build sent to every
// ticked server of an Ubuntu deployment, one after the other, through the
// remote deployment (RemoteDeployment::deployToServer).
//
// The deployment's settings map each server's address to {"usr", "port",
// "key", "selected"}; only entries whose value is such a dictionary with
// "selected" true take part, in the order of their addresses (see
// selectedServers below). The package is read
// with the default toolchain; the project's own toolchain is what the
// servers' Swift must match.
//
// Failures, each a "Failure: " line and a failed result: no server ticked,
// no project folder, a package that does not load or is missing, and the
// first server that fails (the servers after it are not contacted).
//
// Thread safety: runs on the task's thread and blocks it.
#pragma once

#include "deploy/DeployerOfProjects.h"

#include "TarveloLib/JSONValue.h"

#include <string>

namespace Tarvelo {

// A project whose package cannot be read for an Ubuntu deployment.
class UbuntuException : public DeploymentError {
public:
    using DeploymentError::DeploymentError;
};

class UbuntuDeployerOfProjects : public DeployerOfProjects {
public:
    bool deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment, const std::string& taskName,
                const std::string& taskPrefix) override;
};

// The servers of an Ubuntu deployment's settings that take part in it: the
// entries whose value is a dictionary with "selected" the Boolean true,
// unchanged, in the order of their addresses. Other entries are skipped.
TarveloLib::JSONObject selectedServers(const TarveloLib::JSONObject& deploymentInfo);

// "Ubuntu 16.04 deployment to [a,b]" naming the selected servers, or
// "Ubuntu 16.04 deployment (need configure)" when none is selected.
std::string ubuntuDeploymentDescription(const TarveloLib::JSONObject& deploymentInfo);

} // namespace Tarvelo
