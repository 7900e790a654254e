// One stack holding every kind of resource record, in the shapes the
// deployer and the resource producers build, with user names that carry
// accents, dashes and underscores and a command holding a control character.
// It is written, read back and checked by cfn-lint.

#include "LintedTemplates.h"

#include "cloudformation/CloudFormationModel.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::CloudFormation;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using Term = CloudFormationTerminal;

// A project and two extra resources as a user named them. Security-group
// descriptions take the names' tokens: CloudFormation refuses accents there.
const char* const kProjectName = "Café-Web_1";
// Each name holds a non-ASCII letter, a dash and an underscore; logicalIdToken reduces them to
// letters and digits and keeps case, so "Bücher-DB_2" becomes the BcherDB2 seen in the expected
// resource and output names.
const char* const kDatabaseName = "Bücher-DB_2";
const char* const kCacheName = "Sitzungs_Cache-3";

// Trust policy for the instance role, parsed from text so it enters the template as a plain JSON
// value.
JSONValue assumeRolePolicy() {
    return TarveloLib::parseJSON(R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",
        "Principal":{"Service":["ec2.amazonaws.com"]},"Action":["sts:AssumeRole"]}]})");
}

// Read-only S3 policy, shared by the role policy and the user's inline policy.
JSONValue s3ReadPolicy() {
    return TarveloLib::parseJSON(R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",
        "Action":["s3:GetObject"],"Resource":"*"}]})");
}

// Builds the boot metadata used by both the instance and the launch configuration: an Install
// configuration that fills every list and an empty Run configuration, joined by one configuration
// set.
Init bootInit(const std::string& project) {
    // The binary comes from the deploy bucket, so it has a source and no content, and names the
    // S3Access entry of bootAuthentication for the download.
    Init::Config::File binary{.name = "/tarvelo-deployed/" + project + "/server",
                              .source = Term::join({"https://", Term::reference("DeployBucket"),
                                                    ".s3.amazonaws.com/server"}),
                              .content = std::nullopt,
                              .encoding = std::nullopt,
                              .group = "ubuntu",
                              .owner = "ubuntu",
                              .mode = "000775",
                              .authentication = "S3Access"};
    // The unit file is written inline instead: content with a plain encoding, and no source or
    // authentication.
    Init::Config::File unit{.name = "/etc/systemd/system/" + project + ".service",
                            .source = std::nullopt,
                            .content = Term::string("[Service]\nExecStart=/tarvelo-deployed/server\n"),
                            .encoding = "plain",
                            .group = "root",
                            .owner = "root",
                            .mode = "000644",
                            .authentication = std::nullopt};
    // The command holds a UTF-8 accent, a literal backslash-t and a bell byte (0x07);
    // KeepsTextsAndEscapesControlCharacters checks that the accent survives while the other two
    // come out escaped.
    Init::Config::Command start{.name = "01start",
                                .command = "printf 'caf\xc3\xa9\\tbell:\x07' && systemctl start " + project,
                                .env = {{"QVCF_NAME", "Café"}, {"QVCF_MODE", "prod"}},
                                .cwd = "/tarvelo-deployed",
                                .test = "test -x /bin/systemctl",
                                .ignoreErrors = false};
    // Files and packages are given as engaged vectors and commands as nullopt.
    Init::Config::Service hup{.name = "cfn-hup",
                              .ensureRunning = true,
                              .enabled = true,
                              .files = std::vector<std::string>{"/etc/cfn/cfn-hup.conf"},
                              .packages = std::vector<std::string>{"python3"},
                              .commands = std::nullopt};
    // Arguments run name, apt packages, groups with an optional gid, users, files, commands and
    // services; the deploy group has no gid.
    Init::Config install("Install", {"libcurl4", "libxml2"}, {{"tarvelo", 4000}, {"deploy", std::nullopt}},
                         {{"tarvelo", {"tarvelo"}, 4000, "/home/tarvelo"}}, {binary, unit}, {start}, {hup});
    // An all-empty configuration, which writes as an empty object.
    Init::Config run("Run", {}, {}, {}, {}, {}, {});
    // The set lists Install before Run; its name is what the instance and launch configuration
    // pass to the bootstrap script.
    return Init("AWS::CloudFormation::Init", {install, run},
                {Init::ConfigSet("InstallAndRun", JSONArray{JSONValue("Install"), JSONValue("Run")})});
}

