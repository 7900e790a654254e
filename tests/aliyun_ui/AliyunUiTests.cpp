// The Alibaba Cloud page inside the deployment editor window and its four
// dialogs, offscreen, against the loopback ECS server: the page fills from
// the settings and the cloud without marking the editor unsaved, a tick
// does, the editor's save stores the settings without the secret, and
// each dialog opens window-modal from its button with the page as delegate.
#include "aliyun/AliyunDeployerOfProjects.h"
#include "aliyun/AliyunSecrets.h"
#include "aliyun/ui/AliyunViewControllers.h"
#include "deploy/DeploymentRecords.h"
#include "deploy/DeploymentSnapshot.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "package/Swift4Package.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/SecretStore.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/EcsTestServer.h"
#include "support/EcsTransportTestSupport.h"
#include "support/LoopbackSshd.h"
#include "support/TaskRunSupport.h"
#include "support/qt/DeploymentEditorTestSupport.h"
#include "TarveloLib/JSONValue.h"
#include "support/qt/QtTestSupport.h"
#include "support/qt/WindowTestMain.h"
#include "widgets/BusySpinner.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"
#include "widgets/TypedEntryQuestion.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tarvelo;
using Tarvelo::TestSupport::EcsTestServer;
using Answer = EcsTestServer::Answer;

// The window test main, with the private network namespace entered first:
// the loopback ECS server must be the only server reachable, and the
// namespace can only be entered before any thread exists.
int main(int argc, char** argv) {
    Tarvelo::TestSupport::enterPrivateNamespaces();
    return Tarvelo::TestSupport::runWindowTests(argc, argv);
}

namespace {

const char* kKeyId = "AKui1";
const char* kSecret = "ui-secret";
// The instances of cn-hangzhou: "web" running with an address and a group,
// "db" stopped without either.
const char* kTwoInstances =
    R"({"Instances":{"Instance":[{"InstanceId":"i-1","InstanceName":"web","Status":"Running",)"
    R"("InstanceType":"ecs.n4.small","PublicIpAddress":{"IpAddress":["198.51.100.7"]},)"
    R"("SecurityGroupIds":{"SecurityGroupId":["sg-1"]}},{"InstanceId":"i-2","InstanceName":"db","Status":"Stopped"}]},)"
    R"("TotalCount":2,"PageSize":100,"PageNumber":1})";
const char* kKeyPairDeploy = R"({"KeyPairs":{"KeyPair":[{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"}]},"TotalCount":1})";

using TestSupport::pollUntil;

void screenshot(QWidget* widget, const QString& name) {
    TestSupport::screenshot(widget, name);
}

// The page has loaded what it shows and has its secrets at hand.
bool settled(DeploymentEditorAliyunViewController* page) {
    return page->page()->progressCount() == 0 && page->page()->secretsReady();
}

class AliyunUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = TestSupport::startLoopbackEcs(ecs, kKeyId, kSecret); !why.empty())
            GTEST_SKIP() << why;
        SecretStore().store(Aliyun::AliyunSecrets::kind, kKeyId, kSecret);
        ecs->setAnswer("DescribeKeyPairs", Answer::json(kKeyPairDeploy));
        ecs->setAnswer("DescribeInstances", Answer::json(kTwoInstances));
        ecs->setAnswer("DescribeSecurityGroups", Answer::json(R"({"SecurityGroups":{"SecurityGroup":[{"SecurityGroupId":"sg-1","SecurityGroupName":"web"}]},"TotalCount":1})"));
        ecs->setAnswer("DescribeSecurityGroupAttribute", Answer::json(R"({"Permissions":{"Permission":[{"Direction":"ingress","SourceCidrIp":"0.0.0.0/0","PortRange":"22/22","IpProtocol":"tcp","Policy":"accept"}]}})"));
        ecs->setAnswer("DescribeVSwitches", Answer::json(R"({"VSwitches":{"VSwitch":[{"VSwitchId":"vsw-1","VpcId":"vpc-1","ZoneId":"cn-hangzhou-b","CidrBlock":"172.16.0.0/24"}]}})"));
        registerDeploymentStoryboards();
        registerAliyunStoryboards();
        TestSupport::ensureDeploymentSections();
    }
    void TearDown() override {
        TestSupport::closeEditorWindows();
        // Lets the closed windows go (deferred deletes), so no page of this
        // test lists anything during the next one.
        EXPECT_TRUE(pollUntil([] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<ProjectEditorWindowController*>(widget))
                    return false;
            return true;
        })) << "an editor window stayed";
        TestSupport::sendAcsTransportTo(nullptr);
        if (ecs)
            ecs->releaseHeld();
    }
    static ManagedObjectContext& context() { return CoreDataStack::shared().context(); }
    static TestSupport::TestHome& home() {
        static TestSupport::TestHome shared;
        static TestSupport::ScopedSetting backend("secrets.backend", "file");
        static TestSupport::ScopedSetting file("secrets.file.path", shared.path() + "/secrets.json");
        static TestSupport::ScopedSetting image("aliyun.image.cn-hangzhou", "m-prepared");
        return shared;
    }

    std::pair<ProjectEditorWindowController*, DeploymentEditorViewController*> open(const std::string& settings) {
        auto* deployment = DeploymentItem::create(context());
        deployment->setDeploymentName(std::string("Shop on ECS"));
        deployment->setDeploymentType(std::string("aliyun ecs"));
        deployment->setDeploymentData(settings);
        deployment->setModelIcon(std::string("aliyun"));
        SectionItem::deploymentsSection(context())->insertModelItem(deployment, 0);
        CoreDataStack::shared().saveContext();
        const TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, {900, 640});
        return {opened.window, opened.editor};
    }

    TestSupport::TestHome& homeFolder = home();
    std::unique_ptr<EcsTestServer> ecs;
    TestSupport::AlertRecorder alerts{kFirstButtonAnswer};
};

TEST_F(AliyunUiTest, PageFillsFromSettingsAndCloudAndOnlyTheUsersChangesMarkItUnsaved) {
    auto [window, editor] = open(R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"},)"
                                 R"("keypair":{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"}})");
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return page->instanceModel()->rowCount() == 2 && page->page()->progressCount() == 0; }));
    EXPECT_EQ(page->popupRegions()->count(), 13);
    EXPECT_EQ(page->popupRegions()->currentText(), QStringLiteral("cn-hangzhou"));
    EXPECT_EQ(page->popupAccessKeys()->currentText(), QStringLiteral("AKui1"));
    EXPECT_EQ(page->instanceModel()->index(0, 3).data().toString(), QStringLiteral("198.51.100.7"));
    EXPECT_FALSE(editor->isDirty());
    EXPECT_TRUE(page->progressIndicator()->isHidden());
    screenshot(window, "aliyun-page");

    // Ticking the first instance is a change of the user's.
    ASSERT_TRUE(page->instanceModel()->setData(page->instanceModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(editor->isDirty());
    EXPECT_EQ(page->instanceModel()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    ASSERT_TRUE(editor->saveChanges());
    DeploymentItem* item = editor->deploymentItem();
    const std::string stored = item->deploymentData().value_or("");
    EXPECT_NE(stored.find("\"ipAddress\":\"198.51.100.7\""), std::string::npos) << stored;
    EXPECT_EQ(stored.find(kSecret), std::string::npos) << stored;
    // The refresh after the save does not list again.
    const size_t listings = ecs->requests("DescribeInstances").size();
    pollUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(ecs->requests("DescribeInstances").size(), listings);

    // Release of a running instance is refused with the alert.
    page->instanceTableView()->selectRow(0);
    page->button("Release")->click();
    EXPECT_EQ(alerts.messages(), std::vector<std::string>{"Instance must be fully stopped before release"});
    EXPECT_EQ(ecs->requests("DeleteInstance").size(), 0u);
    // The refresh that followed ends before the test does.
    EXPECT_TRUE(pollUntil([&] { return page->page()->progressCount() == 0; }));
}

// A target whose instance the region no longer lists is a marked row that
// can be unticked, which removes it from what is saved.
TEST_F(AliyunUiTest, AnUnlistedTargetIsAMarkedRowThatCanBeUnticked) {
    auto [window, editor] = open(R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"},)"
                                 R"("deploymentItems":[{"instanceId":"i-gone","ipAddress":"198.51.100.9","securityGroupId":"sg-1"}]})");
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return page->instanceModel()->rowCount() == 3 && page->page()->progressCount() == 0; }));
    QAbstractItemModel* model = page->instanceModel();
    EXPECT_EQ(model->index(2, 1).data().toString(), QStringLiteral("i-gone"));
    EXPECT_EQ(model->index(2, 3).data().toString(), QStringLiteral("198.51.100.9"));
    EXPECT_EQ(model->index(2, 5).data().toString(), QStringLiteral("Not listed"));
    EXPECT_EQ(model->index(2, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(model->index(2, 1).data(Qt::ForegroundRole).isValid());
    EXPECT_FALSE(model->index(2, 1).data(Qt::ToolTipRole).toString().isEmpty());
    screenshot(window, "aliyun-unlisted-target");

    ASSERT_TRUE(model->setData(model->index(2, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_TRUE(editor->isDirty());
    ASSERT_TRUE(editor->saveChanges());
    EXPECT_EQ(editor->deploymentItem()->deploymentData().value_or("").find("i-gone"), std::string::npos);
}

// Keys of the deployment's settings that the page does not show (an owner
// id a run keeps, anything else stored) survive a save of the page's
// changes: those stored when the editor opened, and one a run writes while
// the page holds unsaved changes (which the window showing again keeps,
// without loading the page again, as the save after it does not either).
TEST_F(AliyunUiTest, StoredKeysThePageDoesNotShowSurviveASave) {
    auto [window, editor] = open(R"({"stack-owner":"owner-1","credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},)"
                                 R"("config":{"region":"cn-hangzhou"},"note":{"kept":true}})");
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return page->instanceModel()->rowCount() == 2 && page->page()->progressCount() == 0; }));
    ASSERT_TRUE(page->instanceModel()->setData(page->instanceModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    ASSERT_TRUE(editor->isDirty());
    // A run records something in the stored settings meanwhile, as runs do.
    DeploymentItem* item = editor->deploymentItem();
    DeploymentRecords::saveNow(
        DeploymentSnapshot::of(*item).uri,
        [](TarveloLib::JSONObject& info) {
            info.set(DeploymentRecords::serverFoldersKey, TarveloLib::JSONValue("recorded"));
        },
        "The server folders");
    // A load of the page would start at once (asking for the secrets):
    // nothing needs waiting for.
    window->hide();
    window->show();
    EXPECT_EQ(page->instanceModel()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(editor->isDirty());
    EXPECT_EQ(page->page()->progressCount(), 0) << "the window shown again loaded the page";

    ASSERT_TRUE(editor->saveChanges());
    const std::string stored = item->deploymentData().value_or("");
    for (const char* kept : {R"("stack-owner":"owner-1")", R"("note":{"kept":true})", R"("server-folders":"recorded")",
                             R"("instanceId":"i-1")"})
        EXPECT_NE(stored.find(kept), std::string::npos) << kept << " in " << stored;
    EXPECT_EQ(stored.rfind(R"({"stack-owner":"owner-1",)", 0), 0u) << "a stored key keeps its place: " << stored;
    EXPECT_FALSE(editor->isDirty());
    EXPECT_EQ(page->page()->progressCount(), 0) << "the refresh after the save loaded the page again";
}

// A region whose key-pair listing comes back empty: the key pair chosen in
// the old region is not stored by Ctrl+S; the page says so under the table.
TEST_F(AliyunUiTest, ARegionWithoutKeyPairsDropsTheOldRegionsKeyPairAndSaysSo) {
    auto [window, opened] = open(R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"},)"
                                 R"("keypair":{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"}})");
    DeploymentEditorViewController* editor = opened;
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return page->instanceModel()->rowCount() == 2 && page->page()->progressCount() == 0; }));
    EXPECT_EQ(page->popupKeyPairs()->currentText(), QStringLiteral("deploy"));
    ecs->setAnswer("DescribeKeyPairs", Answer::json(R"({"KeyPairs":{"KeyPair":[]},"TotalCount":0})"));
    QComboBox* regions = page->popupRegions();
    const int other = regions->findText(QStringLiteral("eu-central-1"));
    ASSERT_GE(other, 0);
    regions->setCurrentIndex(other);
    emit regions->activated(other);
    ASSERT_TRUE(pollUntil([&] { return page->page()->progressCount() == 0 && !page->statusLabel()->text().isEmpty(); }));
    EXPECT_EQ(page->popupKeyPairs()->count(), 0);
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("The key pair \"deploy\" is not among the key pairs of eu-central-1, "
                                                          "which has none: no key pair is chosen."));
    EXPECT_TRUE(editor->isDirty());
    screenshot(window, "aliyun-region-without-key-pairs");
    QTest::keySequence(window, QKeySequence::Save);
    ASSERT_TRUE(pollUntil([&] { return !editor->isDirty(); }));
    const std::string stored = editor->deploymentItem()->deploymentData().value_or("");
    EXPECT_NE(stored.find(R"("region":"eu-central-1")"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("\"deploy\""), std::string::npos) << stored;
}

