// Whole deployment runs with the real `aws` tool against moto_server on
// loopback, in a private network namespace: the stack is created, left as it
// is, updated, and built into an existing VPC. The Linux builds are replaced
// by a function that answers the facts of a prepared release folder (the
// builds themselves are tested with their own stand-ins). Skipped, saying
// why, where moto, the tool or openssl is missing.

#include "DeployerTestSupport.h"

#include "cloudformation/deployer/StackDeletion.h"
#include "cloudformation/editor/StackOwnership.h"
#include "cloudformation/items/CloudFormationRDS.h"
#include "support/MotoServer.h"
#include "tasks/ShellCommand.h"
#include "support/TaskRunSupport.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/UUID.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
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

// The Postgres database "orders" of user "ordersadmin" with the password,
// as a deployment's resources list it.
JSONValue ordersDatabase(const std::string& password) {
    CloudFormationRDSPostgresItem orders(JSONObject{{"type", "rdsPostgres"}, {"name", "orders"}});
    orders.setUsername("ordersadmin");
    orders.setPassword(password);
    return JSONValue(orders.data());
}

// A project folder with a finished release build.
struct BuiltProject {
    TemporaryFolder folder;
    std::string name;

    explicit BuiltProject(std::string projectName) : folder("tarvelo-cf-" + projectName), name(std::move(projectName)) {
        TestSupport::writeFile(folder.file(".build_lin/release/" + name), "#!/bin/sh\n", 0755);
        TestSupport::writeFile(folder.file(".build_lin/release/libhelper.so"), "lib");
        TestSupport::writeFile(folder.file("webroot/index.html"), "<p>hello</p>");
        // A name that is not a URL path as it stands.
        TestSupport::writeFile(folder.file("webroot/a #1 100%?.html"), "<p>" + name + "</p>");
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
        // While $HOME/get-template-error exists, "cloudformation
        // get-template" fails with its text, as the tool fails when denied
        // or throttled (moto does neither).
        TestSupport::writeFile(home.path() + "/wrap/aws",
                               "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$HOME/aws-arguments\"; done\n"
                               "if [ -f \"$HOME/get-template-error\" ] && [ \"$1\" = cloudformation ] && "
                               "[ \"$2\" = get-template ]; then\n"
                               "  cat \"$HOME/get-template-error\" >&2; exit 254\nfi\n"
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

    // A deployment of one instance "api" (port 8080) built from `folder`
    // into the stack `stackName`, with `resources` when there are any.
    static DeploymentSnapshot apiStack(const std::string& name, const std::string& stackName,
                                       const std::string& keyName, const std::string& folder,
                                       JSONArray resources = {}) {
        DeploymentSnapshot snapshot;
        snapshot.type = "cloudformation";
        snapshot.name = name;
        snapshot.info = JSONObject{{"credential", "moto"},
                                   {"region", kRegion},
                                   {"stack-name", stackName},
                                   {"key-pair", keyName},
                                   {"instances", JSONArray{JSONValue(entry(folder, "api", {8080}))}}};
        if (!resources.empty())
            snapshot.info.set("resources", JSONValue(std::move(resources)));
        snapshot.projects = {LinkedProject{folder, "api", "4.0", {8080}}};
        return snapshot;
    }

    // Runs the deployment as the task "Project Deploy" of its own prefix; the
    // settings the run keeps (the id of a stack it creates, the owner id) go
    // into the snapshot's settings, as the application keeps them in the
    // stored deployment.
    TestSupport::TaskRun deploy(DeploymentSnapshot& snapshot, const std::map<std::string, std::string>& names,
                                RunOutcome& outcome) {
        RunSeams seams;
        auto recorded = std::make_shared<std::map<std::string, std::string>>();
        seams.recordSetting = [recorded](const std::string& key, const std::string& value) {
            (*recorded)[key] = value;
        };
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
        TestSupport::TaskRun run = TestSupport::runTask(
            "Project Deploy", "cf-test",
            [&](const std::string& name, const std::string& prefix) {
                outcome = runDeployment(snapshot, name, prefix, seams);
            },
            std::chrono::seconds(600));
        for (const auto& [key, value] : *recorded)
            snapshot.info.set(key, JSONValue(value));
        return run;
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

    // The wait after a deletion, its pauses a timer on the test's main queue.
    static StackDeletion::Outcome awaitDeletion(const StackDeletion::Record& record) {
        StackDeletion::Watch::Seams seams;
        seams.interval = 0.2;
        seams.timer = [](double, std::function<void()> fire) { MainQueue::post(std::move(fire)); };
        std::optional<StackDeletion::Outcome> outcome;
        StackDeletion::Watch::start(record, moto(), seams,
                                    [&outcome](const StackDeletion::Outcome& answer) { outcome = answer; });
        TestSupport::drainMainQueueUntil([&] { return outcome.has_value(); }, std::chrono::seconds(120));
        return outcome.value_or(StackDeletion::Outcome{false, "no answer"});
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
    // The tool reads the files itself ("fileb://"), a form the
    // application's own calls refuse, so the test runs it directly.
    std::string imported;
    ShellCommand::run("aws",
                      AWS::callArguments({"acm", "import-certificate", "--certificate",
                                          "fileb://" + certificates.file("cert.pem"), "--private-key",
                                          "fileb://" + certificates.file("key.pem")},
                                         moto(), kRegion),
                      {}, true, false, std::nullopt, [&](const std::string& piece) { imported += piece; });
    const std::string certificateArn = *TarveloLib::parseJSON(imported).find("CertificateArn")->asString();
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

    DeploymentSnapshot snapshot;
    snapshot.type = "cloudformation";
    snapshot.name = "Web";
    snapshot.info = JSONObject{{"credential", "moto"},
                               {"region", kRegion},
                               {"stack-name", stackName},
                               {"key-pair", keyName},
                               {"instances", JSONArray{JSONValue(apiEntry), JSONValue(shopEntry)}},
                               {"swiftlets", JSONArray{JSONValue(authEntry)}},
                               {"resources", JSONArray{ordersDatabase(password)}}};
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
    const std::string S = stackName + "/";
    EXPECT_THAT(keys, IsSupersetOf(std::vector<std::string>{
                          "templates/" + stackName + ".template", S + "api/api.service", S + "api/bin/libhelper.so",
                          S + "api/bin/api", S + "api/webroot/index.html", S + "shop/shop.service", S + "shop/bin/shop",
                          S + "auth/auth.service", S + "auth/bin/auth"}));
    // The key pair travelled in the parameters file, never as an argument.
    const std::string arguments = TestSupport::readFile(home.path() + "/aws-arguments");
    EXPECT_THAT(arguments, HasSubstr("\nfile://parameters.json\n"));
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

// Every deployment of the account uses its first deployment bucket. Two
// stacks with a project of the same name each keep the build products their
// own template names: deploying one leaves alone what the other's machines
// fetch when they start.
TEST_F(DeploymentRunMotoTest, StacksSharingTheBucketKeepTheirOwnBuildProducts) {
    const std::string keyName = unique("key");
    ask({"ec2", "create-key-pair", "--key-name", keyName});
    struct Deployed {
        std::string stackName;
        std::string executable;
        std::unique_ptr<BuiltProject> project;
    };
    std::vector<Deployed> stacks;
    stacks.push_back({unique("Staging"), "#!/bin/sh\necho staging\n", std::make_unique<BuiltProject>("api")});
    stacks.push_back({unique("Production"), "#!/bin/sh\necho production\n", std::make_unique<BuiltProject>("api")});
    for (const Deployed& stack : stacks) {
        TestSupport::writeFile(stack.project->folder.file(".build_lin/release/api"), stack.executable, 0755);
        DeploymentSnapshot snapshot = apiStack(stack.stackName, stack.stackName, keyName, stack.project->folder.path());
        RunOutcome outcome;
        const TestSupport::TaskRun run = deploy(snapshot, {{stack.project->folder.path(), "api"}}, outcome);
        ASSERT_TRUE(outcome.succeeded) << run.text;
    }
    // What each stack's machine fetches as its executable, as its template
    // names it.
    std::function<const JSONValue*(const JSONValue&, const std::string&)> member =
        [&](const JSONValue& value, const std::string& name) -> const JSONValue* {
        if (const JSONObject* object = value.asObject()) {
            for (const auto& [key, inner] : *object) {
                if (key == name)
                    return &inner;
                if (const JSONValue* found = member(inner, name))
                    return found;
            }
        } else if (value.isArray()) {
            for (const JSONValue& inner : *value.asArray())
                if (const JSONValue* found = member(inner, name))
                    return found;
        }
        return nullptr;
    };
    // The object a source URL names: "https://<bucket>.<domain>/<path>",
    // the path ending at "?" or "#" and its "%XX" escapes decoded, as a
    // machine's fetch reads it.
    auto fetch = [&](const std::string& source) {
        const size_t hostStart = source.find("://") + 3;
        const size_t keyStart = source.find('/', hostStart);
        EXPECT_NE(keyStart, std::string::npos) << source;
        const std::string bucket = source.substr(hostStart, source.find('.', hostStart) - hostStart);
        const std::string path = source.substr(keyStart + 1, source.find_first_of("?#", keyStart) - keyStart - 1);
        std::string key;
        for (size_t index = 0; index < path.size(); ++index) {
            if (path[index] == '%' && index + 2 < path.size()) {
                key += static_cast<char>(std::stoi(path.substr(index + 1, 2), nullptr, 16));
                index += 2;
            } else {
                key += path[index];
            }
        }
        const std::string fetched = home.path() + "/fetched";
        ::unlink(fetched.c_str());
        try {
            AWS::runTool(AWS::callArguments({"s3", "cp", "s3://" + bucket + "/" + key, fetched}, moto(), kRegion));
        } catch (const std::exception& error) {
            ADD_FAILURE() << source << ": " << error.what();
        }
        return TestSupport::readFile(fetched);
    };
    std::set<std::string> sources;
    for (const Deployed& stack : stacks) {
        SCOPED_TRACE(stack.stackName);
        const JSONValue body(stackTemplate(stack.stackName));
        const JSONValue* file = member(body, "/tarvelo-deployed/api/api");
        ASSERT_NE(file, nullptr);
        const std::string source = TarveloLib::typedValue(*file->asObject(), "source", "");
        sources.insert(source);
        EXPECT_EQ(fetch(source), stack.executable) << source;
        const JSONValue* page = member(body, "/tarvelo-deployed/api/webroot/a #1 100%?.html");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(fetch(TarveloLib::typedValue(*page->asObject(), "source", "")), "<p>api</p>");
    }
    EXPECT_EQ(sources.size(), 2u);
    for (const Deployed& stack : stacks)
        AWS::deleteStack(kRegion, moto(), stack.stackName);
}

// Where a database password must not be readable, and the life of the
// SSM parameter through which the machines get it: created with the stack,
// kept while unchanged, a new version when the password changes, removed
// with the stack.
TEST_F(DeploymentRunMotoTest, DatabasePasswordsReachTheMachinesOnlyThroughTheParameterStore) {
    const std::string keyName = unique("key");
    ask({"ec2", "create-key-pair", "--key-name", keyName});
    BuiltProject api("api");
    const std::map<std::string, std::string> names{{api.folder.path(), "api"}};
    const std::string stackName = unique("Secrets");
    const std::string firstPassword = "Pw-first-SECRET-1";
    const std::string secondPassword = "Pw-second-SECRET-2";
    const std::string usersPassword = "Pw-users-SECRET-3";
    CloudFormationRDSMySQLItem users(JSONObject{{"type", "rdsMySQL"}, {"name", "users"}});
    users.setUsername("usersadmin");
    users.setPassword(usersPassword);

    DeploymentSnapshot snapshot = apiStack("Secrets", stackName, keyName, api.folder.path(),
                                           JSONArray{ordersDatabase(firstPassword), JSONValue(users.data())});
    const std::string ordersParameter = "/tarvelo-divozuved/" + stackName + "/orders/password";
    const std::string usersParameter = "/tarvelo-divozuved/" + stackName + "/users/password";

    // The stored parameters: name -> (value, version).
    auto stored = [&] {
        std::map<std::string, std::pair<std::string, int64_t>> found;
        const JSONValue answer = ask({"ssm", "get-parameters-by-path", "--path", "/tarvelo-divozuved/" + stackName + "/",
                                      "--recursive", "--with-decryption"});
        for (const JSONValue& parameter : *answer.find("Parameters")->asArray()) {
            EXPECT_EQ(*parameter.find("Type")->asString(), "SecureString");
            found[*parameter.find("Name")->asString()] = {*parameter.find("Value")->asString(),
                                                          *parameter.find("Version")->asInteger()};
        }
        return found;
    };
    // Every place the password must not reach.
    auto expectNoPasswordReadable = [&](const TestSupport::TaskRun& run, const std::string& password,
                                        const std::string& selector) {
        const JSONObject body = stackTemplate(stackName);
        const std::string text = TarveloLib::jsonText(JSONValue(body));
        struct Place {
            std::string name;
            std::string text;
        };
        std::vector<Place> places{{"template text", text},
                                  {"task lines", run.text},
                                  {"aws arguments", TestSupport::readFile(home.path() + "/aws-arguments")}};
        for (const auto& [id, resource] : *body.find("Resources")->asObject()) {
            if (const JSONValue* metadata = resource.find("Metadata"))
                places.push_back({id + " Metadata", TarveloLib::jsonText(*metadata)});
            if (const JSONValue* properties = resource.find("Properties"); properties && properties->find("UserData"))
                places.push_back({id + " UserData", TarveloLib::jsonText(*properties->find("UserData"))});

        }
        // (moto's describe-stack-resource answers every resource with an
        // internal error; describe-stack-resources gives the same details.)
        places.push_back({"describe-stack-resources",
                          TarveloLib::jsonText(ask({"cloudformation", "describe-stack-resources", "--stack-name", stackName}))});
        for (const Place& place : places) {
            SCOPED_TRACE(place.name);
            EXPECT_THAT(place.text, Not(HasSubstr(password)));
            if (place.name.find("Metadata") != std::string::npos || place.name.find("UserData") != std::string::npos) {
                EXPECT_THAT(place.text, Not(HasSubstr("RDSpostgresPasswordorders")));
                EXPECT_THAT(place.text, Not(HasSubstr("RDSmysqlPasswordusers")));
            }
        }
        // The database itself still gets the NoEcho parameter.
        EXPECT_EQ(TarveloLib::jsonText(*body.find("Resources")->find("RDSpostgresInstanceorders")->find("Properties")
                                            ->find("MasterUserPassword")),
                  R"({"Ref":"RDSpostgresPasswordorders"})");
        // The machine's boot commands fetch the parameter's version.
        const std::string metadata = TarveloLib::jsonText(*body.find("Resources")->find("Iapi")->find("Metadata"));
        EXPECT_THAT(metadata, HasSubstr("aws ssm get-parameter --region " + kRegion + " --name " + selector +
                                        " --with-decryption"));
        EXPECT_THAT(metadata, HasSubstr("QVCF_ORDERS_PASSWORD_PARAMETER"));
        return body;
    };
    auto policyResources = [](const JSONObject& body) {
        const JSONValue* policy = body.find("Resources")->find("SecretParameterPolicies");
        return policy == nullptr ? std::string()
                                 : TarveloLib::jsonText(*policy->find("Properties")->find("PolicyDocument")
                                                            ->find("Statement")->find("Resource"));
    };
    auto arn = [](const std::string& name) {
        return R"({"Fn::Join":["",["arn:aws:ssm:",{"Ref":"AWS::Region"},":",{"Ref":"AWS::AccountId"},":parameter)" +
               name + R"("]]})";
    };

