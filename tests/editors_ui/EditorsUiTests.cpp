// Every deployment editor pane inside the real editor window, with the
// cloud tools replaced by recording stand-ins (and no access key secret,
// so the Alibaba Cloud page calls nothing): an edit answered with
// "Don't Save" or reverted never reaches the store, also when another
// editor saves afterwards; a text field still being edited when the user
// presses the save shortcut or closes the window is taken first (also one
// in a pop-over of a CloudFormation tile); opening
// the CloudFormation pane matches its instances to the deployment's
// projects and stores that match at once, opening clean.
#include "aliyun/ui/AliyunViewControllers.h"
#include "cloudformation/deployer/CloudFormationDeployer.h"
#include "cloudformation/editor/CloudFormationSettings.h"
#include "cloudformation/ui/CloudFormationResourceCollectionViewItem.h"
#include "cloudformation/ui/CloudFormationResourcesDataSource.h"
#include "cloudformation/ui/ElastiCacheTiles.h"
#include "cloudformation/ui/InstanceTiles.h"
#include "cloudformation/ui/RDSTiles.h"
#include "aws/AWSWrappers.h"
#include "cloudformation/items/CloudFormationInstance.h"
#include "cloudformation/items/CloudFormationRDS.h"
#include "platform/SecretStore.h"
#include "cloudformation/ui/DeploymentEditorCloudFormationViewController.h"
#include "deploy/PendingDeploymentLinks.h"
#include "deploy/ui/DeploymentEditorAppEngineViewController.h"
#include "deploy/ui/DeploymentEditorUbuntuViewController.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "ec2/ui/AWSCredentialsChoice.h"
#include "TarveloLib/TextUtilities.h"
#include "ec2/ui/DeploymentEditorEC2ViewController.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/qt/DeploymentEditorTestSupport.h"
#include "support/qt/QtTestSupport.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"
#include "widgets/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include <unistd.h>

using namespace Tarvelo;

namespace {

using TestSupport::pollUntil;
namespace Keys = CloudFormationSettings;

TestSupport::TestHome& editorsHome() {
    static TestSupport::TestHome* shared = [] {
        auto* made = new TestSupport::TestHome;
        TestSupport::writeFile(made->path() + "/.aws/credentials",
                               "[work]\naws_access_key_id = AKIDWORK\naws_secret_access_key = secretwork\n", 0600);
        TestSupport::writeFile(made->path() + "/.standin/aws/--version/stdout", "aws-cli/1.45.0 Python/3.11\n");
        TestSupport::writeFile(made->path() + "/.standin/aws/ec2_describe-key-pairs/stdout", R"({"KeyPairs": []})");
        TestSupport::writeFile(made->path() + "/.standin/aws/ec2_describe-vpcs/stdout", R"({"Vpcs": []})");
        TestSupport::writeFile(made->path() + "/.standin/aws/ec2_describe-instances/stdout", R"({"Reservations": []})");
        TestSupport::writeFile(made->path() + "/.standin/gcloud/projects_list/stdout",
                               R"([{"projectId":"alpha-one"},{"projectId":"beta-two"}])");
        TestSupport::writeFile(made->path() + "/.standin/gcloud/app_regions_list/stdout",
                               R"([{"region":"us-east1","flexible":true},{"region":"europe-west1","flexible":true}])");
        return made;
    }();
    return *shared;
}

// Picks a pop-up's item as a click would.
void choose(QComboBox* box, int index) {
    ASSERT_LT(index, box->count());
    box->setCurrentIndex(index);
    emit box->activated(index);
}

class EditorsUiTest : public ::testing::Test {
protected:
    TestSupport::ScopedSetting secretsBackend{"secrets.backend", "file"};
    TestSupport::ScopedSetting secretsFile{"secrets.file.path", editorsHome().path() + "/secrets.json"};
    // Nothing listens there: an address lookup fails at once.
    TestSupport::ScopedSetting echo{"cloudformation.echo.address", "http://127.0.0.1:9/"};
    TestSupport::AlertRecorder alerts{kFirstButtonAnswer};

    void SetUp() override {
        editorsHome();
        registerDeploymentStoryboards();
        registerGoogleAndUbuntuPanes();
        registerEC2Storyboards();
        registerCloudFormationDeploymentPane();
        registerAliyunStoryboards();
        TestSupport::ensureDeploymentSections();
    }
    void TearDown() override {
        TestSupport::closeEditorWindows();
        pollUntil([] { return DeploymentEditorAppEngineViewController::loadsInFlight() == 0; });
        pollUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    static ManagedObjectContext& context() { return CoreDataStack::shared().context(); }

    static DeploymentItem* storedDeployment(const std::string& name, const std::string& type,
                                            const std::string& settings) {
        auto* deployment = DeploymentItem::create(context());
        deployment->setDeploymentName(name);
        deployment->setDeploymentType(type);
        deployment->setDeploymentData(settings);
        SectionItem::deploymentsSection(context())->insertModelItem(deployment, 0);
        CoreDataStack::shared().saveContext();
        return deployment;
    }
    // Another editor, of a new Ubuntu deployment, edits and saves: the whole
    // store is saved. Answers the other deployment.
    static DeploymentItem* anotherEditorSaves(const std::string& name) {
        DeploymentItem* other = storedDeployment(name, "generic ubuntu 16.04", "{}");
        TestSupport::OpenedDeploymentEditor second = TestSupport::openDeploymentEditor(other);
        auto* ubuntu = qobject_cast<DeploymentEditorUbuntuViewController*>(second.editor->containerViewController());
        EXPECT_NE(ubuntu, nullptr);
        if (ubuntu == nullptr)
            return other;
        ubuntu->textIP()->setText(QStringLiteral("srv-other"));
        ubuntu->textUserName()->setText(QStringLiteral("admin"));
        ubuntu->btnSafe()->click();
        EXPECT_TRUE(second.editor->saveChanges());
        EXPECT_FALSE(context().hasChanges());
        return other;
    }
};

// One pane: its stored settings, an edit of the user's, and when the pane
// has finished loading.
struct PaneCase {
    const char* name;
    const char* type;
    const char* settings;
    std::function<bool(DeploymentEditorChildController*)> ready;
    std::function<void(DeploymentEditorChildController*)> edit;
    // The pane shows the stored settings again.
    std::function<bool(DeploymentEditorChildController*)> showsStored;
};

const std::vector<PaneCase>& paneCases() {
    static const std::vector<PaneCase> cases = {
        {"Ubuntu: a server added and one unticked", "generic ubuntu 16.04",
         R"({"srv-b":{"usr":"ubuntu","port":"22","key":"","selected":true}})",
         [](DeploymentEditorChildController*) { return true; },
         [](DeploymentEditorChildController* pane) {
             auto* ubuntu = qobject_cast<DeploymentEditorUbuntuViewController*>(pane);
             ubuntu->textIP()->setText(QStringLiteral("srv-a"));
             ubuntu->textUserName()->setText(QStringLiteral("admin"));
             ubuntu->btnSafe()->click();
             ubuntu->tableModel()->setData(ubuntu->tableModel()->index(1, 3), Qt::Unchecked, Qt::CheckStateRole);
         },
         [](DeploymentEditorChildController* pane) {
             UbuntuServerTableModel* model = qobject_cast<DeploymentEditorUbuntuViewController*>(pane)->tableModel();
             return model->rowCount() == 1 && model->index(0, 3).data(Qt::CheckStateRole).toInt() == Qt::Checked;
         }},
        {"App Engine: another project", "app engine", R"({"gcloudAppProjectId":"alpha-one","gcloudAppRegion":"us-east1"})",
         [](DeploymentEditorChildController* pane) {
             auto* google = qobject_cast<DeploymentEditorAppEngineViewController*>(pane);
             return google->projectIdPopup()->count() == 2 && google->regionPopup()->count() == 2;
         },
         [](DeploymentEditorChildController* pane) {
             choose(qobject_cast<DeploymentEditorAppEngineViewController*>(pane)->projectIdPopup(), 1);
         },
         [](DeploymentEditorChildController* pane) {
             auto* google = qobject_cast<DeploymentEditorAppEngineViewController*>(pane);
             return google->projectIdPopup()->currentText() == QStringLiteral("alpha-one") &&
                    google->regionPopup()->currentText() == QStringLiteral("us-east1");
         }},
        {"EC2: another key file", "ec2", R"({"region":"us-east-1","credential":"work","ssh-key-path":"/keys/old.pem"})",
         [](DeploymentEditorChildController* pane) {
             return qobject_cast<DeploymentEditorEC2ViewController*>(pane)->progressCount() == 0;
         },
         [](DeploymentEditorChildController* pane) {
             QLineEdit* field = qobject_cast<DeploymentEditorEC2ViewController*>(pane)->sshKeyPathText();
             field->selectAll();
             QTest::keyClicks(field, QStringLiteral("/keys/new.pem"));
             QTest::keyClick(field, Qt::Key_Return);
         },
         [](DeploymentEditorChildController* pane) {
             return qobject_cast<DeploymentEditorEC2ViewController*>(pane)->sshKeyPathText()->text() ==
                    QStringLiteral("/keys/old.pem");
         }},
        {"CloudFormation: another stack name", "cloudformation",
         R"({"region":"us-east-1","credential":"work","stack-name":"shop"})",
         [](DeploymentEditorChildController* pane) {
             return qobject_cast<DeploymentEditorCloudFormationViewController*>(pane)->progressCount() == 0;
         },
         [](DeploymentEditorChildController* pane) {
             QLineEdit* field = qobject_cast<DeploymentEditorCloudFormationViewController*>(pane)->stackNameText();
             field->selectAll();
             QTest::keyClicks(field, QStringLiteral("other"));
         },
         [](DeploymentEditorChildController* pane) {
             return qobject_cast<DeploymentEditorCloudFormationViewController*>(pane)->stackNameText()->text() ==
                    QStringLiteral("shop");
         }},
        {"CloudFormation: another region", "cloudformation",
         R"({"region":"us-east-1","credential":"work","stack-name":"shop"})",
         [](DeploymentEditorChildController* pane) {
             return qobject_cast<DeploymentEditorCloudFormationViewController*>(pane)->progressCount() == 0;
         },
         [](DeploymentEditorChildController* pane) {
             QComboBox* regions = qobject_cast<DeploymentEditorCloudFormationViewController*>(pane)->regionPopup();
             choose(regions, regions->findText(QStringLiteral("us-west-2")));
         },
         [](DeploymentEditorChildController* pane) {
             return qobject_cast<DeploymentEditorCloudFormationViewController*>(pane)->regionPopup()->currentText() ==
                    QStringLiteral("us-east-1");
         }},
        {"Alibaba Cloud: another access key", "aliyun ecs",
         R"({"credentials":[{"key":"AKone"},{"key":"AKtwo"}],"credential":{"key":"AKone"},"config":{"region":"cn-hangzhou"}})",
         [](DeploymentEditorChildController* pane) {
             auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(pane);
             return page->page()->secretsReady() && page->page()->progressCount() == 0;
         },
         [](DeploymentEditorChildController* pane) {
             auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(pane);
             choose(page->popupAccessKeys(), page->popupAccessKeys()->findText(QStringLiteral("AKtwo")));
         },
         [](DeploymentEditorChildController* pane) {
             return qobject_cast<DeploymentEditorAliyunViewController*>(pane)->popupAccessKeys()->currentText() ==
                    QStringLiteral("AKone");
         }},
    };
    return cases;
}

} // namespace

// Edit, answer "Don't Save" in the close question, save another editor: the
// store still holds what it held. Revert of the same edit shows and keeps
// the stored settings too.
TEST_F(EditorsUiTest, DiscardedPaneEditsNeverReachTheStore) {
    for (const PaneCase& c : paneCases()) {
        SCOPED_TRACE(c.name);
        DeploymentItem* deployment = storedDeployment(std::string("Discard ") + c.name, c.type, c.settings);
        const std::string stored = deployment->deploymentData().value_or("");

        for (const bool revert : {false, true}) {
            SCOPED_TRACE(revert ? "Revert to Saved" : "Don't Save");
            TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, {900, 640});
            ASSERT_NE(opened.editor, nullptr);
            DeploymentEditorChildController* pane = opened.editor->containerViewController();
            ASSERT_NE(pane, nullptr);
            ASSERT_TRUE(pollUntil([&] { return c.ready(pane); }));
            c.edit(pane);
            ASSERT_TRUE(opened.editor->isDirty());
            if (!revert)
                TestSupport::screenshot(opened.window, QString::fromUtf8(c.type).replace(' ', '-') + "-edited");
            EXPECT_EQ(deployment->deploymentData().value_or(""), stored) << "only Save writes the deployment";

            QPointer<QWidget> window = opened.window;
            if (revert) {
                opened.editor->revertDocumentToSaved();
                EXPECT_FALSE(opened.editor->isDirty());
                EXPECT_TRUE(pollUntil([&] { return c.showsStored(pane); }));
                window->close();  // clean: no question
                EXPECT_TRUE(alerts.messages().empty()) << alerts.messages().front();
            } else {
                alerts.clear();
                alerts.setAnswer(kFirstButtonAnswer + 2);  // "Don't Save"
                window->close();
                EXPECT_EQ(alerts.messages().size(), 1u);
                alerts.setAnswer(kFirstButtonAnswer);
            }
            ASSERT_TRUE(pollUntil([&] { return window.isNull() || !window->isVisible(); }));
            alerts.clear();

            // Another editor saves the whole store.
            DeploymentItem* other = anotherEditorSaves("Other");
            EXPECT_NE(other->deploymentData().value_or("").find("srv-other"), std::string::npos);
            EXPECT_EQ(deployment->deploymentData().value_or(""), stored);
            TestSupport::closeEditorWindows();
            pollUntil([] { return false; }, std::chrono::milliseconds(50));
        }
    }
}

