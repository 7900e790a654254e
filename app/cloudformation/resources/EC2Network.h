// The network records of a stack: VPC, subnets, internet gateway and its
// attachment, route tables and routes, network ACLs and their entries, the
// subnet associations, security groups and Elastic IPs. Each record sets its
// own CloudFormation type; the caller gives the logical id, the properties
// and an optional dependency. Nothing is checked: values are written as
// given.
//
// The VPC, subnet, internet gateway, route table and network ACL carry the
// Application tag ({"Key":"Application","Value":{"Ref":"AWS::StackId"}}):
// VPC and subnet after the caller's tags, the other three as their only tag.
// Ports of ACL entries and security-group rules are written as strings
// ("80"), protocols as numbers (6, 17).
#pragma once

#include "cloudformation/CloudFormationResource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::CloudFormation::EC2 {

// IP protocol numbers, written as bare numbers.
enum class NetProtocol : int64_t { tcp = 6, udp = 17 };
TarveloLib::JSONValue jsonValue(NetProtocol protocol);

// {"Application": Ref AWS::StackId}.
TerminalTags::value_type applicationTag();

struct VPC : CloudFormationResource {
    VPC(std::string name, std::string cidrBlock, bool enableDnsHostnames, TerminalTags tags,
        std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    std::string cidrBlock;
    bool enableDnsHostnames;
    TerminalTags tags;  // the caller's tags, then the Application tag
};

struct Subnet : CloudFormationResource {
    Subnet(std::string name, CloudFormationTerminal vpcId, std::optional<CloudFormationTerminal> availabilityZone,
           std::string cidrBlock, TerminalTags tags, std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal vpcId;
    std::optional<CloudFormationTerminal> availabilityZone;
    std::string cidrBlock;
    TerminalTags tags;  // the caller's tags, then the Application tag
};

struct InternetGateway : CloudFormationResource {
    explicit InternetGateway(std::string name, std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;
};

// "AWS::EC2::VPCGatewayAttachment".
struct AttachGateway : CloudFormationResource {
    AttachGateway(std::string name, CloudFormationTerminal vpcId, CloudFormationTerminal internetGatewayId,
                  std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal vpcId;
    CloudFormationTerminal internetGatewayId;
};

struct RouteTable : CloudFormationResource {
    RouteTable(std::string name, CloudFormationTerminal vpcId, std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal vpcId;
};

struct Route : CloudFormationResource {
    Route(std::string name, CloudFormationTerminal destinationCidrBlock, CloudFormationTerminal routeTableId,
          CloudFormationTerminal gatewayId, std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal destinationCidrBlock;
    CloudFormationTerminal routeTableId;
    CloudFormationTerminal gatewayId;
};

struct SubnetRouteTableAssociation : CloudFormationResource {
    SubnetRouteTableAssociation(std::string name, CloudFormationTerminal subnetId, CloudFormationTerminal routeTableId,
                                std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal subnetId;
    CloudFormationTerminal routeTableId;
};

struct NetworkAcl : CloudFormationResource {
    NetworkAcl(std::string name, CloudFormationTerminal vpcId, std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal vpcId;
};

struct NetworkAclEntry : CloudFormationResource {
    enum class Action { allow, deny };

    // The ports become string terminals of their decimal text.
    NetworkAclEntry(std::string name, int64_t fromPort, int64_t toPort, int64_t ruleNumber, NetProtocol netProtocol,
                    Action action, CloudFormationTerminal networkAclId, bool egress, std::string cidrBlock,
                    std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal fromPort;
    CloudFormationTerminal toPort;
    int64_t ruleNumber;
    NetProtocol netProtocol;
    Action action;
    CloudFormationTerminal networkAclId;
    bool egress;
    std::string cidrBlock;
};

// "allow" / "deny".
const char* actionText(NetworkAclEntry::Action action);

struct SubnetNetworkAclAssociation : CloudFormationResource {
    SubnetNetworkAclAssociation(std::string name, CloudFormationTerminal subnetId, CloudFormationTerminal networkAclId,
                                std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal subnetId;
    CloudFormationTerminal networkAclId;
};

struct SecurityGroup : CloudFormationResource {
    // One ingress or egress rule:
    // {"CidrIp":..,"FromPort":"80","ToPort":"80","IpProtocol":6}.
    struct Gression {
        // A port range; the ports become string terminals.
        Gression(CloudFormationTerminal cidrIp, int64_t fromPort, int64_t toPort, NetProtocol netProtocol);
        // One port, as both ends of the range.
        Gression(CloudFormationTerminal cidrIp, int64_t port, NetProtocol netProtocol);

        TarveloLib::JSONValue jsonValue() const;

        CloudFormationTerminal cidrIp;
        CloudFormationTerminal fromPort;
        CloudFormationTerminal toPort;
        NetProtocol netProtocol;
    };

    SecurityGroup(std::string name, std::string description, CloudFormationTerminal vpcId,
                  std::vector<Gression> ingress, std::vector<Gression> egress,
                  std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    std::string description;
    CloudFormationTerminal vpcId;
    std::vector<Gression> ingress;  // written as [] when empty
    std::vector<Gression> egress;   // written as [] when empty
};

// "AWS::EC2::EIP".
struct ElasticIP : CloudFormationResource {
    ElasticIP(std::string name, CloudFormationTerminal instanceId, std::string domain,
              std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal instanceId;
    std::string domain;
};

// "AWS::EC2::EIPAssociation".
struct ElasticIPAssociation : CloudFormationResource {
    ElasticIPAssociation(std::string name, CloudFormationTerminal allocationId, CloudFormationTerminal instanceId,
                         std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal allocationId;
    CloudFormationTerminal instanceId;
};

} // namespace Tarvelo::CloudFormation::EC2