// What follows from others' doing is no change of the user's: a late
// instance listing that refreshes a target's address and group, and older
// settings' secrets filed in the secret store (when the page opens, or
// after a save that still had to keep them) leave the window saved and are
// stored at once; while the user holds an edit the page keeps them, and
// the user's save writes both. Controls: a tick of the user's marks the
// window unsaved; a late key-pair listing that lacks the chosen key pair
// says which took its place and leaves the window unsaved, so the user
// decides.
TEST_F(AliyunUiTest, OnlyTheUsersChangesMarkThePageUnsaved) {
    const std::string target = R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"},)"
                               R"("deploymentItems":[{"instanceId":"i-1","ipAddress":"203.0.113.1","securityGroupId":"sg-old"}]})";
    const std::string legacy = R"({"credentials":[{"key":"AKui1","secret":"ui-secret"}],)"
                               R"("credential":{"key":"AKui1","secret":"ui-secret"},"config":{"region":"cn-hangzhou"}})";
    const std::string refreshed = R"("instanceId":"i-1","ipAddress":"198.51.100.7","securityGroupId":"sg-1")";
    struct Opened {
        ProjectEditorWindowController* window;
        DeploymentEditorViewController* editor;
        DeploymentEditorAliyunViewController* page;
        // The listings of instances and of key pairs made before it opened.
        size_t instanceListings;
        size_t keyPairListings;
    };
    auto stored = [](const Opened& opened) { return opened.editor->deploymentItem()->deploymentData().value_or(""); };
    auto releaseListing = [&](const Opened& opened) {
        ASSERT_TRUE(pollUntil([&] {
            return ecs->requests("DescribeInstances").size() == opened.instanceListings + 1 &&
                   opened.page->page()->secretsReady();
        }));
        EXPECT_FALSE(opened.editor->isDirty()) << "unsaved before the answer";
        ecs->releaseLate();
        ASSERT_TRUE(pollUntil([&] { return opened.page->page()->progressCount() == 0; })) << "the listing did not land";
    };
    auto tick = [](const Opened& opened, int row) {
        AliyunInstanceTableModel* model = opened.page->instanceModel();
        ASSERT_TRUE(model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole));
    };
    // How the window opens: the instance listing answers at once or is
    // held; the secret store refuses the first filing.
    enum class Opening { plain, lateListing, failingSecretStore };
    struct Row {
        const char* name;
        std::string settings;
        Opening opening;
        std::function<void(const Opened&)> act;
        bool unsaved;
        std::vector<std::string> storedHas;
        std::vector<std::string> storedLacks;
    };
    const std::vector<Row> rows = {
        {"a late listing refreshes a target", target, Opening::lateListing, [&](const Opened& opened) { releaseListing(opened); },
         false, {refreshed}, {"203.0.113.1", "sg-old"}},
        {"older settings' secrets filed on opening", legacy, Opening::plain,
         [&](const Opened& opened) {
             ASSERT_TRUE(pollUntil([&] {
                 return !opened.page->page()->profile()->hadStoredSecrets && settled(opened.page);
             })) << "the secrets were not filed";
         },
         false, {R"("credential":{"key":"AKui1"})"}, {kSecret}},
        {"older settings' secrets filed after a save that kept them", legacy, Opening::failingSecretStore,
         [&](const Opened& opened) {
             // The secret store refuses the filing on opening: the secrets
             // stay in the text, also through the user's save.
             ASSERT_TRUE(pollUntil([&] {
                 return !alerts.messages().empty() && settled(opened.page) &&
                        opened.page->instanceModel()->rowCount() == 2;
             }));
             EXPECT_NE(alerts.messages()[0].find("stay in the settings for now"), std::string::npos)
                 << alerts.messages()[0];
             alerts.clear();
             tick(opened, 0);
             ASSERT_TRUE(opened.editor->isDirty());
             ASSERT_TRUE(opened.editor->saveChanges());
             EXPECT_NE(stored(opened).find(kSecret), std::string::npos) << "filed only once the store confirmed";
             ASSERT_TRUE(pollUntil([&] { return !opened.page->page()->profile()->hadStoredSecrets; }))
                 << "the save's filing did not land";
         },
         false, {R"("credential":{"key":"AKui1"})", R"("instanceId":"i-1")"}, {kSecret}},
        {"a late listing while the user holds an edit (control)", target, Opening::lateListing,
         [&](const Opened& opened) {
             ASSERT_TRUE(pollUntil([&] {
                 return ecs->requests("DescribeInstances").size() == opened.instanceListings + 1;
             }));
             opened.editor->editDeploymentName();
             QTest::keyClick(opened.editor->deploymentNameLabel(), Qt::Key_End);
             QTest::keyClicks(opened.editor->deploymentNameLabel(), QStringLiteral(" 2"));
             QTest::keyClick(opened.editor->deploymentNameLabel(), Qt::Key_Return);
             ASSERT_TRUE(opened.editor->isDirty());
             ecs->releaseLate();
             ASSERT_TRUE(pollUntil([&] { return opened.page->page()->progressCount() == 0; }));
             EXPECT_TRUE(opened.editor->isDirty());
             EXPECT_NE(stored(opened).find("203.0.113.1"), std::string::npos) << "stored before the user's save";
             QTest::keySequence(opened.window, QKeySequence::Save);
             ASSERT_TRUE(pollUntil([&] { return !opened.editor->isDirty(); }));
             EXPECT_EQ(opened.editor->deploymentItem()->deploymentName().value_or(""), "Shop on ECS 2");
         },
         false, {refreshed}, {"203.0.113.1"}},
        {"a tick of the user's (control)",
         R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"}})",
         Opening::plain,
         [&](const Opened& opened) {
             ASSERT_TRUE(pollUntil([&] { return settled(opened.page) && opened.page->instanceModel()->rowCount() == 2; }));
             tick(opened, 1);
         },
         true, {}, {"i-2"}},
        {"a late key-pair listing replaces the chosen key pair (control)",
         R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"},)"
         R"("keypair":{"KeyPairName":"gone","KeyPairFingerPrint":"9f:9f"}})",
         Opening::plain,
         [&](const Opened& opened) {
             ASSERT_TRUE(pollUntil([&] { return settled(opened.page); }));
             // A key added in the Access Keys dialog lists the key pairs
             // again; the user saves before that answer lands.
             ecs->setAnswer("DescribeKeyPairs", Answer::late(Answer::json(kKeyPairDeploy)));
             opened.page->button("Access Keys…")->click();
             auto* keys = opened.page->findChild<AliyunAccessKeyManagerViewController*>();
             ASSERT_NE(keys, nullptr);
             keys->textId()->setText(QStringLiteral("AKnew2"));
             keys->textSecret()->setText(QStringLiteral("new-secret"));
             keys->addNewKey();
             keys->close();
             ASSERT_TRUE(pollUntil([&] {
                 return ecs->requests("DescribeKeyPairs").size() == opened.keyPairListings + 1 &&
                        opened.page->findChildren<AliyunAccessKeyManagerViewController*>().isEmpty();
             }));
             ASSERT_TRUE(opened.editor->isDirty());
             ASSERT_TRUE(opened.editor->saveChanges());
             ASSERT_FALSE(opened.editor->isDirty());
             ecs->releaseLate();
             ASSERT_TRUE(pollUntil([&] { return settled(opened.page) && !opened.page->statusLabel()->text().isEmpty(); }));
             EXPECT_EQ(opened.page->statusLabel()->text(),
                       QStringLiteral("The key pair \"gone\" is not among the key pairs of cn-hangzhou: \"deploy\" is "
                                      "chosen in its place."));
             EXPECT_EQ(opened.page->popupKeyPairs()->currentText(), QStringLiteral("deploy"));
         },
         true, {R"("KeyPairName":"gone")", R"({"key":"AKnew2"})"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ecs->setAnswer("DescribeInstances", row.opening == Opening::lateListing
                                                ? Answer::late(Answer::json(kTwoInstances))
                                                : Answer::json(kTwoInstances));
        ecs->setAnswer("DescribeKeyPairs", Answer::json(kKeyPairDeploy));
        const size_t instanceListings = ecs->requests("DescribeInstances").size();
        const size_t keyPairListings = ecs->requests("DescribeKeyPairs").size();
        alerts.clear();
        if (row.opening == Opening::failingSecretStore)
            SecretStore::failNextFileWriteForTesting();
        auto [window, editor] = open(row.settings);
        Opened opened{window, editor,
                      qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController()),
                      instanceListings, keyPairListings};
        ASSERT_NE(opened.page, nullptr);
        row.act(opened);
        // Whatever is still out lands before the window is judged.
        EXPECT_TRUE(pollUntil([&] { return settled(opened.page); }));
        EXPECT_EQ(editor->isDirty(), row.unsaved);
        EXPECT_EQ(window->isWindowModified(), row.unsaved);
        const std::string text = stored(opened);
        for (const std::string& part : row.storedHas)
            EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
        for (const std::string& part : row.storedLacks)
            EXPECT_EQ(text.find(part), std::string::npos) << part << " in " << text;
        EXPECT_TRUE(alerts.messages().empty()) << alerts.messages()[0];
        QPointer<ProjectEditorWindowController> closing(window);
        window->closeConfirmed();
        ASSERT_TRUE(pollUntil([&] { return !closing; }));
    }
}

