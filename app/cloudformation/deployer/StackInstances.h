// The machines of a generated stack: for each finished Linux build, a single
// EC2 instance (with an optional Elastic IP) or a load balancer in front of
// an auto-scaling group, each machine installing itself at boot with
// cfn-init from the deployment bucket; the files it fetches, and the upload
// chain that puts them into the bucket first.
//
// Names. NAME is the build's project name ("projectName" of the build
// facts): it names the instance folder "/tarvelo-deployed/NAME/", the S3
// keys "NAME/..." and the systemd service, so it must match
// ^[a-z0-9][a-z0-9_.-]*$. Logical ids are a fixed word followed by
// logicalIdToken(NAME); output names are outputName(word, entry) of the
// instance entry, which the editor looks up. Two builds whose tokens meet
// fail the run.
//
// Thread safety: everything runs on the deployment task's thread; only the
// upload steps run on their chain's own thread, with copies of what they
// need.
#pragma once

#include "aws/AWSClient.h"
#include "cloudformation/CloudFormationModel.h"
#include "cloudformation/deployer/StackNetwork.h"

#include "TarveloLib/JSONValue.h"
#include "TarveloThread/Promise.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Tarvelo::CloudFormationDeployer {

// The facts of one finished Linux release build (see ReleaseBuilds.h).
using BuildFacts = TarveloLib::JSONObject;

using UploadPromise = TarveloThread::Promise<bool>::Pointer;

// How the upload steps reach the bucket: copy a file, synchronise a folder;
// each answers whether it succeeded and, on failure, has ended the task.
// The standard ones are AWS::copyToS3 and AWS::syncToS3.
struct UploadOperations {
    using Operation = std::function<bool(const std::string& region, const AWS::EC2Credential& credential,
                                         const std::string& localPath, const std::string& destination,
                                         const std::string& taskName, const std::string& taskPrefix)>;
    Operation copy;
    Operation sync;

    static UploadOperations standard();
};

// The uploads of one run. Upload chains run on their own threads and can
// outlive the code that started them; once the run has been decided (its
// result reported or its work returning) the gate closes: no upload starts
// any more, and closing waits for the uploads already under way, so none of
// them outlives the run and reports into a later task of the same name.
class UploadGate {
public:
    // Counts an upload in; false (and nothing counted) once closed.
    bool enter();
    void leave();
    // Lets no further upload in and waits until those under way have left.
    void closeAndWait();

private:
    std::mutex mutex_;
    std::condition_variable left_;
    bool open_ = true;
    int active_ = 0;
};

// What an upload step needs, copied into the step (the run goes on changing
// its own values meanwhile).
struct UploadTarget {
    std::string region;
    AWS::EC2Credential credential;
    std::string taskName;
    std::string taskPrefix;
    UploadOperations uploads;
    std::shared_ptr<UploadGate> gate;

    bool taskIsRunning() const;
};

// The S3 endpoint domain of object addresses (setting "aws.s3.endpointDomain").
std::string s3EndpointDomain();
// The key as the path of an object's URL: every byte other than a letter,
// a digit, "-", ".", "_", "~" and the "/" between the key's segments as
// "%XX", so that a name holding "#", "?", "%", a space or non-ASCII letters
// reaches S3 as the key it was uploaded under ("a #1.html" is "a%20%231.html").
std::string s3KeyInURL(const std::string& key);
// "https://" + bucket + "." + the S3 endpoint domain + "/" + s3KeyInURL(key).
std::string s3ObjectURL(const std::string& bucket, const std::string& key);

// What the per-project builders share within one run; the builders add to
// the members after `outputs`.
struct StackRun {
    std::string region;
    AWS::EC2Credential credential;
    std::string bucket;
    // The stack's objects in the bucket, which every deployment of the
    // account shares, live under "<stack>/<project>/"; without a stack name
    // (pieces built alone) under "<project>/".
    std::string stackName;
    std::string taskName;
    std::string taskPrefix;
    StackNetwork network;
    Terminals publicSubnets;
    CloudFormationTerminal instanceProfile = CloudFormationTerminal::reference("InstanceProfile");
    CloudFormationTerminal instanceRole = CloudFormationTerminal::reference("InstanceRole");
    // The instance and swiftlet entries filed under their "ProjectId".
    std::map<std::string, AWS::EC2Instance> instancesByProject;
    UploadOperations uploads = UploadOperations::standard();
    std::shared_ptr<UploadGate> uploadGate = std::make_shared<UploadGate>();
    AWS aws;

