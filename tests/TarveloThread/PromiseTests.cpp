/*
 * Exercises Promise<T> through its two factories: initWithWork runs a closure and settles with its
 * return value or thrown error, and initWithResolver hands the promise to a closure that settles
 * it by resolve or reject. Results are read with waitResult, whose argument is a timeout in
 * seconds and which these tests call with 0 to wait until settled, and with peekResult, which does
 * not block. Closures block on shared Gate or Countdown objects so each test controls when a
 * promise settles relative to the test thread. Chained promises receive a ValueFunction that
 * yields the parent's value or rethrows its error, so the tests can follow values, errors and
 * threads from parent to child.
 */
#include "TarveloThread/Promise.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace TarveloThread;
using namespace std::chrono;
using ThreadTest::waitUntil;

namespace {

// The error the tests' work throws; carries a text to tell errors apart.
struct WorkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text of the error a call throws, or "" when it returns.
template <typename F>
std::string errorOf(F&& call) {
    // Any std::exception is caught here, so WorkError and BrokenPromise are both compared by their
    // what() text; a throw of a type not derived from std::exception would escape and fail the
    // test.
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    // An empty text means the call returned; the case tables below use "" the same way to mean a
    // value is expected.
    return "";
}

} // namespace

// The value is read four ways. The first wait already settles the promise, so the 0.5 s wait
// returns at once, and the later reads show that waits and peeks leave the result in place.
TEST(Promise, WorkValueIsSeenByEveryWaitAndPeek) {
    auto promise = Promise<int>::initWithWork([] { return 5; });
    EXPECT_EQ(promise->waitResult(0), 5);
    EXPECT_EQ(promise->peekResult(), 5);
    EXPECT_EQ(promise->waitResult(0), 5) << "nothing is consumed";
    EXPECT_EQ(promise->waitResult(0.5), 5);
}

TEST(Promise, WorkRunsOnAThreadOfItsOwn) {
    // Both promises exist before either is waited on. The test expects the first work's thread id
    // to differ from the test thread's id and from the second work's id.
    auto promise = Promise<std::thread::id>::initWithWork([] { return std::this_thread::get_id(); });
    auto other = Promise<std::thread::id>::initWithWork([] { return std::this_thread::get_id(); });
    const std::optional<std::thread::id> ranOn = promise->waitResult(0);
    ASSERT_TRUE(ranOn);
    EXPECT_NE(*ranOn, std::this_thread::get_id());
    EXPECT_NE(*ranOn, *other->waitResult(0));
}

TEST(Promise, WorkOfDifferentPromisesRunsInParallel) {
    // Each work waits until both have started: only parallel threads finish.
    auto bothStarted = std::make_shared<ThreadTest::Countdown>(2);
    // The lambda is copied into both promises, but both copies share one Countdown through the
    // shared_ptr. If the works ran one after another, arriveAndWait would return false after
    // kDeadline instead of hanging.
    auto work = [bothStarted] { return bothStarted->arriveAndWait(); };
    auto first = Promise<bool>::initWithWork(work);
    auto second = Promise<bool>::initWithWork(work);
    EXPECT_EQ(first->waitResult(0), true);
    EXPECT_EQ(second->waitResult(0), true);
}

TEST(Promise, TimeoutGivesNoValueAndTheWorkGoesOn) {
    auto gate = std::make_shared<ThreadTest::Gate>();
    auto promise = Promise<std::string>::initWithWork([gate] {
        gate->wait();
        return std::string("late");
    });
    // Elapsed time is measured around the 0.5 s wait. At least 500 ms shows the wait used its full
    // timeout, and the 10 s ceiling only catches a wait that ignored it.
    const auto start = steady_clock::now();
    EXPECT_EQ(promise->waitResult(0.5), std::nullopt);
    const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start);
    EXPECT_GE(elapsed, milliseconds(500));
    EXPECT_LT(elapsed, milliseconds(10000));
    EXPECT_EQ(promise->peekResult(), std::nullopt);
    // The work is still blocked at this point. Opening the gate lets it finish, and the following
    // waitResult(0) blocks until the late value is stored.
    gate->open();
    EXPECT_EQ(promise->waitResult(0), "late");
    EXPECT_EQ(promise->peekResult(), "late");
}