// The window hidden and shown again (by code, or minimised and restored)
// while a pane holds unsaved edits: the pane keeps them, the editor stays
// unsaved, no pop-up is listed anew, and Save stores the edit.
TEST_F(EditorsUiTest, PaneEditsSurviveTheWindowShowingAgain) {
    // The listings that fill a pane's pop-ups (and would put the stored
    // choice back); EC2's own instance list refreshes by design.
    auto listings = [] {
        size_t count = 0;
        for (const char* tool : {"aws", "gcloud"})
            for (const TestSupport::StandinCall& call : editorsHome().standinCalls(tool)) {
                std::string words;
                for (const std::string& argument : call.arguments)
                    words += argument + " ";
                for (const char* listing : {"describe-key-pairs", "describe-vpcs", "projects list", "regions list"})
                    if (words.find(listing) != std::string::npos)
                        ++count;
            }
        return count;
    };
    // The pane is ready and its tools have gone quiet: no call started for
    // a second (the busy marks are queued, so they alone can miss a load
    // that has not begun yet).
    auto settled = [&](const PaneCase& c, DeploymentEditorChildController* pane) {
        auto calls = [] { return editorsHome().standinCalls("aws").size() + editorsHome().standinCalls("gcloud").size(); };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < deadline) {
            const size_t before = calls();
            pollUntil([] { return false; }, std::chrono::seconds(1));
            if (calls() == before && c.ready(pane) &&
                DeploymentEditorAppEngineViewController::loadsInFlight() == 0)
                return true;
        }
        return false;
    };
    for (const PaneCase& c : paneCases()) {
        SCOPED_TRACE(c.name);
        DeploymentItem* deployment = storedDeployment(std::string("Shown again ") + c.name, c.type, c.settings);
        const std::string stored = deployment->deploymentData().value_or("");
        TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, {900, 640});
        ASSERT_NE(opened.editor, nullptr);
        DeploymentEditorChildController* pane = opened.editor->containerViewController();
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(settled(c, pane));
        c.edit(pane);
        ASSERT_TRUE(opened.editor->isDirty());
        ASSERT_TRUE(settled(c, pane));
        const size_t listingsBefore = listings();

        opened.window->hide();
        opened.window->show();
        ASSERT_TRUE(pollUntil([&] { return opened.window->isVisible(); }));
        // A reload, if one started, has answered.
        ASSERT_TRUE(settled(c, pane));
        EXPECT_TRUE(opened.editor->isDirty());
        EXPECT_FALSE(c.showsStored(pane)) << "the edit is still shown";
        EXPECT_EQ(listings(), listingsBefore) << "showing again lists nothing anew";
        EXPECT_EQ(deployment->deploymentData().value_or(""), stored);
        if (std::string(c.type) == "cloudformation")
            TestSupport::screenshot(opened.window, "cloudformation-shown-again");

        EXPECT_TRUE(opened.editor->saveChanges());
        EXPECT_NE(deployment->deploymentData().value_or(""), stored) << "Save stores the edit that was kept";
        TestSupport::closeEditorWindows();
        pollUntil([] { return DeploymentEditorAppEngineViewController::loadsInFlight() == 0; });
    }
}

namespace {

// A text field of a deployment editor that keeps the cursor while the user
// saves: where it is, what is typed into it, and what the store then holds.
struct FieldCase {
    const char* name;
    const char* type;
    const char* settings;
    std::function<QLineEdit*(DeploymentEditorViewController*)> field;
    const char* typed;
    std::function<bool(DeploymentItem*)> stored;
    bool fieldKeepsText = true;  // false: the save empties it (as "Save Server" does)
};

std::string storedText(DeploymentItem* deployment, const char* key) {
    return TarveloLib::typedValue(deployment->deploymentInfo(), key, "");
}

const char* const kOrdersDatabase = R"({"region":"us-east-1","credential":"work","stack-name":"shop",
    "resources":[{"type":"rdsPostgres","name":"orders","username":"admin","passwordEntry":"editors-ui-orders",
                  "port":5432,"PublicAccessOption":{"type":"enabled","ips":["10.0.0.1"]}}]})";

// A swiftlet with SSH from a list of addresses, auto-scaling on and one
// input: every text field of an instance's pop-overs has a value.
const char* const kChatSwiftlet = R"({"region":"us-east-1","credential":"work","stack-name":"shop",
    "swiftlets":[{"InstanceName":"Chat","ProjectId":"","InstanceType":"t2.nano","InstancePorts":[8080],
                  "SSHOption":{"type":"enabled","ips":["10.0.0.1"]},
                  "AutoScaling":{"Enabled":true,"MinSize":1,"MaxSize":3},
                  "SwiftletData":{"inputs":[{"GREETING":{"value":"hello"}}],"requires":{}}}]})";

// The pane behind a button of the tile at a place of the CloudFormation
// pane, open in its pop-over once the pane has loaded (`loaded` false: once
// the tile shows, while the pane's listings may still be out).
template <typename Pane>
Pane* openTilePane(DeploymentEditorViewController* editor, CloudFormationResourcesDataSource::IndexPath place,
                   int button, bool loaded = true) {
    auto* pane = qobject_cast<DeploymentEditorCloudFormationViewController*>(editor->containerViewController());
    auto tile = [pane, place] { return pane->resourcesDataSource()->tile(place); };
    EXPECT_TRUE(pollUntil([&] { return (!loaded || pane->progressCount() == 0) && tile() != nullptr; }));
    if (tile() == nullptr)
        return nullptr;
    tile()->configPopup(tile()->button(button));
    ConfigPopover* popover = tile()->popover();
    return popover ? qobject_cast<Pane*>(paneOf(popover->controller())) : nullptr;
}

// A text field of the pop-over behind a tile's button.
template <typename Pane>
std::function<QLineEdit*(DeploymentEditorViewController*)> tileField(CloudFormationResourcesDataSource::IndexPath place,
                                                                     int button, QLineEdit* Pane::*field) {
    return [place, button, field](DeploymentEditorViewController* editor) -> QLineEdit* {
        Pane* pane = openTilePane<Pane>(editor, place, button);
        return pane ? pane->*field : nullptr;
    };
}

// The access pop-over of the "orders" database's tile, once its stored
// password has been read (the fields are enabled then).
ConfigViewRDSAccess* openOrdersAccess(DeploymentEditorViewController* editor, bool loaded = true) {
    SecretStore().store(CloudFormationResourceItemRDS::passwordEntryKind, "editors-ui-orders", "stored");
    QPointer<ConfigViewRDSAccess> access = openTilePane<ConfigViewRDSAccess>(editor, {2, 0}, 3, loaded);
    if (access.isNull())
        return nullptr;
    EXPECT_TRUE(pollUntil([&] { return access.isNull() || access->passwordText->isEnabled(); }));
    return access;
}

// A text field of the "orders" database's access pop-over.
std::function<QLineEdit*(DeploymentEditorViewController*)> ordersAccessField(QLineEdit* ConfigViewRDSAccess::*field) {
    return [field](DeploymentEditorViewController* editor) -> QLineEdit* {
        ConfigViewRDSAccess* access = openOrdersAccess(editor);
        return access ? access->*field : nullptr;
    };
}

// The stored "orders" database and the swiftlet "Chat" (copies; none when
// the deployment holds none).
std::unique_ptr<CloudFormationResourceItemRDS> storedOrders(DeploymentItem* deployment) {
    const auto items = Keys::resourceItems(deployment->deploymentInfo());
    const auto* rds = items.size() == 1 ? dynamic_cast<const CloudFormationResourceItemRDS*>(items[0].get()) : nullptr;
    return rds ? std::unique_ptr<CloudFormationResourceItemRDS>(
                     static_cast<CloudFormationResourceItemRDS*>(rds->clone().release()))
               : nullptr;
}
std::optional<AWS::EC2Instance> storedChat(DeploymentItem* deployment) {
    auto swiftlets = Keys::instanceEntries(deployment->deploymentInfo(), Keys::swiftletsKey);
    if (swiftlets.size() != 1)
        return std::nullopt;
    return swiftlets.front();
}

// Whether the stored "orders" database, or the stored swiftlet "Chat", is
// there and passes the check.
std::function<bool(DeploymentItem*)> ordersHolds(std::function<bool(const CloudFormationResourceItemRDS&)> check) {
    return [check](DeploymentItem* d) {
        auto rds = storedOrders(d);
        return rds && check(*rds);
    };
}
std::function<bool(DeploymentItem*)> chatHolds(std::function<bool(const AWS::EC2Instance&)> check) {
    return [check](DeploymentItem* d) {
        auto chat = storedChat(d);
        return chat && check(*chat);
    };
}

// The passwords of the stored databases, as the secret store holds them.
std::vector<std::string> storedPasswords(DeploymentItem* deployment) {
    std::vector<std::string> passwords;
    for (const auto& item : Keys::resourceItems(deployment->deploymentInfo()))
        if (const auto* rds = dynamic_cast<const CloudFormationResourceItemRDS*>(item.get()))
            passwords.push_back(
                SecretStore().lookup(CloudFormationResourceItemRDS::passwordEntryKind, rds->passwordEntry()).value_or(""));
    return passwords;
}

