// The Alibaba Cloud deployer on snapshots: security-group requests against
// the loopback ECS server, the remote steps against the loopback sshd, and
// the refusals that stop a deployment before any server is contacted.
#include "aliyun/AliyunDeployerOfProjects.h"
#include "aliyun/AliyunSecrets.h"
#include "package/Swift4Package.h"
#include "platform/SecretStore.h"
#include "support/EcsTestServer.h"
#include "support/EcsTransportTestSupport.h"
#include "support/LoopbackSshd.h"
#include "support/TaskRunSupport.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/TarveloError.h"
#include "deploy/DeployerOfProjects.h"
#include "tasks/ShellCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::Aliyun;
using Tarvelo::TestSupport::EcsTestServer;
using TarveloLib::JSONObject;

const char* kKeyId = "AKdeploy1";
const char* kSecret = "deploy-secret";

// One instance of a listing answer.
std::string listedInstance(const std::string& id, const std::string& address, const std::string& group) {
    return R"({"InstanceId":")" + id + R"(","Status":"Running","PublicIpAddress":{"IpAddress":[)" +
           (address.empty() ? "" : "\"" + address + "\"") + R"(]},"SecurityGroupIds":{"SecurityGroupId":[")" + group +
           R"("]}})";
}

// The listing answer of the instances (id, address, group).
std::string listingAnswer(const std::vector<std::array<std::string, 3>>& instances) {
    std::string items;
    for (const auto& [id, address, group] : instances)
        items += std::string(items.empty() ? "" : ",") + listedInstance(id, address, group);
    return R"({"Instances":{"Instance":[)" + items + R"(]},"TotalCount":)" + std::to_string(instances.size()) +
           R"(,"PageSize":100,"PageNumber":1})";
}

// The profile text of targets (instance id, address, group).
std::string profileText(const std::vector<std::array<std::string, 3>>& targets, const std::string& keyPath,
                        const std::string& keyId = kKeyId) {
    std::string items;
    for (const auto& [id, address, group] : targets)
        items += std::string(items.empty() ? "" : ",") + R"({"instanceId":")" + id + R"(","ipAddress":")" + address +
                 R"(","securityGroupId":")" + group + R"(","sshKeyPath":")" + keyPath + R"("})";
    return R"({"credentials":[{"key":")" + keyId + R"("}],"credential":{"key":")" + keyId +
           R"("},"config":{"region":"cn-hangzhou"},"deploymentItems":[)" + items + "]}";
}

class AliyunDeployerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = TestSupport::startLoopbackEcs(ecs, kKeyId, kSecret); !why.empty())
            GTEST_SKIP() << why;
        secrets = std::make_shared<SecretStore>(SecretStore::Mode::file, home.path() + "/secrets.json");
        secrets->store(AliyunSecrets::kind, kKeyId, kSecret);
        ecs->setAnswer("AuthorizeSecurityGroup", EcsTestServer::Answer::json(R"({"RequestId":"R"})"));
        ecs->setAnswer("DescribeInstances",
                       EcsTestServer::Answer::json(listingAnswer({{"i-1", "198.51.100.7", "sg-1"},
                                                                  {"i-2", "198.51.100.8", "sg-1"},
                                                                  {"i-3", "198.51.100.7", "sg-2"},
                                                                  {"i-bare", "", "sg-1"}})));

        root = folder.file("project");
        TestSupport::writeFile(root + "/.build_lin/release/App", "#!/bin/sh\necho app\n", 0755);
        project.folder = root;
        project.name = "App";
        project.toolChain = "4.2.1";
    }
    void TearDown() override {
        TestSupport::sendAcsTransportTo(nullptr);
        if (ecs)
            ecs->releaseHeld();
    }

    AliyunDeployerOfProjects deployer(bool withPackage = true) {
        const std::string folderPath = root;
        return AliyunDeployerOfProjects(
            [withPackage, folderPath, this](const std::string& folder, ToolChainVersion toolChain) {
                loadedFolder = folder;
                loadedToolChain = toolChain.rawValue();
                std::unique_ptr<SwiftPackage> package;
                if (withPackage) {
                    auto made = std::make_unique<Swift4Package>();
                    made->setFolderPath(folderPath);
                    made->setName("App");
                    made->setToolChain(toolChain);
                    package = std::move(made);
                }
                return package;
            },
            secrets);
    }

    TestSupport::TaskRun run(AliyunDeployerOfProjects deployerToRun, const std::string& info,
                             std::chrono::seconds limit = std::chrono::seconds(120),
                             std::vector<LinkedProject> projects = {}) {
        DeploymentSnapshot deployment;
        deployment.type = "aliyun ecs";
        deployment.name = "Shop";
        deployment.projects = std::move(projects);
        deployment.info = *TarveloLib::parseJSON(info).asObject();
        // The owner id an earlier run kept: the snapshot has no store to
        // keep a new one in.
        deployment.info.set("stack-owner", TarveloLib::JSONValue("5b0c8f0e-2f6a-4d1e-9c3b-7a8d9e0f1a2b"));
        static std::atomic<int> counter{0};
        return TestSupport::runTask("Aliyun Deploy " + std::to_string(++counter), root,
                                    [&](const std::string& name, const std::string& prefix) {
                                        if (deployerToRun.deploy(project, deployment, name, prefix))
                                            BackgroundTask::reportFinished(TaskResult::success(), name, prefix);
                                    },
                                    limit);
    }

    std::vector<std::string> authorized() const {
        std::vector<std::string> seen;
        for (const auto& request : ecs->requests("AuthorizeSecurityGroup"))
            seen.push_back(request.parameter("SecurityGroupId") + " " + request.parameter("PortRange") + " " +
                           request.parameter("SourceCidrIp") + " " + request.parameter("IpProtocol"));
        std::sort(seen.begin(), seen.end());
        return seen;
    }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
    std::unique_ptr<EcsTestServer> ecs;
    std::shared_ptr<SecretStore> secrets;
    std::string root;
    ProjectSnapshot project;
    std::string loadedFolder;
    std::string loadedToolChain;
};

TEST_F(AliyunDeployerTest, RefusalsBeforeAnyServerIsContacted) {
    struct Row {
        const char* name;
        std::string info;
        std::string ports;
        std::function<void()> arrange;
        std::string expectedLine;
    };
    const auto one = std::vector<std::array<std::string, 3>>{{"i-1", "198.51.100.7", "sg-1"}};
    const std::vector<Row> rows = {
        {"no targets", profileText({}, "/k"), "80", nullptr,
         "Failure: No instance is ticked as a target of the deployment \"Shop\"."},
        {"no access key", R"({"config":{"region":"cn-hangzhou"},"deploymentItems":[{"instanceId":"i-1","ipAddress":"1.2.3.4"}]})",
         "80", nullptr, "Failure: No access key is selected for the deployment \"Shop\"."},
        {"a secret in the settings text does not count",
         R"({"credential":{"key":"AKother","secret":"plain"},"config":{"region":"cn-hangzhou"},)"
         R"("deploymentItems":[{"instanceId":"i-1","ipAddress":"1.2.3.4"}]})",
         "80", nullptr,
         "Failure: The access key AKother has no secret; enter it again in the Access Key Manager."},
        {"target listed without address", profileText({{"i-bare", "203.0.113.1", "sg-1"}}, "/k"), "80", nullptr,
         "Failure: None of the instances ticked as targets of the deployment \"Shop\" can be reached."},
        {"target no longer listed", profileText({{"i-gone", "198.51.100.9", "sg-1"}}, "/k"), "80", nullptr,
         "Failure: None of the instances ticked as targets of the deployment \"Shop\" can be reached."},
        {"failed listing", profileText(one, "/k"), "80",
         [this] {
             ecs->setAnswer("DescribeInstances", EcsTestServer::Answer::error(403, "Forbidden.RAM", "no listing"));
         },
         "Failure: The instances of cn-hangzhou could not be listed: "},
        {"refused rule", profileText(one, "/k"), "80",
         [this] {
             ecs->setAnswer("DescribeInstances",
                            EcsTestServer::Answer::json(listingAnswer({{"i-1", "198.51.100.7", "sg-1"}})));
             ecs->setAnswer("AuthorizeSecurityGroup",
                              EcsTestServer::Answer::error(403, "Forbidden.RAM", "User not authorized"));
         },
         "Failure: security group sg-1, port 80: Forbidden.RAM: User not authorized"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        project.deploymentPortsText = row.ports;
        if (row.arrange)
            row.arrange();
        const TestSupport::TaskRun result = run(deployer(), row.info);
        ASSERT_TRUE(result.finished) << result.text;
        EXPECT_TRUE(result.failed) << result.text;
        bool found = false;
        for (const std::string& line : result.lines)
            found = found || line.rfind(row.expectedLine, 0) == 0;
        EXPECT_TRUE(found) << result.text;
        EXPECT_EQ(result.text.find("Stopping"), std::string::npos) << result.text;
        // Refused before any rule: at most the listing reached the cloud.
        if (!row.arrange) {
            EXPECT_TRUE(ecs->requests("AuthorizeSecurityGroup").empty()) << row.name;
        }
    }
}

// Another project of the deployment that would deploy under the same name
// (the same server folder and service): refused before the cloud is asked
// anything.
TEST_F(AliyunDeployerTest, AProjectNamedLikeAnotherOfTheDeploymentIsRefusedFirst) {
    project.deploymentPortsText = "80";
    const TestSupport::TaskRun result =
        run(deployer(), profileText({{"i-1", "198.51.100.7", "sg-1"}}, "/k"), std::chrono::seconds(120),
            {{root, "App", "4.2.1", {}}, {folder.file("other"), "app", "4.2.1", {}}});
    ASSERT_TRUE(result.finished) << result.text;
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.error.rfind("The projects \"App\" and \"app\" of the deployment \"Shop\" would both deploy as "
                                 "\"app\"",
                                 0),
              0u)
        << result.text;
    EXPECT_TRUE(ecs->requests("DescribeInstances").empty());
    EXPECT_TRUE(ecs->requests("AuthorizeSecurityGroup").empty());
    EXPECT_EQ(result.text.find("Creating directories"), std::string::npos) << result.text;
}

