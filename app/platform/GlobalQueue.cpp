#include "platform/GlobalQueue.h"

#include "TarveloThread/ThreadQueue.h"

namespace Tarvelo::GlobalQueue {

namespace {

thread_local bool onGlobalQueue = false;

} // namespace

void async(std::function<void()> work) {
    TarveloThread::Threading::dispatch([work = std::move(work)] {
        onGlobalQueue = true;
        work();
        onGlobalQueue = false;
    });
}

bool isGlobalQueueThread() {
    return onGlobalQueue;
}

} // namespace Tarvelo::GlobalQueue
