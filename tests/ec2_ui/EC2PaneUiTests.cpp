// The EC2 pane in its editor window, with the recording aws stand-in: the
// settings round trip, ticks across refreshes, a failed listing, a region
// change, the save refusals, the SSH key warning, the credential dialog and
// the AWS tools sheet, and the alerts of a failed rename and a failed wait
// for launched instances.
#include "EC2UiTestSupport.h"

#include "ec2/ui/AddEC2CredentialViewController.h"
#include "tasks/BackgroundTask.h"

#include "TarveloLib/JSONWriter.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::EC2UiTesting;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

const char* kListing = R"({"Reservations":[{"Instances":[
  {"InstanceId":"i-1","PublicIpAddress":"203.0.113.1","State":{"Name":"running"}},
  {"InstanceId":"i-2","PublicIpAddress":"203.0.113.2","State":{"Name":"running"}}]}]})";
const char* kTags = R"({"Tags":[{"ResourceId":"i-1","Key":"Name","Value":"web"}]})";

JSONObject savedSettings() {
    return JSONObject{{"region", JSONValue("eu-west-1")},
                      {"credential", JSONValue("work")},
                      {"ssh-key-path", JSONValue("/keys/k.pem")},
                      {"instances", JSONValue(JSONArray{JSONValue("i-1"), JSONValue("i-9")})},
                      {"stale", JSONValue(int64_t{1})}};
}

class EC2PaneTest : public EC2UiTest {
protected:
    void SetUp() override {
        EC2UiTest::SetUp();
        useStandinAWS();
        awsAnswer("ec2", "describe-instances", kListing);
        awsAnswer("ec2", "describe-tags", kTags);
    }
    bool ticked(DeploymentEditorEC2ViewController* pane, int row) {
        return pane->instancesModel()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    }
    void tick(DeploymentEditorEC2ViewController* pane, int row, bool on) {
        pane->instancesModel()->setData(pane->instancesModel()->index(row, 0), on ? Qt::Checked : Qt::Unchecked,
                                        Qt::CheckStateRole);
    }
};

TEST_F(EC2PaneTest, FillsFromTheSettingsKeepsTicksAcrossRefreshesAndSavesTheFourKeys) {
    DeploymentItem* deployment = storedDeployment("Prod", savedSettings());
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->regionPopup()->currentText(), QStringLiteral("eu-west-1"));
    EXPECT_EQ(pane->credentialsPopup()->currentText(), QStringLiteral("work"));
    EXPECT_EQ(pane->sshKeyPathText()->text(), QStringLiteral("/keys/k.pem"));
    // The two listed, then the chosen i-9 that the listing does not show.
    ASSERT_EQ(pane->instancesModel()->rowCount(), 3);
    EXPECT_EQ(pane->instancesModel()->index(2, 1).data().toString(), QStringLiteral("i-9"));
    EXPECT_TRUE(ticked(pane, 2));
    EXPECT_EQ(pane->instancesModel()->index(0, 2).data().toString(), QStringLiteral("web"));
    EXPECT_EQ(pane->instancesModel()->index(1, 3).data().toString(), QStringLiteral("203.0.113.2"));
    EXPECT_TRUE(ticked(pane, 0));
    EXPECT_FALSE(ticked(pane, 1));
    EXPECT_FALSE(opened.editor->isDirty());
    // The listing asked for the application's instances of the region.
    const auto listings = awsCalls("ec2", "describe-instances");
    ASSERT_FALSE(listings.empty());
    EXPECT_EQ(listings[0], (std::vector<std::string>{"ec2", "describe-instances", "--filter",
                                                     "Name=tag-key,Values=isTarvelo", "--profile", "work",
                                                     "--region", "eu-west-1"}));

    tick(pane, 1, true);
    EXPECT_TRUE(opened.editor->isDirty());
    pane->refreshInstances();
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0 && pane->instancesModel()->rowCount() == 3; }));
    EXPECT_TRUE(ticked(pane, 1)) << "a tick survives a refresh";
    screenshot(opened.window, QStringLiteral("ec2-pane"));

    ASSERT_TRUE(opened.editor->saveChanges());
    const JSONObject info = deployment->deploymentInfo();
    EXPECT_EQ(TarveloLib::jsonText(JSONValue(info)),
              R"({"region":"eu-west-1","credential":"work","ssh-key-path":"/keys/k.pem","instances":["i-1","i-2","i-9"]})");
    EXPECT_TRUE(alerts.messages().empty());
}