    // Created: each password in its own SecureString, readable by the role
    // exactly there.
    RunOutcome first;
    TestSupport::TaskRun run = deploy(snapshot, names, first);
    ASSERT_TRUE(first.succeeded) << run.text;
    EXPECT_EQ(*ask({"cloudformation", "describe-stacks", "--stack-name", stackName})
                   .find("Stacks")->asArray()->front().find("StackStatus")->asString(),
              "CREATE_COMPLETE");
    auto parameters = stored();
    EXPECT_EQ(parameters[ordersParameter], std::make_pair(firstPassword, int64_t{1}));
    EXPECT_EQ(parameters[usersParameter], std::make_pair(usersPassword, int64_t{1}));
    const JSONObject body = expectNoPasswordReadable(run, firstPassword, ordersParameter + ":1");
    EXPECT_EQ(policyResources(body), "[" + arn(ordersParameter) + "," + arn(usersParameter) + "]");

    // Unchanged: the parameters keep their versions, so the stack too.
    RunOutcome second;
    run = deploy(snapshot, names, second);
    ASSERT_TRUE(second.succeeded) << run.text;
    EXPECT_TRUE(run.hasLine("The stack is unchanged.")) << run.text;
    EXPECT_EQ(stored()[ordersParameter].second, 1);

    // A new password: a new version, which the machines' metadata names.
    snapshot.info.set("resources", JSONValue(JSONArray{ordersDatabase(secondPassword), JSONValue(users.data())}));
    RunOutcome third;
    run = deploy(snapshot, names, third);
    ASSERT_TRUE(third.succeeded) << run.text;
    EXPECT_FALSE(run.hasLine("The stack is unchanged.")) << run.text;
    EXPECT_EQ(stored()[ordersParameter], std::make_pair(secondPassword, int64_t{2}));
    expectNoPasswordReadable(run, secondPassword, ordersParameter + ":2");

