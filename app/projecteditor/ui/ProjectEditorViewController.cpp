/*
 * Presents a ProjectEditorModel as a window of widgets: name and folder, toolchain, ports, the
 * project's dependencies, a searchable catalogue of available dependencies, and deployments. The
 * model calls back through hooks set in the constructor. Its changed hook runs refresh, which
 * rewrites every widget from the model with refreshing_ raised, so that signals fired by those
 * writes do not go back into the model. User edits go the other way, into model fields or methods,
 * and mark the editor dirty, and the dirty flag is kept in step in both directions. Catalogue
 * entries reach the project by drag (a JSON array of addresses) or double click. Each project row
 * has an editable version box filled by an asynchronous fetch, and removals go on an undo stack.
 */
#include "projecteditor/ui/ProjectEditorViewController.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "deploy/PendingDeploymentLinks.h"
#include "deploy/ProjectDeployments.h"
#include "platform/MainQueue.h"
#include "platform/SettingsReload.h"
#include "projecteditor/ui/AddDependencyViewController.h"
#include "resources/TarveloResources.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "store/ManagedObjectContext.h"
#include "shell/ui/StoreSaveAlert.h"
#include "widgets/WrappedLabel.h"
#include "widgets/ContentScrollArea.h"
#include "widgets/DesktopOpen.h"
#include "widgets/DoubleClickingView.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QMimeData>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoCommand>
#include <QUndoStack>
#include <QVBoxLayout>

#include <atomic>
#include <map>
#include <cstdlib>

namespace Tarvelo {

namespace {

// Every dependency row in either list keeps its address under this role. Catalogue headings have
// none, which is how drags and double clicks skip them.
constexpr int kURLRole = Qt::UserRole + 1;
// Set on a version box while it holds text the user typed that the model
// has not taken yet: a listing that lands refills the box and puts that
// text back. (A save takes it with the window's pending edit.)
constexpr const char* kTypedVersion = "typedVersion";
// refresh falls back to "4.2.1" when the model has no toolchain. A value not in this list leaves
// the popup with no selection.
const char* const kToolChainTitles[] = {"3.0", "3.1", "4.0", "4.0.3", "4.1", "4.2.1"};

QString q(const std::string& text) { return QString::fromStdString(text); }

// The toolbar drop-down an action stands in; "" for a button of its own.
QString toolBarGroup(ProjectAction action) {
    // Only the build, run and Xcode actions are grouped. Every other action takes the default
    // branch and gets a toolbar button of its own.
    switch (action) {
    case ProjectAction::buildLocal:
    case ProjectAction::buildLinux:
    case ProjectAction::buildDeploymentImage:
    case ProjectAction::buildClean:
        return QStringLiteral("Build");
    case ProjectAction::runLocalTests:
    case ProjectAction::runLocalExe:
    case ProjectAction::runLinuxTests:
    case ProjectAction::runLinuxExe:
        return QStringLiteral("Run");
    case ProjectAction::xcodeRegenerate:
    case ProjectAction::xcodeIntegrate:
        return QStringLiteral("Xcode");
    default:
        return QString();
    }
}

// Raised before each version fetch and lowered in the fetch's callback. It is atomic because the
// callback may run off the main thread, and it is read through versionFetchesUnderWay.
std::atomic<int> fetchesUnderWay{0};

// The catalogue list: drags carry the selected entries' addresses.
class AvailableDependenciesView : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // When this is set and returns false, mimeData gives no data and no drag starts.
    std::function<bool()> canDrag;

protected:
    QStringList mimeTypes() const override { return {QString::fromLatin1(dependencyDragType)}; }
    // The drag carries a JSON array of the selected entries' address strings. Headings add
    // nothing, so a selection of headings only gives no data.
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
        if (canDrag && !canDrag())
            return nullptr;
        TarveloLib::JSONArray urls;
        for (QTreeWidgetItem* item : items) {
            QString url = item->data(0, kURLRole).toString();
            if (!url.isEmpty())
                urls.push_back(TarveloLib::JSONValue(url.toStdString()));
        }
        if (urls.empty())
            return nullptr;
        auto* data = new QMimeData;
        data->setData(QString::fromLatin1(dependencyDragType), QByteArray::fromStdString(TarveloLib::jsonText(urls)));
        return data;
    }
    // The catalogue list takes no drops at all, not even its own entries.
    void dropEvent(QDropEvent* event) override { event->ignore(); }
};

// The project's list: accepts "dependency_drag" drops.
class ProjectDependenciesView : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // Returns whether the addresses were taken. A false answer, or no callback, leaves the drop
    // ignored.
    std::function<bool(const std::vector<std::string>&)> dropped;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasFormat(QString::fromLatin1(dependencyDragType)))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (event->mimeData()->hasFormat(QString::fromLatin1(dependencyDragType)))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    // The whole drop is refused if the payload is not JSON, is not an array, or has any element
    // that is not a string. No partial list is handed on.
    void dropEvent(QDropEvent* event) override {
        std::vector<std::string> urls;
        try {
            TarveloLib::JSONValue value = TarveloLib::parseJSON(
                event->mimeData()->data(QString::fromLatin1(dependencyDragType)).toStdString());
            const TarveloLib::JSONArray* list = value.asArray();
            if (list == nullptr)
                return event->ignore();
            for (const TarveloLib::JSONValue& element : *list) {
                if (!element.asString())
                    return event->ignore();
                urls.push_back(*element.asString());
            }
        } catch (const std::exception&) {
            return event->ignore();
        }
        if (dropped && dropped(urls))
            event->acceptProposedAction();
        else
            event->ignore();
    }
};

