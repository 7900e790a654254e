// The template pieces of a CloudFormation deployment, built without AWS:
// VPC choice, subnets with fixed zone picks, ACL entries, the role, the
// boot metadata of one machine, its files, the group shapes and the
// environment file; whole templates made of them go through one cfn-lint
// call.

#include "DeployerTestSupport.h"

#include "../cloudformation/LintedTemplates.h"

#include "store/CoreDataStack.h"
#include "store/DeploymentConfiguration.h"
#include "store/DeploymentType.h"
#include "store/Entities.h"

#include "TarveloLib/JSONWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::CloudFormationDeployer;
using Tarvelo::CloudFormation::CidrBlock;
using Tarvelo::CloudFormation::parseCidrBlock;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Parses a CIDR text and dereferences the result without a check, so callers must pass only texts
// that parse; every use in this file passes a literal block.
CidrBlock block(const char* text) {
    return *parseCidrBlock(text);
}

// Parses the text and takes its top-level object; callers pass literal JSON objects, so the
// dereference assumes the text is an object.
JSONObject json(const std::string& text) {
    return *TarveloLib::parseJSON(text).asObject();
}

// The JSON value of the resource with that logical id.
JSONObject resourceValue(const CloudFormationResourceList& resources, const std::string& name) {
    // Scans the list in order, so the first resource with a matching logical id wins if a name
    // were ever repeated.
    for (const auto& resource : resources)
        if (resource->name() == name)
            return *resource->value().asObject();
    // A miss records a non-fatal failure and returns an empty object, so the test goes on and
    // reports every other mismatch too.
    ADD_FAILURE() << "no resource " << name;
    return {};
}

JSONObject propertiesOf(const CloudFormationResourceList& resources, const std::string& name) {
    // Falls back to an empty object when the resource has no "Properties", so callers see missing
    // fields rather than a failed lookup.
    return TarveloLib::typedValue(resourceValue(resources, name), "Properties", JSONObject{});
}

std::vector<std::string> names(const CloudFormationResourceList& resources) {
    // Keeps the list's order, because the tests compare these names with ElementsAre and the order
    // in which resources are added is part of what they check.
    std::vector<std::string> result;
    for (const auto& resource : resources)
        result.push_back(resource->name());
    return result;
}

// ---- VPC.

TEST(StackNetwork, VpcBlockChoice) {
    std::vector<CidrBlock> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(block(("10." + std::to_string(i) + ".0.0/16").c_str()));
    const JSONObject kept = json(R"({"VPC": {"Properties": {"CidrBlock": "10.7.0.0/16"}}})");
    // A kept block that does not parse is expected to be ignored, so a fresh block is chosen as
    // for a new stack.
    const JSONObject broken = json(R"({"VPC": {"Properties": {"CidrBlock": "ten/16"}}})");
    struct Case {
        const char* name;
        const JSONObject* existing;
        std::vector<CidrBlock> region;
        const char* expected;  // nullptr: fails
    } cases[] = {
        {"empty region", nullptr, {}, "10.0.0.0/16"},
        {"two taken", nullptr, {block("10.0.0.0/16"), block("10.1.0.0/16")}, "10.2.0.0/16"},
        {"a /8 does not count as 10.0.0.0/16", nullptr, {block("10.0.0.0/8")}, "10.0.0.0/16"},
        {"update keeps its block", &kept, {block("10.7.0.0/16")}, "10.7.0.0/16"},
        {"an unreadable kept block is chosen anew", &broken, {}, "10.0.0.0/16"},
        {"all taken", nullptr, all, nullptr},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to every failure in this iteration, so a failing row can
        // be told apart from the others in the table.
        SCOPED_TRACE(c.name);
        if (c.expected == nullptr) {
            // A null expected value marks a case that must throw DeploymentError instead of
            // returning a block.
            EXPECT_THROW(chooseVpcCidrBlock(c.existing, c.region), AWS::DeploymentError);
        } else {
            // The chosen block is compared with the expected CIDR text of the case.
            EXPECT_EQ(chooseVpcCidrBlock(c.existing, c.region), c.expected);
        }
    }
}

TEST(StackNetwork, ManagedNetworkHasItsFixedEntriesNumberedFrom100) {
    CloudFormationResourceList resources;
    // Rule numbering starts at 100 and rises by one for each ACL entry the network adds.
    RuleNumbers rules{100};
    const StackNetwork network = addManagedNetwork(resources, "web", "10.3.0.0/16", rules);
    // The six network resources come first and the six fixed ACL entries after them, in this exact
    // order.
    EXPECT_THAT(names(resources),
                ElementsAre("VPC", "RouteTable", "InternetGateway", "AttachGateway", "Route", "NetworkAcl",
                            "OutBoundHTTPSNetworkAclEntry", "OutBoundHTTPNetworkAclEntry",
                            "OutBoundResponsePortsNetworkAclEntry", "InBoundResponsePortsNetworkAclEntry",
                            "OutBoundSES1NetworkAclEntry", "OutBoundSES2NetworkAclEntry"));
    // The entries sit at indexes 6 to 11, and the test expects them to take rule numbers 100 to
    // 105 in the order they were added: HTTPS gets 100 and the second SES entry gets 105.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(*propertiesOf(resources, resources[6 + i]->name()).find("RuleNumber"), JSONValue(100 + i));
    // The route must wait for the gateway attachment, because a route through an unattached
    // gateway cannot be created.
    EXPECT_EQ(TarveloLib::typedValue(resourceValue(resources, "Route"), "DependsOn", ""), "AttachGateway");
    // The network reports the gateway attachment as the dependency for databases, so database
    // resources can be ordered after it.
    EXPECT_EQ(network.databaseDependency, std::optional<std::string>("AttachGateway"));
    // The parsed VPC block is kept next to its text so that later subnet carving can use it.
    EXPECT_EQ(network.vpcBlock, block("10.3.0.0/16"));
}

// ---- Subnets.

// Zone picks that follow a script of indexes.
ZonePicker scriptedZones(std::vector<size_t> draws) {
    // The script and its position are held in shared pointers, so every copy of the returned
    // picker reads and advances one common sequence.
    auto script = std::make_shared<std::vector<size_t>>(std::move(draws));
    // Index of the next draw, shared with the script by all copies of the picker.
    auto next = std::make_shared<size_t>(0);
    // Each draw returns script[n mod size] mod count. For example, with script {0, 1} and three
    // zones the draws are 0, 1, 0, 1 and so on. The wrap lets a short script serve any number of
    // draws.
    return ZonePicker{[script, next](size_t count) { return (*script)[(*next)++ % script->size()] % count; },
                      std::nullopt};
}

StackNetwork managedNetwork(const char* vpcBlock) {
    // Builds only the network description and adds no resources. Its references use the logical
    // ids addManagedNetwork gives to the VPC, route table and ACL.
    StackNetwork network;
    network.vpc = CloudFormationTerminal::reference("VPC");
    network.vpcBlockText = vpcBlock;
    network.vpcBlock = block(vpcBlock);
    network.routeTable = CloudFormationTerminal::reference("RouteTable");
    network.networkAcl = CloudFormationTerminal::reference("NetworkAcl");
    return network;
}

