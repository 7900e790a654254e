// Background tasks with the drainable main queue: the order of events, the
// threads they arrive on, refusal of a running name, and failures seen at
// once.
#include "tasks/BackgroundTask.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"
#include "TaskRecorder.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/UTF8Encoding.h"

#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <stdexcept>
#include <thread>

using namespace Tarvelo;
using TestSupport::ScopedManualMainQueue;
using TestSupport::TaskEvent;
using TestSupport::TaskRecorder;

namespace {

// Each test installs a manual main queue made on the test thread, so main-thread events pile up
// until the test drains them.
struct BackgroundTaskTest : ::testing::Test {
    ScopedManualMainQueue mainQueue;

    bool drainUntilFinished(const TaskRecorder& recorder, const std::string& name) {
        // Waits with the default deadline, kWaitDeadline.
        return TestSupport::drainMainQueueUntil([&] { return recorder.finished(name); });
    }
};

} // namespace

TEST_F(BackgroundTaskTest, EventsArriveStartedThenOutputInOrderThenFinishedOnTheExpectedThreads) {
    const std::string name = "Order Task";
    // Both recorders write into one shared log, so own->summaries() shows the events of both in
    // the order they were heard.
    auto log = std::make_shared<TaskRecorder::Log>();
    auto own = std::make_shared<TaskRecorder>("own", std::set<std::string>{name}, log);
    auto registered = std::make_shared<TaskRecorder>("registered", std::set<std::string>{name}, log);
    // A registered delegate hears every task; its set of names keeps it to this one.
    BackgroundTask::addDelegate(registered);

    std::thread::id workThread;
    // Without a prefix argument, run uses BackgroundTask::defaultPrefix, as the check inside the
    // work confirms.
    BackgroundTask::run(
        own,
        [&](const std::string& taskName, const std::string& prefix) {
            workThread = std::this_thread::get_id();
            EXPECT_EQ(taskName, name);
            EXPECT_EQ(prefix, BackgroundTask::defaultPrefix);
            // The name counts as running while its work runs.
            EXPECT_TRUE(BackgroundTask::runningTasks().contains(name));
            // With false a line break is added ("one" is heard as "one\n"); with true the text is
            // passed unchanged ("two" stays "two").
            BackgroundTask::reportProgress("one", false, taskName, prefix);
            BackgroundTask::reportProgress("two", true, taskName, prefix);
            BackgroundTask::reportProgress("three", false, taskName, prefix);
        },
        name);
    ASSERT_TRUE(drainUntilFinished(*own, name));
    EXPECT_FALSE(BackgroundTask::runningTasks().contains(name));

    // For each event the task's own delegate hears first, then the registered one. The work
    // reports no end of its own: run reports success when the work returns.
    EXPECT_EQ(own->summaries(), (std::vector<std::string>{
                                    "own started Order Task", "registered started Order Task",
                                    "own output Order Task: one\n", "registered output Order Task: one\n",
                                    "own output Order Task: two", "registered output Order Task: two",
                                    "own output Order Task: three\n", "registered output Order Task: three\n",
                                    "own finished Order Task", "registered finished Order Task"}));
    for (const TaskEvent& event : own->events()) {
        SCOPED_TRACE(event.summary());
        if (event.kind == TaskEvent::Kind::started) {
            // Synchronously on the task's own thread of the global queue.
            EXPECT_FALSE(event.onMainThread);
            EXPECT_TRUE(event.onGlobalQueue);
        } else {
            EXPECT_TRUE(event.onMainThread);
        }
        if (event.kind == TaskEvent::Kind::finished) {
            ASSERT_TRUE(event.result.has_value());
            EXPECT_EQ(event.result->kind(), TaskResult::Kind::success);
        }
    }
    EXPECT_NE(workThread, std::this_thread::get_id());
}