TEST_F(EC2PaneTest, AFailedListingShowsItsErrorAndASaveKeepsTheChosenInstances) {
    awsAnswer("ec2", "describe-instances", "", "An error occurred (AuthFailure) when calling DescribeInstances\n", 255);
    DeploymentItem* deployment = storedDeployment("Prod", savedSettings());
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    // Nothing listed: the chosen instances are shown, ticked, as not listed.
    ASSERT_EQ(pane->instancesModel()->rowCount(), 2);
    EXPECT_EQ(pane->instancesModel()->index(0, 1).data().toString(), QStringLiteral("i-1"));
    EXPECT_EQ(pane->instancesModel()->index(1, 1).data().toString(), QStringLiteral("i-9"));
    EXPECT_TRUE(pane->instancesModel()->isUnlisted(0));
    EXPECT_TRUE(pane->listingErrorText()->isVisibleTo(pane));
    // Said once, in the pane, as the tool's own line rather than the error's internal form.
    EXPECT_EQ(pane->listingErrorText()->text().toStdString(),
              "The instances could not be listed: An error occurred (AuthFailure) when calling DescribeInstances.");
    EXPECT_TRUE(alerts.messages().empty());
    opened.editor->setIsDirty(true);
    ASSERT_TRUE(opened.editor->saveChanges());
    EXPECT_EQ(storedInstanceIds(deployment->deploymentInfo()), (std::vector<std::string>{"i-1", "i-9"}));
}

// The instances' names come from a second query; when it fails the pane
// lists the instances and says, once, why they have no names.
TEST_F(EC2PaneTest, AFailedNameQueryListsTheInstancesAndSaysWhy) {
    awsAnswer("ec2", "describe-tags", "", "\nAn error occurred (Throttling) when calling the DescribeTags operation: Rate exceeded\n",
              254);
    DeploymentItem* deployment = storedDeployment("Prod", savedSettings());
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0; }));
    EXPECT_GT(pane->instancesModel()->rowCount(), 0);
    EXPECT_TRUE(pane->listingErrorText()->isVisibleTo(pane));
    EXPECT_EQ(pane->listingErrorText()->text().toStdString(),
              "The names of the instances could not be read: An error occurred (Throttling) when calling the "
              "DescribeTags operation: Rate exceeded.");
    EXPECT_TRUE(alerts.messages().empty());
    screenshot(opened.window, QStringLiteral("ec2-pane-names-failed"));

    // A refresh that reads the names again takes the sentence away.
    awsAnswer("ec2", "describe-tags", kTags);
    pane->refreshInstances();
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0 && !pane->listingErrorText()->isVisibleTo(pane); }));
}

TEST_F(EC2PaneTest, RegionChangeForgetsChoicesAndSavesAreRefusedWhenBusyOrIncomplete) {
    DeploymentItem* deployment = storedDeployment("Prod", savedSettings());
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    pane->regionPopup()->setCurrentIndex(pane->regionPopup()->findText(QStringLiteral("us-west-2")));
    pane->regionPopupChanged();
    EXPECT_TRUE(opened.editor->isDirty());
    EXPECT_EQ(pane->progressCount(), 1);
    // The window's Save (Ctrl+S) while the list loads says why nothing is saved.
    QAction* save = nullptr;
    for (QAction* action : opened.editor->editorMenu()->actions())
        if (action->text() == QStringLiteral("Save"))
            save = action;
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    save->trigger();
    EXPECT_TRUE(opened.editor->isDirty()) << "busy";
    EXPECT_EQ(alerts.messages(),
              std::vector<std::string>{"The instance list is still loading. Save again once it has loaded."});
    alerts.clear();
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0; }));
    EXPECT_FALSE(ticked(pane, 0));
    ASSERT_TRUE(pane->saveChanges());
    EXPECT_TRUE(storedInstanceIds(deployment->deploymentInfo()).empty());
    EXPECT_EQ(awsCalls("ec2", "describe-instances").back().back(), "us-west-2");

    pane->sshKeyPathText()->clear();
    EXPECT_FALSE(pane->saveChanges());
    EXPECT_EQ(alerts.messages(), std::vector<std::string>{"You must enter an SSH key path."});
}

