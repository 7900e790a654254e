// The CloudFormation pane against the real `aws` tool and moto_server: the
// pop-ups filled from moto (key pairs, VPCs per region, Elastic IPs), the
// credential and key-pair dialogs opened from the pane, and no `aws`
// process started on the GUI thread. Skipped, saying why, without root or
// moto.
#include "cloudformation/editor/CloudFormationSettings.h"
#include "cloudformation/ui/CloudFormationResourcesDataSource.h"
#include "cloudformation/ui/DeploymentEditorCloudFormationViewController.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "ec2/ui/AddEC2CredentialViewController.h"
#include "ec2/ui/AddEC2KeyPairViewController.h"
#include "platform/Settings.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/MotoServer.h"
#include "support/qt/DeploymentEditorTestSupport.h"
#include "support/qt/QtTestSupport.h"
#include "tasks/BackgroundTask.h"
#include "widgets/BusySpinner.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"

#include "TarveloLib/JSONReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TestSupport::pollUntil;

namespace {

constexpr const char* kRegion = "us-west-2";
// Every `aws` call starts a Python program: on a busy machine one takes
// seconds, and a refresh chain runs several one after another.
constexpr std::chrono::minutes kSlow{4};

QStringList items(QComboBox* popup) {
    QStringList titles;
    for (int index = 0; index < popup->count(); ++index)
        titles << popup->itemText(index);
    return titles;
}

AWS::EC2Credential motoCredential() {
    AWS::EC2Credential credential;
    credential.name = "moto";
    return credential;
}

// What one `aws` call answered, as JSON.
TarveloLib::JSONValue awsAnswer(std::vector<std::string> words, const std::string& region) {
    return TarveloLib::parseJSON(AWS::runTool(AWS::callArguments(std::move(words), motoCredential(), region)));
}

std::vector<std::string> vpcIds(const std::string& region) {
    std::vector<std::string> ids;
    for (const AWS::EC2VPC& vpc : AWS::describeVPCs(region, motoCredential()).value)
        ids.push_back(vpc.vpcId());
    return ids;
}

class CloudFormationPaneMotoTest : public ::testing::Test {
protected:
    void SetUp() override {
        store();
        home = std::make_unique<TestSupport::TestHome>();
        if (std::string reason = TestSupport::useFreshMoto(*home); !reason.empty())
            GTEST_SKIP() << reason;
        // The images of the dry run and of every toolchain (moto accepts any
        // id). The catalogue is read once per program, so when all tests run
        // in one process this is what the end-to-end test sees too.
        const std::string images = R"({"3.1": {"imageId": "ami-12c6146b"}, "4.0": {"imageId": "ami-12c6146b"},
                                       "4.0.3": {"imageId": "ami-12c6146b"}, "4.1": {"imageId": "ami-12c6146b"},
                                       "4.2.1": {"imageId": "ami-12c6146b"}})";
        TestSupport::writeFile(home->path() + "/Library/Tarvelo/TarveloDivozuved/aws-data.json",
                               R"({"amiMapping": {"us-west-2": )" + images + R"(, "eu-west-1": )" + images + "}}");
        registerDeploymentStoryboards();
        registerCloudFormationDeploymentPane();
        TestSupport::ensureDeploymentSections();
        Panels::setResponder([this](const PanelRequest&) -> std::optional<std::string> { return panelAnswer; });
    }
    void TearDown() override {
        TestSupport::closeEditorWindows();
        // Work the windows started (status checks, lookups) ends before the
        // home it runs in goes away.
        pollUntil([] { return BackgroundTask::runningTasks().names().empty(); });
        pollUntil([] { return false; }, std::chrono::milliseconds(300));
        Panels::setResponder(nullptr);
        home.reset();
    }

    // The store lives in a folder of its own for the whole program.
    static void store() {
        static TestSupport::TemporaryFolder folder{"tarvelo-cfeditor-moto-store"};
        static bool set = [] {
            Settings::setOverride("store.path", folder.file("Model.sqlite"));
            Settings::setOverride("secrets.backend", "file");
            Settings::setOverride("workspace.open.command", TestSupport::standinsFolder() + "/xdg-open");
            // Nothing listens there: the own-address lookup fails at once.
            Settings::setOverride("cloudformation.echo.address", "http://127.0.0.1:9/");
            return true;
        }();
        (void)set;
    }
    static ManagedObjectContext& context() { return CoreDataStack::shared().context(); }

    DeploymentItem* storedDeployment(const JSONObject& info, bool withProject = true) {
        auto* deployment = DeploymentItem::create(context());
        deployment->setDeploymentName(std::string("Shop Stack"));
        deployment->setDeploymentType(std::string("cloudformation"));
        deployment->setDeploymentInfo(info);
        SectionItem::deploymentsSection(context())->insertModelItem(deployment, 0);
        if (withProject) {
            auto* project = ProjectItem::makeForPackage(context(), home->path() + "/projects/my-shop", "My Shop");
            project->setDeploymentPorts({8080});
            deployment->addProject(project);
        }
        CoreDataStack::shared().saveContext();
        return deployment;
    }

    struct Opened : TestSupport::OpenedDeploymentEditor {
        DeploymentEditorCloudFormationViewController* pane = nullptr;
    };
    // Opens the deployment's editor window and waits until the pane's refresh
    // chain has ended and the stack's status is known.
    Opened open(DeploymentItem* deployment) {
        Opened opened{TestSupport::openDeploymentEditor(deployment, {820, 700})};
        opened.pane = qobject_cast<DeploymentEditorCloudFormationViewController*>(
            opened.editor->containerViewController());
        EXPECT_NE(opened.pane, nullptr) << "the CloudFormation pane is installed";
        if (opened.pane) {
            EXPECT_TRUE(pollUntil([&] {
                return opened.pane->progressCount() == 0 && opened.pane->statusLabel()->text() == "No status";
            }, kSlow)) << "progress " << opened.pane->progressCount() << ", status "
                << opened.pane->statusLabel()->text().toStdString() << " key pairs "
                << items(opened.pane->keyPairPopup()).join(",").toStdString() << " vpcs "
                << items(opened.pane->vpcPopup()).join(",").toStdString() << " stack "
                << AWS::describeStack(kRegion, motoCredential(), "shop").errorText();
        }
        return opened;
    }

    std::unique_ptr<TestSupport::TestHome> home;
    TestSupport::AlertRecorder alerts{1000};
    std::optional<std::string> panelAnswer;
};

} // namespace

