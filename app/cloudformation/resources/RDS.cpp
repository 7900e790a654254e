/*
 * Builds the property objects of the two RDS resources. The constructors store their values under
 * the fixed CloudFormation type names. properties() writes the required keys every time and the
 * optional ones only when they are set. DBInstance turns its integer storage into a string
 * terminal when it is constructed, while Port stays an integer and is written as a JSON number.
 */
#include "cloudformation/resources/RDS.h"

#include <string>

using TarveloLib::JSONObject;

namespace Tarvelo::CloudFormation::RDS {

// std::to_string gives the decimal text, so an allocatedStorage of 100 is stored as the string
// terminal "100"; properties() then writes it without further conversion.
DBInstance::DBInstance(std::string name, int64_t allocatedStorage, CloudFormationTerminal dbInstanceClass,
                       CloudFormationTerminal engine, CloudFormationTerminal masterUsername,
                       CloudFormationTerminal masterUserPassword, Terminals vpcSecurityGroups,
                       std::optional<int64_t> port, bool publiclyAccessible, std::optional<bool> multiAZ,
                       std::optional<CloudFormationTerminal> availabilityZone,
                       std::optional<CloudFormationTerminal> dbSubnetGroupName,
                       std::optional<CloudFormationTerminal> dbParameterGroupName,
                       std::optional<CloudFormationTerminal> dbName, std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::RDS::DBInstance", std::move(name), std::move(dependsOn)),
      allocatedStorage(CloudFormationTerminal::string(std::to_string(allocatedStorage))),
      dbInstanceClass(std::move(dbInstanceClass)), engine(std::move(engine)), masterUsername(std::move(masterUsername)),
      masterUserPassword(std::move(masterUserPassword)), vpcSecurityGroups(std::move(vpcSecurityGroups)), port(port),
      publiclyAccessible(publiclyAccessible), multiAZ(multiAZ), availabilityZone(std::move(availabilityZone)),
      dbSubnetGroupName(std::move(dbSubnetGroupName)), dbParameterGroupName(std::move(dbParameterGroupName)),
      dbName(std::move(dbName)) {}

JSONObject DBInstance::properties() const {
    JSONObject p;
    // The required keys come first and are written whatever their values.
    p.set("AllocatedStorage", allocatedStorage.jsonValue());
    p.set("DBInstanceClass", dbInstanceClass.jsonValue());
    p.set("Engine", engine.jsonValue());
    p.set("MasterUsername", masterUsername.jsonValue());
    p.set("MasterUserPassword", masterUserPassword.jsonValue());
    p.set("VPCSecurityGroups", jsonArray(vpcSecurityGroups));
    // PubliclyAccessible is a plain bool, so false is written explicitly rather than left out.
    p.set("PubliclyAccessible", publiclyAccessible);
    if (dbName)
        p.set("DBName", dbName->jsonValue());
    if (dbSubnetGroupName)
        p.set("DBSubnetGroupName", dbSubnetGroupName->jsonValue());
    if (dbParameterGroupName)
        p.set("DBParameterGroupName", dbParameterGroupName->jsonValue());
    if (availabilityZone)
        p.set("AvailabilityZone", availabilityZone->jsonValue());
    // MultiAZ is written whenever it is set, even to false; only an empty optional leaves the key
    // out.
    if (multiAZ)
        p.set("MultiAZ", *multiAZ);
    // Port is written as a JSON number from the int64, unlike AllocatedStorage, which is a string.
    if (port)
        p.set("Port", *port);
    return p;
}

DBSubnetGroup::DBSubnetGroup(std::string name, CloudFormationTerminal dbSubnetGroupDescription, Terminals subnetIds,
                             std::optional<std::string> dependsOn)
    : CloudFormationResource("AWS::RDS::DBSubnetGroup", std::move(name), std::move(dependsOn)),
      dbSubnetGroupDescription(std::move(dbSubnetGroupDescription)), subnetIds(std::move(subnetIds)) {}

// Both keys are always written, with SubnetIds made from the terminals by jsonArray.
JSONObject DBSubnetGroup::properties() const {
    JSONObject p;
    p.set("DBSubnetGroupDescription", dbSubnetGroupDescription.jsonValue());
    p.set("SubnetIds", jsonArray(subnetIds));
    return p;
}

} // namespace Tarvelo::CloudFormation::RDS
