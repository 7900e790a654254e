// The kinds of extra resources a CloudFormation deployment can hold beside
// its instances. Each kind's text is what an item's data keeps under "type"
// and the identifier under which the editor makes the kind's tile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tarvelo {

enum class CloudFormationResourceType { elastiCacheRedis, rdsPostgres, rdsMySQL };

// The kind of a type text; none for anything but the three exact texts
// (case matters).
std::optional<CloudFormationResourceType> cloudFormationResourceType(std::string_view rawValue);

// "elastiCacheRedis", "rdsPostgres" or "rdsMySQL".
const char* rawValue(CloudFormationResourceType type);

} // namespace Tarvelo
