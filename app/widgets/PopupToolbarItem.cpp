/*
 * Implements a toolbar item whose button sends a named action on a click and opens a pop-up menu
 * when pressed, either at once or after a hold. Actions are delivered by name through Qt's
 * meta-object system, to a given target or else up the focus chain to the application. The item
 * keeps its menu on the button cell. awake() must run after the menu is filled: it numbers each
 * entry in its data and maps that number to the entry's stored action and target, which
 * itemSelected looks up when the entry is triggered.
 */
#include "widgets/PopupToolbarItem.h"

#include <QApplication>
#include <QMetaMethod>
#include <QMouseEvent>

namespace Tarvelo {

namespace {

// The receiver's method `name` taking a QAction*, else one taking nothing.
bool invokeOn(QObject* receiver, const std::string& name, QAction* sender) {
    // A method taking the sending QAction* wins over a plain one of the same name;
    // normalizedSignature makes the lookup match the form moc records.
    const QMetaObject* meta = receiver->metaObject();
    QByteArray withSender = QMetaObject::normalizedSignature((name + "(QAction*)").c_str());
    int index = meta->indexOfMethod(withSender.constData());
    if (index >= 0)
        return meta->method(index).invoke(receiver, Qt::DirectConnection, Q_ARG(QAction*, sender));
    QByteArray plain = QMetaObject::normalizedSignature((name + "()").c_str());
    index = meta->indexOfMethod(plain.constData());
    if (index >= 0)
        return meta->method(index).invoke(receiver, Qt::DirectConnection);
    return false;
}

} // namespace

bool sendAction(const std::string& action, QObject* target, QAction* sender) {
    if (action.empty())
        return false;
    // An explicit target gets the only try: when it lacks the method, the focus chain is not
    // consulted.
    if (target)
        return invokeOn(target, action, sender);
    // No target: the focused widget of the active window, then its parents,
    // then the window, then the application.
    QWidget* start = QApplication::focusWidget();
    // With no focused widget the walk starts at the active window; with neither, only the
    // application is tried.
    if (!start)
        start = QApplication::activeWindow();
    // The walk follows QObject parents and stops at the first receiver that has the method and
    // whose invoke succeeded.
    for (QObject* receiver = start; receiver; receiver = receiver->parent()) {
        if (invokeOn(receiver, action, sender))
            return true;
    }
    return invokeOn(qApp, action, sender);
}

// PopupToolbarButtonCell

PopupToolbarButtonCell::PopupToolbarButtonCell(QWidget* parent) : QToolButton(parent) {
    holdTimer_.setSingleShot(true);
    connect(&holdTimer_, &QTimer::timeout, this, &PopupToolbarButtonCell::showMenu);
    // A click (mouse released on the button, or the keyboard) sends the
    // action; a press that opened the menu is no click.
    connect(this, &QAbstractButton::clicked, this, &PopupToolbarButtonCell::sendAction);
}

QPointF PopupToolbarButtonCell::menuPositionForFrame(const QRectF& frame) const {
    // For a 32×32 button, rect (0,0,32,32) gives the local point (0,32), plus (1,5.5), so the menu
    // opens at the global form of (1,37.5).
    return mapToGlobal(QPointF(frame.left(), frame.top() + frame.height())) + QPointF(1.0, 5.5);
}

void PopupToolbarButtonCell::showMenu() {
    holdTimer_.stop();
    if (!popupMenu_)
        return;
    // Marks this press as having opened the menu, so its release is swallowed instead of counting
    // as a click, and later moves no longer restart the timer.
    menuOpenedThisPress_ = true;
    // Raises the button at once so it is not drawn pressed while the menu is open.
    setDown(false);
    popupMenu_->popup(menuPositionForFrame(QRectF(rect())).toPoint());
    emit menuShown();
}

void PopupToolbarButtonCell::restartHoldTimer() {
    // waitTime_ is in seconds and QTimer takes milliseconds, so 0.5 becomes 500; the cast
    // truncates anything under 1 ms to 0.
    holdTimer_.start(static_cast<int>(waitTime_ * 1000.0));
}

void PopupToolbarButtonCell::sendAction() {
    emit actionSent();
    if (!action_.empty())
        Tarvelo::sendAction(action_, target_, defaultAction());
}

void PopupToolbarButtonCell::mousePressEvent(QMouseEvent* event) {
    // Reset before the base class sees the press, so a menu opened by an earlier press cannot
    // swallow this press's release.
    menuOpenedThisPress_ = false;
    QToolButton::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || !popupMenu_)
        return;
    // A zero or negative wait opens the menu on the press itself; otherwise it opens only when the
    // hold timer fires.
    if (waitTime_ <= 0.0)
        showMenu();
    else
        restartHoldTimer();
}

void PopupToolbarButtonCell::mouseMoveEvent(QMouseEvent* event) {
    QToolButton::mouseMoveEvent(event);
    if (!(event->buttons() & Qt::LeftButton) || !popupMenu_ || menuOpenedThisPress_)
        return;
    // Every move while held starts the wait again; outside the button the
    // menu does not open at all.
    if (rect().contains(event->position().toPoint()))
        restartHoldTimer();
    else
        holdTimer_.stop();
}

