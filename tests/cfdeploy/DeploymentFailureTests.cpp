// Every way a deployment run fails, against the recording `aws` stand-in:
// each ends with one "Failure: " line naming its cause, a failed task and no
// stack request. The successful run of the same fixtures comes first, so a
// row fails for its own reason only.

#include "DeployerTestSupport.h"

#include "../aws/AWSTestSupport.h"
#include "../cloudformation/LintedTemplates.h"
#include "cloudformation/deployer/StackDeletion.h"
#include "cloudformation/items/CloudFormationRDS.h"
#include "package/PackageBuilds.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/TaskRunSupport.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/UUID.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::CloudFormationDeployer;
using AWSTestSupport::setAWSAnswer;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TestSupport::TemporaryFolder;
using TestSupport::TestHome;
using ::testing::HasSubstr;

// One deployment of the project "api" on port 8080 into us-east-1 with the profile "work", against
// the recording aws script, with answers set so the whole run succeeds: a bucket is listed, no
// stack exists, two zones are listed and create-stack gives a stack id. Each row makes its own
// Fixture and changes one thing.
struct Fixture {
    TestHome home;
    TemporaryFolder project{"tarvelo-cf-failure"};
    DeploymentSnapshot snapshot;
    // The Linux build seam; the default only reports facts and builds nothing.
    LinuxBuild build;
    std::optional<UploadOperations> uploads;  // the recording `aws` when none
    // With `keepingFails` set, keeping a setting the run learned (the owner
    // id, the stack's id) in the deployment's settings throws it; otherwise
    // it is taken as kept.
    std::optional<std::string> keepingFails;
    // The run keeps its settings in the shared store (saveDeploymentInfo),
    // not through the seam.
    bool keepsInStore = false;

    // Uploads succeed without the network; the stack template's text goes
    // to `into`.
    void keepUploadedTemplate(std::string& into) {
        // Both upload operations succeed without the network; a copy whose destination contains
        // "/templates/" reads its local file into into. into is captured by reference, so it must
        // outlive every run that uses these uploads.
        uploads = UploadOperations{
            [&into](const std::string&, const AWS::EC2Credential&, const std::string& local,
                    const std::string& destination, const std::string&, const std::string&) {
                if (destination.find("/templates/") != std::string::npos)
                    into = TestSupport::readFile(local);
                return true;
            },
            [](const std::string&, const AWS::EC2Credential&, const std::string&, const std::string&,
               const std::string&, const std::string&) { return true; }};
    }

    // The data file gives machine images for Swift 4.0.3 and 3.1 in us-east-1 only, which the "no
    // machine image" row relies on; the credentials file holds the one profile "work", owner-only.
    Fixture() {
        TestSupport::writeFile(home.path() + "/Library/Tarvelo/TarveloDivozuved/aws-data.json",
                               R"({"amiMapping": {"us-east-1": {"4.0.3": {"imageId": "ami-1"}, "3.1": {"imageId": "ami-1"}}}})");
        TestSupport::writeFile(home.path() + "/.aws/credentials",
                               "[work]\naws_access_key_id = a\naws_secret_access_key = b\n", 0600);
        // An executable where the project's release build puts it.
        TestSupport::writeFile(project.file(".build_lin/release/api"), "exe", 0755);
        // One bucket is listed, so the run uses it and makes none.
        setAWSAnswer(home, "s3", "ls", "2026-01-01 00:00:00 tarvelo-deployed-000001000002\n");
        // "does not exist" from get-template is how the run learns there is no stack yet, so it
        // creates one.
        setAWSAnswer(home, "cloudformation", "get-template", "", "An error occurred (ValidationError): does not exist",
                     255);
        // Two zones, the fewest the run accepts (see the "one zone" row).
        setAWSAnswer(home, "ec2", "describe-availability-zones",
                     R"({"AvailabilityZones": [{"ZoneName": "us-east-1a"}, {"ZoneName": "us-east-1b"}]})");
        setAWSAnswer(home, "cloudformation", "create-stack", R"({"StackId": "arn:aws:cloudformation:stack/web/1"})");
        // The account lists one Elastic IP.
        setAWSAnswer(home, "ec2", "describe-addresses",
                     R"({"Addresses": [{"PublicIp": "203.0.113.10", "AllocationId": "eipalloc-1"}]})");
        snapshot.type = "cloudformation";
        // The deployment's settings: profile, region, stack name, key pair and one instance entry
        // whose ProjectId is the project folder.
        snapshot.info = JSONObject{
            {"credential", "work"},
            {"region", "us-east-1"},
            {"stack-name", "web"},
            {"key-pair", "my key"},
            {"instances", JSONArray{JSONValue(JSONObject{{"ProjectId", project.path()},
                                                         {"InstanceName", "api"},
                                                         {"InstancePorts", JSONArray{JSONValue(8080)}}})}}};
        // The one linked project, matched to the instance entry by its folder.
        snapshot.projects = {LinkedProject{project.path(), "api", "4.0", {8080}}};
        // Facts built from the arguments: projectRoot is the folder asked for, so it matches the
        // instance entry, and toolchain is the raw value of the toolchain passed in.
        build = [](const std::string& folder, const std::vector<uint16_t>&, ToolChainVersion toolChain,
                   const std::string&, const std::string&) {
            BuildFacts facts;
            facts.set("projectName", JSONValue("api"));
            facts.set("projectRoot", JSONValue(folder));
            facts.set("projectPorts", JSONValue(JSONArray{JSONValue(8080)}));
            facts.set("executables", JSONValue(JSONArray{JSONValue("api")}));
            facts.set("toolchain", JSONValue(toolChain.rawValue()));
            return facts;
        };
    }

    // Copies to a destination matching the pattern fail with the error; every
    // other call goes to the recording stand-in.
    void failUploadsTo(const std::string& pattern, const std::string& error) const {
        // Replaces the aws script with a wrapper: "s3 cp" whose fourth argument, the destination,
        // matches the shell case pattern prints the error and exits 1 without being recorded;
        // every other call goes on to the recording script through exec.
        home.installScript("aws", "#!/bin/bash\nif [ \"$1\" = s3 ] && [ \"$2\" = cp ]; then\n  case \"$4\" in\n    " +
                                      pattern + ") echo \"upload failed: An error occurred (" + error +
                                      ")\" >&2; exit 1;;\n  esac\nfi\nexec \"" + TestSupport::standinsFolder() +
                                      "/aws\" \"$@\"\n");
    }

    // The argument lists of every recorded aws call, in the order recorded.
    std::vector<std::vector<std::string>> awsCalls() const {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : home.standinCalls("aws"))
            calls.push_back(call.arguments);
        return calls;
    }
    // Builds of the folders named here (swiftlet folders, with their final
    // "/") report that project name, its one executable and the port 9090;
    // each counts in `builds` when given.
    void nameSwiftletBuilds(std::map<std::string, std::string> names, std::atomic<int>* builds = nullptr) {
        // Wraps the build set so far: it runs first, then facts of a named folder are overridden.
        // Keys must match the folder exactly, final "/" included.
        const LinuxBuild project = build;
        build = [project, names = std::move(names), builds](const std::string& folder,
                                                            const std::vector<uint16_t>& ports,
                                                            ToolChainVersion toolChain, const std::string& task,
                                                            const std::string& prefix) {
            BuildFacts facts = project(folder, ports, toolChain, task, prefix);
            if (auto found = names.find(folder); found != names.end()) {
                // Only builds of named folders count.
                if (builds != nullptr)
                    ++*builds;
                facts.set("projectName", JSONValue(found->second));
                facts.set("executables", JSONValue(JSONArray{JSONValue(found->second)}));
                facts.set("projectPorts", JSONValue(JSONArray{JSONValue(9090)}));
            }
            return facts;
        };
    }
    // True when any recorded call starts with these two words, such as "cloudformation
    // create-stack".
    bool called(const std::string& first, const std::string& second) const {
        const auto calls = awsCalls();
        return std::any_of(calls.begin(), calls.end(), [&](const std::vector<std::string>& call) {
            return call.size() >= 2 && call[0] == first && call[1] == second;
        });
    }

    // The run as its task, with what the task's listeners heard at its end.
    // `stillRunning` tells whether the task was still running when the run
    // returned. Only a true answer says something: a task ended with success
    // keeps its name until the main queue has handled the end, so after the
    // run's own end the answer depends on how far the main queue got.
    std::optional<TaskResult> deployHeard(RunOutcome& outcome, SuccessEnd successEnd, bool& stillRunning) {
        // heard receives the task's events; returned marks that the work has come back. The drain
        // below waits for both, since the task's end and the work's return can come in either
        // order.
        auto heard = std::make_shared<TestSupport::TaskLines>();
        auto returned = std::make_shared<std::atomic<bool>>(false);
        BackgroundTask::run(
            heard,
            [&, returned](const std::string& name, const std::string& prefix) {
                outcome = runDeployment(snapshot, name, prefix, seams(), successEnd);
                // Read inside the work, before BackgroundTask::run makes its own end of the task.
                stillRunning = BackgroundTask::runningTasks().contains(name);
                returned->store(true);
            },
            "Project Deploy", "cf-failures");
        // Waits up to 300 seconds, then drains once more for whatever was posted last.
        TestSupport::drainMainQueueUntil([&] { return heard->result().has_value() && returned->load(); },
                                         std::chrono::seconds(300));
        TestSupport::drainMainQueue();
        return heard->result();
    }

    // Seams for one run: no real pauses, and zones drawn in turn by a counter that is static, so
    // draws go on across runs and tests; with two zones it gives 0, 1, 0, 1 and so on.
    RunSeams seams() const {
        RunSeams seams;
        seams.build = build;
        seams.uploads = uploads;
        seams.sleep = [](double) {};
        seams.zoneDraw = [](size_t count) {
            static size_t next = 0;
            return next++ % count;
        };
        if (!keepsInStore)
            seams.recordSetting = [failure = keepingFails](const std::string&, const std::string&) {
                if (failure)
                    throw TarveloLib::TarveloError::fileError(EIO, *failure);
            };
        return seams;
    }

    // The calls that write or remove something: objects copied to a
    // bucket, a bucket made, a parameter stored or removed, a stack
    // requested or deleted.
    std::vector<std::string> writes() const {
        // Every "service call" pair that writes or removes something in AWS.
        static const std::set<std::string> writing{"s3 cp",
                                                   "s3 sync",
                                                   "s3 mb",
                                                   "ssm put-parameter",
                                                   "ssm delete-parameters",
                                                   "cloudformation create-stack",
                                                   "cloudformation update-stack",
                                                   "cloudformation delete-stack"};
        // Each write as "service call", in call order, so a test can compare the list with an
        // empty one.
        std::vector<std::string> found;
        for (const auto& call : awsCalls())
            if (call.size() >= 2 && writing.count(call[0] + " " + call[1]) > 0)
                found.push_back(call[0] + " " + call[1]);
        return found;
    }

    // Runs the deployment with runDeployment's default success end and waits up to 300 seconds for
    // the task.
    TestSupport::TaskRun deploy(RunOutcome& outcome) {
        return TestSupport::runTask(
            "Project Deploy", "cf-failures",
            [&](const std::string& name, const std::string& prefix) {
                outcome = runDeployment(snapshot, name, prefix, seams());
            },
            std::chrono::seconds(300));
    }
};

