#include "cloudformation/deployer/CloudFormationDeployer.h"
#include "platform/ErrorSentence.h"

#include "cloudformation/editor/CloudFormationSettings.h"
#include "cloudformation/editor/StackOwnership.h"
#include "cloudformation/editor/SwiftletClone.h"
#include "cloudformation/items/CloudFormationInstance.h"
#include "cloudformation/items/CloudFormationResourceItem.h"
#include "cloudformation/items/CloudFormationResourceProducer.h"
#include "cloudformation/items/CloudFormationRDS.h"
#include "deploy/DeploymentFacts.h"
#include "deploy/DeploymentSecrets.h"
#include "package/PackageBuilds.h"
#include "package/PackageLoader.h"
#include "package/SwiftPackage.h"
#include "platform/PrivateFiles.h"
#include "store/DeploymentConfiguration.h"
#include "store/DeploymentType.h"
#include "store/Entities.h"
#include "tasks/BackgroundTask.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/TextUtilities.h"
#include "TarveloThread/Threading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Tarvelo {

namespace CloudFormationDeployer {

using namespace CloudFormation;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw AWS::DeploymentError(message);
}

bool taskIsRunning(const std::string& taskName) {
    return BackgroundTask::runningTasks().contains(taskName);
}

void line(const std::string& text, const std::string& taskName, const std::string& taskPrefix) {
    BackgroundTask::reportProgress(text, false, taskName, taskPrefix);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> texts(const JSONObject& object, const char* key) {
    std::vector<std::string> result;
    if (const JSONValue* value = object.find(key); value && value->isArray())
        for (const JSONValue& element : *value->asArray())
            if (element.isString())
                result.push_back(*element.asString());
    return result;
}

std::string requiredText(const JSONObject& info, const char* key, const char* what) {
    const JSONValue* value = info.find(key);
    if (value == nullptr || !value->isString() || value->asString()->empty())
        fail(std::string("The deployment has no ") + what + " (setting \"" + key + "\").");
    return *value->asString();
}

// Why the run cannot deploy every linked project: the projects whose folder
// has no entry in `instancesByProject` (the "instances" entries by project
// folder: a project attached while the deployment's editor was not open to
// match its instances to it); "" when none is missing. Projects without a
// folder fail their build with a line of their own.
std::string projectsWithoutInstances(const DeploymentSnapshot& deployment,
                                     const std::map<std::string, AWS::EC2Instance>& instancesByProject) {
    std::set<std::string> seen;
    std::vector<std::string> missing;
    for (const LinkedProject& project : deployment.projects)
        if (!project.folder.empty() && instancesByProject.count(project.folder) == 0 &&
            seen.insert(project.folder).second)
            missing.push_back("\"" + (project.name.empty() ? project.folder : project.name) + "\"");
    if (missing.empty())
        return "";
    const std::string names = TarveloLib::joinedAsList(missing, "and");
    const bool one = missing.size() == 1;
    const std::string deploymentName =
        deployment.name.empty() ? "this deployment" : "the deployment \"" + deployment.name + "\"";
    return std::string(one ? "The project " : "The projects ") + names + (one ? " has" : " have") +
           " no instance settings in " + deploymentName + ", so " + (one ? "it" : "they") +
           " would be left out of the stack. Open the deployment, which then lists an instance for each of its "
           "projects, check them and deploy again.";
}

// The run's state on top of what the per-project builders share.
struct Run {
    const DeploymentSnapshot& deployment;
    const RunSeams& seams;
    StackRun stack;
    std::string stackName;
    std::string keyPair;
    bool managed = true;
    const JSONObject* existingResources = nullptr;
    JSONObject existingTemplate;
    bool stackExists = false;
    // The id of the existing stack, once it is known to be the deployment's.
    std::string existingStackId;
    // The describe-stacks answer for that stack (its tags stay on update).
    std::optional<JSONObject> existingDescription;
    // The deployment's owner id, kept in its settings before anything is
    // written.
    std::string ownerId;
    CloudFormationResourceList resources;
    std::vector<CloudFormationTemplate::Parameter> parameters;
    AWS::StackParameters stackParameters;
    DeploymentEnvironment environment;
    Terminals resourcePorts;
    // The secrets' values, in the order of stack.secretParameters.
    std::vector<std::string> secretValues;
    std::vector<std::string> swiftletNames;
    std::vector<std::string> rootCommandLines;

    Run(const DeploymentSnapshot& deployment, const RunSeams& seams) : deployment(deployment), seams(seams) {}

    void sleep(double seconds) const {
        if (seams.sleep)
            seams.sleep(seconds);
        else
            TarveloThread::Threading::sleepSeconds(seconds);
    }
};

std::string imageFor(const Run& run, const BuildFacts& facts) {
    const std::string toolchain = TarveloLib::typedValue(facts, AWS::toolchainKey, "");
    if (std::optional<std::string> image = AWS::imageId(run.stack.region, toolchain))
        return *image;
    fail(AWS::noImageMessage(run.stack.region, toolchain));
}

void noteRootCommands(Run& run, const BuildFacts& facts) {
    const std::string name = TarveloLib::typedValue(facts, "projectName", "");
    const std::vector<std::string> commands = texts(facts, "remotePreCommands");
    const std::vector<std::string> packages = texts(facts, "aptDependencies");
    if (commands.empty() && packages.empty())
        return;
    run.rootCommandLines.push_back("The machines of " + name + " run as root when they start:");
    if (!packages.empty()) {
        std::string install = "  apt install";
        for (const std::string& package : packages)
            install += " " + package;
        run.rootCommandLines.push_back(install);
    }
    for (const std::string& command : commands)
        run.rootCommandLines.push_back("  " + command);
}

void handleSwiftlet(Run& run, const BuildFacts& facts) {
    const std::string name = TarveloLib::typedValue(facts, "projectName", "");
    const JSONValue* portsValue = facts.find("projectPorts");
    if (name.empty() || portsValue == nullptr || !portsValue->isArray())
        return;
    const std::string image = imageFor(run, facts);
    std::vector<uint16_t> ports;
    for (const JSONValue& port : *portsValue->asArray())
        if (const int64_t* value = port.asInteger(); value && *value >= 0 && *value <= 65535)
            ports.push_back(static_cast<uint16_t>(*value));
    ProjectResources made = projectInstanceResources(run.stack, facts, image, run.environment);
    run.resources.insert(run.resources.end(), made.resources.begin(), made.resources.end());
    noteRootCommands(run, facts);
    // Names such as "chat-server" stand in variable names as CHAT_SERVER.
    // Two different names that meet there meet in their logical ids as well,
    // which projectInstanceResources refuses (the editor refuses them already
    // when they are added or saved).
    const std::string upperName = environmentNameToken(name);
    run.swiftletNames.push_back(upperName);
    const std::string hostName = std::string(environmentPrefix) + upperName + "_HOST";
    if (made.host)
        run.environment.set(hostName, *made.host);
    else
        run.environment.remove(hostName);
    if (!ports.empty()) {
        std::string joined;
        for (const std::string& text : portTexts(ports))
            joined += (joined.empty() ? "" : ":") + text;
        run.environment.set(std::string(environmentPrefix) + upperName + "_PORTS", CloudFormationTerminal(joined));
    }
}

void handleProject(Run& run, const BuildFacts& facts) {
    // Every linked project's folder has its entry (checked before the
    // builds were awaited); a build that reports another folder has none.
    const std::string root = TarveloLib::typedValue(facts, "projectRoot", "");
    if (run.stack.instancesByProject.count(root) == 0)
        fail("The build of " + TarveloLib::typedValue(facts, "projectName", root) + " reports the folder " + root +
             ", for which the deployment has no instance settings, so it would be left out of the stack.");
    const std::string image = imageFor(run, facts);
    ProjectResources made = projectInstanceResources(run.stack, facts, image, run.environment);
    run.resources.insert(run.resources.end(), made.resources.begin(), made.resources.end());
    noteRootCommands(run, facts);
}

// Handles the builds as they finish; false when the task stopped meanwhile.
bool awaitBuilds(Run& run, std::vector<BuildPromise> pending, void (*handle)(Run&, const BuildFacts&)) {
    while (!pending.empty()) {
        auto [finished, stillPending] = splitResolvedPromises(pending);
        if (!run.stack.taskIsRunning())
            return false;
        if (finished.empty()) {
            run.sleep(0.5);
            continue;
        }
        for (const BuildFacts& facts : finished)
            handle(run, facts);
        pending = std::move(stillPending);
    }
    return run.stack.taskIsRunning();
}

// Reads the template of the stack of the deployment's name. Only an answer
// that says the stack does not exist means there is none; a look that fails
// otherwise (denied, throttled, timed out, no tool) ends the run before
// anything is uploaded or stored. An answer is a stack whatever its body
// (a template written in YAML comes back as text): whose it is decides
// checkOwnStack.
void readCurrentTemplate(Run& run) {
    const auto answer = AWS::getTemplate(run.stack.region, run.stack.credential, run.stackName);
    if (!answer.succeeded()) {
        if (StackOwnership::saysNoStack(answer.errorText()))
            return;
        fail("The stack \"" + run.stackName + "\" in the region " + run.stack.region +
             " could not be looked up, so nothing is deployed: " + errorSentence(answer.error));
    }
    run.stackExists = true;
    if (!answer.value)
        return;
    try {
        TarveloLib::JSONValue parsed = TarveloLib::parseJSON(*answer.value);
        const JSONValue* body = parsed.find("TemplateBody");
        if (body == nullptr || !body->isObject())
            return;
        run.existingTemplate = *body->asObject();
        if (const JSONValue* resources = run.existingTemplate.find("Resources"); resources && resources->isObject())
            run.existingResources = resources->asObject();
    } catch (const std::exception&) {
        // A body that does not read as JSON: the stack's own resources are
        // not known, and the stack is still there.
    }
}

// A stack of the deployment's name exists: it is updated only when it is
// the deployment's own (StackOwnership.h); any other is refused before
// anything of it (its parameters included) is touched.
void checkOwnStack(Run& run) {
    const auto described = AWS::describeStack(run.stack.region, run.stack.credential, run.stackName);
    if (!described.succeeded() || !described.value)
        fail("The stack \"" + run.stackName + "\" in the region " + run.stack.region +
             " could not be read, so it is not updated" +
             (described.succeeded() ? std::string(".") : ": " + described.errorText()));
    if (std::optional<std::string> problem =
            StackOwnership::problem(*described.value, run.deployment.info, run.stack.region, "updated"))
        fail(*problem);
    run.existingStackId = TarveloLib::typedValue(*described.value, "StackId", "");
    run.existingDescription = *described.value;
}

// Stores a secret for the machines before the stack request; answers the
// version that holds it. On an update a value already stored keeps its
// version, so an unchanged deployment leaves the machines' metadata
// unchanged; a new stack always gets a version of its own, so the removal
// of an earlier stack of the same name (which removes only the versions
// that stack used) leaves it alone.
// A look at the stored value that fails stores nothing.
int64_t storeSecret(const Run& run, const SecretParameter& parameter, const std::string& value) {
    if (run.stackExists) {
        const auto stored = AWS::secureParameter(run.stack.region, run.stack.credential, parameter.name);
        if (!stored.succeeded())
            fail("The SSM parameter " + parameter.name + " that holds the secret " + parameter.variable +
                 " could not be read, so nothing is stored or deployed: " + errorSentence(stored.error));
        if (stored.value && stored.value->first == value)
            return stored.value->second;
    }
    const auto put = AWS::putSecureParameter(run.stack.region, run.stack.credential, parameter.name, value);
    if (!put.succeeded())
        fail("The secret " + parameter.variable + " could not be stored as the SSM parameter " + parameter.name +
             ": " + put.errorText());
    return put.value;
}

// The SSM parameters stored for the stack's machines, except those named in
// `keep`.
AWS::Outcome<std::vector<std::string>> stackSecretsOtherThan(const std::string& region,
                                                             const AWS::EC2Credential& credential,
                                                             const std::string& stackName,
                                                             const std::vector<std::string>& keep) {
    auto names = AWS::parameterNamesUnder(region, credential, secretParametersPath(stackName));
    if (names.succeeded())
        std::erase_if(names.value, [&](const std::string& name) {
            return std::find(keep.begin(), keep.end(), name) != keep.end();
        });
    return names;
}

// The stack's parameters that no database of this run uses (a database
// removed from the deployment), none when they could not be listed.
std::optional<std::vector<std::string>> staleSecrets(const Run& run) {
    std::vector<std::string> keep;
    for (const SecretParameter& secret : run.stack.secretParameters)
        keep.push_back(secret.name);
    const auto stale = stackSecretsOtherThan(run.stack.region, run.stack.credential, run.stackName, keep);
    if (!stale.succeeded()) {
        line("The SSM parameters of removed databases could not be listed: " + stale.errorText(), run.stack.taskName,
             run.stack.taskPrefix);
        return std::nullopt;
    }
    return stale.value;
}

// Removes the stack's parameters that no database of this run uses, once
// the stack runs this run's template: at once when AWS found nothing to
// change, else after the change reached `completeStatus`. Until then the
// machines (and, after a rollback, the template they fall back to) still
// read them; a run that ends before keeps them for the next one. Only
// lines report what happened: the stack request itself went through.
void removeStaleSecrets(const Run& run, bool unchanged, const std::string& completeStatus) {
    const std::string& taskName = run.stack.taskName;
    const std::string& taskPrefix = run.stack.taskPrefix;
    const std::optional<std::vector<std::string>> stale = staleSecrets(run);
    if (!stale || stale->empty())
        return;
    if (!unchanged) {
        line("Waiting for the stack to finish before deleting the SSM parameters of removed databases\u2026", taskName,
             taskPrefix);
        const std::optional<std::string> status = awaitStackStatus(
            run.stack.region, run.stack.credential, run.existingStackId.empty() ? run.stackName : run.existingStackId,
            [&] { return taskIsRunning(taskName); },
            [&](double seconds) { run.sleep(seconds); });
        if (status != completeStatus) {
            if (taskIsRunning(taskName))
                line("The SSM parameters of removed databases are kept, since the stack " +
                         (status ? "ended " + *status : std::string("status could not be read")) +
                         "; the next deployment that completes deletes them.",
                     taskName, taskPrefix);
            return;
        }
    }
    const auto removed = AWS::deleteParameters(run.stack.region, run.stack.credential, *stale);
    if (!removed.succeeded())
        line("The SSM parameters of removed databases could not be deleted: " + removed.errorText(), taskName,
             taskPrefix);
}

// Keeps the settings the run learned (the owner id, the stack's id) in the
// deployment's settings, those they do not hold already, and waits for the
// save; "" once kept, else why not.
std::string keepSettings(const Run& run, const std::vector<std::pair<std::string, std::string>>& settings) {
    std::vector<std::pair<std::string, std::string>> changed;
    for (const auto& [key, value] : settings)
        if (!value.empty() && TarveloLib::typedValue(run.deployment.info, key, "") != value)
            changed.emplace_back(key, value);
    if (changed.empty())
        return "";
    if (run.seams.recordSetting) {
        try {
            for (const auto& [key, value] : changed)
                run.seams.recordSetting(key, value);
        } catch (const std::exception& error) {
            return errorSentence(error);
        }
        return "";
    }
    return saveDeploymentInfo(
        run.deployment.uri,
        [changed](JSONObject& info) {
            for (const auto& [key, value] : changed)
                info.set(key, JSONValue(value));
        },
        [taskName = run.stack.taskName] { return taskIsRunning(taskName); });
}

// Makes the deployment's owner id when it has none yet and keeps it, with
// the id of its existing stack when that is not recorded yet, before
// anything is uploaded, stored or requested: a stack whose mark the
// deployment does not keep would be refused to it by every later run. A save
// that fails ends the run.
void keepOwnership(Run& run) {
    run.ownerId = StackOwnership::ownerId(run.deployment.info);
    if (run.ownerId.empty())
        run.ownerId = StackOwnership::newOwnerId();
    const std::string failure = keepSettings(
        run, {{StackOwnership::ownerIdKey, run.ownerId}, {StackOwnership::stackIdKey, run.existingStackId}});
    if (!failure.empty())
        fail("The deployment's settings could not be saved, so the stack \"" + run.stackName +
             "\" is not created or updated (it would carry a mark this deployment does not keep): " + failure);
}

std::optional<std::string> publish(Run& run) {
    const std::string& taskName = run.stack.taskName;
    const std::string& taskPrefix = run.stack.taskPrefix;
    line("Creating template\u2026", taskName, taskPrefix);
    CloudFormationTemplate stackTemplate{"2010-09-09", "Tarvelo Divozuved deployment of stack " + run.stackName + ".",
                                         run.parameters, run.resources, run.stack.outputs};
    const std::string text = stackTemplate.jsonText();

    TarveloLib::PrivateFolder folder = PrivateFiles::makeFolder(PrivateFiles::stackPurpose);
    const std::string templatePath = folder.writeUniqueFile("QV-" + run.stackName + ".template-", text);
    const std::string key = "templates/" + run.stackName + ".template";
    if (!taskIsRunning(taskName))
        return std::nullopt;
    if (!run.stack.uploads.copy(run.stack.region, run.stack.credential, templatePath, run.stack.bucket + "/" + key,
                                taskName, taskPrefix))
        fail("The template could not be copied to the bucket " + run.stack.bucket + ".");
    if (!taskIsRunning(taskName))
        return std::nullopt;
    for (const UploadPromise& upload : run.stack.uploadPromises) {
        const std::optional<bool> uploaded = upload->waitResult(0);
        if (!uploaded || !*uploaded)
            fail("The build products could not all be copied to the bucket " + run.stack.bucket + ".");
    }
    if (!taskIsRunning(taskName))
        return std::nullopt;
    for (const std::string& rootLine : run.rootCommandLines)
        line(rootLine, taskName, taskPrefix);

    const std::string url = s3ObjectURL(run.stack.bucket, key);
    AWS::Outcome<AWS::StackChange> change;
    // The stack is named by its id on an update: should it have been
    // replaced meanwhile, the update fails instead of reaching another one.
    const AWS::StackTags tags = StackOwnership::ownerTags(run.ownerId, run.existingDescription);
    if (run.stackExists) {
        line("Updating stack\u2026", taskName, taskPrefix);
        change = AWS::updateStack(run.stack.region, run.stack.credential, run.existingStackId, url,
                                  run.stackParameters, taskName, taskPrefix, tags);
    } else {
        line("Creating stack\u2026", taskName, taskPrefix);
        change = AWS::createStack(run.stack.region, run.stack.credential, run.stackName, url, run.stackParameters,
                                  taskName, taskPrefix, tags);
    }
    if (!change.succeeded())
        fail("The stack request for " + run.stackName + " failed: " + change.errorText());
    if (!run.stackExists) {
        run.existingStackId = change.value.stackId;
        // The new stack carries the deployment's kept mark: a lost id only
        // costs the next run a look by name.
        if (const std::string failure = keepSettings(run, {{StackOwnership::stackIdKey, run.existingStackId}});
            !failure.empty())
            line("The new stack's id could not be kept in the deployment's settings (" + failure +
                     "); the stack carries this deployment's mark, by which the next deployment finds it.",
                 taskName, taskPrefix);
    }
    removeStaleSecrets(run, change.value.unchanged, run.stackExists ? "UPDATE_COMPLETE" : "CREATE_COMPLETE");
    if (change.value.unchanged) {
        line("The stack is unchanged.", taskName, taskPrefix);
        const auto description = AWS::describeStack(run.stack.region, run.stack.credential,
                                                    run.existingStackId.empty() ? run.stackName : run.existingStackId)
                                      .value;
        if (description)
            return TarveloLib::typedValue(*description, "StackId", "");
        return std::nullopt;
    }
    return change.value.stackId;
}

// The run after the builds have started; none when the task stopped.
std::optional<std::string> assembleAndSubmitStack(Run& run, const std::vector<BuildPromise>& swiftletBuilds,
                                                  const std::vector<BuildPromise>& projectBuilds) {
    StackRun& stack = run.stack;
    const JSONObject& info = run.deployment.info;
    if (!stack.taskIsRunning())
        return std::nullopt;

    // Settings.
    const std::string credentialName = requiredText(info, "credential", "AWS credential");
    const std::optional<AWS::EC2Credential> credential = AWS::credential(info);
    if (!credential)
        fail("The AWS credential profile \"" + credentialName + "\" was not found in the AWS credentials file.");
    stack.credential = *credential;
    stack.region = requiredText(info, "region", "region");
    run.stackName = requiredText(info, "stack-name", "stack name");
    if (!CloudFormationSettings::isValidStackName(run.stackName))
        fail(CloudFormationSettings::invalidStackNameMessage(run.stackName));
    // Objects of other stacks in the shared bucket stay as their machines
    // need them; those of this stack's earlier runs under "<project>/" too,
    // until the stack runs this template.
    stack.stackName = run.stackName;
    run.keyPair = requiredText(info, "key-pair", "key pair");
    run.managed = TarveloLib::typedValue(info, "vpc-id", "managed") == "managed";
    for (const AWS::EC2Instance& entry : CloudFormationSettings::instanceEntries(info, CloudFormationSettings::instancesKey))
        stack.instancesByProject[CloudFormationInstance::projectId(entry)] = entry;
    // A project the stack would leave out is a failure, not a smaller stack:
    // an update would even remove the machines it has. Only the instance
    // entries count here, before the swiftlets join the map.
    if (const std::string missing = projectsWithoutInstances(run.deployment, stack.instancesByProject); !missing.empty())
        fail(missing);
    registerSwiftletsByProject(CloudFormationSettings::instanceEntries(info, CloudFormationSettings::swiftletsKey),
                               stack.instancesByProject);
    const CloudFormationResourceItems items = CloudFormationSettings::resourceItems(info);

    run.parameters.emplace_back("KeyName", "Name of an existing EC2 KeyPair to enable SSH access to the instances",
                                "AWS::EC2::KeyPair::KeyName");
    run.stackParameters.emplace_back("KeyName", run.keyPair);

    // The stack of the deployment's name, and whose it is, before anything
    // is written; then the deployment's mark is kept.
    readCurrentTemplate(run);
    if (run.stackExists)
        checkOwnStack(run);
    keepOwnership(run);
    if (!stack.taskIsRunning())
        return std::nullopt;

    // Bucket.
    std::random_device device;
    std::mt19937 engine(device());
    std::uniform_int_distribution<uint32_t> distribution(0, 0xfffe);
    const std::function<uint32_t()> draw =
        run.seams.bucketDraw ? run.seams.bucketDraw : std::function<uint32_t()>([&] { return distribution(engine); });
    stack.bucket = findOrCreateDeploymentBucket(stack.region, stack.credential, stack.taskName, stack.taskPrefix, draw);
    if (!stack.taskIsRunning())
        return std::nullopt;

    // Network and subnets.
    // A listing that fails is not an empty one: the blocks and zones chosen
    // from it would clash with what is there.
    auto listed = [&](const auto& outcome, const std::string& what) {
        if (!outcome.succeeded())
            fail(what + " in the region " + stack.region + " could not be listed, so nothing is deployed: " +
                 errorSentence(outcome.error));
        return outcome.value;
    };
    RuleNumbers rules{100};
    if (run.managed) {
        const std::vector<CidrBlock> regionBlocks =
            existingVpcBlocks(listed(AWS::describeVPCs(stack.region, stack.credential), "The account's VPCs"));
        stack.network = addManagedNetwork(run.resources, run.stackName,
                                          chooseVpcCidrBlock(run.existingResources, regionBlocks), rules);
    } else {
        stack.network = lookUpExistingNetwork(stack.region, stack.credential,
                                              TarveloLib::typedValue(info, "vpc-id", "managed"));
    }
    std::vector<std::string> zones;
    for (const AWS::EC2AvailabilityZone& zone :
         listed(AWS::describeAvailabilityZones(stack.region, stack.credential), "The availability zones"))
        zones.push_back(zone.zoneName());
    std::vector<CidrBlock> usedBlocks;
    if (stack.network.existingVpcId)
        for (const AWS::EC2Subnet& subnet :
             listed(AWS::describeSubnets(stack.region, stack.credential, *stack.network.existingVpcId),
                    "The subnets of the VPC " + *stack.network.existingVpcId))
            if (std::optional<CidrBlock> block = parseCidrBlock(subnet.cidrBlock()))
                usedBlocks.push_back(*block);
    ZonePicker zonePicker = ZonePicker::standard();
    if (run.seams.zoneDraw)
        zonePicker.draw = run.seams.zoneDraw;
    const StackSubnets subnets = addStackSubnets(zones, run.stackName, !items.empty(), stack.network, usedBlocks,
                                                 run.existingResources, run.resources, zonePicker);
    stack.publicSubnets = subnets.publicSubnets;

    // Extra resources.
    CloudFormationEnvironment produced;
    CloudFormationStackParameters secrets;
    CloudFormationResourceList extra;
    std::optional<JSONObject> existing;
    if (run.existingResources != nullptr)
        existing = *run.existingResources;
    for (const auto& item : items) {
        CloudFormationProduction made =
            item->producer().produce(*item, stack.network.vpc, subnets.publicSubnets, subnets.privateSubnets, existing,
                                     produced, stack.outputs, secrets);
        if (made.resources.empty())
            fail("The extra resource \"" + item->name() + "\" cannot be made in this stack's network.");
        extra.insert(extra.end(), made.resources.begin(), made.resources.end());
        run.resourcePorts.insert(run.resourcePorts.end(), made.publicPorts.begin(), made.publicPorts.end());
    }
    setDatabaseDependsOn(extra, stack.network.databaseDependency);
    run.resources.insert(run.resources.end(), extra.begin(), extra.end());
    for (const auto& [name, value] : produced)
        run.environment.set(name, value);
    for (const CloudFormationStackParameter& secret : secrets) {
        // Passwords reach the machines inside single quotes of the
        // environment file, which cannot hold a quote or a control character.
        const bool quotable = std::none_of(secret.value.begin(), secret.value.end(), [](char c) {
            return c == '\'' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        });
        if (!quotable)
            fail("The secret " + secret.declaration.name() +
                 " holds a single quote or a control character, which the machines' environment file cannot carry. "
                 "Choose another password.");
        run.parameters.push_back(secret.declaration);
        run.stackParameters.emplace_back(secret.declaration.name(), secret.value);
        if (secret.variable.empty())
            continue;
        SecretParameter parameter{secret.variable, secretParameterName(run.stackName, secret.resourceName)};
        parameter.version = storeSecret(run, parameter, secret.value);
        run.environment.set(secret.variable + "_PARAMETER", CloudFormationTerminal(parameter.selector()));
        stack.secretParameters.push_back(std::move(parameter));
    }

    // Role.
    addInstanceRole(run.resources);
    const std::shared_ptr<IAM::Policy> policy =
        addRolePolicy(run.resources, stack.instanceRole, stack.bucket);
    addSecretParameterPolicy(run.resources, stack.instanceRole, stack.secretParameters);
    addInstanceProfile(run.resources, stack.instanceRole);

    // Builds: swiftlets, then projects.
    if (!awaitBuilds(run, swiftletBuilds, handleSwiftlet))
        return std::nullopt;
    std::string swiftletList;
    for (const std::string& name : run.swiftletNames)
        swiftletList += (swiftletList.empty() ? "" : ":") + name;
    run.environment.set(std::string(environmentPrefix) + "SWIFTLETS", CloudFormationTerminal(swiftletList));
    if (!awaitBuilds(run, projectBuilds, handleProject))
        return std::nullopt;
    // A role no machine uses would carry a statement without resources,
    // which IAM refuses.
    if (stack.projectNames.empty()) {
        removeInstanceRole(run.resources);
    } else {
        std::vector<std::string> folders;
        for (const std::string& name : stack.projectNames)
            folders.push_back(stack.objectFolder(name));
        policy->policyDocument = rolePolicyDocument(stack.bucket, folders);
    }

    if (run.managed) {
        addPublicPortAclEntries(stack.publicPorts, run.resources, stack.network.networkAcl);
        RuleNumbers resourceRules{300};
        addResourcePortAclEntries(run.resourcePorts, run.resources, resourceRules, stack.network.networkAcl);
    }
    return publish(run);
}

} // namespace

