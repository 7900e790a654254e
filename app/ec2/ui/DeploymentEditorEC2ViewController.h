// The settings pane of an EC2 deployment ("DeploymentEditorEC2") in the
// deployment editor: region, credential profile, SSH private key and the
// instances to deploy to, with the launch sheet, the credential dialog, the
// instance names (their EC2 "Name" tag) and the AWS console's EC2 page.
//
// The table lists the running instances of the region that carry the
// application's tag. Ticks change the chosen ids at once and survive
// refreshes; chosen ids that a listing does not show stay chosen until
// unticked or until the region or credential changes. A failed listing
// shows its error under the table, and a save then keeps the chosen ids.
// The pane is busy while progressCount() > 0; a busy pane refuses to save.
//
// aws commands and credential-file reads and writes run on the global
// queue; their answers come back on the main queue to a pane held through
// QPointer. The credentials pop-up lists the profiles of the last completed
// read of the credentials file (AWSCredentialsChoice): until the first has
// ended, the instances wait to be listed and the pop-up and the buttons that
// need a credential are disabled; a read is started again when the file
// changes, the region changes, the instances are refreshed or a profile is
// added.
//
// Main thread only.
#pragma once

#include "aws/AWSClient.h"
#include "deploy/ui/DeploymentEditorChildController.h"
#include "ec2/EC2EditorModel.h"
#include "ec2/ui/AWSCredentialsChoice.h"
#include "ec2/ui/AddEC2CredentialViewController.h"
#include "ec2/ui/EC2LaunchInstancesViewController.h"
#include "widgets/PathField.h"
#include "widgets/ProgressIndicating.h"

#include <QAbstractTableModel>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace Tarvelo {

class BusySpinner;

// The instances table: columns "instance.selected" (a tick), "instance.id",
// "instance.name" (editable: renames the instance) and "instance.address".
// The listed instances come first, then the chosen ids the listing did not
// show (their id and tick only).
class EC2InstancesTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static const std::vector<std::string>& columnIdentifiers();

    EC2InstancesTableModel(EC2Editor::InstanceSelection& selection, QObject* parent);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void reload();
    // The instance id of a row ("" past the end).
    std::string idAt(int row) const;
    // Whether the row is a chosen id the listing did not show.
    bool isUnlisted(int row) const;

signals:
    void tickChanged(int row, bool ticked);
    void nameEdited(int row, const QString& name);

private:
    EC2Editor::InstanceSelection& selection_;
};

class DeploymentEditorEC2ViewController : public DeploymentEditorChildController, public ProgressIndicating {
    Q_OBJECT
public:
    explicit DeploymentEditorEC2ViewController(QWidget* parent = nullptr);
    ~DeploymentEditorEC2ViewController() override;

    // ---- DeploymentEditorChildController
    void updateFromItem() override;
    bool saveChanges() override;

    // ---- ProgressIndicating
    ProgressIndicator* progressIndicator() override;

    // The selected region's title ("" without one).
    std::string actingRegion() const;
    // The profile the credentials popup names, as the last read of the
    // credentials file found it.
    std::optional<AWS::EC2Credential> selectedCredential() const;

    // Reads the credentials file again; the popup keeps the selected title.
    void updateForRegion(const std::string& region);
    // Lists the region's instances again (on the global queue).
    void updateInstances();
    // Checks the SSH key path field and shows its warning.
    void validateSSHKeyAccess();
    // The launch sheet's answer: waits for the instances to run, then lists.
    void addLaunchedInstances(const std::vector<AWS::EC2Instance>& instances);
    // A profile added by the credential dialog: listed, selected (its
    // instances listed afresh, as a choice in the pop-up does), window dirty.
    void credentialAdded(const std::string& name);

    // ---- actions
    void regionPopupChanged();
    void credentialsPopupChanged();
    void browseSSHKey();
    void sshKeyPathChanged();
    void addInstances();
    void addCredential();
    void refreshInstances();
    void openEC2Dashboard();
    // Whether a credential and a region are chosen; otherwise says which to
    // choose first.
    bool credentialAndRegionOrSay();

    // The controls, for tests.
    QComboBox* regionPopup() const { return regionPopup_; }
    QComboBox* credentialsPopup() const { return credentialsPopup_; }
    QLineEdit* sshKeyPathText() const { return sshKeyPathText_; }
    QLabel* sshKeyWarningText() const { return sshKeyWarningText_; }
    QLabel* listingErrorText() const { return listingErrorText_; }
    // Names the chosen instances that the listing did not show.
    QLabel* unlistedNote() const { return unlistedNote_; }
    // Says when the selected region is not in the catalogue.
    QLabel* regionNote() const { return regionNote_; }
    QTableView* instancesTableView() const { return instancesTableView_; }
    EC2InstancesTableModel* instancesModel() const { return model_; }
    BusySpinner* refreshProgressSpinner() const { return refreshProgressSpinner_; }
    QPushButton* launchButton() const { return launchButton_; }
    QPushButton* addCredentialButton() const { return addCredentialButton_; }
    QPushButton* refreshButton() const { return refreshButton_; }
    AWSCredentialsChoice* credentials() const { return credentials_; }
    const EC2Editor::InstanceSelection& selection() const { return selection_; }
    // The sheet or dialog last opened (none once closed).
    EC2LaunchInstancesViewController* launchSheet() const { return launchSheet_; }
    AddEC2CredentialViewController* credentialDialog() const { return credentialDialog_; }

    // Test seam: the read-permission test of the SSH key check (access(2)
    // by default; tests run as root, for whom every file is readable).
    static void setReadAccessTest(std::function<bool(const std::string&)> test);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillRegionPopup();
    void selectRegion(const std::string& region);
    void showRegionNote();
    void checkAWSTools();
    void markDirty();
    void rename(int row, const std::string& name);
    // Hands a name still being typed in the table to the model, as leaving
    // the cell does, before the table is emptied for a new listing.
    void commitNameBeingTyped();
    void credentialsRead();
    void showUnlistedNote();

    QComboBox* regionPopup_ = nullptr;
    QComboBox* credentialsPopup_ = nullptr;
    QPushButton* addCredentialButton_ = nullptr;
    QLineEdit* sshKeyPathText_ = nullptr;
    // What a save stores for the key path field.
    PathField sshKeyPath_{nullptr};
    QLabel* sshKeyWarningText_ = nullptr;
    BusySpinner* refreshProgressSpinner_ = nullptr;
    QTableView* instancesTableView_ = nullptr;
    QLabel* listingErrorText_ = nullptr;
    QLabel* unlistedNote_ = nullptr;
    QLabel* regionNote_ = nullptr;
    QPushButton* launchButton_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    AWSCredentialsChoice* credentials_ = nullptr;
    // The credential the last listing used (to list again when a read of
    // the file changed it).
    std::optional<AWS::EC2Credential> listedCredential_;
    EC2Editor::InstanceSelection selection_;
    EC2InstancesTableModel* model_ = nullptr;
    // Answers of listings started before the last region or credential
    // change are dropped. Listings are numbered by it (see
    // InstanceSelection::setListing).
    int listingGeneration_ = 0;
    bool updating_ = false;
    DeploymentItem* loadedItem_ = nullptr;
    QPointer<EC2LaunchInstancesViewController> launchSheet_;
    QPointer<AddEC2CredentialViewController> credentialDialog_;
};

// Registers the pane under "DeploymentEditorEC2" (with the deployment
// editor's pane factories and Storyboard).
void registerEC2Storyboards();

} // namespace Tarvelo
