// The Ubuntu pane's key file field in the deployment editor window: what it
// shows is what Ctrl+S stores for the server and what the deployment hands
// ssh: a file picked with Choose… or typed whose name ends in a blank, a
// stored key kept when its server is saved again, and the stray blanks of a
// paste dropped.
#include "deploy/ui/DeploymentEditorUbuntuViewController.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/qt/DeploymentEditorTestSupport.h"
#include "support/qt/QtTestSupport.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <functional>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

class UbuntuKeyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerDeploymentStoryboards();
        registerGoogleAndUbuntuPanes();
        TestSupport::ensureDeploymentSections();
        Panels::setResponder([this](const PanelRequest&) { return panelAnswer; });
        ssh = home.path() + "/.ssh";
        TestSupport::writeFile(ssh + "/srv_key ", "-----BEGIN OPENSSH PRIVATE KEY----- (the blank one)\n", 0600);
        TestSupport::writeFile(ssh + "/srv_key", "-----BEGIN OPENSSH PRIVATE KEY----- (the other one)\n", 0600);
    }
    void TearDown() override {
        Panels::setResponder(nullptr);
        TestSupport::closeEditorWindows();
        EXPECT_TRUE(TestSupport::pollUntil([] { return TestSupport::editorWindowsGone(); }));
        Storyboard::unregister("DeploymentEditorAppEngine");
        Storyboard::unregister("DeploymentEditorUbuntu");
    }
    static void type(QLineEdit* field, const std::string& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::fromStdString(text));
    }

    TestSupport::TestHome home;
    TestSupport::AlertRecorder alerts{kFirstButtonAnswer};
    std::optional<std::string> panelAnswer;
    std::string ssh;
};

TEST_F(UbuntuKeyFileTest, TheKeyFileShownIsTheKeyFileStoredAndUsed) {
    const JSONObject storedServer{{"usr", JSONValue("ubuntu")}, {"port", JSONValue("")},
                                  {"key", JSONValue(std::string())}};
    struct Row {
        const char* name;
        std::string storedKey;
        std::function<void(DeploymentEditorUbuntuViewController*)> act;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"picked with Choose…, its name ending in a blank", "",
         [&](DeploymentEditorUbuntuViewController* pane) {
             panelAnswer = ssh + "/srv_key ";
             pane->chooseFile();
         },
         ssh + "/srv_key "},
        {"typed: the name of a file that ends in a blank", "",
         [&](DeploymentEditorUbuntuViewController* pane) { type(pane->textSSHKey(), "~/.ssh/srv_key "); },
         ssh + "/srv_key "},
        {"control: typed with the stray blanks of a paste", "",
         [&](DeploymentEditorUbuntuViewController* pane) { type(pane->textSSHKey(), "  ~/.ssh/srv_key  "); },
         ssh + "/srv_key"},
        {"stored name ending in a blank, its server saved again with another port", ssh + "/srv_key ",
         [&](DeploymentEditorUbuntuViewController* pane) { type(pane->textPort(), "2222"); }, ssh + "/srv_key "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JSONObject server = storedServer;
        server.set("key", JSONValue(row.storedKey));
        auto* deployment = DeploymentItem::create(CoreDataStack::shared().context());
        deployment->setDeploymentName(std::string(row.name));
        deployment->setDeploymentType(std::string("generic ubuntu 16.04"));
        deployment->setDeploymentInfo(JSONObject{{"srv.example.com", JSONValue(server)}});
        SectionItem::deploymentsSection(CoreDataStack::shared().context())->insertModelItem(deployment, 0);
        CoreDataStack::shared().saveContext();
        TestSupport::OpenedDeploymentEditor opened = TestSupport::openDeploymentEditor(deployment, {760, 640});
        auto* pane = opened.editor ? qobject_cast<DeploymentEditorUbuntuViewController*>(
                                         opened.editor->containerViewController())
                                   : nullptr;
        ASSERT_NE(pane, nullptr);
        // The server's row clicked: its settings in the fields.
        pane->tableInstances()->selectRow(0);
        pane->instanceSelected();
        ASSERT_EQ(pane->textIP()->text(), QStringLiteral("srv.example.com"));
        row.act(pane);
        EXPECT_TRUE(opened.editor->isDirty());
        opened.window->activateWindow();
        TestSupport::pollUntil([&] { return QApplication::activeWindow() == opened.window; },
                               std::chrono::seconds(5));
        QTest::keySequence(opened.window, QKeySequence::Save);
        TestSupport::pollUntil([&] { return !opened.editor->isDirty() || !alerts.messages().empty(); });
        EXPECT_TRUE(alerts.messages().empty());
        EXPECT_FALSE(opened.editor->isDirty());
        const JSONObject stored = deployment->deploymentInfo();
        const JSONValue* saved = stored.find("srv.example.com");
        ASSERT_TRUE(saved && saved->asObject());
        // The deployment hands ssh the stored "key" as it stands.
        const auto* key = saved->asObject()->findString("key");
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(std::string(*key), row.expected);
        TestSupport::closeEditorWindows();
        EXPECT_TRUE(TestSupport::pollUntil([] { return TestSupport::editorWindowsGone(); }));
        alerts.clear();
    }
}

} // namespace
