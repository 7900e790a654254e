// The ElastiCache Redis resource: one single-node Redis cluster in the
// stack's private subnets.
//
// Data keys beside "type" ("elastiCacheRedis"), "name" and "id":
//   "nodeType"  text, the cache node type; "cache.t3.micro" when absent or
//               not a text. A stored type is used as stored, also one that
//               is no longer offered.
#pragma once

#include "cloudformation/items/CloudFormationResourceItem.h"
#include "cloudformation/items/CloudFormationResourceProducer.h"

#include <string>
#include <vector>

namespace Tarvelo {

// Writes, for a Redis item named N, the cache subnet group
// "ElastiCacheRedisSubnetGroup"+N on the private subnets, the security group
// "ElastiCacheRedisSecurityGroup"+N admitting the VPC's block on the Redis
// port, and the cluster "ElastiCacheRedisCluster"+N; the output
// "ResourceId"+N (the cluster); and the environment entries QVCF_<N>_HOST,
// QVCF_<N>_PORT, QVCF_<N>_ID and the list QVCF_ELASTICACHE_REDIS (N upper-
// cased).
class CloudFormationElastiCacheRedisProducer : public CloudFormationResourceProducer {
public:
    CloudFormationProduction produce(const CloudFormationResourceItem& item, const CloudFormationTerminal& vpc,
                                     const std::vector<CloudFormationTerminal>& publicSubnets,
                                     const std::vector<CloudFormationTerminal>& privateSubnets,
                                     const std::optional<TarveloLib::JSONObject>& existingResources,
                                     CloudFormationEnvironment& environment,
                                     std::vector<CloudFormationTemplate::Output>& outputs,
                                     CloudFormationStackParameters& parameters) const override;
};

class CloudFormationElastiCacheRedisItem : public CloudFormationResourceItem {
public:
    explicit CloudFormationElastiCacheRedisItem(TarveloLib::JSONObject data = {});

    // The node types offered, the default first.
    static const std::vector<std::string>& cacheSizes();
    static constexpr const char* defaultNodeType = "cache.t3.micro";
    // The port the cluster listens on.
    static constexpr int redisPort = 6379;

    std::string nodeType() const;

    std::unique_ptr<CloudFormationResourceItem> clone() const override;
    const TarveloLib::JSONObject& data() const override { return data_; }
    TarveloLib::JSONObject& mutableData() override { return data_; }
    const CloudFormationResourceProducer& producer() const override;
    // "elastiCacheRedis".
    std::string tileClass() const override;
    // Waits for the cluster to become available.
    TarveloThread::Promise<bool>::Pointer checkStatus(const std::string& region,
                                                      const AWS::EC2Credential& credential) const override;

    // The cluster's page in the AWS web console.
    static std::string consoleLink(const std::string& region, const std::string& id);

private:
    TarveloLib::JSONObject data_;
};

} // namespace Tarvelo