// Removing dependencies; undoing adds the addresses back.
class RemoveDependenciesCommand : public QUndoCommand {
public:
    // The command is pushed after the removal has already happened. QUndoStack::push calls redo at
    // once, so first_ skips that first redo; later redos remove the same addresses again. Undo
    // adds them back through the editor, and a closed editor makes both steps do nothing.
    RemoveDependenciesCommand(ProjectEditorViewController* editor, std::vector<std::string> urls)
        : QUndoCommand(QStringLiteral("Remove Dependencies")), editor_(editor), urls_(std::move(urls)) {}
    void undo() override {
        if (editor_)
            editor_->dependenciesAdded(urls_);
    }
    void redo() override {
        if (first_) {
            first_ = false;
            return;
        }
        if (editor_)
            editor_->model().removeDependencies(urls_);
    }

private:
    QPointer<ProjectEditorViewController> editor_;
    std::vector<std::string> urls_;
    bool first_ = true;
};

} // namespace

// The model must exist before buildWidgets, which hands model_->deployments to the deployments
// data source. The undo stack must exist before buildActions, which makes the undo action from it.
// The hooks are set only after both, so a changed hook that runs refresh always finds
// renameAction_ and every widget already built.
ProjectEditorViewController::ProjectEditorViewController(QWidget* parent)
    : DirtyLittleViewController(parent), model_(std::make_unique<ProjectEditorModel>(CoreDataStack::shared())) {
    undoStack_ = new QUndoStack(this);
    buildWidgets();
    buildActions();

    // Hooks that may run after this view is gone, such as notification observers and status
    // messages, hold this QPointer and return when it is null.
    QPointer<ProjectEditorViewController> self(this);
    model_->showMessage = [](const std::string& text) { Alert::runModalWithMessage(q(text)); };
    model_->askQuestion = [](const std::string& question, const std::string& text,
                             const std::vector<std::string>& buttons) {
        QStringList titles;
        for (const std::string& title : buttons)
            titles << q(title);
        return Alert::runModalWithQuestion(q(question), q(text), titles);
    };
    // A positive step adds one to the progress count and shows the spinner. Zero or a negative
    // step takes one away through decrementProgress.
    model_->busy = [this](int step) {
        if (step > 0) {
            setProgressCount(progressCount() + 1);
            spinner_->showAndAnimate();
        } else {
            decrementProgress();
        }
    };
    model_->changed = [this] { refresh(); };
    // Inside a main window the text stays in the status bar for 15000 ms. In any other window it
    // becomes a modal alert.
    model_->showStatus = [self](const std::string& text) {
        if (!self)
            return;
        if (auto* frame = qobject_cast<QMainWindow*>(self->window()))
            frame->statusBar()->showMessage(q(text), 15000);
        else
            Alert::runModalWithMessage(q(text));
    };
    // The dirty state is kept in step both ways. A model change reaches the view here only when
    // they differ, and the view's own dirtyChanged signal below hands its state to the model.
    model_->dirtyChanged = [this](bool dirty) {
        if (isDirty() != dirty)
            setIsDirty(dirty);
        validateMenuItems();
    };
    connect(this, &DirtyLittleViewController::dirtyChanged, this, [this](bool dirty) {
        model_->setDirty(dirty);
        validateMenuItems();
    });

    observer_ = NotificationCenter::defaultCenter().addObserver(
        ManagedObjectContext::objectsDidChangeNotification, [self](const Notification& notification) {
            if (!self)
                return;
            const ManagedObjectContext::Changes* changes = ManagedObjectContext::changesOf(notification);
            // When the model answers true for the context's updated and deleted objects, the
            // window is closed without asking about unsaved changes.
            if (changes && self->model_->objectsDidChange(changes->updated, changes->deleted)) {
                if (auto* frame = qobject_cast<ProjectEditorWindowController*>(self->window()))
                    frame->closeConfirmed();
            }
        });
    settingsObserver_ = NotificationCenter::defaultCenter().addObserver(
        SettingsReload::changedNotification, [self](const Notification& notification) {
            if (!self)
                return;
            // Only a payload holding a vector of setting names is handed on. Any other payload is
            // ignored.
            if (const auto* names = std::any_cast<std::vector<std::string>>(&notification.object))
                self->model_->settingsChanged(*names);
        });
}

// Clears this editor's pending deployment links and removes both observers, so no later
// notification reaches a destroyed view.
ProjectEditorViewController::~ProjectEditorViewController() {
    // The fields are deleted after this object's own members: a field that
    // loses the focus while it goes must not reach the model any more.
    for (QLineEdit* field : findChildren<QLineEdit*>())
        field->blockSignals(true);
    PendingDeploymentLinks::set(this, "", {});
    if (observer_)
        NotificationCenter::defaultCenter().removeObserver(*observer_);
    if (settingsObserver_)
        NotificationCenter::defaultCenter().removeObserver(*settingsObserver_);
}