std::vector<Authentication::Properties> bootAuthentication() {
    // Positional arguments are name, type, access key, buckets, password, secret key, URIs, user
    // name and role name; only the bucket list and the role are set.
    return {Authentication::Properties("S3Access", "S3", std::nullopt, Terminals{Term::reference("DeployBucket")},
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       Term::reference("InstanceRole"))};
}

// Assembles the stack: the accented names become tokens for logical ids and security-group
// descriptions, while tags, descriptions of other records and parameter texts keep them as typed.
CloudFormationTemplate fullStack() {
    const std::string project = logicalIdToken(kProjectName);
    const std::string database = logicalIdToken(kDatabaseName);
    const std::string cache = logicalIdToken(kCacheName);
    const Term vpc = Term::reference("VPC");
    const Term anywhere = Term::string("0.0.0.0/0");
    const Term vpcBlock = Term::string("10.0.0.0/16");

    CloudFormationTemplate::Parameter keyName("KeyName",
                                              "Name of an existing EC2 KeyPair to enable SSH access to the instances",
                                              "AWS::EC2::KeyPair::KeyName");
    // The last argument marks the password NoEcho, which the second test reads back from
    // Parameters.
    CloudFormationTemplate::Parameter password("RDSpostgresPassword" + database, "Master password of " + database,
                                               "String", 8, 41, "[a-zA-Z0-9]*", std::nullopt, std::nullopt, true);

    // The deployer's bucket, here given by the caller.
    CloudFormationTemplate::Parameter bucket("DeployBucket", "Bucket of the build products", "String");

    CloudFormationResourceList r;
    // Wraps each record in a shared pointer of its own concrete type, appends it to the list and
    // returns the pointer so the caller can still change the record, as the route does with
    // setDependsOn.
    auto add = [&r](auto resource) {
        auto shared = std::make_shared<decltype(resource)>(std::move(resource));
        r.push_back(shared);
        return shared;
    };
    // Network.
    add(EC2::VPC("VPC", "10.0.0.0/16", true, {{"Name", Term::string("Démo – café")}}));
    add(EC2::InternetGateway("InternetGateway"));
    add(EC2::AttachGateway("AttachGateway", vpc, Term::reference("InternetGateway")));
    for (int i = 0; i < 2; ++i) {
        add(EC2::Subnet("PublicSubnet" + std::to_string(i), vpc,
                        Term::convertible(JSONObject{
                            {"Fn::Select", JSONArray{JSONValue(i), JSONObject{{"Fn::GetAZs", JSONValue("")}}}}}),
                        "10.0." + std::to_string(i) + ".0/24", {}));
        add(EC2::Subnet("PrivateSubnet" + std::to_string(i), vpc, Term::string("us-east-1a"),
                        "10.0." + std::to_string(10 + i) + ".0/24", {{"Name", Term::string("privé")}}));
    }
    add(EC2::RouteTable("PublicRouteTable", vpc));
    // setDependsOn makes the route wait for the gateway attachment.
    add(EC2::Route("PublicRoute", anywhere, Term::reference("PublicRouteTable"), Term::reference("InternetGateway")))
        ->setDependsOn("AttachGateway");
    add(EC2::SubnetRouteTableAssociation("PublicSubnetRouteTableAssociation0", Term::reference("PublicSubnet0"),
                                         Term::reference("PublicRouteTable")));
    add(EC2::NetworkAcl("PublicNetworkAcl", vpc));
    // The two entries differ in ports, rule number, protocol, action and the boolean flag, so both
    // values of each enum and of the flag reach the writer.
    add(EC2::NetworkAclEntry("InBoundResponsePortsNetworkAclEntry", 1024, 65535, 100, EC2::NetProtocol::tcp,
                             EC2::NetworkAclEntry::Action::allow, Term::reference("PublicNetworkAcl"), false,
                             "0.0.0.0/0"));
    add(EC2::NetworkAclEntry("OutBoundUDPNetworkAclEntry", 0, 65535, 101, EC2::NetProtocol::udp,
                             EC2::NetworkAclEntry::Action::deny, Term::reference("PublicNetworkAcl"), true,
                             "0.0.0.0/0"));
    add(EC2::SubnetNetworkAclAssociation("PublicSubnetNetworkAclAssociation0", Term::reference("PublicSubnet0"),
                                         Term::reference("PublicNetworkAcl")));
    // Ingress rules use both Gression forms: a single TCP port from anywhere, and a 0 to 65535 UDP
    // range from the VPC block.
    add(EC2::SecurityGroup("InstanceSecurityGroup" + project, "Access to " + project, vpc,
                           {EC2::SecurityGroup::Gression(anywhere, 22, EC2::NetProtocol::tcp),
                            EC2::SecurityGroup::Gression(anywhere, 8080, EC2::NetProtocol::tcp),
                            EC2::SecurityGroup::Gression(vpcBlock, 0, 65535, EC2::NetProtocol::udp)},
                           {}));

    // Identity.
    add(IAM::Role("InstanceRole", assumeRolePolicy(), std::vector<std::string>{}, "/", {}, std::nullopt));
    add(IAM::Policy("RolePolicies", {Term::reference("InstanceRole")}, s3ReadPolicy(), Term::string("root")));
    add(IAM::InstanceProfile("InstanceProfile", Term::string("/"), {Term::reference("InstanceRole")}, std::nullopt));
    add(IAM::User("AWS::IAM::User", "DeployUser", "/", {{"ReadDeployBucket", s3ReadPolicy()}}));

    // A single instance with its Elastic IP.
    const std::string instance = "I" + project;
    add(EC2::Instance(instance, Term::reference("KeyName"), {{"Name", kProjectName}},
                      Term::reference("InstanceProfile"), Term::string("ami-0123456789abcdef0"),
                      Term::string("t2.micro"),
                      {{.deviceIndex = "0",
                        .groupSet = {Term::reference("InstanceSecurityGroup" + project)},
                        .deleteOnTermination = true,
                        .subnetId = Term::reference("PublicSubnet0"),
                        .associatePublicIpAddress = true}},
                      bootAuthentication(), bootInit(project), "InstallAndRun"));
    // The association takes the address by its AllocationId attribute and the instance by
    // reference.
    add(EC2::ElasticIP("IPAddress" + project, Term::reference(instance), "vpc"));
    add(EC2::ElasticIPAssociation("IPAssociation" + project, Term::getAtt("IPAddress" + project, "AllocationId"),
                                  Term::reference(instance)));

    // The same project load-balanced and auto-scaled.
    const Terminals publicSubnets{Term::reference("PublicSubnet0"), Term::reference("PublicSubnet1")};
    add(ElasticLoadBalancingV2::LoadBalancer("LoadBalancer" + project, publicSubnets, "internet-facing", "ipv4",
                                             Terminals{Term::reference("InstanceSecurityGroup" + project)},
                                             TextTags{{"idle_timeout.timeout_seconds", "60"}},
                                             {{"Name", kProjectName}}));
    add(ElasticLoadBalancingV2::TargetGroup("TargetGroup" + project + "8080", 8080, "HTTP", 30, "/", 8080, "HTTP", 5,
                                            3, 5, {{"deregistration_delay.timeout_seconds", "20"}}, {}, vpc));
    // Both listeners forward to the same target group; the HTTPS one gets a certificate and policy
    // through the plain constructor, the HTTP one passes nullopt for both through fieldByField.
    add(ElasticLoadBalancingV2::Listener(
        "Listener" + project + "443", 443,
        {{.type = "forward", .targetGroupArn = Term::reference("TargetGroup" + project + "8080")}},
        Term::reference("LoadBalancer" + project),
        {"arn:aws:acm:us-east-1:123456789012:certificate/12345678-1234-1234-1234-123456789012"}, "HTTPS",
        "ELBSecurityPolicy-2016-08"));
    add(ElasticLoadBalancingV2::Listener::fieldByField(
        "Listener" + project + "80", 80, "HTTP",
        {{.type = "forward", .targetGroupArn = Term::reference("TargetGroup" + project + "8080")}},
        Term::reference("LoadBalancer" + project), std::nullopt, std::nullopt));
    // Reusing bootAuthentication and bootInit writes the same metadata for a second resource type.
    add(AutoScaling::LaunchConfiguration("LaunchConfig" + project, Term::reference("KeyName"),
                                         Term::string("ami-0123456789abcdef0"), Term::string("t2.small"),
                                         "InstallAndRun", false, true, Term::reference("InstanceProfile"), false,
                                         {Term::reference("InstanceSecurityGroup" + project)}, bootAuthentication(),
                                         bootInit(project)));
    // The two tags carry opposite propagate flags; the subnets are passed as the JSON array of the
    // two public subnets.
    add(AutoScaling::AutoScalingGroup("ScalingGroup" + project, 1, 3, Term::reference("LaunchConfig" + project),
                                      std::nullopt, 300, 1, 120, "ELB", std::nullopt,
                                      Terminals{Term::reference("TargetGroup" + project + "8080")},
                                      {{"Name", kProjectName, true}, {"Team", "Café", false}},
                                      jsonArray(publicSubnets)));

    // A database and a cache, as their producers make them.
    const Terminals privateSubnets{Term::reference("PrivateSubnet0"), Term::reference("PrivateSubnet1")};
    add(EC2::SecurityGroup("RDSpostgresSecurityGroup" + database, "Database " + database, vpc,
                           {EC2::SecurityGroup::Gression(vpcBlock, 5432, EC2::NetProtocol::tcp)}, {}));
    add(RDS::DBSubnetGroup("RDSpostgresSubnetGroup" + database, Term::string("Subnets of " + std::string(kDatabaseName)),
                           privateSubnets));
    // Term::reference(password) refers to the parameter object, which writes as a Ref to
    // RDSpostgresPasswordBcherDB2, so the template holds only that reference.
    add(RDS::DBInstance("RDSpostgresInstance" + database, 100, Term::string("db.t3.small"), Term::string("postgres"),
                        Term::string("u8Xy6NOdS9xZlY6e"), Term::reference(password),
                        {Term::reference("RDSpostgresSecurityGroup" + database)}, 5432, false, false, std::nullopt,
                        Term::reference("RDSpostgresSubnetGroup" + database), std::nullopt, std::nullopt));
    add(EC2::SecurityGroup("ElastiCacheRedisSecurityGroup" + cache, "Cache " + cache, vpc,
                           {EC2::SecurityGroup::Gression(vpcBlock, 6379, EC2::NetProtocol::tcp)}, {}));
    add(ElastiCache::SubnetGroup("ElastiCacheRedisSubnetGroup" + cache,
                                 Term::string("Subnets of " + std::string(kCacheName)), privateSubnets));
    // The cluster names its security group through Fn::GetAtt on GroupId rather than by Ref.
    add(ElastiCache::CacheCluster("ElastiCacheRedisCluster" + cache, Term::string("cache.t3.micro"), "redis", 1,
                                  Term::reference("ElastiCacheRedisSubnetGroup" + cache),
                                  {Term::getAtt("ElastiCacheRedisSecurityGroup" + cache, "GroupId")}));

    // outputName builds keys from the InstanceName entry, and the expected keys show a lowercase
    // token, cafweb1; the last two outputs append the case-keeping token directly.
    const JSONObject entry{{"InstanceName", kProjectName}};
    std::vector<CloudFormationTemplate::Output> outputs{
        {outputName("IPAddress", entry), Term::getAtt(instance, "PublicIp"), "Public address"},
        {outputName("PrivateIPAddress", entry), Term::getAtt(instance, "PrivateIp"), "Private address"},
        {outputName("InstanceId", entry), Term::reference(instance), "Instance"},
        {outputName("LoadBalancerDNS", entry), Term::getAtt("LoadBalancer" + project, "DNSName"), "Balancer name"},
        {"ResourceId" + database, Term::reference("RDSpostgresInstance" + database), "Database " + database},
        {"ResourceId" + cache, Term::reference("ElastiCacheRedisCluster" + cache), "Cache " + cache},
    };
    return CloudFormationTemplate{"2010-09-09", "Stack of " + std::string(kProjectName), {keyName, password, bucket},
                                  std::move(r), std::move(outputs)};
}

