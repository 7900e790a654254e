// The EC2 deployer with a fake AWS look-up: what it checks before any aws
// command and how each refusal ends the task; the deployment description.
#include "ec2/EC2Deployer.h"

#include "deploy/EC2Lookup.h"
#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"
#include "store/CoreDataStack.h"
#include "store/DeploymentType.h"
#include "store/Entities.h"
#include "support/TaskRunSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

using namespace Tarvelo;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TestSupport::TaskRun;

TEST(EC2DeploymentDescriptionTest, CountsTextInstancesAndNamesMissingValuesNone) {
    struct Row {
        const char* name;
        JSONObject info;
        std::string expected;
    };
    const JSONArray two{JSONValue("i-1"), JSONValue("i-2")};
    const std::vector<Row> rows = {
        {"two instances", {{"instances", JSONValue(two)}, {"region", JSONValue("us-east-1")}, {"credential", JSONValue("default")}},
         "EC2 deployment to 2 instances.\nRegion: us-east-1\nCredentials: default"},
        {"one instance", {{"instances", JSONValue(JSONArray{JSONValue("i-1")})}, {"region", JSONValue("eu-west-1")}, {"credential", JSONValue("x")}},
         "EC2 deployment to 1 instance.\nRegion: eu-west-1\nCredentials: x"},
        {"empty settings", {}, "EC2 deployment to 0 instances.\nRegion: none\nCredentials: none"},
        {"instances not all texts", {{"instances", JSONValue(JSONArray{JSONValue("i-1"), JSONValue(int64_t{3})})}},
         "EC2 deployment to 0 instances.\nRegion: none\nCredentials: none"},
        {"instances not a list", {{"instances", JSONValue("i-1")}}, "EC2 deployment to 0 instances.\nRegion: none\nCredentials: none"},
        {"region and credential not texts", {{"region", JSONValue(int64_t{1})}, {"credential", JSONValue(true)}},
         "EC2 deployment to 0 instances.\nRegion: none\nCredentials: none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ec2DeploymentDescription(row.info), row.expected);
    }
}

TEST(EC2DeploymentDescriptionTest, TheRegisteredDeployerDescribesTheKindsDeployments) {
    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TemporaryFolder folder{"ec2-description"};
    CoreDataStack stack(folder.file("Model.sqlite"));
    DeploymentItem* deployment = DeploymentItem::create(stack.context());
    deployment->setDeploymentData(std::string(R"({"instances":["i-1"],"region":"eu-west-1","credential":"x"})"));
    registerEC2Deployer();
    EXPECT_EQ(DeploymentType(DeploymentType::ec2).configuration()->deploymentDescription(*deployment),
              "EC2 deployment to 1 instance.\nRegion: eu-west-1\nCredentials: x");
}

// Records what the deployment asked of AWS.
class RecordingLookup : public EC2Lookup {
public:
    std::optional<EC2CredentialProfile> profile = EC2CredentialProfile{"default", ""};
    std::vector<std::string> log;

    std::optional<EC2CredentialProfile> credential(const JSONObject&) override { return profile; }
    std::vector<JSONObject> instances(const JSONObject& info) override {
        log.push_back("instances");
        seen = info;
        return {};
    }
    void waitInstances(const std::string&, const EC2CredentialProfile&, const std::vector<std::string>&,
                       const std::string&) override {
        log.push_back("wait");
    }
    JSONObject seen;
};

// A project with a release build, a deployment naming one instance, a swift
// stand-in that loads the package, and the recording look-up.
struct DeployBench {
    DeployBench() {
        ToolchainLocator::registerSettings();
        toolchain = folder.file("toolchain");
        ::mkdir(toolchain.c_str(), 0755);
        Settings::setOverride("swift.toolchain.directory", toolchain);
        project.folder = folder.file("My App");
        project.name = "My App";
        TestSupport::writeFile(project.folder + "/Package.swift", "// swift-tools-version:4.0\n");
        TestSupport::writeFile(project.folder + "/.build_lin/release/App", "#!/bin/sh\n", 0755);
        home.setStandinAnswer("swift", R"({"name":"My App","products":[{"name":"App","product_type":"executable","targets":["App"]}],)"
                                       R"("dependencies":[],"targets":[{"name":"App","dependencies":[]}]})");
        deployment.name = "Prod";
        deployment.type = "ec2";
        deployment.info = JSONObject{{"region", JSONValue("us-east-1")},
                                     {"credential", JSONValue("default")},
                                     {"ssh-key-path", JSONValue("/nowhere/key.pem")},
                                     {"instances", JSONValue(JSONArray{JSONValue("i-1")})}};
        lookup = std::make_shared<RecordingLookup>();
        setEC2Lookup(lookup);
    }
    ~DeployBench() {
        setEC2Lookup(nullptr);
        Settings::removeOverride("swift.toolchain.directory");
    }

    TaskRun deploy() {
        static std::atomic<int> counter{0};
        return TestSupport::runTask(
            "EC2 Deploy " + std::to_string(++counter), project.folder,
            [this](const std::string& name, const std::string& prefix) {
                if (EC2DeployerOfProjects().deploy(project, deployment, name, prefix))
                    BackgroundTask::reportFinished(TaskResult::success(), name, prefix);
            },
            std::chrono::seconds(60));
    }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
    std::string toolchain;
    ProjectSnapshot project;
    DeploymentSnapshot deployment;
    std::shared_ptr<RecordingLookup> lookup;
};

TEST(EC2DeployerTest, RefusesWhatIsMissingBeforeAnyAwsCommand) {
    struct Row {
        const char* name;
        std::function<void(DeployBench&)> change;
        std::string failure;
        size_t swiftRuns;  // package loads
    };
    const std::vector<Row> rows = {
        {"no credential key", [](DeployBench& t) { t.deployment.info.erase("credential"); },
         "The deployment \"Prod\" names no AWS credential profile.", 0},
        {"profile gone from the AWS files", [](DeployBench& t) { t.lookup->profile.reset(); },
         "There is no AWS credential profile named \"default\".", 0},
        {"no region", [](DeployBench& t) { t.deployment.info.erase("region"); },
         "The deployment \"Prod\" names no AWS region.", 0},
        {"region not a text", [](DeployBench& t) { t.deployment.info.set("region", JSONValue(int64_t{1})); },
         "The deployment \"Prod\" names no AWS region.", 0},
        {"project without folder", [](DeployBench& t) { t.project.folder.clear(); },
         "The project \"My App\" has no folder.", 0},
        {"no Package.swift", [](DeployBench& t) { ::unlink((t.project.folder + "/Package.swift").c_str()); },
         "There is no Package.swift in {folder}.", 0},
        {"package does not load", [](DeployBench& t) { t.home.setStandinAnswer("swift", "", "error: bad manifest\n", 1); },
         "The package in {folder} could not be loaded: ", 1},
        {"another project of the deployment named alike",
         [](DeployBench& t) {
             t.deployment.projects = {{t.project.folder, "My App", {}, {}}, {t.folder.file("Other"), "my app", {}, {}}};
         },
         "The projects \"My App\" and \"my app\" of the deployment \"Prod\" would both deploy as \"my_app\"", 1},
        {"no release build",
         [](DeployBench& t) { std::filesystem::remove_all(t.project.folder + "/.build_lin"); },
         "There is no Linux release build of the project: {folder}/.build_lin/release/ does not exist. Build the "
         "project for Linux first.",
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeployBench bench;
        row.change(bench);
        const TaskRun run = bench.deploy();
        ASSERT_TRUE(run.finished) << run.text;
        EXPECT_TRUE(run.failed);
        ASSERT_FALSE(run.lines.empty());
        std::string failure = row.failure;
        if (size_t at = failure.find("{folder}"); at != std::string::npos)
            failure.replace(at, 8, bench.folder.file("My App"));
        EXPECT_EQ(run.lines.back().rfind("Failure: " + failure, 0), 0u) << run.text;
        EXPECT_EQ(run.lines.size(), 1u) << run.text;
        EXPECT_TRUE(bench.lookup->log.empty());
        EXPECT_EQ(bench.home.standinCalls("swift").size(), row.swiftRuns);
    }
}

TEST(EC2DeployerTest, LoadsWithTheNewestToolchainAndLeavesTheSettingsAsTheyWere) {
    DeployBench bench;
    auto& project = bench.project;
    auto& deployment = bench.deployment;
    auto& lookup = bench.lookup;
    auto& home = bench.home;
    TestSupport::writeFile(project.folder + "/.build_lin/release/libA.so", "");
    TestSupport::writeFile(project.folder + "/.build_lin/release/libB.so.1", "");
    const JSONObject before = deployment.info;
    const TaskRun run = bench.deploy();
    ASSERT_TRUE(run.finished);
    // The look-up found no running instance: the remote deployment's own refusal.
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(run.error, "The deployment \"Prod\" has no running instances.");
    EXPECT_EQ(lookup->log, std::vector<std::string>{"instances"});
    EXPECT_EQ(deployment.info, before);
    // The swift run loaded with the 4.2.1 toolchain whatever the project says.
    ASSERT_EQ(home.standinCalls("swift").size(), 1u);
    EXPECT_EQ(home.standinCalls("swift")[0].arguments[1], "4");
}

} // namespace
