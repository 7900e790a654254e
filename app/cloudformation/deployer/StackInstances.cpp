/*
 * Turns a project's build facts into CloudFormation resources for its machines, and into the S3
 * uploads those machines fetch at boot. projectInstanceResources builds one EC2 instance, or hands
 * an auto-scaled project to loadBalancedGroupResources. Both claim the project's names, then call
 * instanceResource, which builds the cfn-init metadata, the security group and, through
 * instanceFiles and FileWalk, an upload promise chain pushed onto run.uploadPromises. Each call
 * adds to the shared StackRun: tokens, names, instance records, public ports and outputs. Problems
 * leave as AWS::DeploymentError through failInstances.
 */
#include "cloudformation/deployer/StackInstances.h"
#include "platform/ErrorSentence.h"

#include "cloudformation/items/CloudFormationInstance.h"
#include "cloudformation/items/CloudFormationResourceItem.h"
#include "deploy/ServiceFile.h"
#include "platform/Settings.h"
#include "tasks/BackgroundTask.h"

#include "TarveloLib/Dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace Tarvelo::CloudFormationDeployer {

using namespace CloudFormation;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using File = Init::Config::File;

namespace {

const Settings::Key kS3EndpointDomain{"aws.s3.endpointDomain", "s3.amazonaws.com"};

// The S3 files and the Authentication entry in instanceResource must use this same name, or
// cfn-init fetches the files without the instance role.
constexpr const char* authenticationName = "S3AccessCreds";

[[noreturn]] void failInstances(const std::string& message) {
    throw AWS::DeploymentError(message);
}

// Gives none both when the key is missing and when its value is not a text.
std::optional<std::string> textFact(const BuildFacts& facts, const char* key) {
    const TarveloLib::JSONValue* value = facts.find(key);
    if (value == nullptr || !value->isString())
        return std::nullopt;
    return *value->asString();
}

// A list of texts; empty when missing or any element is not a text.
std::vector<std::string> textsFact(const BuildFacts& facts, const char* key) {
    std::vector<std::string> texts;
    const JSONValue* value = facts.find(key);
    if (value == nullptr || !value->isArray())
        return texts;
    for (const JSONValue& element : *value->asArray()) {
        if (!element.isString())
            return {};
        texts.push_back(*element.asString());
    }
    return texts;
}

// A list of ports; none when missing or any element is not a 16-bit port.
std::optional<std::vector<int64_t>> portsFact(const BuildFacts& facts, const char* key) {
    const JSONValue* value = facts.find(key);
    if (value == nullptr || !value->isArray())
        return std::nullopt;
    std::vector<int64_t> ports;
    for (const JSONValue& element : *value->asArray()) {
        const int64_t* port = element.asInteger();
        // Accepts 0 through 65535 inclusive; a single bad element discards the whole list.
        if (port == nullptr || *port < 0 || *port > 65535)
            return std::nullopt;
        ports.push_back(*port);
    }
    return ports;
}

// Returns a file that cfn-init downloads from the object's URL using the role-based
// authentication, owned by root with the given octal mode.
File s3File(const std::string& path, const std::string& bucket, const std::string& key, const std::string& mode) {
    File file;
    file.name = path;
    file.source = CloudFormationTerminal(s3ObjectURL(bucket, key));
    file.group = "root";
    file.owner = "root";
    file.mode = mode;
    file.authentication = std::string(authenticationName);
    return file;
}

// Returns a file whose content is written inline by cfn-init; it carries no authentication.
File contentFile(const std::string& path, CloudFormationTerminal content, const std::string& mode) {
    File file;
    file.name = path;
    file.content = std::move(content);
    file.group = "root";
    file.owner = "root";
    file.mode = mode;
    return file;
}

bool runUpload(const TarveloThread::Promise<bool>::ValueFunction& previous, const UploadTarget& target,
               const std::function<bool()>& upload) {
    // A failed or refused earlier step in the chain stops every later one, so a single failure
    // skips the rest of the uploads.
    if (!previous())
        return false;
    if (!target.taskIsRunning())
        return false;
    // A closed gate refuses new uploads; an upload already running keeps its place until it
    // leaves.
    if (target.gate && !target.gate->enter())
        return false;
    // The guard calls leave on every return after a successful enter, including a failed upload,
    // so closeAndWait cannot wait forever.
    struct Leave {
        UploadGate* gate;
        ~Leave() {
            if (gate)
                gate->leave();
        }
    } leave{target.gate.get()};
    if (!upload())
        return false;
    // Checked again after the upload, so a task cancelled during a long copy still reports
    // failure.
    return target.taskIsRunning();
}

// Holds references to the caller's strings and run, so it must not outlive instanceFiles.
struct FileWalk {
    StackRun& run;
    const std::string& root;
    const std::string& name;
    const std::string& instanceFolder;

