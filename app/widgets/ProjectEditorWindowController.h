// The editor windows: ProjectEditorWindowController runs a project editor
// window, its subclass DeploymentEditorWindowController a deployment editor
// window (the class is what tells the two apart).
//
// Every editor window has a menu bar of its own with the shared menus (File,
// Window, Help; see WindowMenus). An editor may carry a menu of its own (its
// commands): it stands in the window's bar two places before the end, in
// front of Window and Help, from the moment the window is shown or becomes
// active; another window's bar never shows it.
//
// Closing: the window asks its close delegate (the index outline sets one);
// without a delegate it asks its content pane when that is a
// DirtyLittleViewController. A window whose close was confirmed (see
// closeConfirmed) closes without asking again.
//
// Main thread only.
#pragma once

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <functional>

namespace Tarvelo {

class DirtyLittleViewController;

class ProjectEditorWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit ProjectEditorWindowController(QWidget* parent = nullptr);
    ~ProjectEditorWindowController() override;

    // The editor's own menu (not owned; the editor pane keeps it); none at
    // first. Setting it does not show it: call refreshMenu for that.
    QMenu* menu() const { return menu_; }
    void setMenu(QMenu* menu) { menu_ = menu; }

    // The entry this window has put into its menu bar and not yet taken
    // out; nullptr when none.
    QAction* subMenu() const { return subMenu_; }

    // Puts `menu` into the window's menu bar, in front of its last two
    // entries. No menu: nothing. An entry put in earlier and not removed
    // stays (refreshMenu takes it out first).
    virtual void addMenu();
    // Takes this window's entry out of its menu bar.
    virtual void removeMenu();
    // removeMenu, then addMenu; shows a replaced menu at once.
    virtual void refreshMenu();

    // The pane inside the window (its central widget).
    QWidget* contentViewController() const { return centralWidget(); }
    void setContentViewController(QWidget* pane) { setCentralWidget(pane); }

    // Who decides whether the window may close; answers true to close now.
    // The delegate is asked on every close that was not confirmed.
    using CloseDelegate = std::function<bool(ProjectEditorWindowController&)>;
    void setCloseDelegate(CloseDelegate delegate) { closeDelegate_ = std::move(delegate); }

    // Closes the window without asking the delegate or the pane (the close
    // after a question was answered).
    void closeConfirmed();

    // The window's title as shown, without the modified-mark placeholder.
    QString title() const;

signals:
    // A close was accepted; the window is about to be hidden.
    void windowWillClose(Tarvelo::ProjectEditorWindowController* window);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

    // The steps run when the window becomes or stops being the active window:
    // the editor's menu is put into the bar when it is not there yet (it stays
    // when the window stops being active: the bar is the window's own).
    virtual void windowDidBecomeKey();
    virtual void windowDidResignKey();

private:
    void showMenuIfMissing();

    QPointer<QMenu> menu_;
    QPointer<QAction> subMenu_;
    CloseDelegate closeDelegate_;
};

// A deployment editor window: a ProjectEditorWindowController of its own class.
class DeploymentEditorWindowController : public ProjectEditorWindowController {
    Q_OBJECT
public:
    explicit DeploymentEditorWindowController(QWidget* parent = nullptr);
};

// Makes sure a window's title carries Qt's modified-mark placeholder "[*]",
// so that setWindowModified shows the mark.
void ensureModifiedPlaceholder(QWidget* window);
// A window title without the "[*]" placeholder.
QString displayTitle(const QWidget* window);

} // namespace Tarvelo