TEST_F(BackgroundTaskTest, ASecondTaskOfARunningNameIsRefusedWhateverItsPrefix) {
    const std::string name = "Build Linux";
    auto first = std::make_shared<TaskRecorder>("first", std::set<std::string>{name});
    // begin takes the name without running any work; this test reports the outputs and ends by
    // hand.
    ASSERT_TRUE(BackgroundTask::begin(first, name, "/projects/one"));

    // Directly: refused, nobody hears anything.
    auto second = std::make_shared<TaskRecorder>("second", std::set<std::string>{name});
    // Names are exclusive whatever the prefix, so both calls are refused, and a refusal tells the
    // second recorder nothing.
    EXPECT_FALSE(BackgroundTask::begin(second, name, "/projects/two"));
    EXPECT_FALSE(BackgroundTask::begin(second, name, "/projects/one"));

    // Through run: the work is dropped. The job lets go of its delegate when
    // it is done, which tells us when to look.
    std::atomic<bool> workRan{false};
    auto third = std::make_shared<TaskRecorder>("third", std::set<std::string>{name});
    std::weak_ptr<TaskRecorder> thirdWatch = third;
    BackgroundTask::run(std::move(third), [&](const std::string&, const std::string&) { workRan = true; }, name,
                        "/projects/two");
    // The refusal happens on the global queue and is not reported; the job dropping its only
    // reference to the delegate is the one sign that it has been handled.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return thirdWatch.expired(); }));
    EXPECT_FALSE(workRan);
    // Draining first means any event that wrongly reached the second recorder would already be
    // recorded.
    TestSupport::drainMainQueue();
    EXPECT_TRUE(second->events().empty());

    // Another name with the same prefix runs beside it and hears only its own
    // output.
    const std::string other = "Run Local Tests";
    auto neighbour = std::make_shared<TaskRecorder>("neighbour", std::set<std::string>{name, other});
    // Exclusivity is per name, so another name with the same prefix may begin.
    ASSERT_TRUE(BackgroundTask::begin(neighbour, other, "/projects/one"));
    BackgroundTask::reportProgress("for the build", false, name, "/projects/one");
    BackgroundTask::reportProgress("for the tests", false, other, "/projects/one");
    // Output is routed by name and prefix together: "wrong prefix" reaches nobody, since the first
    // task runs under "/projects/one".
    BackgroundTask::reportProgress("wrong prefix", false, name, "/projects/two");
    BackgroundTask::reportFinished(TaskResult::success(), name, "/projects/one");
    BackgroundTask::reportFinished(TaskResult::success(), other, "/projects/one");
    TestSupport::drainMainQueue();
    EXPECT_EQ(first->summaries(), (std::vector<std::string>{"first started Build Linux",
                                                            "first output Build Linux: for the build\n",
                                                            "first finished Build Linux"}));
    EXPECT_EQ(neighbour->summaries(), (std::vector<std::string>{"neighbour started Run Local Tests",
                                                                "neighbour output Run Local Tests: for the tests\n",
                                                                "neighbour finished Run Local Tests"}));
    // Once the end is handled the name is free again.
    EXPECT_TRUE(BackgroundTask::begin(nullptr, name, "/projects/two"));
    // Each test ends what it began, so no name is left taken in the global task list for the next
    // test.
    BackgroundTask::reportFinished(TaskResult::success(), name, "/projects/two");
    TestSupport::drainMainQueue();
}

TEST_F(BackgroundTaskTest, WorkThatThrowsEndsWithFailureCarryingTheErrorAndTheNameIsFreeAgain) {
    const std::string name = "Throwing Task";
    auto own = std::make_shared<TaskRecorder>("own", std::set<std::string>{name});
    BackgroundTask::run(
        own,
        [](const std::string& taskName, const std::string& prefix) {
            BackgroundTask::reportProgress("about to fail", false, taskName, prefix);
            // A thrown error ends the task as a failure. The message's trailing line break is gone
            // in both the details and the description.
            throw TarveloLib::TarveloError::systemError(2, "no such thing\n");
        },
        name, "/p");
    ASSERT_TRUE(drainUntilFinished(*own, name));
    auto events = own->events();
    // Started, the output "about to fail" and finished.
    ASSERT_EQ(events.size(), 3u);
    const TaskResult& result = *events.back().result;
    EXPECT_EQ(result.kind(), TaskResult::Kind::failure);
    EXPECT_EQ(result.errorDetails(), "no such thing");
    EXPECT_EQ(result.errorDescription(), "no such thing");
    try {
        // The result keeps the thrown exception itself, so its code (2) can still be checked.
        std::rethrow_exception(result.error());
    } catch (const TarveloLib::TarveloError& error) {
        EXPECT_EQ(error.code(), 2);
    }
    EXPECT_TRUE(BackgroundTask::begin(nullptr, name, "/p"));
    // The second task is ended at once, so the name is free for later tests.
    BackgroundTask::reportFinished(TaskResult::success(), name, "/p");
    TestSupport::drainMainQueue();
}