    // The entries below one relative folder ("webroot/css/").
    void entry(const std::string& entryName, const std::string& relativeFolder, std::vector<File>& files) {
        // Hidden entries (leading ".") are neither declared nor walked into.
        if (entryName.empty() || entryName.front() == '.')
            return;
        if (!run.taskIsRunning())
            return;
        // A name ending in "/" is a folder and is walked into with its path added. For example
        // "css/" inside "webroot/" leads to "site.css", declared at instanceFolder +
        // "webroot/css/site.css" with the key objectFolder(name) + "/webroot/css/site.css".
        if (entryName.back() == '/') {
            TarveloLib::Dir(root + "/" + relativeFolder + entryName).forEachEntry([&](const std::string& inner) {
                entry(inner, relativeFolder + entryName, files);
            });
            return;
        }
        files.push_back(s3File(instanceFolder + relativeFolder + entryName, run.bucket,
                               run.objectFolder(name) + "/" + relativeFolder + entryName, "000775"));
    }

    void folder(const std::string& folderName, UploadPromise& chain, std::vector<File>& files) {
        if (!run.taskIsRunning())
            return;
        const std::string path = root + "/" + folderName;
        struct stat info {};
        // A missing folder, or a path that is not a folder, is skipped without error.
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return;
        const UploadTarget target = run.uploadTarget();
        const std::string destination = run.bucket + "/" + run.objectFolder(name) + "/" + folderName + "/";
        // The step runs later, on the promise chain, so it gets its own copy of root rather than
        // the walk's reference.
        const std::string rootCopy = root;
        // One sync uploads the whole folder, while the listing below declares each file
        // separately, so cfn-init fetches every file by its own key.
        chain = chain->chain([target, rootCopy, folderName, destination](const auto& previous) {
            return syncFolderStep(previous, target, rootCopy, folderName, destination);
        });
        std::vector<File> collected;
        try {
            TarveloLib::Dir(path).forEachEntry(
                [&](const std::string& inner) { entry(inner, folderName + "/", collected); });
        } catch (const std::exception& error) {
            failInstances(failureSentence("The folder " + path + " could not be listed", error));
        }
        files.insert(files.end(), collected.begin(), collected.end());
    }
};

} // namespace

// ---- Uploads.

UploadOperations UploadOperations::standard() {
    // Both operations reduce the AWS outcome to success or failure; the error text is dropped
    // here.
    return UploadOperations{
        [](const std::string& region, const AWS::EC2Credential& credential, const std::string& localPath,
           const std::string& destination, const std::string& taskName, const std::string& taskPrefix) {
            return AWS::copyToS3(region, credential, localPath, destination, taskName, taskPrefix).succeeded();
        },
        [](const std::string& region, const AWS::EC2Credential& credential, const std::string& localPath,
           const std::string& destination, const std::string& taskName, const std::string& taskPrefix) {
            return AWS::syncToS3(region, credential, localPath, destination, taskName, taskPrefix).succeeded();
        }};
}

// enter and leave count the uploads under way; after closeAndWait has closed the gate, enter
// refuses every new one.
bool UploadGate::enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_)
        return false;
    ++active_;
    return true;
}

void UploadGate::leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
    left_.notify_all();
}

void UploadGate::closeAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = false;
    // Blocks the caller until each upload that entered has left.
    left_.wait(lock, [this] { return active_ == 0; });
}

bool UploadTarget::taskIsRunning() const {
    return BackgroundTask::runningTasks().contains(taskName);
}

bool StackRun::taskIsRunning() const {
    return BackgroundTask::runningTasks().contains(taskName);
}

std::string s3EndpointDomain() {
    return kS3EndpointDomain.value();
}

std::string s3KeyInURL(const std::string& key) {
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string path;
    path.reserve(key.size());
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        // Keeps the unreserved characters and "/" and percent-encodes every other byte as two
        // upper-case hex digits, so "my file" becomes "my%20file" while folder separators stay.
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
                          byte == '/';
        if (kept) {
            path += c;
        } else {
            path += '%';
            path += hexDigits[byte >> 4];
            path += hexDigits[byte & 0x0F];
        }
    }
    return path;
}

std::string s3ObjectURL(const std::string& bucket, const std::string& key) {
    // Virtual-hosted style: the bucket is part of the host name and the encoded key is the path.
    return "https://" + bucket + "." + s3EndpointDomain() + "/" + s3KeyInURL(key);
}

