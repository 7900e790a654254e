// Instances, their boot metadata and the UserData script.

#include "ResourceCases.h"

#include "cloudformation/CloudFormationModel.h"

#include "support/TestSupport.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::CloudFormation;
using Tarvelo::CloudFormationTests::make;
using Tarvelo::CloudFormationTests::ResourceCase;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using Term = CloudFormationTerminal;
using Config = Init::Config;

// The package address the script must hold when no setting is applied.
const char* const kDefaultPackage = "https://s3.amazonaws.com/cloudformation-examples/aws-cfn-bootstrap-latest.tar.gz";

// The script of a resource and configuration set, as its 20 parts.
std::string expectedScript(const std::string& resource, const std::string& set, const std::string& package) {
    // Parts 4 and 5 hold the package, part 13 the configuration set and parts 12 and 18 (counting
    // from 1) the resource name; the Ref objects for stack id and region stay JSON objects for
    // CloudFormation to fill in.
    JSONArray parts{
        "#!/bin/bash\n",
        "apt-get update \n",
        "apt-get -y install python-pip \n",
        JSONValue("pip install " + package + " \n"),
        JSONValue("pip install " + package + " --upgrade \n"),
        "cp /usr/local/init/ubuntu/cfn-hup /etc/init.d/cfn-hup \n",
        "chmod +x /etc/init.d/cfn-hup \n",
        "update-rc.d cfn-hup defaults \n",
        "service cfn-hup start \n",
        "/usr/local/bin/cfn-init -v --stack ",
        JSONObject{{"Ref", "AWS::StackId"}},
        JSONValue(" --resource " + resource),
        JSONValue(" --configsets " + set + " --region "),
        JSONObject{{"Ref", "AWS::Region"}},
        "\n",
        "/usr/local/bin/cfn-signal -e $? --stack ",
        JSONObject{{"Ref", "AWS::StackId"}},
        JSONValue(" --resource " + resource + " --region "),
        JSONObject{{"Ref", "AWS::Region"}},
        "\n",
    };
    // The parts go into Fn::Join with an empty separator inside Fn::Base64, and the result is
    // compared as JSON text, so spacing and key order must match character for character.
    return TarveloLib::jsonText(
        JSONObject{{"Fn::Base64", JSONObject{{"Fn::Join", JSONArray{JSONValue(""), JSONValue(parts)}}}}});
}

// An instance without tags, profile or network interfaces, passing the authentication list and
// boot metadata through unchanged.
EC2::Instance bareInstance(const std::string& name, std::optional<std::vector<Authentication::Properties>> auth,
                           std::optional<Init> init) {
    return EC2::Instance(name, Term::reference("KeyName"), {}, std::nullopt, Term::string("ami-1"),
                         Term::string("t2.nano"), {}, std::move(auth), std::move(init), "InstallAndRun");
}

TEST(BootstrapScript, HasTwentyPartsWithNameAndSetCharacterForCharacter) {
    struct Case {
        const char* name;
        const char* resource;
        const char* set;
    };
    const Case cases[] = {
        {"instance", "Iapi", "InstallAndRun"},
        {"launch configuration", "LaunchConfigapi", "InstallAndRun"},
        {"other set", "Iweb2", "Only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no setting applied, the script must equal the one built with kDefaultPackage.
        EXPECT_EQ(bootstrapUserData(c.resource, c.set).jsonText(), expectedScript(c.resource, c.set, kDefaultPackage));
    }
    // Two resources differ only in the parts that carry the name.
    const auto a = *bootstrapUserData("Ia", "S").jsonValue().find("Fn::Base64")->find("Fn::Join");
    const auto b = *bootstrapUserData("Ib", "S").jsonValue().find("Fn::Base64")->find("Fn::Join");
    const JSONArray& partsA = *(*a.asArray())[1].asArray();
    const JSONArray& partsB = *(*b.asArray())[1].asArray();
    ASSERT_EQ(partsA.size(), 20u);
    ASSERT_EQ(partsB.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i + 1);
        // Parts 12 and 18 embed the resource name and so must differ; every other part must be
        // equal.
        EXPECT_EQ(partsA[i] == partsB[i], i + 1 != 12 && i + 1 != 18);
    }
}