TEST_F(CloudFormationPaneMotoTest, PopUpsComeFromMotoAndARegionChangeRefillsTheVPCs) {
    const AWS::EC2Credential moto = motoCredential();
    ASSERT_TRUE(AWS::createKeyPair(kRegion, moto, "shop-key"));
    ASSERT_TRUE(AWS::createKeyPair(kRegion, moto, "other-key"));
    const TarveloLib::JSONValue vpc = awsAnswer({"ec2", "create-vpc", "--cidr-block", "10.7.0.0/16"}, kRegion);
    const std::string ownVpc = *vpc.find("Vpc")->find("VpcId")->asString();
    const TarveloLib::JSONValue eip = awsAnswer({"ec2", "allocate-address", "--domain", "vpc"}, kRegion);
    const std::string address = *eip.find("PublicIp")->asString();

    DeploymentItem* deployment = storedDeployment(JSONObject{{"credential", "moto"},
                                                             {"region", kRegion},
                                                             {"key-pair", "shop-key"},
                                                             {"stack-name", "shop"},
                                                             {"vpc-id", ownVpc}});
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);

    EXPECT_EQ(pane->regionPopup()->currentText(), kRegion);
    EXPECT_TRUE(items(pane->credentialsPopup()).contains("moto"));
    EXPECT_EQ(pane->credentialsPopup()->currentText(), "moto");
    QStringList keyPairs = items(pane->keyPairPopup());
    std::sort(keyPairs.begin(), keyPairs.end());
    EXPECT_EQ(keyPairs, (QStringList{"other-key", "shop-key"}));
    EXPECT_EQ(pane->keyPairPopup()->currentText(), "shop-key");

    QStringList expectedVPCs{"managed"};
    for (const std::string& id : vpcIds(kRegion))
        expectedVPCs << QString::fromStdString(id);
    EXPECT_EQ(items(pane->vpcPopup()), expectedVPCs) << "\"managed\", then the region's VPCs as moto lists them";
    EXPECT_EQ(pane->vpcPopup()->currentText().toStdString(), ownVpc);
    ASSERT_TRUE(pollUntil([&] {
        const auto& eips = pane->resourcesDataSource()->cachedEIPs();
        return std::any_of(eips.begin(), eips.end(),
                           [&](const AWS::EC2ElasticIP& known) { return known.publicIp() == address; });
    }, kSlow)) << "the Elastic IP cache holds the region's addresses";
    TestSupport::screenshot(opened.window, "cloudformation-pane-moto");

    // Another region has its own default VPC: the stored one is not listed
    // there, so it stays shown with a note that says so until the user
    // chooses another, and a save keeps it (never dropped unsaid).
    const std::string otherRegion = "eu-west-1";
    const std::vector<std::string> otherVPCs = vpcIds(otherRegion);
    ASSERT_FALSE(otherVPCs.empty());
    pane->regionPopup()->setCurrentText(QString::fromStdString(otherRegion));
    emit pane->regionPopup()->activated(pane->regionPopup()->currentIndex());
    ASSERT_TRUE(pollUntil([&] {
        return pane->progressCount() == 0 && items(pane->vpcPopup()).contains(QString::fromStdString(otherVPCs[0]));
    }, kSlow));
    EXPECT_EQ(pane->vpcPopup()->currentText().toStdString(), ownVpc);
    EXPECT_THAT(pane->choicesNote()->text().toStdString(),
                ::testing::HasSubstr("The VPC \"" + ownVpc + "\" stored for this deployment is not among those"));
    EXPECT_TRUE(pollUntil([&] { return pane->resourcesDataSource()->cachedEIPs().empty(); }, kSlow))
        << "the Elastic IPs are the new region's";
    ASSERT_TRUE(opened.editor->saveChanges());
    JSONObject info = deployment->deploymentInfo();
    EXPECT_EQ(*info.find("region")->asString(), otherRegion);
    ASSERT_NE(info.findString("vpc-id"), nullptr);
    EXPECT_EQ(*info.findString("vpc-id"), ownVpc);

    // Choosing the managed network is what drops it.
    pane->vpcPopup()->setCurrentText(QStringLiteral("managed"));
    emit pane->vpcPopup()->activated(pane->vpcPopup()->currentIndex());
    ASSERT_TRUE(opened.editor->saveChanges());
    EXPECT_FALSE(deployment->deploymentInfo().contains("vpc-id"));
}

