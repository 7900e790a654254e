// The AWS client: every AWS operation of the application runs the `aws`
// command-line tool through the shell command runner.
//
// Call form. Every operation builds its argument list from fixed leading
// words ("ec2" "describe-vpcs", ...), its own arguments, then "--profile"
// with the credential's name and "--region" with the region, always last;
// no output-format option. The tool is looked up anew for each operation
// ("which aws" through the login shell; the application's own copy
// "~/Library/Tarvelo/TarveloDivozuved/aws/bin/aws" when "which" finds
// nothing). Every argument reaches the tool as one word. Standard output is
// collected (or streamed into a task, or dropped, as each operation says)
// and read as JSON.
//
// Failure styles (one per operation, named at each):
//   throwing        the runner's error (TarveloError::systemError, code the
//                   exit status, message the tool's error text) or the JSON
//                   reader's error reaches the caller unchanged;
//   quiet           the operation answers its empty value;
//   printing        the error's printed form goes to standard output as one
//                   line, then the empty value;
//   task-reporting  as printing, and the caller's task (name and prefix
//                   handed in) is finished with a failed result.
// Operations that do not throw answer an Outcome: the value plus the
// failure, so a caller can always tell an error from an empty answer.
//
// Threading: every operation blocks its thread until the tool has exited;
// run them on the global queue, in background tasks or in promises, never on
// the main thread. The tool check (checkAWSTools) is blocking too; the
// main-thread entry ensureCurrentAWSTools runs it on the global queue and
// answers on the main queue. Operations share no state.
#pragma once

#include "aws/AWSOutcome.h"
#include "aws/AWSWrappers.h"
#include "aws/EC2Credential.h"
#include "aws/EC2Instance.h"

#include "TarveloLib/JSONValue.h"
#include "platform/ErrorSentence.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Tarvelo {

class DeploymentItem;

namespace AWSTypes {

// How the waits of the client pass time. Tests replace both.
struct WaitPacing {
    // Sleeps this many seconds.
    std::function<void(double seconds)> sleep;
    // Seconds on a monotonic clock.
    std::function<double()> now;
    // The healthy-target wait: how many polls at most, how far apart.
    int healthPolls = 40;
    double healthInterval = 15.0;

    // Real sleeping on the steady clock.
    static WaitPacing standard();
};

// The error the EC2 and CloudFormation deployers throw with their own
// messages. Printed (for the log): DeploymentError(msg: "…"); people read
// the message.
class DeploymentError : public std::exception, public ErrorWithSentence {
public:
    explicit DeploymentError(std::string message);
    const std::string& msg() const noexcept { return msg_; }
    const char* what() const noexcept override { return printed_.c_str(); }
    std::string sentence() const override { return msg_; }

private:
    std::string msg_;
    std::string printed_;
};

// A certificate of AWS Certificate Manager.
struct CertificatePair {
    std::string domain;
    std::string arn;
    bool operator==(const CertificatePair&) const = default;
};

// The result of a stack creation or update.
struct StackChange {
    // The stack's id ("StackId" of the answer); "" when unchanged.
    std::string stackId;
    // The tool answered "No updates are to be performed.": the stack is as
    // the template describes it and nothing was started.
    bool unchanged = false;
};

// What the tool check found.
struct ToolCheck {
    enum class State {
        missing,            // no version could be read: no usable tool
        current,            // version at least the minimum
        outdatedElsewhere,  // older, but not the application's copy: accepted
        outdatedOwnCopy,    // the application's own copy, older: to update
    };
    State state = State::missing;
    std::string path;     // the tool path that was asked
    std::string version;  // "" when none was read
    // Why no version was read when the tool is there but gave no answer
    // within the call limit (state missing); "" otherwise.
    std::string problem;

    bool usable() const { return state == State::current || state == State::outdatedElsewhere; }
};

} // namespace AWSTypes

