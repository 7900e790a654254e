// The "aws-data" catalogue's shapes, the wrappers' getters and the pure
// helpers of the client.
#include "aws/AWSClient.h"
#include "platform/ErrorSentence.h"

#include "TarveloLib/JSONReader.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <optional>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

JSONObject object(const std::string& text) {
    JSONValue value = TarveloLib::parseJSON(text);
    return *value.asObject();
}

} // namespace

TEST(AWSDataTest, BuiltInCatalogueHasEveryKeyInItsShape) {
    JSONObject data = AWS::builtInAWSData();
    ASSERT_FALSE(data.empty());
    std::vector<std::string> regions = AWS::regionNamesOf(data);
    EXPECT_THAT(regions, ::testing::Contains("us-east-1"));
    EXPECT_THAT(regions, ::testing::Contains("us-west-2"));
    EXPECT_THAT(AWS::instanceTypesOf(data), ::testing::Contains("t2.micro"));
    std::vector<std::string> kinds;
    for (const JSONObject& resource : AWS::cloudFormationResourcesOf(data)) {
        kinds.push_back(AWSTypes::textEntry(resource, "type"));
        EXPECT_FALSE(AWSTypes::textEntry(resource, "name").empty());
        EXPECT_FALSE(AWSTypes::textEntry(resource, "icon").empty());
    }
    EXPECT_THAT(kinds, ElementsAre("elastiCacheRedis", "rdsPostgres", "rdsMySQL"));
    // No machine image is known to ship: the table is there, empty.
    ASSERT_NE(data.find("amiMapping"), nullptr);
    EXPECT_TRUE(AWS::amiMappingOf(data).empty());
}

TEST(AWSDataTest, CatalogueTablesAreAllOrNothing) {
    struct Case {
        const char* name;
        const char* json;
        size_t regions, toolchainsOfUsEast1, instanceTypes, resources;
    };
    const std::vector<Case> cases = {
        {"all well",
         R"({"amiMapping": {"us-east-1": {"3.1": {"imageId": "ami-1"}, "4.2.1": {"imageId": "ami-2"}},
                            "eu-west-1": {"3.1": {"imageId": "ami-3"}}},
             "instanceTypes": ["t2.micro", "t2.small"],
             "cf-resources": [{"type": "rdsMySQL", "name": "MySQL", "icon": "mysql"}]})",
         2, 2, 2, 1},
        {"number deep in the image table",
         R"({"amiMapping": {"us-east-1": {"3.1": {"imageId": "ami-1"}}, "eu-west-1": {"3.1": {"imageId": 7}}}})", 0,
         0, 0, 0},
        {"toolchain entry not an object", R"({"amiMapping": {"us-east-1": {"3.1": "ami-1"}}})", 0, 0, 0, 0},
        {"region entry not an object", R"({"amiMapping": {"us-east-1": []}})", 0, 0, 0, 0},
        {"number among the instance types", R"({"instanceTypes": ["t2.micro", 3, "t2.small"]})", 0, 0, 0, 0},
        {"instance types not a list", R"({"instanceTypes": "t2.micro"})", 0, 0, 0, 0},
        {"text among the resources", R"({"cf-resources": [{"type": "rdsMySQL"}, "redis"]})", 0, 0, 0, 0},
        {"nothing at all", "{}", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONObject data = object(c.json);
        AWS::AMIMapping mapping = AWS::amiMappingOf(data);
        EXPECT_EQ(mapping.size(), c.regions);
        EXPECT_EQ(mapping.count("us-east-1") ? mapping["us-east-1"].size() : 0, c.toolchainsOfUsEast1);
        EXPECT_EQ(AWS::instanceTypesOf(data).size(), c.instanceTypes);
        EXPECT_EQ(AWS::cloudFormationResourcesOf(data).size(), c.resources);
    }
    EXPECT_EQ(AWS::amiMappingOf(object(cases[0].json))["us-east-1"]["4.2.1"]["imageId"], "ami-2");
}

TEST(AWSDataTest, SupportFolderFileReplacesWholeKeysOfTheBuiltInOne) {
    JSONObject builtIn = object(R"({"instanceTypes": ["a"], "amiMapping": {}, "availabilityZones": [{"name": "x"}]})");
    JSONObject overrides = object(R"({"amiMapping": {"us-east-1": {"3.1": {"imageId": "ami-9"}}}})");
    JSONObject merged = AWS::mergedAWSData(builtIn, overrides);
    EXPECT_THAT(AWS::instanceTypesOf(merged), ElementsAre("a"));
    EXPECT_THAT(AWS::regionNamesOf(merged), ElementsAre("x"));
    EXPECT_EQ(AWS::amiMappingOf(merged)["us-east-1"]["3.1"]["imageId"], "ami-9");
}