TEST(BootstrapScript, PackageAddressIsAPlainHttpsSetting) {
    struct Case {
        const char* name;
        const char* address;
        bool accepted;
    };
    const Case cases[] = {
        {"a mirror", "https://mirror.example.org/cfn/aws-cfn-bootstrap-latest.tar.gz", true},
        {"port, user and escapes", "https://user@mirror.example.org:8443/a%20b/pkg-1.4+x=y.tar.gz", true},
        {"plain http", "http://s3.amazonaws.com/cloudformation-examples/aws-cfn-bootstrap-latest.tar.gz", false},
        {"no host", "https:///cloudformation-examples/aws-cfn-bootstrap-latest.tar.gz", false},
        {"scheme only", "https://", false},
        {"empty", "", false},
        {"space splits the pip argument", "https://example.org/a b", false},
        {"command substitution", "https://example.org/$(reboot)", false},
        {"command separator", "https://example.org/x;rm -rf /", false},
        {"line break", "https://example.org/x\nreboot", false},
        {"quote", "https://example.org/x'y", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting holds this row's address for the current loop pass.
        TestSupport::ScopedSetting setting(kBootstrapPackageAddressSetting, c.address);
        if (c.accepted) {
            EXPECT_EQ(bootstrapPackageAddress(), c.address);
            // An accepted address appears as given in parts 4 and 5.
            EXPECT_EQ(bootstrapUserData("Ia", "S").jsonText(), expectedScript("Ia", "S", c.address));
        } else {
            try {
                (void)bareInstance("Ia", std::nullopt, std::nullopt).value();
                ADD_FAILURE() << "the script was written with " << c.address;
            } catch (const TarveloLib::TarveloError& error) {
                EXPECT_NE(error.message().find(kBootstrapPackageAddressSetting), std::string::npos);
            }
        }
    }
}

TEST(InstanceResource, WritesPropertiesAndMetadata) {
    const std::string script = expectedScript("Iapi", "InstallAndRun", kDefaultPackage);
    EC2::Instance::NetworkInterface interface{.deviceIndex = "0",
                                              .groupSet = {Term::reference("InstanceSecurityGroupapi")},
                                              .deleteOnTermination = true,
                                              .subnetId = Term::reference("PublicSubnet0"),
                                              .associatePublicIpAddress = false};
    // With every field set, Tags and the interface are written, the authentication entry keeps
    // only type and roleName, Init writes its Run configuration and then configSets, and the last
    // argument becomes DependsOn.
    const std::string full = R"({"Type":"AWS::EC2::Instance","Properties":{
        "Tags":[{"Key":"Name","Value":"api"}],"UserData":)" + script + R"(,
        "KeyName":{"Ref":"KeyName"},"ImageId":"ami-1","InstanceType":"t2.micro",
        "NetworkInterfaces":[{"DeviceIndex":"0","GroupSet":[{"Ref":"InstanceSecurityGroupapi"}],
          "DeleteOnTermination":true,"SubnetId":{"Ref":"PublicSubnet0"},"AssociatePublicIpAddress":false}],
        "IamInstanceProfile":{"Ref":"InstanceProfile"}},
      "Metadata":{"AWS::CloudFormation::Authentication":{"S3Access":{"type":"S3","roleName":{"Ref":"InstanceRole"}}},
        "AWS::CloudFormation::Init":{"Run":{},"configSets":{"InstallAndRun":["Run"]}}},
      "DependsOn":"AttachGateway"})";
    // Empty Tags and NetworkInterfaces are still written as arrays and Metadata as an empty
    // object, while IamInstanceProfile and DependsOn are absent.
    const std::string bare = R"({"Type":"AWS::EC2::Instance","Properties":{"Tags":[],"UserData":)" + script + R"(,
        "KeyName":{"Ref":"KeyName"},"ImageId":"ami-1","InstanceType":"t2.nano","NetworkInterfaces":[]},
      "Metadata":{}})";
    // An empty authentication vector, unlike nullopt, writes an empty Authentication object under
    // Metadata.
    const std::string emptyAuth = R"({"Type":"AWS::EC2::Instance","Properties":{"Tags":[],"UserData":)" + script +
                                  R"(,"KeyName":{"Ref":"KeyName"},"ImageId":"ami-1","InstanceType":"t2.nano",
        "NetworkInterfaces":[]},"Metadata":{"AWS::CloudFormation::Authentication":{}}})";
    // The expected texts are held as c_str pointers, so full, bare and emptyAuth must outlive this
    // array.
    const ResourceCase cases[] = {
        {"every field",
         make<EC2::Instance>(
             "Iapi", Term::reference("KeyName"), TextTags{{"Name", "api"}}, Term::reference("InstanceProfile"),
             Term::string("ami-1"), Term::string("t2.micro"), std::vector<EC2::Instance::NetworkInterface>{interface},
             std::vector<Authentication::Properties>{
                 Authentication::Properties("S3Access", "S3", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, Term::reference("InstanceRole"))},
             Init("AWS::CloudFormation::Init", {Config("Run", {}, {}, {}, {}, {}, {})},
                  {Init::ConfigSet("InstallAndRun", JSONArray{"Run"})}),
             "InstallAndRun", "AttachGateway"),
         full.c_str()},
        {"no tags, interfaces, profile, metadata or dependency",
         std::make_shared<EC2::Instance>(bareInstance("Iapi", std::nullopt, std::nullopt)), bare.c_str()},
        {"empty authentication list is written",
         std::make_shared<EC2::Instance>(
             bareInstance("Iapi", std::vector<Authentication::Properties>{}, std::nullopt)),
         emptyAuth.c_str()},
    };
    Tarvelo::CloudFormationTests::checkResourceCases(cases);
}

