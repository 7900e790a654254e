// The producers of the Redis, RDS and instance items: the template entries,
// outputs, environment entries and stack parameters they write, the names
// they refuse, and whole stacks built from them, checked by cfn-lint (with
// the CloudFormation model's lint test, in one call at the end).
#include "cloudformation/items/CloudFormationElastiCache.h"
#include "cloudformation/items/CloudFormationInstance.h"
#include "cloudformation/items/CloudFormationRDS.h"

#include "cloudformation/resources/EC2Network.h"

#include "LintedTemplates.h"
#include "support/TestSupport.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using Term = CloudFormationTerminal;

namespace {

// Callers pass only JSON object literals, because the parsed value's object view is dereferenced
// directly.
JSONObject object(const std::string& text) {
    return *TarveloLib::parseJSON(text).asObject();
}

// Parses any JSON text, for comparison with a resource, an output or an environment value.
JSONValue json(const std::string& text) {
    return TarveloLib::parseJSON(text);
}

// One run of producers over a stack's shared in-out state.
struct Stack {
    // The VPC and subnets are plain references to the logical ids that stackTemplate declares, so
    // the produced template resolves them when linted.
    Term vpc = Term::reference("VPC");
    std::vector<Term> publicSubnets{Term::reference("PublicSubnet1"), Term::reference("PublicSubnet2")};
    std::vector<Term> privateSubnets{Term::reference("PrivateSubnet1"), Term::reference("PrivateSubnet2")};
    // The environment, outputs, parameters and resources accumulate across produce calls. For
    // example, a second Redis item extends the QVCF_ELASTICACHE_REDIS list that the first one
    // wrote.
    CloudFormationEnvironment environment;
    std::vector<CloudFormationTemplate::Output> outputs;
    CloudFormationStackParameters parameters;
    CloudFormationResourceList resources;

    // Runs the item's own producer with the stack's network, nullopt for the fifth argument, and
    // the shared state, then appends the new resources. vpcValue replaces the VPC term when given.
    CloudFormationProduction produce(const CloudFormationResourceItem& item, std::optional<Term> vpcValue = {}) {
        auto made = item.producer().produce(item, vpcValue.value_or(vpc), publicSubnets, privateSubnets,
                                            std::nullopt, environment, outputs, parameters);
        resources.insert(resources.end(), made.resources.begin(), made.resources.end());
        return made;
    }

    // Returns the first resource with that name, or an empty JSONValue when there is none, so a
    // missing resource fails a comparison instead of a lookup.
    JSONValue resource(const std::string& name) const {
        for (const auto& r : resources)
            if (r->name() == name)
                return r->value();
        return JSONValue();
    }
    // Returns an empty JSONValue for a key the producers never wrote, which lets tests assert that
    // an entry is absent.
    JSONValue environmentValue(const std::string& key) const {
        auto found = environment.find(key);
        return found == environment.end() ? JSONValue() : found->second.jsonValue();
    }
    std::vector<std::string> resourceNames() const {
        std::vector<std::string> names;
        for (const auto& r : resources)
            names.push_back(r->name());
        return names;
    }

