#include "widgets/ContentScrollArea.h"

#include "widgets/WindowPlacement.h"

#include <QBoxLayout>
#include <QEvent>
#include <QMainWindow>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

#include <algorithm>

namespace Tarvelo {

ContentScrollArea::ContentScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("contentScrollArea"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(content);
    // A change of the content's least size reaches the window's layout.
    content->installEventFilter(this);
}

QSize ContentScrollArea::roomAround() const {
    const QWidget* top = window();
    // Shown: exactly what the window's other parts take now (at least their
    // least, so never too little).
    if (top != this && isVisible())
        return (top->size() - size()).expandedTo(QSize(0, 0));
    // Not laid out yet: their least sizes, as the layouts around will add
    // them up.
    QSize around(0, 0);
    const QWidget* inner = this;
    for (const QWidget* outer = parentWidget(); outer != nullptr; inner = outer, outer = outer->parentWidget()) {
        if (const auto* frame = qobject_cast<const QMainWindow*>(outer); frame && frame->centralWidget() == inner) {
            // The bars around the window's central part.
            for (const QWidget* bar : {frame->menuWidget(), static_cast<QWidget*>(frame->findChild<QStatusBar*>(
                                                                QString(), Qt::FindDirectChildrenOnly))})
                if (bar != nullptr && !bar->isHidden())
                    around.rheight() += bar->sizeHint().height();
            for (const QToolBar* bar : frame->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (bar->isHidden())
                    continue;
                const Qt::ToolBarArea area = frame->toolBarArea(const_cast<QToolBar*>(bar));
                if (area == Qt::LeftToolBarArea || area == Qt::RightToolBarArea)
                    around.rwidth() += bar->sizeHint().width();
                else
                    around.rheight() += bar->sizeHint().height();
            }
        } else if (const QLayout* layout = outer->layout()) {
            const QMargins margins = layout->contentsMargins();
            around += QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
            // The parts stacked beside this one, at their least.
            if (const auto* box = qobject_cast<const QBoxLayout*>(layout)) {
                const bool vertical =
                    box->direction() == QBoxLayout::TopToBottom || box->direction() == QBoxLayout::BottomToTop;
                const Qt::Orientation orientation = vertical ? Qt::Vertical : Qt::Horizontal;
                const int spacing = box->spacing() >= 0 ? box->spacing()
                                                        : outer->style()->layoutSpacing(QSizePolicy::DefaultType,
                                                                                        QSizePolicy::DefaultType,
                                                                                        orientation, nullptr, outer);
                for (int index = 0; index < box->count(); ++index) {
                    QLayoutItem* item = box->itemAt(index);
                    if (item == nullptr || item->widget() == inner || item->isEmpty())
                        continue;
                    const QSize least = item->minimumSize();
                    if (vertical)
                        around.rheight() += least.height() + std::max(0, spacing);
                    else
                        around.rwidth() += least.width() + std::max(0, spacing);
                }
            }
        }
        if (outer->isWindow())
            break;
    }
    return around;
}

QSize ContentScrollArea::minimumSizeHint() const {
    if (!userWorkedIn(this) || !least_.isValid()) {
        const QWidget* content = widget();
        least_ = content != nullptr ? content->minimumSizeHint().expandedTo(content->minimumSize()) : QSize(0, 0);
        // Room for the vertical scroll bar, so that scrolling down never
        // also needs scrolling sideways.
        least_.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    }
    // Never more than the screen has room for, with the window's frame and
    // its other parts: whatever the content, the window's edges stay on the
    // screen, and what does not fit is reached by scrolling.
    const QSize largest = largestClientArea(this);
    if (!largest.isValid())
        return answered_ = least_;
    const QSize room = (largest - roomAround()).expandedTo(QSize(0, 0));
    answered_ = least_.boundedTo(room);
    return answered_;
}

QSize ContentScrollArea::sizeHint() const {
    const QWidget* content = widget();
    return content != nullptr ? content->sizeHint().expandedTo(minimumSizeHint()) : QScrollArea::sizeHint();
}

bool ContentScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    // The window grew to take in a part that came (a status bar shown for
    // the first time): that part's room is no longer this area's.
    if (watched == window_ && event->type() == QEvent::Resize)
        roomMayHaveChanged();
    return QScrollArea::eventFilter(watched, event);
}

void ContentScrollArea::roomMayHaveChanged() {
    const QSize before = answered_;
    if (minimumSizeHint() != before)
        updateGeometry();
}

void ContentScrollArea::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (window() != window_) {
        if (window_)
            window_->removeEventFilter(this);
        window_ = window();
        window_->installEventFilter(this);
    }
    // The window's frame and its other parts are known from now on.
    roomMayHaveChanged();
}

void ContentScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A part of the window that came or went beside this area changed the
    // room it has.
    roomMayHaveChanged();
}

} // namespace Tarvelo
