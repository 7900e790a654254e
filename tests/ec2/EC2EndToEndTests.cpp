// From launched instances to a deployed service: instances launched in moto
// with the application's tag, one of them chosen in the deployment's
// settings, and "Project Deploy" putting the release build on it over the
// loopback sshd. Without the credential profile the deploy fails before any
// command runs.
#include "EC2EndToEnd.h"

#include "deploy/ProjectDeploy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::EC2Testing;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TestSupport::TaskRun;

TEST_F(EC2EndToEndTest, ProjectDeployPutsTheReleaseOnTheChosenInstanceOnly) {
    const std::vector<AWS::EC2Instance> launched = launch(2);
    ASSERT_EQ(launched.size(), 2u);
    const std::string chosen = launched[1].instanceId();
    // Each address keeps its own known-hosts entry, so the file tells which
    // instance was reached.
    for (const AWS::EC2Instance& instance : launched)
        server->routeHost(instance.publicIpAddress());
    DeploymentSnapshot deployment = ec2Deployment({chosen});

    const TaskRun run = projectDeploy(deployment);
    ASSERT_TRUE(run.finished) << run.text;
    ASSERT_FALSE(run.failed) << run.text << "\n" << server->serverLog();
    EXPECT_TRUE(run.hasLine("Waiting for instance-status-ok… " + chosen)) << run.text;
    EXPECT_TRUE(run.hasLine("Success.")) << run.text;

    EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho app\n");
    EXPECT_EQ(TestSupport::readFile(deployed("libX.so")), "library");
    // The steps of the EC2 variant, in order.
    const long group = logIndex("sudo adduser ubuntu tarvelo");
    const long enable = logIndex("systemctl enable /tarvelo-deployed/my_app/my_app.service");
    const long restart = logIndex("systemctl restart my_app.service");
    EXPECT_GE(group, 0);
    EXPECT_GT(enable, group);
    EXPECT_GT(restart, enable);
    // The deployed folder is the login user's, and no other account may
    // write in it.
    struct stat folderInfo {};
    ASSERT_EQ(::stat(deployed("").c_str(), &folderInfo), 0);
    EXPECT_EQ(folderInfo.st_uid, server->account("ubuntu").uid);
    EXPECT_EQ(folderInfo.st_mode & 022, 0u);
    // Only the chosen instance was contacted.
    const std::string knownHosts = TestSupport::readFile(home.path() + "/.ssh/known_hosts");
    EXPECT_NE(knownHosts.find(launched[1].publicIpAddress() + " "), std::string::npos) << knownHosts;
    EXPECT_EQ(knownHosts.find(launched[0].publicIpAddress() + " "), std::string::npos) << knownHosts;
}

TEST_F(EC2EndToEndTest, WithoutItsCredentialProfileTheDeployFailsBeforeAnyCommand) {
    const std::vector<AWS::EC2Instance> launched = launch(1);
    ASSERT_EQ(launched.size(), 1u);
    DeploymentSnapshot deployment = ec2Deployment({launched[0].instanceId()});
    // The profile goes from the user's credentials file.
    std::vector<AWS::EC2Credential> kept;
    for (const AWS::EC2Credential& credential : AWS::readAWSCredentials())
        if (credential.name != kProfile)
            kept.push_back(credential);
    ASSERT_TRUE(AWS::writeAWSCredentials(kept));
    const size_t swiftRuns = home.standinCalls("swift").size();

    const TaskRun run = projectDeploy(deployment);
    ASSERT_TRUE(run.finished) << run.text;
    EXPECT_TRUE(run.failed);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "Failure: There is no AWS credential profile named \"moto\".");
    EXPECT_FALSE(run.hasLine("Success."));
    EXPECT_EQ(home.standinCalls("swift").size(), swiftRuns);
    EXPECT_TRUE(server->standinLog().empty());
}

} // namespace
