// The content of the tasks window: the outline of the task history with the
// buttons that clear finished runs, copy lines, copy a run's log and open
// logs. It owns the history's data source, and says on its window when the
// store cannot save the history.
//
//   auto* tasks = new TaskFeedbackViewController();
//   tasks->viewDidLoad();   // hears every task from now on; drops runs left
//                           // unfinished by an earlier process
//
// Main thread only.
#pragma once

#include "tasks/TaskFeedbackDataSource.h"
#include "tasks/ui/TaskOutlineModel.h"
#include "tasks/ui/TasksOutlineView.h"

#include <QAction>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace Tarvelo {

class TaskFeedbackViewController : public QWidget {
    Q_OBJECT
public:
    // Loads the history of the shared store, or of the given one (which must
    // outlive the controller).
    explicit TaskFeedbackViewController(QWidget* parent = nullptr, CoreDataStack* stack = nullptr);
    ~TaskFeedbackViewController() override;

    TasksOutlineView* outlineView() const { return outlineView_; }
    TaskFeedbackDataSource& dataSource() const { return *dataSource_; }
    TaskOutlineModel* model() const { return model_; }

    // Connects the outline to the data source, makes the data source hear
    // every task and removes runs left unfinished by an earlier process.
    // Once.
    void viewDidLoad();

    // The runs the selection touches (a line gives its run), each once.
    std::vector<TaskGroup*> selectedTaskGroups() const;

    // The commands that act on the selection (Copy Lines, Copy Task Log,
    // Open Log), for the window's menu. They are enabled while something is
    // selected, their tooltip saying what to select otherwise; the buttons
    // of the same commands follow them.
    QAction* copyLinesAction() const { return copyLinesAction_; }
    QAction* copyLogAction() const { return copyLogAction_; }
    QAction* openLogAction() const { return openLogAction_; }

    // Runs without a result are deleted with their log files.
    void clearActiveTasks();

public slots:
    // Every ended run and its log go; running runs stay.
    void clearFinishedTasks();
    void selectAll();
    // The selected lines and runs from the bottom row up, each followed by
    // LF, on the clipboard; a beep when nothing is selected.
    void copy();
    void copySelectedLines();
    // The whole log of the first selected run on the clipboard, read off the
    // GUI thread (a beep when there is none or it cannot be read).
    void copySelectedTask();
    // Opens the log of every selected run in the default application.
    void openTaskLog();

private:
    // Copy Lines, Copy Log and Open Log are enabled while something is
    // selected; their tooltip says what to select otherwise.
    void updateSelectionButtons();
    QAction* copyLinesAction_ = nullptr;
    QAction* copyLogAction_ = nullptr;
    QAction* openLogAction_ = nullptr;
    std::shared_ptr<TaskFeedbackDataSource> dataSource_;
    std::shared_ptr<BackgroundTaskDelegate> listener_;
    QPointer<TasksOutlineView> outlineView_;
    TaskOutlineModel* model_ = nullptr;
    bool loaded_ = false;
    int logCopiesUnderWay_ = 0;

public:
    // Log copies still being read.
    int logCopiesUnderWay() const { return logCopiesUnderWay_; }
};

} // namespace Tarvelo