// Builds every widget and connects the user's edits to the model. Nothing here reads the model's
// values; refresh fills them in later.
void ProjectEditorViewController::buildWidgets() {
    // The parts lie in an area that scrolls when the user has made the
    // window smaller than they need (a message line shown later included),
    // so that none is drawn over another.
    auto* body = new QWidget;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new ContentScrollArea(body, this));
    auto* layout = new QVBoxLayout(body);

    auto* header = new QHBoxLayout;
    iconLabel_ = new QLabel(this);
    iconLabel_->setFixedSize(48, 48);
    header->addWidget(iconLabel_);
    auto* titles = new QVBoxLayout;
    // The name field is read-only except while editProjectName has unlocked it for a rename.
    nameText_ = new QLineEdit(this);
    nameText_->setReadOnly(true);
    nameText_->setFrame(false);
    QFont big = nameText_->font();
    // The name is shown bold at 1.4 times the field's normal point size.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    nameText_->setFont(big);
    titles->addWidget(nameText_);
    locationLabel_ = new QLabel(this);
    locationLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles->addWidget(locationLabel_);
    problemLabel_ = new WrappedLabel(this);
    problemLabel_->setObjectName(QStringLiteral("problemLabel"));
    problemLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    problemLabel_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    problemLabel_->hide();
    titles->addWidget(problemLabel_);
    header->addLayout(titles, 1);
    spinner_ = new BusySpinner(this);
    header->addWidget(spinner_, 0, Qt::AlignTop);
    layout->addLayout(header);

    auto* settings = new QFormLayout;
    toolChainPopup_ = new QComboBox(this);
    for (const char* title : kToolChainTitles)
        toolChainPopup_->addItem(QString::fromLatin1(title));
    settings->addRow(tr("Swift toolchain:"), toolChainPopup_);
    xcodeCheckBox_ = new QCheckBox(tr("Integrate Xcode project"), this);
    settings->addRow(QString(), xcodeCheckBox_);
    devPorts_ = new QLineEdit(this);
    devPorts_->setPlaceholderText(tr("8080, 8181"));
    settings->addRow(tr("Development ports:"), devPorts_);
    deployPorts_ = new QLineEdit(this);
    deployPorts_->setPlaceholderText(tr("80, 443"));
    settings->addRow(tr("Deployment ports:"), deployPorts_);
    portsMessage_ = new WrappedLabel(this);
    portsMessage_->setObjectName(QStringLiteral("portsMessage"));
    portsMessage_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    portsMessage_->hide();
    settings->addRow(QString(), portsMessage_);
    layout->addLayout(settings);

    auto* lists = new QHBoxLayout;
    auto* projectBox = new QGroupBox(tr("Package Dependencies"), this);
    auto* projectLayout = new QVBoxLayout(projectBox);
    auto* projectView = new ProjectDependenciesView(projectBox);
    projectView->setColumnCount(2);
    projectView->setHeaderLabels({tr("Dependency"), tr("Version")});
    projectView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    projectView->setRootIsDecorated(false);
    projectView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    projectView->setAcceptDrops(true);
    projectView->setDragDropMode(QAbstractItemView::DropOnly);
    // A drop is taken only when the model is writable and dependenciesAdded reports that something
    // was added, so a drop of addresses already present is refused.
    projectView->dropped = [this](const std::vector<std::string>& urls) {
        return model_->isWritable() && dependenciesAdded(urls);
    };
    // The filter turns Delete and Backspace in this list, and in the deployments view below, into
    // removals.
    projectView->installEventFilter(this);
    projectDependencies_ = projectView;
    projectLayout->addWidget(projectView);
    versionMessage_ = new WrappedLabel(projectBox);
    versionMessage_->setObjectName(QStringLiteral("versionMessage"));
    versionMessage_->setTextFormat(Qt::PlainText);  // git's words are shown as they are
    versionMessage_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    versionMessage_->hide();
    projectLayout->addWidget(versionMessage_);
    auto* buttons = new QHBoxLayout;
    addButton_ = new QPushButton(tr("Add Dependency…"), projectBox);
    connect(addButton_, &QPushButton::clicked, this, [this] { addDependency(); });
    removeButton_ = new QPushButton(tr("Remove"), projectBox);
    connect(removeButton_, &QPushButton::clicked, this, [this] { removeSelectedDependencies(); });
    buttons->addWidget(addButton_);
    buttons->addWidget(removeButton_);
    buttons->addStretch(1);
    projectLayout->addLayout(buttons);
    lists->addWidget(projectBox, 1);

    auto* catalogueBox = new QGroupBox(tr("Available Dependencies"), this);
    auto* catalogueLayout = new QVBoxLayout(catalogueBox);
    searchField_ = new QLineEdit(catalogueBox);
    searchField_->setPlaceholderText(tr("Search"));
    searchField_->setClearButtonEnabled(true);
    catalogueLayout->addWidget(searchField_);
    auto* catalogueView = new AvailableDependenciesView(catalogueBox);
    catalogueView->setHeaderHidden(true);
    catalogueView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    catalogueView->setDragEnabled(true);
    catalogueView->setDragDropMode(QAbstractItemView::DragOnly);
    // Drags from the catalogue start only while the package is writable.
    catalogueView->canDrag = [this] { return model_->isWritable(); };
    availableDependencies_ = catalogueView;
    catalogueLayout->addWidget(catalogueView);
    lists->addWidget(catalogueBox, 1);
    layout->addLayout(lists, 1);

    auto* deploymentsBox = new QGroupBox(tr("Deployments"), this);
    auto* deploymentsLayout = new QVBoxLayout(deploymentsBox);
    deploymentsView_ = new TileCollectionView(deploymentsBox);
    // A row of tiles shows whole, with the margins around it.
    deploymentsView_->setMinimumHeight(DeploymentTemplateCollectionItem::tileHeight + 32);
    deploymentsView_->installEventFilter(this);
    deploymentsLayout->addWidget(deploymentsView_);
    auto* deploymentButtons = new QHBoxLayout;
    addDeploymentButton_ = new QPushButton(tr("Add Deployment…"), deploymentsBox);
    connect(addDeploymentButton_, &QPushButton::clicked, this, [this] { addProjectDeployment(addDeploymentButton_); });
    auto* removeDeploymentButton = new QPushButton(tr("Remove"), deploymentsBox);
    connect(removeDeploymentButton, &QPushButton::clicked, this, [this] { removeSelectedDeployments(); });
    deploymentButtons->addWidget(addDeploymentButton_);
    deploymentButtons->addWidget(removeDeploymentButton);
    deploymentButtons->addStretch(1);
    deploymentsLayout->addLayout(deploymentButtons);
    layout->addWidget(deploymentsBox);
    deploymentsDataSource_ = std::make_unique<ProjectDeploymentsDataSource>(model_->deployments);

    // activated fires only for the user's choice, not for setCurrentIndex in refresh, so this
    // handler needs no refreshing_ guard.
    connect(toolChainPopup_, &QComboBox::activated, this, [this] {
        model_->toolChain = toolChainPopup_->currentText().toStdString();
        setIsDirty(true);
    });
    // toggled also fires for setChecked in refresh, so that case is skipped here and does not mark
    // the editor dirty.
    connect(xcodeCheckBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (refreshing_)
            return;
        model_->integrateXcode = on;
        setIsDirty(true);
    });
    // Typing marks the editor unsaved at once; the value is applied when the
    // field's edit ends (Return, leaving it, or a save taking it).
    for (QLineEdit* field : {devPorts_, deployPorts_, nameText_})
        connect(field, &QLineEdit::textEdited, this, [this] { setIsDirty(true); });
    // Each ports field writes into its own model vector, passed by reference to portsEdited.
    connect(devPorts_, &QLineEdit::editingFinished, this, [this] { portsEdited(devPorts_, model_->developmentPorts); });
    connect(deployPorts_, &QLineEdit::editingFinished, this,
            [this] { portsEdited(deployPorts_, model_->deploymentPorts); });
    // A field that is not being renamed ignores the signal. Locking it again before calling the
    // model means a second editingFinished for the same edit, such as Return and then losing the
    // focus, does not send the name twice.
    connect(nameText_, &QLineEdit::editingFinished, this, [this] {
        if (nameText_->isReadOnly())
            return;
        nameText_->setReadOnly(true);
        model_->projectNameEdited(nameText_->text().toStdString());
    });
    // Text cleared while the field is not focused ends the search. Empty text typed in the focused
    // field runs search("") instead, until the field is left.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty() && !searchField_->hasFocus())
            model_->endSearch();
        else
            model_->search(text.toStdString());
    });
    connect(searchField_, &QLineEdit::editingFinished, this, [this] {
        if (searchField_->text().isEmpty())
            model_->endSearch();
    });
    // A double click on an entry adds it, as dragging it onto the package's
    // list does. An entry of a package whose manifest cannot be written
    // cannot be added (nor dragged): a double click on one says why.
    connect(availableDependencies_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Headings have no address and are ignored.
        if (item == nullptr || item->data(0, kURLRole).toString().isEmpty())
            return;
        if (model_->isWritable()) {
            const QString url = item->data(0, kURLRole).toString();
            // dependenciesAdded answers false when the package already lists the address. The loop
            // then selects and scrolls to each matching row, and the last match stays current.
            if (dependenciesAdded({url.toStdString()}))
                return;
            // The package has it already: its row is shown.
            for (int row = 0; row < projectDependencies_->topLevelItemCount(); ++row) {
                QTreeWidgetItem* listed = projectDependencies_->topLevelItem(row);
                if (listed->data(0, kURLRole).toString() == url) {
                    projectDependencies_->setCurrentItem(listed);
                    projectDependencies_->scrollToItem(listed);
                }
            }
            return;
        }
        // When the package is not writable, the alert appends the model's reason after a space,
        // and shows no reason when the model gives an empty one.
        const std::string reason = model_->readOnlyReason();
        Alert::runModalWithMessage(tr("Dependencies cannot be added to this package now.") +
                                   (reason.empty() ? QString() : QStringLiteral(" ") + q(reason)));
    });
    // The expanded set is keyed by heading text. While refreshing, setExpanded in
    // refreshAvailableDependencies fires these signals, and the guard keeps them from changing the
    // set being restored.
    connect(availableDependencies_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (!refreshing_)
            model_->expandedCategories.insert(item->text(0).toStdString());
    });
    connect(availableDependencies_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (!refreshing_)
            model_->expandedCategories.erase(item->text(0).toStdString());
    });
}

