// The credentials file as the EC2 and CloudFormation panes read it: never on
// the GUI thread (a read held on purpose leaves the window responsive, with
// the controls that need a credential disabled and saying why), listed once
// the read ends; a FIFO, a folder or an oversized file at the path gives its
// sentence in the pane without holding the window up; and a change of the
// file on disk is picked up, also when its folder is made after the pane
// opened.
#include "EC2UiTestSupport.h"

#include "../aws/CredentialsReadGate.h"

#include "cloudformation/ui/DeploymentEditorCloudFormationViewController.h"
#include "ec2/ui/AWSCredentialsChoice.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::EC2UiTesting;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

// Ends the program, naming what hung, when the GUI thread has not finished
// its part within the limit: a read that waited on the path would otherwise
// hold the test until the suite's own timeout.
class Watchdog {
public:
    // Starts a thread that waits on changed_ until the destructor sets done_ or the limit passes;
    // only on the limit does it print what_ and end the process with status 3 through std::_Exit,
    // which runs no destructors or atexit handlers and so cannot itself wait on the stuck GUI
    // thread.
    Watchdog(std::string what, std::chrono::seconds limit) : what_(std::move(what)) {
        thread_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            // wait_for with a predicate re-checks done_ after every wake, so a spurious wake does
            // not end the wait early; it returns false only when the limit passed with done_ still
            // false.
            if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "Watchdog: the window did not come back within %lld s: %s\n",
                             static_cast<long long>(limit.count()), what_.c_str());
                std::_Exit(3);
            }
        });
    }
    // Sets done_ under the mutex before notifying, so the waiting thread cannot check the flag,
    // miss the notify and sleep on to the limit. The join is needed because destroying a joinable
    // std::thread calls std::terminate, and the thread uses this object's members.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    // Only printed in the timeout message, so it should say which step of which pane hung.
    std::string what_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_; becomes true once, in the destructor.
    bool done_ = false;
    // Started in the constructor body, after every other member is initialized.
    std::thread thread_;
};

using ReadGate = AWSTestSupport::CredentialsReadGate;

// What the tests use of either pane.
struct Pane {
    QWidget* widget = nullptr;
    QComboBox* popup = nullptr;
    QComboBox* region = nullptr;
    AWSCredentialsChoice* credentials = nullptr;
    // A button that needs a credential (Refresh, Deploy).
    QPushButton* button = nullptr;
    // An action that needs a credential (list the instances, add a key pair).
    std::function<void()> act;
    // Adds a profile through the pane's credential dialog; false when the
    // dialog did not close.
    std::function<bool(const std::string& name)> addProfile;
    // Changes the region.
    std::function<void(const std::string& region)> chooseRegion;
};

// name labels traces, watchdog messages and the deployment; type is stored as the deployment type
// and ends screenshot names.
struct Kind {
    const char* name;
    const char* type;
};
// Every test loops over both entries, EC2 first, then CloudFormation.
const Kind kinds[] = {{"EC2", "ec2"}, {"CloudFormation", "cloudformation"}};

// Returns false at once when no dialog was shown (null pointer). Otherwise it fills in the name
// and a fixed key pair, adds, and polls until the dialog is hidden or deleted. The QPointer goes
// null if the dialog deletes itself on closing, so the poll never touches a freed widget.
bool addThrough(AddEC2CredentialViewController* dialog, const std::string& name) {
    QPointer<AddEC2CredentialViewController> shown(dialog);
    if (!shown)
        return false;
    shown->nameText()->setText(QString::fromStdString(name));
    shown->accessKeyText()->setText(QStringLiteral("AKIANEW"));
    shown->secretKeyText()->setText(QStringLiteral("s3cret"));
    shown->addCredential();
    return pollUntil([&] { return !shown || !shown->isVisible(); });
}

