/*
 * Builds the two ElastiCache records. Each constructor passes its fixed CloudFormation type, the
 * logical id and the optional dependency to the CloudFormationResource base, then moves the
 * caller's values into fields. Each properties() turns those fields into the property object, with
 * no checks or defaults.
 */
#include "cloudformation/resources/ElastiCache.h"

using TarveloLib::JSONObject;

namespace Tarvelo::CloudFormation::ElastiCache {

CacheCluster::CacheCluster(std::string name, CloudFormationTerminal cacheNodeType, std::string engine,
                           int64_t numCacheNodes, CloudFormationTerminal cacheSubnetGroupName,
                           Terminals vpcSecurityGroupIds, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::ElastiCache::CacheCluster", std::move(name), std::move(dependsOn)),
      cacheNodeType(std::move(cacheNodeType)), engine(std::move(engine)), numCacheNodes(numCacheNodes),
      cacheSubnetGroupName(std::move(cacheSubnetGroupName)), vpcSecurityGroupIds(std::move(vpcSecurityGroupIds)) {}

// Every key is set on every call, so the security-group list appears even when empty. Engine goes
// out as a string and numCacheNodes as a number, while terminals go through their own jsonValue,
// so a reference comes out as it was built.
JSONObject CacheCluster::properties() const {
    JSONObject p;
    p.set("CacheNodeType", cacheNodeType.jsonValue());
    p.set("VpcSecurityGroupIds", jsonArray(vpcSecurityGroupIds));
    p.set("CacheSubnetGroupName", cacheSubnetGroupName.jsonValue());
    p.set("Engine", engine);
    p.set("NumCacheNodes", numCacheNodes);
    return p;
}

SubnetGroup::SubnetGroup(std::string name, CloudFormationTerminal description, Terminals subnetIds,
                         std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::ElastiCache::SubnetGroup", std::move(name), std::move(dependsOn)),
      description(std::move(description)), subnetIds(std::move(subnetIds)) {}

// Description is a terminal, unlike the cluster's plain engine string, so it may hold a reference
// as well as text.
JSONObject SubnetGroup::properties() const {
    JSONObject p;
    p.set("Description", description.jsonValue());
    p.set("SubnetIds", jsonArray(subnetIds));
    return p;
}

} // namespace Tarvelo::CloudFormation::ElastiCache
