/*
 * Implements the Redis item over the JSON data it owns: settings are read from that data with
 * defaults, and checkStatus waits on AWS on the promise's own thread.
 */
#include "cloudformation/items/CloudFormationElastiCache.h"

#include "aws/AWSConsole.h"

namespace Tarvelo {

CloudFormationElastiCacheRedisItem::CloudFormationElastiCacheRedisItem(TarveloLib::JSONObject data)
    : data_(std::move(data)) {}

const std::vector<std::string>& CloudFormationElastiCacheRedisItem::cacheSizes() {
    // Node types that CloudFormation still accepts for Redis, the small
    // current generation first.
    static const std::vector<std::string> sizes = {
        "cache.t3.micro",  "cache.t3.small",   "cache.t3.medium",  "cache.t4g.micro", "cache.t4g.small",
        "cache.t4g.medium", "cache.m5.large",  "cache.m5.xlarge",  "cache.m6g.large", "cache.r5.large",
        "cache.r6g.large", "cache.m1.small",   "cache.m3.xlarge",  "cache.m3.2xlarge",
    };
    return sizes;
}

std::string CloudFormationElastiCacheRedisItem::nodeType() const {
    // A missing or non-text "nodeType" gives defaultNodeType, the first entry of cacheSizes.
    return TarveloLib::typedValue<std::string>(data_, "nodeType", defaultNodeType);
}

std::unique_ptr<CloudFormationResourceItem> CloudFormationElastiCacheRedisItem::clone() const {
    return std::make_unique<CloudFormationElastiCacheRedisItem>(*this);
}

std::string CloudFormationElastiCacheRedisItem::tileClass() const {
    return "elastiCacheRedis";
}

TarveloThread::Promise<bool>::Pointer CloudFormationElastiCacheRedisItem::checkStatus(
    const std::string& region, const AWS::EC2Credential& credential) const {
    // id, region and credential are captured by value, so the work does not read the item after
    // checkStatus returns.
    return TarveloThread::Promise<bool>::initWithWork([id = id(), region, credential]() {
        // Without an id there is no cluster to ask about, so the answer is false with no call to
        // AWS.
        if (id.empty())
            return false;
        // Any exception from the wait, of any type, becomes false, so the promise resolves instead
        // of failing.
        try {
            AWS::waitCacheClusterAvailable(region, credential, id);
            return true;
        } catch (...) {
            return false;
        }
    });
}

std::string CloudFormationElastiCacheRedisItem::consoleLink(const std::string& region, const std::string& id) {
    // For region "eu-west-1" and id "abc", the console address is followed by
    // "/elasticache/home?region=eu-west-1#redis-nodes:id=abc".
    return AWSConsole::address().value() + "/elasticache/home?region=" + region + "#redis-nodes:id=" + id;
}

} // namespace Tarvelo