TEST_F(AliyunUiTest, EachDialogOpensWindowModalWithThePageAsDelegate) {
    auto [window, editor] = open(R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"}})");
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return settled(page); }));

    // Access keys: the table masks the secret, the entry field hides it.
    page->button("Access Keys…")->click();
    auto* keys = page->findChild<AliyunAccessKeyManagerViewController*>();
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(keys->isVisible());
    EXPECT_EQ(keys->windowTitle(), QStringLiteral("Access Key Manager"));
    EXPECT_EQ(keys->textSecret()->echoMode(), QLineEdit::Password);
    ASSERT_EQ(keys->accessKeyTableView()->rowCount(), 1);
    EXPECT_EQ(keys->accessKeyTableView()->item(0, 1)->text(), QString(8, QChar(0x2022)));
    keys->textId()->setText("AKnew2");
    keys->textSecret()->setText("new-secret");
    keys->addNewKey();
    EXPECT_EQ(keys->accessKeyTableView()->rowCount(), 2);
    EXPECT_TRUE(keys->textSecret()->text().isEmpty());
    EXPECT_EQ(page->popupAccessKeys()->count(), 2);
    EXPECT_EQ(page->popupAccessKeys()->currentText(), QStringLiteral("AKui1"));
    EXPECT_TRUE(editor->isDirty());
    screenshot(keys, "aliyun-access-keys");
    keys->close();

    page->button("Key Pairs…")->click();
    auto* pairs = page->findChild<AliyunKeyPairManagerViewController*>();
    ASSERT_NE(pairs, nullptr);
    EXPECT_EQ(pairs->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(pairs->isVisible());
    EXPECT_EQ(pairs->windowTitle(), QStringLiteral("Key Pairs in cn-hangzhou"));
    EXPECT_EQ(pairs->newKeyName()->placeholderText(), QStringLiteral("a unique name in cn-hangzhou"));
    screenshot(pairs, "aliyun-key-pairs");
    pairs->close();

    page->button("New Instance…")->click();
    auto* create = page->findChild<AliyunNewInstanceViewController*>();
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(create->isVisible());
    ASSERT_TRUE(pollUntil([&] { return create->tableVSwitches()->rowCount() == 1; }));
    EXPECT_EQ(create->textBandwidthIn()->text(), QStringLiteral("1"));
    EXPECT_EQ(create->popupInstanceTypes()->count(), 8);
    EXPECT_EQ(create->textStatus()->toPlainText(), QStringLiteral("vswtiches loaded"));
    EXPECT_TRUE(create->buttonCreate()->isEnabled());
    screenshot(create, "aliyun-new-instance");
    const size_t listings = ecs->requests("DescribeInstances").size();
    create->performCancel();
    ASSERT_TRUE(pollUntil([&] { return ecs->requests("DescribeInstances").size() > listings; }));
    ASSERT_TRUE(pollUntil([&] { return page->page()->progressCount() == 0; }));

    page->button("Security Groups…")->click();
    auto* groups = page->findChild<AliyunSecurityGroupsViewController*>();
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(groups->isVisible());
    ASSERT_TRUE(pollUntil([&] { return groups->tableRules()->rowCount() == 1; }));
    EXPECT_EQ(groups->popupSecurityGroups()->currentText(), QStringLiteral("web"));
    EXPECT_EQ(groups->tableRules()->item(0, 3)->text(), QStringLiteral("Inbound"));
    groups->slidePriority()->setValue(40);
    EXPECT_EQ(groups->textPriority()->text(), QStringLiteral("40"));
    screenshot(groups, "aliyun-security-groups");

    // No button of the dialog is silent: a missing name, a refused change.
    auto groupButton = [&](const QString& title) -> QPushButton* {
        for (QPushButton* button : groups->findChildren<QPushButton*>())
            if (button->text() == title)
                return button;
        return nullptr;
    };
    QLineEdit* newName = nullptr;
    for (QLineEdit* field : groups->findChildren<QLineEdit*>())
        if (field->placeholderText() == QStringLiteral("new group name"))
            newName = field;
    ASSERT_NE(newName, nullptr);
    alerts.clear();
    groupButton(QStringLiteral("Create Group"))->click();
    EXPECT_EQ(alerts.messages(), std::vector<std::string>{"Type a name for the new security group first."});
    alerts.clear();
    newName->setText(QStringLiteral("web"));
    groupButton(QStringLiteral("Create Group"))->click();
    EXPECT_EQ(alerts.messages(), std::vector<std::string>{"A security group named \"web\" exists already."});
    alerts.clear();
    ecs->setAnswer("CreateSecurityGroup",
                   EcsTestServer::Answer::error(403, "Forbidden.RAM", "User not authorized to operate on the specified resource."));
    newName->setText(QStringLiteral("db"));
    groupButton(QStringLiteral("Create Group"))->click();
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
    EXPECT_EQ(alerts.messages()[0].rfind("Creating the security group \"db\" was refused: ", 0), 0u)
        << alerts.messages()[0];
    EXPECT_NE(alerts.messages()[0].find("not authorized"), std::string::npos) << alerts.messages()[0];
    ASSERT_TRUE(pollUntil([&] { return page->page()->progressCount() == 0 && groups->tableRules()->rowCount() == 1; }));
    groups->close();
    EXPECT_TRUE(pollUntil([&] { return page->page()->progressCount() == 0; }));
}

// The rules shown are those of the group chosen in the Security Groups
// dialog: the answer for a group the user left while it was out (held by the
// server, then ended unanswered) neither replaces them nor speaks of its
// failure.
TEST_F(AliyunUiTest, TheRulesOfAGroupLeftWhileTheyWereListedAreNotShown) {
    ecs->setAnswer("DescribeSecurityGroups",
                   Answer::json(R"({"SecurityGroups":{"SecurityGroup":[{"SecurityGroupId":"sg-1","SecurityGroupName":"web"},)"
                                R"({"SecurityGroupId":"sg-2","SecurityGroupName":"db"}]},"TotalCount":2})"));
    ecs->setAnswer("DescribeSecurityGroupAttribute", Answer::hold());
    auto [window, editor] = open(R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"}})");
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return settled(page); }));
    page->button("Security Groups…")->click();
    auto* groups = page->findChild<AliyunSecurityGroupsViewController*>();
    ASSERT_NE(groups, nullptr);
    ASSERT_TRUE(pollUntil([&] {
        return groups->popupSecurityGroups()->count() == 2 && ecs->requests("DescribeSecurityGroupAttribute").size() == 1;
    }));
    EXPECT_EQ(groups->popupSecurityGroups()->currentText(), QStringLiteral("web"));

    // The user turns to "db", whose rules come at once.
    ecs->setAnswer("DescribeSecurityGroupAttribute",
                   Answer::json(R"({"Permissions":{"Permission":[)"
                                R"({"Direction":"ingress","SourceCidrIp":"10.0.0.0/8","PortRange":"3306/3306","IpProtocol":"tcp","Policy":"accept"},)"
                                R"({"Direction":"egress","DestCidrIp":"0.0.0.0/0","PortRange":"-1/-1","IpProtocol":"all","Policy":"accept"}]}})"));
    groups->popupSecurityGroups()->setCurrentIndex(1);
    emit groups->popupSecurityGroups()->activated(1);
    ASSERT_TRUE(pollUntil([&] { return groups->tableRules()->rowCount() == 2; }));

    // The answer for "web" ends now, unanswered.
    alerts.clear();
    ecs->releaseHeld();
    ASSERT_TRUE(pollUntil([&] { return groups->controller()->progressCount() == 0; }));
    pollUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(groups->popupSecurityGroups()->currentText(), QStringLiteral("db"));
    EXPECT_EQ(groups->tableRules()->rowCount(), 2);
    EXPECT_TRUE(alerts.messages().empty()) << alerts.messages().front();
    groups->close();
    EXPECT_TRUE(pollUntil([&] { return page->page()->progressCount() == 0; }));
}

