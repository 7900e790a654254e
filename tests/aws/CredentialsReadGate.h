// A test's hold on every read of the AWS credentials file (through the
// client's read hook): reads wait until the gate is open, and the gate
// counts them, those made on the main thread and those made off the global
// queue. The hook is removed, and the reads still running are let through
// and waited for, when the gate goes.
#pragma once

#include "aws/AWSClient.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace Tarvelo::AWSTestSupport {

class CredentialsReadGate {
public:
    explicit CredentialsReadGate(bool open) : open_(open) {
        AWS::setCredentialsReadHookForTesting([this](const std::string&) {
            std::unique_lock<std::mutex> lock(mutex_);
            onMain_ += MainQueue::isMainThread() ? 1 : 0;
            offGlobalQueue_ += GlobalQueue::isGlobalQueueThread() ? 0 : 1;
            ++reads_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        });
    }
    ~CredentialsReadGate() {
        open();
        AWS::setCredentialsReadHookForTesting(nullptr);
        GlobalQueue::waitUntilIdle(std::chrono::seconds(10));
    }
    CredentialsReadGate(const CredentialsReadGate&) = delete;
    CredentialsReadGate& operator=(const CredentialsReadGate&) = delete;

    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until `count` reads have started.
    bool waitForReads(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reads_ >= count; });
    }
    int reads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    int onMain() {
        std::lock_guard<std::mutex> lock(mutex_);
        return onMain_;
    }
    int offGlobalQueue() {
        std::lock_guard<std::mutex> lock(mutex_);
        return offGlobalQueue_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_;
    int reads_ = 0;
    int onMain_ = 0;
    int offGlobalQueue_ = 0;
};

} // namespace Tarvelo::AWSTestSupport
