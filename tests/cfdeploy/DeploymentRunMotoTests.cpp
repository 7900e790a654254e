// Whole deployment runs with the real `aws` tool against moto_server on
// loopback, in a private network namespace: the stack is created, left as it
// is, updated, and built into an existing VPC. The Linux builds are replaced
// by a function that answers the facts of a prepared release folder (the
// builds themselves are tested with their own stand-ins). Skipped, saying
// why, where moto, the tool or openssl is missing.

#include "DeployerTestSupport.h"

#include "cloudformation/items/CloudFormationRDS.h"
#include "support/MotoServer.h"
#include "support/TaskRunSupport.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::CloudFormationDeployer;
using Tarvelo::CloudFormation::parseCidrBlock;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TestSupport::MotoServer;
using TestSupport::TemporaryFolder;
using TestSupport::TestHome;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

const std::string kRegion = "us-east-1";

AWS::EC2Credential moto() {
    AWS::EC2Credential credential;
    credential.name = "moto";
    return credential;
}

JSONValue ask(std::vector<std::string> words) {
    return TarveloLib::parseJSON(AWS::runTool(AWS::callArguments(std::move(words), moto(), kRegion)));
}

std::string unique(const std::string& stem) {
    static std::atomic<int> counter{0};
    return stem + std::to_string(::getpid()) + "x" + std::to_string(++counter);
}

// A project folder with a finished release build.
struct BuiltProject {
    TemporaryFolder folder;
    std::string name;

    explicit BuiltProject(std::string projectName) : folder("tarvelo-cf-" + projectName), name(std::move(projectName)) {
        TestSupport::writeFile(folder.file(".build_lin/release/" + name), "#!/bin/sh\n", 0755);
        TestSupport::writeFile(folder.file(".build_lin/release/libhelper.so"), "lib");
        TestSupport::writeFile(folder.file("webroot/index.html"), "<p>hello</p>");
    }
};

class DeploymentRunMotoTest : public ::testing::Test {
protected:
    TestHome home;
    TemporaryFolder secrets{"tarvelo-cf-secrets"};
    TestSupport::ScopedSetting secretBackend{"secrets.backend", "file"};
    TestSupport::ScopedSetting secretFile{"secrets.file.path", secrets.file("secrets.json")};
    TestSupport::ScopedManualMainQueue mainQueue;
    std::string imageId;

    void SetUp() override {
        if (std::string reason = MotoServer::unavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
        MotoServer::shared().prepareHome(home);
        // Every argument vector of the real tool, for the secrets check.
        TestSupport::writeFile(home.path() + "/wrap/aws",
                               "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$HOME/aws-arguments\"; done\n"
                               "exec \"" + MotoServer::toolsFolder() + "/aws\" \"$@\"\n",
                               0755);
        for (const char* file : {"/.bash_profile", "/.profile"}) {
            std::ofstream out(home.path() + file, std::ios::app);
            out << "export PATH=\"$HOME/wrap:$PATH\"\n";
        }
        const JSONValue images = ask({"ec2", "describe-images", "--owners", "amazon"});
        const JSONValue* list = images.find("Images");
        ASSERT_TRUE(list != nullptr && list->isArray() && !list->asArray()->empty());
        imageId = *list->asArray()->front().find("ImageId")->asString();
        // The machine images of the catalogue: read once per program.
        TestSupport::writeFile(home.path() + "/Library/Tarvelo/TarveloDivozuved/aws-data.json",
                               R"({"amiMapping": {"us-east-1": {"4.0.3": {"imageId": ")" + imageId +
                                   R"("}, "3.1": {"imageId": ")" + imageId + R"("}}}})");
    }

    static JSONObject entry(const std::string& folder, const std::string& name, std::vector<int64_t> ports) {
        JSONArray portValues;
        for (int64_t port : ports)
            portValues.emplace_back(port);
        return JSONObject{{"ProjectId", folder}, {"InstanceName", name}, {"InstanceType", "t2.micro"},
                          {"InstancePorts", JSONValue(std::move(portValues))}};
    }

    // Runs the deployment as the task "Project Deploy" of its own prefix.
    TestSupport::TaskRun deploy(const DeploymentSnapshot& snapshot, const std::map<std::string, std::string>& names,
                                RunOutcome& outcome) {
        RunSeams seams;
        seams.build = [names](const std::string& folder, const std::vector<uint16_t>& ports, ToolChainVersion toolChain,
                              const std::string&, const std::string&) {
            const std::string name = names.at(folder);
            JSONArray portValues;
            for (uint16_t port : ports)
                portValues.emplace_back(static_cast<int64_t>(port));
            BuildFacts facts;
            facts.set("allFiles", JSONValue(JSONArray{JSONValue("libhelper.so"), JSONValue(name)}));
            facts.set("libraries", JSONValue(JSONArray{JSONValue("libhelper.so")}));
            facts.set("executables", JSONValue(JSONArray{JSONValue(name)}));
            facts.set("packageName", JSONValue(name));
            facts.set("projectName", JSONValue(name));
            facts.set("projectRoot", JSONValue(folder));
            facts.set("projectPorts", JSONValue(std::move(portValues)));
            facts.set("toolchain", JSONValue(toolChain.rawValue()));
            facts.set("remotePreCommands", JSONValue(JSONArray{JSONValue("echo prepared")}));
            facts.set("aptDependencies", JSONValue(JSONArray{JSONValue("libcurl4")}));
            return facts;
        };
        seams.sleep = [](double) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
        seams.zoneDraw = [](size_t count) {
            static std::atomic<size_t> next{0};
            return next++ % count;
        };
        return TestSupport::runTask(
            "Project Deploy", "cf-test",
            [&](const std::string& name, const std::string& prefix) {
                outcome = runDeployment(snapshot, name, prefix, seams);
            },
            std::chrono::seconds(600));
    }

    static std::vector<std::string> lineOrder(const TestSupport::TaskRun& run, const std::vector<std::string>& wanted) {
        std::vector<std::string> found;
        for (const std::string& line : run.lines)
            if (std::find(wanted.begin(), wanted.end(), line) != wanted.end())
                found.push_back(line);
        return found;
    }

    JSONObject stackTemplate(const std::string& stackName) {
        return *ask({"cloudformation", "get-template", "--stack-name", stackName}).find("TemplateBody")->asObject();
    }

    static std::string blockOf(const JSONObject& body, const std::string& id) {
        return *body.find("Resources")->find(id)->find("Properties")->find("CidrBlock")->asString();
    }
};