// Each test gets a manual main queue and keeps secrets in a file of a temporary folder, through
// scoped settings that are set back at the end.
struct DeploymentFailures : ::testing::Test {
    TestSupport::ScopedManualMainQueue mainQueue;
    TemporaryFolder secrets{"tarvelo-cf-secrets"};
    TestSupport::ScopedSetting secretBackend{"secrets.backend", "file"};
    TestSupport::ScopedSetting secretFile{"secrets.file.path", secrets.file("secrets.json")};
};

TEST_F(DeploymentFailures, TheFixtureDeploysWhenNothingFails) {
    Fixture fixture;
    RunOutcome outcome;
    const TestSupport::TaskRun run = fixture.deploy(outcome);
    // The unchanged fixture succeeds, so each failing row below fails for its own change only.
    ASSERT_TRUE(outcome.succeeded) << run.text;
    EXPECT_EQ(outcome.stackId, std::optional<std::string>("arn:aws:cloudformation:stack/web/1"));
    EXPECT_TRUE(run.hasLine("Creating stack\u2026")) << run.text;
    // The listed bucket is used, so none is made.
    EXPECT_FALSE(fixture.called("s3", "mb"));

    // From the deployment's own deploy action the run ends its task itself
    // with the stack's id, which the CloudFormation pane reads from the
    // task's result (the end run() makes when the work returns carries none).
    RunOutcome again;
    // stillRunning is checked only after the second run.
    bool stillRunning = true;
    // Ends the task with the stack's id as its result.
    std::optional<TaskResult> heard = fixture.deployHeard(again, SuccessEnd::endsTaskWithStackId, stillRunning);
    ASSERT_TRUE(heard.has_value());
    ASSERT_FALSE(heard->isFailure());
    // any_cast of a pointer gives nullptr when the result is not a std::string.
    const auto* stackId = std::any_cast<std::string>(&heard->value());
    ASSERT_NE(stackId, nullptr);
    EXPECT_EQ(*stackId, "arn:aws:cloudformation:stack/web/1");

    // From a project's deploy the task stays running for the project's other
    // deployments, which the same task deploys next.
    RunOutcome inProjectDeploy;
    // Leaves the task running: the end heard is BackgroundTask::run's own.
    heard = fixture.deployHeard(inProjectDeploy, SuccessEnd::leavesTaskRunning, stillRunning);
    EXPECT_TRUE(inProjectDeploy.succeeded);
    EXPECT_EQ(inProjectDeploy.stackId, std::optional<std::string>("arn:aws:cloudformation:stack/web/1"));
    // A true answer: the task was still listed as running when the work returned.
    EXPECT_TRUE(stillRunning);
    ASSERT_TRUE(heard.has_value());
    EXPECT_FALSE(heard->isFailure());
    // The end made by run() carries no value.
    EXPECT_FALSE(heard->value().has_value()) << "the caller's own end, without a stack id";
}

