/*
 * Builds the stack-wide resources of a CloudFormation template: the VPC and its network, the
 * subnets and their ACLs, the instance role and policies, and the environment variables instances
 * receive. addManagedNetwork or lookUpExistingNetwork produces a StackNetwork, and addStackSubnets
 * carves subnets out of its vpcBlock, with nextFreeSubnetBlock recording each block it hands out.
 * addManagedNetwork and addResourcePortAclEntries take rule numbers from one caller-owned
 * RuleNumbers, so the caller decides the numbering order. Every resource goes through append onto
 * the caller's list in creation order, and every failure is raised through failNetwork as
 * AWS::DeploymentError.
 */
#include "cloudformation/deployer/StackNetwork.h"
#include "platform/ErrorSentence.h"

#include <algorithm>
#include <random>

namespace Tarvelo::CloudFormationDeployer {

using namespace CloudFormation;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using Entry = EC2::NetworkAclEntry;

namespace {

// The single place where this code raises an error. Being noreturn lets functions such as
// chooseVpcCidrBlock end on a call to it without a return statement.
[[noreturn]] void failNetwork(const std::string& message) {
    throw AWS::DeploymentError(message);
}

// Iterates as unsigned char so bytes above 0x7f, such as UTF-8 continuation bytes, count as
// ordinary rather than negative. Only 0x00–0x1f and DEL are flagged.
bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// Constructs R from the forwarded arguments and appends it. It returns the shared pointer so the
// caller can reference the resource or patch its fields afterwards, as addResourcePortAclEntries
// does.
template <typename R, typename... Args>
std::shared_ptr<R> append(CloudFormationResourceList& resources, Args&&... args) {
    auto resource = std::make_shared<R>(std::forward<Args>(args)...);
    resources.push_back(resource);
    return resource;
}

// Walks existingResources[logicalId]["Properties"] and answers null at any missing or non-object
// step. Callers therefore treat "no current template" and "resource not in it" the same way.
const JSONObject* propertiesOf(const JSONObject* existingResources, const std::string& logicalId) {
    if (existingResources == nullptr)
        return nullptr;
    const JSONValue* resource = existingResources->find(logicalId);
    if (resource == nullptr || !resource->isObject())
        return nullptr;
    const JSONValue* properties = resource->find("Properties");
    return properties == nullptr ? nullptr : properties->asObject();
}

// First address and size of a block's network.
std::pair<int64_t, int64_t> range(const CidrBlock& block) {
    // Example: mask 20 gives size 1<<12 = 4096. The clamp keeps an out-of-range mask from shifting
    // by a negative or over-wide amount.
    const int64_t size = int64_t{1} << (32 - std::clamp<int64_t>(block.mask, 0, 32));
    return {block.address & ~(size - 1), size};
}

} // namespace

// ---- Environment.

bool isEnvironmentName(const std::string& name) {
    const std::string prefix = environmentPrefix;
    // "<=" rejects the bare prefix, so at least one character must follow it.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    // Only ASCII capitals, digits and "_" are allowed after the prefix; for example, "QVCF_db"
    // fails on the lowercase letters.
    return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

void DeploymentEnvironment::set(const std::string& name, const CloudFormationTerminal& value) {
    // Both checks run before the lookup, so a rejected set leaves the existing entries untouched.
    if (!isEnvironmentName(name))
        failNetwork("The environment variable name \"" + name + "\" is not usable: names are " + environmentPrefix +
             " followed by capital letters, digits and \"_\".");
    // Only literal text is checked. References and other non-String terminals resolve later and
    // are not inspected here.
    if (const auto* text = std::get_if<CloudFormationTerminal::String>(&value.value())) {
        if (text->text.find('\'') != std::string::npos || hasControlCharacter(text->text))
            failNetwork("The value of the environment variable " + name +
                 " holds a single quote or a control character, which an environment file cannot carry.");
    }
    // A linear scan finds the name, and replacing the value in place keeps the name's original
    // position.
    for (Entry& entry : entries_) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    entries_.emplace_back(name, value);
}

void DeploymentEnvironment::remove(const std::string& name) {
    // Erases every entry with that name; since set keeps names unique, that is at most one.
    std::erase_if(entries_, [&](const Entry& entry) { return entry.first == name; });
}

// The pointer points into entries_, so a later set that appends, or a remove, can invalidate it.
const CloudFormationTerminal* DeploymentEnvironment::find(const std::string& name) const {
    for (const Entry& entry : entries_)
        if (entry.first == name)
            return &entry.second;
    return nullptr;
}

// The comparison depends on order: the same variables in a different order compare unequal. Values
// are compared through their JSON form, the representation the template gets.
bool DeploymentEnvironment::operator==(const DeploymentEnvironment& other) const {
    if (entries_.size() != other.entries_.size())
        return false;
    for (size_t index = 0; index < entries_.size(); ++index)
        if (entries_[index].first != other.entries_[index].first ||
            entries_[index].second.jsonValue() != other.entries_[index].second.jsonValue())
            return false;
    return true;
}

// Example: QVCF_A set to "x" gives the pieces QVCF_A, =', x and '\n, which join to "QVCF_A='x'\n".
// The value goes in as a terminal so that a reference resolves inside the join. An empty
// environment joins no pieces.
CloudFormationTerminal environmentFileContent(const DeploymentEnvironment& environment) {
    std::vector<CloudFormationTerminal> pieces;
    for (const auto& [name, value] : environment.entries()) {
        pieces.emplace_back(name);
        pieces.emplace_back("='");
        pieces.push_back(value);
        pieces.emplace_back("'\n");
    }
    return CloudFormationTerminal::join(std::move(pieces));
}

// ---- Helpers.

std::vector<int64_t> portsBelow1024(const std::vector<int64_t>& ports) {
    std::vector<int64_t> result;
    // Keeps input order and duplicates. Only the upper bound is tested, so every value below 1024
    // passes.
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(result), [](int64_t port) { return port < 1024; });
    return result;
}

std::vector<std::string> portTexts(const std::vector<uint16_t>& ports) {
    std::vector<std::string> result;
    for (uint16_t port : ports)
        result.push_back(std::to_string(port));
    return result;
}

// Keeps each port's first occurrence, so {80, 443, 80} becomes {80, 443}.
std::vector<int64_t> distinctPorts(const std::vector<int64_t>& ports) {
    std::vector<int64_t> result;
    for (int64_t port : ports)
        if (std::find(result.begin(), result.end(), port) == result.end())
            result.push_back(port);
    return result;
}

std::vector<CidrBlock> existingVpcBlocks(const std::vector<AWS::EC2VPC>& vpcs) {
    std::vector<CidrBlock> blocks;
    for (const AWS::EC2VPC& vpc : vpcs)
        if (std::optional<CidrBlock> block = parseCidrBlock(vpc.cidrBlock()))
            blocks.push_back(*block);
    return blocks;
}

void setDatabaseDependsOn(CloudFormationResourceList& resources, const std::optional<std::string>& dependency) {
    // Only database instances without a dependency are changed; an existing DependsOn is kept.
    for (const auto& resource : resources)
        if (!resource->dependsOn() && resource->type() == "AWS::RDS::DBInstance")
            resource->setDependsOn(dependency);
}

void registerSwiftletsByProject(const std::vector<AWS::EC2Instance>& swiftlets,
                                std::map<std::string, AWS::EC2Instance>& instancesByProject) {
    for (const AWS::EC2Instance& swiftlet : swiftlets)
        instancesByProject[swiftlet.text("ProjectId")] = swiftlet;
}

// ---- Network.

std::string chooseVpcCidrBlock(const JSONObject* existingResources, const std::vector<CidrBlock>& regionVpcBlocks) {
    // Reusing the block already in the template keeps an update from asking the "VPC" resource for
    // a different block.
    if (const JSONObject* properties = propertiesOf(existingResources, "VPC")) {
        // The default "" does not parse, so a missing or malformed block falls through to the
        // search.
        const std::string kept = TarveloLib::typedValue(*properties, "CidrBlock", "");
        if (parseCidrBlock(kept))
            return kept;
    }
    CidrBlock candidate = *parseCidrBlock("10.0.0.0/16");
    for (int step = 0; step < 256; ++step) {
        if (std::find(regionVpcBlocks.begin(), regionVpcBlocks.end(), candidate) == regionVpcBlocks.end())
            return candidate.description();
        candidate = *candidate.blockOffset(1);
    }
    failNetwork("Every address block from 10.0.0.0/16 to 10.255.0.0/16 is taken by a VPC of the region.");
}

StackNetwork addManagedNetwork(CloudFormationResourceList& resources, const std::string& stackName,
                               const std::string& vpcBlockText, RuleNumbers& rules) {
    // The logical id "VPC" is the name chooseVpcCidrBlock reads back from the template on a later
    // run.
    const auto vpc = append<EC2::VPC>(resources, "VPC", vpcBlockText, true,
                                      TerminalTags{{"Name", CloudFormationTerminal(stackName + "VPC")}});
    const CloudFormationTerminal vpcRef = CloudFormationTerminal::reference(*vpc);
    const auto routeTable = append<EC2::RouteTable>(resources, "RouteTable", vpcRef);
    const auto gateway = append<EC2::InternetGateway>(resources, "InternetGateway");
    const CloudFormationTerminal gatewayRef = CloudFormationTerminal::reference(*gateway);
    append<EC2::AttachGateway>(resources, "AttachGateway", vpcRef, gatewayRef);
    // Adds the default route through the gateway. The attachment's logical id is passed as the
    // last argument, the same name later exposed as databaseDependency.
    append<EC2::Route>(resources, "Route", CloudFormationTerminal("0.0.0.0/0"),
                       CloudFormationTerminal::reference(*routeTable), gatewayRef, std::string("AttachGateway"));
    const auto acl = append<EC2::NetworkAcl>(resources, "NetworkAcl", vpcRef);
    const CloudFormationTerminal aclRef = CloudFormationTerminal::reference(*acl);

    struct Fixed {
        const char* name;
        bool egress;
        int64_t from;
        int64_t to;
    };
    // Rule numbers are taken in table order, so a fresh RuleNumbers gives these entries 100 to
    // 105. Reordering the table renumbers the deployed entries.
    static const Fixed fixed[] = {
        {"OutBoundHTTPSNetworkAclEntry", true, 443, 443},
        {"OutBoundHTTPNetworkAclEntry", true, 80, 80},
        {"OutBoundResponsePortsNetworkAclEntry", true, 1024, 65535},
        {"InBoundResponsePortsNetworkAclEntry", false, 1024, 65535},
        {"OutBoundSES1NetworkAclEntry", true, 587, 587},
        {"OutBoundSES2NetworkAclEntry", true, 465, 465},
    };
    // Every fixed entry allows TCP to or from any address, egress or ingress as the table says.
    for (const Fixed& entry : fixed)
        append<Entry>(resources, entry.name, entry.from, entry.to, rules.take(), EC2::NetProtocol::tcp,
                      Entry::Action::allow, aclRef, entry.egress, "0.0.0.0/0");

    StackNetwork network;
    network.vpc = vpcRef;
    network.vpcBlockText = vpcBlockText;
    // value_or falls back to a default CidrBlock when the text does not parse. The output of
    // chooseVpcCidrBlock always parses.
    network.vpcBlock = parseCidrBlock(vpcBlockText).value_or(CidrBlock{});
    network.routeTable = CloudFormationTerminal::reference(*routeTable);
    network.networkAcl = aclRef;
    // Only the managed network sets this dependency; existingVpcId stays empty here.
    network.databaseDependency = "AttachGateway";
    return network;
}

StackNetwork lookUpExistingNetwork(const std::string& region, const AWS::EC2Credential& credential,
                                   const std::string& vpcId) {
    // A look that fails says nothing of what the VPC has.
    auto looked = [&](const auto& outcome, const std::string& what) {
        if (!outcome.succeeded())
            failNetwork(what + " of the VPC " + vpcId + " in the region " + region +
                        " could not be looked up, so nothing is deployed: " + errorSentence(outcome.error));
        return outcome.value;
    };
    // Each look-up is filtered by vpcId, and only the first element of each answer is used.
    const auto vpcs = looked(AWS::describeVPCs(region, credential, vpcId), "The address block");
    if (vpcs.empty())
        failNetwork("The VPC " + vpcId + " was not found in the region " + region + ".");
    const std::string blockText = vpcs.front().cidrBlock();
    const std::optional<CidrBlock> block = parseCidrBlock(blockText);
    if (!block)
        failNetwork("The VPC " + vpcId + " has no usable address block (\"" + blockText + "\").");
    // Only the presence of an internet gateway is checked; nothing about it is kept in the
    // network.
    if (looked(AWS::describeInternetGateways(region, credential, vpcId), "The internet gateway").empty())
        failNetwork("The VPC " + vpcId + " has no internet gateway attached.");
    const auto routeTables = looked(AWS::describeRouteTables(region, credential, vpcId), "The route table");
    // A route table with an empty id is treated as if it were missing, and likewise for the ACL
    // below.
    if (routeTables.empty() || routeTables.front().routeTableId().empty())
        failNetwork("The VPC " + vpcId + " has no route table.");
    const auto acls = looked(AWS::describeNetworkAcls(region, credential, vpcId), "The network ACL");
    if (acls.empty() || acls.front().networkAclId().empty())
        failNetwork("The VPC " + vpcId + " has no network ACL.");

    StackNetwork network;
    // Existing mode stores plain ids instead of Refs. databaseDependency stays empty because this
    // template has no AttachGateway resource.
    network.vpc = CloudFormationTerminal(vpcId);
    network.vpcBlockText = blockText;
    network.vpcBlock = *block;
    network.routeTable = CloudFormationTerminal(routeTables.front().routeTableId());
    network.networkAcl = CloudFormationTerminal(acls.front().networkAclId());
    network.existingVpcId = vpcId;
    return network;
}

// ---- Subnets.

ZonePicker ZonePicker::standard() {
    // The engine is seeded once per picker and held by shared_ptr, so copies of the picker draw
    // from one sequence.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return ZonePicker{[engine](size_t count) {
                          // Draws from the closed range 0 to count − 1.
                          std::uniform_int_distribution<size_t> distribution(0, count - 1);
                          return distribution(*engine);
                      },
                      std::nullopt};
}