    std::vector<CloudFormationTemplate::Output> outputs;
    std::map<std::string, AWS::EC2Instance> instanceRecords;
    std::vector<UploadPromise> uploadPromises;
    std::set<int64_t> publicPorts;
    // The secrets every machine fetches at boot (set before the builds).
    std::vector<SecretParameter> secretParameters;
    // The NAMEs whose objects (objectFolder) the instance role may read.
    std::vector<std::string> projectNames;
    // Logical-id and output-name tokens already given out.
    std::set<std::string> usedTokens;

    bool taskIsRunning() const;
    // The bucket folder of the project's objects, without a trailing "/".
    std::string objectFolder(const std::string& projectName) const {
        return stackName.empty() ? projectName : stackName + "/" + projectName;
    }
    UploadTarget uploadTarget() const { return {region, credential, taskName, taskPrefix, uploads, uploadGate}; }
};

// ---- Upload links. Each asks the previous link first and uploads nothing
// when that gave false, the task has stopped or the run's gate is closed; it
// answers whether the upload succeeded and the task still runs.

bool uploadFileStep(const TarveloThread::Promise<bool>::ValueFunction& previous, const UploadTarget& target,
                    const std::string& localPath, const std::string& destination);
bool uploadReleaseProductStep(const TarveloThread::Promise<bool>::ValueFunction& previous, const UploadTarget& target,
                              const std::string& projectFolder, const std::string& fileName,
                              const std::string& destination);
bool syncFolderStep(const TarveloThread::Promise<bool>::ValueFunction& previous, const UploadTarget& target,
                    const std::string& projectFolder, const std::string& folderName, const std::string& destination);

// ---- Instance files.

// Whether a project name can name folders, keys and services.
bool isDeployableName(const std::string& name);

struct InstanceFiles {
    std::vector<CloudFormation::Init::Config::File> files;
    std::optional<UploadPromise> chain;
};

// Writes the unit file into the project folder and lists the files an
// instance fetches (unit, environment file, build products, the files of
// "config", "webroot", "httpdocs" and "templates"), chaining their uploads.
// Throws AWS::DeploymentError when the unit file cannot be written or a
// folder cannot be listed.
InstanceFiles instanceFiles(StackRun& run, const BuildFacts& facts, const DeploymentEnvironment& environment);

// ---- Instance bootstrap.

struct InstanceBoot {
    std::optional<CloudFormationTerminal> securityGroup;
    std::optional<std::vector<CloudFormation::Authentication::Properties>> authentication;
    std::optional<CloudFormation::Init> init;
    CloudFormationResourceList resources;

    bool empty() const { return !authentication.has_value(); }
};

// The build stamp: the release folder's modification time in seconds, or
// the largest 64-bit integer when it cannot be examined.
int64_t buildStamp(const std::string& projectRoot);

// The ingress rules of port 22 for an SSH choice.
std::vector<CloudFormation::EC2::SecurityGroup::Gression> sshRules(const AWS::EC2Instance& settings);

// The security group, boot metadata and file uploads of one project's
// machines. `prefix` is "I" or "LaunchConfig". Empty when the facts lack
// "projectRoot" or "projectName" or the task has stopped.
InstanceBoot instanceResource(StackRun& run, const std::string& prefix, const BuildFacts& facts,
                              const AWS::EC2Instance& settings, const std::vector<int64_t>& ingressPorts,
                              DeploymentEnvironment environment);

// ---- Project instances and groups.

struct ProjectResources {
    CloudFormationResourceList resources;
    std::optional<CloudFormationTerminal> host;
};

// The HTTPS target port and the plain listener ports of a group: ports
// without repeats; with certificates, T by the rules of the group (8080
// without ports) and 443 never a plain port.
std::pair<std::optional<int64_t>, std::vector<int64_t>> listenerPorts(const std::vector<int64_t>& projectPorts,
                                                                       bool withCertificates);

// The machines of one finished build. Throws AWS::DeploymentError for an
// unusable NAME, tokens that meet another build's, an existing Elastic IP
// the account does not list, and what instanceResource throws.
ProjectResources projectInstanceResources(StackRun& run, const BuildFacts& facts, const std::string& imageId,
                                          const DeploymentEnvironment& environment);
ProjectResources loadBalancedGroupResources(StackRun& run, const BuildFacts& facts, const std::string& imageId,
                                            const DeploymentEnvironment& environment,
                                            const AWS::EC2Instance& settings, int64_t minSize, int64_t maxSize);

} // namespace Tarvelo::CloudFormationDeployer