TEST_F(DeploymentFailures, EachCauseEndsTheRunWithItsLineAndNoStackRequest) {
    using Setup = std::function<void(Fixture&)>;
    // Returns a setup that erases one key from the deployment's settings.
    auto removeSetting = [](const char* key) { return [key](Fixture& f) { f.snapshot.info.erase(key); }; };
    // The call "aws <service> <call>" answers only with `error` on its
    // standard error, and `status`.
    auto awsFails = [](const char* service, const char* call, std::string error, int status) -> Setup {
        // setAWSAnswer takes home, service, call, output, error text and exit status.
        return [=](Fixture& f) { setAWSAnswer(f.home, service, call, "", error, status); };
    };
    // A stack of the deployment's name that is not its own, with a template
    // written in YAML (get-template answers its body as text).
    auto yamlStackOfAnother = [](Fixture& f) {
        // The template body is text, and describe-stacks gives an id while the deployment records
        // none and the stack has no tags, so nothing marks it as the deployment's.
        setAWSAnswer(f.home, "cloudformation", "get-template", R"({"TemplateBody": "Resources:\n  Files: {}\n"})");
        setAWSAnswer(f.home, "cloudformation", "describe-stacks",
                     R"({"Stacks": [{"StackName": "web", "StackId": "arn:web/9", "Tags": []}]})");
    };
    // The deployment's own stack, recorded, holding a database.
    auto ownStackWithDatabase = [](Fixture& f) {
        // The deployment records this stack's id and describe-stacks gives the same one, so the
        // stack counts as its own; its database keeps a password in SSM.
        CloudFormationRDSPostgresItem database(JSONObject{{"type", "rdsPostgres"}, {"name", "orders"}});
        database.setUsername("admin");
        database.setPassword("its-secret");
        f.snapshot.info.set("resources", JSONValue(JSONArray{JSONValue(database.data())}));
        f.snapshot.info.set("stack-id", JSONValue("arn:web/1"));
        f.snapshot.info.set("stack-owner", JSONValue("6f9d2c1e-7b3a-4c5d-9e8f-0a1b2c3d4e5f"));
        setAWSAnswer(f.home, "cloudformation", "get-template", R"({"TemplateBody": {"Resources": {}}})");
        setAWSAnswer(f.home, "cloudformation", "describe-stacks",
                     R"({"Stacks": [{"StackName": "web", "StackId": "arn:web/1", "Tags": []}]})");
    };
    // awsCalled false: the row fails on the settings alone, before any aws call. nothingWritten
    // true: writes() must be empty too.
    struct Case {
        const char* name;
        Setup setup;
        const char* message;
        bool awsCalled = true;       // false: refused before any AWS call
        bool nothingWritten = false;  // true: no object, bucket or parameter written either
    } cases[] = {
        // Only "does not exist" means there is no stack: any other failed
        // look ends the run before anything is written.
        {"the look at the stack is denied",
         awsFails("cloudformation", "get-template",
                  "\nAn error occurred (AccessDenied) when calling the GetTemplate operation: User: "
                  "arn:aws:iam::123456789012:user/bob is not authorized to perform: cloudformation:GetTemplate "
                  "on resource: arn:aws:cloudformation:us-east-1:123456789012:stack/web/* because no "
                  "identity-based policy allows the cloudformation:GetTemplate action\n",
                  254),
         "The stack \"web\" in the region us-east-1 could not be looked up, so nothing is deployed: ", true, true},
        {"the look at the stack is throttled",
         awsFails("cloudformation", "get-template",
                  "\nAn error occurred (Throttling) when calling the GetTemplate operation (reached max "
                  "retries: 2): Rate exceeded\n",
                  254),
         "Rate exceeded", true, true},
        {"the look at the stack cannot reach AWS",
         awsFails("cloudformation", "get-template",
                  "\nCould not connect to the endpoint URL: "
                  "\"https://cloudformation.us-east-1.amazonaws.com/\"\n",
                  255),
         "could not be looked up", true, true},
        {"a stack whose template is YAML, not the deployment's", yamlStackOfAnother,
         "The stack \"web\" in the region us-east-1 is not updated: this deployment did not create it", true, true},
        {"the deployment's owner id cannot be kept",
         [](Fixture& f) { f.keepingFails = "The application's data file could not be saved: the disk is full."; },
         "The deployment's settings could not be saved, so the stack \"web\" is not created or updated", true,
         true},
        {"the stored password of the own stack cannot be read",
         [ownStackWithDatabase](Fixture& f) {
             // For its own stack the run reads the stored password before anything is written, so
             // a throttled read ends it naming the parameter.
             ownStackWithDatabase(f);
             setAWSAnswer(f.home, "ssm", "get-parameters", "",
                          "\nAn error occurred (ThrottlingException) when calling the GetParameters operation (reached "
                          "max retries: 2): Rate exceeded\n",
                          254);
         },
         "The SSM parameter /tarvelo-divozuved/web/orders/password that holds the secret", true, true},
        {"the account's VPCs cannot be listed",
         awsFails("ec2", "describe-vpcs",
                  "\nAn error occurred (RequestLimitExceeded) when calling the DescribeVpcs operation: Request "
                  "limit exceeded.\n",
                  254),
         "The account's VPCs in the region us-east-1 could not be listed"},
        {"the zones cannot be listed",
         awsFails("ec2", "describe-availability-zones",
                  "\nAn error occurred (UnauthorizedOperation) when calling the DescribeAvailabilityZones "
                  "operation: You are not authorized to perform this operation.\n",
                  254),
         "The availability zones in the region us-east-1 could not be listed"},
        {"the existing VPC cannot be looked up",
         [](Fixture& f) {
             // A vpc-id makes the run use an existing VPC, which it then cannot look up.
             f.snapshot.info.set("vpc-id", JSONValue("vpc-1"));
             setAWSAnswer(f.home, "ec2", "describe-vpcs", "",
                          "\nAn error occurred (RequestLimitExceeded) when calling the DescribeVpcs operation: Request "
                          "limit exceeded.\n",
                          254);
         },
         "The address block of the VPC vpc-1 in the region us-east-1 could not be looked up"},
        {"no credential", removeSetting("credential"), "no AWS credential", false},
        {"no region", removeSetting("region"), "no region", false},
        {"no stack name", removeSetting("stack-name"), "no stack name", false},
        {"no key pair", removeSetting("key-pair"), "no key pair", false},
        {"no such profile", [](Fixture& f) { f.snapshot.info.set("credential", JSONValue("nobody")); },
         "profile \"nobody\" was not found", false},
        {"unusable stack name", [](Fixture& f) { f.snapshot.info.set("stack-name", JSONValue("web stack;rm")); },
         "cannot be used", false},
        {"bucket listing fails",
         awsFails("s3", "ls", "An error occurred (AccessDenied)", 255),
         "AccessDenied"},
        {"five bucket creations fail",
         [](Fixture& f) {
             // No bucket is listed, so the run makes one; every try fails and the run gives up
             // after five.
             setAWSAnswer(f.home, "s3", "ls", "");
             setAWSAnswer(f.home, "s3", "mb", "", "make_bucket failed: BucketAlreadyExists", 1);
         },
         "five tries"},
        {"existing VPC without gateway",
         [](Fixture& f) {
             // The VPC is found but the account lists no internet gateway.
             f.snapshot.info.set("vpc-id", JSONValue("vpc-1"));
             setAWSAnswer(f.home, "ec2", "describe-vpcs", R"({"Vpcs": [{"VpcId": "vpc-1", "CidrBlock": "172.31.0.0/16"}]})");
             setAWSAnswer(f.home, "ec2", "describe-internet-gateways", R"({"InternetGateways": []})");
         },
         "no internet gateway"},
        {"existing VPC without route table",
         [](Fixture& f) {
             // With a gateway listed the run goes on to the VPC's route table and finds none.
             f.snapshot.info.set("vpc-id", JSONValue("vpc-1"));
             setAWSAnswer(f.home, "ec2", "describe-vpcs", R"({"Vpcs": [{"VpcId": "vpc-1", "CidrBlock": "172.31.0.0/16"}]})");
             setAWSAnswer(f.home, "ec2", "describe-internet-gateways",
                          R"({"InternetGateways": [{"InternetGatewayId": "igw-1"}]})");
         },
         "no route table"},
        {"unknown VPC", [](Fixture& f) { f.snapshot.info.set("vpc-id", JSONValue("vpc-9")); }, "was not found"},
        {"one zone",
         [](Fixture& f) {
             setAWSAnswer(f.home, "ec2", "describe-availability-zones",
                          R"({"AvailabilityZones": [{"ZoneName": "us-east-1a"}]})");
         },
         "fewer than two availability zones"},
        {"every VPC block taken",
         [](Fixture& f) {
             std::string vpcs = R"({"Vpcs": [)";
             for (int i = 0; i < 256; ++i)
                 vpcs += (i ? "," : "") + std::string(R"({"CidrBlock": "10.)") + std::to_string(i) + R"(.0.0/16"})";
             setAWSAnswer(f.home, "ec2", "describe-vpcs", vpcs + "]}");
         },
         "10.255.0.0/16 is taken"},
        {"no machine image", [](Fixture& f) { f.snapshot.info.set("region", JSONValue("ap-south-1")); },
         "No machine image is configured for Swift 4.0.3 in the region ap-south-1"},
        {"existing Elastic IP the account does not list",
         [](Fixture& f) {
             // find gives the stored array, so it is copied, changed and set back; EIPWant names
             // an Elastic IP the account does not list.
             JSONArray instances = *f.snapshot.info.find("instances")->asArray();
             instances[0].asObject()->set("EIPWant", JSONValue("198.51.100.99"));
             f.snapshot.info.set("instances", JSONValue(instances));
         },
         "The Elastic IP 198.51.100.99"},
        {"a swiftlet input with a quote",
         [](Fixture& f) {
             // The input "mode" gets a value with a single quote; the message names the variable
             // made from that input's name.
             JSONArray instances = *f.snapshot.info.find("instances")->asArray();
             instances[0].asObject()->set(
                 "SwiftletData", JSONValue(JSONObject{{"inputs", JSONArray{JSONValue(JSONObject{
                                                                     {"mode", JSONObject{{"value", "it's"}}}})}}}));
             f.snapshot.info.set("instances", JSONValue(instances));
         },
         "QVCF_SWIFTLET_INPUT_MODE"},
        {"a database password with a quote",
         [](Fixture& f) {
             // A password with a single quote is refused; the loop also checks it never shows in
             // the task's text.
             CloudFormationRDSPostgresItem database(JSONObject{{"type", "rdsPostgres"}, {"name", "orders"}});
             database.setUsername("admin");
             database.setPassword("it's-secret");
             f.snapshot.info.set("resources", JSONValue(JSONArray{JSONValue(database.data())}));
         },
         "holds a single quote"},
        {"the parameter store refuses a database password",
         [](Fixture& f) {
             CloudFormationRDSPostgresItem database(JSONObject{{"type", "rdsPostgres"}, {"name", "orders"}});
             database.setUsername("admin");
             database.setPassword("its-secret");
             f.snapshot.info.set("resources", JSONValue(JSONArray{JSONValue(database.data())}));
             // The password's put-parameter is denied.
             setAWSAnswer(f.home, "ssm", "put-parameter", "", "An error occurred (AccessDeniedException)", 255);
         },
         "could not be stored as the SSM parameter /tarvelo-divozuved/web/orders/password"},
        {"the project has no instance settings",
         [](Fixture& f) {
             // An empty instances array leaves "api" without an entry; the deployment's name "Web"
             // appears in the message.
             f.snapshot.name = "Web";
             f.snapshot.info.set("instances", JSONValue(JSONArray{}));
         },
         "The project \"api\" has no instance settings in the deployment \"Web\", so it would be left out",
         false},
        {"two of three projects have none (no \"instances\" at all)",
         [](Fixture& f) {
             // No instances key at all, with two more projects; "unplaced" has no folder and is
             // not named in the message, so only "api" and "web" are listed.
             f.snapshot.info.erase("instances");
             f.snapshot.projects.push_back(LinkedProject{f.project.path() + "/web", "web", "4.0", {8081}});
             f.snapshot.projects.push_back(LinkedProject{"", "unplaced", "4.0", {8082}});
         },
         "The projects \"api\" and \"web\" have no instance settings in this deployment, so "
         "they would be left out of the stack. Open the deployment",
         false},
        {"a build reports a folder without instance settings",
         [](Fixture& f) {
             // Wraps the working build so it reports a root no instance entry names.
             const LinuxBuild working = f.build;
             f.build = [working](const std::string& folder, const std::vector<uint16_t>& ports, ToolChainVersion toolChain,
                                 const std::string& name, const std::string& prefix) {
                 BuildFacts facts = working(folder, ports, toolChain, name, prefix);
                 facts.set("projectRoot", JSONValue(folder + "/moved"));
                 return facts;
             };
         },
         "reports the folder"},
        {"a build fails",
         [](Fixture& f) {
             // The build throws; the one failure line carries its message.
             f.build = [](const std::string&, const std::vector<uint16_t>&, ToolChainVersion, const std::string&,
                          const std::string&) -> BuildFacts { throw AWS::DeploymentError("Task canceled."); };
         },
         "Failure: Task canceled."},
        {"two projects named alike",
         [](Fixture& f) {
             // A second project with the same name and a folder that differs only by a final "/",
             // each with its own instance entry, so the two are apart by folder but alike by name.
             f.snapshot.projects.push_back(f.snapshot.projects.front());
             f.snapshot.projects.back().folder += "/";
             JSONArray instances = *f.snapshot.info.find("instances")->asArray();
             JSONObject second = *instances[0].asObject();
             second.set("ProjectId", JSONValue(f.project.path() + "/"));
             instances.push_back(JSONValue(second));
             f.snapshot.info.set("instances", JSONValue(instances));
         },
         "named alike"},
        {"the template upload fails", [](Fixture& f) { f.failUploadsTo("*/templates/web.template", "AccessDenied"); },
         "AccessDenied"},
        {"a product upload fails", [](Fixture& f) { f.failUploadsTo("*/api/bin/api", "NoSuchBucket"); },
         "NoSuchBucket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Fixture per row: the succeeding setup plus the row's one change.
        Fixture fixture;
        c.setup(fixture);
        RunOutcome outcome;
        const TestSupport::TaskRun run = fixture.deploy(outcome);
        EXPECT_TRUE(run.finished);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_TRUE(run.failed) << run.text;
        // Exactly one "Failure: " line, and it names the row's cause.
        std::vector<std::string> failures;
        for (const std::string& line : run.lines)
            if (line.rfind("Failure: ", 0) == 0)
                failures.push_back(line);
        ASSERT_EQ(failures.size(), 1u) << run.text;
        EXPECT_THAT(failures[0], HasSubstr(c.message)) << run.text;
        // Neither test password appears anywhere in the task's text.
        EXPECT_EQ(run.text.find("it's-secret"), std::string::npos);
        EXPECT_EQ(run.text.find("its-secret"), std::string::npos);
        // No row gets as far as a stack request.
        EXPECT_FALSE(fixture.called("cloudformation", "create-stack"));
        EXPECT_FALSE(fixture.called("cloudformation", "update-stack"));
        if (!c.awsCalled) {
            EXPECT_TRUE(fixture.awsCalls().empty());
        }
        if (c.nothingWritten) {
            EXPECT_EQ(fixture.writes(), std::vector<std::string>{});
        }
    }
}

// The parameters that carry database passwords to the machines: stored
// before the stack request (never as an argument), kept when the value is
// already there, and those of databases no longer in the deployment removed
// only once the stack runs the template without them: when AWS finished the
// change (never after a rollback, when the machines still read them) or
// found nothing to change.
TEST_F(DeploymentFailures, DatabasePasswordParametersFollowTheDeploymentsDatabases) {
    // An answer with only the stack's name and status, no id.
    const std::string inProgress = R"({"Stacks": [{"StackName": "web", "StackStatus": "UPDATE_IN_PROGRESS"}]})";
    // A describe-stacks answer with the stack's id and the given status.
    auto status = [](const std::string& text) {
        return R"({"Stacks": [{"StackName": "web", "StackId": "arn:aws:cloudformation:stack/web/1", "StackStatus": ")" +
               text + R"("}]})";
    };
    // A parameter get-parameters-by-path lists for a database that is not in the deployment;
    // removing it is expected only when the stack runs the template without it.
    const std::vector<std::string> users{"/tarvelo-divozuved/web/users/password"};
    struct Case {
        std::string name;
        std::string stored;                        // get-parameters answer
        bool put;                                  // put-parameter called
        std::string change;                        // "create", "update" or "unchanged"
        std::vector<std::string> statuses;         // describe-stacks answers, in order
        std::vector<std::string> removed;          // delete-parameters names
        std::string line;                          // a line the run shows
    } cases[] = {
        {"new", R"({"Parameters": [], "InvalidParameters": ["/tarvelo-divozuved/web/orders/password"]})", true,
         "create", {status("CREATE_IN_PROGRESS"), status("CREATE_COMPLETE")}, users, ""},
        // A new stack gets a version of its own, even of an unchanged value:
        // the removal after an earlier stack of this name was deleted takes
        // only the versions that stack used.
        {"stored already, new stack",
         R"({"Parameters": [{"Name": "/tarvelo-divozuved/web/orders/password", "Value": "pw-orders-1", "Version": 4}]})",
         true, "create", {status("CREATE_COMPLETE")}, users, ""},
        {"stored already, updated stack",
         R"({"Parameters": [{"Name": "/tarvelo-divozuved/web/orders/password", "Value": "pw-orders-1", "Version": 4}]})",
         false, "update", {status("UPDATE_COMPLETE")}, users, ""},
        {"another value stored",
         R"({"Parameters": [{"Name": "/tarvelo-divozuved/web/orders/password", "Value": "older", "Version": 4}]})",
         true, "create", {status("CREATE_COMPLETE")}, users, ""},
        {"update completes", R"({"Parameters": []})", true, "update",
         {inProgress, status("UPDATE_COMPLETE_CLEANUP_IN_PROGRESS"), status("UPDATE_COMPLETE")}, users, ""},
        {"update accepted, then rolled back", R"({"Parameters": []})", true, "update",
         {inProgress, status("UPDATE_ROLLBACK_IN_PROGRESS"), status("UPDATE_ROLLBACK_COMPLETE")}, {},
         "The SSM parameters of removed databases are kept, since the stack ended UPDATE_ROLLBACK_COMPLETE; the next "
         "deployment that completes deletes them."},
        {"create rolled back", R"({"Parameters": []})", true, "create", {status("ROLLBACK_COMPLETE")}, {}, ""},
        {"update status unreadable", R"({"Parameters": []})", true, "update", {"{}"}, {}, ""},
        {"nothing to change", R"({"Parameters": []})", true, "unchanged", {status("UPDATE_ROLLBACK_COMPLETE")}, users,
         "The stack is unchanged."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        // One database, "orders", whose password is pw-orders-1.
        CloudFormationRDSPostgresItem database(JSONObject{{"type", "rdsPostgres"}, {"name", "orders"}});
        database.setUsername("admin");
        database.setPassword("pw-orders-1");
        fixture.snapshot.info.set("resources", JSONValue(JSONArray{JSONValue(database.data())}));
        // How the run learns what is stored already, and at which version.
        setAWSAnswer(fixture.home, "ssm", "get-parameters", c.stored);
        // A stored value gets version 5, while the rows with a value stored give version 4, so the
        // template's reference shows which one was used.
        setAWSAnswer(fixture.home, "ssm", "put-parameter", R"({"Version": 5, "Tier": "Standard"})");
        setAWSAnswer(fixture.home, "ssm", "get-parameters-by-path",
                     R"({"Parameters": [{"Name": "/tarvelo-divozuved/web/orders/password"},
                                        {"Name": "/tarvelo-divozuved/web/users/password"}]})");
        // An existing stack is the deployment's own: its recorded id.
        const size_t ownershipLooks = c.change != "create" ? 1 : 0;
        if (c.change != "create") {
            setAWSAnswer(fixture.home, "cloudformation", "get-template", R"({"TemplateBody": {"Resources": {}}})");
            setAWSAnswer(fixture.home, "cloudformation", "describe-stacks", status("UPDATE_COMPLETE"), "", 0, 1);
            // The recorded id equals the one described, so the stack is the deployment's own.
            fixture.snapshot.info.set("stack-id", JSONValue("arn:aws:cloudformation:stack/web/1"));
        }
        if (c.change == "update")
            setAWSAnswer(fixture.home, "cloudformation", "update-stack",
                         R"({"StackId": "arn:aws:cloudformation:stack/web/1"})");
        // "No updates are to be performed" is how the run learns nothing changed.
        if (c.change == "unchanged")
            setAWSAnswer(fixture.home, "cloudformation", "update-stack", "",
                         "An error occurred (ValidationError) when calling the UpdateStack operation: No updates are "
                         "to be performed.",
                         254);
        // The last argument numbers the call the answer is for.
        for (size_t index = 0; index < c.statuses.size(); ++index)
            setAWSAnswer(fixture.home, "cloudformation", "describe-stacks", c.statuses[index], "", 0,
                         static_cast<int>(index + 1 + ownershipLooks));
        std::string uploadedTemplate;
        fixture.keepUploadedTemplate(uploadedTemplate);
        RunOutcome outcome;
        const TestSupport::TaskRun run = fixture.deploy(outcome);
        ASSERT_TRUE(outcome.succeeded) << run.text;
        EXPECT_EQ(fixture.called("ssm", "put-parameter"), c.put);
        if (!c.line.empty()) {
            EXPECT_TRUE(run.hasLine(c.line)) << run.text;
        }
        // Walks the calls in order: requested turns true at the stack request and statusesRead
        // counts describe-stacks calls, the ownership look included.
        std::vector<std::string> removed;
        bool requested = false;
        size_t statusesRead = 0;
        for (const auto& call : fixture.awsCalls()) {
            if (call.size() > 1 && (call[1] == "create-stack" || call[1] == "update-stack"))
                requested = true;
            if (call.size() > 1 && call[1] == "describe-stacks")
                ++statusesRead;
            if (call.size() > 2 && call[0] == "ssm" && call[1] == "delete-parameters") {
                EXPECT_TRUE(requested) << "removed before the stack request";
                // For an unchanged stack there is no change to wait for.
                if (c.change != "unchanged") {
                    EXPECT_EQ(statusesRead, c.statuses.size() + ownershipLooks)
                        << "removed before the change was complete";
                }
                // The removed names run from the fourth word up to "--profile".
                for (size_t index = 3; index < call.size() && call[index] != "--profile"; ++index)
                    removed.push_back(call[index]);
            }
            // No word of any call carries the password.
            for (const std::string& word : call)
                EXPECT_EQ(word.find("pw-orders-1"), std::string::npos) << "a password as an argument";
        }
        EXPECT_EQ(removed, c.removed);
        // A stored value is referenced at version 5 from put-parameter's answer; an unchanged one
        // keeps the stored version 4.
        const std::string version = c.put ? "5" : "4";
        EXPECT_THAT(uploadedTemplate, HasSubstr("/tarvelo-divozuved/web/orders/password:" + version));
        EXPECT_EQ(uploadedTemplate.find("pw-orders-1"), std::string::npos);
    }
}