const std::string& ZonePicker::pick(const std::vector<std::string>& zones) {
    size_t index = draw(zones.size());
    // Redraws while the index equals the previous pick, so with two zones consecutive picks
    // alternate. With one zone the loop is skipped. last persists across calls.
    while (zones.size() > 1 && last && index == *last)
        index = draw(zones.size());
    last = index;
    // The modulo keeps the index inside the list even when draw, such as a fixed one in a test,
    // answers a value at or beyond the count.
    return zones[index % zones.size()];
}

std::optional<std::pair<std::string, std::string>> existingSubnet(const std::string& logicalId,
                                                                  const JSONObject* existingResources) {
    const JSONObject* properties = propertiesOf(existingResources, logicalId);
    if (properties == nullptr)
        return std::nullopt;
    const JSONValue* zone = properties->find("AvailabilityZone");
    const JSONValue* block = properties->find("CidrBlock");
    // Both properties must be strings, or the answer is none. The block is not parsed here; the
    // caller parses it.
    if (zone == nullptr || block == nullptr || !zone->isString() || !block->isString())
        return std::nullopt;
    return std::make_pair(*zone->asString(), *block->asString());
}

bool blocksOverlap(const CidrBlock& a, const CidrBlock& b) {
    const auto [startA, sizeA] = range(a);
    const auto [startB, sizeB] = range(b);
    return startA < startB + sizeB && startB < startA + sizeA;
}