// ---- Builds.

BuildFacts linuxBuildFacts(const SwiftPackage& package, const std::vector<uint16_t>& ports,
                           std::vector<std::string>* skipped) {
    const std::string release = releaseFolder(package.folderPath());
    JSONArray libraries;
    try {
        TarveloLib::Dir(release).forEachEntry([&](const std::string& name) {
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
                libraries.emplace_back(name);
        });
    } catch (const std::exception&) {
        // The names found before the walk failed.
    }
    JSONArray allFiles = libraries;
    allFiles.emplace_back(package.name());
    JSONArray portValues;
    for (uint16_t port : ports)
        portValues.emplace_back(static_cast<int64_t>(port));

    BuildFacts facts;
    facts.set("allFiles", JSONValue(std::move(allFiles)));
    facts.set("libraries", JSONValue(std::move(libraries)));
    facts.set("executables", JSONValue(JSONArray{JSONValue(package.name())}));
    facts.set("packageName", JSONValue(package.name()));
    facts.set("projectName", JSONValue(package.normalizedName()));
    facts.set("projectRoot", JSONValue(package.folderPath()));
    facts.set("projectPorts", JSONValue(std::move(portValues)));
    facts.set(AWS::toolchainKey, JSONValue(package.toolChain().rawValue()));
    if (package.toolChain() == ToolChainVersion::swift30)
        return facts;
    const DockerfileAssembly assembly = assembleDockerfile(package);
    if (!assembly.text)
        return facts;
    const DockerfileRunParts parts = readDockerfileRunLines(assembly.lines);
    JSONArray commands;
    for (const std::string& command : parts.commands)
        if (command != "rm -rf /var/lib/apt/lists/*")
            commands.emplace_back(command);
    JSONArray packages;
    for (const std::string& name : packageNames(parts)) {
        if (isDebianPackageName(name)) {
            packages.emplace_back(name);
        } else if (skipped != nullptr) {
            skipped->push_back("Skipped the system package \"" + name + "\" of " + package.normalizedName() +
                               ": it is not a valid Debian package name.");
        }
    }
    if (skipped != nullptr)
        skipped->insert(skipped->end(), parts.dropped.begin(), parts.dropped.end());
    facts.set("remotePreCommands", JSONValue(std::move(commands)));
    facts.set("aptDependencies", JSONValue(std::move(packages)));
    return facts;
}