    // A template with the network the producers refer to.
    CloudFormationTemplate stackTemplate() const {
        namespace EC2 = CloudFormation::EC2;
        CloudFormationResourceList all;
        all.push_back(std::make_shared<EC2::VPC>("VPC", "10.0.0.0/16", true, CloudFormation::TerminalTags{}));
        const char* zones[] = {"us-west-2a", "us-west-2b"};
        for (int i = 0; i < 2; ++i) {
            all.push_back(std::make_shared<EC2::Subnet>("PublicSubnet" + std::to_string(i + 1), vpc, Term(zones[i]),
                                                        "10.0." + std::to_string(i) + ".0/24",
                                                        CloudFormation::TerminalTags{}));
            all.push_back(std::make_shared<EC2::Subnet>("PrivateSubnet" + std::to_string(i + 1), vpc, Term(zones[i]),
                                                        "10.0." + std::to_string(i + 10) + ".0/24",
                                                        CloudFormation::TerminalTags{}));
        }
        all.insert(all.end(), resources.begin(), resources.end());
        std::vector<CloudFormationTemplate::Parameter> declarations;
        for (const auto& parameter : parameters)
            declarations.push_back(parameter.declaration);
        return CloudFormationTemplate{"2010-09-09", "producers", declarations, all, outputs};
    }
};

// The name and extra are spliced into JSON text, so extra must begin with a comma and the name
// must need no escaping.
CloudFormationElastiCacheRedisItem redis(const std::string& name, const std::string& extra = "") {
    return CloudFormationElastiCacheRedisItem(
        object(R"({"type":"elastiCacheRedis","name":")" + name + "\"" + extra + "}"));
}

// The username is "u" followed by the name, so "orders" gets "uorders".
CloudFormationRDSPostgresItem postgres(const std::string& name, const std::string& extra = "") {
    return CloudFormationRDSPostgresItem(
        object(R"({"type":"rdsPostgres","name":")" + name + R"(","username":"u)" + name + "\"" + extra + "}"));
}

CloudFormationRDSMySQLItem mysql(const std::string& name, const std::string& extra = "") {
    return CloudFormationRDSMySQLItem(
        object(R"({"type":"rdsMySQL","name":")" + name + R"(","username":"u)" + name + "\"" + extra + "}"));
}

// A Redis item yields three resources in a fixed order: subnet group, security group, cluster.
// Each logical id ends with the item name. The subnet group uses the private subnets, and no
// public ports are returned.
TEST(RedisProducer, WritesTheClusterItsGroupsOutputAndEnvironment) {
    Stack stack;
    auto made = stack.produce(redis("sessions"));
    EXPECT_TRUE(made.publicPorts.empty());
    EXPECT_EQ(stack.resourceNames(), (std::vector<std::string>{"ElastiCacheRedisSubnetGroupsessions",
                                                                "ElastiCacheRedisSecurityGroupsessions",
                                                                "ElastiCacheRedisClustersessions"}));
    EXPECT_EQ(stack.resource("ElastiCacheRedisSubnetGroupsessions"), json(R"({"Type":"AWS::ElastiCache::SubnetGroup",
        "Properties":{"Description":"ElastiCache Redis Subnet Group sessions",
                      "SubnetIds":[{"Ref":"PrivateSubnet1"},{"Ref":"PrivateSubnet2"}]}})"));
    // Only the Redis port, only from the VPC's block.
    EXPECT_EQ(stack.resource("ElastiCacheRedisSecurityGroupsessions"), json(R"({"Type":"AWS::EC2::SecurityGroup",
        "Properties":{"GroupDescription":"ElastiCache Redis VPC Ingress sessions","VpcId":{"Ref":"VPC"},
          "SecurityGroupIngress":[{"CidrIp":{"Fn::GetAtt":["VPC","CidrBlock"]},"FromPort":"6379","ToPort":"6379",
                                   "IpProtocol":6}],
          "SecurityGroupEgress":[]}})"));
    EXPECT_EQ(stack.resource("ElastiCacheRedisClustersessions"), json(R"({"Type":"AWS::ElastiCache::CacheCluster",
        "Properties":{"CacheNodeType":"cache.t3.micro","Engine":"redis","NumCacheNodes":1,
          "CacheSubnetGroupName":{"Ref":"ElastiCacheRedisSubnetGroupsessions"},
          "VpcSecurityGroupIds":[{"Ref":"ElastiCacheRedisSecurityGroupsessions"}]}})"));

    // The single output exposes the cluster id as ResourceId followed by the name.
    ASSERT_EQ(stack.outputs.size(), 1u);
    EXPECT_EQ(stack.outputs[0].name(), "ResourceIdsessions");
    EXPECT_EQ(stack.outputs[0].value(),
              json(R"({"Value":{"Ref":"ElastiCacheRedisClustersessions"},"Description":"Resource id for sessions"})"));
    // The HOST, PORT and ID keys use the upper-cased name token, and each value is a reference
    // into the cluster.
    EXPECT_EQ(stack.environmentValue("QVCF_SESSIONS_HOST"),
              json(R"({"Fn::GetAtt":["ElastiCacheRedisClustersessions","RedisEndpoint.Address"]})"));
    EXPECT_EQ(stack.environmentValue("QVCF_SESSIONS_PORT"),
              json(R"({"Fn::GetAtt":["ElastiCacheRedisClustersessions","RedisEndpoint.Port"]})"));
    EXPECT_EQ(stack.environmentValue("QVCF_SESSIONS_ID"), json(R"({"Ref":"ElastiCacheRedisClustersessions"})"));
    EXPECT_EQ(stack.environmentValue("QVCF_ELASTICACHE_REDIS"), JSONValue("SESSIONS"));
    // There are four entries in all and no parameters, because Redis has no password.
    EXPECT_EQ(stack.environment.size(), 4u);
    EXPECT_TRUE(stack.parameters.empty());

    // A second cluster extends the list; a stored type no longer offered is
    // written as stored.
    stack.produce(redis("b", R"(,"nodeType":"cache.t1.micro")"));
    // The list joins tokens with colons in production order, which gives SESSIONS:B.
    EXPECT_EQ(stack.environmentValue("QVCF_ELASTICACHE_REDIS"), JSONValue("SESSIONS:B"));
    EXPECT_EQ(*stack.resource("ElastiCacheRedisClusterb").find("Properties")->find("CacheNodeType"),
              JSONValue("cache.t1.micro"));
}

