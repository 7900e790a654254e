// The key-pair dialog with the recording aws stand-in and the real openssl:
// create (the private key saved 0600 in place of a planted link, imported
// into the other regions in at most four groups), an unwritable folder that
// fails before anything exists in AWS, imports of each kind of key file,
// failures, and the dismiss callback.
#include "EC2UiTestSupport.h"

#include "ec2/ui/AddEC2KeyPairViewController.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::EC2UiTesting;

// The fixture makes one RSA key in three forms (a traditional PEM private key, an OpenSSH public
// line and a PEM public key) and opens the dialog for us-east-1 with the credential "work". The
// dismiss callback records each name it is given and whether it ran on the main thread.
class EC2KeyPairTest : public EC2UiTest {
protected:
    void SetUp() override {
        EC2UiTest::SetUp();
        // std::system returns 0 only when both commands are found; otherwise the test is skipped.
        if (std::system("command -v openssl >/dev/null 2>&1 && command -v ssh-keygen >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "openssl or ssh-keygen is missing (scripts/deps.sh installs them)";
        useStandinAWS();
        keys = home->path() + "/keys";
        ::mkdir(keys.c_str(), 0700);
        ::mkdir((home->path() + "/.ssh").c_str(), 0700);
        // -traditional writes the RSA private key form, the third kind of file the import test
        // feeds the dialog.
        ASSERT_EQ(std::system(("openssl genrsa -traditional -out '" + keys + "/rsa.pem' 2048 2>/dev/null").c_str()), 0);
        // ssh-keygen -y derives the OpenSSH public line from the private key.
        ASSERT_EQ(std::system(("ssh-keygen -q -y -f '" + keys + "/rsa.pem' > '" + keys + "/rsa.pub'").c_str()), 0);
        // The same public key in PEM form, the second kind of import file.
        ASSERT_EQ(std::system(("openssl pkey -in '" + keys + "/rsa.pem' -pubout -out '" + keys + "/public.pem'").c_str()), 0);
        dialog = new AddEC2KeyPairViewController();
        // With WA_DeleteOnClose the dialog deletes itself when it closes, which turns the QPointer
        // null; the tests poll for that.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setRegion(std::string("us-east-1"));
        AWS::EC2Credential credential;
        credential.name = "work";
        dialog->setCreds(credential);
        dialog->setDismissCallback([this](const std::optional<std::string>& name) {
            callbacks.push_back(name);
            // Records whether the callback ran on the application's main thread.
            callbackOnMain = QThread::currentThread() == qApp->thread();
        });
        dialog->open();
        pollUntil([&] { return dialog->isVisible(); });
    }
    void TearDown() override {
        // The dialog may already have deleted itself; the QPointer is then null and nothing is
        // deleted.
        if (dialog)
            delete dialog.data();
        EC2UiTest::TearDown();
    }
    // The material is wrapped in public-key PEM markers and given to openssl; an exit code of 0
    // means openssl read it as a public key.
    bool decodesAsPublicKey(const std::string& body) {
        const std::string pem = keys + "/check.pem";
        TestSupport::writeFile(pem, "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n");
        return std::system(("openssl pkey -pubin -in '" + pem + "' -noout 2>/dev/null").c_str()) == 0;
    }
    // The material of every import-key-pair call, by region.
    std::map<std::string, std::string> imported() const {
        std::map<std::string, std::string> byRegion;
        for (const auto& call : awsCalls("ec2", "import-key-pair"))
            byRegion[call.back()] = call[5];
        return byRegion;
    }
    // True once the dialog has closed itself or has stopped working.
    bool finished() { return !dialog || !dialog->isWorking(); }

    std::string keys;
    QPointer<AddEC2KeyPairViewController> dialog;
    std::vector<std::optional<std::string>> callbacks;
    bool callbackOnMain = false;
};

// With no name typed, both actions show the same alert and start nothing.
TEST_F(EC2KeyPairTest, AnEmptyNameAlertsAndStartsNothing) {
    dialog->createKeyPair();
    dialog->importKeyPair();
    EXPECT_EQ(alerts.messages(), (std::vector<std::string>(2, "Enter a name for the new key pair before proceeding.")));
    EXPECT_TRUE(panelRequests.empty());
    // Passes if aws was never run at all, or if it was run but never to create a key pair.
    EXPECT_TRUE(home->standinCalls("aws").empty() ||
                awsCalls("ec2", "create-key-pair").empty());
    // Dismissing without creating passes no name to the presenter.
    dialog->dismissController();
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0], std::nullopt);
}

