/*
 * Builds and drives the application shell: the hidden tasks window, the index window, the shared
 * File/Window/Help menus and the quit path. self_ holds a pointer to this object, and callbacks
 * handed to other modules (the menu builder and the task listener) keep only a weak reference to
 * it, so a late call finds null once the destructor has run. The quit path is quit, then the
 * running-task question, then askBeforeQuit asking each editor in turn, asynchronously. Then come
 * a final check of dirty panes and tasks, saveBeforeQuit, and QApplication::quit with
 * quitConfirmed_ set so that eventFilter lets the closes through. Closing the last window goes
 * through eventFilter instead.
 */
#include "shell/ui/AppDelegate.h"

#include "shell/ShellSettings.h"
#include "shell/ui/DockerViewController.h"
#include "shell/ui/IndexListViewController.h"
#include "shell/ui/WelcomeViewController.h"

#include "platform/MainQueue.h"
#include "platform/Workspace.h"
#include "tasks/BackgroundTask.h"
#include "tasks/BackgroundTaskDelegate.h"
#include "tasks/ui/TasksWindowController.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"
#include "widgets/WindowMenus.h"
#include "widgets/DesktopOpen.h"
#include "widgets/DirtyLittleViewController.h"
#include "widgets/Extensions.h"
#include "shell/ui/StoreSaveAlert.h"

#include "TarveloLib/DisplayText.h"
#include "platform/ErrorSentence.h"

#include <QAction>
#include <QCloseEvent>
#include <QTimer>
#include <QApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Tarvelo {