// A stack of the deployment's name is updated only when it is the
// deployment's own: its id is the recorded one, or its tag carries the
// deployment's owner id (then its id is recorded, even over another: the
// stack name set back to an earlier one). A tag of the store-address form
// that earlier versions set is no mark: another store can have the same
// address. Any other stack is refused before any of its parameters or the
// stack itself is touched, with a sentence naming it and its region. The
// update names the stack by its id, tags it again and keeps the tags the
// user gave it; a deployment without an owner id makes one, and keeps it
// (with a stack id found by the tag) before anything is written.
TEST_F(DeploymentFailures, OnlyTheDeploymentsOwnStackIsUpdated) {
    // The owner id the deployment keeps in most rows.
    const std::string owner = "6f9d2c1e-7b3a-4c5d-9e8f-0a1b2c3d4e5f";
    // The deployment's store address; a tag holding it must not count as the deployment's mark.
    const std::string uri = "x-store://Model/DeploymentItem/2";
    // A describe-stacks answer for "web" with the given id and Tags JSON.
    auto described = [](const std::string& id, const std::string& tags) {
        return R"({"Stacks": [{"StackName": "web", "StackId": ")" + id +
               R"(", "StackStatus": "UPDATE_COMPLETE", "Tags": )" + tags + "}]}";
    };
    // A tag under the key the deployment's mark uses.
    auto ownerTag = [](const std::string& value) { return R"({"Key": "tarvelo-deployment", "Value": ")" + value + "\"}"; };
    const std::string ownTag = "[" + ownerTag(owner) + "]";
    struct Case {
        const char* name;
        std::optional<std::string> recorded;  // "stack-id"
        bool hasOwner;                        // "stack-owner"
        std::string answer;                   // describe-stacks
        const char* failure;                  // nullptr: updated
        std::string otherTags;                // updated: the tags kept before the owner tag
    } cases[] = {
        {"the recorded id", "arn:web/1", true, described("arn:web/1", "[]"), nullptr, ""},
        {"another id than the recorded one, this deployment's tag", "arn:web/0", true,
         described("arn:web/1", ownTag), nullptr, ""},
        {"another id than the recorded one, no tag", "arn:web/0", true, described("arn:web/1", "[]"),
         "it is not the stack this deployment created", ""},
        {"no record, this deployment's tag", std::nullopt, true, described("arn:web/1", ownTag), nullptr, ""},
        {"no record, no tag", std::nullopt, true, described("arn:web/1", "[]"), "this deployment did not create it", ""},
        {"no record, another deployment's tag", std::nullopt, true,
         described("arn:web/1", "[" + ownerTag("0d4c6a8e-1f2b-4a3c-8d5e-6f7a8b9c0d1e") + "]"),
         "this deployment did not create it (it carries the mark of another deployment)", ""},
        {"no record, a tag of the store's address (another store's)", std::nullopt, true,
         described("arn:web/1", "[" + ownerTag(uri) + "]"), "this deployment did not create it (it carries no mark", ""},
        {"no record, no owner id, the store's address", std::nullopt, false,
         described("arn:web/1", "[" + ownerTag(uri) + "]"), "this deployment did not create it", ""},
        {"the user's tags stay, AWS's own do not", "arn:web/1", true,
         described("arn:web/1", R"([{"Key": "team", "Value": "shop"}, )" + ownerTag(owner) +
                                    R"(, {"Key": "aws:cloudformation:stack-name", "Value": "web"}, {"Key": "cost", "Value": "7"}])"),
         nullptr, R"({"Key":"team","Value":"shop"},{"Key":"cost","Value":"7"},)"},
        {"the recorded id, no owner id yet", "arn:web/1", false, described("arn:web/1", "[]"), nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        // Makes the store address the deployment's own, as the rows with an address tag need.
        fixture.snapshot.uri = uri;
        if (c.recorded)
            fixture.snapshot.info.set("stack-id", JSONValue(*c.recorded));
        if (c.hasOwner)
            fixture.snapshot.info.set("stack-owner", JSONValue(owner));
        CloudFormationRDSPostgresItem database(JSONObject{{"type", "rdsPostgres"}, {"name", "orders"}});
        database.setUsername("admin");
        database.setPassword("pw-orders-1");
        fixture.snapshot.info.set("resources", JSONValue(JSONArray{JSONValue(database.data())}));
        // Answers that let an update go through whenever the stack is not refused.
        setAWSAnswer(fixture.home, "cloudformation", "get-template", R"({"TemplateBody": {"Resources": {}}})");
        setAWSAnswer(fixture.home, "cloudformation", "describe-stacks", c.answer);
        setAWSAnswer(fixture.home, "cloudformation", "update-stack", R"({"StackId": "arn:web/1"})");
        setAWSAnswer(fixture.home, "ssm", "get-parameters", R"({"Parameters": []})");
        setAWSAnswer(fixture.home, "ssm", "put-parameter", R"({"Version": 2})");
        setAWSAnswer(fixture.home, "ssm", "get-parameters-by-path", R"({"Parameters": []})");
        std::string uploadedTemplate;
        fixture.keepUploadedTemplate(uploadedTemplate);
        // Each setting the run keeps through recordSetting, by key.
        std::map<std::string, std::string> recorded;
        RunOutcome outcome;
        const TestSupport::TaskRun run = TestSupport::runTask(
            "Project Deploy", "cf-failures",
            [&](const std::string& name, const std::string& prefix) {
                RunSeams seams = fixture.seams();
                // Both are kept before anything is written or requested.
                seams.recordSetting = [&recorded, &fixture](const std::string& key, const std::string& value) {
                    // Each key is kept at most once, and before any write.
                    EXPECT_TRUE(recorded.emplace(key, value).second) << key << " recorded twice";
                    EXPECT_EQ(fixture.writes(), std::vector<std::string>{}) << key << " kept late";
                };
                outcome = runDeployment(fixture.snapshot, name, prefix, seams);
            },
            std::chrono::seconds(300));
        if (c.failure == nullptr) {
            ASSERT_TRUE(outcome.succeeded) << run.text;
            std::vector<std::string> update;
            for (const auto& call : fixture.awsCalls())
                if (call.size() > 1 && call[1] == "update-stack")
                    update = call;
            ASSERT_FALSE(update.empty());
            // The word after word in the call, or "" when it is absent or last.
            const auto at = [&](const std::string& word) {
                const auto found = std::find(update.begin(), update.end(), word);
                return found == update.end() || found + 1 == update.end() ? std::string() : *(found + 1);
            };
            // The update names the stack by its id, not its name.
            EXPECT_EQ(at("--stack-name"), "arn:web/1");
            // A deployment without an owner id makes one, kept at once.
            const std::string tagged = c.hasOwner ? owner : recorded["stack-owner"];
            EXPECT_EQ(TarveloLib::UUID::initWithText(tagged).has_value(), true) << tagged;
            // The user's tags come first in compact JSON, then the owner tag. In the row with user
            // tags, team and cost stay, the aws:cloudformation:stack-name tag is dropped and the
            // old owner tag is written once at the end.
            EXPECT_EQ(at("--tags"), "[" + c.otherTags + R"({"Key":"tarvelo-deployment","Value":")" + tagged + R"("}])");
            // An owner id is kept only when the deployment had none.
            EXPECT_EQ(recorded.count("stack-owner"), c.hasOwner ? 0u : 1u);
            // A stack id that is not the recorded one is kept from now on.
            EXPECT_EQ(recorded.count("stack-id") ? recorded["stack-id"] : std::string("none"),
                      c.recorded == "arn:web/1" ? std::string("none") : std::string("arn:web/1"));
        } else {
            EXPECT_FALSE(outcome.succeeded);
            EXPECT_TRUE(run.failed) << run.text;
            // The refusal names the stack and its region.
            EXPECT_THAT(run.text, HasSubstr("The stack \"web\" in the region us-east-1 is not updated: " +
                                            std::string(c.failure)));
            EXPECT_FALSE(fixture.called("cloudformation", "update-stack"));
            EXPECT_FALSE(fixture.called("cloudformation", "create-stack"));
            EXPECT_FALSE(fixture.called("ssm", "put-parameter"));
            EXPECT_FALSE(fixture.called("ssm", "delete-parameters"));
            // A refused stack keeps nothing.
            EXPECT_TRUE(recorded.empty());
        }
    }
}

