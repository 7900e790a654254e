/*
 * Runs the index pane: an outline of the stored model items with search, expansion, editing, drag
 * and drop, and the editor windows opened from rows. Edits go through an IndexTree, which saves
 * through save(). reloadOutline rebuilds the outline model and then restores the selection and the
 * expanded rows, which are kept as object URIs in expandedURIs_ and in user defaults. A store save
 * in this pane's context that touches model items triggers a reload through storeDidSave. The
 * old-project import and folder adoption read on the global queue and apply on the main queue.
 * They reach the pane through a weak copy of self_, which the destructor nulls. tracked_ pairs
 * each open editor window with a retained item, so reopening an item brings its window forward.
 */
#include "shell/ui/IndexListViewController.h"

#include "package/Docker.h"
#include "platform/UserDefaults.h"
#include "shell/ShellSettings.h"

#include "TarveloLib/JSONValue.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "resources/TarveloResources.h"
#include "store/SupportDirectory.h"
#include "platform/ErrorSentence.h"
#include "tasks/ShellCommand.h"
#include "widgets/DirtyLittleViewController.h"
#include "widgets/Extensions.h"
#include "shell/ui/StoreSaveAlert.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"
#include "widgets/WindowPlacement.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace Tarvelo {

namespace {

// Holds the most recently constructed pane. The destructor clears it only if it still names that
// pane.
IndexListViewController*& sharedPane() {
    static IndexListViewController* pane = nullptr;
    return pane;
}

// The object's URI is the key under which expansion is remembered across runs.
std::string uriOf(const ManagedObject* object) {
    return object->objectID().uriRepresentation();
}

// True as soon as any object in the list is a ModelItem.
bool touchesIndex(const ManagedObjectContext::ObjectList& list) {
    for (ManagedObject* object : list) {
        if (objectAs<ModelItem>(object))
            return true;
    }
    return false;
}

} // namespace

