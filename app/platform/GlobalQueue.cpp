#include "platform/GlobalQueue.h"

#include "TarveloThread/ThreadQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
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

namespace {

// The work of each limited kind: how much of it holds workers, and what
// waits for its turn.
struct Kinds {
    std::mutex mutex;
    struct Kind {
        int running = 0;
        std::deque<std::function<void()>> waiting;
    };
    std::map<std::string, Kind> kinds;
};

Kinds& kinds() {
    // Never destroyed: work may still end while the process exits.
    static Kinds* const instance = new Kinds;
    return *instance;
}

// Hands the kind's work to the queue; when it has run (or was cancelled),
// the next waiting work of the kind follows. A kind's entry goes when
// nothing of it runs or waits.
void dispatchOfKind(const std::string& kind, std::function<void()> work) {
    async([kind, work = std::move(work)] {
        struct Next {
            std::string kind;
            ~Next() {
                Kinds& shared = kinds();
                std::function<void()> next;
                {
                    std::lock_guard<std::mutex> lock(shared.mutex);
                    auto found = shared.kinds.find(kind);
                    if (found == shared.kinds.end())
                        return;
                    if (found->second.waiting.empty()) {
                        if (--found->second.running == 0)
                            shared.kinds.erase(found);
                        return;
                    }
                    next = std::move(found->second.waiting.front());
                    found->second.waiting.pop_front();
                }
                dispatchOfKind(kind, std::move(next));
            }
        } next{kind};
        work();
    });
}

} // namespace

void asyncLimited(const std::string& kind, int mostAtOnce, std::function<void()> work) {
    {
        Gate& state = gate();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.closed)
            return;
    }
    // Work that waits for its kind needs no count of its own for
    // waitUntilIdle: work of its kind runs meanwhile, and the next is handed
    // to the queue before that work counts as done.
    Kinds& shared = kinds();
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        Kinds::Kind& entry = shared.kinds[kind];
        if (entry.running >= std::max(1, mostAtOnce)) {
            entry.waiting.push_back(std::move(work));
            return;
        }
        ++entry.running;
    }
    dispatchOfKind(kind, std::move(work));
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
