/*
 * Turns one Redis item into CloudFormation resources. produce builds a subnet group on the private
 * subnets, a security group open to the VPC's address block on redisPort, and a single-node
 * cluster that refers to both. It then publishes the cluster's endpoint and id through the shared
 * environment map and adds one stack output.
 */
#include "cloudformation/items/CloudFormationElastiCache.h"

#include "cloudformation/resources/EC2Network.h"
#include "cloudformation/resources/ElastiCache.h"

namespace Tarvelo {

namespace CF = CloudFormation;

const CloudFormationResourceProducer& CloudFormationElastiCacheRedisItem::producer() const {
    // A function-local static: one producer is built on first use and shared by every Redis item.
    static const CloudFormationElastiCacheRedisProducer redisProducer;
    return redisProducer;
}

CloudFormationProduction CloudFormationElastiCacheRedisProducer::produce(
    const CloudFormationResourceItem& item, const CloudFormationTerminal& vpc,
    const std::vector<CloudFormationTerminal>& /*publicSubnets*/,
    const std::vector<CloudFormationTerminal>& privateSubnets,
    const std::optional<TarveloLib::JSONObject>& /*existingResources*/, CloudFormationEnvironment& environment,
    std::vector<CloudFormationTemplate::Output>& outputs, CloudFormationStackParameters& /*parameters*/) const {
    const auto* redis = dynamic_cast<const CloudFormationElastiCacheRedisItem*>(&item);
    const auto vpcName = referencedName(vpc);
    // Another item type, or a VPC terminal without a referenced name (needed for its CidrBlock
    // attribute), yields an empty production and leaves environment and outputs untouched.
    if (redis == nullptr || !vpcName)
        return {};
    const std::string name = redis->name();
    checkProducedName(name, environment, outputs);
    // For name "cache" the entries become QVCF_CACHE_HOST, QVCF_CACHE_PORT and QVCF_CACHE_ID.
    const std::string upperName = upperCasedName(name);

    auto subnetGroup = std::make_shared<CF::ElastiCache::SubnetGroup>(
        "ElastiCacheRedisSubnetGroup" + name, CloudFormationTerminal::string("ElastiCache Redis Subnet Group " + name),
        privateSubnets);
    // The servers in the VPC reach the cluster on the Redis port only.
    auto securityGroup = std::make_shared<CF::EC2::SecurityGroup>(
        "ElastiCacheRedisSecurityGroup" + name, "ElastiCache Redis VPC Ingress " + name, vpc,
        std::vector<CF::EC2::SecurityGroup::Gression>{CF::EC2::SecurityGroup::Gression(
            CloudFormationTerminal::getAtt(*vpcName, "CidrBlock"), CloudFormationElastiCacheRedisItem::redisPort,
            CF::EC2::NetProtocol::tcp)},
        std::vector<CF::EC2::SecurityGroup::Gression>{});
    // Kept in a local because the GetAtt entries below refer to the cluster by this logical name
    // rather than through the object.
    const std::string clusterName = "ElastiCacheRedisCluster" + name;
    auto cluster = std::make_shared<CF::ElastiCache::CacheCluster>(
        clusterName, CloudFormationTerminal::string(redis->nodeType()), "redis", 1,
        CloudFormationTerminal::reference(*subnetGroup), CF::Terminals{CloudFormationTerminal::reference(*securityGroup)});

    // insert_or_assign overwrites any earlier entry with the same key.
    environment.insert_or_assign("QVCF_" + upperName + "_HOST",
                                 CloudFormationTerminal::getAtt(clusterName, "RedisEndpoint.Address"));
    environment.insert_or_assign("QVCF_" + upperName + "_PORT",
                                 CloudFormationTerminal::getAtt(clusterName, "RedisEndpoint.Port"));
    environment.insert_or_assign("QVCF_" + upperName + "_ID", CloudFormationTerminal::reference(*cluster));
    appendToListEntry(environment, "QVCF_ELASTICACHE_REDIS", upperName);

    outputs.emplace_back("ResourceId" + name, CloudFormationTerminal::reference(*cluster), "Resource id for " + name);

    CloudFormationProduction production;
    // The environment entries and the output went out through the reference parameters; the
    // production itself carries only the three resources.
    production.resources = {subnetGroup, securityGroup, cluster};
    return production;
}

} // namespace Tarvelo
