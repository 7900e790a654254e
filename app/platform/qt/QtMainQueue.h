// The application's main queue: work posted from any thread runs on the Qt
// GUI thread through the event loop. Install it once the QApplication exists:
//
//     Tarvelo::MainQueue::install(std::make_shared<Tarvelo::QtMainQueue>());
//
// Posted work runs in order, in batches of at most a few milliseconds per
// turn of the event loop, so a producer that posts faster than the GUI thread
// can keep up never keeps input and painting waiting for long. Work that
// enters a nested event loop (a modal dialog) does not stop later work from
// running inside that loop.
#pragma once

#include "platform/MainQueue.h"

#include <memory>

namespace Tarvelo {

class QtMainQueue : public MainQueueImplementation {
public:
    // Needs a QCoreApplication (or QApplication) that outlives the queue.
    QtMainQueue();

    void post(std::function<void()> work) override;
    bool isMainThread() const override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace Tarvelo
