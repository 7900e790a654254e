// The CloudFormation pane in the deployment editor, offscreen, with the
// recording `aws` stand-in answering per sub-command: loading fills the
// pop-ups (a stored region, key pair or VPC that is not listed stays shown
// with a note, and is what Ctrl+S keeps and what the pane's calls use), a save
// writes the settings and no database password, a region change refills the
// VPCs, the add menu and the delete keys, the busy and name alerts, the
// opt-in wait dialog after an "OptInRequired" dry run, the console link, and
// the status lights' refresh, which reads the credentials once, not per tile;
// a database password written for settings that are then thrown away
// leaves the secret store with them; a listing (addresses, certificates,
// key pairs, the stack's outputs) that arrives while a password is being
// typed in its pop-over keeps the pop-over and the typed text, and so does
// a reload of the whole pane (a change stored elsewhere); a save waits
// for a new database password to reach the secret store;
// and the failures the user is told in the pane: a pre-flight dry run that
// answers neither way, a failed save of the stack's outputs, a failed
// lookup of the machine's own address.
#include "cloudformation/deployer/CloudFormationDeployer.h"
#include "cloudformation/editor/CloudFormationDeployment.h"
#include "cloudformation/editor/CloudFormationSettings.h"
#include "cloudformation/editor/SwiftletClone.h"
#include "cloudformation/items/CloudFormationElastiCache.h"
#include "cloudformation/items/CloudFormationRDS.h"
#include "cloudformation/ui/CloudFormationResourceCollectionViewItem.h"
#include "cloudformation/ui/CloudFormationResourcesDataSource.h"
#include "cloudformation/ui/ElastiCacheTiles.h"
#include "cloudformation/ui/InstanceTiles.h"
#include "cloudformation/ui/RDSTiles.h"
#include "platform/FileProblems.h"
#include "cloudformation/ui/CloudFormationWaitForResponseViewController.h"
#include "cloudformation/ui/DeploymentEditorCloudFormationViewController.h"
#include "cloudformation/ui/RDSTiles.h"
#include "cloudformation/ui/SwiftletsDataSource.h"
#include "ec2/ui/AddEC2KeyPairViewController.h"
#include "deploy/DeploymentSecrets.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "platform/SecretStore.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/qt/DeploymentEditorTestSupport.h"
#include "support/qt/QtTestSupport.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"
#include "tasks/TaskResult.h"
#include "widgets/BusySpinner.h"
#include "widgets/DoubleClickingView.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"

#include "TarveloLib/JSONReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TestSupport::pollUntil;
using TestSupport::typeOver;

namespace {

std::string aws(const TestSupport::TestHome& home) {
    return home.path() + "/.standin/aws/";
}

void answer(const TestSupport::TestHome& home, const std::string& key, const std::string& out,
            const std::string& err = "", int status = 0) {
    TestSupport::writeFile(aws(home) + key + "/stdout", out);
    TestSupport::writeFile(aws(home) + key + "/stderr", err);
    TestSupport::writeFile(aws(home) + key + "/status", std::to_string(status) + "\n");
}

TestSupport::TestHome& home() {
    static TestSupport::TestHome* shared = [] {
        auto* made = new TestSupport::TestHome;
        // The image of the dry run, and a credential profile.
        TestSupport::writeFile(made->path() + "/Library/Tarvelo/TarveloDivozuved/aws-data.json",
                               R"({"amiMapping": {"us-east-1": {"4.0.3": {"imageId": "ami-east"}},
                                                  "us-west-2": {"4.0.3": {"imageId": "ami-west"}}}})");
        TestSupport::writeFile(made->path() + "/.aws/credentials",
                               "[work]\naws_access_key_id = AKIDWORK\naws_secret_access_key = secretwork\n", 0600);
        return made;
    }();
    return *shared;
}

class CloudFormationPaneTest : public ::testing::Test {
protected:
    TestSupport::ScopedSetting secretsBackend{"secrets.backend", "file"};
    TestSupport::ScopedSetting opener{"workspace.open.command", TestSupport::standinsFolder() + "/xdg-open"};
    // Nothing listens there: the address lookup fails at once and keeps no address.
    TestSupport::ScopedSetting echo{"cloudformation.echo.address", "http://127.0.0.1:9/"};
    TestSupport::AlertRecorder alerts{1000};

    void SetUp() override {
        home();
        // Calls a previous test left running may still record here: clear what
        // can be cleared, then write every answer again.
        std::error_code ignored;
        std::filesystem::remove_all(aws(home()), ignored);
        answer(home(), "--version", "aws-cli/1.45.0 Python/3.11\n");
        answer(home(), "ec2_describe-key-pairs", R"({"KeyPairs": [{"KeyName": "other"}, {"KeyName": "shop-key"}]})");
        answer(home(), "ec2_describe-vpcs", R"({"Vpcs": [{"VpcId": "vpc-east"}]})");
        answer(home(), "ec2_describe-addresses", R"({"Addresses": []})");
        answer(home(), "acm_list-certificates", R"({"CertificateSummaryList": []})");
        answer(home(), "cloudformation_describe-stacks", "",
               "An error occurred (ValidationError) when calling the DescribeStacks operation: Stack with id shop "
               "does not exist\n",
               255);
        registerDeploymentStoryboards();
        registerCloudFormationDeploymentPane();
        TestSupport::ensureDeploymentSections();
    }
    void TearDown() override {
        TestSupport::closeEditorWindows();
        ASSERT_TRUE(pollUntil([] { return TestSupport::editorWindowsGone(); }));
    }
    static std::string awsCallWords() {
        std::string words;
        for (const auto& call : home().standinCalls("aws")) {
            for (size_t index = 0; index < std::min<size_t>(2, call.arguments.size()); ++index)
                words += (index > 0 ? " " : "") + call.arguments[index];
            words += "; ";
        }
        return words;
    }
    static ManagedObjectContext& context() { return CoreDataStack::shared().context(); }

    // The instance entry of the attached project "My Shop" as a save stores
    // it: with it stored, the pane has nothing to match on loading.
    static constexpr const char* shopInstance =
        R"("instances": [{"ProjectId": "/projects/my-shop", "InstanceName": "My Shop", "InstancePorts": [8080],
                          "InstanceType": "t2.nano"}])";

    // A saved deployment without project holding the database "orders",
    // whose password "stored-password" is in the secret store under
    // `entry`.
    DeploymentItem* storedDatabaseDeployment(const SecretStore& secrets, const std::string& entry) {
        secrets.store(CloudFormationResourceItemRDS::passwordEntryKind, entry, "stored-password");
        return storedDeployment(
            R"({"credential":"work","stack-name":"shop","resources":[{"type":"rdsPostgres","name":"orders",)"
            R"("username":"u","passwordEntry":")" + entry + R"("}]})",
            false);
    }
    DeploymentItem* storedDeployment(const std::string& info, bool withProject = true) {
        auto* deployment = DeploymentItem::create(context());
        deployment->setDeploymentName(std::string("Shop Stack"));
        deployment->setDeploymentType(std::string("cloudformation"));
        deployment->setDeploymentData(info);
        SectionItem::deploymentsSection(context())->insertModelItem(deployment, 0);
        if (withProject) {
            auto* project = ProjectItem::makeForPackage(context(), "/projects/my-shop", "My Shop");
            project->setDeploymentPorts({8080});
            deployment->addProject(project);
        }
        CoreDataStack::shared().saveContext();
        return deployment;
    }

    struct Opened : TestSupport::OpenedDeploymentEditor {
        DeploymentEditorCloudFormationViewController* pane = nullptr;
    };
    Opened open(DeploymentItem* deployment) {
        Opened opened{TestSupport::openDeploymentEditor(deployment)};
        auto* pane = qobject_cast<DeploymentEditorCloudFormationViewController*>(opened.editor->containerViewController());
        EXPECT_NE(pane, nullptr) << "the CloudFormation pane is installed";
        // Loaded: the refresh chain (several tool runs in a row) has ended and
        // the status is known.
        EXPECT_TRUE(pollUntil([&] {
            return pane && pane->progressCount() == 0 && pane->statusLabel()->text() == "No status";
        }, std::chrono::minutes(2))) << "progress " << pane->progressCount() << ", status " << pane->statusLabel()->text().toStdString()
            << ", aws calls " << awsCallWords();
        opened.pane = pane;
        return opened;
    }
    // Once the load's last answers are in (they rebuild the tiles), opens the
    // first database's access pop-over and waits until its password field
    // takes text; null (a failure recorded) otherwise.
    static QPointer<ConfigViewRDSAccess> openDatabaseAccess(const Opened& opened) {
        EXPECT_TRUE(TestSupport::pollUntilQuiet([] { return home().standinCalls("aws").size(); }));
        auto* tile = dynamic_cast<CloudFormationRDSResourceItem*>(opened.pane->resourcesDataSource()->tile({2, 0}));
        EXPECT_NE(tile, nullptr);
        if (tile == nullptr)
            return nullptr;
        // The pop-over closes when another window becomes active.
        opened.window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(opened.window));
        tile->configPopup(tile->button(3));
        EXPECT_NE(tile->popover(), nullptr);
        if (tile->popover() == nullptr)
            return nullptr;
        QPointer<ConfigViewRDSAccess> access = qobject_cast<ConfigViewRDSAccess*>(paneOf(tile->popover()->controller()));
        EXPECT_NE(access, nullptr);
        EXPECT_TRUE(pollUntil([&] { return access.isNull() || access->passwordText->isEnabled(); }));
        EXPECT_FALSE(access.isNull()) << "the pop-over stays open while the password is read";
        return access;
    }
};

QStringList items(QComboBox* popup) {
    QStringList titles;
    for (int index = 0; index < popup->count(); ++index)
        titles << popup->itemText(index);
    return titles;
}

} // namespace

TEST_F(CloudFormationPaneTest, LoadsSavesWithoutPasswordsAndRefillsVPCsOnRegionChange) {
    DeploymentItem* deployment = storedDeployment(
        R"({"credential": "work", "key-pair": "shop-key", "stack-name": "shop", "extra": 1})");
    Opened opened = open(deployment);
    auto* window = opened.window;
    auto* editor = opened.editor;
    auto* pane = opened.pane;
    EXPECT_EQ(pane->regionPopup()->currentText(), "us-east-1");
    EXPECT_EQ(pane->credentialsPopup()->currentText(), "work");
    EXPECT_EQ(items(pane->keyPairPopup()), (QStringList{"other", "shop-key"}));
    EXPECT_EQ(pane->keyPairPopup()->currentText(), "shop-key");
    EXPECT_EQ(items(pane->vpcPopup()), (QStringList{"managed", "vpc-east"}));
    EXPECT_EQ(pane->vpcPopup()->currentText(), "managed") << "no VPC stored: the stack makes one";
    // The attached project got its instance entry.
    ASSERT_EQ(pane->resourcesDataSource()->instanceItems.size(), 1u);
    EXPECT_EQ(pane->resourcesDataSource()->instanceItems[0].instanceName(), "My Shop");

    pane->addResourceItem("rdsPostgres", "RDS Postgres");
    ASSERT_TRUE(pollUntil([&] { return pane->resourcesDataSource()->resourceItems.size() == 1; }));
    ASSERT_TRUE(editor->isDirty());
    TestSupport::screenshot(window, "cloudformation-pane");

    ASSERT_TRUE(editor->saveChanges());
    const std::string stored = deployment->deploymentData().value_or("");
    JSONObject info = deployment->deploymentInfo();
    EXPECT_EQ(*info.find("region")->asString(), "us-east-1");
    EXPECT_EQ(*info.find("credential")->asString(), "work");
    EXPECT_EQ(*info.find("key-pair")->asString(), "shop-key");
    EXPECT_EQ(*info.find("stack-name")->asString(), "shop");
    EXPECT_FALSE(info.contains("vpc-id")) << "the managed network is stored as no VPC id";
    EXPECT_TRUE(info.contains("extra")) << "other keys stay";
    auto resources = CloudFormationSettings::resourceItems(info);
    ASSERT_EQ(resources.size(), 1u);
    auto* rds = dynamic_cast<CloudFormationResourceItemRDS*>(resources[0].get());
    ASSERT_NE(rds, nullptr);
    EXPECT_EQ(rds->name(), "RDSPostgres");
    ASSERT_FALSE(rds->passwordEntry().empty());
    auto password = SecretStore().lookup(CloudFormationResourceItemRDS::passwordEntryKind, rds->passwordEntry());
    ASSERT_TRUE(password && !password->empty());
    EXPECT_EQ(stored.find(*password), std::string::npos) << "the password is not in the settings";
    EXPECT_EQ(stored.find("\"password\""), std::string::npos);
    EXPECT_EQ(pane->outputText()->toPlainText().toStdString().find(*password), std::string::npos);

    // A region change refills the VPCs from the new region.
    answer(home(), "ec2_describe-vpcs", R"({"Vpcs": [{"VpcId": "vpc-west"}]})");
    pane->regionPopup()->setCurrentText("us-west-2");
    emit pane->regionPopup()->activated(pane->regionPopup()->currentIndex());
    // Four aws calls one after another, each through a login shell: give a
    // busy machine time.
    ASSERT_TRUE(pollUntil([&] { return items(pane->vpcPopup()).contains("vpc-west") && pane->progressCount() == 0; },
                          std::chrono::minutes(2)))
        << "VPCs " << items(pane->vpcPopup()).join(",").toStdString() << ", progress " << pane->progressCount()
        << ", region " << pane->regionPopup()->currentText().toStdString() << ", aws calls " << awsCallWords();
    EXPECT_TRUE(editor->isDirty());
}

