// Work of a limited kind on the global queue: no more of it holds workers
// than its limit, the rest waits in order without holding one, and the
// queue counts it as queued until it has run.
#include "platform/GlobalQueue.h"
#include "support/TestBasics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace Tarvelo;
using namespace std::chrono_literals;

TEST(GlobalQueueLimitTest, AKindHoldsNoMoreWorkersThanItsLimitAndKeepsItsOrder) {
    struct Row {
        const char* name;
        int mostAtOnce;
        int jobs;
        int expectedPeak;
    };
    const Row rows[] = {
        {"two at once", 2, 6, 2},
        {"one at once", 1, 3, 1},
        {"a limit below one counts as one", 0, 3, 1},
        {"fewer jobs than the limit", 4, 2, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::mutex lock;
        std::vector<int> order;
        std::atomic<int> running{0};
        std::atomic<int> peak{0};
        std::atomic<bool> release{false};
        for (int job = 0; job < row.jobs; ++job)
            GlobalQueue::asyncLimited(row.name, row.mostAtOnce, [&, job] {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    order.push_back(job);
                }
                const int now = ++running;
                int seen = peak;
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                while (!release)
                    std::this_thread::sleep_for(1ms);
                --running;
            });
        // Work of other kinds still finds a worker while the kind waits.
        std::atomic<bool> ordinaryRan{false};
        GlobalQueue::async([&] { ordinaryRan = true; });
        TestSupport::waitUntil([&] { return ordinaryRan && running >= row.expectedPeak; });
        EXPECT_TRUE(ordinaryRan);
        EXPECT_EQ(running.load(), row.expectedPeak);
        // Waiting work counts as queued.
        EXPECT_FALSE(GlobalQueue::waitUntilIdle(20ms));
        release = true;
        ASSERT_TRUE(GlobalQueue::waitUntilIdle(TestSupport::kWaitDeadline));
        EXPECT_EQ(peak.load(), row.expectedPeak);
        ASSERT_EQ(order.size(), static_cast<size_t>(row.jobs));
        // One at a time, they start in the order they were handed over.
        if (row.expectedPeak == 1) {
            EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        }
    }
}
