// Shared parts of the deployment tests: the task runner of the test support,
// with task names made unique per run.
#pragma once

#include "support/TaskRunSupport.h"

#include <atomic>
#include <functional>
#include <string>

namespace DeployTesting {

using namespace Tarvelo;
using TestSupport::splitLines;
using TestSupport::TaskLines;
using TestSupport::TaskRun;

// Runs the work as a task of the name (made unique with a counter, so the
// late second end that the task runner posts after a work that failed its
// task cannot reach the next run) and prefix, and waits for it.
inline TaskRun runTask(const std::string& baseName, const std::string& prefix,
                       const std::function<void(const std::string&, const std::string&)>& work) {
    static std::atomic<int> counter{0};
    return TestSupport::runTask(baseName + " " + std::to_string(++counter), prefix, work, std::chrono::seconds(120));
}

} // namespace DeployTesting
