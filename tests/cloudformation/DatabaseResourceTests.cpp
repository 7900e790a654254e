// Database and cache records.

#include "ResourceCases.h"

#include "cloudformation/CloudFormationModel.h"

#include <gtest/gtest.h>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::CloudFormation;
using Tarvelo::CloudFormationTests::make;
using Tarvelo::CloudFormationTests::ResourceCase;
using Term = CloudFormationTerminal;

// Each case pairs a description, a resource built by make from its constructor arguments in order,
// and the JSON text it must write. The database rows show optional members left out when nullopt
// and written when given, AllocatedStorage emitted as text ("100", "250") while Port stays a
// number, PubliclyAccessible written in both rows, and the last argument becoming DependsOn.
TEST(DatabaseResources, WriteTheirProperties) {
    // Both subnet-group rows share this list, so their expected texts differ only in the type and
    // the description key.
    const Terminals subnets{Term::reference("PrivateSubnet0"), Term::reference("PrivateSubnet1")};
    // In the first row every argument after PubliclyAccessible is nullopt and none appears in the
    // output; in the second, MultiAZ false is still written because the value is given rather than
    // absent.
    const ResourceCase cases[] = {
        {"database with the seven members only",
         make<RDS::DBInstance>("RDSmysqlInstanceshop", 100, Term::string("db.t3.small"), Term::string("mysql"),
                               Term::string("admin"), Term::reference("RDSmysqlPasswordshop"),
                               Terminals{Term::reference("SG")}, std::nullopt, false, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt),
         R"({"Type":"AWS::RDS::DBInstance","Properties":{"AllocatedStorage":"100","DBInstanceClass":"db.t3.small",
             "Engine":"mysql","MasterUsername":"admin","MasterUserPassword":{"Ref":"RDSmysqlPasswordshop"},
             "VPCSecurityGroups":[{"Ref":"SG"}],"PubliclyAccessible":false}})"},
        {"database with every option: storage as text, port as a number, MultiAZ false written",
         make<RDS::DBInstance>("RDSpostgresInstanceshop", 250, Term::string("db.m5.large"), Term::string("postgres"),
                               Term::string("u"), Term::reference("P"), Terminals{}, 5432, true, false,
                               Term::string("us-west-2a"), Term::reference("RDSpostgresSubnetGroupshop"),
                               Term::string("default.postgres15"), Term::string("shop"), "VPC"),
         R"({"Type":"AWS::RDS::DBInstance","Properties":{"AllocatedStorage":"250","DBInstanceClass":"db.m5.large",
             "Engine":"postgres","MasterUsername":"u","MasterUserPassword":{"Ref":"P"},"VPCSecurityGroups":[],
             "PubliclyAccessible":true,"DBName":"shop","DBSubnetGroupName":{"Ref":"RDSpostgresSubnetGroupshop"},
             "DBParameterGroupName":"default.postgres15","AvailabilityZone":"us-west-2a","MultiAZ":false,
             "Port":5432},"DependsOn":"VPC"})"},
        {"db subnet group", make<RDS::DBSubnetGroup>("DBS", Term::string("Subnets"), subnets),
         R"({"Type":"AWS::RDS::DBSubnetGroup","Properties":{"DBSubnetGroupDescription":"Subnets",
             "SubnetIds":[{"Ref":"PrivateSubnet0"},{"Ref":"PrivateSubnet1"}]}})"},
        {"cache subnet group differs only in the description key",
         make<ElastiCache::SubnetGroup>("CS", Term::string("Subnets"), subnets),
         R"({"Type":"AWS::ElastiCache::SubnetGroup","Properties":{"Description":"Subnets",
             "SubnetIds":[{"Ref":"PrivateSubnet0"},{"Ref":"PrivateSubnet1"}]}})"},
        {"cache cluster",
         make<ElastiCache::CacheCluster>("ElastiCacheRedisClustersessions", Term::string("cache.t3.micro"), "redis",
                                         1, Term::reference("CS"), Terminals{Term::getAtt("SG", "GroupId")}),
         R"({"Type":"AWS::ElastiCache::CacheCluster","Properties":{"CacheNodeType":"cache.t3.micro",
             "VpcSecurityGroupIds":[{"Fn::GetAtt":["SG","GroupId"]}],"CacheSubnetGroupName":{"Ref":"CS"},
             "Engine":"redis","NumCacheNodes":1}})"},
    };
    // The whole table goes to the shared checker from ResourceCases.h, where each row is
    // identified by its name.
    Tarvelo::CloudFormationTests::checkResourceCases(cases);
}

} // namespace
