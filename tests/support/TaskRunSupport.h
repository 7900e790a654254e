// Running work as a background task in a test: a delegate that collects the
// task's output and result, and a runner that starts the work, drains the
// manual main queue until the task has ended and the work has returned, and
// hands back what was heard. Header only: the test programs that include it
// link the task runner themselves.
#pragma once

#include "support/TestSupport.h"
#include "tasks/BackgroundTask.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::TestSupport {

// Hears the events of one task.
class TaskLines : public Tarvelo::BackgroundTaskDelegate {
public:
    void taskStarted(const std::string&) override {}
    void taskOutput(const std::string&, const std::string& output) override {
        std::lock_guard<std::mutex> guard(mutex_);
        text_ += output;
    }
    void taskFinished(const std::string&, const Tarvelo::TaskResult& result) override {
        std::lock_guard<std::mutex> guard(mutex_);
        result_ = result;
    }
    std::string text() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }
    std::optional<Tarvelo::TaskResult> result() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return result_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    std::optional<Tarvelo::TaskResult> result_;
};

struct TaskRun {
    std::string text;               // every output piece, joined
    std::vector<std::string> lines; // text split at LF
    bool finished = false;
    bool failed = false;
    std::string error; // the failure's printed form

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

// Runs the work as the task `name` with `prefix` and waits (at most `limit`)
// for its end and for the work itself to return: a step after a failure may
// still be unwinding when the end is heard.
inline TaskRun runTask(const std::string& name, const std::string& prefix,
                       const std::function<void(const std::string&, const std::string&)>& work,
                       std::chrono::seconds limit) {
    auto lines = std::make_shared<TaskLines>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    struct SetOnExit {
        std::shared_ptr<std::atomic<bool>> flag;
        ~SetOnExit() { flag->store(true); }
    };
    Tarvelo::BackgroundTask::run(
        lines,
        [work, returned](const std::string& taskName, const std::string& taskPrefix) {
            SetOnExit done{returned};
            work(taskName, taskPrefix);
        },
        name, prefix);
    const bool ended =
        drainMainQueueUntil([&] { return lines->result().has_value() && returned->load(); }, limit);
    drainMainQueue();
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

} // namespace Tarvelo::TestSupport