struct AWS {
    // Used by the CloudFormation deployer to number its network-ACL entries.
    std::int64_t aclCounter = 200;
    std::set<int> aclPorts;

    using EC2Credential = AWSTypes::EC2Credential;
    using EC2Instance = AWSTypes::EC2Instance;
    using EC2SecurityGroup = AWSTypes::EC2SecurityGroup;
    using EC2Image = AWSTypes::EC2Image;
    using EC2KeyPair = AWSTypes::EC2KeyPair;
    using EC2Subnet = AWSTypes::EC2Subnet;
    using EC2ElasticIP = AWSTypes::EC2ElasticIP;
    using EC2InternetGateway = AWSTypes::EC2InternetGateway;
    using EC2RouteTable = AWSTypes::EC2RouteTable;
    using EC2NetworkAcl = AWSTypes::EC2NetworkAcl;
    using EC2AvailabilityZone = AWSTypes::EC2AvailabilityZone;
    using EC2VPC = AWSTypes::EC2VPC;
    using DeploymentError = AWSTypes::DeploymentError;
    using CertificatePair = AWSTypes::CertificatePair;
    using StackChange = AWSTypes::StackChange;
    using ToolCheck = AWSTypes::ToolCheck;
    using WaitPacing = AWSTypes::WaitPacing;
    template <typename T>
    using Outcome = AWSTypes::Outcome<T>;
    using StackParameters = std::vector<std::pair<std::string, std::string>>;
    // Key and value of each tag.
    using StackTags = std::vector<std::pair<std::string, std::string>>;
    // Region name -> Swift toolchain version -> entries ("imageId" -> id).
    using AMIMapping = std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>;

    // ---- Build-fact keys handed to the remote deployment.
    static constexpr const char* projectNameKey = "projectName";
    static constexpr const char* projectRootKey = "projectRoot";
    static constexpr const char* executablesKey = "executables";
    static constexpr const char* allFilesKey = "allFiles";
    static constexpr const char* toolchainKey = "toolchain";
    static constexpr const char* remotePreCommandsKey = "remotePreCommands";

    // The tag the application puts on the instances it launches.
    static constexpr const char* applicationTagKey = "isTarvelo";

    // ---- The tool and the call form.

    static constexpr const char* minimumToolVersion = "1.11.119";

    // The application's own copy: folder and executable, "~" unexpanded.
    static std::string ownToolFolder();
    static std::string ownToolPath();
    // What an update stopped by a kill left of the own copy: the copy it had
    // set aside (and marked) is put back when no working copy is in its
    // place, and removed (the user told) when one is. Called at start, off
    // the main thread, and before every check and installation; blocks while
    // it runs the copy's version check. Never throws.
    static void settleOwnCopyLeftByAStoppedUpdate();

    // The tool to run: what "which aws" prints in the login shell (line
    // feeds removed), else ownToolPath().
    static std::string awsToolPath();

    // The tool's version ("1.45.11"): the "aws-cli/X.Y.Z" token of what
    // "aws --version" writes on either stream; none when the run fails or
    // no such token is there.
    static std::optional<std::string> awsToolVersion();
    // The token's version in a text; none without one.
    static std::optional<std::string> versionInToolOutput(const std::string& text);

    // Blocking tool check, any thread but the main one.
    static ToolCheck checkAWSTools();

    // Main thread. Checks the tool on the global queue, then answers on the
    // main queue: true when a usable tool is there. An outdated own copy is
    // updated first in the background task "Update aws-cli": `alert` is
    // called (main thread) with "Your AWS command line tools located at
    // "…" are being updated." and, should the update fail, with "AWS command
    // line tools upgrade failed: "…".", and the answer follows the update.
    // A tool that gave no version within the call limit: `alert` gets the
    // check's problem sentence and no answer follows.
    static void ensureCurrentAWSTools(std::function<void(bool usable)> answer,
                                      std::function<void(const std::string& message)> alert);

