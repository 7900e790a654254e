// The pane of an Ubuntu deployment ("DeploymentEditorUbuntu"): the servers
// of the deployment (address, administrator user, ssh port, private key
// file), which of them take part, and the installation of a Swift runtime
// on the ticked ones (SwiftRuntimeInstaller).
//
// The pane edits a working copy of the deployment's settings: every edit
// changes the copy and marks the editor unsaved; only saveChanges writes the
// copy into the deployment. updateFromItem reads the stored settings again
// unless the editor holds unsaved edits of the same deployment (a revert
// clears the mark first, so it reloads).
// Rows follow the addresses sorted; entries that are not server
// dictionaries show as empty rows and are never written. A server is saved
// only with an address, user and port that ssh can be given safely; the
// alert names the rule that failed.
//
// While installations run, the spinner turns and the logo and the remove
// and save buttons are hidden.
//
// Main thread only.
#pragma once

#include "deploy/SwiftRuntimeInstaller.h"
#include "deploy/ui/DeploymentEditorChildController.h"
#include "widgets/BusySpinner.h"
#include "widgets/PathField.h"
#include "widgets/ProgressIndicating.h"

#include "TarveloLib/JSONValue.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tarvelo {

class DeploymentEditorUbuntuViewController;

// The server table: the columns "id", "status", "key" (the file name) and
// "selected" (a check box).
class UbuntuServerTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit UbuntuServerTableModel(DeploymentEditorUbuntuViewController* pane);

    static const std::vector<std::string>& columnIdentifiers();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void reload();

private:
    DeploymentEditorUbuntuViewController* pane_;
};

class DeploymentEditorUbuntuViewController : public DeploymentEditorChildController, public ProgressIndicating {
    Q_OBJECT
public:
    explicit DeploymentEditorUbuntuViewController(QWidget* parent = nullptr);
    ~DeploymentEditorUbuntuViewController() override;

    // Applies a server edit still pending in the fields first (as "Save
    // Server" does); refuses, with its alert, when the fields are refused.
    bool saveChanges() override;
    void updateFromItem() override;
    ProgressIndicator* progressIndicator() override { return progressIndicator_; }

    // Actions. "Save Server" answers whether the fields were taken.
    bool actionSaveInstance();
    void actionRemoveInstance();
    void instanceSelected();
    void chooseFile();
    void clearFields();
    void passwordHelp();
    void installRuntimeLibs();

    // The addresses of the rows, sorted; the settings read afresh.
    std::vector<std::string> rowKeys() const;
    // A server's status, "" when none.
    std::string instanceState(const std::string& address) const;
    int jobCounter() const { return jobCounter_; }

    // The installer's reports (main queue).
    void setInstanceState(const std::string& address, const std::string& status,
                          SwiftRuntimeInstaller::JobChange change);
    void reportDetail(const std::string& address, const std::string& text);

    // Replaces the working copy and marks the editor unsaved.
    void writeInfo(const TarveloLib::JSONObject& info);
    // The working copy the table shows.
    const TarveloLib::JSONObject& info() const { return info_; }

    BusySpinner* spinner() const { return progressIndicator_; }
    QLineEdit* textSSHKey() const { return textSSHKey_; }
    QLineEdit* textUserName() const { return textUserName_; }
    QLineEdit* textIP() const { return textIP_; }
    QLineEdit* textPort() const { return textPort_; }
    QTableView* tableInstances() const { return tableInstances_; }
    UbuntuServerTableModel* tableModel() const { return model_; }
    QLabel* logo() const { return logo_; }
    QComboBox* popUpSwiftVersions() const { return popUpSwiftVersions_; }
    QPushButton* btnDel() const { return btnDel_; }
    QPushButton* btnSafe() const { return btnSafe_; }
    QPushButton* btnInstall() const { return btnInstall_; }
    QPushButton* btnKey() const { return btnKey_; }
    QPushButton* btnHelp() const { return btnHelp_; }
    QLabel* textDetail() const { return textDetail_; }
    // The open help popover, if any.
    QWidget* passwordTips() const { return tips_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void markDirty();
    void serverFieldsEdited();

    BusySpinner* progressIndicator_;
    QLineEdit* textSSHKey_;
    // What "Save Server" stores for the key field.
    PathField sshKey_{nullptr};
    QLineEdit* textUserName_;
    QLineEdit* textIP_;
    QLineEdit* textPort_;
    QTableView* tableInstances_;
    UbuntuServerTableModel* model_;
    QLabel* logo_;
    QComboBox* popUpSwiftVersions_;
    QPushButton* btnDel_;
    QPushButton* btnSafe_;
    QPushButton* btnInstall_;
    QPushButton* btnKey_;
    QPushButton* btnHelp_;
    QLabel* textDetail_;
    QPointer<QWidget> tips_;
    // The server fields hold an edit of the user's that "Save Server" has
    // not taken yet: the window counts as unsaved.
    bool serverEdited_ = false;

    std::map<std::string, std::string> instanceStates_;
    int jobCounter_ = 0;
    std::unique_ptr<SwiftRuntimeInstaller> installer_;
    TarveloLib::JSONObject info_;
    DeploymentItem* loadedItem_ = nullptr;
};

// Registers the App Engine and Ubuntu panes under their storyboard names,
// with the Ubuntu set's "password.tips" scene.
void registerGoogleAndUbuntuPanes();

} // namespace Tarvelo
