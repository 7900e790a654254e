/*
 * Reads a region's RegionId and LocalName from a JSON object into `id` and `name`, writes them
 * back under the same keys, and serializes that object for `jsonText` and `description`.
 */
#include "aliyun/Region.h"

#include "aliyun/RecordRules.h"

namespace Tarvelo::Aliyun {

void Region::decode(const TarveloLib::JSONObject& dict) {
    id = RecordRules::text(dict, "RegionId");
    name = RecordRules::text(dict, "LocalName");
}

TarveloLib::JSONObject Region::encode() const {
    return TarveloLib::JSONObject{{"RegionId", id}, {"LocalName", name}};
}

std::string Region::jsonText() const {
    return TarveloLib::jsonText(encode());
}

std::string Region::description() const {
    return RecordRules::describe(*this, "{Region:: JSON Fault}");
}

} // namespace Tarvelo::Aliyun