namespace {

// The same lock-and-slot pattern as the sender in ShellSettings. Function-local statics avoid
// static initialisation order problems.
std::mutex& openerLock() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& openerSlot() {
    static std::function<void(const std::string&)> opener;
    return opener;
}

// Hears every task start for the delegate (which may be gone by then).
class TaskStartListener : public BackgroundTaskDelegate {
public:
    explicit TaskStartListener(std::weak_ptr<AppDelegate*> owner) : owner_(std::move(owner)) {}
    // This may be called from any thread, so the delegate is only reached through a task posted to
    // the main queue. There both checks are needed: the weak pointer may have expired, or the
    // destructor may have set the pointer to null while the shared pointer still exists.
    void taskStarted(const std::string& name) override {
        std::weak_ptr<AppDelegate*> owner = owner_;
        MainQueue::post([owner, name] {
            if (auto alive = owner.lock(); alive && *alive)
                (*alive)->taskStarted(name);
        });
    }
    void taskFinished(const std::string&, const TaskResult&) override {}
    void taskOutput(const std::string&, const std::string&) override {}

private:
    std::weak_ptr<AppDelegate*> owner_;
};

// The standard key's sequences with `first` in front.
void bringForward(QWidget* window) {
    // A null window (not made yet, or already deleted, which makes the QPointer null) is ignored.
    if (window == nullptr)
        return;
    // A minimised window is restored first: show() alone leaves it in the
    // task bar.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    // Show, raise and then activate: a hidden window must be shown before raising or activating it
    // has any effect.
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

SoftwareUpdater& SoftwareUpdater::shared() {
    static SoftwareUpdater updater;
    return updater;
}

// A null stack falls back to the shared stack. self_ is created in the initialiser list, so it
// exists before the constructor body captures its weak copy.
AppDelegate::AppDelegate(CoreDataStack* stack, QObject* parent)
    : QObject(parent), stack_(stack ? stack : &CoreDataStack::shared()), self_(std::make_shared<AppDelegate*>(this)) {
    ShellSettings::registerSettings();
    std::weak_ptr<AppDelegate*> weakSelf = self_;
    WindowMenus::setSharedMenusBuilder([weakSelf](QMenuBar* bar, QWidget* window) {
        if (auto alive = weakSelf.lock(); alive && *alive)
            (*alive)->buildSharedMenus(bar, window);
    });
    // The task feedback window is registered under its name before it is instantiated below, which
    // looks it up by that same name.
    Storyboard::registerDefault(taskFeedbackStoryboardName, [](QWidget* parent) { return makeTaskFeedbackWindow(parent); });
    registerSharedStoryboards();
    taskFeedbackWindow_ = Storyboard::instantiate<QMainWindow>(taskFeedbackStoryboardName);
    if (taskFeedbackWindow_)
        taskFeedbackWindow_->setWindowTitle(QStringLiteral("Tasks"));
}

// The pointer is set to null first, so a menu build or posted task-start that runs while the
// members are being destroyed sees null instead of a dying object. Deleting a QPointer that is
// already null does nothing.
AppDelegate::~AppDelegate() {
    *self_ = nullptr;
    if (QCoreApplication::instance() != nullptr)
        qApp->removeEventFilter(this);
    WindowMenus::setSharedMenusBuilder(nullptr);
    delete dockerWindow_;
    delete indexWindow_;
    delete taskFeedbackWindow_;
}

// The guard on indexWindow_ keeps a repeated call from building a second index window or
// installing the event filter twice. taskListener_ likewise registers the delegate only once.
void AppDelegate::applicationDidFinishLaunching() {
    if (!indexWindow_) {
        auto* window = new PersistentWindowController();
        window->setWindowTitle(QStringLiteral("Tarvelo Divozuved"));
        auto* index = new IndexListViewController(nullptr, stack_);
        auto* welcome = new WelcomeViewController(nullptr, stack_, templates_);
        auto* content = new IndexViewController(index, welcome, window);
        window->setCentralWidget(content);
        window->resize(IndexViewController::welcomeWidth + IndexViewController::defaultIndexWidth,
                       IndexViewController::windowHeight);
        indexWindow_ = window;
        WindowMenus::installSharedMenus(window);
        index->viewWillAppear();
        qApp->installEventFilter(this);
    }
    SoftwareUpdater::shared().setAutomaticallyChecksForUpdates(true);
    SoftwareUpdater::shared().setAutomaticallyDownloadsUpdates(true);
    if (!taskListener_) {
        taskListener_ = std::make_shared<TaskStartListener>(self_);
        BackgroundTask::addDelegate(taskListener_);
    }
    bringForward(indexWindow_);
}

void AppDelegate::buildSharedMenus(QMenuBar* bar, QWidget* target) {
    // The bar's window is held in a QPointer, so "Close Window" does nothing once that window has
    // been deleted.
    QPointer<QWidget> owner(target);
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QAction* newAction = file->addAction(QStringLiteral("&New\u2026"), this, [this] { newDocument(); });
    newAction->setShortcut(QKeySequence::New);
    QAction* open = file->addAction(QStringLiteral("&Open"), this, [] {
        if (IndexListViewController* index = IndexListViewController::shared())
            index->openDocument();
    });
    open->setShortcut(QKeySequence::Open);
    file->addSeparator();
    QAction* close = file->addAction(QStringLiteral("&Close Window"), this, [owner] {
        if (owner)
            owner->close();
    });
    // Ctrl+W whatever the platform theme's key scheme says (a theme without
    // a desktop falls back to a scheme whose Close is Ctrl+F4 only).
    close->setShortcuts(withShortcut(QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::Key_W)));
    close->setObjectName(QString::fromLatin1(WindowMenus::closeWindowName));
    file->addSeparator();
    QAction* quitAction = file->addAction(QStringLiteral("&Quit"), this, [this] { quit(); });
    quitAction->setShortcuts(withShortcut(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    quitAction->setMenuRole(QAction::QuitRole);

    QMenu* window = bar->addMenu(QStringLiteral("&Window"));
    QAction* showIndex = window->addAction(QStringLiteral("&Index"), this, [this] { showIndexWindow(); });
    showIndex->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    window->addAction(QStringLiteral("&Tasks"), this, [this] { showTasksWindow(); });
    window->addAction(QStringLiteral("&Docker Set-up\u2026"), this, [this] { showDockerWindow(); });
    window->addSeparator();
    window->addAction(QStringLiteral("Show or Hide &Welcome"), this, [this] {
        if (indexWindow_ && indexWindow_->contentViewController())
            indexWindow_->contentViewController()->toggleWelcomeView();
    });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    for (const ShellSettings::HelpAction& action : ShellSettings::helpActions()) {
        const Settings::Key& (*address)() = action.address;
        // The getter itself is captured, not its value, so the address is read at click time and a
        // changed setting takes effect without rebuilding the menu.
        QAction* entry = help->addAction(QString::fromUtf8(action.title), this, [address] { openURL(address().value()); });
        entry->setObjectName(QString::fromLatin1(action.action));
    }
}

// One gives the singular text; for example, 3 gives "3 tasks are still running. Quit anyway?".
QString AppDelegate::runningTasksQuestion(size_t count) {
    if (count == 1)
        return QStringLiteral("1 task is still running. Quit anyway?");
    return QStringLiteral("%1 tasks are still running. Quit anyway?").arg(count);
}

bool AppDelegate::confirmQuitWithRunningTasks() {
    std::set<std::string> running = BackgroundTask::runningTasks().unendedNames();
    if (running.empty())
        return true;
    int answer = Alert::runModalWithQuestion(
        runningTasksQuestion(running.size()),
        QStringLiteral("Their output is no longer recorded once the application has quit."),
        {QStringLiteral("Quit"), QStringLiteral("Cancel")});
    // Only the first button, "Quit", goes on; "Cancel" and any other answer stop the quit.
    if (answer != kFirstButtonAnswer)
        return false;
    // The names running at the moment of the answer are recorded, so askBeforeQuit can later tell
    // whether a new task has started since.
    tasksLetGo_ = std::move(running);
    return true;
}

void AppDelegate::quit() {
    // Names let go during an earlier, cancelled quit must not excuse tasks running now.
    tasksLetGo_.clear();
    if (!confirmQuitWithRunningTasks())
        return;
    // Every editor is asked before any window closes, the active one first:
    // a "Cancel" then leaves every window as it was.
    std::vector<QPointer<DirtyLittleViewController>> panes = shownEditorPanes();
    // The active window's pane is moved to the front while the other panes keep their order. The
    // pointers are not null here because shownEditorPanes has just collected them.
    std::stable_partition(panes.begin(), panes.end(), [](const QPointer<DirtyLittleViewController>& pane) {
        return pane->window() == QApplication::activeWindow();
    });
    askBeforeQuit(std::move(panes));
}

// Only visible project editor windows whose content is a DirtyLittleViewController are collected;
// hidden editors are never asked.
std::vector<QPointer<DirtyLittleViewController>> AppDelegate::shownEditorPanes() {
    std::vector<QPointer<DirtyLittleViewController>> panes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* editor = qobject_cast<ProjectEditorWindowController*>(widget);
        if (editor == nullptr || !editor->isVisible())
            continue;
        if (auto* pane = qobject_cast<DirtyLittleViewController*>(editor->contentViewController()))
            panes.emplace_back(pane);
    }
    return panes;
}

void AppDelegate::askBeforeQuit(std::vector<QPointer<DirtyLittleViewController>> panes) {
    // Panes deleted while an earlier question was open are dropped, so the front pane is always
    // alive below.
    while (!panes.empty() && !panes.front())
        panes.erase(panes.begin());
    if (panes.empty()) {
        // A window the user changed again after it answered (while another
        // window asked) is asked again, so that no window closes before
        // every one has answered for what it holds: the quit never stops
        // half way, with some windows closed and one asking.
        std::vector<QPointer<DirtyLittleViewController>> unsaved = shownEditorPanes();
        // takePendingEdit is called before isDirty, so an edit still in progress counts as a
        // change.
        std::erase_if(unsaved, [](const QPointer<DirtyLittleViewController>& pane) {
            pane->takePendingEdit();
            return !pane->isDirty();
        });
        if (!unsaved.empty()) {
            askBeforeQuit(std::move(unsaved));
            return;
        }
        // A task started while a question was up (a deploy from another
        // window) is asked about before the quit ends it.
        const std::set<std::string> running = BackgroundTask::runningTasks().unendedNames();
        // std::includes needs both ranges sorted, which std::set guarantees. For example, let go
        // {a} and running {a, b} asks again, while running {} or {a} does not.
        if (!std::includes(tasksLetGo_.begin(), tasksLetGo_.end(), running.begin(), running.end()) &&
            !confirmQuitWithRunningTasks())
            return;
        if (!saveBeforeQuit())
            return;
        quitConfirmed_ = true;
        // Qt closes every window now; none of them asks any more.
        QApplication::quit();
        // If the event loop goes on after quit, for example because a close was refused, the flag
        // is reset on the next turn so that later closes are filtered again.
        QTimer::singleShot(0, this, [this] { quitConfirmed_ = false; });
        return;
    }
    QPointer<DirtyLittleViewController> pane = panes.front();
    panes.erase(panes.begin());
    // Its question is about its window: that comes forward to show it.
    pane->takePendingEdit();
    // Only a pane that holds changes is brought forward for its question.
    if (pane->isDirty())
        bringForward(pane->window());
    QPointer<AppDelegate> self(this);
    // The callback holds a QPointer to the delegate, so if the delegate is deleted the chain ends.
    // A "false" answer stops the quit with no window closed.
    pane->askBeforeQuit([self, rest = std::move(panes)](bool mayQuit) {
        if (self && mayQuit)
            self->askBeforeQuit(rest);
    });
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Once a quit is confirmed, every close goes through unchanged.
    if (event->type() != QEvent::Close || quitConfirmed_)
        return QObject::eventFilter(watched, event);
    auto* closing = qobject_cast<QWidget*>(watched);
    // Only a visible, ordinary top-level window counts. Dialogs, tool windows and windows that are
    // already hidden close without any question.
    if (closing == nullptr || !closing->isWindow() || closing->windowType() != Qt::Window || !closing->isVisible())
        return QObject::eventFilter(watched, event);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != closing && widget->isVisible() && widget->windowType() == Qt::Window)
            return QObject::eventFilter(watched, event);  // not the last window
    }
    // When closing the last window does not end the application, there is nothing to confirm.
    // Otherwise the close goes ahead only after the task question and the store save have both
    // succeeded.
    if (!QApplication::quitOnLastWindowClosed() || (confirmQuitWithRunningTasks() && saveBeforeQuit()))
        return QObject::eventFilter(watched, event);
    // Ignoring the event and answering true keeps the window open.
    event->ignore();
    return true;
}

