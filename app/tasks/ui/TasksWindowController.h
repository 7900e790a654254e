// The tasks window: one window per process, made hidden when the
// application starts and brought forward whenever a task starts. Its content
// is a TaskFeedbackViewController, whose view is loaded (viewDidLoad) as the
// window is made.
//
// The window's menu bar holds the shared menus (File, Window, Help) and the
// window's own "Tasks" menu with the commands of its buttons.
//
// Also the alert that stops the application when its store cannot be opened.
//
// Main thread only.
#pragma once

#include "store/CoreDataStack.h"
#include "tasks/ui/TaskFeedbackViewController.h"

#include <QMainWindow>
#include <QMenu>

#include <functional>

namespace Tarvelo {

class TasksWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit TasksWindowController(QWidget* parent = nullptr, CoreDataStack* stack = nullptr);

    TaskFeedbackViewController* contentViewController() const { return content_; }
    // The window's own menu ("Tasks").
    QMenu* tasksMenu() const { return menu_; }

private:
    TaskFeedbackViewController* content_;
    QMenu* menu_;
};

// The storyboard name of the tasks window.
inline constexpr const char* taskFeedbackStoryboardName = "TaskFeedback";

// A new tasks window on the shared store (the factory behind "TaskFeedback").
QWidget* makeTaskFeedbackWindow(QWidget* parent);
// Registers makeTaskFeedbackWindow under "TaskFeedback" with the window
// factories (Storyboard). The application calls it once at start.
void registerTaskFeedbackStoryboard();

// The handler for a store that cannot be opened: writes the message
// ("Unresolved error " and the error's sentence) on standard error, shows the
// error in plain words in an alert (with the error's own text, SQLite's or
// the system's, as the details),
// then ends the
// application through `quit` with a failure status (std::exit by default).
CoreDataStack::UnresolvedErrorHandler unresolvedErrorAlert(std::function<void(int status)> quit = {});

} // namespace Tarvelo