TEST(AWSDataTest, MissingImageIsNamedWithWhereToConfigureIt) {
    EXPECT_EQ(AWS::imageId("nowhere-1", "9.9"), std::nullopt);
    std::string message = AWS::noImageMessage("eu-west-1", "4.2.1");
    EXPECT_THAT(message, HasSubstr("eu-west-1"));
    EXPECT_THAT(message, HasSubstr("4.2.1"));
    EXPECT_THAT(message, HasSubstr("aws-data.json"));
}

TEST(AWSWrappersTest, GettersGiveTheirDefaultForMissingKeysAndOtherTypes) {
    struct Case {
        const char* name;
        const char* json;
        std::string instanceId, instanceName, publicIp, imageDisplay;
    };
    const std::vector<Case> cases = {
        {"all texts", R"({"InstanceId": "i-1", "InstanceName": "web", "PublicIpAddress": "1.2.3.4",
                           "ImageId": "ami-1", "Name": "Swift"})",
         "i-1", "web", "1.2.3.4", "Swift (ami-1)"},
        {"placeholder id", R"({"InstanceId": "No ID", "ImageId": "ami-1"})", "", "", "", "ami-1"},
        {"other types", R"({"InstanceId": 5, "InstanceName": null, "PublicIpAddress": [], "ImageId": "ami-2",
                             "Name": 3})",
         "", "", "", "ami-2"},
        {"empty", "{}", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONObject map = object(c.json);
        AWS::EC2Instance instance(map);
        EXPECT_EQ(instance.instanceId(), c.instanceId);
        EXPECT_EQ(instance.instanceName(), c.instanceName);
        EXPECT_EQ(instance.publicIpAddress(), c.publicIp);
        EXPECT_EQ(AWS::EC2Image(map).displayName(), c.imageDisplay);
        EXPECT_FALSE(instance.selected);
    }
    JSONObject network = object(R"({"CidrBlock": "10.0.0.0/16", "VpcId": "vpc-1", "SubnetId": "subnet-1",
        "PublicIp": "5.6.7.8", "AllocationId": "eipalloc-1", "InternetGatewayId": "igw-1", "RouteTableId": "rtb-1",
        "NetworkAclId": "acl-1", "ZoneName": "us-east-1a", "KeyName": "mine", "GroupName": "default",
        "GroupId": "sg-1"})");
    EXPECT_EQ(AWS::EC2VPC(network).cidrBlock(), "10.0.0.0/16");
    EXPECT_EQ(AWS::EC2VPC(network).vpcId(), "vpc-1");
    EXPECT_EQ(AWS::EC2Subnet(network).subnetId(), "subnet-1");
    EXPECT_EQ(AWS::EC2Subnet(network).cidrBlock(), "10.0.0.0/16");
    EXPECT_EQ(AWS::EC2ElasticIP(network).publicIp(), "5.6.7.8");
    EXPECT_EQ(AWS::EC2ElasticIP(network).allocationId(), "eipalloc-1");
    EXPECT_EQ(AWS::EC2InternetGateway(network).internetGatewayId(), "igw-1");
    EXPECT_EQ(AWS::EC2RouteTable(network).routeTableId(), "rtb-1");
    EXPECT_EQ(AWS::EC2NetworkAcl(network).networkAclId(), "acl-1");
    EXPECT_EQ(AWS::EC2AvailabilityZone(network).zoneName(), "us-east-1a");
    EXPECT_EQ(AWS::EC2KeyPair(network).keyName(), "mine");
    EXPECT_EQ(AWS::EC2SecurityGroup(network).groupName(), "default");
    EXPECT_EQ(AWS::EC2SecurityGroup(JSONObject{}).groupName(), "");
    EXPECT_EQ(AWS::EC2VPC(JSONObject{}).cidrBlock(), "");
}

