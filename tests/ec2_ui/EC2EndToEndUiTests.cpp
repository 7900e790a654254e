// The whole way through the windows, with the real aws tool against
// moto_server and the loopback sshd: two instances launched from the sheet,
// listed by the pane, one ticked and saved, and "Project Deploy" putting the
// release build on that one. Skipped, saying why, without root, moto or sshd.
#include "EC2UiTestSupport.h"

#include "deploy/ProjectDeploy.h"
#include "ec2/EC2EndToEnd.h"
#include "support/LoopbackSshd.h"
#include "support/MotoServer.h"
#include "support/TaskRunSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <sys/stat.h>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::EC2UiTesting;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

class EC2EndToEndUiTest : public EC2UiTest {
protected:
    void SetUp() override {
        EC2UiTest::SetUp();
        // useFreshMoto returns an empty string when moto can serve this test, and otherwise the
        // reason to skip, so the test is skipped before any window opens.
        if (std::string reason = TestSupport::useFreshMoto(*home); !reason.empty())
            GTEST_SKIP() << reason;
        // The sshd is started under the test home, so the client key the pane is given and the
        // known_hosts file checked at the end both live in that home.
        server = std::make_unique<TestSupport::LoopbackSshd>(home->path());
        if (!server->running())
            GTEST_SKIP() << "no loopback sshd: " << server->unavailableReason();
        // The deployer is built only after both skip checks pass, so a skipped test never installs
        // anything into the toolchain folder.
        deployer.emplace(folder.file("toolchain"));
    }
    void TearDown() override {
        // Teardown runs in the reverse of SetUp's order: the deployer first, then the sshd, and
        // the base fixture, which owns the home the sshd serves from, last.
        deployer.reset();
        server.reset();
        EC2UiTest::TearDown();
    }

    std::unique_ptr<TestSupport::LoopbackSshd> server;
    TestSupport::TemporaryFolder folder;
    // An optional so that it is built in SetUp after the skip checks rather than with the fixture.
    std::optional<EC2Testing::EC2DeployerInstalled> deployer;
};

// What the launch sheet offers in moto's us-east-1: a key pair, and an
// image by the name it looks for (made from a builder instance, which
// carries no application tag).
void offerKeyPairAndImage() {
    // The credential is named "moto", the same name the deployments below store, so the pane and
    // the sheet reach moto through it.
    AWS::EC2Credential moto;
    moto.name = "moto";
    ASSERT_TRUE(AWS::createKeyPair("us-east-1", moto, "deploy-key"));
    auto images = AWS::describeImages("us-east-1", moto, "Name=architecture,Values=x86_64");
    auto subnets = AWS::describeSubnets("us-east-1", moto);
    ASSERT_FALSE(images.value.empty());
    ASSERT_FALSE(subnets.value.empty());
    // One untagged builder instance is launched only to be the source of the image; because it has
    // no tag, the pane does not list it.
    auto builder = AWS::runInstances("us-east-1", moto, images.value[0], "t2.micro", subnets.value[0].subnetId(), 1,
                                     {}, std::nullopt, false);
    // The image gets the exact name the launch sheet searches for, so the sheet's image table
    // shows one row.
    AWS::runTool(AWS::callArguments({"ec2", "create-image", "--instance-id", builder.at(0).instanceId(), "--name",
                                     "Tarvelo Deploy Swift 3.0.2"},
                                    moto, "us-east-1"));
}