const std::vector<FieldCase>& fieldCases() {
    // A stored server's field (the fields show the selected server).
    auto ubuntuServerField = [](QLineEdit* (DeploymentEditorUbuntuViewController::*field)() const) {
        return [field](DeploymentEditorViewController* editor) {
            auto* pane = qobject_cast<DeploymentEditorUbuntuViewController*>(editor->containerViewController());
            pane->tableInstances()->selectRow(0);
            pane->instanceSelected();
            return (pane->*field)();
        };
    };
    auto ubuntuServerHolds = [](const char* host, const char* key, const char* value) {
        return [host, key, value](DeploymentItem* d) {
            const TarveloLib::JSONObject info = d->deploymentInfo();
            const TarveloLib::JSONValue* server = info.find(host);
            return server && server->asObject() && server->asObject()->findString(key) &&
                   *server->asObject()->findString(key) == value;
        };
    };
    const char* const storedServer = R"({"srv-b":{"usr":"ubuntu","port":"22","key":"","selected":true}})";
    static const std::vector<FieldCase> cases = {
        {"the deployment's name", "generic ubuntu 16.04", "{}",
         [](DeploymentEditorViewController* editor) {
             editor->editDeploymentName();
             return editor->deploymentNameLabel();
         },
         "Renamed", [](DeploymentItem* d) { return d->deploymentName() == std::optional<std::string>("Renamed"); }},
        // A server's fields are taken by "Save Server"; a save takes an edit
        // still pending there too.
        {"Ubuntu: a stored server's SSH port", "generic ubuntu 16.04", storedServer,
         ubuntuServerField(&DeploymentEditorUbuntuViewController::textPort), "2222",
         ubuntuServerHolds("srv-b", "port", "2222"), false},
        {"Ubuntu: a stored server's user name", "generic ubuntu 16.04", storedServer,
         ubuntuServerField(&DeploymentEditorUbuntuViewController::textUserName), "admin",
         ubuntuServerHolds("srv-b", "usr", "admin"), false},
        {"Ubuntu: a stored server's key file", "generic ubuntu 16.04", storedServer,
         ubuntuServerField(&DeploymentEditorUbuntuViewController::textSSHKey), "/keys/typed.pem",
         ubuntuServerHolds("srv-b", "key", "/keys/typed.pem"), false},
        // Another address is another server; the one read stays.
        {"Ubuntu: a stored server's address", "generic ubuntu 16.04", storedServer,
         ubuntuServerField(&DeploymentEditorUbuntuViewController::textIP), "srv-c",
         ubuntuServerHolds("srv-c", "usr", "ubuntu"), false},
        {"EC2: the key file", "ec2", R"({"region":"us-east-1","credential":"work","ssh-key-path":"/keys/old.pem"})",
         [](DeploymentEditorViewController* editor) {
             return qobject_cast<DeploymentEditorEC2ViewController*>(editor->containerViewController())->sshKeyPathText();
         },
         "/keys/typed.pem", [](DeploymentItem* d) { return storedText(d, "ssh-key-path") == "/keys/typed.pem"; }},
        {"CloudFormation: the stack name", "cloudformation",
         R"({"region":"us-east-1","credential":"work","stack-name":"shop"})",
         [](DeploymentEditorViewController* editor) {
             return qobject_cast<DeploymentEditorCloudFormationViewController*>(editor->containerViewController())
                 ->stackNameText();
         },
         "typed", [](DeploymentItem* d) { return storedText(d, "stack-name") == "typed"; }},
        {"CloudFormation: a cache's name in its tile's pop-over", "cloudformation",
         R"({"region":"us-east-1","credential":"work","stack-name":"shop",
             "resources":[{"type":"elastiCacheRedis","name":"cache"}]})",
         tileField({2, 0}, 1, &ConfigViewElastiCacheName::nodeNameText),
         "typed",
         [](DeploymentItem* d) {
             const auto items = Keys::resourceItems(d->deploymentInfo());
             return items.size() == 1 && items[0]->name() == "typed";
         }},
        {"CloudFormation: a database's name in its tile's pop-over", "cloudformation", kOrdersDatabase,
         tileField({2, 0}, 1, &ConfigViewRDSName::nodeNameText),
         "typedname",
         ordersHolds([](const CloudFormationResourceItemRDS& rds) { return rds.name() == "typedname"; })},
        // The new password goes to the secret store first (off the main
        // thread); the save waits for it.
        {"CloudFormation: a database's password in its tile's pop-over", "cloudformation", kOrdersDatabase,
         ordersAccessField(&ConfigViewRDSAccess::passwordText),
         "typed-password",
         [](DeploymentItem* d) { return storedPasswords(d) == std::vector<std::string>{"typed-password"}; }},
        {"CloudFormation: a database's user name in its tile's pop-over", "cloudformation", kOrdersDatabase,
         ordersAccessField(&ConfigViewRDSAccess::usernameText),
         "typeduser",
         ordersHolds([](const CloudFormationResourceItemRDS& rds) { return rds.username() == "typeduser"; })},
        {"CloudFormation: a database's port in its tile's pop-over", "cloudformation", kOrdersDatabase,
         ordersAccessField(&ConfigViewRDSAccess::portText),
         "6543",
         ordersHolds([](const CloudFormationResourceItemRDS& rds) { return rds.port() == 6543; })},
        {"CloudFormation: a database's address list in its tile's pop-over", "cloudformation", kOrdersDatabase,
         ordersAccessField(&ConfigViewRDSAccess::ipListText),
         "192.0.2.7",
         ordersHolds([](const CloudFormationResourceItemRDS& rds) {
             return rds.publicAccessOption().ips == std::vector<std::string>{"192.0.2.7"};
         })},
        {"CloudFormation: an instance's SSH address list in its tile's pop-over", "cloudformation", kChatSwiftlet,
         tileField({1, 0}, 3, &ConfigViewInstanceAccess::ipListText),
         "192.0.2.8",
         chatHolds([](const AWS::EC2Instance& chat) {
             return CloudFormationInstance::sshOption(chat).ips == std::vector<std::string>{"192.0.2.8"};
         })},
        {"CloudFormation: an instance's fewest instances in its tile's pop-over", "cloudformation", kChatSwiftlet,
         tileField({1, 0}, 4, &ConfigViewInstanceScaling::minSizeText),
         "2",
         chatHolds([](const AWS::EC2Instance& chat) {
             return chat.autoScaling() && AWSTypes::autoScalingMinSize(*chat.autoScaling()) == 2;
         })},
        {"CloudFormation: an instance's most instances in its tile's pop-over", "cloudformation", kChatSwiftlet,
         tileField({1, 0}, 4, &ConfigViewInstanceScaling::maxSizeText),
         "7",
         chatHolds([](const AWS::EC2Instance& chat) {
             return chat.autoScaling() && AWSTypes::autoScalingMaxSize(*chat.autoScaling()) == 7;
         })},
        // The value cell's editor, opened as a double click opens it.
        {"CloudFormation: a swiftlet's input in its tile's pop-over", "cloudformation", kChatSwiftlet,
         [](DeploymentEditorViewController* editor) -> QLineEdit* {
             auto* options = openTilePane<ConfigViewSwiftletOptions>(editor, {1, 0}, 5);
             if (options == nullptr || options->tableView->item(0, 1) == nullptr)
                 return nullptr;
             options->tableView->setCurrentItem(options->tableView->item(0, 1));
             options->tableView->editItem(options->tableView->item(0, 1));
             return options->tableView->viewport()->findChild<QLineEdit*>();
         },
         "typed greeting",
         chatHolds([](const AWS::EC2Instance& chat) {
             auto inputs = CloudFormationInstance::swiftletInputs(chat);
             return inputs && inputs->size() == 1 && inputs->front().second == "typed greeting";
         })},
    };
    return cases;
}

} // namespace

// Typing marks the editor unsaved at once; the save shortcut, or "Save" in
// the close question, takes the value still in the focused field; "Don't
// Save" in the question keeps the store (and the secret store) as it was.
TEST_F(EditorsUiTest, AFieldStillBeingEditedIsSaved) {
    enum class Way { saveShortcut, closedSaved, closedNotSaved };
    for (const FieldCase& c : fieldCases()) {
        SCOPED_TRACE(c.name);
        for (const Way way : {Way::saveShortcut, Way::closedSaved, Way::closedNotSaved}) {
            SCOPED_TRACE(way == Way::saveShortcut  ? "Ctrl+S"
                         : way == Way::closedSaved ? "closed, answered Save"
                                                   : "closed, answered Don't Save");
            DeploymentItem* deployment = storedDeployment("Field", c.type, c.settings);
            TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, {900, 640});
            ASSERT_NE(opened.editor, nullptr);
            QPointer<ProjectEditorWindowController> window = opened.window;
            window->activateWindow();
            ASSERT_TRUE(pollUntil([&] { return window->isActiveWindow(); }));
            // The pane's first listing (a busy EC2 pane refuses to save).
            if (auto* ec2 = qobject_cast<DeploymentEditorEC2ViewController*>(opened.editor->containerViewController())) {
                ASSERT_TRUE(pollUntil([&] { return ec2->progressCount() == 0; }));
            }
            // The CloudFormation pane loaded: its credentials read (a save
            // before that is refused), no listing running and none starting
            // during a quiet second (on a loaded machine a listing whose tool
            // has not yet recorded its call makes the pane busy again).
            if (auto* cloudFormation = qobject_cast<DeploymentEditorCloudFormationViewController*>(
                    opened.editor->containerViewController())) {
                auto idle = [&] {
                    return cloudFormation->credentials()->hasRead() && cloudFormation->progressCount() == 0;
                };
                ASSERT_TRUE(pollUntil([&] {
                    return idle() &&
                           TestSupport::pollUntilQuiet([] { return editorsHome().standinCalls("aws").size(); }) &&
                           idle();
                }));
            }
            QLineEdit* field = c.field(opened.editor);
            ASSERT_NE(field, nullptr);
            // What is stored once the field shows it (a database's password
            // is read into the secret store as its pop-over opens).
            const std::string storedBefore = deployment->deploymentData().value_or("");
            const std::vector<std::string> passwordsBefore = storedPasswords(deployment);
            ASSERT_TRUE(TestSupport::typeOver(field, QString::fromUtf8(c.typed)));
            EXPECT_TRUE(opened.editor->isDirty()) << "typing shows the unsaved mark";
            EXPECT_TRUE(window->isWindowModified());

            if (way != Way::saveShortcut) {
                alerts.clear();
                alerts.setAnswer(way == Way::closedSaved ? kFirstButtonAnswer : kFirstButtonAnswer + 2);
                window->close();
                EXPECT_EQ(alerts.messages().size(), 1u) << "the close question";
                ASSERT_TRUE(pollUntil([&] { return window.isNull() || !window->isVisible(); }))
                    << "alerts: " << TarveloLib::joined(alerts.messages(), " | ");
                alerts.setAnswer(kFirstButtonAnswer);
            } else {
                if (c.name == fieldCases().front().name)
                    TestSupport::screenshot(window, QStringLiteral("deployment-editor-typed-name"));
                // Keys go to the window the field is in (a pop-over holds
                // the keyboard while it is open).
                if (field->window() != window.data())
                    TestSupport::screenshot(field->window(), QStringLiteral("cloudformation-popover-typed"));
                QPointer<QLineEdit> typedInto = field;
                QTest::keySequence(field->window(), QKeySequence::Save);
                EXPECT_TRUE(pollUntil([&] { return !opened.editor->isDirty(); }))
                    << "alerts: " << TarveloLib::joined(alerts.messages(), " | ");
                if (c.fieldKeepsText && typedInto) {
                    EXPECT_EQ(typedInto->text(), QString::fromUtf8(c.typed)) << "the field keeps what was typed";
                }
                // The pop-over closed after the save (a cell's editor goes
                // first): the value it takes again changes nothing.
                if (QPointer<QWidget> popover = typedInto ? typedInto->window() : nullptr;
                    popover && popover != window.data()) {
                    for (int press = 0; press < 2 && popover && popover->isVisible(); ++press) {
                        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : popover.data(),
                                        Qt::Key_Escape);
                        pollUntil([&] { return popover.isNull() || !popover->isVisible(); },
                                  std::chrono::milliseconds(500));
                    }
                    ASSERT_TRUE(popover.isNull() || !popover->isVisible());
                    pollUntil([] { return false; }, std::chrono::milliseconds(100));
                    EXPECT_FALSE(opened.editor->isDirty()) << "Escape marked the saved window unsaved again";
                    EXPECT_FALSE(window->isWindowModified());
                }
            }
            if (way == Way::closedNotSaved) {
                EXPECT_EQ(deployment->deploymentData().value_or(""), storedBefore);
                EXPECT_EQ(storedPasswords(deployment), passwordsBefore);
                EXPECT_FALSE(c.stored(deployment));
            } else {
                EXPECT_TRUE(c.stored(deployment)) << deployment->deploymentData().value_or("");
            }
            EXPECT_FALSE(context().hasChanges());
            TestSupport::closeEditorWindows();
            pollUntil([] { return false; }, std::chrono::milliseconds(50));
        }
    }
}