TEST(StackSubnets, BlocksAndZones) {
    // Three zones are offered, but the scripted draws only ever land on the first two.
    const std::vector<std::string> zones{"eu-west-1a", "eu-west-1b", "eu-west-1c"};
    const JSONObject keptPublic = json(R"({
        "PublicSubnet0": {"Properties": {"AvailabilityZone": "eu-west-1c", "CidrBlock": "10.0.0.0/24"}},
        "PublicSubnet1": {"Properties": {"AvailabilityZone": "eu-west-1a", "CidrBlock": "10.0.5.0/24"}}})");
    struct Case {
        const char* name;
        const char* vpc;
        bool resources;
        std::vector<CidrBlock> used;
        const JSONObject* existing;
        std::vector<std::pair<std::string, std::string>> expected;  // logical id, block
        std::vector<std::string> zones;                             // of the subnets, in order
    } cases[] = {
        {"new stack", "10.0.0.0/16", false, {}, nullptr,
         {{"PublicSubnet0", "10.0.0.0/24"}, {"PublicSubnet1", "10.0.1.0/24"}}, {"eu-west-1a", "eu-west-1b"}},
        {"with extra resources", "10.0.0.0/16", true, {}, nullptr,
         {{"PublicSubnet0", "10.0.0.0/24"}, {"PublicSubnet1", "10.0.1.0/24"}, {"PrivateSubnet0", "10.0.2.0/24"},
          {"PrivateSubnet1", "10.0.3.0/24"}},
         {"eu-west-1a", "eu-west-1b", "eu-west-1a", "eu-west-1b"}},
        {"update keeps public subnets, private ones follow the last kept", "10.0.0.0/16", true, {}, &keptPublic,
         {{"PublicSubnet0", "10.0.0.0/24"}, {"PublicSubnet1", "10.0.5.0/24"}, {"PrivateSubnet0", "10.0.6.0/24"},
          {"PrivateSubnet1", "10.0.7.0/24"}},
         {"eu-west-1c", "eu-west-1a", "eu-west-1a", "eu-west-1b"}},
        {"existing subnets that overlap are skipped", "172.31.0.0/16", false,
         {block("172.31.0.0/20"), block("172.31.16.0/20")}, nullptr,
         {{"PublicSubnet0", "172.31.32.0/24"}, {"PublicSubnet1", "172.31.33.0/24"}}, {"eu-west-1a", "eu-west-1b"}},
        {"a small VPC gets /28 subnets", "10.9.0.0/24", false, {}, nullptr,
         {{"PublicSubnet0", "10.9.0.0/28"}, {"PublicSubnet1", "10.9.0.16/28"}}, {"eu-west-1a", "eu-west-1b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own resource list so that the lookups by logical id only see that
        // case's subnets.
        CloudFormationResourceList resources;
        // A fresh picker per case restarts the script. The expected zones of a new stack still
        // alternate a, b even though the first two draws are both 0.
        ZonePicker picker = scriptedZones({0, 0, 1, 1, 0, 1});
        const StackSubnets subnets = addStackSubnets(zones, "web", c.resources, managedNetwork(c.vpc), c.used,
                                                     c.existing, resources, picker);
        // Two public subnets are always made; private subnets come only when the stack has extra
        // resources.
        EXPECT_EQ(subnets.publicSubnets.size(), 2u);
        EXPECT_EQ(subnets.privateSubnets.size(), c.resources ? 2u : 0u);
        // expected and zones are parallel vectors: index i gives a subnet's logical id, its block
        // and its zone.
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const JSONObject properties = propertiesOf(resources, c.expected[i].first);
            EXPECT_EQ(TarveloLib::typedValue(properties, "CidrBlock", ""), c.expected[i].second) << c.expected[i].first;
            EXPECT_EQ(TarveloLib::typedValue(properties, "AvailabilityZone", ""), c.zones[i]) << c.expected[i].first;
        }
    }
}

TEST(StackSubnets, PrivateSubnetsHaveTheirOwnAclAdmittingOnlyTheVpc) {
    CloudFormationResourceList resources;
    // The draws 0 and 1 give the public subnets zones "a" and "b".
    ZonePicker picker = scriptedZones({0, 1});
    addStackSubnets({"a", "b"}, "web", true, managedNetwork("10.0.0.0/16"), {}, nullptr, resources, picker);
    // For each private subnet the test expects its four ACL entries to be added before the subnet,
    // its ACL and its association. The numeric suffix ties each entry to its subnet index.
    EXPECT_THAT(names(resources),
                ElementsAre("PublicSubnet0", "PublicSubnetNetworkAclAssociation0", "PublicSubnetRouteTableAssociation0",
                            "PublicSubnet1", "PublicSubnetNetworkAclAssociation1", "PublicSubnetRouteTableAssociation1",
                            "PrivateNetworkAclEntryInTCP0s", "PrivateNetworkAclEntryOutTCP0s",
                            "PrivateNetworkAclEntryInUDP0s", "PrivateNetworkAclEntryOutUDP0s", "PrivateSubnet0",
                            "PrivateNetworkAcl0", "PrivateNetworkAclAssoc0", "PrivateNetworkAclEntryInTCP1s",
                            "PrivateNetworkAclEntryOutTCP1s", "PrivateNetworkAclEntryInUDP1s",
                            "PrivateNetworkAclEntryOutUDP1s", "PrivateSubnet1", "PrivateNetworkAcl1",
                            "PrivateNetworkAclAssoc1"));
    // The second private subnet's inbound UDP entry admits only the VPC's block, uses protocol
    // number 17 and rule number 110, and refers to its own private ACL.
    const JSONObject entry = propertiesOf(resources, "PrivateNetworkAclEntryInUDP1s");
    EXPECT_EQ(TarveloLib::typedValue(entry, "CidrBlock", ""), "10.0.0.0/16");
    EXPECT_EQ(*entry.find("Protocol"), JSONValue(17));
    EXPECT_EQ(*entry.find("RuleNumber"), JSONValue(110));
    EXPECT_EQ(TarveloLib::jsonText(*entry.find("NetworkAclId")), R"({"Ref":"PrivateNetworkAcl1"})");
}