// A Postgres item again yields a subnet group, security group and instance. The stored password is
// kept out of the resource and becomes a NoEcho parameter named RDSpostgresPassword followed by
// the name, referenced by MasterUserPassword.
TEST(RDSProducer, PrivateDatabaseWithItsPasswordAsANoEchoParameter) {
    Stack stack;
    auto made = stack.produce(postgres("orders", R"(,"password":"pw-secret-1")"));
    EXPECT_TRUE(made.publicPorts.empty());
    EXPECT_EQ(stack.resourceNames(), (std::vector<std::string>{"RDSpostgresSubnetGrouporders",
                                                                "RDSpostgresSecurityGrouporders",
                                                                "RDSpostgresInstanceorders"}));
    EXPECT_EQ(stack.resource("RDSpostgresSubnetGrouporders"), json(R"({"Type":"AWS::RDS::DBSubnetGroup",
        "Properties":{"DBSubnetGroupDescription":"RDS postgres Subnet Group orders",
                      "SubnetIds":[{"Ref":"PrivateSubnet1"},{"Ref":"PrivateSubnet2"}]}})"));
    EXPECT_EQ(*stack.resource("RDSpostgresSecurityGrouporders").find("Properties")->find("SecurityGroupIngress"),
              json(R"([{"CidrIp":{"Fn::GetAtt":["VPC","CidrBlock"]},"FromPort":"5432","ToPort":"5432",
                        "IpProtocol":6}])"));
    // AllocatedStorage is written as the text "100", while Port is an integer and
    // PubliclyAccessible is false for the default disabled access.
    EXPECT_EQ(stack.resource("RDSpostgresInstanceorders"), json(R"({"Type":"AWS::RDS::DBInstance",
        "Properties":{"AllocatedStorage":"100","DBInstanceClass":"db.t2.small","Engine":"postgres",
          "MasterUsername":"uorders","MasterUserPassword":{"Ref":"RDSpostgresPasswordorders"},
          "VPCSecurityGroups":[{"Ref":"RDSpostgresSecurityGrouporders"}],"Port":5432,"PubliclyAccessible":false,
          "DBSubnetGroupName":{"Ref":"RDSpostgresSubnetGrouporders"}}})"));

    ASSERT_EQ(stack.parameters.size(), 1u);
    EXPECT_EQ(stack.parameters[0].declaration.name(), "RDSpostgresPasswordorders");
    EXPECT_EQ(stack.parameters[0].declaration.value(),
              json(R"({"Type":"String","Description":"Master password of the postgres database orders",
                       "NoEcho":true})"));
    // The parameter carries the stored password as its value, separate from the declaration
    // written into the template.
    EXPECT_EQ(stack.parameters[0].value, "pw-secret-1");

    EXPECT_EQ(stack.environmentValue("QVCF_ORDERS_HOST"),
              json(R"({"Fn::GetAtt":["RDSpostgresInstanceorders","Endpoint.Address"]})"));
    // The PORT entry is the port as literal text, not an attribute of the instance as it is for
    // Redis.
    EXPECT_EQ(stack.environmentValue("QVCF_ORDERS_PORT"), JSONValue("5432"));
    EXPECT_EQ(stack.environmentValue("QVCF_ORDERS_USERNAME"), JSONValue("uorders"));
    // The servers' copy of the password is no environment entry (the
    // environment stands in readable metadata): the parameter names the
    // variable the deployer delivers it as.
    EXPECT_EQ(stack.environmentValue("QVCF_ORDERS_PASSWORD"), JSONValue());
    // The parameter records both the variable name and the resource name.
    EXPECT_EQ(stack.parameters[0].variable, "QVCF_ORDERS_PASSWORD");
    EXPECT_EQ(stack.parameters[0].resourceName, "orders");
    EXPECT_EQ(stack.environmentValue("QVCF_ORDERS_ID"), json(R"({"Ref":"RDSpostgresInstanceorders"})"));
    EXPECT_EQ(stack.environmentValue("QVCF_RDS_POSTGRES"), JSONValue("ORDERS"));
    ASSERT_EQ(stack.outputs.size(), 1u);
    EXPECT_EQ(stack.outputs[0].name(), "ResourceIdorders");

    // The password never stands in the template's text.
    EXPECT_EQ(stack.stackTemplate().jsonText().find("pw-secret-1"), std::string::npos);
}