BuildFacts buildProjectForLinux(const std::string& folder, const std::vector<uint16_t>& ports,
                                ToolChainVersion toolChain, const std::string& taskName,
                                const std::string& taskPrefix) {
    std::unique_ptr<SwiftPackage> package;
    std::string reason;
    try {
        package = loadPackage(folder, toolChain);
    } catch (const std::exception& error) {
        reason = std::string(": ") + errorSentence(error);
    }
    if (!package)
        fail("The package in the folder " + folder + " could not be loaded" + (reason.empty() ? "." : reason));
    package->buildLinuxRelease(taskName, taskPrefix);
    if (!taskIsRunning(taskName))
        fail("Task canceled.");
    std::vector<std::string> skipped;
    BuildFacts facts = linuxBuildFacts(*package, ports, &skipped);
    for (const std::string& message : skipped)
        line(message, taskName, taskPrefix);
    return facts;
}

BuildFacts projectBuildWork(const LinkedProject& project, const LinuxBuild& build, const std::string& taskName,
                            const std::string& taskPrefix) {
    if (project.folder.empty())
        fail("The project " + project.name + " has no folder to build.");
    const ToolChainVersion toolChain = toolChainVersion(project.toolChain.value_or("4.0"));
    return build(project.folder, project.deploymentPorts, toolChain, taskName, taskPrefix);
}