    // (A database removed from the deployment takes its parameter with the
    // next run: see the deployment failure tests, against the stand-in; moto
    // refuses stack updates that drop a database.)
    EXPECT_EQ(policyResources(stackTemplate(stackName)), "[" + arn(ordersParameter) + "," + arn(usersParameter) + "]");

    // The stack deleted: its parameters go with it once the deletion has
    // ended, and stay while the stack does. (moto answers the deletion of a
    // stack holding databases with an error, yet may have deleted it: the
    // stack's status decides.)
    const std::string stackId = TarveloLib::typedValue(snapshot.info, "stack-id", "");
    ASSERT_FALSE(stackId.empty()) << "the created stack's id was recorded";
    const StackDeletion::Record record{kRegion, "moto", stackId, stackName,
                                       StackDeletion::stackParameters(kRegion, moto(), stackName).value};
    ASSERT_EQ(record.parameters.size(), 2u);
    const auto deleted = AWS::deleteStack(kRegion, moto(), stackId);
    std::cout << "delete-stack: " << (deleted.value ? std::string("accepted") : deleted.errorText()) << "\n";
    const StackDeletion::Outcome kept = awaitDeletion(record);
    const auto described = AWS::describeStack(kRegion, moto(), stackId).value;
    if (described && TarveloLib::typedValue(*described, "StackStatus", "") != stackGoneStatus) {
        EXPECT_THAT(kept.message, HasSubstr("kept for the machines still running"));
        EXPECT_EQ(stored().size(), 2u) << "removed while the stack is there";
        EXPECT_EQ(removeStackSecrets(kRegion, moto(), stackName), "");
    } else {
        EXPECT_EQ(kept.message, "");
        EXPECT_TRUE(kept.settled);
    }
    EXPECT_TRUE(stored().empty());
}