IndexListViewController::IndexListViewController(QWidget* parent, CoreDataStack* stack, Services services)
    : QWidget(parent),
      stack_(stack ? stack : &CoreDataStack::shared()),
      services_(std::move(services)),
      self_(std::make_shared<IndexListViewController*>(this)) {
    if (!services_.loadPackageName)
        services_.loadPackageName = OldProjectImport::defaultLoader();
    // The default removal swallows every exception, so a failed image removal on the background
    // queue ends quietly.
    if (!services_.removeImage) {
        services_.removeImage = [](const std::string& image) {
            try {
                Docker::make()->removeImageWithNamed(image);
            } catch (...) {
            }
        };
    }
    registerSharedStoryboards();
    sharedPane() = this;

    // The tree calls save() after its edits, and save records whether the store took them.
    tree_ = std::make_unique<IndexTree>(stack_->context(), [this] { save(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("indexSearchBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(6, 6, 6, 6);
    barLayout->setSpacing(4);
    searchField_ = new QLineEdit(bar);
    searchField_->setPlaceholderText(QStringLiteral("Search"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setMinimumWidth(80);
    expandToggleButton_ = new QToolButton(bar);
    expandToggleButton_->setCheckable(true);
    expandToggleButton_->setAutoRaise(true);
    expandToggleButton_->setObjectName(QStringLiteral("expandToggleButton"));
    expandToggleButton_->setToolTip(QStringLiteral("Show or hide the welcome panel"));
    expandToggleButton_->setText(QStringLiteral("\u25E7"));
    barLayout->addWidget(searchField_, 1);
    barLayout->addWidget(expandToggleButton_);
    layout->addWidget(bar);

    outlineView_ = new IndexOutlineView(this);
    outlineView_->setObjectName(QStringLiteral("outlineView"));
    outlineView_->setFrameShape(QFrame::NoFrame);
    model_ = new IndexOutlineModel(this);
    outlineView_->setModel(model_);
    // The outline asks this pane for row menus through menuForItem.
    outlineView_->setMenuDelegate(this);
    layout->addWidget(outlineView_, 1);

    model_->setRenameHandler([this](GroupItem* group, const std::string& text) { return renameGroup(group, text); });
    IndexOutlineModel::DropHandler drops;
    // Gives the list recorded by draggingBegan, or an empty one after draggingEnded.
    drops.draggedItems = [this] { return draggedItems_; };
    // With apply false, the drop is only validated through canDrop. With apply true, the items are
    // moved.
    drops.move = [this](const std::vector<ModelItem*>& items, GroupItem* target, std::size_t index, bool apply) {
        if (!apply)
            return IndexTree::canDrop(items, target);
        return moveItems(items, target, index);
    };
    // Validation only checks the target and the folder list. The real adoption reads the folders
    // later, in the background.
    drops.adopt = [this](const std::vector<std::string>& folders, GroupItem* target, std::size_t index, bool apply) {
        if (!apply)
            return target != nullptr && !target->isDeleted() && !folders.empty();
        return adoptFolders(folders, target, index);
    };
    model_->setDropHandler(std::move(drops));

    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) { setSearchText(text); });
    connect(expandToggleButton_, &QToolButton::clicked, this, [this] { emit toggleWelcomeRequested(); });
    connect(outlineView_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { openWithOutlineItem(model_->itemForIndex(index)); });
    connect(outlineView_, &IndexOutlineView::openRequested, this, [this] { openDocument(); });
    connect(outlineView_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // Expansion done by restoreExpandedRows or expandItem is not recorded here. Only the
        // user's clicks change the stored set.
        if (restoringExpansion_)
            return;
        if (ModelItem* item = model_->itemForIndex(index)) {
            expandedURIs_.insert(uriOf(item));
            saveExpandedRows();
        }
    });
    connect(outlineView_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (restoringExpansion_)
            return;
        if (ModelItem* item = model_->itemForIndex(index)) {
            expandedURIs_.erase(uriOf(item));
            saveExpandedRows();
        }
    });

    // The expanded rows of the last run (sections expanded on first start).
    std::optional<TarveloLib::JSONValue> stored = UserDefaults::valueForKey(expandedRowsKey);
    // A stored value that is not an array is ignored, and so are array entries that are not
    // strings.
    if (stored && stored->asArray()) {
        for (const TarveloLib::JSONValue& entry : *stored->asArray()) {
            if (entry.asString())
                expandedURIs_.insert(*entry.asString());
        }
    }

    RootItem* root = tree_->loadOrCreateRoot();
    // Sections are expanded only when no value is stored. A stored empty list keeps every section
    // collapsed.
    if (!stored) {
        for (ModelItem* section : root->modelItems())
            expandedURIs_.insert(uriOf(section));
    }
    model_->setRoot(root);
    saveObserver_ = NotificationCenter::defaultCenter().addObserver(
        ManagedObjectContext::didSaveNotification, [this](const Notification& notification) { storeDidSave(notification); });
    // The first reload applies the expansion gathered above.
    reloadOutline();
}

IndexListViewController::~IndexListViewController() {
    *self_ = nullptr;
    // Removed here so that no later save reaches a destroyed pane.
    NotificationCenter::defaultCenter().removeObserver(saveObserver_);
    if (sharedPane() == this)
        sharedPane() = nullptr;
}

IndexListViewController* IndexListViewController::shared() {
    return sharedPane();
}

// lastSaveFailed_ holds back image removal in deleteWithOutlineItems until the deletion is
// actually saved.
void IndexListViewController::save() {
    // A change the store cannot take stays in the outline and goes with
    // the next save; the window says why.
    lastSaveFailed_ = !saveStoreOrTell(*stack_, this);
}

// ---- outline ---------------------------------------------------------------

void IndexListViewController::reloadOutline() {
    // The selected objects are retained so they stay alive across the model reload.
    std::vector<std::shared_ptr<ManagedObject>> selected;
    for (ModelItem* item : outlineView_->selectedItems())
        selected.push_back(item->retained());
    model_->reload();
    restoreExpandedRows();
    QItemSelection selection;
    for (const auto& object : selected) {
        auto* item = objectAs<ModelItem>(object.get());
        QModelIndex index = model_->indexForItem(item);
        // Items no longer shown, because they were deleted or filtered out, have no valid index
        // and drop out of the selection.
        if (index.isValid())
            selection.select(index, index);
    }
    // When nothing survives, the selection is left as the reload made it.
    if (!selection.isEmpty())
        outlineView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void IndexListViewController::restoreExpandedRows() {
    restoringExpansion_ = true;
    ManagedObjectContext& context = stack_->context();
    for (const std::string& uri : expandedURIs_) {
        std::optional<ManagedObjectID> id = context.managedObjectIDForURIRepresentation(uri);
        // URIs that no longer resolve are skipped but stay in expandedURIs_.
        if (!id)
            continue;
        auto* item = objectAs<ModelItem>(context.existingObject(*id));
        QModelIndex index = model_->indexForItem(item);
        if (index.isValid())
            outlineView_->setExpanded(index, true);
    }
    restoringExpansion_ = false;
}

// The whole set is rewritten as one JSON array on every change.
void IndexListViewController::saveExpandedRows() {
    TarveloLib::JSONArray list;
    for (const std::string& uri : expandedURIs_)
        list.push_back(TarveloLib::JSONValue(uri));
    UserDefaults::setValue(expandedRowsKey, TarveloLib::JSONValue(std::move(list)));
}

void IndexListViewController::expandItem(const ModelItem* item) {
    std::vector<const ModelItem*> chain;
    // Collects the item and all its enclosing groups, innermost first.
    for (const ModelItem* current = item; current != nullptr; current = current->group())
        chain.push_back(current);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // Only groups other than the root are expanded. The walk runs outermost first, so each
        // parent opens before its child.
        if (!objectAs<GroupItem>(*it) || objectAs<RootItem>(*it))
            continue;
        expandedURIs_.insert(uriOf(*it));
        QModelIndex index = model_->indexForItem(*it);
        if (index.isValid()) {
            // The guard stops the expanded handler from saving once per row. The single save
            // follows the loop.
            restoringExpansion_ = true;
            outlineView_->setExpanded(index, true);
            restoringExpansion_ = false;
        }
    }
    saveExpandedRows();
}

bool IndexListViewController::isItemExpanded(const ModelItem* item) const {
    QModelIndex index = model_->indexForItem(item);
    return index.isValid() && outlineView_->isExpanded(index);
}

void IndexListViewController::setSearchText(const QString& text) {
    // A call from outside only sets the field. textChanged then calls back with equal text, and
    // that second pass applies the filter.
    if (searchField_->text() != text) {
        searchField_->setText(text);  // comes back through textChanged
        return;
    }
    FilterWords words = makeFilter(text.toStdString());
    // Text that yields the same filter words, for example a changed trailing space if makeFilter
    // drops it, causes no reload.
    if (words == model_->filter())
        return;
    model_->setFilter(std::move(words));
    reloadOutline();
}

void IndexListViewController::storeDidSave(const Notification& notification) {
    const ManagedObjectContext::Changes* changes = ManagedObjectContext::changesOf(notification);
    // Saves of other contexts, and notifications without changes, are ignored.
    if (changes == nullptr || changes->context != &stack_->context())
        return;
    if (!touchesIndex(changes->inserted) && !touchesIndex(changes->updated) && !touchesIndex(changes->deleted))
        return;
    reloadOutline();
    int newProjects = 0;
    for (ManagedObject* object : changes->inserted) {
        auto* item = objectAs<ModelItem>(object);
        if (item == nullptr)
            continue;
        // Reveals each new item by expanding its group. Items placed directly under the root need
        // nothing.
        if (item->group() != nullptr && !objectAs<RootItem>(item->group()))
            expandItem(item->group());
        if (objectAs<ProjectItem>(item))
            ++newProjects;
    }
    // One analytics call per new project, each with the total after the save. For example, 2 new
    // projects with 5 in total make two calls with pcount=5.
    if (newProjects > 0) {
        const std::size_t count = ProjectItem::items(stack_->context()).size();
        for (int i = 0; i < newProjects; ++i)
            AnalyticsAPI::call("/v2/project/add?pcount=" + std::to_string(count));
    }
}

// ---- import ----------------------------------------------------------------

void IndexListViewController::viewWillAppear() {
    // The import runs only until the flag is set, and never twice at once.
    if (!UserDefaults::boolForKey(OldProjectImport::flagKey) && !importing_) {
        std::string folder = services_.oldProjectsFolder;
        if (folder.empty())
            folder = SupportDirectory::dir(SupportDirectory::projects).path();
        // Without a projects section there is nowhere to import to, so the flag is set and nothing
        // is read.
        if (SectionItem::projectsSection(stack_->context()) == nullptr) {
            UserDefaults::setBool(OldProjectImport::flagKey, true);
        } else {
            importing_ = true;
            // Known locations are passed so that collect skips projects already in the index.
            std::set<std::string> known = OldProjectImport::knownProjectLocations(stack_->context());
            std::weak_ptr<IndexListViewController*> weak = self_;
            PackageNameLoader loader = services_.loadPackageName;
            GlobalQueue::async([weak, folder, known = std::move(known), loader] {
                OldProjectImport::Collected collected = OldProjectImport::collect(folder, known, loader);
                // mutable lets the collected projects be moved into insert.
                MainQueue::post([weak, collected = std::move(collected)]() mutable {
                    std::shared_ptr<IndexListViewController*> pane = weak.lock();
                    if (pane && *pane) {
                        IndexListViewController* self = *pane;
                        OldProjectImport::insert(self->stack_->context(), std::move(collected.projects),
                                                 [self] { self->save(); });
                        self->importing_ = false;
                    }
                    // The flag is set even when the pane has gone, so the import is not attempted
                    // again.
                    UserDefaults::setBool(OldProjectImport::flagKey, true);
                    // The import runs once: what it skipped is said now or never.
                    if (pane && *pane && !collected.failures.empty())
                        Alert::runModalWithMessage(QString::fromStdString(OldProjectImport::failuresMessage(collected)));
                });
            });
        }
    }
    // The rows were loaded when the pane was made; the import reloads them
    // through its save.
}

// ---- opening ---------------------------------------------------------------

std::vector<ProjectEditorWindowController*> IndexListViewController::trackedWindowControllers() const {
    std::vector<ProjectEditorWindowController*> windows;
    for (const Tracked& entry : tracked_) {
        if (entry.window)
            windows.push_back(entry.window);
    }
    return windows;
}

// Deleted items and null items open nothing. The function returns nullptr.
ProjectEditorWindowController* IndexListViewController::openEditor(ModelItem* item, const std::string& storyboardName) {
    if (item == nullptr || item->isDeleted())
        return nullptr;
    // Entries whose window has gone are pruned first, so the search below only meets live windows.
    tracked_.erase(std::remove_if(tracked_.begin(), tracked_.end(), [](const Tracked& entry) { return !entry.window; }),
                   tracked_.end());
    for (const Tracked& entry : tracked_) {
        if (entry.item.get() == item) {
            entry.window->show();
            entry.window->raise();
            entry.window->activateWindow();
            return entry.window;
        }
    }
    auto* window = Storyboard::instantiate<ProjectEditorWindowController>(storyboardName);
    if (window == nullptr)
        return nullptr;
    // The window frees itself on close. Entries detect that through their window test.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QString::fromStdString(outlineName(item)));
    window->setCloseDelegate([this](ProjectEditorWindowController& editor) { return windowShouldClose(editor); });
    if (auto* pane = dynamic_cast<ItemEditorPane*>(window->contentViewController()))
        pane->setEditedItem(item);
    // Retaining the item keeps it alive for as long as the window is tracked.
    tracked_.push_back(Tracked{window, item->retained()});
    fitWindowToScreen(window);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

ProjectEditorWindowController* IndexListViewController::openWithProjectItem(ProjectItem* project) {
    return openEditor(project, "ProjectEditor");
}

ProjectEditorWindowController* IndexListViewController::openWithDeploymentItem(DeploymentItem* deployment) {
    // A null deployment gets the default storyboard name, and openEditor then returns nullptr for
    // it.
    return openEditor(deployment, deployment ? deployment->storyboardName() : "DeploymentEditor");
}

void IndexListViewController::openWithOutlineItem(ModelItem* item) {
    // A group row toggles its expansion rather than opening a window. The expanded and collapsed
    // handlers then store the change.
    if (auto* group = objectAs<GroupItem>(item)) {
        QModelIndex index = model_->indexForItem(group);
        if (index.isValid())
            outlineView_->setExpanded(index, !outlineView_->isExpanded(index));
    } else if (auto* project = objectAs<ProjectItem>(item)) {
        openWithProjectItem(project);
    } else if (auto* deployment = objectAs<DeploymentItem>(item)) {
        openWithDeploymentItem(deployment);
    }
}

void IndexListViewController::openDocument() {
    for (ModelItem* item : outlineView_->selectedItems())
        openWithOutlineItem(item);
}

bool IndexListViewController::windowShouldClose(ProjectEditorWindowController& window) {
    // A pane that may hold unsaved edits can refuse the close, which keeps the window open and
    // tracked.
    if (auto* pane = qobject_cast<DirtyLittleViewController*>(window.contentViewController())) {
        if (!pane->shouldClose())
            return false;
    }
    tracked_.erase(std::remove_if(tracked_.begin(), tracked_.end(),
                                  [&](const Tracked& entry) { return !entry.window || entry.window == &window; }),
                   tracked_.end());
    return true;
}

void IndexListViewController::closeEditorsOf(const std::vector<ModelItem*>& items) {
    // Windows are gathered before any closes, so no window closes while tracked_ is being
    // iterated.
    std::vector<QPointer<ProjectEditorWindowController>> closing;
    for (const Tracked& entry : tracked_) {
        if (entry.window && std::find(items.begin(), items.end(), entry.item.get()) != items.end())
            closing.push_back(entry.window);
    }
    for (const auto& window : closing) {
        if (window)
            window->closeConfirmed();
    }
    // Drops the closed windows' entries along with any already gone.
    tracked_.erase(std::remove_if(tracked_.begin(), tracked_.end(),
                                  [&](const Tracked& entry) {
                                      return !entry.window ||
                                             std::find(items.begin(), items.end(), entry.item.get()) != items.end();
                                  }),
                   tracked_.end());
}

// ---- editing ---------------------------------------------------------------

void IndexListViewController::groupWithOutlineItems(const std::vector<ModelItem*>& items) {
    GroupItem* group = tree_->groupItems(items);
    // When the tree makes no group, the outline is left alone.
    if (group == nullptr)
        return;
    reloadOutline();
    expandItem(group);
}

void IndexListViewController::ungroupWithOutlineItem(GroupItem* group) {
    if (tree_->ungroup(group))
        reloadOutline();
}

bool IndexListViewController::renameGroup(GroupItem* group, const std::string& text) {
    if (!tree_->rename(group, text))
        return false;
    reloadOutline();
    return true;
}

void IndexListViewController::deleteWithOutlineItems(const std::vector<ModelItem*>& items) {
    // Retaining the items keeps them alive through the deletion and the editor closing.
    std::vector<std::shared_ptr<ManagedObject>> keep;
    for (ModelItem* item : items)
        keep.push_back(item->retained());
    DeleteOutcome outcome = tree_->deleteItems(items);
    if (!outcome.changed)
        return;
    // Editors of removed leaves are closed without asking, since their items are gone.
    closeEditorsOf(outcome.removedLeaves);
    // Build images go only once the file no longer holds their projects.
    if (!lastSaveFailed_) {
        ImageRemover remover = services_.removeImage;
        for (const std::string& image : outcome.imagesToRemove)
            GlobalQueue::async([remover, image] { remover(image); });
    }
    reloadOutline();
}

void IndexListViewController::deleteAskingFirst(const std::vector<ModelItem*>& items) {
    if (items.empty())
        return;
    // Retained so the items outlive the modal question, during which other code may run.
    std::vector<std::shared_ptr<ManagedObject>> keep;
    for (ModelItem* item : items)
        keep.push_back(item->retained());
    const int answer = Alert::runModalWithQuestion(QString::fromStdString(deletionQuestion(items)),
                                                   QString::fromStdString(deletionExplanation()),
                                                   {QStringLiteral("Delete"), QStringLiteral("Cancel")},
                                                   Consequence::destructive);
    // The first button is "Delete". Any other answer cancels.
    if (answer != kFirstButtonAnswer)
        return;
    std::vector<ModelItem*> alive;
    // Items deleted while the question was open are left out.
    for (const std::shared_ptr<ManagedObject>& object : keep)
        if (!object->isDeleted())
            alive.push_back(static_cast<ModelItem*>(object.get()));
    if (!alive.empty())
        deleteWithOutlineItems(alive);
}

DeploymentItem* IndexListViewController::duplicateDeployment(DeploymentItem* deployment) {
    DeploymentItem* copy = tree_->duplicate(deployment);
    if (copy == nullptr)
        return nullptr;
    if (!model_->insertRowAfter(deployment, copy))
        reloadOutline();  // the original is not shown (a search hides it)
    // The copy's editor opens straight away.
    openWithDeploymentItem(copy);
    return copy;
}

// ---- drag and drop -------------------------------------------------------------

void IndexListViewController::draggingBegan(const std::vector<ModelItem*>& items) {
    draggedItems_ = items;
}

void IndexListViewController::draggingEnded() {
    draggedItems_.clear();
}

bool IndexListViewController::moveItems(const std::vector<ModelItem*>& items, GroupItem* target, std::size_t index) {
    if (!tree_->moveItems(items, target, index))
        return false;
    reloadOutline();
    // Expands the target so the moved items are visible in it.
    expandItem(target);
    return true;
}

bool IndexListViewController::adoptFolders(const std::vector<std::string>& folders, GroupItem* target,
                                           std::size_t index) {
    // Repeats the validation, because the drop handler calls this only with apply set.
    if (target == nullptr || target->isDeleted() || folders.empty())
        return false;
    // Counts adoptions under way. The count goes down when the result reaches a pane that still
    // exists.
    ++adoptions_;
    // The target is held weakly, so it may be deleted while the folders are read.
    std::weak_ptr<ManagedObject> weakTarget = target->retained();
    std::weak_ptr<IndexListViewController*> weak = self_;
    PackageNameLoader loader = services_.loadPackageName;
    GlobalQueue::async([weak, weakTarget, folders, index, loader] {
        std::vector<AdoptedPackage> packages;
        // Why the drop made no project, as the alert says it; "" when it did.
        std::string failure;
        for (const std::string& folder : folders) {
            try {
                // Folders for which the loader finds no name are skipped without a message.
                std::optional<std::string> name = loader(folder);
                if (name)
                    packages.push_back(AdoptedPackage{folder, *name});
            } catch (const std::exception& error) {
                std::printf("%s\n", error.what());
                std::fflush(stdout);
                failure = endedAsSentence(failureSentence("The package in " + folder + " could not be read", error));
                // The first folder that throws ends the loop. All packages read so far are then
                // dropped, so the drop makes nothing.
                break;
            }
        }
        if (!failure.empty())
            packages.clear();
        MainQueue::post([weak, weakTarget, packages = std::move(packages), index, failure] {
            std::shared_ptr<IndexListViewController*> pane = weak.lock();
            if (!pane || !*pane)
                return;
            IndexListViewController* self = *pane;
            --self->adoptions_;
            if (!failure.empty()) {
                Alert::runModalWithMessage(QString::fromStdString(failure + " No project was made from the drop."));
                return;
            }
            std::shared_ptr<ManagedObject> target = weakTarget.lock();
            auto* group = objectAs<GroupItem>(target.get());
            // A target deleted meanwhile, or no readable package, leaves the outline unchanged.
            if (group == nullptr || group->isDeleted() || packages.empty())
                return;
            if (!self->tree_->adoptPackages(group, index, packages).empty()) {
                self->reloadOutline();
                self->expandItem(group);
            }
        });
    });
    // True means the drop was accepted. Whether projects result is only known once the background
    // read finishes.
    return true;
}

// ---- menus -----------------------------------------------------------------

QMenu* IndexListViewController::menuForItem(QTreeView* outline, const QModelIndex& index) {
    // Menus are only offered for this pane's own outline.
    if (outline != outlineView_)
        return nullptr;
    return menuForItem(model_->itemForIndex(index));
}

QMenu* IndexListViewController::menuForItem(ModelItem* item) {
    // Sections and the root get no menu.
    if (item == nullptr || objectAs<SectionItem>(item) || objectAs<RootItem>(item))
        return nullptr;
    QPointer<IndexListViewController> pane(this);
    std::weak_ptr<ManagedObject> weak = item->retained();
    // Commands on the row alone hold it weakly and do nothing once it is gone.
    auto alive = [weak]() -> ModelItem* {
        std::shared_ptr<ManagedObject> object = weak.lock();
        auto* live = objectAs<ModelItem>(object.get());
        return live && !live->isDeleted() ? live : nullptr;
    };
    auto* menu = new QMenu();
    if (auto* group = objectAs<GroupItem>(item)) {
        // Ungroup holds the group weakly, but Delete holds it strongly. deleteAskingFirst then
        // drops it if it was deleted meanwhile.
        std::shared_ptr<ManagedObject> strong = group->retained();
        menu->addAction(new ClosureMenuItem(
            QStringLiteral("Ungroup"),
            [pane, alive] {
                if (auto* live = objectAs<GroupItem>(alive()); pane && live)
                    pane->ungroupWithOutlineItem(live);
            },
            menu));
        menu->addAction(new ClosureMenuItem(
            QStringLiteral("Delete"),
            [pane, strong] {
                if (pane)
                    pane->deleteAskingFirst({objectAs<ModelItem>(strong.get())});
            },
            menu));
        return menu;
    }
    // Group and Delete act on the captured row. Group holds it strongly, while Delete goes through
    // alive and skips a gone row.
    std::shared_ptr<ManagedObject> strong = item->retained();
    menu->addAction(new ClosureMenuItem(
        QStringLiteral("Open"),
        [pane, alive] {
            if (ModelItem* live = alive(); pane && live)
                pane->openWithOutlineItem(live);
        },
        menu));
    if (objectAs<DeploymentItem>(item)) {
        menu->addAction(new ClosureMenuItem(
            QStringLiteral("Duplicate"),
            [pane, alive] {
                if (auto* live = objectAs<DeploymentItem>(alive()); pane && live)
                    pane->duplicateDeployment(live);
            },
            menu));
    }
    // Groups just this one row.
    menu->addAction(new ClosureMenuItem(
        QStringLiteral("Group"),
        [pane, strong] {
            if (pane)
                pane->groupWithOutlineItems({objectAs<ModelItem>(strong.get())});
        },
        menu));
    menu->addAction(new ClosureMenuItem(
        QStringLiteral("Delete"),
        [pane, alive] {
            if (ModelItem* live = alive(); pane && live)
                pane->deleteAskingFirst({live});
        },
        menu));
    return menu;
}

} // namespace Tarvelo
