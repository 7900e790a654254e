// The menu bars of the windows. This platform has no menu bar shared by the
// whole application: every window carries its own, holding the shared menus
// (File, Window, Help) that the application builds, and an editor window also
// its own menu, which stands in front of the last two shared menus.
//
//   WindowMenus::setSharedMenusBuilder(builder);   // once, by the application
//   WindowMenus::installSharedMenus(window);       // by every window it makes
//   WindowMenus::insertEditorMenu(window->menuBar(), editorMenu);
//
// The shared menus' "Close Window" closes the window whose bar holds it (so
// Ctrl+W closes the window that has the focus), through the window's own close
// handling: a dirty editor asks its save question first.
//
// Main thread only.
#pragma once

#include <QMenuBar>
#include <QPointer>

#include <functional>

class QMainWindow;

namespace Tarvelo {

class WindowMenus {
public:
    // Fills `bar` with the shared menus for `window` (the window the bar
    // belongs to; its "Close Window" closes that window).
    using Builder = std::function<void(QMenuBar* bar, QWidget* window)>;
    // The builder the windows made from now on use; windows registered
    // earlier whose bars are still without shared menus get them now. Pass
    // nullptr to remove it.
    static void setSharedMenusBuilder(Builder builder);
    static bool hasSharedMenusBuilder();

    // Gives the window's menu bar the shared menus (once per window). Without
    // a builder the window is remembered and gets them when one is set.
    static void installSharedMenus(QMainWindow* window);

    // Puts `menu` into `bar` two places before the end (in front of Window
    // and Help), or at the end of a bar with fewer than two entries. Answers
    // the bar's new entry; nullptr without bar or menu. A menu hangs under one
    // entry at a time: entries that held it before keep their place but lose
    // the menu.
    static QAction* insertEditorMenu(QMenuBar* bar, QMenu* menu);

    // The object name of the "Close Window" entry of the shared File menu.
    static constexpr const char* closeWindowName = "closeWindow";
};

} // namespace Tarvelo