BuildFacts swiftletBuildWork(const JSONObject& entry, const std::string& projectId, const LinuxBuild& build,
                             const std::string& taskName, const std::string& taskPrefix) {
    std::vector<uint16_t> ports;
    if (const JSONValue* value = entry.find("InstancePorts"); value && value->isArray()) {
        for (const JSONValue& port : *value->asArray()) {
            const int64_t* number = port.asInteger();
            if (number == nullptr)
                continue;
            if (*number < 0 || *number > 65535)
                fail("The swiftlet in " + projectId + " has the port " + std::to_string(*number) +
                     ", outside 0 to 65535.");
            ports.push_back(static_cast<uint16_t>(*number));
        }
    }
    return build(projectId, ports, ToolChainVersion::swift31, taskName, taskPrefix);
}

std::pair<std::vector<BuildFacts>, std::vector<BuildPromise>> splitResolvedPromises(
    const std::vector<BuildPromise>& promises) {
    std::pair<std::vector<BuildFacts>, std::vector<BuildPromise>> split;
    for (const BuildPromise& promise : promises) {
        if (std::optional<BuildFacts> facts = promise->peekResult())
            split.first.push_back(std::move(*facts));
        else
            split.second.push_back(promise);
    }
    return split;
}

// ---- Bucket and names.

