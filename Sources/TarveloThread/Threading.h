// Locks, events, read-write locks, sleeping and detached threads: thin layers
// over POSIX threads. Every call that wraps a POSIX call returns true exactly
// when that call returned 0.
//
// Thread-safety: every object here may be used from any thread; that is their
// purpose. None of them takes a lock of its own besides the one it wraps.
// Objects are neither copyable nor movable (the POSIX objects they hold must
// stay where they were initialized). Destroying a lock that is held, or an
// event that has waiters, is undefined (as in POSIX).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <utility>

namespace TarveloThread {
namespace Threading {

// A recursive mutual-exclusion lock: the owning thread may lock it again and
// must unlock it as often.
class Lock {
public:
    Lock();
    virtual ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool lock();
    // False when another thread holds the lock (or on any other failure).
    bool tryLock();
    bool unlock();

    // Locks, runs the closure, unlocks; the lock is released whether the
    // closure returns or throws, and the closure's error passes on unchanged.
    template <typename F>
    decltype(auto) doWithLock(F&& closure) {
        lock();
        Unlocker unlocker{this};
        return std::forward<F>(closure)();
    }

protected:
    pthread_mutex_t mutex_;

private:
    struct Unlocker {
        Lock* owner;
        ~Unlocker() { owner->unlock(); }
    };
};

// The parts of a relative timeout, counted to the millisecond (finer parts
// are dropped): seconds = floor(s), nanoseconds = (trunc(s * 1000) -
// floor(s) * 1000) * 1,000,000. A negative timeout gives parts that lie in
// the past. Values beyond about 31 years are cut to that; NaN gives {0, 0}.
struct RelativeTimeout {
    int64_t seconds;
    int64_t nanoseconds;
};
RelativeTimeout relativeTimeout(double seconds);

// A recursive lock with a condition variable. The condition measures its
// timeouts on the monotonic clock, so changes of the wall clock do not
// shorten or stretch a wait.
class Event : public Lock {
public:
    Event();
    ~Event() override;

    // Waits on the condition. The caller must hold the event's lock exactly
    // once (a recursive hold is not released by the wait); it is released
    // during the wait and held again on return. `seconds` 0 waits without a
    // limit; otherwise the wait gives up once relativeTimeout(seconds) has
    // passed since the call (a negative or NaN value times out at once).
    // True when woken by a signal or broadcast (or spuriously, as POSIX
    // allows: test the awaited state again), false on time-out or failure.
    bool wait(double seconds);
    // Wakes one waiter.
    bool signal();
    // Wakes every waiter.
    bool broadcast();

private:
    pthread_cond_t cond_;
};

// A read-write lock with default attributes: many readers or one writer.
// Not recursive: a thread that holds it must not take it again.
class RWLock {
public:
    RWLock();
    ~RWLock();
    RWLock(const RWLock&) = delete;
    RWLock& operator=(const RWLock&) = delete;

    bool readLock();
    bool tryReadLock();
    bool writeLock();
    bool tryWriteLock();
    bool unlock();

    template <typename F>
    decltype(auto) doWithReadLock(F&& closure) {
        readLock();
        Unlocker unlocker{this};
        return std::forward<F>(closure)();
    }

    template <typename F>
    decltype(auto) doWithWriteLock(F&& closure) {
        writeLock();
        Unlocker unlocker{this};
        return std::forward<F>(closure)();
    }

private:
    struct Unlocker {
        RWLock* owner;
        ~Unlocker() { owner->unlock(); }
    };

    pthread_rwlock_t lock_;
};

// The whole milliseconds sleepSeconds sleeps for: 0 for a negative or NaN
// value, otherwise trunc(seconds * 1000) (cut to about 31 years).
int64_t sleepMilliseconds(double seconds);

// Blocks the calling thread for sleepMilliseconds(seconds) (with select). A
// signal delivered to the thread ends the sleep early; nothing is reported.
void sleepSeconds(double seconds);

// Runs the closure once on a new detached thread and returns at once, before
// the closure has run. The new thread owns the closure and releases it after
// the call. Returns false when no thread could be started; the closure is then
// released on the calling thread and never runs. The closure must not throw:
// an exception that escapes it ends the process (std::terminate).
bool dispatchOnNewThread(std::function<void()> closure);

} // namespace Threading
} // namespace TarveloThread
