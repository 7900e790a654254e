// A status light: red when a remote resource is down, green when it is up,
// and yellow, turning once a second, while its state is not known yet.
//
// Every assignment of a status applies it at once (also the one held):
// unknown starts a turn (replacing a running one), down and up stop every
// turn and set the picture upright. A turn that runs to its end starts the
// next while the status is still unknown. The picture is empty until the
// first status is assigned.
//
// Main thread only.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace Tarvelo {

class ProgressingStatusIndicator : public QWidget {
    Q_OBJECT
public:
    enum class Status { down, unknown, up };

    explicit ProgressingStatusIndicator(QWidget* parent = nullptr);

    Status status() const { return status_; }
    void setStatus(Status status);

    // The image name of a status: "Red", "Yellow" or "Green".
    static QString imageName(Status status);
    // The name of the picture shown; "" before the first status.
    const QString& shownImageName() const { return shownImage_; }

    // Starts one turn (2 pi down to 0 over one second, linear).
    void startAnimation();
    // Stops every turn and sets the picture upright; the picture stays.
    void stopAnimation();

    // The running turn; nullptr while the light does not turn.
    QVariantAnimation* anim() const { return anim_; }
    // The picture's rotation in radians (0: upright).
    double rotation() const { return rotation_; }

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void turnEnded(QVariantAnimation* turn, bool finished);

    QPointer<QVariantAnimation> anim_;
    Status status_ = Status::down;
    QString shownImage_;
    double rotation_ = 0.0;
};

} // namespace Tarvelo