    // Installs (or, forced, reinstalls) the own copy from the installer
    // folder (setting "aws.installer.folder"), reporting into the task the
    // caller has begun under this name and prefix. Unforced and with a usable
    // tool: true at once, nothing reported. Without an installer folder the
    // task gets a line asking the user to install the `aws` tool on the
    // system and ends as failed. The installer runs from a private staging
    // copy (removed afterwards); afterwards the version is read and compared
    // once. A failure ends the task as failed and answers false; a success
    // leaves the task to the caller.
    static bool installAWSTools(const std::string& taskName, const std::string& taskPrefix, bool force);

    // Installs the own copy again, forced, in the task "Update aws-cli",
    // which it begins and ends itself. The installer is checked first; the
    // old copy is set aside only then, and removed (only that exact folder)
    // once the new one reports a current version, else put back. Blocking;
    // not on the main thread.
    static bool updateAWSTools();

    // Main thread. Runs installAWSTools (unforced) as the background task
    // "Install AWS Tools" and answers its result on the main queue.
    static void startInstallAWSTools(std::function<void(bool usable)> answer);

    // Whether an install can be offered at all: only with an installer
    // folder set ("aws.installer.folder") that holds an "install" script;
    // without one the tool comes from the system.
    static bool canOfferInstall();
    // What a call is refused with when neither the system's "aws" nor the
    // own copy exists: the tool is not installed, and how to install it.
    static std::string missingToolSentence();
    // What to tell the user when the tool is missing and no install can be
    // offered: how to install "aws" from the system, and the setting that
    // allows an offline installer. `purpose` completes "AWS tools are
    // required for ..." ("performing EC2 deployments").
    static std::string installFromSystemAdvice(const std::string& purpose);

    // The full argument list of a call: words, then "--profile" name
    // "--region" region.
    static std::vector<std::string> callArguments(std::vector<std::string> words, const EC2Credential& credential,
                                                  const std::string& region);

    // Runs the tool (looked up anew) with the arguments and answers its
    // standard output. Throws the runner's error, or an error whose text is
    // missingToolSentence() when there is no tool to run. With a time limit the run
    // is ended when it takes longer (see ShellCommand::run). Every run is
    // also ended, with a sentence naming the call and the setting, once its
    // output passes "aws.call.outputLimit" (megabytes); a tool ended by a
    // signal fails with a sentence naming the call. An argument
    // holding a NUL character is refused before anything runs: the tool
    // would see only the text before it (another profile's name); so is
    // one that begins with "file://", "fileb://", "http://" or "https://"
    // (the tool would send what it reads there instead), except a profile's
    // name, the template address after "--template-url" and a file named relative to
    // the working folder after "--parameters" or "--cli-input-json".
    static std::string runTool(const std::vector<std::string>& arguments,
                               std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);
    // The same, handing each piece of standard output to `handler` (none:
    // the output is not read) instead of collecting it; with a working
    // folder, the tool runs in it.
    static void runTool(const std::vector<std::string>& arguments, const std::function<void(const std::string&)>& handler,
                        std::optional<std::chrono::milliseconds> timeLimit = std::nullopt,
                        const std::optional<std::string>& workingFolder = std::nullopt);

    // The time limit of every waiter (setting "aws.wait.timeLimit", seconds).
    static std::chrono::milliseconds waitTimeLimit();
    // Runs a waiter ("ec2 wait ...", "rds wait ..."), as runTool, bounded by
    // waitTimeLimit(): when the tool has not ended by then, its whole process
    // group is ended and the call throws a TarveloError whose sentence says
    // what was waited for (`waitedFor`, completing "The wait for …", as
    // "the database "db-1" in us-east-1 to become available"), what may still
    // happen on AWS's side (`mayStillHappen`, a sentence) and names the
    // setting. Refuses an argument holding a NUL character (see runTool).
    static void waitWithTool(const std::vector<std::string>& arguments, const std::string& waitedFor,
                             const std::string& mayStillHappen);