std::string findOrCreateDeploymentBucket(const std::string& region, const AWS::EC2Credential& credential,
                                         const std::string& taskName, const std::string& taskPrefix,
                                         const std::function<uint32_t()>& draw) {
    const auto listing = AWS::listBuckets(region, credential, taskName, taskPrefix);
    if (!listing.succeeded())
        fail("The account's S3 buckets could not be listed: " + listing.errorText());
    for (const std::string& name : listing.value)
        if (startsWith(name, bucketPrefix))
            return name;
    std::string lastError;
    for (int attempt = 0; attempt < 5; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06x%06x", draw() % 0xffff, draw() % 0xffff);
        const std::string name = std::string(bucketPrefix) + "-" + suffix;
        const auto made = AWS::makeBucket(region, credential, name, taskName, taskPrefix, false);
        if (made.succeeded())
            return name;
        lastError = made.errorText();
    }
    fail("No deployment bucket could be created in five tries: " + lastError);
}

// ---- Secrets.

std::string removeStackSecrets(const std::string& region, const AWS::EC2Credential& credential,
                               const std::string& stackName, const std::vector<std::string>& keep) {
    const auto stale = stackSecretsOtherThan(region, credential, stackName, keep);
    if (!stale.succeeded())
        return stale.errorText();
    const auto removed = AWS::deleteParameters(region, credential, stale.value);
    return removed.succeeded() ? std::string() : removed.errorText();
}

