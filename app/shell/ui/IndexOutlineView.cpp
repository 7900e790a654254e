/*
 * Implements the widget side of the index outline: row height, Return to open, right-click menus
 * and drags. The view reads items only through IndexOutlineModel::itemForIndex, so under any other
 * model every row has no item, and no menu or dragged item results. The delegate supplies the menu
 * for one row; menuForItems builds the menu for several, and each of its commands holds its items
 * until it runs. A drag tells the delegate its items before QDrag::exec and tells it the drag
 * ended after exec returns, so a drop handled during exec can ask which items were dragged.
 */
#include "shell/ui/IndexOutlineView.h"

#include "shell/ui/IndexOutlineModel.h"
#include "widgets/Extensions.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>

#include <algorithm>

namespace Tarvelo {

// Worked example: with text heights of 15 (plain) and 16 (bold) and the 18-pixel icons the outline
// sets, a row is max(16, 18) + 6 = 24 pixels high, or the style's own height if that is larger.
// Measuring bold for every row gives all rows one height, which setUniformRowHeights relies on.
QSize OutlineRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Every row holds a bold line of the platform font (descenders
    // included) and a whole icon, whichever row the view measures.
    QFont bold = option.font;
    bold.setBold(true);
    const int text = std::max(QFontMetrics(option.font).height(), QFontMetrics(bold).height());
    const auto* view = qobject_cast<const QAbstractItemView*>(parent());
    // A delegate that is not parented to a view measures against a 16-pixel icon.
    const int icon = view ? view->iconSize().height() : 16;
    size.setHeight(std::max(size.height(), std::max(text, icon) + 6));
    return size;
}

ClosureMenuItem::ClosureMenuItem(const QString& title, std::function<void()> closure, QObject* parent)
    : QAction(title, parent), closure_(std::move(closure)) {
    setEnabled(true);
    // Connecting triggered to run makes the closure run each time the entry is chosen.
    connect(this, &QAction::triggered, this, &ClosureMenuItem::run);
}

void ClosureMenuItem::run() {
    if (closure_)
        closure_();
}

IndexOutlineView::IndexOutlineView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Link is the default drop action, and dragMoveEvent and dropEvent also choose link whenever
    // the source allows it.
    setDefaultDropAction(Qt::LinkAction);
    // A rename starts with the platform's edit key or with a click on a row that is already
    // selected; a double click neither renames nor expands (see setExpandsOnDoubleClick below).
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // All rows share one height, so the view need not measure each row; OutlineRowDelegate makes
    // that height fit every kind of row.
    setUniformRowHeights(true);
    setAnimated(false);
    setIconSize(QSize(18, 18));
    // Names that differ only at their end ("New Amazon Web Services: EC2",
    // "… CloudFormation") stay apart in a narrow sidebar.
    setTextElideMode(Qt::ElideMiddle);
    setItemDelegate(new OutlineRowDelegate(this));
    setExpandsOnDoubleClick(false);
}

void IndexOutlineView::keyPressEvent(QKeyEvent* event) {
    const bool opens = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isPlainKey(event);
    // While a row is renamed its editor has the keyboard: Return ends the
    // rename there and reaches the outline only afterwards, passed on.
    if (opens && state() != EditingState && hasFocus()) {
        event->accept();
        // An auto-repeated Return is still accepted but opens nothing, so holding the key down
        // opens only once.
        if (!event->isAutoRepeat())
            emit openRequested();
        return;
    }
    QTreeView::keyPressEvent(event);
}

ModelItem* IndexOutlineView::itemAt(const QModelIndex& index) const {
    auto* outline = qobject_cast<IndexOutlineModel*>(model());
    return outline ? outline->itemForIndex(index) : nullptr;
}

std::vector<ModelItem*> IndexOutlineView::selectedItems() const {
    QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    std::vector<std::pair<int, ModelItem*>> ordered;
    for (const QModelIndex& index : rows) {
        if (ModelItem* item = itemAt(index))
            ordered.emplace_back(visualRect(index).top(), item);
    }
    // Rows are ordered by their top edge on screen, not by the order they were selected in;
    // stable_sort keeps the selection order for rows with equal tops.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ModelItem*> items;
    for (const auto& entry : ordered)
        items.push_back(entry.second);
    return items;
}

namespace {

// Counts projects and deployments, looking through groups to any depth; other kinds add nothing.
// Example: a group holding two projects plus a group holding one deployment gives projects 2 and
// deployments 1.
void flatten(ModelItem* item, int& projects, int& deployments) {
    if (objectAs<ProjectItem>(item)) {
        ++projects;
    } else if (objectAs<DeploymentItem>(item)) {
        ++deployments;
    } else if (auto* group = objectAs<GroupItem>(item)) {
        for (ModelItem* child : group->modelItems())
            flatten(child, projects, deployments);
    }
}

} // namespace

