/*
 * The editor view of one deployment: a header with its icon, its name (editable after Rename) and
 * its type, a container holding the pane that the deployment's type names in its storyboard, and a
 * box of the projects that use it. It refreshes from the stored item on show and on store
 * notifications, installing the pane the first time and letting the pane refresh itself later.
 * After each refresh it asks the open server folder questions one at a time, outside the refresh.
 * Saving lets the pane write first, then saves the store, putting the stored data and name back
 * when that fails.
 */
#include "deploy/ui/DeploymentEditorViewController.h"
#include "platform/ErrorSentence.h"

#include "deploy/DeploymentRecords.h"
#include "deploy/DeploymentSnapshot.h"
#include "deploy/PendingDeploymentLinks.h"
#include "deploy/ServerFolder.h"
#include "platform/MainQueue.h"
#include "resources/TarveloResources.h"
#include "shell/IndexTree.h"
#include "store/CoreDataStack.h"
#include "store/DeploymentType.h"
#include "store/Entities.h"
#include "widgets/WrappedLabel.h"
#include "widgets/ContentScrollArea.h"
#include "widgets/DoubleClickingView.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/QtText.h"
#include "widgets/Storyboard.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace Tarvelo {

// A null stack means the shared stack. The header, the pane container and the projects box are
// stacked in the scrolling body; the window-level menu actions are also added to this view so
// their shortcuts work inside it.
DeploymentEditorViewController::DeploymentEditorViewController(QWidget* parent, CoreDataStack* stack)
    : DirtyLittleViewController(parent), stack_(stack ? stack : &CoreDataStack::shared()) {
    // The editor's parts lie in an area that scrolls when the screen (or the
    // window the user made smaller) has less room than they need: a pane with
    // its largest content still fits a small screen, and every part of it is
    // reached.
    auto* body = new QWidget;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new ContentScrollArea(body, this));
    auto* layout = new QVBoxLayout(body);

    auto* header = new QHBoxLayout;
    deploymentIcon_ = new QLabel(this);
    deploymentIcon_->setFixedSize(48, 48);
    header->addWidget(deploymentIcon_);
    auto* titles = new QVBoxLayout;
    // The name is shown in a read-only, frameless line edit so it reads as a title;
    // editDeploymentName turns on editing and the frame, and deploymentNameEdited turns both off
    // again.
    deploymentNameLabel_ = new QLineEdit(this);
    deploymentNameLabel_->setReadOnly(true);
    deploymentNameLabel_->setFrame(false);
    QFont big = deploymentNameLabel_->font();
    // For example, a 10 pt font becomes 14 pt bold.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    deploymentNameLabel_->setFont(big);
    titles->addWidget(deploymentNameLabel_);
    deploymentTypeLabel_ = new QLabel(this);
    titles->addWidget(deploymentTypeLabel_);
    header->addLayout(titles, 1);
    auto* buttons = new QHBoxLayout;
    auto* rename = new QPushButton(tr("Rename"), this);
    auto* remove = new QPushButton(tr("Delete…"), this);
    buttons->addWidget(rename);
    buttons->addWidget(remove);
    header->addLayout(buttons);
    layout->addLayout(header);

    containerView_ = new QWidget(this);
    containerLayout_ = new QVBoxLayout(containerView_);
    containerLayout_->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives the pane container all spare height, so the header and the projects box keep
    // their natural size.
    layout->addWidget(containerView_, 1);

    auto* projectsBox = new QGroupBox(tr("Projects using this deployment"), this);
    auto* projectsLayout = new QVBoxLayout(projectsBox);
    associatedProjectsCollectionView_ = new TileCollectionView(projectsBox);
    // One row of project tiles with the margins around it.
    associatedProjectsCollectionView_->setMinimumHeight(DeploymentProjectsDataSource::kProjectTileHeight + 24);
    projectsLayout->addWidget(associatedProjectsCollectionView_);
    pendingProjectsLabel_ = new WrappedLabel(projectsBox);
    pendingProjectsLabel_->setObjectName(QStringLiteral("pendingProjectsLabel"));
    // Hidden until showPendingProjects finds at least one project waiting to be saved.
    pendingProjectsLabel_->hide();
    projectsLayout->addWidget(pendingProjectsLabel_);
    layout->addWidget(projectsBox);

    menu_ = new QMenu(tr("Deployment"), this);
    // Each action is also added to the widget itself so its shortcut fires while focus is inside
    // the editor; an empty key sequence sets no shortcut.
    auto add = [this](const QString& title, std::function<void()> work, const QKeySequence& shortcut = {}) {
        QAction* action = menu_->addAction(title);
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, [work] { work(); });
        addAction(action);
        return action;
    };
    saveAction_ = add(QStringLiteral("Save"), [this] { saveDocument(); }, QKeySequence::Save);
    revertAction_ = add(QStringLiteral("Revert to Saved"), [this] { revertDocumentToSaved(); });
    menu_->addSeparator();
    add(QStringLiteral("Rename Deployment"), [this] { editDeploymentName(); });
    add(QStringLiteral("Delete Deployment…"), [this] { deleteDeployment(); });
    // Save and Revert are enabled only while the editor is dirty; validate runs once now and again
    // on every dirtyChanged.
    auto validate = [this] {
        saveAction_->setEnabled(isDirty());
        revertAction_->setEnabled(isDirty());
    };
    validate();
    connect(this, &DirtyLittleViewController::dirtyChanged, this, validate);
    connect(rename, &QPushButton::clicked, this, [this] { editDeploymentName(); });
    connect(remove, &QPushButton::clicked, this, [this] { deleteDeployment(); });
    // editingFinished also fires when the read-only title loses focus; the check keeps those from
    // counting as renames.
    connect(deploymentNameLabel_, &QLineEdit::editingFinished, this, [this] {
        if (!deploymentNameLabel_->isReadOnly())
            deploymentNameEdited();
    });
    // Typing marks the editor unsaved at once, so the title and the Save
    // command show it while the field still has the cursor.
    connect(deploymentNameLabel_, &QLineEdit::textEdited, this, [this] { setIsDirty(true); });

    // Both observers hold only a QPointer, so a notification that arrives after the editor is gone
    // does nothing; the destructor removes them as well.
    QPointer<DeploymentEditorViewController> self(this);
    linksObserver_ = NotificationCenter::defaultCenter().addObserver(PendingDeploymentLinks::changedNotification,
                                                                     [self](const Notification&) {
                                                                         if (self)
                                                                             self->showPendingProjects();
                                                                     });
    observer_ = NotificationCenter::defaultCenter().addObserver(
        ManagedObjectContext::objectsDidChangeNotification, [self](const Notification& notification) {
            if (!self)
                return;
            // A notification that carries no change set is ignored.
            if (const ManagedObjectContext::Changes* changes = ManagedObjectContext::changesOf(notification))
                self->managedObjectContextObjectsDidChange(*changes);
        });
}