TEST_F(EC2KeyPairTest, CreateSavesTheKeyOwnerOnlyOverALinkAndImportsItIntoTheOtherRegions) {
    const std::string privateKey = TestSupport::readFile(keys + "/rsa.pem");
    // The create answer carries the real private key made in SetUp, so the saved file can be
    // compared with it and the imported public material can be checked by openssl.
    awsAnswer("ec2", "create-key-pair",
              TarveloLib::jsonText(TarveloLib::JSONValue(TarveloLib::JSONObject{
                  {"KeyName", TarveloLib::JSONValue("deploy")}, {"KeyMaterial", TarveloLib::JSONValue(privateKey)}})));
    const std::string target = keys + "/precious";
    TestSupport::writeFile(target, "keep me");
    const std::string path = home->path() + "/.ssh/deploy.pem";
    // A link is placed at the save path, pointing to a file that must survive: the dialog has to
    // replace the link, not write through it.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    // panelAnswer is the path the save panel returns to the dialog.
    panelAnswer = path;
    dialog->nameText()->setText(QStringLiteral("deploy"));
    // With this box ticked, the new key is also imported into every other region.
    dialog->allRegionsCheckbox()->setChecked(true);
    screenshot(dialog, QStringLiteral("ec2-key-pair-dialog"));
    dialog->createKeyPair();
    EXPECT_FALSE(dialog->createButton()->isEnabled()) << "buttons stay disabled while the flow runs";
    // After a successful create the dialog closes itself; the whole flow across all regions may
    // take up to three minutes.
    ASSERT_TRUE(pollUntil([&] { return !dialog; }, std::chrono::seconds(180)));

    ASSERT_EQ(panelRequests.size(), 1u);
    EXPECT_EQ(panelRequests[0].kind, PanelRequest::Kind::save);
    EXPECT_EQ(panelRequests[0].directory, home->path() + "/.ssh");
    EXPECT_EQ(panelRequests[0].proposedName, "deploy.pem");
    struct stat info {};
    // lstat looks at the link itself, so a regular file here means the link was replaced.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so the file must be
    // exactly owner read and write.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(TestSupport::readFile(path), privateKey);
    // The link's old target keeps its content.
    EXPECT_EQ(TestSupport::readFile(target), "keep me");

    const auto byRegion = imported();
    // Every region except us-east-1, where the key pair was created, gets one import.
    EXPECT_EQ(byRegion.size(), AWS::regionNames().size() - 1);
    EXPECT_EQ(byRegion.count("us-east-1"), 0u);
    for (const auto& [region, material] : byRegion) {
        SCOPED_TRACE(region);
        // Only public material leaves the machine: no text containing PRIVATE, and openssl reads
        // each one as a public key.
        EXPECT_EQ(material.find("PRIVATE"), std::string::npos);
        EXPECT_TRUE(decodesAsPublicKey(material));
    }
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0], std::string("deploy"));
    EXPECT_TRUE(callbackOnMain);
    EXPECT_TRUE(alerts.messages().empty());
}

// The tool says the key pair was made but its answer holds no private key:
// the key pair exists without a key the cloud will give again, which is
// said; the presenter is named no key pair and nothing is left at the path.
TEST_F(EC2KeyPairTest, ACreateWhoseAnswerHoldsNoPrivateKeySaysSo) {
    // The create answer names the key pair but has no KeyMaterial.
    awsAnswer("ec2", "create-key-pair",
              TarveloLib::jsonText(TarveloLib::JSONValue(TarveloLib::JSONObject{{"KeyName", TarveloLib::JSONValue("deploy")}})));
    const std::string path = home->path() + "/.ssh/deploy.pem";
    panelAnswer = path;
    dialog->nameText()->setText(QStringLiteral("deploy"));
    dialog->createKeyPair();
    // Waits for the alert and for the dialog to stop working.
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty() && finished(); }));
    EXPECT_EQ(alerts.messages()[0], "Error while saving key.");
    const std::string told = alerts.requests()[0].informativeText.toStdString();
    EXPECT_NE(told.find("The key pair \"deploy\" was created in "), std::string::npos) << told;
    EXPECT_NE(told.find(" without a saved private key; delete it in the EC2 console."), std::string::npos) << told;
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->createButton()->isEnabled());
    EXPECT_EQ(dialog->progressCount(), 0);
    // access with F_OK fails when nothing exists at the path, so no empty or partial key file was
    // left behind.
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "something was left at " << path;
    // No callback: the dialog stays open and has named no key pair.
    EXPECT_TRUE(callbacks.empty());
}

