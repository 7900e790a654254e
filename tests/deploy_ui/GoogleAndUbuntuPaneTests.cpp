// The App Engine and Ubuntu panes offscreen, inside the deployment editor
// window: pop-ups filled from the gcloud stand-in (the saved project with its
// regions, the first project for a new deployment, a late older answer
// dropped, failures shown), the save rules; the Ubuntu server table (saving
// with its alerts, ticking, removing, row clicks, the key column, the key
// file chooser, the help popover) and a runtime installation against a
// scripted ssh with its statuses, spinner and buttons.
#include "deploy/ui/DeploymentEditorAppEngineViewController.h"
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
#include <QTest>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// Polls the predicate through the shared helper until it holds or the timeout runs out, sixty
// seconds unless given. The result says which came first, so ASSERT_TRUE around it fails a case
// whose condition never arrived. A bare call with a predicate that never holds simply waits out
// the whole timeout.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return TestSupport::pollUntil(done, timeout);
}

using TestSupport::screenshot;

// Collects every item text of a combo box in index order, so a whole pop-up can be compared with
// one QStringList. An empty box gives an empty list.
QStringList titles(QComboBox* box) {
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i);
    return result;
}

// Fixture shared by both panes. It registers the storyboards and panes each case opens, keeps a
// fresh home folder for the scripted tools' answers, and records every alert so cases can compare
// its messages.
class PaneTest : public ::testing::Test {
protected:
    // Registration comes before any editor is opened. The deployment sections must exist because
    // storedDeployment inserts into the deployments section.
    void SetUp() override {
        registerDeploymentStoryboards();
        registerGoogleAndUbuntuPanes();
        TestSupport::ensureDeploymentSections();
    }
    // The file panel responder is cleared and the editor windows closed before the two storyboards
    // they were built from are unregistered.
    void TearDown() override {
        Panels::setResponder(nullptr);
        TestSupport::closeEditorWindows();
        waitFor([] { return true; });
        Storyboard::unregister("DeploymentEditorAppEngine");
        Storyboard::unregister("DeploymentEditorUbuntu");
    }
    // Every case reads and writes through the one shared Core Data stack's context.
    static ManagedObjectContext& context() { return CoreDataStack::shared().context(); }

    // Creates a deployment named "Pane Test" of the given type with the given settings, puts it
    // first in the deployments section and saves the context. The editor therefore opens it as a
    // stored deployment.
    DeploymentItem* storedDeployment(const std::string& type, const JSONObject& info) {
        auto* deployment = DeploymentItem::create(context());
        deployment->setDeploymentName(std::string("Pane Test"));
        deployment->setDeploymentType(type);
        deployment->setDeploymentInfo(info);
        SectionItem::deploymentsSection(context())->insertModelItem(deployment, 0);
        CoreDataStack::shared().saveContext();
        return deployment;
    }

    // The editor window of the deployment, shown, and its pane.
    template <typename Pane> std::pair<DeploymentEditorViewController*, Pane*> open(DeploymentItem* deployment) {
        // Opens the editor window at 760 by 640 and casts its container to the expected pane type.
        // The non-fatal check lets callers ASSERT on the pane themselves. A missing editor and a
        // pane of another type both come back as a null pane.
        DeploymentEditorViewController* editor = TestSupport::openDeploymentEditor(deployment, {760, 640}).editor;
        auto* pane = editor ? qobject_cast<Pane*>(editor->containerViewController()) : nullptr;
        EXPECT_NE(pane, nullptr);
        return {editor, pane};
    }

    // Writes the answer the scripted gcloud gives for one command: its standard output, standard
    // error and exit status, each as a file in a folder named by words under the test home.
    // Writing the same words again replaces the earlier answer, which later cases use to turn a
    // good listing into a failing one before the pane asks.
    void gcloudAnswer(const std::string& words, const std::string& out, const std::string& err = "",
                      int status = 0) const {
        const std::string dir = home.path() + "/.standin/gcloud/" + words;
        TestSupport::writeFile(dir + "/stdout", out);
        TestSupport::writeFile(dir + "/stderr", err);
        TestSupport::writeFile(dir + "/status", std::to_string(status));
    }

    // Fresh home folder for the case; the tool answers, installed scripts, recorded calls and gate
    // files all live under its path.
    TestSupport::TestHome home;
    // Records the message of each alert shown, answered with the first button, so cases check
    // alerts.messages() and clear it between steps.
    TestSupport::AlertRecorder alerts{kFirstButtonAnswer};
};

// ---- App Engine -----------------------------------------------------------

class AppEnginePaneTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        // Default listings: two projects, and three regions of which only the two flexible ones
        // reach the region pop-up. A filled pane therefore shows two regions, us-east1 then
        // europe-west1, never asia-south1.
        gcloudAnswer("projects_list", R"([{"projectId":"alpha-one"},{"projectId":"beta-two"}])");
        gcloudAnswer("app_regions_list", R"([{"region":"us-east1","flexible":true},)"
                                         R"({"region":"asia-south1","flexible":false},)"
                                         R"({"region":"europe-west1","flexible":true}])");
    }
    void TearDown() override {
        // No query may outlive the test (nor reach the next one's stand-in).
        EXPECT_TRUE(waitFor([] { return DeploymentEditorAppEngineViewController::loadsInFlight() == 0; }));
        PaneTest::TearDown();
    }
    // True once the project pop-up shows the given project and the region pop-up holds exactly the
    // given number of regions, which is how cases tell that both listings landed.
    static bool filled(DeploymentEditorAppEngineViewController* pane, const QString& project, int regions) {
        return pane->projectIdPopup()->currentText() == project && pane->regionPopup()->count() == regions;
    }
};

// The saved project beta-two is selected and its regions listed, and choosing another project
// changes only the project.
TEST_F(AppEnginePaneTest, TheSavedProjectIsSelectedWithItsRegions) {
    DeploymentItem* deployment = storedDeployment(
        "app engine", JSONObject{{"gcloudAppProjectId", JSONValue("beta-two")},
                                 {"gcloudAppRegion", JSONValue("europe-west1")}});
    auto opened = open<DeploymentEditorAppEngineViewController>(deployment);
    auto* editor = opened.first;
    auto* pane = opened.second;
    ASSERT_NE(pane, nullptr);
    // Index 1 because the shown regions are us-east1 and europe-west1 in listing order, with the
    // non-flexible asia-south1 left out.
    ASSERT_TRUE(waitFor([&] { return filled(pane, "beta-two", 2) && pane->regionPopup()->currentIndex() == 1; }));
    EXPECT_EQ(titles(pane->projectIdPopup()), (QStringList{"alpha-one", "beta-two"}));
    EXPECT_EQ(titles(pane->regionPopup()), (QStringList{"us-east1", "europe-west1"}));
    EXPECT_EQ(pane->regionPopup()->currentText(), "europe-west1");
    // No message: both listings succeeded and both stored values are listed.
    EXPECT_TRUE(pane->messageLabel()->text().isEmpty());
    // The regions listing must have named the saved project, so some recorded gcloud call ends
    // with --project=beta-two.
    bool askedForBeta = false;
    for (const auto& call : home.standinCalls("gcloud"))
        askedForBeta = askedForBeta || call.arguments.back() == "--project=beta-two";
    EXPECT_TRUE(askedForBeta);
    screenshot(editor->window(), QStringLiteral("appengine-pane"));

    // Another project marks the editor unsaved and keeps the region list.
    const size_t calls = home.standinCalls("gcloud").size();
    // setCurrentIndex alone does not emit activated, which Qt emits only on user interaction, so
    // the signal is emitted by hand to stand for the user's choice.
    pane->projectIdPopup()->setCurrentIndex(0);
    emit pane->projectIdPopup()->activated(0);
    EXPECT_TRUE(editor->isDirty());
    waitFor([] { return true; }, std::chrono::milliseconds(300));
    // The call count is unchanged: choosing another project does not ask gcloud for its regions
    // again, and the two regions already shown stay.
    EXPECT_EQ(home.standinCalls("gcloud").size(), calls);
    EXPECT_EQ(pane->regionPopup()->count(), 2);
    // The editor's save writes the newly chosen project together with the region still shown.
    ASSERT_TRUE(editor->saveChanges());
    const JSONObject saved = deployment->deploymentInfo();
    EXPECT_EQ(*saved.find("gcloudAppProjectId")->asString(), "alpha-one");
    EXPECT_EQ(*saved.find("gcloudAppRegion")->asString(), "europe-west1");
}