bool uploadFileStep(const TarveloThread::Promise<bool>::ValueFunction& previous, const UploadTarget& target,
                    const std::string& localPath, const std::string& destination) {
    return runUpload(previous, target, [&] {
        return target.uploads.copy(target.region, target.credential, localPath, destination, target.taskName,
                                   target.taskPrefix);
    });
}

bool uploadReleaseProductStep(const TarveloThread::Promise<bool>::ValueFunction& previous, const UploadTarget& target,
                              const std::string& projectFolder, const std::string& fileName,
                              const std::string& destination) {
    return runUpload(previous, target, [&] {
        // The release build's products come from .build_lin/release in the project folder.
        return target.uploads.copy(target.region, target.credential, projectFolder + "/.build_lin/release/" + fileName,
                                   destination, target.taskName, target.taskPrefix);
    });
}

bool syncFolderStep(const TarveloThread::Promise<bool>::ValueFunction& previous, const UploadTarget& target,
                    const std::string& projectFolder, const std::string& folderName, const std::string& destination) {
    return runUpload(previous, target, [&] {
        BackgroundTask::reportProgress("Copying " + folderName + "\u2026", false, target.taskName, target.taskPrefix);
        return target.uploads.sync(target.region, target.credential, projectFolder + "/" + folderName, destination,
                                   target.taskName, target.taskPrefix);
    });
}

// ---- Files.

bool isDeployableName(const std::string& name) {
    if (name.empty())
        return false;
    // The first character must be a lower-case letter or a digit; after it "_", "." and "-" are
    // also allowed. "my-app" passes, while "My" and "_x" fail.
    auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lowerOrDigit(name.front()))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return lowerOrDigit(c) || c == '_' || c == '.' || c == '-'; });
}

InstanceFiles instanceFiles(StackRun& run, const BuildFacts& facts, const DeploymentEnvironment& environment) {
    const std::optional<std::string> name = textFact(facts, "projectName");
    const std::optional<std::string> root = textFact(facts, "projectRoot");
    // Without a project name or root, the result is empty and carries no chain.
    if (!name || !root)
        return {};
    // Libraries come before executables in the upload order.
    std::vector<std::string> products = textsFact(facts, "libraries");
    const std::vector<std::string> executables = textsFact(facts, "executables");
    products.insert(products.end(), executables.begin(), executables.end());
    const std::string instanceFolder = "/tarvelo-deployed/" + *name + "/";
    const UploadTarget target = run.uploadTarget();

    InstanceFiles result;
    // The chain starts with a promise that already holds true, so the first step's check of the
    // previous step passes.
    UploadPromise chain = TarveloThread::Promise<bool>::initWithWork([] { return true; });
    if (executables.empty())
        failInstances("The build of " + *name + " names no executable to run.");
    std::string unitPath;
    std::optional<UnitFolder> unitFolder;
    try {
        // A unit of the user's own in the project folder stays as it is.
        unitFolder.emplace(*root, *name, executables);
        if (!unitFolder->note().empty())
            BackgroundTask::reportProgress(unitFolder->note(), false, target.taskName, target.taskPrefix);
        // The service unit runs the first executable named by the build.
        unitPath =
            writeInstanceServiceFile(unitFolder->path(), *name, executables.front(), instanceFolder + "env", executables)
                .path();
    } catch (const std::exception& error) {
        failInstances("The service unit of " + *name + " could not be written: " + errorSentence(error));
    }
    const std::string unitKey = run.objectFolder(*name) + "/" + *name + ".service";
    // The step holds the unit's folder until the upload has read it.
    chain = chain->chain([target, unitPath, heldFolder = *unitFolder, destination = run.bucket + "/" + unitKey](
                             const auto& previous) {
        (void)heldFolder;
        return uploadFileStep(previous, target, unitPath, destination);
    });
    // The unit goes directly into the instance folder under the project's name; its S3 key is in
    // the same object folder as the other files.
    result.files.push_back(s3File(instanceFolder + *name + ".service", run.bucket, unitKey, "000664"));
    // 0600: the boot commands append the secrets fetched for the machine.
    result.files.push_back(contentFile(instanceFolder + "env", environmentFileContent(environment), "000600"));

    // Each product is stored under "bin/" in S3 but placed directly in the instance folder, mode
    // 000775.
    for (const std::string& product : products) {
        const std::string key = run.objectFolder(*name) + "/bin/" + product;
        chain = chain->chain([target, folder = *root, product, destination = run.bucket + "/" + key](
                                 const auto& previous) {
            return uploadReleaseProductStep(previous, target, folder, product, destination);
        });
        result.files.push_back(s3File(instanceFolder + product, run.bucket, key, "000775"));
    }

    FileWalk walk{run, *root, *name, instanceFolder};
    // The folders are walked in this fixed order, and each one present adds a sync step to the
    // chain.
    for (const char* folder : {"config", "webroot", "httpdocs", "templates"})
        walk.folder(folder, chain, result.files);
    result.chain = chain;
    return result;
}