TEST_F(BackgroundTaskTest, SuccessWithDeliversItsValueAndTheLaterSuccessReachesNobody) {
    const std::string name = "Deploy Stack";
    auto own = std::make_shared<TaskRecorder>("own", std::set<std::string>{name});
    BackgroundTask::run(
        own,
        [](const std::string& taskName, const std::string& prefix) {
            // successWith carries a std::any value. Because the work ended its task itself, the
            // progress reported afterwards and the success that run reports when the work returns
            // must reach nobody.
            BackgroundTask::reportFinished(TaskResult::successWith(std::string("stack-42")), taskName, prefix);
            BackgroundTask::reportProgress("after the end", false, taskName, prefix);
        },
        name);
    ASSERT_TRUE(drainUntilFinished(*own, name));
    // Let the automatic success arrive too, then look.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        TestSupport::drainMainQueue();
        return !BackgroundTask::runningTasks().contains(name) && mainQueue.queue().pendingCount() == 0;
    }));
    TestSupport::drainMainQueue();
    // Exactly one end, the one carrying "stack-42".
    EXPECT_EQ(own->count(TaskEvent::Kind::finished, name), 1u);
    EXPECT_EQ(own->count(TaskEvent::Kind::output, name), 0u);
    const TaskResult result = *own->events().back().result;
    EXPECT_EQ(result.kind(), TaskResult::Kind::successWith);
    EXPECT_EQ(std::any_cast<std::string>(result.value()), "stack-42");
}

TEST_F(BackgroundTaskTest, WorkThatEndedItsTaskAndReturnsLateDoesNotEndTheNextTaskOfTheName) {
    // The work fails its task itself and returns only after the end has been
    // handled and a new task of the same name has begun: the automatic end of
    // the old run must not reach the new task.
    const std::string name = "Deploy Late Return";
    auto own = std::make_shared<TaskRecorder>("own", std::set<std::string>{name});
    std::promise<void> nextTaskBegun;
    // The shared future is captured by value, so the worker waits on its own copy until the test
    // has begun the next task.
    std::shared_future<void> begunSignal = nextTaskBegun.get_future().share();
    std::atomic<bool> returned{false};
    BackgroundTask::run(
        own,
        [&, begunSignal](const std::string& taskName, const std::string& prefix) {
            // The work ends its task with a failure and then blocks, so its automatic end can only
            // come after the next task began.
            BackgroundTask::reportFinished(
                TaskResult::failureWith(TarveloLib::TarveloError::systemError(1, "no such host")), taskName, prefix);
            begunSignal.wait();
            returned = true;
        },
        name, "/p");
    ASSERT_TRUE(drainUntilFinished(*own, name));
    auto next = std::make_shared<TaskRecorder>("next", std::set<std::string>{name});
    // The handled end frees the name even though the old work has not returned yet.
    ASSERT_TRUE(BackgroundTask::begin(next, name, "/p"));
    nextTaskBegun.set_value();
    // Once the work returns, its automatic end could be posted at any time.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return returned.load(); }));
    // Give a stray end every chance to arrive.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        TestSupport::drainMainQueue();
        return mainQueue.queue().pendingCount() == 0;
    }));
    // A short sleep after the queue went empty gives a late post from the worker thread one more
    // chance to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TestSupport::drainMainQueue();
    // The next task heard no end and still holds the name.
    EXPECT_EQ(next->count(TaskEvent::Kind::finished, name), 0u);
    EXPECT_TRUE(BackgroundTask::runningTasks().contains(name));
    EXPECT_EQ(own->count(TaskEvent::Kind::finished, name), 1u);
    EXPECT_EQ(own->events().back().result->kind(), TaskResult::Kind::failure);
    // Ends the next task by hand, so the name is free for later tests.
    BackgroundTask::reportFinished(TaskResult::success(), name, "/p");
    TestSupport::drainMainQueue();
    EXPECT_EQ(next->count(TaskEvent::Kind::finished, name), 1u);
}

