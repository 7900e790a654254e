// The frame a new window gets within the free area of its screen.

#include "widgets/WindowPlacement.h"

#include <QMargins>
#include <QRect>
#include <QSize>

#include <gtest/gtest.h>

#include <vector>

namespace Tarvelo {
namespace {

// The free area of a 1280x800 screen under a 27-pixel panel.
const QRect kAvailable(0, 27, 1280, 773);

TEST(WindowPlacementTest, FramesAreFittedIntoTheFreeArea) {
    struct Case {
        const char* name;
        QRect frame;
        QSize minimum;
        QRect available;
        QRect expected;
    };
    const std::vector<Case> cases = {
        {"inside: unchanged", QRect(100, 100, 400, 300), QSize(), kAvailable, QRect(100, 100, 400, 300)},
        {"past the right edge: moved left", QRect(1100, 100, 400, 300), QSize(), kAvailable,
         QRect(880, 100, 400, 300)},
        {"past the bottom edge: moved up", QRect(100, 700, 400, 300), QSize(), kAvailable,
         QRect(100, 500, 400, 300)},
        {"under the panel: moved down", QRect(-50, 0, 400, 300), QSize(), kAvailable, QRect(0, 27, 400, 300)},
        {"just fitting at the corner", QRect(880, 500, 400, 300), QSize(), kAvailable, QRect(880, 500, 400, 300)},
        {"larger than the area: the whole area", QRect(50, 50, 2000, 1000), QSize(), kAvailable, kAvailable},
        {"taller only: shortened, width kept", QRect(200, 100, 400, 900), QSize(), kAvailable,
         QRect(200, 27, 400, 773)},
        {"the minimum wins over the area, from its top left", QRect(300, 300, 400, 300), QSize(1400, 900),
         kAvailable, QRect(0, 27, 1400, 900)},
        {"a minimum within the area grows the frame in place", QRect(100, 100, 400, 300), QSize(500, 350),
         kAvailable, QRect(100, 100, 500, 350)},
        {"no area known: unchanged", QRect(1100, 700, 400, 300), QSize(), QRect(), QRect(1100, 700, 400, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect fitted = fittedFrame(c.frame, c.available, c.minimum);
        EXPECT_EQ(fitted, c.expected) << fitted.x() << "," << fitted.y() << " " << fitted.width() << "x"
                                      << fitted.height();
    }
}

// The client area a window may need for its frame to fit the free area: the
// area less the frame, where no side counts thinner than the frame assumed
// before a window manager has framed the window (a title bar of 24 pixels
// and borders of 4), so a window fitted before it was framed still fits.
TEST(WindowPlacementTest, LargestClientAreaLeavesRoomForTheFrame) {
    struct Case {
        const char* name;
        QRect available;
        QMargins frame;
        QSize expected;
    };
    const std::vector<Case> cases = {
        {"not framed yet: the assumed frame", kAvailable, QMargins(), QSize(1272, 741)},
        {"a title bar taller than assumed", kAvailable, QMargins(1, 37, 1, 1), QSize(1272, 732)},
        {"a frame thinner than assumed counts as assumed", kAvailable, QMargins(2, 2, 2, 2), QSize(1272, 741)},
        {"wide borders", kAvailable, QMargins(10, 30, 10, 10), QSize(1260, 733)},
        {"a screen smaller than the frame", QRect(0, 0, 20, 20), QMargins(), QSize(12, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QSize room = largestClientArea(c.available, c.frame);
        EXPECT_EQ(room, c.expected) << room.width() << "x" << room.height();
    }
}

} // namespace
} // namespace Tarvelo
