// Cache records: an ElastiCache cache cluster and its subnet group.
//
// CacheCluster properties: "CacheNodeType", "VpcSecurityGroupIds",
// "CacheSubnetGroupName", "Engine", "NumCacheNodes" (a number).
// SubnetGroup properties: "Description", "SubnetIds".
#pragma once

#include "cloudformation/CloudFormationResource.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Tarvelo::CloudFormation::ElastiCache {

struct CacheCluster : CloudFormationResource {
    CacheCluster(std::string name, CloudFormationTerminal cacheNodeType, std::string engine, int64_t numCacheNodes,
                 CloudFormationTerminal cacheSubnetGroupName, Terminals vpcSecurityGroupIds,
                 std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal cacheNodeType;
    std::string engine;
    int64_t numCacheNodes;
    CloudFormationTerminal cacheSubnetGroupName;
    Terminals vpcSecurityGroupIds;
};

struct SubnetGroup : CloudFormationResource {
    SubnetGroup(std::string name, CloudFormationTerminal description, Terminals subnetIds,
                std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal description;
    Terminals subnetIds;
};

} // namespace Tarvelo::CloudFormation::ElastiCache
