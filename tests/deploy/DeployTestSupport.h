// Shared parts of the deployment tests: a listener that collects one task's
// lines and result, and a runner that starts work as a background task and
// waits for its end with the manual main queue.
#pragma once

#include "support/TestSupport.h"
#include "tasks/BackgroundTask.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DeployTesting {

using namespace Tarvelo;

class TaskLines : public BackgroundTaskDelegate {
public:
    void taskStarted(const std::string&) override {}
    void taskOutput(const std::string&, const std::string& output) override {
        std::lock_guard<std::mutex> guard(mutex_);
        text_ += output;
    }
    void taskFinished(const std::string&, const TaskResult& result) override {
        std::lock_guard<std::mutex> guard(mutex_);
        result_ = result;
    }
    std::string text() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }
    std::optional<TaskResult> result() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return result_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    std::optional<TaskResult> result_;
};

struct TaskRun {
    std::string text;
    std::vector<std::string> lines;
    bool finished = false;
    bool failed = false;
    std::string error;

    bool hasLine(const std::string& line) const {
        for (const std::string& each : lines)
            if (each == line)
                return true;
        return false;
    }
};

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Collects what the delegate heard once the task has ended and the work has
// returned.
inline TaskRun collect(const std::shared_ptr<TaskLines>& lines, const std::function<bool()>& returned) {
    const bool ended = TestSupport::drainMainQueueUntil([&] { return lines->result().has_value() && returned(); },
                                                        std::chrono::seconds(120));
    TestSupport::drainMainQueue();
    TaskRun run;
    run.text = lines->text();
    run.lines = splitLines(run.text);
    run.finished = ended;
    if (auto result = lines->result()) {
        run.failed = result->isFailure();
        run.error = result->errorDescription();
    }
    return run;
}

// Runs the work as a task of the name (made unique with a counter, so the
// late second end that the task runner posts after a work that failed its
// task cannot reach the next run) and prefix, and waits for it.
inline TaskRun runTask(const std::string& baseName, const std::string& prefix,
                       const std::function<void(const std::string&, const std::string&)>& work) {
    static std::atomic<int> counter{0};
    const std::string name = baseName + " " + std::to_string(++counter);
    auto lines = std::make_shared<TaskLines>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    struct SetOnExit {
        std::shared_ptr<std::atomic<bool>> flag;
        ~SetOnExit() { flag->store(true); }
    };
    BackgroundTask::run(
        lines,
        [work, returned](const std::string& taskName, const std::string& taskPrefix) {
            SetOnExit done{returned};
            work(taskName, taskPrefix);
        },
        name, prefix);
    return collect(lines, [returned] { return returned->load(); });
}

} // namespace DeployTesting