    // The time limit of every call that lists or reads (setting
    // "aws.call.timeLimit", seconds).
    static std::chrono::milliseconds callTimeLimit();
    // Runs a call that lists or reads, as runTool, bounded by
    // callTimeLimit(): when the tool has not ended by then, its whole process
    // group is ended and the call throws a TarveloError whose sentence names
    // the call and the setting. Refuses an argument holding a NUL character
    // (see runTool).
    static std::string readWithTool(const std::vector<std::string>& arguments);

    // The time limit of every upload ("s3 cp", "s3 sync"; setting
    // "aws.upload.timeLimit", seconds).
    static std::chrono::milliseconds uploadTimeLimit();
    // Runs a call that creates or changes something, as runTool, bounded by
    // callTimeLimit() (an upload: by uploadTimeLimit()). When the tool has
    // not ended by then, its whole process group is ended and the call
    // throws a TarveloError whose sentence names the call, says what may
    // have happened on the service's side (`mayHaveHappened`, completing
    // "AWS may still have carried it out: …", as "the key pair "k" may now
    // exist in us-east-1.") and names the setting.
    // With a `workingFolder` the tool runs there: it reads a "file://"
    // argument's path after expanding "~" and "$NAME" in it, so a private
    // file is named relative to its folder ("file://parameters.json"),
    // whatever the folder's own path holds.
    static std::string changeWithTool(const std::vector<std::string>& arguments, const std::string& mayHaveHappened,
                                      const std::optional<std::string>& workingFolder = std::nullopt);
    static void changeWithTool(const std::vector<std::string>& arguments,
                               const std::function<void(const std::string&)>& handler,
                               const std::string& mayHaveHappened);
    static void uploadWithTool(const std::vector<std::string>& arguments,
                               const std::function<void(const std::string&)>& handler,
                               const std::string& mayHaveHappened);

    // ---- Credential and config files ("~/.aws").

    // One profile per section of "~/.aws/credentials", in file order; empty
    // when the file cannot be read. Reads the file: never on the GUI thread
    // (windows take the list from an AWSCredentialsCache).
    static std::vector<EC2Credential> readAWSCredentials();
    static std::map<std::string, EC2Credential> credentialsByName();
    // The same list, but a file that cannot be read throws its error (a
    // missing file holds no profiles): not a regular file, larger than
    // largestCredentialsFile, no permission.
    // Profiles whose names hold a control character or begin with "-" are
    // left out, each with a sentence in `refused` when given (see
    // parseCredentialsText). Reading is linear in the file's size.
    static std::vector<EC2Credential> readAWSCredentialsOrThrow(std::vector<std::string>* refused = nullptr);
    // "~/.aws/credentials" with the home folder of the moment.
    static std::string credentialsFilePath();
    // Far above any real file (10,000 profiles take about 1.5 MB).
    static constexpr std::size_t largestCredentialsFile = 32 * 1024 * 1024;
    // Test seam: called with the path on the reading thread before every
    // read of the credentials file (to list its profiles or to rewrite it).
    // nullptr removes it.
    static void setCredentialsReadHookForTesting(std::function<void(const std::string& path)> hook);

    // Adds the profile to the credentials file, or replaces that profile's
    // key pair in place (its old key pair and session tokens go, its other
    // lines stay; several blocks of the name become one); every other line
    // of the file stays as it was. Takes a
    // one-time backup "credentials.qv.orig" first. The name must match
    // ^[A-Za-z0-9_.@+-]+$ (not beginning with "-") and the keys and the region hold no white space,
    // brackets or control characters. Answers the profiles as written, or
    // the failure (and then the file is unchanged).
    static Outcome<std::vector<EC2Credential>> addCredential(const std::string& name, const std::string& accessKey,
                                                             const std::string& secretKey, const std::string& region);

