// What the tests of bounded calls share: the sentence a person reads of a
// call's failure, and a watchdog that ends a stand-in whose call did not end
// by itself, so that its row fails instead of hanging the program.
#pragma once

#include "platform/ErrorSentence.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include <sys/types.h>

namespace Tarvelo::LimitTests {

// The sentence of what the call threw; "(no failure)" when it threw nothing.
inline std::string failureSentenceOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return errorSentence(error);
    }
    return "(no failure)";
}

// Watches one call from its construction: unless callReturned() comes
// within `patience`, the process group recorded in `groupFile`
// (TestSupport::recordingProcessGroup) gets SIGKILL, which lets the call
// return. Constructed right before the call, callReturned() right after it.
class GroupWatchdog {
public:
    GroupWatchdog(std::string groupFile, std::chrono::seconds patience)
        : thread_([this, groupFile = std::move(groupFile), patience, done = returned_.get_future()] {
              if (done.wait_for(patience) == std::future_status::ready)
                  return;
              fired_ = true;
              if (std::filesystem::exists(groupFile))
                  ::kill(-static_cast<pid_t>(std::stol(TestSupport::readFile(groupFile))), SIGKILL);
          }) {}
    ~GroupWatchdog() {
        if (thread_.joinable())
            callReturned();
    }
    GroupWatchdog(const GroupWatchdog&) = delete;
    GroupWatchdog& operator=(const GroupWatchdog&) = delete;

    // Whether the call returned by itself, before the watchdog ended its
    // stand-in. Once only.
    bool callReturned() {
        returned_.set_value();
        thread_.join();
        return !fired_;
    }

private:
    std::promise<void> returned_;
    std::atomic<bool> fired_{false};
    std::thread thread_;  // last: it uses the members above
};

} // namespace Tarvelo::LimitTests