// Chooses by casting the editor's container child. When neither cast matches, the Pane keeps its
// null widget, which show() reports and each test's ASSERT_NE stops on. The braces fill Pane in
// field order: widget, popup, region, credentials, button, act, addProfile, chooseRegion.
Pane paneOf(DeploymentEditorViewController* editor) {
    Pane pane;
    QWidget* child = editor->containerViewController();
    if (auto* ec2 = qobject_cast<DeploymentEditorEC2ViewController*>(child)) {
        pane = {ec2, ec2->credentialsPopup(), ec2->regionPopup(), ec2->credentials(), ec2->refreshButton(),
                [ec2] { ec2->refreshInstances(); },
                [ec2](const std::string& name) {
                    // The EC2 pane opens its dialog here and hands it out through
                    // credentialDialog(); the CloudFormation pane's addCredential returns the
                    // dialog itself.
                    ec2->addCredential();
                    return addThrough(ec2->credentialDialog(), name);
                },
                [ec2](const std::string& region) {
                    // Sets the pop-up's text, then calls the pane's region handler itself so the
                    // change is acted on at once.
                    ec2->regionPopup()->setCurrentText(QString::fromStdString(region));
                    ec2->regionPopupChanged();
                }};
    } else if (auto* cf = qobject_cast<DeploymentEditorCloudFormationViewController*>(child)) {
        pane = {cf, cf->credentialsPopup(), cf->regionPopup(), cf->credentials(), cf->deployButton(),
                [cf] { cf->addKeyPair(); },
                [cf](const std::string& name) { return addThrough(cf->addCredential(), name); },
                [cf](const std::string& region) {
                    cf->regionPopup()->setCurrentText(QString::fromStdString(region));
                    cf->regionPopupChanged();
                }};
    }
    return pane;
}

// Keeps the pop-up's order, so comparisons with a QStringList check order as well as names; an
// empty pop-up gives an empty list.
QStringList itemsOf(QComboBox* popup) {
    QStringList items;
    for (int index = 0; index < popup->count(); ++index)
        items << popup->itemText(index);
    return items;
}

// Two profiles, default and work. Every stored deployment chooses "work", so a finished read of
// this text shows "work" as the current item.
const char* kTwoProfiles = "[default]\naws_access_key_id = A1\naws_secret_access_key = S1\n\n"
                           "[work]\naws_access_key_id = A2\naws_secret_access_key = S2\n";

class CredentialsReadTest : public EC2UiTest {
protected:
    // Both settings hold for the fixture's lifetime. The credential dialog's profiles go through
    // the "file" secrets backend.
    TestSupport::ScopedSetting secretsBackend{"secrets.backend", "file"};
    // Nothing listens there: the CloudFormation pane's address lookup fails at once.
    TestSupport::ScopedSetting echo{"cloudformation.echo.address", "http://127.0.0.1:9/"};

    // The CloudFormation pane is registered before any editor opens, so both kinds can be shown.
    void SetUp() override {
        EC2UiTest::SetUp();
        registerCloudFormationDeploymentPane();
        useStandinAWS();
    }
    // After the base teardown, waits up to 30 s for the global queue to go idle, so background
    // reads from this test finish before the next one starts.
    void TearDown() override {
        EC2UiTest::TearDown();
        GlobalQueue::waitUntilIdle(std::chrono::seconds(30));
    }
    // Under the test's own home directory, so nothing reads the real user's file.
    std::string credentialsPath() const { return home->path() + "/.aws/credentials"; }

