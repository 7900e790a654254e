#include "aws/AWSEC2Lookup.h"

#include "aws/AWSClient.h"

#include "TarveloLib/File.h"

namespace Tarvelo {

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

std::optional<EC2CredentialProfile> AWSEC2Lookup::credential(const JSONObject& deploymentInfo) {
    std::optional<AWS::EC2Credential> found = AWS::credential(deploymentInfo);
    if (!found)
        return std::nullopt;
    EC2CredentialProfile profile;
    profile.profile = found->name;
    // The profile's own region only when the file names one.
    try {
        for (const auto& [name, entries] :
             AWS::parseCredentialsFile(TarveloLib::detail::expandingTilde("~/.aws/credentials")))
            if (name == found->name)
                for (const auto& [key, value] : entries)
                    if (key == "region")
                        profile.region = value;
    } catch (const std::exception&) {
    }
    return profile;
}

std::vector<JSONObject> AWSEC2Lookup::instances(const JSONObject& deploymentInfo) {
    auto outcome = AWS::instances(deploymentInfo);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    std::vector<JSONObject> maps;
    for (AWS::EC2Instance& instance : outcome.value)
        maps.push_back(std::move(instance.jsonMap));
    return maps;
}

void AWSEC2Lookup::waitInstances(const std::string& region, const EC2CredentialProfile& credential,
                                 const std::vector<std::string>& instanceIds, const std::string& waiter) {
    AWS::EC2Credential named;
    named.name = credential.profile;
    std::vector<AWS::EC2Instance> instances;
    for (const std::string& id : instanceIds)
        instances.emplace_back(JSONObject{{"InstanceId", id}});
    AWS::waitInstances(region, named, instances, waiter);
}

void installAWSEC2Lookup() {
    setEC2Lookup(std::make_shared<AWSEC2Lookup>());
}

} // namespace Tarvelo