// ---- Bootstrap.

int64_t buildStamp(const std::string& projectRoot) {
    struct stat info {};
    // With no release folder the stamp is the largest int64 value; otherwise it is the folder's
    // modification time in seconds.
    if (::stat((projectRoot + "/.build_lin/release").c_str(), &info) != 0)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(info.st_mtime);
}

std::vector<EC2::SecurityGroup::Gression> sshRules(const AWS::EC2Instance& settings) {
    std::vector<EC2::SecurityGroup::Gression> rules;
    const AccessOption option = CloudFormationInstance::sshOption(settings);
    auto rule = [&](const std::string& address) {
        const std::string source = address.find('/') != std::string::npos ? address : address + "/32";
        rules.emplace_back(CloudFormationTerminal(source), 22, EC2::NetProtocol::tcp);
    };
    switch (option.kind) {
    case AccessOption::Kind::disabled: break;
    case AccessOption::Kind::ip: rule(option.ip); break;
    case AccessOption::Kind::ips:
        // A "*" anywhere in the list opens port 22 to every IPv4 address as a single rule, and the
        // other addresses are ignored.
        if (std::find(option.ips.begin(), option.ips.end(), "*") != option.ips.end()) {
            rules.emplace_back(CloudFormationTerminal("0.0.0.0/0"), 22, EC2::NetProtocol::tcp);
            break;
        }
        for (const std::string& address : option.ips)
            rule(address);
        break;
    }
    return rules;
}