TEST(Promise, WaitWithATimeoutSeesAResultThatArrivesInTime) {
    auto gate = std::make_shared<ThreadTest::Gate>();
    auto promise = Promise<int>::initWithWork([gate] {
        gate->wait();
        return 9;
    });
    // The opener races with the wait, so the value may be stored before or during the 60 s wait;
    // either order must give 9.
    std::thread opener([gate] { gate->open(); });
    EXPECT_EQ(promise->waitResult(60), 9);
    opener.join();
}

TEST(Promise, WorkErrorIsRethrownToEveryWaiterEveryTime) {
    auto gate = std::make_shared<ThreadTest::Gate>();
    auto promise = Promise<int>::initWithWork([gate]() -> int {
        gate->wait();
        throw WorkError("work failed");
    });
    constexpr int kWaiters = 4;
    std::vector<std::string> seen(kWaiters);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // Even-numbered waiters wait without a limit and odd-numbered ones with a 60 s timeout, so
        // both wait paths must see the error thrown by the work.
        waiters.emplace_back([&, i] {
            try {
                promise->waitResult(i % 2 == 0 ? 0 : 60);
                seen[i] = "no error";
            } catch (const WorkError& error) {
                seen[i] = error.what();
            }
        });
    }
    // The gate opens once all waiter threads exist, though some may not have reached waitResult
    // yet; each must get the error either way.
    gate->open();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    for (int i = 0; i < kWaiters; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i], "work failed");
    }
    // Repeating the calls after the waiters have finished shows the stored error is rethrown on
    // each later call rather than consumed by the first one.
    for (int again = 0; again < 2; ++again) {
        EXPECT_THROW(promise->waitResult(0), WorkError);
        EXPECT_THROW(promise->peekResult(), WorkError);
    }
}

TEST(Promise, ChainRunsOnTheParentsThreadAfterItsWork) {
    auto parent = Promise<std::pair<int, std::thread::id>>::initWithWork([] {
        return std::make_pair(2, std::this_thread::get_id());
    });
    using Parent = Promise<std::pair<int, std::thread::id>>;
    // The child compares its own thread id with the id the parent's work recorded. Example: the
    // parent yields (2, id), so the child yields (3, true), and true means the chain ran on the
    // parent's work thread.
    auto child = parent->chain([](const Parent::ValueFunction& value) {
        auto parentResult = value();
        return std::make_pair(parentResult.first + 1, parentResult.second == std::this_thread::get_id());
    });
    const auto result = child->waitResult(0);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, 3);
    EXPECT_TRUE(result->second) << "computed on the same thread as the parent's work";
}