namespace {

// Holds back the answers of "aws <first> <second>" (the stand-in waits while
// a hold file lies in the answer's folder) until release() or the end of
// the scope: an answer lands exactly after what the test does meanwhile.
class HeldAnswers {
public:
    explicit HeldAnswers(const std::string& words)
        : hold_(editorsHome().path() + "/.standin/aws/" + words + "/hold") {
        TestSupport::writeFile(hold_, "");
    }
    ~HeldAnswers() { release(); }
    HeldAnswers(const HeldAnswers&) = delete;
    HeldAnswers& operator=(const HeldAnswers&) = delete;
    void release() { ::unlink(hold_.c_str()); }

private:
    std::string hold_;
};

// The recorded `aws` calls with `word` among their arguments.
size_t awsCalls(const std::string& word) {
    size_t count = 0;
    for (const TestSupport::StandinCall& call : editorsHome().standinCalls("aws"))
        if (std::find(call.arguments.begin(), call.arguments.end(), word) != call.arguments.end())
            ++count;
    return count;
}

DeploymentEditorCloudFormationViewController* cloudFormationPane(DeploymentEditorViewController* editor) {
    return qobject_cast<DeploymentEditorCloudFormationViewController*>(editor->containerViewController());
}

// Counts the pane's shown listings from now on.
std::shared_ptr<int> countListings(DeploymentEditorCloudFormationViewController* pane) {
    auto landed = std::make_shared<int>(0);
    QObject::connect(pane, &DeploymentEditorCloudFormationViewController::listingsShown, pane,
                     [landed] { ++*landed; });
    return landed;
}

// Opens the deployment's CloudFormation editor, makes its window the active
// one and counts the listings its pane shows from then on.
void openActiveCloudFormation(DeploymentItem* deployment, TestSupport::OpenedDeploymentEditor& opened,
                              DeploymentEditorCloudFormationViewController*& pane, std::shared_ptr<int>& landed) {
    opened = TestSupport::openDeploymentEditor(deployment, {900, 640});
    ASSERT_NE(opened.editor, nullptr);
    opened.window->activateWindow();
    ASSERT_TRUE(pollUntil([&] { return opened.window->isActiveWindow(); }));
    pane = cloudFormationPane(opened.editor);
    ASSERT_NE(pane, nullptr);
    landed = countListings(pane);
}

// Types over a field; Return hands the value over (`confirm`), else it
// stays pending in the field.
void typeInto(QLineEdit* field, const char* text, bool confirm) {
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(TestSupport::typeOver(field, QString::fromUtf8(text)));
    if (confirm)
        QTest::keyClick(field, Qt::Key_Return);
}

// Presses the save shortcut where the keyboard is (a pop-over holds it
// while it is open) and waits for the save.
bool pressSave(DeploymentEditorViewController* editor) {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) {
        // A menu just closed: the window takes the keyboard back.
        editor->window()->activateWindow();
        pollUntil([&] { return editor->window()->isActiveWindow(); });
    }
    QTest::keySequence(focused ? focused->window() : editor->window(), QKeySequence::Save);
    return pollUntil([&] { return !editor->isDirty(); });
}

// Makes a change of the user's; `confirm` false leaves typed text pending
// in its field, for the close question to take.
using Change = std::function<void(DeploymentEditorViewController*, bool confirm)>;

// A change of the user's in the CloudFormation pane, made while the pane's
// first listing is out, and what the store holds once it is saved.
struct LateCase {
    const char* name;
    const char* settings;
    // Made once the tiles show.
    Change change;
    std::function<bool(DeploymentItem*)> stored;
    // The deployment's project, whose instance the settings hold.
    bool withProject = false;
};

// A field of the pop-over behind a tile's button, typed over.
template <typename Pane>
Change typedInTile(CloudFormationResourcesDataSource::IndexPath place, int button, QLineEdit* Pane::*field,
                   const char* text) {
    return [=](DeploymentEditorViewController* editor, bool confirm) {
        Pane* pane = openTilePane<Pane>(editor, place, button, false);
        ASSERT_NE(pane, nullptr);
        typeInto(pane->*field, text, confirm);
    };
}

// A field of the "orders" database's access pop-over, typed over.
Change typedInOrdersAccess(QLineEdit* ConfigViewRDSAccess::*field, const char* text) {
    return [=](DeploymentEditorViewController* editor, bool confirm) {
        ConfigViewRDSAccess* access = openOrdersAccess(editor, false);
        ASSERT_NE(access, nullptr);
        typeInto(access->*field, text, confirm);
    };
}

// The project whose instance kLateProjectInstance stores.
const char* const kLateProjectFolder = "/projects/late-shop";
const char* const kLateProjectInstance = R"({"region":"us-east-1","credential":"work","stack-name":"shop",
    "instances":[{"ProjectId":"/projects/late-shop","InstanceName":"Late Shop","InstancePorts":[8080],
                  "InstanceType":"t2.nano","SSHOption":{"type":"enabled","ips":["10.0.0.1"]}}]})";

const std::vector<LateCase>& lateCases() {
    static const std::vector<LateCase> cases = {
        {"a database's user name", kOrdersDatabase,
         typedInOrdersAccess(&ConfigViewRDSAccess::usernameText, "typeduser"),
         ordersHolds([](const CloudFormationResourceItemRDS& rds) { return rds.username() == "typeduser"; })},
        {"a database's port", kOrdersDatabase, typedInOrdersAccess(&ConfigViewRDSAccess::portText, "6543"),
         ordersHolds([](const CloudFormationResourceItemRDS& rds) { return rds.port() == 6543; })},
        {"a database's address list", kOrdersDatabase,
         typedInOrdersAccess(&ConfigViewRDSAccess::ipListText, "192.0.2.7"),
         ordersHolds([](const CloudFormationResourceItemRDS& rds) {
             return rds.publicAccessOption().ips == std::vector<std::string>{"192.0.2.7"};
         })},
        {"a database's password", kOrdersDatabase,
         typedInOrdersAccess(&ConfigViewRDSAccess::passwordText, "typed-password"),
         [](DeploymentItem* d) { return storedPasswords(d) == std::vector<std::string>{"typed-password"}; }},
        {"a database's name", kOrdersDatabase, typedInTile({2, 0}, 1, &ConfigViewRDSName::nodeNameText, "typedname"),
         ordersHolds([](const CloudFormationResourceItemRDS& rds) { return rds.name() == "typedname"; })},
        {"a database's class", kOrdersDatabase,
         [](DeploymentEditorViewController* editor, bool) {
             auto* type = openTilePane<ConfigViewRDSType>(editor, {2, 0}, 2, false);
             ASSERT_NE(type, nullptr);
             choose(type->nodeTypePopup, type->nodeTypePopup->findText(QStringLiteral("db.t2.large")));
         },
         ordersHolds([](const CloudFormationResourceItemRDS& rds) { return rds.instanceClass() == "db.t2.large"; })},
        {"a database's access choice", kOrdersDatabase,
         [](DeploymentEditorViewController* editor, bool) {
             ConfigViewRDSAccess* access = openOrdersAccess(editor, false);
             ASSERT_NE(access, nullptr);
             access->disableAccessCheckbox->click();
         },
         ordersHolds([](const CloudFormationResourceItemRDS& rds) {
             return rds.publicAccessOption().kind == AccessOption::Kind::disabled;
         })},
        {"a cache's name",
         R"({"region":"us-east-1","credential":"work","stack-name":"shop",
             "resources":[{"type":"elastiCacheRedis","name":"cache"}]})",
         typedInTile({2, 0}, 1, &ConfigViewElastiCacheName::nodeNameText, "typed"),
         [](DeploymentItem* d) {
             const auto items = Keys::resourceItems(d->deploymentInfo());
             return items.size() == 1 && items[0]->name() == "typed";
         }},
        {"a swiftlet's SSH address list", kChatSwiftlet,
         typedInTile({1, 0}, 3, &ConfigViewInstanceAccess::ipListText, "192.0.2.8"),
         chatHolds([](const AWS::EC2Instance& chat) {
             return CloudFormationInstance::sshOption(chat).ips == std::vector<std::string>{"192.0.2.8"};
         })},
        {"a swiftlet's fewest instances", kChatSwiftlet,
         typedInTile({1, 0}, 4, &ConfigViewInstanceScaling::minSizeText, "2"),
         chatHolds([](const AWS::EC2Instance& chat) {
             return chat.autoScaling() && AWSTypes::autoScalingMinSize(*chat.autoScaling()) == 2;
         })},
        {"a swiftlet's input", kChatSwiftlet,
         [](DeploymentEditorViewController* editor, bool confirm) {
             auto* options = openTilePane<ConfigViewSwiftletOptions>(editor, {1, 0}, 5, false);
             ASSERT_NE(options, nullptr);
             ASSERT_NE(options->tableView->item(0, 1), nullptr);
             options->tableView->setCurrentItem(options->tableView->item(0, 1));
             options->tableView->editItem(options->tableView->item(0, 1));
             typeInto(options->tableView->viewport()->findChild<QLineEdit*>(), "typed greeting", confirm);
         },
         chatHolds([](const AWS::EC2Instance& chat) {
             auto inputs = CloudFormationInstance::swiftletInputs(chat);
             return inputs && inputs->size() == 1 && inputs->front().second == "typed greeting";
         })},
        {"a project instance's SSH address list", kLateProjectInstance,
         typedInTile({0, 0}, 3, &ConfigViewInstanceAccess::ipListText, "192.0.2.9"),
         [](DeploymentItem* d) {
             auto instances = Keys::instanceEntries(d->deploymentInfo(), Keys::instancesKey);
             return instances.size() == 1 &&
                    CloudFormationInstance::sshOption(instances[0]).ips == std::vector<std::string>{"192.0.2.9"};
         },
         true},
        {"a database added", kOrdersDatabase,
         [](DeploymentEditorViewController* editor, bool) {
             DeploymentEditorCloudFormationViewController* pane = cloudFormationPane(editor);
             ASSERT_TRUE(pollUntil([&] { return pane->resourcesDataSource()->tile({2, 0}) != nullptr; }));
             pane->addButton()->click();
             ASSERT_NE(pane->addMenu(), nullptr);
             QAction* mysql = nullptr;
             for (QAction* action : pane->addMenu()->actions())
                 if (action->text() == QStringLiteral("MySQL"))
                     mysql = action;
             ASSERT_NE(mysql, nullptr);
             mysql->trigger();
             pane->addMenu()->close();
             // Its password goes into the secret store first.
             ASSERT_TRUE(pollUntil([&] { return pane->resourcesDataSource()->resourceItems.size() == 2; }));
         },
         [](DeploymentItem* d) {
             const auto items = Keys::resourceItems(d->deploymentInfo());
             return items.size() == 2 && items[0]->name() == "orders" && items[1]->type() == "rdsMySQL";
         }},
        {"a database removed", kOrdersDatabase,
         [](DeploymentEditorViewController* editor, bool) {
             DeploymentEditorCloudFormationViewController* pane = cloudFormationPane(editor);
             ASSERT_TRUE(pollUntil([&] { return pane->resourcesDataSource()->tile({2, 0}) != nullptr; }));
             QListWidget* resources = pane->resourcesDataSource()->sectionView(2);
             resources->setFocus();
             resources->item(0)->setSelected(true);
             QTest::keyClick(resources, Qt::Key_Delete);
             ASSERT_TRUE(pane->resourcesDataSource()->resourceItems.empty());
         },
         [](DeploymentItem* d) { return Keys::resourceItems(d->deploymentInfo()).empty(); }},
    };
    return cases;
}

} // namespace