InstanceBoot instanceResource(StackRun& run, const std::string& prefix, const BuildFacts& facts,
                              const AWS::EC2Instance& settings, const std::vector<int64_t>& ingressPorts,
                              DeploymentEnvironment environment) {
    const std::optional<std::string> root = textFact(facts, "projectRoot");
    const std::optional<std::string> name = textFact(facts, "projectName");
    if (!root || !name)
        return {};
    const int64_t stamp = buildStamp(*root);
    const std::string upperName = upperCasedName(*name);
    const std::string token = logicalIdToken(*name);
    // logicalId must equal the id the caller gives the resource ("I" or "LaunchConfig" plus the
    // token), because the hook and cfn-init name it.
    const std::string logicalId = prefix + token;

    environment.set(std::string(environmentPrefix) + "BUILDSTAMP", CloudFormationTerminal(std::to_string(stamp)));
    environment.set(std::string(environmentPrefix) + "REGION", CloudFormationTerminal(run.region));
    environment.set(std::string(environmentPrefix) + "RESOURCE_NAME",
                    CloudFormationTerminal(environmentNameToken(*name)));
    // Each input becomes an environment variable; the clash check fails the run first, when two
    // keys would map to the same variable name.
    if (auto inputs = CloudFormationInstance::swiftletInputs(settings)) {
        std::vector<std::string> keys;
        for (const auto& input : *inputs)
            keys.push_back(input.first);
        if (std::string clash = environmentNameClash(keys, "inputs of " + *name); !clash.empty())
            failInstances(clash);
        for (const auto& [key, value] : *inputs)
            environment.set(std::string(environmentPrefix) + "SWIFTLET_INPUT_" + environmentNameToken(key),
                            CloudFormationTerminal(value));
    }

    BackgroundTask::reportProgress("Copying files for " + upperName + "\u2026", false, run.taskName, run.taskPrefix);
    InstanceFiles files = instanceFiles(run, facts, environment);
    // A task cancelled while files were prepared yields an empty boot; callers check boot.empty()
    // and add nothing.
    if (!run.taskIsRunning())
        return {};
    if (files.chain)
        run.uploadPromises.push_back(*files.chain);

    std::vector<EC2::SecurityGroup::Gression> ingress;
    for (int64_t port : ingressPorts)
        ingress.emplace_back(CloudFormationTerminal("0.0.0.0/0"), port, EC2::NetProtocol::tcp);
    const std::vector<EC2::SecurityGroup::Gression> ssh = sshRules(settings);
    ingress.insert(ingress.end(), ssh.begin(), ssh.end());
    // publicPorts collects every port the stack opens: 22 when SSH is on, and the instance's own
    // ports.
    if (CloudFormationInstance::sshOption(settings).kind != AccessOption::Kind::disabled)
        run.publicPorts.insert(22);
    for (int64_t port : CloudFormationInstance::instancePorts(settings))
        run.publicPorts.insert(port);

    // cfn-hup watches this stack in this region and, through the hook below, reruns cfn-init with
    // the Run config set when this resource's Init metadata changes after an update.
    const std::vector<CloudFormationTerminal> hupConf{
        "[main]\n", "stack=", CloudFormationTerminal::stackId(), "\n", "region=", CloudFormationTerminal::region(),
        "\n",       "interval=2\n"};
    const std::vector<CloudFormationTerminal> hook{
        "[cfn-auto-reloader-hook]\n",
        "triggers=post.update\n",
        "path=Resources." + logicalId + ".Metadata.AWS::CloudFormation::Init\n",
        "action=/usr/local/bin/cfn-init -v",
        " --stack ",
        CloudFormationTerminal::reference("AWS::StackName"),
        " --resource " + logicalId + " ",
        " --region ",
        CloudFormationTerminal::region(),
        " --configsets Run \n",
        "runas=root\n"};

    // Command names count up from 100 across all three configs. They stay three digits while fewer
    // than 900 commands exist, so cfn-init's alphabetical order of names matches the order they
    // are added here.
    int number = 100;
    auto command = [&](const std::string& text, bool ignoreErrors) {
        Init::Config::Command each;
        each.name = std::to_string(number++);
        each.command = text;
        each.ignoreErrors = ignoreErrors;
        return each;
    };
    std::vector<Init::Config::Command> preCommands;
    // Pre commands ignore errors, so one failing command does not stop the boot; the commands
    // after them do not ignore errors.
    for (const std::string& text : textsFact(facts, "remotePreCommands"))
        preCommands.push_back(command(text, true));
    // The secrets join the environment file after cfn-init has written it
    // and before the service starts.
    std::vector<Init::Config::Command> configureCommands;
    for (const SecretParameter& secret : run.secretParameters)
        configureCommands.push_back(
            command(secretFetchCommand(secret, run.region, "/tarvelo-deployed/" + *name + "/env"), false));
    for (const std::string& text : {"systemctl enable /tarvelo-deployed/" + *name + "/" + *name + ".service",
                                    std::string("systemctl daemon-reload"), "systemctl restart " + *name})
        configureCommands.push_back(command(text, false));
    std::vector<std::string> packages = textsFact(facts, "aptDependencies");
    // awscli is added when the machine has secrets to fetch, unless the build already lists it.
    if (!run.secretParameters.empty() && std::find(packages.begin(), packages.end(), "awscli") == packages.end())
        packages.push_back("awscli");
    // The stamp in the echo changes the Init metadata whenever the release folder's time changes,
    // so every new build counts as an update.
    std::vector<Init::Config::Command> installCommands{command("echo " + std::to_string(stamp), false),
                                                       command("service cfn-hup restart", false)};

    std::vector<File> installFiles{contentFile("/etc/cfn/cfn-hup.conf", CloudFormationTerminal::join(hupConf), "000400"),
                                   contentFile("/etc/cfn/hooks.d/cfn-auto-reloader.conf",
                                               CloudFormationTerminal::join(hook), "000400")};

    InstanceBoot boot;
    std::vector<Init::Config> configs{
        Init::Config("Pre", {}, {}, {}, {}, std::move(preCommands), {}),
        Init::Config("Configure", std::move(packages), {}, {}, std::move(files.files),
                     std::move(configureCommands), {}),
        Init::Config("Install", {}, {}, {}, std::move(installFiles), std::move(installCommands), {})};
    // The first boot runs Pre, Install and Configure; the update hook runs only Pre and Configure,
    // so cfn-hup's own setup is not repeated.
    std::vector<Init::ConfigSet> sets{
        Init::ConfigSet("InstallAndRun", JSONArray{JSONValue("Pre"), JSONValue("Install"), JSONValue("Configure")}),
        Init::ConfigSet("Run", JSONArray{JSONValue("Pre"), JSONValue("Configure")})};
    boot.init = Init("AWS::CloudFormation::Init", std::move(configs), std::move(sets));
    // The S3 authentication uses the run's instance role.
    boot.authentication = std::vector<Authentication::Properties>{
        Authentication::Properties(authenticationName, "S3", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, run.instanceRole)};
    // The group opens the project's ports to every address plus the SSH rules; no egress rules are
    // given.
    auto group = std::make_shared<EC2::SecurityGroup>("InstanceSecurityGroup" + token,
                                                      "Instance security group for " + *name, run.network.vpc,
                                                      std::move(ingress), std::vector<EC2::SecurityGroup::Gression>{});
    boot.securityGroup = CloudFormationTerminal::reference(*group);
    boot.resources.push_back(group);
    return boot;
}

