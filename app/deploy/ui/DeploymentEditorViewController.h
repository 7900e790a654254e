// The deployment editor: the content of a deployment configuration's
// window ("DeploymentEditor"). It shows the deployment's icon, name and
// type, embeds the editor pane of the deployment's type, lists the projects
// that use the deployment, and offers rename, save, revert and delete.
//
// The type's pane is made once, from the factory registered under the
// type's storyboard name, the first time the editor has a deployment of a
// known type; it fills the container, its toolbar becomes the window's
// toolbar and its menu the window's editor menu (without one, the editor's
// own "Deployment" menu is shown). Every refresh (a new deployment, a save,
// a revert, the window showing again) runs the pane's updateFromItem.
//
// Saving (only while dirty): a changed name goes into the deployment, then
// the pane's saveChanges may refuse (the editor stays dirty and the store
// unsaved); otherwise the settings the application records for itself
// (DeploymentRecords.h) are kept as stored, the store is saved, the dirty
// mark cleared and the editor refreshed.
//
// Server folders the deployment's runs refused (ServerFolder.h) are asked
// about while the editor is visible, one question at a time (Yes/No, No the
// default); each answer goes into the stored settings at once. One the store
// cannot save is said in an alert, and the question waits for the editor's
// next refresh (shown again, saved, reverted). Store changes: the pane hears them first; an update of
// the edited deployment refreshes the projects list; its deletion closes the
// window.
//
// Main thread only.
#pragma once

#include "deploy/ui/DeploymentEditorChildController.h"
#include "deploy/ui/DeploymentTiles.h"
#include "platform/NotificationCenter.h"
#include "shell/ui/IndexListViewController.h"
#include "widgets/DirtyLittleViewController.h"

#include <QPointer>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QVBoxLayout;

namespace Tarvelo {

class CoreDataStack;
class TileCollectionView;

class DeploymentEditorViewController : public DirtyLittleViewController, public ItemEditorPane {
    Q_OBJECT
public:
    // The shared store unless one is given.
    explicit DeploymentEditorViewController(QWidget* parent = nullptr, CoreDataStack* stack = nullptr);
    ~DeploymentEditorViewController() override;

    DeploymentItem* deploymentItem() const;
    // Stores the deployment, then runs updateFromItem.
    void setDeploymentItem(DeploymentItem* deployment);

    // ItemEditorPane: the index outline hands the opened deployment here.
    ModelItem* editedItem() const override;
    void setEditedItem(ModelItem* item) override;

    void updateFromItem();
    void managedObjectContextObjectsDidChange(const ManagedObjectContext::Changes& changes);

    bool saveChanges() override;
    // Takes the pending edit, waits until the pane is ready to save
    // (whenReadyToSave), then saves.
    void saveChangesThen(std::function<void(bool saved)> done) override;
    void saveDocument() override { saveChangesThen({}); }
    void revertDocumentToSaved() override;
    // Makes the name editable and focuses it (when it is not already).
    void editDeploymentName();
    // The end of a name edit: a new name retitles the window and marks the
    // editor dirty; the deployment takes it when the editor saves.
    void deploymentNameEdited();
    // Asks "Delete Deployment Configuration?" as a sheet; "Delete" closes
    // the window and deletes the deployment through the index outline.
    void deleteDeployment();

    // Asks the questions about server folders now (when the editor is
    // visible and asks none already).
    void askFolderQuestions();

    // A busy mark: addBusy counts one up (on the main queue), removeBusy one
    // down, never below 0.
    void addBusy();
    void removeBusy();
    int busyCounter() const { return busyCounter_; }

    // The parts, for tests and panes.
    QLabel* deploymentIcon() const { return deploymentIcon_; }
    QLineEdit* deploymentNameLabel() const { return deploymentNameLabel_; }
    QLabel* deploymentTypeLabel() const { return deploymentTypeLabel_; }
    QWidget* containerView() const { return containerView_; }
    TileCollectionView* associatedProjectsCollectionView() const { return associatedProjectsCollectionView_; }
    const DeploymentProjectsDataSource& associatedProjectsDataSource() const { return associatedProjectsDataSource_; }
    DeploymentEditorChildController* containerViewController() const { return containerViewController_; }
    QMenu* editorMenu() const { return menu_; }
    // Names the projects whose unsaved editor lists this deployment.
    QLabel* pendingProjectsLabel() const { return pendingProjectsLabel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void installPane(DeploymentItem* deployment);
    void adoptPaneBars();
    void dismiss();
    void showPendingProjects();
    void scheduleFolderQuestions();

    CoreDataStack* stack_;
    std::shared_ptr<ManagedObject> deployment_;
    QLabel* deploymentIcon_ = nullptr;
    QLineEdit* deploymentNameLabel_ = nullptr;
    QLabel* deploymentTypeLabel_ = nullptr;
    QWidget* containerView_ = nullptr;
    QVBoxLayout* containerLayout_ = nullptr;
    TileCollectionView* associatedProjectsCollectionView_ = nullptr;
    DeploymentProjectsDataSource associatedProjectsDataSource_;
    QPointer<DeploymentEditorChildController> containerViewController_;
    QMenu* menu_ = nullptr;
    QAction* saveAction_ = nullptr;
    QAction* revertAction_ = nullptr;
    bool barsAdopted_ = false;
    int busyCounter_ = 0;
    bool askingFolders_ = false;
    bool folderQuestionsScheduled_ = false;
    // An answer could not be saved: store changes ask nothing until the
    // editor is refreshed (shown, saved, reverted).
    bool folderAnswerUnsaved_ = false;
    std::optional<ObserverToken> observer_;
    std::optional<ObserverToken> linksObserver_;
    QLabel* pendingProjectsLabel_ = nullptr;
};

// Registers "DeploymentEditor": a DeploymentEditorWindowController holding
// a DeploymentEditorViewController (in place of the plain frame).
void registerDeploymentStoryboards();

} // namespace Tarvelo
