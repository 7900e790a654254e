// The global queue: the threading library's process-wide concurrent queue,
// for background work (background tasks, catalogue loading, ...). Work posted
// here runs on one of its worker threads, never on the main thread; up to
// that queue's width of jobs run at the same time, later ones wait for a free
// worker. Work must not throw.
//
// Thread safety: may be called from any thread.
#pragma once

#include <functional>

namespace Tarvelo::GlobalQueue {

// Queues the work and returns at once.
void async(std::function<void()> work);

// True on a thread of the global queue.
bool isGlobalQueueThread();

} // namespace Tarvelo::GlobalQueue
