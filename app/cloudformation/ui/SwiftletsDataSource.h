// The data source and delegate of the CloudFormation pane's list of swiftlet
// templates: one section that shows no items (swiftlets reach a deployment
// through the pane's add menu, from the swiftlet catalogue). A tile asked for
// anyway is the WebSockets server template, whose double click does nothing;
// drags never start, and drops, offered as copies, are never accepted;
// highlight and selection changes are allowed as asked and change nothing
// else.
//
// Main thread only.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <QObject>

#include <set>
#include <utility>
#include <vector>

class QWidget;

namespace Tarvelo {

class BaseBoxCollectionViewItem;
class TileCollectionView;

class SwiftletsDataSource : public QObject {
    Q_OBJECT
public:
    using IndexPath = std::pair<int, int>;  // section, item
    using IndexPaths = std::set<IndexPath>;
    enum class DropOperation { none, copy };

    static constexpr const char* itemIdentifier = "ServerTemplateCollectionItem";
    static constexpr const char* templateTitle = "Tarvelo: WebSockets Server";
    static constexpr const char* templateImage = "tarvelo_document";

    explicit SwiftletsDataSource(QObject* parent = nullptr);

    // The templates; nothing fills the list.
    std::vector<TarveloLib::JSONObject> swiftletTemplates;

    // ---- Data source.
    int numberOfSections() const { return 1; }
    int numberOfItems(int section) const;
    // A new server-template tile for any path.
    BaseBoxCollectionViewItem* itemForIndexPath(const IndexPath& path, QWidget* parent = nullptr) const;
    // A new empty view for any kind.
    QWidget* supplementaryView(const QString& kind, QWidget* parent = nullptr) const;

    // ---- Drag and drop.
    bool canDragItems(const IndexPaths& paths) const;
    bool writeItemsToPasteboard(const IndexPaths& paths) const;
    DropOperation validateDrop() const { return DropOperation::copy; }
    bool acceptDrop() const { return false; }
    QObject* pasteboardWriterForItem(const IndexPath& path) const;

    // ---- Highlight and selection: allowed as asked.
    IndexPaths shouldChangeHighlight(const IndexPaths& paths) const { return paths; }
    IndexPaths shouldSelect(const IndexPaths& paths) const { return paths; }
    IndexPaths shouldDeselect(const IndexPaths& paths) const { return paths; }

    // Fills the view: one section with the data source's items.
    void reloadData(TileCollectionView* view) const;
};

} // namespace Tarvelo