void PopupToolbarButtonCell::mouseReleaseEvent(QMouseEvent* event) {
    holdTimer_.stop();
    // Skipping the base release handler means clicked is not emitted, so a press that showed the
    // menu sends no action.
    if (menuOpenedThisPress_) {
        menuOpenedThisPress_ = false;
        setDown(false);
        event->accept();
        return;
    }
    QToolButton::mouseReleaseEvent(event);
}

PopupToolbarButton::PopupToolbarButton(QWidget* parent) : PopupToolbarButtonCell(parent) {
    // With a menu set, every left press opens it at once, so a mouse click never sends the action;
    // a click without a menu still does.
    setWaitTime(0.0);
}

// PopupToolbarItem

PopupToolbarItem::PopupToolbarItem(const QString& label, QObject* parent) : QWidgetAction(parent) {
    setText(label);
}

PopupToolbarButtonCell* PopupToolbarItem::popupCell() const {
    return qobject_cast<PopupToolbarButtonCell*>(defaultWidget());
}

void PopupToolbarItem::setButton(PopupToolbarButtonCell* button) {
    // The menu lives on the cell, so it is read before the widget is replaced and carried over
    // when the new button has none.
    QMenu* keep = menu();
    setDefaultWidget(button);
    if (keep && !button->popupMenu())
        button->setPopupMenu(keep);
}

QMenu* PopupToolbarItem::menu() const {
    PopupToolbarButtonCell* cell = popupCell();
    return cell ? cell->popupMenu() : nullptr;
}

void PopupToolbarItem::setMenu(QMenu* menu) {
    if (PopupToolbarButtonCell* cell = popupCell())
        cell->setPopupMenu(menu);
    // The menu-form action is rebuilt on each call, titled with the item's current text.
    delete menuForm_;
    menuForm_ = new QAction(text(), this);
    menuForm_->setMenu(menu);
}

QIcon PopupToolbarItem::image() const {
    PopupToolbarButtonCell* cell = popupCell();
    return cell ? cell->icon() : QIcon();
}

void PopupToolbarItem::setImage(const QIcon& image) {
    if (PopupToolbarButtonCell* cell = popupCell())
        cell->setIcon(image);
}

std::string PopupToolbarItem::actionName() const {
    PopupToolbarButtonCell* cell = popupCell();
    return cell ? cell->actionName() : std::string();
}

void PopupToolbarItem::setActionName(const std::string& action) {
    if (PopupToolbarButtonCell* cell = popupCell())
        cell->setActionName(action);
}

QObject* PopupToolbarItem::target() const {
    PopupToolbarButtonCell* cell = popupCell();
    return cell ? cell->target() : nullptr;
}

void PopupToolbarItem::setTarget(QObject* target) {
    if (PopupToolbarButtonCell* cell = popupCell())
        cell->setTarget(target);
}

QAction* PopupToolbarItem::addEntry(QMenu* menu, const QString& title, const std::string& action, QObject* target) {
    QAction* entry = menu->addAction(title);
    // The action name and target ride on the entry as dynamic properties until awake() copies them
    // into the tag map; a null target means the focus-chain lookup later.
    entry->setProperty("tarvelo.action", QString::fromStdString(action));
    entry->setProperty("tarvelo.target", QVariant::fromValue(target));
    return entry;
}

void PopupToolbarItem::awake() {
    if (!popupCell()) {
        auto* button = new PopupToolbarButton;
        button->setFixedSize(32, 32);
        button->setAutoRaise(true);  // borderless
        button->setIconSize(QSize(24, 24));
        button->setToolTip(text());
        setButton(button);
    }
    // menu() reads only the cell, so entries are wired only when the menu was set on a button
    // before this runs.
    QMenu* entries = menu();
    if (!entries)
        return;
    // Tags are positions in the menu's action list, 0 for the first, separators included.
    int tag = 0;
    for (QAction* entry : entries->actions()) {
        entry->setData(tag);
        actionMap_[tag] = ActionTarget{entry->property("tarvelo.action").toString().toStdString(),
                                       entry->property("tarvelo.target").value<QObject*>()};
        // Dropping this item's earlier triggered connections keeps a second awake() from making
        // one choice send its action twice.
        disconnect(entry, &QAction::triggered, this, nullptr);
        connect(entry, &QAction::triggered, this, [this, entry] { itemSelected(entry); });
        ++tag;
    }
}

void PopupToolbarItem::itemSelected(QAction* entry) {
    if (!entry)
        return;
    bool ok = false;
    int tag = entry->data().toInt(&ok);
    // An entry whose data is not an integer is ignored, as is a tag with no mapped action or an
    // empty one.
    if (!ok)
        return;
    auto found = actionMap_.find(tag);
    if (found == actionMap_.end() || found->second.action.empty())
        return;
    sendAction(found->second.action, found->second.target, entry);
}

} // namespace Tarvelo