// A target is reached at the address the region lists now; one the listing
// lacks or lists without an address is named and skipped.
TEST_F(AliyunDeployerTest, TargetsAreTakenFromTheListingAndUnreachableOnesSkipped) {
    ecs->setAnswer("AuthorizeSecurityGroup",
                   EcsTestServer::Answer::error(403, "Forbidden.RAM", "stop before ssh"));
    project.deploymentPortsText = "80";
    const TestSupport::TaskRun result = run(
        deployer(), profileText({{"i-gone", "198.51.100.9", "sg-9"}, {"i-bare", "203.0.113.1", "sg-1"},
                                 {"i-3", "198.51.100.99", "sg-stale"}},
                                "/k"));
    ASSERT_TRUE(result.finished) << result.text;
    EXPECT_TRUE(result.hasLine("The instance i-gone is not listed in cn-hangzhou (released, or in another region); "
                               "it is skipped."))
        << result.text;
    EXPECT_TRUE(result.hasLine("The instance i-bare has no public address; it is skipped. Allocate one and refresh "
                               "the instances."))
        << result.text;
    // Only the listed target's current group is opened.
    EXPECT_EQ(authorized(), std::vector<std::string>{"sg-2 80/80 0.0.0.0/0 tcp"});
}

TEST_F(AliyunDeployerTest, MissingPackageAndMissingFolder) {
    TestSupport::TaskRun result = run(deployer(false), profileText({{"i-1", "1.2.3.4", "sg-1"}}, "/k"));
    EXPECT_TRUE(result.failed);
    EXPECT_TRUE(result.hasLine("Failure: InvalidPackage")) << result.text;
    EXPECT_EQ(loadedFolder, root);

    project.folder.clear();
    loadedFolder = "untouched";
    result = run(deployer(), profileText({{"i-1", "1.2.3.4", "sg-1"}}, "/k"));
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(loadedFolder, "untouched");  // never falls back to another folder
    EXPECT_TRUE(ecs->requests().empty());
}

