// The network records: each one's whole resource value against small
// expected JSON.

#include "ResourceCases.h"

#include "cloudformation/CloudFormationModel.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::CloudFormation;
using namespace Tarvelo::CloudFormation::EC2;
using Term = CloudFormationTerminal;

// The tag expected last in every tagged record: Application holding Ref AWS::StackId. Adjacent
// literals concatenate, so R"(...Tags:[)" APP R"(]}})" splices it into the raw-string
// expectations.
#define APP R"({"Key":"Application","Value":{"Ref":"AWS::StackId"}})"

using Case = Tarvelo::CloudFormationTests::ResourceCase;
using Tarvelo::CloudFormationTests::make;

// Taking the array through auto lets checkResourceCases deduce N. Each row's value must equal its
// parsed expected JSON and survive a write-and-read round trip.
void check(const auto& cases) {
    Tarvelo::CloudFormationTests::checkResourceCases(cases);
}

// In each row the Application tag comes after the caller's tags. A caller's own Application tag is
// kept, so Tags can hold that key twice. "démo" checks that non-ASCII text survives writing and
// reading. A subnet without a zone omits AvailabilityZone, and VpcId is written as whatever
// terminal is given, either a Ref object or a plain string.
TEST(NetworkResources, VpcAndSubnetAppendTheApplicationTag) {
    const Case cases[] = {
        {"vpc without tags", make<VPC>("VPC", "10.0.0.0/16", true, TerminalTags{}),
         R"({"Type":"AWS::EC2::VPC","Properties":{"CidrBlock":"10.0.0.0/16","EnableDnsHostnames":true,
             "Tags":[)" APP R"(]}})"},
        {"vpc with a name tag first",
         make<VPC>("VPC", "10.1.0.0/16", false, TerminalTags{{"Name", Term::string("démo")}}),
         R"({"Type":"AWS::EC2::VPC","Properties":{"CidrBlock":"10.1.0.0/16","EnableDnsHostnames":false,
             "Tags":[{"Key":"Name","Value":"démo"},)" APP R"(]}})"},
        {"caller's Application tag stays beside the appended one",
         make<VPC>("VPC", "10.0.0.0/16", false, TerminalTags{{"Application", Term::string("mine")}}),
         R"({"Type":"AWS::EC2::VPC","Properties":{"CidrBlock":"10.0.0.0/16","EnableDnsHostnames":false,
             "Tags":[{"Key":"Application","Value":"mine"},)" APP R"(]}})"},
        {"subnet without a zone",
         make<Subnet>("PublicSubnet0", Term::reference("VPC"), std::nullopt, "10.0.0.0/24", TerminalTags{}),
         R"({"Type":"AWS::EC2::Subnet","Properties":{"VpcId":{"Ref":"VPC"},"CidrBlock":"10.0.0.0/24",
             "Tags":[)" APP R"(]}})"},
        {"subnet with a zone and a tag",
         make<Subnet>("PrivateSubnet1", Term::string("vpc-1234"), Term::string("us-west-2b"), "10.0.11.0/24",
                      TerminalTags{{"Tier", Term::string("private")}}),
         R"({"Type":"AWS::EC2::Subnet","Properties":{"VpcId":"vpc-1234","AvailabilityZone":"us-west-2b",
             "CidrBlock":"10.0.11.0/24","Tags":[{"Key":"Tier","Value":"private"},)" APP R"(]}})"},
    };
    check(cases);
}

// The gateway row carries only the appended tag. The attachment and association records have no
// Tags at all. The Route's final argument becomes DependsOn.
TEST(NetworkResources, GatewayRoutingAndAclRecords) {
    // The ACL rows fix the mixed encodings: PortRange bounds are strings, even -1. RuleNumber is a
    // number, and Protocol is the IP protocol number, with tcp written as 6 and udp as 17. Egress
    // is a boolean.
    const Case cases[] = {
        {"internet gateway carries only the Application tag", make<InternetGateway>("InternetGateway"),
         R"({"Type":"AWS::EC2::InternetGateway","Properties":{"Tags":[)" APP R"(]}})"},
        {"gateway attachment",
         make<AttachGateway>("AttachGateway", Term::reference("VPC"), Term::reference("InternetGateway")),
         R"({"Type":"AWS::EC2::VPCGatewayAttachment","Properties":{"VpcId":{"Ref":"VPC"},
             "InternetGatewayId":{"Ref":"InternetGateway"}}})"},
        {"route table", make<RouteTable>("PublicRouteTable", Term::reference("VPC")),
         R"({"Type":"AWS::EC2::RouteTable","Properties":{"VpcId":{"Ref":"VPC"},"Tags":[)" APP R"(]}})"},
        {"route waiting for the attachment",
         make<Route>("PublicRoute", Term::string("0.0.0.0/0"), Term::reference("PublicRouteTable"),
                     Term::reference("InternetGateway"), "AttachGateway"),
         R"({"Type":"AWS::EC2::Route","Properties":{"DestinationCidrBlock":"0.0.0.0/0",
             "RouteTableId":{"Ref":"PublicRouteTable"},"GatewayId":{"Ref":"InternetGateway"}},
             "DependsOn":"AttachGateway"})"},
        {"subnet route table association",
         make<SubnetRouteTableAssociation>("Assoc", Term::reference("PublicSubnet0"),
                                           Term::reference("PublicRouteTable")),
         R"({"Type":"AWS::EC2::SubnetRouteTableAssociation","Properties":{"SubnetId":{"Ref":"PublicSubnet0"},
             "RouteTableId":{"Ref":"PublicRouteTable"}}})"},
        {"network acl", make<NetworkAcl>("PublicNetworkAcl", Term::reference("VPC")),
         R"({"Type":"AWS::EC2::NetworkAcl","Properties":{"VpcId":{"Ref":"VPC"},"Tags":[)" APP R"(]}})"},
        {"acl entry: ports as strings, rule and protocol as numbers",
         make<NetworkAclEntry>("InBound", 1024, 65535, 100, NetProtocol::tcp, NetworkAclEntry::Action::allow,
                               Term::reference("PublicNetworkAcl"), false, "0.0.0.0/0"),
         R"({"Type":"AWS::EC2::NetworkAclEntry","Properties":{"PortRange":{"From":"1024","To":"65535"},
             "RuleNumber":100,"Protocol":6,"RuleAction":"allow","NetworkAclId":{"Ref":"PublicNetworkAcl"},
             "Egress":false,"CidrBlock":"0.0.0.0/0"}})"},
        {"outbound udp deny entry, negative port kept as text",
         make<NetworkAclEntry>("OutBound", -1, 0, 32766, NetProtocol::udp, NetworkAclEntry::Action::deny,
                               Term::reference("Acl"), true, "10.0.0.0/16"),
         R"({"Type":"AWS::EC2::NetworkAclEntry","Properties":{"PortRange":{"From":"-1","To":"0"},
             "RuleNumber":32766,"Protocol":17,"RuleAction":"deny","NetworkAclId":{"Ref":"Acl"},
             "Egress":true,"CidrBlock":"10.0.0.0/16"}})"},
        {"subnet acl association",
         make<SubnetNetworkAclAssociation>("AclAssoc", Term::reference("PublicSubnet0"),
                                           Term::reference("PublicNetworkAcl")),
         R"({"Type":"AWS::EC2::SubnetNetworkAclAssociation","Properties":{"SubnetId":{"Ref":"PublicSubnet0"},
             "NetworkAclId":{"Ref":"PublicNetworkAcl"}}})"},
    };
    check(cases);
}

