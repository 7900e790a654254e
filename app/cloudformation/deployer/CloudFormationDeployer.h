// The CloudFormation deployment run: one deployment becomes one stack.
//
// The run builds every project linked to the deployment and every swiftlet
// of its settings for Linux, side by side, each as a promise; meanwhile it
// finds the deployment bucket, reads the stack's current template, decides
// the network and adds the stack-wide resources (subnets, extra resources,
// role). As the builds finish (swiftlets first, then projects) it adds
// each build's machines and starts its uploads. Then it writes the template
// to a private temporary file, copies it to the bucket, waits for every
// upload chain and creates or updates the stack.
//
// Every failure ends the run with one "Failure: " line naming the cause and
// a failed task; nothing reports success after a failure. Secrets (database
// passwords) reach AWS only as NoEcho stack parameters, through a 0600 file.
//
// Settings read from deploymentInfo: "credential", "region", "stack-name",
// "key-pair" (texts, required), "instances" and "swiftlets" (lists of
// entries, missing = empty), "vpc-id" ("managed" when missing), "resources",
// "stack-id" (the id of the stack the run created) and "stack-owner" (the
// deployment's owner id, made by the first run), both kept by the run itself.
//
// The stack of the deployment's name is looked at before anything is
// written: only an answer that says it does not exist means there is none;
// a look that fails otherwise ends the run. A stack that exists already is
// updated only when it is the deployment's own (StackOwnership.h), and then
// by its id; any other ends the run before anything of it is touched. Every
// stack the run creates or updates carries the deployment's tag; an update
// keeps the stack's other tags. The owner id (and the id of an existing
// stack found by its tag) is saved in the deployment's settings before
// anything is uploaded, stored or requested; a save that fails ends the run.
// Any other listing the run chooses from (VPCs, zones, subnets, Elastic IPs,
// stored secrets) that fails ends it too.
// Every linked project with a folder needs its entry in "instances" (under
// "ProjectId", the folder): a project without one fails the run, naming it,
// before any AWS call, rather than being left out of the stack.
//
// Thread safety: the run works on the deployment task's thread and reads
// only its snapshot; builds and upload chains run on their own promise
// threads.
#pragma once

#include "aws/AWSClient.h"
#include "cloudformation/deployer/StackInstances.h"
#include "deploy/DeployerOfProjects.h"
#include "deploy/DeploymentSnapshot.h"
#include "package/ToolChainVersion.h"

#include "TarveloLib/JSONValue.h"
#include "TarveloThread/Promise.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

class SwiftPackage;