// Removes only the observers that were actually registered.
DeploymentEditorViewController::~DeploymentEditorViewController() {
    if (observer_)
        NotificationCenter::defaultCenter().removeObserver(*observer_);
    if (linksObserver_)
        NotificationCenter::defaultCenter().removeObserver(*linksObserver_);
}

// For example, names {"A", "B"} give “A”, “B” in the sentence; an empty list clears the text and
// hides the label.
void DeploymentEditorViewController::showPendingProjects() {
    const std::vector<std::string> names = PendingDeploymentLinks::projectsAwaitingSave(deploymentItem());
    QStringList quoted;
    for (const std::string& name : names)
        quoted << QStringLiteral("\u201c%1\u201d").arg(qText(name));
    pendingProjectsLabel_->setText(
        names.empty() ? QString()
                      : tr("Added to %1 in the project editor, not saved yet: save that project to make this "
                           "deployment its own.")
                            .arg(quoted.join(QStringLiteral(", "))));
    pendingProjectsLabel_->setVisible(!names.empty());
}

DeploymentItem* DeploymentEditorViewController::deploymentItem() const {
    // The static cast holds because deployment_ is set only through setDeploymentItem, which takes
    // a DeploymentItem.
    return static_cast<DeploymentItem*>(deployment_.get());
}

void DeploymentEditorViewController::setDeploymentItem(DeploymentItem* deployment) {
    // The retained reference keeps the item alive while the editor shows it; a null item clears
    // it. Either way the view refreshes at once.
    deployment_ = deployment ? deployment->retained() : nullptr;
    updateFromItem();
}

ModelItem* DeploymentEditorViewController::editedItem() const { return deploymentItem(); }

// Any item that is not a DeploymentItem becomes null, which clears the editor.
void DeploymentEditorViewController::setEditedItem(ModelItem* item) {
    setDeploymentItem(dynamic_cast<DeploymentItem*>(item));
}

void DeploymentEditorViewController::showEvent(QShowEvent* event) {
    DirtyLittleViewController::showEvent(event);
    // Refreshing on every show also reschedules the folder questions, which are only asked while
    // the view is visible.
    updateFromItem();
}

