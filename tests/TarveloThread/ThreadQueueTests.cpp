/*
 * Exercises ThreadQueue and the Threading free functions: serial and concurrent queues, the
 * name-and-type registry, destroyQueue, the DestroyerOfQueues holder and the process-wide default
 * queue. Most tests dispatch closures that record into mutex-guarded or atomic state, then poll
 * with waitUntil until a count is reached, so a queue that never runs the work fails at the
 * deadline instead of hanging. Destroy tests attach countThreadExit and weak_ptr watches to worker
 * threads to see that workers end and release both the queue and any closures still waiting.
 * Unregistered queues are made per test and destroyed before it ends.
 */
#include "TarveloThread/ThreadQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

using namespace TarveloThread;
using Threading::QueueType;
using ThreadTest::waitUntil;

namespace {

// Used only as a label in traces and failure messages.
const char* typeName(QueueType type) {
    return type == QueueType::serial ? "serial" : "concurrent";
}

// A serial queue has one worker and a concurrent one has concurrentQueueWidth() workers; tests
// that wait for every worker rely on this count.
int workersOf(QueueType type) {
    return type == QueueType::serial ? 1 : Threading::concurrentQueueWidth();
}

// Dispatches one closure per worker that waits until every worker holds one,
// so each worker runs exactly one of them; each notes its thread's end in
// `ended`. When `go` is given, the closures then spin until it turns true, so
// they all return at the moment the caller chooses. Returns when all have
// started (false if they did not in time).
bool markEveryWorker(const std::shared_ptr<ThreadQueue>& queue, int workers,
                     const std::shared_ptr<std::atomic<int>>& ended,
                     const std::shared_ptr<std::atomic<bool>>& go = nullptr) {
    // The countdown reaches zero only if every dispatched closure is held by a different worker at
    // the same time, because each closure blocks until the count is met.
    auto allHere = std::make_shared<ThreadTest::Countdown>(workers);
    for (int i = 0; i < workers; ++i) {
        queue->dispatch([allHere, ended, go] {
            ThreadTest::countThreadExit(ended);
            // If the countdown timed out, or no go flag was given, the closure returns at once
            // without spinning.
            if (allHere->arriveAndWait() && go) {
                const auto deadline = std::chrono::steady_clock::now() + ThreadTest::kDeadline;
                // The spin is bounded by kDeadline, so a go flag that is never set still lets the
                // worker return.
                while (!go->load() && std::chrono::steady_clock::now() < deadline) {
                }
            }
        });
    }
    // This waits on the same countdown the closures use, so it returns once all workers have
    // arrived, not once the closures have returned.
    return allHere->wait();
}

} // namespace

TEST(ThreadQueueWidth, AtLeastFourWorkers) {
    struct Case {
        const char* name;
        long online;
        int workers;
    };
    // Processor counts of 4 or fewer, including -1 and 0, give a width of 4, and larger counts
    // pass through unchanged, for example 8 gives 8.
    const Case cases[] = {
        {"unknown (sysconf failed)", -1, 4},
        {"zero", 0, 4},
        {"one processor", 1, 4},
        {"two processors", 2, 4},
        {"four processors", 4, 4},
        {"eight processors", 8, 8},
        {"sixty-four processors", 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Threading::concurrentQueueWidth(c.online), c.workers);
    }
    // The no-argument form reads the real machine, so only the floor of 4 can be asserted.
    EXPECT_GE(Threading::concurrentQueueWidth(), 4);
}