// ---- Instances and groups.

namespace {

struct ProjectNames {
    std::string name;   // NAME
    std::string token;  // logicalIdToken(NAME)
};

// Reads NAME and claims its tokens for this run.
ProjectNames claimNames(StackRun& run, const std::string& name, const AWS::EC2Instance& settings) {
    // The name must pass isDeployableName before it is used in resource ids, service units and
    // paths.
    if (!isDeployableName(name))
        failInstances("The project name \"" + name +
             "\" cannot name a deployed service: it must start with a lower-case letter or a digit and hold only "
             "lower-case letters, digits, \"_\", \".\" and \"-\".");
    const std::string token = logicalIdToken(name);
    const std::string outputToken = outputName("", settings);
    // One set holds both kinds of token, and the "id:" and "output:" prefixes keep them apart. A
    // second project with the same token fails the run here, before any of its resources exist.
    if (!run.usedTokens.insert("id:" + token).second)
        failInstances("Two projects of the stack are named alike (\"" + name +
                      "\"): their resources would share names.");
    if (!run.usedTokens.insert("output:" + outputToken).second)
        failInstances("Two entries of the stack have instance names alike (\"" + settings.instanceName() +
             "\"): their outputs would share names.");
    run.projectNames.push_back(name);
    return {name, token};
}

std::optional<std::pair<AWS::EC2Instance, std::vector<int64_t>>> settingsAndPorts(const StackRun& run,
                                                                                   const BuildFacts& facts) {
    const std::optional<std::string> root = textFact(facts, "projectRoot");
    if (!root)
        return std::nullopt;
    // Instance settings are keyed by the project's root folder, not by its name.
    const auto settings = run.instancesByProject.find(*root);
    if (settings == run.instancesByProject.end())
        return std::nullopt;
    std::optional<std::vector<int64_t>> ports = portsFact(facts, "projectPorts");
    // Missing or invalid ports, or a missing name, give none, and the project adds nothing.
    if (!ports || !textFact(facts, "projectName"))
        return std::nullopt;
    return std::make_pair(settings->second, *ports);
}

CloudFormation::TextTags instanceTags(const std::string& name) {
    return {{AWS::applicationTagKey, "1"}, {"Name", name}};
}

} // namespace

std::pair<std::optional<int64_t>, std::vector<int64_t>> listenerPorts(const std::vector<int64_t>& projectPorts,
                                                                       bool withCertificates) {
    const std::vector<int64_t> ports = distinctPorts(projectPorts);
    if (!withCertificates)
        return {std::nullopt, ports};
    // Without certificates every distinct port is a plain listener. With them, one port is served
    // behind HTTPS 443: no ports gives 8080; [3000] gives 3000; [80, 3000] gives 3000, the first
    // port other than 80. The target and 443 are left out of the plain ports, so [80, 3000] leaves
    // [80].
    int64_t target = 8080;
    if (ports.size() == 1) {
        target = ports.front();
    } else if (ports.size() > 1) {
        const auto notEighty = std::find_if(ports.begin(), ports.end(), [](int64_t port) { return port != 80; });
        target = notEighty != ports.end() ? *notEighty : ports.front();
    }
    std::vector<int64_t> plain;
    for (int64_t port : ports)
        if (port != target && port != 443)
            plain.push_back(port);
    return {target, plain};
}

