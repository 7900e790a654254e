// The task history: every run of a background task becomes one TaskGroup in
// the store, each non-empty output line one TaskItem, and the run's output
// goes to a log file "<support root>/logs/<UPPER-CASE UUID>.txt" that starts
// with the task name and one LF and then holds the output with every run of
// line breaks made one LF. At the end a run gets "Success" or "Failure" (a
// failure also gets the error's text as its newest line, and its log a
// "Failure: " line with the error's whole text; a run whose newest line
// already names the failure gets neither again: its log gets only what the
// error carries beyond its sentence).
//
// The data source also answers the questions of the outline that shows the
// history (runs newest first, each with its lines newest first) and keeps the
// spinners of running runs. The outline is reached through TaskOutline, so
// this file knows nothing of the widgets that draw it.
//
//   auto history = std::make_shared<TaskFeedbackDataSource>();
//   BackgroundTask::addDelegate(history);
//   history->endTasksLeftAtQuit();   // runs an earlier process left running
//
// Delivery: the three task events only queue their work and return. The work
// runs on the main queue, in the order the events arrived, in turns of a few
// milliseconds each: a long build that prints hundreds of thousands of lines
// never holds the main thread for long. Pieces of one run that wait together
// are handled as one event, each piece still recorded by itself. A run's log
// file stays open while the run goes on and is written in large pieces;
// whatever has been recorded is in the file at the end of the turn that
// empties the queue (a file deleted meanwhile is made again).
//
// The log keeps pace with the task, not with the main queue: the reporting
// thread's hooks add each piece to the run's log as it is reported (writing
// full 256 KiB buffers there and then) and write the rest when the task
// reports its end; taskOutput then records the piece without logging it
// again. A piece that reaches taskOutput without the hook (a caller that
// only calls the three events) is logged when taskOutput queues it. When the
// data source goes, whatever its logs hold is written.
//
// The store is not saved for each line: the lines go out with the save at the
// run's end (or any earlier save of the context). The saves at the start
// and the end of a run are written in slices between turns of the main queue
// (ManagedObjectContext::saveInSlices, one transaction), so the end of a run
// of a million lines does not hold the window; purges save at once. A save
// that fails leaves the objects in the context for a later save, and is
// told to the save-failure handler (the tasks window shows it): once, until
// a save succeeds or another failure comes.
//
// Mode of the files: the logs folder is 0700 and log files 0600, since task
// output can hold what outside tools print about secrets.
//
// Thread safety: taskStarted, taskOutput and taskFinished may be called from
// any thread. Everything else belongs to the main thread.
#pragma once

#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "tasks/BackgroundTaskDelegate.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace Tarvelo {

// The spinner of a running run, as the outline draws it.
class TaskProgressIndicator {
public:
    virtual ~TaskProgressIndicator() = default;
    virtual void startAnimation() = 0;
    virtual void stopAnimation() = 0;
    virtual bool isAnimating() const = 0;
    // Takes the spinner off the outline.
    virtual void removeFromSuperview() = 0;
};

// The outline view that shows a TaskFeedbackDataSource. The root is the null
// item; runs are TaskGroup objects and lines TaskItem objects.
class TaskOutline {
public:
    virtual ~TaskOutline() = default;
    // The runs at the top level may have changed (added, removed): reload
    // the whole outline.
    virtual void reloadData() = 0;
    virtual void expandItem(ManagedObject* item) = 0;
    // The run, its value and its lines may have changed.
    virtual void reloadItem(ManagedObject* item, bool reloadChildren) = 0;

    // The outline's row of the run when the cell of column 0 is a progress
    // cell that can carry a spinner; none otherwise.
    virtual std::optional<int> progressCellRow(ManagedObject* item) = 0;
    // A new spinner: indeterminate, small, not yet animating.
    virtual std::shared_ptr<TaskProgressIndicator> makeProgressIndicator() = 0;
    // Puts the spinner over the cell at that column and row.
    virtual void adjustProgressIndicator(TaskProgressIndicator& indicator, int column, int row) = 0;
};

// A value an outline cell shows: nothing, a text or a point in time.
using OutlineValue = std::variant<std::monostate, std::string, Date>;

class TaskFeedbackDataSource : public BackgroundTaskDelegate {
public:
    // Loads the history of the shared store (CoreDataStack::shared()) or of
    // the given one, which must outlive the data source.
    TaskFeedbackDataSource();
    explicit TaskFeedbackDataSource(CoreDataStack& stack);
    ~TaskFeedbackDataSource() override;
    TaskFeedbackDataSource(const TaskFeedbackDataSource&) = delete;
    TaskFeedbackDataSource& operator=(const TaskFeedbackDataSource&) = delete;

    // The outline (weak: the data source never keeps it alive).
    std::shared_ptr<TaskOutline> outlineView() const { return outline_.lock(); }
    void setOutlineView(const std::shared_ptr<TaskOutline>& outline) { outline_ = outline; }

    // The runs, newest start first.
    std::vector<TaskGroup*> tasks() const;
    void setTasks(const std::vector<TaskGroup*>& newestFirst);
    std::size_t taskCount() const noexcept { return oldestFirst_.size(); }
    // The n-th run, newest first; null past the end.
    TaskGroup* taskAt(std::size_t n) const noexcept {
        return n < oldestFirst_.size() ? oldestFirst_[oldestFirst_.size() - 1 - n] : nullptr;
    }