bool AppDelegate::saveBeforeQuit() {
    // True lets the quit or close go on; false means the save failed and the application stays
    // open.
    return saveStoreOrTell(*stack_, nullptr,
                           QStringLiteral("The application stays open so that the changes are not lost. Quit again "
                                          "once the cause is mended."));
}

void AppDelegate::applicationWillTerminate() {
    // Quit and the close of the last window have saved already, and stayed
    // when that failed. What is left here is a change made since, or the
    // end a signal asked for, which waits for no answer: a failure can only
    // be written down.
    try {
        // Any std::exception from the save is caught and written to stderr; the values in the
        // message are elided for display.
        stack_->saveContext();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s The changes made since the last save are lost.\n",
                     TarveloLib::elidedValuesForDisplay(errorSentence(error)).c_str());
        std::fflush(stderr);
    }
}

void AppDelegate::applicationDidBecomeActive() {
    // Popups and tooltips are not counted. With the index window and one editor shown the count is
    // 2, and nothing is brought forward.
    int shown = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->isVisible() && widget->windowType() != Qt::Popup &&
            widget->windowType() != Qt::ToolTip)
            ++shown;
    }
    if (shown == 1 && indexWindow_ && indexWindow_->isVisible())
        bringForward(indexWindow_);
}

void AppDelegate::showIndexWindow() {
    bringForward(indexWindow_);
}

