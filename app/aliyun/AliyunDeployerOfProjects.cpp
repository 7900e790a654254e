/*
 * Runs an Alibaba Cloud deployment as a chain of blocking steps on the task's thread: load the
 * package, decode the profile and fetch the secret, list the region's instances to refresh the
 * targets, open the ports, then hand each target to the remote deployment. The asynchronous ECS
 * calls are joined through an `Answers` counter that is held by shared pointer by the waiting
 * code, each completion and the shutdown watch. Every early exit goes through failDeployment, and
 * any exception thrown inside deploy() is caught and reported the same way. The file also parses
 * port text, builds the one-line description and registers the deployer, describer and secret
 * finder.
 */
#include "aliyun/AliyunDeployerOfProjects.h"

#include "aliyun/AcsTransport.h"
#include "aliyun/AliyunException.h"
#include "aliyun/AliyunSecrets.h"
#include "aliyun/ECS.h"
#include "deploy/DeploymentFacts.h"
#include "deploy/DeploymentSecrets.h"
#include "deploy/RemoteDeployment.h"
#include "package/PackageLoader.h"
#include "platform/SecretStore.h"
#include "store/DeploymentType.h"
#include "store/Entities.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"

#include "TarveloLib/TextUtilities.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace Tarvelo::Aliyun {

using TarveloLib::JSONObject;

using TarveloLib::joined;
using TarveloLib::trimmed;

namespace {

// Waits for a number of answers that arrive on other threads, or for the
// transport to close at quit: it abandons the requests under way, whose
// answers then never come. Shared with the completions and the watch, so a
// late one touches nothing of a deployment that has returned.
class Answers {
public:
    // Each expect() is matched by exactly one answer(). Callers call it before issuing the
    // request, so a fast answer cannot bring the count to zero while other requests are still to
    // be sent.
    void expect() {
        std::lock_guard<std::mutex> guard(mutex_);
        ++pending_;
    }
    // Only the first non-empty failure is kept. If two rules are refused, the one whose answer
    // arrives first is reported. Every answer, failed or not, lowers the count and wakes wait() to
    // check again.
    void answer(std::string failure) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!failure.empty() && failure_.empty())
            failure_ = std::move(failure);
        --pending_;
        changed_.notify_all();
    }
    // Setting `closed_` lets wait() return even though abandoned requests will never call
    // answer().
    void transportClosed() {
        std::lock_guard<std::mutex> guard(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // The first failure, "" when every request was accepted; none when the
    // transport closed before every answer came.
    std::optional<std::string> wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return pending_ == 0 || closed_; });
        // The count is checked before `closed_`. If every answer came in before or with the close,
        // the real result is still returned rather than a cancellation.
        if (pending_ != 0)
            return std::nullopt;
        return failure_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int pending_ = 0;
    bool closed_ = false;
    std::string failure_;
};

// The region's instances as the listing answered.
struct InstanceListing {
    // The completion writes into this struct after the listing answers. Because it is held by
    // shared pointer, a late answer still has somewhere valid to write.
    Answers answers;
    ECS::Records<Instance> instances;
    std::string failure;
};

} // namespace

AliyunDeployerOfProjects::AliyunDeployerOfProjects(PackageLoader loader, std::shared_ptr<const SecretStore> secrets)
    : loader_(std::move(loader)), secrets_(std::move(secrets)) {
    // A null loader is replaced by one that calls loadPackage, so the deployer is always usable.
    if (!loader_)
        loader_ = [](const std::string& folder, ToolChainVersion toolChain) { return loadPackage(folder, toolChain); };
}

JSONObject AliyunDeployerOfProjects::buildFacts(const SwiftPackage& package) {
    return ubuntuBuildInfo(package);
}

std::string AliyunDeployerOfProjects::securityRuleApplied(bool success, const std::string& message,
                                                          const std::string& groupId, const std::string& portRange) {
    if (success)
        return "deployment " + portRange + " applied";
    // On failure only the part before the slash is kept. For example, "8080/8080" with message
    // "denied" gives "security group sg, port 8080: denied".
    const size_t slash = portRange.find('/');
    return "security group " + groupId + ", port " + portRange.substr(0, slash) + ": " + message;
}

AliyunDeployerOfProjects::Ports AliyunDeployerOfProjects::parsePorts(const std::string& text) {
    Ports result;
    size_t start = 0;
    // Using `<=` lets a piece after the last comma, or an empty text, still get one pass. For
    // "80," the passes read "80" and then "".
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (piece.empty())
            continue;
        // The five-character limit keeps std::stol from overflowing, and the digit test keeps it
        // from throwing. So "-5" and "abc" are dropped, "99999" passes this test but fails the
        // range check, and "0" is dropped as below 1.
        bool digits = piece.size() <= 5;
        for (char c : piece)
            digits = digits && c >= '0' && c <= '9';
        const long value = digits ? std::stol(piece) : 0;
        if (value < 1 || value > 65535) {
            result.dropped.push_back(piece);
            continue;
        }
        const auto port = static_cast<std::uint16_t>(value);
        // Duplicates are kept once at their first position. For example, "80, 443,80,x" gives
        // ports [80, 443] and dropped ["x"].
        if (std::find(result.ports.begin(), result.ports.end(), port) == result.ports.end())
            result.ports.push_back(port);
    }
    return result;
}