CidrBlock nextFreeSubnetBlock(const CidrBlock& current, std::vector<CidrBlock>& usedBlocks, const CidrBlock& vpcBlock) {
    const auto [vpcStart, vpcSize] = range(vpcBlock);
    CidrBlock candidate = current;
    for (;;) {
        const auto [start, size] = range(candidate);
        if (start < vpcStart || start + size > vpcStart + vpcSize)
            failNetwork("The VPC block " + vpcBlock.description() + " has no free subnet block of size /" +
                 std::to_string(current.mask) + " left.");
        const bool used = std::any_of(usedBlocks.begin(), usedBlocks.end(),
                                      [&](const CidrBlock& block) { return blocksOverlap(block, candidate); });
        if (!used)
            break;
        std::optional<CidrBlock> next = candidate.blockOffset(1);
        // blockOffset answers none when no next block of that size exists.
        if (!next)
            failNetwork("The VPC block " + vpcBlock.description() + " has no free subnet block left.");
        candidate = *next;
    }
    // The block is recorded as used, so the next search steps past it.
    usedBlocks.push_back(candidate);
    return candidate;
}

namespace {

// Bundles the inputs of addStackSubnets so that every subnet shares usedBlocks and the current
// cursor. Subnets are placed in call order, each search starting from the last placed block.
struct SubnetWork {
    const std::vector<std::string>& zones;
    const std::string& stackName;
    const StackNetwork& network;
    const JSONObject* existingResources;
    CloudFormationResourceList& resources;
    ZonePicker& zonePicker;
    std::vector<CidrBlock> usedBlocks;
    CidrBlock current;

