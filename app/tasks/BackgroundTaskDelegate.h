// A party that hears every event of background tasks.
#pragma once

#include "tasks/TaskResult.h"

#include <string>

namespace Tarvelo {

class BackgroundTaskDelegate {
public:
    virtual ~BackgroundTaskDelegate() = default;

    // A task of this name has begun. Runs synchronously on the thread that
    // began the task (a background thread for BackgroundTask::run): hand
    // anything touching windows or the object store to the main queue.
    virtual void taskStarted(const std::string& name) = 0;
    // The task has ended. Main thread.
    virtual void taskFinished(const std::string& name, const TaskResult& result) = 0;
    // A piece of the task's output. Main thread.
    virtual void taskOutput(const std::string& name, const std::string& output) = 0;
};

} // namespace Tarvelo