TEST_F(EC2EndToEndUiTest, LaunchFromTheSheetTickOneSaveAndDeployToIt) {
    ASSERT_NO_FATAL_FAILURE(offerKeyPairAndImage());

    // The region and credential match what offerKeyPairAndImage prepared, so the sheet finds the
    // key pair and the image.
    DeploymentItem* deployment = storedDeployment("Prod", JSONObject{{"region", JSONValue("us-east-1")},
                                                                     {"credential", JSONValue("moto")}});
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->instancesModel()->rowCount(), 0) << "the builder instance carries no application tag";
    pane->sshKeyPathText()->setText(QString::fromStdString(server->clientKey()));
    // The handler is called directly so that the pane takes the sshd's client key now, before any
    // launch or save.
    pane->sshKeyPathChanged();

    pane->addInstances();
    QPointer<EC2LaunchInstancesViewController> sheet = pane->launchSheet();
    ASSERT_TRUE(sheet);
    // The sheet's lookups run in the background; progressCount 0 means they are done and its
    // tables and pop-ups are filled.
    ASSERT_TRUE(pollUntil([&] { return sheet->isVisible() && sheet->progressCount() == 0; }));
    ASSERT_EQ(sheet->imagesTableView()->rowCount(), 1);
    EXPECT_EQ(sheet->keyPairPopup()->currentText(), QStringLiteral("deploy-key"));
    // Two instances, so the pane later holds one row to tick and one to leave.
    sheet->instanceCountText()->setText(QStringLiteral("2"));
    ASSERT_TRUE(sheet->launchButton()->isEnabled());
    QTest::mouseClick(sheet->launchButton(), Qt::LeftButton);
    // The QPointer goes null when the sheet is deleted after the launch; moto may need up to two
    // minutes.
    ASSERT_TRUE(pollUntil([&] { return !sheet; }, std::chrono::seconds(120)));
    // The pane lists again after the launch; two rows means both new tagged instances are shown.
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0 && pane->instancesModel()->rowCount() == 2; },
                          std::chrono::seconds(120)));
    screenshot(opened.window, QStringLiteral("ec2-pane-launched"));

    // Column 1 holds the instance id and column 3 its address; row 1 is the one ticked below and
    // row 0 the one left out.
    const std::string chosen = pane->instancesModel()->index(1, 1).data().toString().toStdString();
    const std::string other = pane->instancesModel()->index(0, 1).data().toString().toStdString();
    // Both addresses are routed to the loopback sshd, so only the saved choice, not reachability,
    // decides which host the deploy contacts.
    for (int row = 0; row < 2; ++row)
        server->routeHost(pane->instancesModel()->index(row, 3).data().toString().toStdString());
    // Column 0 holds the tick box; only row 1 is checked.
    pane->instancesModel()->setData(pane->instancesModel()->index(1, 0), Qt::Checked, Qt::CheckStateRole);
    ASSERT_TRUE(opened.editor->saveChanges());
    // The settings are read back from the stored deployment to show that the save wrote only the
    // ticked id and the key path.
    const auto saved = EC2Editor::Settings::read(deployment->deploymentInfo());
    EXPECT_EQ(saved.instances, std::vector<std::string>{chosen});
    EXPECT_EQ(saved.sshKeyPath, server->clientKey());

    // "Project Deploy" of a project using this deployment.
    ProjectSnapshot project;
    project.folder = folder.file("My App");
    project.name = "My App";
    // A minimal manifest that makes the folder a Swift package.
    TestSupport::writeFile(project.folder + "/Package.swift", "// swift-tools-version:4.0\n");
    // An executable release build placed where the deploy takes it; the deployed copy must match
    // these bytes exactly.
    TestSupport::writeFile(project.folder + "/.build_lin/release/App", "#!/bin/sh\necho app\n", 0755);
    // The swift tool is answered with a package description naming one executable product, App,
    // the file placed above.
    home->setStandinAnswer("swift", R"({"name":"My App","products":[{"name":"App","product_type":"executable",)"
                                    R"("targets":["App"]}],"dependencies":[],"targets":[{"name":"App","dependencies":[]}]})");
    project.deployments = {DeploymentSnapshot::of(*deployment)};
    auto lines = std::make_shared<TestSupport::TaskLines>();
    // begin registers the task under this name and folder with lines as its delegate; lines gets
    // its result from reportFinished.
    ASSERT_TRUE(BackgroundTask::begin(lines, projectDeployTaskName, project.folder));
    bool succeeded = false;
    std::atomic<bool> returned{false};
    // The deploy runs on the global queue so the main thread stays free to poll and to process
    // window events.
    GlobalQueue::async([&] {
        succeeded = runProjectDeploy(project, nullptr, projectDeployTaskName, project.folder);
        if (succeeded)
            BackgroundTask::reportFinished(TaskResult::success(), projectDeployTaskName, project.folder);
        returned = true;
    });
    // Both the call's return and the task's result are awaited, so the checks below see the
    // deploy's whole output.
    ASSERT_TRUE(pollUntil([&] { return returned.load() && lines->result().has_value(); }, std::chrono::seconds(300)));
    EXPECT_TRUE(succeeded) << lines->text() << server->serverLog();
    // The wait message names the ticked instance's id, showing that the deploy went to that
    // instance.
    EXPECT_NE(lines->text().find("Waiting for instance-status-ok… " + chosen), std::string::npos) << lines->text();
    // The deployed folder is named after the project: "My App" becomes "my_app".
    EXPECT_EQ(TestSupport::readFile(server->root() + "/tarvelo-deployed/my_app/App"), "#!/bin/sh\necho app\n");
    // The owner id was kept in the stored deployment before the folder got
    // it as its mark.
    const std::string owner = TarveloLib::typedValue(deployment->deploymentInfo(), "stack-owner", "");
    EXPECT_FALSE(owner.empty());
    EXPECT_EQ(TestSupport::readFile(server->root() + "/tarvelo-deployed/my_app/.tarvelo-deployment"), owner + "\n");
    const std::string knownHosts = TestSupport::readFile(home->path() + "/.ssh/known_hosts");
    const std::string chosenAddress = pane->instancesModel()->index(1, 3).data().toString().toStdString();
    const std::string otherAddress = pane->instancesModel()->index(0, 3).data().toString().toStdString();
    // A known_hosts line starts with the host followed by a space; only the ticked instance's
    // address must appear, so the other was never contacted.
    EXPECT_NE(knownHosts.find(chosenAddress + " "), std::string::npos);
    EXPECT_EQ(knownHosts.find(otherAddress + " "), std::string::npos);
    (void)other;
}