TEST_F(BackgroundTaskTest, OwnDelegateThatIsAlsoRegisteredHearsEverythingTwiceOwnCallFirst) {
    const std::string name = "Twice Heard";
    auto both = std::make_shared<TaskRecorder>("both", std::set<std::string>{name});
    // One object as both the own and a registered delegate: each event reaches it twice, through
    // the own call first.
    BackgroundTask::addDelegate(both);
    ASSERT_TRUE(BackgroundTask::begin(both, name));
    BackgroundTask::reportProgress("x", true, name);
    BackgroundTask::reportFinished(TaskResult::success(), name);
    TestSupport::drainMainQueue();
    EXPECT_EQ(both->summaries(),
              (std::vector<std::string>{"both started Twice Heard", "both started Twice Heard",
                                        "both output Twice Heard: x", "both output Twice Heard: x",
                                        "both finished Twice Heard", "both finished Twice Heard"}));
}

TEST_F(BackgroundTaskTest, AFailureIsSeenAtOnceByTheNextStepAndHeardAfterAllOutput) {
    const std::string name = "Failing Build";
    auto own = std::make_shared<TaskRecorder>("own", std::set<std::string>{name});
    ASSERT_TRUE(BackgroundTask::begin(own, name, "/p"));
    std::thread work([&] {
        // This thread plays the work, reporting away from the main queue.
        BackgroundTask::reportProgress("Failed: compiler crashed", false, name, "/p");
        BackgroundTask::reportFinished(
            TaskResult::failureWith(TarveloLib::TarveloError::systemError(1, "crash")), name, "/p");
        // The next step of the same work asks before the main queue ran.
        EXPECT_FALSE(BackgroundTask::runningTasks().contains(name));
        EXPECT_EQ(BackgroundTask::runningTasks().names().count(name), 0u);
        // A later success reaches nobody.
        BackgroundTask::reportFinished(TaskResult::success(), name, "/p");
    });
    work.join();
    // Started came synchronously from begin on the test thread; the output and the end wait on the
    // main queue.
    EXPECT_TRUE(own->events().size() == 1u);  // only started so far
    // The name stays taken until the end has been handled.
    EXPECT_FALSE(BackgroundTask::begin(nullptr, name, "/p"));
    TestSupport::drainMainQueue();
    EXPECT_EQ(own->summaries(), (std::vector<std::string>{"own started Failing Build",
                                                          "own output Failing Build: Failed: compiler crashed\n",
                                                          "own finished Failing Build"}));
    EXPECT_EQ(own->events().back().result->kind(), TaskResult::Kind::failure);
    // Free again, and the old failure does not stick to the new task.
    ASSERT_TRUE(BackgroundTask::begin(nullptr, name, "/p"));
    EXPECT_TRUE(BackgroundTask::runningTasks().contains(name));
    BackgroundTask::reportFinished(TaskResult::success(), name, "/p");
    TestSupport::drainMainQueue();
    EXPECT_FALSE(BackgroundTask::runningTasks().contains(name));
}