bool AliyunDeployerOfProjects::deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment,
                                      const std::string& taskName, const std::string& taskPrefix) {
    // Writes one progress line into the running task, not as a failure.
    auto line = [&](const std::string& text) { BackgroundTask::reportProgress(text, false, taskName, taskPrefix); };
    try {
        if (project.folder.empty())
            return failDeployment("The project has no folder, so there is no release build to deploy.", taskName,
                                  taskPrefix);
        const ToolChainVersion toolChain =
            ToolChainVersion::fromRawValue(project.toolChain.value_or("")).value_or(ToolChainVersion::defaultVersion);
        std::unique_ptr<SwiftPackage> package;
        try {
            package = loader_(project.folder, toolChain);
        } catch (...) {
            // The package's dump ended by the quit says nothing of the package.
            if (ShellCommand::isEndedAtQuit(std::current_exception()))
                return failDeployment(deploymentCancelledAtQuit, taskName, taskPrefix);
            package.reset();
        }
        if (!package)
            return failDeployment(std::make_exception_ptr(AliyunException(AliyunException::InvalidPackage)), taskName,
                                  taskPrefix);
        const JSONObject facts = buildFacts(*package);
        if (const std::string clash = projectNameClash(project, package->normalizedName(), deployment);
            !clash.empty())
            return failDeployment(clash, taskName, taskPrefix);

        AliProfile profile;
        profile.decode(deployment.info);
        if (profile.credential)
            profile.credential->secret.clear();  // only the SecretStore's copy counts
        if (!profile.credential || profile.credential->key.empty())
            return failDeployment("No access key is selected for the deployment \"" + deployment.name + "\".",
                                  taskName, taskPrefix);
        {
            const SecretStore configured;
            // With no store injected, a default-constructed SecretStore is looked up instead.
            const SecretStore& store = secrets_ ? *secrets_ : configured;
            if (std::optional<std::string> secret = store.lookup(AliyunSecrets::kind, profile.credential->key))
                profile.credential->secret = *secret;
        }
        // The key id is known to be non-empty here, so this fails only when the store has no
        // secret for it, or an empty one.
        if (!profile.hasCredential())
            return failDeployment("The access key " + profile.credential->key +
                                      " has no secret; enter it again in the Access Key Manager.",
                                  taskName, taskPrefix);
        if (profile.deploymentItems.empty())
            return failDeployment("No instance is ticked as a target of the deployment \"" + deployment.name + "\".",
                                  taskName, taskPrefix);
        const std::string region = profile.config ? profile.config->region : "";
        if (region.empty())
            return failDeployment("No region is selected for the deployment \"" + deployment.name + "\".", taskName,
                                  taskPrefix);

        // The targets as the region lists them now: a stored address or group
        // may be stale, and an instance released or of another region is
        // named and skipped rather than reached at an old address.
        auto listing = std::make_shared<InstanceListing>();
        {
            // The watch turns a transport shutdown at quit into a wake-up of the wait below.
            AcsTransport::ShutDownWatch watch([listing] { listing->answers.transportClosed(); });
            listing->answers.expect();
            ECS::make(*profile.credential)
                ->describeInstancesByTags(region, {},
                                          [listing](ECS::Records<Instance> instances, std::vector<std::string> messages) {
                                              listing->instances = std::move(instances);
                                              // The last message, if there is one, is taken as the
                                              // listing's failure. No messages means the listing
                                              // worked.
                                              listing->failure = messages.empty() ? "" : messages.back();
                                              listing->answers.answer("");
                                          });
            // An empty optional here only comes from the transport closing before the answer
            // arrived.
            if (!listing->answers.wait())
                return failDeployment(deploymentCancelledAtQuit, taskName, taskPrefix);
        }
        const ECS::Records<Instance>& listed = listing->instances;
        if (!listing->failure.empty())
            return failDeployment("The instances of " + region + " could not be listed: " + listing->failure, taskName,
                                  taskPrefix);
        std::vector<std::shared_ptr<AliDeploymentItem>> targets;
        for (const auto& target : profile.deploymentItems) {
            auto instance = std::find_if(listed.begin(), listed.end(),
                                         [&](const auto& each) { return each && each->id == target->instanceId; });
            if (instance == listed.end()) {
                line("The instance " + target->instanceId + " is not listed in " + region +
                     " (released, or in another region); it is skipped.");
                continue;
            }
            // The result of refreshFrom is ignored: the refreshed address and group are used for
            // this run whatever they were before.
            target->refreshFrom(**instance);
            if (target->ipAddress.empty()) {
                line("The instance " + target->instanceId +
                     " has no public address; it is skipped. Allocate one and refresh the instances.");
                continue;
            }
            targets.push_back(target);
        }
        if (targets.empty())
            return failDeployment("None of the instances ticked as targets of the deployment \"" + deployment.name +
                                      "\" can be reached.",
                                  taskName, taskPrefix);

        // The text as typed; a snapshot made without it has the parsed list.
        Ports ports = parsePorts(project.deploymentPortsText);
        // The numeric port list is used only when there is no text. Zeros and ports already
        // present are skipped, so a list [80, 0, 80] gives [80].
        if (project.deploymentPortsText.empty())
            for (std::uint16_t port : project.deploymentPorts)
                if (port > 0 && std::find(ports.ports.begin(), ports.ports.end(), port) == ports.ports.end())
                    ports.ports.push_back(port);
        if (!ports.dropped.empty())
            line("Deployment ports left out (not a port from 1 to 65535): " + joined(ports.dropped, ", "));

        // Every distinct group of the targets, each port once.
        std::vector<std::string> groups;
        // Targets that share a group are opened once. Two targets in one group with ports [80,
        // 443] make two requests, not four.
        for (const auto& target : targets) {
            if (target->securityGroupId.empty())
                line("The instance " + target->instanceId + " has no security group; no port is opened for it.");
            else if (std::find(groups.begin(), groups.end(), target->securityGroupId) == groups.end())
                groups.push_back(target->securityGroupId);
        }
        // All requests are issued before a single wait. With no ports or no groups nothing is
        // expected, and wait() returns "" at once.
        auto answers = std::make_shared<Answers>();
        const AcsTransport::ShutDownWatch watch([answers] { answers->transportClosed(); });
        for (std::uint16_t port : ports.ports) {
            const std::string range = std::to_string(port) + "/" + std::to_string(port);
            for (const std::string& group : groups) {
                answers->expect();
                ECS::make(*profile.credential)
                    ->authorizeSecurityGroup(region, group, "tcp", range, true, "0.0.0.0/0", "accept", "1", "internet",
                                             [answers, name = taskName, prefix = taskPrefix, group,
                                              range](bool success, std::string message) {
                                                 const std::string text =
                                                     securityRuleApplied(success, message, group, range);
                                                 BackgroundTask::reportProgress(text, false, name, prefix);
                                                 // A refused rule's failure is the same text already
                                                 // shown as its task line.
                                                 answers->answer(success ? "" : text);
                                             });
            }
        }
        const std::optional<std::string> failure = answers->wait();
        if (!failure)
            return failDeployment(deploymentCancelledAtQuit, taskName, taskPrefix);
        if (!failure->empty())
            return failDeployment(*failure, taskName, taskPrefix);

        const std::optional<std::string> toolChainText = toolChain.rawValue();
        // One record from the deployment snapshot is used for every target.
        RemoteDeployment::DeploymentRecord record = RemoteDeployment::DeploymentRecord::of(deployment);
        // Targets are deployed one after another, in the order they were listed in the profile.
        for (const auto& target : targets)
            RemoteDeployment::deployToAliyunInstance(target->ipAddress, target->sshKeyPath, facts, toolChainText,
                                                     record, taskName, taskPrefix);
        return true;
    } catch (...) {
        // Any exception from the steps above, including ones from loading, listing or deploying,
        // ends here as a failed deployment.
        return failDeployment(std::current_exception(), taskName, taskPrefix);
    }
}