// A value handed over while the pane's first listing is out (Return, a
// choice, an item added or removed, or the close question taking the typed
// text) stays when the listing lands, and Save (the shortcut, or "Save" in
// the close question answered after the listing landed) stores it.
TEST_F(EditorsUiTest, AChangeMadeBeforeTheFirstListingLandsIsSaved) {
    enum class Way { saveShortcut, closedSaved };
    ProjectItem* project = nullptr;
    for (const LateCase& c : lateCases()) {
        SCOPED_TRACE(c.name);
        for (const Way way : {Way::saveShortcut, Way::closedSaved}) {
            SCOPED_TRACE(way == Way::saveShortcut ? "Ctrl+S" : "closed, answered Save");
            DeploymentItem* deployment = storedDeployment("Late", "cloudformation", c.settings);
            if (c.withProject) {
                if (project == nullptr) {
                    project = ProjectItem::makeForPackage(context(), kLateProjectFolder, "Late Shop");
                    project->setDeploymentPorts({8080});
                }
                deployment->addProject(project);
                CoreDataStack::shared().saveContext();
            }
            HeldAnswers held("ec2_describe-key-pairs");
            const size_t listed = awsCalls("describe-key-pairs");
            TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, {900, 640});
            ASSERT_NE(opened.editor, nullptr);
            QPointer<ProjectEditorWindowController> window = opened.window;
            DeploymentEditorCloudFormationViewController* pane = cloudFormationPane(opened.editor);
            ASSERT_NE(pane, nullptr);
            const std::shared_ptr<int> landed = countListings(pane);
            window->activateWindow();
            ASSERT_TRUE(pollUntil([&] { return window->isActiveWindow(); }));
            ASSERT_TRUE(pollUntil([&] { return awsCalls("describe-key-pairs") > listed; })) << "the listing is out";

            c.change(opened.editor, way == Way::saveShortcut);
            if (HasFatalFailure())
                return;
            ASSERT_EQ(*landed, 0) << "changed before the listing landed";
            ASSERT_TRUE(opened.editor->isDirty());

            if (way == Way::saveShortcut) {
                held.release();
                ASSERT_TRUE(pollUntil([&] { return *landed > 0; }));
                EXPECT_TRUE(opened.editor->isDirty()) << "the window still holds the change";
                EXPECT_TRUE(pressSave(opened.editor)) << "alerts: " << TarveloLib::joined(alerts.messages(), " | ");
            } else {
                // The question stays on screen while the listing lands.
                alerts.setAnswer(std::nullopt);
                window->close();
                alerts.setAnswer(kFirstButtonAnswer);
                QMessageBox* question = window ? window->findChild<QMessageBox*>() : nullptr;
                ASSERT_NE(question, nullptr) << "the close question";
                held.release();
                ASSERT_TRUE(pollUntil([&] { return *landed > 0; }));
                QAbstractButton* save = nullptr;
                for (QAbstractButton* button : question->buttons())
                    if (button->text() == QStringLiteral("Save"))
                        save = button;
                ASSERT_NE(save, nullptr);
                save->click();
                ASSERT_TRUE(pollUntil([&] { return window.isNull() || !window->isVisible(); }))
                    << "alerts: " << TarveloLib::joined(alerts.messages(), " | ");
            }
            EXPECT_TRUE(c.stored(deployment)) << deployment->deploymentData().value_or("");
            EXPECT_FALSE(context().hasChanges());
            TestSupport::closeEditorWindows();
            pollUntil([] { return false; }, std::chrono::milliseconds(50));
        }
    }
}

// Revert takes the edits back at once, at the user's command; a change
// made after it while the reload it started is out stays, and is saved.
TEST_F(EditorsUiTest, AChangeAfterRevertOutlivesTheReload) {
    DeploymentItem* deployment = storedDeployment("Reverted", "cloudformation", kOrdersDatabase);
    TestSupport::OpenedDeploymentEditor opened;
    DeploymentEditorCloudFormationViewController* pane = nullptr;
    std::shared_ptr<int> landed;
    ASSERT_NO_FATAL_FAILURE(openActiveCloudFormation(deployment, opened, pane, landed));
    ASSERT_TRUE(pollUntil([&] { return *landed > 0; }));

    // The database renamed and another region: the revert asks AWS again.
    auto* name = openTilePane<ConfigViewRDSName>(opened.editor, {2, 0}, 1);
    ASSERT_NE(name, nullptr);
    typeInto(name->nodeNameText, "renamed", true);
    if (QWidget* popover = name->window(); popover != opened.window)
        popover->close();
    choose(pane->regionPopup(), pane->regionPopup()->findText(QStringLiteral("us-west-2")));
    ASSERT_TRUE(pollUntil([&] { return *landed > 1; }));
    ASSERT_TRUE(opened.editor->isDirty());

    HeldAnswers held("ec2_describe-key-pairs");
    const size_t listed = awsCalls("describe-key-pairs");
    opened.editor->revertDocumentToSaved();
    EXPECT_EQ(pane->regionPopup()->currentText(), QStringLiteral("us-east-1"));
    ASSERT_EQ(pane->resourcesDataSource()->resourceItems.size(), 1u);
    EXPECT_EQ(pane->resourcesDataSource()->resourceItems[0]->name(), "orders")
        << "the revert shows the stored list at once";
    ASSERT_TRUE(pollUntil([&] { return awsCalls("describe-key-pairs") > listed; })) << "the reload's listing is out";

    const int landedBefore = *landed;
    typedInOrdersAccess(&ConfigViewRDSAccess::usernameText, "typeduser")(opened.editor, true);
    ASSERT_EQ(*landed, landedBefore);
    ASSERT_TRUE(opened.editor->isDirty());
    held.release();
    ASSERT_TRUE(pollUntil([&] { return *landed > landedBefore; }));
    EXPECT_TRUE(pressSave(opened.editor)) << "alerts: " << TarveloLib::joined(alerts.messages(), " | ");
    auto rds = storedOrders(deployment);
    ASSERT_TRUE(rds);
    EXPECT_EQ(rds->username(), "typeduser");
    EXPECT_EQ(rds->name(), "orders");
    EXPECT_EQ(Keys::region(deployment->deploymentInfo()), "us-east-1");
}

