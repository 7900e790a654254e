// Load-balancer records (Elastic Load Balancing version 2): the load
// balancer, its target groups and listeners.
//
// Properties:
//   LoadBalancer  "Subnets", "Tags" ([] when empty); "Scheme", "IpAddressType",
//                 "SecurityGroups", "LoadBalancerAttributes" when present. No
//                 "Name": CloudFormation names the balancer itself, since a
//                 logical id repeats across stacks and may pass the 32
//                 characters a balancer name allows.
//   TargetGroup   "Tags", "TargetGroupAttributes" ([] when empty), "Port",
//                 "Protocol", "VpcId"; the health-check fields when present
//                 (numbers as numbers, "HealthCheckPort" too)
//   Listener      "Port", "Protocol", "DefaultActions", "LoadBalancerArn";
//                 "Certificates" and "SslPolicy" when present
#pragma once

#include "cloudformation/CloudFormationResource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::CloudFormation::ElasticLoadBalancingV2 {

struct LoadBalancer : CloudFormationResource {
    LoadBalancer(std::string name, Terminals subnets, std::optional<std::string> scheme,
                 std::optional<std::string> ipAddressType, std::optional<Terminals> securityGroups,
                 std::optional<TextTags> attributes, TextTags tags,
                 std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    Terminals subnets;
    std::optional<std::string> scheme;
    std::optional<std::string> ipAddressType;
    std::optional<Terminals> securityGroups;
    std::optional<TextTags> attributes;  // key and value
    TextTags tags;
};

struct TargetGroup : CloudFormationResource {
    TargetGroup(std::string name, int64_t port, std::string protocol,
                std::optional<int64_t> healthCheckIntervalSeconds, std::optional<std::string> healthCheckPath,
                std::optional<int64_t> healthCheckPort, std::optional<std::string> healthCheckProtocol,
                std::optional<int64_t> healthCheckTimeoutSeconds, std::optional<int64_t> healthyThresholdCount,
                std::optional<int64_t> unhealthyThresholdCount, TextTags attributes, TextTags tags,
                CloudFormationTerminal vpcId, std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    int64_t port;
    std::string protocol;
    std::optional<int64_t> healthCheckIntervalSeconds;
    std::optional<std::string> healthCheckPath;
    std::optional<int64_t> healthCheckPort;
    std::optional<std::string> healthCheckProtocol;
    std::optional<int64_t> healthCheckTimeoutSeconds;
    std::optional<int64_t> healthyThresholdCount;
    std::optional<int64_t> unhealthyThresholdCount;
    TextTags attributes;
    TextTags tags;
    CloudFormationTerminal vpcId;
};

struct Listener : CloudFormationResource {
    // {"Type":"forward","TargetGroupArn":<terminal>}.
    struct DefaultActions {
        std::string type;
        CloudFormationTerminal targetGroupArn;

        TarveloLib::JSONValue jsonValue() const;
    };

    // Each certificate ARN becomes {"CertificateArn": arn}; no ARN gives an
    // empty (present) list.
    Listener(std::string name, int64_t port, std::vector<DefaultActions> defaultActions,
             CloudFormationTerminal loadBalancerArn, const std::vector<std::string>& certificateArns,
             std::string protocol, std::optional<std::string> sslPolicy = std::nullopt,
             std::optional<std::string> dependsOn = std::nullopt);

    // Every field as given; absent certificates are not written.
    static Listener fieldByField(std::string name, int64_t port, std::string protocol,
                                 std::vector<DefaultActions> defaultActions, CloudFormationTerminal loadBalancerArn,
                                 std::optional<TarveloLib::JSONArray> certificates,
                                 std::optional<std::string> sslPolicy,
                                 std::optional<std::string> dependsOn = std::nullopt);

    TarveloLib::JSONObject properties() const override;

    int64_t port;
    std::string protocol;
    std::vector<DefaultActions> defaultActions;
    CloudFormationTerminal loadBalancerArn;
    std::optional<TarveloLib::JSONArray> certificates;
    std::optional<std::string> sslPolicy;
};

} // namespace Tarvelo::CloudFormation::ElasticLoadBalancingV2