// An account that already holds a stack of the deployment's name, made
// outside the application (a bucket, a queue and a parameter in it): the
// deployment is refused, naming the stack and its region, and the stack
// keeps every resource, whether the deployment recorded no stack id (as a
// deployment stored before ids were recorded, or a duplicated one) or
// another. The deployment's own stack, made by the application, is
// updated, by its recorded id or, without one, by its tag.
TEST_F(DeploymentRunMotoTest, AStackOfTheSameNameThatIsNotTheDeploymentsKeepsAllItsResources) {
    const std::string keyName = unique("key");
    ask({"ec2", "create-key-pair", "--key-name", keyName});
    BuiltProject api("api");
    const std::map<std::string, std::string> names{{api.folder.path(), "api"}};
    const std::string stackName = unique("Shop-copy");
    const std::string bucket = "unrelated-" + unique("b");
    const std::string parameter = "/unrelated/" + unique("p");
    const std::string unrelated = R"({"Resources": {
        "Files": {"Type": "AWS::S3::Bucket", "Properties": {"BucketName": ")" + bucket + R"("}},
        "Jobs": {"Type": "AWS::SQS::Queue", "Properties": {"QueueName": ")" + unique("q") + R"("}},
        "Setting": {"Type": "AWS::SSM::Parameter", "Properties": {"Name": ")" + parameter +
                                  R"(", "Type": "String", "Value": "keep me"}}}})";
    const std::string unrelatedId =
        *ask({"cloudformation", "create-stack", "--stack-name", stackName, "--template-body", unrelated})
             .find("StackId")
             ->asString();
    auto resources = [&](const std::string& stack) {
        std::set<std::string> found;
        const JSONValue answer = ask({"cloudformation", "describe-stack-resources", "--stack-name", stack});
        for (const JSONValue& resource : *answer.find("StackResources")->asArray())
            found.insert(*resource.find("LogicalResourceId")->asString());
        return found;
    };
    const std::set<std::string> before = resources(unrelatedId);
    ASSERT_EQ(before, (std::set<std::string>{"Files", "Jobs", "Setting"}));

    auto snapshotFor = [&](const std::string& name, const std::string& uri) {
        DeploymentSnapshot snapshot = apiStack("Shop copy", name, keyName, api.folder.path());
        snapshot.uri = uri;
        return snapshot;
    };
    struct Row {
        const char* name;
        std::optional<std::string> recordedId;
    } rows[] = {
        {"no recorded id", std::nullopt},
        {"another recorded id", "arn:aws:cloudformation:us-east-1:123456789012:stack/" + stackName + "/gone"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeploymentSnapshot snapshot = snapshotFor(stackName, "x-coredata:///DeploymentItem/41");
        if (row.recordedId)
            snapshot.info.set("stack-id", JSONValue(*row.recordedId));
        RunOutcome outcome;
        const TestSupport::TaskRun run = deploy(snapshot, names, outcome);
        EXPECT_FALSE(outcome.succeeded) << run.text;
        EXPECT_TRUE(run.failed) << run.text;
        EXPECT_THAT(run.text, HasSubstr("The stack \"" + stackName + "\" in the region us-east-1 is not updated"));
        EXPECT_FALSE(run.hasLine("Updating stack\u2026")) << run.text;
        EXPECT_EQ(resources(unrelatedId), before);
        EXPECT_EQ(*ask({"ssm", "get-parameter", "--name", parameter}).find("Parameter")->find("Value")->asString(),
                  "keep me");
        EXPECT_NO_THROW(AWS::runTool(AWS::callArguments({"s3api", "head-bucket", "--bucket", bucket}, moto(), kRegion)));
        const JSONValue described = ask({"cloudformation", "describe-stacks", "--stack-name", stackName});
        EXPECT_EQ(*described.find("Stacks")->asArray()->front().find("StackId")->asString(), unrelatedId);
    }

    // The application's own stack: created with its tag and id, updated by
    // its id; without the id (its recording did not reach the store) by its
    // tag; another deployment's tag refuses it.
    const std::string ownName = unique("Own");
    DeploymentSnapshot own = snapshotFor(ownName, "x-coredata:///DeploymentItem/42");
    RunOutcome created;
    TestSupport::TaskRun run = deploy(own, names, created);
    ASSERT_TRUE(created.succeeded) << run.text;
    ASSERT_EQ(TarveloLib::typedValue(own.info, "stack-id", ""), created.stackId.value_or("?"));
    const JSONValue tags =
        *ask({"cloudformation", "describe-stacks", "--stack-name", ownName}).find("Stacks")->asArray()->front().find("Tags");
    EXPECT_THAT(TarveloLib::jsonText(tags),
                HasSubstr(R"("Key":"tarvelo-deployment","Value":")" +
                          TarveloLib::typedValue(own.info, "stack-owner", "none") + "\""));
    JSONArray instances{JSONValue(entry(api.folder.path(), "api", {8080, 9443}))};
    own.info.set("instances", JSONValue(instances));
    RunOutcome updated;
    run = deploy(own, names, updated);
    ASSERT_TRUE(updated.succeeded) << run.text;
    EXPECT_TRUE(run.hasLine("Updating stack\u2026")) << run.text;
    own.info.erase("stack-id");
    RunOutcome byTag;
    run = deploy(own, names, byTag);
    ASSERT_TRUE(byTag.succeeded) << run.text;
    EXPECT_EQ(TarveloLib::typedValue(own.info, "stack-id", ""), created.stackId.value_or("?")) << "kept from now on";
    DeploymentSnapshot other = own;
    other.uri = "x-coredata:///DeploymentItem/43";
    other.info.erase("stack-id");
    other.info.erase("stack-owner");
    RunOutcome refused;
    run = deploy(other, names, refused);
    EXPECT_FALSE(refused.succeeded) << run.text;
    EXPECT_THAT(run.text, HasSubstr("is not updated"));

    for (const std::string& name : {stackName, ownName})
        AWS::deleteStack(kRegion, moto(), name);
}

