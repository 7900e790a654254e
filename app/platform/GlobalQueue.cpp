#include "platform/GlobalQueue.h"

#include "TarveloThread/ThreadQueue.h"

#include <condition_variable>
#include <mutex>

namespace Tarvelo::GlobalQueue {

namespace {

thread_local bool onGlobalQueue = false;

// What shutDown needs to know: whether work is still taken, and how much of
// it is queued or running.
struct Gate {
    std::mutex mutex;
    std::condition_variable idle;
    bool closed = false;
    int inFlight = 0;
};

Gate& gate() {
    // Never destroyed: work may still end while the process exits.
    static Gate* const instance = new Gate;
    return *instance;
}

void finished(Gate& state) {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (--state.inFlight == 0)
        state.idle.notify_all();
}

} // namespace

void async(std::function<void()> work) {
    Gate& state = gate();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.closed)
            return;
        ++state.inFlight;
    }
    TarveloThread::Threading::dispatch([work = std::move(work), &state] {
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (state.closed) {
                // Queued before the shutdown, not started: cancelled.
                if (--state.inFlight == 0)
                    state.idle.notify_all();
                return;
            }
        }
        onGlobalQueue = true;
        work();
        onGlobalQueue = false;
        finished(state);
    });
}

bool isGlobalQueueThread() {
    return onGlobalQueue;
}

bool waitUntilIdle(std::chrono::milliseconds limit) {
    Gate& state = gate();
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.idle.wait_for(lock, limit, [&] { return state.inFlight == 0; });
}

bool shutDown(std::chrono::milliseconds limit) {
    Gate& state = gate();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.closed = true;
    return state.idle.wait_for(lock, limit, [&] { return state.inFlight == 0; });
}

} // namespace Tarvelo::GlobalQueue
