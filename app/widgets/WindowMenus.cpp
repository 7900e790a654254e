/*
 * Keeps one builder for the whole process, and builds each window's shared menus at most once,
 * marking the window with a property. A window that asks before any builder is set is queued and
 * built when setSharedMenusBuilder gets a non-empty one. Both build and insertEditorMenu put
 * entries two places before the bar's end.
 */
#include "widgets/WindowMenus.h"

#include <QMainWindow>
#include <QMenu>

#include <vector>

namespace Tarvelo {

namespace {

const char* const kInstalledProperty = "tarvelo.sharedMenusInstalled";

WindowMenus::Builder& builderSlot() {
    static WindowMenus::Builder builder;
    return builder;
}

// Windows that asked for the shared menus before a builder was set.
std::vector<QPointer<QMainWindow>>& waitingWindows() {
    static std::vector<QPointer<QMainWindow>> windows;
    return windows;
}

void build(QMainWindow* window) {
    if (window->property(kInstalledProperty).toBool())
        return;
    window->setProperty(kInstalledProperty, true);
    QMenuBar* bar = window->menuBar();
    // An editor menu put in before the shared menus existed keeps its place
    // in front of Window and Help.
    QList<QAction*> earlier = bar->actions();
    for (QAction* entry : earlier)
        bar->removeAction(entry);
    builderSlot()(bar, window);
    // Each earlier entry goes in before the second-to-last entry. Example: the builder makes File,
    // Window, Help, so an earlier editor menu lands as File, Editor, Window, Help.
    for (QAction* entry : earlier) {
        QList<QAction*> entries = bar->actions();
        bar->insertAction(entries.size() >= 2 ? entries.at(entries.size() - 2) : nullptr, entry);
    }
}

} // namespace

void WindowMenus::setSharedMenusBuilder(Builder builder) {
    builderSlot() = std::move(builder);
    if (!builderSlot())
        return;
    std::vector<QPointer<QMainWindow>> waiting;
    // Emptying the queue before building means an empty builder leaves queued windows waiting. The
    // QPointer skips windows destroyed while queued.
    waiting.swap(waitingWindows());
    for (const QPointer<QMainWindow>& window : waiting) {
        if (window)
            build(window);
    }
}

bool WindowMenus::hasSharedMenusBuilder() {
    return static_cast<bool>(builderSlot());
}

void WindowMenus::installSharedMenus(QMainWindow* window) {
    if (window == nullptr)
        return;
    if (!builderSlot()) {
        waitingWindows().emplace_back(window);
        return;
    }
    build(window);
}

QAction* WindowMenus::insertEditorMenu(QMenuBar* bar, QMenu* menu) {
    if (bar == nullptr || menu == nullptr)
        return nullptr;
    // Detaching the menu from any earlier entry keeps it under a single entry.
    for (QAction* entry : bar->actions()) {
        if (entry->menu<QMenu*>() == menu)
            entry->setMenu(static_cast<QMenu*>(nullptr));
    }
    auto* item = new QAction(menu->title(), bar);
    item->setMenu(menu);
    QList<QAction*> entries = bar->actions();
    bar->insertAction(entries.size() >= 2 ? entries.at(entries.size() - 2) : nullptr, item);
    return item;
}

} // namespace Tarvelo