// A dialog closed with an entry typed and not added asks, as the editors ask
// about unsaved changes: "Add" adds it, "Discard" closes without it,
// "Cancel" keeps the dialog and the text. With nothing typed it closes at
// once, and the New Instance dialog's own Cancel button is an answer itself.
TEST_F(AliyunUiTest, ClosingWithATypedEntryAsksAndEachAnswerDoesWhatItSays) {
    auto [window, editor] = open(R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"}})");
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return settled(page); }));
    auto typeInto = [](QLineEdit* field, const QString& text) {
        field->setFocus();
        QTest::keyClicks(field, text);
    };
    auto pressButton = [](QWidget* dialog, const QString& title) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == title)
                return button->click();
        ADD_FAILURE() << "no button " << title.toStdString();
    };
    auto placeholderField = [](QWidget* dialog, const QString& placeholder) -> QLineEdit* {
        for (QLineEdit* field : dialog->findChildren<QLineEdit*>())
            if (field->placeholderText() == placeholder)
                return field;
        return nullptr;
    };
    enum class Close { done, escape, cancelButton };
    struct Row {
        const char* name;
        const char* button;  // the page's button that opens the dialog
        // Types the entry (nothing for none); answers the field that keeps it.
        std::function<QLineEdit*(TypedEntryDialog*)> type;
        Close close;
        QString question;  // "" : no question, the dialog closes at once
        QString addTitle;
        // How many of the adding requests were made (or entries listed).
        std::function<size_t()> adds;
        bool addCloses;  // "Add" closes the dialog when the entry is added at once
    };
    const std::vector<Row> rows = {
        {"access key id and secret, Done", "Access Keys…",
         [&](TypedEntryDialog* dialog) {
             auto* keys = qobject_cast<AliyunAccessKeyManagerViewController*>(dialog);
             typeInto(keys->textId(), QStringLiteral("AKtyped%1").arg(page->popupAccessKeys()->count()));
             typeInto(keys->textSecret(), QStringLiteral("typed-secret"));
             return keys->textId();
         },
         Close::done, QStringLiteral("Do you want to add the access key you typed?"), QStringLiteral("Add"),
         [&] { return static_cast<size_t>(page->popupAccessKeys()->count()); }, true},
        {"access keys, nothing typed, Escape", "Access Keys…", nullptr, Close::escape, QString(), QString(),
         [&] { return static_cast<size_t>(page->popupAccessKeys()->count()); }, true},
        {"key pair name, Done", "Key Pairs…",
         [&](TypedEntryDialog* dialog) {
             auto* pairs = qobject_cast<AliyunKeyPairManagerViewController*>(dialog);
             typeInto(pairs->newKeyName(), QStringLiteral("typed-pair"));
             return pairs->newKeyName();
         },
         Close::done, QStringLiteral("Do you want to create the key pair you typed?"), QStringLiteral("Create"),
         [&] { return ecs->requests("CreateKeyPair").size(); }, false},
        {"new security group, Done", "Security Groups…",
         [&](TypedEntryDialog* dialog) {
             QLineEdit* name = placeholderField(dialog, QStringLiteral("new group name"));
             typeInto(name, QStringLiteral("typed-group"));
             typeInto(placeholderField(dialog, QStringLiteral("description")), QStringLiteral("typed description"));
             return name;
         },
         Close::done, QStringLiteral("Do you want to add the security group you typed?"), QStringLiteral("Add"),
         [&] { return ecs->requests("CreateSecurityGroup").size(); }, false},
        {"rule address block and ports, Escape", "Security Groups…",
         [&](TypedEntryDialog* dialog) {
             auto* groups = qobject_cast<AliyunSecurityGroupsViewController*>(dialog);
             EXPECT_TRUE(pollUntil([&] { return groups->tableRules()->rowCount() == 1; }));
             typeInto(groups->textIP(), QStringLiteral("10.0.0.0/8"));
             typeInto(groups->textPortRange(), QStringLiteral("443/443"));
             return groups->textPortRange();
         },
         Close::escape, QStringLiteral("Do you want to add the rule you typed?"), QStringLiteral("Add"),
         [&] { return ecs->requests("AuthorizeSecurityGroup").size(); }, false},
        {"new instance name, Escape", "New Instance…",
         [&](TypedEntryDialog* dialog) {
             auto* create = qobject_cast<AliyunNewInstanceViewController*>(dialog);
             EXPECT_TRUE(pollUntil([&] { return create->tableVSwitches()->rowCount() == 1; }));
             create->tableVSwitches()->selectRow(0);
             typeInto(create->textInstanceName(), QStringLiteral("typed-vm"));
             return create->textInstanceName();
         },
         Close::escape, QStringLiteral("Do you want to create the instance you typed?"), QStringLiteral("Create"),
         [&] { return ecs->requests("CreateSecurityGroup").size(); }, false},
        {"new instance name, its Cancel button", "New Instance…",
         [&](TypedEntryDialog* dialog) {
             auto* create = qobject_cast<AliyunNewInstanceViewController*>(dialog);
             typeInto(create->textInstanceName(), QStringLiteral("typed-vm"));
             return create->textInstanceName();
         },
         Close::cancelButton, QString(), QString(), [&] { return ecs->requests("CreateSecurityGroup").size(); },
         true},
    };
    auto openDialog = [&](const char* button) -> TypedEntryDialog* {
        page->button(button)->click();
        for (TypedEntryDialog* dialog : page->findChildren<TypedEntryDialog*>())
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    };
    auto settle = [&] {
        EXPECT_TRUE(pollUntil([&] { return page->page()->progressCount() == 0; }));
        for (TypedEntryDialog* dialog : page->findChildren<TypedEntryDialog*>())
            if (dialog->isVisible()) {
                EXPECT_TRUE(pollUntil([&] { return !dialog->isWorking(); }));
                dialog->closeWithoutAsking(QDialog::Rejected);
            }
        // The closed dialogs go (deferred deletes) before the next opens.
        pollUntil([&] { return page->findChildren<TypedEntryDialog*>().isEmpty(); });
    };
    const std::vector<std::pair<const char*, int>> answers = {
        {"Cancel", kFirstButtonAnswer + 1}, {"Discard", kFirstButtonAnswer + 2}, {"Add", kFirstButtonAnswer}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& [answerName, answer] : answers) {
            SCOPED_TRACE(answerName);
            if (row.question.isEmpty() && answer != kFirstButtonAnswer + 1)
                continue;  // no question: one pass
            TypedEntryDialog* dialog = openDialog(row.button);
            ASSERT_NE(dialog, nullptr);
            QPointer<TypedEntryDialog> guard(dialog);
            QLineEdit* kept = row.type ? row.type(dialog) : nullptr;
            const QString typed = kept ? kept->text() : QString();
            if (row.addTitle == QStringLiteral("Create") && row.button == std::string("Key Pairs…") && answer == kFirstButtonAnswer + 1)
                screenshot(dialog, "aliyun-key-pairs-typed");
            const size_t addsBefore = row.adds();
            alerts.clear();
            alerts.setAnswer(answer);
            if (row.close == Close::escape)
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                pressButton(dialog, row.close == Close::done ? QStringLiteral("Done") : QStringLiteral("Cancel"));
            if (row.question.isEmpty()) {
                EXPECT_TRUE(pollUntil([&] { return !guard || !guard->isVisible(); })) << "it did not close";
                EXPECT_TRUE(alerts.requests().empty()) << alerts.messages()[0];
                EXPECT_EQ(row.adds(), addsBefore);
                settle();
                continue;
            }
            ASSERT_TRUE(pollUntil([&] { return !alerts.requests().empty(); })) << "closed without a word";
            const AlertRequest asked = alerts.requests()[0];
            EXPECT_EQ(asked.message, row.question);
            EXPECT_EQ(asked.informativeText, QStringLiteral("If you don't, what you typed will be lost."));
            EXPECT_EQ(asked.buttons, (QStringList{row.addTitle, QStringLiteral("Cancel"), QStringLiteral("Discard")}));
            EXPECT_TRUE(asked.sheet);
            EXPECT_EQ(asked.window, dialog);
            alerts.setAnswer(kFirstButtonAnswer);  // whatever the add itself asks or says
            pollUntil([&] { return !guard || !guard->isAskingAboutTypedEntry(); });
            if (answer == kFirstButtonAnswer + 1) {
                ASSERT_TRUE(guard);
                EXPECT_TRUE(guard->isVisible());
                EXPECT_EQ(kept->text(), typed);
                EXPECT_EQ(row.adds(), addsBefore);
            } else if (answer == kFirstButtonAnswer + 2) {
                EXPECT_TRUE(pollUntil([&] { return !guard || !guard->isVisible(); }));
                EXPECT_EQ(row.adds(), addsBefore);
            } else {
                EXPECT_TRUE(pollUntil([&] { return row.adds() > addsBefore; })) << "nothing added";
                if (row.addCloses) {
                    EXPECT_TRUE(pollUntil([&] { return !guard || !guard->isVisible(); }));
                }
            }
            settle();
        }
    }
}

// Without a network: the Key Pairs dialog says why its list is empty, and
// after a Create that failed the name is still an entry the window's close
// button asks about.
TEST_F(AliyunUiTest, KeyPairsWithoutANetworkSayWhyAndKeepTheTypedName) {
    auto [window, editor] = open(R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"}})");
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return settled(page); }));
    // The network goes (the real addresses, which the private namespace
    // cannot reach); the region chosen: its key pairs are listed, and that fails.
    TestSupport::sendAcsTransportTo(nullptr);
    page->page()->updateByRegionWithRegionId("cn-beijing");
    ASSERT_TRUE(pollUntil([&] { return page->page()->progressCount() == 0; }));
    page->button("Key Pairs…")->click();
    QPointer<AliyunKeyPairManagerViewController> pairs = page->findChild<AliyunKeyPairManagerViewController*>();
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->keyListTableView()->rowCount(), 0);
    EXPECT_TRUE(pairs->listNote()->isVisible());
    EXPECT_TRUE(pairs->listNote()->text().startsWith(
        QStringLiteral("No key pairs are shown: the key pairs of cn-beijing could not be listed. ")))
        << pairs->listNote()->text().toStdString();

    pairs->newKeyName()->setFocus();
    QTest::keyClicks(pairs->newKeyName(), QStringLiteral("offline-pair"));
    alerts.clear();
    pairs->addNewKey();
    ASSERT_TRUE(pollUntil([&] { return !pairs->isWorking() && !alerts.requests().empty(); }));
    EXPECT_TRUE(alerts.messages()[0].rfind("The key pair could not be created: ", 0) == 0) << alerts.messages()[0];
    EXPECT_EQ(pairs->newKeyName()->text(), QStringLiteral("offline-pair"));
    screenshot(pairs, "aliyun-key-pairs-offline");

    for (const auto& [answerName, answer] : std::vector<std::pair<const char*, int>>{
             {"Cancel", kFirstButtonAnswer + 1}, {"Discard", kFirstButtonAnswer + 2}}) {
        SCOPED_TRACE(answerName);
        alerts.clear();
        alerts.setAnswer(answer);
        pairs->close();  // the window's close button
        ASSERT_TRUE(pollUntil([&] { return !alerts.requests().empty(); })) << "closed without a word";
        EXPECT_EQ(alerts.requests()[0].message, QStringLiteral("Do you want to create the key pair you typed?"));
        if (answer == kFirstButtonAnswer + 1) {
            pollUntil([&] { return !pairs || !pairs->isAskingAboutTypedEntry(); });
            ASSERT_TRUE(pairs && pairs->isVisible());
            EXPECT_EQ(pairs->newKeyName()->text(), QStringLiteral("offline-pair"));
        } else {
            EXPECT_TRUE(pollUntil([&] { return !pairs || !pairs->isVisible(); }));
        }
    }
}

// Without an access key or a region no button is silent: each says in the
// pane what to choose first, and no dialog opens only to close again.
TEST_F(AliyunUiTest, ButtonsSayWhatToChooseFirst) {
    struct Row {
        const char* name;
        const char* settings;
        std::string message;
    };
    const std::string chooseKey =
        "Choose an access key first: add one with \"Access Keys\u2026\" and pick it in the \"Access key\" pop-up.";
    const std::string chooseRegion = "Choose a region first, in the \"Region\" pop-up.";
    const std::vector<Row> rows = {
        {"no access key", "{}", chooseKey},
        {"no region", R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"}})", chooseRegion},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto [window, editor] = open(row.settings);
        auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(pollUntil([&] { return settled(page); }));
        for (const char* title : {"Refresh", "New Instance\u2026", "Key Pairs\u2026", "Security Groups\u2026",
                                  "Attach Key Pair", "Allocate IP", "Start", "Stop", "Release"}) {
            SCOPED_TRACE(title);
            alerts.clear();
            ASSERT_NE(page->button(QString::fromUtf8(title)), nullptr);
            page->button(QString::fromUtf8(title))->click();
            EXPECT_EQ(alerts.messages(), std::vector<std::string>{row.message});
            EXPECT_EQ(page->findChild<QDialog*>(), nullptr);
        }
        EXPECT_EQ(page->performSegue("no.such.segue"), nullptr);
        window->close();
    }
    for (const EcsTestServer::Request& request : ecs->requests())
        ADD_FAILURE() << "request sent: " << request.target;
}

} // namespace