    // Writes the credentials file as these profiles' blocks (replacing it).
    static Outcome<bool> writeAWSCredentials(const std::vector<EC2Credential>& credentials);

    // Creates "~/.aws" (0700), "config" ("[default]\nregion=us-east-1\n
    // output=json\n") and "credentials" ("\n"), each file 0600, when
    // missing; existing ones are left as they are. Throws on failure. New
    // files (these two and the backup "credentials.qv.orig") are written
    // whole beside their name and then linked to it, which fails when
    // something is there already: a file stands at its name complete or not
    // at all, whenever the process is stopped.
    static void ensureAWSConfigFiles();

    // Test seam: called with the step number (1 create the temporary file,
    // 2 write it, 3 flush it, 4 link it to its name, 5 remove the temporary
    // name) and the file's final path before each step of a new file's
    // creation. nullptr removes it.
    static void setFileCreationStepHookForTesting(std::function<void(int step, const std::string& path)> hook);

    // The sections of a credentials text: a header is a line whose first
    // character after blanks is "[", named by the text up to the line's last
    // "]" (trailing text, a comment, is allowed: the aws tool reads it so); lines starting with "#" or ";" and empty lines are skipped;
    // other lines are "key = value" or "key: value" entries of the current
    // section (split at the first "=" or ":", both trimmed; a line with
    // neither is a key with an empty value). Entries before the first header
    // are dropped. A section whose name holds a control character (a NUL, a
    // tab, ...) or begins with "-" (which the tool would read as an option)
    // is left out with its entries, never read as another name: `refused`,
    // when given, gets a sentence for each naming its line.
    static AWSTypes::CredentialSections parseCredentialsText(const std::string& text,
                                                             std::vector<std::string>* refused = nullptr);
    // The file's sections; throws when it cannot be read (a file larger than
    // largestCredentialsFile is refused unread). The sentences of refused
    // sections name the line and the file.
    static AWSTypes::CredentialSections parseCredentialsFile(const std::string& path,
                                                             std::vector<std::string>* refused = nullptr);

    // Whether a profile name can be written: 1 to longestProfileName
    // letters, digits and _ . @ + -, not beginning with "-".
    static bool isValidProfileName(const std::string& name);
    static constexpr std::size_t longestProfileName = 128;
    // Whether an access key or secret key can be written: not empty, no
    // blanks, brackets or control characters.
    static bool isValidCredentialValue(const std::string& value);

    // The profile a deployment's settings name under "credential"; none when
    // the key is missing, not a text, or names no profile.
    static std::optional<EC2Credential> credential(const TarveloLib::JSONObject& deploymentInfo);
    static std::optional<EC2Credential> credential(const DeploymentItem& deployment);  // main thread
    // The settings' "ssh-key-path"; "" when absent or not a text.
    static std::string sshKeyPath(const TarveloLib::JSONObject& deploymentInfo);
    static std::string sshKeyPath(const DeploymentItem& deployment);  // main thread

    // ---- The catalogue "aws-data" (compiled in; keys of "aws-data.json" in
    // the support folder replace the compiled-in ones). Loaded once.

    static const TarveloLib::JSONObject& awsData();
    // "amiMapping"; empty when absent or any part has another shape.
    static const AMIMapping& amiMapping();
    // The image configured for a region and toolchain; none without one.
    static std::optional<std::string> imageId(const std::string& region, const std::string& toolchain);
    // The message a caller shows when imageId answers none.
    static std::string noImageMessage(const std::string& region, const std::string& toolchain);
    // "instanceTypes"; empty when absent or not a list of texts.
    static const std::vector<std::string>& instanceTypes();
    // "cf-resources"; empty when absent or not a list of objects.
    static const std::vector<TarveloLib::JSONObject>& cloudFormationResources();
    // The "name" texts of "availabilityZones" (region names), in order.
    static const std::vector<std::string>& regionNames();