// Settings holding only an unrelated key show the first listed project and first region. A save
// adds both and keeps the other key.
TEST_F(AppEnginePaneTest, ANewDeploymentShowsTheFirstProjectAndSavesBothTitles) {
    DeploymentItem* deployment = storedDeployment("app engine", JSONObject{{"other", JSONValue(1)}});
    auto* pane = open<DeploymentEditorAppEngineViewController>(deployment).second;
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitFor([&] { return filled(pane, "alpha-one", 2); }));
    EXPECT_EQ(pane->regionPopup()->currentText(), "us-east1");
    ASSERT_TRUE(pane->saveChanges());
    JSONObject saved = deployment->deploymentInfo();
    EXPECT_EQ(*saved.find("gcloudAppProjectId")->asString(), "alpha-one");
    EXPECT_EQ(*saved.find("gcloudAppRegion")->asString(), "us-east1");
    // The unrelated key survives, so the pane's save merges into the stored settings rather than
    // replacing them.
    EXPECT_EQ(*saved.find("other")->asInteger(), 1);

    // No region shown: none is stored in its place.
    pane->regionPopup()->clear();
    // With the region pop-up emptied the save is refused and the message names the missing region,
    // while the stored us-east1 stays.
    EXPECT_FALSE(pane->saveChanges());
    EXPECT_EQ(pane->messageLabel()->text(), "Choose an App Engine region before saving.");
    saved = deployment->deploymentInfo();
    EXPECT_EQ(*saved.find("gcloudAppRegion")->asString(), "us-east1");
}

// A projects listing that exits with status 1 leaves the project pop-up empty and shows its error.
// The editor's save is then refused and the deployment keeps its empty settings.
TEST_F(AppEnginePaneTest, FailuresShowAndARefusedSaveSaysWhy) {
    gcloudAnswer("projects_list", "",
                 "ERROR: (gcloud.projects.list) You do not currently have an active account selected.\n", 1);
    DeploymentItem* deployment = storedDeployment("app engine", JSONObject{});
    auto opened = open<DeploymentEditorAppEngineViewController>(deployment);
    auto* editor = opened.first;
    auto* pane = opened.second;
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitFor([&] { return !pane->messageLabel()->text().isEmpty(); }));
    // The standard error text follows the fixed prefix with its trailing newline gone.
    EXPECT_EQ(pane->messageLabel()->text(), "Google Cloud projects could not be listed: ERROR: (gcloud.projects.list) "
                                            "You do not currently have an active account selected.");
    EXPECT_EQ(pane->projectIdPopup()->count(), 0);
    // Marked unsaved by hand so the refusal can be seen keeping the mark.
    editor->setIsDirty(true);
    EXPECT_FALSE(editor->saveChanges());
    EXPECT_TRUE(editor->isDirty());
    EXPECT_EQ(pane->messageLabel()->text(), "Choose a Google Cloud project before saving.");
    EXPECT_EQ(deployment->deploymentInfo(), JSONObject{});

    // Without a project neither button is silent.
    const QString chooseProject = QStringLiteral(
        "Choose a Google Cloud project first. The list comes from \"gcloud projects list\": when it is empty, "
        "install gcloud, log in with \"gcloud auth login\" and open this window again.");
    // Create without a project shows the sentence naming where the project list comes from and how
    // to fill it.
    pane->createButton()->click();
    EXPECT_EQ(pane->messageLabel()->text(), chooseProject);
    // The workspace open command setting holds "true" while this scope lasts, for the dashboard
    // click below.
    TestSupport::ScopedSetting opener("workspace.open.command", "true");
    pane->dashboardButton()->click();
    // The dashboard button adds to the same sentence that the dashboard opens anyway, without a
    // project.
    EXPECT_EQ(pane->messageLabel()->text(), chooseProject + QStringLiteral(" The dashboard opens without a project."));
    waitFor([] { return false; }, std::chrono::milliseconds(200));  // the layout takes the longer text
    screenshot(editor->window(), QStringLiteral("appengine-pane-failure"));
}

// Two listings overlap here: the older one answers after the newer and must not replace what the
// newer one showed.
TEST_F(AppEnginePaneTest, AnOlderAnswerArrivingLateIsDropped) {
    // The first listing answers late with "old-project"; the second at once.
    const std::string marker = home.path() + "/first-done";
    // The script records each call. The first projects call wins the atomic mkdir of the marker
    // and answers old-project after three seconds. Every later projects call fails the mkdir and
    // answers new-project at once, and any other call lists one region.
    home.installScript("gcloud",
                       "#!/bin/bash\nSTANDIN_TOOL=gcloud . '" + TestSupport::standinsFolder() +
                           "/lib/standin.sh'\nstandin_record \"$@\"\n"
                           "if [ \"$1\" = projects ]; then\n"
                           "  if mkdir '" + marker + "' 2>/dev/null; then sleep 3; echo '[{\"projectId\":\"old-project\"}]';\n"
                           "  else echo '[{\"projectId\":\"new-project\"}]'; fi\n"
                           "else echo '[{\"region\":\"us-east1\",\"flexible\":true}]'; fi\n");
    // A pane made directly, outside any editor window, so loadGoogleData can be called twice by
    // hand; it is deleted at the end.
    auto* pane = new DeploymentEditorAppEngineViewController();
    pane->loadGoogleData();
    // Waits until the first listing has created the marker, so the second loadGoogleData starts
    // while the first is asleep and is surely the newer one.
    waitFor([&] { return TestSupport::waitUntil([&] { return ::access(marker.c_str(), F_OK) == 0; }); });
    pane->loadGoogleData();
    ASSERT_TRUE(waitFor([&] { return pane->projectIdPopup()->count() == 1; }));
    EXPECT_EQ(pane->projectIdPopup()->itemText(0), "new-project");
    // The first answer comes later and changes nothing.
    ASSERT_TRUE(waitFor([&] { return home.standinCalls("gcloud").size() >= 3; }));
    // 3.5 seconds outlasts the first call's three-second sleep, so its old-project answer has
    // arrived before the check.
    waitFor([] { return false; }, std::chrono::milliseconds(3500));
    EXPECT_EQ(titles(pane->projectIdPopup()), QStringList{"new-project"});
    delete pane;
}

