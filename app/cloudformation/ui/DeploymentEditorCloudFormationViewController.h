// The CloudFormation deployment's pane in the deployment editor
// ("DeploymentEditorCloudFormation"): region, credential, key pair, VPC and
// stack name; the stack's items (instances of the attached projects,
// swiftlets, databases and caches); the stack's status and the output of its
// deployment; deploy, delete, console and add actions.
//
// The settings reach the deployment's deploymentInfo only when the editor
// saves (saveChanges); while the editor holds unsaved edits the pane keeps
// them (the window showing again reloads nothing); loading shows the stored
// settings at once, then refreshes the pop-ups from AWS in the background
// and polls the stack's status. The instances follow the attached projects
// (one entry per project, under its folder, with its name and ports): what
// other windows change there (a project attached, detached, renamed, moved
// or given other ports) is no edit of the user's, so it is stored at once
// and taken into unsaved edits without throwing them away; the pane turns
// unsaved only by the user's changes, and its save never writes back an
// instance of a folder its project has left. What AWS answers later changes the choices (key pairs, VPCs, the
// tiles' lookups) around the user's edits: a key pair or VPC the user chose
// stays chosen while the new list has it, and the item lists stay as the
// user left them until a save or a revert. A stored region, key pair or VPC
// that is not listed stays shown, with a note, and is what the pane's calls
// use and a save keeps; a deployment without a stored region shows the
// default one as a choice to save (the editor turns unsaved). The credentials pop-up lists the
// profiles of the last completed read of the AWS credentials file, made off
// the GUI thread (AWSCredentialsChoice); what the pane asks AWS on loading
// waits for the first read, and until it has ended the pop-up and the
// buttons that need a credential are disabled. No AWS call runs on the GUI thread: every call
// takes the values it needs as copies and answers through the main queue,
// guarded against a pane closed meanwhile. No database password appears in
// the settings, the output view or the task lines: RDS items keep a
// reference to their entry in the secret store. A password is written to a
// new entry before the settings naming it are saved; such an entry goes
// again when those settings are thrown away (Revert, "Don't Save", the pane
// closed unsaved), and the stored entry it replaces stays until the save.
// Such a password is written off the main thread: the Save command and the
// close question's Save wait for the write; a save that cannot wait (the
// deploy's save question) refuses while one is under way.
//
// Main thread only.
#pragma once

#include "aws/AWSClient.h"
#include "cloudformation/editor/CloudFormationSettings.h"
#include "cloudformation/editor/CloudFormationStatusPoll.h"
#include "deploy/DeploymentSecrets.h"
#include "deploy/ui/DeploymentEditorChildController.h"
#include "widgets/ProgressIndicating.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace Tarvelo {

class AWSCredentialsChoice;
class AddEC2CredentialViewController;
class AddEC2KeyPairViewController;
class BackgroundTaskDelegate;
class BusySpinner;
class CloudFormationResourcesDataSource;
class SwiftletsDataSource;
class TileCollectionView;
class TaskResult;

