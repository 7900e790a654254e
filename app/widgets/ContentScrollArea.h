// The area a window's whole content lies in, so that no part is ever drawn
// over another when the window has less room than the content needs.
//
// Until the user works in the window (see userWorkedIn), the area asks for
// as much room as its content's least size, so a window that opens takes in
// the content it loads; from then on the window's size is the user's, and
// content that asks for more room (a message line that appears) makes the
// area scroll instead of squeezing the parts over each other.
//
// Main thread only.
#pragma once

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

private:
    // The content's least size when the user last had not worked in the
    // window yet.
    mutable QSize least_;
};

} // namespace Tarvelo