TEST_F(CloudFormationPaneTest, AddMenuDeleteKeysAndAlerts) {
    DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "stack-name": "shop"})");
    Opened opened = open(deployment);
    auto* editor = opened.editor;
    auto* pane = opened.pane;

    pane->addResource();
    ASSERT_NE(pane->addMenu(), nullptr);
    QAction* redis = nullptr;
    for (QAction* action : pane->addMenu()->actions())
        if (action->text().contains("Redis"))
            redis = action;
    ASSERT_NE(redis, nullptr) << "the catalogue's Redis entry is offered";
    redis->trigger();
    redis->trigger();
    ASSERT_EQ(pane->resourcesDataSource()->resourceItems.size(), 2u);
    EXPECT_EQ(pane->resourcesDataSource()->resourceItems[0]->name(),
              pane->resourcesDataSource()->resourceItems[1]->name()) << "same entry, same name";

    // Instances cannot be selected; the delete key removes the selected items.
    QListWidget* instances = pane->resourcesDataSource()->sectionView(0);
    EXPECT_EQ(instances->selectionMode(), QAbstractItemView::NoSelection);
    QListWidget* extra = pane->resourcesDataSource()->sectionView(2);
    extra->item(1)->setSelected(true);
    extra->setFocus();
    QTest::keyClick(extra, Qt::Key_Delete);
    EXPECT_EQ(pane->resourcesDataSource()->resourceItems.size(), 1u);
    QTest::keyClick(extra, Qt::Key_Backspace);  // nothing selected now
    EXPECT_EQ(pane->resourcesDataSource()->resourceItems.size(), 1u);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> act;
        std::string alert;
    } cases[] = {
        {"busy", [&] { pane->setProgressCount(1); }, [&] { pane->deployStack(); },
         "This deployment configuration is busy. Please wait a moment."},
        {"empty name", [&] { pane->stackNameText()->setText(""); }, [&] { pane->deployStack(); },
         "You must enter a name for this CloudFormation stack."},
        {"name against the rule", [&] { pane->stackNameText()->setText("my stack"); }, [&] { pane->deployStack(); },
         CloudFormationSettings::invalidStackNameMessage("my stack")},
        {"deleting a badly named stack", [&] { pane->stackNameText()->setText("-x"); }, [&] { pane->deleteStack(); },
         CloudFormationSettings::invalidStackNameMessage("-x")},
        {"deleting an unknown stack", [&] { pane->stackNameText()->setText("shop"); }, [&] { pane->deleteStack(); },
         "No stack to delete. A stack must be deployed before it can be deleted."},
    };
    editor->setIsDirty(false);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        pane->setProgressCount(0);
        alerts.clear();
        row.arrange();
        row.act();
        ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty() && alerts.messages().back() == row.alert; }))
            << (alerts.messages().empty() ? std::string("no alert") : alerts.messages().back());
        EXPECT_TRUE(pollUntil([&] { return pane->progressCount() == 0 || std::string(row.name) == "busy"; }));
    }
    pane->setProgressCount(0);
}

// Delete Stack looks at the stack first, busy meanwhile: without a stack,
// with one that is not the deployment's (another id than the recorded one),
// or when the look fails (the tool missing, no credentials), it says so and
// asks nothing; only the deployment's own stack is asked about, then deleted
// by its id. A stack an earlier version made (no mark, or the store-address
// mark another store can have too), or one that carries another
// deployment's mark while none is recorded (the deployment's own mark may
// have been lost), is taken as the deployment's own only on a question that
// names it, its region and when it was made, and says whose mark it carries.
TEST_F(CloudFormationPaneTest, DeleteStackAsksOnlyAboutTheDeploymentsOwnStack) {
    const std::string question = "This will delete the stack from AWS and all related resources will be removed.";
    auto stackAnswer = [](const std::string& id, const std::string& tags = "[]") {
        return R"({"Stacks": [{"StackName": "shop", "StackId": ")" + id +
               R"(", "StackStatus": "CREATE_COMPLETE", "CreationTime": "2025-03-04T05:06:07.890Z", "Tags": )" + tags +
               "}]}";
    };
    const std::string otherMark =
        R"([{"Key": "tarvelo-deployment", "Value": "0d4c6a8e-1f2b-4a3c-8d5e-6f7a8b9c0d1e"}])";
    const std::string addressMark = R"([{"Key": "tarvelo-deployment", "Value": "x-store://Model/DeploymentItem/2"}])";
    const std::string adoption =
        "Take the stack \"shop\" in the region us-east-1, made 2025-03-04 05:06 UTC, as this deployment's own?";
    const std::string marked = "The stack \"shop\" in the region us-east-1, made 2025-03-04 05:06 UTC, carries the "
                               "mark of another deployment. Take it as this deployment's own?";
    const std::string unknown = "No stack to delete. A stack must be deployed before it can be deleted.";
    const std::string unreadable = "The stack \"shop\" in the region us-east-1 could not be looked up, so nothing is "
                                   "deleted: ";
    enum class Look { answers, noCredentials, noTool };
    struct Row {
        const char* name;
        const char* recorded;        // "stack-id"; nullptr: none
        std::string describeAnswer;  // "" : no such stack
        Look look;
        int reply;                        // the answer to every question
        std::vector<std::string> alerts;  // how each alert starts, in order
        bool deleted;                     // by the id "arn:shop/mine"
    } rows[] = {
        {"no stack", nullptr, "", Look::answers, kFirstButtonAnswer, {unknown}, false},
        {"a stack another deployment marked, not taken", nullptr, stackAnswer("arn:shop/other", otherMark),
         Look::answers, kFirstButtonAnswer + 1, {marked}, false},
        {"a stack another deployment marked, taken", nullptr, stackAnswer("arn:shop/mine", otherMark), Look::answers,
         kFirstButtonAnswer, {marked, question}, true},
        {"another stack than the recorded one", "arn:shop/mine", stackAnswer("arn:shop/other"), Look::answers,
         kFirstButtonAnswer,
         {"The stack \"shop\" in the region us-east-1 is not deleted: it is not the stack this deployment created"},
         false},
        {"the deployment's own stack", "arn:shop/mine", stackAnswer("arn:shop/mine"), Look::answers,
         kFirstButtonAnswer, {question}, true},
        {"an earlier version's stack, not taken", nullptr, stackAnswer("arn:shop/mine", addressMark), Look::answers,
         kFirstButtonAnswer + 1, {adoption}, false},
        {"an earlier version's stack, taken", nullptr, stackAnswer("arn:shop/mine", addressMark), Look::answers,
         kFirstButtonAnswer, {adoption, question}, true},
        {"an unmarked stack, taken", nullptr, stackAnswer("arn:shop/mine"), Look::answers, kFirstButtonAnswer,
         {adoption, question}, true},
        {"a look without credentials", "arn:shop/mine", "", Look::noCredentials, kFirstButtonAnswer,
         {unreadable + "Unable to locate credentials"}, false},
        {"a look without the aws tool", "arn:shop/mine", "", Look::noTool, kFirstButtonAnswer,
         {unreadable + "\"aws\" is not installed"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        std::filesystem::remove_all(home().path() + "/.standin/aws/calls", ignored);
        answer(home(), "cloudformation_delete-stack", "");
        answer(home(), "ssm_get-parameters-by-path", R"({"Parameters": []})");
        const std::string recorded = row.recorded ? std::string(R"(, "stack-id": ")") + row.recorded + "\"" : "";
        DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "stack-name": "shop")" + recorded + "}");
        Opened opened = open(deployment);
        auto* pane = opened.pane;
        ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0; }, std::chrono::minutes(1)));
        if (!row.describeAnswer.empty())
            answer(home(), "cloudformation_describe-stacks", row.describeAnswer);
        if (row.look == Look::noCredentials)
            answer(home(), "cloudformation_describe-stacks", "",
                   "\nUnable to locate credentials. You can configure credentials by running \"aws configure\".\n", 253);
        if (row.look == Look::noTool)
            home().installScript("which", "#!/bin/bash\n[ \"$1\" = aws ] && exit 1\nexec /usr/bin/which \"$@\"\n");
        opened.editor->setIsDirty(false);
        alerts.clear();
        alerts.setAnswer(row.reply);
        pane->deleteStack();
        EXPECT_TRUE(alerts.messages().empty()) << "nothing asked before the look: " << alerts.messages().front();
        EXPECT_EQ(pane->progressCount(), 1) << "busy from the click on, so a second click waits for the look";
        EXPECT_TRUE(alerts.messages().empty()) << "nothing asked before the look: " << alerts.messages().front();
        auto deleteCalls = [] {
            std::vector<std::vector<std::string>> found;
            for (const auto& call : home().standinCalls("aws"))
                if (call.arguments.size() > 1 && call.arguments[1] == "delete-stack")
                    found.push_back(call.arguments);
            return found;
        };
        ASSERT_TRUE(pollUntil([&] {
            return alerts.messages().size() >= row.alerts.size() && pane->progressCount() == 0 &&
                   (!row.deleted || !deleteCalls().empty());
        }, std::chrono::minutes(1))) << alerts.messages().size() << " alerts";
        const std::vector<std::string> asked = alerts.messages();
        ASSERT_EQ(asked.size(), row.alerts.size()) << asked.back();
        for (size_t index = 0; index < asked.size(); ++index)
            EXPECT_EQ(asked[index].substr(0, row.alerts[index].size()), row.alerts[index]) << asked[index];
        if (asked.front() == marked || asked.front() == adoption) {
            EXPECT_TRUE(alerts.requests().front().destructive) << "Return answers Cancel";
        }
        if (row.deleted) {
            const std::vector<std::string> call = deleteCalls().front();
            const auto name = std::find(call.begin(), call.end(), "--stack-name");
            ASSERT_NE(name, call.end());
            ASSERT_NE(name + 1, call.end());
            EXPECT_EQ(*(name + 1), "arn:shop/mine") << "deleted by its id";
        } else {
            EXPECT_TRUE(deleteCalls().empty());
        }
        // A stack taken as the deployment's own is stored as its own.
        const JSONObject info = deployment->deploymentInfo();
        EXPECT_EQ(TarveloLib::typedValue(info, "stack-id", ""), row.recorded ? row.recorded
                                                                : row.alerts.size() == 2 ? "arn:shop/mine" : "");
        EXPECT_EQ(info.find("stack-owner") != nullptr, !row.recorded && row.alerts.size() == 2);
        TestSupport::closeEditorWindows();
        std::filesystem::remove(home().binFolder() + "/which", ignored);
        answer(home(), "cloudformation_describe-stacks", "",
               "An error occurred (ValidationError) when calling the DescribeStacks operation: Stack with id shop "
               "does not exist\n",
               255);
    }
    alerts.setAnswer(kFirstButtonAnswer);
}

TEST_F(CloudFormationPaneTest, DeployWithoutProjectAlertsAndOptInOpensTheWaitDialog) {
    {
        DeploymentItem* lonely = storedDeployment(R"({"credential": "work", "stack-name": "shop"})", false);
        Opened opened = open(lonely);
        auto* pane = opened.pane;
        pane->deployStack();
        ASSERT_FALSE(alerts.messages().empty());
        EXPECT_NE(alerts.messages().back().find("no linked project"), std::string::npos) << alerts.messages().back();
        EXPECT_EQ(pane->progressCount(), 0);
        opened.window->closeConfirmed();
    }

    answer(home(), "ec2_describe-subnets", R"({"Subnets": [{"SubnetId": "subnet-1"}]})");
    answer(home(), "ec2_run-instances", "",
           "An error occurred (OptInRequired) when calling the RunInstances operation: You are not subscribed.\n", 255);
    DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "stack-name": "shop"})");
    auto* pane = open(deployment).pane;
    QPointer<QDialog> dialog;
    QObject::connect(pane, &DeploymentEditorCloudFormationViewController::waitDialogOpened, pane,
                     [&](QDialog* opened) { dialog = opened; });
    pane->deployStack();
    ASSERT_TRUE(pollUntil([&] { return dialog != nullptr; })) << "the wait dialog opens";
    EXPECT_EQ(pane->progressCount(), 1) << "the pane stays busy while the dialog is open";
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto* wait = qobject_cast<CloudFormationWaitForResponseViewController*>(dialog);
    ASSERT_NE(wait, nullptr);
    TestSupport::screenshot(wait, "cloudformation-wait-dialog");
    QTest::mouseClick(wait->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0; })) << "cancel lowers the progress";
    EXPECT_TRUE(pollUntil([&] { return dialog == nullptr; }));
}

