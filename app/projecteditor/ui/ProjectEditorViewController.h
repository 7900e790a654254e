// The project editor pane: the project's name, folder, icon, toolchain,
// Xcode flag and ports, its package's dependencies beside the dependency
// catalogue, and the project actions (toolbar and the editor's menu).
//
// A thin view over ProjectEditorModel: widget events become model calls and
// every model change redraws the widgets. Manifests load on the global queue
// with the spinner on. Dependencies are dragged from the catalogue list onto
// the project's list (MIME type "dependency_drag": a JSON array of
// repository addresses).
//
// Main thread only.
#pragma once

#include "deploy/ui/DeploymentTiles.h"
#include "platform/NotificationCenter.h"
#include "projecteditor/ProjectEditorModel.h"
#include "shell/ui/IndexListViewController.h"
#include "widgets/BusySpinner.h"
#include "widgets/DirtyLittleViewController.h"
#include "widgets/ProgressIndicating.h"

#include <QPointer>

#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QUndoStack;

namespace Tarvelo {

class TileCollectionView;

inline constexpr const char* dependencyDragType = "dependency_drag";

class ProjectEditorViewController : public DirtyLittleViewController,
                                    public ProgressIndicating,
                                    public ItemEditorPane {
    Q_OBJECT
public:
    explicit ProjectEditorViewController(QWidget* parent = nullptr);
    ~ProjectEditorViewController() override;

    ProjectEditorModel& model() { return *model_; }
    ProjectItem* project() const { return model_->project(); }
    void setProject(ProjectItem* project);

    // ItemEditorPane: the index outline hands the opened project here.
    ModelItem* editedItem() const override;
    void setEditedItem(ModelItem* item) override;

    ProgressIndicator* progressIndicator() override { return spinner_; }

    // Takes the focused field's pending edit and saves; the manifest loads
    // off the main thread with the spinner on (see ProjectEditorModel).
    void saveChangesThen(std::function<void(bool saved)> done) override;
    void saveDocument() override { saveChangesThen(nullptr); }
    void revertDocumentToSaved() override { model_->revertToSaved(); }
    // The project's stored name, without the state the title adds.
    QString documentName() const override;

    // The new project's folder set-up (from the new project dialog).
    void applyTemplate(const ProjectTemplate& chosen) { model_->applyTemplate(chosen); }

    // Dependency editing.
    bool dependenciesAdded(const std::vector<std::string>& urls);
    void removeSelectedDependencies();

    // Deployments: the add-deployment menu (shown at the sender), attaching,
    // creating (stored and opened at once), removing the selected tiles, and
    // the delete keys, which remove the selection of the focused list.
    void addProjectDeployment(QWidget* sender);
    // The add-deployment menu; the caller owns it. Its actions hold the
    // editor weakly: chosen after the editor went, creating still stores and
    // opens the new configuration.
    QMenu* addDeploymentMenu();
    void addExistingDeployment(DeploymentItem* deployment);
    DeploymentItem* createProjectDeployment(DeploymentType type);
    void removeSelectedDeployments();
    void delKey();

    // The actions.
    // Takes the focused field's pending edit, then runs the action.
    void runAction(ProjectAction action);
    void openProjectDirectory();
    void openProjectTerminal();
    void editProjectName();
    void chooseFolderPath();
    void deleteProject();
    void addDependency();

    QMenu* editorMenu() const { return menu_; }
    QToolBar* toolBar() const { return toolBar_; }
    QUndoStack* undoStack() const { return undoStack_; }

    // The widgets, for tests.
    QLineEdit* projectNameLabel() const { return nameText_; }
    QLabel* projectLocationLabel() const { return locationLabel_; }
    // Why the package cannot be edited (no toolchain, not loadable, read
    // only); hidden when it can.
    QLabel* problemLabel() const { return problemLabel_; }
    // The entries of a port field that were refused, named; hidden when none.
    QLabel* portsMessageLabel() const { return portsMessage_; }
    // The dependencies whose versions could not be read, named under their
    // list; hidden when none.
    QLabel* versionMessageLabel() const { return versionMessage_; }
    QPushButton* addDependencyButton() const { return addButton_; }
    QPushButton* removeDependencyButton() const { return removeButton_; }
    QAction* renameAction() const { return renameAction_; }
    QComboBox* swiftVersionPopup() const { return toolChainPopup_; }
    QCheckBox* integrateXcodeCheckbox() const { return xcodeCheckBox_; }
    QLineEdit* devPortsTokenField() const { return devPorts_; }
    QLineEdit* deployPortsTokenField() const { return deployPorts_; }
    QTreeWidget* projectDependenciesCollectionView() const { return projectDependencies_; }
    QTreeWidget* availableDependenciesCollectionView() const { return availableDependencies_; }
    TileCollectionView* deploymentsCollectionView() const { return deploymentsView_; }
    QPushButton* addDeploymentButton() const { return addDeploymentButton_; }
    QLineEdit* searchField() const { return searchField_; }
    BusySpinner* spinner() const { return spinner_; }
    // The menu items "Save…" and "Revert to Saved".
    QAction* saveAction() const { return saveAction_; }
    QAction* revertAction() const { return revertAction_; }

    // Version listings (git) still running, in every editor; tests wait
    // for 0 before their stand-ins go.
    static int versionFetchesUnderWay();

    // The version box of a project dependency row.
    QComboBox* versionPopup(int row) const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWidgets();
    void buildActions();
    void refresh();
    void refreshProjectDependencies();
    void refreshAvailableDependencies();
    void refreshDeployments();
    void fetchVersions(int row, const SPMDependency& dependency);
    void refreshVersionMessage();
    void versionsFetched(QComboBox* box, const std::string& url, const std::vector<SPMDepVersion>& versions,
                         const std::string& failure);
    void portsEdited(QLineEdit* field, std::vector<uint16_t>& ports);
    void validateMenuItems();

    std::unique_ptr<ProjectEditorModel> model_;
    std::optional<ObserverToken> observer_;
    std::optional<ObserverToken> settingsObserver_;
    std::vector<std::string> shownDependencyURLs_;
    bool refreshing_ = false;

    QLabel* iconLabel_ = nullptr;
    QLineEdit* nameText_ = nullptr;
    QLabel* locationLabel_ = nullptr;
    QLabel* problemLabel_ = nullptr;
    QLabel* portsMessage_ = nullptr;
    QLabel* versionMessage_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QAction* renameAction_ = nullptr;
    QComboBox* toolChainPopup_ = nullptr;
    QCheckBox* xcodeCheckBox_ = nullptr;
    QLineEdit* devPorts_ = nullptr;
    QLineEdit* deployPorts_ = nullptr;
    QTreeWidget* projectDependencies_ = nullptr;
    QTreeWidget* availableDependencies_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    TileCollectionView* deploymentsView_ = nullptr;
    QPushButton* addDeploymentButton_ = nullptr;
    std::unique_ptr<ProjectDeploymentsDataSource> deploymentsDataSource_;
    std::vector<DeploymentItem*> shownDeployments_;
    BusySpinner* spinner_ = nullptr;
    QMenu* menu_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QAction* saveAction_ = nullptr;
    QAction* revertAction_ = nullptr;
    QUndoStack* undoStack_ = nullptr;
};

} // namespace Tarvelo
