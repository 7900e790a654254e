#include "store/DeploymentConfiguration.h"

#include "store/Entities.h"

#include "TarveloLib/JSONValue.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Tarvelo {

namespace {

std::mutex describersLock;
std::map<std::string, DeploymentDescriber>& describers() {
    static std::map<std::string, DeploymentDescriber> installed;
    return installed;
}

} // namespace

void registerDeploymentDescriber(const std::string& storyboardName, DeploymentDescriber describer) {
    std::lock_guard<std::mutex> guard(describersLock);
    if (describer)
        describers()[storyboardName] = std::move(describer);
    else
        describers().erase(storyboardName);
}

std::string registeredDeploymentDescription(const std::string& storyboardName, const DeploymentItem& deployment) {
    DeploymentDescriber describer;
    {
        std::lock_guard<std::mutex> guard(describersLock);
        auto found = describers().find(storyboardName);
        if (found == describers().end())
            return {};
        describer = found->second;
    }
    return describer(deployment);
}

// Each kind's own area gives the real description with its editor; until
// then a deployment is described by nothing. A CloudFormation deployment
// names its instances, region and credential profile.
std::string CloudFormationDeploymentConfiguration::deploymentDescription(const DeploymentItem& deployment) const {
    using TarveloLib::JSONObject;
    const JSONObject info = deployment.deploymentInfo();
    size_t count = 0;
    if (const TarveloLib::JSONValue* instances = info.find("instances"); instances && instances->isArray()) {
        const auto& list = *instances->asArray();
        if (std::all_of(list.begin(), list.end(), [](const TarveloLib::JSONValue& entry) { return entry.isObject(); }))
            count = list.size();
    }
    return "CloudFormation deployment to " + std::to_string(count) + " instance" + (count == 1 ? "" : "s") +
           ".\nRegion: " + TarveloLib::typedValue(info, "region", "none") +
           "\nCredentials: " + TarveloLib::typedValue(info, "credential", "none");
}
std::string EC2DeploymentConfiguration::deploymentDescription(const DeploymentItem& deployment) const {
    return ec2DeploymentDescription(deployment.deploymentInfo());
}

std::string ec2DeploymentDescription(const TarveloLib::JSONObject& info) {
    size_t count = 0;
    if (const TarveloLib::JSONValue* instances = info.find("instances"); instances && instances->isArray()) {
        bool allTexts = true;
        for (const TarveloLib::JSONValue& element : *instances->asArray())
            allTexts = allTexts && element.isString();
        if (allTexts)
            count = instances->asArray()->size();
    }
    auto textOr = [&info](const char* key) {
        const TarveloLib::JSONValue* value = info.find(key);
        return value && value->isString() ? *value->asString() : std::string("none");
    };
    return "EC2 deployment to " + std::to_string(count) + " instance" + (count == 1 ? "" : "s") +
           ".\nRegion: " + textOr("region") + "\nCredentials: " + textOr("credential");
}

std::string AppEngineDeploymentConfiguration::deploymentDescription(const DeploymentItem& deployment) const {
    return registeredDeploymentDescription(storyboardName_, deployment);
}
std::string UbuntuDeploymentOfConfiguration::deploymentDescription(const DeploymentItem& deployment) const {
    return registeredDeploymentDescription(storyboardName_, deployment);
}
std::string AliyunDeploymentConfiguration::deploymentDescription(const DeploymentItem& deployment) const {
    return registeredDeploymentDescription(storyboardName_, deployment);
}

} // namespace Tarvelo
