/*
 * Builds the EC2 network records of a template and writes their properties. Each constructor
 * passes a fixed AWS type, the logical name and an optional dependency to CloudFormationResource;
 * properties() then emits the fields, mostly as terminals, so a value can be a literal or a
 * reference to another resource. Taggable records get an "Application" tag holding the stack id:
 * appended to the caller's tags on VPC and Subnet, and as the only tag on the gateway, route table
 * and network ACL. Ports become string terminals at construction, and protocols become their
 * integer value when written.
 */
#include "cloudformation/resources/EC2Network.h"

#include <string>

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace Tarvelo::CloudFormation::EC2 {

namespace {

// Ports are stored as string terminals, so 443 is written as "443", not as a number.
CloudFormationTerminal portTerminal(int64_t port) {
    return CloudFormationTerminal::string(std::to_string(port));
}

// Takes the tags by value and appends the application tag last; it is added even when the caller
// already gave an "Application" tag.
TerminalTags withApplicationTag(TerminalTags tags) {
    tags.push_back(applicationTag());
    return tags;
}

// Used by records that take no caller tags, so their "Tags" array holds just this one entry.
JSONArray applicationTagOnly() {
    return tagsArray(TerminalTags{applicationTag()});
}

} // namespace

// Writes the enumerator's underlying integer, so each enumerator's value is what appears in
// "Protocol" and "IpProtocol".
JSONValue jsonValue(NetProtocol protocol) {
    return static_cast<int64_t>(protocol);
}

// Key "Application", value the stack id terminal; shared by every tagged record here.
TerminalTags::value_type applicationTag() {
    return {"Application", CloudFormationTerminal::stackId()};
}

VPC::VPC(std::string name, std::string cidrBlock, bool enableDnsHostnames, TerminalTags tags,
         std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::VPC", std::move(name), std::move(dependsOn)), cidrBlock(std::move(cidrBlock)),
      enableDnsHostnames(enableDnsHostnames), tags(withApplicationTag(std::move(tags))) {}

JSONObject VPC::properties() const {
    JSONObject p;
    p.set("CidrBlock", cidrBlock);
    // Both flags and the CIDR are always written; enableDnsHostnames false is written as false,
    // not left out.
    p.set("EnableDnsHostnames", enableDnsHostnames);
    p.set("Tags", tagsArray(tags));
    return p;
}

// Only availabilityZone is optional; the other fields are required and always written.
Subnet::Subnet(std::string name, CloudFormationTerminal vpcId, std::optional<CloudFormationTerminal> availabilityZone,
               std::string cidrBlock, TerminalTags tags, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::Subnet", std::move(name), std::move(dependsOn)), vpcId(std::move(vpcId)),
      availabilityZone(std::move(availabilityZone)), cidrBlock(std::move(cidrBlock)),
      tags(withApplicationTag(std::move(tags))) {}

JSONObject Subnet::properties() const {
    JSONObject p;
    p.set("VpcId", vpcId.jsonValue());
    // Without a zone the key is left out.
    if (availabilityZone)
        p.set("AvailabilityZone", availabilityZone->jsonValue());
    p.set("CidrBlock", cidrBlock);
    p.set("Tags", tagsArray(tags));
    return p;
}

InternetGateway::InternetGateway(std::string name, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::InternetGateway", std::move(name), std::move(dependsOn)) {}

// The gateway has no fields of its own; only its tag is written.
JSONObject InternetGateway::properties() const {
    JSONObject p;
    p.set("Tags", applicationTagOnly());
    return p;
}

AttachGateway::AttachGateway(std::string name, CloudFormationTerminal vpcId, CloudFormationTerminal internetGatewayId,
                             std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::VPCGatewayAttachment", std::move(name), std::move(dependsOn)),
      vpcId(std::move(vpcId)), internetGatewayId(std::move(internetGatewayId)) {}

JSONObject AttachGateway::properties() const {
    JSONObject p;
    p.set("VpcId", vpcId.jsonValue());
    p.set("InternetGatewayId", internetGatewayId.jsonValue());
    return p;
}

RouteTable::RouteTable(std::string name, CloudFormationTerminal vpcId, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::RouteTable", std::move(name), std::move(dependsOn)), vpcId(std::move(vpcId)) {}

// Like the network ACL, a route table is written with its VPC and the application tag only.
JSONObject RouteTable::properties() const {
    JSONObject p;
    p.set("VpcId", vpcId.jsonValue());
    p.set("Tags", applicationTagOnly());
    return p;
}

// GatewayId is required, so each route built here points at a gateway id and never at another kind
// of target.
Route::Route(std::string name, CloudFormationTerminal destinationCidrBlock, CloudFormationTerminal routeTableId,
             CloudFormationTerminal gatewayId, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::Route", std::move(name), std::move(dependsOn)),
      destinationCidrBlock(std::move(destinationCidrBlock)), routeTableId(std::move(routeTableId)),
      gatewayId(std::move(gatewayId)) {}

JSONObject Route::properties() const {
    JSONObject p;
    p.set("DestinationCidrBlock", destinationCidrBlock.jsonValue());
    p.set("RouteTableId", routeTableId.jsonValue());
    p.set("GatewayId", gatewayId.jsonValue());
    return p;
}

SubnetRouteTableAssociation::SubnetRouteTableAssociation(std::string name, CloudFormationTerminal subnetId,
                                                         CloudFormationTerminal routeTableId,
                                                         std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::SubnetRouteTableAssociation", std::move(name), std::move(dependsOn)),
      subnetId(std::move(subnetId)), routeTableId(std::move(routeTableId)) {}

// The association records take no tags and always write both ids.
JSONObject SubnetRouteTableAssociation::properties() const {
    JSONObject p;
    p.set("SubnetId", subnetId.jsonValue());
    p.set("RouteTableId", routeTableId.jsonValue());
    return p;
}

NetworkAcl::NetworkAcl(std::string name, CloudFormationTerminal vpcId, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::NetworkAcl", std::move(name), std::move(dependsOn)), vpcId(std::move(vpcId)) {}

JSONObject NetworkAcl::properties() const {
    JSONObject p;
    p.set("VpcId", vpcId.jsonValue());
    p.set("Tags", applicationTagOnly());
    return p;
}

// Any action other than allow is written as "deny".
const char* actionText(NetworkAclEntry::Action action) {
    return action == NetworkAclEntry::Action::allow ? "allow" : "deny";
}

// ruleNumber stays a plain integer while the ports become string terminals.
NetworkAclEntry::NetworkAclEntry(std::string name, int64_t fromPort, int64_t toPort, int64_t ruleNumber,
                                 NetProtocol netProtocol, Action action, CloudFormationTerminal networkAclId,
                                 bool egress, std::string cidrBlock, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::NetworkAclEntry", std::move(name), std::move(dependsOn)),
      fromPort(portTerminal(fromPort)), toPort(portTerminal(toPort)), ruleNumber(ruleNumber),
      netProtocol(netProtocol), action(action), networkAclId(std::move(networkAclId)), egress(egress),
      cidrBlock(std::move(cidrBlock)) {}

JSONObject NetworkAclEntry::properties() const {
    JSONObject p;
    // Ports go inside one "PortRange" object; fromPort 1024 and toPort 65535 give
    // {"From":"1024","To":"65535"}.
    p.set("PortRange", JSONObject{{"From", fromPort.jsonValue()}, {"To", toPort.jsonValue()}});
    p.set("RuleNumber", ruleNumber);
    p.set("Protocol", jsonValue(netProtocol));
    p.set("RuleAction", actionText(action));
    p.set("NetworkAclId", networkAclId.jsonValue());
    // Egress is always written, so false marks an inbound rule explicitly.
    p.set("Egress", egress);
    p.set("CidrBlock", cidrBlock);
    return p;
}

SubnetNetworkAclAssociation::SubnetNetworkAclAssociation(std::string name, CloudFormationTerminal subnetId,
                                                         CloudFormationTerminal networkAclId,
                                                         std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::SubnetNetworkAclAssociation", std::move(name), std::move(dependsOn)),
      subnetId(std::move(subnetId)), networkAclId(std::move(networkAclId)) {}

JSONObject SubnetNetworkAclAssociation::properties() const {
    JSONObject p;
    p.set("SubnetId", subnetId.jsonValue());
    p.set("NetworkAclId", networkAclId.jsonValue());
    return p;
}

// Both ends of the range become string terminals at construction.
SecurityGroup::Gression::Gression(CloudFormationTerminal cidrIp, int64_t fromPort, int64_t toPort,
                                  NetProtocol netProtocol)
    : cidrIp(std::move(cidrIp)), fromPort(portTerminal(fromPort)), toPort(portTerminal(toPort)),
      netProtocol(netProtocol) {}

// A single port is a range of one: Gression(cidr, 22, p) stores From and To both as "22".
SecurityGroup::Gression::Gression(CloudFormationTerminal cidrIp, int64_t port, NetProtocol netProtocol)
    : Gression(std::move(cidrIp), port, port, netProtocol) {}

JSONValue SecurityGroup::Gression::jsonValue() const {
    JSONObject rule;
    rule.set("CidrIp", cidrIp.jsonValue());
    rule.set("FromPort", fromPort.jsonValue());
    rule.set("ToPort", toPort.jsonValue());
    // Qualified as EC2::jsonValue because the member jsonValue hides the free function inside this
    // method.
    rule.set("IpProtocol", EC2::jsonValue(netProtocol));
    return rule;
}

SecurityGroup::SecurityGroup(std::string name, std::string description, CloudFormationTerminal vpcId,
                             std::vector<Gression> ingress, std::vector<Gression> egress,
                             std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::SecurityGroup", std::move(name), std::move(dependsOn)),
      description(std::move(description)), vpcId(std::move(vpcId)), ingress(std::move(ingress)),
      egress(std::move(egress)) {}

namespace {
// Keeps the order of the rules; an empty list gives [].
JSONArray rules(const std::vector<SecurityGroup::Gression>& list) {
    JSONArray array;
    array.reserve(list.size());
    for (const auto& rule : list)
        array.push_back(rule.jsonValue());
    return array;
}
} // namespace

JSONObject SecurityGroup::properties() const {
    JSONObject p;
    p.set("GroupDescription", description);
    p.set("VpcId", vpcId.jsonValue());
    // Both rule lists are always written, as [] when empty.
    p.set("SecurityGroupIngress", rules(ingress));
    p.set("SecurityGroupEgress", rules(egress));
    return p;
}

// instanceId is required here, so an address built by this type is always bound to an instance.
ElasticIP::ElasticIP(std::string name, CloudFormationTerminal instanceId, std::string domain,
                     std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::EIP", std::move(name), std::move(dependsOn)), instanceId(std::move(instanceId)),
      domain(std::move(domain)) {}

// Domain is written as the caller's text.
JSONObject ElasticIP::properties() const {
    JSONObject p;
    p.set("InstanceId", instanceId.jsonValue());
    p.set("Domain", domain);
    return p;
}

ElasticIPAssociation::ElasticIPAssociation(std::string name, CloudFormationTerminal allocationId,
                                           CloudFormationTerminal instanceId, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::EC2::EIPAssociation", std::move(name), std::move(dependsOn)),
      allocationId(std::move(allocationId)), instanceId(std::move(instanceId)) {}

// Links an existing allocation to an instance by id; both are terminals.
JSONObject ElasticIPAssociation::properties() const {
    JSONObject p;
    p.set("AllocationId", allocationId.jsonValue());
    p.set("InstanceId", instanceId.jsonValue());
    return p;
}

} // namespace Tarvelo::CloudFormation::EC2