    // The catalogue parsing, for a given object (the shape checks).
    static AMIMapping amiMappingOf(const TarveloLib::JSONObject& data);
    static std::vector<std::string> instanceTypesOf(const TarveloLib::JSONObject& data);
    static std::vector<TarveloLib::JSONObject> cloudFormationResourcesOf(const TarveloLib::JSONObject& data);
    static std::vector<std::string> regionNamesOf(const TarveloLib::JSONObject& data);
    // The compiled-in catalogue with the keys of the override object
    // replacing its own. A key the application reads whose value has another
    // shape (or is an empty list) cannot be used: the built-in value stays,
    // and `problems` receives "\"key\": why".
    static TarveloLib::JSONObject mergedAWSData(const TarveloLib::JSONObject& builtIn,
                                                const TarveloLib::JSONObject& overrides,
                                                std::vector<std::string>* problems = nullptr);
    // The catalogue with the file at path ("aws-data.json" in the support
    // folder) over the built-in one. A missing file changes nothing. A file
    // that cannot be used at all (not a regular file, larger than 8 MB, not
    // a JSON object; a leading byte-order mark is skipped) leaves the
    // built-in catalogue; keys that cannot be used keep their built-in
    // values. `problem` is then one sentence for the user naming the file,
    // the keys and why; "" otherwise. awsData() reports it (FileProblems).
    static TarveloLib::JSONObject awsDataWithFile(const TarveloLib::JSONObject& builtIn, const std::string& path,
                                                  std::string& problem);
    // The compiled-in catalogue alone.
    static TarveloLib::JSONObject builtInAWSData();

    // ---- EC2 instances.

    // Throwing. The launched instances ("Instances"). Tags, when given, are
    // put on the instances as they start ("--tag-specifications" in its JSON
    // form), so no instance ever runs without them.
    using Tags = std::vector<std::pair<std::string, std::string>>;
    static std::vector<EC2Instance> runInstances(const std::string& region, const EC2Credential& credential,
                                                 const EC2Image& image, const std::string& instanceType,
                                                 const std::string& subnetId, int count,
                                                 const std::vector<std::string>& securityGroupIds,
                                                 const std::optional<std::string>& keyName, bool dryRun,
                                                 const Tags& instanceTags = {});
    // Throwing. "--tags" in its JSON form [{"Key":…,"Value":…}].
    static void createTags(const std::string& region, const EC2Credential& credential,
                           const std::vector<std::string>& resourceIds, const std::string& key,
                           const std::string& value);
    // Quiet.
    static Outcome<std::vector<EC2SecurityGroup>> describeSecurityGroups(const std::string& region,
                                                                        const EC2Credential& credential);
    // Printing.
    static Outcome<std::vector<EC2Image>> describeImages(const std::string& region, const EC2Credential& credential,
                                                         const std::string& filter);
    // Quiet.
    static Outcome<std::vector<EC2KeyPair>> describeKeyPairs(const std::string& region,
                                                            const EC2Credential& credential);
    // Quiet.
    static Outcome<std::vector<EC2Subnet>> describeSubnets(const std::string& region, const EC2Credential& credential,
                                                           const std::optional<std::string>& vpcId = std::nullopt);
    // Printing. The running instances (with the tag key when given), each
    // with "InstanceName" from its "Name" tag. describe-tags runs only when
    // instances were found, once per namesBatchSize instances; the instances
    // of a batch that fails come back unnamed, with the first such failure as
    // the outcome's partialError.
    static Outcome<std::vector<EC2Instance>> describeInstances(const std::string& region,
                                                               const EC2Credential& credential,
                                                               const std::optional<std::string>& tagKey);
    // How many instance ids one describe-tags call names: a few kilobytes of
    // arguments, far below the system's limit on a command line, and no more
    // values than one filter of the service may hold.
    static constexpr std::size_t namesBatchSize = 200;
    // Throwing; bounded by waitTimeLimit().
    static void waitInstances(const std::string& region, const EC2Credential& credential,
                              const std::vector<EC2Instance>& instances, const std::string& waiter);
    static void waitInstanceRunning(const std::string& region, const EC2Credential& credential,
                                    const std::vector<EC2Instance>& instances);
    static void waitCacheClusterAvailable(const std::string& region, const EC2Credential& credential,
                                          const std::string& clusterId);
    // The running, application-tagged instances a deployment's settings
    // chose ("instances"), in its "region" (default "us-east-1"). Empty
    // without a resolvable credential (no tool run) or on failure.
    static Outcome<std::vector<EC2Instance>> instances(const TarveloLib::JSONObject& deploymentInfo);
    static Outcome<std::vector<EC2Instance>> instances(const DeploymentItem& deployment);  // snapshot on main thread