// A project or region the user chooses while the pane lists again (after a
// Save, or by Reload) is what the pane shows when the lists land and what
// the next Save stores; a choice the new list lacks is named in the pane and
// the editor stays unsaved. gcloud answers only once the test opens the gate.
TEST_F(AppEnginePaneTest, AChoiceMadeWhileTheListsAreOutStays) {
    // While this file exists every gcloud call is held. The script checks it every 0.05 seconds,
    // at most 1200 times or about a minute, then runs the usual scripted gcloud.
    const std::string gate = home.path() + "/gcloud-gate";
    home.installScript("gcloud", "#!/bin/bash\n"
                                 "for i in $(seq 1200); do [ -e '" + gate + "' ] || break; sleep 0.05; done\n"
                                 "exec '" + TestSupport::standinsFolder() + "/gcloud' \"$@\"\n");
    // How the relisting is started: by the editor's save or by the Reload button.
    enum class Relist { save, reload };
    struct Row {
        const char* name;
        Relist relist;
        // What the user chooses while the lists are out (-1: nothing).
        int project, region;
        // The projects the late listing brings.
        std::string projects;
        // What the pane shows once the late lists land, and the message it says (empty: none).
        QString shownProject, shownRegion, said;
        // Whether the final editor save succeeds, followed by the project and region it must
        // store.
        bool saves;
        std::string storedProject, storedRegion;
        // The regions the late listing brings ("": the usual ones).
        std::string regions;
    };
    const std::string both = R"([{"projectId":"alpha-one"},{"projectId":"beta-two"}])";
    const std::string usualRegions = R"([{"region":"us-east1","flexible":true},{"region":"asia-south1","flexible":false},)"
                                     R"({"region":"europe-west1","flexible":true}])";
    // Worked case "a project the new list lacks": Reload, then beta-two is chosen. The late
    // listing holds only alpha-one, so the pane shows alpha-one with a sentence naming beta-two.
    // The user then picks index 0, and the save stores alpha-one with us-east1.
    const std::vector<Row> rows = {
        {"project and region after a Save", Relist::save, 1, 0, both, "beta-two", "us-east1", "", true, "beta-two",
         "us-east1", ""},
        {"region after a Save", Relist::save, -1, 0, both, "alpha-one", "us-east1", "", true, "alpha-one", "us-east1", ""},
        {"project by Reload", Relist::reload, 1, -1, both, "beta-two", "us-east1", "", true, "beta-two", "us-east1", ""},
        {"a project the new list lacks", Relist::reload, 1, -1, R"([{"projectId":"alpha-one"}])", "alpha-one",
         "us-east1", "The project \"beta-two\" chosen here is no longer listed: choose another.", true, "alpha-one",
         "us-east1", ""},
        {"a region the new list lacks", Relist::reload, -1, 1, both, "alpha-one", "us-east1",
         "The region \"europe-west1\" chosen here is no longer listed: choose another.", true, "alpha-one", "us-east1",
         R"([{"region":"us-east1","flexible":true}])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the usual answers with the gate open, so the opening listings
        // answer at once.
        gcloudAnswer("projects_list", both);
        gcloudAnswer("app_regions_list", usualRegions);
        ::unlink(gate.c_str());
        DeploymentItem* deployment = storedDeployment(
            "app engine", JSONObject{{"gcloudAppProjectId", JSONValue("alpha-one")},
                                     {"gcloudAppRegion", JSONValue("us-east1")}});
        auto opened = open<DeploymentEditorAppEngineViewController>(deployment);
        auto* editor = opened.first;
        auto* pane = opened.second;
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(waitFor([&] {
            return DeploymentEditorAppEngineViewController::loadsInFlight() == 0 && filled(pane, "alpha-one", 2);
        }));
        // Waits until the recorded gcloud call count stops changing. Every opening call is then
        // over before the counters are connected, so only the relisting's signals are counted.
        TestSupport::pollUntilQuiet([&] { return home.standinCalls("gcloud").size(); });
        // The counters are shared pointers captured by value, so the lambdas connected to the pane
        // never refer to a loop-local that has gone.
        auto projectsShown = std::make_shared<int>(0), regionsShown = std::make_shared<int>(0);
        QObject::connect(pane, &DeploymentEditorAppEngineViewController::projectsShown,
                         [projectsShown] { ++*projectsShown; });
        QObject::connect(pane, &DeploymentEditorAppEngineViewController::regionsShown,
                         [regionsShown] { ++*regionsShown; });

        // The lists go out and are held.
        TestSupport::writeFile(gate, "");
        gcloudAnswer("projects_list", row.projects);
        if (!row.regions.empty())
            gcloudAnswer("app_regions_list", row.regions);
        if (row.relist == Relist::save) {
            pane->regionPopup()->setCurrentIndex(1);
            emit pane->regionPopup()->activated(1);
            // The save stores europe-west1 at once, and the relisting it starts waits at the gate.
            ASSERT_TRUE(editor->saveChanges());
            EXPECT_EQ(*deployment->deploymentInfo().find("gcloudAppRegion")->asString(), "europe-west1");
        } else {
            pane->reloadButton()->click();
        }
        if (row.project >= 0) {
            pane->projectIdPopup()->setCurrentIndex(row.project);
            emit pane->projectIdPopup()->activated(row.project);
        }
        if (row.region >= 0) {
            pane->regionPopup()->setCurrentIndex(row.region);
            emit pane->regionPopup()->activated(row.region);
        }
        // Only a user's choice marks the editor unsaved; starting a relisting alone does not.
        EXPECT_EQ(editor->isDirty(), row.project >= 0 || row.region >= 0);

        // They land.
        ::unlink(gate.c_str());
        // Exactly one projects display and one regions display each, both the relisting's, since
        // the counters were connected after the opening listings.
        ASSERT_TRUE(waitFor([&] { return *projectsShown == 1 && *regionsShown == 1; }));
        EXPECT_EQ(pane->projectIdPopup()->currentText(), row.shownProject);
        EXPECT_EQ(pane->regionPopup()->currentText(), row.shownRegion);
        EXPECT_EQ(pane->messageLabel()->text(), row.said);
        // Every row chose something while the lists were out, so the editor stays unsaved after
        // they land.
        EXPECT_TRUE(editor->isDirty());
        if (!row.said.isEmpty()) {
            screenshot(editor->window(), QStringLiteral("appengine-choice-no-longer-listed"));
            // The user chooses again: the sentence has done its work.
            QComboBox* popup = row.project >= 0 ? pane->projectIdPopup() : pane->regionPopup();
            popup->setCurrentIndex(0);
            emit popup->activated(0);
            EXPECT_EQ(pane->messageLabel()->text(), "");
        }
        EXPECT_EQ(editor->saveChanges(), row.saves);
        const JSONObject stored = deployment->deploymentInfo();
        EXPECT_EQ(*stored.find("gcloudAppProjectId")->asString(), row.storedProject);
        EXPECT_EQ(*stored.find("gcloudAppRegion")->asString(), row.storedRegion);
        // Waits out any listing the last save started, then closes the window and waits until it
        // is gone, so the next row's opening listings are its own.
        EXPECT_TRUE(waitFor([] { return DeploymentEditorAppEngineViewController::loadsInFlight() == 0; }));
        TestSupport::closeEditorWindows();
        ASSERT_TRUE(waitFor([] { return TestSupport::editorWindowsGone(); }));
    }
}

// A region listing that fails says nothing of the regions: the pop-up keeps
// the region it showed (the stored one), and a save after another choice of
// project keeps that region instead of writing the default for "none".
TEST_F(AppEnginePaneTest, AFailedRegionListingKeepsTheStoredRegion) {
    // Standard error of a failing regions listing; it is written with status 1.
    const std::string refused = "ERROR: (gcloud.app.regions.list) There was a problem refreshing your current auth "
                                "tokens.\n";
    struct Row {
        const char* name;
        bool failsAtOpening;  // else the Reload fails
    };
    for (const Row& row : {Row{"at the opening", true}, Row{"at a Reload", false}}) {
        SCOPED_TRACE(row.name);
        // Good regions are written first. In the opening case the failing answer replaces them at
        // once, so the very first listing fails.
        gcloudAnswer("app_regions_list", R"([{"region":"us-east1","flexible":true},)"
                                         R"({"region":"europe-west1","flexible":true}])");
        if (row.failsAtOpening)
            gcloudAnswer("app_regions_list", "", refused, 1);
        DeploymentItem* deployment = storedDeployment(
            "app engine", JSONObject{{"gcloudAppProjectId", JSONValue("alpha-one")},
                                     {"gcloudAppRegion", JSONValue("europe-west1")}});
        auto opened = open<DeploymentEditorAppEngineViewController>(deployment);
        auto* editor = opened.first;
        auto* pane = opened.second;
        ASSERT_NE(pane, nullptr);
        // The failure is recognised by the part of the sentence the pane shows when regions could
        // not be listed.
        auto failedListings = [&] { return pane->messageLabel()->text().contains("regions could not be listed"); };
        if (!row.failsAtOpening) {
            // In the Reload case the first listing succeeds with both regions, and the answer
            // turns failing before Reload asks again.
            ASSERT_TRUE(waitFor([&] { return filled(pane, "alpha-one", 2); }));
            gcloudAnswer("app_regions_list", "", refused, 1);
            pane->reloadButton()->click();
        }
        ASSERT_TRUE(waitFor(failedListings));
        EXPECT_TRUE(waitFor([] { return DeploymentEditorAppEngineViewController::loadsInFlight() == 0; }));
        // The failed listing leaves the region pop-up showing the stored europe-west1.
        EXPECT_EQ(pane->regionPopup()->currentText(), "europe-west1");

        // Choosing beta-two, index 1, marks the editor unsaved. Its save must store beta-two with
        // europe-west1, not a default region.
        pane->projectIdPopup()->setCurrentIndex(1);
        emit pane->projectIdPopup()->activated(1);
        ASSERT_TRUE(editor->isDirty());
        ASSERT_TRUE(editor->saveChanges());
        const JSONObject stored = deployment->deploymentInfo();
        EXPECT_EQ(*stored.find("gcloudAppProjectId")->asString(), "beta-two");
        EXPECT_EQ(*stored.find("gcloudAppRegion")->asString(), "europe-west1");
        EXPECT_TRUE(waitFor([] { return DeploymentEditorAppEngineViewController::loadsInFlight() == 0; }));
        TestSupport::closeEditorWindows();
    }
}

// What the pop-ups show is what Ctrl+S stores and what the pane asked
// gcloud for: a project or region shown without the user's choosing it (the
// first listed, the default when none is listed) turns the window unsaved,
// so Ctrl+S stores it; a stored one gcloud no longer lists stays shown with
// a sentence until the user chooses another, and is what a save of another
// edit keeps. Controls: values listed as stored, and the user's own pick.
TEST_F(AppEnginePaneTest, WhatThePopupsShowIsWhatCtrlSStores) {
    // Which pop-up, if any, the user changes after the lists land.
    enum class Pick { none, project, region };
    struct Row {
        const char* name;
        JSONObject stored;
        std::string regions;  // the region listing ("": the usual one)
        QString shownProject, shownRegion;
        const char* says;  // a part of the pane's sentence ("": none)
        bool unsavedOnceListed;
        Pick pick;  // then the user chooses the second item of that pop-up
        std::string storedProject, storedRegion;
        // The project that every regions listing of this row must name in its --project= argument.
        const char* regionsAskedFor;
    };
    // Worked case "stored region no longer listed": the settings hold alpha-one with
    // europe-north9, which the two listed regions lack. The pane keeps europe-north9 shown with a
    // sentence and stays saved. The user then picks beta-two, and Ctrl+S stores beta-two with
    // europe-north9.
    const std::vector<Row> rows = {
        {"new deployment", JSONObject{}, "", "alpha-one", "us-east1", "", true, Pick::none, "alpha-one", "us-east1",
         "alpha-one"},
        {"stored project without region", JSONObject{{"gcloudAppProjectId", JSONValue("beta-two")}}, "", "beta-two",
         "us-east1", "", true, Pick::none, "beta-two", "us-east1", "beta-two"},
        {"new deployment, no region listed", JSONObject{}, "[]", "alpha-one", "us-central1",
         "the default region us-central1 is shown, and a save stores it", true, Pick::none, "alpha-one",
         "us-central1", "alpha-one"},
        {"stored region no longer listed",
         JSONObject{{"gcloudAppProjectId", JSONValue("alpha-one")}, {"gcloudAppRegion", JSONValue("europe-north9")}},
         "", "alpha-one", "europe-north9",
         "The region \"europe-north9\" stored for this deployment is not among the regions gcloud lists for the "
         "project "
         "\"alpha-one\": it stays chosen until you choose another.",
         false, Pick::project, "beta-two", "europe-north9", "alpha-one"},
        {"stored project no longer listed",
         JSONObject{{"gcloudAppProjectId", JSONValue("gone-project")}, {"gcloudAppRegion", JSONValue("us-east1")}},
         "", "gone-project", "us-east1",
         "The project \"gone-project\" stored for this deployment is not among the projects gcloud lists: it stays "
         "chosen until you choose another.",
         false, Pick::region, "gone-project", "europe-west1", "gone-project"},
        {"control: stored values listed",
         JSONObject{{"gcloudAppProjectId", JSONValue("beta-two")}, {"gcloudAppRegion", JSONValue("us-east1")}}, "",
         "beta-two", "us-east1", "", false, Pick::region, "beta-two", "europe-west1", "beta-two"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty listing "[]" makes the pane show the default us-central1 and mark itself
        // unsaved, as that row expects.
        gcloudAnswer("app_regions_list", row.regions.empty() ? R"([{"region":"us-east1","flexible":true},)"
                                                               R"({"region":"europe-west1","flexible":true}])"
                                                             : row.regions);
        // The listings the last row's save started are over.
        TestSupport::pollUntilQuiet([&] { return home.standinCalls("gcloud").size(); });
        // Calls recorded from here on belong to this row.
        const size_t callsBefore = home.standinCalls("gcloud").size();
        DeploymentItem* deployment = storedDeployment("app engine", row.stored);
        auto opened = open<DeploymentEditorAppEngineViewController>(deployment);
        auto* editor = opened.first;
        auto* pane = opened.second;
        ASSERT_NE(pane, nullptr);
        QWidget* window = editor->window();
        // Both listings have landed (and the regions' answer was shown).
        auto regionsShown = std::make_shared<int>(0);
        QObject::connect(pane, &DeploymentEditorAppEngineViewController::regionsShown,
                         [regionsShown] { ++*regionsShown; });
        // Waits for no listing in flight, a filled project pop-up and a regions answer. The
        // regions answer is seen either through the signal or through a filled region pop-up.
        ASSERT_TRUE(waitFor([&] {
            return DeploymentEditorAppEngineViewController::loadsInFlight() == 0 && pane->projectIdPopup()->count() > 0 &&
                   (*regionsShown > 0 || pane->regionPopup()->count() > 0);
        }));
        TestSupport::pollUntilQuiet([&] { return home.standinCalls("gcloud").size(); });
        EXPECT_EQ(pane->projectIdPopup()->currentText(), row.shownProject);
        EXPECT_EQ(pane->regionPopup()->currentText(), row.shownRegion);
        // An empty says means no message at all. Otherwise only a part of the sentence is matched,
        // and the full text is printed when that part is missing.
        if (*row.says == '\0')
            EXPECT_EQ(pane->messageLabel()->text(), "");
        else
            EXPECT_TRUE(pane->messageLabel()->text().contains(QString::fromUtf8(row.says)))
                << pane->messageLabel()->text().toStdString();
        // Unsaved only when the pane shows a value it did not take from the stored settings.
        EXPECT_EQ(editor->isDirty(), row.unsavedOnceListed);
        // The regions were asked for the project shown.
        const auto calls = home.standinCalls("gcloud");
        std::vector<std::string> askedFor;
        for (size_t index = callsBefore; index < calls.size(); ++index)
            if (calls[index].arguments.size() >= 2 && calls[index].arguments[1] == "regions")
                askedFor.push_back(calls[index].arguments.back());
        ASSERT_FALSE(askedFor.empty());
        // Each such listing must name the expected project. On failure every recorded call is
        // printed, with "| " marking where this row's calls begin.
        for (const std::string& asked : askedFor)
            EXPECT_EQ(asked, std::string("--project=") + row.regionsAskedFor) << [&] {
                std::string all;
                for (size_t index = 0; index < calls.size(); ++index) {
                    all += index == callsBefore ? "| " : "";
                    for (const std::string& argument : calls[index].arguments)
                        all += argument + " ";
                    all += "; ";
                }
                return all;
            }();
        if (std::string(row.name) == "stored region no longer listed")
            screenshot(window, QStringLiteral("appengine-stored-region-not-listed"));

        // The user picks index 1 of the chosen pop-up: beta-two among the projects, europe-west1
        // among the regions.
        if (row.pick != Pick::none) {
            QComboBox* popup = row.pick == Pick::project ? pane->projectIdPopup() : pane->regionPopup();
            popup->setCurrentIndex(1);
            emit popup->activated(1);
            ASSERT_TRUE(editor->isDirty());
            // The user chose: the sentence on the stored value has done its work.
            if (*row.says != '\0' && row.pick == (QString::fromUtf8(row.says).contains("region") ? Pick::region
                                                                                                   : Pick::project)) {
                EXPECT_FALSE(pane->messageLabel()->text().contains(QString::fromUtf8(row.says)));
            }
        }
        // The window is activated so the Save shortcut reaches it. The store is read only after
        // the unsaved mark clears.
        window->activateWindow();
        QTest::keySequence(window, QKeySequence::Save);
        EXPECT_TRUE(waitFor([&] { return !editor->isDirty(); })) << pane->messageLabel()->text().toStdString();
        const JSONObject stored = deployment->deploymentInfo();
        const JSONValue* project = stored.find("gcloudAppProjectId");
        const JSONValue* region = stored.find("gcloudAppRegion");
        // "(none)" stands for a missing or non-string entry, so a row can expect nothing stored.
        EXPECT_EQ(project && project->asString() ? std::string(*project->asString()) : "(none)", row.storedProject);
        EXPECT_EQ(region && region->asString() ? std::string(*region->asString()) : "(none)", row.storedRegion);
        EXPECT_TRUE(waitFor([] { return DeploymentEditorAppEngineViewController::loadsInFlight() == 0; }));
        TestSupport::closeEditorWindows();
        ASSERT_TRUE(waitFor([] { return TestSupport::editorWindowsGone(); }));
    }
}

// While the regions of a new deployment's project are still being listed
// the region pop-up is empty: a save then stores no region it never showed,
// and says why it waits.
TEST_F(AppEnginePaneTest, ASaveBeforeTheRegionsAreShownStoresNoRegion) {
    // The gate is created before the window opens, so the regions listing is held from the start.
    const std::string gate = home.path() + "/regions-gate";
    TestSupport::writeFile(gate, "");
    // Only calls whose first argument is app, the regions listing, wait at the gate; the projects
    // listing answers at once.
    home.installScript("gcloud", "#!/bin/bash\n"
                                 "if [ \"$1\" = app ]; then for i in $(seq 1200); do [ -e '" + gate +
                                     "' ] || break; sleep 0.05; done; fi\n"
                                     "exec '" + TestSupport::standinsFolder() + "/gcloud' \"$@\"\n");
    DeploymentItem* deployment = storedDeployment("app engine", JSONObject{});
    auto opened = open<DeploymentEditorAppEngineViewController>(deployment);
    auto* editor = opened.first;
    auto* pane = opened.second;
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitFor([&] { return pane->projectIdPopup()->currentText() == "alpha-one"; }));
    // The project is shown while the regions are still held, so the region pop-up is empty.
    EXPECT_EQ(pane->regionPopup()->count(), 0);
    // The first project, shown without the user's choosing it, has already marked the editor
    // unsaved.
    EXPECT_TRUE(editor->isDirty());
    EXPECT_FALSE(editor->saveChanges());
    EXPECT_EQ(pane->messageLabel()->text(), "The App Engine regions of the project \"alpha-one\" are still being "
                                            "listed: save again once a region is shown.");
    EXPECT_EQ(deployment->deploymentInfo(), JSONObject{});
    ::unlink(gate.c_str());
    // Once released, the regions land and the first, us-east1, is shown. The save then succeeds
    // and stores it.
    ASSERT_TRUE(waitFor([&] { return pane->regionPopup()->currentText() == "us-east1"; }));
    EXPECT_TRUE(editor->saveChanges());
    EXPECT_EQ(*deployment->deploymentInfo().find("gcloudAppRegion")->asString(), "us-east1");
}

// ---- Ubuntu ---------------------------------------------------------------

class UbuntuPaneTest : public PaneTest {
protected:
    // Sets the four server fields by code. Port and key default to empty, and an empty key is
    // stored as an empty string.
    void fill(DeploymentEditorUbuntuViewController* pane, const std::string& address, const std::string& user,
              const std::string& port = "", const std::string& key = "") {
        pane->textIP()->setText(QString::fromStdString(address));
        pane->textUserName()->setText(QString::fromStdString(user));
        pane->textPort()->setText(QString::fromStdString(port));
        pane->textSSHKey()->setText(QString::fromStdString(key));
    }
    // Reads one cell of the pane's table model in the given role, display unless stated. A cell
    // with nothing to show gives an invalid QVariant.
    static QVariant cell(DeploymentEditorUbuntuViewController* pane, int row, int column,
                         int role = Qt::DisplayRole) {
        return pane->tableModel()->data(pane->tableModel()->index(row, column), role);
    }
    // Selects the row, then clicks the centre of its first cell in the viewport as a user would.
    // The click is what makes the pane copy the row into the fields.
    static void clickRow(DeploymentEditorUbuntuViewController* pane, int row) {
        QTableView* table = pane->tableInstances();
        table->selectRow(row);
        const QRect rect = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

TEST_F(UbuntuPaneTest, ServersAreSavedTickedRemovedAndShown) {
    // The stored settings hold a top-level "key" string that is not a server object, and srv-b
    // with a user, a port, a key path and the selected flag.
    DeploymentItem* deployment = storedDeployment(
        "generic ubuntu 16.04",
        JSONObject{{"key", JSONValue("/stray")},
                   {"srv-b", JSONValue(JSONObject{{"usr", JSONValue("ubuntu")}, {"port", JSONValue("2222")},
                                                  {"key", JSONValue("/home/me/.ssh/deploy_key")},
                                                  {"selected", JSONValue(true)}})}});
    auto opened = open<DeploymentEditorUbuntuViewController>(deployment);
    auto* editor = opened.first;
    auto* pane = opened.second;
    ASSERT_NE(pane, nullptr);

    // Rows sorted by address; a stray entry shows as an empty row.
    ASSERT_EQ(pane->tableModel()->rowCount(), 2);
    EXPECT_EQ(cell(pane, 0, 0), QVariant());
    EXPECT_EQ(cell(pane, 1, 0).toString(), "srv-b");
    // The key column shows only the file name of the stored key path.
    EXPECT_EQ(cell(pane, 1, 2).toString(), "deploy_key");
    // The Selected column, index 3, shows the stored selected flag as a check state.
    EXPECT_EQ(cell(pane, 1, 3, Qt::CheckStateRole).toInt(), Qt::Checked);
    // Seven runtime versions are offered, and the first is shown by default.
    EXPECT_EQ(titles(pane->popUpSwiftVersions()),
              (QStringList{"3.0.1", "3.0.2", "3.1", "4.0", "4.0.3", "4.1", "4.2.1"}));
    EXPECT_EQ(pane->popUpSwiftVersions()->currentText(), "3.0.1");

    // Remove without a selection and Install with no server ticked say what
    // to choose; nothing changes, not even the unsaved mark.
    struct Unready {
        const char* name;
        QPushButton* button;
        std::string alert;
        JSONObject info;
    };
    // Remove runs on the stored settings with no row selected. Install runs on settings where
    // srv-b has no selected flag, so no server is ticked.
    const std::vector<Unready> unready = {
        {"Remove Server, no row", pane->btnDel(), "Choose the server to remove in the table first.", pane->info()},
        {"Install, none ticked", pane->btnInstall(),
         "Tick the servers to install on first, in the table's \"Selected\" column.",
         JSONObject{{"srv-b", JSONValue(JSONObject{{"usr", JSONValue("ubuntu")}})}}},
    };
    const JSONObject stored = pane->info();
    for (const Unready& row : unready) {
        SCOPED_TRACE(row.name);
        // Each case loads its settings into the pane and clears the unsaved mark before the click.
        pane->writeInfo(row.info);
        editor->setIsDirty(false);
        alerts.clear();
        row.button->click();
        EXPECT_EQ(alerts.messages(), std::vector<std::string>{row.alert});
        EXPECT_FALSE(editor->isDirty());
        // A job counter of zero: no install job was started.
        EXPECT_EQ(pane->jobCounter(), 0);
    }
    // The stored settings are put back for the rest of the case.
    pane->writeInfo(stored);
    editor->setIsDirty(false);
    EXPECT_EQ(pane->tableModel()->rowCount(), 2);

    // Refused saves name the rule and store nothing.
    struct Refusal {
        const char* name;
        std::string address, user, port;
        std::string alert;
    };
    // Each of these is refused before anything changes: a blank user or address, an address
    // starting with "-" as an ssh option does, a user made of a blank, and port 70000, above
    // 65535.
    const std::vector<Refusal> refusals = {
        {"blank user", "srv-a", "", "", "Domain/IP and Admin User Name cannot be blank."},
        {"blank address", "", "ubuntu", "", "Domain/IP and Admin User Name cannot be blank."},
        {"address as an option", "-oProxyCommand=sh", "ubuntu", "",
         "The Domain/IP must be a host name or an IP address (letters, digits, \".\" and \"-\"; no blanks, not "
         "starting with \"-\")."},
        {"user with a blank", "srv-a", " ", "",
         "The Admin User Name must start with a lower-case letter or \"_\" and hold only lower-case letters, "
         "digits, \"_\" and \"-\"."},
        {"port out of range", "srv-a", "ubuntu", "70000",
         "The port must be a number from 1 to 65535 (empty: ssh's default)."},
    };
    const JSONObject before = pane->info();
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        alerts.clear();
        fill(pane, r.address, r.user, r.port);
        pane->btnSafe()->click();
        ASSERT_EQ(alerts.messages().size(), 1u);
        EXPECT_EQ(alerts.messages()[0], r.alert);
        EXPECT_EQ(pane->info(), before);
        EXPECT_EQ(pane->textIP()->text().toStdString(), r.address);  // the fields keep their contents
    }
    // Five refusals, and not one of them set the unsaved mark.
    EXPECT_FALSE(editor->isDirty());

    // A new server, then ticked.
    fill(pane, "srv-a", "admin", "", "/keys/a");
    pane->btnSafe()->click();
    EXPECT_TRUE(editor->isDirty());
    EXPECT_TRUE(pane->textIP()->text().isEmpty());
    // Three rows now, with srv-a sorted between the empty row and srv-b. It is unticked because a
    // new server has no selected flag.
    ASSERT_EQ(pane->tableModel()->rowCount(), 3);
    EXPECT_EQ(cell(pane, 1, 0).toString(), "srv-a");
    EXPECT_EQ(cell(pane, 1, 3, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    editor->setIsDirty(false);
    // Ticking the Selected cell through the model writes selected true into srv-a's entry and
    // marks the editor unsaved.
    ASSERT_TRUE(pane->tableModel()->setData(pane->tableModel()->index(1, 3), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(editor->isDirty());
    EXPECT_EQ(*pane->info().find("srv-a")->asObject()->find("selected")->asBool(), true);
    // Unticking writes false for srv-a alone; srv-b's tick is untouched.
    ASSERT_TRUE(pane->tableModel()->setData(pane->tableModel()->index(1, 3), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(*pane->info().find("srv-b")->asObject()->find("selected")->asBool(), true);
    EXPECT_EQ(*pane->info().find("srv-a")->asObject()->find("selected")->asBool(), false);
    // Every edit so far is the pane's own: the deployment holds the stored settings.
    EXPECT_EQ(deployment->deploymentInfo(), before);
    // The address column refuses edits made through the model.
    EXPECT_FALSE(pane->tableModel()->setData(pane->tableModel()->index(1, 0), QStringLiteral("x"), Qt::EditRole));

    // Saving an address again replaces its entry: srv-b is unticked.
    fill(pane, "srv-b", "ubuntu", "2200");
    pane->btnSafe()->click();
    const JSONObject afterResave = pane->info();
    const JSONObject* b = afterResave.find("srv-b")->asObject();
    ASSERT_NE(b, nullptr);
    // The entry now holds only the user, the port and an empty key; the earlier key path is gone
    // along with the tick.
    EXPECT_EQ(*b, (JSONObject{{"usr", JSONValue("ubuntu")}, {"port", JSONValue("2200")}, {"key", JSONValue("")}}));

    // A row click fills the fields; the stray row leaves them as they are.
    clickRow(pane, 1);
    EXPECT_EQ(pane->textIP()->text(), "srv-a");
    EXPECT_EQ(pane->textUserName()->text(), "admin");
    // The row click also restores the key path typed for srv-a.
    EXPECT_EQ(pane->textSSHKey()->text(), "/keys/a");
    clickRow(pane, 0);
    EXPECT_EQ(pane->textIP()->text(), "srv-a");

    // The key file chooser fills only the field.
    Panels::setResponder([](const PanelRequest& request) -> std::optional<std::string> {
        EXPECT_TRUE(request.showHidden);
        return std::string("/home/me/.ssh/other_key");
    });
    const JSONObject unchanged = pane->info();
    pane->btnKey()->click();
    EXPECT_EQ(pane->textSSHKey()->text(), "/home/me/.ssh/other_key");
    // Choosing a key file changes the key field only, and the pane's settings stay as they were.
    EXPECT_EQ(pane->info(), unchanged);

    // The help popover.
    pane->btnHelp()->click();
    // The popover may only be built on the click, so the wait covers both its existence and its
    // visibility.
    ASSERT_TRUE(waitFor([&] { return pane->passwordTips() && pane->passwordTips()->isVisible(); }));
    ASSERT_NE(pane->passwordTips()->findChild<QLabel*>(), nullptr);
    // Its label must mention NOPASSWD somewhere in its text.
    EXPECT_NE(pane->passwordTips()->findChild<QLabel*>()->text().indexOf("NOPASSWD"), -1);
    screenshot(pane->passwordTips(), QStringLiteral("ubuntu-password-tips"));
    pane->passwordTips()->close();

    // Removing the selected row.
    clickRow(pane, 1);
    pane->btnDel()->click();
    EXPECT_EQ(pane->info().find("srv-a"), nullptr);
    EXPECT_EQ(pane->tableModel()->rowCount(), 2);

    // The editor's save writes what the table shows.
    const JSONObject current = pane->info();
    ASSERT_TRUE(editor->saveChanges());
    EXPECT_EQ(deployment->deploymentInfo(), current);
    // The context holds no pending changes after the editor's save, so the settings reached the
    // store.
    EXPECT_FALSE(context().hasChanges());
    screenshot(editor->window(), QStringLiteral("ubuntu-pane"));
}

// Return in any of the server fields applies the typed server, as "Save
// Server" and the editor's save do; its key typed with "~" is stored as
// the absolute path it names.
TEST_F(UbuntuPaneTest, ReturnInAServerFieldAppliesTheServer) {
    DeploymentItem* deployment = storedDeployment("generic ubuntu 16.04", JSONObject{});
    auto opened = open<DeploymentEditorUbuntuViewController>(deployment);
    auto* editor = opened.first;
    auto* pane = opened.second;
    ASSERT_NE(pane, nullptr);
    const std::string homePath = home.path();
    // Each row gives the field that gets Return, the address typed, the key typed and the key
    // expected in the stored entry.
    struct Row {
        const char* name;
        QLineEdit* returnIn;
        std::string address, key, storedKey;
    };
    // A key starting with "~" is stored with the test home in its place and any trailing slash
    // dropped, so "~/keys/four/" becomes the home path plus "/keys/four". A key without "~" is
    // stored as typed, and an empty one as an empty string.
    const std::vector<Row> rows = {
        {"in the address", pane->textIP(), "srv-1", "~/.ssh/one", homePath + "/.ssh/one"},
        {"in the user", pane->textUserName(), "srv-2", "", ""},
        {"in the port", pane->textPort(), "srv-3", "/keys/three", "/keys/three"},
        {"in the key", pane->textSSHKey(), "srv-4", "~/keys/four/", homePath + "/keys/four"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        alerts.clear();
        editor->setIsDirty(false);
        // Types by key clicks into the focused field, as a user would, rather than through
        // setText.
        auto type = [](QLineEdit* field, const std::string& text) {
            field->setFocus();
            QTest::keyClicks(field, QString::fromStdString(text));
        };
        type(pane->textIP(), row.address);
        type(pane->textUserName(), "ubuntu");
        type(pane->textPort(), "22");
        type(pane->textSSHKey(), row.key);
        // Return goes to the row's field, and any of the four fields must apply the server.
        row.returnIn->setFocus();
        QTest::keyClick(row.returnIn, Qt::Key_Return);
        EXPECT_TRUE(alerts.messages().empty());
        const JSONValue* server = pane->info().find(row.address);
        ASSERT_NE(server, nullptr) << "Return did nothing";
        ASSERT_NE(server->asObject(), nullptr);
        EXPECT_EQ(*server->asObject(), (JSONObject{{"usr", JSONValue("ubuntu")},
                                                    {"port", JSONValue("22")},
                                                    {"key", JSONValue(row.storedKey)}}));
        EXPECT_TRUE(pane->textIP()->text().isEmpty()) << "the fields are cleared as by Save Server";
        EXPECT_TRUE(editor->isDirty());
    }
    // Nothing typed: Return has nothing to apply and says nothing.
    alerts.clear();
    const JSONObject before = pane->info();
    pane->textIP()->setFocus();
    QTest::keyClick(pane->textIP(), Qt::Key_Return);
    EXPECT_TRUE(alerts.messages().empty());
    EXPECT_EQ(pane->info(), before);
    // A refused server says why, as the button does.
    pane->textIP()->setFocus();
    QTest::keyClicks(pane->textIP(), QStringLiteral("srv-5"));
    QTest::keyClick(pane->textIP(), Qt::Key_Return);
    EXPECT_EQ(alerts.messages(), std::vector<std::string>{"Domain/IP and Admin User Name cannot be blank."});
    EXPECT_EQ(pane->info(), before);
    editor->setIsDirty(false);
}

// A server typed but not yet taken by "Save Server" survives the window
// being hidden and shown again; untouched fields are emptied as before.
TEST_F(UbuntuPaneTest, ATypedServerSurvivesTheWindowShownAgain) {
    DeploymentItem* deployment = storedDeployment("generic ubuntu 16.04", JSONObject{});
    auto opened = open<DeploymentEditorUbuntuViewController>(deployment);
    auto* editor = opened.first;
    auto* pane = opened.second;
    ASSERT_NE(pane, nullptr);
    struct Row {
        const char* name;
        bool typed;
        QString shownAddress;
    };
    // Text set by code neither marks the editor unsaved nor survives a hide and show; typed text
    // does both.
    for (const Row& row : {Row{"set by code, not typed", false, ""}, Row{"typed by the user", true, "srv-t"}}) {
        SCOPED_TRACE(row.name);
        if (row.typed) {
            pane->textIP()->setFocus();
            QTest::keyClicks(pane->textIP(), QStringLiteral("srv-t"));
        } else {
            pane->textIP()->setText(QStringLiteral("srv-t"));
        }
        EXPECT_EQ(editor->isDirty(), row.typed);
        QWidget* window = editor->window();
        // Hiding and then showing the window runs whatever the pane does when it is shown again.
        window->hide();
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
        EXPECT_EQ(pane->textIP()->text(), row.shownAddress);
        EXPECT_EQ(editor->isDirty(), row.typed);
        // The field is cleared and the editor marked saved so the next row starts from empty
        // fields.
        pane->textIP()->clear();
        editor->setIsDirty(false);
    }
}

TEST_F(UbuntuPaneTest, RuntimeInstallationShowsStatusesSpinnerAndHidesButtons) {
    // ssh waits while ~/ssh-gate exists; "mktemp" answers a folder.
    TestSupport::writeFile(home.path() + "/ssh-gate", "");
    // The ssh script records each call, waits at the gate, then reads the remote command from the
    // last argument. A mktemp command gets a folder path. An apt-get install aimed at
    // ubuntu@srv-b, the second-to-last argument, fails with status 100 and an error line. Anything
    // else echoes at most 40 bytes.
    home.installScript("ssh", "#!/bin/bash\nSTANDIN_TOOL=ssh . '" + TestSupport::standinsFolder() +
                                  "/lib/standin.sh'\nstandin_record \"$@\"\n"
                                  "while [ -f \"$HOME/ssh-gate\" ]; do sleep 0.05; done\n"
                                  "case \"${!#}\" in mktemp*) echo /tmp/tarvelo-swift.Ab12Cd34Ef; exit 0 ;; *apt-get\\ install*) "
                                  "[ \"${@: -2:1}\" = ubuntu@srv-b ] && { echo 'E: broken' >&2; exit 100; } ;; esac\n"
                                  "echo output of \"${!#}\" | head -c 40\n");
    // A setting keyed to runtime version 4.1, the version chosen below, is held for this case.
    TestSupport::ScopedSetting pinned("swift.runtime.sha256.4.1", std::string(64, 'a'));
    // srv-a and srv-b are ticked; srv-c has no selected flag and must never be contacted.
    const JSONObject ticked{{"usr", JSONValue("ubuntu")}, {"selected", JSONValue(true)}};
    DeploymentItem* deployment = storedDeployment(
        "generic ubuntu 16.04", JSONObject{{"srv-a", JSONValue(ticked)}, {"srv-b", JSONValue(ticked)},
                                           {"srv-c", JSONValue(JSONObject{{"usr", JSONValue("ubuntu")}})}});
    auto opened = open<DeploymentEditorUbuntuViewController>(deployment);
    auto* editor = opened.first;
    auto* pane = opened.second;
    ASSERT_NE(pane, nullptr);
    pane->popUpSwiftVersions()->setCurrentText("4.1");
    pane->btnInstall()->click();

    // Two jobs, one for each ticked server, run while ssh is held at the gate.
    ASSERT_TRUE(waitFor([&] { return pane->jobCounter() == 2; }));
    waitFor([&] { return pane->spinner()->isAnimating(); });
    EXPECT_TRUE(pane->spinner()->isVisible());
    EXPECT_TRUE(pane->spinner()->isAnimating());
    // While installing, the logo and the Remove and Save Server buttons are hidden and the spinner
    // runs.
    EXPECT_TRUE(pane->logo()->isHidden());
    EXPECT_TRUE(pane->btnDel()->isHidden());
    EXPECT_TRUE(pane->btnSafe()->isHidden());
    // Row 0, srv-a, shows the running status; row 2, srv-c, shows none.
    EXPECT_EQ(cell(pane, 0, 1).toString(), "Installing Swift Runtime Libs");
    EXPECT_EQ(cell(pane, 2, 1), QVariant());
    screenshot(editor->window(), QStringLiteral("ubuntu-pane-installing"));

    ::unlink((home.path() + "/ssh-gate").c_str());
    // Once released, both jobs end, and up to 120 seconds are allowed for that.
    ASSERT_TRUE(waitFor([&] { return pane->jobCounter() == 0; }, std::chrono::seconds(120)));
    waitFor([&] { return !pane->spinner()->isAnimating(); });
    // srv-a ends with the completed and verified status.
    EXPECT_EQ(cell(pane, 0, 1).toString(), completedVerified);
    // srv-b's status names the server and quotes what apt-get wrote to standard error.
    EXPECT_EQ(cell(pane, 1, 1).toString(),
              "The server srv-b could not install the packages the Swift runtime needs; check its package sources and "
              "its network. apt-get said: E: broken");
    EXPECT_EQ(cell(pane, 2, 1), QVariant());
    // With no job left, the spinner stops, the logo and buttons return, and the detail text is
    // empty.
    EXPECT_FALSE(pane->spinner()->isAnimating());
    EXPECT_FALSE(pane->logo()->isHidden());
    EXPECT_FALSE(pane->btnDel()->isHidden());
    EXPECT_FALSE(pane->btnSafe()->isHidden());
    EXPECT_TRUE(pane->textDetail()->text().isEmpty());
    // No ssh call targeted srv-c.
    for (const auto& call : home.standinCalls("ssh"))
        EXPECT_NE(call.arguments[call.arguments.size() - 2], "ubuntu@srv-c");
}

} // namespace

// What the deployment's runs record in its settings (its owner id, its
// server folders) is no server: no row shows it, no server takes its name,
// and a save keeps it.
TEST_F(UbuntuPaneTest, WhatTheRunsRecordedIsNoServerRow) {
    // The folder record the deployment's runs leave: one array entry naming srv-b, its folder and
    // a deployment time.
    const JSONValue folders(TarveloLib::JSONArray{JSONValue(JSONObject{{"server", JSONValue("srv-b")},
                                                           {"folder", JSONValue("/tarvelo-deployed/app")},
                                                           {"deployed", JSONValue("2026-12-16 04:05 UTC")}})});
    // Besides srv-b, the settings hold an owner id string and the folder array under their own
    // keys.
    DeploymentItem* deployment = storedDeployment(
        "generic ubuntu 16.04",
        JSONObject{{"srv-b", JSONValue(JSONObject{{"usr", JSONValue("ubuntu")}, {"selected", JSONValue(true)}})},
                   {"stack-owner", JSONValue("5b0c8f0e-2f6a-4d1e-9c3b-7a8d9e0f1a2b")},
                   {"server-folders", folders}});
    auto opened = open<DeploymentEditorUbuntuViewController>(deployment);
    auto* editor = opened.first;
    auto* pane = opened.second;
    ASSERT_NE(pane, nullptr);
    // Only srv-b becomes a row; the two recorded entries are left out of the table.
    ASSERT_EQ(pane->tableModel()->rowCount(), 1);
    EXPECT_EQ(cell(pane, 0, 0).toString(), "srv-b");

    alerts.clear();
    pane->textIP()->setText(QStringLiteral("stack-owner"));
    pane->textUserName()->setText(QStringLiteral("ubuntu"));
    // An address equal to the owner id's key is refused with an alert saying it names the
    // deployment's own settings, and actionSaveInstance returns false.
    EXPECT_FALSE(pane->actionSaveInstance());
    EXPECT_EQ(alerts.messages(),
              std::vector<std::string>{"\"stack-owner\" names settings of the deployment's own, not a server."});
    pane->textIP()->setText(QStringLiteral("srv-c"));
    // A real server typed after the refusal is still taken.
    ASSERT_TRUE(pane->actionSaveInstance());
    ASSERT_TRUE(editor->saveChanges());
    const JSONObject stored = deployment->deploymentInfo();
    EXPECT_NE(stored.find("srv-c"), nullptr);
    // After the editor's save, the owner id and the folder array are stored unchanged beside the
    // new server.
    EXPECT_EQ(TarveloLib::typedValue(stored, "stack-owner", ""), "5b0c8f0e-2f6a-4d1e-9c3b-7a8d9e0f1a2b");
    ASSERT_NE(stored.find("server-folders"), nullptr);
    EXPECT_EQ(*stored.find("server-folders"), folders);
    // Two rows: srv-b and the newly added srv-c.
    EXPECT_EQ(pane->tableModel()->rowCount(), 2);
}