// Every new store numbers its objects alike, so a deployment of another
// store can have the same address as Alice's. Alice's stack (a machine and a
// database) carries her deployment's owner id; Bob's deployment, of another
// store, with the same address and stack name and no recorded id, is
// refused: Alice's stack keeps every resource and her database's password,
// Bob keeps nothing of hers, and Delete Stack's check refuses it too,
// offering it to him only on the question that says it carries another
// deployment's mark. Alice's next Deploy keeps a tag the user gave her
// stack.
TEST_F(DeploymentRunMotoTest, ADeploymentOfAnotherStoreWithTheSameAddressLeavesTheStackAlone) {
    const std::string keyName = unique("key");
    ask({"ec2", "create-key-pair", "--key-name", keyName});
    BuiltProject api("api");
    const std::map<std::string, std::string> names{{api.folder.path(), "api"}};
    const std::string stackName = unique("Shop");
    const std::string address = "x-store://Model/DeploymentItem/2";
    const std::string ordersParameter = "/tarvelo-divozuved/" + stackName + "/orders/password";

    DeploymentSnapshot alice =
        apiStack("Alice", stackName, keyName, api.folder.path(), JSONArray{ordersDatabase("Pw-orders-ALICE-1")});
    alice.uri = address;
    RunOutcome created;
    TestSupport::TaskRun run = deploy(alice, names, created);
    ASSERT_TRUE(created.succeeded) << run.text;
    const std::string owner = TarveloLib::typedValue(alice.info, "stack-owner", "");
    EXPECT_TRUE(TarveloLib::UUID::initWithText(owner).has_value()) << "an owner id no other store has: " << owner;
    const std::string aliceId = TarveloLib::typedValue(alice.info, "stack-id", "");
    ASSERT_EQ(aliceId, created.stackId.value_or("?"));
    auto described = [&] { return *ask({"cloudformation", "describe-stacks", "--stack-name", stackName}).find("Stacks")
                                       ->asArray()->front().asObject(); };
    auto resources = [&] {
        std::set<std::string> found;
        const JSONValue answer = ask({"cloudformation", "describe-stack-resources", "--stack-name", aliceId});
        const JSONValue* list = answer.find("StackResources");
        if (list == nullptr || !list->isArray()) {
            ADD_FAILURE() << TarveloLib::jsonText(answer);
            return found;
        }
        // (moto leaves out the logical id of some resources: their type and
        // physical id stand for them.)
        for (const JSONValue& resource : *list->asArray())
            if (const JSONObject* fields = resource.asObject())
                found.insert(TarveloLib::typedValue(*fields, "LogicalResourceId", "") + " " +
                             TarveloLib::typedValue(*fields, "ResourceType", "") + " " +
                             TarveloLib::typedValue(*fields, "PhysicalResourceId", ""));
        return found;
    };
    const std::set<std::string> before = resources();
    ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](const std::string& resource) {
        return resource.find("AWS::RDS::DBInstance") != std::string::npos;
    })) << ::testing::PrintToString(before);
    auto ordersPassword = [&] {
        return *ask({"ssm", "get-parameter", "--name", ordersParameter, "--with-decryption"}).find("Parameter")
                    ->find("Value")->asString();
    };
    ASSERT_EQ(ordersPassword(), "Pw-orders-ALICE-1");

    // The user tags the stack in the console (an update with the same
    // parameters and the tags; moto takes only an update that changes the
    // template, so its description changes too).
    JSONObject body = stackTemplate(aliceId);
    body.set("Description", JSONValue("Tagged by the user"));
    std::vector<std::string> tagging{"cloudformation", "update-stack", "--stack-name", aliceId, "--template-body",
                                     TarveloLib::jsonText(JSONValue(body)), "--parameters"};
    const JSONObject tagged = described();
    for (const JSONValue& parameter : *tagged.find("Parameters")->asArray())
        tagging.push_back("ParameterKey=" + *parameter.find("ParameterKey")->asString() + ",UsePreviousValue=true");
    tagging.insert(tagging.end(), {"--tags", "Key=team,Value=shop", "Key=tarvelo-deployment,Value=" + owner});
    ask(tagging);
    ASSERT_THAT(TarveloLib::jsonText(*described().find("Tags")), HasSubstr(R"("Key":"team")"));

    DeploymentSnapshot bob = apiStack("Bob", stackName, keyName, api.folder.path());
    bob.uri = address;
    RunOutcome refused;
    run = deploy(bob, names, refused);
    EXPECT_FALSE(refused.succeeded) << run.text;
    EXPECT_THAT(run.text, HasSubstr("The stack \"" + stackName + "\" in the region us-east-1 is not updated: this "
                                    "deployment did not create it (it carries the mark of another deployment)"));
    EXPECT_FALSE(run.hasLine("Updating stack\u2026")) << run.text;
    EXPECT_EQ(resources(), before);
    EXPECT_EQ(ordersPassword(), "Pw-orders-ALICE-1");
    EXPECT_EQ(bob.info.find("stack-id"), nullptr) << "Bob keeps no id of Alice's stack";
    EXPECT_TRUE(StackOwnership::problem(described(), bob.info, kRegion, "deleted").has_value());
    EXPECT_FALSE(StackOwnership::adoptable(described(), bob.info)) << "never offered as an earlier version's";
    EXPECT_TRUE(StackOwnership::markedByAnother(described(), bob.info));
    EXPECT_FALSE(StackOwnership::markedByAnother(described(), alice.info));
    EXPECT_FALSE(StackOwnership::problem(described(), alice.info, kRegion, "deleted").has_value());

    alice.info.set("instances", JSONValue(JSONArray{JSONValue(entry(api.folder.path(), "api", {8080, 9443}))}));
    RunOutcome updated;
    run = deploy(alice, names, updated);
    ASSERT_TRUE(updated.succeeded) << run.text;
    EXPECT_TRUE(run.hasLine("Updating stack\u2026")) << run.text;
    const std::string tags = TarveloLib::jsonText(*described().find("Tags"));
    EXPECT_THAT(tags, HasSubstr(R"({"Key":"team","Value":"shop"})"));
    EXPECT_THAT(tags, HasSubstr(R"({"Key":"tarvelo-deployment","Value":")" + owner + "\"}"));

    AWS::deleteStack(kRegion, moto(), aliceId);
}

