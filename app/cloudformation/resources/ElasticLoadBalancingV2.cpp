/*
 * Builds the load balancer, target group and listener records. Constructors forward a fixed type,
 * the logical id and the dependency to the base and store the caller's values. Each properties()
 * writes its required keys first, then each optional key only when its field holds a value, so an
 * unset field leaves the key out rather than writing a null. Listener sets certificates two ways:
 * the constructor builds them from ARNs, while fieldByField takes a ready array or none.
 */
#include "cloudformation/resources/ElasticLoadBalancingV2.h"

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace Tarvelo::CloudFormation::ElasticLoadBalancingV2 {

LoadBalancer::LoadBalancer(std::string name, Terminals subnets, std::optional<std::string> scheme,
                           std::optional<std::string> ipAddressType, std::optional<Terminals> securityGroups,
                           std::optional<TextTags> attributes, TextTags tags, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::ElasticLoadBalancingV2::LoadBalancer", std::move(name), std::move(dependsOn)),
      subnets(std::move(subnets)), scheme(std::move(scheme)), ipAddressType(std::move(ipAddressType)),
      securityGroups(std::move(securityGroups)), attributes(std::move(attributes)), tags(std::move(tags)) {}

// Subnets and Tags are always written. An engaged securityGroups is written even when it holds no
// terminals, since the test is on presence, not size. Attributes go through the same tagsArray as
// the tags.
JSONObject LoadBalancer::properties() const {
    JSONObject p;
    p.set("Subnets", jsonArray(subnets));
    p.set("Tags", tagsArray(tags));
    if (scheme)
        p.set("Scheme", *scheme);
    if (ipAddressType)
        p.set("IpAddressType", *ipAddressType);
    if (securityGroups)
        p.set("SecurityGroups", jsonArray(*securityGroups));
    if (attributes)
        p.set("LoadBalancerAttributes", tagsArray(*attributes));
    return p;
}

TargetGroup::TargetGroup(std::string name, int64_t port, std::string protocol,
                         std::optional<int64_t> healthCheckIntervalSeconds, std::optional<std::string> healthCheckPath,
                         std::optional<int64_t> healthCheckPort, std::optional<std::string> healthCheckProtocol,
                         std::optional<int64_t> healthCheckTimeoutSeconds, std::optional<int64_t> healthyThresholdCount,
                         std::optional<int64_t> unhealthyThresholdCount, TextTags attributes, TextTags tags,
                         CloudFormationTerminal vpcId, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::ElasticLoadBalancingV2::TargetGroup", std::move(name), std::move(dependsOn)),
      port(port), protocol(std::move(protocol)), healthCheckIntervalSeconds(healthCheckIntervalSeconds),
      healthCheckPath(std::move(healthCheckPath)), healthCheckPort(healthCheckPort),
      healthCheckProtocol(std::move(healthCheckProtocol)), healthCheckTimeoutSeconds(healthCheckTimeoutSeconds),
      healthyThresholdCount(healthyThresholdCount), unhealthyThresholdCount(unhealthyThresholdCount),
      attributes(std::move(attributes)), tags(std::move(tags)), vpcId(std::move(vpcId)) {}

// Each optional test checks has_value, so a zero, e.g. healthCheckTimeoutSeconds = 0, is still
// written. The integers, HealthCheckPort among them, go out as JSON numbers, e.g. 8080, not
// "8080".
JSONObject TargetGroup::properties() const {
    JSONObject p;
    p.set("Tags", tagsArray(tags));
    p.set("TargetGroupAttributes", tagsArray(attributes));
    p.set("Port", port);
    p.set("Protocol", protocol);
    p.set("VpcId", vpcId.jsonValue());
    if (healthCheckIntervalSeconds)
        p.set("HealthCheckIntervalSeconds", *healthCheckIntervalSeconds);
    if (healthCheckPath)
        p.set("HealthCheckPath", *healthCheckPath);
    if (healthCheckPort)
        p.set("HealthCheckPort", *healthCheckPort);
    if (healthCheckProtocol)
        p.set("HealthCheckProtocol", *healthCheckProtocol);
    if (healthCheckTimeoutSeconds)
        p.set("HealthCheckTimeoutSeconds", *healthCheckTimeoutSeconds);
    if (healthyThresholdCount)
        p.set("HealthyThresholdCount", *healthyThresholdCount);
    if (unhealthyThresholdCount)
        p.set("UnhealthyThresholdCount", *unhealthyThresholdCount);
    return p;
}

// The type is copied as given, e.g. "forward", and is not checked against the target group.
JSONValue Listener::DefaultActions::jsonValue() const {
    return JSONObject{{"Type", type}, {"TargetGroupArn", targetGroupArn.jsonValue()}};
}

// The initialiser engages certificates as an empty array, so with no ARNs the listener still
// writes "Certificates": []. Note the argument order: here protocol comes after certificateArns,
// while fieldByField takes it before defaultActions.
Listener::Listener(std::string name, int64_t port, std::vector<DefaultActions> defaultActions,
                   CloudFormationTerminal loadBalancerArn, const std::vector<std::string>& certificateArns,
                   std::string protocol, std::optional<std::string> sslPolicy, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::ElasticLoadBalancingV2::Listener", std::move(name), std::move(dependsOn)),
      port(port), protocol(std::move(protocol)), defaultActions(std::move(defaultActions)),
      loadBalancerArn(std::move(loadBalancerArn)), certificates(JSONArray{}), sslPolicy(std::move(sslPolicy)) {
    // Each ARN is appended in input order, e.g. two ARNs give a two-element list of
    // {"CertificateArn": arn}. This dereference is valid because the initialiser engaged
    // certificates.
    for (const auto& arn : certificateArns)
        certificates->push_back(JSONObject{{"CertificateArn", arn}});
}

Listener Listener::fieldByField(std::string name, int64_t port, std::string protocol,
                                std::vector<DefaultActions> defaultActions, CloudFormationTerminal loadBalancerArn,
                                std::optional<JSONArray> certificates, std::optional<std::string> sslPolicy,
                                std::optional<std::string> dependsOn) {
    // Passing no ARNs leaves an engaged empty array, which the next step replaces.
    Listener listener(std::move(name), port, std::move(defaultActions), std::move(loadBalancerArn), {},
                      std::move(protocol), std::move(sslPolicy), std::move(dependsOn));
    // This must come after construction, since the constructor always engages certificates.
    // Passing nullopt here drops the key from the output entirely.
    listener.certificates = std::move(certificates);
    return listener;
}

// Actions are rebuilt on each call in vector order, and an empty defaultActions gives
// "DefaultActions": []. Certificates are copied out exactly as stored.
JSONObject Listener::properties() const {
    JSONObject p;
    p.set("Port", port);
    p.set("Protocol", protocol);
    JSONArray actions;
    for (const auto& action : defaultActions)
        actions.push_back(action.jsonValue());
    p.set("DefaultActions", std::move(actions));
    p.set("LoadBalancerArn", loadBalancerArn.jsonValue());
    if (certificates)
        p.set("Certificates", *certificates);
    if (sslPolicy)
        p.set("SslPolicy", *sslPolicy);
    return p;
}

} // namespace Tarvelo::CloudFormation::ElasticLoadBalancingV2
