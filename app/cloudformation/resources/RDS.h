// Database records: an RDS database instance and its DB subnet group.
//
// DBInstance properties: "AllocatedStorage" (a string, "100"),
// "DBInstanceClass", "Engine", "MasterUsername", "MasterUserPassword",
// "VPCSecurityGroups", "PubliclyAccessible" always; "DBName",
// "DBSubnetGroupName", "DBParameterGroupName", "AvailabilityZone", "MultiAZ"
// and "Port" (a number) when present. Give the password as a reference to a
// NoEcho parameter, so it never stands in the template text.
// DBSubnetGroup properties: "DBSubnetGroupDescription", "SubnetIds".
#pragma once

#include "cloudformation/CloudFormationResource.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Tarvelo::CloudFormation::RDS {

struct DBInstance : CloudFormationResource {
    // The allocated storage becomes a string terminal of its decimal text.
    DBInstance(std::string name, int64_t allocatedStorage, CloudFormationTerminal dbInstanceClass,
               CloudFormationTerminal engine, CloudFormationTerminal masterUsername,
               CloudFormationTerminal masterUserPassword, Terminals vpcSecurityGroups, std::optional<int64_t> port,
               bool publiclyAccessible, std::optional<bool> multiAZ,
               std::optional<CloudFormationTerminal> availabilityZone,
               std::optional<CloudFormationTerminal> dbSubnetGroupName,
               std::optional<CloudFormationTerminal> dbParameterGroupName, std::optional<CloudFormationTerminal> dbName,
               std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal allocatedStorage;
    CloudFormationTerminal dbInstanceClass;
    CloudFormationTerminal engine;
    CloudFormationTerminal masterUsername;
    CloudFormationTerminal masterUserPassword;
    Terminals vpcSecurityGroups;
    std::optional<int64_t> port;
    bool publiclyAccessible;
    std::optional<bool> multiAZ;
    std::optional<CloudFormationTerminal> availabilityZone;
    std::optional<CloudFormationTerminal> dbSubnetGroupName;
    std::optional<CloudFormationTerminal> dbParameterGroupName;
    std::optional<CloudFormationTerminal> dbName;
};

struct DBSubnetGroup : CloudFormationResource {
    DBSubnetGroup(std::string name, CloudFormationTerminal dbSubnetGroupDescription, Terminals subnetIds,
                  std::optional<std::string> dependsOn = std::nullopt);
    TarveloLib::JSONObject properties() const override;

    CloudFormationTerminal dbSubnetGroupDescription;
    Terminals subnetIds;
};

} // namespace Tarvelo::CloudFormation::RDS