TEST(Promise, ChainsRunInTheOrderTheyWereAdded) {
    auto gate = std::make_shared<ThreadTest::Gate>();
    auto order = std::make_shared<std::vector<int>>();  // touched only on the chain's thread
    auto parent = Promise<int>::initWithWork([gate, order] {
        gate->wait();
        order->push_back(0);
        return 0;
    });
    std::vector<std::shared_ptr<Promise<Unit>>> children;
    for (int i = 1; i <= 5; ++i) {
        // All five children are chained while the parent's work is held at the gate, so none can
        // run before registration ends. They return nothing, which gives each one the type
        // Promise<Unit>.
        children.push_back(parent->chain([order, i](const Promise<int>::ValueFunction&) { order->push_back(i); }));
    }
    // The last chain hangs off child 5, so it copies order only after child 5 has run. The
    // expected 0..5 means the parent's work ran first, then the children in the order chain was
    // called.
    auto last = children.back()->chain([order](const Promise<Unit>::ValueFunction&) { return *order; });
    gate->open();
    EXPECT_EQ(last->waitResult(0), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(Promise, ChainChangesTheValueType) {
    auto parent = Promise<int>::initWithWork([] { return 41; });
    // 41 becomes "42" in the first chain, and the second chain gives 2u, the size() of "42". The
    // third promise therefore holds a size_t.
    auto text = parent->chain([](const Promise<int>::ValueFunction& value) { return std::to_string(value() + 1); });
    auto length = text->chain([](const Promise<std::string>::ValueFunction& value) { return value().size(); });
    EXPECT_EQ(text->waitResult(0), "42");
    EXPECT_EQ(length->waitResult(0), 2u);
}

TEST(Promise, ChainOnAFailingParent) {
    struct Case {
        const char* name;
        bool callsValue;
        bool catchesError;
        std::string expectedError;  // "" when the child yields a value
        int expectedValue;
    };
    // Each row decides whether the child calls value() and whether it swallows the rethrown
    // WorkError; expectedValue is checked only when expectedError is empty.
    const Case cases[] = {
        {"calls the value function: fails with the parent's error", true, false, "parent failed", 0},
        {"never calls it: yields its own value", false, false, "", 7},
        {"catches the error: yields its own value", true, true, "", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = Promise<int>::initWithWork([]() -> int { throw WorkError("parent failed"); });
        // c is captured by reference. It stays valid because waitResult below blocks until the
        // child settles, before the loop moves on.
        auto child = parent->chain([&c](const Promise<int>::ValueFunction& value) {
            if (!c.callsValue) {
                return 7;
            }
            try {
                return value();
            } catch (const WorkError&) {
                if (c.catchesError) {
                    return 8;
                }
                // A bare throw re-raises the parent's WorkError, so the child fails with "parent
                // failed" just as if it had not caught it.
                throw;
            }
        });
        const std::string error = errorOf([&] { child->waitResult(0); });
        EXPECT_EQ(error, c.expectedError);
        if (c.expectedError.empty()) {
            EXPECT_EQ(child->peekResult(), c.expectedValue);
        }
    }
}

TEST(Promise, OnError) {
    struct Case {
        const char* name;
        bool parentFails;
        bool handlerThrows;
        int expectedHandlerCalls;
        std::string expectedError;  // "" when the new promise yields the parent's value
    };
    const Case cases[] = {
        {"failing parent: same error, handler called once", true, false, 1, "parent failed"},
        {"failing parent, handler throws: the handler's error", true, true, 1, "handler failed"},
        {"succeeding parent: parent's value, handler never called", false, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handlerCalls = std::make_shared<std::atomic<int>>(0);
        auto handlerSaw = std::make_shared<std::string>();
        auto parent = Promise<int>::initWithWork([fails = c.parentFails]() -> int {
            if (fails) {
                throw WorkError("parent failed");
            }
            return 12;
        });
        // The handler receives the parent's error as an exception_ptr and rethrows it inside
        // errorOf only to record its text. Its counters are shared_ptr copies that stay valid
        // wherever the handler runs.
        auto handled = parent->onError([&c, handlerCalls, handlerSaw](std::exception_ptr error) {
            handlerCalls->fetch_add(1);
            *handlerSaw = errorOf([&] { std::rethrow_exception(error); });
            if (c.handlerThrows) {
                throw WorkError("handler failed");
            }
        });
        // A handler that returns normally does not recover the promise: the new promise still
        // fails with the parent's error. Only a throw inside the handler replaces that error.
        EXPECT_EQ(errorOf([&] { handled->waitResult(0); }), c.expectedError);
        EXPECT_EQ(handlerCalls->load(), c.expectedHandlerCalls);
        if (c.parentFails) {
            EXPECT_EQ(*handlerSaw, "parent failed");
        } else {
            EXPECT_EQ(handled->peekResult(), 12);
        }
    }
}

TEST(Promise, ResolverSettlesLaterFromAnotherThread) {
    auto handOff = std::make_shared<ThreadTest::Gate>();
    std::shared_ptr<Promise<int>> kept;
    std::mutex keptMutex;
    // The resolver stores self under keptMutex and then opens handOff. The settler thread later
    // reads kept under the same mutex, so that write is ordered before its read.
    auto promise = Promise<int>::initWithResolver([&](const std::shared_ptr<Promise<int>>& self) {
        std::lock_guard<std::mutex> guard(keptMutex);
        kept = self;
        handOff->open();
    });
    // At this point kept is set but not yet resolved, so the peek must report no value.
    ASSERT_TRUE(handOff->wait());
    EXPECT_EQ(promise->peekResult(), std::nullopt);
    // A chained closure on a resolver promise blocks its thread until the
    // promise is settled.
    auto doubled = promise->chain([](const Promise<int>::ValueFunction& value) { return value() * 2; });
    // resolve(21) on another thread settles the promise, and the chained closure, blocked on
    // value(), then yields 21 * 2 = 42.
    std::thread settler([&] {
        std::lock_guard<std::mutex> guard(keptMutex);
        kept->resolve(21);
    });
    EXPECT_EQ(promise->waitResult(0), 21);
    EXPECT_EQ(doubled->waitResult(0), 42);
    settler.join();
}

TEST(Promise, ResolverValueThenRejection) {
    auto resolved = std::make_shared<ThreadTest::Gate>();
    auto rejectNow = std::make_shared<ThreadTest::Gate>();
    // The resolver settles with 1, signals the test, and only rejects once rejectNow opens, so the
    // test can see the value before the error replaces it.
    auto promise = Promise<int>::initWithResolver([resolved, rejectNow](const std::shared_ptr<Promise<int>>& self) {
        self->resolve(1);
        resolved->open();
        rejectNow->wait();
        self->reject(WorkError("rejected later"));
    });
    ASSERT_TRUE(resolved->wait());
    EXPECT_EQ(promise->waitResult(0), 1);
    EXPECT_EQ(promise->peekResult(), 1);
    rejectNow->open();
    // The rejection happens on the resolver's thread, so the test polls until peekResult starts
    // throwing instead of assuming it already has.
    ASSERT_TRUE(waitUntil([&] { return !errorOf([&] { promise->peekResult(); }).empty(); }));
    EXPECT_EQ(errorOf([&] { promise->peekResult(); }), "rejected later") << "the error hides the value";
    EXPECT_EQ(errorOf([&] { promise->waitResult(0); }), "rejected later");
    // A timed wait on a promise settled with an error rethrows at once, like the untimed one.
    EXPECT_EQ(errorOf([&] { promise->waitResult(0.1); }), "rejected later");
}

TEST(Promise, ResolverSettlements) {
    using Settle = std::function<void(const std::shared_ptr<Promise<int>>&)>;
    struct Case {
        const char* name;
        Settle resolver;
        std::string expectedError;  // "" when a value is expected
        int expectedValue;
    };
    // The last row rejects with an empty exception_ptr; the test expects that to surface as a
    // BrokenPromise, whose text is "BrokenPromise".
    const Case cases[] = {
        {"later value replaces earlier", [](const auto& p) { p->resolve(1); p->resolve(2); }, "", 2},
        {"later error replaces earlier",
         [](const auto& p) {
             p->reject(WorkError("first"));
             p->reject(WorkError("second"));
         },
         "second", 0},
        {"value after an error stays hidden",
         [](const auto& p) {
             p->reject(WorkError("error wins"));
             p->resolve(3);
         },
         "error wins", 0},
        {"resolver throws", [](const auto&) { throw WorkError("resolver threw"); }, "resolver threw", 0},
        {"null error reads as a broken promise", [](const auto& p) { p->reject(std::exception_ptr()); },
         "BrokenPromise", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto promise = Promise<int>::initWithResolver(c.resolver);
        // The resolver settles before it returns; a chained closure runs after it.
        auto after = promise->chain([](const Promise<int>::ValueFunction&) { return 0; });
        // Waiting on the chained promise first ensures the resolver has returned, so every resolve
        // or reject call in the row has taken effect before the original promise is inspected.
        ASSERT_EQ(after->waitResult(0), 0);
        EXPECT_EQ(errorOf([&] { promise->waitResult(0); }), c.expectedError);
        if (c.expectedError.empty()) {
            EXPECT_EQ(promise->peekResult(), c.expectedValue);
        }
    }
}

TEST(Promise, UnitPromiseForWorkWithoutAValue) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // Work returning void gives a Promise<Unit>, and its wait yields a Unit that compares equal to
    // Unit{}.
    auto promise = Promise<Unit>::initWithWork([ran] { ran->store(true); });
    EXPECT_EQ(promise->waitResult(0), Unit{});
    EXPECT_TRUE(ran->load());
    auto failing = Promise<Unit>::initWithWork([] { throw WorkError("no value, an error"); });
    EXPECT_EQ(errorOf([&] { failing->waitResult(0); }), "no value, an error");
}

TEST(Promise, BrokenPromiseIsAnError) {
    // A parent ends without value or error only when a condition wait fails,
    // which a test cannot provoke; the error itself must still read clearly.
    const std::exception& error = BrokenPromise();
    // Binding to const std::exception& checks that BrokenPromise derives from std::exception,
    // which errorOf relies on to read it.
    EXPECT_STREQ(error.what(), "BrokenPromise");
}

TEST(Promise, ReleasingTheChainEndsItsThread) {
    struct Case {
        const char* name;
        bool chained;
    };
    const Case cases[] = {{"one promise", false}, {"a chain", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ended = std::make_shared<std::atomic<int>>(0);
        auto release = std::make_shared<ThreadTest::Gate>();
        // countThreadExit registers a thread_local object on the work's thread, so ended rises
        // only when that thread exits.
        auto promise = Promise<int>::initWithWork([ended, release] {
            ThreadTest::countThreadExit(ended);
            release->wait();
            return 1;
        });
        std::shared_ptr<Promise<int>> child;
        if (c.chained) {
            child = promise->chain([](const Promise<int>::ValueFunction& value) { return value() + 1; });
        }
        // The weak pointer shows whether anything, such as the running thread, still holds the
        // promise after the test drops both of its own pointers.
        std::weak_ptr<Promise<int>> watch = promise;
        promise.reset();
        child.reset();
        // The work is blocked at the gate, so its thread must still be alive even though no test
        // pointer remains.
        EXPECT_EQ(ended->load(), 0) << "the work is still running";
        release->open();
        ASSERT_TRUE(waitUntil([&] { return ended->load() == 1; })) << "the thread ended";
        // The promise is expired once the thread has ended. The parent's last holder was therefore
        // its thread, and in the chained case the child released it too.
        EXPECT_TRUE(watch.expired());
    }
}

TEST(Promise, ManyPromisesAndWaitersUnderLoad) {
    constexpr int kPromises = 32;
    std::vector<std::shared_ptr<Promise<int>>> promises;
    for (int i = 0; i < kPromises; ++i) {
        auto base = Promise<int>::initWithWork([i] { return i; });
        // Each of the 32 chains maps i to i * 10. Four waiter threads read all of them in the same
        // order, so several threads wait on the same promise at once.
        promises.push_back(base->chain([](const Promise<int>::ValueFunction& value) { return value() * 10; }));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < 4; ++w) {
        waiters.emplace_back([&] {
            for (int i = 0; i < kPromises; ++i) {
                // waitResult returns an optional, and comparing nullopt with an int is false, so a
                // missing value also counts as wrong.
                if (promises[i]->waitResult(0) != i * 10) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}