    // Region eu-west-1 and credential "work" are the values the tests later expect in the region
    // pop-up and the credentials pop-up. The deployment is inserted at index 0 of the deployments
    // section and saved before the editor opens.
    DeploymentItem* stored(const Kind& kind) {
        auto* deployment = DeploymentItem::create(context());
        deployment->setDeploymentName(std::string(kind.name) + " deployment");
        deployment->setDeploymentType(std::string(kind.type));
        deployment->setDeploymentInfo(JSONObject{{"region", JSONValue("eu-west-1")},
                                                 {"credential", JSONValue("work")},
                                                 {"ssh-key-path", JSONValue("/keys/k.pem")},
                                                 {"stack-name", JSONValue("shop")}});
        SectionItem::deploymentsSection(context())->insertModelItem(deployment, 0);
        CoreDataStack::shared().saveContext();
        return deployment;
    }
    struct Shown {
        TestSupport::OpenedDeploymentEditor opened;
        Pane pane;
    };
    // The pane is looked up only when an editor opened. A missing pane is recorded as a failure
    // but still returned, and the caller's ASSERT_NE ends that test.
    Shown show(const Kind& kind) {
        Shown shown{TestSupport::openDeploymentEditor(stored(kind), {760, 600}), {}};
        if (shown.opened.editor != nullptr)
            shown.pane = paneOf(shown.opened.editor);
        EXPECT_NE(shown.pane.widget, nullptr) << "the " << kind.name << " pane is shown";
        return shown;
    }
    // The pane's own work after a read (listings, key pairs) has ended.
    static bool quiet(const Pane& pane) {
        // A pane without ProgressIndicating counts as quiet; otherwise it is quiet when its
        // progress count is zero.
        auto* indicating = dynamic_cast<ProgressIndicating*>(pane.widget);
        return indicating == nullptr || indicating->progressCount() == 0;
    }
};

// Two phases per kind. First the opening read is held closed to check the waiting state; then,
// with the gate only counting, three other triggers must each start a read off the GUI thread.
TEST_F(CredentialsReadTest, TheFileIsReadOffTheGuiThreadWhileThePaneStaysResponsive) {
    const QString reading = QString::fromUtf8(AWSCredentialsChoice::readingSentence);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Rewritten for each kind, since the first kind's later triggers append profiles to it.
        TestSupport::writeFile(credentialsPath(), kTwoProfiles, 0600);
        Shown shown;
        {
            // Gate and watchdog live in this block only: leaving it opens nothing new, but it ends
            // the 120 s limit that covers opening with the read held.
            ReadGate gate(false);
            Watchdog watchdog(std::string(kind.name) + " pane opened while its read is held", std::chrono::seconds(120));
            shown = show(kind);
            const Pane& pane = shown.pane;
            ASSERT_NE(pane.widget, nullptr);
            // Waits until the pane has begun its read, so the checks below see the held state and
            // not the moment before it.
            ASSERT_TRUE(pollUntil([&] { return gate.reads() > 0; }, std::chrono::seconds(30)));
            // The window goes on handling events while the read is held.
            bool fired = false;
            // The timer can fire only if the window's event loop runs while the read is held.
            QTimer::singleShot(20, shown.opened.window, [&] { fired = true; });
            ASSERT_TRUE(pollUntil([&] { return fired; }, std::chrono::seconds(30)));
            EXPECT_FALSE(pane.credentials->hasRead());
            EXPECT_EQ(pane.popup->count(), 0);
            // What needs no credential is shown meanwhile.
            EXPECT_EQ(pane.region->currentText(), "eu-west-1");
            for (QWidget* control : {static_cast<QWidget*>(pane.popup), static_cast<QWidget*>(pane.button)}) {
                EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
                EXPECT_EQ(control->toolTip(), reading) << control->metaObject()->className();
            }
            screenshot(shown.opened.window, QStringLiteral("credentials-being-read-") + QString::fromUtf8(kind.type));
            // Asked anyway (a shortcut, a menu): it says why not.
            alerts.clear();
            pane.act();
            shown.opened.editor->setIsDirty(true);
            EXPECT_FALSE(shown.opened.editor->saveChanges());
            EXPECT_EQ(alerts.messages(), (std::vector<std::string>{reading.toStdString(), reading.toStdString()}));
            EXPECT_EQ(gate.onMain(), 0);
            gate.open();
            // "work" comes from the stored deployment. quiet() also waits out the listing or
            // key-pair work the pane starts once the read ends.
            ASSERT_TRUE(pollUntil([&] { return pane.popup->currentText() == "work" && quiet(pane); },
                                  std::chrono::seconds(60)));
            EXPECT_EQ(itemsOf(pane.popup), (QStringList{"default", "work"}));
            for (QWidget* control : {static_cast<QWidget*>(pane.popup), static_cast<QWidget*>(pane.button)}) {
                EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
                EXPECT_NE(control->toolTip(), reading) << control->metaObject()->className();
            }
            EXPECT_FALSE(pane.credentials->problemText()->isVisibleTo(pane.widget));
        }
        // Every later read, whatever starts it, runs off the GUI thread too.
        const Pane& pane = shown.pane;
        // Constructed with true, so this gate only counts reads and does not hold them.
        ReadGate gate(true);
        // A short settle delay keeps each trigger's read within the polls' limits.
        pane.credentials->setSettleDelay(20);
        struct Trigger {
            const char* name;
            std::function<void()> run;
        };
        // Order matters. The dialog writes "added" to the file, and the third trigger appends
        // "later" to what is on disk by then. The end list is therefore default, work, added,
        // later.
        const std::vector<Trigger> triggers = {
            {"a profile added through the dialog", [&] { ASSERT_TRUE(pane.addProfile("added")); }},
            {"the region changed", [&] { pane.chooseRegion("us-west-2"); }},
            {"the file changed on disk",
             [&] {
                 TestSupport::writeFile(credentialsPath() + ".new",
                                        TestSupport::readFile(credentialsPath()) +
                                            "\n[later]\naws_access_key_id = A9\naws_secret_access_key = S9\n",
                                        0600);
                 // The new text is written beside the old file and then renamed over it, so the
                 // file at the path changes in one step.
                 std::filesystem::rename(credentialsPath() + ".new", credentialsPath());
             }},
        };
        for (const Trigger& trigger : triggers) {
            SCOPED_TRACE(trigger.name);
            // Each trigger must raise the count past its own starting value, so one trigger's read
            // cannot count for another.
            const int before = gate.reads();
            trigger.run();
            EXPECT_TRUE(pollUntil([&] { return gate.reads() > before; },
                                  std::chrono::seconds(30)));
        }
        // Waits for the last trigger's profile and for the pane's follow-on work before the list
        // and counters are checked.
        EXPECT_TRUE(pollUntil([&] { return itemsOf(pane.popup).contains("later") && quiet(pane); },
                              std::chrono::seconds(30)));
        EXPECT_EQ(itemsOf(pane.popup), (QStringList{"default", "work", "added", "later"}));
        // The EC2 pane chooses the profile its dialog added; the CloudFormation
        // pane keeps its choice.
        EXPECT_EQ(pane.popup->currentText(), std::string(kind.type) == "ec2" ? "added" : "work");
        EXPECT_EQ(gate.onMain(), 0) << "no read of the credentials file on the GUI thread";
        EXPECT_EQ(gate.offGlobalQueue(), 0) << "every read on the global queue";
        // The next kind opens its own editor; 100 ms of settling lets this window's closing finish
        // first.
        TestSupport::closeEditorWindows();
        settle(std::chrono::milliseconds(100));
    }
}

