#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace Tarvelo {

namespace {
// How long one turn of the event loop may spend on posted work.
constexpr std::chrono::milliseconds turnBudget{5};
} // namespace

// Shared with the batches already handed to the event loop, so a queue that
// goes away while one is pending leaves nothing dangling.
struct QtMainQueue::State {
    std::mutex mutex;
    std::deque<std::function<void()>> work;  // guarded by mutex
    bool batchPending = false;               // guarded by mutex: a batch event waits in Qt's queue

    // Called with the mutex held.
    static void scheduleBatch(const std::shared_ptr<State>& state) {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr)
            return;  // the application is gone: nothing runs any more
        state->batchPending = true;
        QMetaObject::invokeMethod(application, [state] { runBatch(state); }, Qt::QueuedConnection);
    }

    static void runBatch(const std::shared_ptr<State>& state) {
        const auto deadline = std::chrono::steady_clock::now() + turnBudget;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // From here on a post schedules a new batch, which a nested event
            // loop inside the work below can run.
            state->batchPending = false;
        }
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (state->work.empty())
                    return;
                if (std::chrono::steady_clock::now() >= deadline) {
                    // Let the event loop breathe; the rest runs in the next turn.
                    if (!state->batchPending)
                        scheduleBatch(state);
                    return;
                }
                next = std::move(state->work.front());
                state->work.pop_front();
            }
            next();
        }
    }
};

QtMainQueue::QtMainQueue() : state_(std::make_shared<State>()) {
    if (QCoreApplication::instance() == nullptr) {
        std::fprintf(stderr, "QtMainQueue needs a QCoreApplication\n");
        std::abort();
    }
}

void QtMainQueue::post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->work.push_back(std::move(work));
    if (!state_->batchPending)
        State::scheduleBatch(state_);
}

bool QtMainQueue::isMainThread() const {
    QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

} // namespace Tarvelo