    ManagedObjectContext& context() const;

    // --- Outline answers (the root is the null item) ---
    std::size_t numberOfChildren(ManagedObject* item) const;
    // The n-th child; null when there is none.
    ManagedObject* child(std::size_t n, ManagedObject* item) const;
    bool isItemExpandable(ManagedObject* item) const;

    // The spinners of running runs that the outline has shown, by the URI of
    // the run's object identifier.
    using ProgressMap = std::map<std::string, std::shared_ptr<TaskProgressIndicator>>;
    const ProgressMap& progressMap() const noexcept { return progressMap_; }
    void setProgressMap(ProgressMap map) { progressMap_ = std::move(map); }

    // The value of the column at `column` (0, 1 or 2; anything else, or a
    // negative number for a column the outline does not have, gives
    // nothing). Asking column 0 of a run places or removes its spinner.
    //   run:  0 result (none while running), 1 name, 2 start time while
    //         running, end time once ended
    //   line: 0 none, 1 data, 2 timeStamp
    OutlineValue objectValue(int column, ManagedObject* item);

    // The context menu of an item: the history offers none.
    static constexpr bool hasMenuForItem(ManagedObject*) noexcept { return false; }

    // The first run without a result whose name equals `name`, or null.
    TaskGroup* activeTask(const std::string& name) const;

    // --- BackgroundTaskDelegate: any thread; queue their work and return ---
    void taskStarted(const std::string& name) override;
    void taskOutput(const std::string& name, const std::string& output) override;
    void taskFinished(const std::string& name, const TaskResult& result) override;
    // Hooks of the reporting thread (any thread): the piece goes to its run's
    // log at once; at the end, what waits for the log is written.
    void taskOutputReported(const std::string& name, const std::string& output) override;
    void taskEndReported(const std::string& name, const TaskResult& result) override;
    // Those two hooks as a party of their own, which holds the logs but not
    // the data source, for a party that forwards the events to a data source
    // it does not own: the reporting thread then never ends up destroying
    // the data source (nor the spinners it keeps). Does nothing once the
    // data source is gone.
    std::shared_ptr<BackgroundTaskDelegate> reportingThreadLogger() const;

    // --- Purges (main thread) ---
    // Deletes the runs without a result, with their log files (runs left by
    // an earlier process), then reloads the outline and saves.
    void clearActiveTasks();
    // Ends the runs without a result that an earlier process left (the
    // application quit, or was ended, while they ran): each keeps its lines
    // and log, gets "Failure" with the line endedAtQuitLine (also added to its
    // log), and ends at its newest line's time (its start without lines).
    // Then reloads the outline and saves. Runs of this process stay running.
    void endTasksLeftAtQuit();
    static constexpr const char* endedAtQuitLine =
        "Ended at quit: the application quit while this task was running.";
    // Deletes the ended runs with their log files; running runs stay.
    void clearFinishedTasks();

    // Where a failed save of the history is told, with its sentence (see
    // above); nothing is told without one.
    void setSaveFailureHandler(std::function<void(const std::string& sentence)> handler) {
        saveFailed_ = std::move(handler);
    }

    // How long one turn of the main queue may work on queued events before
    // it lets the queue run something else.
    void setTurnBudget(std::chrono::microseconds budget) { turnBudget_ = budget; }

    // What this process has written to log files so far, and the time spent
    // opening and writing them (for measuring).
    struct LogWriteStatistics {
        std::uint64_t bytes = 0;
        std::chrono::nanoseconds time{0};
    };
    static LogWriteStatistics logWriteStatistics();

private:
    struct Event;
    struct Inbox;
    struct LogWriter;

    void queue(int kind, const std::string& name, std::string_view text, const TaskResult* result);
    void drain();
    static std::shared_ptr<LogWriter> makeLog(const std::string& name);
    void handleStarted(const std::string& name, std::shared_ptr<LogWriter> log);
    void handleOutput(const std::string& name, const std::string& text, const std::vector<size_t>& ends,
                      bool logged);
    void handleFinished(const std::string& name, const TaskResult& result);
    void purge(bool active);
    void save();     // in slices: the start and the end of a run
    void saveNow();  // purges: the file is up to date when they return
    void saveEnded(const std::exception_ptr& error);
    void flushLogs();
    void closeLog(TaskGroup* group);
    std::string spinnerKey(TaskGroup* group) const;
    void touch(TaskGroup* group);

    CoreDataStack& stack_;
    std::weak_ptr<TaskOutline> outline_;
    std::vector<TaskGroup*> oldestFirst_;
    ProgressMap progressMap_;
    std::shared_ptr<Inbox> inbox_;
    std::unordered_map<TaskGroup*, std::shared_ptr<LogWriter>> logs_;
    std::vector<TaskGroup*> touched_;
    std::unordered_set<TaskGroup*> touchedSet_;
    std::chrono::microseconds turnBudget_{8000};
    std::string eventText_;   // the text of the event being handled
    std::function<void(const std::string& sentence)> saveFailed_;
    std::string saveProblem_; // the failure told last, until a save succeeds
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace Tarvelo