// Deploy with a stack of the deployment's name that an earlier version made
// (no mark, no recorded id) asks first whether to take it as the
// deployment's own: No starts nothing and stores nothing, Yes stores its id
// and the deployment goes ahead. A stack that carries another deployment's
// mark (this deployment's own may have been lost: a save that failed, a
// store replaced) is asked about with a question that says so; Return
// answers Cancel for both. (The account's opt-in check stands for the run's
// start here.)
TEST_F(CloudFormationPaneTest, DeployTakesAnEarlierVersionsStackOnlyOnTheQuestion) {
    const std::string adoption =
        "Take the stack \"shop\" in the region us-east-1, made 2025-03-04 05:06 UTC, as this deployment's own?";
    const std::string marked = "The stack \"shop\" in the region us-east-1, made 2025-03-04 05:06 UTC, carries the "
                               "mark of another deployment. Take it as this deployment's own?";
    const std::string otherMark =
        R"([{"Key": "tarvelo-deployment", "Value": "0d4c6a8e-1f2b-4a3c-8d5e-6f7a8b9c0d1e"}])";
    auto stackAnswer = [](const std::string& tags) {
        return R"({"Stacks": [{"StackName": "shop", "StackId": "arn:shop/old", "StackStatus": "UPDATE_COMPLETE",
                   "CreationTime": "2025-03-04T05:06:07.890Z", "Tags": )" + tags + "}]}";
    };
    struct Row {
        const char* name;
        std::string tags;
        int reply;
        std::vector<std::string> alerts;
        bool started;
        const char* storedId;
    } rows[] = {
        {"not taken", "[]", kFirstButtonAnswer + 1, {adoption}, false, ""},
        {"taken", R"([{"Key": "tarvelo-deployment", "Value": "x-store://Model/DeploymentItem/2"}])",
         kFirstButtonAnswer, {adoption}, true, "arn:shop/old"},
        {"another deployment's, not taken", otherMark, kFirstButtonAnswer + 1, {marked}, false, ""},
        {"another deployment's, taken", otherMark, kFirstButtonAnswer, {marked}, true, "arn:shop/old"},
    };
    answer(home(), "ec2_describe-subnets", R"({"Subnets": [{"SubnetId": "subnet-1"}]})");
    answer(home(), "ec2_run-instances", "",
           "An error occurred (OptInRequired) when calling the RunInstances operation: You are not subscribed.\n", 255);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        std::filesystem::remove_all(home().path() + "/.standin/aws/calls", ignored);
        DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "stack-name": "shop"})");
        Opened opened = open(deployment);
        auto* pane = opened.pane;
        answer(home(), "cloudformation_describe-stacks", stackAnswer(row.tags));
        QPointer<QDialog> dialog;
        QObject::connect(pane, &DeploymentEditorCloudFormationViewController::waitDialogOpened, pane,
                         [&](QDialog* opened) { dialog = opened; });
        opened.editor->setIsDirty(false);
        alerts.clear();
        alerts.setAnswer(row.reply);
        pane->deployStack();
        auto dryRuns = [] {
            size_t count = 0;
            for (const auto& call : home().standinCalls("aws"))
                count += call.arguments.size() > 1 && call.arguments[1] == "run-instances";
            return count;
        };
        if (row.started) {
            ASSERT_TRUE(pollUntil([&] { return dialog != nullptr; })) << "the deployment goes ahead";
            QTest::mouseClick(qobject_cast<CloudFormationWaitForResponseViewController*>(dialog.data())->cancelButton(),
                              Qt::LeftButton);
        } else {
            ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
        }
        ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0; }));
        EXPECT_EQ(alerts.messages(), row.alerts);
        EXPECT_EQ(dryRuns() > 0, row.started);
        if (!row.alerts.empty()) {
            EXPECT_TRUE(alerts.requests().front().destructive) << "Return answers Cancel";
        }
        if (row.alerts.size() == 1 && row.started) {
            std::unique_ptr<QMessageBox> box(Alert::makeBox(alerts.requests().front(), nullptr));
            box->show();
            pollUntil([] { return false; }, std::chrono::milliseconds(100));
            const bool markedStack = row.alerts.front() == marked;
            TestSupport::screenshot(box.get(), markedStack ? "cloudformation-take-marked-stack-question"
                                                           : "cloudformation-take-stack-question");
        }
        const JSONObject info = deployment->deploymentInfo();
        EXPECT_EQ(TarveloLib::typedValue(info, "stack-id", ""), row.storedId);
        EXPECT_EQ(info.find("stack-owner") != nullptr, std::string(row.storedId) != "");
        TestSupport::closeEditorWindows();
        answer(home(), "cloudformation_describe-stacks", "",
               "An error occurred (ValidationError) when calling the DescribeStacks operation: Stack with id shop "
               "does not exist\n",
               255);
    }
    alerts.setAnswer(kFirstButtonAnswer);
}

TEST_F(CloudFormationPaneTest, ConsoleLinkOpensTheStackList) {
    DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "stack-name": "shop", "region": "us-west-2"})");
    auto* pane = open(deployment).pane;
    pane->openEC2Dashboard();
    ASSERT_TRUE(pollUntil([&] {
        auto calls = home().standinCalls("xdg-open");
        return !calls.empty() && !calls.back().arguments.empty();
    }));
    auto calls = home().standinCalls("xdg-open");
    ASSERT_EQ(calls.back().arguments.size(), 1u);
    EXPECT_EQ(calls.back().arguments[0],
              "https://console.aws.amazon.com/cloudformation/home?region=us-west-2#/stacks");
}

TEST_F(CloudFormationPaneTest, AFinishedDeploymentPollsAndStoresTheOutputs) {
    DeploymentItem* deployment = storedDeployment(
        R"({"region": "us-east-1", "credential": "work", "stack-name": "shop",
            "resources": [{"type": "elastiCacheRedis", "name": "cache"}], )" + std::string(shopInstance) + "}");
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    EXPECT_FALSE(opened.editor->isDirty());
    std::vector<std::pair<double, std::function<void()>>> timers;
    pane->setTimer([&](double seconds, std::function<void()> fire) { timers.emplace_back(seconds, std::move(fire)); });

    pane->taskStarted();
    EXPECT_EQ(pane->statusLabel()->text(), "Creating template");
    pane->taskOutput("Creating stack…");
    pane->taskOutput("Done.\n");
    EXPECT_EQ(pane->outputText()->toPlainText(), "Creating stack…\nDone.\n");

    // The stack: in progress first, then complete with the outputs the
    // deployer names after "My Shop" and "cache".
    const std::string outputs = R"("Outputs": [{"OutputKey": "InstanceIdmyshop", "OutputValue": "i-0abc"},
                                              {"OutputKey": "IPAddressmyshop", "OutputValue": "54.214.1.2"},
                                              {"OutputKey": "ResourceIdcache", "OutputValue": "shop-cache"}])";
    TestSupport::writeFile(aws(home()) + "cloudformation_describe-stacks/stderr", "");
    TestSupport::writeFile(aws(home()) + "cloudformation_describe-stacks/status", "0\n");
    TestSupport::writeFile(aws(home()) + "cloudformation_describe-stacks/stdout",
                           R"({"Stacks": [{"StackId": "arn:stack/shop", "StackStatus": "CREATE_IN_PROGRESS"}]})");

    pane->taskFinished(TaskResult::successWith(std::string("arn:stack/shop")));
    EXPECT_EQ(pane->statusLabel()->text(), "Sending request");
    EXPECT_EQ(pane->stackId(), "arn:stack/shop");
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].first, 3.0);
    auto fire = [&] {
        auto due = std::move(timers);
        timers.clear();
        for (auto& [seconds, action] : due)
            action();
    };
    fire();
    ASSERT_TRUE(pollUntil([&] { return pane->statusLabel()->text() == "CREATE_IN_PROGRESS" && timers.size() == 1; }));
    EXPECT_EQ(timers[0].first, 5.0);
    EXPECT_GT(pane->progressCount(), 0) << "the spinner stays up between polls";

    TestSupport::writeFile(aws(home()) + "cloudformation_describe-stacks/stdout",
                           R"({"Stacks": [{"StackId": "arn:stack/shop", "StackStatus": "CREATE_COMPLETE", )" +
                               outputs + "}]}");
    fire();
    ASSERT_TRUE(pollUntil([&] { return pane->statusLabel()->text() == "CREATE_COMPLETE" && pane->progressCount() == 0; }));
    EXPECT_TRUE(timers.empty()) << "a final status ends the poll";

    // Stored and saved: a fresh read of the store sees the ids.
    JSONObject info = deployment->deploymentInfo();
    auto instances = CloudFormationSettings::instanceEntries(info, "instances");
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].instanceId(), "i-0abc");
    EXPECT_EQ(instances[0].publicIpAddress(), "54.214.1.2");
    auto resources = CloudFormationSettings::resourceItems(info);
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0]->id(), "shop-cache");
    EXPECT_FALSE(deployment->isUpdated()) << "the store was saved";

    // A failed task only stops the spinner.
    pane->progressSpinner()->showAndAnimate();
    pane->taskFinished(TaskResult::failure(std::make_exception_ptr(std::runtime_error("boom"))));
    EXPECT_FALSE(pane->progressSpinner()->isAnimating());
    EXPECT_EQ(pane->stackId(), "arn:stack/shop");
}

// Each time the pane comes on screen, not once a run.
TEST_F(CloudFormationPaneTest, ComingOnScreenOffersToInstallMissingTools) {
    struct Case {
        const char* name;
        std::string versionOutput;
        int status;
        bool asks;
    } cases[] = {
        {"current tools", "aws-cli/1.45.0 Python/3.11\n", 0, false},
        {"no tool answers", "", 127, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        answer(home(), "--version", row.versionOutput, "", row.status);
        alerts.clear();
        alerts.setAnswer(1001);  // "Cancel": nothing is installed
        Opened opened = open(storedDeployment(R"({"credential": "work", "stack-name": "shop"})"));
        const bool asked = pollUntil([&] { return !alerts.messages().empty(); },
                                     row.asks ? TestSupport::kWaitDeadline : std::chrono::seconds(3));
        EXPECT_EQ(asked, row.asks);
        if (asked) {
            // No installer folder is set: nothing to install, only how to.
            EXPECT_EQ(alerts.messages().front(), "AWS Tools Missing");
            EXPECT_EQ(alerts.requests().front().buttons, QStringList{QStringLiteral("OK")});
            // Shown again after the answer: asked again.
            opened.window->hide();
            opened.window->show();
            EXPECT_TRUE(pollUntil([&] { return alerts.messages().size() == 2; }));
        }
        opened.window->closeConfirmed();
    }
}

TEST_F(CloudFormationPaneTest, AddingASwiftletClonesItsPinnedCommitAndAddsItsDatabaseOnce) {
    // A local repository by file address, with two commits; the first is pinned.
    TestSupport::TemporaryFolder origin;
    const std::string repository = origin.path() + "/chat.git";
    const std::string script = "set -e; git init -q '" + repository + "'; cd '" + repository +
                               "'; git -c user.name=t -c user.email=t@t commit -q --allow-empty -m one; "
                               "git rev-parse HEAD > ../first; "
                               "git -c user.name=t -c user.email=t@t commit -q --allow-empty -m two";
    ASSERT_EQ(std::system(("bash -c \"" + script + "\"").c_str()), 0);
    std::string pinned = TestSupport::readFile(origin.path() + "/first");
    pinned.erase(pinned.find_last_not_of("\n") + 1);
    const std::string address = "file://" + repository;
    auto folders = CloudFormationSettings::swiftletFolders(address);
    ASSERT_TRUE(folders);

    Opened opened = open(storedDeployment(R"({"credential": "work", "stack-name": "shop"})"));
    auto* pane = opened.pane;
    JSONObject entry = *TarveloLib::parseJSON(R"({"name": "chat", "ports": [9000], "inputs": [],
        "requires": {"rds": [{"type": "redis"}, {"type": "redis"}]}})").asObject();
    entry.set("repo", address);
    entry.set("commit", pinned);
    pane->addSwiftlet(entry);
    ASSERT_EQ(pane->resourcesDataSource()->swiftletItems.size(), 1u);
    EXPECT_EQ(pane->resourcesDataSource()->swiftletItems[0].instanceName(), "chat");
    // The pin is kept with the tile, for the deployer.
    EXPECT_EQ(CloudFormationSettings::text(pane->resourcesDataSource()->swiftletItems[0].jsonMap, "SwiftletCommit"),
              pinned);
    const std::string clone = home().path() + "/Library/Tarvelo/TarveloDivozuved/swiftlets/" + folders->owner + "/" +
                              SwiftletClone::addressFolderName(folders->repository, address, pinned);
    ASSERT_TRUE(pollUntil([&] { return BackgroundTask::runningTasks().names().empty() &&
                                       std::filesystem::exists(clone + "/.git"); }));
    // Once cloned, the databases it requires.
    ASSERT_TRUE(pollUntil([&] { return pane->pendingClones() == 0; }));
    EXPECT_EQ(pane->resourcesDataSource()->resourceItems.size(), 1u) << "a kind listed twice adds one database";
    std::string head;
    ShellCommand::run("git", {"-C", clone, "rev-parse", "HEAD"}, {}, true, false, std::nullopt,
                      [&](const std::string& piece) { head += piece; });
    EXPECT_EQ(head.substr(0, pinned.size()), pinned) << "the pinned commit is checked out";
    EXPECT_TRUE(alerts.messages().empty());

    // The newest commit pinned by a second tile of the same repository gets
    // a folder of its own; the first pin's folder stays as it is.
    std::string newest;
    ShellCommand::run("git", {"-C", repository, "rev-parse", "HEAD"}, {}, true, false, std::nullopt,
                      [&](const std::string& piece) { newest += piece; });
    newest.erase(newest.find_last_not_of("\n") + 1);
    entry.set("commit", newest);
    pane->addSwiftlet(entry);
    const std::string second = home().path() + "/Library/Tarvelo/TarveloDivozuved/swiftlets/" + folders->owner + "/" +
                               SwiftletClone::addressFolderName(folders->repository, address, newest);
    ASSERT_TRUE(pollUntil([&] { return BackgroundTask::runningTasks().names().empty() &&
                                       std::filesystem::exists(second + "/.git"); }));
    EXPECT_TRUE(alerts.messages().empty()) << alerts.messages().front();
    ASSERT_EQ(pane->resourcesDataSource()->swiftletItems.size(), 2u);
    EXPECT_EQ(CloudFormationSettings::text(pane->resourcesDataSource()->swiftletItems[1].jsonMap, "ProjectId"),
              second + "/");
    EXPECT_FALSE(SwiftletClone::pinProblem("chat", clone, pinned));
    EXPECT_FALSE(SwiftletClone::pinProblem("chat", second, newest));
    pane->resourcesDataSource()->swiftletItems.pop_back();

    // A commit the repository lacks fails the task and alerts, and its tile
    // goes again; the first one stays.
    std::filesystem::remove_all(clone);
    entry.set("commit", std::string(40, 'a'));
    pane->addSwiftlet(entry);
    EXPECT_EQ(pane->resourcesDataSource()->swiftletItems.size(), 2u);
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
    EXPECT_NE(alerts.messages().back().find("could not be cloned, so it was not added"), std::string::npos)
        << alerts.messages().back();
    ASSERT_EQ(pane->resourcesDataSource()->swiftletItems.size(), 1u);
    EXPECT_EQ(CloudFormationSettings::text(pane->resourcesDataSource()->swiftletItems[0].jsonMap, "SwiftletCommit"),
              pinned);
}

