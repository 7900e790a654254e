// The outline of the tasks window: runs at the top level, their lines below,
// several rows selectable; its first column draws the spinner of a running
// run (ProgressTextFieldCell).
//
// Main thread only.
#pragma once

#include "tasks/TaskFeedbackDataSource.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <memory>
#include <set>

class QMenu;

namespace Tarvelo {

class TasksOutlineView;

// A delegate of an outline that can offer a context menu for an item.
class MenuOutlineViewDelegate {
public:
    virtual ~MenuOutlineViewDelegate() = default;
    // The menu for the clicked row's item, or null for none.
    virtual QMenu* menuForItem(QTreeView* outline, const QModelIndex& item) = 0;
};

// A spinner drawn by the outline's first column over a running run's cell.
class OutlineSpinner : public TaskProgressIndicator {
public:
    explicit OutlineSpinner(TasksOutlineView* outline) : outline_(outline) {}
    ~OutlineSpinner() override;

    void startAnimation() override;
    void stopAnimation() override;
    bool isAnimating() const override { return animating_; }
    void removeFromSuperview() override;

    // Where adjustWithProgressIndicator put it; -1 when it is off the outline.
    int column() const { return column_; }
    int row() const { return row_; }
    void place(int column, int row) {
        column_ = column;
        row_ = row;
    }

private:
    QPointer<TasksOutlineView> outline_;
    bool animating_ = false;
    int column_ = -1;
    int row_ = -1;
};

// The cell of the first column: the result word, or a small spinning
// indicator while the run runs.
class ProgressTextFieldCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The model role that carries the run's spinner (an OutlineSpinner*, as
    // a pointer-sized integer), present only while the spinner animates.
    static constexpr int spinnerRole = Qt::UserRole + 1;

    explicit ProgressTextFieldCell(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    // Puts the spinner over the outline's cell at that column and row.
    static void adjustWithProgressIndicator(OutlineSpinner& indicator, TasksOutlineView* outline, int column,
                                            int row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Draws one frame of the spinner centred in the rectangle.
    static void paintSpinner(QPainter* painter, const QRect& rect, const QColor& colour);
};

class TasksOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit TasksOutlineView(QWidget* parent = nullptr);

    void setMenuDelegate(MenuOutlineViewDelegate* delegate) { menuDelegate_ = delegate; }
    MenuOutlineViewDelegate* menuDelegate() const { return menuDelegate_; }

    // Lays the rows out now instead of at the next turn; answers how long it
    // took in milliseconds.
    qint64 layoutNow();

    // The spinners that animate; the outline redraws their column while
    // there is one.
    void spinnerStarted(OutlineSpinner* spinner);
    void spinnerStopped(OutlineSpinner* spinner);
    std::size_t animatingSpinnerCount() const { return spinners_.size(); }

    // The context menu of the clicked row, following the selection rules:
    // an unselected row is selected alone first; inside a selection of
    // several rows there is no menu. Answers the menu shown (null for none).
    QMenu* menuForPosition(const QPoint& position);

    // Shows more lines of every run whose last shown line is on screen.
    void fetchMoreOnScreen();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void verticalScrollbarValueChanged(int value) override;

private:
    MenuOutlineViewDelegate* menuDelegate_ = nullptr;
    std::set<OutlineSpinner*> spinners_;
    QTimer spinTimer_;
};

} // namespace Tarvelo