void ProjectEditorViewController::buildActions() {
    menu_ = new QMenu(tr("Project"), this);
    toolBar_ = new QToolBar(tr("Project"), this);
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Each action goes into the Project menu and is also added to this view, so its shortcut works
    // while the view's window is active. onToolBar puts it on the toolbar as well.
    auto add = [this](const QString& title, std::function<void()> work, bool onToolBar,
                      const QKeySequence& shortcut = QKeySequence()) {
        QAction* action = menu_->addAction(title);
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, [work] { work(); });
        addAction(action);
        if (onToolBar)
            toolBar_->addAction(action);
        return action;
    };
    // Save and Revert stay in the menu only. validateMenuItems enables them only while the editor
    // is dirty.
    saveAction_ = add(QStringLiteral("Save…"), [this] { saveDocument(); }, false, QKeySequence::Save);
    revertAction_ = add(QStringLiteral("Revert to Saved"), [this] { revertDocumentToSaved(); }, false);
    menu_->addSeparator();
    // The toolbar offers every action: the builds, the runs and the Xcode
    // actions each in a drop-down of their own, anything else as a button.
    std::map<QString, QMenu*> dropDowns;
    for (const ProjectActionRow& row : projectActionTable()) {
        const ProjectAction action = row.action;
        QAction* entry = add(QString::fromLatin1(row.taskName), [this, action] { runAction(action); }, false);
        const QString group = toolBarGroup(action);
        if (group.isEmpty()) {
            toolBar_->addAction(entry);
            continue;
        }
        // The first action of a group creates its drop-down and a button that opens it at once,
        // and later actions of that group join the same menu. Toolbar order therefore follows each
        // group's first appearance in projectActionTable.
        QMenu*& dropDown = dropDowns[group];
        if (dropDown == nullptr) {
            dropDown = new QMenu(group, this);
            auto* button = new QToolButton(toolBar_);
            button->setText(group);
            button->setObjectName(group);
            button->setMenu(dropDown);
            button->setPopupMode(QToolButton::InstantPopup);
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            toolBar_->addWidget(button);
        }
        dropDown->addAction(entry);
    }
    menu_->addSeparator();
    add(tr("Open Folder"), [this] { openProjectDirectory(); }, true);
    add(tr("Open in Terminal"), [this] { openProjectTerminal(); }, true);
    renameAction_ = add(tr("Rename Project"), [this] { editProjectName(); }, false);
    add(tr("Choose Project Folder…"), [this] { chooseFolderPath(); }, false);
    add(tr("Delete Project…"), [this] { deleteProject(); }, false);
    // The undo action comes from the stack, so its text and enabled state follow what the stack
    // holds.
    QAction* undo = undoStack_->createUndoAction(this);
    undo->setShortcut(QKeySequence::Undo);
    addAction(undo);
    menu_->addAction(undo);
    validateMenuItems();
}

