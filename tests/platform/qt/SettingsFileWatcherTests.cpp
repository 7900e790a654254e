// The settings file watched on a QCoreApplication's event loop: a change
// written in place, one renamed over the file, and a file made after the
// start are all read again without a restart.
#include "platform/Settings.h"
#include "platform/qt/SettingsFileWatcher.h"
#include "support/TestBasics.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace Tarvelo;

namespace {

const Settings::Key kWatched{"watchtest.sha256", ""};
const Settings::Key kWatchedStorePath{"store.path", "/default/Model.sqlite"};

// Runs the event loop until `done` or about 10 s.
bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs the event loop for `milliseconds`.
void pause(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// An event loop for the watcher, and no file values before or after.
class SettingsFileWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings::clearOverrides();
        Settings::setFileValues({});
    }
    void TearDown() override { Settings::setFileValues({}); }

private:
    int argc_ = 1;
    char name_[16] = "PlatformQtTests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication application_{argc_, argv_};
};

} // namespace

TEST_F(SettingsFileWatcherTest, ChangesOnDiskAreReadWithoutARestartAndRestartOnlySettingsAreNamed) {
    TestSupport::TemporaryFolder folder{"tarvelo-watched"};
    const std::string path = folder.file("settings.json");
    std::vector<std::string> told;
    SettingsFileWatcher watcher(path, [&](const std::string& text) { told.push_back(text); });
    watcher.setSettleDelay(50);

    struct Step {
        const char* name;
        std::function<void()> write;
        std::string value;
        size_t toldCount;
    };
    const std::string sha(64, 'a');
    const std::vector<Step> steps = {
        {"made after the start", [&] { TestSupport::writeFile(path, R"({"watchtest.sha256": "one"})"); }, "one", 0},
        {"written in place",
         [&] {
             std::FILE* file = std::fopen(path.c_str(), "w");
             std::fputs(R"({"watchtest.sha256": "two"})", file);
             std::fclose(file);
         },
         "two", 0},
        {"renamed over the file",
         [&] {
             TestSupport::writeFile(path + ".new", R"({"watchtest.sha256": ")" + sha +
                                                       R"(", "store.path": "/elsewhere.sqlite"})");
             std::rename((path + ".new").c_str(), path.c_str());
         },
         sha, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.write();
        EXPECT_TRUE(spinUntil([&] { return kWatched.value() == step.value; })) << kWatched.value();
        EXPECT_TRUE(spinUntil([&] { return told.size() == step.toldCount; }));
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("\"store.path\" takes effect only when the application is started again"),
              std::string::npos)
        << told[0];
}

// With no folder for the settings file at the start (a new support folder),
// the nearest folder above it is watched until the folders appear, one at a
// time or all at once; a folder removed later is waited for again.
TEST_F(SettingsFileWatcherTest, AFileInAFolderMadeAfterTheStartIsRead) {
    TestSupport::TemporaryFolder top{"tarvelo-watched-later"};
    const std::string folder = top.file("Library/Tarvelo/TarveloDivozuved");
    const std::string path = folder + "/settings.json";
    SettingsFileWatcher watcher(path, [](const std::string&) {});
    watcher.setSettleDelay(50);

    struct Step {
        const char* name;
        std::function<void()> make;
        std::string value;
    };
    const std::vector<Step> steps = {
        {"folders made one at a time, then the file",
         [&] {
             for (const std::string& level : {top.file("Library"), top.file("Library/Tarvelo"), folder}) {
                 std::filesystem::create_directory(level);
                 pause(200);
             }
             TestSupport::writeFile(path, R"({"watchtest.sha256": "one"})");
         },
         "one"},
        {"every folder removed, then all made at once with the file",
         [&] {
             std::filesystem::remove_all(top.file("Library"));
             pause(300);
             TestSupport::writeFile(path, R"({"watchtest.sha256": "two"})");
         },
         "two"},
        {"written in place in the new folder",
         [&] { TestSupport::writeFile(path, R"({"watchtest.sha256": "three"})"); }, "three"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.make();
        EXPECT_TRUE(spinUntil([&] { return kWatched.value() == step.value; })) << kWatched.value();
    }
}
