// One security group of a region, as DescribeSecurityGroups lists it. Equal
// when the ids are equal.
#pragma once

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvelo::Aliyun {

class SecurityGroup : public TarveloLib::JSONConvertible {
public:
    std::string creationTime;              // "CreationTime"
    std::vector<std::string> tags;         // "Tags" (only a list of texts is read)
    std::string id;                        // "SecurityGroupId"
    std::string name;                      // "SecurityGroupName"
    std::string remark;                    // "Description"
    int64_t availableInstanceAmount = 0;   // "AvailableInstanceAmount"
    std::string vpcId;                     // "VpcId"

    static std::shared_ptr<SecurityGroup> make() { return std::make_shared<SecurityGroup>(); }

    void decode(const TarveloLib::JSONObject& dict);
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;
    // jsonText, or "{SecurityGroup:: JSON Fault}".
    std::string description() const;

    bool operator==(const SecurityGroup& other) const { return id == other.id; }
};

} // namespace Tarvelo::Aliyun