void ProjectEditorViewController::validateMenuItems() {
    saveAction_->setEnabled(isDirty());
    revertAction_->setEnabled(isDirty());
}

void ProjectEditorViewController::setProject(ProjectItem* project) { model_->setProject(project); }

ModelItem* ProjectEditorViewController::editedItem() const { return model_->project(); }

// When the project has a name, the window shows it. Otherwise the base class's document name is
// used.
QString ProjectEditorViewController::documentName() const {
    if (ProjectItem* item = model_->project(); item && item->projectName())
        return q(*item->projectName());
    return DirtyLittleViewController::documentName();
}

// An item that is not a ProjectItem reaches setProject as nullptr.
void ProjectEditorViewController::setEditedItem(ModelItem* item) {
    setProject(dynamic_cast<ProjectItem*>(item));
}

// Each time the view is shown, the model is brought up to date from the stored project.
void ProjectEditorViewController::showEvent(QShowEvent* event) {
    DirtyLittleViewController::showEvent(event);
    model_->updateFromProject();
}

bool ProjectEditorViewController::eventFilter(QObject* watched, QEvent* event) {
    // The key is consumed even when delKey finds nothing to remove, so it never reaches the list's
    // own handling.
    if (watched == projectDependencies_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            delKey();
            return true;
        }
    }
    if (watched == deploymentsView_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            delKey();
            return true;
        }
    }
    return DirtyLittleViewController::eventFilter(watched, event);
}

void ProjectEditorViewController::delKey() {
    QWidget* focused = QApplication::focusWidget();
    // The choice follows the focused widget, not the watched view. Focus on a child of a view,
    // such as a row's version box, counts as inside that view.
    auto within = [focused](QWidget* view) { return focused && (focused == view || view->isAncestorOf(focused)); };
    if (within(projectDependencies_))
        removeSelectedDependencies();
    else if (within(deploymentsView_))
        removeSelectedDeployments();
}

// Existing deployments are held through a weak pointer to their retained object. One deleted
// before its entry is chosen is skipped, as is any choice made after this editor is gone. The
// connections use the menu as their context, so they end with it.
QMenu* ProjectEditorViewController::addDeploymentMenu() {
    auto* menu = new QMenu(this);
    QPointer<ProjectEditorViewController> self(this);
    CoreDataStack* stack = &CoreDataStack::shared();
    for (const AddDeploymentMenuEntry& entry : addDeploymentMenuEntries(*stack, project())) {
        switch (entry.kind) {
        case AddDeploymentMenuEntry::Kind::separator: menu->addSeparator(); break;
        case AddDeploymentMenuEntry::Kind::existing: {
            QAction* action = menu->addAction(q(entry.title));
            if (!entry.icon.empty())
                action->setIcon(TarveloResources::icon(q(entry.icon)));
            std::weak_ptr<ManagedObject> weak = entry.deployment->retained();
            connect(action, &QAction::triggered, menu, [self, weak] {
                auto object = weak.lock();
                if (self && object && !object->isDeleted())
                    self->addExistingDeployment(static_cast<DeploymentItem*>(object.get()));
            });
            break;
        }
        case AddDeploymentMenuEntry::Kind::create: {
            QAction* action = menu->addAction(q(entry.title));
            action->setData(entry.tag);
            const DeploymentType type = *entry.type;
            // If the editor has closed by the time a create entry is chosen, the deployment is
            // still created through the store, and a failure is reported with tellFailedSave.
            // Whatever is created opens in the shared index list when there is one.
            connect(action, &QAction::triggered, menu, [self, type, stack] {
                DeploymentItem* created =
                    self ? self->createProjectDeployment(type)
                         : Tarvelo::createProjectDeployment(*stack, type, [](const std::exception& error) {
                               tellFailedSave(error, nullptr);
                           });
                if (created != nullptr && IndexListViewController::shared() != nullptr)
                    IndexListViewController::shared()->openWithDeploymentItem(created);
            });
            break;
        }
        }
    }
    return menu;
}

// The menu pops up just under the sender and deletes itself once closed. A sender without a
// parent, or a view without a window, gets no menu.
void ProjectEditorViewController::addProjectDeployment(QWidget* sender) {
    if (sender == nullptr || sender->parentWidget() == nullptr || window() == nullptr)
        return;
    QMenu* menu = addDeploymentMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(sender->mapToGlobal(QPoint(0, sender->height())));
}

void ProjectEditorViewController::addExistingDeployment(DeploymentItem* deployment) {
    model_->addExistingDeployment(deployment);
}

DeploymentItem* ProjectEditorViewController::createProjectDeployment(DeploymentType type) {
    return model_->createProjectDeployment(type);
}

// The positions are taken from the view's current selection and handed to the model to remove.
void ProjectEditorViewController::removeSelectedDeployments() {
    model_->removeDeploymentsAt(ProjectDeploymentsDataSource::selectedPositions(deploymentsView_));
}

