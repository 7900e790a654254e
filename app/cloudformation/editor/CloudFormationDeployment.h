// Starting a CloudFormation deployment from the editor: the pre-flight dry
// run that tells whether the account may launch EC2 instances in the region,
// and the deployment task "Project Deploy" that follows it.
//
// Everything here receives values (region, credential, subnets, image id,
// the snapshots taken on the main thread); nothing touches the store or a
// window. runDeployment and preflightCheck block while the `aws` tool runs:
// call them off the main thread.
#pragma once

#include "aws/AWSClient.h"
#include "deploy/DeploymentSnapshot.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

class BackgroundTaskDelegate;

namespace CloudFormationDeployment {

inline constexpr const char* dryRunInstanceType = "t2.nano";

// The toolchain whose machine image the dry run launches: that of the first
// linked project, "4.0" when it names none, as the deployment's own builds
// read it (its raw value, the key of the image catalogue).
std::string dryRunToolchain(const std::vector<ProjectSnapshot>& projects);

// The image of the dry run for the region and toolchain; none when the
// catalogue has none.
std::optional<std::string> dryRunImageId(const std::string& region, const std::string& toolchain);

// One dry-run launch in a subnet; throws what the `aws` tool reported.
using DryRun = std::function<void(const std::string& subnetId)>;

// Hears, on the checking thread, the sentence for a dry run that answered
// neither way (unaccountedMessage).
using Unaccounted = std::function<void(const std::string& message)>;

// What the user reads about a dry run in `subnetId` that failed for another
// reason than the two it looks for: the subnet and the error's sentence.
std::string unaccountedMessage(const std::string& subnetId, const std::string& sentence);

// Whether the deployment may go ahead: for each subnet in order, a dry-run
// launch of the image; an error naming "OptInRequired" answers false (the
// account must still opt in), then one naming "DryRunOperation" answers true;
// any other outcome prints "Unaccounted error in pre-flight: " with the
// error, tells `unaccounted` (when set) its sentence and tries the next
// subnet. No subnets, or none decisive: true.
bool preflightCheck(const std::string& region, const AWS::EC2Credential& credential,
                    const std::vector<AWS::EC2Subnet>& subnets, const std::string& imageId,
                    const Unaccounted& unaccounted = {});
bool preflightCheck(const std::vector<AWS::EC2Subnet>& subnets, const DryRun& dryRun,
                    const Unaccounted& unaccounted = {});

// What a deployment start carries, all taken on the main thread.
struct Request {
    std::string region;
    AWS::EC2Credential credential;
    std::string imageId;
    DeploymentSnapshot deployment;
    // The projects linked to the deployment (at least one).
    std::vector<ProjectSnapshot> projects;
    // "CloudFormation " + the deployment's name.
    std::string taskPrefix;
};

struct Hooks {
    // Hears the task's events.
    std::shared_ptr<BackgroundTaskDelegate> delegate;
    // Lowers the pane's progress; any thread.
    std::function<void()> endProgress;
    // The account must opt in first (main queue): the subnets and image the
    // check used, for the wait dialog's repeated checks.
    std::function<void(std::vector<AWS::EC2Subnet> subnets, std::string imageId)> needsOptIn;
    // The task could not start (main queue); the progress is already lowered.
    std::function<void(const std::string& message)> refused;
    // A dry run of the default check answered neither way (main queue, before
    // the task starts): unaccountedMessage's sentence.
    std::function<void(const std::string& message)> unaccounted;
    // The region's subnets; AWS::describeSubnets (empty on failure) by default.
    std::function<std::vector<AWS::EC2Subnet>(const std::string& region, const AWS::EC2Credential& credential)>
        describeSubnets;
    // The dry run; AWS::runInstances with the dry-run flag by default.
    std::function<bool(const std::string& region, const AWS::EC2Credential& credential,
                       const std::vector<AWS::EC2Subnet>& subnets, const std::string& imageId)>
        preflight;
};

// The background part of a start: lists the subnets, runs the pre-flight
// check and, when it passes, starts the task (delegate: hooks.delegate;
// prefix: request.taskPrefix) running deploymentWork, lowering the progress
// when the work returns. A refused start lowers the progress and tells
// `refused`; a failed check tells `needsOptIn` (the progress stays up).
void runDeployment(Request request, Hooks hooks);

// The task's work: the CloudFormation deployer of the registry deploys the
// deployment, all its linked projects, as the deployment's own deploy
// action (deployInOwnTask), which ends the task with the stack's id
// (TaskResult::successWith) so the pane can follow the stack. Answers
// whether it succeeded; without a registered deployer or a linked project
// the task fails.
bool deploymentWork(const Request& request, const std::string& taskName, const std::string& taskPrefix);

} // namespace CloudFormationDeployment
} // namespace Tarvelo