TEST_F(CloudFormationPaneMotoTest, TheCredentialAndKeyPairDialogsWorkForThePane) {
    DeploymentItem* deployment =
        storedDeployment(JSONObject{{"credential", "moto"}, {"region", kRegion}, {"stack-name", "shop"}});
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    opened.editor->setIsDirty(false);

    // A new profile for the pane's region; the pop-up lists it and keeps its
    // selection.
    QPointer<AddEC2CredentialViewController> credentialSheet = pane->addCredential();
    ASSERT_TRUE(credentialSheet);
    EXPECT_EQ(credentialSheet->region(), kRegion);
    EXPECT_EQ(credentialSheet->windowModality(), Qt::WindowModal);
    credentialSheet->nameText()->setText(QStringLiteral("staging"));
    credentialSheet->accessKeyText()->setText(QStringLiteral("AKIAIOSFODNN7EXAMPLE"));
    credentialSheet->secretKeyText()->setText(QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"));
    credentialSheet->addCredential();
    ASSERT_TRUE(pollUntil([&] { return !credentialSheet; }, kSlow)) << alerts.messages().size();
    EXPECT_TRUE(items(pane->credentialsPopup()).contains("staging"));
    EXPECT_EQ(pane->credentialsPopup()->currentText(), "moto");

    // A key pair created in the pane's region with its credential: selected
    // once the key pairs are listed again, and the editor is unsaved.
    const std::string keyFile = home->path() + "/.ssh/shop-new.pem";
    std::filesystem::create_directories(home->path() + "/.ssh");
    panelAnswer = keyFile;
    QPointer<AddEC2KeyPairViewController> keyPairDialog = pane->addKeyPair();
    ASSERT_TRUE(keyPairDialog);
    ASSERT_TRUE(keyPairDialog->region());
    EXPECT_EQ(*keyPairDialog->region(), kRegion);
    ASSERT_TRUE(keyPairDialog->creds());
    EXPECT_EQ(keyPairDialog->creds()->name, "moto");
    keyPairDialog->nameText()->setText(QStringLiteral("shop-new"));
    QTest::mouseClick(keyPairDialog->createButton(), Qt::LeftButton);
    ASSERT_TRUE(pollUntil([&] { return !keyPairDialog; }, kSlow))
        << (alerts.messages().empty() ? "" : alerts.messages().back());
    ASSERT_TRUE(pollUntil([&] { return pane->keyPairPopup()->currentText() == "shop-new" && pane->progressCount() == 0; }, kSlow));
    EXPECT_TRUE(opened.editor->isDirty());
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    bool listed = false;
    for (const AWS::EC2KeyPair& keyPair : AWS::describeKeyPairs(kRegion, motoCredential()).value)
        listed = listed || keyPair.keyName() == "shop-new";
    EXPECT_TRUE(listed) << "the key pair exists in moto";

    // Closed without saving a key pair: nothing changes.
    keyPairDialog = pane->addKeyPair();
    opened.editor->setIsDirty(false);
    keyPairDialog->dismissController();
    pollUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(pane->keyPairPopup()->currentText(), "shop-new");
    EXPECT_FALSE(opened.editor->isDirty());

    // Without a credential no dialog opens: the alert says to choose one.
    pane->credentialsPopup()->setCurrentIndex(-1);
    alerts.clear();
    EXPECT_EQ(pane->addKeyPair(), nullptr);
    ASSERT_EQ(alerts.messages().size(), 1u);
    EXPECT_EQ(alerts.messages()[0], DeploymentEditorCloudFormationViewController::keyPairNeedsCredentialMessage);
    EXPECT_EQ(pane->keyPairPopup()->currentText(), "shop-new");
    EXPECT_FALSE(opened.editor->isDirty());
}

namespace {

// Every `aws` call waits until the GUI thread lets it go: a call started on
// the GUI thread cannot be let go (the GUI thread is inside it), so it waits
// out its limit and says so.
void installGatedAWS(const TestSupport::TestHome& home) {
    const std::string real = TestSupport::MotoServer::toolsFolder() + "/aws";
    const std::string folder = home.path() + "/gated-bin";
    std::filesystem::create_directories(folder);
    const std::string script = R"(#!/bin/bash
gate="$HOME/.aws-gate"
mkdir -p "$gate"
id="$$"
: > "$gate/$id.waiting"
for _ in $(seq 1 300); do
    if [ -e "$gate/$id.open" ]; then
        rm -f "$gate/$id.waiting" "$gate/$id.open"
        exec ')" + real + R"(' "$@"
    fi
    sleep 0.1
done
printf '%s\n' "$*" > "$gate/$id.timedout"
rm -f "$gate/$id.waiting"
exec ')" + real + R"(' "$@"
)";
    TestSupport::writeFile(folder + "/aws", script, 0755);
    for (const char* profile : {"/.bash_profile", "/.profile"}) {
        std::ofstream out(home.path() + profile, std::ios::app);
        out << "export PATH=\"" << folder << ":$PATH\"\n";
    }
}

} // namespace