TEST_F(CloudFormationPaneTest, AnEchoAddressThatIsNotPlainHttpsIsToldToTheUser) {
    // The address lookup is background work: a refused setting would
    // otherwise leave the "my address" rules without a word to the user.
    FileProblems::reset();
    TestSupport::ScopedSetting plainHttp{"cloudformation.echo.address", "http://checkip.example.com/"};
    CloudFormationResourcesDataSource source;
    source.cacheMyIP();
    const std::vector<std::string> told = FileProblems::reported();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("cloudformation.echo.address"), std::string::npos) << told[0];
    EXPECT_FALSE(source.myIP.has_value());
    FileProblems::reset();
}

TEST_F(CloudFormationPaneTest, RefreshingTheStatusLightsLooksUpTheAccountNotOncePerTile) {
    // Finding the acting account reads the credentials file on the main
    // thread: a refresh of every light asks for it to start and to launch
    // the checks, however many tiles there are.
    CloudFormationResourcesDataSource source;
    int lookups = 0;
    source.actingRegion = [] { return std::string("us-east-1"); };
    source.actingAccount = [&lookups]() -> std::optional<std::pair<std::string, AWS::EC2Credential>> {
        ++lookups;
        AWS::EC2Credential credential;
        credential.name = "work";
        credential.accessKey = "AKIDWORK";
        credential.secretKey = "secretwork";
        return std::make_pair(std::string("us-east-1"), credential);
    };
    for (const char* name : {"one", "two", "three", "four", "five"})
        source.resourceItems.push_back(std::make_unique<CloudFormationElastiCacheRedisItem>(
            JSONObject{{"type", "elastiCacheRedis"}, {"name", name}}));
    source.reloadSection(2);
    ASSERT_TRUE(pollUntil([&] { return source.runningChecks() == 0; }));

    lookups = 0;
    source.updateResourceStatus();
    EXPECT_LE(lookups, 2);
    for (int index = 0; index < 5; ++index)
        EXPECT_TRUE(source.isUpdating({2, index})) << index;
    // Every check ends and sets its light.
    ASSERT_TRUE(pollUntil([&] { return source.runningChecks() == 0 && !source.isUpdating({2, 4}); }));
    for (int index = 0; index < 5; ++index) {
        EXPECT_FALSE(source.isUpdating({2, index})) << index;
        EXPECT_NE(source.status({2, index}), CloudFormationResourcesDataSource::Status::checking) << index;
    }
}

// What the deployment would refuse is refused where it is chosen: databases
// in an existing VPC, and swiftlets (or inputs) whose names would share
// their environment variables, when added and when saved.
TEST_F(CloudFormationPaneTest, RefusesAtAddAndSaveWhatTheStackCannotHold) {
    DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "key-pair": "shop-key", "stack-name": "shop"})");
    Opened opened = open(deployment);
    auto* editor = opened.editor;
    auto* pane = opened.pane;
    auto* data = pane->resourcesDataSource();
    const std::string vpcRefusal = "The extra resource \"RDSPostgres\" cannot be made in this stack's network.";
    // Repositories by file address; only "chat-server" exists, so only its
    // clone succeeds (the tiles of failed clones go again).
    TestSupport::TemporaryFolder origin;
    ASSERT_EQ(std::system(("git init -q '" + origin.path() + "/team/chat-server.git' && git -C '" + origin.path() +
                           "/team/chat-server.git' -c user.name=t -c user.email=t@t commit -q --allow-empty -m one")
                              .c_str()),
              0);
    auto swiftlet = [&](const std::string& name, const char* inputs) {
        return *TarveloLib::parseJSON(R"({"name": ")" + name + R"(", "repo": "file://)" + origin.path() + "/team/" +
                                      name + R"(.git", "ports": [9090], "inputs": )" + inputs + "}")
                    .asObject();
    };

    // An existing VPC chosen: no database is added, and one added before
    // cannot be saved there.
    pane->vpcPopup()->setCurrentText("vpc-east");
    pane->addResourceItem("rdsPostgres", "RDS Postgres");
    EXPECT_TRUE(data->resourceItems.empty());
    ASSERT_FALSE(alerts.messages().empty());
    EXPECT_EQ(alerts.messages().back().rfind(vpcRefusal, 0), 0u) << alerts.messages().back();
    pane->vpcPopup()->setCurrentText("managed");
    pane->addResourceItem("rdsPostgres", "RDS Postgres");
    ASSERT_TRUE(pollUntil([&] { return data->resourceItems.size() == 1; }));
    pane->vpcPopup()->setCurrentText("vpc-east");
    alerts.clear();
    EXPECT_FALSE(editor->saveChanges());
    ASSERT_EQ(alerts.messages().size(), 1u);
    EXPECT_EQ(alerts.messages()[0].rfind(vpcRefusal, 0), 0u);
    EXPECT_FALSE(deployment->deploymentInfo().contains("resources")) << "nothing was saved";
    pane->vpcPopup()->setCurrentText("managed");
    EXPECT_TRUE(editor->saveChanges());

    // Swiftlets: "chat-server" is fine; "chat.server" beside it is not; nor
    // is one whose two inputs meet.
    struct Case {
        const char* name;
        JSONObject entry;
        bool added;
        const char* alert;
    } cases[] = {
        {"dash", swiftlet("chat-server", "[]"), true, nullptr},
        {"meets the dash", swiftlet("chat.server", "[]"), false, "\"chat-server\" and \"chat.server\""},
        {"inputs that meet", swiftlet("mail", R"([{"from-name": {}}, {"from_name": {}}])"), false,
         "\"from-name\" and \"from_name\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        const size_t before = data->swiftletItems.size();
        pane->addSwiftlet(c.entry);
        EXPECT_EQ(data->swiftletItems.size(), before + (c.added ? 1 : 0));
        if (c.alert != nullptr) {
            const auto messages = alerts.messages();
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& message) {
                return message.find(c.alert) != std::string::npos;
            }));
        }
    }
    EXPECT_TRUE(pollUntil([] { return BackgroundTask::runningTasks().names().empty(); }, std::chrono::minutes(1)));
    EXPECT_EQ(data->swiftletItems.size(), 1u);
    EXPECT_TRUE(editor->saveChanges());
    // A clash that reached the list another way is refused at save (once the
    // reload after the save has ended).
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0 && data->swiftletItems.size() == 1; },
                          std::chrono::minutes(2)));
    data->swiftletItems.push_back(data->swiftletItems.front());
    data->swiftletItems.back().jsonMap.set("InstanceName", TarveloLib::JSONValue("chat_server"));
    alerts.clear();
    EXPECT_FALSE(pane->saveChanges());
    ASSERT_EQ(alerts.messages().size(), 1u);
    EXPECT_NE(alerts.messages()[0].find("\"chat-server\" and \"chat_server\""), std::string::npos);

    // An address setting that is not plain https opens nothing.
    {
        TestSupport::ScopedSetting console{"aws.console.address", "javascript:alert(1)//"};
        alerts.clear();
        const size_t opened = home().standinCalls("xdg-open").size();
        pane->openEC2Dashboard();
        ASSERT_EQ(alerts.messages().size(), 1u);
        EXPECT_NE(alerts.messages()[0].find("aws.console.address must be a plain https address"), std::string::npos);
        EXPECT_EQ(home().standinCalls("xdg-open").size(), opened);
        EXPECT_EQ(pane->consoleAddress(), "");
    }
}

// The swiftlet templates list: one empty section; a tile asked for anyway is
// the WebSockets server template whose double click does nothing; no drags,
// drops offered as copies but refused; highlight and selection as asked.
TEST(SwiftletsDataSource, AnswersOfTheTemplatesList) {
    SwiftletsDataSource source;
    TileCollectionView view;
    source.reloadData(&view);
    EXPECT_EQ(view.numberOfSections(), 1);
    EXPECT_EQ(view.numberOfItems(0), 0);
    EXPECT_EQ(source.numberOfItems(0), 0);
    EXPECT_TRUE(source.swiftletTemplates.empty());

    for (const SwiftletsDataSource::IndexPath& path : {SwiftletsDataSource::IndexPath{0, 0}, {3, 7}}) {
        SCOPED_TRACE(path.second);
        std::unique_ptr<BaseBoxCollectionViewItem> item(source.itemForIndexPath(path));
        auto* server = qobject_cast<ServerTemplateCollectionItem*>(item.get());
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->identifier(), "ServerTemplateCollectionItem");
        EXPECT_EQ(server->textField()->text(), "Tarvelo: WebSockets Server");
        ASSERT_TRUE(server->clickingView()->callback());
        server->clickingView()->callback()();  // does nothing, and does not crash
        EXPECT_EQ(source.pasteboardWriterForItem(path), nullptr);
    }
    std::unique_ptr<QWidget> supplementary(source.supplementaryView(QStringLiteral("header")));
    ASSERT_NE(supplementary, nullptr);
    EXPECT_TRUE(supplementary->children().isEmpty());

    const SwiftletsDataSource::IndexPaths paths{{0, 0}, {0, 2}};
    EXPECT_FALSE(source.canDragItems(paths));
    EXPECT_FALSE(source.writeItemsToPasteboard(paths));
    EXPECT_EQ(source.validateDrop(), SwiftletsDataSource::DropOperation::copy);
    EXPECT_FALSE(source.acceptDrop());
    EXPECT_EQ(source.shouldChangeHighlight(paths), paths);
    EXPECT_EQ(source.shouldSelect(paths), paths);
    EXPECT_EQ(source.shouldDeselect({}), SwiftletsDataSource::IndexPaths{});
}

// The shipped catalogue offers no swiftlet: the pane says so and how to
// offer one; a catalogue with an entry hides the note.
TEST_F(CloudFormationPaneTest, SaysHowToOfferSwiftletsWhileTheCatalogueIsEmpty) {
    DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "key-pair": "shop-key", "stack-name": "shop"})");
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_TRUE(pane->availableSwiftlets().empty());
    EXPECT_TRUE(pane->swiftletCatalogueNote()->isVisible());
    EXPECT_NE(pane->swiftletCatalogueNote()->text().toStdString().find("cloudformation.swiftlets.file"),
              std::string::npos);
    EXPECT_EQ(pane->swiftletTemplatesView()->numberOfSections(), 1);
    EXPECT_FALSE(pane->swiftletTemplatesView()->isVisible());
    TestSupport::screenshot(opened.window, "cloudformation-pane-swiftlets");
    pane->setAvailableSwiftlets({*TarveloLib::parseJSON(
        R"({"name": "chat", "repo": "https://example.com/team/chat.git", "ports": [9090]})").asObject()});
    EXPECT_FALSE(pane->swiftletCatalogueNote()->isVisible());
}

// A save refreshes only what it changed: the store's change notice after the
// pane's own save asks AWS nothing, a new stack name asks only for that
// stack's status, and a change of the stored region refreshes the whole
// pane.
TEST_F(CloudFormationPaneTest, ASaveRefreshesOnlyWhatItChanged) {
    DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "key-pair": "shop-key", "stack-name": "shop"})");
    Opened opened = open(deployment);
    auto* editor = opened.editor;
    auto* pane = opened.pane;
    auto callsSince = [](size_t start) {
        std::vector<std::string> words;
        const auto calls = home().standinCalls("aws");
        for (size_t index = start; index < calls.size(); ++index)
            if (calls[index].arguments.size() >= 2)
                words.push_back(calls[index].arguments[0] + " " + calls[index].arguments[1]);
        return words;
    };
    auto settle = [&] {
        pollUntil([] { return false; }, std::chrono::milliseconds(1500));
        EXPECT_TRUE(pollUntil([&] { return pane->progressCount() == 0 && !pane->updateQueued(); },
                              std::chrono::minutes(1)));
    };
    settle();
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> calls;  // expected, in order; "*" for "more than one kind"
    } cases[] = {
        {"another key pair", [&] { pane->keyPairPopup()->setCurrentText("other"); pane->markDirty(); }, {}},
        {"another stack name", [&] { pane->stackNameText()->setText("shop-two"); pane->markDirty(); },
         {"cloudformation describe-stacks"}},
        {"nothing changed", [&] { pane->markDirty(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t start = home().standinCalls("aws").size();
        c.change();
        ASSERT_TRUE(editor->saveChanges());
        CoreDataStack::shared().saveContext();
        settle();
        EXPECT_EQ(callsSince(start), c.calls);
    }
    EXPECT_EQ(pane->keyPairPopup()->currentText(), "other");
    EXPECT_EQ(deployment->deploymentInfo().find("stack-name")->asString()->c_str(), std::string("shop-two"));

    // A change made elsewhere to the stored region: the whole pane reloads.
    const size_t start = home().standinCalls("aws").size();
    JSONObject info = deployment->deploymentInfo();
    info.set("region", TarveloLib::JSONValue("us-west-2"));
    deployment->setDeploymentInfo(info);
    CoreDataStack::shared().saveContext();
    settle();
    const auto calls = callsSince(start);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ec2 describe-key-pairs"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ec2 describe-vpcs"), calls.end());
    EXPECT_EQ(pane->regionPopup()->currentText(), "us-west-2");
}

