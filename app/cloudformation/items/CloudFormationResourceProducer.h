// Producers turn one resource item into template resources, stack outputs,
// environment entries of the stack's servers and stack parameters.
//
//     CloudFormationEnvironment environment;
//     std::vector<CloudFormationTemplate::Output> outputs;
//     CloudFormationStackParameters parameters;
//     auto made = item.producer().produce(item, vpcRef, publicSubnets, privateSubnets, std::nullopt,
//                                         environment, outputs, parameters);
//
// The VPC must be a reference to a template entry (its name is also used
// with Fn::GetAtt); with any other VPC value, or an item of another kind, a
// producer returns nothing and changes nothing. Environment entries, outputs
// and parameters are added in place; an environment entry replaces one of
// the same name.
//
// A producer throws AWS::DeploymentError when the item's name cannot form
// its logical ids (see resourceNameProblem), or when an extra resource of a
// name equal apart from case was produced before into the same outputs and
// environment; and passes on the secret store's error when a password cannot
// be read.
//
// Stack parameters carry secrets (database passwords): declared NoEcho in
// the template, their values stay in memory and go to the stack only as
// parameter values; never write them to a log or a task line. A secret the
// stack's servers need is not an environment entry (the environment file
// stands in the instances' metadata, which anyone allowed to describe the
// stack's resources can read): the parameter names the variable instead, and
// the deployer hands the value to the servers through a SecureString in the
// SSM parameter store.
//
// Producers run on the deployer's task thread and only read the item.
#pragma once

#include "cloudformation/CloudFormationTemplate.h"
#include "cloudformation/CloudFormationTerminal.h"
#include "cloudformation/items/CloudFormationResourceItem.h"

#include "TarveloLib/JSONValue.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

// The environment entries of the stack's servers: texts or template values.
using CloudFormationEnvironment = std::map<std::string, CloudFormationTerminal>;

// A stack parameter the template declares, with the value the stack is made
// with.
struct CloudFormationStackParameter {
    CloudFormationTemplate::Parameter declaration;
    std::string value;
    // The environment variable under which the stack's servers read the
    // value ("QVCF_ORDERS_PASSWORD"), and the name of the extra resource it
    // belongs to ("orders"); empty when the servers do not need it.
    std::string variable = {};
    std::string resourceName = {};
};
using CloudFormationStackParameters = std::vector<CloudFormationStackParameter>;

struct CloudFormationProduction {
    // The template resources, in the order they are to be written.
    CloudFormationResourceList resources;
    // Ports the deployer opens inbound (TCP from everywhere) in the public
    // subnets' network ACL; no producer of these items asks for any.
    std::vector<CloudFormationTerminal> publicPorts;
};

class CloudFormationResourceProducer {
public:
    virtual ~CloudFormationResourceProducer() = default;

    virtual CloudFormationProduction produce(const CloudFormationResourceItem& item, const CloudFormationTerminal& vpc,
                                             const std::vector<CloudFormationTerminal>& publicSubnets,
                                             const std::vector<CloudFormationTerminal>& privateSubnets,
                                             const std::optional<TarveloLib::JSONObject>& existingResources,
                                             CloudFormationEnvironment& environment,
                                             std::vector<CloudFormationTemplate::Output>& outputs,
                                             CloudFormationStackParameters& parameters) const = 0;
};

// The name of the entry a VPC reference points to; none for any other value.
std::optional<std::string> referencedName(const CloudFormationTerminal& value);

// Throws AWS::DeploymentError when the name cannot name an extra resource of
// the stack whose outputs and environment are given.
void checkProducedName(const std::string& name, const CloudFormationEnvironment& environment,
                       const std::vector<CloudFormationTemplate::Output>& outputs);

// Adds NAME to the colon-separated list entry `key`: NAME when the entry is
// absent or not a text, else its text + ":" + NAME.
void appendToListEntry(CloudFormationEnvironment& environment, const std::string& key, const std::string& name);

} // namespace Tarvelo