TEST_F(EC2KeyPairTest, AnUnwritableFolderFailsBeforeTheKeyPairExists) {
    // The chosen folder does not exist, so the key could not be written.
    panelAnswer = home->path() + "/missing/deploy.pem";
    dialog->nameText()->setText(QStringLiteral("deploy"));
    dialog->createKeyPair();
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
    EXPECT_EQ(alerts.messages()[0], "Error while saving key.");
    // The write check comes before create-key-pair, so no key pair was made in AWS.
    EXPECT_TRUE(awsCalls("ec2", "create-key-pair").empty());
    ASSERT_TRUE(pollUntil([&] { return finished(); }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->createButton()->isEnabled());
    EXPECT_EQ(dialog->progressCount(), 0);
}

// Each row imports one kind of key file into eu-west-1 under the name "imported".
TEST_F(EC2KeyPairTest, ImportsSendOnlyPublicMaterial) {
    struct Row {
        const char* name;
        std::string file;
        bool openssh;
    };
    const std::vector<Row> rows = {
        {"OpenSSH line", keys + "/rsa.pub", true},
        {"PEM public key", keys + "/public.pem", false},
        {"RSA private key", keys + "/rsa.pem", false},
    };
    int calls = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A successful import closes the dialog and nulls the QPointer, so each later row builds a
        // new dialog; the first row uses SetUp's.
        if (!dialog) {
            dialog = new AddEC2KeyPairViewController();
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            AWS::EC2Credential credential;
            credential.name = "work";
            dialog->setCreds(credential);
        }
        dialog->setRegion(std::string("eu-west-1"));
        panelAnswer = row.file;
        dialog->nameText()->setText(QStringLiteral("imported"));
        dialog->importKeyPair();
        ASSERT_TRUE(pollUntil([&] { return !dialog; }, std::chrono::seconds(60)));
        const auto all = awsCalls("ec2", "import-key-pair");
        // calls counts the rows so far; each import adds exactly one recorded call.
        ASSERT_EQ(all.size(), static_cast<size_t>(++calls));
        const std::vector<std::string>& call = all.back();
        // Index 3 holds the key name and the last argument the region.
        EXPECT_EQ(call[3], "imported");
        EXPECT_EQ(call.back(), "eu-west-1");
        const std::string& material = call[5];
        EXPECT_EQ(material.find("PRIVATE"), std::string::npos);
        if (row.openssh)
            EXPECT_EQ(material + "\n", TestSupport::readFile(row.file));
        else
            EXPECT_TRUE(decodesAsPublicKey(material));
    }
    // The open panel offers .pem and .pub files.
    EXPECT_EQ(panelRequests.back().fileTypes, (std::vector<std::string>{"pem", "pub"}));
    EXPECT_TRUE(alerts.messages().empty());
}

TEST_F(EC2KeyPairTest, WithoutAnyAwsToolBothActionsSaySoAndNameNoKeyPair) {
    // Start-up files that leave neither the stand-in nor any other aws on the
    // PATH; the application's own copy was never installed either.
    const std::string profile = "export PATH=\"/usr/local/bin:/usr/bin:/bin\"\n";
    // The same narrow PATH is written to both start-up files, so either one that is read leaves no
    // aws tool to find.
    TestSupport::writeFile(home->path() + "/.bash_profile", profile);
    TestSupport::writeFile(home->path() + "/.profile", profile);
    struct Case {
        const char* name;
        std::string chosenFile;
        // A pointer to the dialog action under test; it is called through the dialog below.
        void (AddEC2KeyPairViewController::*action)();
        const char* alert;
        // create asks for no file, because the tool is checked first; import asks for one before
        // it fails.
        size_t panels;  // file dialogs asked
    };
    const std::vector<Case> cases = {
        // The tool is looked for before a file is asked for.
        {"create", home->path() + "/.ssh/new.pem", &AddEC2KeyPairViewController::createKeyPair, "AWS Tools Missing",
         0},
        {"import", keys + "/rsa.pub", &AddEC2KeyPairViewController::importKeyPair, "Error while importing key.", 1},
    };
    dialog->nameText()->setText(QStringLiteral("k1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The alert count before the case is kept, so each case waits for exactly one new alert.
        const size_t before = alerts.messages().size();
        panelRequests.clear();
        panelAnswer = c.chosenFile;
        (dialog->*c.action)();
        ASSERT_TRUE(pollUntil([&] { return alerts.messages().size() == before + 1 && finished(); }));
        EXPECT_EQ(alerts.messages().back(), c.alert);
        // Both actions explain the missing tool with the same shared sentence.
        EXPECT_EQ(alerts.requests().back().informativeText.toStdString(), AWS::missingToolSentence());
        EXPECT_EQ(panelRequests.size(), c.panels);
        EXPECT_TRUE(dialog->isVisible());
    }
    // The create stopped before asking for a file, so nothing was written at the path that would
    // have been chosen.
    EXPECT_FALSE(std::filesystem::exists(home->path() + "/.ssh/new.pem"));
    dialog->dismissController();
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0], std::nullopt);
}

