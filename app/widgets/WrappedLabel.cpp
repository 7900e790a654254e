#include "widgets/WrappedLabel.h"

#include <QResizeEvent>

#include <algorithm>

namespace Tarvelo {

WrappedLabel::WrappedLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
}

int WrappedLabel::linesHeight() const {
    // Before its layout has placed it the label has a made-up width of its
    // own, far narrower than the one it will get: its lines at that width
    // would make the window grow for nothing.
    if (text().isEmpty() || width() <= 0 || !testAttribute(Qt::WA_Resized))
        return 0;
    return QLabel::heightForWidth(width());
}

QSize WrappedLabel::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    size.setHeight(std::max(size.height(), linesHeight()));
    return size;
}

QSize WrappedLabel::sizeHint() const {
    QSize size = QLabel::sizeHint();
    size.setHeight(std::max(size.height(), linesHeight()));
    return size;
}

void WrappedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Another width wraps the text into another number of lines.
    if (event->size().width() != lastWidth_) {
        lastWidth_ = event->size().width();
        updateGeometry();
    }
}

} // namespace Tarvelo
