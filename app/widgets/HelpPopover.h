// A transient help view beside the button that opened it: a frame holding
// one content widget (a label of advice, say). It is a pop-up, so it holds
// the pointer and the keyboard while it is open, and it gives them back on
// every way out a user tries: Escape, a click anywhere outside it (in this
// application's windows or another program's), and the window it belongs to
// closing. It deletes itself when closed.
//
// The popover itself handles Escape and the presses outside it, never its
// content: a label takes mouse and key presses for its text, and a label
// made a pop-up of its own stays open for good, with the whole desktop's
// input grabbed.
#pragma once

#include <QFrame>
#include <QPointer>

class QKeyEvent;
class QMouseEvent;

namespace Tarvelo {

// Shows a pop-up at the right edge of the anchor, moved back onto the
// anchor's screen where it would stand past an edge.
void showBeside(QWidget* popup, QWidget* anchor);

class HelpPopover : public QFrame {
    Q_OBJECT
public:
    // Shows the content (taken over) at the right edge of the anchor, kept on
    // the anchor's screen.
    static HelpPopover* show(QWidget* anchor, QWidget* content);

    QWidget* content() const { return content_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HelpPopover(QWidget* anchor, QWidget* content);
    QPointer<QWidget> content_;
};

} // namespace Tarvelo