    // Zone and block of the subnet with this logical id: kept from the
    // current template, or the next free block in a random zone.
    std::pair<CloudFormationTerminal, std::string> place(const std::string& logicalId) {
        // A kept subnet's zone and block are taken as they stand, without the bounds check of
        // nextFreeSubnetBlock. The kept block also becomes the cursor and is marked as used.
        if (auto kept = existingSubnet(logicalId, existingResources)) {
            // A kept block that does not parse falls through to a fresh placement.
            if (std::optional<CidrBlock> block = parseCidrBlock(kept->second)) {
                current = *block;
                usedBlocks.push_back(*block);
                return {CloudFormationTerminal(kept->first), kept->second};
            }
        }
        current = nextFreeSubnetBlock(current, usedBlocks, network.vpcBlock);
        return {CloudFormationTerminal(zonePicker.pick(zones)), current.description()};
    }

    std::shared_ptr<EC2::Subnet> subnet(const std::string& logicalId, const std::string& nameSuffix) {
        // Places the public subnet, then appends it with its zone, block and a Name tag of the
        // stack name plus the suffix.
        auto [zone, block] = place(logicalId);
        return append<EC2::Subnet>(resources, logicalId, network.vpc, zone, block,
                                   TerminalTags{{"Name", CloudFormationTerminal(stackName + nameSuffix)}});
    }

