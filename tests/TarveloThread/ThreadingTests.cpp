#include "TarveloThread/Threading.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using namespace TarveloThread;
using namespace std::chrono;
using ThreadTest::onOtherThread;
using ThreadTest::waitUntil;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

milliseconds elapsedSince(steady_clock::time_point start) {
    return duration_cast<milliseconds>(steady_clock::now() - start);
}

} // namespace

// ---- timeouts and sleeps are counted to the millisecond ----

TEST(ThreadingTimeouts, RelativeTimeoutParts) {
    struct Case {
        const char* name;
        double seconds;
        int64_t wholeSeconds;
        int64_t nanoseconds;
    };
    const Case cases[] = {
        {"quarter second", 0.25, 0, 250000000},
        {"finer than a millisecond is dropped", 1.2345, 1, 234000000},
        {"below one millisecond", 0.0004, 0, 0},
        {"whole seconds", 3.0, 3, 0},
        {"negative whole", -1.0, -1, 0},
        {"negative fraction lies in the past", -0.5, -1, 500000000},
        {"not a number", kNaN, 0, 0},
        {"huge value is cut", 1.0e300, 1000000000, 0},
        {"infinity is cut", kInfinity, 1000000000, 0},
        {"minus infinity is cut", -kInfinity, -1000000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Threading::RelativeTimeout timeout = Threading::relativeTimeout(c.seconds);
        EXPECT_EQ(timeout.seconds, c.wholeSeconds);
        EXPECT_EQ(timeout.nanoseconds, c.nanoseconds);
    }
}

TEST(ThreadingTimeouts, SleepMilliseconds) {
    struct Case {
        const char* name;
        double seconds;
        int64_t milliseconds;
    };
    const Case cases[] = {
        {"half a second", 0.5, 500},
        {"negative returns at once", -1.0, 0},
        {"below one millisecond", 0.0004, 0},
        {"zero", 0.0, 0},
        {"fraction truncated", 1.9999, 1999},
        {"not a number", kNaN, 0},
        {"infinity is cut", kInfinity, 1000000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Threading::sleepMilliseconds(c.seconds), c.milliseconds);
    }
}

TEST(ThreadingSleep, SleepsAboutTheGivenTime) {
    struct Case {
        const char* name;
        double seconds;
        milliseconds atLeast;
        milliseconds below;
    };
    const Case cases[] = {
        {"half a second", 0.5, milliseconds(500), milliseconds(5000)},
        {"negative returns at once", -1.0, milliseconds(0), milliseconds(900)},
        {"below one millisecond returns at once", 0.0004, milliseconds(0), milliseconds(900)},
        {"not a number returns at once", kNaN, milliseconds(0), milliseconds(900)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = steady_clock::now();
        Threading::sleepSeconds(c.seconds);
        const milliseconds elapsed = elapsedSince(start);
        EXPECT_GE(elapsed, c.atLeast);
        EXPECT_LT(elapsed, c.below);
    }
}

// ---- Lock ----

TEST(ThreadingLock, RecursiveOwnerBlocksOthersUntilFullyUnlocked) {
    Threading::Lock lock;
    ASSERT_TRUE(lock.lock());
    ASSERT_TRUE(lock.lock()) << "the owner locks again without blocking";
    ASSERT_TRUE(lock.tryLock()) << "and tryLock succeeds for the owner";

    auto otherTries = [&] {
        return onOtherThread([&] {
            const bool got = lock.tryLock();
            if (got) {
                lock.unlock();
            }
            return got;
        });
    };
    EXPECT_FALSE(otherTries());
    ASSERT_TRUE(lock.unlock());
    EXPECT_FALSE(otherTries()) << "held twice more";
    ASSERT_TRUE(lock.unlock());
    EXPECT_FALSE(otherTries()) << "held once more";
    ASSERT_TRUE(lock.unlock());
    EXPECT_TRUE(otherTries()) << "free after as many unlocks as locks";
}

TEST(ThreadingLock, DoWithLockReturnsOrPassesTheErrorAndAlwaysUnlocks) {
    struct Case {
        const char* name;
        bool throws;
    };
    const Case cases[] = {{"returns a value", false}, {"throws", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Threading::Lock lock;
        bool heldInside = false;
        auto body = [&]() -> std::string {
            heldInside = !onOtherThread([&] {
                const bool got = lock.tryLock();
                if (got) {
                    lock.unlock();
                }
                return got;
            });
            if (c.throws) {
                throw std::runtime_error("closure failed");
            }
            return "value";
        };
        if (c.throws) {
            try {
                lock.doWithLock(body);
                ADD_FAILURE() << "no error reached the caller";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "closure failed");
            }
        } else {
            EXPECT_EQ(lock.doWithLock(body), "value");
        }
        EXPECT_TRUE(heldInside);
        EXPECT_TRUE(onOtherThread([&] {
            const bool got = lock.tryLock();
            if (got) {
                lock.unlock();
            }
            return got;
        })) << "the lock is free afterwards";
    }
}

TEST(ThreadingLock, GuardsSharedCounterAcrossThreads) {
    Threading::Lock lock;
    long counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.doWithLock([&] { ++counter; });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, kThreads * kRounds);
}

// ---- Event ----

TEST(ThreadingEvent, WaitWithoutSignalTimesOut) {
    struct Case {
        const char* name;
        double seconds;
        milliseconds atLeast;
        milliseconds below;
    };
    const Case cases[] = {
        {"quarter second", 0.25, milliseconds(250), milliseconds(5000)},
        {"one millisecond", 0.001, milliseconds(1), milliseconds(2000)},
        {"below one millisecond times out at once", 0.0004, milliseconds(0), milliseconds(900)},
        {"negative times out at once", -1.0, milliseconds(0), milliseconds(900)},
        {"not a number times out at once", kNaN, milliseconds(0), milliseconds(900)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Threading::Event event;
        ASSERT_TRUE(event.lock());
        const auto start = steady_clock::now();
        const bool result = event.wait(c.seconds);
        const milliseconds elapsed = elapsedSince(start);
        EXPECT_TRUE(event.unlock()) << "the lock is held again on return";
        EXPECT_FALSE(result);
        EXPECT_GE(elapsed, c.atLeast);
        EXPECT_LT(elapsed, c.below);
    }
}

TEST(ThreadingEvent, SignalOrBroadcastWakesAWaiter) {
    struct Case {
        const char* name;
        double seconds;
        bool broadcast;
    };
    const Case cases[] = {
        {"no limit, signal", 0, false},
        {"no limit, broadcast", 0, true},
        {"with a limit, signal", 60, false},
        {"with a limit, broadcast", 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Threading::Event event;
        bool waiting = false;  // guarded by event
        bool ready = false;    // guarded by event
        bool lastResult = false;
        std::thread waiter([&] {
            event.lock();
            waiting = true;
            while (!ready) {
                lastResult = event.wait(c.seconds);
            }
            event.unlock();
        });
        ASSERT_TRUE(waitUntil([&] { return event.doWithLock([&] { return waiting; }); }));
        event.doWithLock([&] {
            ready = true;
            EXPECT_TRUE(c.broadcast ? event.broadcast() : event.signal());
        });
        waiter.join();
        EXPECT_TRUE(lastResult) << "woken by the signal, not by a timeout";
    }
}

TEST(ThreadingEvent, BroadcastWakesEveryWaiter) {
    constexpr int kWaiters = 5;
    Threading::Event event;
    int waiting = 0;     // guarded by event
    bool ready = false;  // guarded by event
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            event.lock();
            ++waiting;
            while (!ready) {
                event.wait(0);
            }
            event.unlock();
            woken.fetch_add(1);
        });
    }
    ASSERT_TRUE(waitUntil([&] { return event.doWithLock([&] { return waiting == kWaiters; }); }));
    event.doWithLock([&] {
        ready = true;
        event.broadcast();
    });
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), kWaiters);
}

