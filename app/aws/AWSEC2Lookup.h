// The AWS client behind the deployments' EC2 look-up interface.
#pragma once

#include "deploy/EC2Lookup.h"

#include <memory>

namespace Tarvelo {

class AWSEC2Lookup : public EC2Lookup {
public:
    std::optional<EC2CredentialProfile> credential(const TarveloLib::JSONObject& deploymentInfo) override;
    // Throws the listing's failure (an unknown credential profile included).
    std::vector<TarveloLib::JSONObject> instances(const TarveloLib::JSONObject& deploymentInfo) override;
    void waitInstances(const std::string& region, const EC2CredentialProfile& credential,
                       const std::vector<std::string>& instanceIds, const std::string& waiter) override;
};

// Installs the AWS client as the look-up (setEC2Lookup); called at start-up.
void installAWSEC2Lookup();

} // namespace Tarvelo
