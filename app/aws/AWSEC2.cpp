// EC2 instance operations.
#include "aws/AWSInternal.h"

#include "platform/FileErrorSentence.h"
#include "store/Entities.h"

#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/TarveloError.h"

#include <algorithm>

#include <map>

namespace Tarvelo {

using namespace AWSInternal;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

std::vector<AWS::EC2Instance> AWS::runInstances(const std::string& region, const EC2Credential& credential,
                                                const EC2Image& image, const std::string& instanceType,
                                                const std::string& subnetId, int count,
                                                const std::vector<std::string>& securityGroupIds,
                                                const std::optional<std::string>& keyName, bool dryRun,
                                                const Tags& instanceTags) {
    std::vector<std::string> words{"ec2", "run-instances"};
    if (keyName) {
        words.push_back("--key-name");
        words.push_back(*keyName);
    }
    if (dryRun)
        words.push_back("--dry-run");
    if (!securityGroupIds.empty()) {
        words.push_back("--security-group-ids");
        words.insert(words.end(), securityGroupIds.begin(), securityGroupIds.end());
    }
    words.insert(words.end(), {"--image-id", image.imageId(), "--subnet-id", subnetId, "--instance-type",
                               instanceType, "--count", std::to_string(count), "--enable-api-termination"});
    if (!instanceTags.empty()) {
        JSONArray tags;
        for (const auto& [key, value] : instanceTags)
            tags.emplace_back(JSONObject{{"Key", key}, {"Value", value}});
        words.push_back("--tag-specifications");
        words.push_back(TarveloLib::jsonText(
            JSONArray{JSONValue(JSONObject{{"ResourceType", "instance"}, {"Tags", JSONValue(std::move(tags))}})}));
    }
    std::string output = changeWithTool(
        callArguments(std::move(words), credential, region),
        dryRun ? std::string()
               : std::to_string(count) + (count == 1 ? " instance" : " instances") + " of the image \"" +
                     visibleText(image.imageId()) + "\" may have been launched in " + region +
                     ", billed while they run. Look for them in the EC2 console (Instances) before launching "
                     "again.");
    return wrappersUnder<EC2Instance>(parseAnswer(output), "Instances");
}

void AWS::createTags(const std::string& region, const EC2Credential& credential,
                     const std::vector<std::string>& resourceIds, const std::string& key, const std::string& value) {
    std::vector<std::string> words{"ec2", "create-tags", "--resources"};
    words.insert(words.end(), resourceIds.begin(), resourceIds.end());
    words.push_back("--tags");
    words.push_back(TarveloLib::jsonText(JSONArray{JSONValue(JSONObject{{"Key", key}, {"Value", value}})}));
    changeWithTool(callArguments(std::move(words), credential, region),
                   "the tag \"" + visibleText(key) + "\" may have been set on " + quotedNames(resourceIds) + " in " +
                       region + ".");
}

AWS::Outcome<std::vector<AWS::EC2SecurityGroup>> AWS::describeSecurityGroups(const std::string& region,
                                                                            const EC2Credential& credential) {
    return quietList<EC2SecurityGroup>({"ec2", "describe-security-groups"}, credential, region, "SecurityGroups");
}

AWS::Outcome<std::vector<AWS::EC2Image>> AWS::describeImages(const std::string& region,
                                                             const EC2Credential& credential,
                                                             const std::string& filter) {
    auto outcome = quietList<EC2Image>({"ec2", "describe-images", "--filter", filter}, credential, region, "Images");
    if (outcome.error)
        printError(outcome.error);
    return outcome;
}

AWS::Outcome<std::vector<AWS::EC2KeyPair>> AWS::describeKeyPairs(const std::string& region,
                                                                const EC2Credential& credential) {
    return quietList<EC2KeyPair>({"ec2", "describe-key-pairs"}, credential, region, "KeyPairs");
}

AWS::Outcome<std::vector<AWS::EC2Subnet>> AWS::describeSubnets(const std::string& region,
                                                               const EC2Credential& credential,
                                                               const std::optional<std::string>& vpcId) {
    std::vector<std::string> words{"ec2", "describe-subnets"};
    if (vpcId) {
        words.push_back("--filters");
        words.push_back("Name=vpc-id,Values=" + *vpcId);
    }
    return quietList<EC2Subnet>(std::move(words), credential, region, "Subnets");
}

AWS::Outcome<std::vector<AWS::EC2Instance>> AWS::describeInstances(const std::string& region,
                                                                   const EC2Credential& credential,
                                                                   const std::optional<std::string>& tagKey) {
    std::vector<std::string> words{"ec2", "describe-instances"};
    if (tagKey) {
        words.push_back("--filter");
        words.push_back("Name=tag-key,Values=" + *tagKey);
    }
    auto outcome = capture<std::vector<EC2Instance>>([&] {
        JSONValue answer = parseAnswer(readWithTool(callArguments(std::move(words), credential, region)));
        std::vector<EC2Instance> running;
        for (const EC2Instance& reservation : wrappersUnder<EC2Instance>(answer, "Reservations"))
            for (EC2Instance& instance : wrappersUnder<EC2Instance>(JSONValue(reservation.jsonMap), "Instances"))
                if (instance.stateName() == "running")
                    running.push_back(std::move(instance));
        return running;
    });
    if (outcome.error) {
        printError(outcome.error);
        return outcome;
    }
    std::vector<std::string> ids;
    for (const EC2Instance& instance : outcome.value)
        if (!instance.instanceId().empty())
            ids.push_back(instance.instanceId());
    if (ids.empty())
        return outcome;

    // The names are a nicety: those that cannot be read leave their
    // instances unnamed, and the listing says so. The ids are asked for in
    // batches, so that no fleet is too large for one command line.
    std::map<std::string, std::string> names;
    size_t unnamed = 0;
    for (size_t start = 0; start < ids.size(); start += namesBatchSize) {
        const size_t end = std::min(ids.size(), start + namesBatchSize);
        std::string filter = "Name=resource-id,Values=";
        for (size_t index = start; index < end; ++index)
            filter += (index == start ? "" : ",") + ids[index];
        try {
            JSONValue answer = parseAnswer(readWithTool(
                callArguments({"ec2", "describe-tags", "--filters", "Name=key,Values=Name", filter}, credential,
                              region)));
            const JSONValue* tags = answer.find("Tags");
            if (tags == nullptr || !tags->isArray())
                continue;
            for (const JSONValue& tag : *tags->asArray()) {
                const JSONObject* object = tag.asObject();
                if (object == nullptr)
                    continue;
                const JSONValue* resource = object->find("ResourceId");
                const JSONValue* value = object->find("Value");
                if (resource != nullptr && resource->isString() && value != nullptr && value->isString())
                    names[*resource->asString()] = *value->asString();
            }
        } catch (...) {
            printError(std::current_exception());
            if (!outcome.partialError)
                outcome.partialError = std::current_exception();
            unnamed += end - start;
        }
    }
    for (EC2Instance& instance : outcome.value) {
        auto name = names.find(instance.instanceId());
        if (name != names.end())
            instance.jsonMap.set("InstanceName", name->second);
    }
    if (outcome.partialError && unnamed < ids.size()) {
        // Some batches answered: how many instances the failure left unnamed.
        outcome.partialError = std::make_exception_ptr(TarveloLib::TarveloError::apiError(
            endedAsSentence(AWSTypes::errorText(outcome.partialError)) + " " + std::to_string(unnamed) + " of " +
            std::to_string(ids.size()) + " instances are shown without their names."));
    }
    return outcome;
}

void AWS::waitInstances(const std::string& region, const EC2Credential& credential,
                        const std::vector<EC2Instance>& instances, const std::string& waiter) {
    std::vector<std::string> words{"ec2", "wait", waiter, "--instance-ids"};
    std::vector<std::string> ids;
    for (const EC2Instance& instance : instances)
        ids.push_back(instance.instanceId());
    words.insert(words.end(), ids.begin(), ids.end());
    const bool one = ids.size() == 1;
    std::string state = "to reach the state \"" + visibleText(waiter) + "\"";
    std::string mayStill = "reach it";
    if (waiter == "instance-running") {
        state = "to be running";
        mayStill = "start";
    } else if (waiter == "instance-status-ok") {
        state = "to pass " + std::string(one ? "its" : "their") + " status checks";
        mayStill = "pass them";
    }
    waitWithTool(callArguments(std::move(words), credential, region),
                 std::string(one ? "the instance " : "the instances ") + quotedNames(ids) + " in " + region + " " +
                     state,
                 std::string(one ? "It" : "They") + " may still " + mayStill + " on AWS's side, or be terminated; " +
                     "look at " + (one ? "it" : "them") + " in the EC2 console (Instances).");
}

void AWS::waitInstanceRunning(const std::string& region, const EC2Credential& credential,
                              const std::vector<EC2Instance>& instances) {
    waitInstances(region, credential, instances, "instance-running");
}

void AWS::waitCacheClusterAvailable(const std::string& region, const EC2Credential& credential,
                                    const std::string& clusterId) {
    waitWithTool(callArguments({"elasticache", "wait", "cache-cluster-available", "--cache-cluster-id", clusterId},
                               credential, region),
                 "the cache cluster \"" + visibleText(clusterId) + "\" in " + region + " to become available",
                 "It may still become available on AWS's side, or be deleted; look at it in the ElastiCache console "
                 "(Clusters).");
}

AWS::Outcome<std::vector<AWS::EC2Instance>> AWS::instances(const JSONObject& deploymentInfo) {
    std::optional<EC2Credential> found = credential(deploymentInfo);
    if (!found) {
        Outcome<std::vector<EC2Instance>> none;
        none.error = std::make_exception_ptr(TarveloLib::TarveloError::apiError(
            "The deployment names no AWS credential profile of ~/.aws/credentials."));
        return none;
    }
    std::string region = AWSTypes::textEntry(deploymentInfo, "region");
    if (const JSONValue* value = deploymentInfo.find("region"); value == nullptr || !value->isString())
        region = "us-east-1";
    std::vector<std::string> chosen;
    if (const JSONValue* list = deploymentInfo.find("instances"); list != nullptr && list->isArray())
        for (const JSONValue& id : *list->asArray())
            if (id.isString())
                chosen.push_back(*id.asString());

    auto outcome = describeInstances(region, *found, std::string(applicationTagKey));
    std::vector<EC2Instance> kept;
    for (EC2Instance& instance : outcome.value)
        if (std::find(chosen.begin(), chosen.end(), instance.instanceId()) != chosen.end())
            kept.push_back(std::move(instance));
    outcome.value = std::move(kept);
    return outcome;
}

AWS::Outcome<std::vector<AWS::EC2Instance>> AWS::instances(const DeploymentItem& deployment) {
    return instances(deployment.deploymentInfo());
}

} // namespace Tarvelo
