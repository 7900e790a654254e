// The application's main queue: work posted from any thread runs on the Qt
// GUI thread through the event loop. Install it once the QApplication exists:
//
//     Tarvelo::MainQueue::install(std::make_shared<Tarvelo::QtMainQueue>());
#pragma once

#include "platform/MainQueue.h"

namespace Tarvelo {

class QtMainQueue : public MainQueueImplementation {
public:
    // Needs a QCoreApplication (or QApplication) that outlives the queue.
    QtMainQueue();

    void post(std::function<void()> work) override;
    bool isMainThread() const override;
};

} // namespace Tarvelo