TEST_F(BackgroundTaskTest, DelegatesAreCalledOutsideTheTaskLock) {
    const std::string name = "Lock Check";
    auto own = std::make_shared<TaskRecorder>("own", std::set<std::string>{name});
    std::atomic<int> blocked{0};
    // From inside every event, another thread must get the task lock (the
    // lock is recursive, so asking on the same thread would prove nothing).
    own->onEvent = [&](const TaskEvent&) {
        // Both calls need the task lock; addDelegate(nullptr) is here only to take it. If
        // delegates were called under the lock, this other thread would block, the 10 s wait would
        // run out and blocked would count it.
        auto other = std::async(std::launch::async, [&] {
            BackgroundTask::addDelegate(nullptr);
            return BackgroundTask::runningTasks().contains(name);
        });
        if (other.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            ++blocked;
    };
    BackgroundTask::run(
        own, [](const std::string& n, const std::string& p) { BackgroundTask::reportProgress("x", false, n, p); },
        name);
    ASSERT_TRUE(drainUntilFinished(*own, name));
    // Started, output and finished, so the check ran three times.
    EXPECT_EQ(own->events().size(), 3u);
    EXPECT_EQ(blocked, 0);
}

TEST_F(BackgroundTaskTest, AnEndReportedWhenNoTaskOfTheNameRunsReachesNoLaterTask) {
    // A second end reported after the task's end was handled (a caller that
    // ends the task once more) must not wait on the main queue for the next
    // task of the name.
    const std::string name = "Deploy Twice Ended";
    auto own = std::make_shared<TaskRecorder>("own", std::set<std::string>{name});
    ASSERT_TRUE(BackgroundTask::begin(own, name, "/p"));
    BackgroundTask::reportFinished(TaskResult::successWith(std::string("stack-1")), name, "/p");
    ASSERT_TRUE(drainUntilFinished(*own, name));
    // This end comes after the task's end was handled and no task of the name runs; it must be
    // dropped rather than kept for the next task.
    BackgroundTask::reportFinished(TaskResult::success(), name, "/p");
    auto next = std::make_shared<TaskRecorder>("next", std::set<std::string>{name});
    ASSERT_TRUE(BackgroundTask::begin(next, name, "/p"));
    // A kept stray end would be delivered to the next task by this drain.
    TestSupport::drainMainQueue();
    EXPECT_EQ(next->count(TaskEvent::Kind::finished, name), 0u);
    EXPECT_TRUE(BackgroundTask::runningTasks().contains(name));
    EXPECT_EQ(own->count(TaskEvent::Kind::finished, name), 1u);
    // The real end of the next task.
    BackgroundTask::reportFinished(TaskResult::success(), name, "/p");
    TestSupport::drainMainQueue();
    EXPECT_EQ(next->count(TaskEvent::Kind::finished, name), 1u);
}

TEST_F(BackgroundTaskTest, AnEndNotificationWithoutAResultIsIgnored) {
    const std::string name = "Odd End";
    auto own = std::make_shared<TaskRecorder>("own", std::set<std::string>{name});
    ASSERT_TRUE(BackgroundTask::begin(own, name));
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Posted straight to the notification center: an end whose payload is not a result, and one
    // with no payload at all, leave the task running.
    center.post(BackgroundTask::terminatedNotificationName(name), std::string("not a result"));
    center.post(BackgroundTask::terminatedNotificationName(name));
    // A payload that is not text is heard as empty output, as the "own output Odd End: " summary
    // shows.
    center.post(BackgroundTask::outputNotificationName(name), 42);  // not text: heard as ""
    EXPECT_TRUE(BackgroundTask::runningTasks().contains(name));
    // While the task runs there is one observer of its end; after the end both observers are
    // removed.
    EXPECT_EQ(center.observerCount(BackgroundTask::terminatedNotificationName(name)), 1u);
    BackgroundTask::reportFinished(TaskResult::success(), name);
    TestSupport::drainMainQueue();
    EXPECT_EQ(own->summaries(), (std::vector<std::string>{"own started Odd End", "own output Odd End: ",
                                                          "own finished Odd End"}));
    EXPECT_EQ(center.observerCount(BackgroundTask::terminatedNotificationName(name)), 0u);
    EXPECT_EQ(center.observerCount(BackgroundTask::outputNotificationName(name)), 0u);
}

TEST_F(BackgroundTaskTest, TasksWithoutDelegatesStillRunAndAreTracked) {
    const std::string name = "Quiet Task";
    std::atomic<bool> sawItself{false};
    std::atomic<bool> release{false};
    // With a null delegate nobody hears anything, yet the task still takes its name in
    // runningTasks.
    BackgroundTask::run(
        nullptr,
        [&](const std::string& n, const std::string&) {
            sawItself = BackgroundTask::runningTasks().contains(n);
            // The work is held until the test has seen the name among the running tasks.
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        name);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sawItself.load(); }));
    EXPECT_TRUE(BackgroundTask::runningTasks().contains(name));
    release = true;
    // The name is only freed once the end posted on the main queue has run, so the queue is
    // drained while waiting.
    EXPECT_TRUE(TestSupport::drainMainQueueUntil([&] { return !BackgroundTask::runningTasks().contains(name); }));
}

