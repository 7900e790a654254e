/*
 * Presents the stored root, its sections and their nested groups, projects and deployments as a
 * lazily built one-column Qt tree model. Each shown item gets a Node that holds its row, parent
 * and children, and nodes_ maps items to their nodes so an item can be found without a walk. A
 * group's children are read (through the search filter) only when the view first asks for them,
 * and reload() drops every node so the next query rebuilds from the store. Renames and drops are
 * passed to handler callbacks (renameHandler_, dropHandler_); the model itself changes no stored
 * item.
 */
#include "shell/ui/IndexOutlineModel.h"

#include "TarveloLib/Dir.h"
#include "resources/TarveloResources.h"

#include <QApplication>
#include <QBrush>
#include <QFont>
#include <QMimeData>
#include <QPalette>
#include <QStyle>
#include <QUrl>

namespace Tarvelo {

// A section is also a group, so a group check here also matches sections; mimeData skips sections
// before it calls this.
QString IndexOutlineModel::dragTypeOf(const ModelItem* item) {
    if (objectAs<ProjectItem>(item))
        return QString::fromLatin1(projectDragType);
    if (objectAs<DeploymentItem>(item))
        return QString::fromLatin1(deploymentDragType);
    if (objectAs<GroupItem>(item))
        return QString::fromLatin1(groupDragType);
    return QString();
}

IndexOutlineModel::IndexOutlineModel(QObject* parent) : QAbstractItemModel(parent) {}

IndexOutlineModel::~IndexOutlineModel() = default;

// Only stores the root and does not reset the model; nodes already built keep their rows until
// reload().
void IndexOutlineModel::setRoot(RootItem* root) {
    root_ = root;
}

// Like setRoot, this only stores the words; rows already built stay as they are until reload()
// clears them.
void IndexOutlineModel::setFilter(FilterWords words) {
    filter_ = std::move(words);
}

void IndexOutlineModel::ensureBuilt(Node* node) const {
    if (node->built)
        return;
    // Marked built before the early returns, so a deleted root or a group the filter hides is not
    // read again until reload().
    node->built = true;
    std::vector<ModelItem*> shown;
    if (node == &top_) {
        // The top level (the sections) is never filtered.
        if (root_ == nullptr || root_->isDeleted())
            return;
        shown = root_->modelItems();
    } else if (auto* group = objectAs<GroupItem>(node->item)) {
        // No value means nothing in the group is shown, and the node keeps no children.
        std::optional<std::vector<ModelItem*>> filtered = filteredModelItems(*group, filter_);
        if (!filtered)
            return;
        shown = std::move(*filtered);
    } else {
        return;
    }
    node->children.reserve(shown.size());
    for (ModelItem* item : shown) {
        auto child = std::make_unique<Node>();
        child->item = item;
        child->parent = node;
        // The row is the position among the shown children, not the stored index;
        // modelIndexForDropRow converts between the two.
        child->row = static_cast<int>(node->children.size());
        nodes_.insert(item, child.get());
        node->children.push_back(std::move(child));
    }
}

IndexOutlineModel::Node* IndexOutlineModel::nodeFor(const ModelItem* item) const {
    if (item == nullptr)
        return nullptr;
    if (Node* node = nodes_.value(item, nullptr))
        return node;
    // Collects the ancestors below the root, nearest first; for an item in a top group of a
    // section the chain is [group, section].
    std::vector<const ModelItem*> chain;
    for (const ModelItem* current = item->group(); current != nullptr && current != root_; current = current->group())
        chain.push_back(current);
    ensureBuilt(&top_);
    // Builds from the top down, because a node's children exist only once its parent is built. An
    // ancestor that the filter hides has no node, so the item gets none either.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Node* node = nodes_.value(*it, nullptr);
        if (node == nullptr)
            return nullptr;
        ensureBuilt(node);
    }
    return nodes_.value(item, nullptr);
}

void IndexOutlineModel::reload() {
    // Drops every Node, so indexes and internal pointers handed out earlier must not be used after
    // the reset.
    beginResetModel();
    top_.children.clear();
    top_.built = false;
    nodes_.clear();
    endResetModel();
}

IndexOutlineModel::Node* IndexOutlineModel::nodeOf(const QModelIndex& index) const {
    // The invalid index stands for the hidden top node. The const_cast is needed because lazy
    // building fills nodes from const query methods.
    if (!index.isValid())
        return const_cast<Node*>(&top_);
    return static_cast<Node*>(index.internalPointer());
}

ModelItem* IndexOutlineModel::itemForIndex(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return nodeOf(index)->item;
}

QModelIndex IndexOutlineModel::indexForItem(const ModelItem* item) const {
    Node* node = nodeFor(item);
    if (node == nullptr)
        return QModelIndex();
    return createIndex(node->row, 0, node);
}

