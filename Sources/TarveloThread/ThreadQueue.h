// Queues that run closures on threads of their own.
//
// Kinds of queue:
//   - serial queue: one worker thread; closures run one at a time, in the
//     order they were dispatched.
//   - concurrent queue: concurrentQueueWidth() worker threads (the number of
//     online processors, at least 4) that take closures from one shared list;
//     up to that many closures run at once, started in dispatch order.
//   - the default queue (getDefaultQueue(), named "default", type concurrent):
//     the process-wide concurrent queue, also called the global queue. Made on
//     first use, never stopped, never released; a concurrent queue of
//     concurrentQueueWidth() threads. Every part of the program that needs
//     background work without a queue of its own hands it here, with
//     Threading::dispatch or getDefaultQueue()->dispatch.
//
// Ownership: queues are shared objects (std::shared_ptr). A serial or
// concurrent queue is held by each of its worker threads while that thread
// runs, by the registry while registered, and by whoever asked for it. Worker
// threads are detached and never joined. A queue runs from its creation until
// destroyQueue(); then every worker finishes the closure it is running (an
// idle worker may still run one closure it finds waiting) and ends, and the
// closures left in the list are released, never run, when the last worker
// lets go of the queue. A closure dispatched after destroyQueue() is released
// at once without running. Dropping the last std::shared_ptr that a caller
// holds does not stop a queue: its workers hold it; use destroyQueue() or a
// DestroyerOfQueues.
//
// Thread-safety: every function and method here may be called from any
// thread, including from a closure running on the queue concerned (a closure
// may dispatch to its own queue, or destroy it). Each queue's closure list is
// guarded by that queue's own event; the registry by one process-wide lock,
// held only around map lookups, inserts and removals, and never while a
// queue's lock is held. Closures run without any library lock held.
//
// Closures must not throw: an exception that escapes a closure ends the
// process (std::terminate).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace TarveloThread {

namespace Threading {

enum class QueueType { serial, concurrent };

// The name of every queue made without a name.
inline constexpr const char* unregisteredQueueName = "__unregistered__";

} // namespace Threading

// The interface of every queue.
class ThreadQueue {
public:
    virtual ~ThreadQueue() = default;

    virtual const std::string& name() const = 0;
    virtual Threading::QueueType type() const = 0;
    // Hands the closure to one of the queue's threads and returns at once.
    virtual void dispatch(std::function<void()> closure) = 0;
};

// Ties a queue's life to its holders: destroying the DestroyerOfQueues calls
// Threading::destroyQueue on the queue. Share it (std::shared_ptr) among the
// objects whose lifetime should keep the queue running. Its methods may be
// called from any thread. A DestroyerOfQueues made with a null queue drops
// every closure dispatched to it.
class DestroyerOfQueues {
public:
    explicit DestroyerOfQueues(std::shared_ptr<ThreadQueue> queue);
    ~DestroyerOfQueues();
    DestroyerOfQueues(const DestroyerOfQueues&) = delete;
    DestroyerOfQueues& operator=(const DestroyerOfQueues&) = delete;

    void dispatch(std::function<void()> closure);
    const std::shared_ptr<ThreadQueue>& queue() const { return queue_; }

private:
    std::shared_ptr<ThreadQueue> queue_;
};

namespace Threading {

// The number of workers of a concurrent queue: the number of online
// processors, at least 4 (also when the number is unknown, <= 0).
int concurrentQueueWidth(long onlineProcessors);
int concurrentQueueWidth();

// The one default (global) queue, made on first use. Safe to call from any
// thread; every call returns the same queue. Throws std::system_error when
// its first use cannot start any thread.
std::shared_ptr<ThreadQueue> getDefaultQueue();

// Hands the closure to the default queue.
void dispatch(std::function<void()> closure);

// The registered queue of that name and type, made and started if it does
// not exist. Serial and concurrent queues have separate registries, so one
// name may denote one of each. Throws std::system_error when a new queue
// cannot start any thread.
std::shared_ptr<ThreadQueue> getQueue(const std::string& name, QueueType type);

// A new started queue named "__unregistered__", not registered. Throws
// std::system_error when it cannot start any thread.
std::shared_ptr<ThreadQueue> getUnregisteredQueue(QueueType type);

// Unregisters the queue (when it is the one registered under its name and
// type) and stops it. The default queue is never stopped. Calling it again,
// or on a null pointer, does nothing more.
void destroyQueue(const std::shared_ptr<ThreadQueue>& queue);

} // namespace Threading

} // namespace TarveloThread