    CloudFormationTerminal privateSubnet(int index) {
        const std::string suffix = std::to_string(index);
        auto [zone, block] = place("PrivateSubnet" + suffix);
        // The ACL is referenced by name because its resource is appended only after the entries
        // that use it.
        const CloudFormationTerminal aclRef = CloudFormationTerminal::reference("PrivateNetworkAcl" + suffix);
        const std::string vpcBlockText = network.vpcBlock.description();
        struct Rule {
            const char* word;
            int64_t rule;
            EC2::NetProtocol protocol;
            bool egress;
        };
        // Each private ACL allows all TCP and UDP ports, but only to and from the VPC block. The
        // rule numbers 100 and 110 are fixed per ACL and do not come from RuleNumbers.
        static const Rule rules[] = {
            {"PrivateNetworkAclEntryInTCP", 100, EC2::NetProtocol::tcp, false},
            {"PrivateNetworkAclEntryOutTCP", 100, EC2::NetProtocol::tcp, true},
            {"PrivateNetworkAclEntryInUDP", 110, EC2::NetProtocol::udp, false},
            {"PrivateNetworkAclEntryOutUDP", 110, EC2::NetProtocol::udp, true},
        };
        for (const Rule& rule : rules)
            append<Entry>(resources, std::string(rule.word) + suffix + "s", 0, 65535, rule.rule, rule.protocol,
                          Entry::Action::allow, aclRef, rule.egress, vpcBlockText);
        const auto subnet = append<EC2::Subnet>(
            resources, "PrivateSubnet" + suffix, network.vpc, zone, block,
            TerminalTags{{"Name", CloudFormationTerminal(stackName + "PrivateSubnet" + suffix)}});
        const auto acl = append<EC2::NetworkAcl>(resources, "PrivateNetworkAcl" + suffix, network.vpc);
        // Binds the subnet to its own ACL. Private subnets get no route-table association here.
        append<EC2::SubnetNetworkAclAssociation>(resources, "PrivateNetworkAclAssoc" + suffix,
                                                 CloudFormationTerminal::reference(*subnet),
                                                 CloudFormationTerminal::reference(*acl));
        return CloudFormationTerminal::reference(*subnet);
    }
};

} // namespace