std::optional<std::string> awaitStackStatus(const std::string& region, const AWS::EC2Credential& credential,
                                            const std::string& stackName, const std::function<bool()>& keepWaiting,
                                            const std::function<void(double seconds)>& sleep, double interval) {
    for (;;) {
        const auto described = AWS::describeStack(region, credential, stackName);
        std::string status;
        if (!described.succeeded()) {
            if (!StackOwnership::saysNoStack(described.errorText()))
                return std::nullopt;
            status = stackGoneStatus;
        } else if (!described.value) {
            return std::nullopt;
        } else {
            status = TarveloLib::typedValue(*described.value, "StackStatus", "");
        }
        if (status.empty())
            return std::nullopt;
        if (!TarveloLib::endsWithText(status, "_IN_PROGRESS"))
            return status;
        if (!keepWaiting())
            return std::nullopt;
        if (sleep)
            sleep(interval);
        else
            TarveloThread::Threading::sleepSeconds(interval);
    }
}

// ---- The run.

namespace {

// The folder a swiftlet entry names, without its trailing "/".
std::string swiftletFolder(const std::string& projectId) {
    std::string folder = projectId;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The first swiftlet whose folder may not be built, as the sentence that
// refuses the deployment: two swiftlets of other addresses naming one
// folder; a folder that is not a clone of the swiftlet's own address (known
// from its entry or, for entries stored before it was kept there, from the
// catalogue entry of its name); a pinned one whose folder does not hold its
// pin.
std::optional<std::string> swiftletFolderProblem(const JSONObject& info) {
    const JSONValue* swiftlets = info.find("swiftlets");
    if (swiftlets == nullptr || !swiftlets->isArray())
        return std::nullopt;
    struct Checked {
        std::string name, folder;
        std::optional<std::string> address, commit;
    };
    std::vector<Checked> checked;
    std::optional<std::vector<JSONObject>> catalogue;
    for (const JSONValue& entry : *swiftlets->asArray()) {
        const JSONObject* object = entry.asObject();
        if (object == nullptr)
            continue;
        const std::optional<std::string> projectId = CloudFormationSettings::text(*object, "ProjectId");
        if (!projectId)
            continue;
        Checked swiftlet;
        swiftlet.folder = swiftletFolder(*projectId);
        const std::optional<std::string> name = CloudFormationSettings::text(*object, "InstanceName");
        swiftlet.name = name.value_or(swiftlet.folder);
        swiftlet.commit = CloudFormationSettings::text(*object, SwiftletClone::pinKey);
        swiftlet.address = CloudFormationSettings::text(*object, SwiftletClone::addressKey);
        if (!swiftlet.address && name) {
            if (!catalogue)
                catalogue = CloudFormationSettings::currentSwiftletCatalogue();
            swiftlet.address = CloudFormationSettings::catalogueSwiftletAddress(*catalogue, *name);
        }
        checked.push_back(std::move(swiftlet));
    }
    for (size_t index = 0; index < checked.size(); ++index)
        for (size_t other = 0; other < index; ++other) {
            const Checked& one = checked[other];
            const Checked& two = checked[index];
            if (one.folder == two.folder && one.address && two.address && *one.address != *two.address)
                return "The swiftlets \"" + one.name + "\" and \"" + two.name +
                       "\" are not deployed: both name the folder " + one.folder +
                       ", but their repositories differ, so one would be built from the other's code. Remove "
                       "both swiftlets from the deployment and add them again: each then gets a clone of its "
                       "own.";
        }
    for (const Checked& swiftlet : checked) {
        if (swiftlet.address)
            if (std::optional<std::string> problem =
                    SwiftletClone::originProblem(swiftlet.name, swiftlet.folder, *swiftlet.address))
                return problem;
        if (swiftlet.commit)
            if (std::optional<std::string> problem =
                    SwiftletClone::pinProblem(swiftlet.name, swiftlet.folder, *swiftlet.commit))
                return problem;
    }
    return std::nullopt;
}

} // namespace

RunOutcome runDeployment(const DeploymentSnapshot& deployment, const std::string& taskName,
                         const std::string& taskPrefix, const RunSeams& seams, SuccessEnd successEnd) {
    Run run(deployment, seams);
    run.stack.taskName = taskName;
    run.stack.taskPrefix = taskPrefix;
    if (seams.uploads)
        run.stack.uploads = *seams.uploads;
    const LinuxBuild build = seams.build ? seams.build : LinuxBuild(buildProjectForLinux);

    // A swiftlet is built only from a clone of its own address (and a pinned
    // one only from its pinned commit): any other folder is refused before
    // anything is built or asked of AWS.
    if (std::optional<std::string> problem = swiftletFolderProblem(deployment.info)) {
        failDeployment(std::make_exception_ptr(AWS::DeploymentError(*problem)), taskName, taskPrefix);
        return RunOutcome{};
    }

    line("Performing project release builds\u2026", taskName, taskPrefix);
    std::vector<BuildPromise> projectBuilds;
    for (const LinkedProject& project : deployment.projects)
        projectBuilds.push_back(TarveloThread::Promise<BuildFacts>::initWithWork(
            [project, build, taskName, taskPrefix] { return projectBuildWork(project, build, taskName, taskPrefix); }));
    std::vector<BuildPromise> swiftletBuilds;
    if (const JSONValue* swiftlets = deployment.info.find("swiftlets"); swiftlets && swiftlets->isArray()) {
        for (const JSONValue& entry : *swiftlets->asArray()) {
            const JSONValue* projectId = entry.find("ProjectId");
            if (!entry.isObject() || projectId == nullptr || !projectId->isString())
                continue;
            swiftletBuilds.push_back(TarveloThread::Promise<BuildFacts>::initWithWork(
                [entry = *entry.asObject(), id = *projectId->asString(), build, taskName, taskPrefix] {
                    return swiftletBuildWork(entry, id, build, taskName, taskPrefix);
                }));
        }
    }

    RunOutcome outcome;
    std::exception_ptr failure;
    try {
        outcome.stackId = assembleAndSubmitStack(run, swiftletBuilds, projectBuilds);
    } catch (...) {
        failure = std::current_exception();
    }
    // The run's own failure is its result: it is reported before the uploads
    // still under way may end, so a failure of theirs arrives after the end
    // and reaches no one. No upload outlives the run.
    if (failure)
        failDeployment(failure, taskName, taskPrefix);
    run.stack.uploadGate->closeAndWait();
    if (failure)
        return outcome;
    // A task no longer running was ended by whoever stopped it (a failed
    // build or AWS operation), with its own line.
    outcome.succeeded = taskIsRunning(taskName);
    if (!outcome.succeeded || successEnd == SuccessEnd::leavesTaskRunning)
        return outcome;
    // The run ends its task itself, handing the stack's id to whoever
    // listens (the CloudFormation pane polls that stack from then on).
    BackgroundTask::reportFinished(outcome.stackId ? TaskResult::successWith(*outcome.stackId) : TaskResult::success(),
                                   taskName, taskPrefix);
    return outcome;
}

} // namespace CloudFormationDeployer