// A database password written for settings the user then throws away
// (Revert, "Don't Save", the window closed without a question) leaves the
// secret store with them; the stored database keeps its own password until
// a save stores the new one, and Save keeps the new one.
TEST_F(CloudFormationPaneTest, PasswordsWrittenForDiscardedSettingsLeaveTheSecretStore) {
    registerCloudFormationDeployer();  // names the settings' password entries
    TestSupport::TemporaryFolder folder{"cf-pane-filed-secrets"};
    DeploymentSecrets::Sweeper sweeper(context(), folder.file("pending.json"));
    sweeper.start();
    const SecretStore secrets;
    const char* const kind = CloudFormationResourceItemRDS::passwordEntryKind;
    auto stored = [&](const std::string& entry) { return secrets.lookup(kind, entry).has_value(); };
    auto entryAt = [](DeploymentEditorCloudFormationViewController* pane, size_t index) {
        const auto& items = pane->resourcesDataSource()->resourceItems;
        auto* rds = index < items.size() ? dynamic_cast<CloudFormationResourceItemRDS*>(items[index].get()) : nullptr;
        return rds ? rds->passwordEntry() : std::string();
    };

    struct Case {
        const char* name;
        std::function<void(Opened&)> finish;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"Revert to Saved", [](Opened& opened) { opened.editor->revertDocumentToSaved(); }, false},
        {"Don't Save",
         [this](Opened& opened) {
             alerts.setAnswer(kFirstButtonAnswer + 2);
             opened.window->close();
             alerts.setAnswer(kFirstButtonAnswer);
         },
         false},
        {"closed without a question", [](Opened& opened) { opened.window->closeConfirmed(); }, false},
        {"Save", [](Opened& opened) { EXPECT_TRUE(opened.editor->saveChanges()); }, true},
    };
    for (const Case& c : cases) {
        for (const bool newPassword : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (newPassword ? ", a new password" : ", a database added"));
            const std::string storedEntry = CloudFormationResourceItemRDS::newPasswordEntry();
            DeploymentItem* deployment = storedDatabaseDeployment(secrets, storedEntry);
            const std::string storedSettings = deployment->deploymentData().value_or("");
            Opened opened = open(deployment);
            ASSERT_NE(opened.pane, nullptr);
            DeploymentEditorCloudFormationViewController* pane = opened.pane;
            ASSERT_EQ(entryAt(pane, 0), storedEntry);

            std::string newEntry;
            if (newPassword) {
                QPointer<ConfigViewRDSAccess> access = openDatabaseAccess(opened);
                ASSERT_FALSE(access.isNull());
                access->passwordText->setText(QStringLiteral("a-new-password"));
                QTest::keyClick(access->passwordText, Qt::Key_Return);
                ASSERT_TRUE(pollUntil([&] { return entryAt(pane, 0) != storedEntry; }));
                newEntry = entryAt(pane, 0);
                if (c.saved)
                    TestSupport::screenshot(opened.window, "cloudformation-new-database-password");
            } else {
                pane->addResourceItem("rdsPostgres", "RDS Postgres");
                ASSERT_TRUE(pollUntil([&] { return !entryAt(pane, 1).empty(); }));
                newEntry = entryAt(pane, 1);
            }
            ASSERT_TRUE(opened.editor->isDirty());
            EXPECT_TRUE(stored(newEntry));
            EXPECT_TRUE(stored(storedEntry)) << "the stored settings keep their password until a save";
            EXPECT_EQ(sweeper.filed().size(), 1u);

            QPointer<QWidget> window = opened.window;
            c.finish(opened);
            if (!c.saved) {
                EXPECT_EQ(deployment->deploymentData().value_or(""), storedSettings);
            }
            ASSERT_TRUE(pollUntil([&] { return sweeper.removalsUnderWay() == 0 && sweeper.filed().empty(); }))
                << "filed " << sweeper.filed().size();
            EXPECT_EQ(stored(newEntry), c.saved);
            EXPECT_EQ(stored(storedEntry), !(c.saved && newPassword)) << "a saved new password replaces it";
            EXPECT_TRUE(sweeper.pending().empty());
            alerts.clear();
            TestSupport::closeEditorWindows();
            pollUntil([&] { return window.isNull(); });
        }
    }

    // A password the secret store refused to write adds no database and
    // leaves nothing filed.
    Opened opened = open(storedDeployment(R"({"credential":"work","stack-name":"shop"})", false));
    ASSERT_NE(opened.pane, nullptr);
    SecretStore::failNextFileWriteForTesting();
    opened.pane->addResourceItem("rdsPostgres", "RDS Postgres");
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
    EXPECT_NE(alerts.messages().back().find("was not added"), std::string::npos) << alerts.messages().back();
    EXPECT_TRUE(opened.pane->resourcesDataSource()->resourceItems.empty());
    EXPECT_TRUE(pollUntil([&] { return sweeper.filed().empty() && sweeper.removalsUnderWay() == 0; }));
    EXPECT_TRUE(sweeper.pending().empty());
}

// A dry run that answers neither "OptInRequired" nor "DryRunOperation" does
// not stop the deployment; what it said reaches the pane's output view as a
// sentence (once per subnet), before the deployment task's own lines.
TEST_F(CloudFormationPaneTest, APreflightThatAnswersNeitherWayIsToldInTheOutput) {
    answer(home(), "ec2_describe-subnets", R"({"Subnets": [{"SubnetId": "subnet-1"}, {"SubnetId": "subnet-2"}]})");
    struct Case {
        const char* name;
        std::string stderrText;
        int status;
        std::string sentence;
    } cases[] = {
        {"refused by AWS",
         "\nAn error occurred (UnauthorizedOperation) when calling the RunInstances operation: You are not "
         "authorized to perform this operation.\n",
         254,
         "An error occurred (UnauthorizedOperation) when calling the RunInstances operation: You are not "
         "authorized to perform this operation."},
        {"the tool's usage text",
         "usage: aws [options] <command> <subcommand> [<subcommand> ...] [parameters]\nTo see help text, you can "
         "run:\n\n  aws help\n\naws: error: argument --dry-run: not allowed here\n",
         252, "aws: error: argument --dry-run: not allowed here"},
    };
    Opened opened =
        open(storedDeployment(R"({"region": "us-east-1", "credential": "work", "stack-name": "shop", )" +
                              std::string(shopInstance) + "}"));
    auto* pane = opened.pane;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        answer(home(), "ec2_run-instances", "", row.stderrText, row.status);
        alerts.clear();
        pane->deployStack();
        // The check passes (nothing decisive), so the deployment task runs.
        ASSERT_TRUE(pollUntil([&] {
            return pane->progressCount() == 0 && BackgroundTask::runningTasks().names().empty() &&
                   pane->outputText()->toPlainText().count(QStringLiteral("subnet-")) >= 2;
        }, std::chrono::minutes(1))) << pane->outputText()->toPlainText().toStdString();
        const QStringList lines = pane->outputText()->toPlainText().split('\n');
        ASSERT_GE(lines.size(), 2);
        for (int index = 0; index < 2; ++index)
            EXPECT_EQ(lines[index].toStdString(),
                      CloudFormationDeployment::unaccountedMessage("subnet-" + std::to_string(index + 1),
                                                                   row.sentence));
        EXPECT_EQ(pane->outputText()->toPlainText().count(QStringLiteral("could not tell")), 2)
            << "each subnet once";
        EXPECT_TRUE(alerts.messages().empty());
    }
    TestSupport::screenshot(opened.window, "cloudformation-pane-preflight-problem");
}

// The stack's outputs go into the stored settings at once; a save that
// fails is told in an alert, and the polls that follow with the same
// failure do not alert again until a save worked.
TEST_F(CloudFormationPaneTest, AFailedSaveOfTheStackOutputsIsToldOnceUntilItWorks) {
    DeploymentItem* deployment = storedDeployment(
        R"({"credential": "work", "stack-name": "shop", "resources": [{"type": "elastiCacheRedis", "name": "cache"}]})");
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    auto outputs = [](const std::string& id) {
        return *TarveloLib::parseJSON(R"([{"OutputKey": "ResourceIdcache", "OutputValue": ")" + id + "\"}]")
                    .asArray();
    };
    const std::string database = home().path() + "/Library/Tarvelo/TarveloDivozuved/";
    struct Case {
        const char* name;
        bool saveFails;
        std::string id;
        size_t alertsAfter;
    } cases[] = {
        {"the save fails", true, "cache-1", 1},
        {"the next poll fails the same way", true, "cache-2", 1},
        {"a save that works", false, "cache-3", 1},
        {"failing again is told again", true, "cache-4", 2},
    };
    alerts.clear();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.saveFails)
            CoreDataStack::shared().persistentContainer().store().failWriteStep(1);
        pane->reconcileStackOutputs(outputs(row.id));
        CoreDataStack::shared().persistentContainer().store().failWriteStep(0);
        EXPECT_EQ(alerts.messages().size(), row.alertsAfter);
        EXPECT_EQ(deployment->isUpdated(), row.saveFails);
        EXPECT_EQ(CloudFormationSettings::resourceItems(deployment->deploymentInfo())[0]->id(), row.id);
    }
    ASSERT_FALSE(alerts.messages().empty());
    EXPECT_EQ(alerts.messages().front(),
              "The stack's outputs (instance ids and addresses) could not be saved. The application's data file " +
                  database + "Model.sqlite could not be saved: the disk reported an input/output error. Check the "
                  "disk, and that it is still connected.");
    CoreDataStack::shared().saveContext();
}

namespace {

// A loopback web server that answers every request with one plain-text body.
class EchoServer {
public:
    explicit EchoServer(QByteArray body) : body_(std::move(body)) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
                                  "Content-Length: " + QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/"; }

private:
    QByteArray body_;
    QTcpServer server_;
};

} // namespace

// Where "my address" is offered (the access panes of instances and
// databases), a failed lookup says why the address is missing and how to
// allow the machine all the same; a lookup that worked shows the address
// and no note.
TEST_F(CloudFormationPaneTest, TheAccessPanesSayWhyMyAddressIsMissing) {
    EchoServer words("no address here");
    EchoServer address("203.0.113.9\n");
    struct Case {
        const char* name;
        std::string service;
        std::string cause;  // "" when the address is found
    } cases[] = {
        {"nothing listens", "http://127.0.0.1:9/",
         "Your public address could not be looked up at http://127.0.0.1:9/: Connection refused."},
        {"the service answers no address", words.address(),
         "Your public address could not be looked up: " + words.address() + " answered no IPv4 address."},
        {"the service answers an address", address.address(), ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::ScopedSetting echoService{"cloudformation.echo.address", row.service};
        Opened opened = open(storedDeployment(R"({"credential": "work", "stack-name": "shop"})"));
        auto* pane = opened.pane;
        CloudFormationResourcesDataSource* source = pane->resourcesDataSource();
        ASSERT_TRUE(pollUntil([&] { return source->myIP.has_value() || !source->myIPFailure.empty(); }));
        pane->addResourceItem("rdsPostgres", "RDS Postgres");
        ASSERT_TRUE(pollUntil([&] { return source->tile({2, 0}) != nullptr; }));
        alerts.clear();

        // The access pane (tag 3) of the tile at a position, opened.
        auto accessPane = [&](CloudFormationResourcesDataSource::IndexPath path) -> ConfigView* {
            CloudFormationResourceCollectionViewItem* tile = source->tile(path);
            if (tile == nullptr)
                return nullptr;
            tile->configPopup(tile->button(3));
            return tile->popover() ? paneOf(tile->popover()->controller()) : nullptr;
        };
        auto* instanceAccess = qobject_cast<ConfigViewInstanceAccess*>(accessPane({0, 0}));
        ASSERT_NE(instanceAccess, nullptr);
        if (row.cause.empty()) {
            EXPECT_EQ(instanceAccess->yourIPLabel->text(), "203.0.113.9");
            EXPECT_TRUE(instanceAccess->myAddressProblemLabel->isHidden());
        } else {
            EXPECT_FALSE(instanceAccess->enableSSHMeCheckbox->isEnabled());
            EXPECT_EQ(instanceAccess->myAddressProblemLabel->text().toStdString(),
                      row.cause + " Choose \u201cSSH from these addresses\u201d and enter your address there instead.");
            EXPECT_FALSE(instanceAccess->myAddressProblemLabel->isHidden());
            if (row.service == words.address())
                TestSupport::screenshot(instanceAccess->window(), "cloudformation-my-address-problem");
        }
        instanceAccess->window()->close();

        auto* databaseAccess = qobject_cast<ConfigViewRDSAccess*>(accessPane({2, 0}));
        ASSERT_NE(databaseAccess, nullptr);
        if (row.cause.empty()) {
            EXPECT_EQ(databaseAccess->yourIPLabel->text(), "203.0.113.9");
            EXPECT_TRUE(databaseAccess->myAddressProblemLabel->isHidden());
        } else {
            EXPECT_EQ(databaseAccess->yourIPLabel->text(), "unknown");
            EXPECT_EQ(databaseAccess->myAddressProblemLabel->text().toStdString(),
                      row.cause + " Choose \u201cAllow these addresses\u201d and enter your address there instead.");
            EXPECT_FALSE(databaseAccess->myAddressProblemLabel->isHidden());
        }
        databaseAccess->window()->close();
        EXPECT_TRUE(alerts.messages().empty()) << "a lookup runs at every load: no alert";
        opened.window->closeConfirmed();
    }
}

// The region's Elastic IPs and certificates: a listing that fails keeps the
// choices listed before and says why; an answer that lands once the pane
// shows another region changes nothing, and the lists of the region left
// are no choices in the one shown.
TEST_F(CloudFormationPaneTest, FailedOrLateAddressAndCertificateListingsKeepWhatWasListed) {
    DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "stack-name": "shop"})");
    Opened opened = open(deployment);
    ASSERT_NE(opened.pane, nullptr);
    DeploymentEditorCloudFormationViewController* pane = opened.pane;
    CloudFormationResourcesDataSource* lists = pane->resourcesDataSource();
    ASSERT_TRUE(TestSupport::pollUntilQuiet([] { return home().standinCalls("aws").size(); }));
    using State = TileListing::State;
    auto both = [&](State state) {
        return lists->eipsListing().state == state && lists->certificatesListing().state == state;
    };
    auto listBoth = [&] {
        lists->cacheEIPs();
        lists->cacheACMCerts();
    };
    auto answerBoth = [](int count) {
        std::string addresses, certificates;
        for (int index = 1; index <= count; ++index) {
            const std::string n = std::to_string(index);
            addresses += (index > 1 ? "," : "") + std::string(R"({"PublicIp": "198.51.100.)") + n +
                         R"(", "AllocationId": "eipalloc-)" + n + "\"}";
            certificates += (index > 1 ? "," : "") +
                            std::string(R"({"CertificateArn": "arn:aws:acm:us-east-1:1:certificate/c)") + n +
                            R"(", "DomainName": "shop)" + n + ".example.com\"}";
        }
        answer(home(), "ec2_describe-addresses", R"({"Addresses": [)" + addresses + "]}");
        answer(home(), "acm_list-certificates", R"({"CertificateSummaryList": [)" + certificates + "]}");
    };

    answerBoth(1);
    listBoth();
    ASSERT_TRUE(pollUntil([&] { return both(State::listed) && lists->eips.size() == 1 && lists->certificates.size() == 1; },
                          std::chrono::minutes(1)))
        << awsCallWords();

    const std::string denied = "An error occurred (AccessDenied) when calling the operation: not allowed\n";
    answer(home(), "ec2_describe-addresses", "", denied, 254);
    answer(home(), "acm_list-certificates", "", denied, 254);
    listBoth();
    ASSERT_TRUE(pollUntil([&] { return both(State::failed); }, std::chrono::minutes(1))) << awsCallWords();
    EXPECT_EQ(lists->cachedEIPs().size(), 1u) << "a failed listing is no empty list";
    EXPECT_EQ(lists->cachedACMCerts().size(), 1u);
    EXPECT_NE(lists->eipsListing().problem, "");
    EXPECT_NE(lists->certificatesListing().problem, "");

    // Asked in us-east-1, answered once the pane shows us-west-2.
    answerBoth(2);
    const size_t calls = home().standinCalls("aws").size();
    listBoth();
    pane->regionPopup()->setCurrentText("us-west-2");
    ASSERT_TRUE(pollUntil([&] { return home().standinCalls("aws").size() >= calls + 2; }, std::chrono::minutes(1)));
    ASSERT_TRUE(TestSupport::pollUntilQuiet([] { return home().standinCalls("aws").size(); }));
    pollUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(lists->cachedEIPs().empty()) << "us-east-1's addresses are no choices in us-west-2";
    EXPECT_TRUE(lists->cachedACMCerts().empty());
    EXPECT_TRUE(both(State::pending));
    EXPECT_EQ(lists->eips.size(), 1u) << "the late answer changed nothing";
    EXPECT_EQ(lists->certificates.size(), 1u);
    EXPECT_EQ(lists->certificatesState.state, State::failed);
    opened.window->closeConfirmed();
}