std::string aliyunDeploymentDescription(const JSONObject& deploymentInfo) {
    AliProfile profile;
    profile.decode(deploymentInfo);
    // The configuration is checked for null before its region is read.
    if (!profile.config || profile.config->region.empty() || profile.deploymentItems.empty())
        return "Aliyun deployment (need configure)";
    std::vector<std::string> addresses;
    // The stored addresses are shown unchecked. A target with no address leaves an empty entry
    // between commas.
    for (const auto& target : profile.deploymentItems)
        addresses.push_back(target->ipAddress);
    return "Aliyun deployment " + profile.config->region + ": [" + joined(addresses, ",") + "]";
}

void registerAliyunDeployment() {
    DeployerRegistry::registerDeployer(DeploymentType::aliyun, std::make_shared<AliyunDeployerOfProjects>());
    // The describer is keyed by the storyboard name of the aliyun type's configuration, not by the
    // type itself.
    registerDeploymentDescriber(DeploymentType(DeploymentType::aliyun).configuration()->storyboardName(),
                                [](const DeploymentItem& deployment) {
                                    return aliyunDeploymentDescription(deployment.deploymentInfo());
                                });
    // The access key secrets go when no deployment names their key any more.
    DeploymentSecrets::registerFinder(DeploymentType::aliyun, [](const JSONObject& info) {
        AliProfile profile;
        profile.decode(info);
        DeploymentSecrets::References references;
        // Each distinct non-empty access key id in the profile, whether in the list or the
        // selected one, is reported as a reference under the Aliyun secret kind.
        for (const std::string& id : profile.keyIds())
            references.insert({AliyunSecrets::kind, id});
        return references;
    });
    // Declares the image settings.
    (void)AliProfile::regionImage(AliProfile::regionIds().front());
}

} // namespace Tarvelo::Aliyun