namespace CloudFormationDeployer {

using BuildPromise = TarveloThread::Promise<BuildFacts>::Pointer;

// ---- Release builds.

// One Linux release build: folder, ports, toolchain, task name and prefix;
// answers the build facts or throws AWS::DeploymentError.
using LinuxBuild = std::function<BuildFacts(const std::string& folder, const std::vector<uint16_t>& ports,
                                            ToolChainVersion toolChain, const std::string& taskName,
                                            const std::string& taskPrefix)>;

// Loads the package (a package that does not load fails naming its folder),
// runs its Linux release build in the task and answers its facts; throws
// "Task canceled." when the task stopped meanwhile.
BuildFacts buildProjectForLinux(const std::string& folder, const std::vector<uint16_t>& ports,
                                ToolChainVersion toolChain, const std::string& taskName,
                                const std::string& taskPrefix);

// The facts of a finished build: "allFiles", "libraries" (the "*.so" entries
// of the release folder), "executables" (the package's name), "packageName",
// "projectName", "projectRoot", "projectPorts", "toolchain" (its raw text),
// and, unless the toolchain is 3.0 or there is no Dockerfile text,
// "remotePreCommands" and "aptDependencies" (valid Debian names only; each
// name left out is described in `skipped`).
BuildFacts linuxBuildFacts(const SwiftPackage& package, const std::vector<uint16_t>& ports,
                           std::vector<std::string>* skipped = nullptr);

// The work of a project's build promise (toolchain "4.0" when unset).
BuildFacts projectBuildWork(const LinkedProject& project, const LinuxBuild& build, const std::string& taskName,
                            const std::string& taskPrefix);
// The work of a swiftlet's build promise: toolchain 3.1, ports from
// "InstancePorts" (values outside 0..65535 are refused).
BuildFacts swiftletBuildWork(const TarveloLib::JSONObject& entry, const std::string& projectId,
                             const LinuxBuild& build, const std::string& taskName, const std::string& taskPrefix);

// Peeks at each promise in order: finished ones first, pending ones second,
// both in the given order. Rethrows the error of a failed build.
std::pair<std::vector<BuildFacts>, std::vector<BuildPromise>> splitResolvedPromises(
    const std::vector<BuildPromise>& promises);

// ---- Bucket and names.

inline constexpr const char* bucketPrefix = "tarvelo-deployed";

// The first bucket of the account whose name starts with the prefix, else a
// new "tarvelo-deployed-" + 12 hexadecimal digits (up to five tries; `draw`
// answers a number in 0..65534). Throws when the listing fails or all five
// creations fail.
std::string findOrCreateDeploymentBucket(const std::string& region, const AWS::EC2Credential& credential,
                                         const std::string& taskName, const std::string& taskPrefix,
                                         const std::function<uint32_t()>& draw);

// ---- Secrets of the stack's machines.

// Deletes the SSM parameters stored for the stack's machines (see
// StackNetwork.h), except those named in `keep`; "" on success, else the
// failure's text. Blocking: not on the main thread. Machines read their
// parameters whenever they start, so callers remove them only once AWS has
// finished the change that stopped using them (a rolled-back update, or a
// deletion that failed, leaves machines that still need them).
std::string removeStackSecrets(const std::string& region, const AWS::EC2Credential& credential,
                               const std::string& stackName, const std::vector<std::string>& keep = {});

// The status "describe-stacks" answers for a stack that AWS no longer knows.
inline constexpr const char* stackGoneStatus = "DELETE_COMPLETE";

// Waits for the stack's change to end (`stackName` may be its id): reads its status, and while the
// status ends in "_IN_PROGRESS" and `keepWaiting` answers true, sleeps
// `interval` seconds and reads it again. Answers the last status read
// (stackGoneStatus once the stack no longer exists); none when the status
// could not be read or waiting was given up. Blocking.
std::optional<std::string> awaitStackStatus(const std::string& region, const AWS::EC2Credential& credential,
                                            const std::string& stackName, const std::function<bool()>& keepWaiting,
                                            const std::function<void(double seconds)>& sleep, double interval = 5);

// ---- The run.

// What tests and benchmarks replace.
struct RunSeams {
    LinuxBuild build;                          // buildProjectForLinux when empty
    std::function<void(double seconds)> sleep;  // real sleeping when empty
    std::function<size_t(size_t count)> zoneDraw;
    std::function<uint32_t()> bucketDraw;
    std::optional<UploadOperations> uploads;
    // Keeps a setting the run learned in the deployment's settings: the id
    // of a stack it created (or first updated) under "stack-id", the owner
    // id it made under "stack-owner"; throws when it cannot keep it. By
    // default through saveDeploymentInfo, waiting for the save.
    std::function<void(const std::string& key, const std::string& value)> recordSetting;
};

struct RunOutcome {
    bool succeeded = false;
    std::optional<std::string> stackId;
};

// How a successful run leaves its task.
enum class SuccessEnd {
    // Ended with successWith the stack's id (a std::string; a bare success
    // when the run ended quietly without a stack request): the deployment's
    // own deploy action, whose pane polls that stack.
    endsTaskWithStackId,
    // Left running, as every deployer leaves it, for a project's deploy task
    // that goes on with the project's other deployments.
    leavesTaskRunning,
};

// The whole run inside the running task. A failure writes the "Failure: "
// line and ends the task; a success leaves it as `successEnd` says.
RunOutcome runDeployment(const DeploymentSnapshot& deployment, const std::string& taskName,
                         const std::string& taskPrefix, const RunSeams& seams = {},
                         SuccessEnd successEnd = SuccessEnd::endsTaskWithStackId);

} // namespace CloudFormationDeployer

// The deployer of the type "cloudformation": deploys all of the
// deployment's own projects, whichever project started the task. From a
// project's deploy it leaves the task running for the project's other
// deployments; from the deployment's own deploy action it ends the task with
// the stack's id (see runDeployment).
class CloudFormationDeployerOfProjects : public DeployerOfProjects {
public:
    bool deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment, const std::string& taskName,
                const std::string& taskPrefix) override;
    bool deployInOwnTask(const ProjectSnapshot& project, const DeploymentSnapshot& deployment,
                         const std::string& taskName, const std::string& taskPrefix) override;
};

// Registers the deployer for the type "cloudformation", and
// cloudFormationDeploymentDescription as the description of its deployments.
void registerCloudFormationDeployer();

// The description of a CloudFormation deployment's settings:
// "CloudFormation deployment to N instance[s].\nRegion: R\nCredentials: C",
// where N counts "instances" when it is a list of objects (else 0) and a
// region or credential that is not a text reads "none".
std::string cloudFormationDeploymentDescription(const TarveloLib::JSONObject& deploymentInfo);

} // namespace Tarvelo
