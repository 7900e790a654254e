/*
 * Tests for the status light widget: each status shows its own picture, and only the unknown
 * status runs a rotation. A rotation lasts one second, from 2π down to 0, and another follows
 * while the status stays unknown. Setting unknown again replaces the running rotation with a new
 * one. Leaving unknown, or stopping, drops the animation and sets the picture upright at rotation
 * 0.
 */
#include "WidgetsTestSupport.h"

#include "widgets/ProgressingStatusIndicator.h"

#include <QElapsedTimer>
#include <QPointer>

#include <gtest/gtest.h>

using namespace Tarvelo;
using Status = ProgressingStatusIndicator::Status;
using WidgetsTest::pollUntil;

namespace {

// Each case builds a fresh light, so the first two checks always see a light never set: its status
// is down, yet no picture is shown.
TEST(StatusLight, EachStatusShowsItsImageAndOnlyUnknownTurns) {
    struct Case {
        const char* name;
        Status status;
        const char* image;
        bool turning;
    };
    const Case cases[] = {
        {"down", Status::down, "Red", false},
        {"unknown", Status::unknown, "Yellow", true},
        {"up", Status::up, "Green", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressingStatusIndicator light;
        EXPECT_EQ(light.status(), Status::down) << "a new light is down";
        EXPECT_TRUE(light.shownImageName().isEmpty()) << "no picture before the first status";
        light.setStatus(c.status);
        EXPECT_EQ(light.status(), c.status);
        EXPECT_EQ(light.shownImageName(), c.image);
        EXPECT_EQ(ProgressingStatusIndicator::imageName(c.status), c.image);
        // anim() is non-null only while a rotation exists, so down and up must leave it null.
        EXPECT_EQ(light.anim() != nullptr, c.turning);
    }
}

TEST(StatusLight, UnknownTwiceLeavesOneTurnAndUpStopsUpright) {
    ProgressingStatusIndicator light;
    light.show();
    light.setStatus(Status::unknown);
    // QPointer clears itself if the replaced animation is deleted, so the check below accepts a
    // first rotation that is either deleted or stopped.
    QPointer<QVariantAnimation> first = light.anim();
    light.setStatus(Status::unknown);
    QPointer<QVariantAnimation> second = light.anim();
    ASSERT_TRUE(second);
    EXPECT_NE(first.data(), second.data());
    EXPECT_TRUE(first.isNull() || first->state() == QAbstractAnimation::Stopped) << "the first turn was replaced";
    EXPECT_EQ(second->state(), QAbstractAnimation::Running);
    // This counts the animation children, minus the first one if it still exists, so only one
    // running rotation may remain.
    EXPECT_EQ(light.findChildren<QVariantAnimation*>().size() - (first ? 1 : 0), 1);

    // The wait ends only once the rotation has left both of its ends (2π ≈ 6.28 and 0), so up
    // below interrupts a rotation that is really moving.
    ASSERT_TRUE(pollUntil([&] { return light.rotation() > 0.0 && light.rotation() < 6.28; }));
    light.setStatus(Status::up);
    EXPECT_EQ(light.anim(), nullptr);
    EXPECT_EQ(light.rotation(), 0.0) << "the picture stands upright at once";
    EXPECT_EQ(light.shownImageName(), "Green");
    // A predicate that never holds just turns the event loop for 100 ms, so a leftover animation
    // tick would show up in the rotation.
    pollUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(light.rotation(), 0.0);
}

TEST(StatusLight, TurnsRepeatEverySecondWhileUnknown) {
    ProgressingStatusIndicator light;
    light.show();
    QElapsedTimer clock;
    clock.start();
    light.setStatus(Status::unknown);
    QPointer<QVariantAnimation> first = light.anim();
    EXPECT_EQ(first->duration(), 1000);
    EXPECT_DOUBLE_EQ(first->startValue().toDouble(), 6.283185307179586);
    EXPECT_DOUBLE_EQ(first->endValue().toDouble(), 0.0);
    // A different anim() pointer means the first rotation ended and a next one began; 5 s bounds
    // the wait.
    ASSERT_TRUE(pollUntil([&] { return light.anim() && light.anim() != first.data(); }, std::chrono::seconds(5)));
    // The next rotation starts about one 1000 ms duration after the first; 950 leaves 50 ms of
    // slack.
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_EQ(light.anim()->state(), QAbstractAnimation::Running);
}

TEST(StatusLight, StopKeepsTheYellowPictureStillUntilStartedAgain) {
    ProgressingStatusIndicator light;
    light.show();
    light.setStatus(Status::unknown);
    light.stopAnimation();
    EXPECT_EQ(light.anim(), nullptr);
    EXPECT_EQ(light.shownImageName(), "Yellow");
    EXPECT_EQ(light.status(), Status::unknown);
    // 1300 ms outlasts a whole 1000 ms rotation, so a next rotation chained to a stopped one would
    // have appeared by now.
    pollUntil([] { return false; }, std::chrono::milliseconds(1300));
    EXPECT_EQ(light.anim(), nullptr) << "a stopped turn starts no next one";
    EXPECT_EQ(light.rotation(), 0.0);
    light.startAnimation();
    EXPECT_NE(light.anim(), nullptr);
    // Leaving unknown also drops a rotation that was started by hand.
    light.setStatus(Status::down);
    EXPECT_EQ(light.anim(), nullptr);
}

} // namespace
