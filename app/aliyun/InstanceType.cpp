/*
 * Maps one supported instance type to and from JSON. decode reads four keys under the RecordRules
 * defaults, except "MemorySize", which goes through wholeMemory so that a number with a fraction
 * is truncated instead of becoming 0. encode writes the four keys back as texts and integers.
 */
#include "aliyun/InstanceType.h"

#include "aliyun/RecordRules.h"

#include <cmath>

namespace Tarvelo::Aliyun {

namespace {

// asInteger is tried first so that an integer keeps its full 64-bit value instead of passing
// through a double. A double is truncated toward zero: 15.5 gives 15 and -2.7 gives -2.
int64_t wholeMemory(const TarveloLib::JSONObject& dict) {
    const TarveloLib::JSONValue* value = dict.find("MemorySize");
    if (!value)
        return 0;
    if (const int64_t* integer = value->asInteger())
        return *integer;
    if (const double* number = value->asDouble()) {
        const double whole = std::trunc(*number);
        // 2^63 is the first double past the range of int64_t.
        if (std::isfinite(whole) && whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)
            return static_cast<int64_t>(whole);
    }
    return 0;
}

} // namespace

void InstanceType::decode(const TarveloLib::JSONObject& dict) {
    id = RecordRules::text(dict, "InstanceTypeId");
    cpu = RecordRules::integer(dict, "CpuCoreCount");
    memory = wholeMemory(dict);
    typeFamily = RecordRules::text(dict, "InstanceTypeFamily");
}

TarveloLib::JSONObject InstanceType::encode() const {
    return TarveloLib::JSONObject{
        {"InstanceTypeId", id}, {"CpuCoreCount", cpu}, {"MemorySize", memory}, {"InstanceTypeFamily", typeFamily}};
}

std::string InstanceType::jsonText() const {
    return TarveloLib::jsonText(encode());
}

std::string InstanceType::description() const {
    return RecordRules::describe(*this, "{InstanceType:: JSON Fault}");
}

} // namespace Tarvelo::Aliyun
