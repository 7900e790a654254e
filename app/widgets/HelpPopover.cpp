#include "widgets/HelpPopover.h"

#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace Tarvelo {

HelpPopover::HelpPopover(QWidget* anchor, QWidget* content) : QFrame(anchor, Qt::Popup), content_(content) {
    setObjectName(QStringLiteral("helpPopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(this);
    content->setFocusPolicy(Qt::NoFocus);
    // The content's own handlers would take the presses the pop-up closes on.
    content->installEventFilter(this);
    layout->addWidget(content);
    // The window going away takes its help along (a pop-up is a window of
    // its own and would outlive a hidden owner).
    if (QWidget* window = anchor->window())
        window->installEventFilter(this);
}

void showBeside(QWidget* popup, QWidget* anchor) {
    popup->adjustSize();
    QPoint topLeft = anchor->mapToGlobal(QPoint(anchor->width(), 0));
    if (QScreen* screen = anchor->screen()) {
        const QRect available = screen->availableGeometry();
        topLeft.setX(std::max(available.left(), std::min(topLeft.x(), available.right() - popup->width())));
        topLeft.setY(std::max(available.top(), std::min(topLeft.y(), available.bottom() - popup->height())));
    }
    popup->move(topLeft);
    popup->show();
}

HelpPopover* HelpPopover::show(QWidget* anchor, QWidget* content) {
    auto* popover = new HelpPopover(anchor, content);
    showBeside(popover, anchor);
    popover->setFocus(Qt::PopupFocusReason);
    return popover;
}

void HelpPopover::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void HelpPopover::mousePressEvent(QMouseEvent* event) {
    // Inside: nothing to click. Outside (a pop-up receives every press while
    // it is open): the user is done with it.
    if (!rect().contains(event->position().toPoint())) {
        event->accept();
        close();
        return;
    }
    QFrame::mousePressEvent(event);
}

bool HelpPopover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::KeyPress) {
        // Escape is the popover's, whichever of its widgets has the keyboard.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Cancel)) {
            keyPressEvent(key);
            return true;
        }
    }
    if (watched != content_ && (event->type() == QEvent::Hide || event->type() == QEvent::Close))
        close();
    return QFrame::eventFilter(watched, event);
}

} // namespace Tarvelo
