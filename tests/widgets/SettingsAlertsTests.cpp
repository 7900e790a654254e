// The settings file as the application reads it, with real alerts: a file
// with slips is named in one alert at start and again in one alert after each
// change on disk that leaves slips, also when the same slip comes back; a
// mended file says nothing.
#include "WidgetsTestSupport.h"

#include "platform/FileProblems.h"
#include "platform/Settings.h"
#include "platform/SettingsReload.h"
#include "widgets/SettingsAlerts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Tarvelo;
using WidgetsTest::pollUntil;

namespace {

// Declared as the application declares them.
const Settings::Key kWaitLimit{"aws.wait.timeLimit", "3600", {1, 604800}};
const Settings::Key kAptLockWait{"deploy.apt.lock.wait.seconds", "600", {0, 86400}};
const Settings::Key kInstallCommand{"docker.install.command", "sudo apt-get install -y docker.io"};

// Every message alert shown while it lives: its text is recorded, the first
// one is photographed, and each is closed with its OK button.
class ShownAlerts {
public:
    ShownAlerts() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts.push_back(box->text().toStdString());
            if (texts.size() == 1)
                TestSupport::screenshot(box, QStringLiteral("settings-file-check-alert"));
            if (QAbstractButton* ok = WidgetsTest::buttonTitled(box, QStringLiteral("OK")))
                ok->click();
            else
                box->reject();
        });
        timer_.start();
    }
    std::vector<std::string> texts;

private:
    QTimer timer_;
};

struct SettingsAlertsTest : ::testing::Test {
    TestSupport::TemporaryFolder folder{"tarvelo-settings-alerts"};
    std::string path = folder.file("settings.json");
    void SetUp() override {
        Settings::clearOverrides();
        Settings::setFileValues({});
        FileProblems::reset();
    }
    void TearDown() override {
        SettingsReload::setReloadHookForTesting(nullptr);
        FileProblems::setHandler(nullptr);
        FileProblems::reset();
        Settings::setFileValues({});
    }
};

} // namespace

TEST_F(SettingsAlertsTest, SlipsAreToldInOneAlertAtStartAndAtEachReload) {
    const std::string slips = R"({
        "aws.wait.timeLimit": 0,
        "deploy.apt.lock.wait.seconds": "lots",
        "aws.wait.timelimit": 120
    })";
    TestSupport::writeFile(path, slips);
    ShownAlerts alerts;
    showFileProblemsInAlerts();
    const std::unique_ptr<SettingsFileWatcher> watcher = readAndWatchSettingsFile(path);
    watcher->setSettleDelay(50);

    // At start: one alert names all three, with what is used instead.
    ASSERT_TRUE(pollUntil([&] { return alerts.texts.size() == 1; })) << alerts.texts.size();
    const std::string& atStart = alerts.texts[0];
    for (const char* part : {"\"aws.wait.timeLimit\" is 0, outside its range 1 to 604800: its built-in value 3600",
                             "\"deploy.apt.lock.wait.seconds\" is \"lots\", not a number",
                             "did you mean \"aws.wait.timeLimit\"?"})
        EXPECT_NE(atStart.find(part), std::string::npos) << part << "\n" << atStart;
    EXPECT_NE(atStart.find(path), std::string::npos) << atStart;
    EXPECT_EQ(kWaitLimit.intValue(), 3600);

    struct Step {
        const char* name;
        std::string fileText;
        std::string told;  // a part of the alert; "" for none
    };
    const std::vector<Step> steps = {
        {"another slip", R"({"docker.install.comand": "sudo apt install docker.io", "aws.wait.timeLimit": 60})",
         "did you mean \"docker.install.command\"?"},
        {"mended", R"({"aws.wait.timeLimit": 90})", ""},
        {"the first slips again", slips, "\"aws.wait.timeLimit\" is 0, outside its range"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t before = alerts.texts.size();
        TestSupport::writeFile(path, step.fileText);
        if (step.told.empty()) {
            // The mended value is in use, and nothing is said about it (an
            // alert would have been posted by the reading itself).
            ASSERT_TRUE(pollUntil([&] { return kWaitLimit.intValue() == 90; }));
            pollUntil([] { return false; }, std::chrono::milliseconds(200));
            EXPECT_EQ(alerts.texts.size(), before);
            continue;
        }
        ASSERT_TRUE(pollUntil([&] { return alerts.texts.size() == before + 1; })) << alerts.texts.size();
        EXPECT_NE(alerts.texts.back().find(step.told), std::string::npos) << alerts.texts.back();
        // One alert per change, not one per key.
        pollUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(alerts.texts.size(), before + 1);
    }
}

