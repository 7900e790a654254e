// A small spinning busy indicator, hidden until started; the spinner of the
// panes that adopt ProgressIndicating. Main thread only.
#pragma once

#include "widgets/ProgressIndicating.h"

#include <QTimer>
#include <QWidget>

namespace Tarvelo {

class BusySpinner : public QWidget, public ProgressIndicator {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }

    void showAndAnimate() override;
    void hideAndStop() override;

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

} // namespace Tarvelo