// Three things that are not a readable file. Each must show its sentence in the pane, let the
// window return within the watchdog's limit, and give way to a regular file written later.
TEST_F(CredentialsReadTest, WhatCannotBeReadAtThePathGivesItsSentenceWithoutHoldingTheWindowUp) {
    struct Row {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string sentence;  // after "The file <path>"
    };
    // Shared by the FIFO and the folder rows.
    const std::string notRegular = " could not be read: it is a folder, a device or another special file, not a "
                                   "regular file.";
    const std::vector<Row> rows = {
        {"a FIFO without a writer", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         notRegular},
        {"a folder", [](const std::string& path) { std::filesystem::create_directories(path); }, notRegular},
        {"a file over the cap",
         [](const std::string& path) {
             // kTwoProfiles plus largestCredentialsFile '#' bytes, so the file exceeds the cap by
             // the length of kTwoProfiles even though its start is valid.
             TestSupport::writeFile(path, std::string(kTwoProfiles) + std::string(AWS::largestCredentialsFile, '#'),
                                    0600);
         },
         " could not be read: it is larger than " + std::to_string(AWS::largestCredentialsFile) +
             " bytes. Check that it is the right file."},
    };
    for (const Kind& kind : kinds) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(kind.name) + ", " + row.name);
            // remove_all clears whatever the previous row left at the path, be it a FIFO, a folder
            // or a file.
            std::filesystem::remove_all(credentialsPath());
            row.make(credentialsPath());
            const QString sentence = QString::fromStdString("The file " + credentialsPath() + row.sentence);
            // A new watchdog for each row, ended when the iteration ends.
            Watchdog watchdog(std::string(kind.name) + " pane opened on " + row.name, std::chrono::seconds(120));
            Shown shown = show(kind);
            const Pane& pane = shown.pane;
            ASSERT_NE(pane.widget, nullptr);
            // The problem line must be visible and the pane quiet before its text, the empty
            // pop-up and the tooltip are compared.
            ASSERT_TRUE(pollUntil([&] { return pane.credentials->problemText()->isVisibleTo(pane.widget) && quiet(pane); },
                                  std::chrono::seconds(60)));
            EXPECT_EQ(pane.credentials->problemText()->text(), sentence);
            EXPECT_EQ(pane.popup->count(), 0);
            EXPECT_EQ(pane.popup->toolTip(), sentence);
            // Unlike during a read, the button stays enabled. The action itself is answered with
            // one alert holding the same sentence.
            EXPECT_TRUE(pane.button->isEnabled());
            if (std::string(row.name) == "a FIFO without a writer")
                screenshot(shown.opened.window, QStringLiteral("credentials-fifo-") + QString::fromUtf8(kind.type));
            alerts.clear();
            pane.act();
            EXPECT_EQ(alerts.messages(), std::vector<std::string>{sentence.toStdString()});
            // Mended on disk: the pane lists the profiles and the sentence goes.
            pane.credentials->setSettleDelay(20);
            // remove_all first, because the path may still be a folder that writeFile could not
            // replace.
            std::filesystem::remove_all(credentialsPath());
            TestSupport::writeFile(credentialsPath(), kTwoProfiles, 0600);
            EXPECT_TRUE(pollUntil([&] { return pane.popup->currentText() == "work"; }, std::chrono::seconds(30)));
            EXPECT_FALSE(pane.credentials->problemText()->isVisibleTo(pane.widget));
            TestSupport::closeEditorWindows();
            settle(std::chrono::milliseconds(100));
        }
    }
}

