#include "widgets/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace Tarvelo {

namespace {

// How far each new window opens from the one before it.
constexpr int kCascadeStep = 28;

int& cascadeIndex() {
    static int index = 0;
    return index;
}

// Moves the window back in when it grows past the free area's edge (its
// content asked for more room after it opened).
class KeepOnScreen : public QObject {
public:
    explicit KeepOnScreen(QWidget* window) : QObject(window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Resize && window_->isVisible()) {
            QScreen* screen = window_->screen();
            if (screen != nullptr) {
                const QRect frame = window_->frameGeometry();
                const QRect fitted = fittedFrame(frame, screen->availableGeometry(), frame.size());
                if (fitted.topLeft() != frame.topLeft())
                    window_->move(fitted.topLeft());
            }
        }
        return false;
    }

private:
    QWidget* window_;
};

} // namespace

QRect fittedFrame(const QRect& frame, const QRect& available, const QSize& minimum) {
    if (!available.isValid())
        return frame;
    QSize size = frame.size().boundedTo(available.size());
    if (minimum.isValid())
        size = size.expandedTo(minimum);
    QRect fitted(frame.topLeft(), size);
    if (fitted.right() > available.right())
        fitted.moveRight(available.right());
    if (fitted.bottom() > available.bottom())
        fitted.moveBottom(available.bottom());
    if (fitted.left() < available.left())
        fitted.moveLeft(available.left());
    if (fitted.top() < available.top())
        fitted.moveTop(available.top());
    return fitted;
}

void fitWindowToScreen(QWidget* window) {
    if (window == nullptr || !window->isWindow())
        return;
    QScreen* screen = window->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();

    // The frame around the client area: the real one once the window was
    // shown, otherwise a title bar of the style's height and thin borders.
    QMargins margins(window->geometry().left() - window->frameGeometry().left(),
                     window->geometry().top() - window->frameGeometry().top(),
                     window->frameGeometry().right() - window->geometry().right(),
                     window->frameGeometry().bottom() - window->geometry().bottom());
    if (margins.isNull()) {
        const int border = 4;
        const int titleBar = std::max(window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window), 24);
        margins = QMargins(border, titleBar + border, border, border);
    }
    const QSize outer(margins.left() + margins.right(), margins.top() + margins.bottom());

    QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
    if (!minimum.isValid())
        minimum = window->minimumSize();
    QPoint origin = window->pos();
    if (!window->testAttribute(Qt::WA_Moved)) {
        int& index = cascadeIndex();
        const QSize wanted = window->size().boundedTo(available.size() - outer) + outer;
        origin = available.topLeft() + QPoint(kCascadeStep * index, kCascadeStep * index);
        if (origin.y() + wanted.height() > available.bottom() + 1 || origin.x() + wanted.width() > available.right() + 1) {
            index = 0;
            origin = available.topLeft();
        }
        ++index;
    }
    const QRect frame(origin, window->size() + outer);
    const QRect fitted = fittedFrame(frame, available, minimum.isValid() ? minimum + outer : QSize());
    window->resize(fitted.size() - outer);
    window->move(fitted.topLeft());  // a top-level window's pos() is its frame's
    if (!window->property("tarvelo.keptOnScreen").toBool()) {
        window->setProperty("tarvelo.keptOnScreen", true);
        window->installEventFilter(new KeepOnScreen(window));
    }
}

} // namespace Tarvelo
