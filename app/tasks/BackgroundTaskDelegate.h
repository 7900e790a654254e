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

    // Hooks on the reporting thread, for a party that must keep pace with the
    // task itself rather than with the main queue (the history's log). Each
    // runs synchronously on the thread that reported, before the event is
    // handed to the main queue, so it must be quick and safe on any thread;
    // taskOutput and taskFinished follow on the main thread as usual. They are
    // called only for the running task of the name and the prefix it was
    // begun with: never for output reported after its end, nor for a second
    // end. Both do nothing unless overridden.
    //
    // A piece of output, exactly as taskOutput will receive it.
    virtual void taskOutputReported(const std::string& name, const std::string& output) {
        static_cast<void>(name);
        static_cast<void>(output);
    }
    // The task has reported its end; everything the same thread reported
    // before has been through taskOutputReported.
    virtual void taskEndReported(const std::string& name, const TaskResult& result) {
        static_cast<void>(name);
        static_cast<void>(result);
    }
};

} // namespace Tarvelo