void AppDelegate::newDocument() {
    if (!indexWindow_)
        return;
    if (IndexViewController* content = indexWindow_->contentViewController())
        content->newDocument();
}

void AppDelegate::showTasksWindow() {
    bringForward(taskFeedbackWindow_);
}

void AppDelegate::showDockerWindow() {
    // The Docker window is created once, on first use, and made a top-level window; the destructor
    // deletes it.
    if (!dockerWindow_) {
        dockerWindow_ = new DockerViewController();
        dockerWindow_->setWindowFlag(Qt::Window);
    }
    bringForward(dockerWindow_);
}

void AppDelegate::taskStarted(const std::string&) {
    bringForward(taskFeedbackWindow_);
}

void AppDelegate::setOpener(std::function<void(const std::string&)> opener) {
    std::lock_guard<std::mutex> guard(openerLock());
    openerSlot() = std::move(opener);
}

void AppDelegate::openURL(const std::string& address) {
    QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (address.empty() || !url.isValid() || url.scheme().isEmpty())
        return;
    std::function<void(const std::string&)> opener;
    {
        std::lock_guard<std::mutex> guard(openerLock());
        opener = openerSlot();
    }
    // The opener is called outside the lock, so an opener that itself calls setOpener does not
    // deadlock.
    if (opener)
        opener(address);
    else
        DesktopOpen::open(address, QStringLiteral("The page could not be opened"));
}

} // namespace Tarvelo