// Pieces reported while the main queue has not yet taken the earlier ones
// travel in one closure, each still its own event in order; work posted
// between two pieces, the task's end among it, is never overtaken.
TEST_F(BackgroundTaskTest, OutputReportedInABurstTravelsInOneClosureWithoutOvertakingOtherWork) {
    const std::string name = "Burst Task";
    auto log = std::make_shared<TaskRecorder::Log>();
    auto recorder = std::make_shared<TaskRecorder>("own", std::set<std::string>{name}, log);
    ASSERT_TRUE(BackgroundTask::begin(recorder, name));
    // Empties the queue of earlier work, so the count below holds only the burst.
    TestSupport::drainMainQueue();

    for (int i = 0; i < 100; ++i)
        BackgroundTask::reportProgress("piece " + std::to_string(i), false, name);
    // With nothing drained, the 100 pieces join one pending closure.
    EXPECT_EQ(mainQueue.queue().pendingCount(), 1u);

    // Something else posted between two pieces: the later piece waits behind it.
    std::vector<std::string> order;
    BackgroundTask::reportProgress("before", true, name);
    MainQueue::post([&] { order.push_back("other work"); });
    BackgroundTask::reportProgress("after", true, name);
    BackgroundTask::reportFinished(TaskResult::success(), name);
    BackgroundTask::reportProgress("after the end", true, name);
    // Five closures: the burst with "before" joined to it, the other work, "after", the end, and
    // "after the end", which still posts a notification although no delegate hears it.
    EXPECT_EQ(mainQueue.queue().pendingCount(), 5u);

    // The test's own observer of the output notification hears every piece in the order the
    // closures post them, interleaved with the other work.
    auto observer = NotificationCenter::defaultCenter().addObserver(
        BackgroundTask::outputNotificationName(name, BackgroundTask::defaultPrefix),
        [&](const Notification& notification) {
            notificationTextHandler(notification, [&](const std::string& text) { order.push_back(text); });
        });
    TestSupport::drainMainQueue();
    NotificationCenter::defaultCenter().removeObserver(observer);

    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i)
        expected.push_back("own output Burst Task: piece " + std::to_string(i) + "\n");
    // Started is heard at begin, before the burst.
    expected.insert(expected.begin(), "own started Burst Task");
    expected.push_back("own output Burst Task: before");
    expected.push_back("own output Burst Task: after");
    expected.push_back("own finished Burst Task");
    EXPECT_EQ(recorder->summaries(), expected);
    ASSERT_GE(order.size(), 4u);
    // The observer also heard the 100 pieces, so only the last four are compared.
    EXPECT_EQ(std::vector<std::string>(order.end() - 4, order.end()),
              (std::vector<std::string>{"before", "other work", "after", "after the end"}));
}

namespace {

// Hears one task's events and the reporting thread's hooks, in one list.
class HookRecorder : public BackgroundTaskDelegate {
public:
    // Only events of this task name are kept, because a registered delegate hears every task.
    explicit HookRecorder(std::string name) : name_(std::move(name)) {}
    void taskStarted(const std::string&) override {}
    // Main-queue events are recorded with the prefix "main".
    void taskOutput(const std::string& name, const std::string& output) override { add(name, "main " + output); }
    void taskFinished(const std::string& name, const TaskResult& result) override {
        add(name, result.isFailure() ? "main failure" : "main success");
    }
    // Reporting-thread hooks are recorded with the prefix "hook".
    void taskOutputReported(const std::string& name, const std::string& output) override {
        add(name, "hook " + output);
    }
    void taskEndReported(const std::string& name, const TaskResult& result) override {
        add(name, result.isFailure() ? "hook failure" : "hook success");
    }

    std::vector<std::string> heard() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }
    std::set<std::thread::id> hookThreads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return hookThreads_;
    }

private:
    // The hooks run on the worker while the main events run on the test thread, so the list is
    // guarded by one mutex.
    void add(const std::string& name, std::string event) {
        if (name != name_)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        // Thread ids are kept for hook calls only.
        if (event.starts_with("hook "))
            hookThreads_.insert(std::this_thread::get_id());
        heard_.push_back(std::move(event));
    }

    std::string name_;
    mutable std::mutex mutex_;
    std::vector<std::string> heard_;
    std::set<std::thread::id> hookThreads_;
};

} // namespace

