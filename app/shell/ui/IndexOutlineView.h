// The outline view of the index: its right-click menus and its drags.
//
// A right-click below the last row shows no menu. On a row that is not
// selected, that row becomes the only selection and its own menu shows; on
// a selected row the row's own menu shows when it is the only selected row,
// the menu of several rows otherwise (menuForItems). Row menus come from the
// delegate (IndexListViewController).
//
// Return (or Enter) on the outline asks to open the selected rows, as a
// double click opens one (openRequested); a row being renamed keeps Return
// for ending the rename.
//
// A drag offers the selected rows (never the sections) with the link, copy
// and move operations; while it runs the delegate knows its items
// (draggedItems), so a drop onto this outline is a move.
//
// Main thread only.
#pragma once

#include "shell/ui/StoreIncludes.h"

#include "store/Entities.h"
#include "tasks/ui/TasksOutlineView.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <vector>

namespace Tarvelo {

// A menu entry that runs a closure when chosen.
class ClosureMenuItem : public QAction {
    Q_OBJECT
public:
    ClosureMenuItem(const QString& title, std::function<void()> closure, QObject* parent = nullptr);
    // Calls the closure (nothing for an empty one).
    void run();

private:
    std::function<void()> closure_;
};

// What the index outline asks of its delegate: the menu of one row (a new
// menu the caller owns, or null; MenuOutlineViewDelegate) and the commands
// of the several-rows menu and of drags.
class IndexOutlineDelegate : public MenuOutlineViewDelegate {
public:
    // Groups the items / deletes the items (the several-rows menu's commands).
    virtual void groupWithOutlineItems(const std::vector<ModelItem*>& items) = 0;
    virtual void deleteWithOutlineItems(const std::vector<ModelItem*>& items) = 0;
    // What the menus' "Delete" does: asks first, naming what goes, then
    // deletes (by default it deletes at once).
    virtual void deleteAskingFirst(const std::vector<ModelItem*>& items) { deleteWithOutlineItems(items); }
    // A drag of these items begins / the drag has ended.
    virtual void draggingBegan(const std::vector<ModelItem*>& items) = 0;
    virtual void draggingEnded() = 0;
};

// The rows' delegate: rows are tall enough for their font and icon.
class OutlineRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class IndexOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit IndexOutlineView(QWidget* parent = nullptr);

    void setMenuDelegate(IndexOutlineDelegate* delegate) { delegate_ = delegate; }
    IndexOutlineDelegate* menuDelegate() const { return delegate_; }

    // The menu for a right-click at a point of the viewport (the selection
    // rules above); null for no menu. The caller owns the menu.
    QMenu* menuForPoint(const QPoint& viewportPoint);

    // The menu of several selected items: none when a section is among
    // them; "Group" when the items, groups opened up, are not a mix of
    // projects and deployments; always "Delete".
    static QMenu* menuForItems(IndexOutlineDelegate* delegate, const std::vector<ModelItem*>& items);

    // The items of the selected rows in ascending row order.
    std::vector<ModelItem*> selectedItems() const;

    // The last menu shown by a right-click (tests look at it); null before.
    QMenu* lastMenu() const { return lastMenu_; }

signals:
    // Return was pressed on the outline (not in a rename).
    void openRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    ModelItem* itemAt(const QModelIndex& index) const;

    IndexOutlineDelegate* delegate_ = nullptr;
    QPointer<QMenu> lastMenu_;
};

} // namespace Tarvelo
