/*
 * Tests the ProgressIndicating mixin, which keeps a count of work under way and shows its
 * indicator exactly while that count is above zero. startProgress, endProgress and resetProgress
 * are queued on the main queue and take effect in call order only when that queue runs, while
 * decrementProgress changes the count at once. The ProgressTest fixture swaps in a ManualMainQueue
 * so the tests decide when queued steps run via drain(), and TearDown restores the previous queue.
 * The closing test uses the real BusySpinner on the Qt queue and polls the event loop instead.
 */
#include "WidgetsTestSupport.h"

#include "widgets/BusySpinner.h"
#include "widgets/ProgressIndicating.h"

#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using namespace Tarvelo;

namespace {

// A spinner that records its state.
class RecordingSpinner : public ProgressIndicator {
public:
    bool shown = false;
    bool animating = false;
    // Counts showAndAnimate calls, which shows that every start step calls it again even while the
    // spinner is already showing.
    int starts = 0;
    void showAndAnimate() override {
        shown = animating = true;
        ++starts;
    }
    void hideAndStop() override { shown = animating = false; }
};

class Adopter : public ProgressIndicating {
public:
    RecordingSpinner spinner;
    // The mixin reaches its indicator only through this override, so the adopter's own spinner
    // records every show and hide.
    ProgressIndicator* progressIndicator() override { return &spinner; }
};

// Puts a manual main queue in place for the test and the Qt one back after.
class ProgressTest : public ::testing::Test {
protected:
    // install returns the queue it replaces. That queue is kept so TearDown can put it back, and
    // later tests such as the BusySpinner one use the Qt queue again.
    void SetUp() override { previous_ = MainQueue::install(queue_); }
    void TearDown() override { MainQueue::install(previous_); }

    std::shared_ptr<ManualMainQueue> queue_ = std::make_shared<ManualMainQueue>();
    std::shared_ptr<MainQueueImplementation> previous_;
};

struct SequenceCase {
    const char* name;
    // Traced example: "sssreee" starts three times (count 3), resets to 0 and hides the spinner,
    // then the three ends are ignored because the count never drops below 0. The case ends at 0,
    // hidden.
    std::string operations;  // s = start, e = end, r = reset, each drained at once
    int expectedCount;
    bool expectedShown;
};

TEST_F(ProgressTest, CountAndSpinnerFollowTheSteps) {
    const SequenceCase cases[] = {
        {"nothing", "", 0, false},
        {"one start", "s", 1, true},
        {"start and end", "se", 0, false},
        {"two starts, one end: still spinning", "sse", 1, true},
        {"two starts, two ends", "ssee", 0, false},
        {"end without start is ignored", "e", 0, false},
        {"more ends than starts never go below 0", "seee", 0, false},
        {"ends before a start do not bank", "ees", 1, true},
        {"reset while three are under way", "sssr", 0, false},
        {"ends after a reset are ignored", "sssreee", 0, false},
        {"start after reset", "ssrs", 1, true},
        {"reset when idle", "r", 0, false},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh adopter for each case keeps counts from carrying over between cases.
        Adopter adopter;
        for (char op : c.operations) {
            if (op == 's')
                adopter.startProgress();
            else if (op == 'e')
                adopter.endProgress();
            else
                adopter.resetProgress();
            // Draining after every single step lets the two checks below test the rule after each
            // step: the count is never negative, and the spinner shows exactly while the count is
            // above 0.
            queue_->drain();
            EXPECT_GE(adopter.progressCount(), 0);
            EXPECT_EQ(adopter.spinner.shown, adopter.progressCount() > 0);
        }
        EXPECT_EQ(adopter.progressCount(), c.expectedCount);
        EXPECT_EQ(adopter.spinner.shown, c.expectedShown);
        EXPECT_EQ(adopter.spinner.animating, c.expectedShown);
    }
}

TEST_F(ProgressTest, StepsAreQueuedAndRunInCallOrder) {
    Adopter adopter;
    adopter.startProgress();
    adopter.endProgress();
    EXPECT_EQ(adopter.progressCount(), 0) << "nothing changes before the main queue runs";
    EXPECT_FALSE(adopter.spinner.shown);
    EXPECT_EQ(adopter.spinner.starts, 0);
    // drain returns how many steps it ran: here the start and the end.
    EXPECT_EQ(queue_->drain(), 2u);
    EXPECT_EQ(adopter.progressCount(), 0);
    EXPECT_FALSE(adopter.spinner.shown);
    // The end step ran second and brought the count back to 0, but only after the start had shown
    // the spinner once.
    EXPECT_EQ(adopter.spinner.starts, 1) << "the start step ran first";
}

TEST_F(ProgressTest, EveryStartShowsTheSpinnerAgain) {
    Adopter adopter;
    adopter.startProgress();
    adopter.startProgress();
    queue_->drain();
    EXPECT_EQ(adopter.spinner.starts, 2);
}

TEST_F(ProgressTest, DecrementActsAtOnceBeforeAQueuedStart) {
    Adopter adopter;
    adopter.startProgress();
    // The decrement runs at once while the start is still queued. It finds 0, leaves the count at
    // 0, and so is not held against the later start.
    adopter.decrementProgress();  // finds the count at 0
    EXPECT_EQ(adopter.progressCount(), 0);
    queue_->drain();
    EXPECT_EQ(adopter.progressCount(), 1);
    EXPECT_TRUE(adopter.spinner.shown);
    adopter.decrementProgress();
    // This direct decrement also hides the spinner at once, without a drain.
    EXPECT_EQ(adopter.progressCount(), 0);
    EXPECT_FALSE(adopter.spinner.shown);
}

TEST_F(ProgressTest, StartsFromOtherThreadsAllArrive) {
    Adopter adopter;
    std::vector<std::thread> workers;
    // 8 threads each queue 50 starts, 400 in all. All threads are joined before the single drain
    // on the test thread, so every start is queued by then.
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&adopter] {
            for (int k = 0; k < 50; ++k)
                adopter.startProgress();
        });
    for (auto& worker : workers)
        worker.join();
    queue_->drain();
    EXPECT_EQ(adopter.progressCount(), 400);
    EXPECT_TRUE(adopter.spinner.shown);
}