StackSubnets addStackSubnets(const std::vector<std::string>& zones, const std::string& stackName, bool hasResources,
                             const StackNetwork& network, std::vector<CidrBlock> usedBlocks,
                             const JSONObject* existingResources, CloudFormationResourceList& resources,
                             ZonePicker& zonePicker) {
    if (zones.size() < 2) {
        std::string names;
        for (const std::string& zone : zones)
            names += (names.empty() ? "" : ", ") + zone;
        failNetwork("The region has fewer than two availability zones (" + (names.empty() ? "none" : names) +
             "); a stack needs two.");
    }
    // Examples: a /16 VPC gives /24 subnets; a /24 VPC gives min(32, 28) = /28; a /30 VPC gives
    // max(30, 28) = /30, the whole VPC.
    const int64_t prefix = std::max(network.vpcBlock.mask, std::min<int64_t>(network.vpcBlock.mask + 8, 28));
    SubnetWork work{zones,     stackName, network, existingResources, resources, zonePicker, std::move(usedBlocks),
                    CidrBlock{range(network.vpcBlock).first, prefix}};
    StackSubnets result;
    // Public subnets are placed first. On a fresh placement, PublicSubnet0 and PublicSubnet1, then
    // PrivateSubnet0 and PrivateSubnet1, take the free blocks in order.
    for (int index = 0; index < 2; ++index) {
        const std::string suffix = std::to_string(index);
        const auto subnet = work.subnet("PublicSubnet" + suffix, "PublicSubnet" + suffix);
        const CloudFormationTerminal subnetRef = CloudFormationTerminal::reference(*subnet);
        // Both public subnets share the network's main ACL and route table.
        append<EC2::SubnetNetworkAclAssociation>(resources, "PublicSubnetNetworkAclAssociation" + suffix, subnetRef,
                                                 network.networkAcl);
        append<EC2::SubnetRouteTableAssociation>(resources, "PublicSubnetRouteTableAssociation" + suffix, subnetRef,
                                                 network.routeTable);
        result.publicSubnets.push_back(subnetRef);
    }
    if (hasResources) {
        result.privateSubnets.push_back(work.privateSubnet(0));
        result.privateSubnets.push_back(work.privateSubnet(1));
    }
    return result;
}

void addPublicPortAclEntries(const std::set<int64_t>& publicPorts, CloudFormationResourceList& resources,
                             const CloudFormationTerminal& networkAcl) {
    // std::set iterates in ascending order, so entries come out sorted. Each rule is the port plus
    // 2000; port 443, for example, gets rule 2443.
    for (int64_t port : portsBelow1024(std::vector<int64_t>(publicPorts.begin(), publicPorts.end())))
        append<Entry>(resources, "PublicAclEntry" + std::to_string(port), port, port, port + 2000,
                      EC2::NetProtocol::tcp, Entry::Action::allow, networkAcl, false, "0.0.0.0/0");
}

void addResourcePortAclEntries(const Terminals& resourcePorts, CloudFormationResourceList& resources,
                               RuleNumbers& rules, const CloudFormationTerminal& networkAcl) {
    int counter = 0;
    for (const CloudFormationTerminal& port : resourcePorts) {
        // A port may be a template value, so the entry is built with the placeholder 0 and its
        // fromPort and toPort are then overwritten through the returned pointer. Names run
        // "PublicAclEntry00", "PublicAclEntry01", and so on, from a counter that starts at 0 on
        // each call.
        auto entry = append<Entry>(resources, "PublicAclEntry0" + std::to_string(counter++), 0, 0, rules.take(),
                                   EC2::NetProtocol::tcp, Entry::Action::allow, networkAcl, false, "0.0.0.0/0");
        entry->fromPort = port;
        entry->toPort = port;
    }
}

// ---- Role.

void addInstanceRole(CloudFormationResourceList& resources) {
    // The trust statement lets the EC2 service principal assume the role.
    JSONObject statement{{"Principal", JSONObject{{"Service", JSONArray{JSONValue(ec2ServicePrincipal)}}}},
                         {"Effect", "Allow"},
                         {"Action", JSONArray{JSONValue("sts:AssumeRole")}}};
    JSONObject trust{{"Version", "2012-10-17"}, {"Statement", JSONArray{JSONValue(std::move(statement))}}};
    // The role is created without inline policies; addRolePolicy and addSecretParameterPolicy
    // attach them as separate resources.
    append<IAM::Role>(resources, "InstanceRole", JSONValue(std::move(trust)), std::nullopt, std::string("/"),
                      std::vector<IAM::Role::Policy>{}, std::nullopt);
}