TEST(BootMetadata, WritesConfigurations) {
    struct Case {
        const char* name;
        Config config;
        const char* expected;
    };
    const Case cases[] = {
        {"all lists empty", Config("c", {}, {}, {}, {}, {}, {}), "{}"},
        {"packages under apt", Config("c", {"git", "curl"}, {}, {}, {}, {}, {}),
         R"({"packages":{"apt":{"git":[],"curl":[]}}})"},
        {"groups with and without gid", Config("c", {}, {{"web", 45}, {"ops", std::nullopt}}, {}, {}, {}, {}),
         R"({"groups":{"web":{"gid":45},"ops":{}}})"},
        {"users: bare and full",
         Config("c", {}, {}, {{"plain", {}, std::nullopt, "/home/plain"}, {"full", {"web", "ops"}, 501, "/srv"}}, {},
                {}, {}),
         R"({"users":{"plain":{"homeDir":"/home/plain"},"full":{"groups":["web","ops"],"uid":501,"homeDir":"/srv"}}})"},
        {"files: source wins over content, encoding only with content",
         Config("c", {}, {}, {},
                {{"/a", Term::string("https://x/a"), Term::string("ignored"), "base64", "g", "o", "000400", "S3"},
                 {"/b", std::nullopt, std::nullopt, "base64", "g", "o", "000664", std::nullopt},
                 {"/c", std::nullopt, Term::join({"x=", Term::region()}), "plain", "root", "root", "000644",
                  std::nullopt}},
                {}, {}),
         R"({"files":{
             "/a":{"group":"g","owner":"o","mode":"000400","source":"https://x/a","authentication":"S3"},
             "/b":{"group":"g","owner":"o","mode":"000664"},
             "/c":{"group":"root","owner":"root","mode":"000644",
                   "content":{"Fn::Join":["",["x=",{"Ref":"AWS::Region"}]]},"encoding":"plain"}}})"},
        {"commands: env only when given, ignoreErrors always",
         Config("c", {}, {}, {}, {},
                {{"01", "make\x01install", {}, std::nullopt, std::nullopt, false},
                 {"02", "run", {{"A", "1"}, {"B", "é"}}, "/srv", "test -d /srv", true}},
                {}),
         R"({"commands":{"01":{"command":"make\u0001install","ignoreErrors":false},
             "02":{"command":"run","env":{"A":"1","B":"é"},"cwd":"/srv","test":"test -d /srv",
                   "ignoreErrors":true}}})"},
        {"services under sysvinit: empty lists left out",
         Config("c", {}, {}, {}, {}, {},
                {{"empty", true, false, std::vector<std::string>{}, std::vector<std::string>{}, std::nullopt},
                 {"full", false, true, std::vector<std::string>{"/etc/x"}, std::vector<std::string>{"nginx"},
                  std::vector<std::string>{"01"}}}),
         R"({"services":{"sysvinit":{"empty":{"ensureRunning":true,"enabled":false},
             "full":{"ensureRunning":false,"enabled":true,"files":["/etc/x"],"packages":{"apt":["nginx"]},
                     "commands":["01"]}}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On a mismatch the actual configuration is printed as JSON text beside the failure.
        EXPECT_EQ(c.config.value(), TarveloLib::parseJSON(c.expected)) << TarveloLib::jsonText(c.config.value());
    }
}