void ProjectEditorViewController::refreshDeployments() {
    // The deployments this editor adds and has not saved: their editors
    // name this project as the one to save.
    std::vector<const DeploymentItem*> unsaved;
    // A deployment counts as unsaved when the model lists it and the stored project does not. With
    // no project, or a deleted one, this editor's links are cleared instead.
    if (ProjectItem* project = model_->project(); project && !project->isDeleted()) {
        const std::vector<DeploymentItem*>& stored = project->deployments();
        for (DeploymentItem* deployment : model_->deployments)
            if (std::find(stored.begin(), stored.end(), deployment) == stored.end())
                unsaved.push_back(deployment);
        PendingDeploymentLinks::set(this, project->projectName().value_or(""), unsaved);
    } else {
        PendingDeploymentLinks::set(this, "", {});
    }
    // The tiles are reloaded only when the model's list has changed since the last reload, or when
    // the view has no sections yet.
    if (shownDeployments_ == model_->deployments && deploymentsView_->numberOfSections() > 0)
        return;
    shownDeployments_ = model_->deployments;
    deploymentsDataSource_->reload(deploymentsView_);
}

// Takes a field still being edited into the model first, so the save includes what the window
// shows.
void ProjectEditorViewController::saveChangesThen(std::function<void(bool)> done) {
    takePendingEdit();
    model_->saveChanges(std::move(done));
}

void ProjectEditorViewController::runAction(ProjectAction action) {
    takePendingEdit();  // an action that saves first saves what the window shows
    model_->runAction(action);
}

// Splits on commas and skips empty pieces, so "8080,,443" gives two tokens. Tokens parsePortToken
// accepts are kept in order, duplicates included. The field is rewritten as the kept ports joined
// by ", ", and any refused token is named in the message. The model vector and dirty flag change
// only when the parsed list differs.
void ProjectEditorViewController::portsEdited(QLineEdit* field, std::vector<uint16_t>& ports) {
    std::vector<uint16_t> parsed;
    QStringList texts, refused;
    for (const QString& piece : field->text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString token = piece.trimmed();
        if (token.isEmpty())
            continue;
        if (std::optional<uint16_t> port = parsePortToken(token.toStdString())) {
            parsed.push_back(*port);
            texts << QString::number(*port);
        } else {
            refused << token;
        }
    }
    field->setText(texts.join(QStringLiteral(", ")));
    // The refused entries are named next to the fields, not dropped unseen.
    if (refused.isEmpty()) {
        portsMessage_->clear();
        portsMessage_->hide();
    } else {
        portsMessage_->setText(tr("Not port numbers (0 to 65535), left out: %1").arg(refused.join(QStringLiteral(", "))));
        portsMessage_->show();
    }
    if (parsed != ports) {
        ports = parsed;
        setIsDirty(true);
    }
}

// refreshing_ stays raised while widgets are set from the model, so handlers that check it ignore
// the signals those writes cause. Menu items are validated only after it drops.
void ProjectEditorViewController::refresh() {
    refreshing_ = true;
    ProjectEditorModel& m = *model_;
    // The "[*]" placeholder lets the frame show the modified mark. The file path is the project's
    // task prefix.
    if (QWidget* top = window(); top && top != this) {
        top->setWindowTitle(q(m.windowTitle()) + QStringLiteral("[*]"));
        top->setWindowFilePath(q(m.taskPrefix()));
        if (ProjectItem* item = m.project(); item && item->modelIcon())
            top->setWindowIcon(TarveloResources::icon(q(*item->modelIcon())));
    }
    // A rename in progress is not overwritten by the model's name.
    if (nameText_->isReadOnly())
        nameText_->setText(q(m.name));
    locationLabel_->setText(q(m.folderLabel()));
    const std::string problem = m.readOnlyReason();
    problemLabel_->setText(q(problem));
    problemLabel_->setVisible(!problem.empty());
    // A package whose manifest cannot be written takes no edits that saving
    // would drop: its name and dependencies stay as they are.
    const bool writable = m.isWritable();
    addButton_->setEnabled(writable);
    removeButton_->setEnabled(writable);
    renameAction_->setEnabled(writable);
    // A package that cannot be written explains why in the tooltips of its disabled buttons.
    const QString reason = writable ? QString() : q(problem);
    addButton_->setToolTip(reason);
    removeButton_->setToolTip(reason);
    iconLabel_->setPixmap(TarveloResources::pixmap(q(m.projectIcon()), 48, devicePixelRatioF()));
    int index = toolChainPopup_->findText(q(m.toolChain.value_or("4.2.1")));
    toolChainPopup_->setCurrentIndex(index);
    xcodeCheckBox_->setChecked(m.integrateXcode);
    auto portText = [](const std::vector<uint16_t>& ports) {
        QStringList texts;
        for (uint16_t port : ports)
            texts << QString::number(port);
        return texts.join(QStringLiteral(", "));
    };
    // A ports field the user is typing in keeps its text, and the model's value is shown once the
    // field has lost the focus.
    if (!devPorts_->hasFocus())
        devPorts_->setText(portText(m.developmentPorts));
    if (!deployPorts_->hasFocus())
        deployPorts_->setText(portText(m.deploymentPorts));
    // The lists are refreshed after the settings so they read the same model state, with
    // deployments last.
    refreshProjectDependencies();
    refreshAvailableDependencies();
    refreshDeployments();
    refreshing_ = false;
    validateMenuItems();
}

int ProjectEditorViewController::versionFetchesUnderWay() { return fetchesUnderWay.load(); }

// Returns the editable box in column 1 of the row, or nullptr when there is no such row or widget.
QComboBox* ProjectEditorViewController::versionPopup(int row) const {
    QTreeWidgetItem* item = projectDependencies_->topLevelItem(row);
    return item ? qobject_cast<QComboBox*>(projectDependencies_->itemWidget(item, 1)) : nullptr;
}