QMenu* IndexOutlineView::menuForItems(IndexOutlineDelegate* delegate, const std::vector<ModelItem*>& items) {
    if (delegate == nullptr || items.empty())
        return nullptr;
    int projects = 0, deployments = 0;
    for (ModelItem* item : items) {
        // A single section among the items means no menu at all, even when earlier items were
        // already counted.
        if (objectAs<SectionItem>(item))
            return nullptr;
        flatten(item, projects, deployments);
    }
    // The commands hold the items, so a store change while the menu is open
    // leaves no dangling pointer; items deleted meanwhile are left out.
    std::vector<std::shared_ptr<ManagedObject>> held;
    for (ModelItem* item : items)
        held.push_back(item->retained());
    // The lambda copies held, so each command owns a share of every item for as long as the
    // command lives.
    auto stillThere = [held] {
        std::vector<ModelItem*> alive;
        for (const std::shared_ptr<ManagedObject>& object : held) {
            if (!object->isDeleted())
                alive.push_back(static_cast<ModelItem*>(object.get()));
        }
        return alive;
    };
    auto* menu = new QMenu();
    // Example: two projects, or a group of projects plus a lone project, count 0 deployments and
    // get Group; one project with one deployment gets only Delete.
    if (projects == 0 || deployments == 0)
        menu->addAction(new ClosureMenuItem(QStringLiteral("Group"),
                                            [delegate, stillThere] {
                                                if (std::vector<ModelItem*> alive = stillThere(); !alive.empty())
                                                    delegate->groupWithOutlineItems(alive);
                                            },
                                            menu));
    menu->addAction(new ClosureMenuItem(QStringLiteral("Delete"),
                                        [delegate, stillThere] {
                                            if (std::vector<ModelItem*> alive = stillThere(); !alive.empty())
                                                delegate->deleteAskingFirst(alive);
                                        },
                                        menu));
    // The actions are children of the menu and are deleted with it.
    return menu;
}

QMenu* IndexOutlineView::menuForPoint(const QPoint& viewportPoint) {
    QModelIndex clicked = indexAt(viewportPoint);
    ModelItem* item = itemAt(clicked);
    if (item == nullptr || delegate_ == nullptr)
        return nullptr;
    QItemSelectionModel* selection = selectionModel();
    // A right-click outside the selection replaces it with the clicked row; NoUpdate then moves
    // the current index without changing that new selection.
    if (!selection->isRowSelected(clicked.row(), clicked.parent())) {
        selection->select(clicked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->setCurrentIndex(clicked, QItemSelectionModel::NoUpdate);
        return delegate_->menuForItem(this, clicked);
    }
    std::vector<ModelItem*> items = selectedItems();
    // items can be empty when the selected rows carry no items; the single-row menu is used then
    // as well.
    if (items.size() <= 1)
        return delegate_->menuForItem(this, clicked);
    return menuForItems(delegate_, items);
}

void IndexOutlineView::contextMenuEvent(QContextMenuEvent* event) {
    // Event positions are in the view's coordinates, but indexAt expects viewport coordinates,
    // which are offset by the frame.
    QMenu* menu = menuForPoint(viewport()->mapFrom(this, event->pos()));
    if (menu == nullptr)
        return;
    // Only one right-click menu is kept: an earlier one is deleted later, and lastMenu_ becomes
    // null by itself once its menu is gone, which WA_DeleteOnClose brings about when the menu
    // closes.
    if (lastMenu_)
        lastMenu_->deleteLater();
    lastMenu_ = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void IndexOutlineView::startDrag(Qt::DropActions supportedActions) {
    std::vector<ModelItem*> items;
    QModelIndexList indexes;
    // The model gets the rows in selection order and the delegate gets the items in row order;
    // sections are left out of both.
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        ModelItem* item = itemAt(index);
        if (item == nullptr || objectAs<SectionItem>(item))
            continue;
        indexes.append(index);
    }
    for (ModelItem* item : selectedItems()) {
        if (!objectAs<SectionItem>(item))
            items.push_back(item);
    }
    QMimeData* data = model()->mimeData(indexes);
    // No drag starts when the model offers no data for these rows.
    if (data == nullptr)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // exec blocks until the drop is done, so drop handling inside it can still ask the delegate
    // for these items; draggingEnded follows whatever the drop's outcome.
    if (delegate_)
        delegate_->draggingBegan(items);
    // Link is added to the allowed actions and made the default, so a plain drag links.
    drag->exec(supportedActions | Qt::LinkAction, Qt::LinkAction);
    if (delegate_)
        delegate_->draggingEnded();
}

void IndexOutlineView::dragMoveEvent(QDragMoveEvent* event) {
    QTreeView::dragMoveEvent(event);
    // Once the base class accepts a position, link replaces whatever action it chose, whenever the
    // source allows link.
    if (event->isAccepted() && (event->possibleActions() & Qt::LinkAction))
        event->setDropAction(Qt::LinkAction);
}

void IndexOutlineView::dropEvent(QDropEvent* event) {
    // Set before the base class passes the drop to the model, so the model sees link as the
    // action.
    if (event->possibleActions() & Qt::LinkAction)
        event->setDropAction(Qt::LinkAction);
    QTreeView::dropEvent(event);
}

} // namespace Tarvelo