TEST_F(DeploymentRunMotoTest, CreateKeepAndUpdateAStackThenBuildIntoTheDefaultVpc) {
    if (::system("command -v openssl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl is not installed";
    // A certificate in moto's ACM for the HTTPS listener.
    TemporaryFolder certificates("tarvelo-cf-cert");
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=shop.example.com -keyout " +
                                certificates.file("key.pem") + " -out " + certificates.file("cert.pem") +
                                " >/dev/null 2>&1";
    ASSERT_EQ(::system(command.c_str()), 0);
    const std::string certificateArn =
        *ask({"acm", "import-certificate", "--certificate", "fileb://" + certificates.file("cert.pem"), "--private-key",
              "fileb://" + certificates.file("key.pem")})
             .find("CertificateArn")
             ->asString();
    const std::string keyName = unique("key");
    ask({"ec2", "create-key-pair", "--key-name", keyName});

    BuiltProject api("api"), shop("shop"), auth("auth");
    const std::string swiftletFolder = auth.folder.path() + "/";
    const std::map<std::string, std::string> names{
        {api.folder.path(), "api"}, {shop.folder.path(), "shop"}, {swiftletFolder, "auth"}};

    const std::string stackName = unique("Web");
    JSONObject apiEntry = entry(api.folder.path(), "api", {8080});
    apiEntry.set("SSHOption", JSONValue(JSONObject{{"type", "enabled"}, {"ip", "198.51.100.7"}}));
    JSONObject shopEntry = entry(shop.folder.path(), "shop", {80, 8181});
    shopEntry.set("AutoScaling", JSONValue(JSONObject{{"Enabled", true}, {"MinSize", 1}, {"MaxSize", 2}}));
    shopEntry.set("Certificates",
                  JSONValue(JSONArray{JSONValue(JSONObject{{"Name", "shop.example.com"}, {"Arn", certificateArn}})}));
    shopEntry.set("EIPWant", JSONValue("none"));
    JSONObject authEntry = entry(swiftletFolder, "auth", {9090});
    authEntry.set("SwiftletData", JSONValue(JSONObject{{"inputs", JSONArray{}}, {"requires", JSONObject{}}}));

    // A Postgres database whose password lives in the secret store.
    const std::string password = "Pw-sEcReT-42,x=y";
    CloudFormationRDSPostgresItem database(JSONObject{{"type", "rdsPostgres"}, {"name", "orders"}});
    database.setUsername("ordersadmin");
    database.setPassword(password);

    DeploymentSnapshot snapshot;
    snapshot.type = "cloudformation";
    snapshot.name = "Web";
    snapshot.info = JSONObject{{"credential", "moto"},
                               {"region", kRegion},
                               {"stack-name", stackName},
                               {"key-pair", keyName},
                               {"instances", JSONArray{JSONValue(apiEntry), JSONValue(shopEntry)}},
                               {"swiftlets", JSONArray{JSONValue(authEntry)}},
                               {"resources", JSONArray{JSONValue(database.data())}}};
    snapshot.projects = {LinkedProject{api.folder.path(), "api", "4.0", {8080}},
                         LinkedProject{shop.folder.path(), "shop", std::nullopt, {80, 8181}}};

    // First run: the stack is created.
    RunOutcome first;
    TestSupport::TaskRun run = deploy(snapshot, names, first);
    ASSERT_TRUE(run.finished) << run.text;
    ASSERT_TRUE(first.succeeded) << run.text;
    ASSERT_FALSE(run.failed) << run.text;
    ASSERT_TRUE(first.stackId.has_value());
    EXPECT_EQ(lineOrder(run, {"Performing project release builds\u2026", "Copying files for AUTH\u2026",
                              "Copying files for API\u2026", "Creating template\u2026", "Creating stack\u2026"}),
              (std::vector<std::string>{"Performing project release builds\u2026", "Copying files for AUTH\u2026",
                                        "Copying files for API\u2026", "Creating template\u2026",
                                        "Creating stack\u2026"}));
    EXPECT_TRUE(run.hasLine("  echo prepared")) << run.text;
    const JSONValue stacks = ask({"cloudformation", "describe-stacks", "--stack-name", stackName});
    const JSONValue& stack = stacks.find("Stacks")->asArray()->front();
    EXPECT_EQ(*stack.find("StackId")->asString(), *first.stackId);
    EXPECT_EQ(*stack.find("StackStatus")->asString(), "CREATE_COMPLETE");
    std::vector<std::string> outputs;
    if (const JSONValue* list = stack.find("Outputs"))
        for (const JSONValue& output : *list->asArray())
            outputs.push_back(*output.find("OutputKey")->asString());
    EXPECT_THAT(outputs, IsSupersetOf(std::vector<std::string>{outputName("InstanceId", apiEntry), outputName("PrivateIPAddress", apiEntry),
                                       outputName("IPAddress", apiEntry), outputName("LoadBalancerDNS", shopEntry),
                                       outputName("LoadBalancerId", shopEntry), outputName("InstanceId", authEntry)}));

    // The objects in the deployment bucket.
    std::string bucket;
    const JSONValue buckets = ask({"s3api", "list-buckets"});
    for (const JSONValue& each : *buckets.find("Buckets")->asArray())
        if (each.find("Name")->asString()->rfind("tarvelo-deployed", 0) == 0)
            bucket = *each.find("Name")->asString();
    ASSERT_FALSE(bucket.empty());
    std::vector<std::string> keys;
    const JSONValue objects = ask({"s3api", "list-objects-v2", "--bucket", bucket});
    for (const JSONValue& object : *objects.find("Contents")->asArray())
        keys.push_back(*object.find("Key")->asString());
    EXPECT_THAT(keys, IsSupersetOf(std::vector<std::string>{"templates/" + stackName + ".template", "api/api.service", "api/bin/libhelper.so",
                                    "api/bin/api", "api/webroot/index.html", "shop/shop.service", "shop/bin/shop",
                                    "auth/auth.service", "auth/bin/auth"}));
    // The key pair travelled in the parameters file, never as an argument.
    const std::string arguments = TestSupport::readFile(home.path() + "/aws-arguments");
    EXPECT_THAT(arguments, HasSubstr("/QV-parameters-"));
    EXPECT_THAT(arguments, Not(HasSubstr("ParameterValue")));
    const JSONObject created = stackTemplate(stackName);
    // The password reached the stack only as a parameter value.
    EXPECT_THAT(arguments, Not(HasSubstr(password)));
    EXPECT_THAT(run.text, Not(HasSubstr(password)));
    EXPECT_THAT(TarveloLib::jsonText(JSONValue(created)), Not(HasSubstr(password)));
    EXPECT_NE(created.find("Resources")->find("RDSpostgresInstanceorders"), nullptr);
    EXPECT_EQ(TarveloLib::typedValue(*created.find("Resources")->find("RDSpostgresInstanceorders")->asObject(),
                                     "DependsOn", ""),
              "AttachGateway");
    TemporaryFolder copies("tarvelo-cf-copy");
    AWS::runTool(AWS::callArguments({"s3", "cp", "s3://" + bucket + "/templates/" + stackName + ".template",
                                     copies.file("copy.template")},
                                    moto(), kRegion));
    EXPECT_THAT(TestSupport::readFile(copies.file("copy.template")), Not(HasSubstr(password)));
    EXPECT_THAT(TestSupport::readFile(copies.file("copy.template")), HasSubstr("NoEcho"));
    const std::string vpcBlock = blockOf(created, "VPC");
    const std::string subnet0 = blockOf(created, "PublicSubnet0");

    // Second run, nothing changed.
    RunOutcome second;
    run = deploy(snapshot, names, second);
    ASSERT_TRUE(second.succeeded) << run.text;
    EXPECT_TRUE(run.hasLine("Updating stack\u2026")) << run.text;
    EXPECT_TRUE(run.hasLine("The stack is unchanged.")) << run.text;
    EXPECT_EQ(second.stackId, first.stackId);

    // Third run with one more port: an update that keeps the network blocks.
    JSONArray instances = *snapshot.info.find("instances")->asArray();
    instances[0] = JSONValue(entry(api.folder.path(), "api", {8080, 9443}));
    snapshot.info.set("instances", JSONValue(instances));
    RunOutcome third;
    run = deploy(snapshot, names, third);
    ASSERT_TRUE(third.succeeded) << run.text;
    EXPECT_TRUE(run.hasLine("Updating stack\u2026")) << run.text;
    EXPECT_FALSE(run.hasLine("The stack is unchanged.")) << run.text;
    const JSONObject updated = stackTemplate(stackName);
    EXPECT_EQ(blockOf(updated, "VPC"), vpcBlock);
    EXPECT_EQ(blockOf(updated, "PublicSubnet0"), subnet0);

    // Into moto's default VPC, once it has an internet gateway.
    const JSONValue vpcs = ask({"ec2", "describe-vpcs", "--filters", "Name=isDefault,Values=true"});
    const std::string vpcId = *vpcs.find("Vpcs")->asArray()->front().find("VpcId")->asString();
    const std::string gateway =
        *ask({"ec2", "create-internet-gateway"}).find("InternetGateway")->find("InternetGatewayId")->asString();
    AWS::runTool(AWS::callArguments({"ec2", "attach-internet-gateway", "--internet-gateway-id", gateway, "--vpc-id", vpcId},
                                    moto(), kRegion));
    std::vector<CloudFormation::CidrBlock> present;
    const JSONValue subnets = ask({"ec2", "describe-subnets", "--filters", "Name=vpc-id,Values=" + vpcId});
    for (const JSONValue& subnet : *subnets.find("Subnets")->asArray())
        present.push_back(*parseCidrBlock(*subnet.find("CidrBlock")->asString()));
    DeploymentSnapshot existing = snapshot;
    const std::string existingStack = unique("Existing");
    existing.info.set("stack-name", JSONValue(existingStack));
    existing.info.set("vpc-id", JSONValue(vpcId));
    existing.info.set("swiftlets", JSONValue(JSONArray{}));
    existing.info.erase("resources");  // extra resources need the stack's own VPC
    existing.info.set("instances", JSONValue(JSONArray{JSONValue(entry(api.folder.path(), "api", {8080}))}));
    existing.projects = {LinkedProject{api.folder.path(), "api", "4.0", {8080}}};
    RunOutcome fourth;
    run = deploy(existing, names, fourth);
    ASSERT_TRUE(fourth.succeeded) << run.text;
    const JSONObject inExisting = stackTemplate(existingStack);
    EXPECT_EQ(inExisting.find("Resources")->find("VPC"), nullptr);
    for (const char* id : {"PublicSubnet0", "PublicSubnet1"}) {
        const CloudFormation::CidrBlock mine = *parseCidrBlock(blockOf(inExisting, id));
        for (const auto& other : present)
            EXPECT_FALSE(blocksOverlap(mine, other)) << id << " " << mine.description() << " " << other.description();
    }

    // Clean-up, judged by describe-stacks.
    for (const std::string& name : {stackName, existingStack}) {
        AWS::deleteStack(kRegion, moto(), name);
        const auto described = AWS::describeStack(kRegion, moto(), name);
        if (described.value) {
            EXPECT_THAT(TarveloLib::typedValue(*described.value, "StackStatus", ""), HasSubstr("DELETE")) << name;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Tarvelo::TestSupport::enterPrivateNetwork();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