// Both rule lists are always written, and an empty vector becomes []. A one-port Gression writes
// that port as both FromPort and ToPort, while the two-port form writes its range. Ports are
// strings, and an empty description is still written as "".
TEST(NetworkResources, SecurityGroupsAndElasticIPs) {
    // One CIDR terminal is shared by rules in both security-group rows.
    const Term anywhere = Term::string("0.0.0.0/0");
    // Rule order in each vector is the order the JSON arrays must show. Member order inside
    // objects does not matter.
    const Case cases[] = {
        {"rules in order, empty egress written as []",
         make<SecurityGroup>("WebGroup", "Web access", Term::reference("VPC"),
                             std::vector<SecurityGroup::Gression>{
                                 SecurityGroup::Gression(anywhere, 443, NetProtocol::tcp),
                                 SecurityGroup::Gression(Term::string("10.0.0.0/16"), 0, 65535, NetProtocol::udp)},
                             std::vector<SecurityGroup::Gression>{}),
         R"({"Type":"AWS::EC2::SecurityGroup","Properties":{"GroupDescription":"Web access","VpcId":{"Ref":"VPC"},
             "SecurityGroupIngress":[
               {"CidrIp":"0.0.0.0/0","FromPort":"443","ToPort":"443","IpProtocol":6},
               {"CidrIp":"10.0.0.0/16","FromPort":"0","ToPort":"65535","IpProtocol":17}],
             "SecurityGroupEgress":[]}})"},
        {"no rules at all",
         make<SecurityGroup>("Closed", "", Term::string("vpc-1"), std::vector<SecurityGroup::Gression>{},
                             std::vector<SecurityGroup::Gression>{
                                 SecurityGroup::Gression(anywhere, 80, NetProtocol::tcp)}),
         R"({"Type":"AWS::EC2::SecurityGroup","Properties":{"GroupDescription":"","VpcId":"vpc-1",
             "SecurityGroupIngress":[],
             "SecurityGroupEgress":[{"CidrIp":"0.0.0.0/0","FromPort":"80","ToPort":"80","IpProtocol":6}]}})"},
        {"elastic ip", make<ElasticIP>("IPAddressapi", Term::reference("Iapi"), "vpc"),
         R"({"Type":"AWS::EC2::EIP","Properties":{"InstanceId":{"Ref":"Iapi"},"Domain":"vpc"}})"},
        {"elastic ip association",
         make<ElasticIPAssociation>("IPAssociationapi", Term::string("eipalloc-1"), Term::reference("Iapi")),
         R"({"Type":"AWS::EC2::EIPAssociation","Properties":{"AllocationId":"eipalloc-1",
             "InstanceId":{"Ref":"Iapi"}}})"},
    };
    check(cases);
}

// Checks the pieces on their own: jsonValue on NetProtocol gives the bare protocol number. A
// Gression whose CIDR is a Ref writes the Ref object as CidrIp.
TEST(NetworkResources, RuleAndProtocolWriteThemselves) {
    EXPECT_EQ(TarveloLib::jsonText(jsonValue(NetProtocol::tcp)), "6");
    EXPECT_EQ(TarveloLib::jsonText(jsonValue(NetProtocol::udp)), "17");
    EXPECT_EQ(TarveloLib::jsonText(SecurityGroup::Gression(Term::reference("Block"), 22, NetProtocol::udp).jsonValue()),
              R"({"CidrIp":{"Ref":"Block"},"FromPort":"22","ToPort":"22","IpProtocol":17})");
}

} // namespace
