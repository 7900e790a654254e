// Instance and swiftlet items: an AWS::EC2Instance whose map holds the
// settings and deployment results of one server of a CloudFormation stack.
//
// Keys (each optional; a getter answers its default for a missing key or a
// value of another JSON type):
//   "ProjectId"         text: the project's folder, or a swiftlet's clone
//   "InstanceName"      text: the project's or the swiftlet's name
//   "InstancePorts"     integers: the public ports
//   "InstanceType"      text: the EC2 instance type
//   "InstanceIcon"      text: the image of the tile
//   "EIPWant"           text: InstanceAddressing (managed when absent)
//   "SSHOption"         object: AccessOption for port 22 (disabled)
//   "AutoScaling"       {"Enabled", "MinSize", "MaxSize"}
//   "Certificates"      [{"Name", "Arn"}]: the HTTPS listener's certificate
//   "SwiftletData"      {"inputs": [...], "requires": {...}}: swiftlets only
//   "InstanceId", "PublicIpAddress", "PrivateIpAddress", "DNSName": written
//                       by the editor after a deployment.
//
// A swiftlet input is an element of "inputs" with exactly one key, the
// input's name, whose value is an object holding the value under "value".
#pragma once

#include "cloudformation/items/AccessOption.h"
#include "cloudformation/items/CloudFormationResourceItem.h"
#include "cloudformation/items/CloudFormationResourceProducer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tarvelo {

// (name, ARN) of a TLS certificate.
using CertificateChoice = std::pair<std::string, std::string>;

namespace CloudFormationInstance {

// The tile identifiers of instance and swiftlet items.
constexpr const char* instanceTileIdentifier = "CloudFormationResourceCollectionItem";
constexpr const char* swiftletTileIdentifier = "CloudFormationSwiftletResourceCollectionItem";
constexpr const char* swiftletIcon = "tarvelo-project-icon-colour";

std::string projectId(const AWS::EC2Instance& item);
// The list when every element is an integer; empty otherwise.
std::vector<std::int64_t> instancePorts(const AWS::EC2Instance& item);
std::string instanceType(const AWS::EC2Instance& item);
std::string instanceIcon(const AWS::EC2Instance& item);
InstanceAddressing eipWant(const AWS::EC2Instance& item);
AccessOption sshOption(const AWS::EC2Instance& item);
// Absent when "Certificates" is missing, not an array of objects, or
// empty; else the pairs of the elements with a text "Name" and "Arn".
std::optional<std::vector<CertificateChoice>> certificates(const AWS::EC2Instance& item);
// Nothing removes "Certificates"; a list (also an empty one) is stored.
void setCertificates(AWS::EC2Instance& item, const std::optional<std::vector<CertificateChoice>>& certificates);
std::optional<TarveloLib::JSONObject> swiftletData(const AWS::EC2Instance& item);
std::string dnsName(const AWS::EC2Instance& item);
// "DNSName" when it is a text (even ""), else "PublicIpAddress", else "".
std::string publicAddress(const AWS::EC2Instance& item);

// The producer of instance items: the deployer builds the instances itself,
// so it yields nothing and changes nothing.
class Dummy : public CloudFormationResourceProducer {
public:
    CloudFormationProduction produce(const CloudFormationResourceItem& item, const CloudFormationTerminal& vpc,
                                     const std::vector<CloudFormationTerminal>& publicSubnets,
                                     const std::vector<CloudFormationTerminal>& privateSubnets,
                                     const std::optional<TarveloLib::JSONObject>& existingResources,
                                     CloudFormationEnvironment& environment,
                                     std::vector<CloudFormationTemplate::Output>& outputs,
                                     CloudFormationStackParameters& parameters) const override;
};

// The swiftlet tile's identifier when "SwiftletData" is an object, else
// the instance tile's.
std::string tileClass(const AWS::EC2Instance& item);

// Waits (on the promise's own thread, with a copy of the item) until the
// instance is ready (AWS::EC2Instance::waitUntilReady). Never rejected.
TarveloThread::Promise<bool>::Pointer checkStatus(const AWS::EC2Instance& item, const std::string& region,
                                                  const AWS::EC2Credential& credential);

// ---- Swiftlet inputs.

// The (name, value) of an element of "inputs" that is an input; value ""
// when the inner object has no text "value". None for any other element.
std::optional<std::pair<std::string, std::string>> swiftletInput(const TarveloLib::JSONValue& element);
// The inputs of the item's "SwiftletData", in order; none when it has no
// "SwiftletData" or its "inputs" is not an array of objects.
std::optional<std::vector<std::pair<std::string, std::string>>> swiftletInputs(const AWS::EC2Instance& item);
// Writes the values into the inputs of the same name (a later pair wins
// over an earlier one of the same name), keeping every other key and every
// element that is no input. Answers false, changing nothing, when the item
// has no "SwiftletData" or its "inputs" is not an array of objects.
bool setSwiftletInputs(AWS::EC2Instance& item, const std::vector<std::pair<std::string, std::string>>& values);

// A swiftlet item made from a catalogue entry ("name", "ports", optional
// "inputs" and "requires") and the folder of the swiftlet's clone.
AWS::EC2Instance makeSwiftletItem(const TarveloLib::JSONObject& catalogueEntry, const std::string& cloneFolder);

} // namespace CloudFormationInstance

// An instance or swiftlet item seen through the item contract: its data is
// the instance's map; `selected` is carried along unchanged.
class CloudFormationInstanceItem : public CloudFormationResourceItem {
public:
    explicit CloudFormationInstanceItem(AWS::EC2Instance instance) : instance_(std::move(instance)) {}
    explicit CloudFormationInstanceItem(TarveloLib::JSONObject data) : instance_(std::move(data)) {}

    const AWS::EC2Instance& instance() const { return instance_; }

    std::unique_ptr<CloudFormationResourceItem> clone() const override;
    const TarveloLib::JSONObject& data() const override { return instance_.jsonMap; }
    TarveloLib::JSONObject& mutableData() override { return instance_.jsonMap; }
    const CloudFormationResourceProducer& producer() const override;
    std::string tileClass() const override { return CloudFormationInstance::tileClass(instance_); }
    TarveloThread::Promise<bool>::Pointer checkStatus(const std::string& region,
                                                      const AWS::EC2Credential& credential) const override {
        return CloudFormationInstance::checkStatus(instance_, region, credential);
    }

private:
    AWS::EC2Instance instance_;
};

} // namespace Tarvelo