TEST(RDSProducer, PublicAccessChoosesSubnetsAndIngress) {
    struct Case {
        const char* name;
        const char* option;
        bool publiclyAccessible;
        const char* ingress;  // after the VPC's rule
    };
    // Any access that admits someone makes the instance publicly accessible and moves its subnet
    // group to the public subnets. A bare address becomes a /32 rule, and a block is kept as
    // given.
    const Case cases[] = {
        {"disabled", R"({"type":"disabled"})", false, "[]"},
        {"list of an address and a block", R"({"type":"enabled","ips":["1.2.3.4","10.0.0.0/8"]})", true,
         R"([{"CidrIp":"1.2.3.4/32","FromPort":"5433","ToPort":"5433","IpProtocol":6},
             {"CidrIp":"10.0.0.0/8","FromPort":"5433","ToPort":"5433","IpProtocol":6}])"},
        {"one address", R"({"type":"enabled","ip":"5.6.7.8"})", true,
         R"([{"CidrIp":"5.6.7.8/32","FromPort":"5433","ToPort":"5433","IpProtocol":6}])"},
        // An empty list admits nobody: the database stays private.
        {"empty list", R"({"type":"enabled","ips":[]})", false, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stack stack;
        // Port 5433 is stored, so the tests can confirm that every rule, the VPC rule included,
        // uses the item's port and not the default.
        stack.produce(postgres("db", std::string(R"(,"port":5433,"PublicAccessOption":)") + c.option));
        const JSONValue properties = *stack.resource("RDSpostgresInstancedb").find("Properties");
        EXPECT_EQ(*properties.find("PubliclyAccessible"), JSONValue(c.publiclyAccessible));
        EXPECT_EQ(*properties.find("Port"), JSONValue(5433));
        EXPECT_EQ(*stack.resource("RDSpostgresSubnetGroupdb").find("Properties")->find("SubnetIds"),
                  c.publiclyAccessible ? json(R"([{"Ref":"PublicSubnet1"},{"Ref":"PublicSubnet2"}])")
                                       : json(R"([{"Ref":"PrivateSubnet1"},{"Ref":"PrivateSubnet2"}])"));
        TarveloLib::JSONArray ingress = *stack.resource("RDSpostgresSecurityGroupdb")
                                             .find("Properties")
                                             ->find("SecurityGroupIngress")
                                             ->asArray();
        ASSERT_FALSE(ingress.empty());
        EXPECT_EQ(ingress.front(),
                  json(R"({"CidrIp":{"Fn::GetAtt":["VPC","CidrBlock"]},"FromPort":"5433","ToPort":"5433",
                           "IpProtocol":6})"));
        // Compares only the rules after the leading VPC rule.
        EXPECT_EQ(JSONValue(TarveloLib::JSONArray(ingress.begin() + 1, ingress.end())), json(c.ingress));
    }
}

