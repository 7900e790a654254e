// What the EC2 variant of the remote deployment asks of the AWS client, over
// a deployment's settings (its snapshot's deploymentInfo): the credential
// profile, the running instances and the wait for their status checks.
//
// The AWS area installs the real implementation at start-up (setEC2Lookup);
// tests install a fake. Without one, EC2 deployments fail saying so.
//
// Secrets never pass through here: a credential is named by its profile,
// which the aws tool reads from the user's own credentials file.
//
// Thread safety: the installed look-up is read under a lock; its functions
// run on the deploying task's thread and block it.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

struct EC2CredentialProfile {
    std::string profile;  // the profile's name in the user's AWS files
    std::string region;   // the profile's region, "" when it names none
};

class EC2Lookup {
public:
    virtual ~EC2Lookup() = default;
    // The profile named by the settings' "credential", or none (key missing,
    // or no such profile).
    virtual std::optional<EC2CredentialProfile> credential(const TarveloLib::JSONObject& deploymentInfo) = 0;
    // The running instances of the deployment (tagged by the application,
    // among its saved "instances", in its "region"), each the JSON map the
    // aws tool printed. Throws the aws tool's failure.
    virtual std::vector<TarveloLib::JSONObject> instances(const TarveloLib::JSONObject& deploymentInfo) = 0;
    // Runs "aws ec2 wait <waiter> --instance-ids ..." and blocks until it
    // ends; throws its failure.
    virtual void waitInstances(const std::string& region, const EC2CredentialProfile& credential,
                               const std::vector<std::string>& instanceIds, const std::string& waiter) = 0;
};

void setEC2Lookup(std::shared_ptr<EC2Lookup> lookup);
std::shared_ptr<EC2Lookup> ec2Lookup();

// An instance's "InstanceId" ("" when missing, not text, or "No ID") and
// "PublicIpAddress" ("" when absent).
std::string instanceIdOf(const TarveloLib::JSONObject& instance);
std::string publicIpAddressOf(const TarveloLib::JSONObject& instance);

} // namespace Tarvelo
