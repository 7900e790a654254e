/*
 * Runs the editor windows. Each window builds its bar of shared menus and puts the editor's own
 * menu into it when shown or activated. It keeps Qt's modified-mark placeholder in its title and
 * decides on close through its delegate or its pane. subMenu_ is the entry addMenu put into the
 * bar; removeMenu takes it out, so refreshMenu can swap in a changed menu. The two editor windows
 * are also registered as storyboard defaults here.
 */
#include "widgets/ProjectEditorWindowController.h"

#include "widgets/DirtyLittleViewController.h"
#include "widgets/Storyboard.h"
#include "widgets/WindowMenus.h"

#include <QCloseEvent>
#include <QEvent>

namespace Tarvelo {

namespace {

const char* const kPlaceholder = "[*]";

} // namespace

void ensureModifiedPlaceholder(QWidget* window) {
    QString title = window->windowTitle();
    if (!title.contains(QLatin1String(kPlaceholder)))
        window->setWindowTitle(title + QLatin1String(kPlaceholder));
}

QString displayTitle(const QWidget* window) {
    QString title = window->windowTitle();
    // Qt shows a doubled placeholder as a literal "[*]". A temporary marker keeps each pair while
    // the single placeholders are removed, so "Plan[*][*] A[*]" becomes "Plan[*] A".
    title.replace(QLatin1String("[*][*]"), QStringLiteral("\x01"));
    title.remove(QLatin1String(kPlaceholder));
    title.replace(QStringLiteral("\x01"), QLatin1String(kPlaceholder));
    return title;
}

ProjectEditorWindowController::ProjectEditorWindowController(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QString());
    resize(900, 620);
    WindowMenus::installSharedMenus(this);
}

ProjectEditorWindowController::~ProjectEditorWindowController() {
    removeMenu();
}

void ProjectEditorWindowController::addMenu() {
    if (!menu_)
        return;
    subMenu_ = WindowMenus::insertEditorMenu(menuBar(), menu_);
}

void ProjectEditorWindowController::removeMenu() {
    if (subMenu_) {
        if (QMenuBar* bar = qobject_cast<QMenuBar*>(subMenu_->parent()))
            bar->removeAction(subMenu_);
        // The menu is detached before the entry goes, which leaves the editor's menu to the pane
        // that keeps it. The entry itself is deleted later by the event loop.
        subMenu_->setMenu(static_cast<QMenu*>(nullptr));
        subMenu_->deleteLater();
    }
    subMenu_ = nullptr;
}

void ProjectEditorWindowController::showMenuIfMissing() {
    // If a new menu was set while the entry still shows the old one, the entry is replaced. If the
    // same menu is already shown, nothing happens.
    if (menu_ && (!subMenu_ || subMenu_->menu<QMenu*>() != menu_))
        refreshMenu();
}

void ProjectEditorWindowController::refreshMenu() {
    removeMenu();
    addMenu();
}

void ProjectEditorWindowController::windowDidBecomeKey() {
    showMenuIfMissing();
}

void ProjectEditorWindowController::windowDidResignKey() {}

bool ProjectEditorWindowController::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
        // Both showing and activation check the menu, so a window shown without becoming active
        // still gets it. The base handler runs afterwards in every case.
        showMenuIfMissing();
        break;
    case QEvent::WindowActivate:
        windowDidBecomeKey();
        break;
    case QEvent::WindowDeactivate:
        windowDidResignKey();
        break;
    default:
        break;
    }
    return QMainWindow::event(event);
}

void ProjectEditorWindowController::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowTitleChange)
        ensureModifiedPlaceholder(this);
    QMainWindow::changeEvent(event);
}

void ProjectEditorWindowController::closeConfirmed() {
    setProperty("tarvelo.closeConfirmed", true);
    close();
}

void ProjectEditorWindowController::closeEvent(QCloseEvent* event) {
    if (property("tarvelo.closeConfirmed").toBool()) {
        // The flag is cleared at once, so only the one close after closeConfirmed skips the
        // question.
        setProperty("tarvelo.closeConfirmed", false);
        event->accept();
        emit windowWillClose(this);
        return;
    }
    bool mayClose = true;
    // A delegate, when set, decides alone. With neither a delegate nor a DirtyLittleViewController
    // pane, the window closes.
    if (closeDelegate_)
        mayClose = closeDelegate_(*this);
    else if (auto* pane = qobject_cast<DirtyLittleViewController*>(centralWidget()))
        mayClose = pane->windowShouldClose();
    if (mayClose) {
        event->accept();
        emit windowWillClose(this);
    } else {
        event->ignore();
    }
}

QString ProjectEditorWindowController::title() const {
    return displayTitle(this);
}

DeploymentEditorWindowController::DeploymentEditorWindowController(QWidget* parent)
    : ProjectEditorWindowController(parent) {}

void registerSharedStoryboards() {
    // registerDefault leaves in place any window an area registered earlier under the same name.
    Storyboard::registerDefault("ProjectEditor", [](QWidget* parent) -> QWidget* {
        auto* window = new ProjectEditorWindowController(parent);
        window->setContentViewController(new DirtyLittleViewController(window));
        return window;
    });
    Storyboard::registerDefault("DeploymentEditor", [](QWidget* parent) -> QWidget* {
        auto* window = new DeploymentEditorWindowController(parent);
        window->setContentViewController(new DirtyLittleViewController(window));
        return window;
    });
}

} // namespace Tarvelo