// Rows are rebuilt only when the list of addresses differs, order included. A rebuild makes a new
// version box per row and starts a fetch for each one. Otherwise titles, icons and data are
// updated in place, and each box with its typed text is kept.
void ProjectEditorViewController::refreshProjectDependencies() {
    std::vector<std::string> urls;
    for (const SPMDependency& dependency : model_->dependencies)
        urls.push_back(dependency.url);
    const bool sameRows = urls == shownDependencyURLs_;
    if (!sameRows) {
        projectDependencies_->clear();
        shownDependencyURLs_ = urls;
    }
    for (size_t row = 0; row < model_->dependencies.size(); ++row) {
        const SPMDependency& dependency = model_->dependencies[row];
        QTreeWidgetItem* item = sameRows ? projectDependencies_->topLevelItem(static_cast<int>(row))
                                         : new QTreeWidgetItem(projectDependencies_);
        QString title = q(dependency.name);
        // The "Tarvelo-" prefix is 8 characters long, so "Tarvelo-Auth" is shown as "Auth".
        if (title.startsWith(QStringLiteral("Tarvelo-")))
            title = title.mid(8);
        item->setText(0, title);
        item->setToolTip(0, q(dependency.url));
        item->setData(0, kURLRole, q(dependency.url));
        item->setIcon(0, TarveloResources::icon(q(dependency.icon.empty() ? "gear_orange" : dependency.icon)));
        // A new box starts with only the model's version, if any. The fetch started below fills in
        // the rest.
        if (!sameRows) {
            auto* box = new QComboBox(projectDependencies_);
            box->setEditable(true);
            box->setEnabled(model_->isWritable());
            if (dependency.version) {
                box->addItem(q(dependency.version->displayText()));
                box->setCurrentIndex(0);
            }
            projectDependencies_->setItemWidget(item, 1, box);
            const std::string url = dependency.url;
            // Both a chosen item and the end of an edit hand the box's text to the model and clear
            // the typed mark. Changes made during refresh are ignored.
            auto choose = [this, box, url] {
                if (refreshing_)
                    return;
                box->setProperty(kTypedVersion, false);
                model_->versionChanged(url, box->currentText().toStdString());
                refreshVersionMessage();
            };
            connect(box, &QComboBox::activated, this, choose);
            connect(box->lineEdit(), &QLineEdit::editingFinished, this, choose);
            // Typing marks the editor unsaved at once, as in the other fields.
            connect(box->lineEdit(), &QLineEdit::textEdited, this, [this, box] {
                box->setProperty(kTypedVersion, true);
                setIsDirty(true);
            });
            fetchVersions(static_cast<int>(row), dependency);
        } else if (QComboBox* box = versionPopup(static_cast<int>(row))) {
            box->setEnabled(model_->isWritable());
            // Without unsaved edits (loaded, saved or reverted) the box shows
            // the version the model holds, not one typed before.
            if (!model_->isDirty() && dependency.version) {
                box->setProperty(kTypedVersion, false);
                const QString text = q(dependency.version->displayText());
                if (box->currentText() != text) {
                    if (box->findText(text) < 0)
                        box->insertItem(0, text);
                    box->setCurrentIndex(box->findText(text));
                }
            }
        }
    }
    refreshVersionMessage();
}

void ProjectEditorViewController::refreshVersionMessage() {
    // Dependencies whose repository gave no versions are named under the
    // list, with the reason, until each has one typed in its box.
    const std::string message = model_->unreadableVersionsMessage();
    if (message.empty()) {
        versionMessage_->clear();
        versionMessage_->hide();
        return;
    }
    versionMessage_->setText(q(message));
    versionMessage_->show();
}

// The box is captured as a QPointer now, because a later rebuild deletes it. The result is posted
// to the main queue and dropped when the box or the editor is gone by then.
void ProjectEditorViewController::fetchVersions(int row, const SPMDependency& dependency) {
    QPointer<QComboBox> box = versionPopup(row);
    QPointer<ProjectEditorViewController> self(this);
    const std::string url = dependency.url;
    ++fetchesUnderWay;
    dependency.fetchVersions(5, [self, box, url](std::vector<SPMDepVersion> versions, std::string failure) {
        MainQueue::post([self, box, url, versions, failure] {
            if (self && box)
                self->versionsFetched(box, url, versions, failure);
        });
        // The counter drops once the result is posted, which can be before versionsFetched runs on
        // the main thread.
        --fetchesUnderWay;
    });
}

void ProjectEditorViewController::versionsFetched(QComboBox* box, const std::string& url,
                                                  const std::vector<SPMDepVersion>& versions,
                                                  const std::string& failure) {
    // What the user is typing stays: the listing brings the choices only.
    const bool typing = box->property(kTypedVersion).toBool();
    const QString typed = box->currentText();
    const int cursor = box->lineEdit()->cursorPosition();
    // The box is cleared and refilled with refreshing_ raised, so any choose handler fired by the
    // refill does nothing.
    refreshing_ = true;
    box->clear();
    for (const std::string& text : versionComboTexts(versions))
        box->addItem(q(text));
    auto found = std::find_if(model_->dependencies.begin(), model_->dependencies.end(),
                              [&](const SPMDependency& dependency) { return dependency.url == url; });
    refreshing_ = false;
    // The model learns whether this fetch read any versions, and its failure text, before the
    // placeholder, tooltip and message are worked out from the model's reasons.
    model_->versionsListed(url, !versions.empty(), failure);
    if (versions.empty()) {
        box->lineEdit()->setPlaceholderText(tr("No versions read: type one"));
        box->setToolTip(tr("No versions could be read from %1: %2 Type a version, such as 1.2.3 or 1.x.x.")
                            .arg(q(url), q(model_->unreadableVersionsReason(url))));
    } else {
        box->lineEdit()->setPlaceholderText(QString());
        box->setToolTip(QString());
    }
    refreshVersionMessage();
    // The shown text is chosen in order. Text the user was typing comes back with its cursor.
    // Failing that, the model's version is shown, inserted at the top when the listing lacks it.
    // Failing that, the first listed entry is taken and also handed to the model. Otherwise the
    // box is left empty.
    if (typing) {
        box->setEditText(typed);
        box->lineEdit()->setCursorPosition(cursor);
    } else if (found != model_->dependencies.end() && found->version) {
        QString text = q(found->version->displayText());
        if (box->findText(text) < 0)
            box->insertItem(0, text);
        box->setCurrentIndex(box->findText(text));
    } else if (box->count() > 0) {
        box->setCurrentIndex(0);
        model_->versionChanged(url, box->currentText().toStdString());
    } else {
        // Nothing was read: the box stays empty with its hint, and a save asks
        // for a version instead of writing one the user never chose.
        box->setCurrentIndex(-1);
    }
}

