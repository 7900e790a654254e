// The application delegate: makes the tasks window (hidden) and the index
// window with its menus, brings the tasks window forward whenever a task
// starts, switches the updater to automatic checks and downloads, answers
// the window and help commands, and saves the store when the application
// quits (a quit whose save fails is told and stops).
//
// Main thread only, except taskStarted, which may come from any thread and
// only queues work for the main thread.
#pragma once

#include "shell/ui/StoreIncludes.h"

#include "shell/TemplateCatalogue.h"
#include "shell/ui/DockerViewController.h"
#include "shell/ui/IndexViewController.h"
#include "store/CoreDataStack.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Tarvelo {

class BackgroundTaskDelegate;
class DirtyLittleViewController;

// The software-update switches (there is no update feed on this platform;
// the switches are kept for when one exists).
class SoftwareUpdater {
public:
    static SoftwareUpdater& shared();
    bool automaticallyChecksForUpdates() const { return checks_; }
    void setAutomaticallyChecksForUpdates(bool value) { checks_ = value; }
    bool automaticallyDownloadsUpdates() const { return downloads_; }
    void setAutomaticallyDownloadsUpdates(bool value) { downloads_ = value; }

private:
    bool checks_ = false;
    bool downloads_ = false;
};

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Registers the windows by name ("TaskFeedback", "ProjectEditor",
    // "DeploymentEditor") and makes the tasks window, hidden.
    explicit AppDelegate(CoreDataStack* stack = nullptr, QObject* parent = nullptr);
    ~AppDelegate() override;

    QMainWindow* taskFeedbackWindowController() const { return taskFeedbackWindow_; }
    QWidget* taskFeedbackWindow() const { return taskFeedbackWindow_; }
    // The index window (made by applicationDidFinishLaunching).
    PersistentWindowController* indexWindow() const { return indexWindow_; }
    DockerViewController* dockerWindow() const { return dockerWindow_; }

    // The project templates the welcome panel offers (none until set); set
    // before applicationDidFinishLaunching.
    void setTemplateCatalogue(std::shared_ptr<const TemplateCatalogue> templates) {
        templates_ = std::move(templates);
    }

    // Makes the index window with its menus, shows it, starts the one-time
    // import, switches the updater and starts hearing task starts.
    void applicationDidFinishLaunching();
    // Saves the store (a failure is written on standard error: the end is
    // not stopped here). The program's entry closes the store afterwards.
    void applicationWillTerminate();
    // With exactly one top-level window shown, brings the index window forward.
    void applicationDidBecomeActive();

    // The shared menus of a window's own menu bar: File, Window and Help.
    // "Close Window" (Ctrl+W) closes `window`, the window the bar belongs to.
    void buildSharedMenus(QMenuBar* bar, QWidget* window);

    // File > Quit: while tasks run, asks first; then asks every editor with
    // unsaved changes whether to save them, one after the other, before any
    // window closes. A "Cancel" (or a save that refused) stops the quit and
    // leaves every window as it was; once each has answered "Save" or
    // "Don't Save", closes every window and ends the application. Right
    // before that it asks again when a task runs that the user did not let
    // go yet (one started while a save question was up), and saves the
    // store: a failed save is told and stops the quit, so that nothing
    // unsaved is lost.
    void quit();
    // Answers true when no task runs, or when the user answered "Quit" to
    // "N tasks are still running. Quit anyway?" (the tasks then running are
    // the ones the user let go).
    bool confirmQuitWithRunningTasks();
    static QString runningTasksQuestion(size_t count);

    void showIndexWindow();
    void newDocument();
    void showDockerWindow();
    void showTasksWindow();

    // Opens an address in the browser; an invalid address does nothing.
    static void openURL(const std::string& address);
    // The opener (default: the workspace); tests record addresses.
    static void setOpener(std::function<void(const std::string&)> opener);

    // A task has started: brings the tasks window forward on the main queue.
    void taskStarted(const std::string& name);

protected:
    // Closing the last window ends the application: while tasks run it asks
    // first, and a "Cancel" keeps the window open; so does a failed save of
    // the store (told).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Asks the first of `panes` (brought forward) before a quit, then the
    // others; quits when the last has let it go on.
    void askBeforeQuit(std::vector<QPointer<DirtyLittleViewController>> panes);
    // Saves the store before the application ends; a failure is told and
    // answers false (the application stays).
    bool saveBeforeQuit();

    CoreDataStack* stack_;
    QPointer<QMainWindow> taskFeedbackWindow_;
    QPointer<PersistentWindowController> indexWindow_;
    QPointer<DockerViewController> dockerWindow_;
    std::shared_ptr<BackgroundTaskDelegate> taskListener_;
    std::shared_ptr<const TemplateCatalogue> templates_;
    std::shared_ptr<AppDelegate*> self_;
    bool quitConfirmed_ = false;
    // The tasks running when the user last answered "Quit" to the question.
    std::set<std::string> tasksLetGo_;
};

} // namespace Tarvelo
