// One region of the cloud as DescribeRegions lists it. Equal when id and
// name are equal.
#pragma once

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <memory>
#include <string>

namespace Tarvelo::Aliyun {

class Region : public TarveloLib::JSONConvertible {
public:
    std::string id;    // "RegionId": the value requests carry as their region
    std::string name;  // "LocalName": display name

    static std::shared_ptr<Region> make() { return std::make_shared<Region>(); }

    void decode(const TarveloLib::JSONObject& dict);
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;
    // jsonText, or "{Region:: JSON Fault}".
    std::string description() const;

    bool operator==(const Region& other) const { return id == other.id && name == other.name; }
};

} // namespace Tarvelo::Aliyun