JSONValue rolePolicyDocument(const std::string& bucket, const std::vector<std::string>& projectNames) {
    JSONArray resources;
    // Each project name gives one object ARN. An empty list gives an empty Resource array, which
    // is how addRolePolicy starts.
    for (const std::string& name : projectNames)
        resources.emplace_back("arn:aws:s3:::" + bucket + "/" + name + "/*");
    JSONObject statement{{"Action", JSONArray{JSONValue("s3:GetObject")}},
                         {"Effect", "Allow"},
                         {"Resource", JSONValue(std::move(resources))}};
    return JSONObject{{"Version", "2012-10-17"}, {"Statement", JSONValue(std::move(statement))}};
}

std::shared_ptr<IAM::Policy> addRolePolicy(CloudFormationResourceList& resources, const CloudFormationTerminal& role,
                                           const std::string& bucket) {
    // Returned so the caller can later replace the document with rolePolicyDocument(bucket,
    // names).
    return append<IAM::Policy>(resources, "RolePolicies", Terminals{role}, rolePolicyDocument(bucket, {}),
                               CloudFormationTerminal("S3Download"));
}

void addInstanceProfile(CloudFormationResourceList& resources, const CloudFormationTerminal& role) {
    append<IAM::InstanceProfile>(resources, "InstanceProfile", CloudFormationTerminal("/"), Terminals{role},
                                 std::nullopt);
}

// ---- Secrets.

std::string secretParametersPath(const std::string& stackName) {
    return "/tarvelo-divozuved/" + stackName + "/";
}

std::string secretParameterName(const std::string& stackName, const std::string& resourceName) {
    // Example: stack "Shop" and resource "Orders" give secretParametersPath("Shop") +
    // "Orders/password".
    return secretParametersPath(stackName) + resourceName + "/password";
}

CloudFormationTerminal secretParameterArn(const std::string& name) {
    // The name begins with "/", so ":parameter" + name forms the ARN's resource part. Region and
    // account are pseudo references resolved at deployment.
    return CloudFormationTerminal::join({"arn:aws:ssm:", CloudFormationTerminal::region(), ":",
                                         CloudFormationTerminal::reference("AWS::AccountId"), ":parameter" + name});
}

void addSecretParameterPolicy(CloudFormationResourceList& resources, const CloudFormationTerminal& role,
                              const std::vector<SecretParameter>& secrets) {
    // With no secrets, no policy resource is added at all.
    if (secrets.empty())
        return;
    JSONArray arns;
    for (const SecretParameter& secret : secrets)
        arns.push_back(secretParameterArn(secret.name).jsonValue());
    JSONObject statement{{"Action", JSONArray{JSONValue("ssm:GetParameter")}},
                         {"Effect", "Allow"},
                         {"Resource", JSONValue(std::move(arns))}};
    append<IAM::Policy>(resources, "SecretParameterPolicies", Terminals{role},
                        JSONValue(JSONObject{{"Version", "2012-10-17"}, {"Statement", JSONValue(std::move(statement))}}),
                        CloudFormationTerminal("SecretParameterRead"));
}

std::string secretFetchCommand(const SecretParameter& secret, const std::string& region,
                               const std::string& environmentFile) {
    // Every word is the run's own (a region, a parameter path of letters,
    // digits, "-" and "/", a variable name): nothing here needs quoting but
    // the value, which only ever stands inside double quotes.
    return "umask 077 && value=\"$(aws ssm get-parameter --region " + region + " --name " + secret.selector() +
           " --with-decryption --query Parameter.Value --output text)\" && printf \"%s='%s'\\n\" " +
           secret.variable + " \"$value\" >> " + environmentFile;
}

void removeInstanceRole(CloudFormationResourceList& resources) {
    // Matches by logical name and removes whichever of the four resources are present.
    std::erase_if(resources, [](const std::shared_ptr<CloudFormationResource>& resource) {
        const std::string& name = resource->name();
        return name == "InstanceRole" || name == "RolePolicies" || name == "SecretParameterPolicies" ||
               name == "InstanceProfile";
    });
}

} // namespace Tarvelo::CloudFormationDeployer