TEST_F(AliyunDeployerTest, APackageLoadEndedByTheQuitIsToldAsTheQuit) {
    AliyunDeployerOfProjects quitting(
        [](const std::string&, ToolChainVersion) -> std::unique_ptr<SwiftPackage> {
            throw TarveloLib::TarveloError::systemError(
                ShellCommand::endedAtQuitStatus, "swift was ended because the application is quitting.", "swift");
        },
        secrets);
    TestSupport::TaskRun result = run(std::move(quitting), profileText({{"i-1", "1.2.3.4", "sg-1"}}, "/k"));
    EXPECT_TRUE(result.failed);
    EXPECT_TRUE(result.hasLine(std::string("Failure: ") + deploymentCancelledAtQuit)) << result.text;
    EXPECT_FALSE(result.hasLine("Failure: InvalidPackage")) << result.text;
    EXPECT_TRUE(ecs->requests().empty());
}

TEST_F(AliyunDeployerTest, UsesTheProjectsToolchain) {
    project.toolChain = "4.1";
    run(deployer(false), profileText({}, "/k"));
    EXPECT_EQ(loadedToolChain, "4.1");
    project.toolChain.reset();
    run(deployer(false), profileText({}, "/k"));
    EXPECT_EQ(loadedToolChain, "4.2.1");
}

TEST_F(AliyunDeployerTest, OneRequestPerDistinctGroupAndPortAllAnsweredBeforeTheFirstSshStep) {
    TestSupport::LoopbackSshd sshd(home.path());
    if (!sshd.running())
        GTEST_SKIP() << "no loopback sshd: " << sshd.unavailableReason();
    sshd.routeHost("198.51.100.7");
    sshd.routeHost("198.51.100.8");
    project.deploymentPortsText = "80,,x, 8080,80";
    const TestSupport::TaskRun result =
        run(deployer(), profileText({{"i-1", "198.51.100.7", "sg-1"}, {"i-2", "198.51.100.8", "sg-1"},
                                     {"i-3", "198.51.100.7", "sg-2"}},
                                    sshd.clientKey()));
    ASSERT_TRUE(result.finished) << result.text;
    ASSERT_FALSE(result.failed) << result.text << sshd.serverLog();
    EXPECT_EQ(authorized(), (std::vector<std::string>{"sg-1 80/80 0.0.0.0/0 tcp", "sg-1 8080/8080 0.0.0.0/0 tcp",
                                                      "sg-2 80/80 0.0.0.0/0 tcp", "sg-2 8080/8080 0.0.0.0/0 tcp"}));
    for (const auto& request : ecs->requests("AuthorizeSecurityGroup")) {
        EXPECT_EQ(request.refusal, "");  // signed with the SecretStore's secret
        EXPECT_EQ(request.parameter("RegionId"), "cn-hangzhou");
    }
    EXPECT_TRUE(result.hasLine("Deployment ports left out (not a port from 1 to 65535): x")) << result.text;
    // Every answer line comes before the first remote step.
    size_t lastAnswer = 0, firstStep = result.lines.size();
    for (size_t i = 0; i < result.lines.size(); ++i) {
        if (result.lines[i].rfind("deployment ", 0) == 0 && result.lines[i].find(" applied") != std::string::npos)
            lastAnswer = i;
        if (firstStep == result.lines.size() && result.lines[i].find("Stopping") != std::string::npos)
            firstStep = i;
    }
    ASSERT_LT(firstStep, result.lines.size()) << result.text;
    EXPECT_LT(lastAnswer, firstStep) << result.text;
    EXPECT_EQ(TestSupport::readFile(sshd.root() + "/tarvelo-deployed/app/App"), "#!/bin/sh\necho app\n");
    // Three targets, three deployments.
    size_t restarts = 0;
    for (const std::string& line : sshd.standinLog())
        restarts += line == "systemctl restart app.service";
    EXPECT_EQ(restarts, 3u);
}