ProjectResources projectInstanceResources(StackRun& run, const BuildFacts& facts, const std::string& imageId,
                                          const DeploymentEnvironment& environment) {
    const std::optional<std::string> root = textFact(facts, "projectRoot");
    if (!root)
        return {};
    const auto found = run.instancesByProject.find(*root);
    if (found == run.instancesByProject.end())
        return {};
    const AWS::EC2Instance settings = found->second;
    // Auto scaling goes down the load-balanced path, which reads the ports and claims the names
    // itself.
    if (const std::optional<JSONObject> scaling = settings.autoScaling();
        scaling && AWSTypes::autoScalingEnabled(*scaling))
        return loadBalancedGroupResources(run, facts, imageId, environment, settings,
                                          AWSTypes::autoScalingMinSize(*scaling),
                                          AWSTypes::autoScalingMaxSize(*scaling));
    const auto read = settingsAndPorts(run, facts);
    if (!read)
        return {};
    // Names are claimed only after the ports are read, so a project that adds nothing reserves no
    // tokens.
    const ProjectNames names = claimNames(run, *textFact(facts, "projectName"), settings);
    run.instanceRecords[names.name] = settings;

    const std::vector<int64_t> ingressPorts = distinctPorts(read->second);
    InstanceBoot boot = instanceResource(run, "I", facts, settings, ingressPorts, environment);
    if (boot.empty())
        return {};

    ProjectResources result;
    result.resources = boot.resources;
    const std::string instanceId = "I" + names.token;
    // The interface is device "0" with a public address, placed in the first public subnet, or an
    // empty subnet when the run has none.
    const EC2::Instance::NetworkInterface interface{
        "0", {*boot.securityGroup}, true,
        run.publicSubnets.empty() ? CloudFormationTerminal("") : run.publicSubnets.front(), true};
    auto instance = std::make_shared<EC2::Instance>(
        instanceId, CloudFormationTerminal::reference("KeyName"), instanceTags(names.name), run.instanceProfile,
        CloudFormationTerminal(imageId), CloudFormationTerminal(CloudFormationInstance::instanceType(settings)),
        std::vector<EC2::Instance::NetworkInterface>{interface}, boot.authentication, boot.init, "InstallAndRun",
        run.network.databaseDependency);
    result.resources.push_back(instance);
    std::vector<CloudFormationTemplate::Output> outputs{
        {outputName("InstanceId", settings), CloudFormationTerminal::reference(instanceId),
         "Instance id for " + names.name},
        {outputName("PrivateIPAddress", settings), CloudFormationTerminal::getAtt(instanceId, "PrivateIp"),
         "Private IP address of " + names.name}};

    const InstanceAddressing addressing = CloudFormationInstance::eipWant(settings);
    // A managed address is a new Elastic IP created by the stack. An existing one must already be
    // in the account's list in this region, and it is attached by its allocation id.
    if (addressing.kind == InstanceAddressing::Kind::managed) {
        auto address = std::make_shared<EC2::ElasticIP>("ElasticIP" + names.token,
                                                        CloudFormationTerminal::reference(instanceId), "vpc",
                                                        run.network.databaseDependency);
        result.resources.push_back(address);
        outputs.emplace_back(outputName("IPAddress", settings), CloudFormationTerminal::reference(*address),
                             "IP address of " + names.name);
    } else if (addressing.kind == InstanceAddressing::Kind::existing) {
        // This listing is a blocking AWS call made while the template is being built.
        const auto listing = AWS::describeAddresses(run.region, run.credential);
        if (!listing.succeeded())
            failInstances("The account's Elastic IPs in " + run.region + " could not be listed, so " +
                          addressing.address + " chosen for " + names.name + " cannot be used: " +
                          errorSentence(listing.error));
        const auto& addresses = listing.value;
        const auto match = std::find_if(addresses.begin(), addresses.end(), [&](const AWS::EC2ElasticIP& address) {
            return address.publicIp() == addressing.address;
        });
        if (match == addresses.end())
            failInstances("The Elastic IP " + addressing.address + " chosen for " + names.name +
                 " is not among the account's addresses in " + run.region + ".");
        result.resources.push_back(std::make_shared<EC2::ElasticIPAssociation>(
            "ElasticIPAssociation" + names.token, CloudFormationTerminal(match->allocationId()),
            CloudFormationTerminal::reference(instanceId), run.network.databaseDependency));
        outputs.emplace_back(outputName("IPAddress", settings), CloudFormationTerminal(match->publicIp()),
                             "IP address of " + names.name);
    }
    run.outputs.insert(run.outputs.end(), outputs.begin(), outputs.end());
    // Other resources reach the machine through its private DNS name.
    result.host = CloudFormationTerminal::getAtt(instanceId, "PrivateDnsName");
    return result;
}