// The hooks of the reporting thread hear each piece and the end on that
// thread before the main queue has run anything, own delegate and registered
// parties alike; output under another prefix, output after the end and a
// second end reach no hook.
TEST_F(BackgroundTaskTest, ReportingThreadHooksHearOutputAndTheEndBeforeTheMainQueue) {
    const std::string name = "Hooked Task";
    auto own = std::make_shared<HookRecorder>(name);
    auto registered = std::make_shared<HookRecorder>(name);
    BackgroundTask::addDelegate(registered);
    // The promise hands the worker's thread id to the test.
    std::promise<std::thread::id> workThread;
    std::atomic<bool> ended{false};
    BackgroundTask::run(
        own,
        [&](const std::string& task, const std::string& prefix) {
            workThread.set_value(std::this_thread::get_id());
            BackgroundTask::reportProgress("one", false, task, prefix);
            // A different prefix: no hook hears it.
            BackgroundTask::reportProgress("stray", false, task, "another prefix:");
            BackgroundTask::reportProgress("two", true, task, prefix);
            BackgroundTask::reportFinished(
                TaskResult::failureWith(TarveloLib::TarveloError::systemError(2, "broken")), task, prefix);
            // Output and a second end after the end reach no hook.
            BackgroundTask::reportProgress("late", false, task, prefix);
            BackgroundTask::reportFinished(TaskResult::success(), task, prefix);
            ended = true;
        },
        name);
    const std::thread::id worker = workThread.get_future().get();
    // Waiting without draining: at this point only hooks can have been heard.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ended.load(); }));
    for (const auto& recorder : {own, registered}) {
        EXPECT_EQ(recorder->heard(), (std::vector<std::string>{"hook one\n", "hook two", "hook failure"}));
        // Every hook call ran on the one worker thread.
        EXPECT_EQ(recorder->hookThreads(), std::set<std::thread::id>{worker});
    }
    // Drains until the three main events have joined the three hooks.
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return own->heard().size() == 6; }));
    TestSupport::drainMainQueue();
    for (const auto& recorder : {own, registered})
        EXPECT_EQ(recorder->heard(), (std::vector<std::string>{"hook one\n", "hook two", "hook failure", "main one\n",
                                                               "main two", "main failure"}));
}

namespace {

// Everything one task's parties hear of its output: on the main queue and
// on the reporting thread (where the history writes its log).
class OutputRecorder : public BackgroundTaskDelegate {
public:
    void taskStarted(const std::string&) override {}
    void taskOutput(const std::string&, const std::string& output) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Main-queue output accumulates in heard_; output from the reporting-thread hook
        // accumulates in logged_, which the test compares with it.
        heard_ += output;
    }
    void taskFinished(const std::string&, const TaskResult&) override { finished_ = true; }
    void taskOutputReported(const std::string&, const std::string& output) override {
        std::lock_guard<std::mutex> lock(mutex_);
        logged_ += output;
    }
    std::string heard() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }
    std::string logged() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return logged_;
    }
    bool finished() const { return finished_; }

private:
    mutable std::mutex mutex_;
    std::string heard_, logged_;
    // Atomic because finished() is read while the test polls.
    std::atomic<bool> finished_{false};
};

} // namespace

