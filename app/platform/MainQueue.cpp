/*
 * Routes work for the main thread through one replaceable implementation. post and isMainThread
 * ask current(), which answers the installed implementation or, when none is installed, a serial
 * thread made on first use. install swaps the slot under a mutex and hands back the old one, so
 * work already queued there is never moved. ManualMainQueue keeps its own locked deque that only
 * its making thread runs, through drain or drainUntil. post counts every closure in a process-wide
 * counter before handing it on.
 */
#include "platform/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Tarvelo {

namespace {

// Stands in for the main thread until an implementation is installed: one
// thread of its own that runs the posted work in order. It lives for the rest
// of the process (never destroyed, so no work is cut off at exit).
class SerialThreadMainQueue : public MainQueueImplementation {
public:
    // The thread starts before thread_ is set, but loop never reads thread_. Detaching leaves the
    // thread running alone; fallback never destroys this object.
    SerialThreadMainQueue() {
        std::thread worker([this] { loop(); });
        thread_ = worker.get_id();
        worker.detach();
    }

    void post(std::function<void()> work) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(work));
        }
        arrived_.notify_one();
    }

    bool isMainThread() const override { return std::this_thread::get_id() == thread_; }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Waits with the lock released. The predicate covers spurious wake-ups, and work
            // posted while a closure ran is found without waiting.
            arrived_.wait(lock, [this] { return !queue_.empty(); });
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            // Unlocked while the work runs, so the work may post more without deadlocking on
            // mutex_; what it posts runs after it, in order.
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::thread::id thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> queue_;
};

std::mutex& implementationMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<MainQueueImplementation>& installedSlot() {
    static std::shared_ptr<MainQueueImplementation> slot;
    return slot;
}

std::shared_ptr<MainQueueImplementation> fallback() {
    // Made on first use and deliberately leaked together with its thread.
    static auto* queue = new std::shared_ptr<MainQueueImplementation>(std::make_shared<SerialThreadMainQueue>());
    // Each call hands out another owner of the same queue, so callers hold it exactly as they hold
    // an installed one.
    return *queue;
}

void requireOwnThread(const MainQueueImplementation& queue, const char* where) {
    if (!queue.isMainThread()) {
        std::fprintf(stderr, "%s must run on the main thread\n", where);
        std::abort();
    }
}

} // namespace

namespace MainQueue {

std::shared_ptr<MainQueueImplementation> current() {
    {
        std::lock_guard<std::mutex> lock(implementationMutex());
        if (installedSlot())
            return installedSlot();
    }
    return fallback();
}

std::shared_ptr<MainQueueImplementation> install(std::shared_ptr<MainQueueImplementation> implementation) {
    std::lock_guard<std::mutex> lock(implementationMutex());
    // Moving out leaves the slot empty, so install(nullptr) keeps it empty and current() falls
    // back to the serial thread.
    std::shared_ptr<MainQueueImplementation> previous = std::move(installedSlot());
    installedSlot() = std::move(implementation);
    return previous;
}

namespace {
std::atomic<std::uint64_t> postsSoFar{0};
} // namespace

void post(std::function<void()> work) {
    // Counted first: a count read after this post returned covers it.
    postsSoFar.fetch_add(1, std::memory_order_acq_rel);
    current()->post(std::move(work));
}

// The acquire load pairs with the acq_rel increment in post.
std::uint64_t postCount() { return postsSoFar.load(std::memory_order_acquire); }

bool isMainThread() {
    return current()->isMainThread();
}

void assertMainThread(const char* where) {
    if (!isMainThread()) {
        std::fprintf(stderr, "%s must run on the main thread\n", where);
        std::abort();
    }
}

} // namespace MainQueue

ManualMainQueue::ManualMainQueue() : mainThread_(std::this_thread::get_id()) {}

void ManualMainQueue::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // Wakes drainUntil when it is waiting for work on the main thread.
    arrived_.notify_all();
}

bool ManualMainQueue::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

// Runs the front closure with the lock released and then retaken, so the closure may post or call
// pendingCount. Answers false on an empty queue, which ends drain.
bool ManualMainQueue::runOne(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty())
        return false;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    lock.lock();
    return true;
}

// Work posted while draining counts too: one queued closure that posts two more gives 3.
size_t ManualMainQueue::drain() {
    requireOwnThread(*this, "ManualMainQueue::drain");
    size_t count = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (runOne(lock))
        ++count;
    return count;
}

// done runs without the lock, so it may post or call pendingCount. The deadline is checked only
// when the queue is empty, so closures still queued at the deadline run first.
bool ManualMainQueue::drainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    requireOwnThread(*this, "ManualMainQueue::drainUntil");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        lock.unlock();
        bool finished = done();
        lock.lock();
        if (finished)
            return true;
        if (!runOne(lock)) {
            // Nothing queued: wait for more work (or the deadline). Wake up now
            // and then, since `done` may turn true without any posting.
            auto wakeUp = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
            // With a 50 ms timeout and nothing posted, the thread wakes at about 20, 40 and 50 ms,
            // then answers done() one last time.
            arrived_.wait_until(lock, wakeUp);
            if (queue_.empty() && std::chrono::steady_clock::now() >= deadline) {
                lock.unlock();
                return done();
            }
        }
    }
}

// mutex_ is mutable so this const query can lock it.
size_t ManualMainQueue::pendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

} // namespace Tarvelo
