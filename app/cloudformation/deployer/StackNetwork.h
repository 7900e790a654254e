// The stack-wide parts of a generated CloudFormation template: the VPC and
// its network (a managed network the stack creates, or the identifiers of an
// existing VPC), the subnets with their network ACLs, the public ACL entries,
// the instances' role, policy and profile, and the deployment environment
// that every instance receives as its environment file.
//
// Everything here is pure apart from the AWS look-ups of the network
// (lookUpExistingNetwork, regionNetworkFacts), which run the `aws` tool and
// block their thread. Failures the run must report are thrown as
// AWS::DeploymentError with the message the task line shows.
//
// Thread safety: plain functions over the caller's values; the look-ups run
// on the deployment task's thread.
#pragma once

#include "aws/AWSClient.h"
#include "cloudformation/CidrBlock.h"
#include "cloudformation/CloudFormationModel.h"

#include "TarveloLib/JSONValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Tarvelo::CloudFormationDeployer {

using CloudFormation::CidrBlock;
using CloudFormation::Terminals;

// ---- Deployment environment.

// The first word of every environment variable of a stack.
inline constexpr const char* environmentPrefix = "QVCF_";

// Whether a variable name may stand in an environment file:
// ^QVCF_[A-Z0-9_]+$.
bool isEnvironmentName(const std::string& name);

// The variables that one run collects, in the order they were first set
// (a later assignment keeps the name's place). Values are texts or template
// values that CloudFormation resolves when it writes the file.
class DeploymentEnvironment {
public:
    using Entry = std::pair<std::string, CloudFormationTerminal>;

    // Sets or replaces the variable. Throws AWS::DeploymentError naming the
    // variable when the name is not an environment name, or when a text value
    // holds a single quote or a control character (the file quotes every
    // value in single quotes, which hold their text verbatim).
    void set(const std::string& name, const CloudFormationTerminal& value);
    // Removes the variable; nothing when it is not there.
    void remove(const std::string& name);
    const CloudFormationTerminal* find(const std::string& name) const;

    const std::vector<Entry>& entries() const { return entries_; }
    bool operator==(const DeploymentEnvironment& other) const;

private:
    std::vector<Entry> entries_;
};

// The environment file's content: for each variable, in order, the pieces
// name, "='", value, "'\n", joined with the empty separator.
CloudFormationTerminal environmentFileContent(const DeploymentEnvironment& environment);

// ---- Small helpers of the run.

// The values below 1024, in order.
std::vector<int64_t> portsBelow1024(const std::vector<int64_t>& ports);
// Each port as decimal text, in order.
std::vector<std::string> portTexts(const std::vector<uint16_t>& ports);
// The ports without repeats, in their first order.
std::vector<int64_t> distinctPorts(const std::vector<int64_t>& ports);
// The parsed "CidrBlock" of each VPC; blocks that do not parse are skipped.
std::vector<CidrBlock> existingVpcBlocks(const std::vector<AWS::EC2VPC>& vpcs);
// Gives every "AWS::RDS::DBInstance" without a dependency the given one;
// every other resource stays as it is.
void setDatabaseDependsOn(CloudFormationResourceList& resources, const std::optional<std::string>& dependency);
// Files each entry under its project id; a later entry replaces an earlier
// one with the same id.
void registerSwiftletsByProject(const std::vector<AWS::EC2Instance>& swiftlets,
                                std::map<std::string, AWS::EC2Instance>& instancesByProject);

// The network-ACL rule numbers: hands out its value, then steps by one.
struct RuleNumbers {
    int64_t next = 100;
    int64_t take() { return next++; }
};

// ---- Network.

struct StackNetwork {
    CloudFormationTerminal vpc{""};         // Ref "VPC", or the existing VPC's id
    std::string vpcBlockText;               // "10.0.0.0/16"
    CidrBlock vpcBlock;                     // parsed
    CloudFormationTerminal routeTable{""};  // Ref "RouteTable", or the first route table's id
    CloudFormationTerminal networkAcl{""};  // Ref "NetworkAcl", or the first ACL's id
    std::optional<std::string> databaseDependency;  // "AttachGateway" when managed
    std::optional<std::string> existingVpcId;       // none when managed
};

// The VPC block of a managed stack: the "CidrBlock" of the current template's
// "VPC" when it has a well-formed one; otherwise the first of 10.0.0.0/16 ..
// 10.255.0.0/16 that no VPC of the region has exactly. Throws when every one
// of them is taken.
std::string chooseVpcCidrBlock(const TarveloLib::JSONObject* existingResources,
                               const std::vector<CidrBlock>& regionVpcBlocks);

// Appends the VPC, route table, internet gateway and its attachment, the
// default route, the network ACL and its six fixed entries (rules from
// `rules`, 100 to 105 in a run).
StackNetwork addManagedNetwork(CloudFormationResourceList& resources, const std::string& stackName,
                               const std::string& vpcBlockText, RuleNumbers& rules);

// The existing VPC's block, first route table and first network ACL. Throws
// naming what is missing: the VPC, an attached internet gateway, a route
// table, a network ACL, or a well-formed block.
StackNetwork lookUpExistingNetwork(const std::string& region, const AWS::EC2Credential& credential,
                                   const std::string& vpcId);