TEST(ThreadingEvent, SignalWithoutWaitersSucceedsAndIsNotRemembered) {
    Threading::Event event;
    EXPECT_TRUE(event.signal());
    EXPECT_TRUE(event.broadcast());
    event.lock();
    EXPECT_FALSE(event.wait(0.05)) << "a signal sent while nobody waited wakes nobody later";
    event.unlock();
}

// ---- RWLock ----

TEST(ThreadingRWLock, ReadersShareWritersExclude) {
    enum class Hold { nothing, read, write };
    enum class Attempt { read, write };
    struct Case {
        const char* name;
        Hold held;
        Attempt attempt;
        bool succeeds;
    };
    const Case cases[] = {
        {"read on a free lock", Hold::nothing, Attempt::read, true},
        {"write on a free lock", Hold::nothing, Attempt::write, true},
        {"second reader joins a reader", Hold::read, Attempt::read, true},
        {"writer waits for a reader", Hold::read, Attempt::write, false},
        {"reader waits for a writer", Hold::write, Attempt::read, false},
        {"writer waits for a writer", Hold::write, Attempt::write, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Threading::RWLock lock;
        if (c.held == Hold::read) {
            ASSERT_TRUE(lock.readLock());
        } else if (c.held == Hold::write) {
            ASSERT_TRUE(lock.writeLock());
        }
        const bool got = onOtherThread([&] {
            const bool ok = c.attempt == Attempt::read ? lock.tryReadLock() : lock.tryWriteLock();
            if (ok) {
                lock.unlock();
            }
            return ok;
        });
        EXPECT_EQ(got, c.succeeds);
        if (c.held != Hold::nothing) {
            EXPECT_TRUE(lock.unlock());
        }
        EXPECT_TRUE(onOtherThread([&] {
            const bool ok = lock.tryWriteLock();
            if (ok) {
                lock.unlock();
            }
            return ok;
        })) << "free again afterwards";
    }
}

TEST(ThreadingRWLock, ReadersRunTogether) {
    // Both readers must hold the lock at the same time to pass the countdown.
    Threading::RWLock lock;
    ThreadTest::Countdown bothInside(2);
    std::atomic<int> met{0};
    auto reader = [&] {
        lock.doWithReadLock([&] {
            if (bothInside.arriveAndWait()) {
                met.fetch_add(1);
            }
        });
    };
    std::thread first(reader);
    std::thread second(reader);
    first.join();
    second.join();
    EXPECT_EQ(met.load(), 2);
}

TEST(ThreadingRWLock, WritersAreExclusiveUnderLoad) {
    Threading::RWLock lock;
    int writersInside = 0;  // guarded by lock
    long total = 0;         // guarded by lock
    std::atomic<int> violations{0};
    constexpr int kWriters = 3;
    constexpr int kReaders = 3;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.doWithWriteLock([&] {
                    if (++writersInside != 1) {
                        violations.fetch_add(1);
                    }
                    ++total;
                    --writersInside;
                });
            }
        });
    }
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.doWithReadLock([&] {
                    if (writersInside != 0) {
                        violations.fetch_add(1);
                    }
                });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(total, kWriters * kRounds);
}

