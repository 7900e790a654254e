// What the EC2 pane shows is what Ctrl+S stores and what its own calls use:
// the key file field (a file picked with Browse… or typed, whose name ends
// in a blank; a stored one kept through another edit; stray blanks of a
// paste), and the pop-ups and the instance list for a new deployment and for
// stored choices that are no longer listed. Each row drives the real editor
// window, saves with Ctrl+S and reads the settings back, and the calls the
// recording aws stand-in saw.
#include "EC2UiTestSupport.h"

#include "ec2/ui/AddEC2CredentialViewController.h"
#include "widgets/TypedPath.h"

#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::EC2UiTesting;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

const char* kTwoRunning = R"({"Reservations":[{"Instances":[
  {"InstanceId":"i-1","PublicIpAddress":"203.0.113.1","State":{"Name":"running"}},
  {"InstanceId":"i-2","PublicIpAddress":"203.0.113.2","State":{"Name":"running"}}]}]})";

std::string storedText(const JSONObject& info, const char* key) {
    const auto* text = info.findString(key);
    return text ? std::string(*text) : std::string("<none>");
}

class EC2ShownIsSavedTest : public EC2UiTest {
protected:
    void SetUp() override {
        EC2UiTest::SetUp();
        useStandinAWS();
        awsAnswer("ec2", "describe-instances", kTwoRunning);
        awsAnswer("ec2", "describe-tags", R"({"Tags":[]})");
        ssh = home->path() + "/.ssh";
        // Two keys whose names differ only by a trailing blank.
        TestSupport::writeFile(ssh + "/id_rsa ", "-----BEGIN RSA PRIVATE KEY----- (the blank one)\n", 0600);
        TestSupport::writeFile(ssh + "/id_rsa", "-----BEGIN RSA PRIVATE KEY----- (the other one)\n", 0600);
        TestSupport::writeFile(ssh + "/typed.pem", "-----BEGIN RSA PRIVATE KEY-----\n", 0600);
    }
    JSONObject settings(const std::string& keyPath) const {
        return JSONObject{{"region", JSONValue("eu-west-1")},
                          {"credential", JSONValue("work")},
                          {"ssh-key-path", JSONValue(keyPath)},
                          {"instances", JSONValue(JSONArray{JSONValue("i-1")})}};
    }
    // Ctrl+S in the window; waits until it saved or said why not (a save
    // waits for a listing under way), then for the listing that follows.
    void ctrlS(const Opened& opened) {
        opened.window->activateWindow();
        pollUntil([&] { return QApplication::activeWindow() == opened.window; }, std::chrono::seconds(5));
        QTest::keySequence(opened.window, QKeySequence::Save);
        pollUntil([&] { return !opened.editor->isDirty() || !alerts.messages().empty(); });
        pollUntil([&] { return opened.pane->progressCount() == 0; });
    }
    static void typeInto(QLineEdit* field, const QString& text) {
        field->window()->activateWindow();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    // The line that names chosen instances the listing did not show.
    static const QLabel* unlistedNote(const DeploymentEditorEC2ViewController* pane) {
        return pane->findChild<QLabel*>(QStringLiteral("unlistedNote"));
    }
    static void tick(DeploymentEditorEC2ViewController* pane, int row, bool on) {
        QAbstractItemModel* model = pane->instancesModel();
        model->setData(model->index(row, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    size_t listings() const { return awsCalls("ec2", "describe-instances").size(); }
    // The profile and region of the last listing after the first `from`.
    std::vector<std::string> lastListingProfileAndRegion(size_t from) const {
        const auto calls = awsCalls("ec2", "describe-instances");
        if (calls.size() <= from)
            return {};
        const auto& call = calls.back();
        return {call[call.size() - 3], call[call.size() - 1]};
    }

    std::string ssh;
};

// The key file field: a path the pane was given (a dialog's answer, the
// stored setting) is stored exactly; a typed one too when it names a file,
// and otherwise without the blanks a paste left at its ends.
TEST_F(EC2ShownIsSavedTest, TheKeyFileShownIsTheKeyFileStoredAndUsed) {
    struct Row {
        const char* name;
        std::string storedBefore;
        std::function<void(Opened&)> act;
        std::string expected;  // shown, stored and handed to the deployment
    };
    const std::vector<Row> rows = {
        {"picked with Browse…, its name ending in a blank", "/keys/k.pem",
         [&](Opened& opened) {
             panelAnswer = ssh + "/id_rsa ";
             opened.pane->browseSSHKey();
         },
         ssh + "/id_rsa "},
        {"control: picked with Browse…, a plain name", "/keys/k.pem",
         [&](Opened& opened) {
             panelAnswer = ssh + "/id_rsa";
             opened.pane->browseSSHKey();
         },
         ssh + "/id_rsa"},
        {"typed: the name of a file that ends in a blank", "/keys/k.pem",
         [&](Opened& opened) {
             typeInto(opened.pane->sshKeyPathText(), QStringLiteral("~/.ssh/id_rsa "));
             QTest::keyClick(opened.pane->sshKeyPathText(), Qt::Key_Return);
         },
         ssh + "/id_rsa "},
        {"typed with a stray blank of a paste: dropped, and the check speaks of the stored file", "/keys/k.pem",
         [&](Opened& opened) {
             typeInto(opened.pane->sshKeyPathText(), QString::fromStdString(" " + ssh + "/typed.pem  "));
             QTest::keyClick(opened.pane->sshKeyPathText(), Qt::Key_Return);
         },
         ssh + "/typed.pem"},
        {"stored name ending in a blank, kept through a tick", ssh + "/id_rsa ",
         [&](Opened& opened) { tick(opened.pane, 1, true); }, ssh + "/id_rsa "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeploymentItem* deployment = storedDeployment(row.name, settings(row.storedBefore));
        Opened opened = open(deployment);
        ASSERT_NE(opened.pane, nullptr);
        row.act(opened);
        EXPECT_TRUE(opened.editor->isDirty());
        if (opened.editor->isDirty())
            ctrlS(opened);
        EXPECT_FALSE(opened.editor->isDirty());
        EXPECT_TRUE(alerts.messages().empty()) << alerts.messages().front();
        EXPECT_EQ(AWS::sshKeyPath(*deployment), row.expected) << "stored, and what the deployment uses";
        EXPECT_EQ(AWS::sshKeyPath(deployment->deploymentInfo()), row.expected);
        // Shown as saved, and the file checked is the file stored (each is a
        // private key).
        EXPECT_EQ(storedTypedPath(opened.pane->sshKeyPathText()->text().toStdString()), row.expected);
        EXPECT_FALSE(opened.pane->sshKeyWarningText()->isVisibleTo(opened.pane))
            << opened.pane->sshKeyWarningText()->text().toStdString();
        TestSupport::closeEditorWindows();
        settle(std::chrono::milliseconds(50));
        alerts.clear();
    }
}

// The pop-ups and the instance list: a value shown that the user did not
// pick is stored by Ctrl+S; a stored value that is no longer listed stays
// shown, with its note, and is stored only while it stays chosen.
TEST_F(EC2ShownIsSavedTest, ChoicesShownAreTheChoicesStoredAndUsed) {
    struct Row {
        const char* name;
        JSONObject storedBefore;
        std::function<void(Opened&)> look;  // what the pane shows before any edit
        std::function<void(Opened&)> edit;
        std::string region, credential;     // stored after Ctrl+S
        std::vector<std::string> instances;
        std::vector<std::string> usedProfileAndRegion;  // by the last listing
        std::vector<std::string> alerts;
    };
    const std::vector<Row> rows = {
        {"control: new deployment; the region shown is stored, no credential is shown until picked",
         JSONObject{},
         [](Opened& opened) {
             EXPECT_EQ(opened.pane->regionPopup()->currentText(), QStringLiteral("us-east-1"));
             EXPECT_EQ(opened.pane->credentialsPopup()->currentIndex(), -1);
             EXPECT_EQ(opened.pane->instancesModel()->rowCount(), 0);
         },
         [&](Opened& opened) {
             QComboBox* popup = opened.pane->credentialsPopup();
             popup->setCurrentIndex(popup->findText(QStringLiteral("work")));
             emit popup->activated(popup->currentIndex());
             pollUntil([&] { return opened.pane->progressCount() == 0; });
             typeInto(opened.pane->sshKeyPathText(), QString::fromStdString(ssh + "/typed.pem"));
         },
         "us-east-1", "work", {}, {"work", "us-east-1"}, {}},
        {"control: stored region not in the catalogue stays shown with its note",
         JSONObject{{"region", JSONValue("xx-gone-1")}, {"credential", JSONValue("work")},
                    {"ssh-key-path", JSONValue("/keys/k.pem")}, {"instances", JSONValue(JSONArray{})}},
         [](Opened& opened) {
             EXPECT_EQ(opened.pane->regionPopup()->currentText(), QStringLiteral("xx-gone-1"));
             EXPECT_TRUE(opened.pane->regionNote()->isVisibleTo(opened.pane));
         },
         [&](Opened& opened) { tick(opened.pane, 1, true); }, "xx-gone-1", "work", {"i-2"},
         {"work", "xx-gone-1"}, {}},
        {"control: stored credential gone from the file stays shown with its note; a save is refused, saying so",
         JSONObject{{"region", JSONValue("eu-west-1")}, {"credential", JSONValue("gone")},
                    {"ssh-key-path", JSONValue("/keys/k.pem")}, {"instances", JSONValue(JSONArray{})}},
         [](Opened& opened) {
             EXPECT_EQ(opened.pane->credentialsPopup()->currentIndex(), -1);
             EXPECT_EQ(opened.pane->credentialsPopup()->placeholderText(), QStringLiteral("gone"));
             EXPECT_TRUE(opened.pane->credentials()->problemText()->isVisibleTo(opened.pane));
         },
         [&](Opened& opened) { typeInto(opened.pane->sshKeyPathText(), QString::fromStdString(ssh + "/typed.pem")); },
         "eu-west-1", "gone", {}, {}, {"You must select your credentials."}},
        {"stored instance no longer listed stays shown, ticked, with its note, until unticked",
         JSONObject{{"region", JSONValue("eu-west-1")}, {"credential", JSONValue("work")},
                    {"ssh-key-path", JSONValue("/keys/k.pem")},
                    {"instances", JSONValue(JSONArray{JSONValue("i-1"), JSONValue("i-9"), JSONValue("i-8")})}},
         [](Opened& opened) {
             QAbstractItemModel* model = opened.pane->instancesModel();
             ASSERT_EQ(model->rowCount(), 4);
             EXPECT_EQ(model->index(2, 1).data().toString(), QStringLiteral("i-9"));
             EXPECT_EQ(model->index(2, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
             EXPECT_EQ(model->index(3, 1).data().toString(), QStringLiteral("i-8"));
             const QLabel* note = unlistedNote(opened.pane);
             ASSERT_NE(note, nullptr);
             EXPECT_TRUE(note->isVisibleTo(opened.pane));
             EXPECT_NE(note->text().indexOf(QStringLiteral("i-9, i-8")), -1) << note->text().toStdString();
         },
         [&](Opened& opened) {
             tick(opened.pane, 3, false);
             // Unticked, the row stays (and can be ticked again) until the next listing.
             EXPECT_EQ(opened.pane->instancesModel()->rowCount(), 4);
             ASSERT_NE(unlistedNote(opened.pane), nullptr);
             EXPECT_EQ(unlistedNote(opened.pane)->text().indexOf(QStringLiteral("i-8")), -1);
         },
         "eu-west-1", "work", {"i-1", "i-9"}, {"work", "eu-west-1"}, {}},
        {"a credential added in its dialog is the one listed with, and its instances are the ones saved",
         JSONObject{{"region", JSONValue("eu-west-1")}, {"credential", JSONValue("work")},
                    {"ssh-key-path", JSONValue("/keys/k.pem")},
                    {"instances", JSONValue(JSONArray{JSONValue("i-1")})}},
         [](Opened&) {},
         [&](Opened& opened) {
             opened.pane->addCredential();
             QPointer<AddEC2CredentialViewController> dialog = opened.pane->credentialDialog();
             ASSERT_TRUE(dialog);
             dialog->nameText()->setText(QStringLiteral("fresh"));
             dialog->accessKeyText()->setText(QStringLiteral("AKIA3"));
             dialog->secretKeyText()->setText(QStringLiteral("s3cret"));
             dialog->addCredential();
             ASSERT_TRUE(pollUntil([&] { return !dialog || !dialog->isVisible(); }));
             ASSERT_TRUE(pollUntil([&] { return opened.pane->progressCount() == 0; }));
             EXPECT_EQ(opened.pane->credentialsPopup()->currentText(), QStringLiteral("fresh"));
         },
         "eu-west-1", "fresh", {}, {"fresh", "eu-west-1"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t listedBefore = listings();
        DeploymentItem* deployment = storedDeployment(row.name, row.storedBefore);
        Opened opened = open(deployment);
        ASSERT_NE(opened.pane, nullptr);
        row.look(opened);
        row.edit(opened);
        // (A row that fails here goes on: the rows after it still run.)
        EXPECT_TRUE(opened.editor->isDirty());
        if (opened.editor->isDirty())
            ctrlS(opened);
        EXPECT_EQ(alerts.messages(), row.alerts);
        const JSONObject info = deployment->deploymentInfo();
        if (row.alerts.empty()) {
            EXPECT_FALSE(opened.editor->isDirty());
            EXPECT_EQ(storedText(info, "region"), row.region);
            EXPECT_EQ(storedText(info, "credential"), row.credential);
            EXPECT_EQ(storedInstanceIds(info), row.instances);
        } else {
            // Refused: the stored settings are as they were.
            EXPECT_TRUE(opened.editor->isDirty());
            EXPECT_EQ(TarveloLib::jsonText(JSONValue(info)), TarveloLib::jsonText(JSONValue(row.storedBefore)));
        }
        EXPECT_EQ(lastListingProfileAndRegion(listedBefore), row.usedProfileAndRegion);
        screenshot(opened.window, QStringLiteral("ec2-shown-is-saved-") + QString::number(&row - rows.data()));
        TestSupport::closeEditorWindows();
        settle(std::chrono::milliseconds(50));
        alerts.clear();
    }
}

} // namespace
