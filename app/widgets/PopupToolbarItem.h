// Toolbar buttons that open a menu.
//
// PopupToolbarButtonCell is a press-and-hold tool button: a click sends its
// action (its default action, or the action/target pair below); holding the
// mouse still on it for waitTime seconds (0.6 by default) opens its menu
// under the button instead, and no action is sent. Moving the mouse while it
// is held starts the wait again. Without a menu it is a plain button.
//
// PopupToolbarButton is the same button with waitTime 0: its menu opens at
// once on mouse-down.
//
// PopupToolbarItem is the toolbar entry around a PopupToolbarButton (a
// 32x32 flat button). Its menu's entries are described with addEntry (title,
// action name and optional target); awake() numbers them 0, 1, 2, ... and
// records their action and target in actionMap; choosing an entry invokes
// the recorded action (a slot or invokable method taking no argument or the
// chosen QAction*) on the recorded target, or, without a target, on the
// focused widget of the active window and its parents, the first that has
// it.
//
// Main thread only.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

#include <map>
#include <string>

namespace Tarvelo {

class PopupToolbarButtonCell : public QToolButton {
    Q_OBJECT
public:
    explicit PopupToolbarButtonCell(QWidget* parent = nullptr);

    // Seconds the button must be held before its menu opens.
    double waitTime() const { return waitTime_; }
    void setWaitTime(double seconds) { waitTime_ = seconds; }

    // The menu opened by holding the button (not owned); none at first.
    QMenu* popupMenu() const { return popupMenu_; }
    void setPopupMenu(QMenu* menu) { popupMenu_ = menu; }

    // The action sent by a click: the method of that name invoked on the
    // target (or along the focus chain without one). Empty: only the
    // button's own clicked signal and default action.
    const std::string& actionName() const { return action_; }
    void setActionName(std::string action) { action_ = std::move(action); }
    QObject* target() const { return target_; }
    void setTarget(QObject* target) { target_ = target; }

    // Where the menu opens for a frame of the button: its bottom-left corner
    // in global coordinates, 1 point right and 5.5 points further down.
    QPointF menuPositionForFrame(const QRectF& frame) const;
    // Opens the menu under the button (no action is sent).
    void showMenu();

    // Whether the hold timer is running (the button is pressed, menu closed).
    bool isWaitingForHold() const { return holdTimer_.isActive(); }

signals:
    // The menu was opened by holding the button.
    void menuShown();
    // A click sent the action.
    void actionSent();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void restartHoldTimer();
    void sendAction();

    double waitTime_ = 0.6;
    QPointer<QMenu> popupMenu_;
    std::string action_;
    QPointer<QObject> target_;
    QTimer holdTimer_;
    bool menuOpenedThisPress_ = false;
};

class PopupToolbarButton : public PopupToolbarButtonCell {
    Q_OBJECT
public:
    explicit PopupToolbarButton(QWidget* parent = nullptr);
};

// Invokes `action` on `target`, or along the focus chain of the active
// window when there is no target; the sender is passed when the method takes
// a QAction*. Answers whether a receiver was found.
bool sendAction(const std::string& action, QObject* target, QAction* sender);

class PopupToolbarItem : public QWidgetAction {
    Q_OBJECT
public:
    struct ActionTarget {
        std::string action;
        QPointer<QObject> target;
    };

    explicit PopupToolbarItem(const QString& label, QObject* parent = nullptr);

    // The button of the item; made by awake() when missing.
    PopupToolbarButtonCell* popupCell() const;
    // Gives the item a button of its own (the item takes it over).
    void setButton(PopupToolbarButtonCell* button);

    QString label() const { return text(); }

    // The button's menu; none without a button. Setting it also makes the
    // item's text-only form: an entry titled with the label whose submenu is
    // the menu.
    QMenu* menu() const;
    void setMenu(QMenu* menu);
    QAction* menuFormRepresentation() const { return menuForm_; }

    // Proxies of the button's image, action and target; none without a button.
    QIcon image() const;
    void setImage(const QIcon& image);
    std::string actionName() const;
    void setActionName(const std::string& action);
    QObject* target() const;
    void setTarget(QObject* target);

    // Adds an entry to a menu with the action (method name) and target it
    // should send; awake() picks them up.
    static QAction* addEntry(QMenu* menu, const QString& title, const std::string& action, QObject* target = nullptr);

    // Completes the item: makes the button when there is none, numbers the
    // menu entries and routes them through itemSelected.
    void awake();

    const std::map<int, ActionTarget>& actionMap() const { return actionMap_; }

    // Sends the action recorded for the entry's tag; nothing for an entry
    // without one.
    void itemSelected(QAction* entry);

    // Always enabled.
    bool validate() const { return true; }

private:
    std::map<int, ActionTarget> actionMap_;
    QAction* menuForm_ = nullptr;
};

} // namespace Tarvelo
