/*
 * Tests the main queue in two modes and the global queue's threads. A manual queue installed by
 * ScopedManualMainQueue runs posted work only when the test drains it, on the draining thread, and
 * treats its maker's thread as the main thread. With nothing installed, posted work runs in order
 * on one other thread, where isMainThread answers true. The last tests check that assertMainThread
 * aborts off the main thread and that the global queue runs its full width of jobs at once, off
 * the main thread.
 */
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "support/TestSupport.h"
#include "TarveloThread/ThreadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace Tarvelo;
using Tarvelo::TestSupport::ScopedManualMainQueue;

TEST(ManualMainQueue, RunsNothingUntilDrainedThenEverythingInPostingOrder) {
    ScopedManualMainQueue scoped;
    std::vector<int> order;
    MainQueue::post([&] { order.push_back(1); });
    MainQueue::post([&] {
        order.push_back(2);
        MainQueue::post([&] { order.push_back(4); });  // queued while draining
    });
    MainQueue::post([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty());
    // Three, not four: the fourth job is only posted while the second one runs during the drain.
    EXPECT_EQ(scoped.queue().pendingCount(), 3u);
    // A drain also runs work posted during it, after what was already queued, so it reports 4 and
    // the order ends 1, 2, 3, 4.
    EXPECT_EQ(TestSupport::drainMainQueue(), 4u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(TestSupport::drainMainQueue(), 0u);
}

TEST(ManualMainQueue, ItsMakerIsTheMainThreadAndOtherThreadsAreNot) {
    ScopedManualMainQueue scoped;
    EXPECT_TRUE(MainQueue::isMainThread());
    bool otherIsMain = true;
    std::thread([&] { otherIsMain = MainQueue::isMainThread(); }).join();
    EXPECT_FALSE(otherIsMain);

    // Work posted from another thread runs on the draining (main) thread.
    std::thread::id ranOn;
    std::thread([&] { MainQueue::post([&] { ranOn = std::this_thread::get_id(); }); }).join();
    TestSupport::drainMainQueue();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(ManualMainQueue, DrainUntilRunsWorkFromOtherThreadsAsItArrivesAndStopsAtTheDeadline) {
    ScopedManualMainQueue scoped;
    int ran = 0;  // touched on the main thread only
    std::thread producer([&] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            MainQueue::post([&] { ++ran; });
        }
    });
    // Each post from the producer runs here as it arrives; the five posts come about 5 ms apart,
    // well inside the deadline.
    EXPECT_TRUE(TestSupport::drainMainQueueUntil([&] { return ran == 5; }, std::chrono::seconds(10)));
    producer.join();

    auto start = std::chrono::steady_clock::now();
    // The predicate never holds, so the call returns false only once the deadline passes; the next
    // check confirms it waited at least the full 50 ms.
    EXPECT_FALSE(TestSupport::drainMainQueueUntil([] { return false; }, std::chrono::milliseconds(50)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(MainQueueFallback, WithoutAnInstalledQueueWorkRunsInOrderOnOneOtherThread) {
    // install answers with the queue it replaces, so nullptr here shows no earlier test left a
    // queue installed.
    ASSERT_EQ(MainQueue::install(nullptr), nullptr);
    EXPECT_FALSE(MainQueue::isMainThread());
    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    // Starts true and is ANDed with each job's answer, so a single job that is not on the main
    // thread leaves it false.
    std::atomic<bool> mainThreadSeen{true};
    for (int i = 0; i < 100; ++i) {
        MainQueue::post([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            mainThreadSeen = mainThreadSeen && MainQueue::isMainThread();
        });
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == 100;
    }));
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads.size(), 1u);
    // The one worker thread is not the test's own thread.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_TRUE(mainThreadSeen);
}

TEST(MainQueueDeathTest, AssertMainThreadAbortsElsewhere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedManualMainQueue scoped;
    MainQueue::assertMainThread("here");  // fine on the main thread
    EXPECT_DEATH(std::thread([] { MainQueue::assertMainThread("CoreDataStack::saveContext"); }).join(),
                 "CoreDataStack::saveContext must run on the main thread");
}

TEST(GlobalQueue, RunsWorkOnSeveralThreadsOffTheMainThreadAtTheSameTime) {
    ScopedManualMainQueue scoped;
    EXPECT_FALSE(GlobalQueue::isGlobalQueueThread());
    // As many blocking jobs as the queue has workers: all must be running at
    // once before any of them may finish.
    const int jobs = TarveloThread::Threading::concurrentQueueWidth();
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<bool> release{false};
    std::atomic<bool> wrongThread{false};
    for (int i = 0; i < jobs; ++i) {
        GlobalQueue::async([&] {
            // Flags any job that runs on the main thread or on a thread the global queue does not
            // count as its own.
            if (MainQueue::isMainThread() || !GlobalQueue::isGlobalQueueThread())
                wrongThread = true;
            ++started;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++finished;
        });
    }
    EXPECT_TRUE(TestSupport::waitUntil([&] { return started == jobs; }));
    // Released only after every job has started, so a queue narrower than its width would have
    // failed the wait above.
    release = true;
    EXPECT_TRUE(TestSupport::waitUntil([&] { return finished == jobs; }));
    EXPECT_FALSE(wrongThread);
}
