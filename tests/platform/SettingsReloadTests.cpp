// Reading the settings file again while the application runs: what changed,
// which changes wait for the next start, and a damaged file that keeps the
// values read before.
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/SettingsReload.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Tarvelo;

namespace {

// kLive takes a reloaded value at once; with no file and no override it reads "built-in", which
// the "file removed" step expects.
const Settings::Key kLive{"reloadtest.live", "built-in"};
// The only key the reload outcome lists as awaiting a restart here; after the damaged step it must
// still read "/third.sqlite" from the "both" step.
const Settings::Key kStorePathForReload{"store.path", "/default/Model.sqlite"};

// Each test gets its own temporary folder; SetUp clears overrides and file values so a value left
// by another test cannot reach kLive, and TearDown empties the file values again.
struct SettingsReloadTest : ::testing::Test {
    TestSupport::TemporaryFolder folder{"tarvelo-reload"};
    // Only a name in the folder: each step writes or removes the file itself.
    std::string path = folder.file("settings.json");
    void SetUp() override {
        Settings::clearOverrides();
        Settings::setFileValues({});
    }
    void TearDown() override { Settings::setFileValues({}); }
};

} // namespace

// The steps run in order and share state: each expectation is measured against the reading before
// it, so "the same text again" expects nothing changed only because the first step wrote that same
// text.
TEST_F(SettingsReloadTest, ChangesTakeEffectAtOnceAndThoseReadAtStartAreNamed) {
    struct Step {
        const char* name;
        std::string fileText;  // "" removes the file
        std::string live;      // kLive's value after the step
        std::vector<std::string> changed;
        std::vector<std::string> awaitingRestart;
        std::string message;
    };
    // The message when only a restart setting changed; when a live setting changed too, "; the
    // other changes are in effect now." is added.
    const std::string storeMessage =
        "The settings file changed. The setting \"store.path\" takes effect only when the application is started "
        "again.";
    // In "file removed" both keys count as changed, because the values kept through the damaged
    // step go back to their built-in values.
    const std::vector<Step> steps = {
        {"a setting added", R"({"reloadtest.live": "first"})", "first", {"reloadtest.live"}, {}, ""},
        {"the same text again", R"({"reloadtest.live": "first"})", "first", {}, {}, ""},
        {"one read at start", R"({"reloadtest.live": "first", "store.path": "/elsewhere.sqlite"})", "first",
         {"store.path"}, {"store.path"}, storeMessage},
        {"both", R"({"reloadtest.live": "second", "store.path": "/third.sqlite"})", "second",
         {"reloadtest.live", "store.path"}, {"store.path"},
         "The settings file changed. The setting \"store.path\" takes effect only when the application is "
         "started again; the other changes are in effect now."},
        {"damaged half way through an edit", R"({"reloadtest.live": "thi)", "second", {}, {}, ""},
        {"file removed", "", "built-in", {"reloadtest.live", "store.path"}, {"store.path"},
         "The settings file changed. The setting \"store.path\" takes effect only when the application is "
         "started again; the other changes are in effect now."},
    };
    // What reads a setting once hears which changed, and nothing when none did.
    TestSupport::ScopedManualMainQueue mainQueue;
    // One entry per notification; a payload that is not a vector of names is recorded as "(no
    // names)", so a wrong payload fails the comparison instead of being skipped.
    std::vector<std::vector<std::string>> posted;
    const ObserverToken observer = NotificationCenter::defaultCenter().addObserver(
        SettingsReload::changedNotification, [&posted](const Notification& notification) {
            const auto* names = std::any_cast<std::vector<std::string>>(&notification.object);
            posted.push_back(names ? *names : std::vector<std::string>{"(no names)"});
        });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.fileText.empty())
            std::remove(path.c_str());
        else
            TestSupport::writeFile(path, step.fileText);
        // Cleared before each reload so only this step's notifications are compared.
        posted.clear();
        const SettingsReload::Outcome outcome = SettingsReload::reload(path);
        // posted is checked only after the main queue is drained, so a notification queued there
        // by reload is counted.
        TestSupport::drainMainQueue();
        // Exactly one notification naming the changed keys when anything changed, and none
        // otherwise, as in "the same text again" and the damaged step.
        EXPECT_EQ(posted, step.changed.empty() ? std::vector<std::vector<std::string>>{}
                                               : std::vector<std::vector<std::string>>{step.changed});
        EXPECT_EQ(kLive.value(), step.live);
        EXPECT_EQ(outcome.changed, step.changed);
        EXPECT_EQ(outcome.awaitingRestart, step.awaitingRestart);
        // rfind at position 0 is a prefix test: steps named "damaged…" check the problem text
        // instead of the message.
        if (std::string(step.name).rfind("damaged", 0) == 0) {
            EXPECT_NE(outcome.problem.find("is not valid JSON"), std::string::npos) << outcome.problem;
            const std::string told = SettingsReload::message(outcome);
            EXPECT_NE(told.find(path), std::string::npos) << told;
            EXPECT_NE(told.find("The settings read before stay in use."), std::string::npos) << told;
            EXPECT_EQ(told.find("built-in settings are used"), std::string::npos) << told;
            // The damaged file is not applied, so store.path keeps the value from the "both" step.
            EXPECT_EQ(kStorePathForReload.value(), "/third.sqlite");
        } else {
            EXPECT_EQ(outcome.problem, "");
            EXPECT_EQ(SettingsReload::message(outcome), step.message);
        }
    }
    NotificationCenter::defaultCenter().removeObserver(observer);
}

