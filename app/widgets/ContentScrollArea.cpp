#include "widgets/ContentScrollArea.h"

#include "widgets/WindowPlacement.h"

#include <QEvent>
#include <QStyle>

namespace Tarvelo {

ContentScrollArea::ContentScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("contentScrollArea"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(content);
    // A change of the content's least size reaches the window's layout.
    content->installEventFilter(this);
}

QSize ContentScrollArea::minimumSizeHint() const {
    if (!userWorkedIn(this) || !least_.isValid()) {
        const QWidget* content = widget();
        least_ = content != nullptr ? content->minimumSizeHint().expandedTo(content->minimumSize()) : QSize(0, 0);
        // Room for the vertical scroll bar, so that scrolling down never
        // also needs scrolling sideways.
        least_.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    }
    return least_;
}

QSize ContentScrollArea::sizeHint() const {
    const QWidget* content = widget();
    return content != nullptr ? content->sizeHint().expandedTo(minimumSizeHint()) : QScrollArea::sizeHint();
}

bool ContentScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

} // namespace Tarvelo