TEST_F(EC2KeyPairTest, FailuresAreShownAndTheNameStillReachesThePresenter) {
    // Every import call exits with 255 and a duplicate-key error.
    awsAnswer("ec2", "import-key-pair", "", "An error occurred (InvalidKeyPair.Duplicate)\n", 255);
    // A .pub file that holds plain words is rejected before aws is called.
    TestSupport::writeFile(keys + "/notes.pub", "just words\n");
    panelAnswer = keys + "/notes.pub";
    dialog->nameText()->setText(QStringLiteral("mine"));
    dialog->importKeyPair();
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty() && finished(); }));
    EXPECT_EQ(alerts.messages().back(), "The selected file does not appear to be a public key.");
    EXPECT_TRUE(awsCalls("ec2", "import-key-pair").empty());

    panelAnswer = keys + "/rsa.pub";
    // A real public key reaches aws, and the duplicate error is shown with the tool's words.
    dialog->importKeyPair();
    ASSERT_TRUE(pollUntil([&] { return alerts.messages().size() == 2 && finished(); }));
    EXPECT_EQ(alerts.messages().back(), "Error while importing key.");
    EXPECT_NE(alerts.requests().back().informativeText.toStdString().find("InvalidKeyPair.Duplicate"),
              std::string::npos);
    EXPECT_TRUE(dialog->isVisible());

    // All regions: every failure in one alert, then the dialog closes.
    dialog->allRegionsCheckbox()->setChecked(true);
    dialog->importKeyPair();
    ASSERT_TRUE(pollUntil([&] { return !dialog; }, std::chrono::seconds(120)));
    // One call from the single-region attempt plus one for each region, the dialog's own region
    // included: with N regions, N + 1 calls.
    EXPECT_EQ(awsCalls("ec2", "import-key-pair").size(), 1 + AWS::regionNames().size());
    ASSERT_EQ(alerts.messages().size(), 3u);
    // rfind with a start of 0 is a starts-with test: the summary opens with the name and the
    // number of regions that failed.
    EXPECT_EQ(alerts.messages().back().rfind("The key pair \"mine\" could not be imported into " +
                                                 std::to_string(AWS::regionNames().size()) + " regions:",
                                             0),
              0u);
    // One line per region, in the tool's own words.
    const std::string summary = alerts.messages().back();
    for (const std::string& region : AWS::regionNames())
        EXPECT_NE(summary.find("\n" + region + ": An error occurred (InvalidKeyPair.Duplicate)"), std::string::npos)
            << region;
    // The alert carries no internal error form.
    EXPECT_EQ(summary.find("systemError("), std::string::npos) << summary;
    ASSERT_EQ(callbacks.size(), 1u);
    // Even though every region failed, the presenter is given the name.
    EXPECT_EQ(callbacks[0], std::string("mine"));
}