TEST_F(CredentialsReadTest, AChangeOfTheFileOnDiskIsPickedUp) {
    // Steps run in order against the same pane, starting from a file with only "work" chosen.
    const std::string work = "[work]\naws_access_key_id = A2\naws_secret_access_key = S2\n";
    const std::string staging = "[staging]\naws_access_key_id = A3\naws_secret_access_key = S3\n";
    struct Step {
        const char* name;
        std::string text;
        bool byRename;
        QStringList items;
        QString chosen;
        // The chosen profile is missing: its name shows in grey in the
        // pop-up, and the line under it says the file lacks it.
        bool missing;
    };
    // Worked through: work+staging lists work, staging with work chosen. Staging alone lists only
    // staging with nothing current and work missing. staging+work keeps the file's order, staging
    // then work. Removing the file empties the pop-up with work still missing.
    const std::vector<Step> steps = {
        {"a profile added by renaming a new file over the old", work + staging, true, {"work", "staging"}, "work", false},
        {"the chosen profile removed in place", staging, false, {"staging"}, "", true},
        {"the chosen profile back again", staging + work, false, {"staging", "work"}, "work", false},
        {"the file removed", "", true, {}, "", true},
    };
    const QString missing = QString::fromStdString(AWSCredentialsChoice::missingSentence("work"));
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        TestSupport::writeFile(credentialsPath(), work, 0600);
        Shown shown = show(kind);
        const Pane& pane = shown.pane;
        ASSERT_NE(pane.widget, nullptr);
        ASSERT_TRUE(pollUntil([&] { return pane.popup->currentText() == "work" && quiet(pane); },
                              std::chrono::seconds(60)));
        pane.credentials->setSettleDelay(20);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            // An empty expected list stands for removing the file rather than writing it.
            if (step.items.isEmpty()) {
                std::filesystem::remove(credentialsPath());
            } else if (step.byRename) {
                TestSupport::writeFile(credentialsPath() + ".new", step.text, 0600);
                std::filesystem::rename(credentialsPath() + ".new", credentialsPath());
            } else {
                TestSupport::writeFile(credentialsPath(), step.text, 0600);
            }
            EXPECT_TRUE(pollUntil([&] { return itemsOf(pane.popup) == step.items && pane.popup->currentText() == step.chosen; },
                                  std::chrono::seconds(30)))
                << itemsOf(pane.popup).join(',').toStdString() << " / " << pane.popup->currentText().toStdString();
            EXPECT_EQ(pane.credentials->problemText()->isVisibleTo(pane.widget), step.missing);
            EXPECT_EQ(pane.credentials->problemText()->text(), step.missing ? missing : QString());
            // The missing profile's name is kept as the pop-up's placeholder, and cleared once the
            // profile is back.
            EXPECT_EQ(pane.popup->placeholderText(), step.missing ? QStringLiteral("work") : QString());
            EXPECT_EQ(pane.credentials->chosenName(), "work") << "the choice stays until the user makes another";
            // Changes of the file on disk never mark the deployment as changed.
            EXPECT_FALSE(shown.opened.editor->isDirty());
            if (step.missing && std::string(step.name) == "the chosen profile removed in place")
                screenshot(shown.opened.window, QStringLiteral("credentials-profile-missing-") + QString::fromUtf8(kind.type));
        }
        // Another profile chosen by the user: the line goes.
        TestSupport::writeFile(credentialsPath(), staging, 0600);
        // After the last step the file is gone; writing staging back lists it while "work" is
        // still missing.
        ASSERT_TRUE(pollUntil([&] { return itemsOf(pane.popup) == QStringList{"staging"} && quiet(pane); },
                              std::chrono::seconds(30)));
        EXPECT_TRUE(pane.credentials->problemText()->isVisibleTo(pane.widget));
        // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
        // signal is emitted by hand to act as that choice.
        pane.popup->setCurrentIndex(0);
        emit pane.popup->activated(0);
        EXPECT_FALSE(pane.credentials->problemText()->isVisibleTo(pane.widget));
        EXPECT_EQ(pane.popup->placeholderText(), QString());
        EXPECT_EQ(pane.credentials->chosenName(), "staging");
        TestSupport::closeEditorWindows();
        settle(std::chrono::milliseconds(100));
    }
}

