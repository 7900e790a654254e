// The AWS client with the real `aws` tool against moto_server on loopback,
// in a private network namespace. Skipped, saying why, where moto or the
// tool is missing or the namespace cannot be made.
#include "AWSTestSupport.h"
#include "support/MotoServer.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/TarveloError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

using namespace Tarvelo;
using namespace Tarvelo::AWSTestSupport;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TarveloLib::TarveloError;
using TestSupport::MotoServer;
using TestSupport::TemporaryFolder;
using TestSupport::TestHome;
using TestSupport::writeFile;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

const std::string kRegion = "us-east-1";
const AWS::EC2Credential kMoto = credentialNamed("moto");

// A name no other test of this run uses.
std::string unique(const std::string& stem) {
    static std::atomic<int> counter{0};
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

struct AWSMotoTest : ::testing::Test {
    TestHome home;
    TestSupport::ScopedManualMainQueue mainQueue;

    void SetUp() override {
        if (std::string reason = MotoServer::unavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
        MotoServer::shared().prepareHome(home);
    }
    // The tool's JSON answer to a command of the test's own.
    JSONValue ask(std::vector<std::string> words, const std::string& region = kRegion) {
        return TarveloLib::parseJSON(AWS::runTool(AWS::callArguments(std::move(words), kMoto, region)));
    }
};

std::vector<std::string> texts(const JSONValue& list, const char* key) {
    std::vector<std::string> result;
    if (const auto* array = list.asArray())
        for (const JSONValue& element : *array)
            if (const JSONValue* value = element.find(key); value != nullptr && value->isString())
                result.push_back(*value->asString());
    return result;
}

} // namespace

TEST_F(AWSMotoTest, RealToolIsFoundAndCurrent) {
    AWS::ToolCheck check = AWS::checkAWSTools();
    EXPECT_EQ(check.state, AWS::ToolCheck::State::current);
    EXPECT_EQ(check.path, MotoServer::toolsFolder() + "/aws");
    EXPECT_FALSE(check.version.empty());
}

TEST_F(AWSMotoTest, NetworkQueriesOfTheDefaultVPC) {
    auto vpcs = AWS::describeVPCs(kRegion, kMoto);
    ASSERT_TRUE(vpcs) << vpcs.errorText();
    ASSERT_FALSE(vpcs.value.empty());
    const std::string vpcId = vpcs.value[0].vpcId();
    EXPECT_FALSE(vpcs.value[0].cidrBlock().empty());

    struct Case {
        const char* name;
        std::function<std::pair<size_t, std::string>()> query;  // count, first id
        bool some;
    };
    const std::vector<Case> cases = {
        {"one VPC by id", [&] { auto r = AWS::describeVPCs(kRegion, kMoto, vpcId); return std::pair(r.value.size(), r.value.empty() ? "" : r.value[0].vpcId()); }, true},
        {"subnets of the VPC", [&] { auto r = AWS::describeSubnets(kRegion, kMoto, vpcId); return std::pair(r.value.size(), r.value.empty() ? "" : r.value[0].subnetId()); }, true},
        {"route tables", [&] { auto r = AWS::describeRouteTables(kRegion, kMoto, vpcId); return std::pair(r.value.size(), r.value.empty() ? "" : r.value[0].routeTableId()); }, true},
        {"network ACLs", [&] { auto r = AWS::describeNetworkAcls(kRegion, kMoto, vpcId); return std::pair(r.value.size(), r.value.empty() ? "" : r.value[0].networkAclId()); }, true},
        {"zones", [&] { auto r = AWS::describeAvailabilityZones(kRegion, kMoto); return std::pair(r.value.size(), r.value.empty() ? "" : r.value[0].zoneName()); }, true},
        {"security groups", [&] { auto r = AWS::describeSecurityGroups(kRegion, kMoto); return std::pair(r.value.size(), r.value.empty() ? "" : r.value[0].groupName()); }, true},
        // moto's default VPC has no internet gateway.
        {"gateways of the default VPC", [&] { auto r = AWS::describeInternetGateways(kRegion, kMoto, vpcId); return std::pair(r.value.size(), std::string()); }, false},
        {"an empty VPC id is refused by the tool", [&] { auto r = AWS::describeVPCs(kRegion, kMoto, ""); EXPECT_FALSE(r); return std::pair(r.value.size(), std::string()); }, false},
        {"unknown profile", [&] { auto r = AWS::describeVPCs(kRegion, credentialNamed("nobody")); EXPECT_FALSE(r); return std::pair(r.value.size(), std::string()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [count, first] = c.query();
        EXPECT_EQ(count > 0, c.some);
        if (c.some) {
            EXPECT_FALSE(first.empty());
        }
    }
    std::string zone = AWS::describeAvailabilityZones(kRegion, kMoto).value[0].zoneName();
    EXPECT_EQ(zone.rfind(kRegion, 0), 0u) << zone;

    // An address of the VPC domain is listed with its allocation.
    JSONValue allocated = ask({"ec2", "allocate-address", "--domain", "vpc"});
    auto addresses = AWS::describeAddresses(kRegion, kMoto);
    ASSERT_TRUE(addresses) << addresses.errorText();
    std::vector<std::string> ips;
    for (const auto& address : addresses.value) {
        ips.push_back(address.publicIp());
        EXPECT_FALSE(address.allocationId().empty());
    }
    EXPECT_THAT(ips, Contains(AWSTypes::textEntry(*allocated.asObject(), "PublicIp")));
}

TEST_F(AWSMotoTest, InstancesAreLaunchedTaggedNamedListedAndAwaited) {
    auto images = AWS::describeImages(kRegion, kMoto, "Name=architecture,Values=x86_64");
    ASSERT_TRUE(images) << images.errorText();
    ASSERT_FALSE(images.value.empty());
    AWS::EC2Image image = images.value[0];
    auto subnets = AWS::describeSubnets(kRegion, kMoto);
    ASSERT_FALSE(subnets.value.empty());
    std::string groupId = AWS::describeSecurityGroups(kRegion, kMoto).value.at(0).groupId();

    // The dry run is refused with the words the CloudFormation editor looks for.
    try {
        AWS::runInstances(kRegion, kMoto, image, "t2.micro", subnets.value[0].subnetId(), 1, {groupId}, std::nullopt,
                          true);
        ADD_FAILURE() << "the dry run launched";
    } catch (const TarveloError& error) {
        EXPECT_EQ(error.code(), 255);
        EXPECT_THAT(error.message(), HasSubstr("DryRunOperation"));
    }

    auto launched = AWS::runInstances(kRegion, kMoto, image, "t2.micro", subnets.value[0].subnetId(), 2, {groupId},
                                      std::nullopt, false);
    ASSERT_EQ(launched.size(), 2u);
    std::vector<std::string> ids = {launched[0].instanceId(), launched[1].instanceId()};
    AWS::createTags(kRegion, kMoto, ids, AWS::applicationTagKey, "1");
    AWS::createTags(kRegion, kMoto, {ids[0]}, "Name", "web, one=x");
    AWS::waitInstanceRunning(kRegion, kMoto, launched);

    auto listed = AWS::describeInstances(kRegion, kMoto, std::string(AWS::applicationTagKey));
    ASSERT_TRUE(listed) << listed.errorText();
    std::map<std::string, std::string> names;
    for (const auto& instance : listed.value)
        names[instance.instanceId()] = instance.instanceName();
    EXPECT_EQ(names[ids[0]], "web, one=x");
    ASSERT_TRUE(names.count(ids[1]));
    EXPECT_EQ(names[ids[1]], "");

    // The deployment's chosen instances, through its settings snapshot.
    JSONObject settings{{"credential", "moto"}, {"region", kRegion},
                        {"instances", TarveloLib::JSONArray{ids[1], "i-00000000"}}};
    auto chosen = AWS::instances(settings);
    ASSERT_TRUE(chosen) << chosen.errorText();
    ASSERT_EQ(chosen.value.size(), 1u);
    EXPECT_EQ(chosen.value[0].instanceId(), ids[1]);
    EXPECT_TRUE(chosen.value[0].waitUntilReady(kRegion, kMoto));
}

TEST_F(AWSMotoTest, KeyPairsAreCreatedAndImported) {
    std::string created = unique("made");
    ::testing::internal::CaptureStdout();
    auto material = AWS::createKeyPair(kRegion, kMoto, created);
    std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(material);
    EXPECT_THAT(*material, HasSubstr("PRIVATE KEY"));
    EXPECT_THAT(printed, Not(HasSubstr("PRIVATE KEY")));

    TemporaryFolder keys{"tarvelo-keys"};
    ASSERT_EQ(std::system(("ssh-keygen -q -t rsa -b 2048 -N '' -C 'me@host' -f '" + keys.file("k") + "'").c_str()), 0);
    std::string publicLine = TestSupport::readFile(keys.file("k.pub"));
    std::string imported = unique("imported key");
    AWS::importKeyPair(kRegion, kMoto, imported, publicLine);
    EXPECT_THROW(AWS::importKeyPair(kRegion, kMoto, unique("private"), TestSupport::readFile(keys.file("k"))),
                 TarveloError);

    std::vector<std::string> names;
    for (const auto& pair : AWS::describeKeyPairs(kRegion, kMoto).value)
        names.push_back(pair.keyName());
    EXPECT_THAT(names, Contains(created));
    EXPECT_THAT(names, Contains(imported));
    EXPECT_THAT(names, Not(Contains(HasSubstr("private"))));
}

TEST_F(AWSMotoTest, BucketsUploadsAndStacks) {
    const std::string bucket = unique("tarvelo-bucket");
    auto listener = std::make_shared<TaskListener>();
    const std::string task = "Deploy " + bucket;
    ASSERT_TRUE(BackgroundTask::begin(listener, task));
    const std::string prefix = BackgroundTask::defaultPrefix;

    ASSERT_TRUE(AWS::makeBucket(kRegion, kMoto, bucket, task, prefix, true).value);
    auto buckets = AWS::listBuckets(kRegion, kMoto, task, prefix);
    ASSERT_TRUE(buckets) << buckets.errorText();
    EXPECT_THAT(buckets.value, Contains(bucket));

    TemporaryFolder files{"tarvelo-upload"};
    const std::string templateText = R"({
      "AWSTemplateFormatVersion": "2010-09-09",
      "Parameters": {"KeyName": {"Type": "String"}},
      "Resources": {"Queue": {"Type": "AWS::SQS::Queue"}},
      "Outputs": {"Key": {"Value": {"Ref": "KeyName"}}}})";
    writeFile(files.file("my template.json"), templateText);
    writeFile(files.file("build/app"), "binary");
    writeFile(files.file("build/.DS_Store"), "x");
    writeFile(files.file("build/sub/.DS_Store"), "x");
    writeFile(files.file("build/sub/lib.so"), "lib");
    ASSERT_TRUE(AWS::copyToS3(kRegion, kMoto, files.file("my template.json"), bucket + "/stack one/template.json",
                              task, prefix));
    ASSERT_TRUE(AWS::syncToS3(kRegion, kMoto, files.file("build"), bucket + "/products", task, prefix));
    std::string listing = AWS::runTool(AWS::callArguments({"s3", "ls", "--recursive", "s3://" + bucket}, kMoto, kRegion));
    EXPECT_THAT(listing, HasSubstr("stack one/template.json"));
    EXPECT_THAT(listing, HasSubstr("products/app"));
    EXPECT_THAT(listing, HasSubstr("products/sub/lib.so"));
    EXPECT_THAT(listing, Not(HasSubstr(".DS_Store")));

    // A parameter value with a blank and a comma stays one value.
    const std::string stack = unique("stack");
    const std::string url = "https://" + bucket + ".s3.amazonaws.com/stack one/template.json";
    auto created = AWS::createStack(kRegion, kMoto, stack, url, {{"KeyName", "my key, with comma"}}, task, prefix);
    ASSERT_TRUE(created) << created.errorText();
    EXPECT_THAT(created.value.stackId, HasSubstr(stack));
    EXPECT_FALSE(created.value.unchanged);

    auto described = AWS::describeStack(kRegion, kMoto, stack);
    ASSERT_TRUE(described.value) << described.errorText();
    EXPECT_EQ(AWSTypes::textEntry(*described.value, "StackId"), created.value.stackId);
    const JSONValue* outputs = described.value->find("Outputs");
    ASSERT_NE(outputs, nullptr);
    EXPECT_THAT(texts(*outputs, "OutputValue"), ElementsAre("my key, with comma"));

    auto unchanged = AWS::updateStack(kRegion, kMoto, stack, url, {{"KeyName", "my key, with comma"}}, task, prefix);
    EXPECT_TRUE(unchanged) << unchanged.errorText();
    EXPECT_TRUE(unchanged.value.unchanged);

    auto body = AWS::getTemplate(kRegion, kMoto, stack);
    ASSERT_TRUE(body.value);
    JSONValue parsed = TarveloLib::parseJSON(*body.value);
    ASSERT_NE(parsed.find("TemplateBody"), nullptr);

    EXPECT_TRUE(AWS::deleteStack(kRegion, kMoto, stack).value);
    EXPECT_FALSE(AWS::getTemplate(kRegion, kMoto, unique("never-made")).value);
    EXPECT_FALSE(AWS::describeStack(kRegion, kMoto, unique("never-made")).value);

    // A copy to a bucket that does not exist ends the task.
    auto missing = AWS::copyToS3(kRegion, kMoto, files.file("build/app"), unique("no-bucket") + "/app", task, prefix);
    EXPECT_FALSE(missing);
    TestSupport::drainMainQueue();
    ASSERT_TRUE(listener->result());
    EXPECT_TRUE(listener->result()->isFailure());
    EXPECT_THAT(listener->output(), HasSubstr("upload:"));
}

// The aws tool loads a value beginning with "file://" or "fileb://" from
// that file (one beginning with "http://" or "https://" from that address)
// and sends what it read: a key pair's name so would send the
// file (here a stand-in for a private key) to AWS. Such a name is refused;
// one that merely holds the words, or spells them otherwise, is a name.
TEST_F(AWSMotoTest, KeyPairNamesAreNeverReadAsFilesToLoad) {
    TemporaryFolder files{"tarvelo-loaded"};
    const std::string secret = "not-a-name-" + unique("secret");
    writeFile(files.file("id_rsa"), secret);
    struct Case {
        const char* name;
        std::string keyName;
        bool refused;
    };
    const Case cases[] = {
        {"plain name (control)", unique("plain"), false},
        {"the words inside a name (control)", unique("my file://") + files.file("id_rsa"), false},
        {"upper case (control: the tool looks for lower case)", "FILE://" + files.file("id_rsa") + unique(""), false},
        {"file://", "file://" + files.file("id_rsa"), true},
        {"fileb://", "fileb://" + files.file("id_rsa"), true},
        // The tool would fetch the address (nothing answers here) and send
        // the answer.
        {"https://", "https://127.0.0.1:9/" + unique("k"), true},
        {"http://", "http://127.0.0.1:9/" + unique("k"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        std::string sentence;
        try {
            AWS::createKeyPair(kRegion, kMoto, c.keyName);
        } catch (const std::exception& error) {
            sentence = error.what();
        }
        ::testing::internal::GetCapturedStdout();
        std::vector<std::string> names;
        for (const auto& pair : AWS::describeKeyPairs(kRegion, kMoto).value)
            names.push_back(pair.keyName());
        EXPECT_THAT(names, Not(Contains(secret))) << "the file's content went to AWS";
        if (c.refused) {
            EXPECT_THAT(sentence, HasSubstr("was not made"));
            EXPECT_THAT(names, Not(Contains(c.keyName)));
        } else {
            EXPECT_EQ(sentence, "");
            EXPECT_THAT(names, Contains(c.keyName));
        }
    }
}

// A stack's parameters (a database password among them) and a secure
// parameter travel in a private file that the tool reads by a "file://"
// argument. The tool expands "~" and "$NAME" in that argument, so a
// temporary folder whose path holds "$" must not make it read another file.
TEST_F(AWSMotoTest, ParameterFilesAreReadWhateverTheTemporaryFolderIsCalled) {
    struct Case {
        const char* name;
        const char* folder;  // made in a fresh folder, then TMPDIR
    };
    const Case cases[] = {
        {"plain folder (control)", "tmp"},
        {"a space and quotes (control)", "my \"tmp\" 'x'"},
        {"$HOME in the folder's name", "t$HOME"},
        {"${HOME} in the folder's name", "t${HOME}x"},
        {"$ of a variable that is not set (control)", "t$NOT_SET_ANYWHERE"},
    };
    const std::string bucket = unique("tarvelo-params");
    auto listener = std::make_shared<TaskListener>();
    const std::string task = "Deploy " + bucket;
    ASSERT_TRUE(BackgroundTask::begin(listener, task));
    const std::string prefix = BackgroundTask::defaultPrefix;
    ASSERT_TRUE(AWS::makeBucket(kRegion, kMoto, bucket, task, prefix, true).value);
    TemporaryFolder files{"tarvelo-params"};
    writeFile(files.file("template.json"), R"({
      "AWSTemplateFormatVersion": "2010-09-09",
      "Parameters": {"KeyName": {"Type": "String"}, "DBPassword": {"Type": "String", "NoEcho": true}},
      "Resources": {"Queue": {"Type": "AWS::SQS::Queue"}},
      "Outputs": {"Key": {"Value": {"Ref": "KeyName"}}}})");
    ASSERT_TRUE(AWS::copyToS3(kRegion, kMoto, files.file("template.json"), bucket + "/template.json", task, prefix));
    const std::string url = "https://" + bucket + ".s3.amazonaws.com/template.json";

    for (const Case& c : cases) [&] {
        SCOPED_TRACE(c.name);
        TemporaryFolder outer{"tarvelo-tmpdir"};
        const std::string temporary = outer.path() + "/" + c.folder;
        ASSERT_TRUE(std::filesystem::create_directory(temporary));
        TestSupport::ScopedEnvironment variable("TMPDIR", temporary);

        const std::string stack = unique("stack");
        auto created = AWS::createStack(kRegion, kMoto, stack, url, {{"KeyName", "key " + stack}, {"DBPassword", "pw"}},
                                        task, prefix);
        ASSERT_TRUE(created) << created.errorText();
        auto described = AWS::describeStack(kRegion, kMoto, stack);
        ASSERT_TRUE(described.value) << described.errorText();
        const JSONValue* outputs = described.value->find("Outputs");
        ASSERT_NE(outputs, nullptr);
        EXPECT_THAT(texts(*outputs, "OutputValue"), ElementsAre("key " + stack));
        EXPECT_TRUE(AWS::deleteStack(kRegion, kMoto, stack).value);

        const std::string parameter = "/tarvelo-test/" + stack + "/password";
        auto put = AWS::putSecureParameter(kRegion, kMoto, parameter, "secret of " + stack);
        ASSERT_TRUE(put) << put.errorText();
        auto read = AWS::secureParameter(kRegion, kMoto, parameter);
        ASSERT_TRUE(read) << read.errorText();
        ASSERT_TRUE(read.value.has_value());
        EXPECT_EQ(read.value->first, "secret of " + stack);
        // Only the process's folder for the empty working folders of aws
        // calls without one of their own stays, itself empty.
        for (const auto& entry : std::filesystem::directory_iterator(temporary))
            EXPECT_TRUE(entry.path().filename().string().rfind("QV-run-", 0) == 0 &&
                        std::filesystem::is_empty(entry.path()))
                << entry.path() << ": the private folders are gone";
    }();
    TestSupport::drainMainQueue();
    EXPECT_FALSE(listener->result().has_value()) << listener->output();
}

TEST_F(AWSMotoTest, CertificatesAndDatabaseWait) {
    EXPECT_THAT(AWS::listCertificates(kRegion, kMoto), IsEmpty());

    // The tool sends RDS of us-east-1 past the configured endpoint; another region.
    const std::string region = "us-west-2";
    const std::string database = unique("db");
    ask({"rds", "create-db-instance", "--db-instance-identifier", database, "--db-instance-class", "db.t2.micro",
         "--engine", "postgres", "--master-username", "admin", "--master-user-password", "password1",
         "--allocated-storage", "5"},
        region);
    TestSupport::ScopedSetting limit("aws.wait.timeLimit", "120");
    EXPECT_NO_THROW(AWS::waitDBInstanceAvailable(region, kMoto, database));
}

int main(int argc, char** argv) {
    Tarvelo::TestSupport::enterPrivateNetwork();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