// A create that gets no answer ends at the call limit, not when the tool
// gives up: the alert names the key pair that may now exist without its
// private key, and the dialog can be used (and closed) again.
TEST_F(EC2KeyPairTest, ACreateWithoutAnswerEndsAtTheCallLimitAndNamesTheKeyPair) {
    // The script answers --version so the tool counts as installed, then hangs on any other call.
    home->installScript("aws", "#!/bin/bash\n"
                               "if [ \"$1\" = --version ]; then echo 'aws-cli/1.45.11 Python/3.11' >&2; exit 0; fi\n"
                               "sleep 600\n");
    // A limit of 2 seconds per aws call while this test runs.
    TestSupport::ScopedSetting limit("aws.call.timeLimit", "2");
    panelAnswer = home->path() + "/.ssh/deploy.pem";
    dialog->nameText()->setText(QStringLiteral("deploy"));
    dialog->createKeyPair();
    ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty() && finished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(alerts.messages().back(), "Error while generating key.");
    const std::string told = alerts.requests().back().informativeText.toStdString();
    EXPECT_NE(told.find("The aws call \"ec2 create-key-pair\" gave no complete answer within 2 s and was ended"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("the key pair \"deploy\" may now exist in us-east-1 without its private key"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("\"aws.call.timeLimit\""), std::string::npos) << told;
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->createButton()->isEnabled());
    // Every push button of the dialog is enabled again, not only Create.
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    EXPECT_TRUE(callbacks.empty());
}

// Escape or the window's close button with a name typed asks (Create /
// Cancel / Discard) before the name is lost; the Close button and a dialog
// with nothing typed close at once. The presenter hears each closing once.
TEST_F(EC2KeyPairTest, ClosingWithATypedNameAsksFirst) {
    using Closing = TestSupport::DialogClosing;
    struct Row {
        const char* name;
        const char* typed;
        Closing closing;  // its own button: "Close"
        // The alert answers by button index: kFirstButtonAnswer is Create, + 1 Cancel and + 2
        // Discard, following the order of the buttons checked below.
        std::optional<int> answer;  // none: no question expected
        bool staysOpen;
    };
    const std::vector<Row> rows = {
        {"typed, Escape, Cancel", "kept", Closing::escape, kFirstButtonAnswer + 1, true},
        {"typed, Escape, Discard", "dropped", Closing::escape, kFirstButtonAnswer + 2, false},
        {"typed, the window's close button, Cancel", "kept", Closing::windowClose, kFirstButtonAnswer + 1, true},
        {"typed, the window's close button, Discard", "dropped", Closing::windowClose, kFirstButtonAnswer + 2,
         false},
        {"typed, the Close button", "closed", Closing::ownButton, std::nullopt, false},
        {"nothing typed, Escape", "", Closing::escape, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a new dialog; the first row deletes SetUp's, and deleting a null
        // pointer does nothing.
        delete dialog.data();
        callbacks.clear();
        dialog = new AddEC2KeyPairViewController();
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setRegion(std::string("us-east-1"));
        dialog->setDismissCallback([this](const std::optional<std::string>& name) { callbacks.push_back(name); });
        dialog->open();
        ASSERT_TRUE(pollUntil([&] { return dialog->isVisible(); }));
        dialog->nameText()->setFocus();
        QTest::keyClicks(dialog->nameText(), QString::fromUtf8(row.typed));
        // The alerts are cleared so that requests()[0] is this row's question.
        alerts.clear();
        // Rows that expect no question still set an answer, so any unexpected question would get
        // Create.
        alerts.setAnswer(row.answer.value_or(kFirstButtonAnswer));
        TestSupport::closeDialog(dialog, row.closing, QStringLiteral("Close"));
        if (row.answer) {
            ASSERT_TRUE(pollUntil([&] { return !alerts.requests().empty(); })) << "closed without a word";
            const AlertRequest asked = alerts.requests()[0];
            EXPECT_EQ(asked.message, QStringLiteral("Do you want to create the key pair you typed?"));
            EXPECT_EQ(asked.buttons,
                      (QStringList{QStringLiteral("Create"), QStringLiteral("Cancel"), QStringLiteral("Discard")}));
            // The question is attached to the dialog itself.
            EXPECT_EQ(asked.window, dialog.data());
        }
        if (row.staysOpen) {
            // A short wait lets any pending close happen before the dialog is checked as still
            // open.
            settle(std::chrono::milliseconds(100));
            ASSERT_TRUE(dialog && dialog->isVisible());
            EXPECT_EQ(dialog->nameText()->text().toStdString(), row.typed);
            EXPECT_TRUE(callbacks.empty());
        } else {
            EXPECT_TRUE(pollUntil([&] { return !dialog || !dialog->isVisible(); }));
            // Exactly one callback with no name: each closing is reported once.
            EXPECT_EQ(callbacks, (std::vector<std::optional<std::string>>{std::nullopt}));
        }
        if (!row.answer) {
            // Rows without a question must show no alert at all.
            EXPECT_TRUE(alerts.requests().empty());
        }
    }
}

} // namespace