// A key pair or VPC chosen, and a database's typed user name, before
// another region or credential is chosen: the choice stays while the new
// listing has it; one the listing lacks is replaced, saying so under the
// pop-ups; a listing that fails keeps the choice and says why. Save stores
// what the window then shows.
TEST_F(EditorsUiTest, AChoiceMadeBeforeAnotherRegionOrCredentialIsListed) {
    const std::string standins = editorsHome().path() + "/.standin/aws/";
    const std::string credentialsPath = editorsHome().path() + "/.aws/credentials";
    const std::string credentials = TestSupport::readFile(credentialsPath);
    // The fixtures the rows change, put back afterwards.
    struct Fixtures {
        std::string folder;
        std::map<std::string, std::optional<std::string>> saved;
        void write(const std::string& name, const std::string& text) {
            const std::string path = folder + name;
            if (!saved.count(path))
                saved[path] =
                    ::access(path.c_str(), F_OK) == 0 ? std::optional(TestSupport::readFile(path)) : std::nullopt;
            TestSupport::writeFile(path, text, 0600);
        }
        void restore() {
            for (const auto& [path, text] : saved)
                text ? TestSupport::writeFile(path, *text, 0600) : void(::unlink(path.c_str()));
            saved.clear();
        }
        ~Fixtures() { restore(); }
    } fixtures{standins, {}}, account{editorsHome().path() + "/.aws/", {}};
    account.write("credentials",
                  credentials + "[other]\naws_access_key_id = AKIDOTHER\naws_secret_access_key = secretother\n");
    const char* const denied = "An error occurred (UnauthorizedOperation) when calling the operation: "
                               "You are not authorized to perform this operation.\n";

    auto chooseTitle = [](QComboBox* popup, const char* title) {
        choose(popup, popup->findText(QString::fromUtf8(title)));
    };
    auto otherRegion = [&](DeploymentEditorCloudFormationViewController* pane) {
        chooseTitle(pane->regionPopup(), "us-west-2");
    };
    auto otherCredential = [&](DeploymentEditorCloudFormationViewController* pane) {
        chooseTitle(pane->credentialsPopup(), "other");
    };
    struct Case {
        const char* name;
        // The pop-up to change ("key-pair" or "vpc-id"), what the user
        // chooses there, and the listings' answers then.
        const char* key;
        const char* chosen;
        std::vector<std::pair<std::string, std::string>> answers;
        std::function<void(DeploymentEditorCloudFormationViewController*)> change;
        // What the pop-up shows once the listing landed ("" none), and what
        // the note under the pop-ups says ("" hidden).
        const char* shown;
        const char* note;
    };
    const std::vector<Case> cases = {
        {"a key pair the other region lists", "key-pair", "second", {}, otherRegion, "second", ""},
        {"a key pair the other credential lists", "key-pair", "second", {}, otherCredential, "second", ""},
        {"a key pair the other region lacks", "key-pair", "second",
         {{"ec2_describe-key-pairs/stdout", R"({"KeyPairs": [{"KeyName": "first"}]})"}}, otherRegion, "first",
         "The key pair \"second\" is not among those of the credentials \"work\" in us-west-2: \"first\" is chosen "
         "instead."},
        {"a key-pair listing that fails", "key-pair", "second",
         {{"ec2_describe-key-pairs/stderr", denied}, {"ec2_describe-key-pairs/status", "255"}}, otherCredential,
         "second", "The key pairs of the credentials \"other\" in us-east-1 could not be listed: "},
        {"a VPC the other region lacks", "vpc-id", "vpc-other",
         {{"ec2_describe-vpcs/stdout", R"({"Vpcs": [{"VpcId": "vpc-west"}]})"}}, otherRegion, "managed",
         "The VPC \"vpc-other\" is not among those of the credentials \"work\" in us-west-2: \"managed\" is chosen "
         "instead."},
        {"a VPC listing that fails", "vpc-id", "vpc-other",
         {{"ec2_describe-vpcs/stderr", denied}, {"ec2_describe-vpcs/status", "255"}}, otherRegion, "vpc-other",
         "The VPCs of the credentials \"work\" in us-west-2 could not be listed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures.write("ec2_describe-key-pairs/stdout",
                       R"({"KeyPairs": [{"KeyName": "first"}, {"KeyName": "second"}]})");
        fixtures.write("ec2_describe-vpcs/stdout", R"({"Vpcs": [{"VpcId": "vpc-east"}, {"VpcId": "vpc-other"}]})");
        // A database needs the network the stack makes: only with a key pair
        // is the typed user name saved too.
        const bool keyPair = std::string(c.key) == "key-pair";
        const std::string settings =
            std::string(keyPair ? kOrdersDatabase : R"({"region":"us-east-1","credential":"work","stack-name":"shop"})")
                .insert(1, R"("key-pair":"first",)");
        DeploymentItem* deployment = storedDeployment("Relisted", "cloudformation", settings.c_str());
        TestSupport::OpenedDeploymentEditor opened;
        DeploymentEditorCloudFormationViewController* pane = nullptr;
        std::shared_ptr<int> landed;
        ASSERT_NO_FATAL_FAILURE(openActiveCloudFormation(deployment, opened, pane, landed));
        ASSERT_TRUE(pollUntil([&] { return *landed > 0 && pane->credentialsPopup()->findText("other") >= 0; }));
        QComboBox* popup = keyPair ? pane->keyPairPopup() : pane->vpcPopup();
        EXPECT_EQ(popup->currentText(), keyPair ? QStringLiteral("first") : QStringLiteral("managed"));

        chooseTitle(popup, c.chosen);
        if (keyPair)
            typedInOrdersAccess(&ConfigViewRDSAccess::usernameText, "typeduser")(opened.editor, true);
        for (const auto& [name, text] : c.answers)
            fixtures.write(name, text);
        const int landedBefore = *landed;
        c.change(pane);
        ASSERT_TRUE(pollUntil([&] { return *landed > landedBefore && pane->progressCount() == 0; }));
        EXPECT_EQ(popup->currentText().toStdString(), c.shown);
        EXPECT_EQ(pane->choicesNote()->isHidden(), std::string(c.note).empty());
        const std::string note = pane->choicesNote()->text().toStdString();
        EXPECT_EQ(note.substr(0, std::string(c.note).size()), c.note) << note;
        if (*c.note)
            TestSupport::screenshot(opened.window, "cloudformation-choice-note");
        EXPECT_TRUE(opened.editor->isDirty());
        EXPECT_TRUE(pressSave(opened.editor)) << "alerts: " << TarveloLib::joined(alerts.messages(), " | ");
        const std::string stored = storedText(deployment, c.key);
        EXPECT_EQ(stored, std::string(c.shown) == "managed" ? "" : c.shown);
        if (keyPair) {
            auto rds = storedOrders(deployment);
            ASSERT_TRUE(rds);
            EXPECT_EQ(rds->username(), "typeduser");
        }
        TestSupport::closeEditorWindows();
        pollUntil([] { return false; }, std::chrono::milliseconds(50));
        fixtures.restore();
    }
}

// A key-pair listing asked for a region the pane no longer shows (the
// load's, landing after another region was chosen, listed and a key pair
// chosen from it) brings nothing: the choice stays, and no note speaks of
// the region left behind.
TEST_F(EditorsUiTest, AListingOfARegionLeftBehindChangesNothing) {
    const std::string answers = editorsHome().path() + "/.standin/aws/ec2_describe-key-pairs/";
    const std::string countFile = answers + "count";
    const int load = (::access(countFile.c_str(), F_OK) == 0 ? std::stoi(TestSupport::readFile(countFile)) : 0) + 1;
    const std::string loadAnswer = answers + std::to_string(load);
    const std::string regionAnswer = answers + std::to_string(load + 1);
    TestSupport::writeFile(loadAnswer + "/stdout", R"({"KeyPairs": [{"KeyName": "first"}]})");
    TestSupport::writeFile(regionAnswer + "/stdout", R"({"KeyPairs": [{"KeyName": "first"}, {"KeyName": "second"}]})");
    DeploymentItem* deployment = storedDeployment(
        "Left behind", "cloudformation", R"({"key-pair":"first","region":"us-east-1","credential":"work","stack-name":"shop"})");
    {
        HeldAnswers held("ec2_describe-key-pairs/" + std::to_string(load));
        const size_t listed = awsCalls("describe-key-pairs");
        TestSupport::OpenedDeploymentEditor opened;
        DeploymentEditorCloudFormationViewController* pane = nullptr;
        std::shared_ptr<int> landed;
        ASSERT_NO_FATAL_FAILURE(openActiveCloudFormation(deployment, opened, pane, landed));
        ASSERT_TRUE(pollUntil([&] { return awsCalls("describe-key-pairs") > listed; })) << "the load's listing is out";

        choose(pane->regionPopup(), pane->regionPopup()->findText(QStringLiteral("us-west-2")));
        ASSERT_TRUE(pollUntil([&] { return *landed > 0; })) << "the new region's listing landed";
        choose(pane->keyPairPopup(), pane->keyPairPopup()->findText(QStringLiteral("second")));
        held.release();
        ASSERT_TRUE(pollUntil([&] { return *landed > 1 && pane->progressCount() == 0; })) << "the load ended";

        EXPECT_EQ(pane->keyPairPopup()->currentText(), QStringLiteral("second"));
        EXPECT_TRUE(pane->choicesNote()->isHidden()) << pane->choicesNote()->text().toStdString();
        EXPECT_TRUE(pressSave(opened.editor)) << "alerts: " << TarveloLib::joined(alerts.messages(), " | ");
        EXPECT_EQ(storedText(deployment, "key-pair"), "second");
        EXPECT_EQ(storedText(deployment, "region"), "us-west-2");
        TestSupport::closeEditorWindows();
    }
    std::filesystem::remove_all(loadAnswer);
    std::filesystem::remove_all(regionAnswer);
}

// A stored EC2 region the catalogue lacks stays selected, is listed and is
// named as such; a refused save names exactly what is missing.
TEST_F(EditorsUiTest, EC2KeepsAStoredRegionOutsideTheCatalogueAndSaysWhatIsMissing) {
    struct RegionCase {
        const char* region;
        bool noted;
    };
    for (const RegionCase& r : {RegionCase{"eu-south-1", true}, RegionCase{"us-east-1", false}}) {
        SCOPED_TRACE(r.region);
        DeploymentItem* deployment = storedDeployment(
            "Region", "ec2",
            std::string(R"({"region":")") + r.region + R"(","credential":"work","ssh-key-path":"/keys/k.pem"})");
        TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, {900, 640});
        auto* pane = qobject_cast<DeploymentEditorEC2ViewController*>(opened.editor->containerViewController());
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0; }));
        EXPECT_EQ(pane->regionPopup()->currentText(), QString::fromUtf8(r.region));
        EXPECT_EQ(pane->regionNote()->isVisible(), r.noted);
        if (r.noted) {
            EXPECT_TRUE(pane->regionNote()->text().startsWith(QStringLiteral("eu-south-1 is not in the region catalogue")));
            TestSupport::screenshot(opened.window, QStringLiteral("ec2-region-outside-catalogue"));
        }
        bool listed = false;
        for (const auto& call : editorsHome().standinCalls("aws"))
            listed = listed || (call.arguments.size() > 1 && call.arguments[1] == "describe-instances" &&
                                call.arguments.back() == r.region);
        EXPECT_TRUE(listed) << "the region's instances are listed";
        // Saving again stores the same region.
        opened.editor->setIsDirty(true);
        ASSERT_TRUE(opened.editor->saveChanges());
        EXPECT_EQ(storedText(deployment, "region"), r.region);
        TestSupport::closeEditorWindows();
        pollUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    struct SaveCase {
        const char* name;
        bool region, credential, key;
        const char* alert;
    };
    const std::vector<SaveCase> saves = {
        {"no key path", true, true, false, "You must enter an SSH key path."},
        {"no credentials", true, false, true, "You must select your credentials."},
        {"no region", false, true, true, "You must select a region."},
        {"nothing", false, false, false, "You must select a region, select your credentials and enter an SSH key path."},
    };
    DeploymentItem* deployment = storedDeployment("Missing", "ec2", "{}");
    TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, {900, 640});
    auto* pane = qobject_cast<DeploymentEditorEC2ViewController*>(opened.editor->containerViewController());
    ASSERT_NE(pane, nullptr);
    for (const SaveCase& c : saves) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0; }));
        pane->regionPopup()->setCurrentIndex(c.region ? pane->regionPopup()->findText(QStringLiteral("us-east-1")) : -1);
        pane->credentialsPopup()->setCurrentIndex(c.credential ? pane->credentialsPopup()->findText(QStringLiteral("work")) : -1);
        pane->sshKeyPathText()->setText(c.key ? QStringLiteral("/keys/k.pem") : QString());
        alerts.clear();
        EXPECT_FALSE(pane->saveChanges());
        EXPECT_EQ(alerts.messages(), std::vector<std::string>{c.alert});
    }
}

// A deployment a project editor lists but has not saved is not the
// project's yet: its editor names the project to save, and the
// CloudFormation deploy says so instead of "no linked project".
TEST_F(EditorsUiTest, ADeploymentAwaitingItsProjectsSaveNamesThatProject) {
    DeploymentItem* deployment = storedDeployment(
        "Awaiting", "cloudformation", R"({"region":"us-east-1","credential":"work","stack-name":"shop"})");
    TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, {900, 700});
    ASSERT_NE(opened.editor, nullptr);
    auto* pane = qobject_cast<DeploymentEditorCloudFormationViewController*>(opened.editor->containerViewController());
    ASSERT_NE(pane, nullptr);
    // The pane has loaded: the credentials file is read and the listings are
    // in (until then a deploy says it has to wait).
    ASSERT_TRUE(pollUntil([&] { return pane->credentials()->hasRead() && pane->progressCount() == 0; }));
    EXPECT_FALSE(opened.editor->pendingProjectsLabel()->isVisible());

    struct Case {
        const char* name;
        bool pending;
        std::string alert;
    };
    const int editor = 0;  // stands for a project editor
    for (const Case& c : {Case{"listed by an unsaved project editor", true,
                               "This deployment is added to the project \"Shop\" but that project is not saved yet. "
                               "Save the project \"Shop\" before deploying."},
                          Case{"saved or reverted", false,
                               "This deployment has no linked project. Add it to a project before deploying."}}) {
        SCOPED_TRACE(c.name);
        PendingDeploymentLinks::set(&editor, "Shop",
                                    c.pending ? std::vector<const DeploymentItem*>{deployment}
                                              : std::vector<const DeploymentItem*>{});
        EXPECT_EQ(opened.editor->pendingProjectsLabel()->isVisible(), c.pending);
        if (c.pending) {
            EXPECT_NE(opened.editor->pendingProjectsLabel()->text().indexOf(QStringLiteral("\u201cShop\u201d")), -1);
            TestSupport::screenshot(opened.window, QStringLiteral("deployment-awaiting-project-save"));
        }
        alerts.clear();
        pane->deployStack();
        EXPECT_EQ(alerts.messages(), std::vector<std::string>{c.alert});
    }
}