TEST(AWSWrappersTest, AutoScalingSettingsHaveTheirDefaults) {
    struct Case {
        const char* name;
        const char* json;
        bool enabled;
        std::int64_t minSize, maxSize;
    };
    const std::vector<Case> cases = {
        {"given", R"({"Enabled": true, "MinSize": 2, "MaxSize": 4})", true, 2, 4},
        {"empty", "{}", false, 1, 10},
        {"other types", R"({"Enabled": "yes", "MinSize": "2", "MaxSize": 4.5})", false, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONObject settings = object(c.json);
        EXPECT_EQ(AWSTypes::autoScalingEnabled(settings), c.enabled);
        EXPECT_EQ(AWSTypes::autoScalingMinSize(settings), c.minSize);
        EXPECT_EQ(AWSTypes::autoScalingMaxSize(settings), c.maxSize);
    }
    EXPECT_TRUE(AWS::EC2Instance(object(R"({"AutoScaling": {"Enabled": true}})")).autoScalingIsEnabled());
    EXPECT_FALSE(AWS::EC2Instance(object(R"({"AutoScaling": true})")).autoScalingIsEnabled());
}

TEST(AWSWrappersTest, InstanceEqualityIsSymmetric) {
    struct Case {
        const char* name;
        const char* left;
        const char* right;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"same keys and values, other order", R"({"InstanceId": "i-1", "State": {"Name": "running"}})",
         R"({"State": {"Name": "running"}, "InstanceId": "i-1"})", true},
        {"states differ", R"({"InstanceId": "i-1", "State": {"Name": "running"}})",
         R"({"InstanceId": "i-1", "State": {"Name": "stopped"}})", false},
        {"left has fewer keys", R"({"InstanceId": "i-1"})", R"({"InstanceId": "i-1", "InstanceName": "web"})", false},
        {"empty against anything", "{}", R"({"InstanceId": "i-1"})", false},
        {"number against its text", R"({"Count": 1})", R"({"Count": "1"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AWS::EC2Instance left(object(c.left));
        AWS::EC2Instance right(object(c.right));
        EXPECT_EQ(left == right, c.equal);
        EXPECT_EQ(right == left, c.equal);
    }
    AWS::EC2Instance chosen(object(R"({"InstanceId": "i-1"})"));
    chosen.selected = true;
    EXPECT_EQ(chosen, AWS::EC2Instance(object(R"({"InstanceId": "i-1"})")));
}

TEST(AWSToolTextTest, VersionIsTheAwsCliTokenWhereverItStands) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::string> version;
    };
    const std::vector<Case> cases = {
        {"version 1 line", "aws-cli/1.45.11 Python/3.11.7 Linux/6.1 botocore/1.43.11\n", "1.45.11"},
        {"version 2 line", "aws-cli/2.9.19 Python/3.11.2 Linux/6.1 source/x86_64.debian.12 prompt/off\n", "2.9.19"},
        {"after a notice", "bash: some notice\naws-cli/1.11.118 Python/2.7\n", "1.11.118"},
        {"two parts", "aws-cli/1.16 Python/2.7", "1.16"},
        {"no token", "Python/3.11.7 Linux/6.1\n", std::nullopt},
        {"token glued to a word", "xaws-cli/1.2.3", std::nullopt},
        {"token without a version", "aws-cli/ Python/3", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AWS::versionInToolOutput(c.output), c.version);
    }
}

TEST(AWSToolTextTest, DeploymentErrorPrintsItsTypeAndMessage) {
    AWS::DeploymentError error("No stack \"web\" found");
    EXPECT_EQ(error.msg(), "No stack \"web\" found");
    EXPECT_STREQ(error.what(), "DeploymentError(msg: \"No stack \\\"web\\\" found\")");
    // People read the message, and so does the log: the printed form is internal.
    EXPECT_EQ(errorSentence(std::make_exception_ptr(error)), "No stack \"web\" found");
    EXPECT_EQ(errorDetails(std::make_exception_ptr(error)), "No stack \"web\" found");
    AWS client;
    EXPECT_EQ(client.aclCounter, 200);
    EXPECT_TRUE(client.aclPorts.empty());
}