TEST(StackSubnets, Failures) {
    struct Case {
        const char* name;
        std::vector<std::string> zones;
        const char* vpc;
        std::vector<CidrBlock> used;
        const char* message;
    } cases[] = {
        {"one zone", {"only-1a"}, "10.0.0.0/16", {}, "fewer than two availability zones (only-1a)"},
        {"no zones", {}, "10.0.0.0/16", {}, "(none)"},
        {"the VPC is full", {"a", "b"}, "10.0.0.0/28", {}, "no free subnet block"},
        {"existing subnets fill the VPC", {"a", "b"}, "172.31.0.0/16", {block("172.31.0.0/17"), block("172.31.128.0/17")},
         "no free subnet block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudFormationResourceList resources;
        ZonePicker picker = scriptedZones({0, 1});
        // Only DeploymentError is caught. Any other exception escapes and fails the test, and a
        // call that returns normally is reported at the next line.
        try {
            addStackSubnets(c.zones, "web", false, managedNetwork(c.vpc), c.used, nullptr, resources, picker);
            ADD_FAILURE() << "no failure";
        } catch (const AWS::DeploymentError& error) {
            EXPECT_THAT(error.msg(), HasSubstr(c.message));
        }
    }
}

TEST(StackSubnets, RandomZonePicksNeverRepeatTheLastOne) {
    const std::vector<std::string> zones{"a", "b"};
    // Uses the standard random picker rather than a script, so this test checks a property of the
    // picks, not exact values.
    ZonePicker picker = ZonePicker::standard();
    // Starts empty, so the first pick is only compared with the empty name and can be either zone.
    std::string last;
    // With only two zones and no repeats allowed, the 50 picks must alternate strictly between "a"
    // and "b".
    for (int i = 0; i < 50; ++i) {
        const std::string zone = picker.pick(zones);
        EXPECT_NE(zone, last);
        last = zone;
    }
}

TEST(StackSubnets, PublicAndResourcePortEntries) {
    CloudFormationResourceList resources;
    // The ports are given unsorted and include 8080. The test expects entries only for 22, 80 and
    // 443, added in ascending order.
    addPublicPortAclEntries({8080, 443, 22, 80}, resources, CloudFormationTerminal::reference("NetworkAcl"));
    // Resource-port entries are numbered from 300, apart from the public-port entries.
    RuleNumbers rules{300};
    addResourcePortAclEntries({CloudFormationTerminal::getAtt("DBfoo", "Endpoint.Port"), CloudFormationTerminal("6379")},
                              resources, rules, CloudFormationTerminal::reference("NetworkAcl"));
    // Resource-port entries are named by their index with two digits, 00 and 01, not by port,
    // because a port may be an intrinsic with no literal value.
    EXPECT_THAT(names(resources),
                ElementsAre("PublicAclEntry22", "PublicAclEntry80", "PublicAclEntry443", "PublicAclEntry00",
                            "PublicAclEntry01"));
    // The public entries take 2000 plus the port (22 gives 2022, 443 gives 2443); the resource
    // entries take 300 and 301 from the counter.
    const int64_t expectedRules[] = {2022, 2080, 2443, 300, 301};
    for (size_t i = 0; i < resources.size(); ++i)
        EXPECT_EQ(*propertiesOf(resources, resources[i]->name()).find("RuleNumber"), JSONValue(expectedRules[i]));
    // A port given as GetAtt is written unchanged as both ends of the range, so the entry opens
    // exactly the database's port once the stack resolves it.
    EXPECT_EQ(TarveloLib::jsonText(*propertiesOf(resources, "PublicAclEntry00").find("PortRange")),
              R"({"From":{"Fn::GetAtt":["DBfoo","Endpoint.Port"]},"To":{"Fn::GetAtt":["DBfoo","Endpoint.Port"]}})");
}

// ---- Role.

TEST(InstanceRole, DocumentsCarryTheirVersionAndThePolicyOnlyTheStacksProjects) {
    CloudFormationResourceList resources;
    addInstanceRole(resources);
    // Returns a handle to the policy resource. The test fills its document only after the profile
    // is added, so the list must hold the same object that the handle changes.
    auto policy = addRolePolicy(resources, CloudFormationTerminal::reference("InstanceRole"),
                                "tarvelo-deployed-00a1b2003c4d");
    addInstanceProfile(resources, CloudFormationTerminal::reference("InstanceRole"));
    // The document allows s3:GetObject only under the bucket prefix of each named project, one ARN
    // per project.
    policy->policyDocument = rolePolicyDocument("tarvelo-deployed-00a1b2003c4d", {"api_server", "auth"});
    const JSONObject role = propertiesOf(resources, "InstanceRole");
    // The trust policy lets the EC2 service assume the role, and the document carries its version
    // field.
    EXPECT_EQ(TarveloLib::jsonText(*role.find("AssumeRolePolicyDocument")),
              R"({"Version":"2012-10-17","Statement":[{"Principal":{"Service":["ec2.amazonaws.com"]},)"
              R"("Effect":"Allow","Action":["sts:AssumeRole"]}]})");
    const JSONObject policyProperties = propertiesOf(resources, "RolePolicies");
    EXPECT_EQ(TarveloLib::jsonText(*policyProperties.find("PolicyDocument")),
              R"({"Version":"2012-10-17","Statement":{"Action":["s3:GetObject"],"Effect":"Allow","Resource":)"
              R"(["arn:aws:s3:::tarvelo-deployed-00a1b2003c4d/api_server/*",)"
              R"("arn:aws:s3:::tarvelo-deployed-00a1b2003c4d/auth/*"]}})");
    EXPECT_EQ(TarveloLib::jsonText(*policyProperties.find("PolicyName")), R"("S3Download")");
    // The profile's Roles list must refer to the role by Ref.
    EXPECT_THAT(TarveloLib::jsonText(JSONValue(propertiesOf(resources, "InstanceProfile"))),
                HasSubstr(R"("Roles":[{"Ref":"InstanceRole"}])"));
}

// ---- Environment.

TEST(DeploymentEnvironmentFile, NamesValuesAndQuoting) {
    DeploymentEnvironment environment;
    // The environment keeps its entries in the order they were first set.
    environment.set("QVCF_REGION", CloudFormationTerminal("eu-west-1"));
    environment.set("QVCF_DB_HOST", CloudFormationTerminal::getAtt("DBusers", "Endpoint.Address"));
    environment.set("QVCF_REGION", CloudFormationTerminal("us-east-2"));  // keeps its place
    // Each entry becomes four joined parts, NAME, ='", value and '\n, so the file holds one
    // NAME='value' line per entry, and values given as GetAtt stay intrinsics inside the join.
    EXPECT_EQ(environmentFileContent(environment).jsonText(),
              R"({"Fn::Join":["",["QVCF_REGION","='","us-east-2","'\n","QVCF_DB_HOST","='",)"
              R"({"Fn::GetAtt":["DBusers","Endpoint.Address"]},"'\n"]]})");

    struct Case {
        const char* name;
        std::string variable;
        std::string value;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"plain", "QVCF_A_1", "value with spaces, commas=and $dollars", nullptr},
        {"single quote", "QVCF_MODE", "it's", "QVCF_MODE"},
        {"line feed", "QVCF_MODE", "a\nQVCF_OTHER=b", "QVCF_MODE"},
        {"lower case name", "QVCF_mode", "x", "QVCF_mode"},
        {"other prefix", "PATH", "x", "PATH"},
        {"name with a dot", "QVCF_API.SERVER_HOST", "x", "QVCF_API.SERVER_HOST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment per case, so the emptiness check only sees this case's attempt.
        DeploymentEnvironment each;
        if (c.message == nullptr) {
            EXPECT_NO_THROW(each.set(c.variable, CloudFormationTerminal(c.value)));
        } else {
            try {
                each.set(c.variable, CloudFormationTerminal(c.value));
                ADD_FAILURE() << "accepted";
            } catch (const AWS::DeploymentError& error) {
                EXPECT_THAT(error.msg(), HasSubstr(c.message));
            }
            // A rejected set must leave the environment unchanged.
            EXPECT_TRUE(each.entries().empty());
        }
    }
}

// ---- Machines.

TEST_F(MachineFixture, CommandNumberingAcrossTheThreeConfigs) {
    // Cases as listed. Pre-commands are numbered from 100 in Pre, Configure continues from there,
    // and Install comes last. For example, with two pre-commands Pre gets 100 and 101, Configure
    // 102 to 104, and Install 105 and 106. This numbering order differs from the run order Pre,
    // Install, Configure.
    struct Case {
        const char* name;
        std::vector<std::string> preCommands;
        std::vector<std::string> pre, configure, install;
    } cases[] = {
        {"none", {}, {}, {"100", "101", "102"}, {"103", "104"}},
        {"two", {"a", "b"}, {"100", "101"}, {"102", "103", "104"}, {"105", "106"}},
        {"three", {"a", "b", "c"}, {"100", "101", "102"}, {"103", "104", "105"}, {"106", "107"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // facts() and settings() come from the fixture and describe the project "api_server" with
        // port 8080 and the case's pre-commands.
        const InstanceBoot boot =
            instanceResource(run, "I", facts("api_server", {8080}, {}, c.preCommands), settings(), {8080}, {});
        ASSERT_FALSE(boot.empty());
        const JSONObject init = *boot.init->value().asObject();
        // Collects a config's command names in the object's order. It also checks that only Pre
        // commands ignore errors, so a failing user pre-command does not stop the boot while later
        // steps do.
        auto commandNames = [&](const char* config) {
            std::vector<std::string> result;
            const JSONValue* commands = init.find(config)->find("commands");
            // A config may have no "commands" member at all (Pre when there are no pre-commands),
            // which gives an empty list.
            if (commands != nullptr)
                for (const auto& [name, command] : *commands->asObject()) {
                    result.push_back(name);
                    EXPECT_EQ(*command.find("ignoreErrors"), JSONValue(std::string(config) == "Pre")) << name;
                }
            return result;
        };
        EXPECT_EQ(commandNames("Pre"), c.pre);
        EXPECT_EQ(commandNames("Configure"), c.configure);
        EXPECT_EQ(commandNames("Install"), c.install);
        // The first Configure command enables the project's unit from its deployed path, so the
        // unit is enabled before anything after it runs.
        EXPECT_EQ(TarveloLib::jsonText(*init.find("Configure")->find("commands")->find(c.configure[0])),
                  R"({"command":"systemctl enable /tarvelo-deployed/api_server/api_server.service",)"
                  R"("ignoreErrors":false})");
        // Two config sets are expected: InstallAndRun runs Pre, Install and Configure, and Run
        // skips Install. The update hook re-runs only Run.
        EXPECT_EQ(TarveloLib::jsonText(*init.find("configSets")),
                  R"({"InstallAndRun":["Pre","Install","Configure"],"Run":["Pre","Configure"]})");
    }
}

TEST_F(MachineFixture, SshRulesAndPublicPorts) {
    struct Case {
        const char* name;
        const char* ssh;  // the "SSHOption" object, or "" for none
        std::vector<int64_t> ingress;
        std::vector<std::string> sources;  // of the rules, in order, with their ports
        bool opens22;
    } cases[] = {
        {"every address", R"({"type": "enabled", "ips": ["*", "198.51.100.4"]})", {}, {"0.0.0.0/0:22"}, true},
        {"a list", R"({"type": "enabled", "ips": ["198.51.100.4", "10.0.0.0/8"]})", {},
         {"198.51.100.4/32:22", "10.0.0.0/8:22"}, true},
        {"one address", R"({"type": "enabled", "ip": "203.0.113.7"})", {8181}, {"0.0.0.0/0:8181", "203.0.113.7/32:22"},
         true},
        {"an empty list admits nobody", R"({"type": "enabled", "ips": []})", {}, {}, true},
        {"disabled", R"({"type": "disabled"})", {8181, 8282}, {"0.0.0.0/0:8181", "0.0.0.0/0:8282"}, false},
        {"missing", "", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's run persists across iterations, so public ports and used tokens are
        // cleared to keep one case's ports and names from leaking into the next.
        run.publicPorts.clear();
        run.usedTokens.clear();
        JSONObject entry = settings().jsonMap;
        entry.erase("InstancePorts");
        // An empty ssh text means the setting is left out entirely.
        if (*c.ssh)
            entry.set("SSHOption", JSONValue(json(c.ssh)));
        const InstanceBoot boot =
            instanceResource(run, "I", facts("api_server", {}), AWS::EC2Instance(entry), c.ingress, {});
        // A single instance with these settings is expected to produce exactly one extra resource,
        // its security group, whose rules are read below.
        ASSERT_EQ(boot.resources.size(), 1u);
        std::vector<std::string> sources;
        const JSONObject group = *boot.resources[0]->value().asObject()->find("Properties")->asObject();
        for (const JSONValue& rule : *group.find("SecurityGroupIngress")->asArray())
            sources.push_back(*rule.find("CidrIp")->asString() + ":" + *rule.find("FromPort")->asString());
        EXPECT_EQ(sources, c.sources);
        // Port 22 counts as public whenever SSH is enabled, even when no address is admitted, and
        // never when it is disabled or missing.
        EXPECT_EQ(run.publicPorts.contains(22), c.opens22);
    }
}

TEST_F(MachineFixture, InstanceEnvironmentAndSwiftletInputs) {
    JSONObject entry = settings().jsonMap;
    // Input entries as given. One with a "value" yields that value, and one without yields an
    // empty value. The empty object yields nothing, and the test expects nothing from the entry
    // with two keys either.
    entry.set("SwiftletData", JSONValue(json(R"({"inputs": [
        {"db_name": {"value": "users"}}, {"mode": {}}, {}, {"a": {"value": "1"}, "b": {"value": "2"}}]})")));
    DeploymentEnvironment shared;
    // A shared environment entry; it must come first in the file, ahead of the entries the
    // instance adds.
    shared.set("QVCF_SWIFTLETS", CloudFormationTerminal(""));
    const InstanceBoot boot =
        instanceResource(run, "I", facts("api_server", {8080}), AWS::EC2Instance(entry), {8080}, shared);
    const JSONObject init = *boot.init->value().asObject();
    // The environment file is delivered in the Configure config's files, under the project's
    // deployed folder.
    const JSONValue* env = init.find("Configure")->find("files")->find("/tarvelo-deployed/api_server/env");
    ASSERT_NE(env, nullptr);
    const std::string text = TarveloLib::jsonText(*env->find("content"));
    const std::string stamp = std::to_string(buildStamp(project.path()));
    // Expected order: the shared entries, then the build stamp, the region, the resource name in
    // upper case, and finally the swiftlet inputs, whose names are upper-cased and given the
    // prefix QVCF_SWIFTLET_INPUT_.
    EXPECT_EQ(text, R"({"Fn::Join":["",["QVCF_SWIFTLETS","='","","'\n","QVCF_BUILDSTAMP","='",")" + stamp +
                        R"(","'\n","QVCF_REGION","='","eu-west-1","'\n","QVCF_RESOURCE_NAME","='","API_SERVER",)"
                        R"("'\n","QVCF_SWIFTLET_INPUT_DB_NAME","='","users","'\n","QVCF_SWIFTLET_INPUT_MODE","='",)"
                        R"("","'\n"]]})");
    // Mode 000600 leaves the file readable only by its owner.
    EXPECT_EQ(*env->find("mode"), JSONValue("000600"));
    // Inline content needs no authentication, unlike the files fetched from the bucket.
    EXPECT_EQ(env->find("authentication"), nullptr);
    // instanceResource must add its entries to a copy, so the caller's shared environment does not
    // gain QVCF_REGION.
    EXPECT_TRUE(shared.find("QVCF_REGION") == nullptr) << "the caller's environment is not changed";
}

// The machines learn where each secret is, never the secret: the
// environment file names the parameter, a boot command fetches it with the
// instance role into the environment file, and the role may read exactly
// those parameters.
TEST_F(MachineFixture, SecretsAreFetchedAtBootAndOnlyTheirParametersAreReadable) {
    // Fields as used below: the environment variable, the parameter name and a version number; the
    // selector joins name and version with ":".
    const SecretParameter orders{"QVCF_ORDERS_PASSWORD", secretParameterName("web", "orders"), 3};
    const SecretParameter users{"QVCF_USERS_PASSWORD", secretParameterName("web", "users"), 1};
    EXPECT_EQ(orders.selector(), "/tarvelo-divozuved/web/orders/password:3");
    struct Case {
        const char* name;
        std::vector<SecretParameter> secrets;
        std::vector<std::string> fetched;  // the selectors the boot commands read
    } cases[] = {
        {"no database", {}, {}},
        {"one", {orders}, {"/tarvelo-divozuved/web/orders/password:3"}},
        {"two", {orders, users},
         {"/tarvelo-divozuved/web/orders/password:3", "/tarvelo-divozuved/web/users/password:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Used tokens are cleared so the same project name can be built again in each case.
        run.usedTokens.clear();
        run.secretParameters = c.secrets;
        const InstanceBoot boot = instanceResource(run, "I", facts("api_server", {8080}), settings(), {8080}, {});
        const JSONObject configure = *boot.init->value().asObject()->find("Configure")->asObject();
        std::vector<std::string> commands;
        for (const auto& [name, command] : *configure.find("commands")->asObject())
            commands.push_back(*command.find("command")->asString());
        // One fetch command per secret, in the order of the secrets, then three more commands
        // ending with the service restart.
        ASSERT_EQ(commands.size(), c.fetched.size() + 3);
        for (size_t index = 0; index < c.fetched.size(); ++index) {
            // Each fetch reads one decrypted parameter in the stack's region and appends a
            // NAME='value' line to the environment file. The umask 077 keeps anything it creates
            // private to its owner.
            EXPECT_EQ(commands[index], "umask 077 && value=\"$(aws ssm get-parameter --region eu-west-1 --name " +
                                           c.fetched[index] +
                                           " --with-decryption --query Parameter.Value --output text)\" && "
                                           "printf \"%s='%s'\\n\" " + c.secrets[index].variable +
                                           " \"$value\" >> /tarvelo-deployed/api_server/env");
        }
        // The restart comes after every fetch, so the service starts with the secrets already in
        // its environment file.
        EXPECT_THAT(commands.back(), HasSubstr("systemctl restart api_server")) << "the service starts last";
        const JSONObject apt = TarveloLib::typedValue(
            TarveloLib::typedValue(configure, "packages", JSONObject{}), "apt", JSONObject{});
        // The AWS command line package is installed only when there are secrets to fetch.
        EXPECT_EQ(apt.find("awscli") != nullptr, !c.secrets.empty());
    }

    CloudFormationResourceList resources;
    // With no secrets the policy resource is not added at all.
    addSecretParameterPolicy(resources, CloudFormationTerminal::reference("InstanceRole"), {});
    EXPECT_TRUE(resources.empty()) << "no policy without secrets";
    addSecretParameterPolicy(resources, CloudFormationTerminal::reference("InstanceRole"), {orders, users});
    const JSONObject policy = propertiesOf(resources, "SecretParameterPolicies");
    const std::string arn = R"({"Fn::Join":["",["arn:aws:ssm:",{"Ref":"AWS::Region"},":",{"Ref":"AWS::AccountId"},)";
    // The policy names each parameter by an ARN joined from the stack's region and account,
    // without the version suffix, so it allows reads of exactly these parameters and nothing else.
    EXPECT_EQ(TarveloLib::jsonText(*policy.find("PolicyDocument")),
              R"({"Version":"2012-10-17","Statement":{"Action":["ssm:GetParameter"],"Effect":"Allow","Resource":[)" +
                  arn + R"(":parameter/tarvelo-divozuved/web/orders/password"]]},)" + arn +
                  R"(":parameter/tarvelo-divozuved/web/users/password"]]}]}})");
    EXPECT_EQ(TarveloLib::jsonText(*policy.find("Roles")), R"([{"Ref":"InstanceRole"}])");
}

TEST_F(MachineFixture, HookFileNamesItsOwnResource) {
    // The logical id is the given name plus the project name, here LaunchConfigshop, and both the
    // hook path and the cfn-init call must use it.
    const InstanceBoot boot = instanceResource(run, "LaunchConfig", facts("shop", {80}), settings("shop"), {80}, {});
    const JSONObject init = *boot.init->value().asObject();
    const JSONValue* hook = init.find("Install")->find("files")->find("/etc/cfn/hooks.d/cfn-auto-reloader.conf");
    ASSERT_NE(hook, nullptr);
    // On each stack update the hook re-runs cfn-init for this resource with the Run config set,
    // which skips Install.
    EXPECT_EQ(TarveloLib::jsonText(*hook->find("content")),
              R"({"Fn::Join":["",["[cfn-auto-reloader-hook]\n","triggers=post.update\n",)"
              R"("path=Resources.LaunchConfigshop.Metadata.AWS::CloudFormation::Init\n",)"
              R"("action=/usr/local/bin/cfn-init -v"," --stack ",{"Ref":"AWS::StackName"},)"
              R"(" --resource LaunchConfigshop "," --region ",{"Ref":"AWS::Region"}," --configsets Run \n",)"
              R"("runas=root\n"]]})");
    const JSONValue* conf = init.find("Install")->find("files")->find("/etc/cfn/cfn-hup.conf");
    // The cfn-hup configuration names the stack by its id and region and polls every 2 minutes.
    EXPECT_EQ(TarveloLib::jsonText(*conf->find("content")),
              R"({"Fn::Join":["",["[main]\n","stack=",{"Ref":"AWS::StackId"},"\n","region=",)"
              R"({"Ref":"AWS::Region"},"\n","interval=2\n"]]})");
    // Files fetched from the bucket authenticate with the instance role through an S3
    // authentication entry.
    EXPECT_EQ(TarveloLib::jsonText(JSONValue(*boot.authentication->front().value().asObject())),
              R"({"type":"S3","roleName":{"Ref":"InstanceRole"}})");
}

TEST_F(MachineFixture, FilesAndUploadChainOfOneProject) {
    // The project has one library, its executable, two webroot files in two levels, a config
    // folder holding hidden entries, and a templates folder with only a hidden placeholder.
    writeProjectFile(".build_lin/release/libz.so", "lib");
    writeProjectFile(".build_lin/release/api_server", "exe");
    writeProjectFile("webroot/index.html", "<p>");
    writeProjectFile("webroot/css/site.css", "p{}");
    writeProjectFile("config/.env", "SECRET=1");
    writeProjectFile("config/.git/HEAD", "ref");
    writeProjectFile("templates/.keep", "");
    // The third facts argument lists the project's libraries, so libz.so is deployed next to the
    // executable.
    const InstanceFiles files =
        instanceFiles(run, facts("api_server", {8080}, {"libz.so"}), DeploymentEnvironment());
    std::vector<std::string> listed;
    // Each file is flattened to "path source mode authentication", with "content" for inline files
    // and "-" when no authentication is set.
    for (const auto& file : files.files)
        listed.push_back(file.name + " " + (file.source ? file.source->jsonText() : "content") + " " + file.mode +
                         " " + file.authentication.value_or("-"));
    const std::string base = "\"https://tarvelo-deployed-test.s3.amazonaws.com/";
    // Expected order: the unit, the environment file, the libraries, the executable, then the
    // webroot files. Config and templates files are not listed as files and only reach the bucket
    // through the syncs below.
    EXPECT_THAT(listed,
                ElementsAre("/tarvelo-deployed/api_server/api_server.service " + base +
                                "api_server/api_server.service\" 000664 S3AccessCreds",
                            "/tarvelo-deployed/api_server/env content 000600 -",
                            "/tarvelo-deployed/api_server/libz.so " + base + "api_server/bin/libz.so\" 000775 S3AccessCreds",
                            "/tarvelo-deployed/api_server/api_server " + base +
                                "api_server/bin/api_server\" 000775 S3AccessCreds",
                            // one entry per level: directory order is the file system's
                            ::testing::AnyOf("/tarvelo-deployed/api_server/webroot/index.html " + base +
                                                 "api_server/webroot/index.html\" 000775 S3AccessCreds",
                                             "/tarvelo-deployed/api_server/webroot/css/site.css " + base +
                                                 "api_server/webroot/css/site.css\" 000775 S3AccessCreds"),
                            ::testing::HasSubstr("/webroot/")));
    // The uploads run as a chain; waitResult(0) is expected to report success once every step has
    // run.
    ASSERT_TRUE(files.chain.has_value());
    EXPECT_EQ((*files.chain)->waitResult(0), std::optional<bool>(true));
    // The unit and the binaries are copied one by one, and the config, webroot and templates
    // folders are each synced as a whole under the project's prefix.
    EXPECT_THAT(uploads(), ElementsAre("copy " + project.path() + "/api_server.service tarvelo-deployed-test/"
                                                                  "api_server/api_server.service",
                                       "copy " + project.path() + "/.build_lin/release/libz.so "
                                                                  "tarvelo-deployed-test/api_server/bin/libz.so",
                                       "copy " + project.path() + "/.build_lin/release/api_server "
                                                                  "tarvelo-deployed-test/api_server/bin/api_server",
                                       "sync " + project.path() + "/config tarvelo-deployed-test/api_server/config/",
                                       "sync " + project.path() + "/webroot tarvelo-deployed-test/api_server/webroot/",
                                       "sync " + project.path() +
                                           "/templates tarvelo-deployed-test/api_server/templates/"));
    // Without a unit file of the user's own, the generated unit is written into the project and
    // points its environment at the deployed env file.
    EXPECT_EQ(TestSupport::readFile(project.path() + "/api_server.service"),
              serviceFileText("api_server", "api_server", "EnvironmentFile=/tarvelo-deployed/api_server/env"));
}

namespace {

// The object key an https URL names, read as a URL reader does: the path
// ends at "?" (query) or "#" (fragment), may hold only the characters a URL
// path allows, and its "%XX" escapes are decoded. None when the URL is not
// one (a raw space, a non-ASCII byte, a "%" without two hex digits).
std::optional<std::string> keyNamedBy(const std::string& url) {
    const std::string scheme = "https://";
    // rfind with position 0 only matches at the very start, so this checks that the URL begins
    // with the https scheme.
    if (url.rfind(scheme, 0) != 0)
        return std::nullopt;
    // The path starts at the first "/" after the host; a URL with no path names no key.
    const size_t pathStart = url.find('/', scheme.size());
    if (pathStart == std::string::npos)
        return std::nullopt;
    const std::string path = url.substr(pathStart + 1, url.find_first_of("?#", pathStart) - pathStart - 1);
    // Returns a hex digit's value, or -1 for any other character, so bad escapes can be rejected.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    // Besides letters and digits, these are the characters allowed in a URL path without escaping,
    // with "/" kept as the key's folder separator.
    const std::string allowed = "-._~!$&'()*+,;=:@/";
    std::string key;
    for (size_t index = 0; index < path.size(); ++index) {
        // Casting to unsigned char keeps bytes above 127 valid for isalnum and lets raw non-ASCII
        // bytes fall through to rejection.
        const auto c = static_cast<unsigned char>(path[index]);
        if (c == '%') {
            // An escape needs two more characters after "%". For path "a%2" the "%" is at 1 and
            // 1+2 >= 3, so the URL is rejected.
            if (index + 2 >= path.size() || hex(path[index + 1]) < 0 || hex(path[index + 2]) < 0)
                return std::nullopt;
            // "%25" decodes to a single "%" and "%2F" to "/"; the decoded byte goes into the key
            // as it is.
            key += static_cast<char>(hex(path[index + 1]) * 16 + hex(path[index + 2]));
            index += 2;
        } else if (std::isalnum(c) != 0 || allowed.find(static_cast<char>(c)) != std::string::npos) {
            key += static_cast<char>(c);
        } else {
            // A raw space, a quote, a raw non-ASCII byte or any other character outside the
            // allowed set makes the text no URL.
            return std::nullopt;
        }
    }
    return key;
}

} // namespace

// Every file of the project's folders is fetched by a URL that names the
// key the folder's sync uploaded it under, whatever its name holds.
TEST_F(MachineFixture, FileNamesReadBackFromTheirURLsAsTheirKeys) {
    struct Case {
        const char* name;
        const char* file;  // relative to "webroot"
    };
    // Each name holds a character that a URL treats specially or does not allow raw, plus two
    // plain controls. Every one must come back as its key after the URL is read.
    const Case cases[] = {
        {"plain name (control)", "index.html"},
        {"a sub-folder (control)", "css/site.css"},
        {"\"#\" starts a fragment", "a #1.html"},
        {"\"?\" starts a query", "what?.html"},
        {"\"%\" starts an escape", "100%25 and 100%.html"},
        {"a space", "my page.html"},
        {"letters outside ASCII", "страница 頁.html"},
        {"\"+\" and \"&\"", "a+b&c=d.html"},
        {"a folder with a \"#\"", "sub #2/x?y.css"},
    };
    // The executable must exist for the project's files to be built at all.
    writeProjectFile(".build_lin/release/api_server", "exe");
    for (const Case& c : cases)
        writeProjectFile(std::string("webroot/") + c.file, "x");
    const InstanceFiles files = instanceFiles(run, facts("api_server", {8080}), DeploymentEnvironment());
    std::map<std::string, std::string> sourceByPath;
    for (const auto& file : files.files)
        if (file.source) {
            // The URL as the template gives it to the machine.
            const JSONValue written = TarveloLib::parseJSON(file.source->jsonText());
            ASSERT_TRUE(written.isString()) << file.source->jsonText();
            sourceByPath[file.name] = *written.asString();
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = sourceByPath.find(std::string("/tarvelo-deployed/api_server/webroot/") + c.file);
        ASSERT_NE(source, sourceByPath.end());
        // Every source must point at the test bucket's host, so only the path is left to name the
        // key.
        EXPECT_EQ(source->second.rfind("https://tarvelo-deployed-test.s3.amazonaws.com/", 0), 0u) << source->second;
        // Read as a URL reader would, the path must decode to the exact key the webroot sync used:
        // the project prefix, "webroot/" and the file's relative name.
        EXPECT_EQ(keyNamedBy(source->second), std::optional<std::string>(std::string("api_server/webroot/") + c.file))
            << source->second;
    }
    // Waits for the upload chain so its work is finished before the test's files go away; the
    // result is not checked here.
    if (files.chain)
        (*files.chain)->waitResult(0);
}

// A unit of the user's own at the project's "<name>.service" stays as it
// is: the machine's unit is written and uploaded from a private folder, and
// the task says which file was left alone.
TEST_F(MachineFixture, AUnitFileOfTheUsersOwnInTheProjectIsLeftAlone) {
    TestSupport::TestHome home;
    writeProjectFile(".build_lin/release/api_server", "exe");
    // A hand-written unit at the place the generated unit was written in the earlier test.
    const std::string handWritten = "[Service]\nExecStart=/opt/api/api_server --debug\n";
    writeProjectFile("api_server.service", handWritten);
    std::string uploadedPath, uploadedText;
    // Replaces the upload step. It records only the first copy, which by the upload order above is
    // the unit, and reports success so the chain goes on.
    run.uploads.copy = [&](const std::string&, const AWS::EC2Credential&, const std::string& local,
                           const std::string&, const std::string&, const std::string&) {
        if (uploadedPath.empty()) {
            uploadedPath = local;
            uploadedText = TestSupport::readFile(local);
        }
        return true;
    };
    const InstanceFiles files = instanceFiles(run, facts("api_server", {8080}), DeploymentEnvironment());
    ASSERT_TRUE(files.chain.has_value());
    EXPECT_EQ((*files.chain)->waitResult(0), std::optional<bool>(true));
    // The unit must be uploaded from some other path, not from the user's file.
    EXPECT_NE(uploadedPath, project.path() + "/api_server.service");
    // What is uploaded is the generated unit, not the user's text.
    EXPECT_EQ(uploadedText,
              serviceFileText("api_server", "api_server", "EnvironmentFile=/tarvelo-deployed/api_server/env"));
    // The user's file must be left byte for byte as it was.
    EXPECT_EQ(TestSupport::readFile(project.path() + "/api_server.service"), handWritten);
}

TEST_F(MachineFixture, AFailedUploadStopsTheRestOfItsChain) {
    // The fixture makes the upload of this library fail.
    failingUpload = "libz.so";
    const InstanceFiles files = instanceFiles(run, facts("api_server", {}, {"libz.so"}), DeploymentEnvironment());
    EXPECT_EQ((*files.chain)->waitResult(0), std::optional<bool>(false));
    // The chain stops at the first failure: the unit is copied, the library fails, and the
    // executable and folder syncs are never tried.
    EXPECT_EQ(uploads().size(), 2u) << "the unit, then the failed library; nothing after";
}

TEST(GroupShapes, HttpsTargetAndPlainListenerPorts) {
    struct Case {
        const char* name;
        std::vector<int64_t> ports;
        bool certificates;
        std::optional<int64_t> target;
        std::vector<int64_t> plain;
    } cases[] = {
        {"80 and 8181 with certificates", {80, 8181}, true, 8181, {80}},
        {"8181 and 8282", {8181, 8282}, true, 8181, {8282}},
        {"no port", {}, true, 8080, {}},
        {"one port 80", {80}, true, 80, {}},
        {"80 twice is one port", {80, 80}, true, 80, {}},
        {"443 is never a plain listener with certificates", {8080, 443, 9090}, true, 8080, {9090}},
        {"without certificates every port, repeats dropped", {443, 80, 443}, false, std::nullopt, {443, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Returns the optional target port and the plain listener ports as a pair.
        const auto [target, plain] = listenerPorts(c.ports, c.certificates);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(plain, c.plain);
    }
}

TEST_F(MachineFixture, SingleInstanceAndGroupResources) {
    struct Case {
        const char* name;
        const char* extra;  // entries merged into the settings
        std::vector<int64_t> ports;
        std::vector<std::string> resources;
        std::vector<std::string> outputs;
        const char* host;
    } cases[] = {
        {"single instance with a new address", R"({})", {8080},
         {"InstanceSecurityGroupshop", "Ishop", "ElasticIPshop"},
         {"InstanceIdshop", "PrivateIPAddressshop", "IPAddressshop"}, R"({"Fn::GetAtt":["Ishop","PrivateDnsName"]})"},
        {"no address, scaling switched off", R"({"EIPWant": "none", "AutoScaling": {"Enabled": false}})", {8080},
         {"InstanceSecurityGroupshop", "Ishop"}, {"InstanceIdshop", "PrivateIPAddressshop"},
         R"({"Fn::GetAtt":["Ishop","PrivateDnsName"]})"},
        {"group with certificates", R"({"AutoScaling": {"Enabled": true, "MinSize": 2},
            "Certificates": [{"Name": "shop.example", "Arn": "arn:aws:acm:eu-west-1:1:certificate/x"}]})",
         {80, 8181},
         {"InstanceSecurityGroupshop", "LaunchConfigshop", "LBshop", "TargetGroupshop8181", "Listenershop443",
          "TargetGroupshop80", "Listenershop80", "AutoScalingGroupshop"},
         {"LoadBalancerDNSshop", "LoadBalancerIdshop"}, R"({"Fn::GetAtt":["LBshop","DNSName"]})"},
        {"group with 443 and no certificates", R"({"AutoScaling": {"Enabled": true}})", {443},
         {"InstanceSecurityGroupshop", "LaunchConfigshop", "LBshop", "TargetGroupshop443", "Listenershop443",
          "AutoScalingGroupshop"},
         {"LoadBalancerDNSshop", "LoadBalancerIdshop"}, R"({"Fn::GetAtt":["LBshop","DNSName"]})"},
    };
    // Keeps the resources of the last case, the group on 443 without certificates, for the detail
    // checks after the loop.
    CloudFormationResourceList last;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the fixture's run so outputs and used names from one case do not carry into the
        // next.
        resetRun();
        JSONObject entry = settings("shop").jsonMap;
        // Each top-level key of the case's extra settings replaces or adds that key in the
        // project's settings.
        for (const auto& [key, value] : json(c.extra))
            entry.set(key, value);
        // The settings are looked up by project path, so they must be registered before the
        // resources are built.
        run.instancesByProject[project.path()] = AWS::EC2Instance(entry);
        // A single instance reports its private DNS name as its host, and a group reports its load
        // balancer's DNS name.
        const ProjectResources made = projectInstanceResources(run, facts("shop", c.ports), "ami-1", {});
        EXPECT_EQ(names(made.resources), c.resources);
        std::vector<std::string> outputs;
        for (const auto& output : run.outputs)
            outputs.push_back(output.name());
        EXPECT_EQ(outputs, c.outputs);
        ASSERT_TRUE(made.host.has_value());
        EXPECT_EQ(made.host->jsonText(), c.host);
        last = made.resources;
    }
    // The group's details.
    const JSONObject group = propertiesOf(last, "AutoScalingGroupshop");
    EXPECT_EQ(*group.find("MinSize"), JSONValue(1));
    EXPECT_EQ(*group.find("MaxSize"), JSONValue(10));
    // Without certificates a 443 listener stays plain HTTP on the load balancer, while its target
    // group still speaks HTTPS to the instances.
    const JSONObject target = propertiesOf(last, "TargetGroupshop443");
    EXPECT_EQ(*target.find("Protocol"), JSONValue("HTTPS"));
    EXPECT_EQ(*propertiesOf(last, "Listenershop443").find("Protocol"), JSONValue("HTTP"));
}

TEST_F(MachineFixture, NamesThatCannotBeDeployed) {
    struct Case {
        const char* name;
        std::string projectName;
        std::string otherInstanceName;  // a second entry built before, "" for none
        const char* message;
    } cases[] = {
        {"capital letters", "Shop", "", "cannot name a deployed service"},
        {"a blank", "my shop", "", "cannot name a deployed service"},
        {"a quote", "shop'x", "", "cannot name a deployed service"},
        {"token taken by another project", "sh-op", "shop", "named alike"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetRun();
        if (!c.otherInstanceName.empty()) {
            TestSupport::TemporaryFolder other("tarvelo-other");
            run.instancesByProject[other.path()] = settings(c.otherInstanceName, other.path());
            // Building the other project first records its token in the run, so the second build
            // can detect the clash.
            projectInstanceResources(run, facts(c.otherInstanceName, {80}, {}, {}, other.path()), "ami-1", {});
        }
        run.instancesByProject[project.path()] = settings(c.projectName);
        try {
            // The check must happen while building, before any resource is returned.
            projectInstanceResources(run, facts(c.projectName, {80}), "ami-1", {});
            ADD_FAILURE() << "accepted";
        } catch (const AWS::DeploymentError& error) {
            EXPECT_THAT(error.msg(), HasSubstr(c.message));
        }
    }
}

// ---- Whole templates through cfn-lint.

CloudFormationTemplate wholeStack(bool existingVpc, bool group, bool withSecret = false) {
    // The scope gives this builder the fixture's run, project and settings outside a TEST_F, so
    // the templates can be built at static registration.
    MachineFixture::Scope scope;
    StackRun& run = scope.run;
    // An optional secret with version 2, so one template also carries the fetch command and the
    // SSM policy.
    if (withSecret)
        run.secretParameters = {SecretParameter{"QVCF_ORDERS_PASSWORD", secretParameterName("web", "orders"), 2}};
    CloudFormationResourceList resources;
    RuleNumbers rules{100};
    // An existing VPC is described with literal ids instead of Refs and adds no network resources;
    // its ACL entries are also skipped further down.
    if (existingVpc) {
        run.network = managedNetwork("172.31.0.0/16");
        run.network.vpc = CloudFormationTerminal("vpc-0123456789abcdef0");
        run.network.routeTable = CloudFormationTerminal("rtb-0123456789abcdef0");
        run.network.networkAcl = CloudFormationTerminal("acl-0123456789abcdef0");
        run.network.existingVpcId = "vpc-0123456789abcdef0";
    } else {
        // A managed network adds the VPC, gateway, route and fixed ACL entries to the list, with
        // rules numbered from 100.
        run.network = addManagedNetwork(resources, "web", "10.0.0.0/16", rules);
    }
    ZonePicker picker = scriptedZones({0, 1});
    // In the existing VPC a used /20 forces the subnets past it; the managed VPC has nothing in
    // use.
    const StackSubnets subnets = addStackSubnets({"eu-west-1a", "eu-west-1b"}, "web", true, run.network,
                                                 existingVpc ? std::vector<CidrBlock>{block("172.31.0.0/20")}
                                                             : std::vector<CidrBlock>{},
                                                 nullptr, resources, picker);
    run.publicSubnets = subnets.publicSubnets;
    addInstanceRole(resources);
    auto policy = addRolePolicy(resources, run.instanceRole, run.bucket);
    addSecretParameterPolicy(resources, run.instanceRole, run.secretParameters);
    addInstanceProfile(resources, run.instanceRole);
    JSONObject entry = scope.settings("api_server").jsonMap;
    entry.set("SSHOption", JSONValue(json(R"({"type": "enabled", "ip": "203.0.113.7"})")));
    if (group) {
        entry.set("AutoScaling", JSONValue(json(R"({"Enabled": true, "MinSize": 1, "MaxSize": 3})")));
        // json() only returns objects, so the certificate list is wrapped in an object and taken
        // back out under "l".
        entry.set("Certificates", JSONValue(json(R"({"l": [{"Name": "a", "Arn": "arn:aws:acm:eu-west-1:123456789012:certificate/abc"}]})")["l"]));
    }
    run.instancesByProject[scope.project.path()] = AWS::EC2Instance(entry);
    DeploymentEnvironment environment;
    environment.set("QVCF_SWIFTLETS", CloudFormationTerminal(""));
    // Ports 80 and 8181 and one pre-command, so the group variant gets an HTTPS target on 8181 and
    // a plain listener on 80.
    const ProjectResources made =
        projectInstanceResources(run, scope.facts("api_server", {80, 8181}, {}, {"echo hi"}), "ami-0abcdef1234567890",
                                 environment);
    // The project's resources are appended after the network, subnets, role and policies.
    resources.insert(resources.end(), made.resources.begin(), made.resources.end());
    policy->policyDocument = rolePolicyDocument(run.bucket, run.projectNames);
    // The public and database port ACL entries are added only to the managed network's ACL; 5432
    // is given as a literal port.
    if (!existingVpc) {
        addPublicPortAclEntries(run.publicPorts, resources, run.network.networkAcl);
        RuleNumbers resourceRules{300};
        addResourcePortAclEntries({CloudFormationTerminal("5432")}, resources, resourceRules, run.network.networkAcl);
    }
    // A template with the fixed format version, a description, one key pair parameter, all
    // resources and the run's outputs.
    return CloudFormationTemplate{"2010-09-09",
                                  "Tarvelo Divozuved deployment of stack web.",
                                  {CloudFormationTemplate::Parameter("KeyName", "Key", "AWS::EC2::KeyPair::KeyName")},
                                  resources,
                                  run.outputs};
}

// Each builder is a lambda, so the template is built only when build() is called; the lint test
// expects exactly these four templates.
const Tarvelo::CloudFormationTests::LintedTemplate managedInstance("managed-instance",
                                                                  [] { return wholeStack(false, false); });
const Tarvelo::CloudFormationTests::LintedTemplate managedGroup("managed-group", [] { return wholeStack(false, true); });
const Tarvelo::CloudFormationTests::LintedTemplate existingInstance("existing-vpc-instance",
                                                                   [] { return wholeStack(true, false); });
const Tarvelo::CloudFormationTests::LintedTemplate managedGroupWithSecret("managed-group-secret",
                                                                         [] { return wholeStack(false, true, true); });

TEST(CfnLint, AcceptsTheDeployersTemplates) {
    // Each template is written to a temporary folder so that cfn-lint can read them as files.
    TestSupport::TemporaryFolder folder("tarvelo-stack-templates");
    std::vector<std::string> files;
    for (const auto* linted : Tarvelo::CloudFormationTests::lintedTemplates()) {
        const std::string path = folder.file(linted->name() + ".template");
        TestSupport::writeFile(path, linted->build().jsonText());
        files.push_back(path);
    }
    // Four files, one per LintedTemplate defined above.
    ASSERT_EQ(files.size(), 4u);
    // All templates go through one cfn-lint call, so its start-up cost is paid once.
    const auto lint = Tarvelo::CloudFormationTests::runCfnLint(files);
    // When cfn-lint cannot be run the test is skipped with the reason, not failed.
    if (!lint.unavailable.empty())
        GTEST_SKIP() << lint.unavailable;
    // A zero status means every template passed; the output is printed when one did not.
    EXPECT_EQ(lint.status, 0) << lint.output;
}

} // namespace

namespace {

using namespace Tarvelo;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

TEST(CloudFormationDeploymentDescription, CountsObjectInstancesAndNamesMissingValuesNone) {
    struct Row {
        const char* name;
        JSONObject info;
        std::string expected;
    };
    // A minimal instance object; only entries that are objects are counted as instances.
    const JSONValue machine(JSONObject{{"instanceId", JSONValue("i-1")}});
    const std::vector<Row> rows = {
        {"two instances", {{"instances", JSONValue(JSONArray{machine, machine})}, {"region", JSONValue("us-west-2")},
                           {"credential", JSONValue("work")}},
         "CloudFormation deployment to 2 instances.\nRegion: us-west-2\nCredentials: work"},
        {"one instance", {{"instances", JSONValue(JSONArray{machine})}, {"region", JSONValue("eu-west-1")}},
         "CloudFormation deployment to 1 instance.\nRegion: eu-west-1\nCredentials: none"},
        {"empty settings", {}, "CloudFormation deployment to 0 instances.\nRegion: none\nCredentials: none"},
        {"instances not all objects", {{"instances", JSONValue(JSONArray{machine, JSONValue("i-2")})}},
         "CloudFormation deployment to 0 instances.\nRegion: none\nCredentials: none"},
        {"instances not a list", {{"instances", machine}},
         "CloudFormation deployment to 0 instances.\nRegion: none\nCredentials: none"},
        {"region and credential not texts", {{"region", JSONValue(int64_t{1})}, {"credential", JSONValue(true)}},
         "CloudFormation deployment to 0 instances.\nRegion: none\nCredentials: none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cloudFormationDeploymentDescription(row.info), row.expected);
    }
}

TEST(CloudFormationDeploymentDescription, TheRegisteredDeployerDescribesTheKindsDeployments) {
    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TemporaryFolder folder{"cloudformation-description"};
    // A store in a temporary folder gives the deployment a real managed object to describe.
    CoreDataStack stack(folder.file("Model.sqlite"));
    DeploymentItem* deployment = DeploymentItem::create(stack.context());
    // One instance object is enough for the singular form in the description.
    deployment->setDeploymentData(std::string(R"({"instances":[{}],"region":"eu-west-1","credential":"x"})"));
    const DeploymentType type(DeploymentType::cloudFormation);
    // With a null describer under the type's storyboard name, the description is expected to be
    // empty.
    registerDeploymentDescriber(type.configuration()->storyboardName(), nullptr);
    EXPECT_EQ(type.configuration()->deploymentDescription(*deployment), "");
    // Registering the CloudFormation deployer installs the describer, so the same deployment now
    // gets the text that cloudFormationDeploymentDescription builds.
    registerCloudFormationDeployer();
    EXPECT_EQ(type.configuration()->deploymentDescription(*deployment),
              "CloudFormation deployment to 1 instance.\nRegion: eu-west-1\nCredentials: x");
}

} // namespace
