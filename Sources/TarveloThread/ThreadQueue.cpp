#include "TarveloThread/ThreadQueue.h"

#include "TarveloThread/Threading.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <map>
#include <system_error>
#include <utility>

namespace TarveloThread {

namespace {

using Threading::QueueType;

// The library's own thread queues (serial and concurrent): a list of closures
// guarded by an event on which idle workers wait.
class ThreadQueueInternal : public ThreadQueue, public std::enable_shared_from_this<ThreadQueueInternal> {
public:
    ThreadQueueInternal(std::string name, QueueType type) : name_(std::move(name)), type_(type) {}

    const std::string& name() const override { return name_; }
    QueueType type() const override { return type_; }

    void dispatch(std::function<void()> closure) override {
        std::function<void()> refused;
        lock_.lock();
        if (running_) {
            q_.push_back(std::move(closure));
            lock_.signal();
        } else {
            refused = std::move(closure);
        }
        lock_.unlock();
        // A refused closure is released here, without the queue's lock.
    }

    // Starts `workers` detached threads that each hold the queue. Throws
    // std::system_error (and leaves the queue stopped) when none starts.
    void start(int workers) {
        std::shared_ptr<ThreadQueueInternal> self = shared_from_this();
        int started = 0;
        for (int i = 0; i < workers; ++i) {
            if (Threading::dispatchOnNewThread([self] { self->workerLoop(); })) {
                ++started;
            }
        }
        if (started == 0) {
            stop();
            throw std::system_error(EAGAIN, std::generic_category(), "cannot start a thread for queue " + name_);
        }
    }

    // The flag changes and the broadcast goes out under the queue's lock,
    // and workers test the flag under that lock before they wait: no worker
    // can miss the wake-up.
    void stop() {
        lock_.lock();
        running_ = false;
        lock_.broadcast();
        lock_.unlock();
    }

private:
    void workerLoop() {
        for (;;) {
            std::function<void()> closure;
            lock_.lock();
            if (!running_) {
                lock_.unlock();
                return;
            }
            if (q_.empty()) {
                lock_.wait(0);
            }
            if (!q_.empty()) {
                closure = std::move(q_.front());
                q_.pop_front();
            }
            lock_.unlock();
            if (closure) {
                closure();
            }
            // The closure is released here, before the next pass.
        }
    }

    const std::string name_;
    const QueueType type_;
    Threading::Event lock_;
    bool running_ = true;                      // guarded by lock_
    std::deque<std::function<void()>> q_;      // guarded by lock_
};

class SerialQueue final : public ThreadQueueInternal {
public:
    explicit SerialQueue(std::string name) : ThreadQueueInternal(std::move(name), QueueType::serial) {}
};

class ConcurrentQueue final : public ThreadQueueInternal {
public:
    explicit ConcurrentQueue(std::string name) : ThreadQueueInternal(std::move(name), QueueType::concurrent) {}
};

std::shared_ptr<ThreadQueue> makeStartedQueue(const std::string& name, QueueType type) {
    if (type == QueueType::serial) {
        auto queue = std::make_shared<SerialQueue>(name);
        queue->start(1);
        return queue;
    }
    auto queue = std::make_shared<ConcurrentQueue>(name);
    queue->start(Threading::concurrentQueueWidth());
    return queue;
}

// The process-wide concurrent queue behind Threading::dispatch.
class DefaultQueue final : public ThreadQueue {
public:
    DefaultQueue() : name_("default"), pool_(makeStartedQueue(Threading::unregisteredQueueName, QueueType::concurrent)) {}

    const std::string& name() const override { return name_; }
    QueueType type() const override { return QueueType::concurrent; }
    void dispatch(std::function<void()> closure) override { pool_->dispatch(std::move(closure)); }

private:
    const std::string name_;
    const std::shared_ptr<ThreadQueue> pool_;
};

// Named queues, one map per type, guarded by one recursive lock. Made on
// first use and never destroyed, so workers still running at exit never see
// it torn down.
struct Registry {
    Threading::Lock lock;
    std::map<std::string, std::shared_ptr<ThreadQueue>> serial;     // guarded by lock
    std::map<std::string, std::shared_ptr<ThreadQueue>> concurrent; // guarded by lock

    std::map<std::string, std::shared_ptr<ThreadQueue>>& mapFor(QueueType type) {
        return type == QueueType::serial ? serial : concurrent;
    }
};

Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

} // namespace

DestroyerOfQueues::DestroyerOfQueues(std::shared_ptr<ThreadQueue> queue) : queue_(std::move(queue)) {}

DestroyerOfQueues::~DestroyerOfQueues() {
    Threading::destroyQueue(queue_);
}

void DestroyerOfQueues::dispatch(std::function<void()> closure) {
    if (queue_) {
        queue_->dispatch(std::move(closure));
    }
}

namespace Threading {

int concurrentQueueWidth(long onlineProcessors) {
    return static_cast<int>(std::clamp<long>(onlineProcessors, 4, INT_MAX));
}

int concurrentQueueWidth() {
    return concurrentQueueWidth(sysconf(_SC_NPROCESSORS_ONLN));
}

std::shared_ptr<ThreadQueue> getDefaultQueue() {
    // Never destroyed: closures may still be dispatched while the process
    // exits.
    static const std::shared_ptr<ThreadQueue>* const instance =
        new std::shared_ptr<ThreadQueue>(std::make_shared<DefaultQueue>());
    return *instance;
}

void dispatch(std::function<void()> closure) {
    getDefaultQueue()->dispatch(std::move(closure));
}

std::shared_ptr<ThreadQueue> getQueue(const std::string& name, QueueType type) {
    Registry& r = registry();
    return r.lock.doWithLock([&] {
        auto& map = r.mapFor(type);
        auto found = map.find(name);
        if (found != map.end()) {
            return found->second;
        }
        std::shared_ptr<ThreadQueue> queue = makeStartedQueue(name, type);
        map.emplace(name, queue);
        return queue;
    });
}

std::shared_ptr<ThreadQueue> getUnregisteredQueue(QueueType type) {
    return makeStartedQueue(unregisteredQueueName, type);
}

void destroyQueue(const std::shared_ptr<ThreadQueue>& queue) {
    if (!queue) {
        return;
    }
    if (queue->name() != unregisteredQueueName) {
        Registry& r = registry();
        r.lock.doWithLock([&] {
            auto& map = r.mapFor(queue->type());
            auto found = map.find(queue->name());
            // Only this very queue: a later queue registered under the same
            // name (or a registered queue that shares the default queue's
            // name) stays.
            if (found != map.end() && found->second == queue) {
                map.erase(found);
            }
        });
    }
    if (auto* internal = dynamic_cast<ThreadQueueInternal*>(queue.get())) {
        internal->stop();
    }
}

} // namespace Threading

} // namespace TarveloThread
