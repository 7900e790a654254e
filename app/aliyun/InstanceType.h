// One instance type that an image supports, as
// DescribeImageSupportInstanceTypes lists it. Equal when the ids are equal.
//
// "MemorySize" (GiB) comes as a JSON number that may be written with or
// without a fraction: both are read, a fraction is truncated toward zero
// (15.5 gives 15), and a value that is not finite or does not fit 64 bits
// gives 0. `encode` writes it as an integer, which reads back unchanged.
#pragma once

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tarvelo::Aliyun {

class InstanceType : public TarveloLib::JSONConvertible {
public:
    std::string id;          // "InstanceTypeId"
    int64_t cpu = 0;         // "CpuCoreCount"
    int64_t memory = 0;      // "MemorySize"
    std::string typeFamily;  // "InstanceTypeFamily"

    static std::shared_ptr<InstanceType> make() { return std::make_shared<InstanceType>(); }

    void decode(const TarveloLib::JSONObject& dict);
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;
    // jsonText, or "{InstanceType:: JSON Fault}".
    std::string description() const;

    bool operator==(const InstanceType& other) const { return id == other.id; }
};

} // namespace Tarvelo::Aliyun