// The deployment's owner id is saved in the store before anything is
// written: a save that fails ends the run with a sentence before any upload,
// parameter or stack request, and the deployment keeps no id it was told is
// not kept (in memory as in the file). The next run, whose save works,
// creates the stack with the id the file holds.
TEST_F(DeploymentFailures, AnOwnerIdThatCannotBeSavedStopsTheRunBeforeTheStackRequest) {
    // The shared store lives in a temporary folder, through the store.path setting.
    TemporaryFolder storeFolder{"tarvelo-cf-store"};
    TestSupport::ScopedSetting storePath{"store.path", storeFolder.file("Model.sqlite")};
    // No-op handler for unresolved store errors while the test runs; the previous one is set back
    // at the end.
    const CoreDataStack::UnresolvedErrorHandler previousHandler =
        CoreDataStack::setUnresolvedErrorHandler([](const std::string&) {});
    CoreDataStack& store = CoreDataStack::shared();
    Fixture fixture;
    fixture.keepsInStore = true;
    CloudFormationRDSPostgresItem database(JSONObject{{"type", "rdsPostgres"}, {"name", "orders"}});
    database.setUsername("admin");
    database.setPassword("its-secret");
    fixture.snapshot.info.set("resources", JSONValue(JSONArray{JSONValue(database.data())}));
    setAWSAnswer(fixture.home, "ssm", "put-parameter", R"({"Version": 1, "Tier": "Standard"})");
    // The deployment exists in the store and is saved, so a second reader finds it on disk.
    DeploymentItem* deployment = DeploymentItem::create(store.context());
    deployment->setDeploymentName(std::string("Web"));
    deployment->setDeploymentType(std::string("cloudformation"));
    deployment->setDeploymentInfo(fixture.snapshot.info);
    store.saveContext();
    // A snapshot of the stored item; the linked projects come from the fixture, since the item
    // does not carry them.
    auto snapshot = [&] {
        DeploymentSnapshot taken = DeploymentSnapshot::of(*deployment);
        taken.projects = fixture.snapshot.projects;
        return taken;
    };
    // Reads through a second stack opened on the same file, so only what was saved counts; it
    // returns the first deployment's owner id, or "no deployment".
    auto ownerOnDisk = [&] {
        CoreDataStack reader(store.storePath());
        for (DeploymentItem* item : reader.context().fetch<DeploymentItem>())
            return TarveloLib::typedValue(item->deploymentInfo(), "stack-owner", "");
        return std::string("no deployment");
    };

    fixture.snapshot = snapshot();
    // Makes the store's save fail for the first run; failWriteStep(0) afterwards lets saves work
    // again.
    store.persistentContainer().store().failWriteStep(1);
    RunOutcome refused;
    TestSupport::TaskRun run = fixture.deploy(refused);
    store.persistentContainer().store().failWriteStep(0);
    EXPECT_FALSE(refused.succeeded);
    EXPECT_TRUE(run.failed) << run.text;
    // The message names the store's file.
    EXPECT_THAT(run.text, HasSubstr("Failure: The deployment's settings could not be saved, so the stack \"web\" is "
                                    "not created or updated (it would carry a mark this deployment does not keep): "
                                    "The application's data file " + store.storePath()));
    // Nothing was written to AWS.
    EXPECT_EQ(fixture.writes(), std::vector<std::string>{});
    // The id that was not saved is not left in memory either.
    EXPECT_EQ(TarveloLib::typedValue(deployment->deploymentInfo(), "stack-owner", ""), "");
    EXPECT_EQ(ownerOnDisk(), "");

    // A new snapshot from the item, which holds no id from the refused run.
    fixture.snapshot = snapshot();
    RunOutcome created;
    run = fixture.deploy(created);
    ASSERT_TRUE(created.succeeded) << run.text;
    const std::string owner = ownerOnDisk();
    // The saved owner id is a valid UUID.
    EXPECT_TRUE(TarveloLib::UUID::initWithText(owner).has_value()) << owner;
    // The new stack's id is kept in the item too.
    EXPECT_EQ(TarveloLib::typedValue(deployment->deploymentInfo(), "stack-id", ""),
              "arn:aws:cloudformation:stack/web/1");
    std::vector<std::string> request;
    for (const auto& call : fixture.awsCalls())
        if (call.size() > 1 && call[1] == "create-stack")
            request = call;
    // The create-stack request's --tags carries the saved owner id.
    const auto tags = std::find(request.begin(), request.end(), "--tags");
    ASSERT_TRUE(tags != request.end() && tags + 1 != request.end());
    EXPECT_EQ(*(tags + 1), R"([{"Key":"tarvelo-deployment","Value":")" + owner + R"("}])");
    // Removes the deployment so the shared store holds nothing from this test.
    store.context().deleteObject(deployment);
    store.saveContext();
    CoreDataStack::setUnresolvedErrorHandler(previousHandler);
}

