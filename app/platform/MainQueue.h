// The main queue: work that must run on the application's main (GUI) thread.
//
// Logic code posts closures with MainQueue::post; they run later, one at a
// time, in the order they were posted, on the main thread. Which thread that
// is and how the work gets there is decided by the installed implementation:
// the application installs the Qt event-loop one (platform/qt/QtMainQueue.h),
// tests install a ManualMainQueue and drain it explicitly. Until something is
// installed a private serial thread plays the main thread, so code that posts
// never loses work.
//
// Thread safety: every function here may be called from any thread.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Tarvelo {

// How posted work reaches the main thread.
class MainQueueImplementation {
public:
    virtual ~MainQueueImplementation() = default;
    // Queues the work; never runs it synchronously inside post.
    virtual void post(std::function<void()> work) = 0;
    // Whether the calling thread is the main thread of this implementation.
    virtual bool isMainThread() const = 0;
};

namespace MainQueue {

// Queues work for the main thread and returns at once.
void post(std::function<void()> work);

// How many closures have been posted so far, by every thread. A caller that
// posted a closure and sees this count unchanged later knows that nothing
// was queued behind it since: work it adds to that closure still runs in the
// order it was asked for.
std::uint64_t postCount();

// True on the main thread.
bool isMainThread();

// Aborts with a message naming `where` when not on the main thread. For
// code that touches main-thread-only state (windows, the object store).
void assertMainThread(const char* where);

// Installs the implementation used by every later post (the previous one is
// returned; work already queued there stays there). Passing nullptr goes back
// to the built-in serial thread.
std::shared_ptr<MainQueueImplementation> install(std::shared_ptr<MainQueueImplementation> implementation);

// The implementation in use.
std::shared_ptr<MainQueueImplementation> current();

} // namespace MainQueue

// A main queue that runs nothing until asked: the thread that made it is its
// main thread, and that thread runs the queued work with drain(). Used by
// tests, so that the order of events is deterministic.
class ManualMainQueue : public MainQueueImplementation {
public:
    ManualMainQueue();

    void post(std::function<void()> work) override;
    bool isMainThread() const override;

    // Runs queued work (including work queued while draining) until the queue
    // is empty; returns how many closures ran. Main thread only.
    size_t drain();

    // Runs queued work as it arrives until `done` answers true (checked after
    // every closure and before waiting) or the timeout passes; returns the
    // last answer of `done`. Main thread only.
    bool drainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Closures waiting to run.
    size_t pendingCount() const;

private:
    bool runOne(std::unique_lock<std::mutex>& lock);

    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> queue_;
};

} // namespace Tarvelo
