// Where a new top-level window opens: whole within the part of its screen
// that panels and docks leave free, however large its opening size.
#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

namespace Tarvelo {

// The frame a window of `frame` (its outer rectangle, title bar included)
// gets within `available`: no larger than the area, and moved in from any
// edge it reaches past. `minimum` is the least outer size the window can
// take; when even that does not fit, the frame keeps it and starts at the
// area's top left, so the title bar stays reachable.
QRect fittedFrame(const QRect& frame, const QRect& available, const QSize& minimum = QSize());

// Fits a top-level window that has not been shown yet to the available area
// of the screen it opens on: it opens no larger than that area allows (its
// layout's minimum permitting) and, unless it was placed already, a little
// below and to the right of the window that opened last, wrapping back to
// the area's top left before its bottom edge would leave the screen. The
// window manager's frame is not known before the first showing; a title bar
// of the style's height is assumed until it is.
//
// Once the user works in the window (a key or a click in it), it keeps its
// size: content asking for more room later does not grow it (the least size
// it has then becomes its own); until then it still takes in the content it
// loads as it opens. It is moved only when a change the program made (not
// the user's own drag) would take its frame off the free area, then back in
// with its title bar inside.
void fitWindowToScreen(QWidget* window);

// The frame a window manager puts around the window: the real one once it
// has framed the window, otherwise a title bar of the style's height (at
// least 24 pixels) and thin borders.
QMargins windowFrameMargins(const QWidget* window);

// The largest client area a window may need for its frame to lie whole
// within `available` (the free area of its screen), for a window manager's
// frame of `frame` (as known so far): no frame is counted thinner than the
// one assumed before a window is framed, so a window that fits with the
// assumed frame still fits once a real one is known.
QSize largestClientArea(const QRect& available, const QMargins& frame, const QWidget* window = nullptr);
// The same for the window `widget` lies in, on its screen; an invalid size
// when it has none.
QSize largestClientArea(const QWidget* widget);

// Whether the user has worked in the window `widget` lies in (a key or a
// click in it since fitWindowToScreen placed it): its size is then its own,
// and content that asks for more room scrolls instead of raising the
// window's least size.
bool userWorkedIn(const QWidget* widget);

} // namespace Tarvelo
