// One rule of a security group, as DescribeSecurityGroupAttribute lists it:
// fourteen texts under the capitalised form of their names. Its field
// `description` is the rule's remark, so the record has no printable
// description of its own, and it has no equality.
#pragma once

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <memory>
#include <string>

namespace Tarvelo::Aliyun {

class PermissionType : public TarveloLib::JSONConvertible {
public:
    std::string ipProtocol;               // "IpProtocol"
    std::string portRange;                // "PortRange"
    std::string sourceCidrIp;             // "SourceCidrIp"
    std::string sourceGroupId;            // "SourceGroupId"
    std::string sourceGroupOwnerAccount;  // "SourceGroupOwnerAccount"
    std::string destCidrIp;               // "DestCidrIp"
    std::string destGroupId;              // "DestGroupId"
    std::string destGroupOwnerAccount;    // "DestGroupOwnerAccount"
    std::string policy;                   // "Policy"
    std::string nicType;                  // "NicType"
    std::string priority;                 // "Priority"
    std::string direction;                // "Direction": "ingress" or "egress"
    std::string description;              // "Description"
    std::string createTime;               // "CreateTime"

    static std::shared_ptr<PermissionType> make() { return std::make_shared<PermissionType>(); }

    void decode(const TarveloLib::JSONObject& dict);
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;
};

} // namespace Tarvelo::Aliyun
