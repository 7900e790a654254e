// VPC and network queries; all quiet.
#include "aws/AWSInternal.h"

namespace Tarvelo {

using namespace AWSInternal;

namespace {

// Adds one --filters pair only when a VPC is given; filterStart ends with "Values=" so the id
// follows it directly. For example, "Name=vpc-id,Values=" with vpc-1 gives
// "Name=vpc-id,Values=vpc-1". With no id the words come back unchanged, and the listing covers the
// whole region.
std::vector<std::string> withVPCFilter(std::vector<std::string> words, const char* filterStart,
                                       const std::optional<std::string>& vpcId) {
    if (vpcId) {
        words.push_back("--filters");
        words.push_back(filterStart + *vpcId);
    }
    return words;
}

} // namespace

// Narrows by --vpc-ids rather than by a filter; with no id every VPC of the region is listed.
// Items are read from the answer's "Vpcs" array.
AWS::Outcome<std::vector<AWS::EC2VPC>> AWS::describeVPCs(const std::string& region, const EC2Credential& credential,
                                                         const std::optional<std::string>& vpcId) {
    std::vector<std::string> words{"ec2", "describe-vpcs"};
    if (vpcId) {
        words.push_back("--vpc-ids");
        words.push_back(*vpcId);
    }
    return quietList<EC2VPC>(std::move(words), credential, region, "Vpcs");
}

// An internet gateway names its VPC only through its attachments, so the filter matches
// attachment.vpc-id rather than vpc-id.
AWS::Outcome<std::vector<AWS::EC2InternetGateway>> AWS::describeInternetGateways(
    const std::string& region, const EC2Credential& credential, const std::optional<std::string>& vpcId) {
    return quietList<EC2InternetGateway>(
        withVPCFilter({"ec2", "describe-internet-gateways"}, "Name=attachment.vpc-id,Values=", vpcId), credential,
        region, "InternetGateways");
}

AWS::Outcome<std::vector<AWS::EC2RouteTable>> AWS::describeRouteTables(const std::string& region,
                                                                       const EC2Credential& credential,
                                                                       const std::optional<std::string>& vpcId) {
    return quietList<EC2RouteTable>(withVPCFilter({"ec2", "describe-route-tables"}, "Name=vpc-id,Values=", vpcId),
                                    credential, region, "RouteTables");
}

AWS::Outcome<std::vector<AWS::EC2NetworkAcl>> AWS::describeNetworkAcls(const std::string& region,
                                                                       const EC2Credential& credential,
                                                                       const std::optional<std::string>& vpcId) {
    return quietList<EC2NetworkAcl>(withVPCFilter({"ec2", "describe-network-acls"}, "Name=vpc-id,Values=", vpcId),
                                    credential, region, "NetworkAcls");
}

// Region-wide: availability zones take no VPC, so no filter is added.
AWS::Outcome<std::vector<AWS::EC2AvailabilityZone>> AWS::describeAvailabilityZones(const std::string& region,
                                                                                   const EC2Credential& credential) {
    return quietList<EC2AvailabilityZone>({"ec2", "describe-availability-zones"}, credential, region,
                                          "AvailabilityZones");
}

AWS::Outcome<std::vector<AWS::EC2ElasticIP>> AWS::describeAddresses(const std::string& region,
                                                                    const EC2Credential& credential) {
    // The fixed domain filter keeps only addresses allocated for use in a VPC.
    return quietList<EC2ElasticIP>({"ec2", "describe-addresses", "--filters", "Name=domain,Values=vpc"}, credential,
                                   region, "Addresses");
}

} // namespace Tarvelo