std::size_t IndexOutlineModel::modelIndexForDropRow(const GroupItem* target, int row) const {
    // A negative row means a drop onto the group row itself; it lands at stored index 0.
    if (row < 0 || target == nullptr)
        return 0;
    Node* node = nodeFor(target);
    if (node == nullptr || filter_.empty())
        return static_cast<std::size_t>(row);
    ensureBuilt(node);
    // A search hides rows: the stored index is that of the shown row, or
    // right after the last shown row.
    if (row < static_cast<int>(node->children.size())) {
        // Worked example: a search shows the items at stored indexes 1 and 4 of a six-item group.
        // Row 0 maps to 1 and row 1 maps to 4, while row 2 (past the shown rows) maps to 4 + 1 =
        // 5.
        std::ptrdiff_t at = target->indexOfModelItem(node->children[static_cast<std::size_t>(row)]->item);
        return at < 0 ? 0 : static_cast<std::size_t>(at);
    }
    if (node->children.empty())
        return 0;
    std::ptrdiff_t last = target->indexOfModelItem(node->children.back()->item);
    return last < 0 ? target->modelItems().size() : static_cast<std::size_t>(last + 1);
}

bool IndexOutlineModel::insertRowAfter(const ModelItem* shown, ModelItem* item) {
    Node* node = nodeFor(shown);
    // Refuses when the shown item has no row, or when the new item already has one, so the same
    // item never gets two nodes.
    if (node == nullptr || node->parent == nullptr || nodes_.contains(item))
        return false;
    Node* parentNode = node->parent;
    int row = node->row + 1;
    QModelIndex parentIndex =
        parentNode == &top_ ? QModelIndex() : createIndex(parentNode->row, 0, parentNode);
    beginInsertRows(parentIndex, row, row);
    auto child = std::make_unique<Node>();
    child->item = item;
    child->parent = parentNode;
    // A new group is left unbuilt so its children are read on first expansion; any other item has
    // none to read.
    child->built = objectAs<GroupItem>(item) == nullptr;
    nodes_.insert(item, child.get());
    parentNode->children.insert(parentNode->children.begin() + row, std::move(child));
    // Renumbers every later sibling, because each node's row must equal its position for
    // createIndex and parent() to work.
    for (std::size_t i = static_cast<std::size_t>(row); i < parentNode->children.size(); ++i)
        parentNode->children[i]->row = static_cast<int>(i);
    endInsertRows();
    return true;
}

QModelIndex IndexOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0)
        return QModelIndex();
    Node* node = nodeOf(parent);
    ensureBuilt(node);
    // A row past the shown children gives an invalid index rather than going out of range.
    if (row >= static_cast<int>(node->children.size()))
        return QModelIndex();
    return createIndex(row, 0, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex IndexOutlineModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return QModelIndex();
    Node* node = nodeOf(child);
    Node* parentNode = node->parent;
    // Sections hang off the hidden top node, so their parent is the invalid index.
    if (parentNode == nullptr || parentNode == &top_)
        return QModelIndex();
    return createIndex(parentNode->row, 0, parentNode);
}

int IndexOutlineModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0)
        return 0;
    Node* node = nodeOf(parent);
    ensureBuilt(node);
    return static_cast<int>(node->children.size());
}

int IndexOutlineModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool IndexOutlineModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        ensureBuilt(&top_);
        return !top_.children.empty();
    }
    // Every group is expandable, also an empty one.
    return objectAs<GroupItem>(nodeOf(parent)->item) != nullptr;
}

QVariant IndexOutlineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return QVariant();
    Node* node = nodeOf(index);
    ModelItem* item = node->item;
    const bool section = objectAs<SectionItem>(item) != nullptr;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole: {
        QString name = QString::fromStdString(outlineName(item));
        // Only the displayed section name is upper-cased; editing and tooltips see the stored
        // name.
        if (role == Qt::DisplayRole && section)
            return name.toUpper();
        if (role == Qt::ToolTipRole) {
            // Only projects have a tooltip, namely their folder path. A project without a location
            // gets an empty string instead of no tooltip.
            if (auto* project = objectAs<ProjectItem>(item))
                return QString::fromStdString(project->projectLocation().value_or(""));
            return QVariant();
        }
        return name;
    }
    case Qt::DecorationRole: {
        if (section)
            return QVariant();
        // A stored icon name is used only when the resources hold that image; otherwise groups
        // fall back to the folder icon and other items to the style's file icon.
        const std::optional<std::string>& icon = item->modelIcon();
        if (icon && TarveloResources::hasImage(QString::fromStdString(*icon)))
            return TarveloResources::icon(QString::fromStdString(*icon));
        if (objectAs<GroupItem>(item))
            return TarveloResources::icon(QStringLiteral("folder"));
        return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    }
    case Qt::ForegroundRole: {
        if (section)
            return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        if (auto* project = objectAs<ProjectItem>(item)) {
            // The folder's existence is checked once per node and cached, so a folder that appears
            // or vanishes later shows correctly only after reload().
            if (!node->folderMissing) {
                const std::optional<std::string>& location = project->projectLocation();
                node->folderMissing = location && !TarveloLib::Dir(*location).exists();
            }
            if (*node->folderMissing)
                return QBrush(Qt::red);
        }
        return QVariant();
    }
    case Qt::FontRole:
        if (section) {
            QFont font = QApplication::font();
            font.setBold(true);
            // Sections are drawn bold at 85% of the application font size, for example 13 pt
            // becomes 11.05 pt.
            font.setPointSizeF(font.pointSizeF() * 0.85);
            return font;
        }
        return QVariant();
    case cellIdentifierRole:
        return section ? QStringLiteral("HeaderCell") : QStringLiteral("DataCell");
    default:
        return QVariant();
    }
}