TEST_F(ProgressTest, StepsQueuedForAGoneAdopterDoNothing) {
    auto adopter = std::make_unique<Adopter>();
    adopter->startProgress();
    adopter->endProgress();
    adopter.reset();
    // Both queued steps still run and count towards the 2, but the adopter they were queued for is
    // already gone.
    EXPECT_EQ(queue_->drain(), 2u);  // runs without touching the freed adopter
}

// The real spinner on the Qt main queue.
class SpinnerPane : public QWidget, public ProgressIndicating {
public:
    // The spinner is a child of the pane, so the pane's QWidget base deletes it.
    SpinnerPane() : spinner(new BusySpinner(this)) {}
    ProgressIndicator* progressIndicator() override { return spinner; }
    BusySpinner* spinner;
};

TEST(BusySpinner, VisibleAndAnimatingExactlyWhileWorkIsUnderWay) {
    SpinnerPane pane;
    pane.show();
    EXPECT_FALSE(pane.spinner->isVisible()) << "a new spinner starts hidden";
    pane.startProgress();
    pane.startProgress();
    // Steps run on the Qt main queue here, so the test polls the event loop until the count
    // reaches 2 instead of draining.
    ASSERT_TRUE(WidgetsTest::pollUntil([&] { return pane.progressCount() == 2; }));
    EXPECT_TRUE(pane.spinner->isVisible());
    EXPECT_TRUE(pane.spinner->isAnimating());
    pane.endProgress();
    ASSERT_TRUE(WidgetsTest::pollUntil([&] { return pane.progressCount() == 1; }));
    EXPECT_TRUE(pane.spinner->isVisible());
    pane.endProgress();
    ASSERT_TRUE(WidgetsTest::pollUntil([&] { return pane.progressCount() == 0; }));
    EXPECT_FALSE(pane.spinner->isVisible());
    EXPECT_FALSE(pane.spinner->isAnimating());
}

} // namespace