// A task whose tool prints more than the setting allows: its parties hear
// the first half as it comes, then, before the end, a line that says how many
// bytes were left out and the last half; short lines count as 128 bytes. A
// task that prints little is heard whole.
TEST_F(BackgroundTaskTest, OutputPastTheLimitKeepsItsFirstAndLastPartsAndSaysWhatWasLeftOut) {
    // A limit of 1 MB: the first half and the last half (512 KiB each) are kept.
    TestSupport::ScopedSetting limit("tasks.output.limit", "1");
    const size_t half = 512 * 1024;
    const std::string e = "\xC3\xA9";  // two bytes
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        bool leftOut;
        size_t mostHeadLines;  // at most this many lines before the left-out line
    };
    auto lines = [](size_t count, const std::string& text) {
        std::vector<std::string> pieces;
        for (size_t index = 0; index < count; ++index)
            pieces.push_back("line " + std::to_string(index) + " " + text + "\n");
        return pieces;
    };
    auto repeated = [](const std::string& text, size_t count) {
        std::string whole;
        for (size_t index = 0; index < count; ++index)
            whole += text;
        return whole;
    };
    auto unbroken = [](size_t count, const std::string& text) {
        std::vector<std::string> pieces(count, text);
        pieces.back() += "the end";
        return pieces;
    };
    // Short lines of about 35 bytes each (about 1.4 MB in all) count as 128 bytes, so the head
    // holds at most 4096 of them. Lines over 700 bytes allow at most 748 (half / 700). 800
    // unbroken pieces of 4096 bytes (3.2 MB) leave at most the added line break in the head.
    const std::vector<Row> rows = {
        {"a little output", {"compiling\n", "linking", " done\n"}, false, 3},
        {"short lines past the limit", lines(40000, "of a build that goes on"), true, half / 128},
        {"long lines past the limit", lines(4000, std::string(700, 'w')), true, half / 700},
        {"one line without a break", unbroken(800, std::string(4096, 'x')), true, 1},
        // Both cuts fall inside a character.
        {"characters of two bytes across both cuts", {"a" + repeated(e, 300000), repeated(e, 300000) + "z"}, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = std::string("Bounded ") + row.name;
        auto recorder = std::make_shared<OutputRecorder>();
        std::string reported;
        // Collects exactly what was reported, to compare with what was heard.
        BackgroundTask::run(
            recorder,
            [&](const std::string& task, const std::string& prefix) {
                for (const std::string& piece : row.pieces) {
                    reported += piece;
                    BackgroundTask::reportProgress(piece, true, task, prefix);
                }
            },
            name);
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return recorder->finished(); }));
        TestSupport::drainMainQueue();
        const std::string heard = recorder->heard();
        EXPECT_EQ(recorder->logged(), heard) << "the log hears what the window hears";
        // The left-out line is found by its "["; no row's output contains that character.
        const size_t line = heard.find("[");
        const bool hasLine = line != std::string::npos && heard.find(" bytes of output left out: ", line) != std::string::npos;
        EXPECT_EQ(hasLine, row.leftOut);
        if (!row.leftOut) {
            EXPECT_EQ(heard, reported);
            continue;
        }
        // The two halves plus up to 400 bytes for the left-out line and an added line break.
        EXPECT_LE(heard.size(), 2 * half + 400) << "bytes heard";
        const size_t lineEnd = hasLine ? heard.find('\n', line) : std::string::npos;
        ASSERT_NE(lineEnd, std::string::npos) << "a left-out line, ended by a line break";
        EXPECT_THAT(heard.substr(line, lineEnd - line),
                    ::testing::MatchesRegex("\\[[0-9]+ bytes of output left out: a task keeps 1 MB of its output, the "
                                            "first and the last half; the limit is the setting "
                                            "\"tasks.output.limit\" \\(megabytes, 1 to 4096\\) in the settings file "
                                            ".*\\]"));
        // The left-out count follows the "[".
        const unsigned long long leftOut = std::stoull(heard.substr(line + 1));
        // The head as reported (a line break added when it ended inside a
        // line), then the tail as reported, and nothing else.
        std::string head = heard.substr(0, line);
        // When the cut ended inside a line, a line break was added after the head. It is dropped
        // only when the head does not otherwise match the start of the output.
        if (reported.compare(0, head.size(), head) != 0 && !head.empty() && head.back() == '\n')
            head.pop_back();
        const std::string tail = heard.substr(lineEnd + 1);
        EXPECT_EQ(reported.compare(0, head.size(), head), 0) << "the head is the output's beginning";
        EXPECT_LE(head.size(), half);
        EXPECT_TRUE(tail.size() <= reported.size() &&
                    reported.compare(reported.size() - tail.size(), tail.size(), tail) == 0)
            << "the tail is its end";
        EXPECT_LE(tail.size(), half);
        // Nothing is lost or doubled: head, left-out bytes and tail add up to exactly the reported
        // size.
        EXPECT_EQ(head.size() + leftOut + tail.size(), reported.size());
        // Bounds the head's lines by the row's limit, for example at most 4096 for the short
        // lines.
        EXPECT_LE(static_cast<size_t>(std::count(head.begin(), head.end(), '\n')), row.mostHeadLines);
        // Cuts falling inside two-byte characters must not split them, so what is heard stays
        // well-formed UTF-8.
        EXPECT_TRUE(TarveloLib::UTF8Encoding::isWellFormed(heard));
    }
}