TEST_F(EC2PaneTest, KeyPathFieldExpandsTildeAndWarns) {
    TestSupport::writeFile(home->path() + "/.ssh/id_rsa.pub", "ssh-rsa AAAA me@host\n");
    DeploymentItem* deployment = storedDeployment("Prod", savedSettings());
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    pane->sshKeyPathText()->setText(QStringLiteral("~/.ssh/id_rsa.pub"));
    pane->sshKeyPathChanged();
    EXPECT_EQ(pane->sshKeyPathText()->text().toStdString(), home->path() + "/.ssh/id_rsa.pub");
    EXPECT_TRUE(pane->sshKeyWarningText()->isVisibleTo(pane));
    EXPECT_EQ(pane->sshKeyWarningText()->text(),
              QStringLiteral("The indicated file does not appear to be a private key file."));
    EXPECT_TRUE(opened.editor->isDirty());

    TestSupport::writeFile(home->path() + "/.ssh/id_rsa", "-----BEGIN RSA PRIVATE KEY-----\n", 0600);
    panelAnswer = home->path() + "/.ssh/id_rsa";
    pane->browseSSHKey();
    ASSERT_EQ(panelRequests.size(), 1u);
    EXPECT_TRUE(panelRequests[0].showHidden);
    EXPECT_FALSE(pane->sshKeyWarningText()->isVisibleTo(pane));
    EXPECT_EQ(pane->sshKeyPathText()->text().toStdString(), home->path() + "/.ssh/id_rsa");
}

