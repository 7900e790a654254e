/*
 * Runs the pre-flight dry-run launch that decides whether a CloudFormation deployment may start,
 * then starts its background deployment task. runDeployment drives the flow. It fetches the
 * subnets, then runs the check through the hooks or the real AWS calls, stopping at the first
 * decisive subnet. A failed check hands the subnets and image to needsOptIn on the main queue. A
 * passed check starts a task whose work is deploymentWork. Every hook callback goes through
 * MainQueue::post, except endProgress, which is called directly on whatever thread finishes or
 * refuses the work.
 */
#include "cloudformation/editor/CloudFormationDeployment.h"

#include "package/ToolChainVersion.h"

#include "deploy/DeployerOfProjects.h"
#include "deploy/ProjectDeploy.h"
#include "platform/MainQueue.h"
#include "shell/IndexTree.h"
#include "store/DeploymentType.h"
#include "tasks/BackgroundTask.h"
#include "platform/ErrorSentence.h"

#include "TarveloLib/TarveloError.h"

#include <iostream>

namespace Tarvelo::CloudFormationDeployment {

std::string dryRunToolchain(const std::vector<ProjectSnapshot>& projects) {
    // An empty project list and a first project with no or an empty toolchain both fall back to
    // "4.0" before it is normalized.
    const std::string text = projects.empty() ? std::string() : projects.front().toolChain.value_or("");
    return toolChainVersion(text.empty() ? "4.0" : text).rawValue();
}

std::optional<std::string> dryRunImageId(const std::string& region, const std::string& toolchain) {
    return AWS::imageId(region, toolchain);
}

std::string unaccountedMessage(const std::string& subnetId, const std::string& sentence) {
    return "The dry-run launch in the subnet " + subnetId +
           " could not tell whether this account may launch instances: " + sentence;
}

bool preflightCheck(const std::string& region, const AWS::EC2Credential& credential,
                    const std::vector<AWS::EC2Subnet>& subnets, const std::string& imageId,
                    const Unaccounted& unaccounted) {
    // Only the image id is known here, so a minimal image object carrying just "ImageId" stands in
    // for a described image.
    AWS::EC2Image image(TarveloLib::JSONObject{{"ImageId", imageId}});
    return preflightCheck(
        subnets,
        [&](const std::string& subnetId) {
            // Launches one instance of the dry-run type; the final true is the dry-run flag, so
            // success or refusal arrives as a thrown error.
            AWS::runInstances(region, credential, image, dryRunInstanceType, subnetId, 1, {}, std::nullopt, true);
        },
        unaccounted);
}

bool preflightCheck(const std::vector<AWS::EC2Subnet>& subnets, const DryRun& dryRun,
                    const Unaccounted& unaccounted) {
    for (const AWS::EC2Subnet& subnet : subnets) {
        try {
            dryRun(subnet.subnetId());
        } catch (const std::exception& error) {
            // Only system errors from the tool are inspected for the two verdict strings; any
            // other exception counts as unaccounted.
            if (auto* command = dynamic_cast<const TarveloLib::TarveloError*>(&error);
                command && command->kind() == TarveloLib::TarveloError::Kind::systemError) {
                // OptInRequired is tested first, so a message naming both strings answers false.
                if (command->message().find("OptInRequired") != std::string::npos)
                    return false;
                if (command->message().find("DryRunOperation") != std::string::npos)
                    return true;
            }
            // A dry run that returns without throwing also falls through to the next subnet, since
            // neither verdict was reached.
            std::cout << "Unaccounted error in pre-flight: " << errorDetails(std::current_exception()) << std::endl;
            if (unaccounted)
                unaccounted(unaccountedMessage(subnet.subnetId(), errorSentence(error)));
        }
    }
    return true;
}

void runDeployment(Request request, Hooks hooks) {
    std::vector<AWS::EC2Subnet> subnets =
        hooks.describeSubnets ? hooks.describeSubnets(request.region, request.credential)
                              : AWS::describeSubnets(request.region, request.credential).value;
    const bool passed =
        hooks.preflight
            ? hooks.preflight(request.region, request.credential, subnets, request.imageId)
            : preflightCheck(request.region, request.credential, subnets, request.imageId,
                             [tell = hooks.unaccounted](const std::string& message) {
                                 // The callback copy and the message are captured by value, so the
                                 // posted call does not depend on this function's hooks still
                                 // existing.
                                 MainQueue::post([tell, message] {
                                     if (tell)
                                         tell(message);
                                 });
                             });
    if (!passed) {
        // The subnets are moved into the posted call because nothing else here needs them after a
        // failed check.
        MainQueue::post([needsOptIn = hooks.needsOptIn, subnets = std::move(subnets), imageId = request.imageId] {
            if (needsOptIn)
                needsOptIn(subnets, imageId);
        });
        return;
    }
    // The prefix and endProgress are copied first because request is moved into the work lambda in
    // the same call's argument list, where evaluation order is unspecified.
    const std::string prefix = request.taskPrefix;
    auto endProgress = hooks.endProgress;
    bool started = startDeploymentTask(
        hooks.delegate, prefix,
        [request = std::move(request), endProgress](const std::string& name, const std::string& prefix) {
            // Ends the progress from a destructor, so it is lowered whether deploymentWork returns
            // or throws.
            struct EndsProgress {
                std::function<void()> end;
                ~EndsProgress() {
                    if (end)
                        end();
                }
            } ends{endProgress};
            return deploymentWork(request, name, prefix);
        },
        [&](const std::string& message) {
            // A refused start lowers the progress itself, because the work lambda that would
            // otherwise do it never runs.
            if (endProgress)
                endProgress();
            MainQueue::post([refused = hooks.refused, message] {
                if (refused)
                    refused(message);
            });
        });
    (void)started;
}

bool deploymentWork(const Request& request, const std::string& taskName, const std::string& taskPrefix) {
    auto deployer = DeployerRegistry::deployer(DeploymentType(DeploymentType::cloudFormation));
    if (!deployer)
        return failDeployment("Deploying to " + IndexTree::deploymentTitle(DeploymentType(DeploymentType::cloudFormation)) +
                                  " is not available yet.",
                              taskName, taskPrefix);
    // The registry check comes before the project check, so a missing deployer is reported even
    // when projects are empty.
    if (request.projects.empty())
        return failDeployment("The deployment \"" + request.deployment.name + "\" has no linked project.", taskName,
                              taskPrefix);
    // The CloudFormation run deploys every project of the deployment,
    // whichever project it is handed, and ends the task with the stack's id.
    return deployer->deployInOwnTask(request.projects.front(), request.deployment, taskName, taskPrefix);
}

} // namespace Tarvelo::CloudFormationDeployment