// A deleted stack's parameters go once AWS has finished deleting the stack
// with the recorded id, and only the versions listed before the deletion; a
// deletion that fails keeps them for the machines; a wait that reaches the
// time limit, or a status that cannot be read, leaves the removal for the
// next start. So does a profile that now reaches another account than the
// one in the stack's id, or whose account cannot be asked: nothing is looked
// at or deleted there. The pauses are a timer's (no thread waits).
TEST_F(DeploymentFailures, ADeletedStacksParametersGoOnlyOnceTheStackWithItsIdIsGone) {
    // The stack's id carries the account it lived in, which is compared with the account the
    // profile now reaches.
    const std::string stackId = "arn:aws:cloudformation:us-east-1:123456789012:stack/web/1";
    auto status = [&](const std::string& text) {
        return R"({"Stacks": [{"StackName": "web", "StackId": ")" + stackId + R"(", "StackStatus": ")" + text +
               R"("}]})";
    };
    struct Answer {
        std::string output;
        std::string error;
        int exitStatus = 0;
    };
    // "does not exist" for the stack's id: AWS has finished deleting it.
    const Answer gone{"", "An error occurred (ValidationError) when calling the DescribeStacks operation: Stack with "
                          "id " + stackId + " does not exist",
                      254};
    // The profile reaches the same account as the stack's id.
    const Answer sameAccount{R"({"UserId": "AIDA1", "Account": "123456789012", "Arn": "arn:aws:iam::123456789012:user/u"})", "", 0};
    const Answer deleting{status("DELETE_IN_PROGRESS"), "", 0};
    // Versions as the deletion record lists them: users at 3, orders at 1.
    const std::string listed = R"({"Parameters": [{"Name": "/tarvelo-divozuved/web/users/password", "Version": 3},
                                                  {"Name": "/tarvelo-divozuved/web/orders/password", "Version": 1}]})";
    struct Case {
        std::string name;
        std::vector<Answer> statuses;  // describe-stacks answers, in order
        std::vector<Answer> accounts;  // get-caller-identity answers, in order
        std::string current;           // get-parameters-by-path after the deletion
        std::vector<std::string> removed;
        bool settled;
        std::string message;  // in the outcome's message, "" when removed
    } cases[] = {
        {"deleted, then gone", {deleting, gone}, {sameAccount, sameAccount}, listed,
         {"/tarvelo-divozuved/web/users/password", "/tarvelo-divozuved/web/orders/password"}, true, ""},
        {"deleted, then listed as complete", {deleting, {status("DELETE_COMPLETE"), "", 0}}, {sameAccount, sameAccount},
         listed, {"/tarvelo-divozuved/web/users/password", "/tarvelo-divozuved/web/orders/password"}, true, ""},
        // A stack of the same name deployed meanwhile stored a new version
        // of one password: that one stays.
        {"a new version meanwhile", {gone}, {sameAccount, sameAccount},
         R"({"Parameters": [{"Name": "/tarvelo-divozuved/web/users/password", "Version": 4},
                            {"Name": "/tarvelo-divozuved/web/orders/password", "Version": 1}]})",
         {"/tarvelo-divozuved/web/orders/password"}, true, ""},
        {"delete accepted, then DELETE_FAILED", {deleting, {status("DELETE_FAILED"), "", 0}}, {sameAccount}, listed, {},
         true, "the deletion ended DELETE_FAILED, so they are kept for the machines still running."},
        {"status unreadable", {{"", "Could not connect to the endpoint URL", 255}}, {sameAccount}, listed, {}, false,
         "the deletion's end could not be read"},
        {"still deleting at the time limit", {deleting, deleting, deleting, deleting}, {sameAccount}, listed, {}, false,
         "had not ended after 12 seconds (setting \"aws.wait.timeLimit\"); the next start tries again."},
        // The profile points to another account holding a stack and
        // parameters of the same names: they stay, and so does the removal.
        {"the profile reaches another account", {gone}, {{R"({"Account": "210987654321"})", "", 0}}, listed, {}, false,
         "the profile \"work\" now reaches the AWS account 210987654321, not the account 123456789012 the stack "
         "lived in, so nothing was looked at or deleted there; the next start tries again."},
        {"the profile moved to another account during the wait", {deleting, gone},
         {sameAccount, {R"({"Account": "210987654321"})", "", 0}}, listed, {}, false,
         "now reaches the AWS account 210987654321"},
        {"the account cannot be asked", {gone},
         {{"", "An error occurred (InvalidClientTokenId) when calling the GetCallerIdentity operation", 254}}, listed,
         {}, false, "the AWS account that the profile \"work\" reaches could not be asked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        // What the parameter listing gives after the deletion; a name is removed only when its
        // version is still the recorded one.
        setAWSAnswer(fixture.home, "ssm", "get-parameters-by-path", c.current);
        // The last argument numbers the call each answer is for.
        for (size_t index = 0; index < c.statuses.size(); ++index)
            setAWSAnswer(fixture.home, "cloudformation", "describe-stacks", c.statuses[index].output,
                         c.statuses[index].error, c.statuses[index].exitStatus, static_cast<int>(index + 1));
        for (size_t index = 0; index < c.accounts.size(); ++index)
            setAWSAnswer(fixture.home, "sts", "get-caller-identity", c.accounts[index].output, c.accounts[index].error,
                         c.accounts[index].exitStatus, static_cast<int>(index + 1));
        // Region, profile, stack id, stack name and the parameters with the versions listed before
        // the deletion.
        StackDeletion::Record record{"us-east-1", "work", stackId, "web",
                                     {{"/tarvelo-divozuved/web/users/password", 3},
                                      {"/tarvelo-divozuved/web/orders/password", 1}}};
        // The record's text form reads back to an equal record.
        ASSERT_EQ(StackDeletion::Record::fromText(record.text()), record);
        // A clock that the timer moves on: each pause is 5 s, the limit 12 s.
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        std::vector<double> paused;
        StackDeletion::Watch::Seams seams;
        seams.now = [now] { return *now; };
        seams.limit = std::chrono::seconds(12);
        // Records the pause, moves the clock on by it and posts fire to the main queue, so no
        // thread sleeps; three 5-second pauses take the clock to 15 s, past the 12-second limit.
        seams.timer = [&paused, now](double seconds, std::function<void()> fire) {
            paused.push_back(seconds);
            *now += std::chrono::seconds(static_cast<int>(seconds));
            MainQueue::post(std::move(fire));
        };
        std::optional<StackDeletion::Outcome> outcome;
        StackDeletion::Watch::start(record, std::nullopt, seams,
                                    [&](const StackDeletion::Outcome& answer) { outcome = answer; });
        // Drains the main queue, firing the timers, until the outcome arrives or 120 seconds pass.
        TestSupport::drainMainQueueUntil([&] { return outcome.has_value(); }, std::chrono::seconds(120));
        ASSERT_TRUE(outcome);
        // Not settled: the removal is left for the next start.
        EXPECT_EQ(outcome->settled, c.settled);
        if (c.message.empty()) {
            EXPECT_EQ(outcome->message, "");
        } else {
            EXPECT_THAT(outcome->message, HasSubstr(c.message));
        }
        std::vector<std::string> removed;
        for (const auto& call : fixture.awsCalls()) {
            // Every status look names the stack by its id, the fourth word.
            if (call.size() > 3 && call[1] == "describe-stacks") {
                EXPECT_EQ(call[3], stackId) << "waited on the stack's id";
            }
            if (call.size() > 2 && call[0] == "ssm" && call[1] == "delete-parameters")
                for (size_t index = 3; index < call.size() && call[index] != "--profile"; ++index)
                    removed.push_back(call[index]);
        }
        // In "a new version meanwhile" users is at version 4, not the recorded 3, so only orders
        // goes.
        EXPECT_EQ(removed, c.removed);
        // Every pause is 5 seconds.
        for (double seconds : paused)
            EXPECT_EQ(seconds, 5.0);
    }
}

