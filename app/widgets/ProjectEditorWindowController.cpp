#include "widgets/ProjectEditorWindowController.h"

#include "widgets/DirtyLittleViewController.h"
#include "widgets/Storyboard.h"

#include <QCloseEvent>
#include <QEvent>

namespace Tarvelo {

namespace {

QPointer<QMenuBar>& mainMenuBar() {
    static QPointer<QMenuBar> bar;
    return bar;
}

const char* const kPlaceholder = "[*]";

} // namespace

QMenuBar* MainMenu::bar() {
    return mainMenuBar();
}

void MainMenu::setBar(QMenuBar* bar) {
    mainMenuBar() = bar;
}

void ensureModifiedPlaceholder(QWidget* window) {
    QString title = window->windowTitle();
    if (!title.contains(QLatin1String(kPlaceholder)))
        window->setWindowTitle(title + QLatin1String(kPlaceholder));
}

QString displayTitle(const QWidget* window) {
    QString title = window->windowTitle();
    title.replace(QLatin1String("[*][*]"), QStringLiteral("\x01"));
    title.remove(QLatin1String(kPlaceholder));
    title.replace(QStringLiteral("\x01"), QLatin1String(kPlaceholder));
    return title;
}

ProjectEditorWindowController::ProjectEditorWindowController(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QString());
    resize(900, 620);
}

ProjectEditorWindowController::~ProjectEditorWindowController() {
    removeMenu();
}

void ProjectEditorWindowController::addMenu() {
    QMenuBar* bar = MainMenu::bar();
    if (!bar || !menu_)
        return;
    // A menu hangs under one bar entry at a time: entries that held it
    // before keep their place but lose the menu.
    for (QAction* entry : bar->actions()) {
        if (entry->menu<QMenu*>() == menu_)
            entry->setMenu(static_cast<QMenu*>(nullptr));
    }
    auto* item = new QAction(menu_->title(), bar);
    item->setMenu(menu_.data());
    QList<QAction*> entries = bar->actions();
    qsizetype index = entries.size() - 2;
    if (index < 0)
        bar->insertAction(entries.isEmpty() ? nullptr : entries.first(), item);
    else
        bar->insertAction(entries.at(index), item);
    subMenu_ = item;
    subMenuBar_ = bar;
}

void ProjectEditorWindowController::removeMenu() {
    if (subMenu_) {
        if (subMenuBar_)
            subMenuBar_->removeAction(subMenu_);
        subMenu_->setMenu(static_cast<QMenu*>(nullptr));
        subMenu_->deleteLater();
    }
    subMenu_ = nullptr;
    subMenuBar_ = nullptr;
}

void ProjectEditorWindowController::refreshMenu() {
    removeMenu();
    addMenu();
}

void ProjectEditorWindowController::windowDidBecomeKey() {
    addMenu();
}

void ProjectEditorWindowController::windowDidResignKey() {
    removeMenu();
}

bool ProjectEditorWindowController::event(QEvent* event) {
    switch (event->type()) {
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
        setProperty("tarvelo.closeConfirmed", false);
        event->accept();
        emit windowWillClose(this);
        return;
    }
    bool mayClose = true;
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