namespace {

// With a key and a region, the instance buttons name the missing choice:
// an instance in the table (and, to attach one, a key pair).
TEST_F(AliyunUiTest, InstanceButtonsSayWhatToChooseFirst) {
    auto [window, editor] = open(R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"}})");
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return settled(page); }));
    page->instanceTableView()->clearSelection();
    const size_t requestsBefore = ecs->requests().size();
    for (const char* title : {"Attach Key Pair", "Allocate IP", "Start", "Stop", "Release"}) {
        SCOPED_TRACE(title);
        alerts.clear();
        page->button(QString::fromUtf8(title))->click();
        EXPECT_EQ(alerts.messages(), std::vector<std::string>{"Choose an instance in the table first."});
    }
    EXPECT_EQ(ecs->requests().size(), requestsBefore);
    // The running instance: Start says so, Stop and Release ask first, with
    // Cancel for Return.
    page->instanceTableView()->selectRow(0);
    alerts.clear();
    page->button(QStringLiteral("Start"))->click();
    EXPECT_EQ(alerts.messages(), std::vector<std::string>{"Instance web is Running already."});
    alerts.clear();
    alerts.setAnswer(kFirstButtonAnswer + 1);  // Cancel
    page->button(QStringLiteral("Stop"))->click();
    ASSERT_EQ(alerts.requests().size(), 1u);
    EXPECT_TRUE(alerts.requests()[0].destructive);
    EXPECT_EQ(ecs->requests().size(), requestsBefore);
}

// Return in every dialog of the page with a destructive button: it runs
// the action the typed values are for, never Delete; the deletions ask
// first with "Cancel" as the default.
TEST_F(AliyunUiTest, ReturnNeverDeletes) {
    auto [window, editor] = open(R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"}})");
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return settled(page); }));
    auto clickRow = [](QTableWidget* table, int row) {
        ASSERT_NE(table->item(row, 0), nullptr);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(row, 0)).center());
    };
    auto typeAndReturn = [](QLineEdit* field, const QString& text) {
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    };

    // Security groups: Return on the selected rule deletes nothing; Delete
    // Rule asks, with "Cancel" for Return.
    page->button("Security Groups…")->click();
    auto* groups = page->findChild<AliyunSecurityGroupsViewController*>();
    ASSERT_NE(groups, nullptr);
    ASSERT_TRUE(pollUntil([&] { return groups->tableRules()->rowCount() == 1; }));
    clickRow(groups->tableRules(), 0);
    alerts.clear();
    QTest::keyClick(groups->tableRules(), Qt::Key_Return);
    EXPECT_TRUE(alerts.messages().empty());
    for (QPushButton* button : groups->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Delete Rule")) {
            alerts.setAnswer(kFirstButtonAnswer + 1);
            button->click();
        }
    ASSERT_EQ(alerts.requests().size(), 1u);
    EXPECT_EQ(alerts.requests()[0].message, QStringLiteral("Delete Rule?"));
    EXPECT_TRUE(alerts.requests()[0].destructive);
    EXPECT_TRUE(ecs->requests("RevokeSecurityGroup").empty());
    groups->close();
    ASSERT_TRUE(pollUntil([&] { return page->page()->progressCount() == 0; }));

    // Access keys: a new secret for the selected key replaces it; an id and
    // secret typed with no row selected are added.
    page->button("Access Keys…")->click();
    auto* keys = page->findChild<AliyunAccessKeyManagerViewController*>();
    ASSERT_NE(keys, nullptr);
    clickRow(keys->accessKeyTableView(), 0);
    ASSERT_EQ(keys->textId()->text(), QStringLiteral("AKui1"));
    typeAndReturn(keys->textSecret(), QStringLiteral("typed-secret"));
    ASSERT_EQ(keys->accessKeyTableView()->rowCount(), 1) << "Return deleted the selected key";
    EXPECT_EQ(keys->accessKeyTableView()->item(0, 0)->text(), QStringLiteral("AKui1"));
    EXPECT_TRUE(keys->textSecret()->text().isEmpty()) << "the typed secret was not taken";
    keys->accessKeyTableView()->clearSelection();
    keys->textId()->setText(QStringLiteral("AKtyped2"));
    typeAndReturn(keys->textSecret(), QStringLiteral("second-secret"));
    EXPECT_EQ(keys->accessKeyTableView()->rowCount(), 2) << "the typed key was thrown away";
    // The table itself: Return with a row selected deletes nothing either.
    clickRow(keys->accessKeyTableView(), 0);
    QTest::keyClick(keys->accessKeyTableView(), Qt::Key_Return);
    EXPECT_EQ(keys->accessKeyTableView()->rowCount(), 2);
    keys->close();
}

} // namespace

namespace {

// The answer the loopback server gives to a CreateKeyPair of `name`.
Answer createdKeyPair(const std::string& name, bool late) {
    Answer made = Answer::json(R"({"KeyPairName":")" + name + R"(","KeyPairFingerPrint":"f0:0d",)"
                               R"("PrivateKeyBody":"-----BEGIN RSA PRIVATE KEY-----\nK\n"})");
    return late ? Answer::late(made) : made;
}

QPushButton* dialogButton(QWidget* dialog, const QString& title) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == title)
            return button;
    ADD_FAILURE() << "no button " << title.toStdString();
    return nullptr;
}

const char* kRegionSettings =
    R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"},)"
    R"("keypair":{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"}})";

} // namespace

namespace {

// A key pair's private key is given by the cloud once. A create whose answer
// lands after the Key Pairs dialog closed (Done, Escape) is taken all the
// same: the key is saved as when the dialog stays, the key pair joins the
// page's list (chosen there only when the user chose no other meanwhile,
// listed only while the page still shows the settings it was sent from, in
// their region) and an alert says where the key is. The editor window closing is the
// next test.
TEST_F(AliyunUiTest, AKeyPairCreatedAfterItsDialogClosedKeepsItsPrivateKey) {
    ecs->setAnswer("DescribeKeyPairs",
                   Answer::json(R"({"KeyPairs":{"KeyPair":[{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"},)"
                                R"({"KeyPairName":"spare","KeyPairFingerPrint":"3c:4d"}]},"TotalCount":2})"));
    auto [window, editor] = open(kRegionSettings);
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return settled(page); }));
    page->page()->updateCredentials();  // lists the region's key pairs
    ASSERT_TRUE(pollUntil([&] { return settled(page) && page->popupKeyPairs()->count() == 2; }))
        << page->popupKeyPairs()->count() << " key pairs listed";
    enum class Closing { none, done, escape };
    struct Row {
        const char* name;
        const char* keyPair;
        bool late;
        Closing closing;
        const char* chosenMeanwhile;  // in the page's pop-up, while the answer is out; "" for none
        bool revertMeanwhile;         // the editor reverted after that choice
        bool relistMeanwhile;         // the page's key pairs listed again (the same ones)
        const char* regionMeanwhile;  // the page's region changed to it (without key pairs); "" for none
        const char* shownAfter;       // the page's key pair once the answer landed; "" for none
        const char* told;             // in the alert once the dialog has gone
        bool taken;                   // listed in the page
    };
    const std::vector<Row> rows = {
        {"nothing out (control)", "made-at-once", false, Closing::none, "", false, false, "", "made-at-once", "", true},
        {"answer lands while the dialog is open", "made-open", true, Closing::none, "", false, false, "", "made-open", "",
         true},
        {"Done before the answer", "made-after-done", true, Closing::done, "", false, false, "", "made-after-done",
         "is the deployment's key pair now", true},
        {"Escape before the answer", "made-after-escape", true, Closing::escape, "", false, false, "", "made-after-escape",
         "is the deployment's key pair now", true},
        {"Done, then another key pair chosen", "made-unchosen", true, Closing::done, "spare", false, false, "", "spare",
         "stays the deployment's key pair", true},
        {"Done, then the key pairs listed again", "made-relisted", true, Closing::done, "", false, true, "",
         "made-relisted", "is the deployment's key pair now", true},
        {"Done, then the deployment reverted", "made-reverted", true, Closing::done, "spare", true, false, "", "deploy",
         "The deployment does not use it yet", false},
        // (Last: the page stays in the other region.)
        {"Done, then another region chosen", "made-elsewhere", true, Closing::done, "", false, false, "eu-central-1", "",
         "The deployment is in eu-central-1 now: the key pair is listed in its \"Key pair\" pop-up only in "
         "cn-hangzhou.",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ecs->setAnswer("CreateKeyPair", createdKeyPair(row.keyPair, row.late));
        page->button("Key Pairs…")->click();
        QPointer<AliyunKeyPairManagerViewController> pairs = page->findChild<AliyunKeyPairManagerViewController*>();
        ASSERT_TRUE(pairs);
        pairs->newKeyName()->setFocus();
        QTest::keyClicks(pairs->newKeyName(), QString::fromUtf8(row.keyPair));
        const size_t creates = ecs->requests("CreateKeyPair").size();
        alerts.clear();
        dialogButton(pairs, QStringLiteral("Create"))->click();
        ASSERT_TRUE(pollUntil([&] { return ecs->requests("CreateKeyPair").size() == creates + 1; }));
        if (row.closing == Closing::done)
            dialogButton(pairs, QStringLiteral("Done"))->click();
        else if (row.closing == Closing::escape)
            QTest::keyClick(pairs, Qt::Key_Escape);
        if (row.closing != Closing::none) {
            ASSERT_TRUE(pollUntil([&] { return !pairs || !pairs->isVisible(); })) << "the dialog stayed";
            EXPECT_TRUE(alerts.requests().empty()) << "closing asked: " << alerts.messages()[0];
        }
        if (*row.chosenMeanwhile) {
            const int index = page->popupKeyPairs()->findText(QString::fromUtf8(row.chosenMeanwhile));
            ASSERT_GE(index, 0);
            page->popupKeyPairs()->setCurrentIndex(index);
            emit page->popupKeyPairs()->activated(index);
        }
        if (row.revertMeanwhile) {
            ASSERT_TRUE(editor->isDirty());
            editor->revertDocumentToSaved();
            ASSERT_TRUE(pollUntil([&] {
                return settled(page) && page->popupKeyPairs()->currentText() == QStringLiteral("deploy");
            }));
            ASSERT_FALSE(editor->isDirty());
        }
        if (row.relistMeanwhile) {
            const size_t listings = ecs->requests("DescribeKeyPairs").size();
            page->page()->updateCredentials();
            ASSERT_TRUE(pollUntil([&] {
                return ecs->requests("DescribeKeyPairs").size() == listings + 1 && settled(page);
            }));
        }
        if (*row.regionMeanwhile) {
            ecs->setAnswer("DescribeKeyPairs", Answer::json(R"({"KeyPairs":{"KeyPair":[]},"TotalCount":0})"));
            const int index = page->popupRegions()->findText(QString::fromUtf8(row.regionMeanwhile));
            ASSERT_GE(index, 0);
            page->popupRegions()->setCurrentIndex(index);
            emit page->popupRegions()->activated(index);
            ASSERT_TRUE(pollUntil([&] { return settled(page) && page->popupKeyPairs()->count() == 0; }));
        }
        ecs->releaseLate();
        const std::string pem = homeFolder.path() + "/.ssh/" + row.keyPair + ".f0:0d.pem";
        if (!pollUntil([&] {
                return (row.closing == Closing::none ? page->popupKeyPairs()->findText(QString::fromUtf8(row.keyPair)) >= 0
                                                     : !alerts.messages().empty()) &&
                       (!pairs || pairs->controller()->progressCount() == 0);
            }, std::chrono::seconds(10))) {
            ADD_FAILURE() << "the answer was not taken; the private key file is "
                          << (::access(pem.c_str(), F_OK) == 0 ? "there" : "missing") << "; said: "
                          << (alerts.messages().empty() ? std::string("nothing") : alerts.messages()[0]);
            if (pairs)
                pairs->closeWithoutAsking(QDialog::Rejected);
            continue;
        }
        EXPECT_EQ(TestSupport::readFile(pem), "-----BEGIN RSA PRIVATE KEY-----\nK\n");
        EXPECT_EQ(page->popupKeyPairs()->currentText().toStdString(), row.shownAfter);
        EXPECT_EQ(page->page()->profile()->keypair ? page->page()->profile()->keypair->name : "", row.shownAfter);
        // Unsaved by the key pair taken or by the user's own change; a revert
        // stays a revert.
        EXPECT_EQ(editor->isDirty(), !row.revertMeanwhile);
        if (row.closing == Closing::none) {
            EXPECT_TRUE(alerts.messages().empty()) << alerts.messages()[0];
            ASSERT_TRUE(pairs);
            EXPECT_TRUE(pairs->isVisible());
            EXPECT_TRUE(pairs->newKeyName()->text().isEmpty());
            pairs->close();
        } else {
            ASSERT_EQ(alerts.messages().size(), 1u);
            const std::string told = alerts.messages()[0];
            EXPECT_EQ(told.rfind("The key pair \"" + std::string(row.keyPair) +
                                     "\" was created in cn-hangzhou after the Key Pairs dialog closed. Its private "
                                     "key is saved as " + pem + ".",
                                 0),
                      0u)
                << told;
            EXPECT_NE(told.find(row.told), std::string::npos) << told;
            EXPECT_EQ(page->popupKeyPairs()->findText(QString::fromUtf8(row.keyPair)) >= 0, row.taken);
        }
        ASSERT_TRUE(pollUntil([&] { return page->findChildren<AliyunKeyPairManagerViewController*>().isEmpty(); }));
    }
}

