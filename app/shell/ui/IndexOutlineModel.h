// The item model of the index outline: the store's tree below the root as
// the outline shows it (the two sections at the top level, groups, projects
// and deployments below), narrowed by the search words.
//
// The model keeps a snapshot of the rows (one node per shown item), made by
// reload() from the store; the outline controller reloads after every store
// change that touches the index. The rows under a group are read from the
// store when first asked for (when the group is expanded or an item inside
// it is looked up), so a large store costs little until it is opened up. Section rows are the top level; they are
// never dragged, selected or renamed. A group row (not a section) can be
// renamed in place.
//
// Drag data: every dragged item is offered under its kind's type
// ("org.wendlow.projectDragType", "org.wendlow.deploymentDragType",
// "org.wendlow.groupDragType") with the item's identifier text (its URI)
// as data; several items give the lines of their identifiers. Folders from
// the file manager arrive as "text/uri-list". Drops are handed to the drop
// handler.
//
// Main thread only.
#pragma once

#include "shell/ui/StoreIncludes.h"

#include "shell/IndexTree.h"

#include <QAbstractItemModel>
#include <QHash>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Tarvelo {

class IndexOutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr const char* projectDragType = "org.wendlow.projectDragType";
    static constexpr const char* deploymentDragType = "org.wendlow.deploymentDragType";
    static constexpr const char* groupDragType = "org.wendlow.groupDragType";
    static constexpr const char* fileListType = "text/uri-list";

    // The drag type of an item ("" for items that offer none).
    static QString dragTypeOf(const ModelItem* item);

    explicit IndexOutlineModel(QObject* parent = nullptr);
    ~IndexOutlineModel() override;

    void setRoot(RootItem* root);
    RootItem* root() const { return root_; }

    const FilterWords& filter() const { return filter_; }
    void setFilter(FilterWords words);  // does not reload

    // Rebuilds every row from the store (a model reset).
    void reload();

    ModelItem* itemForIndex(const QModelIndex& index) const;
    // The row of a shown item; invalid when it is not shown.
    QModelIndex indexForItem(const ModelItem* item) const;

    // The stored index in the target group for a drop at a shown row (-1:
    // onto the group itself, which means its top).
    std::size_t modelIndexForDropRow(const GroupItem* target, int row) const;

    // Shows a new item right after a shown item under the same parent,
    // without a reset (the item must already stand there in the store).
    bool insertRowAfter(const ModelItem* shown, ModelItem* item);

    // Called for renames made in place; answers whether the name changed.
    using RenameHandler = std::function<bool(GroupItem* group, const std::string& text)>;
    void setRenameHandler(RenameHandler handler) { renameHandler_ = std::move(handler); }

    // Called for drops: the target group and the stored index of a move of
    // rows of this outline; the folder paths of a drop from elsewhere.
    struct DropHandler {
        std::function<bool(const std::vector<ModelItem*>& items, GroupItem* target, std::size_t index, bool apply)> move;
        std::function<bool(const std::vector<std::string>& folders, GroupItem* target, std::size_t index, bool apply)> adopt;
        // The items of a drag that began in this outline (empty otherwise).
        std::function<std::vector<ModelItem*>()> draggedItems;
    };
    void setDropHandler(DropHandler handler) { dropHandler_ = std::move(handler); }

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // The role that tells section rows ("HeaderCell") from the others
    // ("DataCell").
    static constexpr int cellIdentifierRole = Qt::UserRole + 1;

private:
    struct Node {
        ModelItem* item = nullptr;
        Node* parent = nullptr;
        int row = 0;
        std::vector<std::unique_ptr<Node>> children;
        bool built = false;
        mutable std::optional<bool> folderMissing;
    };

    Node* nodeOf(const QModelIndex& index) const;
    // The node's children, read from the store on first use.
    void ensureBuilt(Node* node) const;
    // The node of a shown item (its parents' rows are read as needed); null
    // when the item is not shown.
    Node* nodeFor(const ModelItem* item) const;
    bool handleDrop(const QMimeData* data, int row, const QModelIndex& parent, bool apply) const;

    RootItem* root_ = nullptr;
    FilterWords filter_;
    mutable Node top_;
    mutable QHash<const ModelItem*, Node*> nodes_;
    RenameHandler renameHandler_;
    DropHandler dropHandler_;
};

} // namespace Tarvelo