ProjectResources loadBalancedGroupResources(StackRun& run, const BuildFacts& facts, const std::string& imageId,
                                            const DeploymentEnvironment& environment,
                                            const AWS::EC2Instance& settings, int64_t minSize, int64_t maxSize) {
    const auto read = settingsAndPorts(run, facts);
    if (!read)
        return {};
    const ProjectNames names = claimNames(run, *textFact(facts, "projectName"), settings);
    run.instanceRecords[names.name] = settings;

    std::vector<std::string> certificateArns;
    if (auto certificates = CloudFormationInstance::certificates(settings))
        for (const auto& certificate : *certificates)
            certificateArns.push_back(certificate.second);
    const bool withCertificates = !certificateArns.empty();
    std::vector<int64_t> ingressPorts = distinctPorts(read->second);
    // Certificates open 443 to the public and add it to the group's ingress ports.
    if (withCertificates) {
        run.publicPorts.insert(443);
        ingressPorts = distinctPorts([&] {
            auto ports = ingressPorts;
            ports.push_back(443);
            return ports;
        }());
    }
    // The "LaunchConfig" prefix gives instanceResource the same logical id as the launch
    // configuration below, so cfn-init and the hook name the right resource.
    InstanceBoot boot = instanceResource(run, "LaunchConfig", facts, settings, ingressPorts, environment);
    if (boot.empty())
        return {};

    namespace ELB = ElasticLoadBalancingV2;
    const auto& dependency = run.network.databaseDependency;
    ProjectResources result;
    result.resources = boot.resources;
    const std::string launchId = "LaunchConfig" + names.token;
    result.resources.push_back(std::make_shared<AutoScaling::LaunchConfiguration>(
        launchId, CloudFormationTerminal::reference("KeyName"), CloudFormationTerminal(imageId),
        CloudFormationTerminal(CloudFormationInstance::instanceType(settings)), "InstallAndRun", false, true,
        run.instanceProfile, false, Terminals{*boot.securityGroup}, boot.authentication, boot.init, dependency));
    auto balancer = std::make_shared<ELB::LoadBalancer>("LB" + names.token, run.publicSubnets,
                                                        std::string("internet-facing"), std::string("ipv4"),
                                                        Terminals{*boot.securityGroup}, std::nullopt, TextTags{},
                                                        dependency);
    result.resources.push_back(balancer);
    const CloudFormationTerminal balancerRef = CloudFormationTerminal::reference(*balancer);
    const TextTags stickiness{{"stickiness.enabled", "true"},
                              {"stickiness.type", "lb_cookie"},
                              {"stickiness.lb_cookie.duration_seconds", "180"}};
    Terminals targetGroups;
    // Each target group is named by its port, checks "/healthcheck", and keeps a visitor on one
    // machine for 180 seconds through a load-balancer cookie.
    auto targetGroup = [&](int64_t port, const std::string& protocol) {
        auto group = std::make_shared<ELB::TargetGroup>("TargetGroup" + names.token + std::to_string(port), port,
                                                        protocol, 30, std::string("/healthcheck"), std::nullopt,
                                                        protocol, 5, 3, 5, stickiness, TextTags{}, run.network.vpc,
                                                        dependency);
        result.resources.push_back(group);
        targetGroups.push_back(CloudFormationTerminal::reference(*group));
        return CloudFormationTerminal::reference(*group);
    };
    auto listener = [&](int64_t port, const CloudFormationTerminal& group, const std::string& protocol,
                        const std::vector<std::string>& arns) {
        result.resources.push_back(std::make_shared<ELB::Listener>(
            "Listener" + names.token + std::to_string(port), port,
            std::vector<ELB::Listener::DefaultActions>{{"forward", group}}, balancerRef, arns, protocol));
    };
    const auto [httpsTarget, plainPorts] = listenerPorts(read->second, withCertificates);
    // HTTPS is ended at the balancer: listener 443 uses the certificates and forwards plain HTTP
    // to the target port.
    if (httpsTarget) {
        const CloudFormationTerminal group = targetGroup(*httpsTarget, "HTTP");
        listener(443, group, "HTTPS", certificateArns);
    }
    for (int64_t port : plainPorts) {
        // A plain listener forwards to an HTTPS target group when the port is 443 or 8443.
        const CloudFormationTerminal group = targetGroup(port, port == 443 || port == 8443 ? "HTTPS" : "HTTP");
        listener(port, group, "HTTP", {});
    }
    JSONArray subnets;
    for (const CloudFormationTerminal& subnet : run.publicSubnets)
        subnets.push_back(subnet.jsonValue());
    // The group registers its machines with every target group made above, tags them at launch,
    // and places them in the public subnets.
    result.resources.push_back(std::make_shared<AutoScaling::AutoScalingGroup>(
        "AutoScalingGroup" + names.token, minSize, maxSize, CloudFormationTerminal::reference(launchId), std::nullopt,
        30, std::nullopt, std::nullopt, std::nullopt, std::nullopt, targetGroups,
        PropagatedTags{{AWS::applicationTagKey, "1", true}, {"Name", names.name, true}}, JSONValue(std::move(subnets)),
        dependency));
    run.outputs.emplace_back(outputName("LoadBalancerDNS", settings), CloudFormationTerminal::getAtt(
                                                                          "LB" + names.token, "DNSName"),
                             "DNS name for load balancer " + names.name);
    run.outputs.emplace_back(outputName("LoadBalancerId", settings), balancerRef,
                             "Resource id for load balancer " + names.name);
    // Other resources reach the project through the balancer's DNS name, not a single machine.
    result.host = CloudFormationTerminal::getAtt("LB" + names.token, "DNSName");
    return result;
}

} // namespace Tarvelo::CloudFormationDeployer
