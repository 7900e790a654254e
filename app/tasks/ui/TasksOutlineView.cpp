/*
 * Implements the outline's spinner, the delegate that draws it and the tree view that animates it
 * and pages in lines. An OutlineSpinner registers with its outline while it animates; the view
 * keeps the animating ones in a set and runs an 80 ms timer while the set is not empty, repainting
 * column 0. There the delegate asks the model for spinnerRole and draws a frame chosen from the
 * clock. Scrolling calls fetchMoreOnScreen, which walks the visible rows and calls the model's
 * hasMoreLines and showMoreLines by name through Qt's meta-object system.
 */
#include "tasks/ui/TasksOutlineView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPainter>

#include <chrono>
#include <cmath>

namespace Tarvelo {

// --- OutlineSpinner ---

OutlineSpinner::~OutlineSpinner() {
    // A spinner destroyed while animating leaves the view's set, so the set does not keep its
    // pointer; a destroyed outline makes the QPointer null and nothing is called.
    if (outline_ && animating_)
        outline_->spinnerStopped(this);
}

void OutlineSpinner::startAnimation() {
    // Repeated starts and stops are ignored, so each spinner is registered and unregistered once.
    if (animating_)
        return;
    animating_ = true;
    if (outline_)
        outline_->spinnerStarted(this);
}

void OutlineSpinner::stopAnimation() {
    if (!animating_)
        return;
    animating_ = false;
    if (outline_)
        outline_->spinnerStopped(this);
}

void OutlineSpinner::removeFromSuperview() {
    // Only forgets its cell and repaints; animation and the view's set are unchanged.
    column_ = -1;
    row_ = -1;
    if (outline_)
        outline_->viewport()->update();
}

// --- ProgressTextFieldCell ---

void ProgressTextFieldCell::adjustWithProgressIndicator(OutlineSpinner& indicator, TasksOutlineView* outline,
                                                        int column, int row) {
    if (outline == nullptr)
        return;
    // Only records the cell; drawing happens in the delegate's paint.
    indicator.place(column, row);
}

void ProgressTextFieldCell::paintSpinner(QPainter* painter, const QRect& rect, const QColor& colour) {
    constexpr int spokes = 12;
    // At most 16 px; a cell smaller than 6 px gets no spinner.
    const int size = std::min({rect.width(), rect.height(), 16});
    if (size < 6)
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The lit spoke advances every 80 ms, matching the view's timer, through 12 steps: 1000 ms
    // gives 12 % 12, step 0.
    const int step = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() / 80 % spokes);
    // Placed 4 px in from the cell's left edge and centred vertically.
    const QPointF centre(rect.left() + 4 + size / 2.0, rect.center().y() + 0.5);
    const double outer = size / 2.0 - 0.5;
    const double inner = outer * 0.45;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step has age 0 and full opacity; each older spoke loses a
        // twelfth, never below 0.15: age 6 gives 0.5.
        const int age = (step - i + spokes) % spokes;
        QColor spoke = colour;
        spoke.setAlphaF(std::max(0.15, 1.0 - age / static_cast<double>(spokes)));
        QPen pen(spoke, std::max(1.5, size / 9.0), Qt::SolidLine, Qt::RoundCap);
        painter->setPen(pen);
        const double angle = 2.0 * M_PI * i / spokes;
        // Angle 0 points up and spokes go clockwise as i grows, since screen y grows downward.
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter->drawLine(centre + direction * inner, centre + direction * outer);
    }
    painter->restore();
}

void ProgressTextFieldCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const QVariant spinner = index.data(spinnerRole);
    if (!spinner.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell without text, then the spinner over it.
    QStyleOptionViewItem blank = option;
    initStyleOption(&blank, index);
    blank.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &blank, painter, widget);
    // The spoke colour follows the selection so the spinner stays visible on a highlighted row.
    const bool selected = option.state & QStyle::State_Selected;
    paintSpinner(painter, option.rect,
                 option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
}

// --- TasksOutlineView ---

TasksOutlineView::TasksOutlineView(QWidget* parent) : QTreeView(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setUniformRowHeights(true);
    // The delegate is parented to the view and goes with it.
    setItemDelegateForColumn(0, new ProgressTextFieldCell(this));
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setExpandsOnDoubleClick(true);
    spinTimer_.setInterval(80);
    connect(&spinTimer_, &QTimer::timeout, this, [this] {
        // Only the first column of the visible rows is drawn again.
        const int left = header()->sectionViewportPosition(0);
        // The repaint spans the viewport's whole height, so rows without a spinner are drawn again
        // too.
        viewport()->update(QRect(left, 0, header()->sectionSize(0), viewport()->height()));
    });
}

qint64 TasksOutlineView::layoutNow() {
    QElapsedTimer timer;
    timer.start();
    // Runs any pending item layout now so the timer measures it.
    executeDelayedItemsLayout();
    return timer.elapsed();
}

void TasksOutlineView::spinnerStarted(OutlineSpinner* spinner) {
    spinners_.insert(spinner);
    if (!spinTimer_.isActive())
        spinTimer_.start();
}

void TasksOutlineView::spinnerStopped(OutlineSpinner* spinner) {
    spinners_.erase(spinner);
    // The timer stops with the last spinner; the repaint clears its final frame.
    if (spinners_.empty())
        spinTimer_.stop();
    viewport()->update();
}

QMenu* TasksOutlineView::menuForPosition(const QPoint& position) {
    const QModelIndex clicked = indexAt(position);
    if (!clicked.isValid())
        return nullptr;  // below the last row
    if (menuDelegate_ == nullptr)
        return nullptr;
    QItemSelectionModel* selection = selectionModel();
    if (selection == nullptr)
        return nullptr;
    const QModelIndex row = clicked.sibling(clicked.row(), 0);
    // An unselected row is selected alone and made current before its menu is asked for.
    if (!selection->isRowSelected(row.row(), row.parent())) {
        selection->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return menuDelegate_->menuForItem(this, row);
    }
    // A row inside a selection of one still gets its menu.
    if (selection->selectedRows(0).size() <= 1)
        return menuDelegate_->menuForItem(this, row);
    return nullptr;
}

void TasksOutlineView::fetchMoreOnScreen() {
    QAbstractItemModel* source = model();
    if (source == nullptr)
        return;
    QModelIndex index = indexAt(QPoint(1, 1));
    const int bottom = viewport()->height();
    // At most 500 rows are checked per call, which bounds the work on a tall viewport.
    for (int steps = 0; index.isValid() && steps < 500; ++steps) {
        const QModelIndex parent = index.parent();
        // Only a line that is its run's last shown child can trigger a fetch.
        if (parent.isValid() && index.row() == source->rowCount(parent) - 1) {
            bool more = false;
            QMetaObject::invokeMethod(source, "hasMoreLines", Qt::DirectConnection, Q_RETURN_ARG(bool, more),
                                      Q_ARG(QModelIndex, parent));
            if (more) {
                QMetaObject::invokeMethod(source, "showMoreLines", Qt::DirectConnection, Q_ARG(QModelIndex, parent));
                // At most one run grows per call; later scrolling reaches the others.
                break;
            }
        }
        if (visualRect(index).bottom() >= bottom)
            break;
        index = indexBelow(index);
    }
}

void TasksOutlineView::verticalScrollbarValueChanged(int value) {
    QTreeView::verticalScrollbarValueChanged(value);
    // Runs after the base class has scrolled, so the visible rows are the new ones.
    fetchMoreOnScreen();
}

void TasksOutlineView::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = menuForPosition(event->pos()))
        menu->exec(event->globalPos());
}

} // namespace Tarvelo