TEST(ThreadQueueSerial, RunsInDispatchOrderOneAtATimeOnOneThread) {
    auto queue = Threading::getUnregisteredQueue(QueueType::serial);
    constexpr int kClosures = 200;
    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> done{0};
    for (int i = 0; i < kClosures; ++i) {
        queue->dispatch([&, i] {
            // A nonzero result from fetch_add means another closure was still inside, which counts
            // as an overlap.
            if (inside.fetch_add(1) != 0) {
                overlaps.fetch_add(1);
            }
            {
                std::lock_guard<std::mutex> guard(mutex);
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
            }
            inside.fetch_sub(1);
            done.fetch_add(1);
        });
    }
    // All 200 closures must finish before destroyQueue, because destroying drops closures that are
    // still waiting.
    ASSERT_TRUE(waitUntil([&] { return done.load() == kClosures; }));
    Threading::destroyQueue(queue);
    std::lock_guard<std::mutex> guard(mutex);
    for (int i = 0; i < kClosures; ++i) {
        ASSERT_EQ(order[i], i);
    }
    EXPECT_EQ(threads.size(), 1u);
    // The worker thread is not the test thread, so dispatch does not run closures inline.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(ThreadQueueSerial, ClosureMayDispatchToItsOwnQueueAndItRunsAfter) {
    auto queue = Threading::getUnregisteredQueue(QueueType::serial);
    std::mutex mutex;
    std::vector<std::string> events;
    auto note = [&](const char* text) {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(text);
    };
    // The outer closure captures queue by value so it can dispatch to it. The inner closure is
    // queued behind the running one, so on a serial queue it runs only after the outer one
    // returns.
    queue->dispatch([&, queue] {
        note("outer begins");
        queue->dispatch([&] { note("inner"); });
        note("outer ends");
    });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return events.size() == 3;
    }));
    Threading::destroyQueue(queue);
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"outer begins", "outer ends", "inner"}));
}

TEST(ThreadQueueConcurrent, RunsAsManyClosuresAtOnceAsItHasWorkers) {
    const int width = Threading::concurrentQueueWidth();
    auto queue = Threading::getUnregisteredQueue(QueueType::concurrent);
    // Every closure waits until all `width` of them run at once: only a queue
    // with `width` parallel workers gets them all through the countdown.
    ThreadTest::Countdown allTogether(width);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> met{0};
    for (int i = 0; i < width; ++i) {
        queue->dispatch([&] {
            {
                std::lock_guard<std::mutex> guard(mutex);
                threads.insert(std::this_thread::get_id());
            }
            // The closures reference allTogether on the test's stack, and they all pass it only
            // when width of them run at the same time.
            if (allTogether.arriveAndWait()) {
                met.fetch_add(1);
            }
        });
    }
    ASSERT_TRUE(waitUntil([&] { return met.load() == width; }));
    std::lock_guard<std::mutex> guard(mutex);
    // A number of distinct thread ids equal to width shows each closure ran on its own worker.
    EXPECT_EQ(static_cast<int>(threads.size()), width);
    Threading::destroyQueue(queue);
}

TEST(ThreadQueueConcurrent, NeverUsesMoreThreadsThanWorkers) {
    const int width = Threading::concurrentQueueWidth();
    auto queue = Threading::getUnregisteredQueue(QueueType::concurrent);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> done{0};
    // Twenty closures per worker give each worker many turns. Distinct threads must stay at or
    // below width, so workers are reused rather than one made per closure.
    const int closures = width * 20;
    for (int i = 0; i < closures; ++i) {
        queue->dispatch([&] {
            {
                std::lock_guard<std::mutex> guard(mutex);
                threads.insert(std::this_thread::get_id());
            }
            done.fetch_add(1);
        });
    }
    ASSERT_TRUE(waitUntil([&] { return done.load() == closures; }));
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_LE(static_cast<int>(threads.size()), width);
    Threading::destroyQueue(queue);
}