// ---- Subnets and public ACL entries.

// Picks availability zones: a uniform random index below the count, drawn
// again until it differs from the last pick. `draw` answers an index below
// its argument (tests fix it).
struct ZonePicker {
    std::function<size_t(size_t count)> draw;
    std::optional<size_t> last;

    static ZonePicker standard();
    const std::string& pick(const std::vector<std::string>& zones);
};

struct StackSubnets {
    Terminals publicSubnets;
    Terminals privateSubnets;
};

// A kept subnet's zone and block from the current template; none when any
// piece is missing or of another kind.
std::optional<std::pair<std::string, std::string>> existingSubnet(const std::string& logicalId,
                                                                  const TarveloLib::JSONObject* existingResources);

// The first block at or after `current` (same prefix length) that overlaps
// none of the used blocks and lies inside the VPC block; it is added to the
// used blocks. Throws when the search leaves the VPC block.
CidrBlock nextFreeSubnetBlock(const CidrBlock& current, std::vector<CidrBlock>& usedBlocks, const CidrBlock& vpcBlock);

// Whether two blocks share an address.
bool blocksOverlap(const CidrBlock& a, const CidrBlock& b);

// The two public subnets (and, with extra resources, the two private ones
// with their own network ACLs), appended to the resources. `zones` are the
// region's zone names (at least two, else this throws); `usedBlocks` the
// blocks of the VPC's present subnets (existing mode). Subnets have the VPC's
// prefix length + 8, at most /28.
StackSubnets addStackSubnets(const std::vector<std::string>& zones, const std::string& stackName, bool hasResources,
                             const StackNetwork& network, std::vector<CidrBlock> usedBlocks,
                             const TarveloLib::JSONObject* existingResources, CloudFormationResourceList& resources,
                             ZonePicker& zonePicker);

// "PublicAclEntry"+p, rule p+2000, for each port below 1024 in ascending order.
void addPublicPortAclEntries(const std::set<int64_t>& publicPorts, CloudFormationResourceList& resources,
                             const CloudFormationTerminal& networkAcl);
// "PublicAclEntry0"+n for each resource port, rules from `rules`.
void addResourcePortAclEntries(const Terminals& resourcePorts, CloudFormationResourceList& resources,
                               RuleNumbers& rules, const CloudFormationTerminal& networkAcl);

// ---- Instance role.

// The EC2 service principal of the trust document.
inline constexpr const char* ec2ServicePrincipal = "ec2.amazonaws.com";

void addInstanceRole(CloudFormationResourceList& resources);
// The policy that lets the instances read their own projects' objects:
// s3:GetObject on "arn:aws:s3:::" + bucket + "/" + NAME + "/*" for each name.
// Answered so the run can fill in the names once the builds are handled.
std::shared_ptr<CloudFormation::IAM::Policy> addRolePolicy(CloudFormationResourceList& resources,
                                                           const CloudFormationTerminal& role,
                                                           const std::string& bucket);
TarveloLib::JSONValue rolePolicyDocument(const std::string& bucket, const std::vector<std::string>& projectNames);
void addInstanceProfile(CloudFormationResourceList& resources, const CloudFormationTerminal& role);

// ---- Secrets of the stack's servers.
//
// A database password never stands in the template's metadata or user data:
// the run stores it as a SecureString parameter of the SSM parameter store
// named for the stack and the database, the environment file names that
// parameter and version (QVCF_<NAME>_PASSWORD_PARAMETER) and the machines fetch the value
// at boot with the instance role, which may read exactly those parameters.

// A secret the machines fetch at boot.
struct SecretParameter {
    std::string variable;  // "QVCF_ORDERS_PASSWORD"
    std::string name;      // the SSM parameter's name
    int64_t version = 1;   // the version holding the value of this run

    // name + ":" + version: the value of this run, also after a later
    // change. A new version changes the machines' metadata, so a changed
    // password reaches running machines with the stack update.
    std::string selector() const { return name + ":" + std::to_string(version); }
};

// "/tarvelo-divozuved/" + stack + "/": the path of a stack's parameters.
std::string secretParametersPath(const std::string& stackName);
// The path followed by the resource's name and "/password".
std::string secretParameterName(const std::string& stackName, const std::string& resourceName);
// The parameter's ARN in the stack's region and account.
CloudFormationTerminal secretParameterArn(const std::string& name);
// "SecretParameterPolicies": ssm:GetParameter on exactly these parameters,
// for the instance role. Nothing is added without parameters.
void addSecretParameterPolicy(CloudFormationResourceList& resources, const CloudFormationTerminal& role,
                              const std::vector<SecretParameter>& secrets);
// The boot command that reads the parameter with the instance role and
// appends VARIABLE='value' to the environment file (created 0600 by cfn-init).
std::string secretFetchCommand(const SecretParameter& secret, const std::string& region,
                               const std::string& environmentFile);
// Drops the role, its policies and the instance profile, which no machine of
// the stack uses.
void removeInstanceRole(CloudFormationResourceList& resources);

} // namespace Tarvelo::CloudFormationDeployer