class DeploymentEditorCloudFormationViewController : public DeploymentEditorChildController,
                                                     public ProgressIndicating {
    Q_OBJECT
public:
    explicit DeploymentEditorCloudFormationViewController(QWidget* parent = nullptr);
    ~DeploymentEditorCloudFormationViewController() override;

    // ---- Outlets.
    QComboBox* regionPopup() const { return regionPopup_; }
    // Under the region: that the region shown (a stored one) is not in the
    // region catalogue; hidden otherwise.
    QLabel* regionNote() const { return regionNote_; }
    QLineEdit* stackNameText() const { return stackNameText_; }
    QComboBox* credentialsPopup() const { return credentialsPopup_; }
    QComboBox* keyPairPopup() const { return keyPairPopup_; }
    QLabel* statusLabel() const { return statusLabel_; }
    BusySpinner* progressSpinner() const { return progressSpinner_; }
    QPlainTextEdit* outputText() const { return outputText_; }
    QComboBox* vpcPopup() const { return vpcPopup_; }
    // Under the VPC: why the key pair or VPC shown before a listing landed
    // is not chosen any more, that the stored one (still shown, and what a
    // save keeps) is not among those listed, or that the listing failed
    // (the choice shown stays then); hidden when there is nothing to say.
    QLabel* choicesNote() const { return choicesNote_; }
    CloudFormationResourcesDataSource* resourcesDataSource() const { return resourcesDataSource_; }
    QPushButton* deployButton() const { return deployButton_; }
    QPushButton* deleteButton() const { return deleteButton_; }
    QPushButton* consoleButton() const { return consoleButton_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* addCredentialButton() const { return addCredentialButton_; }
    QPushButton* addKeyPairButton() const { return addKeyPairButton_; }
    AWSCredentialsChoice* credentials() const { return credentials_; }
    // The add menu as last built (for tests).
    QMenu* addMenu() const { return addMenu_; }
    // The swiftlet templates and their data source, and the note shown while
    // the swiftlet catalogue offers none.
    TileCollectionView* swiftletTemplatesView() const { return swiftletTemplatesView_; }
    SwiftletsDataSource* swiftletsDataSource() const { return swiftletsDataSource_; }
    QLabel* swiftletCatalogueNote() const { return swiftletCatalogueNote_; }

    ProgressIndicator* progressIndicator() override;

    // ---- State.
    std::string actingRegion() const;
    // The chosen profile as the last read of the credentials file found it.
    std::optional<AWS::EC2Credential> actingCredential() const;
    bool isDirty() const;
    const std::string& stackId() const { return stackId_; }
    bool updateQueued() const { return poll_->updateQueued(); }
    std::string taskPrefix() const;
    const std::vector<TarveloLib::JSONObject>& availableSwiftlets() const { return availableSwiftlets_; }
    void setAvailableSwiftlets(std::vector<TarveloLib::JSONObject> swiftlets);

    // ---- Loading and saving.
    void updateFromItem() override;
    bool saveChanges() override;
    // Waits for the swiftlet clones under way (a refused or failed one takes
    // its tile away first) and for the database passwords being written to
    // the secret store for the unsaved settings; a failed write is alerted
    // and not ready.
    void whenReadyToSave(std::function<void(bool ready)> then) override;
    // The swiftlet clones started by an add that have not ended yet.
    int pendingClones() const { return pendingClones_; }
    void managedObjectContextObjectsDidChange(const ManagedObjectContext::Changes& changes) override;
    // Reads the credentials file again (the pop-up keeps its selection).
    void updateForRegion();
    void updateKeyPairs(std::function<void()> completion);
    void updateVPCs(std::function<void()> completion);
    void markDirty();
    // Offers to save or revert unsaved changes; false means stop.
    bool writeSaveCheck();
    // The last step of a load, once the key pairs and VPCs are listed: fills
    // the tiles again around the lists shown (never putting the stored
    // lists back over the user's changes), starts the tiles' lookups and
    // asks for the stack's status.
    void reloadResourceLists();

    // ---- Status and outputs.
    void updateStatusLabel();
    void reconcileStackOutputs(const TarveloLib::JSONArray& outputs);

    // ---- Actions.
    void regionPopupChanged();
    void credentialsPopupChanged();
    void deployStack();
    // Looks at the stack first (busy meanwhile): without one, or with one
    // that is not this deployment's, it says so and asks nothing; otherwise
    // it asks, then deletes the stack by its id and files the removal of
    // its parameters (StackDeletion.h).
    void deleteStack();
    void openEC2Dashboard();
    // Opens the sheet that adds a profile to the AWS credentials file, for
    // the acting region; the credentials pop-up is refilled when it added one.
    AddEC2CredentialViewController* addCredential();
    // Opens the dialog that creates or imports a key pair in the acting
    // region with the acting credential; the key pair it saved is selected
    // (after the key pairs were listed again) unless the user chose a key
    // pair while they were listed. Without an acting credential
    // no dialog opens (nullptr): the alert keyPairNeedsCredentialMessage says
    // to choose one first.
    AddEC2KeyPairViewController* addKeyPair();
    static constexpr const char* keyPairNeedsCredentialMessage =
        "Choose your AWS credentials first: a key pair is made in the selected region with the selected credentials.";
    // The key-pair dialog closed having saved `name` (if any).
    void keyPairAdded(const std::optional<std::string>& name);
    void addResource();
    void addResourceItem(const std::string& type, const std::string& menuName);
    void addSwiftlet(const TarveloLib::JSONObject& entry);
    void deleteSelectedItems();
    bool busyCheckOK();

    // The console page of the stack (or of the region's stacks).
    std::string consoleAddress() const;

    // A pre-flight dry run that answered neither way: a line in the output
    // view, once per deployment start (the wait dialog repeats its checks).
    void showPreflightProblem(const std::string& message);

    // ---- The deployment task's events (main thread).
    void taskStarted();
    void taskOutput(const std::string& output);
    void taskFinished(const TaskResult& result);

    // Seconds between a finished deployment and the first status poll.
    static constexpr double statusDelayAfterDeploy = 3.0;

    // Test seam: how delays run (QTimer::singleShot by default).
    using Timer = std::function<void(double seconds, std::function<void()> fire)>;
    void setTimer(Timer timer) { timer_ = std::move(timer); }

signals:
    // The opt-in wait dialog was opened (for tests).
    void waitDialogOpened(QDialog* dialog);
    // The listings a load, a region change or a credential change asked
    // AWS for have answered and are shown (for tests).
    void listingsShown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What the pane knows of the projects attached to the deployment.
    std::vector<CloudFormationSettings::ProjectFacts> attachedProjects() const;
    // The stored settings with the instance list matched to the attached
    // projects (one entry per project, names and ports brought up to date).
    // The match follows what other windows changed (a project attached,
    // detached, renamed, moved or given other ports), not an edit of the
    // user's: it is stored at once, and the pane stays as it was, saved or
    // unsaved.
    TarveloLib::JSONObject matchedSettings();
    // Stores `from`'s value under the key as the deployment's at once
    // (storeSettingsNow).
    void storeNow(const char* key, const TarveloLib::JSONObject& from, const std::string& what);
    // The unsaved instance list takes in what the attached projects changed
    // since the pane last matched it: a moved project's entry its new
    // folder (its settings stay), names and ports, projects attached or
    // detached.
    void followAttachedProjects();
    void rememberProjectFolders();
    // Shows the stored settings `after` without asking AWS (the pop-ups
    // already hold the account's lists); the status is asked again only when
    // the stack name differs from `before`, the settings last shown.
    void showStoredSettings(const TarveloLib::JSONObject& before, const TarveloLib::JSONObject& after);
    // Shows the instance, swiftlet and resource lists of `settings` in the
    // tiles (only when they differ from those shown).
    void showLists(const TarveloLib::JSONObject& settings);
    void openWaitDialog(std::vector<AWS::EC2Subnet> subnets, std::string imageId, std::string region,
                        AWS::EC2Credential credential);
    void migrateLegacyPasswords();
    void selectTitle(QComboBox* popup, const std::string& title);
    void showChoicesNote();
    void showRegionNote();
    // Whether the pop-ups still show the region and the credential profile
    // a listing was asked for: the answer of one asked for another account
    // (before the user chose another region or credential) brings nothing.
    bool showsAccount(const std::string& region, const std::string& profile) const;
    void schedule(double seconds, std::function<void()> fire);

    QComboBox* regionPopup_ = nullptr;
    QLabel* regionNote_ = nullptr;
    QLineEdit* stackNameText_ = nullptr;
    QComboBox* credentialsPopup_ = nullptr;
    QComboBox* keyPairPopup_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    BusySpinner* progressSpinner_ = nullptr;
    QPlainTextEdit* outputText_ = nullptr;
    QComboBox* vpcPopup_ = nullptr;
    QLabel* choicesNote_ = nullptr;
    // What choicesNote_ says of each pop-up ("" for nothing).
    std::string keyPairNote_;
    std::string vpcNote_;
    // How often the user chose a key pair in its pop-up.
    int keyPairChoices_ = 0;
    CloudFormationResourcesDataSource* resourcesDataSource_ = nullptr;
    QPushButton* deployButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* consoleButton_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* addCredentialButton_ = nullptr;
    QPushButton* addKeyPairButton_ = nullptr;
    AWSCredentialsChoice* credentials_ = nullptr;
    QPointer<QMenu> addMenu_;
    TileCollectionView* swiftletTemplatesView_ = nullptr;
    SwiftletsDataSource* swiftletsDataSource_ = nullptr;
    QLabel* swiftletCatalogueNote_ = nullptr;

    std::vector<TarveloLib::JSONObject> availableSwiftlets_;
    std::string stackId_;
    std::shared_ptr<CloudFormationStatusPoll> poll_;
    std::shared_ptr<BackgroundTaskDelegate> taskDelegate_;
    // The stored settings the pane last showed; none before the first load.
    std::optional<TarveloLib::JSONObject> loadedInfo_;
    // Database passwords written for the unsaved settings: settled (kept
    // when a stored deployment names them, else removed) when the settings
    // are saved or thrown away.
    DeploymentSecrets::References filedSecrets_;
    // The pre-flight lines shown since the output view was last cleared.
    std::set<std::string> preflightProblemsShown_;
    // The failure last told about saving the stack's outputs ("" after a
    // save that worked): the poll repeats the save, the alert is not.
    std::string outputsSaveProblem_;
    // The folder of each attached project (by its identifier) when the
    // pane last matched the instances to them.
    std::map<std::string, std::string> projectFolders_;
    bool shownBefore_ = false;
    bool loading_ = false;
    // Swiftlet clones under way, and what waits for them to end (a save).
    int pendingClones_ = 0;
    int cloneSerial_ = 0;
    std::vector<std::function<void()>> cloneWaiters_;
    void cloneEnded();
    Timer timer_;

    void confirmStackDeletion(const std::string& region, const AWS::EC2Credential& credential,
                              const std::string& stackName, const std::string& stackId);
    // Starts the deployment task for the stored deployment (the progress
    // raised by the caller is lowered when it ends).
    void startDeploymentRun(const std::string& region, const AWS::EC2Credential& credential,
                            const std::string& imageId);
    // Whether the stack (a describe-stacks answer) is the deployment's own
    // to be `changed`: its own, or one an earlier version made that the
    // user takes as its own on a question naming it (its id is stored
    // then). Otherwise the reason is told, or nothing on the user's No.
    bool acceptedAsOwn(const TarveloLib::JSONObject& stack, const std::string& region, const std::string& changed);
};

// Registers the pane's factory under "DeploymentEditorCloudFormation", and
// the remover of a deleted stack's parameters (registerStackParameterRemover).
void registerCloudFormationDeploymentPane();
// Makes the pending removals of a deleted stack's parameters wait for the
// deletion on a timer of the Qt event loop and tell the user in an alert
// when they are not removed.
void registerStackParameterRemover();

} // namespace Tarvelo