TEST(ThreadingRWLock, DoWithLockReleasesWhenTheClosureThrows) {
    struct Case {
        const char* name;
        bool write;
    };
    const Case cases[] = {{"read", false}, {"write", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Threading::RWLock lock;
        auto failing = [](void) -> int { throw std::logic_error("inside"); };
        EXPECT_THROW(c.write ? lock.doWithWriteLock(failing) : lock.doWithReadLock(failing), std::logic_error);
        EXPECT_EQ(c.write ? lock.doWithWriteLock([] { return 7; }) : lock.doWithReadLock([] { return 7; }), 7);
        EXPECT_TRUE(onOtherThread([&] {
            const bool ok = lock.tryWriteLock();
            if (ok) {
                lock.unlock();
            }
            return ok;
        }));
    }
}

// ---- dispatchOnNewThread ----

TEST(ThreadingDispatchOnNewThread, ReturnsBeforeTheClosureRunsOnAnotherThread) {
    auto gate = std::make_shared<ThreadTest::Gate>();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto ranOn = std::make_shared<std::thread::id>();
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;

    ASSERT_TRUE(Threading::dispatchOnNewThread([gate, ran, ranOn, ended, token = std::move(token)] {
        ThreadTest::countThreadExit(ended);
        if (gate->wait()) {
            *ranOn = std::this_thread::get_id();
            ran->store(true);
        }
    }));
    // The closure cannot have finished: it waits for the gate we open now.
    EXPECT_FALSE(ran->load());
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return ended->load() == 1; })) << "the thread ends after the closure";
    EXPECT_TRUE(ran->load());
    EXPECT_NE(*ranOn, std::this_thread::get_id());
    EXPECT_TRUE(watch.expired()) << "the thread released the closure";
}