// The editor window closes while a create is out: the private key is still
// saved, and the alert says the deployment did not take the key pair.
TEST_F(AliyunUiTest, AKeyPairCreatedAfterItsEditorClosedKeepsItsPrivateKey) {
    auto [window, editor] = open(kRegionSettings);
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return settled(page); }));
    ecs->setAnswer("CreateKeyPair", createdKeyPair("made-after-close", true));
    page->button("Key Pairs…")->click();
    auto* pairs = page->findChild<AliyunKeyPairManagerViewController*>();
    ASSERT_NE(pairs, nullptr);
    pairs->newKeyName()->setText(QStringLiteral("made-after-close"));
    pairs->addNewKey();
    ASSERT_TRUE(pollUntil([&] { return ecs->requests("CreateKeyPair").size() == 1; }));
    QPointer<ProjectEditorWindowController> closing(window);
    window->closeConfirmed();
    ASSERT_TRUE(pollUntil([&] { return !closing; })) << "the editor window stayed";
    alerts.clear();
    ecs->releaseLate();
    const std::string pem = homeFolder.path() + "/.ssh/made-after-close.f0:0d.pem";
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }, std::chrono::seconds(10)))
        << "nothing was said; the private key file is " << (::access(pem.c_str(), F_OK) == 0 ? "there" : "missing");
    EXPECT_EQ(TestSupport::readFile(pem), "-----BEGIN RSA PRIVATE KEY-----\nK\n");
    ASSERT_EQ(alerts.messages().size(), 1u);
    EXPECT_EQ(alerts.messages()[0],
              "The key pair \"made-after-close\" was created in cn-hangzhou after the deployment's window closed. Its "
              "private key is saved as " + pem + ". The deployment does not use it yet: choose it in the "
              "deployment's \"Key pair\" pop-up.");
}

// The same with ~/.ssh a file: the key is saved where the user chooses, and
// since no deployment's settings can record that file any more, the alert
// says where the deployment looks for the key.
TEST_F(AliyunUiTest, AKeyPairSavedElsewhereAfterItsEditorClosedSaysWhereTheDeploymentLooks) {
    auto [window, editor] = open(kRegionSettings);
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return settled(page); }));
    ecs->setAnswer("CreateKeyPair", createdKeyPair("made-closed-elsewhere", true));
    page->button("Key Pairs…")->click();
    auto* pairs = page->findChild<AliyunKeyPairManagerViewController*>();
    ASSERT_NE(pairs, nullptr);
    pairs->newKeyName()->setText(QStringLiteral("made-closed-elsewhere"));
    pairs->addNewKey();
    ASSERT_TRUE(pollUntil([&] { return ecs->requests("CreateKeyPair").size() == 1; }));
    QPointer<ProjectEditorWindowController> closing(window);
    window->closeConfirmed();
    ASSERT_TRUE(pollUntil([&] { return !closing; })) << "the editor window stayed";
    const std::string ssh = homeFolder.path() + "/.ssh";
    const std::string sshAside = homeFolder.path() + "/ssh-aside";
    ::mkdir(ssh.c_str(), 0700);
    ASSERT_EQ(::rename(ssh.c_str(), sshAside.c_str()), 0);
    TestSupport::writeFile(ssh, "not a folder");
    const std::string chosen = homeFolder.path() + "/closed-elsewhere.pem";
    Panels::setResponder([chosen](const PanelRequest&) -> std::optional<std::string> { return chosen; });
    alerts.clear();
    alerts.setAnswer(kFirstButtonAnswer);  // "Save As…"
    ecs->releaseLate();
    const bool said = pollUntil([&] { return alerts.messages().size() == 2; }, std::chrono::seconds(10));
    Panels::setResponder(nullptr);
    ::unlink(ssh.c_str());
    ::rename(sshAside.c_str(), ssh.c_str());
    ASSERT_TRUE(said) << testing::PrintToString(alerts.messages());
    EXPECT_EQ(alerts.messages()[0], "The private key could not be saved in " + ssh + ": " + ssh +
                                        " is a file, not a folder, so no key file can be written in it.");
    EXPECT_EQ(TestSupport::readFile(chosen), "-----BEGIN RSA PRIVATE KEY-----\nK\n");
    EXPECT_EQ(alerts.messages()[1],
              "The key pair \"made-closed-elsewhere\" was created in cn-hangzhou after the deployment's window closed. "
              "Its private key is saved as " + chosen + ". The deployment does not use it yet: to use it, put that "
              "file at " + ssh + "/made-closed-elsewhere.f0:0d.pem and choose the key pair in the deployment's "
              "\"Key pair\" pop-up.");
}

// When the private key of a key pair made after its dialog closed cannot be
// written to ~/.ssh, the user is offered "Save As…" all the same, and told
// where it went.
TEST_F(AliyunUiTest, AKeyPairCreatedAfterItsDialogClosedOffersSaveAsWhenSshCannotTakeIt) {
    auto [window, editor] = open(kRegionSettings);
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return settled(page); }));
    // ~/.ssh is a file: nothing can be written in it.
    const std::string ssh = homeFolder.path() + "/.ssh";
    const std::string sshAside = homeFolder.path() + "/ssh-aside";
    ::rename(ssh.c_str(), sshAside.c_str());
    TestSupport::writeFile(ssh, "not a folder");
    const std::string chosen = homeFolder.path() + "/kept-elsewhere.pem";
    Panels::setResponder([chosen](const PanelRequest&) -> std::optional<std::string> { return chosen; });
    ecs->setAnswer("CreateKeyPair", createdKeyPair("made-elsewhere", true));
    page->button("Key Pairs…")->click();
    QPointer<AliyunKeyPairManagerViewController> pairs = page->findChild<AliyunKeyPairManagerViewController*>();
    ASSERT_TRUE(pairs);
    pairs->newKeyName()->setText(QStringLiteral("made-elsewhere"));
    pairs->addNewKey();
    ASSERT_TRUE(pollUntil([&] { return ecs->requests("CreateKeyPair").size() == 1; }));
    pairs->closeWithoutAsking(QDialog::Accepted);
    ASSERT_TRUE(pollUntil([&] { return !pairs; }));
    alerts.clear();
    alerts.setAnswer(kFirstButtonAnswer);  // "Save As…"
    ecs->releaseLate();
    const bool said = pollUntil([&] { return alerts.messages().size() == 2; }, std::chrono::seconds(10));
    Panels::setResponder(nullptr);
    ::unlink(ssh.c_str());
    ::rename(sshAside.c_str(), ssh.c_str());
    ASSERT_TRUE(said) << testing::PrintToString(alerts.messages());
    EXPECT_EQ(alerts.messages()[0].rfind("The private key could not be saved in " + ssh + ": ", 0), 0u)
        << alerts.messages()[0];
    EXPECT_EQ(alerts.requests()[0].buttons, (QStringList{QStringLiteral("Save As…"), QStringLiteral("Cancel")}));
    EXPECT_EQ(TestSupport::readFile(chosen), "-----BEGIN RSA PRIVATE KEY-----\nK\n");
    EXPECT_EQ(alerts.messages()[1], "The key pair \"made-elsewhere\" was created in cn-hangzhou after the Key Pairs "
                                    "dialog closed. Its private key is saved as " + chosen +
                                    ". It is the deployment's key pair now: save the deployment to keep it.");
    EXPECT_EQ(page->popupKeyPairs()->currentText(), QStringLiteral("made-elsewhere"));
}