    // ---- S3 and CloudFormation stacks. Task-reporting operations end the
    // caller's task as failed on an error and also answer the error.

    static Outcome<std::vector<std::string>> listBuckets(const std::string& region, const EC2Credential& credential,
                                                         const std::string& taskName, const std::string& taskPrefix);
    static Outcome<bool> makeBucket(const std::string& region, const EC2Credential& credential,
                                    const std::string& bucketName, const std::string& taskName,
                                    const std::string& taskPrefix, bool reportFailure);
    // Quiet. The raw answer of get-template; none when the stack is unknown.
    static Outcome<std::optional<std::string>> getTemplate(const std::string& region, const EC2Credential& credential,
                                                           const std::string& stackName);
    static Outcome<bool> copyToS3(const std::string& region, const EC2Credential& credential,
                                  const std::string& localPath, const std::string& destination,
                                  const std::string& taskName, const std::string& taskPrefix);
    // Leaves out every ".DS_Store" file ("--exclude" "*.DS_Store").
    static Outcome<bool> syncToS3(const std::string& region, const EC2Credential& credential,
                                  const std::string& localFolder, const std::string& destination,
                                  const std::string& taskName, const std::string& taskPrefix);
    // "--parameters" in its JSON form, left out when there are none; the
    // stack's tags ("--tags", JSON form) likewise. An answer without
    // "StackId" is a failure; "No updates are to be performed." is the
    // unchanged outcome (task left running). `stackName` may be a stack id.
    static Outcome<StackChange> createStack(const std::string& region, const EC2Credential& credential,
                                            const std::string& stackName, const std::string& templateURL,
                                            const StackParameters& parameters, const std::string& taskName,
                                            const std::string& taskPrefix, const StackTags& tags = {});
    static Outcome<StackChange> updateStack(const std::string& region, const EC2Credential& credential,
                                            const std::string& stackName, const std::string& templateURL,
                                            const StackParameters& parameters, const std::string& taskName,
                                            const std::string& taskPrefix, const StackTags& tags = {});
    static Outcome<StackChange> createOrUpdateStack(const std::string& region, const EC2Credential& credential,
                                                    const std::string& stackName, const std::string& templateURL,
                                                    const StackParameters& parameters, const std::string& taskName,
                                                    const std::string& taskPrefix, const std::string& commandWord,
                                                    const StackTags& tags = {});
    // Quiet. The first of "Stacks".
    static Outcome<std::optional<TarveloLib::JSONObject>> describeStack(const std::string& region,
                                                                        const EC2Credential& credential,
                                                                        const std::string& stackName);
    // Quiet. True when the tool accepted the deletion.
    static Outcome<bool> deleteStack(const std::string& region, const EC2Credential& credential,
                                     const std::string& stackName);

    // Quiet. The id of the AWS account the profile reaches now ("Account"
    // of "sts get-caller-identity").
    static Outcome<std::string> callerAccount(const std::string& region, const EC2Credential& credential);

    // ---- SSM parameters; all quiet.