// With no "~/.aws" when the pane opens (a new user), the folder and file
// made later are listed within seconds, without another showing of the pane.
TEST_F(CredentialsReadTest, ACredentialsFolderMadeAfterThePaneOpenedIsListed) {
    const std::string work = "[work]\naws_access_key_id = A2\naws_secret_access_key = S2\n";
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Removes the whole folder, so the pane opens with no "~/.aws" at all.
        std::filesystem::remove_all(home->path() + "/.aws");
        Shown shown = show(kind);
        const Pane& pane = shown.pane;
        ASSERT_NE(pane.widget, nullptr);
        // The first read must end with nothing listed before the folder is made again.
        ASSERT_TRUE(pollUntil([&] { return pane.credentials->hasRead() && quiet(pane); }, std::chrono::seconds(60)));
        EXPECT_EQ(pane.popup->count(), 0);
        pane.credentials->setSettleDelay(20);
        std::filesystem::remove_all(home->path() + "/.aws");  // whatever the opening made
        settle(std::chrono::milliseconds(100));
        TestSupport::writeFile(credentialsPath(), work, 0600);
        // The listing must come from the pane noticing the new folder and file by itself, without
        // the editor being opened again.
        EXPECT_TRUE(pollUntil([&] { return itemsOf(pane.popup) == QStringList{"work"}; }, std::chrono::seconds(30)))
            << itemsOf(pane.popup).join(',').toStdString();
        TestSupport::closeEditorWindows();
        settle(std::chrono::milliseconds(100));
    }
}

} // namespace