// A null or deleted deployment leaves the view as it is. The name is rewritten only while the
// field is read-only, so a rename in progress survives the refresh. The "[*]" lets the window show
// its modified state, and clearing folderAnswerUnsaved_ lets questions whose answer could not be
// saved be asked again.
void DeploymentEditorViewController::updateFromItem() {
    DeploymentItem* deployment = deploymentItem();
    if (deployment == nullptr || deployment->isDeleted())
        return;
    associatedProjectsDataSource_.setDeployment(deployment);
    associatedProjectsDataSource_.reload(associatedProjectsCollectionView_);
    showPendingProjects();

    if (containerViewController_)
        containerViewController_->updateFromItem();
    else
        installPane(deployment);
    adoptPaneBars();

    if (deployment->modelIcon())
        deploymentIcon_->setPixmap(TarveloResources::pixmap(qText(*deployment->modelIcon()), 48, devicePixelRatioF()));
    if (deploymentNameLabel_->isReadOnly())
        deploymentNameLabel_->setText(qText(deployment->deploymentName().value_or("")));
    std::optional<DeploymentType> type;
    if (deployment->deploymentType())
        type = DeploymentType::fromRawValue(*deployment->deploymentType());
    deploymentTypeLabel_->setText(type ? qText(IndexTree::deploymentTitle(*type)) : QString());
    // Only when the view sits inside a window of its own, not when it is the top widget itself.
    if (QWidget* top = window(); top && top != this)
        top->setWindowTitle(qText(deployment->deploymentName().value_or("")) + QStringLiteral("[*]"));
    folderAnswerUnsaved_ = false;
    scheduleFolderQuestions();
}

// Coalesces requests: however many refreshes or notifications come in, at most one timer is
// pending.
void DeploymentEditorViewController::scheduleFolderQuestions() {
    if (folderQuestionsScheduled_)
        return;
    folderQuestionsScheduled_ = true;
    // Not inside a refresh or a store notification: the question runs its
    // own event loop.
    QTimer::singleShot(0, this, [this] {
        folderQuestionsScheduled_ = false;
        // After an answer the store could not save, the settings put back
        // are no new question: it is asked again once the editor is shown,
        // saved or reverted, not in a loop with its failure.
        if (!folderAnswerUnsaved_)
            askFolderQuestions();
    });
}

// Refuses to reenter (the modal question runs an event loop that can deliver notifications) and to
// ask while hidden. Each pass recomputes the questions from the stored settings and asks the
// first; the loop ends when none remain, the deployment is gone, or an answer cannot be saved.
void DeploymentEditorViewController::askFolderQuestions() {
    if (askingFolders_ || !isVisible())
        return;
    askingFolders_ = true;
    while (true) {
        DeploymentItem* deployment = deploymentItem();
        if (deployment == nullptr || deployment->isDeleted())
            break;
        const std::vector<ServerFolder::Question> questions = ServerFolder::questions(deployment->deploymentInfo());
        if (questions.empty())
            break;
        const ServerFolder::Question& question = questions.front();
        // Only the first button, "Yes", counts as taking the folder; "No" and closing the alert
        // both pass false.
        const bool take = Alert::runModalWithQuestion(qText(ServerFolder::questionText(question)),
                                                      qText(ServerFolder::questionDetail(question)),
                                                      {QStringLiteral("Yes"), QStringLiteral("No")},
                                                      Consequence::destructive) == kFirstButtonAnswer;
        // The stored settings only (the pane keeps its unsaved edits); the
        // deployment may have gone while the question was up.
        deployment = deploymentItem();
        if (deployment == nullptr || deployment->isDeleted())
            break;
        // changeDeploymentInfo returns an empty string on success and otherwise the reason, which
        // the alert below quotes.
        const std::string failure = changeDeploymentInfo(*deployment, [&](TarveloLib::JSONObject& info) {
            info = ServerFolder::answered(std::move(info), question, take);
        });
        if (!failure.empty()) {
            folderAnswerUnsaved_ = true;
            Alert::runModalWithMessage(qText("The answer about the folder " + question.folder + " on the server " +
                                             question.server + " could not be saved: " + failure));
            break;
        }
    }
    askingFolders_ = false;
}