bool CloudFormationDeployerOfProjects::deploy(const ProjectSnapshot&, const DeploymentSnapshot& deployment,
                                              const std::string& taskName, const std::string& taskPrefix) {
    return CloudFormationDeployer::runDeployment(deployment, taskName, taskPrefix, {},
                                                 CloudFormationDeployer::SuccessEnd::leavesTaskRunning)
        .succeeded;
}

bool CloudFormationDeployerOfProjects::deployInOwnTask(const ProjectSnapshot&, const DeploymentSnapshot& deployment,
                                                       const std::string& taskName, const std::string& taskPrefix) {
    return CloudFormationDeployer::runDeployment(deployment, taskName, taskPrefix).succeeded;
}

void registerCloudFormationDeployer() {
    DeployerRegistry::registerDeployer(DeploymentType::cloudFormation,
                                       std::make_shared<CloudFormationDeployerOfProjects>());
    registerDeploymentDescriber(DeploymentType(DeploymentType::cloudFormation).configuration()->storyboardName(),
                                [](const DeploymentItem& deployment) {
                                    return cloudFormationDeploymentDescription(deployment.deploymentInfo());
                                });
    // The database passwords the settings name go with their database.
    DeploymentSecrets::registerFinder(DeploymentType::cloudFormation, [](const TarveloLib::JSONObject& info) {
        DeploymentSecrets::References references;
        for (const auto& item : CloudFormationSettings::resourceItems(info))
            if (const auto* rds = dynamic_cast<const CloudFormationResourceItemRDS*>(item.get());
                rds != nullptr && !rds->passwordEntry().empty())
                references.insert({CloudFormationResourceItemRDS::passwordEntryKind, rds->passwordEntry()});
        return references;
    });
}

std::string cloudFormationDeploymentDescription(const TarveloLib::JSONObject& info) {
    size_t count = 0;
    if (const TarveloLib::JSONValue* instances = info.find("instances"); instances && instances->isArray()) {
        const auto& list = *instances->asArray();
        if (std::all_of(list.begin(), list.end(), [](const TarveloLib::JSONValue& entry) { return entry.isObject(); }))
            count = list.size();
    }
    return instancesDeploymentDescription("CloudFormation", count, info);
}

} // namespace Tarvelo