// At quit the transport abandons its requests without answering them: a
// deployment waiting for one ends at once, cancelled, instead of holding up
// the quit until the background work's limit.
TEST_F(AliyunDeployerTest, AWaitForAnAbandonedRequestEndsWhenTheTransportShutsDown) {
    // Timeouts far beyond the bounds below: only the shut-down can end the wait.
    TestSupport::ScopedSetting connectTimeout("aliyun.ecs.timeout.connect", "120");
    TestSupport::ScopedSetting requestTimeout("aliyun.ecs.timeout.request", "300");
    enum class When { beforeTheDeployment, whileListing, whileOpeningPorts };
    struct Row {
        const char* name;
        When when;
        const char* held;  // the action whose answer never comes
    };
    const Row rows[] = {
        {"closed before the deployment starts", When::beforeTheDeployment, ""},
        {"the instance listing never answers", When::whileListing, "DescribeInstances"},
        {"a security-group answer never comes", When::whileOpeningPorts, "AuthorizeSecurityGroup"},
    };
    project.deploymentPortsText = "80";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ecs->setAnswer("AuthorizeSecurityGroup", EcsTestServer::Answer::json(R"({"RequestId":"R"})"));
        ecs->setAnswer("DescribeInstances", EcsTestServer::Answer::json(listingAnswer({{"i-1", "198.51.100.7", "sg-1"}})));
        if (*row.held)
            ecs->setAnswer(row.held, EcsTestServer::Answer::hold());
        const size_t before = *row.held ? ecs->requests(row.held).size() : 0;

        std::atomic<bool> shutDownReturned{false}, shutDownResult{false};
        std::chrono::steady_clock::time_point shutDownAt;
        std::thread quitting;
        if (row.when == When::beforeTheDeployment) {
            ASSERT_TRUE(AcsTransport::shutDown(std::chrono::seconds(5)));
            shutDownAt = std::chrono::steady_clock::now();
        } else {
            // Quits once the request is under way, as the application does
            // after its event loop while the deployment runs on.
            quitting = std::thread([&] {
                if (TestSupport::waitUntil([&] { return ecs->requests(row.held).size() > before; },
                                           std::chrono::seconds(20))) {
                    shutDownAt = std::chrono::steady_clock::now();
                    shutDownResult = AcsTransport::shutDown(std::chrono::seconds(5));
                }
                shutDownReturned = true;
            });
        }
        // Bounded well below the global queue's limit at quit and far below
        // the request timeouts.
        const TestSupport::TaskRun result =
            run(deployer(), profileText({{"i-1", "198.51.100.7", "sg-1"}}, "/k"), std::chrono::seconds(20));
        const auto returnedAt = std::chrono::steady_clock::now();
        if (quitting.joinable())
            quitting.join();
        if (row.when != When::beforeTheDeployment) {
            ASSERT_TRUE(shutDownReturned.load());
            EXPECT_TRUE(shutDownResult.load());
        }
        ASSERT_TRUE(result.finished) << result.text;
        EXPECT_LT(returnedAt - shutDownAt, std::chrono::seconds(5)) << result.text;
        EXPECT_TRUE(result.failed) << result.text;
        EXPECT_TRUE(result.hasLine("Failure: The deployment was cancelled because the application is quitting."))
            << result.text;
        EXPECT_TRUE(ecs->requests("AuthorizeSecurityGroup").size() <= 1u);

        // (A held answer stays held until the test ends: releasing it is for good.)
        ASSERT_TRUE(AcsTransport::reopenForTests());
        TestSupport::sendAcsTransportTo(ecs.get());
    }
    // Open again, a deployment gets its answers as before.
    ecs->setAnswer("AuthorizeSecurityGroup", EcsTestServer::Answer::error(403, "Forbidden.RAM", "stop before ssh"));
    const TestSupport::TaskRun after = run(deployer(), profileText({{"i-1", "198.51.100.7", "sg-1"}}, "/k"));
    ASSERT_TRUE(after.finished) << after.text;
    EXPECT_FALSE(after.hasLine("Failure: The deployment was cancelled because the application is quitting."))
        << after.text;
    EXPECT_NE(after.text.find("Failure: security group sg-1, port 80: Forbidden.RAM: stop before ssh"),
              std::string::npos)
        << after.text;
}

} // namespace

int main(int argc, char** argv) {
    Tarvelo::TestSupport::enterPrivateNamespaces();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