// Opening the CloudFormation pane matches the stored instances to the
// deployment's projects: that match follows what other windows changed in
// the projects, not an edit of the user's, so it is stored at once and the
// window opens clean, showing what the store holds; the close asks nothing,
// and the window opened again shows the same. Where nothing needed matching
// the stored settings are not written.
TEST_F(EditorsUiTest, OpeningTheCloudFormationPaneStoresTheMatchAndOpensClean) {
    struct Project {
        std::string folder;
        std::string name;
    };
    struct Case {
        const char* name;
        const char* settings;
        std::vector<Project> projects;
        // The instances the window shows ("ProjectId" = name), in order.
        std::vector<std::pair<std::string, std::string>> shown;
        // The match changed the instances: the stored settings are rewritten.
        bool matched;
    };
    const std::vector<Case> cases = {
        {"no project, nothing stored", R"({"region":"us-east-1","credential":"work","stack-name":"shop"})", {}, {}, false},
        {"a project attached, no instance stored", R"({"region":"us-east-1","credential":"work","stack-name":"shop"})",
         {{"/projects/open-shop", "Open Shop"}},
         {{"/projects/open-shop", "Open Shop"}},
         true},
        {"a detached project's instance and a renamed project",
         R"({"region":"us-east-1","credential":"work","stack-name":"shop","instances":[
              {"ProjectId":"/projects/gone","InstanceName":"Gone","InstancePorts":[80],"InstanceType":"t2.nano"},
              {"ProjectId":"/projects/kept","InstanceName":"Old Name","InstancePorts":[8080],"InstanceType":"t3.micro"}]})",
         {{"/projects/kept", "New Name"}},
         {{"/projects/kept", "New Name"}},
         true},
        {"instances matching their projects",
         R"({"region":"us-east-1","credential":"work","stack-name":"shop","instances":[
              {"ProjectId":"/projects/same","InstanceName":"Same","InstancePorts":[8080],"InstanceType":"t2.nano"}]})",
         {{"/projects/same", "Same"}},
         {{"/projects/same", "Same"}},
         false},
    };
    auto paneOf = [](const TestSupport::OpenedDeploymentEditor& opened) {
        return qobject_cast<DeploymentEditorCloudFormationViewController*>(opened.editor->containerViewController());
    };
    // Loaded: the lists are in, no listing runs, and none starts during a
    // quiet second (a listing whose tool has not yet recorded its call, on a
    // loaded machine, makes the pane busy again: then wait on).
    auto loaded = [](DeploymentEditorCloudFormationViewController* pane, size_t instances) {
        auto idle = [&] {
            return pane->progressCount() == 0 && pane->resourcesDataSource()->instanceItems.size() == instances;
        };
        return pollUntil([&] {
            return idle() && TestSupport::pollUntilQuiet([] { return editorsHome().standinCalls("aws").size(); }) &&
                   idle();
        });
    };
    auto shownInstances = [](DeploymentEditorCloudFormationViewController* pane) {
        std::vector<std::pair<std::string, std::string>> shown;
        for (const AWS::EC2Instance& entry : pane->resourcesDataSource()->instanceItems)
            shown.emplace_back(entry.text("ProjectId"), entry.instanceName());
        return shown;
    };
    auto storedInstances = [](DeploymentItem* deployment) {
        std::vector<std::pair<std::string, std::string>> stored;
        for (const AWS::EC2Instance& entry : Keys::instanceEntries(deployment->deploymentInfo(), "instances"))
            stored.emplace_back(entry.text("ProjectId"), entry.instanceName());
        return stored;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeploymentItem* deployment = storedDeployment(std::string("Opened ") + c.name, "cloudformation", c.settings);
        for (const Project& project : c.projects) {
            auto* item = ProjectItem::makeForPackage(context(), project.folder, project.name);
            item->setDeploymentPorts({8080});
            deployment->addProject(item);
        }
        CoreDataStack::shared().saveContext();
        const std::string stored = deployment->deploymentData().value_or("");

        TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, {900, 640});
        ASSERT_NE(opened.editor, nullptr);
        DeploymentEditorCloudFormationViewController* pane = paneOf(opened);
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(loaded(pane, c.shown.size()));
        EXPECT_EQ(shownInstances(pane), c.shown);
        EXPECT_FALSE(opened.editor->isDirty()) << "no edit of the user's: the window opens clean";
        EXPECT_FALSE(context().hasChanges()) << "the match is saved, not left in the store's objects";
        EXPECT_EQ(storedInstances(deployment), c.shown) << "the store holds what the window shows";
        EXPECT_EQ(deployment->deploymentData().value_or("") != stored, c.matched);
        if (std::string(c.name).find("renamed") != std::string::npos)
            TestSupport::screenshot(opened.window, "cloudformation-instances-matched");

        QPointer<QWidget> window = opened.window;
        alerts.clear();
        window->close();
        EXPECT_TRUE(alerts.messages().empty()) << "closing asks nothing";
        ASSERT_TRUE(pollUntil([&] { return window.isNull() || !window->isVisible(); }));

        // Opened again, nothing differs and nothing is written.
        const std::string matched = deployment->deploymentData().value_or("");
        TestSupport::OpenedDeploymentEditor again = TestSupport::openDeploymentEditor(deployment, {900, 640});
        pane = paneOf(again);
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(loaded(pane, c.shown.size()));
        EXPECT_EQ(shownInstances(pane), c.shown);
        EXPECT_FALSE(again.editor->isDirty());
        EXPECT_EQ(deployment->deploymentData().value_or(""), matched);
        TestSupport::closeEditorWindows();
        pollUntil([] { return false; }, std::chrono::milliseconds(50));
    }
}

// A database password that older versions kept in the settings moves into
// the secret store when the pane opens; that is no edit of the user's: the
// window stays clean and the stored settings name the secret-store entry,
// with no password left in them.
TEST_F(EditorsUiTest, ALegacyDatabasePasswordMovesWithoutTurningThePaneUnsaved) {
    registerCloudFormationDeployer();  // names the settings' password entries
    const char* const settings = R"({"region":"us-east-1","credential":"work","stack-name":"shop",
        "resources":[{"type":"rdsPostgres","name":"orders","username":"u","password":"old-password"}]})";
    DeploymentItem* deployment = storedDeployment("Legacy password", "cloudformation", settings);
    auto storedEntry = [&] {
        auto items = Keys::resourceItems(deployment->deploymentInfo());
        auto* rds = items.size() == 1 ? dynamic_cast<CloudFormationResourceItemRDS*>(items[0].get()) : nullptr;
        return rds ? rds->passwordEntry() : std::string();
    };
    TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, {900, 640});
    ASSERT_NE(opened.editor, nullptr);
    ASSERT_TRUE(pollUntil([&] { return !storedEntry().empty(); })) << "the stored settings name the entry";
    EXPECT_FALSE(opened.editor->isDirty());
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(deployment->deploymentData().value_or("").find("old-password"), std::string::npos)
        << "no password is left in the settings";
    EXPECT_EQ(SecretStore().lookup(CloudFormationResourceItemRDS::passwordEntryKind, storedEntry()).value_or(""),
              "old-password");
    EXPECT_TRUE(alerts.messages().empty());
    TestSupport::closeEditorWindows();
    pollUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(SecretStore().lookup(CloudFormationResourceItemRDS::passwordEntryKind, storedEntry()).value_or(""),
              "old-password")
        << "the entry the settings name stays when the window goes";
}

namespace {

// Each pane in its editor window with its largest content fits a 1280x800
// screen with a window manager's frame: a CloudFormation deployment of three
// projects (three instance tiles) with two databases, a cache, two swiftlets
// and a project awaiting its save; EC2 and Alibaba Cloud deployments of three
// projects; six Ubuntu servers, one with a long status; App Engine. The
// window's least size lies within what the screen leaves for it, and at that
// size the parts at the bottom ("Projects using this deployment", the pane's
// actions) are reached by scrolling the editor (screenshots
// "small-screen-<pane>").
TEST_F(EditorsUiTest, EveryPaneFitsTheSmallScreenWithItsLargestContent) {
    struct Pane {
        const char* name;
        const char* type;
        const char* settings;
    };
    const std::vector<Pane> panes = {
        {"cloudformation", "cloudformation",
         R"({"region":"us-east-1","credential":"work","stack-name":"shop",
             "resources":[{"type":"elastiCacheRedis","name":"cache"},
                          {"type":"rdsPostgres","name":"orders","username":"admin","passwordEntry":"fit-orders"},
                          {"type":"rdsMySQL","name":"books","username":"admin","passwordEntry":"fit-books"}],
             "swiftlets":[{"InstanceName":"Chat","ProjectId":"","InstanceType":"t2.nano","InstancePorts":[8080],
                           "SwiftletData":{"inputs":[],"requires":{}}},
                          {"InstanceName":"Mail","ProjectId":"","InstanceType":"t2.micro","InstancePorts":[8025],
                           "SwiftletData":{"inputs":[],"requires":{}}}]})"},
        {"ec2", "ec2", R"({"region":"us-east-1","credential":"work","ssh-key-path":"/keys/k.pem"})"},
        {"ubuntu", "generic ubuntu 16.04",
         R"({"srv-a.example.com":{"usr":"ubuntu","port":"22","key":"/home/me/.ssh/id_ed25519","selected":true},
             "srv-b":{"usr":"admin","port":"","key":"","selected":false},
             "srv-c":{"usr":"admin","port":"2222","key":"","selected":true},
             "srv-d":{"usr":"admin","port":"","key":"","selected":false},
             "srv-e":{"usr":"admin","port":"","key":"","selected":true},
             "srv-f":{"usr":"admin","port":"","key":"","selected":false}})"},
        {"appengine", "app engine", R"({"gcloudAppProjectId":"alpha-one","gcloudAppRegion":"us-east1"})"},
        {"aliyun", "aliyun ecs", "{}"},
    };
    const int awaiting = 0;  // stands for a project editor with an unsaved link
    for (const Pane& pane : panes) {
        SCOPED_TRACE(pane.name);
        DeploymentItem* deployment = storedDeployment(std::string("Fit ") + pane.name, pane.type, pane.settings);
        for (const char* name : {"Shop", "Blog", "Chat"}) {
            auto* project = ProjectItem::makeForPackage(context(), std::string("/projects/fit-") + pane.name + "-" + name, name);
            project->setDeploymentPorts({8080});
            deployment->addProject(project);
        }
        CoreDataStack::shared().saveContext();
        PendingDeploymentLinks::set(&awaiting, "Wiki", {deployment});
        TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment);
        ASSERT_NE(opened.editor, nullptr);
        DeploymentEditorChildController* child = opened.editor->containerViewController();
        if (auto* cf = qobject_cast<DeploymentEditorCloudFormationViewController*>(child)) {
            ASSERT_TRUE(pollUntil([&] {
                return cf->progressCount() == 0 && cf->resourcesDataSource()->instanceItems.size() == 3 &&
                       cf->resourcesDataSource()->sectionView(2)->count() == 3;
            }));
        } else if (auto* ec2 = qobject_cast<DeploymentEditorEC2ViewController*>(child)) {
            ASSERT_TRUE(pollUntil([&] { return ec2->progressCount() == 0; }));
        } else if (auto* ubuntu = qobject_cast<DeploymentEditorUbuntuViewController*>(child)) {
            ubuntu->setInstanceState(
                "srv-a.example.com",
                "The host key of srv-a.example.com has changed: it is not the recorded one. If the server was set "
                "up again, remove the old key with \"ssh-keygen -R srv-a.example.com\" and connect once from a "
                "terminal to record the new one.",
                SwiftRuntimeInstaller::JobChange::none);
        }
        pollUntil([] { return false; }, std::chrono::milliseconds(300));  // let the layouts settle
        EXPECT_TRUE(opened.editor->pendingProjectsLabel()->isVisible());

        QWidget* window = opened.window;
        const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
        const QSize room = largestClientArea(window);
        EXPECT_LE(least.width(), room.width()) << "the window is wider than the screen at its least";
        EXPECT_LE(least.height(), room.height()) << "the window is taller than the screen at its least";
        EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()))
            << "the window opens off the screen";

        // At its least size every part is reached by scrolling the editor.
        QTest::mouseClick(opened.editor->pendingProjectsLabel(), Qt::LeftButton);  // the size is the user's now
        window->resize(least);
        ASSERT_TRUE(pollUntil([&] { return window->size() == least; }));
        auto* area = opened.editor->findChild<QScrollArea*>(QStringLiteral("contentScrollArea"));
        ASSERT_NE(area, nullptr) << "the editor does not scroll";
        std::vector<QWidget*> bottom = {opened.editor->associatedProjectsCollectionView()};
        if (auto* cf = qobject_cast<DeploymentEditorCloudFormationViewController*>(child))
            bottom.push_back(cf->deployButton());
        // The texts wrap anew at that size: each part is reached once the
        // layouts have followed.
        for (QWidget* part : bottom) {
            EXPECT_TRUE(pollUntil([&] {
                area->ensureWidgetVisible(part, 0, 0);
                const QRect shown(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
                return shown.contains(QRect(part->mapTo(window, QPoint(0, 0)), part->size()));
            })) << part->metaObject()->className() << " is not reached";
        }
        pollUntil([&] { return child->height() >= child->minimumSizeHint().height(); });
        EXPECT_GE(child->height(), child->minimumSizeHint().height())
            << "the pane is squeezed under its least size: its parts are drawn over each other";
        TestSupport::screenshot(window, QStringLiteral("small-screen-%1").arg(QString::fromUtf8(pane.name)));
        PendingDeploymentLinks::set(&awaiting, "", {});
        TestSupport::closeEditorWindows();
        pollUntil([] { return false; }, std::chrono::milliseconds(50));
    }
}