// Each engine keeps its own list, so postgres gives A:B and mysql gives C. Every database adds its
// own password parameter, three in all, and MySQL gets its default port 3306.
TEST(RDSProducer, ListsOfEachEngine) {
    Stack stack;
    stack.produce(postgres("a"));
    stack.produce(postgres("b"));
    stack.produce(mysql("c"));
    EXPECT_EQ(stack.environmentValue("QVCF_RDS_POSTGRES"), JSONValue("A:B"));
    EXPECT_EQ(stack.environmentValue("QVCF_RDS_MYSQL"), JSONValue("C"));
    EXPECT_EQ(stack.parameters.size(), 3u);
    EXPECT_EQ(*stack.resource("RDSmysqlInstancec").find("Properties")->find("Port"), JSONValue(3306));
}

TEST(Producers, RefuseNamesThatCannotFormIdsOrCollide) {
    struct Case {
        const char* name;
        std::function<void(Stack&)> before;
        std::function<void(Stack&)> produce;
    };
    // Each refused name throws DeploymentError. This covers names that cannot form ids, and
    // clashes with an earlier item of the same or another kind, including clashes that differ only
    // in case.
    const Case cases[] = {
        {"empty name", [](Stack&) {}, [](Stack& s) { s.produce(redis("")); }},
        {"underscore", [](Stack&) {}, [](Stack& s) { s.produce(postgres("my_db")); }},
        {"accented", [](Stack&) {}, [](Stack& s) { s.produce(mysql("caf\xC3\xA9")); }},
        {"same kind, same name", [](Stack& s) { s.produce(redis("a")); }, [](Stack& s) { s.produce(redis("a")); }},
        {"same name apart from case", [](Stack& s) { s.produce(postgres("a")); },
         [](Stack& s) { s.produce(postgres("A")); }},
        {"other kind, same name", [](Stack& s) { s.produce(redis("a")); }, [](Stack& s) { s.produce(mysql("a")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stack stack;
        c.before(stack);
        // The sizes are taken after the earlier item was produced, so the checks below show that
        // the refused call added nothing.
        const auto environment = stack.environment.size();
        const auto outputs = stack.outputs.size();
        EXPECT_THROW(c.produce(stack), AWS::DeploymentError);
        EXPECT_EQ(stack.environment.size(), environment);
        EXPECT_EQ(stack.outputs.size(), outputs);
    }
}

TEST(Producers, OtherKindsAndNonReferenceVPCsYieldNothing) {
    CloudFormationInstanceItem instance(object(R"({"InstanceName":"web","InstancePorts":[80]})"));
    auto redisItem = redis("r");
    auto postgresItem = postgres("p", R"(,"password":"x")");
    struct Case {
        const char* name;
        const CloudFormationResourceProducer& producer;
        const CloudFormationResourceItem& item;
        std::optional<Term> vpc;
    };
    // A producer given another kind's item, or a VPC that is not a plain reference, returns
    // nothing. The instance producer also returns nothing here, even for its own item.
    const Case cases[] = {
        {"redis producer, database item", redisItem.producer(), postgresItem, std::nullopt},
        {"database producer, redis item", postgresItem.producer(), redisItem, std::nullopt},
        {"database producer, instance item", postgresItem.producer(), instance, std::nullopt},
        {"redis, VPC as a text", redisItem.producer(), redisItem, Term::string("vpc-123")},
        {"database, VPC as an attribute", postgresItem.producer(), postgresItem, Term::getAtt("VPC", "Id")},
        {"instance item", instance.producer(), instance, std::nullopt},
        {"instance producer, redis item", instance.producer(), redisItem, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stack stack;
        // The environment is seeded with one entry, so a producer that removed entries or added
        // any would change the expected size of 1.
        stack.environment.insert_or_assign("KEEP", Term::string("me"));
        auto made = c.producer.produce(c.item, c.vpc.value_or(stack.vpc), stack.publicSubnets, stack.privateSubnets,
                                       std::nullopt, stack.environment, stack.outputs, stack.parameters);
        EXPECT_TRUE(made.resources.empty());
        EXPECT_TRUE(made.publicPorts.empty());
        EXPECT_EQ(stack.environment.size(), 1u);
        EXPECT_TRUE(stack.outputs.empty());
        EXPECT_TRUE(stack.parameters.empty());
    }
}

// Whole stacks for cfn-lint: two items of each kind, every access choice.
CloudFormationTemplate producedStack() {
    // Names mixing case and digits, a non-default node type and class, every access choice, and a
    // custom port all go through lint together.
    Stack stack;
    stack.produce(redis("sessions"));
    stack.produce(redis("Jobs2", R"(,"nodeType":"cache.m3.xlarge")"));
    stack.produce(postgres("orders", R"(,"password":"pw-one-12345")"));
    stack.produce(postgres("Reports", R"(,"password":"pw-two-12345","instanceClass":"db.t3.micro",
        "PublicAccessOption":{"type":"enabled","ips":["1.2.3.4","10.0.0.0/8"]})"));
    stack.produce(mysql("shop", R"(,"password":"pw-three-123","PublicAccessOption":{"type":"enabled","ip":"5.6.7.8"})"));
    stack.produce(mysql("audit", R"(,"password":"pw-four-1234","port":3310,
        "PublicAccessOption":{"type":"enabled","ips":[]}})"));
    return stack.stackTemplate();
}

// index runs on across both loops, so every name stays unique. With N Redis types the clusters are
// r0 to r(N-1), and the first class gives pN and mN.
CloudFormationTemplate everyOfferedType() {
    Stack stack;
    int index = 0;
    for (const std::string& nodeType : CloudFormationElastiCacheRedisItem::cacheSizes())
        stack.produce(redis("r" + std::to_string(index++), R"(,"nodeType":")" + nodeType + "\""));
    for (const std::string& instanceClass : rdsInstanceClasses()) {
        const std::string extra = R"(,"password":"pw-12345678","instanceClass":")" + instanceClass + "\"";
        stack.produce(postgres("p" + std::to_string(index), extra));
        stack.produce(mysql("m" + std::to_string(index++), extra));
    }
    return stack.stackTemplate();
}

// Each registration pairs a template name with the function that builds it.
const CloudFormationTests::LintedTemplate kProducedStack("produced-stack", producedStack);
const CloudFormationTests::LintedTemplate kEveryOfferedType("every-offered-type", everyOfferedType);

} // namespace