    // Stores the value as a SecureString parameter of that name, replacing
    // any earlier value. The value is a secret: it reaches the tool only
    // inside a private 0600 input file ("--cli-input-json"), never as an
    // argument.
    // Answers the parameter's new version.
    static Outcome<int64_t> putSecureParameter(const std::string& region, const EC2Credential& credential,
                                               const std::string& name, const std::string& value);
    // The names and versions of the parameters under the path (recursive).
    static Outcome<std::vector<std::pair<std::string, int64_t>>> parameterVersionsUnder(
        const std::string& region, const EC2Credential& credential, const std::string& path);
    // The decrypted value and version of a parameter; none when the store
    // has no parameter of that name (or cannot answer).
    static Outcome<std::optional<std::pair<std::string, int64_t>>> secureParameter(const std::string& region,
                                                                                  const EC2Credential& credential,
                                                                                  const std::string& name);
    // The names of the parameters under a path ("/a/b/"), at any depth.
    static Outcome<std::vector<std::string>> parameterNamesUnder(const std::string& region,
                                                                 const EC2Credential& credential,
                                                                 const std::string& path);
    // Deletes the named parameters (ten to a call); true at once for none.
    static Outcome<bool> deleteParameters(const std::string& region, const EC2Credential& credential,
                                          const std::vector<std::string>& names);

    // ---- VPC and network queries; all quiet. A VPC id, when given, is
    // passed even when empty.

    static Outcome<std::vector<EC2VPC>> describeVPCs(const std::string& region, const EC2Credential& credential,
                                                     const std::optional<std::string>& vpcId = std::nullopt);
    static Outcome<std::vector<EC2InternetGateway>> describeInternetGateways(
        const std::string& region, const EC2Credential& credential, const std::optional<std::string>& vpcId = std::nullopt);
    static Outcome<std::vector<EC2RouteTable>> describeRouteTables(
        const std::string& region, const EC2Credential& credential, const std::optional<std::string>& vpcId = std::nullopt);
    static Outcome<std::vector<EC2NetworkAcl>> describeNetworkAcls(
        const std::string& region, const EC2Credential& credential, const std::optional<std::string>& vpcId = std::nullopt);
    static Outcome<std::vector<EC2AvailabilityZone>> describeAvailabilityZones(const std::string& region,
                                                                               const EC2Credential& credential);
    static Outcome<std::vector<EC2ElasticIP>> describeAddresses(const std::string& region,
                                                                const EC2Credential& credential);

    // ---- Certificates, load-balancer health, database wait, key pairs.

    // Throwing.
    static std::vector<CertificatePair> listCertificates(const std::string& region, const EC2Credential& credential);
    // Throwing. Returns when a target of the load balancer is "healthy";
    // polls up to 40 times, 15 s apart, within waitTimeLimit(). Throws when
    // no target got healthy, or an answer has another shape.
    static void waitForHealthyTargets(const std::string& region, const EC2Credential& credential,
                                      const std::string& loadBalancerArn,
                                      const WaitPacing& pacing = WaitPacing::standard());
    // Throwing; bounded by waitTimeLimit().
    static void waitDBInstanceAvailable(const std::string& region, const EC2Credential& credential,
                                        const std::string& identifier);
    // Throwing. The new key pair's private key ("KeyMaterial"); none when
    // the answer has none. The key is never printed or logged.
    static std::optional<std::string> createKeyPair(const std::string& region, const EC2Credential& credential,
                                                    const std::string& keyName);
    // Throwing. Refuses material that holds a private key.
    static void importKeyPair(const std::string& region, const EC2Credential& credential, const std::string& keyName,
                              const std::string& publicKeyMaterial);
    // Whether a text holds a private key (a PEM or OpenSSH private block, or
    // the Base64 body of one).
    static bool holdsPrivateKey(const std::string& material);
};

} // namespace Tarvelo
