// The fixture of the EC2 end-to-end tests: a test HOME whose aws tool talks
// to moto_server and whose ssh reaches the loopback sshd, a project folder
// with a release build and a package the swift stand-in loads, and helpers
// to launch tagged instances and to run "Project Deploy".
#pragma once

#include "aws/AWSClient.h"
#include "aws/AWSEC2Lookup.h"
#include "deploy/DeploymentSnapshot.h"
#include "deploy/EC2Lookup.h"
#include "deploy/ProjectDeploy.h"
#include "ec2/EC2Deployer.h"
#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"
#include "support/LoopbackSshd.h"
#include "support/MotoServer.h"
#include "support/TaskRunSupport.h"
#include "tasks/BackgroundTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Tarvelo::EC2Testing {

inline const std::string kRegion = "us-east-1";
inline const std::string kProfile = "moto";

inline AWS::EC2Credential motoCredential() {
    AWS::EC2Credential credential;
    credential.name = kProfile;
    return credential;
}

// What an EC2 deployment needs of this process, undone when it goes: the
// toolchain folder (made here) and a short apt lock wait as settings, the
// instance lookup through the aws tool and the EC2 deployer.
class EC2DeployerInstalled {
public:
    explicit EC2DeployerInstalled(const std::string& toolchainFolder) {
        ToolchainLocator::registerSettings();
        ::mkdir(toolchainFolder.c_str(), 0755);
        Settings::setOverride("swift.toolchain.directory", toolchainFolder);
        Settings::setOverride("deploy.apt.lock.wait.seconds", "5");
        installAWSEC2Lookup();
        registerEC2Deployer();
    }
    ~EC2DeployerInstalled() {
        setEC2Lookup(nullptr);
        DeployerRegistry::registerDeployer(DeploymentType(DeploymentType::ec2), nullptr);
        Settings::removeOverride("swift.toolchain.directory");
        Settings::removeOverride("deploy.apt.lock.wait.seconds");
    }
    EC2DeployerInstalled(const EC2DeployerInstalled&) = delete;
    EC2DeployerInstalled& operator=(const EC2DeployerInstalled&) = delete;
};

class EC2EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string reason = TestSupport::useFreshMoto(home, kProfile); !reason.empty())
            GTEST_SKIP() << reason;
        server = std::make_unique<TestSupport::LoopbackSshd>(home.path());
        if (!server->running())
            GTEST_SKIP() << "no loopback sshd: " << server->unavailableReason();
        deployer.emplace(folder.file("toolchain"));
        project.folder = folder.file("My App");
        project.name = "My App";
        TestSupport::writeFile(project.folder + "/Package.swift", "// swift-tools-version:4.0\n");
        TestSupport::writeFile(project.folder + "/.build_lin/release/App", "#!/bin/sh\necho app\n", 0755);
        TestSupport::writeFile(project.folder + "/.build_lin/release/libX.so", "library");
        home.setStandinAnswer("swift", R"({"name":"My App","products":[{"name":"App","product_type":"executable",)"
                                       R"("targets":["App"]}],"dependencies":[],"targets":[{"name":"App","dependencies":[]}]})");
    }
    void TearDown() override { deployer.reset(); }

    // Launches instances the way the launch sheet does: tagged at the start.
    std::vector<AWS::EC2Instance> launch(int count) {
        const AWS::EC2Credential credential = motoCredential();
        auto images = AWS::describeImages(kRegion, credential, "Name=architecture,Values=x86_64");
        auto subnets = AWS::describeSubnets(kRegion, credential);
        if (images.value.empty() || subnets.value.empty())
            return {};
        auto launched = AWS::runInstances(kRegion, credential, images.value[0], "t2.micro",
                                          subnets.value[0].subnetId(), count, {}, std::nullopt, false,
                                          {{AWS::applicationTagKey, "1"}});
        AWS::waitInstanceRunning(kRegion, credential, launched);
        return launched;
    }

    DeploymentSnapshot ec2Deployment(const std::vector<std::string>& instanceIds) const {
        DeploymentSnapshot deployment;
        deployment.name = "Prod";
        deployment.type = "ec2";
        TarveloLib::JSONArray ids;
        for (const std::string& id : instanceIds)
            ids.emplace_back(id);
        deployment.info = TarveloLib::JSONObject{{"region", TarveloLib::JSONValue(kRegion)},
                                                 {"credential", TarveloLib::JSONValue(kProfile)},
                                                 {"ssh-key-path", TarveloLib::JSONValue(server->clientKey())},
                                                 {"instances", TarveloLib::JSONValue(std::move(ids))},
                                                 // Kept by an earlier run: the snapshot has no store to keep
                                                 // a new one in.
                                                 {"stack-owner",
                                                  TarveloLib::JSONValue("5b0c8f0e-2f6a-4d1e-9c3b-7a8d9e0f1a2b")}};
        return deployment;
    }

    // "Project Deploy" of the project with this one deployment, without the
    // release build (the fixture's release folder stands for it).
    TestSupport::TaskRun projectDeploy(const DeploymentSnapshot& deployment) {
        static std::atomic<int> counter{0};
        ProjectSnapshot withDeployment = project;
        withDeployment.deployments = {deployment};
        return TestSupport::runTask(
            std::string(projectDeployTaskName) + " " + std::to_string(++counter), project.folder,
            [withDeployment](const std::string& name, const std::string& prefix) {
                if (runProjectDeploy(withDeployment, nullptr, name, prefix))
                    BackgroundTask::reportFinished(TaskResult::success(), name, prefix);
            },
            std::chrono::seconds(240));
    }

    std::string deployed(const std::string& relative) const {
        return server->root() + "/tarvelo-deployed/my_app/" + relative;
    }
    long logIndex(const std::string& start) const { return server->standinLogIndex(start); }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
    std::unique_ptr<TestSupport::LoopbackSshd> server;
    std::optional<EC2DeployerInstalled> deployer;
    ProjectSnapshot project;
};

} // namespace Tarvelo::EC2Testing