// Registers fullStack under the name full-stack; each test calls build() for a fresh template.
const Tarvelo::CloudFormationTests::LintedTemplate kFullStack("full-stack", fullStack);

// The written text must parse to the same value jsonValue() gives, every logical id must be ASCII
// letters and digits, and the record types must match the expected set exactly.
TEST(FullStack, WritesEveryRecordKindAndReadsBack) {
    const CloudFormationTemplate stack = kFullStack.build();
    const JSONValue parsed = TarveloLib::parseJSON(stack.jsonText());
    ASSERT_TRUE(parsed.isObject());
    EXPECT_EQ(parsed, JSONValue(stack.jsonValue()));

    std::set<std::string> types;
    const JSONValue* resources = parsed.find("Resources");
    ASSERT_NE(resources, nullptr);
    for (const auto& [name, resource] : *resources->asObject()) {
        SCOPED_TRACE(name);
        for (char c : name)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << "logical id " << name;
        types.insert(*resource.find("Type")->asString());
    }
    const std::set<std::string> expected{
        "AWS::EC2::VPC", "AWS::EC2::Subnet", "AWS::EC2::InternetGateway", "AWS::EC2::VPCGatewayAttachment",
        "AWS::EC2::RouteTable", "AWS::EC2::Route", "AWS::EC2::SubnetRouteTableAssociation", "AWS::EC2::NetworkAcl",
        "AWS::EC2::NetworkAclEntry", "AWS::EC2::SubnetNetworkAclAssociation", "AWS::EC2::SecurityGroup",
        "AWS::EC2::EIP", "AWS::EC2::EIPAssociation", "AWS::EC2::Instance", "AWS::IAM::Role", "AWS::IAM::Policy",
        "AWS::IAM::InstanceProfile", "AWS::IAM::User", "AWS::ElasticLoadBalancingV2::LoadBalancer",
        "AWS::ElasticLoadBalancingV2::TargetGroup", "AWS::ElasticLoadBalancingV2::Listener",
        "AWS::AutoScaling::AutoScalingGroup", "AWS::AutoScaling::LaunchConfiguration", "AWS::RDS::DBInstance",
        "AWS::RDS::DBSubnetGroup", "AWS::ElastiCache::CacheCluster", "AWS::ElastiCache::SubnetGroup"};
    // Pins the literal's size, so a duplicated or dropped entry in the list is caught on its own.
    EXPECT_EQ(expected.size(), 27u);
    EXPECT_EQ(types, expected);

    const JSONValue* outputs = parsed.find("Outputs");
    ASSERT_NE(outputs, nullptr);
    // The four instance outputs use the lowercase token and the two resource ids the case-keeping
    // one.
    for (const char* key : {"IPAddresscafweb1", "PrivateIPAddresscafweb1", "InstanceIdcafweb1",
                            "LoadBalancerDNScafweb1", "ResourceIdBcherDB2", "ResourceIdSitzungsCache3"})
        EXPECT_NE(outputs->find(key), nullptr) << key;
}

TEST(FullStack, KeepsTextsAndEscapesControlCharacters) {
    const std::string text = kFullStack.build().jsonText();
    // Accents stay as UTF-8; the bell and the tab of the command are escaped.
    EXPECT_NE(text.find("Démo – café"), std::string::npos);
    EXPECT_NE(text.find(R"(printf 'café\\tbell:\u0007')"), std::string::npos);
    // No raw bell byte may remain anywhere in the text.
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    // The database password is a reference to a NoEcho parameter only.
    const JSONValue parsed = TarveloLib::parseJSON(text);
    // The logical id is RDSpostgresInstance plus the database token.
    const JSONValue* db = parsed.find("Resources")->find("RDSpostgresInstanceBcherDB2");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(*db->find("Properties")->find("MasterUserPassword"),
              TarveloLib::parseJSON(R"({"Ref":"RDSpostgresPasswordBcherDB2"})"));
    EXPECT_EQ(*parsed.find("Parameters")->find("RDSpostgresPasswordBcherDB2")->find("NoEcho"), JSONValue(true));
}

} // namespace