// Swiftlet names with "-" or "." stand in variable names with "_"; two
// different names that would share their variables (and logical ids) end the
// run (the editor refuses them earlier) instead of one replacing the other.
TEST_F(DeploymentFailures, SwiftletNamesBecomeVariableNamesAndOnlyDifferentNamesThatMeetAreRefused) {
    // Each swiftlet gets a folder and entry of its own; "-" and "." become "_", so "chat-server"
    // gives QVCF_CHAT_SERVER_HOST, and "chat-server" and "chat.server" meet and are refused.
    struct Case {
        const char* name;
        std::vector<std::string> swiftlets;  // project names of the builds
        std::vector<std::string> variables;  // in the template's text
        const char* failure;                 // nullptr: deploys
    } cases[] = {
        {"dash", {"chat-server"}, {"QVCF_CHAT_SERVER_HOST", "QVCF_CHAT_SERVER_PORTS", "CHAT_SERVER"}, nullptr},
        {"dot and digits first", {"2fa.gate"}, {"QVCF_2FA_GATE_HOST", "QVCF_2FA_GATE_PORTS"}, nullptr},
        {"names that meet", {"chat-server", "chat.server"}, {}, "named alike"},
        // Package names without an ASCII letter or digit no longer all meet
        // in "package": each keeps a name of its own.
        {"two Cyrillic package names",
         {normalizedImageName("Проект Боба"), normalizedImageName("Проект Алисы")},
         {"QVCF_PACKAGE_E62EF9FDF6E8F6E1_HOST", "QVCF_PACKAGE_A91C71A42D835B80_HOST"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        // One temporary folder per swiftlet, held until the row ends.
        std::vector<std::unique_ptr<TemporaryFolder>> folders;
        std::map<std::string, std::string> names;
        JSONArray entries;
        for (const std::string& name : c.swiftlets) {
            folders.push_back(std::make_unique<TemporaryFolder>("tarvelo-cf-swiftlet"));
            // The folder with its final "/", as the entry and the names map use it.
            const std::string folder = folders.back()->path() + "/";
            TestSupport::writeFile(folders.back()->file(".build_lin/release/" + name), "exe", 0755);
            names[folder] = name;
            entries.push_back(JSONValue(JSONObject{{"ProjectId", folder},
                                                   {"InstanceName", name},
                                                   {"InstancePorts", JSONArray{JSONValue(9090)}},
                                                   {"SwiftletData", JSONObject{{"inputs", JSONArray{}}}}}));
        }
        // Entries go under "swiftlets", not "instances".
        fixture.snapshot.info.set("swiftlets", JSONValue(entries));
        // Builds of these folders report the swiftlet's name as project and executable.
        fixture.nameSwiftletBuilds(names);
        std::string uploadedTemplate;
        fixture.keepUploadedTemplate(uploadedTemplate);
        RunOutcome outcome;
        const TestSupport::TaskRun run = fixture.deploy(outcome);
        if (c.failure != nullptr) {
            EXPECT_FALSE(outcome.succeeded);
            EXPECT_THAT(run.text, HasSubstr(c.failure));
            EXPECT_FALSE(fixture.called("cloudformation", "create-stack"));
            continue;
        }
        ASSERT_TRUE(outcome.succeeded) << run.text;
        // Each expected variable appears in the uploaded template's text.
        for (const std::string& variable : c.variables)
            EXPECT_THAT(uploadedTemplate, HasSubstr(variable));
    }
}

// A pinned swiftlet is built only from its pinned commit: a folder at any
// other commit, or with files the commit lacks, or none, is refused before
// anything is built or asked of AWS.
TEST_F(DeploymentFailures, APinnedSwiftletDeploysOnlyFromItsPinnedCommit) {
    TemporaryFolder repository{"tarvelo-cf-pinned"};
    const std::string folder = repository.path() + "/chat";
    // Runs git in the swiftlet folder with a fixed identity and no output; returns the shell's
    // status.
    auto git = [&](const std::string& arguments) {
        return std::system(("git -C '" + folder + "' -c user.name=t -c user.email=t@t " + arguments +
                            " >/dev/null 2>&1").c_str());
    };
    std::filesystem::create_directories(folder);
    ASSERT_EQ(git("init -q"), 0);
    ASSERT_EQ(git("commit -q --allow-empty -m one"), 0);
    // HEAD's full commit id goes into the file "first".
    ASSERT_EQ(std::system(("git -C '" + folder + "' rev-parse HEAD > '" + repository.path() + "/first'").c_str()), 0);
    std::string pinned = TestSupport::readFile(repository.path() + "/first");
    // Drops the newline git writes after the id.
    pinned.erase(pinned.find_last_not_of('\n') + 1);
    // Build output under .build_lin, which the pin check does not count.
    TestSupport::writeFile(folder + "/.build_lin/release/chat", "exe", 0755);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string pin;
        const char* failure;  // nullptr: deploys
    };
    // Rows run in order on one folder: the second adds a file, the third removes it and commits
    // again, the fifth removes the folder, so the order must stay.
    const Case cases[] = {
        {"HEAD is the pin", [] {}, pinned, nullptr},
        // The build's own folder (.build_lin) does not count; a file the
        // pinned commit lacks does.
        {"an untracked source file", [&] { TestSupport::writeFile(folder + "/Sources/extra.swift", "print(2)"); },
         pinned, "differs from the pinned commit"},
        {"HEAD moved on", [&] {
             std::filesystem::remove_all(folder + "/Sources");
             ASSERT_EQ(git("commit -q --allow-empty -m two"), 0);
         }, pinned, "holds the commit "},
        {"pin not a full commit id", [] {}, "abc", "is not a full commit id"},
        {"folder gone", [&] { std::filesystem::remove_all(folder); }, pinned, "could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Changes the shared folder before this row's Fixture is made.
        c.arrange();
        Fixture fixture;
        fixture.snapshot.info.set(
            "swiftlets", JSONValue(JSONArray{JSONValue(JSONObject{{"ProjectId", folder + "/"},
                                                                  {"InstanceName", "chat"},
                                                                  {"InstancePorts", JSONArray{JSONValue(9090)}},
                                                                  {"SwiftletCommit", c.pin},
                                                                  {"SwiftletData", JSONObject{{"inputs", JSONArray{}}}}})}));
        std::atomic<int> swiftletBuilds{0};
        // Counts builds of the swiftlet's folder only.
        fixture.nameSwiftletBuilds({{folder + "/", "chat"}}, &swiftletBuilds);
        std::string uploadedTemplate;
        fixture.keepUploadedTemplate(uploadedTemplate);
        RunOutcome outcome;
        const TestSupport::TaskRun run = fixture.deploy(outcome);
        if (c.failure == nullptr) {
            ASSERT_TRUE(outcome.succeeded) << run.text;
            EXPECT_EQ(swiftletBuilds.load(), 1);
            continue;
        }
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_THAT(run.text, HasSubstr("The swiftlet \"chat\" is not deployed: "));
        EXPECT_THAT(run.text, HasSubstr(c.failure));
        // A refused swiftlet is not built, and AWS is not asked anything.
        EXPECT_EQ(swiftletBuilds.load(), 0);
        EXPECT_TRUE(fixture.awsCalls().empty()) << "nothing was asked of AWS";
    }
}

// A swiftlet is built only from a clone of its own address: the address its
// entry keeps or, for an entry stored before entries kept it, the one the
// swiftlet catalogue gives its name. A folder holding another address's
// clone (two swiftlets whose addresses once gave one folder), no repository
// of its own, or two swiftlets of other addresses naming one folder, is
// refused before anything is built or asked of AWS.
TEST_F(DeploymentFailures, ASwiftletDeploysOnlyFromACloneOfItsOwnAddress) {
    TemporaryFolder repositories{"tarvelo-cf-swiftlet-origin"};
    const std::string chatAddress = "file://" + repositories.path() + "/team/swiftlets/chat.git";
    const std::string billingAddress = "file://" + repositories.path() + "/team/swiftlets/billing.git";
    const std::string chatClone = repositories.path() + "/clones/chat";
    const std::string billingClone = repositories.path() + "/clones/billing";
    const std::string plainFolder = repositories.path() + "/clones/plain";
    // For each name, a repository with one empty commit and a clone of it under clones/, holding
    // build output.
    for (const char* name : {"chat", "billing"}) {
        const std::string repository = repositories.path() + "/team/swiftlets/" + name + ".git";
        std::filesystem::create_directories(repository);
        ASSERT_EQ(std::system(("git -C '" + repository + "' init -q && git -C '" + repository +
                               "' -c user.name=t -c user.email=t@t commit -q --allow-empty -m one && git clone -q "
                               "'file://" + repository + "' '" + repositories.path() + "/clones/" + name +
                               "' 2>/dev/null")
                                  .c_str()),
                  0);
        TestSupport::writeFile(repositories.path() + "/clones/" + name + "/.build_lin/release/" + name, "exe", 0755);
    }
    // Build output in a folder that is no git repository.
    TestSupport::writeFile(plainFolder + "/.build_lin/release/billing", "exe", 0755);
    // The catalogue gives each name its address, used for entries stored without SwiftletRepo.
    const std::string catalogue = repositories.path() + "/swiftlets.json";
    TestSupport::writeFile(catalogue, R"({"swiftlets": [{"name": "chat", "repo": ")" + chatAddress +
                                          R"(", "ports": [9090]}, {"name": "billing", "repo": ")" + billingAddress +
                                          R"(", "ports": [9090]}]})");
    TestSupport::ScopedSetting catalogueFile{"cloudformation.swiftlets.file", catalogue};

    // An empty address leaves SwiftletRepo out, like an entry stored before addresses were kept.
    auto entry = [](const std::string& name, const std::string& folder, const std::string& address) {
        JSONObject swiftlet{{"ProjectId", folder + "/"},
                            {"InstanceName", name},
                            {"InstancePorts", JSONArray{JSONValue(9090)}},
                            {"SwiftletData", JSONObject{{"inputs", JSONArray{}}}}};
        if (!address.empty())
            swiftlet.set("SwiftletRepo", JSONValue(address));
        return JSONValue(std::move(swiftlet));
    };
    struct Case {
        const char* name;
        JSONArray swiftlets;
        std::vector<std::string> failure;  // in the task's text; empty: deploys
    };
    const Case cases[] = {
        {"its own clone (control)", {entry("billing", billingClone, billingAddress)}, {}},
        {"another address's clone",
         {entry("billing", chatClone, billingAddress)},
         {"The swiftlet \"billing\" is not deployed: its folder " + chatClone + " holds a clone of " + chatAddress +
              ", not of its repository " + billingAddress + ".",
          "Remove the swiftlet from the deployment and add it again"}},
        {"stored before the address was kept, its own clone (control)",
         {entry("billing", billingClone, "")}, {}},
        {"stored before the address was kept, another address's clone",
         {entry("billing", chatClone, "")},
         {"The swiftlet \"billing\" is not deployed: its folder " + chatClone + " holds a clone of " + chatAddress}},
        {"no repository of its own",
         {entry("billing", plainFolder, billingAddress)},
         {"The swiftlet \"billing\" is not deployed: its folder " + plainFolder + " is not a clone of its repository"}},
        {"two swiftlets of two addresses naming one folder",
         {entry("chat", chatClone, chatAddress), entry("billing", chatClone, billingAddress)},
         {"The swiftlets \"chat\" and \"billing\" are not deployed: both name the folder " + chatClone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        fixture.snapshot.info.set("swiftlets", JSONValue(c.swiftlets));
        std::atomic<int> swiftletBuilds{0};
        std::map<std::string, std::string> names;
        // Folder to name for the builds; in the last row both entries name one folder and
        // billing's name wins, which does not matter since that row is refused.
        for (const JSONValue& swiftlet : c.swiftlets)
            names[*swiftlet.find("ProjectId")->asString()] = *swiftlet.find("InstanceName")->asString();
        fixture.nameSwiftletBuilds(names, &swiftletBuilds);
        std::string uploadedTemplate;
        fixture.keepUploadedTemplate(uploadedTemplate);
        RunOutcome outcome;
        const TestSupport::TaskRun run = fixture.deploy(outcome);
        if (c.failure.empty()) {
            ASSERT_TRUE(outcome.succeeded) << run.text;
            EXPECT_EQ(swiftletBuilds.load(), 1);
            continue;
        }
        EXPECT_FALSE(outcome.succeeded);
        for (const std::string& part : c.failure)
            EXPECT_THAT(run.text, HasSubstr(part));
        // A refused swiftlet is not built, and AWS is not asked anything.
        EXPECT_EQ(swiftletBuilds.load(), 0);
        EXPECT_TRUE(fixture.awsCalls().empty()) << "nothing was asked of AWS";
    }
}

// A stack without machines (only a database) has no instance role: its
// policy would list no resources, which IAM refuses. The whole template
// passes cfn-lint.
TEST_F(DeploymentFailures, AStackWithoutMachinesHasNoInstanceRole) {
    Fixture fixture;
    // No projects and no instance entries: the stack holds only the database.
    fixture.snapshot.projects.clear();
    fixture.snapshot.info.erase("instances");
    CloudFormationRDSPostgresItem database(JSONObject{{"type", "rdsPostgres"}, {"name", "orders"}});
    database.setUsername("admin");
    database.setPassword("pw-orders-1");
    fixture.snapshot.info.set("resources", JSONValue(JSONArray{JSONValue(database.data())}));
    setAWSAnswer(fixture.home, "ssm", "put-parameter", R"({"Version": 1})");
    TemporaryFolder written{"tarvelo-cf-no-machines"};
    // Where the uploaded template is written for cfn-lint.
    const std::string path = written.file("no-machines.template");
    std::string uploadedTemplate;
    fixture.keepUploadedTemplate(uploadedTemplate);
    RunOutcome outcome;
    const TestSupport::TaskRun run = fixture.deploy(outcome);
    ASSERT_TRUE(outcome.succeeded) << run.text;
    TestSupport::writeFile(path, uploadedTemplate);
    // The uploaded template parsed; the database is there.
    const JSONValue body = TarveloLib::parseJSON(uploadedTemplate);
    const JSONValue* resources = body.find("Resources");
    ASSERT_NE(resources, nullptr);
    EXPECT_NE(resources->find("RDSpostgresInstanceorders"), nullptr);
    // None of the four role and profile ids is in the template.
    for (const char* id : {"InstanceRole", "RolePolicies", "SecretParameterPolicies", "InstanceProfile"})
        EXPECT_EQ(resources->find(id), nullptr) << id;
    // No policy with an empty Resource list in the text.
    EXPECT_EQ(TestSupport::readFile(path).find(R"("Resource":[])"), std::string::npos);
    // Skipped when cfn-lint cannot be run.
    const auto lint = Tarvelo::CloudFormationTests::runCfnLint({path});
    if (!lint.unavailable.empty())
        GTEST_SKIP() << lint.unavailable;
    EXPECT_EQ(lint.status, 0) << lint.output;
}

// A build that fails while another project's upload is still under way: the
// run ends with the build's failure, the upload ends before the run returns
// (its own failure, arriving later, reaches no one) and starts nothing
// afterwards, so a later run of the same task hears nothing of it.
TEST_F(DeploymentFailures, ABuildFailureWinsOverAnUploadStillUnderWay) {
    Fixture fixture;
    TemporaryFolder broken{"tarvelo-cf-broken"};
    // A second project whose build fails, with an instance entry of its own on 8081.
    fixture.snapshot.projects.push_back(LinkedProject{broken.path(), "web", "4.0", {8081}});
    JSONArray instances = *fixture.snapshot.info.find("instances")->asArray();
    instances.emplace_back(JSONObject{{"ProjectId", broken.path()}, {"InstanceName", "web"},
                                      {"InstancePorts", JSONArray{JSONValue(8081)}}});
    fixture.snapshot.info.set("instances", JSONValue(instances));
    // started is set by the first upload, underWay counts uploads in progress and calls counts
    // every upload; they are shared so the lambdas can outlive this scope.
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto underWay = std::make_shared<std::atomic<int>>(0);
    auto calls = std::make_shared<std::atomic<int>>(0);
    const LinuxBuild working = fixture.build;
    // A build of the broken folder waits until an upload has started, at most 60 seconds, then
    // throws, so the failure comes while the upload is still asleep.
    fixture.build = [working, started, folder = broken.path()](const std::string& projectFolder,
                                                              const std::vector<uint16_t>& ports,
                                                              ToolChainVersion toolChain, const std::string& name,
                                                              const std::string& prefix) {
        if (projectFolder != folder)
            return working(projectFolder, ports, toolChain, name, prefix);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!started->load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw AWS::DeploymentError("The package in the folder " + folder + " could not be loaded.");
    };
    // A slow upload that fails the way the AWS client's uploads do.
    const UploadOperations::Operation slowFailure =
        [started, underWay, calls](const std::string&, const AWS::EC2Credential&, const std::string&,
                                   const std::string&, const std::string& name, const std::string& prefix) {
            ++*calls;
            ++*underWay;
            started->store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            BackgroundTask::reportProgress("Failure: upload failed: An error occurred (SlowDown)", false, name, prefix);
            BackgroundTask::reportFinished(
                TaskResult::failure(std::make_exception_ptr(AWS::DeploymentError("SlowDown"))), name, prefix);
            --*underWay;
            return false;
        };
    fixture.uploads = UploadOperations{slowFailure, slowFailure};

    RunOutcome outcome;
    const TestSupport::TaskRun run = fixture.deploy(outcome);
    // The run waited for the upload to end before it returned.
    EXPECT_EQ(underWay->load(), 0) << "an upload outlived the run";
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_TRUE(run.failed);
    std::vector<std::string> failures;
    for (const std::string& line : run.lines)
        if (line.rfind("Failure: ", 0) == 0)
            failures.push_back(line);
    // The only failure line is the build's; the upload's report reached no one.
    ASSERT_EQ(failures.size(), 1u) << run.text;
    EXPECT_THAT(failures[0], HasSubstr("could not be loaded")) << run.text;
    EXPECT_FALSE(fixture.called("cloudformation", "create-stack"));

    // The next run of the task, with the same fixtures but working uploads,
    // hears only itself.
    const int uploadsOfTheFirstRun = calls->load();
    // Drops the broken project and puts back the working build and the recording aws uploads.
    fixture.snapshot.projects.pop_back();
    fixture.build = working;
    fixture.uploads.reset();
    RunOutcome second;
    const TestSupport::TaskRun again = fixture.deploy(second);
    EXPECT_TRUE(second.succeeded) << again.text;
    // No upload of the first run started after it ended.
    EXPECT_EQ(calls->load(), uploadsOfTheFirstRun);
}

} // namespace