TEST(BootMetadata, InitWritesConfigSetsLast) {
    struct Case {
        const char* name;
        Init init;
        const char* expected;
    };
    // Init writes configurations by name and configSets after them, so a later configuration with
    // the same name replaces an earlier one and a configuration named configSets is overwritten by
    // the sets; with no sets, configSets is still an empty object.
    const Case cases[] = {
        {"no sets gives an empty configSets", Init("I", {Config("a", {"git"}, {}, {}, {}, {}, {})}, {}),
         R"({"a":{"packages":{"apt":{"git":[]}}},"configSets":{}})"},
        {"later configuration of one name wins",
         Init("I", {Config("a", {"git"}, {}, {}, {}, {}, {}), Config("a", {}, {}, {}, {}, {}, {})}, {}),
         R"({"a":{},"configSets":{}})"},
        {"a configuration named configSets is replaced",
         Init("I", {Config("configSets", {"git"}, {}, {}, {}, {}, {})},
              {Init::ConfigSet("all", JSONArray{"configSets"}), Init::ConfigSet("none", JSONArray{})}),
         R"({"configSets":{"all":["configSets"],"none":[]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.init.value(), TarveloLib::parseJSON(c.expected));
    }
}

TEST(BootMetadata, AuthenticationEntries) {
    using Properties = Authentication::Properties;
    struct Case {
        const char* name;
        Properties entry;
        const char* expected;
    };
    // The entry name becomes its key in the Authentication object and is not written inside the
    // entry; absent fields are left out, while an empty buckets list is written as [].
    const Case cases[] = {
        {"name and type only", Properties("S3Access", "S3"), R"({"type":"S3"})"},
        {"every field, empty lists written",
         Properties("Basic", "basic", Term::string("AK"), Terminals{}, Term::reference("Pass"), Term::string("SK"),
                    Terminals{Term::string("https://x")}, Term::string("user"), Term::string("role")),
         R"({"type":"basic","accessKeyId":"AK","secretKey":"SK","buckets":[],"roleName":"role",
             "username":"user","password":{"Ref":"Pass"},"uris":["https://x"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.entry.value(), TarveloLib::parseJSON(c.expected));
    }
    // Two entries with distinct names give two keys, each holding the value its entry writes on
    // its own.
    Authentication both("AWS::CloudFormation::Authentication", {cases[0].entry, cases[1].entry});
    EXPECT_EQ(both.value().asObject()->size(), 2u);
    EXPECT_EQ(*both.value().find("S3Access"), TarveloLib::parseJSON(R"({"type":"S3"})"));
}

} // namespace