// Only an answer that says the stack does not exist means there is none. A
// look at the stack that is denied or throttled ends the run before anything
// is written, naming the cause: for a deployment of another store with the
// same address, stack name and database, and for the deployment's own stack
// alike, the shared bucket keeps its objects, the stack its template and the
// database password's parameter its version (Alice's password).
TEST_F(DeploymentRunMotoTest, AFailedLookAtTheStackWritesNothing) {
    const std::string keyName = unique("key");
    ask({"ec2", "create-key-pair", "--key-name", keyName});
    BuiltProject api("api");
    const std::map<std::string, std::string> names{{api.folder.path(), "api"}};
    const std::string stackName = unique("Looked");
    const std::string address = "x-store://Model/DeploymentItem/2";
    const std::string ordersParameter = "/tarvelo-divozuved/" + stackName + "/orders/password";
    auto withOrders = [&](const std::string& name, const std::string& password) {
        DeploymentSnapshot snapshot =
            apiStack(name, stackName, keyName, api.folder.path(), JSONArray{ordersDatabase(password)});
        snapshot.uri = address;
        return snapshot;
    };
    DeploymentSnapshot alice = withOrders("Alice", "Pw-orders-ALICE-1");
    RunOutcome created;
    TestSupport::TaskRun run = deploy(alice, names, created);
    ASSERT_TRUE(created.succeeded) << run.text;
    const std::string aliceId = TarveloLib::typedValue(alice.info, "stack-id", "");
    ASSERT_FALSE(aliceId.empty());

    // What a run could write: the bucket's objects (key, tag and time), the
    // stack's template, the parameter's value and version.
    std::string bucket;
    const JSONValue buckets = ask({"s3api", "list-buckets"});
    for (const JSONValue& entry : *buckets.find("Buckets")->asArray())
        if (const std::string name = *entry.find("Name")->asString(); name.rfind("tarvelo-deployed", 0) == 0)
            bucket = name;
    ASSERT_FALSE(bucket.empty());
    auto objects = [&] {
        std::set<std::string> found;
        const JSONValue answer = ask({"s3api", "list-objects-v2", "--bucket", bucket});
        if (const JSONValue* contents = answer.find("Contents"); contents && contents->isArray())
            for (const JSONValue& object : *contents->asArray())
                found.insert(TarveloLib::jsonText(object));
        return found;
    };
    auto templateText = [&] { return TarveloLib::jsonText(JSONValue(stackTemplate(aliceId))); };
    auto parameter = [&] {
        const JSONValue answer = ask({"ssm", "get-parameter", "--name", ordersParameter, "--with-decryption"});
        return *answer.find("Parameter")->find("Value")->asString() + " v" +
               std::to_string(*answer.find("Parameter")->find("Version")->asInteger());
    };
    const std::set<std::string> objectsBefore = objects();
    const std::string templateBefore = templateText();
    ASSERT_EQ(parameter(), "Pw-orders-ALICE-1 v1");
    // Any upload from now on changes an object.
    TestSupport::writeFile(api.folder.file(".build_lin/release/api"), "#!/bin/sh\necho changed\n", 0755);

    const std::string denied =
        "\nAn error occurred (AccessDenied) when calling the GetTemplate operation: User: "
        "arn:aws:iam::123456789012:user/deployer is not authorized to perform: cloudformation:GetTemplate on resource: "
        "arn:aws:cloudformation:us-east-1:123456789012:stack/" + stackName +
        "/* because no identity-based policy allows the cloudformation:GetTemplate action\n";
    const std::string throttled =
        "\nAn error occurred (Throttling) when calling the GetTemplate operation (reached max retries: 2): Rate "
        "exceeded\n";
    struct Row {
        std::string name;
        std::string error;
        bool own;  // Alice's own deployment (a new password), else Bob's of another store
        std::string cause;
    } rows[] = {
        {"denied, another store's deployment", denied, false, "not authorized to perform: cloudformation:GetTemplate"},
        {"throttled, another store's deployment", throttled, false, "Rate exceeded"},
        {"denied, the own deployment", denied, true, "not authorized to perform: cloudformation:GetTemplate"},
        {"throttled, the own deployment", throttled, true, "Rate exceeded"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeploymentSnapshot deployment = row.own ? alice : withOrders("Bob", "Pw-orders-BOB-2");
        if (row.own)
            deployment.info.set("resources", JSONValue(JSONArray{ordersDatabase("Pw-orders-ALICE-2")}));
        TestSupport::writeFile(home.path() + "/get-template-error", row.error);
        RunOutcome refused;
        run = deploy(deployment, names, refused);
        std::filesystem::remove(home.path() + "/get-template-error");
        EXPECT_FALSE(refused.succeeded) << run.text;
        EXPECT_THAT(run.text, HasSubstr("Failure: The stack \"" + stackName +
                                        "\" in the region us-east-1 could not be looked up, so nothing is deployed: "));
        EXPECT_THAT(run.text, HasSubstr(row.cause));
        EXPECT_FALSE(run.hasLine("Creating stack\u2026")) << run.text;
        EXPECT_EQ(objects(), objectsBefore);
        EXPECT_EQ(templateText(), templateBefore);
        EXPECT_EQ(parameter(), "Pw-orders-ALICE-1 v1");
    }
    AWS::deleteStack(kRegion, moto(), aliceId);
}

// A stack deleted and deployed again under the same name before the wait
// after the deletion ends: the wait follows the deleted stack's id and
// removes only the versions listed before the deletion, so the password
// parameter of the new deployment (a version of its own, though the
// password is the same) stays.
TEST_F(DeploymentRunMotoTest, TheSameNameRedeployedKeepsItsNewParameter) {
    const std::string keyName = unique("key");
    ask({"ec2", "create-key-pair", "--key-name", keyName});
    BuiltProject api("api");
    const std::map<std::string, std::string> names{{api.folder.path(), "api"}};
    const std::string stackName = unique("Again");
    DeploymentSnapshot snapshot =
        apiStack("Again", stackName, keyName, api.folder.path(), JSONArray{ordersDatabase("Pw-same-SECRET-7")});
    snapshot.uri = "x-coredata:///DeploymentItem/51";
    const std::string ordersParameter = "/tarvelo-divozuved/" + stackName + "/orders/password";
    auto version = [&]() -> std::optional<int64_t> {
        for (const auto& [name, number] : StackDeletion::stackParameters(kRegion, moto(), stackName).value)
            if (name == ordersParameter)
                return number;
        return std::nullopt;
    };

    RunOutcome first;
    TestSupport::TaskRun run = deploy(snapshot, names, first);
    ASSERT_TRUE(first.succeeded) << run.text;
    const std::string firstId = TarveloLib::typedValue(snapshot.info, "stack-id", "");
    ASSERT_FALSE(firstId.empty());
    ASSERT_EQ(version(), std::optional<int64_t>(1));

    // Deleted the way the editor deletes it: the versions listed first, the
    // stack named by its id.
    const StackDeletion::Record record{kRegion, "moto", firstId, stackName,
                                       StackDeletion::stackParameters(kRegion, moto(), stackName).value};
    AWS::deleteStack(kRegion, moto(), firstId);
    if (const auto described = AWS::describeStack(kRegion, moto(), stackName).value;
        described && TarveloLib::typedValue(*described, "StackId", "") == firstId &&
        TarveloLib::typedValue(*described, "StackStatus", "") != stackGoneStatus)
        GTEST_SKIP() << "moto kept the deleted stack (" << TarveloLib::typedValue(*described, "StackStatus", "")
                     << ")";

    // Deployed again under the same name while the wait is on: the run
    // stores the password (a new version, the value unchanged) before it
    // asks for the stack, and the stack of that name does not exist yet
    // when the wait looks.
    const auto put = AWS::putSecureParameter(kRegion, moto(), ordersParameter, "Pw-same-SECRET-7");
    ASSERT_TRUE(put.succeeded()) << put.errorText();
    const StackDeletion::Outcome outcome = awaitDeletion(record);
    EXPECT_TRUE(outcome.settled) << outcome.message;
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(version(), std::optional<int64_t>(put.value)) << "the new parameter stays";

    RunOutcome second;
    run = deploy(snapshot, names, second);
    ASSERT_TRUE(second.succeeded) << run.text;
    EXPECT_TRUE(run.hasLine("Creating stack\u2026")) << run.text;
    const std::string secondId = TarveloLib::typedValue(snapshot.info, "stack-id", "");
    EXPECT_NE(secondId, firstId);
    const std::optional<int64_t> newVersion = version();
    ASSERT_TRUE(newVersion);
    EXPECT_GT(*newVersion, put.value) << "the new stack has a version of its own";

    // The old stack's wait run again (as at the next start) leaves it too.
    const StackDeletion::Outcome again = awaitDeletion(record);
    EXPECT_TRUE(again.settled) << again.message;
    EXPECT_EQ(version(), newVersion);
    AWS::deleteStack(kRegion, moto(), secondId);
}

// A deletion whose wait did not end is finished later by the profile's
// name; by then the profile may reach another account that holds a stack and
// a parameter of the same names (at the same version). That account's
// parameter stays and the removal stays pending; once the profile reaches
// the stack's own account again, its parameter goes and no other.
TEST_F(DeploymentRunMotoTest, APendingRemovalKeepsTheParametersOfAnotherAccount) {
    const std::string credentialsFile = home.path() + "/.aws/credentials";
    const std::string ownCredentials = TestSupport::readFile(credentialsFile);
    const auto own = AWS::callerAccount(kRegion, moto());
    ASSERT_TRUE(own.succeeded()) << own.errorText();
    const std::string other = own.value == "210987654321" ? "310987654321" : "210987654321";
    // Credentials of the other account (moto takes the account from the role
    // assumed), written into the profile as a user would.
    const JSONValue assumed =
        ask({"sts", "assume-role", "--role-arn", "arn:aws:iam::" + other + ":role/deployer", "--role-session-name",
             "other"});
    const JSONValue* keys = assumed.find("Credentials");
    ASSERT_TRUE(keys != nullptr && keys->isObject());
    auto key = [&](const char* name) { return std::string(*keys->find(name)->asString()); };
    const std::string otherCredentials = "[default]\naws_access_key_id = testing\naws_secret_access_key = testing\n\n"
                                         "[moto]\naws_access_key_id = " + key("AccessKeyId") +
                                         "\naws_secret_access_key = " + key("SecretAccessKey") +
                                         "\naws_session_token = " + key("SessionToken") + "\n";
    auto pointTo = [&](const std::string& text) { TestSupport::writeFile(credentialsFile, text, 0600); };

    const std::string stackName = unique("Accounts");
    const std::string parameter = "/tarvelo-divozuved/" + stackName + "/orders/password";
    const std::string body = R"({"Resources": {"Topic": {"Type": "AWS::SNS::Topic"}}})";
    auto makeStackAndParameter = [&](const std::string& password) {
        const JSONValue created =
            ask({"cloudformation", "create-stack", "--stack-name", stackName, "--template-body", body});
        const auto put = AWS::putSecureParameter(kRegion, moto(), parameter, password);
        EXPECT_TRUE(put.succeeded()) << put.errorText();
        EXPECT_EQ(put.value, 1);
        return std::string(*created.find("StackId")->asString());
    };
    auto parameterVersions = [&] { return StackDeletion::stackParameters(kRegion, moto(), stackName).value; };

    const std::string ownStack = makeStackAndParameter("own-SECRET");
    const StackDeletion::Record record{kRegion, "moto", ownStack, stackName, parameterVersions()};
    ASSERT_EQ(record.account(), own.value);
    ASSERT_EQ(record.parameters.size(), 1u);
    ASSERT_TRUE(AWS::deleteStack(kRegion, moto(), ownStack).succeeded());

    pointTo(otherCredentials);
    const auto reached = AWS::callerAccount(kRegion, moto());
    ASSERT_TRUE(reached.succeeded()) << reached.errorText();
    if (reached.value != other)
        GTEST_SKIP() << "this moto keeps assumed credentials in its default account (" << reached.value << ")";
    const std::string otherStack = makeStackAndParameter("other-SECRET");
    ASSERT_NE(otherStack, ownStack);

    const StackDeletion::Outcome kept = awaitDeletion(record);
    EXPECT_FALSE(kept.settled) << "the removal stays pending";
    EXPECT_THAT(kept.message, HasSubstr("the profile \"moto\" now reaches the AWS account " + other +
                                        ", not the account " + own.value + " the stack lived in"));
    EXPECT_EQ(parameterVersions(), (std::vector<std::pair<std::string, int64_t>>{{parameter, 1}}))
        << "the other account's parameter stays";
    const auto otherDescribed = AWS::describeStack(kRegion, moto(), stackName);
    ASSERT_TRUE(otherDescribed.value);
    EXPECT_EQ(TarveloLib::typedValue(*otherDescribed.value, "StackId", ""), otherStack);

    // Back in its own account the removal is finished there only.
    pointTo(ownCredentials);
    const StackDeletion::Outcome removed = awaitDeletion(record);
    EXPECT_TRUE(removed.settled) << removed.message;
    EXPECT_EQ(removed.message, "");
    EXPECT_TRUE(parameterVersions().empty()) << "the own account's parameter went";
    pointTo(otherCredentials);
    EXPECT_EQ(parameterVersions(), (std::vector<std::pair<std::string, int64_t>>{{parameter, 1}}));
    AWS::deleteStack(kRegion, moto(), otherStack);
    pointTo(ownCredentials);
}

} // namespace

int main(int argc, char** argv) {
    Tarvelo::TestSupport::enterPrivateNetwork();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
