// The deployer of Alibaba Cloud deployments and their one-line description.
//
// deploy(), inside the running "Project Deploy" task, after the release
// build: loads the project's package (its own toolchain, "4.2.1" when it
// names none; a project without a folder fails, nothing falls back to
// another folder), takes the deployment facts of the Ubuntu form, reads the
// profile from the deployment's snapshot and the access key secret from the
// SecretStore (never from the snapshot's text), and checks that there is
// an access key, at least one target and a region. It lists the region's
// instances and takes each target's current address and security group
// from the listing; a target the listing lacks (released, another region)
// or lists without a public address is named in a task line and skipped,
// and with no target left the deployment fails (a failed listing fails it
// too: no stored address is used unchecked).
// Then it opens each deployment port once in each distinct security group
// of the targets (AuthorizeSecurityGroup, inbound tcp from 0.0.0.0/0) and
// waits for every answer: a refused rule fails the deployment before any
// server is contacted. Then each target in turn gets the remote deployment
// as root over ssh and scp with its key file (RemoteDeployment.h); the first
// failure ends the task.
//
// Deployment ports are read from the project's text: pieces between commas,
// blanks around them ignored, empty pieces skipped; a piece that is not a
// decimal number from 1 to 65535 is left out and all such pieces are named
// in one task line.
//
// When the transport shuts down at quit while deploy() waits for an ECS
// answer (abandoned requests are never answered), the wait ends at once and
// the deployment fails as cancelled, with a line saying so.
//
// Thread safety: deploy() runs on the task's thread and blocks it.
#pragma once

#include "aliyun/AcsRequest.h"
#include "aliyun/AliProfile.h"
#include "deploy/DeployerOfProjects.h"
#include "package/SwiftPackage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tarvelo {
class SecretStore;
class DeploymentItem;
}

namespace Tarvelo::Aliyun {

class AliyunDeployerOfProjects : public DeployerOfProjects {
public:
    using PackageLoader =
        std::function<std::unique_ptr<SwiftPackage>(const std::string& folder, ToolChainVersion toolChain)>;

    // loadPackage and the configured SecretStore unless given.
    explicit AliyunDeployerOfProjects(PackageLoader loader = nullptr, std::shared_ptr<const SecretStore> secrets = nullptr);

    bool deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment, const std::string& taskName,
                const std::string& taskPrefix) override;

    // The facts the remote deployment reads (DeploymentFacts.h, Ubuntu form).
    static TarveloLib::JSONObject buildFacts(const SwiftPackage& package);

    // The task line of one answered security-group request: "deployment R
    // applied", or "security group G, port P: <message>".
    static std::string securityRuleApplied(bool success, const std::string& message, const std::string& groupId,
                                           const std::string& portRange);

    struct Ports {
        std::vector<std::uint16_t> ports;  // distinct, in order
        std::vector<std::string> dropped;  // pieces that are no port, as typed (trimmed)
    };
    // The deployment ports of a project's text (see above).
    static Ports parsePorts(const std::string& text);

private:
    PackageLoader loader_;
    std::shared_ptr<const SecretStore> secrets_;
};

// "Aliyun deployment <region>: [ip,ip]", or "Aliyun deployment (need
// configure)" without a region or without targets.
std::string aliyunDeploymentDescription(const TarveloLib::JSONObject& deploymentInfo);

// Registers the deployer and the description of the "aliyun ecs" type.
void registerAliyunDeployment();

} // namespace Tarvelo::Aliyun