// A listing that arrives while the user is typing a new database password
// in the access pop-over refreshes the tiles without closing the pop-over:
// the typed text stays, and Return then takes it as the new password.
TEST_F(CloudFormationPaneTest, AListingArrivingKeepsThePasswordBeingTyped) {
    registerCloudFormationDeployer();  // names the settings' password entries
    const SecretStore secrets;
    const char* const kind = CloudFormationResourceItemRDS::passwordEntryKind;
    const std::string failedStack =
        "An error occurred (ValidationError) when calling the DescribeStacks operation: Stack with id shop does not "
        "exist\n";
    struct Case {
        const char* name;
        // Sets the answer the listing gets, starts it, and says when it is in.
        std::function<void()> answer;
        std::function<void(DeploymentEditorCloudFormationViewController*)> start;
        std::function<bool(DeploymentEditorCloudFormationViewController*)> arrived;
    };
    auto countOf = [](const std::string& listing) {
        size_t count = 0;
        for (const auto& call : home().standinCalls("aws"))
            if (call.arguments.size() > 1 && call.arguments[1] == listing)
                ++count;
        return count;
    };
    size_t keyPairListings = 0;
    const std::vector<Case> cases = {
        {"the Elastic IP addresses",
         [] {
             answer(home(), "ec2_describe-addresses",
                    R"({"Addresses": [{"PublicIp": "198.51.100.4", "AllocationId": "eipalloc-1"}]})");
         },
         [](DeploymentEditorCloudFormationViewController* pane) { pane->resourcesDataSource()->cacheEIPs(); },
         [](DeploymentEditorCloudFormationViewController* pane) { return pane->resourcesDataSource()->eips.size() == 1; }},
        {"the certificates",
         [] {
             answer(home(), "acm_list-certificates",
                    R"({"CertificateSummaryList": [{"CertificateArn": "arn:aws:acm:us-east-1:1:certificate/c1",
                                                    "DomainName": "shop.example.com"}]})");
         },
         [](DeploymentEditorCloudFormationViewController* pane) { pane->resourcesDataSource()->cacheACMCerts(); },
         [](DeploymentEditorCloudFormationViewController* pane) {
             return pane->resourcesDataSource()->certificates.size() == 1;
         }},
        {"the stack's outputs",
         [] {
             answer(home(), "cloudformation_describe-stacks",
                    R"({"Stacks": [{"StackId": "arn:stack/shop", "StackStatus": "CREATE_COMPLETE",
                                    "Outputs": [{"OutputKey": "ResourceIdorders", "OutputValue": "shop-orders"}]}]})");
         },
         [](DeploymentEditorCloudFormationViewController* pane) { pane->updateStatusLabel(); },
         [](DeploymentEditorCloudFormationViewController* pane) {
             return pane->resourcesDataSource()->resourceItems[0]->id() == "shop-orders" && pane->progressCount() == 0;
         }},
        {"the key pairs and the status after a credentials change",
         [&] {
             keyPairListings = countOf("describe-key-pairs");
             answer(home(), "ec2_describe-key-pairs", R"({"KeyPairs": [{"KeyName": "shop-key"}]})");
         },
         [](DeploymentEditorCloudFormationViewController* pane) { pane->credentialsPopupChanged(); },
         [&](DeploymentEditorCloudFormationViewController* pane) {
             return countOf("describe-key-pairs") > keyPairListings && pane->progressCount() == 0 &&
                    pane->keyPairPopup()->count() == 1;
         }},
        {"the region's lists after a region change",
         [] {
             answer(home(), "ec2_describe-addresses",
                    R"({"Addresses": [{"PublicIp": "198.51.100.4", "AllocationId": "eipalloc-1"}]})");
         },
         [](DeploymentEditorCloudFormationViewController* pane) { pane->regionPopupChanged(); },
         [](DeploymentEditorCloudFormationViewController* pane) {
             return pane->resourcesDataSource()->eips.size() == 1 && pane->progressCount() == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string storedEntry = CloudFormationResourceItemRDS::newPasswordEntry();
        DeploymentItem* deployment = storedDatabaseDeployment(secrets, storedEntry);
        Opened opened = open(deployment);
        ASSERT_NE(opened.pane, nullptr);
        DeploymentEditorCloudFormationViewController* pane = opened.pane;
        QPointer<ConfigViewRDSAccess> access = openDatabaseAccess(opened);
        ASSERT_FALSE(access.isNull());
        ASSERT_TRUE(typeOver(access->passwordText, QStringLiteral("typed-password")));

        c.answer();
        c.start(pane);
        ASSERT_TRUE(pollUntil([&] { return c.arrived(pane); }, std::chrono::minutes(1))) << awsCallWords();
        pollUntil([] { return false; }, std::chrono::milliseconds(200));
        ASSERT_FALSE(access.isNull()) << "the pop-over is still open";
        EXPECT_TRUE(access->isVisible());
        EXPECT_EQ(access->passwordText->text(), QStringLiteral("typed-password"));
        if (std::string(c.name) == cases.front().name)
            TestSupport::screenshot(access->window(), "cloudformation-password-typed-while-listed");

        QTest::keyClick(access->passwordText, Qt::Key_Return);
        auto entry = [&] {
            const auto& items = pane->resourcesDataSource()->resourceItems;
            auto* rds = items.empty() ? nullptr : dynamic_cast<CloudFormationResourceItemRDS*>(items[0].get());
            return rds ? rds->passwordEntry() : std::string();
        };
        ASSERT_TRUE(pollUntil([&] { return entry() != storedEntry; }));
        ASSERT_TRUE(opened.editor->saveChanges());
        auto saved = CloudFormationSettings::resourceItems(deployment->deploymentInfo());
        ASSERT_EQ(saved.size(), 1u);
        auto* rds = dynamic_cast<CloudFormationResourceItemRDS*>(saved[0].get());
        ASSERT_NE(rds, nullptr);
        EXPECT_EQ(secrets.lookup(kind, rds->passwordEntry()).value_or(""), "typed-password");

        answer(home(), "ec2_describe-addresses", R"({"Addresses": []})");
        answer(home(), "acm_list-certificates", R"({"CertificateSummaryList": []})");
        answer(home(), "ec2_describe-key-pairs", R"({"KeyPairs": [{"KeyName": "other"}, {"KeyName": "shop-key"}]})");
        answer(home(), "cloudformation_describe-stacks", "", failedStack, 255);
        alerts.clear();
        TestSupport::closeEditorWindows();
        ASSERT_TRUE(pollUntil([] { return TestSupport::editorWindowsGone(); }));
    }
}

// A reload of the whole pane (a change stored elsewhere: the deployment's
// lists, or its region, which lists the account's key pairs and VPCs again)
// while a tile's pop-over is open keeps the pop-over and what is typed in it:
// the tiles are redrawn in place. Typed text that is not confirmed yet marks
// the pane unsaved, so the change waits; typed text saved with Ctrl+S while
// the pop-over stays open leaves the pane clean, so the change is shown at
// once; either way the field then takes what is typed next.
TEST_F(CloudFormationPaneTest, AReloadKeepsAnOpenPopoverAndItsText) {
    struct Case {
        const char* name;
        bool savedFirst;
        std::function<void(JSONObject&)> storedElsewhere;
        // The pane shows the change (only a clean pane takes it).
        std::function<bool(DeploymentEditorCloudFormationViewController*)> shown;
    };
    auto cacheId = [](DeploymentEditorCloudFormationViewController* pane) {
        const auto& items = pane->resourcesDataSource()->resourceItems;
        return items.empty() ? std::string() : items[0]->id();
    };
    const std::function<void(JSONObject&)> storeCacheId = [](JSONObject& info) {
        auto items = CloudFormationSettings::resourceItems(info);
        items[0]->setId("shop-cache-1");
        CloudFormationSettings::writeResourceEntries(info, items);
    };
    const std::function<void(JSONObject&)> storeRegion = [](JSONObject& info) {
        info.set("region", TarveloLib::JSONValue("us-west-2"));
    };
    const std::function<bool(DeploymentEditorCloudFormationViewController*)> showsCacheId =
        [&](DeploymentEditorCloudFormationViewController* pane) { return cacheId(pane) == "shop-cache-1"; };
    const std::function<bool(DeploymentEditorCloudFormationViewController*)> showsRegion =
        [](DeploymentEditorCloudFormationViewController* pane) {
            return pane->regionPopup()->currentText() == "us-west-2" && pane->progressCount() == 0;
        };
    const std::vector<Case> cases = {
        {"the lists, with the typed name saved", true, storeCacheId, showsCacheId},
        {"the region, with the typed name saved", true, storeRegion, showsRegion},
        {"the lists, with the typed name not confirmed", false, storeCacheId, showsCacheId},
        {"the region, with the typed name not confirmed", false, storeRegion, showsRegion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeploymentItem* deployment = storedDeployment(
            R"({"credential": "work", "key-pair": "shop-key", "stack-name": "shop",
                "resources": [{"type": "elastiCacheRedis", "name": "cache"}]})",
            false);
        Opened opened = open(deployment);
        DeploymentEditorCloudFormationViewController* pane = opened.pane;
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(TestSupport::pollUntilQuiet([] { return home().standinCalls("aws").size(); }));
        auto tile = [pane] {
            return dynamic_cast<CloudFormationElasticacheRedisResourceItem*>(pane->resourcesDataSource()->tile({2, 0}));
        };
        ASSERT_NE(tile(), nullptr);
        opened.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(opened.window));
        tile()->configPopup(tile()->button(1));
        ASSERT_NE(tile()->popover(), nullptr);
        QPointer<ConfigViewElastiCacheName> namePane =
            qobject_cast<ConfigViewElastiCacheName*>(paneOf(tile()->popover()->controller()));
        ASSERT_FALSE(namePane.isNull());
        ASSERT_TRUE(typeOver(namePane->nodeNameText, QStringLiteral("typed")));
        if (c.savedFirst) {
            QTest::keySequence(namePane->window(), QKeySequence::Save);
            ASSERT_FALSE(opened.editor->isDirty());
            EXPECT_EQ(CloudFormationSettings::resourceItems(deployment->deploymentInfo())[0]->name(), "typed");
            ASSERT_FALSE(namePane.isNull()) << "the save keeps the pop-over";
        }

        JSONObject info = deployment->deploymentInfo();
        c.storedElsewhere(info);
        deployment->setDeploymentInfo(info);
        CoreDataStack::shared().saveContext();
        if (c.savedFirst) {
            ASSERT_TRUE(pollUntil([&] { return c.shown(pane); }, std::chrono::minutes(1))) << awsCallWords();
        }
        ASSERT_TRUE(TestSupport::pollUntilQuiet([] { return home().standinCalls("aws").size(); }));
        if (!c.savedFirst) {
            EXPECT_FALSE(c.shown(pane)) << "a pane with unconfirmed typing keeps the stored change waiting";
        }
        ASSERT_FALSE(namePane.isNull()) << "the pop-over is still open";
        EXPECT_TRUE(namePane->isVisible());
        EXPECT_EQ(namePane->nodeNameText->text(), QStringLiteral("typed"));
        EXPECT_EQ(opened.editor->isDirty(), !c.savedFirst);
        if (std::string(c.name) == cases.front().name) {
            EXPECT_TRUE(tile()->resourceIDLabel->text().contains(QStringLiteral("shop-cache-1")))
                << "the tile shows the stored id: " << tile()->resourceIDLabel->text().toStdString();
            TestSupport::screenshot(opened.window, "cloudformation-popover-kept-window");
            TestSupport::screenshot(namePane->window(), "cloudformation-popover-kept");
        }

        // The field still works: what is typed next is taken.
        QTest::keyClicks(namePane->nodeNameText, QStringLiteral("More"));
        QTest::keyClick(namePane->nodeNameText, Qt::Key_Return);
        EXPECT_TRUE(opened.editor->isDirty());
        ASSERT_TRUE(opened.editor->saveChanges());
        EXPECT_EQ(CloudFormationSettings::resourceItems(deployment->deploymentInfo())[0]->name(), "typedMore");
        TestSupport::closeEditorWindows();
        ASSERT_TRUE(pollUntil([] { return TestSupport::editorWindowsGone(); }));
    }
}

