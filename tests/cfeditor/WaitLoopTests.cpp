// The opt-in wait loop with a fake timer and promises the test settles: the
// states of the dialog, one loop for two clicks, the presenter told once.
#include "cloudformation/editor/OptInWaitLoop.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Tarvelo;
using TarveloThread::Promise;

namespace {

struct LoopFixture {
    std::vector<std::string> opened;
    int spinnerShown = 0;
    std::vector<std::string> alerts;
    int windowCloses = 0;
    std::vector<bool> dismissals;
    std::vector<std::function<void()>> timers;
    std::vector<Promise<bool>::Pointer> checks;  // settled by the test

    std::shared_ptr<OptInWaitLoop> make(const std::string& url = "https://help.example/opt-in") {
        auto loop = OptInWaitLoop::make(
            url,
            {.openURL = [this](const std::string& address) { opened.push_back(address); },
             .showProgress = [this] { ++spinnerShown; },
             .alert =
                 [this](const std::string& message, const std::string&, std::function<void()> closed) {
                     alerts.push_back(message);
                     closed();
                 },
             .closeWindow = [this] { ++windowCloses; }},
            [this](double seconds, std::function<void()> fire) {
                EXPECT_EQ(seconds, 5.0);
                timers.push_back(std::move(fire));
            },
            [this](OptInWaitLoop::Validate) {
                auto promise = Promise<bool>::initWithResolver([](Promise<bool>::Pointer) {});
                checks.push_back(promise);
                return promise;
            });
        loop->dismissCallback = [this](bool success) { dismissals.push_back(success); };
        return loop;
    }
    void tick() {
        auto due = std::move(timers);
        timers.clear();
        for (auto& fire : due)
            fire();
    }
};

} // namespace

TEST(OptInWaitLoop, ChecksUntilOnePasses) {
    LoopFixture fixture;
    auto loop = fixture.make();
    EXPECT_TRUE(loop->linkClicked());
    EXPECT_TRUE(loop->linkClicked());
    EXPECT_EQ(fixture.opened.size(), 2u) << "the page opens each time";
    EXPECT_EQ(fixture.checks.size(), 1u) << "one loop";
    EXPECT_EQ(fixture.spinnerShown, 1);
    fixture.tick();  // no result yet: look again later
    EXPECT_EQ(fixture.checks.size(), 1u);
    ASSERT_EQ(fixture.timers.size(), 1u);
    for (int round = 0; round < 3; ++round) {
        fixture.checks.back()->resolve(false);
        fixture.tick();
    }
    EXPECT_EQ(fixture.checks.size(), 4u);
    fixture.checks.back()->resolve(true);
    fixture.tick();
    EXPECT_TRUE(loop->closed());
    EXPECT_EQ(fixture.dismissals, std::vector<bool>{true});
    EXPECT_EQ(fixture.windowCloses, 1);
    EXPECT_TRUE(fixture.timers.empty());
}

TEST(OptInWaitLoop, ClosingWaysAndTheirOutcome) {
    struct Case {
        const char* name;
        bool clickFirst;
        std::function<void(OptInWaitLoop&, LoopFixture&)> act;
        bool success;
        size_t alerts;
    } cases[] = {
        {"continue before any click", false, [](OptInWaitLoop& loop, LoopFixture&) { loop.continueDeployment(); },
         true, 0},
        {"cancel while a check runs", true,
         [](OptInWaitLoop& loop, LoopFixture& fixture) {
             loop.cancelDeployment();
             fixture.checks.back()->resolve(true);
             fixture.tick();
         },
         false, 0},
        {"continue while a check runs", true,
         [](OptInWaitLoop& loop, LoopFixture& fixture) {
             loop.continueDeployment();
             fixture.checks.back()->resolve(false);
             fixture.tick();
             loop.cancelDeployment();
         },
         true, 0},
        {"a failing check alerts", true,
         [](OptInWaitLoop&, LoopFixture& fixture) {
             fixture.checks.back()->reject(std::runtime_error("aws not found"));
             fixture.tick();
         },
         false, 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        LoopFixture fixture;
        auto loop = fixture.make();
        if (row.clickFirst)
            loop->linkClicked();
        row.act(*loop, fixture);
        EXPECT_EQ(fixture.dismissals, std::vector<bool>{row.success}) << "told exactly once";
        EXPECT_EQ(fixture.alerts.size(), row.alerts);
        EXPECT_FALSE(loop->validating());
    }
}

TEST(OptInWaitLoop, WithoutAnAddressNothingValidates) {
    LoopFixture fixture;
    auto loop = fixture.make("");
    EXPECT_FALSE(loop->linkClicked());
    EXPECT_TRUE(fixture.checks.empty());
    EXPECT_TRUE(fixture.opened.empty());
    loop->cancelDeployment();
    EXPECT_EQ(fixture.dismissals, std::vector<bool>{false});
}