TEST(AWSToolTextTest, PrivateKeysAreToldFromPublicOnes) {
    // The first lines of the bodies of one throw-away 1024-bit RSA key
    // (made with openssl for this test) in its four PEM forms.
    const std::string privatePKCS1Body =
        "MIICXQIBAAKBgQDa8MrUKuCQ1bgGH2WBwKvXkOorY5qUElVntp/fxWXcFPHLiFHp\n"
        "wWTB5Msew37UmhFFwy3OW94Gt4GubQ395SbMKVHTm2lvkxC92WAjQ3Z505anTH9o\n";
    const std::string privatePKCS8Body =
        "MIICdwIBADANBgkqhkiG9w0BAQEFAASCAmEwggJdAgEAAoGBANrwytQq4JDVuAYf\n"
        "ZYHAq9eQ6itjmpQSVWe2n9/FZdwU8cuIUenBZMHkyx7DftSaEUXDLc5b3ga3ga5t\n";
    const std::string publicSPKIBody =
        "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDa8MrUKuCQ1bgGH2WBwKvXkOor\n"
        "Y5qUElVntp/fxWXcFPHLiFHpwWTB5Msew37UmhFFwy3OW94Gt4GubQ395SbMKVHT\n";
    const std::string publicPKCS1Body =
        "MIGJAoGBANrwytQq4JDVuAYfZYHAq9eQ6itjmpQSVWe2n9/FZdwU8cuIUenBZMHk\n"
        "yx7DftSaEUXDLc5b3ga3ga5tDf3lJswpUdObaW+TEL3ZYCNDdnnTlqdMf2gaolw2\n";
    struct Case {
        const char* name;
        std::string material;
        bool isPrivate;
    };
    const std::vector<Case> cases = {
        {"PEM private block", "-----BEGIN RSA PRIVATE KEY-----\n" + privatePKCS1Body + "-----END RSA PRIVATE KEY-----\n",
         true},
        {"OpenSSH private block", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n", true},
        {"bare PKCS#1 private body", privatePKCS1Body, true},
        {"bare PKCS#8 private body", privatePKCS8Body, true},
        {"bare OpenSSH private body", "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW", true},
        {"public key body", publicSPKIBody, false},
        {"RSA public key body", publicPKCS1Body, false},
        {"OpenSSH public line", "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 me@host", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AWS::holdsPrivateKey(c.material), c.isPrivate);
    }
}

// A damaged "aws-data.json" never empties the built-in catalogue: a key that
// cannot be used keeps its built-in value, a file that cannot be used leaves
// the built-in catalogue, and one sentence names the file, the keys and why.
TEST(AWSDataTest, DamagedCatalogueFilesKeepTheBuiltInValuesAndAreNamed) {
    const JSONObject builtIn = AWS::builtInAWSData();
    const size_t types = AWS::instanceTypesOf(builtIn).size();
    const size_t regions = AWS::regionNamesOf(builtIn).size();
    ASSERT_GT(types, 1u);
    ASSERT_GT(regions, 1u);
    struct Case {
        const char* name;
        std::optional<std::string> text; // none: no file
        size_t types;
        size_t regions;
        std::vector<std::string> problem; // texts of the message; empty: no message
    };
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<Case> cases = {
        {"no file", std::nullopt, types, regions, {}},
        {"a good key after a byte-order mark", bom + R"({"instanceTypes": ["t9.small"]})", 1, regions, {}},
        {"a key the application does not read", R"({"notes": 5})", types, regions, {}},
        {"types of another kind", R"({"instanceTypes": 5})", types, regions,
         {"\"instanceTypes\": it is not a list of texts", "could not be used in full"}},
        {"a number among the types", R"({"instanceTypes": ["t2.micro", 1]})", types, regions,
         {"\"instanceTypes\""}},
        {"regions of another kind", R"({"availabilityZones": {"name": "x"}})", types, regions,
         {"\"availabilityZones\""}},
        {"an empty region list", R"({"availabilityZones": []})", types, regions, {"the list is empty"}},
        {"a region without a name", R"({"availabilityZones": [{"name": "eu-west-1"}, {"id": 1}]})", types, regions,
         {"\"availabilityZones\""}},
        {"images of another shape", R"({"amiMapping": {"us-east-1": 5}})", types, regions, {"\"amiMapping\""}},
        {"two bad keys, one good", R"({"instanceTypes": {}, "availabilityZones": 1, "cf-resources": [{"type": "rdsMySQL"}]})",
         types, regions, {"\"instanceTypes\"", "\"availabilityZones\"", "values of those keys"}},
        {"not JSON", "{\"instanceTypes\": [", types, regions, {"not valid JSON", "built-in catalogue"}},
        {"a list, not an object", R"(["t2.micro"])", types, regions, {"does not hold a JSON object"}},
    };
    TestSupport::TemporaryFolder folder;
    const std::string path = folder.file("aws-data.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        if (c.text)
            TestSupport::writeFile(path, *c.text);
        std::string problem;
        const JSONObject data = AWS::awsDataWithFile(builtIn, path, problem);
        EXPECT_EQ(AWS::instanceTypesOf(data).size(), c.types);
        EXPECT_EQ(AWS::regionNamesOf(data).size(), c.regions);
        EXPECT_EQ(AWS::cloudFormationResourcesOf(data).empty(), AWS::cloudFormationResourcesOf(builtIn).empty());
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "");
            continue;
        }
        EXPECT_THAT(problem, HasSubstr(path));
        for (const std::string& text : c.problem)
            EXPECT_THAT(problem, HasSubstr(text));
    }

    // A FIFO is refused at once, without waiting for a writer.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string problem;
    EXPECT_TRUE(TestSupport::returnsDespiteFifo(path, [&] { AWS::awsDataWithFile(builtIn, path, problem); }));
    EXPECT_THAT(problem, HasSubstr("not a regular file"));
}
