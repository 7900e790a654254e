// The Alibaba Cloud page of the deployment editor ("DeploymentEditorAliyun")
// and its dialogs, the scenes "access.key.manager", "key.pair.manager",
// "instance.create" and "security.groups" of that name. Each widget renders
// its logic object (app/aliyun) and turns control events into calls on it;
// the page hands itself to each dialog as the dialog's delegate before the
// dialog is shown. Dialogs are window-modal.
//
// Main thread only.
#pragma once

#include "aliyun/AliyunDialogs.h"
#include "aliyun/AliyunEditorPage.h"
#include "deploy/ui/DeploymentEditorChildController.h"
#include "widgets/TypedEntryQuestion.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTableView;
class QTableWidget;

namespace Tarvelo {

class BusySpinner;

// The instance table of the page; the first column is the target tick box.
class AliyunInstanceTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit AliyunInstanceTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setPage(std::shared_ptr<Aliyun::AliyunEditorPage> page) { page_ = std::move(page); }
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::shared_ptr<Aliyun::AliyunEditorPage> page_;
};

class DeploymentEditorAliyunViewController : public DeploymentEditorChildController,
                                             private Aliyun::AliyunEditorPage::View {
    Q_OBJECT
public:
    explicit DeploymentEditorAliyunViewController(QWidget* parent = nullptr);
    ~DeploymentEditorAliyunViewController() override;

    void updateFromItem() override;
    bool saveChanges() override;

    // Shows the dialog of the segue ("access.key.manager", "key.pair.manager",
    // "instance.create", "security.groups"); answers it (nullptr for an
    // unknown id).
    QDialog* performSegue(const std::string& identifier);

    std::shared_ptr<Aliyun::AliyunEditorPage> page() const { return page_; }
    QComboBox* popupAccessKeys() const { return popupAccessKeys_; }
    QComboBox* popupRegions() const { return popupRegions_; }
    QComboBox* popupKeyPairs() const { return popupKeyPairs_; }
    QTableView* instanceTableView() const { return instanceTableView_; }
    AliyunInstanceTableModel* instanceModel() const { return model_; }
    BusySpinner* progressIndicator() const { return progressIndicator_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* button(const QString& title) const;

private:
    void fillAccessKeys(const std::vector<std::string>& titles, const std::optional<std::string>& selected) override;
    void fillRegions(const std::vector<std::string>& titles, const std::optional<std::string>& selected) override;
    void fillKeyPairs(const std::vector<std::string>& titles, const std::optional<std::string>& selected) override;
    std::optional<std::string> selectedAccessKey() const override;
    std::optional<std::string> selectedKeyPair() const override;
    std::optional<int> selectedInstanceRow() const override;
    void reloadInstances() override;
    void setBusy(bool busy) override;
    void setStatus(const std::string& text) override;
    void showMessage(const std::string& message) override;
    bool confirm(const std::string& question, const std::string& text) override;
    bool confirmDestructive(const std::string& question, const std::string& text) override;
    void markDirty() override;
    bool hasUnsavedChanges() const override;
    void storeNow(const TarveloLib::JSONObject& values, const std::string& what) override;
    void openURL(const std::string& address) override;

    QPushButton* addButton(QLayout* layout, const QString& title, std::function<void()> action);

    std::shared_ptr<Aliyun::AliyunEditorPage> page_;
    QComboBox* popupAccessKeys_ = nullptr;
    QComboBox* popupRegions_ = nullptr;
    QComboBox* popupKeyPairs_ = nullptr;
    BusySpinner* progressIndicator_ = nullptr;
    QTableView* instanceTableView_ = nullptr;
    AliyunInstanceTableModel* model_ = nullptr;
    QLabel* status_ = nullptr;
    // What the page last read or wrote (its settings without what runs
    // record beside them), to tell a reload from a refresh.
    const void* loadedItem_ = nullptr;
    std::string loadedText_;
    bool changedSinceSave_ = false;
};

// The shared frame of the dialogs: spinner, alerts, reload, close. A dialog
// closed (Done, Escape, the window's close button) with an entry typed and
// not added asks first (TypedEntryDialog); a dismissal by its own work
// closes without asking.
class AliyunDialog : public TypedEntryDialog, public virtual Aliyun::AliyunDialogView {
    Q_OBJECT
public:
    explicit AliyunDialog(QWidget* parent);
    // Sets the delegate and runs the dialog's load step; call before open().
    virtual void setDelegate(std::shared_ptr<Aliyun::AliyunConsumerDelegate> delegate) = 0;
    BusySpinner* spinner() const { return spinner_; }

    void setBusy(bool busy) override;
    void showMessage(const std::string& message) override;
    bool confirm(const std::string& question, const std::string& text) override;
    bool confirmDeletion(const std::string& question, const std::string& text) override;
    void dismiss() override;
    bool isWorking() const override { return busy_; }

protected:
    BusySpinner* spinner_;
    bool busy_ = false;
};

class AliyunAccessKeyManagerViewController : public AliyunDialog, private Aliyun::AliyunAccessKeyManager::View {
    Q_OBJECT
public:
    explicit AliyunAccessKeyManagerViewController(QWidget* parent = nullptr);
    ~AliyunAccessKeyManagerViewController() override;
    void setDelegate(std::shared_ptr<Aliyun::AliyunConsumerDelegate> delegate) override;
    std::shared_ptr<Aliyun::AliyunAccessKeyManager> controller() const { return controller_; }
    QTableWidget* accessKeyTableView() const { return table_; }
    QLineEdit* textId() const { return textId_; }
    QLineEdit* textSecret() const { return textSecret_; }
    void addNewKey();
    void deleteKey();

    // An id or a secret typed (not a listed key chosen) and not added.
    bool hasTypedEntry() const override;
    QString typedEntryName() const override { return tr("access key"); }
    void addTypedEntry() override { addNewKey(); }

private:
    void reload() override;
    void setFields(const std::string& keyId) override;
    std::shared_ptr<Aliyun::AliyunAccessKeyManager> controller_;
    QTableWidget* table_;
    QLineEdit* textId_;
    QLineEdit* textSecret_;
    bool typed_ = false;
};

class AliyunKeyPairManagerViewController : public AliyunDialog, private Aliyun::AliyunKeyPairManager::View {
    Q_OBJECT
public:
    explicit AliyunKeyPairManagerViewController(QWidget* parent = nullptr);
    ~AliyunKeyPairManagerViewController() override;
    void setDelegate(std::shared_ptr<Aliyun::AliyunConsumerDelegate> delegate) override;
    std::shared_ptr<Aliyun::AliyunKeyPairManager> controller() const { return controller_; }
    QLineEdit* newKeyName() const { return newKeyName_; }
    QTableWidget* keyListTableView() const { return table_; }
    // Over the list: why it is empty after a failed listing.
    QLabel* listNote() const { return listNote_; }
    void addNewKey();
    void deleteKey();

    // A name typed and not created (not while its creation runs).
    bool hasTypedEntry() const override;
    QString typedEntryName() const override { return tr("key pair"); }
    QString addTitle() const override { return tr("Create"); }
    void addTypedEntry() override { addNewKey(); }

private:
    void reload() override;
    void setTitles(const std::string& title, const std::string& placeholder) override;
    std::string typedName() const override;
    void clearName() override;
    void setListNote(const std::string& note) override;
    std::optional<std::string> offerSaveAs(const std::string& problem) override;
    std::shared_ptr<Aliyun::AliyunKeyPairManager> controller_;
    QLineEdit* newKeyName_;
    QTableWidget* table_;
    QLabel* listNote_;
    bool typed_ = false;
};

class AliyunNewInstanceViewController : public AliyunDialog, private Aliyun::AliyunNewInstance::View {
    Q_OBJECT
public:
    explicit AliyunNewInstanceViewController(QWidget* parent = nullptr);
    ~AliyunNewInstanceViewController() override;
    void setDelegate(std::shared_ptr<Aliyun::AliyunConsumerDelegate> delegate) override;
    std::shared_ptr<Aliyun::AliyunNewInstance> controller() const { return controller_; }
    QLineEdit* textInstanceName() const { return textInstanceName_; }
    QLineEdit* textInstanceDescription() const { return textInstanceDescription_; }
    QComboBox* popupInstanceTypes() const { return popupInstanceTypes_; }
    QLineEdit* textBandwidthIn() const { return textBandwidthIn_; }
    QLineEdit* textBandwidthOut() const { return textBandwidthOut_; }
    QTableWidget* tableVSwitches() const { return tableVSwitches_; }
    QPlainTextEdit* textStatus() const { return textStatus_; }
    QPushButton* buttonCreate() const { return buttonCreate_; }
    void performCreation();
    void performCancel();

    // A name or a description typed while no creation runs; the Cancel
    // button discards without asking, Escape and the close button ask.
    bool hasTypedEntry() const override;
    QString typedEntryName() const override { return tr("instance"); }
    QString addTitle() const override { return tr("Create"); }
    void addTypedEntry() override { performCreation(); }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void reload() override;
    void setInstanceTypes(const std::vector<std::string>& types) override;
    void setBandwidths(const std::string& in, const std::string& out) override;
    void setStatus(const std::string& text) override;
    void setCreateEnabled(bool enabled) override;
    std::shared_ptr<Aliyun::AliyunNewInstance> controller_;
    QLineEdit* textInstanceName_;
    QLineEdit* textInstanceDescription_;
    QComboBox* popupInstanceTypes_;
    QLineEdit* textBandwidthIn_;
    QLineEdit* textBandwidthOut_;
    QSlider* slideIn_;
    QSlider* slideOut_;
    QTableWidget* tableVSwitches_;
    QPlainTextEdit* textStatus_;
    QPushButton* buttonCreate_;
    bool typed_ = false;
};

class AliyunSecurityGroupsViewController : public AliyunDialog, private Aliyun::AliyunSecurityGroups::View {
    Q_OBJECT
public:
    explicit AliyunSecurityGroupsViewController(QWidget* parent = nullptr);
    ~AliyunSecurityGroupsViewController() override;
    void setDelegate(std::shared_ptr<Aliyun::AliyunConsumerDelegate> delegate) override;
    std::shared_ptr<Aliyun::AliyunSecurityGroups> controller() const { return controller_; }
    QComboBox* popupSecurityGroups() const { return popupSecurityGroups_; }
    QTableWidget* tableRules() const { return tableRules_; }
    QComboBox* popupDirection() const { return popupDirection_; }
    QLineEdit* textIP() const { return textIP_; }
    QLineEdit* textPortRange() const { return textPortRange_; }
    QLineEdit* textPriority() const { return textPriority_; }
    QSlider* slidePriority() const { return slidePriority_; }
    QLineEdit* textNewGroupName() const { return textNewGroupName_; }
    QLineEdit* textNewGroupDescription() const { return textNewGroupDescription_; }
    void actionNewGroup();
    void actionNewRule();

    // A new group's name or description, or a rule's address block or
    // ports, typed and not yet sent; "Add" sends the group when one is
    // typed, else the rule.
    bool hasTypedEntry() const override;
    QString typedEntryName() const override;
    void addTypedEntry() override;

private:
    bool groupTyped() const;
    bool ruleTyped() const;
    void reload() override;
    void fillGroups(const std::vector<std::string>& names, const std::optional<std::string>& selected) override;
    std::optional<std::string> selectedGroupName() const override;
    std::optional<int> selectedRuleRow() const override;
    void clearNewGroupFields() override;
    std::shared_ptr<Aliyun::AliyunSecurityGroups> controller_;
    QComboBox* popupSecurityGroups_;
    QTableWidget* tableRules_;
    QLineEdit* textNewGroupName_;
    QLineEdit* textNewGroupDescription_;
    QComboBox* popupProtocol_;
    QComboBox* popupDirection_;
    QComboBox* popupPolicy_;
    QComboBox* popupNIC_;
    QLineEdit* textIP_;
    QLineEdit* textPortRange_;
    QLineEdit* textPriority_;
    QSlider* slidePriority_;
    bool groupTyped_ = false;
    bool ruleTyped_ = false;
};

// Registers the page and its dialogs under "DeploymentEditorAliyun".
void registerAliyunStoryboards();

} // namespace Tarvelo
