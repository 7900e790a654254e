// The area a window's whole content lies in, so that no part is ever drawn
// over another when the window has less room than the content needs.
//
// Until the user works in the window (see userWorkedIn), the area asks for
// as much room as its content's least size, so a window that opens takes in
// the content it loads; from then on the window's size is the user's, and
// content that asks for more room (a message line that appears) makes the
// area scroll instead of squeezing the parts over each other. Its least size
// never exceeds what the screen leaves for it (the free area less the
// window's frame, bars and other parts): on a small screen the window still
// fits whole, and the content scrolls.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QSize>

namespace Tarvelo {

class ContentScrollArea : public QScrollArea {
public:
    // Holds `content` (resized with the area, never below its least size).
    explicit ContentScrollArea(QWidget* content, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The room the window's other parts take around this area: what they
    // take once shown, their least sizes before (its bars, layout margins
    // and the parts stacked beside it).
    QSize roomAround() const;
    // Asks the window's layout again when the least size to answer changed.
    void roomMayHaveChanged();

    // The content's least size when the user last had not worked in the
    // window yet.
    mutable QSize least_;
    // The least size last answered.
    mutable QSize answered_;
    // The window watched for its resizes.
    QPointer<QWidget> window_;
};

} // namespace Tarvelo