// Files far larger than any settings file: 300,000 keys that name no
// setting and 200 MB are refused unread, the values read before kept; the
// most keys a file that is read can hold get one alert that suggests a name
// for a listed slip and counts the rest. A reading after a change runs
// beside the window: held on its thread, the window goes on turning its
// events.
TEST_F(SettingsAlertsTest, AHugeFileIsToldWithoutHoldingUpTheWindow) {
    auto manyKeys = [](int keys, int waitLimit) {
        std::string text = "{\"aws.wait.timelimit\": 5, \"aws.wait.timeLimit\": " + std::to_string(waitLimit);
        for (int i = 0; i < keys; ++i)
            text += ",\"k" + std::to_string(i) + "\":1";
        return text + "}";
    };
    const std::string tooLarge = "could not be used: it is larger than " + std::to_string(Settings::largestFile) +
                                 " bytes, far more than any settings file holds. Check that it is the right file.";
    TestSupport::writeFile(path, manyKeys(300000, 90));
    ShownAlerts alerts;
    showFileProblemsInAlerts();
    const std::unique_ptr<SettingsFileWatcher> watcher = readAndWatchSettingsFile(path);
    watcher->setSettleDelay(50);
    ASSERT_TRUE(pollUntil([&] { return alerts.texts.size() == 1; })) << alerts.texts.size();
    EXPECT_EQ(alerts.texts[0],
              "The settings file " + path + " " + tooLarge + " The built-in settings are used instead.");
    EXPECT_EQ(kWaitLimit.intValue(), 3600);

    // As many keys as a file that is read holds; its reading is held where
    // it starts, the window is not.
    std::mutex mutex;
    std::condition_variable released;
    bool entered = false, release = false;
    std::thread::id readingThread;
    SettingsReload::setReloadHookForTesting([&] {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        readingThread = std::this_thread::get_id();
        // Bounded, so a reading on the window's thread fails the test
        // instead of hanging it.
        released.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    });
    const std::string most = manyKeys(90000, 90);
    ASSERT_LT(most.size(), Settings::largestFile);
    TestSupport::writeFile(path, most);
    ASSERT_TRUE(pollUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return entered;
    }));
    EXPECT_NE(readingThread, std::this_thread::get_id());
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    EXPECT_TRUE(pollUntil([&] { return turned; }));
    EXPECT_EQ(kWaitLimit.intValue(), 3600);  // not yet read
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(pollUntil([&] { return kWaitLimit.intValue() == 90; }));
    ASSERT_TRUE(pollUntil([&] { return alerts.texts.size() == 2; })) << alerts.texts.size();
    EXPECT_NE(alerts.texts[1].find("\"aws.wait.timelimit\" is not a setting of this application; did you mean "
                                   "\"aws.wait.timeLimit\"?"),
              std::string::npos)
        << alerts.texts[1];
    EXPECT_NE(alerts.texts[1].find("… and 89989 more."), std::string::npos) << alerts.texts[1];
    SettingsReload::setReloadHookForTesting(nullptr);

    // Refused by its size; what was read before stays in use.
    TestSupport::writeFile(path, "{");
    std::filesystem::resize_file(path, 200u << 20);
    ASSERT_TRUE(pollUntil([&] { return alerts.texts.size() == 3; })) << alerts.texts.size();
    EXPECT_EQ(alerts.texts[2],
              "The settings file " + path + " " + tooLarge + " The settings read before stay in use.");
    EXPECT_EQ(kWaitLimit.intValue(), 90);
}