// The targets are reached with the chosen key pair's private key where it
// really is. A key pair made in the Key Pairs dialog while ~/.ssh cannot
// take its private key (read-only, or a file) is saved where the user
// chooses ("Save As…"): ticking an instance and saving (Ctrl+S) stores that
// file as the target's key, and the deployment reaches a server that accepts
// only that key. Control: a writable ~/.ssh. The first alert says why
// ~/.ssh could not take the key in plain words.
TEST_F(AliyunUiTest, ATargetIsReachedWithThePrivateKeyWhereItWasSaved) {
    TestSupport::LoopbackSshd sshd(homeFolder.path());
    if (!sshd.running())
        GTEST_SKIP() << "no loopback sshd: " << sshd.unavailableReason();
    sshd.routeHost("198.51.100.7");
    const std::string ssh = homeFolder.path() + "/.ssh";
    const std::string sshAside = homeFolder.path() + "/ssh-aside";
    enum class Ssh { writable, readOnly, file };
    struct Row {
        const char* name;
        Ssh ssh;
        const char* keyPair;
        const char* said;  // in the first alert; "" for no alert
    };
    const std::vector<Row> rows = {
        {"~/.ssh writable (control)", Ssh::writable, "made-in-ssh", ""},
        {"~/.ssh read-only", Ssh::readOnly, "made-read-only", "read-only"},
        {"~/.ssh a file", Ssh::file, "made-file", " is a file, not a folder, so no key file can be written in it."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The server accepts the new key pair's key and no other; the
        // private key exists only in the cloud's answer.
        const std::string clientKey = sshd.addClientKey(row.keyPair);
        const std::string body = TestSupport::readFile(clientKey);
        ASSERT_FALSE(body.empty());
        TestSupport::writeFile(sshd.root() + "/root/.ssh/authorized_keys", TestSupport::readFile(clientKey + ".pub"),
                               0600);
        ::unlink(clientKey.c_str());
        ::unlink((clientKey + ".pub").c_str());
        std::string escaped;
        for (char c : body)
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        ecs->setAnswer("CreateKeyPair", Answer::json(R"({"KeyPairName":")" + std::string(row.keyPair) +
                                                     R"(","KeyPairFingerPrint":"f0:0d","PrivateKeyBody":")" + escaped +
                                                     R"("})"));
        const std::string chosen = homeFolder.path() + "/" + row.keyPair + "-kept.pem";
        Panels::setResponder([chosen](const PanelRequest&) -> std::optional<std::string> { return chosen; });

        auto opened = open(kRegionSettings);
        ProjectEditorWindowController* window = opened.first;
        DeploymentEditorViewController* editor = opened.second;
        auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(pollUntil([&] { return settled(page) && page->instanceModel()->rowCount() == 2; }));

        bool mounted = false;
        if (row.ssh == Ssh::readOnly) {
            mounted = ::mount(ssh.c_str(), ssh.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                      ::mount(nullptr, ssh.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
            ASSERT_TRUE(mounted) << std::strerror(errno);
        } else if (row.ssh == Ssh::file) {
            ASSERT_EQ(::rename(ssh.c_str(), sshAside.c_str()), 0);
            TestSupport::writeFile(ssh, "not a folder", 0644);
        }
        page->button("Key Pairs…")->click();
        QPointer<AliyunKeyPairManagerViewController> pairs = page->findChild<AliyunKeyPairManagerViewController*>();
        ASSERT_TRUE(pairs);
        pairs->newKeyName()->setText(QString::fromUtf8(row.keyPair));
        alerts.clear();
        alerts.setAnswer(kFirstButtonAnswer);  // "Save As…"
        pairs->addNewKey();
        const bool answered = pollUntil([&] {
            return page->popupKeyPairs()->currentText() == QString::fromUtf8(row.keyPair) &&
                   pairs->controller()->progressCount() == 0;
        });
        // ~/.ssh as it was, before anything else can fail.
        struct stat sshFile {};
        const bool modeKept = row.ssh != Ssh::file || (::stat(ssh.c_str(), &sshFile) == 0 && (sshFile.st_mode & 0777) == 0644);
        if (mounted)
            ::umount(ssh.c_str());
        if (row.ssh == Ssh::file) {
            ::unlink(ssh.c_str());
            ::rename(sshAside.c_str(), ssh.c_str());
        }
        Panels::setResponder(nullptr);
        ASSERT_TRUE(answered) << testing::PrintToString(alerts.messages());
        EXPECT_TRUE(modeKept) << "the file in ~/.ssh's place had its mode changed";
        const std::string inSsh = ssh + "/" + row.keyPair + ".f0:0d.pem";
        const std::string keyFile = *row.said ? chosen : inSsh;
        if (*row.said) {
            ASSERT_EQ(alerts.messages().size(), 1u) << testing::PrintToString(alerts.messages());
            const std::string first = alerts.messages()[0];
            EXPECT_EQ(first.rfind("The private key could not be saved in " + ssh + ": ", 0), 0u) << first;
            EXPECT_NE(first.find(row.said), std::string::npos) << first;
            EXPECT_EQ(first.find("UnderInitialization"), std::string::npos) << first;
            EXPECT_EQ(::access(inSsh.c_str(), F_OK), -1);
        } else {
            EXPECT_TRUE(alerts.messages().empty()) << alerts.messages()[0];
        }
        EXPECT_EQ(TestSupport::readFile(keyFile), body);
        pairs->closeWithoutAsking(QDialog::Accepted);
        ASSERT_TRUE(pollUntil([&] { return !pairs; }));

        // Tick "web" (i-1) and save with Ctrl+S.
        ASSERT_TRUE(page->instanceModel()->setData(page->instanceModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keySequence(window, QKeySequence::Save);
        ASSERT_TRUE(pollUntil([&] { return !editor->isDirty(); }));
        DeploymentItem* deployment = editor->deploymentItem();
        const TarveloLib::JSONObject stored = deployment->deploymentInfo();
        const auto* targets = stored.find("deploymentItems") ? stored.find("deploymentItems")->asArray() : nullptr;
        ASSERT_TRUE(targets && targets->size() == 1u) << TarveloLib::jsonText(stored);
        EXPECT_EQ(TarveloLib::typedValue(*(*targets)[0].asObject(), "sshKeyPath", std::string()), keyFile);
        EXPECT_EQ(TarveloLib::typedValue(*stored.find("keypair")->asObject(), "KeyPairName", std::string()),
                  row.keyPair);
        EXPECT_EQ(TarveloLib::jsonText(stored).find("PRIVATE KEY"), std::string::npos);

        // "Project Deploy" of a project using this deployment, as stored.
        ProjectSnapshot project;
        project.folder = homeFolder.path() + "/app-" + row.keyPair;
        // (Each deployment its own server folder: one carries the mark of
        // the deployment that made it.)
        const std::string appName = "app" + std::to_string(&row - rows.data());
        project.name = appName;
        project.toolChain = "4.2.1";
        TestSupport::writeFile(project.folder + "/.build_lin/release/" + appName, "#!/bin/sh\necho app\n", 0755);
        const std::string folderPath = project.folder;
        Aliyun::AliyunDeployerOfProjects deployer([folderPath, appName](const std::string&, ToolChainVersion toolChain) {
            auto made = std::make_unique<Swift4Package>();
            made->setFolderPath(folderPath);
            made->setName(appName);
            made->setToolChain(toolChain);
            return std::unique_ptr<SwiftPackage>(std::move(made));
        });
        const DeploymentSnapshot snapshot = DeploymentSnapshot::of(*deployment);
        auto lines = std::make_shared<TestSupport::TaskLines>();
        const std::string taskName = std::string("Deploy ") + row.keyPair;
        ASSERT_TRUE(BackgroundTask::begin(lines, taskName, project.folder));
        std::atomic<bool> returned{false};
        std::atomic<bool> succeeded{false};
        GlobalQueue::async([&] {
            succeeded = deployer.deploy(project, snapshot, taskName, project.folder);
            if (succeeded)
                BackgroundTask::reportFinished(TaskResult::success(), taskName, project.folder);
            returned = true;
        });
        ASSERT_TRUE(pollUntil([&] { return returned.load() && lines->result().has_value(); }, std::chrono::seconds(120)));
        EXPECT_TRUE(succeeded) << lines->text() << sshd.serverLog();
        EXPECT_EQ(TestSupport::readFile(sshd.root() + "/tarvelo-deployed/" + appName + "/" + appName),
                  "#!/bin/sh\necho app\n");

        QPointer<ProjectEditorWindowController> closing(window);
        window->closeConfirmed();
        ASSERT_TRUE(pollUntil([&] { return !closing; }));
    }
}

// Choosing another key pair after ticking instances moves the targets to
// that key pair's file (a private key saved elsewhere included); the saved
// settings name it. Control: the key pair chosen before the tick.
TEST_F(AliyunUiTest, ChoosingAnotherKeyPairMovesTheTargetsToItsFile) {
    ecs->setAnswer("DescribeKeyPairs",
                   Answer::json(R"({"KeyPairs":{"KeyPair":[{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"},)"
                                R"({"KeyPairName":"spare","KeyPairFingerPrint":"3c:4d"}]},"TotalCount":2})"));
    const std::string ssh = homeFolder.path() + "/.ssh";
    ::mkdir(ssh.c_str(), 0700);
    const std::string elsewhere = homeFolder.path() + "/spare-kept.pem";
    struct Row {
        const char* name;
        bool chooseAfterTick;
        const char* settings;
        const char* keyFile;  // under the home folder
    };
    const std::string spareRecorded =
        std::string(R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"},)") +
        R"("keypair":{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"},"keyPairFiles":[{"KeyPairName":"spare",)" +
        R"("KeyPairFingerPrint":"3c:4d","PrivateKeyFile":")" + elsewhere + R"("}]})";
    const std::vector<Row> rows = {
        {"chosen before the tick (control)", false, kRegionSettings, "/.ssh/spare.3c:4d.pem"},
        {"chosen after the tick", true, kRegionSettings, "/.ssh/spare.3c:4d.pem"},
        {"chosen after the tick, its key saved elsewhere", true, spareRecorded.c_str(), "/spare-kept.pem"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto opened = open(row.settings);
        ProjectEditorWindowController* window = opened.first;
        DeploymentEditorViewController* editor = opened.second;
        auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(pollUntil([&] { return settled(page) && page->instanceModel()->rowCount() == 2; }));
        page->page()->updateCredentials();  // lists the region's key pairs
        ASSERT_TRUE(pollUntil([&] { return settled(page) && page->popupKeyPairs()->count() == 2; }));
        auto choose = [&] {
            const int index = page->popupKeyPairs()->findText(QStringLiteral("spare"));
            ASSERT_GE(index, 0);
            page->popupKeyPairs()->setCurrentIndex(index);
            emit page->popupKeyPairs()->activated(index);
        };
        if (!row.chooseAfterTick)
            choose();
        ASSERT_TRUE(page->instanceModel()->setData(page->instanceModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
        if (row.chooseAfterTick)
            choose();
        QTest::keySequence(window, QKeySequence::Save);
        ASSERT_TRUE(pollUntil([&] { return !editor->isDirty(); }));
        const TarveloLib::JSONObject stored = editor->deploymentItem()->deploymentInfo();
        const auto* targets = stored.find("deploymentItems") ? stored.find("deploymentItems")->asArray() : nullptr;
        ASSERT_TRUE(targets && targets->size() == 1u) << TarveloLib::jsonText(stored);
        EXPECT_EQ(TarveloLib::typedValue(*(*targets)[0].asObject(), "sshKeyPath", std::string()),
                  homeFolder.path() + row.keyFile);
        EXPECT_EQ(TarveloLib::typedValue(*stored.find("keypair")->asObject(), "KeyPairName", std::string()), "spare");
        QPointer<ProjectEditorWindowController> closing(window);
        window->closeConfirmed();
        ASSERT_TRUE(pollUntil([&] { return !closing; }));
    }
}

// A stored access key or region that the pop-up's list lacks stays shown,
// with a note, and is what the page's calls use and what a save keeps;
// choosing another ends it. Controls: listed ones, shown without a note.
TEST_F(AliyunUiTest, AStoredAccessKeyOrRegionNotListedStaysShownWithItsNote) {
    struct Row {
        const char* name;
        const char* settings;
        const char* keyShown;
        const char* regionShown;
        const char* note;  // "" for none
    };
    const std::vector<Row> rows = {
        {"both listed (control)",
         R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"}})", "AKui1",
         "cn-hangzhou", ""},
        {"access key not listed",
         R"({"credentials":[{"key":"AKother"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"}})",
         "AKui1", "cn-hangzhou",
         "The access key \"AKui1\" is not among the deployment's access keys: add it again with \"Access Keys…\" or "
         "choose another."},
        {"region not offered",
         R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-zhangjiakou"}})",
         "AKui1", "cn-zhangjiakou",
         "The region \"cn-zhangjiakou\" is not among the regions offered: choose another in the \"Region\" pop-up."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t listings = ecs->requests("DescribeInstances").size();
        auto opened = open(row.settings);
        ProjectEditorWindowController* window = opened.first;
        DeploymentEditorViewController* editor = opened.second;
        auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(pollUntil([&] { return settled(page) && ecs->requests("DescribeInstances").size() > listings; }));
        EXPECT_EQ(page->popupAccessKeys()->currentText().toStdString(), row.keyShown);
        EXPECT_EQ(page->popupRegions()->currentText().toStdString(), row.regionShown);
        EXPECT_EQ(page->statusLabel()->text().toStdString(), row.note);
        if (*row.note)
            screenshot(window, QString::fromUtf8("aliyun-stored-not-listed-") + QString::number(&row - rows.data()));
        const auto listing = ecs->requests("DescribeInstances").back();
        EXPECT_EQ(listing.parameter("RegionId"), row.regionShown);
        EXPECT_EQ(listing.parameter("AccessKeyId"), row.keyShown);
        EXPECT_FALSE(editor->isDirty());
        // Another edit, saved with Ctrl+S, keeps both as shown.
        ASSERT_TRUE(page->instanceModel()->setData(page->instanceModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
        QTest::keySequence(window, QKeySequence::Save);
        ASSERT_TRUE(pollUntil([&] { return !editor->isDirty(); }));
        const TarveloLib::JSONObject stored = editor->deploymentItem()->deploymentInfo();
        EXPECT_EQ(TarveloLib::typedValue(*stored.find("credential")->asObject(), "key", std::string()), row.keyShown);
        EXPECT_EQ(TarveloLib::typedValue(*stored.find("config")->asObject(), "region", std::string()), row.regionShown);
        QPointer<ProjectEditorWindowController> closing(window);
        window->closeConfirmed();
        ASSERT_TRUE(pollUntil([&] { return !closing; }));
    }
}

// A name typed while a Create or a Delete is out stays when the answer
// lands (and closing asks about it): an answer clears only the name it
// created, and only while the field still holds it.
TEST_F(AliyunUiTest, ANameTypedWhileAKeyPairCallIsOutStays) {
    auto [window, editor] = open(kRegionSettings);
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return settled(page); }));
    page->button("Key Pairs…")->click();
    QPointer<AliyunKeyPairManagerViewController> pairs = page->findChild<AliyunKeyPairManagerViewController*>();
    ASSERT_TRUE(pairs);
    enum class Action { create, remove };
    struct Row {
        const char* name;
        Action action;
        bool late;
        const char* typedMeanwhile;  // nullptr: the field is left as it is
        const char* fieldAfter;
    };
    const std::vector<Row> rows = {
        {"create, nothing out (control)", Action::create, false, nullptr, ""},
        {"create, its own name left", Action::create, true, nullptr, ""},
        {"create, another name typed", Action::create, true, "typed-during-create", "typed-during-create"},
        {"delete, a name typed", Action::remove, true, "typed-during-delete", "typed-during-delete"},
    };
    int made = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        pairs->newKeyName()->clear();
        const int rowsBefore = pairs->keyListTableView()->rowCount();
        if (row.action == Action::create) {
            const std::string name = "made-" + std::to_string(++made);
            ecs->setAnswer("CreateKeyPair", createdKeyPair(name, row.late));
            pairs->newKeyName()->setFocus();
            QTest::keyClicks(pairs->newKeyName(), QString::fromStdString(name));
            dialogButton(pairs, QStringLiteral("Create"))->click();
            ASSERT_TRUE(pollUntil([&] { return ecs->requests("CreateKeyPair").size() == static_cast<size_t>(made); }));
        } else {
            ecs->setAnswer("DeleteKeyPairs", Answer::late(Answer::json(R"({"RequestId":"R"})")));
            ASSERT_GT(rowsBefore, 0);
            pairs->keyListTableView()->selectRow(rowsBefore - 1);
            dialogButton(pairs, QStringLiteral("Delete"))->click();
            ASSERT_TRUE(pollUntil([&] { return ecs->requests("DeleteKeyPairs").size() == 1; }));
        }
        if (row.typedMeanwhile) {
            pairs->newKeyName()->setFocus();
            pairs->newKeyName()->selectAll();
            QTest::keyClicks(pairs->newKeyName(), QString::fromUtf8(row.typedMeanwhile));
        }
        // Closing now asks about a name typed meanwhile, not about the one
        // being created.
        EXPECT_EQ(pairs->hasTypedEntry(), row.typedMeanwhile != nullptr);
        alerts.clear();
        ecs->releaseLate();
        ASSERT_TRUE(pollUntil([&] {
            return pairs->controller()->progressCount() == 0 && pairs->keyListTableView()->rowCount() != rowsBefore;
        })) << "the answer did not land";
        EXPECT_EQ(pairs->newKeyName()->text().toStdString(), row.fieldAfter);
        EXPECT_TRUE(alerts.messages().empty()) << alerts.messages()[0];
    }
    pairs->close();
}

// The Security Groups dialog keeps the group the user chose while a group
// was created or deleted: the listing after the answer keeps it shown, a
// new group is chosen only when nothing was chosen since, and the next
// rule goes to the group shown.
TEST_F(AliyunUiTest, AGroupChosenWhileAGroupIsCreatedOrDeletedStaysChosen) {
    auto listing = [](const std::vector<std::pair<const char*, const char*>>& groups) {
        std::string items;
        for (const auto& [id, name] : groups)
            items += std::string(items.empty() ? "" : ",") + R"({"SecurityGroupId":")" + id +
                     R"(","SecurityGroupName":")" + name + R"("})";
        return Answer::json(R"({"SecurityGroups":{"SecurityGroup":[)" + items + R"(]},"TotalCount":)" +
                            std::to_string(groups.size()) + "}");
    };
    const std::vector<std::pair<const char*, const char*>> three = {{"sg-1", "web"}, {"sg-2", "db"}, {"sg-3", "cache"}};
    enum class Action { none, create, remove };
    struct Row {
        const char* name;
        Action action;
        const char* shownBefore;      // chosen before the action
        const char* chosenMeanwhile;  // "" for none
        std::vector<std::pair<const char*, const char*>> listedAfter;
        const char* shownAfter;
        const char* ruleGroup;  // the id the next rule is authorised on
    };
    const std::vector<Row> rows = {
        {"nothing out (control)", Action::none, "db", "", three, "db", "sg-2"},
        {"create, nothing chosen since", Action::create, "db", "",
         {{"sg-1", "web"}, {"sg-2", "db"}, {"sg-3", "cache"}, {"sg-9", "fresh"}}, "fresh", "sg-9"},
        {"create, another group chosen", Action::create, "web", "cache",
         {{"sg-1", "web"}, {"sg-2", "db"}, {"sg-3", "cache"}, {"sg-9", "fresh"}}, "cache", "sg-3"},
        {"delete, another group chosen", Action::remove, "web", "cache", {{"sg-2", "db"}, {"sg-3", "cache"}}, "cache",
         "sg-3"},
        {"delete, nothing chosen since", Action::remove, "cache", "", {{"sg-1", "web"}, {"sg-2", "db"}}, "web",
         "sg-1"},
    };
    auto [window, editor] = open(R"({"credentials":[{"key":"AKui1"}],"credential":{"key":"AKui1"},"config":{"region":"cn-hangzhou"}})");
    auto* page = qobject_cast<DeploymentEditorAliyunViewController*>(editor->containerViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pollUntil([&] { return settled(page); }));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ecs->setAnswer("DescribeSecurityGroups", listing(three));
        page->button("Security Groups…")->click();
        QPointer<AliyunSecurityGroupsViewController> groups = page->findChild<AliyunSecurityGroupsViewController*>();
        ASSERT_TRUE(groups);
        QComboBox* popup = groups->popupSecurityGroups();
        ASSERT_TRUE(pollUntil([&] { return popup->count() == 3 && groups->controller()->progressCount() == 0; }));
        auto choose = [&](const char* name) {
            const int index = popup->findText(QString::fromUtf8(name));
            ASSERT_GE(index, 0) << name;
            popup->setCurrentIndex(index);
            emit popup->activated(index);
        };
        choose(row.shownBefore);
        ASSERT_TRUE(pollUntil([&] { return groups->controller()->progressCount() == 0; }));
        const size_t listings = ecs->requests("DescribeSecurityGroups").size();
        if (row.action == Action::create) {
            ecs->setAnswer("CreateSecurityGroup", Answer::late(Answer::json(R"({"SecurityGroupId":"sg-9"})")));
            const size_t creates = ecs->requests("CreateSecurityGroup").size();
            groups->textNewGroupName()->setText(QStringLiteral("fresh"));
            groups->actionNewGroup();
            ASSERT_TRUE(pollUntil([&] { return ecs->requests("CreateSecurityGroup").size() == creates + 1; }));
        } else if (row.action == Action::remove) {
            ecs->setAnswer("DeleteSecurityGroup", Answer::late(Answer::json(R"({"RequestId":"R"})")));
            const size_t deletes = ecs->requests("DeleteSecurityGroup").size();
            groups->controller()->actionDeleteGroup();
            ASSERT_TRUE(pollUntil([&] { return ecs->requests("DeleteSecurityGroup").size() == deletes + 1; }));
        }
        if (*row.chosenMeanwhile)
            choose(row.chosenMeanwhile);
        ecs->setAnswer("DescribeSecurityGroups", listing(row.listedAfter));
        ecs->releaseLate();
        if (row.action != Action::none) {
            ASSERT_TRUE(pollUntil([&] {
                return ecs->requests("DescribeSecurityGroups").size() > listings &&
                       popup->count() == static_cast<int>(row.listedAfter.size()) &&
                       groups->controller()->progressCount() == 0;
            })) << "the answer did not land";
        }
        EXPECT_EQ(popup->currentText().toStdString(), row.shownAfter);

        const size_t rules = ecs->requests("AuthorizeSecurityGroup").size();
        groups->textIP()->setText(QStringLiteral("10.0.0.0/8"));
        groups->textPortRange()->setText(QStringLiteral("443/443"));
        groups->actionNewRule();
        ASSERT_TRUE(pollUntil([&] { return ecs->requests("AuthorizeSecurityGroup").size() == rules + 1; }));
        EXPECT_EQ(ecs->requests("AuthorizeSecurityGroup").back().parameter("SecurityGroupId"), row.ruleGroup);
        ASSERT_TRUE(pollUntil([&] { return groups->controller()->progressCount() == 0; }));
        groups->closeWithoutAsking(QDialog::Accepted);
        ASSERT_TRUE(pollUntil([&] { return page->findChildren<AliyunSecurityGroupsViewController*>().isEmpty(); }));
    }
}

} // namespace