TEST_F(CloudFormationPaneMotoTest, NoAwsProcessStartsOnTheGUIThread) {
    ASSERT_TRUE(AWS::createKeyPair(kRegion, motoCredential(), "shop-key"));
    installGatedAWS(*home);
    const std::string gate = home->path() + "/.aws-gate";
    std::filesystem::create_directories(gate);
    int letGo = 0;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(gate, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 8 && name.ends_with(".waiting")) {
                const std::string open = gate + "/" + name.substr(0, name.size() - 8) + ".open";
                if (!std::filesystem::exists(open)) {
                    TestSupport::writeFile(open, "");
                    ++letGo;
                }
            }
        }
    });
    pump.start(20);

    const int before = letGo;
    DeploymentItem* deployment = storedDeployment(
        JSONObject{{"credential", "moto"}, {"region", kRegion}, {"key-pair", "shop-key"}, {"stack-name", "shop"}});
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->keyPairPopup()->currentText(), "shop-key");

    // A region change, a credential change, a deletion of an unknown stack
    // and a deployment start up to its pre-flight dry run.
    pane->regionPopup()->setCurrentText("eu-west-1");
    emit pane->regionPopup()->activated(pane->regionPopup()->currentIndex());
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0; }, kSlow));
    emit pane->credentialsPopup()->activated(pane->credentialsPopup()->currentIndex());
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0; }, kSlow));
    ASSERT_TRUE(opened.editor->saveChanges());
    opened.editor->setIsDirty(false);
    alerts.clear();
    pane->deleteStack();
    ASSERT_TRUE(pollUntil([&] {
        return !alerts.messages().empty() &&
               alerts.messages().back() == "No stack to delete. A stack must be deployed before it can be deleted.";
    }, kSlow));
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0; }, kSlow));
    pane->deployStack();
    // Without a deployer for the type the task fails at once; the pre-flight
    // dry run passed (moto answers DryRunOperation) to get there.
    ASSERT_TRUE(pollUntil([&] {
        return pane->progressCount() == 0 && !pane->outputText()->toPlainText().isEmpty();
    }, kSlow)) << pane->outputText()->toPlainText().toStdString();
    pump.stop();

    EXPECT_GT(letGo - before, 8) << "the pane's work ran through the gated tool";
    std::vector<std::string> timedOut;
    for (const auto& entry : std::filesystem::directory_iterator(gate))
        if (entry.path().extension() == ".timedout")
            timedOut.push_back(TestSupport::readFile(entry.path().string()));
    EXPECT_TRUE(timedOut.empty()) << "an aws call waited for the GUI thread: " << timedOut.front();
}