// Nothing is installed when the type is absent or unknown. A storyboard widget that is not a
// DeploymentEditorChildController is deleted, so no pane is kept; the pane is put in the layout
// before it is given the deployment.
void DeploymentEditorViewController::installPane(DeploymentItem* deployment) {
    if (!deployment->deploymentType())
        return;
    const std::optional<DeploymentType> type = DeploymentType::fromRawValue(*deployment->deploymentType());
    if (!type)
        return;
    QWidget* made = Storyboard::instantiateInitial(type->configuration()->storyboardName(), containerView_);
    auto* pane = qobject_cast<DeploymentEditorChildController*>(made);
    if (pane == nullptr) {
        delete made;
        return;
    }
    containerViewController_ = pane;
    pane->setFocus();
    containerLayout_->addWidget(pane);
    pane->setDeploymentItem(deployment);
    containerView_->updateGeometry();
}

// Runs its work once per editor and only inside a ProjectEditorWindowController; until the view is
// in such a frame the flag stays clear, so a later refresh tries again. Every other direct toolbar
// of the frame is removed, leaving only the pane's.
void DeploymentEditorViewController::adoptPaneBars() {
    auto* frame = qobject_cast<ProjectEditorWindowController*>(window());
    if (frame == nullptr || barsAdopted_)
        return;
    barsAdopted_ = true;
    QToolBar* paneToolbar = containerViewController_ ? containerViewController_->toolbar() : nullptr;
    for (QToolBar* bar : frame->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly))
        if (bar != paneToolbar)
            frame->removeToolBar(bar);
    if (paneToolbar)
        frame->addToolBar(paneToolbar);
    QMenu* paneMenu = containerViewController_ ? containerViewController_->menu() : nullptr;
    // Only a deployment editor window takes a menu: the pane's menu when it has one, otherwise
    // this view's own menu.
    if (qobject_cast<DeploymentEditorWindowController*>(frame)) {
        frame->setMenu(paneMenu ? paneMenu : menu_);
        frame->refreshMenu();
    }
}

// The pane hears each change first. An update of this deployment refreshes the projects and
// reschedules the folder questions; its deletion closes the window.
void DeploymentEditorViewController::managedObjectContextObjectsDidChange(const ManagedObjectContext::Changes& changes) {
    if (containerViewController_)
        containerViewController_->managedObjectContextObjectsDidChange(changes);
    DeploymentItem* deployment = deploymentItem();
    if (deployment == nullptr)
        return;
    if (ManagedObjectContext::Changes::contains(changes.updated, deployment)) {
        associatedProjectsDataSource_.setDeployment(deployment);
        associatedProjectsDataSource_.reload(associatedProjectsCollectionView_);
        showPendingProjects();
        scheduleFolderQuestions();
        return;
    }
    if (ManagedObjectContext::Changes::contains(changes.deleted, deployment))
        dismiss();
}

// Does nothing unless the view sits in a ProjectEditorWindowController.
void DeploymentEditorViewController::dismiss() {
    if (auto* frame = qobject_cast<ProjectEditorWindowController*>(window()))
        frame->closeConfirmed();
}

// A pending typed edit is taken first so it counts toward dirtiness. A deployment without a stored
// name cannot be saved. On failure the editor stays dirty; on success it clears the mark and
// reloads from the store.
bool DeploymentEditorViewController::saveChanges() {
    takePendingEdit();
    if (!isDirty())
        return true;
    DeploymentItem* deployment = deploymentItem();
    if (deployment == nullptr || deployment->isDeleted() || !deployment->deploymentName())
        return false;
    // The pane answers first: a refused save leaves the deployment as stored.
    // What the application recorded (a run's owner id, its server folders)
    // stays as stored, whatever the pane loaded before.
    const TarveloLib::JSONObject stored = deployment->deploymentInfo();
    // What the file holds, put back when the save fails: Revert and "Don't
    // Save" then find it, and no other save writes the edits unasked; the
    // window keeps them.
    const OptionalText storedData = deployment->deploymentData();
    const OptionalText storedName = deployment->deploymentName();
    if (containerViewController_ && !containerViewController_->saveChanges())
        return false;
    // Only a changed info is written back, with the recorded values of the stored copy carried
    // into it by keepRecords.
    if (TarveloLib::JSONObject written = deployment->deploymentInfo(); written != stored) {
        DeploymentRecords::keepRecords(written, stored);
        deployment->setDeploymentInfo(written);
    }
    const std::string name = deploymentNameLabel_->text().toStdString();
    if (name != *deployment->deploymentName())
        deployment->setDeploymentName(name);
    try {
        stack_->saveContext();
    } catch (const std::exception& error) {
        deployment->setDeploymentData(storedData);
        deployment->setDeploymentName(storedName);
        Alert::runModalWithMessage(tr("The deployment could not be saved. ") +
                                   QString::fromStdString(errorSentence(error)) +
                                   tr(" The edits are kept in this window: save again once that is mended."));
        return false;
    }
    setIsDirty(false);
    updateFromItem();
    return true;
}

