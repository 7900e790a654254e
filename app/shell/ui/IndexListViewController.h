// The index outline pane: the search field, the welcome toggle and the
// outline of projects and deployments under "Projects" and "Deployments".
//
// One per process (IndexListViewController::shared()); other windows open
// and delete projects and deployments through it. It makes the root and the
// sections on first start, runs the one-time import, opens one editor window
// per project or deployment (an open one is brought to the front), is the
// close delegate of the editor windows it opened, follows the store's saves
// (rows redrawn, new groups expanded, one usage report per new project) and
// keeps the expanded rows across launches.
//
// Slow work never runs on the main thread: manifests of dropped folders and
// of the import are evaluated on the global queue, Docker images of deleted
// projects are removed there (once the deletion is saved); results come
// back through the main queue to a pane that is still there.
//
// A change the store cannot save (the disk full, the file locked by another
// program) is told in an alert on the index window; the outline keeps it and
// the next save writes it.
//
// Main thread only.
#pragma once

#include "shell/ui/StoreIncludes.h"

#include "shell/IndexTree.h"
#include "shell/OldProjectImport.h"
#include "shell/ui/IndexOutlineModel.h"
#include "shell/ui/IndexOutlineView.h"

#include "platform/NotificationCenter.h"
#include "store/CoreDataStack.h"

#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Tarvelo {

class ProjectEditorWindowController;

// An editor pane that edits one stored item: the index hands it the item
// it opened the window for.
class ItemEditorPane {
public:
    virtual ~ItemEditorPane() = default;
    virtual ModelItem* editedItem() const = 0;
    virtual void setEditedItem(ModelItem* item) = 0;
};

class IndexListViewController : public QWidget, public IndexOutlineDelegate {
    Q_OBJECT
public:
    // The package name of a dropped folder (none: no manifest); throws when
    // the manifest cannot be evaluated. Called on the global queue.
    using PackageNameLoader = OldProjectImport::PackageNameLoader;
    // Removes a Docker image; called on the global queue.
    using ImageRemover = std::function<void(const std::string& image)>;

    struct Services {
        PackageNameLoader loadPackageName;  // default: loadPackage with 4.2.1
        ImageRemover removeImage;           // default: "docker rmi <image>"
        std::string oldProjectsFolder;      // default: the support folder "projects"
    };

    explicit IndexListViewController(QWidget* parent = nullptr, CoreDataStack* stack = nullptr,
                                     Services services = {});
    ~IndexListViewController() override;

    // The pane of the index window; null before one is made.
    static IndexListViewController* shared();

    IndexOutlineView* outlineView() const { return outlineView_; }
    IndexOutlineModel* outlineModel() const { return model_; }
    QToolButton* expandToggleButton() const { return expandToggleButton_; }
    QLineEdit* searchField() const { return searchField_; }
    RootItem* rootItem() const { return tree_->root(); }
    IndexTree& tree() const { return *tree_; }
    CoreDataStack& coreDataStack() const { return *stack_; }

    // The one-time import (once per user account, off the main thread);
    // what the pane does before it first shows.
    void viewWillAppear();
    // Whether the import started by viewWillAppear is still running.
    bool isImporting() const { return importing_; }

    // Rebuilds the rows, keeping expanded rows and the selection.
    void reloadOutline();
    // Expands the row of a shown item (and its parents).
    void expandItem(const ModelItem* item);
    bool isItemExpanded(const ModelItem* item) const;

    // Search.
    const FilterWords& itemFilter() const { return model_->filter(); }
    bool isFilteringItems() const { return !itemFilter().empty(); }
    void setSearchText(const QString& text);

    // Opening: the editor window of the item (an open one comes forward).
    ProjectEditorWindowController* openWithProjectItem(ProjectItem* project);
    ProjectEditorWindowController* openWithDeploymentItem(DeploymentItem* deployment);
    // A group row toggles, a project or deployment opens.
    void openWithOutlineItem(ModelItem* item);
    // The selected rows, in order.
    void openDocument();
    // The editor windows this pane opened that are still open.
    std::vector<ProjectEditorWindowController*> trackedWindowControllers() const;
    // The close decision for an editor window this pane opened.
    bool windowShouldClose(ProjectEditorWindowController& window);

    // Editing.
    void groupWithOutlineItems(const std::vector<ModelItem*>& items) override;
    void ungroupWithOutlineItem(GroupItem* group);
    void deleteWithOutlineItems(const std::vector<ModelItem*>& items) override;
    // Asks "Delete …?" (deletionQuestion) with "Delete" and "Cancel"; deletes
    // on "Delete".
    void deleteAskingFirst(const std::vector<ModelItem*>& items) override;
    // A copy of the deployment after it, shown at once and opened; not saved.
    DeploymentItem* duplicateDeployment(DeploymentItem* deployment);
    bool renameGroup(GroupItem* group, const std::string& text);

    // Drops (also what the outline's drag and drop calls).
    bool moveItems(const std::vector<ModelItem*>& items, GroupItem* target, std::size_t index);
    // Evaluates the folders' manifests off the main thread, then adds one
    // project per package at index, index + 1, ... of the target. When any
    // manifest fails, no project is made from the drop. Answers whether the
    // drop was taken (the projects follow later).
    bool adoptFolders(const std::vector<std::string>& folders, GroupItem* target, std::size_t index);
    // Whether folders are being read for a drop.
    bool isAdoptingFolders() const { return adoptions_ > 0; }

    // The menu of one row (a new menu the caller owns): group "Ungroup",
    // "Delete"; project "Open", "Group", "Delete"; deployment "Open",
    // "Duplicate", "Group", "Delete"; sections none.
    QMenu* menuForItem(ModelItem* item);
    QMenu* menuForItem(QTreeView* outline, const QModelIndex& index) override;
    void draggingBegan(const std::vector<ModelItem*>& items) override;
    void draggingEnded() override;
    const std::vector<ModelItem*>& draggedItems() const { return draggedItems_; }

    // The user-defaults key under which the expanded rows are kept.
    static constexpr const char* expandedRowsKey = "index.outline.expanded";

signals:
    // The welcome toggle was clicked.
    void toggleWelcomeRequested();

private:
    void storeDidSave(const Notification& notification);
    void saveExpandedRows();
    void restoreExpandedRows();
    ProjectEditorWindowController* openEditor(ModelItem* item, const std::string& storyboardName);
    void closeEditorsOf(const std::vector<ModelItem*>& items);
    // Saves the store; a failure is told on the window (lastSaveFailed_).
    void save();

    CoreDataStack* stack_;
    bool lastSaveFailed_ = false;
    Services services_;
    std::unique_ptr<IndexTree> tree_;
    IndexOutlineView* outlineView_;
    IndexOutlineModel* model_;
    QToolButton* expandToggleButton_;
    QLineEdit* searchField_;
    ObserverToken saveObserver_;

    struct Tracked {
        QPointer<ProjectEditorWindowController> window;
        std::shared_ptr<ManagedObject> item;
    };
    std::vector<Tracked> tracked_;
    std::vector<ModelItem*> draggedItems_;
    std::set<std::string> expandedURIs_;
    bool restoringExpansion_ = false;
    bool importing_ = false;
    int adoptions_ = 0;
    std::shared_ptr<IndexListViewController*> self_;
};

} // namespace Tarvelo
