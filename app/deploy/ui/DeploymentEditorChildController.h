// The base of every deployment type's editor pane, which the deployment
// editor (DeploymentEditorViewController) embeds.
//
// A pane is made by the factory registered under its type's storyboard name
// ("DeploymentEditorEC2", ...; see registerDeploymentPane). The editor then
// sets its deploymentItem once, which runs updateFromItem; later refreshes
// (after a save, a revert, a reappearance) run updateFromItem again.
// saveChanges runs when the editor saves: it writes the pane's settings into
// the deployment's deploymentInfo, or answers false to refuse the save (the
// editor then stays dirty and nothing is stored); the editor's Save command
// and the close question's Save first wait for whenReadyToSave. Every
// objects-did-change notification the editor hears reaches
// managedObjectContextObjectsDidChange first. A pane that changes a setting marks its editor unsaved with
// editorViewController()->setIsDirty(true), for a change of the user's only:
// what follows from others' doing (a listing's facts, another window's
// change, a secret moved into the secret store) is stored at once with
// storeSettingsNow while the editor holds no unsaved edits, and otherwise
// kept in the pane's copy for their save.
//
// A pane may bring a toolbar (the editor puts it into its window in place of
// any other) and a menu (shown as the window's editor menu).
//
// Main thread only.
#pragma once

#include "store/ManagedObjectContext.h"

#include "TarveloLib/JSONValue.h"

#include <QMenu>
#include <QPointer>
#include <QToolBar>
#include <QWidget>

#include <functional>
#include <string>

namespace Tarvelo {

class DeploymentEditorViewController;
class DeploymentItem;

class DeploymentEditorChildController : public QWidget {
    Q_OBJECT
public:
    explicit DeploymentEditorChildController(QWidget* parent = nullptr);
    ~DeploymentEditorChildController() override;

    // The toolbar the pane wants in its window; none by default.
    QToolBar* toolbar() const { return toolbar_; }
    void setToolbar(QToolBar* toolbar) { toolbar_ = toolbar; }
    // The pane's own menu; none by default.
    QMenu* menu() const { return menu_; }
    void setMenu(QMenu* menu) { menu_ = menu; }

    // The deployment being edited (kept alive while the pane has it).
    DeploymentItem* deploymentItem() const;
    // Stores the deployment, then runs updateFromItem (every time).
    void setDeploymentItem(DeploymentItem* deployment);

    // The editor that embeds the pane; none while it is not embedded.
    DeploymentEditorViewController* editorViewController() const;

    // Fills the pane from deploymentItem; the base does nothing.
    virtual void updateFromItem() {}
    // Writes the pane's settings into the deployment; false refuses the
    // save. The base accepts.
    virtual bool saveChanges() { return true; }
    // Runs `then` once work the pane started for its unsaved settings (off
    // the main thread) has ended, so a save includes it; `ready` is false
    // when that work failed (the pane has said why) and nothing should be
    // saved. The base has no such work: at once, ready.
    virtual void whenReadyToSave(std::function<void(bool ready)> then) { then(true); }
    // A change of the store; the base does nothing.
    virtual void managedObjectContextObjectsDidChange(const ManagedObjectContext::Changes& changes) { (void)changes; }

protected:
    // Stores each of the values under its key in the deployment's settings
    // and saves the store at once, for a change that is no edit of the
    // user's and that the pane shows already: the editor stays as it was,
    // saved or unsaved. Keys that hold their value already are left alone;
    // nothing is saved when all do. A failure leaves the deployment as
    // stored and is said in an alert ("<what> could not be saved. <why>"),
    // the same failure once. True when the values are stored.
    bool storeSettingsNow(const TarveloLib::JSONObject& values, const std::string& what);
    // A storeSettingsNow is saving: the store's notice of it is nothing new.
    bool storingSettings() const { return storingSettings_; }

private:
    QPointer<QToolBar> toolbar_;
    QPointer<QMenu> menu_;
    std::shared_ptr<ManagedObject> deployment_;
    // The failure storeSettingsNow last told ("" after a store that worked).
    std::string storeProblem_;
    bool storingSettings_ = false;
};

// Registers the factory of a type's pane under its storyboard name (the
// name DeploymentType::configuration() gives); a later registration
// replaces an earlier one.
void registerDeploymentPane(const std::string& storyboardName,
                            std::function<DeploymentEditorChildController*(QWidget* parent)> factory);

} // namespace Tarvelo