// Without a pane the save runs at once. With one, it waits until the pane reports ready; done
// receives false when the pane is not ready or the editor was destroyed while waiting.
void DeploymentEditorViewController::saveChangesThen(std::function<void(bool)> done) {
    // The typed value the pane applies may start work the save must wait
    // for (a password written to the secret store).
    takePendingEdit();
    if (!containerViewController_) {
        const bool saved = saveChanges();
        if (done)
            done(saved);
        return;
    }
    QPointer<DeploymentEditorViewController> self(this);
    containerViewController_->whenReadyToSave([self, done](bool ready) {
        const bool saved = ready && self && self->saveChanges();
        if (done)
            done(saved);
    });
}

// Clearing the mark before the refresh lets the pane reload its stored settings instead of keeping
// its edits, and making the name read-only lets updateFromItem rewrite the stored name.
void DeploymentEditorViewController::revertDocumentToSaved() {
    if (!isDirty())
        return;
    setIsDirty(false);
    deploymentNameLabel_->setReadOnly(true);
    updateFromItem();
}

// Does nothing while a rename is already open; otherwise it opens the field with all text selected
// for typing over.
void DeploymentEditorViewController::editDeploymentName() {
    if (!deploymentNameLabel_->isReadOnly())
        return;
    deploymentNameLabel_->setReadOnly(false);
    deploymentNameLabel_->setFrame(true);
    deploymentNameLabel_->setFocus();
    deploymentNameLabel_->selectAll();
}

// Ends editing either way; a name equal to the stored one leaves the dirty mark alone, while a new
// one goes into the window title and marks the editor dirty.
void DeploymentEditorViewController::deploymentNameEdited() {
    deploymentNameLabel_->setReadOnly(true);
    deploymentNameLabel_->setFrame(false);
    DeploymentItem* deployment = deploymentItem();
    const QString text = deploymentNameLabel_->text();
    if (deployment && text.toStdString() == deployment->deploymentName().value_or(""))
        return;
    if (QWidget* top = window(); top && top != this)
        top->setWindowTitle(text + QStringLiteral("[*]"));
    setIsDirty(true);
}

// The retained reference keeps the deployment alive until the sheet is answered. On the deleting
// answer the window closes first, then the deployment is deleted through the index list, unless
// something deleted it meanwhile.
void DeploymentEditorViewController::deleteDeployment() {
    DeploymentItem* deployment = deploymentItem();
    if (deployment == nullptr)
        return;
    std::shared_ptr<ManagedObject> kept = deployment->retained();
    QPointer<DeploymentEditorViewController> self(this);
    Alert::runSheetFor(window(), QStringLiteral("Delete Deployment Configuration?"),
                       QStringLiteral("This will remove the deployment configuration."),
                       {QStringLiteral("Delete"), QStringLiteral("Cancel")}, [self, kept](int answer) {
                           if (answer != 1000)
                               return;
                           if (self)
                               self->dismiss();
                           if (IndexListViewController* index = IndexListViewController::shared(); index && !kept->isDeleted())
                               index->deleteWithOutlineItems({static_cast<ModelItem*>(kept.get())});
                       },
                       Consequence::destructive);
}

// The increment is posted to the main queue, so the count rises only once that runs, and not at
// all if the editor is gone by then.
void DeploymentEditorViewController::addBusy() {
    QPointer<DeploymentEditorViewController> self(this);
    MainQueue::post([self] {
        if (self)
            ++self->busyCounter_;
    });
}

// Never goes below zero: a remove with no add counted yet is ignored.
void DeploymentEditorViewController::removeBusy() {
    if (busyCounter_ > 0)
        --busyCounter_;
}

// The "DeploymentEditor" factory builds a deployment editor window, puts a new editor view in it
// as its content and gives it a starting size of 720 by 640.
void registerDeploymentStoryboards() {
    Storyboard::registerFactory("DeploymentEditor", [](QWidget* parent) -> QWidget* {
        auto* window = new DeploymentEditorWindowController(parent);
        window->setContentViewController(new DeploymentEditorViewController(window));
        window->resize(720, 640);
        return window;
    });
}

} // namespace Tarvelo