// Each pane in its editor window at the common screen sizes (screenshots
// "layout-<pane>-<width>x<height>"): a CloudFormation section shows its
// tiles whole without scrolling inside it, and an Ubuntu server's status
// shows whole (the host-key fix with it).
TEST_F(EditorsUiTest, PanesLayOutAtCommonScreenSizes) {
    struct Pane {
        const char* name;
        const char* type;
        const char* settings;
        // A database added from the Add menu once the user works in the
        // window (the pane starts with none).
        bool databaseAdded = false;
    };
    const std::vector<Pane> panes = {
        {"ubuntu", "generic ubuntu 16.04",
         R"({"srv-a.example.com":{"usr":"ubuntu","port":"22","key":"/home/me/.ssh/id_ed25519","selected":true},
             "srv-b":{"usr":"admin","port":"","key":"","selected":false}})"},
        {"cloudformation", "cloudformation",
         R"({"region":"us-east-1","credential":"work","stack-name":"shop",
             "resources":[{"type":"elastiCacheRedis","name":"cache"},{"type":"rdsPostgres","name":"orders",
                           "username":"admin","passwordEntry":"layout-orders"}],
             "swiftlets":[{"InstanceName":"Chat","ProjectId":"","InstanceType":"t2.nano","InstancePorts":[8080],
                           "SwiftletData":{"inputs":[],"requires":{}}}]})"},
        {"cloudformation-database-added", "cloudformation",
         R"({"region":"us-east-1","credential":"work","stack-name":"shop"})", true},
        {"ec2", "ec2", R"({"region":"us-east-1","credential":"work","ssh-key-path":"/keys/k.pem"})"},
        {"appengine", "app engine", R"({"gcloudAppProjectId":"alpha-one","gcloudAppRegion":"us-east1"})"},
    };
    const std::string hostKeyStatus =
        "The host key of srv-a.example.com has changed: it is not the recorded one. If the server was set up "
        "again, remove the old key with \"ssh-keygen -R srv-a.example.com\" and connect once from a terminal to "
        "record the new one.";
    // The opening size on the 1280x800 screen first, then the window made
    // as large as either screen.
    for (const QSize size : {QSize(), QSize(1280, 800), QSize(1920, 1080)}) {
        for (const Pane& pane : panes) {
            SCOPED_TRACE(std::string(pane.name) + " at " + (size.isEmpty() ? std::string("the opening size") : std::to_string(size.width())));
            DeploymentItem* deployment = storedDeployment("Layout", pane.type, pane.settings);
            TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, size);
            ASSERT_NE(opened.editor, nullptr);
            DeploymentEditorChildController* child = opened.editor->containerViewController();
            if (auto* cf = qobject_cast<DeploymentEditorCloudFormationViewController*>(child)) {
                const int resourceCount = pane.databaseAdded ? 1 : 2;
                if (pane.databaseAdded) {
                    ASSERT_TRUE(pollUntil([&] { return cf->progressCount() == 0; }));
                    pollUntil([] { return false; }, std::chrono::milliseconds(300));
                    // The user's click (on Add…, whose menu offers the
                    // database) makes the window's size the user's.
                    QTest::mouseClick(cf->statusLabel(), Qt::LeftButton);
                    const QSize before = opened.window->size();
                    cf->addResourceItem("rdsPostgres", "RDS Postgres");
                    ASSERT_TRUE(pollUntil([&] { return cf->resourcesDataSource()->sectionView(2)->count() == 1; }));
                    EXPECT_EQ(opened.window->size(), before) << "the window grew on its own";
                }
                ASSERT_TRUE(pollUntil([&] { return cf->progressCount() == 0 && cf->resourcesDataSource()->sectionView(2)->count() == resourceCount; }));
                pollUntil([] { return false; }, std::chrono::milliseconds(300));
                // The row of actions shows whole in the window.
                for (QPushButton* action : {cf->addButton(), cf->consoleButton(), cf->deleteButton(), cf->deployButton()}) {
                    EXPECT_TRUE(action->isVisible());
                    EXPECT_TRUE(QRect(QPoint(0, 0), opened.window->size())
                                    .contains(QRect(action->mapTo(opened.window, QPoint(0, 0)), action->size())))
                        << action->text().toStdString() << " is out of the window";
                }
                for (int section = 0; section < 3; ++section) {
                    SCOPED_TRACE(section);
                    QListWidget* list = cf->resourcesDataSource()->sectionView(section);
                    for (int row = 0; row < list->count(); ++row)
                        EXPECT_GE(list->viewport()->height(), list->sizeHintForRow(row))
                            << "a tile of the section is cut: its buttons are reached only by scrolling inside it";
                }
                EXPECT_GE(cf->outputText()->height(), cf->outputText()->minimumHeight())
                    << "the deployment's output is hidden";
                // The sections' area has room for a whole resource tile (a
                // database tile with its button row).
                auto* scroller = cf->findChild<QScrollArea*>(QStringLiteral("resourceSections"));
                ASSERT_NE(scroller, nullptr);
                QListWidget* resources = cf->resourcesDataSource()->sectionView(2);
                int tallest = 0;
                for (int row = 0; row < resources->count(); ++row)
                    tallest = std::max(tallest, resources->sizeHintForRow(row));
                if (pane.databaseAdded) {
                    // The window keeps the user's size: the sections scroll.
                    EXPECT_TRUE(scroller->viewport()->height() >= tallest || scroller->verticalScrollBar()->maximum() > 0)
                        << "the added tile is neither whole nor reached by scrolling";
                } else {
                    EXPECT_GE(scroller->viewport()->height(), tallest) << "no resource tile shows whole";
                }

                // Nothing of the pane is drawn over another part of it.
                std::vector<QWidget*> parts;
                for (QObject* object : cf->children())
                    if (auto* widget = qobject_cast<QWidget*>(object); widget && widget->isVisible() && !widget->isWindow())
                        parts.push_back(widget);
                for (QObject* object : cf->resourcesDataSource()->children())
                    if (auto* widget = qobject_cast<QWidget*>(object); widget && widget->isVisible())
                        parts.push_back(widget);
                auto inPane = [cf](QWidget* widget) { return QRect(widget->mapTo(cf, QPoint(0, 0)), widget->size()); };
                for (QWidget* part : parts) {
                    if (part->parentWidget() == cf) {  // (the sections scroll inside theirs)
                        EXPECT_TRUE(cf->rect().contains(inPane(part)))
                            << part->metaObject()->className() << " " << part->objectName().toStdString()
                            << " reaches out of the pane";
                    }
                }
                for (size_t one = 0; one < parts.size(); ++one) {
                    for (size_t other = one + 1; other < parts.size(); ++other) {
                        if (parts[one]->parentWidget() == parts[other]->parentWidget()) {
                            EXPECT_FALSE(inPane(parts[one]).intersects(inPane(parts[other])))
                                << parts[one]->metaObject()->className() << " " << parts[one]->objectName().toStdString()
                                << " overlaps " << parts[other]->metaObject()->className() << " "
                                << parts[other]->objectName().toStdString();
                        }
                    }
                }
            } else if (auto* ubuntu = qobject_cast<DeploymentEditorUbuntuViewController*>(child)) {
                ubuntu->setInstanceState("srv-a.example.com", hostKeyStatus, SwiftRuntimeInstaller::JobChange::none);
                QCoreApplication::processEvents();
                QTableView* table = ubuntu->tableInstances();
                const QModelIndex status = ubuntu->tableModel()->index(0, 1);
                const QRect cell = table->visualRect(status);
                const QRect needed = table->fontMetrics().boundingRect(
                    QRect(0, 0, cell.width() - 8, 10000), Qt::TextWordWrap, QString::fromStdString(hostKeyStatus));
                EXPECT_GE(cell.height(), needed.height()) << "the status is cut";
            } else if (auto* ec2 = qobject_cast<DeploymentEditorEC2ViewController*>(child)) {
                ASSERT_TRUE(pollUntil([&] { return ec2->progressCount() == 0; }));
            }
            if (size.isEmpty()) {
                const QRect available = opened.window->screen()->availableGeometry();
                EXPECT_TRUE(available.contains(opened.window->frameGeometry()))
                    << "the window opens off the screen: " << opened.window->frameGeometry().y() << " + "
                    << opened.window->frameGeometry().height();
            } else {
                EXPECT_LE(opened.window->height(), size.height())
                    << "the window does not fit the screen; it needs " << opened.window->minimumSizeHint().height();
            }
            TestSupport::screenshot(opened.window, size.isEmpty() ? QStringLiteral("layout-%1-opening").arg(QString::fromUtf8(pane.name))
                                                                  : QStringLiteral("layout-%1-%2x%3")
                                                                        .arg(QString::fromUtf8(pane.name))
                                                                        .arg(size.width())
                                                                        .arg(size.height()));
            TestSupport::closeEditorWindows();
            pollUntil([] { return false; }, std::chrono::milliseconds(50));
        }
    }
}

} // namespace
