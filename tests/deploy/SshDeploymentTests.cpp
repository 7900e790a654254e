// The remote deployment against a real sshd on loopback: the Ubuntu variant
// end to end, the EC2 variant's first contact and changed host key, an
// unknown Ubuntu host, and the Alibaba variant as root without sudo.
#include "deploy/DeployerOfProjects.h"
#include "deploy/RemoteDeployment.h"
#include "support/LoopbackSshd.h"

#include "DeployTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace Tarvelo;
using namespace DeployTesting;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
namespace RD = Tarvelo::RemoteDeployment;

class SshDeploymentTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TestSupport::LoopbackSshd>(home.path());
        if (!server->running())
            GTEST_SKIP() << "no loopback sshd: " << server->unavailableReason();
        root = folder.file("project");
        release = root + "/.build_lin/release/";
        TestSupport::writeFile(release + "App", "#!/bin/sh\necho app\n", 0755);
        TestSupport::writeFile(release + "libX.so", "library", 0644);
        TestSupport::writeFile(root + "/webroot/page with blanks.html", "<p>hi</p>");
        TestSupport::writeFile(root + "/config/app.json", "{}");
    }

    JSONObject facts(bool withScript = true) const {
        JSONObject result;
        result.set("allFiles", JSONValue(JSONArray{JSONValue(release + "libX.so"), JSONValue("App")}));
        result.set("executables", JSONValue(JSONArray{JSONValue("App")}));
        result.set("projectName", JSONValue("app"));
        result.set("projectRoot", JSONValue(root));
        if (withScript)
            result.set("remotePreCommands", JSONValue("apt-get update -yq && apt-get install -y libz-dev\n"
                                                      "apt -yq autoremove\n"));
        return result;
    }

    TaskRun deploy(const std::function<void(const std::string&, const std::string&)>& work) {
        return runTask("Ssh Deploy Test", root, [work](const std::string& name, const std::string& prefix) {
            try {
                work(name, prefix);
            } catch (...) {
                failDeployment(std::current_exception(), name, prefix);
            }
        });
    }

    std::string deployed(const std::string& relative) const {
        return server->root() + "/tarvelo-deployed/app/" + relative;
    }
    // Index of the first stand-in line starting with the text; -1 when none.
    long logIndex(const std::string& start) const { return server->standinLogIndex(start); }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
    TestSupport::ScopedSetting aptWait{"deploy.apt.lock.wait.seconds", "5"};
    std::unique_ptr<TestSupport::LoopbackSshd> server;
    std::string root;
    std::string release;
};

TEST_F(SshDeploymentTest, UbuntuVariantDeploysFilesScriptAndServiceInOrder) {
    server->routeHost("server.example.com");
    server->trustHost("server.example.com");
    const JSONObject settings{{"usr", JSONValue("ubuntu")}};
    const JSONObject given = facts();
    const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
        RD::deployToServer("server.example.com", settings, given, std::string("4.2.1"), name, prefix);
    });
    ASSERT_TRUE(run.finished) << run.text;
    ASSERT_FALSE(run.failed) << run.text << server->serverLog();
    EXPECT_TRUE(run.hasLine("Swift Version Matched"));

    EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho app\n");
    EXPECT_EQ(TestSupport::readFile(deployed("libX.so")), "library");
    EXPECT_EQ(TestSupport::readFile(deployed("webroot/page with blanks.html")), "<p>hi</p>");
    EXPECT_EQ(TestSupport::readFile(deployed("config/app.json")), "{}");
    EXPECT_EQ(TestSupport::readFile(deployed("app.service")), TestSupport::readFile(root + "/app.service"));
    EXPECT_NE(TestSupport::readFile(deployed("app.service"))
                  .find("Environment=LD_LIBRARY_PATH=/usr/lib:/usr/local/lib:/usr/lib/swift/linux\n"),
              std::string::npos);
    EXPECT_EQ(TestSupport::readFile(deployed("deps")),
              "#!/bin/sh\nset -e\napt-get update -yq && apt-get install -y libz-dev\napt -yq autoremove\n");
    struct stat info {};
    ASSERT_EQ(::stat((server->root() + "/tarvelo-deployed/app").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::stat((server->root() + "/home/ubuntu").c_str(), &info) == 0 ? info.st_uid : 0u);

    // The script ran through sudo, after the stop and before the service steps.
    const long stop = logIndex("systemctl stop app.service");
    const long script = logIndex("sudo /tarvelo-deployed/app/deps");
    const long install = logIndex("apt-get install -y libz-dev");
    const long enable = logIndex("systemctl enable /tarvelo-deployed/app/app.service");
    const long reload = logIndex("systemctl daemon-reload");
    const long restart = logIndex("systemctl restart app.service");
    EXPECT_GE(stop, 0);
    EXPECT_GT(script, stop);
    EXPECT_GT(install, script);
    EXPECT_GT(enable, install);
    EXPECT_GT(reload, enable);
    EXPECT_GT(restart, reload);
    EXPECT_GE(logIndex("sudo chown ubuntu:ubuntu /tarvelo-deployed/app"), 0);
    EXPECT_GE(logIndex("sudo fuser"), 0);
}

