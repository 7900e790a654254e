/*
 * Turns a Postgres or MySQL item into three template resources (a subnet group, a security group
 * and the database instance), plus its environment entries, output and NoEcho password parameter.
 * Each item kind returns a function-local static producer bound to its engine text. produce()
 * reads the item and checks its name against what earlier producers added. It then builds the
 * resources and writes to the shared environment, outputs and parameters last.
 */
#include "cloudformation/items/CloudFormationRDS.h"

#include "cloudformation/resources/EC2Network.h"
#include "cloudformation/resources/RDS.h"

namespace Tarvelo {

namespace CF = CloudFormation;

const CloudFormationResourceProducer& CloudFormationRDSPostgresItem::producer() const {
    // Built once on first call (thread-safe since C++11) and kept for the program's life, so the
    // returned reference stays valid; its "postgres" text becomes part of every logical id, as in
    // RDSpostgresInstanceorders.
    static const CloudFormationRDSResourceProducer postgresProducer("postgres");
    return postgresProducer;
}

const CloudFormationResourceProducer& CloudFormationRDSMySQLItem::producer() const {
    static const CloudFormationRDSResourceProducer mysqlProducer("mysql");
    return mysqlProducer;
}

CloudFormationProduction CloudFormationRDSResourceProducer::produce(
    const CloudFormationResourceItem& item, const CloudFormationTerminal& vpc,
    const std::vector<CloudFormationTerminal>& publicSubnets, const std::vector<CloudFormationTerminal>& privateSubnets,
    const std::optional<TarveloLib::JSONObject>& /*existingResources*/, CloudFormationEnvironment& environment,
    std::vector<CloudFormationTemplate::Output>& outputs, CloudFormationStackParameters& parameters) const {
    // A non-database item, or a VPC that is not a reference, yields an empty production before
    // anything is read or added.
    const auto* database = dynamic_cast<const CloudFormationResourceItemRDS*>(&item);
    const auto vpcName = referencedName(vpc);
    if (database == nullptr || !vpcName)
        return {};
    const std::string name = database->name();
    // Runs before any entry is added, so a name clash throws with the environment, outputs and
    // parameters untouched.
    checkProducedName(name, environment, outputs);
    const std::string upperName = upperCasedName(name);
    const std::int64_t port = database->port();
    const std::string portText = std::to_string(port);
    // Read before anything is written: if the secret store throws, the shared lists stay as they
    // were.
    const std::string password = database->password();

    // The VPC's servers, and the admitted addresses, reach the database on
    // its own port only. An option that admits nobody keeps it private.
    const AccessOption access = database->publicAccessOption();
    std::vector<CF::EC2::SecurityGroup::Gression> ingress{
        CF::EC2::SecurityGroup::Gression(CloudFormationTerminal::getAtt(*vpcName, "CidrBlock"), port,
                                         CF::EC2::NetProtocol::tcp)};
    for (const std::string& address : access.addresses()) {
        std::string block = address.find('/') == std::string::npos ? address + "/32" : address;
        ingress.emplace_back(CloudFormationTerminal::string(block), port, CF::EC2::NetProtocol::tcp);
    }
    // Only an option admitting anyone puts the database on the public subnets and marks it
    // publicly accessible; listed addresses alone leave it on the private subnets.
    const bool publiclyAccessible = access.admitsAnyone();

    auto subnetGroup = std::make_shared<CF::RDS::DBSubnetGroup>(
        "RDS" + engine + "SubnetGroup" + name,
        CloudFormationTerminal::string("RDS " + engine + " Subnet Group " + name),
        publiclyAccessible ? publicSubnets : privateSubnets);
    auto securityGroup = std::make_shared<CF::EC2::SecurityGroup>(
        "RDS" + engine + "SecurityGroup" + name, "RDS " + engine + " VPC Ingress " + name, vpc, std::move(ingress),
        std::vector<CF::EC2::SecurityGroup::Gression>{});

    // The password stands in the template only as a reference to a NoEcho
    // parameter of the database's own password property; its value goes to
    // the stack as that parameter's value. The servers read it as
    // QVCF_<NAME>_PASSWORD, which the deployer delivers apart from the
    // template (see CloudFormationStackParameter).
    CloudFormationStackParameter passwordParameter{
        CloudFormationTemplate::Parameter("RDS" + engine + "Password" + name,
                                          "Master password of the " + engine + " database " + name, "String",
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true),
        password, "QVCF_" + upperName + "_PASSWORD", name};
    // The instance's master password is this Ref, so the secret never appears in the template
    // body.
    const CloudFormationTerminal passwordReference = CloudFormationTerminal::reference(passwordParameter.declaration);

    const std::string instanceName = "RDS" + engine + "Instance" + name;
    auto instance = std::make_shared<CF::RDS::DBInstance>(
        instanceName, database->allocatedStorage(), CloudFormationTerminal::string(database->instanceClass()),
        CloudFormationTerminal::string(engine), CloudFormationTerminal::string(database->username()),
        passwordReference, CF::Terminals{CloudFormationTerminal::reference(*securityGroup)}, port,
        publiclyAccessible, std::nullopt, std::nullopt, CloudFormationTerminal::reference(*subnetGroup), std::nullopt,
        std::nullopt);

    // Name "orders" gives QVCF_ORDERS_HOST, bound to the instance's Endpoint.Address attribute;
    // insert_or_assign replaces an entry of the same name.
    environment.insert_or_assign("QVCF_" + upperName + "_HOST",
                                 CloudFormationTerminal::getAtt(instanceName, "Endpoint.Address"));
    environment.insert_or_assign("QVCF_" + upperName + "_PORT", CloudFormationTerminal::string(portText));
    environment.insert_or_assign("QVCF_" + upperName + "_USERNAME",
                                 CloudFormationTerminal::string(database->username()));
    environment.insert_or_assign("QVCF_" + upperName + "_ID", CloudFormationTerminal::reference(*instance));
    // A first Postgres database "orders" gives QVCF_RDS_POSTGRES=ORDERS; a second one named
    // "users" makes it ORDERS:USERS.
    appendToListEntry(environment, "QVCF_RDS_" + upperCasedName(engine), upperName);

    outputs.emplace_back("ResourceId" + name, CloudFormationTerminal::reference(*instance), "Resource id for " + name);
    parameters.push_back(std::move(passwordParameter));

    CloudFormationProduction production;
    // The subnet and security groups come before the instance that references them.
    production.resources = {subnetGroup, securityGroup, instance};
    return production;
}

} // namespace Tarvelo
