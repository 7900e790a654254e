#include "widgets/WindowPlacement.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace Tarvelo {

namespace {

// How far each new window opens from the one before it.
constexpr int kCascadeStep = 28;

// Set on a window this file placed, and once the user worked in it.
constexpr const char* placedProperty = "tarvelo.keptOnScreen";
constexpr const char* workedInProperty = "tarvelo.workedIn";
// Where the window's frame was placed, while the window manager has not yet
// framed the window.
constexpr const char* framePendingProperty = "tarvelo.framePlacedAt";

int& cascadeIndex() {
    static int index = 0;
    return index;
}

// The least size a window has now made its own: its layout no longer
// raises it, so content that asks for more room later does not grow the
// window (the user still can).
void keepLeastSize(QWidget* window) {
    // The same value set again is no change to Qt: cleared first, so the
    // size counts as the window's own.
    const QSize least = window->minimumSize().boundedTo(window->size());
    window->setMinimumSize(0, 0);
    window->setMinimumSize(least);
}

// Marks the windows the user has started to work in: from the first key or
// click in a placed window on, it keeps its size (until then it still takes
// in the content it loads as it opens).
class FirstInputWatcher : public QObject {
public:
    static void install() {
        // Goes with the application object: a later one gets its own.
        static QPointer<FirstInputWatcher> watcher;
        if (watcher.isNull() && QCoreApplication::instance() != nullptr) {
            watcher = new FirstInputWatcher(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(watcher);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress && type != QEvent::Wheel)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        QWidget* window = widget != nullptr ? widget->window() : nullptr;
        if (window != nullptr && window->property(placedProperty).toBool() &&
            !window->property(workedInProperty).toBool()) {
            window->setProperty(workedInProperty, true);
            keepLeastSize(window);
        }
        return false;
    }

private:
    using QObject::QObject;
};

// Moves a window the program made larger or moved (not the user's own drag)
// back in only when its frame would leave the free area, and never with its
// title bar above it.
class KeepOnScreen : public QObject {
public:
    explicit KeepOnScreen(QWidget* window) : QObject(window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        QWindow* handle = window_->windowHandle();
        if (handle != nullptr && watched == handle) {
            // Shown by the window system: a window manager has framed it by now.
            if (event->type() == QEvent::Expose && handle->isExposed())
                framePlaced();
            return false;
        }
        if (watched != window_)
            return false;
        if (event->type() == QEvent::Show && handle != nullptr && window_->property(framePendingProperty).isValid())
            handle->installEventFilter(this);
        if ((event->type() != QEvent::Resize && event->type() != QEvent::Move) || !window_->isVisible() ||
            (window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            return false;
        if (framePlaced())
            return false;
        if (!event->spontaneous())
            bringBackIn();
        return false;
    }

private:
    // Until the window manager has framed the window, its position is the
    // frame's only as long as nothing changes the window's geometry: a
    // resize before the frame is known (the content the window loads as it
    // opens) hands the window system the client area's position instead, and
    // the title bar would open above the placed point. Once the frame is
    // known, the frame is put where it was placed. Answers whether it moved
    // the window.
    bool framePlaced() {
        const QVariant pending = window_->property(framePendingProperty);
        if (!pending.isValid())
            return false;
        if (window_->frameGeometry() == window_->geometry())
            return false;  // not framed yet
        window_->setProperty(framePendingProperty, QVariant());
        if (QWindow* handle = window_->windowHandle())
            handle->removeEventFilter(this);
        const QPoint placed = pending.toPoint();
        if (window_->frameGeometry().topLeft() == placed)
            return false;
        window_->move(placed);  // framed: a top-level window's pos() is its frame's
        return true;
    }

    void bringBackIn() {
        QScreen* screen = window_->screen();
        if (screen == nullptr)
            return;
        const QRect available = screen->availableGeometry();
        const QRect frame = window_->frameGeometry();
        if (available.contains(frame))
            return;
        const QRect fitted = fittedFrame(frame, available, frame.size());
        if (fitted.topLeft() != frame.topLeft())
            window_->move(fitted.topLeft());
    }

    QWidget* window_;
};

} // namespace

namespace {

// The frame assumed before a window manager has framed the window.
QMargins assumedFrameMargins(const QWidget* window) {
    const int border = 4;
    const int titleBar =
        std::max(window != nullptr ? window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window)
                                   : 0,
                 24);
    return QMargins(border, titleBar + border, border, border);
}

} // namespace

QMargins windowFrameMargins(const QWidget* window) {
    const QMargins real(window->geometry().left() - window->frameGeometry().left(),
                        window->geometry().top() - window->frameGeometry().top(),
                        window->frameGeometry().right() - window->geometry().right(),
                        window->frameGeometry().bottom() - window->geometry().bottom());
    return real.isNull() ? assumedFrameMargins(window) : real;
}

QSize largestClientArea(const QRect& available, const QMargins& frame, const QWidget* window) {
    const QMargins assumed = assumedFrameMargins(window);
    const QMargins counted(std::max(frame.left(), assumed.left()), std::max(frame.top(), assumed.top()),
                           std::max(frame.right(), assumed.right()), std::max(frame.bottom(), assumed.bottom()));
    return QSize(std::max(0, available.width() - counted.left() - counted.right()),
                 std::max(0, available.height() - counted.top() - counted.bottom()));
}

QSize largestClientArea(const QWidget* widget) {
    const QWidget* window = widget != nullptr ? widget->window() : nullptr;
    if (window == nullptr)
        return QSize();
    QScreen* screen = window->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return QSize();
    return largestClientArea(screen->availableGeometry(), windowFrameMargins(window), window);
}

bool userWorkedIn(const QWidget* widget) {
    const QWidget* window = widget != nullptr ? widget->window() : nullptr;
    return window != nullptr && window->property(workedInProperty).toBool();
}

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

    const QMargins margins = windowFrameMargins(window);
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
    if (!window->isVisible())
        window->setProperty(framePendingProperty, fitted.topLeft());
    if (!window->property(placedProperty).toBool()) {
        window->setProperty(placedProperty, true);
        window->installEventFilter(new KeepOnScreen(window));
        FirstInputWatcher::install();
    }
}

} // namespace Tarvelo