TEST_F(EC2PaneTest, CredentialDialogRefusesEachBadFieldAndAddsAProfileToThePane) {
    DeploymentItem* deployment = storedDeployment("Prod", savedSettings());
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    pane->addCredential();
    QPointer<AddEC2CredentialViewController> dialog = pane->credentialDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(pollUntil([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->regionLabel()->text(), QStringLiteral("eu-west-1"));
    EXPECT_EQ(dialog->secretKeyText()->echoMode(), QLineEdit::Password);
    const std::string before = TestSupport::readFile(home->path() + "/.aws/credentials");

    struct Row {
        const char* name;
        const char* profile;
        const char* access;
        const char* secret;
        bool nameWarned, accessWarned, secretWarned;
        std::vector<std::string> alerts;
    };
    const std::string hugeName(60000, 'p');
    const std::vector<Row> rows = {
        {"all empty", "", "", "", true, true, true, {}},
        {"option-like name", "-debug", "AKIA", "s3cret", true, false, false, {}},
        {"name of 60,000 characters", hugeName.c_str(), "AKIA", "s3cret", true, false, false, {}},
        {"blank in the access key", "new", "AK IA", "s3cret", false, true, false, {}},
        {"bracket in the secret", "new", "AKIA", "s3[cret", false, false, true, {}},
        {"existing name", "work", "AKIA", "s3cret", false, false, false,
         {"Credentials with this name already exist. Please select a different name."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        alerts.clear();
        dialog->nameText()->setText(QString::fromUtf8(row.profile));
        dialog->accessKeyText()->setText(QString::fromUtf8(row.access));
        dialog->secretKeyText()->setText(QString::fromUtf8(row.secret));
        dialog->addCredential();
        settle(std::chrono::milliseconds(50));
        EXPECT_EQ(dialog->nameWarning()->isVisibleTo(dialog), row.nameWarned);
        EXPECT_EQ(dialog->accessKeyWarning()->isVisibleTo(dialog), row.accessWarned);
        EXPECT_EQ(dialog->secretKeyWarning()->isVisibleTo(dialog), row.secretWarned);
        EXPECT_EQ(alerts.messages(), row.alerts);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(TestSupport::readFile(home->path() + "/.aws/credentials"), before);
    }
    // A whole key fits its field.
    for (QLineEdit* field : {dialog->accessKeyText(), dialog->secretKeyText()})
        field->setEchoMode(QLineEdit::Normal);
    dialog->accessKeyText()->setText(QStringLiteral("AKIAIOSFODNN7EXAMPLE"));
    dialog->secretKeyText()->setText(QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"));
    settle(std::chrono::milliseconds(50));
    for (QLineEdit* field : {dialog->accessKeyText(), dialog->secretKeyText()})
        EXPECT_LT(field->fontMetrics().horizontalAdvance(field->text()), field->width() - 8)
            << field->objectName().toStdString();
    screenshot(dialog, QStringLiteral("ec2-credential-dialog"));
    dialog->secretKeyText()->setEchoMode(QLineEdit::Password);

    // A name that differs only in letter case is another profile.
    opened.editor->setIsDirty(false);
    bool emittedOnMain = false;
    QObject::connect(dialog, &AddEC2CredentialViewController::credentialAdded, dialog,
                     [&](const QString&) { emittedOnMain = QThread::currentThread() == qApp->thread(); });
    dialog->nameText()->setText(QStringLiteral("Work"));
    dialog->accessKeyText()->setText(QStringLiteral("AKIA3"));
    dialog->secretKeyText()->setText(QStringLiteral("s3cret"));
    dialog->addCredential();
    ASSERT_TRUE(pollUntil([&] { return !dialog || !dialog->isVisible(); }));
    EXPECT_TRUE(emittedOnMain);
    const std::string written = TestSupport::readFile(home->path() + "/.aws/credentials");
    EXPECT_NE(written.find("[Work]\naws_access_key_id=AKIA3\naws_secret_access_key=s3cret\nregion=eu-west-1\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(pane->credentialsPopup()->currentText(), QStringLiteral("Work"));
    EXPECT_NE(pane->credentialsPopup()->findText(QStringLiteral("work")), -1);
    EXPECT_TRUE(opened.editor->isDirty());
}

// The credential dialog closed by Escape with something typed asks (Add /
// Cancel / Discard) and each answer does what it says; with nothing typed,
// or by its own Cancel button, it closes at once.
TEST_F(EC2PaneTest, CredentialDialogClosedWithTypedTextAsksFirst) {
    DeploymentItem* deployment = storedDeployment("Prod", savedSettings());
    Opened opened = open(deployment);
    ASSERT_NE(opened.pane, nullptr);
    const std::string credentials = home->path() + "/.aws/credentials";
    struct Row {
        const char* name;
        const char* profile;     // typed into the name field ("" nothing typed)
        bool escape;             // else the dialog's Cancel button
        std::optional<int> answer;  // none: no question expected
        bool staysOpen;
        bool written;
    };
    const std::vector<Row> rows = {
        {"typed, Escape, Cancel", "kept", true, kFirstButtonAnswer + 1, true, false},
        {"typed, Escape, Discard", "dropped", true, kFirstButtonAnswer + 2, false, false},
        {"typed, Escape, Add", "added", true, kFirstButtonAnswer, false, true},
        {"typed, the Cancel button", "cancelled", false, std::nullopt, false, false},
        {"nothing typed, Escape", "", true, std::nullopt, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        opened.pane->addCredential();
        QPointer<AddEC2CredentialViewController> dialog = opened.pane->credentialDialog();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(pollUntil([&] { return dialog->isVisible(); }));
        const std::string before = TestSupport::readFile(credentials);
        if (*row.profile) {
            dialog->nameText()->setFocus();
            QTest::keyClicks(dialog->nameText(), QString::fromUtf8(row.profile));
            QTest::keyClicks(dialog->accessKeyText(), QStringLiteral("AKIA7"));
            QTest::keyClicks(dialog->secretKeyText(), QStringLiteral("s3cret"));
        }
        alerts.clear();
        alerts.setAnswer(row.answer.value_or(kFirstButtonAnswer));
        if (row.escape) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Cancel"))
                    button->click();
        }
        if (row.answer) {
            ASSERT_TRUE(pollUntil([&] { return !alerts.requests().empty(); })) << "closed without a word";
            const AlertRequest asked = alerts.requests()[0];
            EXPECT_EQ(asked.message, QStringLiteral("Do you want to add the credentials you typed?"));
            EXPECT_EQ(asked.buttons,
                      (QStringList{QStringLiteral("Add"), QStringLiteral("Cancel"), QStringLiteral("Discard")}));
            EXPECT_EQ(asked.window, dialog.data());
        }
        if (row.staysOpen) {
            settle(std::chrono::milliseconds(100));
            ASSERT_TRUE(dialog && dialog->isVisible());
            EXPECT_EQ(dialog->nameText()->text().toStdString(), row.profile);
            dialog->closeWithoutAsking(QDialog::Rejected);
        } else {
            EXPECT_TRUE(pollUntil([&] { return !dialog || !dialog->isVisible(); }));
        }
        if (!row.answer) {
            EXPECT_TRUE(alerts.requests().empty());
        }
        const std::string after = TestSupport::readFile(credentials);
        EXPECT_EQ(after.find(std::string("[") + row.profile + "]") != std::string::npos && *row.profile, row.written)
            << after;
        if (!row.written) {
            EXPECT_EQ(after, before);
        }
        settle(std::chrono::milliseconds(50));
    }

    // The question itself, as a sheet on the dialog: "Add" is the default.
    opened.pane->addCredential();
    QPointer<AddEC2CredentialViewController> dialog = opened.pane->credentialDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(pollUntil([&] { return dialog->isVisible(); }));
    dialog->nameText()->setFocus();
    QTest::keyClicks(dialog->nameText(), QStringLiteral("shown"));
    alerts.setAnswer(std::nullopt);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QPointer<QMessageBox> box;
    ASSERT_TRUE(pollUntil([&] {
        box = dialog->findChild<QMessageBox*>();
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Add"));
    screenshot(dialog, QStringLiteral("ec2-credential-typed-entry"));
    screenshot(box, QStringLiteral("typed-entry-question"));
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Cancel"))
            button->click();
    alerts.setAnswer(kFirstButtonAnswer);
    settle(std::chrono::milliseconds(100));
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(dialog->nameText()->text(), QStringLiteral("shown"));
    dialog->closeWithoutAsking(QDialog::Rejected);
}

// A key path typed with "~" is stored as the absolute path it names.
TEST_F(EC2PaneTest, ATypedKeyPathIsStoredAbsolute) {
    DeploymentItem* deployment = storedDeployment("Prod", savedSettings());
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    TestSupport::writeFile(home->path() + "/.ssh/typed.pem", "-----BEGIN RSA PRIVATE KEY-----\n", 0600);
    pane->sshKeyPathText()->setFocus();
    pane->sshKeyPathText()->selectAll();
    QTest::keyClicks(pane->sshKeyPathText(), QStringLiteral("~/.ssh/typed.pem"));
    // Saved while the field still has the keyboard: the save takes the edit.
    ASSERT_TRUE(opened.editor->saveChanges());
    const JSONObject info = deployment->deploymentInfo();
    const auto* stored = info.findString("ssh-key-path");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, home->path() + "/.ssh/typed.pem");
}

TEST_F(EC2PaneTest, AFailedCredentialWriteIsShownAndTheDialogStaysOpen) {
    DeploymentItem* deployment = storedDeployment("Prod", savedSettings());
    Opened opened = open(deployment);
    ASSERT_NE(opened.pane, nullptr);
    // The folder cannot take the new file.
    ASSERT_EQ(::chmod((home->path() + "/.aws").c_str(), 0500), 0);
    const bool enforced = ::access((home->path() + "/.aws").c_str(), W_OK) != 0;
    opened.pane->addCredential();
    QPointer<AddEC2CredentialViewController> dialog = opened.pane->credentialDialog();
    ASSERT_TRUE(dialog);
    // As root permissions are not enforced: a folder where the file should be
    // makes the write fail there too.
    if (!enforced) {
        ::chmod((home->path() + "/.aws").c_str(), 0700);
        ::unlink((home->path() + "/.aws/credentials").c_str());
        ::mkdir((home->path() + "/.aws/credentials").c_str(), 0700);
    }
    dialog->nameText()->setText(QStringLiteral("fresh"));
    dialog->accessKeyText()->setText(QStringLiteral("AKIA"));
    dialog->secretKeyText()->setText(QStringLiteral("s3cret"));
    dialog->addCredential();
    ASSERT_TRUE(pollUntil([&] { return dialog->errorText()->isVisibleTo(dialog); }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->errorText()->text().startsWith(QStringLiteral("The credentials could not be saved: ")));
    EXPECT_FALSE(dialog->errorText()->text().contains(QStringLiteral("s3cret")));
    ::chmod((home->path() + "/.aws").c_str(), 0700);
}

// Hears one task's end.
class TaskEnd : public BackgroundTaskDelegate {
public:
    explicit TaskEnd(std::string name) : name_(std::move(name)) {}
    void taskStarted(const std::string&) override {}
    void taskOutput(const std::string&, const std::string&) override {}
    void taskFinished(const std::string& name, const TaskResult& result) override {
        if (name == name_)
            failed = result.isFailure() ? 1 : 0;
    }
    int failed = -1;

private:
    std::string name_;
};

// Without an installer folder (the default) the sheet says how to install
// "aws" from the system and offers no Install button that can only fail;
// with one it offers the install, whose failure ends its task failed.
TEST_F(EC2PaneTest, MissingToolsBringTheInstallSheetAndAFailedInstallEndsItsTaskFailed) {
    awsAnswer("--", "", "");
    TestSupport::writeFile(home->path() + "/.standin/aws/--version/stderr", "command not found\n");
    TestSupport::writeFile(home->path() + "/.standin/aws/--version/status", "127\n");
    struct Row {
        const char* name;
        std::string installerFolder;
        const char* title;
        QStringList buttons;
        int taskFailed;  // -1: no install task
    };
    TestSupport::TemporaryFolder emptyInstaller("aws-installer");
    TestSupport::TemporaryFolder failingInstaller("aws-installer");
    TestSupport::writeFile(failingInstaller.path() + "/install", "#!/bin/bash\necho 'disk full' >&2\nexit 1\n", 0755);
    const std::vector<Row> rows = {
        {"no installer folder", "", "AWS Tools Missing", {QStringLiteral("OK")}, -1},
        // Nothing to install from: no install is offered, only how to get the tool.
        {"an installer folder without its script", emptyInstaller.path(), "AWS Tools Missing", {QStringLiteral("OK")},
         -1},
        {"an installer whose script fails", failingInstaller.path(), "Install AWS Tools?",
         {QStringLiteral("Install"), QStringLiteral("Cancel")}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Settings::setOverride("aws.installer.folder", row.installerFolder);
        auto listener = std::make_shared<TaskEnd>("Install AWS Tools");
        BackgroundTask::addDelegate(listener);
        alerts.clear();
        DeploymentItem* deployment = storedDeployment(std::string("Prod ") + row.name, savedSettings());
        alerts.setAnswer(1000);  // the first button
        open(deployment);
        ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
        if (row.taskFailed != -1) {
            ASSERT_TRUE(pollUntil([&] { return listener->failed != -1; }));
        } else {
            pollUntil([] { return false; }, std::chrono::milliseconds(500));
        }
        EXPECT_EQ(listener->failed, row.taskFailed);
        const auto messages = alerts.messages();
        EXPECT_EQ(messages.front(), row.title);
        EXPECT_TRUE(alerts.requests().front().sheet);
        EXPECT_EQ(alerts.requests().front().buttons, row.buttons);
        if (row.taskFailed == -1) {
            EXPECT_TRUE(alerts.requests().front().informativeText.contains(
                QStringLiteral("\"sudo apt-get install awscli\"")))
                << alerts.requests().front().informativeText.toStdString();
        }
        EXPECT_FALSE(alerts.askedOffGuiThread());
        // The sheet as it would show, wide enough for its title and text.
        std::unique_ptr<QMessageBox> box(Alert::makeBox(alerts.requests().front(), nullptr));
        box->show();
        pollUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_GE(box->width(), Alert::kAlertMinimumWidth);
        screenshot(box.get(), QStringLiteral("aws-tools-sheet-%1").arg(row.taskFailed == -1 ? "missing" : "install"));
    }
    Settings::removeOverride("aws.installer.folder");
}

// Return never starts an installation ("Cancel" is the default), and a
// "Cancel" holds for that showing only: the pane shown again asks again.
TEST_F(EC2PaneTest, TheInstallQuestionDefaultsToCancelAndComesAgainWhenThePaneIsShownAgain) {
    TestSupport::writeFile(home->path() + "/.standin/aws/--version/stderr", "command not found\n");
    TestSupport::writeFile(home->path() + "/.standin/aws/--version/status", "127\n");
    TestSupport::TemporaryFolder installer("aws-installer");
    TestSupport::writeFile(installer.path() + "/install", "#!/bin/bash\nexit 1\n", 0755);
    Settings::setOverride("aws.installer.folder", installer.path());
    auto listener = std::make_shared<TaskEnd>("Install AWS Tools");
    BackgroundTask::addDelegate(listener);
    alerts.setAnswer(1001);  // "Cancel"
    open(storedDeployment("Prod first", savedSettings()));
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
    ASSERT_EQ(alerts.messages(), std::vector<std::string>{"Install AWS Tools?"});
    const AlertRequest asked = alerts.requests().front();
    EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("Install"), QStringLiteral("Cancel")}));
    std::unique_ptr<QMessageBox> box(Alert::makeBox(asked, nullptr));
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel")) << "Return answers Cancel";
    box->show();
    settle(std::chrono::milliseconds(100));
    screenshot(box.get(), QStringLiteral("aws-tools-install-question"));
    box.reset();

    // Shown again, in a new editor and in the same one hidden and shown:
    // asked again each time, and still nothing installed.
    TestSupport::closeEditorWindows();
    Opened second = open(storedDeployment("Prod second", savedSettings()));
    ASSERT_NE(second.pane, nullptr);
    ASSERT_TRUE(pollUntil([&] { return alerts.messages().size() == 2; }, std::chrono::seconds(30)));
    second.window->hide();
    second.window->show();
    ASSERT_TRUE(pollUntil([&] { return alerts.messages().size() == 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(alerts.messages(),
              (std::vector<std::string>{"Install AWS Tools?", "Install AWS Tools?", "Install AWS Tools?"}));
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(listener->failed, -1) << "no installation was started";
    Settings::removeOverride("aws.installer.folder");
}

} // namespace

namespace {

// Failures of the pane's background work that the user started: each is
// told in an alert as the tool's own sentence, the list shows what AWS has.
// A name still being typed in the table (no Return yet) when the instance
// list is fetched again is handed over as leaving the cell would: the
// instance is renamed, and the new listing, which read the tags before AWS
// took the new one, shows the typed name.
TEST_F(EC2PaneTest, ANameBeingTypedSurvivesARefreshOfTheList) {
    Opened opened = open(storedDeployment("Prod", savedSettings()));
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    pane->credentials()->setSettleDelay(20);
    struct Row {
        const char* name;
        const char* typed;
        std::function<void()> refresh;
    };
    const std::vector<Row> rows = {
        {"Refresh", "shop", [&] { pane->refreshButton()->click(); }},
        {"the credentials file changed", "store",
         [&] {
             TestSupport::writeFile(home->path() + "/.aws/credentials",
                                    "[default]\naws_access_key_id = A1\naws_secret_access_key = S1\n\n"
                                    "[work]\naws_access_key_id = A3\naws_secret_access_key = S3\n",
                                    0600);
         }},
        {"the editor refreshed while unsaved", "cart",
         [&] {
             opened.editor->setIsDirty(true);
             opened.editor->updateFromItem();
         }},
        {"the editor saved", "depot",
         [&] {
             opened.editor->setIsDirty(true);
             EXPECT_TRUE(opened.editor->saveChanges());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t listings = awsCalls("ec2", "describe-instances").size();
        QTableView* table = pane->instancesTableView();
        const QModelIndex cell = pane->instancesModel()->index(0, 2);
        table->setCurrentIndex(cell);
        table->edit(cell);
        auto* field = qobject_cast<QLineEdit*>(table->indexWidget(cell));
        ASSERT_NE(field, nullptr);
        field->selectAll();
        QTest::keyClicks(field, QString::fromUtf8(row.typed));
        row.refresh();
        ASSERT_TRUE(pollUntil([&] {
            // (i-1, i-2 listed, and the chosen i-9 not listed)
            return awsCalls("ec2", "describe-instances").size() > listings && pane->progressCount() == 0 &&
                   pane->instancesModel()->rowCount() == 3;
        }));
        EXPECT_EQ(pane->instancesModel()->index(0, 2).data().toString(), QString::fromUtf8(row.typed));
        const std::string tags = R"([{"Key":"Name","Value":")" + std::string(row.typed) + R"("}])";
        EXPECT_TRUE(pollUntil([&] {
            for (const auto& call : awsCalls("ec2", "create-tags"))
                if (std::find(call.begin(), call.end(), tags) != call.end())
                    return true;
            return false;
        }, std::chrono::seconds(10))) << "the instance was not renamed";
    }
    EXPECT_TRUE(alerts.messages().empty());
    opened.editor->setIsDirty(false);
}

TEST_F(EC2PaneTest, FailedRenamesAndLaunchWaitsAreToldInAnAlert) {
    const std::string refusal = "An error occurred (UnauthorizedOperation) when calling the CreateTags operation: "
                                "You are not authorized to perform this operation.";
    const std::string waiterFailure = "Waiter InstanceRunning failed: Waiter encountered a terminal failure state: "
                                      "For expression \"Reservations[].Instances[].State.Name\" we matched "
                                      "expected path: \"terminated\" at least once";
    struct Case {
        const char* name;
        std::string answerWords;  // the aws call that fails
        std::string stderrText;
        int status;
        std::function<void(DeploymentEditorEC2ViewController*)> act;
        std::string alert;
        QString nameShown;  // the first row's name afterwards
    } cases[] = {
        {"renaming refused", "create-tags", "\n" + refusal + "\n", 254,
         [](DeploymentEditorEC2ViewController* pane) {
             // As the table's editor hands over a typed name (column 2).
             pane->instancesModel()->setData(pane->instancesModel()->index(0, 2), QStringLiteral("shop"),
                                             Qt::EditRole);
         },
         "The instance i-1 could not be renamed to \u201cshop\u201d: " + refusal, QStringLiteral("web")},
        {"launched instances never run", "wait", "\n" + waiterFailure + "\n", 255,
         [](DeploymentEditorEC2ViewController* pane) {
             pane->addLaunchedInstances({AWS::EC2Instance(JSONObject{{"InstanceId", JSONValue("i-3")}})});
         },
         "Waiting for the launched instances to start failed: " + waiterFailure, QStringLiteral("web")},
    };
    Opened opened = open(storedDeployment("Prod", savedSettings()));
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        awsAnswer("ec2", row.answerWords, "", row.stderrText, row.status);
        alerts.clear();
        row.act(pane);
        ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty() && pane->progressCount() == 0; }));
        settle();
        EXPECT_EQ(alerts.messages(), std::vector<std::string>{row.alert});
        EXPECT_FALSE(awsCalls("ec2", row.answerWords).empty());
        ASSERT_GE(pane->instancesModel()->rowCount(), 1);
        EXPECT_EQ(pane->instancesModel()->index(0, 2).data().toString(), row.nameShown);
    }
}

} // namespace

namespace {

// Without a credential the pane's buttons say what to choose first; none
// is silent and nothing is asked of AWS.
TEST_F(EC2PaneTest, ButtonsWithoutACredentialSayWhatToChooseFirst) {
    DeploymentItem* deployment = storedDeployment("No credential", JSONObject{{"region", JSONValue("eu-west-1")}});
    Opened opened = open(deployment);
    auto* pane = opened.pane;
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0; }));
    const size_t listings = awsCalls("ec2", "describe-instances").size();
    for (const char* title : {"Launch Instances\u2026", "Refresh"}) {
        SCOPED_TRACE(title);
        QPushButton* button = nullptr;
        for (QPushButton* candidate : pane->findChildren<QPushButton*>())
            if (candidate->text() == QString::fromUtf8(title))
                button = candidate;
        ASSERT_NE(button, nullptr);
        alerts.clear();
        button->click();
        EXPECT_EQ(alerts.messages(),
                  std::vector<std::string>{
                      "Choose a credential first, in the \"Credentials\" pop-up (\"Add Credentials\u2026\" adds one)."});
        EXPECT_EQ(pane->findChild<QDialog*>(), nullptr);
    }
    EXPECT_EQ(awsCalls("ec2", "describe-instances").size(), listings);

    // The dashboard needs no credential, but an opener: a missing one is
    // named with the setting that chooses another.
    TestSupport::ScopedSetting opener("workspace.open.command", "no-such-opener-i38");
    QPushButton* dashboard = nullptr;
    for (QPushButton* candidate : pane->findChildren<QPushButton*>())
        if (candidate->text() == QStringLiteral("EC2 Dashboard"))
            dashboard = candidate;
    ASSERT_NE(dashboard, nullptr);
    alerts.clear();
    dashboard->click();
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
    EXPECT_EQ(alerts.messages()[0].rfind("The EC2 Dashboard could not be opened: \"workspace.open.command\" is set to "
                                         "no-such-opener-i38",
                                         0),
              0u)
        << alerts.messages()[0];
    EXPECT_NE(alerts.messages()[0].find("workspace.open.command"), std::string::npos) << alerts.messages()[0];
}

} // namespace
