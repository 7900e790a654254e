// Named background tasks: every long operation runs as one.
//
// A task has a bare name ("Build Linux") and a prefix that keeps the events
// of one project's tasks apart from another's (project actions use the
// project's folder path, everything else defaultPrefix). Only one task of a
// name runs at a time, whatever its prefix: a second one is refused silently.
//
// Events travel through the default NotificationCenter:
//   prefix + name                   the output text (std::string)
//   prefix + name + ":terminated"   the TaskResult
// Every party hears, in order: taskStarted (synchronously, on the thread that
// began the task), then taskOutput for each piece and one taskFinished, both
// on the main queue; output reported before the end by the same thread is
// delivered before the end, output reported after it is not delivered. The
// task's own delegate hears each event first, then the registered delegates
// in the order they were added. Besides, on the thread that reports them,
// each piece goes to taskOutputReported before it is handed to the main
// queue, and the end to taskEndReported before it is (see
// BackgroundTaskDelegate).
//
// A failure is seen at once: after reportFinished with a failed result,
// runningTasks().contains(name) answers false immediately, so the next step
// of the same work stops; the name stays taken (a new task of that name is
// still refused) until the main queue has handled the end, that is until
// every party has heard it: a party hears the end of a run before the start
// of the next run of the name, also when that run is begun from a party's
// taskFinished (it is refused there) or from another thread meanwhile.
//
// Thread safety: every function may be called from any thread. The running
// names and the delegate list are guarded by one lock, the task lock;
// delegates are never called while it is held (they are called from a copy
// of the list).
#pragma once

#include "tasks/BackgroundTaskDelegate.h"
#include "tasks/TaskResult.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Tarvelo::BackgroundTask {

// The prefix of tasks not tied to a project.
inline constexpr const char* defaultPrefix = "_backgroundtask:";

// The work of a task, given its name and prefix; may throw.
using Work = std::function<void(const std::string& name, const std::string& prefix)>;

// Runs the work as a task on the global queue and returns at once. When a
// task of the name is running the work is dropped and nobody hears anything.
// When the work returns the task ends with success, when it throws with
// failure carrying the error (unless the work ended the task itself first).
void run(std::shared_ptr<BackgroundTaskDelegate> delegate, Work work, const std::string& name,
         const std::string& prefix = defaultPrefix);

// Registers the start of a task whose work the caller runs itself. False
// (and nothing else happens) when a task of the name is running. A caller
// that got true must end the task with reportFinished on every path.
bool begin(std::shared_ptr<BackgroundTaskDelegate> delegate, const std::string& name,
           const std::string& prefix = defaultPrefix);

// Hands a piece of output to the task's listeners; adds a line feed unless
// noNewline. Returns at once. Pieces reported while the main queue has not
// yet taken the earlier ones travel with them in one closure (up to 64 KiB),
// and each still reaches the listeners as a piece of its own, in order.
//
// What a running task's listeners hear of its output is bounded by the
// setting "tasks.output.limit" (megabytes, 16 by default, read when the task
// begins): the first half as it comes; past that, only the last half is
// kept (a short line counting as 128 bytes), and it reaches them when the
// task reports its end, before the end, after a line "[N bytes of output
// left out: ...]" that names the setting. So a tool that prints without end
// costs bounded memory in every listener (the tasks window, the log), and
// the window still shows how the output began and how it ended.
void reportProgress(const std::string& message, bool noNewline, const std::string& name,
                    const std::string& prefix = defaultPrefix);

// Ends the task with the result. Returns at once; the first result reported
// for a task is the one its listeners hear, later ones reach nobody (not even
// a later task of the same name). The automatic end of run() is dropped when
// its work already ended the task.
void reportFinished(TaskResult result, const std::string& name, const std::string& prefix = defaultPrefix);

// The set of running task names (bare names), read under the task lock.
class RunningTasks {
public:
    // Whether a task of this name runs and has not reported a failure.
    bool contains(const std::string& name) const;
    // The names that contains() answers true for.
    std::set<std::string> names() const;
    // The names of tasks whose work has not reported its end yet: what the
    // user is asked about before a quit ends them (a task that has ended,
    // whose end only waits for the main queue, has nothing left to lose).
    std::set<std::string> unendedNames() const;
};
RunningTasks runningTasks();

// The prefix of the task that holds the name (begun and its end not yet
// handled, so a new task of the name would be refused); none when free.
std::optional<std::string> takenBy(const std::string& name);

// Adds a party that hears every task; the list only grows and keeps its
// parties for the life of the process.
void addDelegate(std::shared_ptr<BackgroundTaskDelegate> delegate);
std::vector<std::shared_ptr<BackgroundTaskDelegate>> delegates();

// The notification names of a task.
std::string outputNotificationName(const std::string& name, const std::string& prefix = defaultPrefix);
std::string terminatedNotificationName(const std::string& name, const std::string& prefix = defaultPrefix);

} // namespace Tarvelo::BackgroundTask