TEST(ThreadQueueRegistry, SameNameAndTypeGiveTheSameQueue) {
    struct Case {
        const char* name;
        const char* firstName;
        QueueType firstType;
        const char* secondName;
        QueueType secondType;
        bool same;
    };
    const Case cases[] = {
        {"same name, serial", "registry.a", QueueType::serial, "registry.a", QueueType::serial, true},
        {"same name, concurrent", "registry.b", QueueType::concurrent, "registry.b", QueueType::concurrent, true},
        {"same name, other type", "registry.c", QueueType::serial, "registry.c", QueueType::concurrent, false},
        {"other name, same type", "registry.d", QueueType::serial, "registry.e", QueueType::serial, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The registry is keyed by name and type together: the same name with another type gives a
        // different queue, and each queue reports the name and type it was asked for.
        auto first = Threading::getQueue(c.firstName, c.firstType);
        auto second = Threading::getQueue(c.secondName, c.secondType);
        EXPECT_EQ(first == second, c.same);
        EXPECT_EQ(first->name(), c.firstName);
        EXPECT_EQ(first->type(), c.firstType) << typeName(first->type());
        EXPECT_EQ(second->name(), c.secondName);
        EXPECT_EQ(second->type(), c.secondType) << typeName(second->type());
        // When first and second are the same queue it is destroyed twice here; each case uses its
        // own names, so registrations do not carry over between cases.
        Threading::destroyQueue(first);
        Threading::destroyQueue(second);
    }
}

TEST(ThreadQueueRegistry, DestroyUnregistersOnlyThatQueue) {
    // A registered queue, destroyed: the name gives a new queue afterwards.
    auto registered = Threading::getQueue("registry.destroyed", QueueType::serial);
    Threading::destroyQueue(registered);
    auto remade = Threading::getQueue("registry.destroyed", QueueType::serial);
    // Once the queue is destroyed, its name maps to a fresh queue rather than the stopped one.
    EXPECT_NE(remade, registered);

    // Destroying the old queue again leaves the new registration alone.
    Threading::destroyQueue(registered);
    EXPECT_EQ(Threading::getQueue("registry.destroyed", QueueType::serial), remade);

    // An unregistered queue, destroyed: the registry is as it was.
    auto unregistered = Threading::getUnregisteredQueue(QueueType::serial);
    // An unregistered queue reports this fixed name and the type it was made with.
    EXPECT_EQ(unregistered->name(), "__unregistered__");
    EXPECT_EQ(unregistered->type(), QueueType::serial);
    Threading::destroyQueue(unregistered);
    EXPECT_EQ(Threading::getQueue("registry.destroyed", QueueType::serial), remade);

    // A registered queue named like the default queue outlives destroying
    // the default queue.
    auto namedDefault = Threading::getQueue("default", QueueType::concurrent);
    // Destroying the default queue must leave a registered concurrent queue named "default" in
    // place.
    Threading::destroyQueue(Threading::getDefaultQueue());
    EXPECT_EQ(Threading::getQueue("default", QueueType::concurrent), namedDefault);

    Threading::destroyQueue(remade);
    Threading::destroyQueue(namedDefault);
    // A null pointer is accepted and changes nothing the test can see.
    Threading::destroyQueue(nullptr);
}

TEST(ThreadQueueRegistry, ConcurrentCallersGetOneQueue) {
    constexpr int kCallers = 8;
    std::vector<std::shared_ptr<ThreadQueue>> got(kCallers);
    // Every caller blocks on the countdown first, so their getQueue calls start together and race
    // to create the same registration.
    ThreadTest::Countdown start(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            start.arriveAndWait();
            got[i] = Threading::getQueue("registry.race", QueueType::serial);
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    for (int i = 1; i < kCallers; ++i) {
        EXPECT_EQ(got[i], got[0]);
    }
    Threading::destroyQueue(got[0]);
}

TEST(ThreadQueueDestroy, ClosureDispatchedAfterDestroyNeverRuns) {
    for (QueueType type : {QueueType::serial, QueueType::concurrent}) {
        SCOPED_TRACE(typeName(type));
        auto queue = Threading::getUnregisteredQueue(type);
        Threading::destroyQueue(queue);
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> watch = token;
        // The closure holds the only reference to token. The weak pointer expiring as soon as
        // dispatch returns shows the destroyed queue discarded the closure during dispatch instead
        // of storing it.
        queue->dispatch([ran, token = std::move(token)] { ran->store(true); });
        // Released at once, never run: nothing holds it any more.
        EXPECT_TRUE(watch.expired());
        EXPECT_FALSE(ran->load());
    }
}

// Idle workers stop and their threads end. Repeated many times: a worker that
// misses the stop (checking the flag, then waiting after the wake-up went
// out) would never end and the loop would fail on its deadline.
TEST(ThreadQueueDestroy, IdleWorkersAlwaysEnd) {
    struct Case {
        QueueType type;
        int rounds;
    };
    const Case cases[] = {{QueueType::serial, 300}, {QueueType::concurrent, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(typeName(c.type));
        const int workers = workersOf(c.type);
        for (int round = 0; round < c.rounds; ++round) {
            auto ended = std::make_shared<std::atomic<int>>(0);
            auto go = std::make_shared<std::atomic<bool>>(false);
            auto queue = Threading::getUnregisteredQueue(c.type);
            // The go flag keeps every worker spinning, so none of them is idle yet when the stop
            // is issued.
            ASSERT_TRUE(markEveryWorker(queue, workers, ended, go));
            // Release the workers and stop the queue at once: the stop lands
            // while they pass from their closure to their next wait, the
            // window in which a wake-up could be lost.
            go->store(true);
            Threading::destroyQueue(queue);
            queue.reset();
            // The message reports how many workers ended, which helps tell one missed stop from a
            // queue whose workers all hang.
            ASSERT_TRUE(waitUntil([&] { return ended->load() == workers; }))
                << "round " << round << ": " << ended->load() << " of " << workers << " workers ended";
        }
    }
}

// A queue destroyed right after it was made, before its workers may even
// have entered their loop: they end all the same and release the queue.
TEST(ThreadQueueDestroy, FreshQueueWorkersEnd) {
    for (QueueType type : {QueueType::serial, QueueType::concurrent}) {
        SCOPED_TRACE(typeName(type));
        for (int round = 0; round < 50; ++round) {
            auto queue = Threading::getUnregisteredQueue(type);
            std::weak_ptr<ThreadQueue> weak = queue;
            Threading::destroyQueue(queue);
            queue.reset();
            // Polling the weak pointer shows the workers let go of the queue after the stop, even
            // when it arrived before their first wait.
            ASSERT_TRUE(waitUntil([&] { return weak.expired(); })) << "round " << round;
        }
    }
}

// A busy worker finishes its closure, then ends; closures still waiting then
// are never run and are released with the queue.
TEST(ThreadQueueDestroy, BusyWorkerFinishesItsClosureAndDropsTheRest) {
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        auto queue = Threading::getUnregisteredQueue(QueueType::serial);
        auto ended = std::make_shared<std::atomic<int>>(0);
        auto started = std::make_shared<ThreadTest::Gate>();
        auto release = std::make_shared<ThreadTest::Gate>();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        auto laterRan = std::make_shared<std::atomic<bool>>(false);
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> watch = token;

        // [=] copies every shared_ptr, so the closure keeps the gates and counters alive on the
        // worker thread on its own.
        queue->dispatch([=] {
            ThreadTest::countThreadExit(ended);
            started->open();
            release->wait();
            finished->store(true);
        });
        // This closure is queued behind the blocked one on the single worker and holds the only
        // reference to token.
        queue->dispatch([laterRan, token = std::move(token)] { laterRan->store(true); });
        ASSERT_TRUE(started->wait());
        // The queue is destroyed while the first closure is running and the second is still
        // waiting.
        Threading::destroyQueue(queue);
        queue.reset();
        EXPECT_EQ(ended->load(), 0) << "still running its closure";
        release->open();
        ASSERT_TRUE(waitUntil([&] { return ended->load() == 1; }));
        EXPECT_TRUE(finished->load());
        EXPECT_FALSE(laterRan->load());
        // The waiting closure, and with it the token, is released when it is discarded; polling
        // gives the worker thread time to do that.
        EXPECT_TRUE(waitUntil([&] { return watch.expired(); })) << "the waiting closure was released";
    }
}

TEST(ThreadQueueDestroy, ClosureMayDestroyItsOwnQueue) {
    auto queue = Threading::getUnregisteredQueue(QueueType::serial);
    auto ended = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<ThreadQueue> weak = queue;
    // The closure holds only a weak pointer, so after queue.reset the final expiry check reflects
    // what the worker itself releases; lock() gives a strong pointer just for the destroy call.
    queue->dispatch([weak, ended] {
        ThreadTest::countThreadExit(ended);
        Threading::destroyQueue(weak.lock());
    });
    queue.reset();
    ASSERT_TRUE(waitUntil([&] { return ended->load() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); })) << "the last worker released the queue";
}

TEST(DestroyerOfQueues, LastHolderStopsTheQueueAfterItsCurrentClosure) {
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto started = std::make_shared<ThreadTest::Gate>();
    auto release = std::make_shared<ThreadTest::Gate>();
    auto ran = std::make_shared<std::atomic<int>>(0);

    // The destroyer wraps an unregistered serial queue, and the weak pointer lets the test see the
    // queue freed once the last destroyer copy is gone.
    auto destroyer = std::make_shared<DestroyerOfQueues>(Threading::getUnregisteredQueue(QueueType::serial));
    std::weak_ptr<ThreadQueue> weak = destroyer->queue();
    auto secondHolder = destroyer;
    destroyer->dispatch([=] {
        ThreadTest::countThreadExit(ended);
        ran->fetch_add(1);
        started->open();
        release->wait();
    });
    ASSERT_TRUE(started->wait());
    // Dropping one of two holders does not stop the queue; secondHolder can still dispatch.
    destroyer.reset();
    secondHolder->dispatch([ran] { ran->fetch_add(1); });  // still running: queued
    // Releasing the last holder stops the queue. The running closure finishes after the gate opens
    // and the queued closure is dropped, so ran stays at 1.
    secondHolder.reset();
    EXPECT_EQ(ended->load(), 0) << "the current closure has not returned";
    release->open();
    ASSERT_TRUE(waitUntil([&] { return ended->load() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
    EXPECT_EQ(ran->load(), 1) << "the closure queued behind never ran";
}

TEST(ThreadQueueDefault, OneProcessWideConcurrentQueue) {
    constexpr int kCallers = 8;
    std::vector<std::shared_ptr<ThreadQueue>> got(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        // Eight threads fetch the default queue at once and all must receive the same pointer, so
        // its first creation must cope with concurrent callers.
        callers.emplace_back([&, i] { got[i] = Threading::getDefaultQueue(); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_EQ(got[i], got[0]);
    }
    EXPECT_EQ(got[0]->name(), "default");
    EXPECT_EQ(got[0]->type(), QueueType::concurrent);
}

TEST(ThreadQueueDefault, DispatchRunsInParallelOffTheCallingThread) {
    const int width = Threading::concurrentQueueWidth();
    ThreadTest::Countdown allTogether(width);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> met{0};
    for (int i = 0; i < width; ++i) {
        // Threading::dispatch, with no queue given, must run width closures at the same time on
        // threads other than the test's.
        Threading::dispatch([&] {
            {
                std::lock_guard<std::mutex> guard(mutex);
                threads.insert(std::this_thread::get_id());
            }
            if (allTogether.arriveAndWait()) {
                met.fetch_add(1);
            }
        });
    }
    ASSERT_TRUE(waitUntil([&] { return met.load() == width; }));
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(static_cast<int>(threads.size()), width);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadQueueDefault, IsNeverStopped) {
    // After destroyQueue is called on the default queue, a closure sent through
    // Threading::dispatch must still run.
    Threading::destroyQueue(Threading::getDefaultQueue());
    std::atomic<bool> ran{false};
    Threading::dispatch([&] { ran.store(true); });
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
}