// A new database password typed in the access pop-over goes to the secret
// store off the main thread: a save made at once is refused and says why
// (the deploy's save question takes this way); the Save command waits for
// the write and then stores the settings naming the new password; a write
// the secret store refuses is alerted and nothing is saved.
TEST_F(CloudFormationPaneTest, ASaveWaitsForANewDatabasePassword) {
    registerCloudFormationDeployer();  // names the settings' password entries
    const SecretStore secrets;
    const char* const kind = CloudFormationResourceItemRDS::passwordEntryKind;
    struct Case {
        const char* name;
        bool storeRefuses;
    } cases[] = {{"the secret store takes the password", false}, {"the secret store refuses it", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string storedEntry = CloudFormationResourceItemRDS::newPasswordEntry();
        DeploymentItem* deployment = storedDatabaseDeployment(secrets, storedEntry);
        Opened opened = open(deployment);
        ASSERT_NE(opened.pane, nullptr);
        QPointer<ConfigViewRDSAccess> access = openDatabaseAccess(opened);
        ASSERT_FALSE(access.isNull());
        ASSERT_TRUE(typeOver(access->passwordText, QStringLiteral("typed-password")));
        if (c.storeRefuses)
            SecretStore::failNextFileWriteForTesting();
        alerts.clear();
        // Return starts the write; its answer needs the event loop.
        QTest::keyClick(access->passwordText, Qt::Key_Return);
        EXPECT_FALSE(opened.editor->saveChanges());
        EXPECT_EQ(alerts.messages(), std::vector<std::string>{
                                         "A new database password is still being written to the secret store, so "
                                         "the settings are not saved. Try again in a moment."});
        alerts.clear();

        QTest::keySequence(access->window(), QKeySequence::Save);
        auto storedPasswordEntry = [&] {
            auto saved = CloudFormationSettings::resourceItems(deployment->deploymentInfo());
            auto* rds = saved.size() == 1 ? dynamic_cast<CloudFormationResourceItemRDS*>(saved[0].get()) : nullptr;
            return rds ? rds->passwordEntry() : std::string();
        };
        if (c.storeRefuses) {
            ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
            ASSERT_EQ(alerts.messages().size(), 1u);
            EXPECT_EQ(alerts.messages()[0].rfind("The new password of the database \"orders\" could not be stored in "
                                                 "the secret store: ", 0),
                      0u)
                << alerts.messages()[0];
            EXPECT_NE(alerts.messages()[0].find(". The settings are not saved."), std::string::npos)
                << alerts.messages()[0];
            EXPECT_TRUE(opened.editor->isDirty());
            EXPECT_EQ(storedPasswordEntry(), storedEntry);
            ASSERT_FALSE(access.isNull());
            EXPECT_FALSE(access->problem().isEmpty()) << "the pop-over says it as well";
            TestSupport::screenshot(access->window(), "cloudformation-password-not-stored");
        } else {
            ASSERT_TRUE(pollUntil([&] { return !opened.editor->isDirty(); }));
            EXPECT_TRUE(alerts.messages().empty());
            EXPECT_NE(storedPasswordEntry(), storedEntry);
            EXPECT_EQ(secrets.lookup(kind, storedPasswordEntry()).value_or(""), "typed-password");
        }
        TestSupport::closeEditorWindows();
        ASSERT_TRUE(pollUntil([] { return TestSupport::editorWindowsGone(); }));
    }
}

namespace {

// Answers every file panel with `path` while it lives.
struct PanelAnswer {
    explicit PanelAnswer(std::string path) {
        Panels::setResponder([path](const PanelRequest&) -> std::optional<std::string> { return path; });
    }
    ~PanelAnswer() { Panels::setResponder(nullptr); }
};

// Holds the aws stand-in's answers to `key` ("ec2_describe-key-pairs")
// until release() (or the end of the object).
struct HeldAnswers {
    explicit HeldAnswers(std::string key) : file(aws(home()) + key + "/hold") { TestSupport::writeFile(file, ""); }
    ~HeldAnswers() { release(); }
    void release() { std::filesystem::remove(file); }
    std::string file;
};

// Creates a key pair through the pane's "New Key Pair…" dialog, its
// private key saved at `path`; answers the dialog (null when none opened).
QPointer<AddEC2KeyPairViewController> createKeyPair(DeploymentEditorCloudFormationViewController* pane,
                                                    const std::string& name) {
    answer(home(), "ec2_create-key-pair",
           R"({"KeyName": ")" + name +
               R"(", "KeyMaterial": "-----BEGIN RSA PRIVATE KEY-----\nK\n-----END RSA PRIVATE KEY-----\n"})");
    pane->addKeyPairButton()->click();
    QPointer<AddEC2KeyPairViewController> dialog = pane->findChild<AddEC2KeyPairViewController*>();
    EXPECT_TRUE(dialog);
    if (!dialog)
        return dialog;
    dialog->nameText()->setText(QString::fromStdString(name));
    dialog->createKeyPair();
    return dialog;
}

} // namespace

// After "New Key Pair…" the pane lists the key pairs again and chooses the
// new one when the listing lands, unless the user chose a key pair while
// it was out: that choice stays, and Save stores it.
TEST_F(CloudFormationPaneTest, ANewKeyPairIsChosenOnlyWhenNoOtherWasChosenMeanwhile) {
    struct Row {
        const char* name;
        const char* keyPair;
        const char* chosenMeanwhile;  // "" for none
        const char* shownAfter;
    };
    const std::vector<Row> rows = {
        {"nothing chosen while the list was out (control)", "fresh-one", "", "fresh-one"},
        {"another key pair chosen while the list was out", "fresh-two", "other", "other"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer(home(), "ec2_describe-key-pairs", R"({"KeyPairs": [{"KeyName": "other"}, {"KeyName": "shop-key"}]})");
        DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "key-pair": "shop-key", "stack-name": "shop"})");
        Opened opened = open(deployment);
        ASSERT_NE(opened.pane, nullptr);
        auto* pane = opened.pane;
        ASSERT_EQ(pane->keyPairPopup()->currentText(), "shop-key");
        const std::string path = home().path() + "/.ssh/" + row.keyPair + ".pem";
        std::filesystem::create_directories(home().path() + "/.ssh");
        PanelAnswer panel(path);
        answer(home(), "ec2_describe-key-pairs",
               R"({"KeyPairs": [{"KeyName": "other"}, {"KeyName": "shop-key"}, {"KeyName": ")" +
                   std::string(row.keyPair) + R"("}]})");
        HeldAnswers listing("ec2_describe-key-pairs");
        const size_t listings = home().standinCalls("aws").size();
        QPointer<AddEC2KeyPairViewController> dialog = createKeyPair(pane, row.keyPair);
        ASSERT_TRUE(pollUntil([&] { return !dialog; })) << "the dialog stayed";
        // The listing after the dialog is out now.
        ASSERT_TRUE(pollUntil([&] {
            const auto calls = home().standinCalls("aws");
            for (size_t index = listings; index < calls.size(); ++index)
                if (calls[index].arguments.size() >= 2 && calls[index].arguments[1] == "describe-key-pairs")
                    return true;
            return false;
        }));
        if (*row.chosenMeanwhile) {
            const int index = pane->keyPairPopup()->findText(QString::fromUtf8(row.chosenMeanwhile));
            ASSERT_GE(index, 0);
            pane->keyPairPopup()->setCurrentIndex(index);
            emit pane->keyPairPopup()->activated(index);
        }
        listing.release();
        ASSERT_TRUE(pollUntil([&] {
            return pane->progressCount() == 0 && pane->keyPairPopup()->findText(QString::fromUtf8(row.keyPair)) >= 0;
        })) << "the listing did not land";
        EXPECT_EQ(pane->keyPairPopup()->currentText().toStdString(), row.shownAfter);
        EXPECT_EQ(TestSupport::readFile(path), "-----BEGIN RSA PRIVATE KEY-----\nK\n-----END RSA PRIVATE KEY-----\n");
        ASSERT_TRUE(opened.editor->saveChanges());
        CoreDataStack::shared().saveContext();
        EXPECT_EQ(*deployment->deploymentInfo().find("key-pair")->asString(), std::string(row.shownAfter));
        TestSupport::closeEditorWindows();
        ASSERT_TRUE(pollUntil([] { return TestSupport::editorWindowsGone(); }));
    }
}

// The cloud gives a new key pair's private key once: when the pane's window
// closes while the key pair is being made, the key is still saved where
// the user chose, and an alert says so.
TEST_F(CloudFormationPaneTest, AKeyPairMadeAfterThePaneClosedKeepsItsPrivateKeyAndSaysSo) {
    DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "key-pair": "shop-key", "stack-name": "shop"})");
    Opened opened = open(deployment);
    ASSERT_NE(opened.pane, nullptr);
    const std::string path = home().path() + "/.ssh/late-key.pem";
    std::filesystem::create_directories(home().path() + "/.ssh");
    std::filesystem::remove(path);
    PanelAnswer panel(path);
    HeldAnswers made("ec2_create-key-pair");
    const size_t calls = home().standinCalls("aws").size();
    ASSERT_TRUE(createKeyPair(opened.pane, "late-key"));
    ASSERT_TRUE(pollUntil([&] {
        const auto all = home().standinCalls("aws");
        return all.size() > calls && all.back().arguments.size() >= 2 && all.back().arguments[1] == "create-key-pair";
    }));
    QPointer<ProjectEditorWindowController> window(opened.window);
    window->closeConfirmed();
    ASSERT_TRUE(pollUntil([&] { return !window; })) << "the editor window stayed";
    alerts.clear();
    made.release();
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }, std::chrono::seconds(20)))
        << "nothing was said; the private key file is "
        << (std::filesystem::exists(path) ? "there" : "missing");
    EXPECT_EQ(TestSupport::readFile(path), "-----BEGIN RSA PRIVATE KEY-----\nK\n-----END RSA PRIVATE KEY-----\n");
    ASSERT_EQ(alerts.messages().size(), 1u);
    EXPECT_EQ(alerts.messages()[0], "The key pair \"late-key\" was created in us-east-1 after the deployment's window "
                                    "closed. Its private key is saved as " + path +
                                    ". Choose it in the deployment's \"Key pair\" pop-up to use it.");
}