bool IndexOutlineModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid())
        return false;
    auto* group = objectAs<GroupItem>(itemForIndex(index));
    // Only a group that is not a section can be renamed, and only when a rename handler is set;
    // the handler's answer decides the result.
    if (group == nullptr || objectAs<SectionItem>(group) || !renameHandler_)
        return false;
    return renameHandler_(group, value.toString().toStdString());
}

Qt::ItemFlags IndexOutlineModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    ModelItem* item = itemForIndex(index);
    // Sections take drops but cannot be selected, dragged or renamed.
    if (objectAs<SectionItem>(item))
        return Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (objectAs<GroupItem>(item))
        flags |= Qt::ItemIsDropEnabled | Qt::ItemIsEditable;
    return flags;
}

QStringList IndexOutlineModel::mimeTypes() const {
    return {QString::fromLatin1(deploymentDragType), QString::fromLatin1(projectDragType),
            QString::fromLatin1(groupDragType), QString::fromLatin1(fileListType)};
}

QMimeData* IndexOutlineModel::mimeData(const QModelIndexList& indexes) const {
    // Groups the dragged items by drag type, in the order each type first appears. For example,
    // two projects and a group give projectDragType holding both URIs joined by a newline, plus
    // groupDragType holding the group's URI.
    QHash<QString, QStringList> byType;
    QStringList order;
    for (const QModelIndex& index : indexes) {
        ModelItem* item = itemForIndex(index);
        if (item == nullptr || objectAs<SectionItem>(item))
            continue;
        QString type = dragTypeOf(item);
        if (type.isEmpty())
            continue;
        if (!byType.contains(type))
            order.append(type);
        byType[type].append(QString::fromStdString(item->objectID().uriRepresentation()));
    }
    if (order.isEmpty())
        return nullptr;
    auto* data = new QMimeData();
    for (const QString& type : order)
        data->setData(type, byType.value(type).join(QLatin1Char('\n')).toUtf8());
    return data;
}

Qt::DropActions IndexOutlineModel::supportedDropActions() const {
    return Qt::MoveAction | Qt::CopyAction | Qt::LinkAction;
}

Qt::DropActions IndexOutlineModel::supportedDragActions() const {
    return Qt::MoveAction | Qt::CopyAction | Qt::LinkAction;
}

bool IndexOutlineModel::handleDrop(const QMimeData* data, int row, const QModelIndex& parent, bool apply) const {
    // An invalid parent is the top level, i.e. a drop between or beside sections, which is
    // refused.
    if (data == nullptr || !parent.isValid())
        return false;  // between the sections
    auto* target = objectAs<GroupItem>(itemForIndex(parent));
    if (target == nullptr)
        return false;  // onto a project or deployment row
    const std::size_t at = modelIndexForDropRow(target, row);
    std::vector<ModelItem*> dragged = dropHandler_.draggedItems ? dropHandler_.draggedItems() : std::vector<ModelItem*>();
    // Items being dragged inside this outline take precedence over any URLs in the payload. The
    // move handler answers both the check and the drop, told apart by apply.
    if (!dragged.empty())
        return dropHandler_.move && dropHandler_.move(dragged, target, at, apply);
    if (!data->hasUrls())
        return false;
    std::vector<std::string> folders;
    for (const QUrl& url : data->urls()) {
        // Only local file URLs count as folders; any other URL is skipped, and a drop with none
        // left is refused.
        if (url.isLocalFile())
            folders.push_back(url.toLocalFile().toStdString());
    }
    if (folders.empty())
        return false;
    return dropHandler_.adopt && dropHandler_.adopt(folders, target, at, apply);
}

bool IndexOutlineModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                        const QModelIndex& parent) const {
    // Same path as the real drop with apply false, so the handlers can refuse without changing
    // anything.
    return handleDrop(data, row, parent, false);
}

bool IndexOutlineModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                     const QModelIndex& parent) {
    return handleDrop(data, row, parent, true);
}

} // namespace Tarvelo