// The file is checked at start and at each reload; what the check finds is
// told in the same message as the settings that wait for a restart, and a
// file mended again has nothing to say.
TEST_F(SettingsReloadTest, EachReadingIsCheckedAndToldInOneMessage) {
    // The check names a misspelt key together with the declared key it resembles.
    const std::string slip = "\"reloadtest.lve\" is not a setting of this application; did you mean "
                             "\"reloadtest.live\"? It is not used.";
    TestSupport::writeFile(path, R"({"reloadtest.lve": "x"})");
    // loadAtStart returns the text to tell, which names the file read.
    const std::string atStart = SettingsReload::loadAtStart(path);
    EXPECT_NE(atStart.find(path), std::string::npos) << atStart;
    EXPECT_NE(atStart.find(slip), std::string::npos) << atStart;

    struct Step {
        const char* name;
        std::string fileText;
        std::vector<std::string> toldParts;  // empty: nothing told
    };
    // "the same again" changes nothing, yet the slip is still told: the check runs on every
    // reading, not only when values change.
    const std::vector<Step> steps = {
        {"mended", R"({"reloadtest.live": "x"})", {}},
        {"slipped again beside a restart setting", R"({"reloadtest.lve": "y", "store.path": "/s.sqlite"})",
         {"\"store.path\" takes effect only when the application is started again", slip}},
        {"the same again", R"({"reloadtest.lve": "y", "store.path": "/s.sqlite"})", {slip}},
        {"damaged", R"({"reloadtest.lve": )", {"is not valid JSON"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        TestSupport::writeFile(path, step.fileText);
        // One message carries both the settings awaiting a restart and the check's findings.
        const std::string told = SettingsReload::message(SettingsReload::reload(path));
        if (step.toldParts.empty()) {
            EXPECT_EQ(told, "");
        }
        for (const std::string& part : step.toldParts)
            EXPECT_NE(told.find(part), std::string::npos) << told;
        // A file that cannot be parsed gives only its parse problem; no finding about its keys is
        // told.
        if (std::string(step.name) == "damaged") {
            EXPECT_EQ(told.find(slip), std::string::npos) << told;
        }
    }
    // A damaged file at start: its problem, and the built-in values.
    EXPECT_NE(SettingsReload::loadAtStart(path).find("The built-in settings are used instead."), std::string::npos);
    EXPECT_EQ(kLive.value(), "built-in");
}