TEST_F(SshDeploymentTest, Ec2VariantRecordsANewHostKeyAndRefusesAChangedOne) {
    server->routeHost("203.0.113.5");
    const JSONObject instance{{"InstanceId", JSONValue("i-1")}, {"PublicIpAddress", JSONValue("203.0.113.5")}};
    DeploymentSnapshot deployment;
    deployment.name = "Prod";
    deployment.info.set("ssh-key-path", JSONValue(server->clientKey()));
    const JSONObject given = facts(false);
    auto run = [&] {
        return deploy([&](const std::string& name, const std::string& prefix) {
            RD::deployToEC2Instance(instance, deployment, given, name, prefix);
        });
    };

    const TaskRun first = run();
    ASSERT_TRUE(first.finished) << first.text;
    ASSERT_FALSE(first.failed) << first.text << server->serverLog();
    EXPECT_NE(TestSupport::readFile(home.path() + "/.ssh/known_hosts").find("203.0.113.5 ssh-ed25519"),
              std::string::npos);
    EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho app\n");
    EXPECT_GE(logIndex("sudo adduser ubuntu tarvelo"), 0);
    EXPECT_GE(logIndex("sudo chown tarvelo:tarvelo /tarvelo-deployed/app"), 0);

    server->changeHostKey();
    ASSERT_TRUE(server->running()) << server->unavailableReason();
    const TaskRun second = run();
    EXPECT_TRUE(second.failed);
    EXPECT_TRUE(second.hasLine("Stopping service…"));  // ignored failure
    EXPECT_EQ(second.lines.size() > 0 ? second.lines.back().rfind("Failure: ", 0) : 1, 0u) << second.text;
    EXPECT_NE(second.error.find("Host key verification failed."), std::string::npos) << second.error;
    EXPECT_FALSE(second.hasLine("Copying executables…"));
}

TEST_F(SshDeploymentTest, UbuntuVariantToAnUnknownHostFailsAtOnce) {
    server->routeHost("unknown.example.com");
    const JSONObject settings{{"usr", JSONValue("ubuntu")}};
    const JSONObject given = facts();
    const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
        RD::deployToServer("unknown.example.com", settings, given, std::string("4.2.1"), name, prefix);
    });
    EXPECT_TRUE(run.failed);
    EXPECT_NE(run.error.find("Host key verification failed."), std::string::npos) << run.error;
    EXPECT_FALSE(run.hasLine("Stopping service…"));
    EXPECT_TRUE(server->standinLog().empty());
    EXPECT_EQ(TestSupport::readFile(home.path() + "/.ssh/known_hosts"), "");
}

TEST_F(SshDeploymentTest, AliyunVariantWorksAsRootWithoutSudo) {
    server->routeHost("198.51.100.7");
    const JSONObject given = facts();
    const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
        RD::deployToAliyunInstance("198.51.100.7", server->clientKey(), given, std::string("4.2.1"), name, prefix);
    });
    ASSERT_TRUE(run.finished) << run.text;
    ASSERT_FALSE(run.failed) << run.text << server->serverLog();
    EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho app\n");
    EXPECT_GE(logIndex("swift.setup 4.2.1"), 0);
    EXPECT_GE(logIndex("apt-get install -y libz-dev"), 0);
    EXPECT_GE(logIndex("systemctl restart app.service"), 0);
    for (const std::string& line : server->standinLog())
        EXPECT_NE(line.rfind("sudo ", 0), 0u) << line;
}

} // namespace
