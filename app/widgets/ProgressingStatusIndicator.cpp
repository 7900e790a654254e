/*
 * Draws the status light. setStatus picks the picture name and starts or stops a turn. Each turn
 * is a QVariantAnimation whose value becomes the rotation, and paintEvent draws the picture turned
 * by that rotation. Only the animation held in anim_ may change the rotation or start the next
 * turn; an identity check makes every other one ignored.
 */
#include "widgets/ProgressingStatusIndicator.h"

#include "resources/TarveloResources.h"

#include <QPainter>

#include <cmath>

namespace Tarvelo {

namespace {
constexpr double kFullTurn = 6.283185307179586;
constexpr int kTurnMilliseconds = 1000;
}

ProgressingStatusIndicator::ProgressingStatusIndicator(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString ProgressingStatusIndicator::imageName(Status status) {
    switch (status) {
    case Status::down:
        return QStringLiteral("Red");
    case Status::unknown:
        return QStringLiteral("Yellow");
    case Status::up:
        return QStringLiteral("Green");
    }
    // Not reached for the three named statuses. An empty name makes paintEvent draw nothing.
    return {};
}

void ProgressingStatusIndicator::setStatus(Status status) {
    status_ = status;
    shownImage_ = imageName(status);
    if (status == Status::unknown)
        startAnimation();
    else
        stopAnimation();
    update();
}

void ProgressingStatusIndicator::startAnimation() {
    // A new turn replaces the running one; the replaced turn ends unfinished
    // and starts nothing.
    if (anim_) {
        QVariantAnimation* old = anim_;
        // anim_ is cleared before stop. Any signal the old turn still sends then fails the
        // identity checks in its handlers, so it neither moves the picture nor starts a turn.
        anim_ = nullptr;
        old->stop();
        old->deleteLater();
    }
    auto* turn = new QVariantAnimation(this);
    // The value falls linearly from 2 pi to 0. Half a second in, it is pi, which is half a turn.
    turn->setStartValue(kFullTurn);
    turn->setEndValue(0.0);
    turn->setDuration(kTurnMilliseconds);
    turn->setEasingCurve(QEasingCurve::Linear);
    connect(turn, &QVariantAnimation::valueChanged, this, [this, turn](const QVariant& value) {
        if (turn != anim_)
            return;
        rotation_ = value.toDouble();
        update();
    });
    connect(turn, &QAbstractAnimation::finished, this, [this, turn] { turnEnded(turn, true); });
    anim_ = turn;
    turn->start();
}

void ProgressingStatusIndicator::stopAnimation() {
    if (anim_) {
        QVariantAnimation* old = anim_;
        anim_ = nullptr;
        old->stop();
        old->deleteLater();
    }
    rotation_ = 0.0;
    update();
}

void ProgressingStatusIndicator::turnEnded(QVariantAnimation* turn, bool finished) {
    if (turn != anim_)
        return;  // replaced or stopped: nothing follows
    anim_ = nullptr;
    turn->deleteLater();
    rotation_ = 0.0;
    // A turn that reached its end is released first. If the status is still unknown, the next turn
    // starts at once, so the light keeps turning once a second.
    if (finished && status_ == Status::unknown)
        startAnimation();
    else
        update();
}

void ProgressingStatusIndicator::paintEvent(QPaintEvent*) {
    if (shownImage_.isEmpty())
        return;
    // The picture is a square of the widget's shorter side, fetched at the screen's pixel ratio. A
    // 20x30 widget draws it 20 points wide, centred.
    const int side = std::min(width(), height());
    QPixmap picture = TarveloResources::pixmap(shownImage_, side, devicePixelRatioF());
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    // Turn about the centre, so the picture does not move while it turns.
    painter.translate(width() / 2.0, height() / 2.0);
    // The value runs from 2 pi down to 0: a clockwise turn on screen.
    painter.rotate(-rotation_ * 180.0 / M_PI);
    painter.drawPixmap(QPointF(-side / 2.0, -side / 2.0), picture);
}

} // namespace Tarvelo
