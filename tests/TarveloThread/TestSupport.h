// Helpers shared by the threading tests: deadline polling, a gate that
// closures can block on, and a way to see that a thread has ended.
#pragma once

#include "support/TestBasics.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ThreadTest {

// Generous bound for anything that should happen "soon"; tests never rely on
// it except to fail instead of hanging.
constexpr std::chrono::seconds kDeadline{20};

using Tarvelo::TestSupport::waitUntil;

// Closed until open(); wait() returns false if it stays closed past the limit.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = kDeadline) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Counts down to zero; wait() returns false if it does not get there in time.
class Countdown {
public:
    explicit Countdown(int count) : count_(count) {}
    void arrive() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (--count_ <= 0) {
            changed_.notify_all();
        }
    }
    bool wait(std::chrono::milliseconds limit = kDeadline) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [this] { return count_ <= 0; });
    }
    // arrive() and then wait for the others.
    bool arriveAndWait(std::chrono::milliseconds limit = kDeadline) {
        arrive();
        return wait(limit);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_;
};

// Called on some thread: `counter` goes up by one when that thread ends
// (thread-local objects are destroyed as the thread exits).
inline void countThreadExit(const std::shared_ptr<std::atomic<int>>& counter) {
    struct ExitNotes {
        std::vector<std::shared_ptr<std::atomic<int>>> counters;
        ~ExitNotes() {
            for (auto& c : counters) {
                c->fetch_add(1);
            }
        }
    };
    thread_local ExitNotes notes;
    notes.counters.push_back(counter);
}

// Runs the closure on a fresh std::thread and returns its result.
template <typename F>
auto onOtherThread(F closure) {
    decltype(closure()) result{};
    std::thread thread([&] { result = closure(); });
    thread.join();
    return result;
}

} // namespace ThreadTest
