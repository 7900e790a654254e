/*
 * Maps each resource kind to its fixed text and back; the parser tries the three kinds in turn and
 * compares against rawValue, so both directions share one set of texts.
 */
#include "cloudformation/items/CloudFormationResourceType.h"

namespace Tarvelo {

std::optional<CloudFormationResourceType> cloudFormationResourceType(std::string_view rawValue) {
    for (auto type : {CloudFormationResourceType::elastiCacheRedis, CloudFormationResourceType::rdsPostgres,
                      CloudFormationResourceType::rdsMySQL}) {
        if (rawValue == Tarvelo::rawValue(type))
            return type;
    }
    return std::nullopt;
}

const char* rawValue(CloudFormationResourceType type) {
    switch (type) {
    case CloudFormationResourceType::elastiCacheRedis:
        return "elastiCacheRedis";
    case CloudFormationResourceType::rdsPostgres:
        return "rdsPostgres";
    case CloudFormationResourceType::rdsMySQL:
        return "rdsMySQL";
    }
    // Reached only for a value outside the three enumerators the switch covers.
    return "";
}

} // namespace Tarvelo
