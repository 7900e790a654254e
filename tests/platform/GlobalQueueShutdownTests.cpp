// The global queue's orderly end at exit. Each case runs in a child process
// of its own (the end is once per process).
#include "platform/GlobalQueue.h"

#include "TarveloThread/ThreadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace Tarvelo;
using namespace std::chrono_literals;

namespace {

// Occupies every worker of the global queue until `release` is set; answers
// once they all run.
void occupyEveryWorker(std::atomic<bool>& release, std::atomic<int>& running) {
    const int width = TarveloThread::Threading::concurrentQueueWidth();
    for (int i = 0; i < width; ++i)
        GlobalQueue::async([&] {
            ++running;
            while (!release)
                std::this_thread::sleep_for(1ms);
        });
    while (running < width)
        std::this_thread::sleep_for(1ms);
}

// Exit status: 0 when every expectation held, else the number of the first
// one that did not.
int drainsRunningWorkAndCancelsTheRest() {
    static std::atomic<bool> release{false};
    static std::atomic<int> running{0};
    static std::atomic<bool> queuedRan{false}, lateRan{false};
    occupyEveryWorker(release, running);
    GlobalQueue::async([] { queuedRan = true; });  // waits for a free worker
    std::thread releaser([] {
        std::this_thread::sleep_for(100ms);
        release = true;
    });
    const bool drained = GlobalQueue::shutDown(10s);
    releaser.join();
    GlobalQueue::async([] { lateRan = true; });
    std::this_thread::sleep_for(50ms);
    if (!drained)
        return 1;
    if (queuedRan)
        return 2;
    if (lateRan)
        return 3;
    return 0;
}

int answersFalseAtTheLimit() {
    static std::atomic<bool> release{false};
    static std::atomic<int> running{0};
    occupyEveryWorker(release, running);
    const auto started = std::chrono::steady_clock::now();
    const bool drained = GlobalQueue::shutDown(100ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    release = true;
    if (drained)
        return 1;
    if (waited < 100ms || waited > 5s)
        return 2;
    return 0;
}

} // namespace

TEST(GlobalQueueShutdownDeathTest, DrainsRunningWorkCancelsQueuedWorkAndDropsLaterWork) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(drainsRunningWorkAndCancelsTheRest()), ::testing::ExitedWithCode(0), "");
}

TEST(GlobalQueueShutdownDeathTest, AnswersFalseWhenWorkOutlastsTheLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(answersFalseAtTheLimit()), ::testing::ExitedWithCode(0), "");
}
