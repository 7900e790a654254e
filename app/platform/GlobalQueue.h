// The global queue: the threading library's process-wide concurrent queue,
// for background work (background tasks, catalogue loading, ...). Work posted
// here runs on one of its worker threads, never on the main thread; up to
// that queue's width of jobs run at the same time, later ones wait for a free
// worker. Work must not throw.
//
// Thread safety: may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace Tarvelo::GlobalQueue {

// Queues the work and returns at once.
void async(std::function<void()> work);

// Queues work of one kind (a listing that asks one kind of outside service,
// such as "git ls-remote") of which at most `mostAtOnce` may hold workers at
// the same time: past that, work of the kind waits in a queue of its own,
// without taking a worker, until one of its kind ends, and then runs in the
// order it was handed over. So calls of a kind that stall (a host that
// accepts and never answers) leave the other workers to everything else.
// Waiting work counts as queued for waitUntilIdle; at shutDown it is
// cancelled as queued work is. Returns at once.
void asyncLimited(const std::string& kind, int mostAtOnce, std::function<void()> work);

// True on a thread of the global queue.
bool isGlobalQueueThread();

// Waits up to `limit` until no work is queued or running; true when none
// is. Work handed over meanwhile counts too. For a caller that must not
// change what running work reads (the process environment, a folder) until
// it has ended.
bool waitUntilIdle(std::chrono::milliseconds limit);

// The orderly end at exit: from now on work handed to async is dropped,
// work queued but not started is cancelled, and the call waits up to
// `limit` for the work that is running. True when nothing runs any more;
// false when work was still running at the limit (the caller then ends the
// process without destroying what that work may touch). Once only.
bool shutDown(std::chrono::milliseconds limit);

} // namespace Tarvelo::GlobalQueue