// Escape, the close button and Cancel while a launch runs leave the sheet
// open (it says why); when the launch ends the sheet goes and the pane
// lists the instances that now run.
class EC2LaunchDismissalMotoTest : public EC2UiTest {
protected:
    // This fixture needs only moto; no sshd or deployer is set up.
    void SetUp() override {
        EC2UiTest::SetUp();
        if (std::string reason = TestSupport::useFreshMoto(*home); !reason.empty())
            GTEST_SKIP() << reason;
    }
};

TEST_F(EC2LaunchDismissalMotoTest, ASheetLaunchingInstancesCannotBeDismissed) {
    ASSERT_NO_FATAL_FAILURE(offerKeyPairAndImage());
    DeploymentItem* deployment = storedDeployment("Launching", JSONObject{{"region", JSONValue("us-east-1")},
                                                                          {"credential", JSONValue("moto")}});
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    pane->addInstances();
    QPointer<EC2LaunchInstancesViewController> sheet = pane->launchSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(pollUntil([&] { return sheet->isVisible() && sheet->progressCount() == 0; }));
    sheet->instanceCountText()->setText(QStringLiteral("1"));
    ASSERT_TRUE(sheet->launchButton()->isEnabled());
    QTest::mouseClick(sheet->launchButton(), Qt::LeftButton);
    // isLaunching is already true when the click returns, so the dismissal attempts below happen
    // during the launch.
    ASSERT_TRUE(sheet->isLaunching());
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());

    // Escape would normally reject a dialog; here the sheet must stay visible.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet && sheet->isVisible()) << "Escape";
    // QWidget::close returns false when the close was refused.
    EXPECT_FALSE(sheet->close()) << "the close button";
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(sheet->statusText()->text(),
              QStringLiteral("The instances are being launched; this sheet closes when they run."));
    screenshot(sheet, QStringLiteral("ec2-launch-sheet-launching"));

    // Without any further input, the sheet closes itself once the launch ends.
    ASSERT_TRUE(pollUntil([&] { return !sheet; }, std::chrono::seconds(120)));
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0 && pane->instancesModel()->rowCount() == 1; },
                          std::chrono::seconds(120)));
}

} // namespace
