/*
 * Implements the POSIX wrappers declared in the header: a recursive mutex, a condition variable on
 * the monotonic clock, a read-write lock, select-based sleeping and detached thread start. Event
 * derives from Lock, so its waits pass the inherited mutex to the condition calls. Timeouts and
 * sleeps first go through clampedSeconds, and timeouts also through relativeTimeout, which turns a
 * double into whole seconds plus nanoseconds counted to the millisecond. A new thread receives its
 * closure as a heap-allocated std::function, whose ownership passes from dispatchOnNewThread to
 * threadStart once pthread_create succeeds.
 */
#include "TarveloThread/Threading.h"

#include <sys/select.h>
#include <time.h>

#include <cmath>
#include <memory>

namespace TarveloThread {
namespace Threading {

namespace {

// Longest timeout or sleep we compute with (about 31 years); keeps every
// conversion to an integer defined.
constexpr double kLongestSeconds = 1.0e9;

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// Cuts the value to plus or minus kLongestSeconds so that multiplying by 1000 and casting to
// int64_t stay in range; NaN fails both tests and passes through unchanged, so callers test for it
// first.
double clampedSeconds(double seconds) {
    if (seconds > kLongestSeconds) {
        return kLongestSeconds;
    }
    if (seconds < -kLongestSeconds) {
        return -kLongestSeconds;
    }
    return seconds;
}

// Runs and releases the closure of a detached thread. Declared noexcept so an
// exception that escapes the closure ends the process at once.
void runThreadClosure(std::function<void()>* closure) noexcept {
    // Taking ownership at once frees the closure as soon as it returns.
    std::unique_ptr<std::function<void()>> owned(closure);
    (*owned)();
}

void* threadStart(void* argument) {
    runThreadClosure(static_cast<std::function<void()>*>(argument));
    return nullptr;
}

} // namespace

// ---- Lock ----

Lock::Lock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // The recursive type lets the owning thread lock again, for example when doWithLock calls
    // nest, without deadlocking itself.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

Lock::~Lock() {
    pthread_mutex_destroy(&mutex_);
}

bool Lock::lock() {
    return pthread_mutex_lock(&mutex_) == 0;
}

bool Lock::tryLock() {
    return pthread_mutex_trylock(&mutex_) == 0;
}

bool Lock::unlock() {
    return pthread_mutex_unlock(&mutex_) == 0;
}

// ---- Event ----

RelativeTimeout relativeTimeout(double seconds) {
    if (std::isnan(seconds)) {
        return {0, 0};
    }
    const double s = clampedSeconds(seconds);
    const double whole = std::floor(s);
    // For s = 1.2345: whole is 1, trunc(1234.5) is 1234, minus 1000 gives 234 ms; for s = -1.2345:
    // whole is -2, -1234 + 2000 gives 766 ms, so the parts are {-2, 766000000}, still -1.234 s.
    const double milliseconds = std::trunc(s * 1000.0) - whole * 1000.0;
    return {static_cast<int64_t>(whole), static_cast<int64_t>(milliseconds) * 1000000};
}

Event::Event() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Must match the clock that wait reads with clock_gettime, or each deadline would be measured
    // against a different clock.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attributes);
    pthread_condattr_destroy(&attributes);
}

Event::~Event() {
    pthread_cond_destroy(&cond_);
}

bool Event::wait(double seconds) {
    if (seconds == 0) {
        // mutex_ is the inherited Lock's mutex, which the caller must already hold.
        return pthread_cond_wait(&cond_, &mutex_) == 0;
    }
    // The deadline is fixed once, at the start of the wait, on the clock the
    // condition was made with.
    const RelativeTimeout timeout = relativeTimeout(seconds);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t deadlineSeconds = static_cast<int64_t>(now.tv_sec) + timeout.seconds;
    int64_t deadlineNanoseconds = static_cast<int64_t>(now.tv_nsec) + timeout.nanoseconds;
    // Both nanosecond parts are below one second, so each loop runs at most once: now 10 s + 900
    // ms plus {0, 300 ms} becomes 11 s + 200 ms.
    while (deadlineNanoseconds >= kNanosecondsPerSecond) {
        deadlineNanoseconds -= kNanosecondsPerSecond;
        ++deadlineSeconds;
    }
    while (deadlineNanoseconds < 0) {
        deadlineNanoseconds += kNanosecondsPerSecond;
        --deadlineSeconds;
    }
    timespec deadline{};
    if (deadlineSeconds < now.tv_sec || (deadlineSeconds == now.tv_sec && deadlineNanoseconds < now.tv_nsec)) {
        // Already past: a deadline of "now" times out at once.
        deadline = now;
    } else {
        deadline.tv_sec = static_cast<time_t>(deadlineSeconds);
        deadline.tv_nsec = static_cast<long>(deadlineNanoseconds);
    }
    return pthread_cond_timedwait(&cond_, &mutex_, &deadline) == 0;
}

bool Event::signal() {
    return pthread_cond_signal(&cond_) == 0;
}

bool Event::broadcast() {
    return pthread_cond_broadcast(&cond_) == 0;
}

// ---- RWLock ----

RWLock::RWLock() {
    pthread_rwlock_init(&lock_, nullptr);
}

RWLock::~RWLock() {
    pthread_rwlock_destroy(&lock_);
}

bool RWLock::readLock() {
    return pthread_rwlock_rdlock(&lock_) == 0;
}

bool RWLock::tryReadLock() {
    return pthread_rwlock_tryrdlock(&lock_) == 0;
}

bool RWLock::writeLock() {
    return pthread_rwlock_wrlock(&lock_) == 0;
}

bool RWLock::tryWriteLock() {
    return pthread_rwlock_trywrlock(&lock_) == 0;
}

bool RWLock::unlock() {
    return pthread_rwlock_unlock(&lock_) == 0;
}

// ---- sleeping and threads ----

int64_t sleepMilliseconds(double seconds) {
    if (std::isnan(seconds) || seconds < 0) {
        return 0;
    }
    return static_cast<int64_t>(std::trunc(clampedSeconds(seconds) * 1000.0));
}

void sleepSeconds(double seconds) {
    const int64_t milliseconds = sleepMilliseconds(seconds);
    // sleepMilliseconds already returns 0 for these values; returning here also skips the select
    // call.
    if (std::isnan(seconds) || seconds < 0) {
        return;
    }
    timeval timeout{};
    // For 2.5 s: 2500 ms gives tv_sec 2 and tv_usec 500000.
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    // No descriptors are watched, so select only waits for the timeout or an interrupting signal.
    select(0, nullptr, nullptr, nullptr, &timeout);
}

bool dispatchOnNewThread(std::function<void()> closure) {
    // Held by unique_ptr so that every early return frees the closure on this thread.
    auto holder = std::make_unique<std::function<void()>>(std::move(closure));
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, threadStart, holder.get());
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        return false;
    }
    holder.release(); // now owned by the new thread
    return true;
}

} // namespace Threading
} // namespace TarveloThread