// What the pop-ups show is what Ctrl+S stores and what the pane's own calls
// use: a stored region the catalogue lacks, a stored key pair or VPC the
// account does not list, stays shown with a note, the listings and the
// stack's status are asked there, and a save of another edit (the stack
// name) keeps it. Controls: values listed as stored, a new deployment
// (nothing stored: no key pair shown, the managed VPC, the default region
// every reader takes), and the user's own picks.
TEST_F(CloudFormationPaneTest, WhatThePopupsShowIsWhatCtrlSStoresAndTheCallsUse) {
    struct Row {
        const char* name;
        std::string stored;
        QString region, keyPair, vpc;  // shown once loaded
        const char* regionNote;        // a part of it ("": hidden)
        const char* choicesNote;       // a part of it ("": hidden)
        QString pickKeyPair, pickVpc;  // the user's picks ("": none)
        // Read back after Ctrl+S ("": the key is absent).
        std::string storedRegion, storedKeyPair, storedVpc;
        bool unsavedOnceLoaded = false;
    };
    const std::vector<Row> rows = {
        {"stored region not in the catalogue",
         R"({"region": "xx-west-9", "credential": "work", "key-pair": "shop-key", "stack-name": "shop"})", "xx-west-9",
         "shop-key", "managed", "The region \"xx-west-9\" stored for this deployment is not in the region catalogue: it stays chosen", "", "", "",
         "xx-west-9", "shop-key", ""},
        {"stored key pair not listed",
         R"({"region": "us-east-1", "credential": "work", "key-pair": "gone-key", "stack-name": "shop"})",
         "us-east-1", "gone-key", "managed",
         "", "The key pair \"gone-key\" stored for this deployment is not among those of the credentials \"work\" in "
             "us-east-1: it stays chosen until you choose another or make a new one.",
         "", "", "us-east-1", "gone-key", ""},
        {"stored VPC not listed",
         R"({"region": "us-east-1", "credential": "work", "key-pair": "shop-key", "stack-name": "shop",
             "vpc-id": "vpc-gone"})", "us-east-1",
         "shop-key", "vpc-gone", "",
         "The VPC \"vpc-gone\" stored for this deployment is not among those of the credentials \"work\" in "
         "us-east-1: it stays chosen until you choose another, or \"managed\" for a VPC the stack makes.",
         "", "", "us-east-1", "shop-key", "vpc-gone"},
        {"stored key pair and VPC not listed, the user picks others",
         R"({"region": "us-east-1", "credential": "work", "key-pair": "gone-key", "stack-name": "shop",
             "vpc-id": "vpc-gone"})", "us-east-1",
         "gone-key", "vpc-gone", "", "stored for this deployment is not among those", "other", "vpc-east",
         "us-east-1", "other", "vpc-east"},
        {"control: stored values listed",
         R"({"region": "us-west-2", "credential": "work", "key-pair": "shop-key", "stack-name": "shop", "vpc-id": "vpc-east"})",
         "us-west-2", "shop-key", "vpc-east", "", "", "", "managed", "us-west-2", "shop-key", ""},
        // The default region shown is a choice to save: the deployer needs it stored.
        {"new deployment", R"({"credential": "work"})", "us-east-1", "", "managed", "", "", "", "", "us-east-1", "",
         "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::pollUntilQuiet([] { return home().standinCalls("aws").size(); });
        const size_t callsBefore = home().standinCalls("aws").size();
        DeploymentItem* deployment = storedDeployment(row.stored);
        Opened opened = open(deployment);
        auto* pane = opened.pane;
        ASSERT_NE(pane, nullptr);
        // The key pairs and VPCs have landed in their pop-ups.
        ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0 && pane->vpcPopup()->count() > 0; }));
        TestSupport::pollUntilQuiet([] { return home().standinCalls("aws").size(); });
        EXPECT_EQ(pane->regionPopup()->currentText(), row.region);
        EXPECT_EQ(pane->keyPairPopup()->currentIndex() < 0 ? QString() : pane->keyPairPopup()->currentText(),
                  row.keyPair);
        EXPECT_EQ(pane->vpcPopup()->currentText(), row.vpc);
        const QLabel* regionNote = pane->findChild<QLabel*>(QStringLiteral("regionNote"));
        const QString regionSaid = regionNote && regionNote->isVisibleTo(pane) ? regionNote->text() : QString();
        EXPECT_EQ(!regionSaid.isEmpty(), *row.regionNote != '\0');
        EXPECT_TRUE(regionSaid.contains(QString::fromUtf8(row.regionNote))) << regionSaid.toStdString();
        EXPECT_EQ(pane->choicesNote()->isVisibleTo(pane), *row.choicesNote != '\0');
        EXPECT_TRUE(pane->choicesNote()->text().contains(QString::fromUtf8(row.choicesNote)))
            << pane->choicesNote()->text().toStdString();
        EXPECT_EQ(opened.editor->isDirty(), row.unsavedOnceLoaded);
        // The pane asked AWS in the region it shows: key pairs, VPCs and the
        // stack's status.
        std::set<std::string> asked, regions;
        const auto calls = home().standinCalls("aws");
        for (size_t index = callsBefore; index < calls.size(); ++index) {
            const auto& arguments = calls[index].arguments;
            const auto flag = std::find(arguments.begin(), arguments.end(), "--region");
            if (arguments.size() < 2 || flag == arguments.end() || flag + 1 == arguments.end())
                continue;
            asked.insert(arguments[1]);
            regions.insert(*(flag + 1));
        }
        for (const char* listing : {"describe-key-pairs", "describe-vpcs", "describe-stacks"})
            EXPECT_TRUE(asked.count(listing)) << listing << " in " << awsCallWords();
        EXPECT_EQ(regions, std::set<std::string>{row.region.toStdString()}) << awsCallWords();
        if (std::string(row.name) == "stored region not in the catalogue")
            TestSupport::screenshot(opened.window, "cloudformation-stored-region-not-listed");
        if (std::string(row.name).rfind("stored key pair and VPC", 0) == 0)
            TestSupport::screenshot(opened.window, "cloudformation-stored-choices-not-listed");

        // The user picks, or edits only the stack name; Ctrl+S.
        for (auto [popup, pick] : {std::pair{pane->keyPairPopup(), row.pickKeyPair}, std::pair{pane->vpcPopup(), row.pickVpc}}) {
            if (pick.isEmpty())
                continue;
            const int index = popup->findText(pick);
            ASSERT_GE(index, 0) << pick.toStdString();
            popup->setCurrentIndex(index);
            emit popup->activated(index);
        }
        if (!row.pickKeyPair.isEmpty() && !row.pickVpc.isEmpty()) {
            EXPECT_FALSE(pane->choicesNote()->isVisibleTo(pane)) << pane->choicesNote()->text().toStdString();
        }
        ASSERT_TRUE(typeOver(pane->stackNameText(), QStringLiteral("shop-two")));
        ASSERT_TRUE(opened.editor->isDirty());
        opened.window->activateWindow();
        QTest::keySequence(opened.window, QKeySequence::Save);
        EXPECT_TRUE(pollUntil([&] { return !opened.editor->isDirty(); })) << alerts.messages().size();
        const JSONObject info = deployment->deploymentInfo();
        auto text = [&](const char* key) {
            const TarveloLib::JSONValue* value = info.find(key);
            return value && value->asString() ? std::string(*value->asString()) : std::string();
        };
        EXPECT_EQ(text("stack-name"), "shop-two");
        EXPECT_EQ(text("region"), row.storedRegion);
        EXPECT_EQ(text("key-pair"), row.storedKeyPair);
        EXPECT_EQ(text("vpc-id"), row.storedVpc);
        TestSupport::closeEditorWindows();
        ASSERT_TRUE(pollUntil([] { return TestSupport::editorWindowsGone(); }));
    }
}

namespace {

std::string originOfClone(const std::string& folder) {
    return TestSupport::commandOutput("git -C '" + folder + "' config --get remote.origin.url 2>/dev/null");
}

// Swiftlet repositories behind addresses of a host with nested groups
// ("https://git.example/team/swiftlets/chat.git"): real repositories in a
// temporary folder, which git reaches through the test home's
// "url.<base>.insteadOf" (git keeps the address as given for the origin).
// Each repository's one commit holds "name.txt" with its path.
struct SwiftletHost {
    static constexpr const char* base = "https://git.example/";
    TestSupport::TemporaryFolder repositories{"tarvelo-swiftlet-host"};
    std::string gitconfig = home().path() + "/.gitconfig";
    std::string catalogue = repositories.path() + "/swiftlets.json";

    explicit SwiftletHost(const std::vector<std::string>& paths) {
        TestSupport::writeFile(gitconfig, "[url \"file://" + repositories.path() + "/\"]\n\tinsteadOf = " + base +
                                              "\n");
        std::string entries;
        for (const std::string& path : paths) {
            const std::string folder = repositories.path() + "/" + path;
            std::filesystem::create_directories(folder);
            TestSupport::writeFile(folder + "/name.txt", path);
            EXPECT_EQ(std::system(("git -C '" + folder + "' init -q && git -C '" + folder +
                                   "' add name.txt && git -C '" + folder +
                                   "' -c user.name=t -c user.email=t@t commit -q -m one")
                                      .c_str()),
                      0);
            entries += std::string(entries.empty() ? "" : ", ") + R"({"name": ")" + name(path) + R"(", "repo": ")" +
                       address(path) + R"(", "ports": [9090]})";
        }
        TestSupport::writeFile(catalogue, R"({"swiftlets": [)" + entries + "]}");
    }
    ~SwiftletHost() { std::filesystem::remove(gitconfig); }
    static std::string address(const std::string& path) { return base + path; }
    // "team/swiftlets/chat.git" is the swiftlet "chat".
    static std::string name(const std::string& path) {
        const std::string last = path.substr(path.rfind('/') + 1);
        return last.substr(0, last.find('.'));
    }
};

// Offers the catalogue file's swiftlets in the pane and picks `name` from
// its add menu.
void addFromCatalogue(DeploymentEditorCloudFormationViewController* pane, const SwiftletHost& host,
                      const std::string& name) {
    pane->setAvailableSwiftlets(CloudFormationSettings::swiftletCatalogueOf(TestSupport::readFile(host.catalogue)));
    pane->addResource();
    ASSERT_NE(pane->addMenu(), nullptr);
    for (QAction* action : pane->addMenu()->actions())
        if (action->text().toStdString() == name) {
            action->trigger();
            return;
        }
    ADD_FAILURE() << "the swiftlet " << name << " is not offered";
}

// The editor's Save (as Ctrl+S runs it) once the pane's work has ended;
// whether it saved.
bool saveWhenReady(const TestSupport::OpenedDeploymentEditor& opened) {
    std::optional<bool> saved;
    opened.editor->saveChangesThen([&saved](bool done) { saved = done; });
    EXPECT_TRUE(pollUntil([&] { return saved.has_value(); }, std::chrono::minutes(2)));
    EXPECT_TRUE(pollUntil([] { return BackgroundTask::runningTasks().names().empty(); }, std::chrono::minutes(2)));
    return saved.value_or(false);
}

// The stored swiftlets' names and folders (without the trailing "/").
std::vector<std::pair<std::string, std::string>> storedSwiftlets(DeploymentItem* deployment) {
    std::vector<std::pair<std::string, std::string>> swiftlets;
    const JSONObject info = deployment->deploymentInfo();
    const TarveloLib::JSONValue* list = info.find("swiftlets");
    if (list == nullptr || !list->isArray())
        return swiftlets;
    for (const TarveloLib::JSONValue& entry : *list->asArray()) {
        if (!entry.isObject())
            continue;
        std::string folder = CloudFormationSettings::text(*entry.asObject(), "ProjectId").value_or("");
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        swiftlets.emplace_back(CloudFormationSettings::text(*entry.asObject(), "InstanceName").value_or(""), folder);
    }
    return swiftlets;
}

std::string swiftletsFolder() {
    return home().path() + "/Library/Tarvelo/TarveloDivozuved/swiftlets";
}

} // namespace

// Two swiftlets added from a catalogue file whose addresses share their
// first components (nested groups on one host) are each cloned into a
// folder of their own, and the settings a Save stores name those folders:
// each clone's origin is its own swiftlet's address. Two owners are the
// control. An earlier version's folder of such an address, when it holds
// that address's clone, stays in use.
TEST_F(CloudFormationPaneTest, EachSwiftletAddressIsClonedIntoAFolderOfItsOwn) {
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        // The earlier version's folder of the first swiftlet, holding its
        // clone, made before the adds ("" for none).
        std::string earlierFolder;
    } cases[] = {
        {"nested groups", {"team/swiftlets/chat.git", "team/swiftlets/billing.git"}, ""},
        {"two owners (control)", {"alice/chat.git", "bob/billing.git"}, ""},
        {"nested groups, the first one cloned by an earlier version",
         {"team/swiftlets/chat.git", "team/swiftlets/billing.git"}, "team/swiftlets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(swiftletsFolder());
        SwiftletHost host(c.paths);
        if (!c.earlierFolder.empty()) {
            std::filesystem::create_directories(swiftletsFolder() + "/team");
            ASSERT_EQ(std::system(("git clone -q '" + host.address(c.paths[0]) + "' '" + swiftletsFolder() + "/" +
                                   c.earlierFolder + "' 2>/dev/null")
                                      .c_str()),
                      0);
        }
        DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "stack-name": "shop"})");
        Opened opened = open(deployment);
        alerts.clear();
        for (const std::string& path : c.paths)
            addFromCatalogue(opened.pane, host, SwiftletHost::name(path));
        ASSERT_TRUE(saveWhenReady(opened));
        EXPECT_TRUE(alerts.messages().empty()) << alerts.messages().front();

        const auto stored = storedSwiftlets(deployment);
        ASSERT_EQ(stored.size(), c.paths.size());
        EXPECT_NE(stored[0].second, stored[1].second) << "two addresses, two folders";
        for (size_t index = 0; index < stored.size(); ++index) {
            SCOPED_TRACE(stored[index].first);
            EXPECT_EQ(stored[index].first, SwiftletHost::name(c.paths[index]));
            EXPECT_EQ(originOfClone(stored[index].second), host.address(c.paths[index]));
            EXPECT_EQ(TestSupport::readFile(stored[index].second + "/name.txt"), c.paths[index]);
        }
        if (!c.earlierFolder.empty()) {
            EXPECT_EQ(stored[0].second, swiftletsFolder() + "/" + c.earlierFolder) << "the earlier clone is used";
        }
        opened.window->closeConfirmed();
        ASSERT_TRUE(pollUntil([] { return TestSupport::editorWindowsGone(); }));
    }
}

// An add that finds the folder of its address holding another address's
// clone is refused with a sentence, and nothing is stored for it (the tile
// and the database it requires go, even with a Save asked for while it
// clones); a second add of one address takes its folder again.
TEST_F(CloudFormationPaneTest, AFolderHoldingAnotherAddressIsRefusedAndASecondAddReusesItsOwn) {
    std::filesystem::remove_all(swiftletsFolder());
    SwiftletHost host({"team/swiftlets/chat.git", "team/swiftlets/billing.git"});
    DeploymentItem* deployment = storedDeployment(R"({"credential": "work", "stack-name": "shop"})");
    Opened opened = open(deployment);
    auto* data = opened.pane->resourcesDataSource();
    addFromCatalogue(opened.pane, host, "chat");
    ASSERT_TRUE(saveWhenReady(opened));
    ASSERT_EQ(storedSwiftlets(deployment).size(), 1u);
    const std::string folder = storedSwiftlets(deployment)[0].second;
    ASSERT_EQ(originOfClone(folder), host.address("team/swiftlets/chat.git"));
    auto foldersIn = [](const std::string& parent) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(parent))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::string owner = std::filesystem::path(folder).parent_path().string();
    const std::set<std::string> before = foldersIn(owner);

    // Again: the same folder, nothing cloned.
    alerts.clear();
    addFromCatalogue(opened.pane, host, "chat");
    ASSERT_TRUE(saveWhenReady(opened));
    EXPECT_TRUE(alerts.messages().empty()) << alerts.messages().front();
    auto stored = storedSwiftlets(deployment);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].second, folder);
    EXPECT_EQ(foldersIn(owner), before);

    // The folder now holds billing's clone (its origin says so): a third add
    // of chat is refused, and the Save asked for at once stores nothing new.
    ASSERT_EQ(std::system(("git -C '" + folder + "' remote set-url origin '" +
                           host.address("team/swiftlets/billing.git") + "'")
                              .c_str()),
              0);
    alerts.clear();
    JSONObject entry = *TarveloLib::parseJSON(R"({"name": "chat", "ports": [9090],
        "requires": {"rds": [{"type": "redis"}]}})").asObject();
    entry.set("repo", host.address("team/swiftlets/chat.git"));
    opened.pane->addSwiftlet(entry);
    ASSERT_TRUE(saveWhenReady(opened));
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
    const std::string refusal = alerts.messages().back();
    EXPECT_NE(refusal.find("was not added"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("holds a clone of " + host.address("team/swiftlets/billing.git")), std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find("Remove the folder"), std::string::npos) << refusal;
    EXPECT_EQ(storedSwiftlets(deployment).size(), 2u) << "nothing stored for the refused add";
    EXPECT_EQ(data->swiftletItems.size(), 2u);
    EXPECT_TRUE(data->resourceItems.empty()) << "its database is not added";
    const JSONObject info = deployment->deploymentInfo();
    const TarveloLib::JSONValue* resources = info.find("resources");
    EXPECT_TRUE(resources == nullptr || (resources->isArray() && resources->asArray()->empty()));
    EXPECT_EQ(originOfClone(folder), host.address("team/swiftlets/billing.git")) << "the folder is left alone";
}
