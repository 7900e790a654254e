// A word-wrapped label whose lines all keep their room.
#pragma once

#include <QLabel>

namespace Tarvelo {

// A layout gives a word-wrapped QLabel its height from its width, and a box
// layout holding one then fixes every item of it at its preferred height:
// when room runs short, the items below are squeezed under their minimum
// and drawn over each other (a version that could not be read, said under
// the dependency list, pushed the deployments' tiles under their buttons).
// This label answers a minimum height of all its lines at its present width
// instead, so the window grows to hold them, or keeps its parts apart.
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappedLabel(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return false; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int linesHeight() const;
    int lastWidth_ = -1;
};

} // namespace Tarvelo