// The catalogue tree is rebuilt from scratch on every refresh. Headings can be neither selected
// nor dragged, and each heading's expansion is restored from the model's set.
void ProjectEditorViewController::refreshAvailableDependencies() {
    availableDependencies_->clear();
    // Catalogue entries whose address is in the model's selectedDeps are drawn in the palette's
    // disabled text colour.
    const std::vector<std::string>& faded = model_->selectedDeps;
    const QColor dim = palette().color(QPalette::Disabled, QPalette::Text);
    for (const DependencyCategory& category : model_->shownList()) {
        auto* heading = new QTreeWidgetItem(availableDependencies_, {q(category.first)});
        heading->setFlags(Qt::ItemIsEnabled);
        QFont bold = heading->font(0);
        bold.setBold(true);
        heading->setFont(0, bold);
        for (const SPMDependency& entry : category.second) {
            QString title = q(entry.name);
            if (title.startsWith(QStringLiteral("Tarvelo-")))
                title = title.mid(8);
            auto* item = new QTreeWidgetItem(heading, {title});
            item->setToolTip(0, q(entry.url));
            item->setData(0, kURLRole, q(entry.url));
            item->setIcon(0, TarveloResources::icon(q(entry.icon)));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
            if (std::find(faded.begin(), faded.end(), entry.url) != faded.end())
                item->setForeground(0, dim);
        }
        heading->setExpanded(model_->expandedCategories.count(category.first) != 0);
    }
}

bool ProjectEditorViewController::dependenciesAdded(const std::vector<std::string>& urls) {
    return model_->dependenciesAdded(urls);
}

// Nothing happens for a package that cannot be written. Only the addresses the model reports as
// removed go on the undo stack, and an empty result pushes no command.
void ProjectEditorViewController::removeSelectedDependencies() {
    if (!model_->isWritable())
        return;
    std::vector<std::string> urls;
    for (QTreeWidgetItem* item : projectDependencies_->selectedItems())
        urls.push_back(item->data(0, kURLRole).toString().toStdString());
    std::vector<std::string> removed = model_->removeDependencies(urls);
    if (!removed.empty())
        undoStack_->push(new RemoveDependenciesCommand(this, removed));
}

// The folder is the model's task prefix, and an empty one opens nothing.
void ProjectEditorViewController::openProjectDirectory() {
    const std::string folder = model_->taskPrefix();
    if (!folder.empty())
        DesktopOpen::open(folder, tr("The project's folder could not be opened"));
}

void ProjectEditorViewController::openProjectTerminal() {
    const std::string folder = model_->taskPrefix();
    if (folder.empty())
        return;
    // The terminal runs $SHELL, or /bin/bash when that variable is unset or empty.
    const char* shell = std::getenv("SHELL");
    DesktopOpen::openTerminal({shell && *shell ? shell : "/bin/bash"}, folder, tr("No terminal could be opened"));
}

// Calling this while a rename is already open does nothing. Otherwise the field is unlocked with
// its whole text selected.
void ProjectEditorViewController::editProjectName() {
    if (!nameText_->isReadOnly())
        return;
    nameText_->setReadOnly(false);
    nameText_->setFocus();
    nameText_->selectAll();
}

// Nothing happens without a project, or when the panel returns no folder.
void ProjectEditorViewController::chooseFolderPath() {
    if (model_->project() == nullptr)
        return;
    std::optional<std::string> folder = OpenPanel::chooseOneDirectory(false);
    if (folder)
        model_->moveProject(*folder);
}

void ProjectEditorViewController::deleteProject() {
    ProjectItem* item = model_->project();
    if (item == nullptr)
        return;
    QPointer<ProjectEditorViewController> self(this);
    // The retained pointer keeps the project object alive until the sheet answers. The delete is
    // skipped if the object was deleted meanwhile.
    std::shared_ptr<ManagedObject> kept = item->retained();
    Alert::runSheetFor(window(), QStringLiteral("Delete Project?"),
                       QStringLiteral("This will remove the project from the list but will not delete or alter any of "
                                      "the on-disk project files.\nProject specific Docker images will be removed."),
                       {QStringLiteral("Delete"), QStringLiteral("Cancel")}, [self, kept](int answer) {
                           // Any answer other than 1000, or an editor already gone, does nothing.
                           // Otherwise the window closes without asking before the index list
                           // deletes the project.
                           if (answer != 1000 || !self)
                               return;
                           if (auto* frame = qobject_cast<ProjectEditorWindowController*>(self->window()))
                               frame->closeConfirmed();
                           if (IndexListViewController* index = IndexListViewController::shared()) {
                               if (!kept->isDeleted())
                                   index->deleteWithOutlineItems({static_cast<ModelItem*>(kept.get())});
                           }
                       },
                       Consequence::destructive);
}

// open() shows the dialog as window-modal over this editor, and WA_DeleteOnClose frees it once it
// closes.
void ProjectEditorViewController::addDependency() {
    auto* dialog = new AddDependencyViewController(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace Tarvelo
