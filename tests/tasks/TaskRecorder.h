// A delegate that records every event it hears, with the thread it heard it
// on, for the background task tests.
#pragma once

#include "tasks/BackgroundTaskDelegate.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Tarvelo::TestSupport {

struct TaskEvent {
    enum class Kind { started, output, finished };
    Kind kind;
    std::string recorder;
    std::string name;
    std::string text;                 // output text
    std::optional<TaskResult> result; // finished
    bool onMainThread = false;
    bool onGlobalQueue = false;

    // "started X", "output X: text", "finished X"
    std::string summary() const {
        switch (kind) {
        case Kind::started:
            return recorder + " started " + name;
        case Kind::output:
            return recorder + " output " + name + ": " + text;
        case Kind::finished:
            return recorder + " finished " + name;
        }
        return {};
    }
};

// Records events of the task names it is told to watch (the registered
// delegate list lives for the whole process, so a recorder ignores other
// tests' tasks); events may be shared by several recorders to see the order
// across them.
class TaskRecorder : public BackgroundTaskDelegate {
public:
    struct Log {
        std::mutex mutex;
        std::vector<TaskEvent> events;
    };

    TaskRecorder(std::string label, std::set<std::string> names, std::shared_ptr<Log> log = std::make_shared<Log>())
        : label_(std::move(label)), names_(std::move(names)), log_(std::move(log)) {}

    void taskStarted(const std::string& name) override { add(TaskEvent::Kind::started, name, "", std::nullopt); }
    void taskFinished(const std::string& name, const TaskResult& result) override {
        add(TaskEvent::Kind::finished, name, "", result);
    }
    void taskOutput(const std::string& name, const std::string& output) override {
        add(TaskEvent::Kind::output, name, output, std::nullopt);
    }

    std::vector<TaskEvent> events() const {
        std::lock_guard<std::mutex> lock(log_->mutex);
        return log_->events;
    }
    std::vector<std::string> summaries() const {
        std::vector<std::string> result;
        for (const TaskEvent& event : events())
            result.push_back(event.summary());
        return result;
    }
    size_t count(TaskEvent::Kind kind, const std::string& name) const {
        size_t n = 0;
        for (const TaskEvent& event : events())
            if (event.kind == kind && event.name == name && event.recorder == label_)
                ++n;
        return n;
    }
    bool finished(const std::string& name) const { return count(TaskEvent::Kind::finished, name) > 0; }

    // Called inside every event, on the event's thread.
    std::function<void(const TaskEvent&)> onEvent;

private:
    void add(TaskEvent::Kind kind, const std::string& name, const std::string& text, std::optional<TaskResult> result) {
        if (names_.count(name) == 0)
            return;
        TaskEvent event{kind, label_, name, text, std::move(result), MainQueue::isMainThread(),
                        GlobalQueue::isGlobalQueueThread()};
        if (onEvent)
            onEvent(event);
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->events.push_back(std::move(event));
    }

    std::string label_;
    std::set<std::string> names_;
    std::shared_ptr<Log> log_;
};

} // namespace Tarvelo::TestSupport
