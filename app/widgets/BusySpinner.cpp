/*
 * Draws a busy spinner of twelve spokes driven by a repeating timer. Each timeout advances step_
 * around the twelve spokes and asks for a repaint, and paintEvent shades every spoke by how far it
 * lags behind that step. showAndAnimate and hideAndStop pair the widget's visibility with the
 * timer, so a hidden spinner does not keep ticking.
 */
#include "widgets/BusySpinner.h"

#include <QPainter>

#include <cmath>

namespace Tarvelo {

namespace {
constexpr int kSpokes = 12;
}

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    // At 80 ms per step, the twelve steps make one full turn in about 0.96 s.
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
    hide();
}

void BusySpinner::startAnimation() {
    // QTimer::start restarts a running timer, so this guard keeps repeated calls from delaying the
    // next step.
    if (!timer_.isActive())
        timer_.start();
}

void BusySpinner::stopAnimation() {
    timer_.stop();
}

void BusySpinner::showAndAnimate() {
    show();
    startAnimation();
}

void BusySpinner::hideAndStop() {
    hide();
    stopAnimation();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QColor colour = palette().color(QPalette::WindowText);
    // The pen is a tenth of the shorter side, but at least 1.5; at the 16 px hint that gives 1.6.
    QPen pen(colour, std::max(1.5, side / 10.0), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is darkest; the others fade behind it.
        int age = (step_ - i + kSpokes) % kSpokes;
        // For example, age 0 gives alpha 1.0 and age 11 gives 1 - 0.8 * 11 / 12, about 0.27, so no
        // spoke fades out completely.
        colour.setAlphaF(1.0 - 0.8 * age / double(kSpokes));
        pen.setColor(colour);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / kSpokes);
        // Each spoke runs from 22% to 44% of the shorter side out from the centre; at 16 px that
        // is 3.52 to 7.04 px.
        painter.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.44));
        painter.restore();
    }
}

} // namespace Tarvelo
