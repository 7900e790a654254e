// The tiles of instance and swiftlet items and their panes: public
// addressing, instance type, SSH access and scaling (instances and
// swiftlets), and the options of a swiftlet (its inputs).
//
// Main thread only.
#pragma once

#include "cloudformation/items/CloudFormationInstance.h"
#include "cloudformation/ui/CloudFormationResourceCollectionViewItem.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;

namespace Tarvelo {

class ConfigViewInstanceAddressing : public ConfigView {
    Q_OBJECT
public:
    explicit ConfigViewInstanceAddressing(QWidget* parent = nullptr);

    QRadioButton* managedCheckbox;
    QRadioButton* noneCheckbox;
    QRadioButton* existingCheckbox;
    QComboBox* existingIPPopup;
    // Says why the address list may be out of date, or that the stored
    // address is not among the listed ones; hidden otherwise.
    QLabel* addressNote;

    std::vector<QRadioButton*> checkboxes() const { return {managedCheckbox, noneCheckbox, existingCheckbox}; }

    // Offers the region's addresses in `existingIPPopup`. An existing
    // address stored in the item that the list lacks (it failed, is not in
    // yet, or was read without it) is offered after them, so it stays the
    // choice until the user makes another; once a read list lacks it, its
    // entry is marked "(not listed)" and the note says so.
    void offerAddresses(const std::vector<std::string>& addresses, const InstanceAddressing& stored,
                        const TileListing& listing, const std::string& region);

    InstanceAddressing addressing() const;
    void setAddressing(const InstanceAddressing& addressing);

    void checkboxSelected(QAbstractButton* sender);
    void ipPopupChanged() { reportChange(); }

private:
    void select(QAbstractButton* sender);
};

class ConfigViewInstanceType : public ConfigView {
    Q_OBJECT
public:
    explicit ConfigViewInstanceType(QWidget* parent = nullptr);
    QComboBox* instanceTypePopup;
    // The user chose: the note on a stored type has done its work.
    void instanceTypePopupChanged() {
        showProblem(QString());
        reportChange();
    }
};

class ConfigViewInstanceAccess : public ConfigView {
    Q_OBJECT
public:
    explicit ConfigViewInstanceAccess(QWidget* parent = nullptr);

    QLabel* publicPortsLabel;
    QLabel* yourIPLabel;
    QLabel* myAddressProblemLabel;
    QRadioButton* disableSSHCheckbox;
    QRadioButton* enableSSHMeCheckbox;
    QRadioButton* enableSSHUsCheckbox;
    QLineEdit* ipListText;

    std::vector<QRadioButton*> checkboxes() const {
        return {disableSSHCheckbox, enableSSHMeCheckbox, enableSSHUsCheckbox};
    }

    // This machine's address as the editor found it; the "me" choice is
    // offered only while it is known.
    // Without an address, `problem` (why it is not known) shows in
    // myAddressProblemLabel with the way round it.
    void setMyAddress(const std::optional<std::string>& address, const std::string& problem = {});

    // Write: a stored single address stays the one shown (and in force)
    // until the user chooses; when this machine's address differs, the
    // note under it says so. Choosing "me" again takes this machine's
    // address.
    AccessOption access() const;
    void setAccess(const AccessOption& access);

    void checkboxSelected(QAbstractButton* sender);
    void controlChanged() { changed(); }

private:
    void select(QAbstractButton* sender);
    void changed();
    void showAddress();
    std::optional<std::string> myAddress_;
    std::string myAddressProblem_;
    std::string storedAddress_;
    // The stored address while it is still the one in force.
    std::optional<std::string> heldAddress_;
};

class ConfigViewInstanceScaling : public ConfigView {
    Q_OBJECT
public:
    explicit ConfigViewInstanceScaling(QWidget* parent = nullptr);

    QCheckBox* enableScalingButton;
    QLineEdit* minSizeText;
    QLineEdit* maxSizeText;
    QLabel* dnsStatusLabel;
    QLabel* dnsNameLabel;
    QComboBox* tlsCertPopup;
    // Says why the certificate list may be out of date, or that the stored
    // certificate is not among the listed ones; hidden otherwise.
    QLabel* certificateNote;

    // Offers "none" and the region's certificates in `tlsCertPopup` and
    // chooses the first stored one (by name and ARN), or "none". A stored
    // certificate that the list lacks (it failed, is not in yet, or was
    // read without it) is offered after them, so it stays the choice until
    // the user makes another; once a read list lacks it, its entry is
    // marked "(not listed)" and the note says so.
    void offerCertificates(const std::vector<CertificateChoice>& listed,
                           const std::optional<std::vector<CertificateChoice>>& stored, const TileListing& listing,
                           const std::string& region);
    // The certificate chosen; none for "none" or no choice.
    std::optional<CertificateChoice> chosenCertificate() const;

    // Enables the size fields and the certificate choice while scaling is on.
    void checkboxSelected(QAbstractButton* sender);
    void controlChanged() { reportChange(); }

private:
    void enableControls(bool enabled);
};

class ConfigViewSwiftletOptions : public ConfigView {
    Q_OBJECT
public:
    explicit ConfigViewSwiftletOptions(QWidget* parent = nullptr);

    QTableWidget* tableView;
    std::vector<std::pair<std::string, std::string>> options;

    // Shows `options` in the table.
    void reloadData();

    // The table's data: rows, the text of a cell (none outside the
    // options), and a cell set by the user (only a text in the value column
    // changes the value; any accepted edit reports a change).
    int numberOfRows() const { return static_cast<int>(options.size()); }
    std::optional<QString> cellValue(std::optional<int> column, int row) const;
    void setCellValue(const QVariant& value, std::optional<int> column, int row);

    void controlChanged() { reportChange(); }

private:
    bool reloading_ = false;
};

class CloudFormationResourceInstanceItem : public CloudFormationResourceCollectionViewItem {
    Q_OBJECT
public:
    explicit CloudFormationResourceInstanceItem(QWidget* parent = nullptr);

    QLabel* imageView;
    QLabel* targetNameLabel;
    QLabel* projectNameLabel;
    QLabel* instanceIDLabel;
    QLabel* addressingLabel;
    QLabel* typeLabel;
    QLabel* accessLabel;
    QLabel* scalingLabel;
    int progressCount = 0;
    std::string projectId;

    // The host's entry: section 0 its instances, any other its swiftlets.
    std::optional<AWS::EC2Instance> instance() const;
    // Marks the editor dirty, then replaces the entry; an entry equal to
    // the one shown changes nothing.
    void setInstance(const AWS::EC2Instance& instance);

    void set(TileIndexPath indexPath, CloudFormationTileHost* dataSource) override;
    void configPopup(QAbstractButton* sender) override;
    void configViewChanged(ConfigView* pane) override;

    // Turns the light to down before the tile shows another item.
    void prepareForReuse();

    // The access summary as rich text (links for the ports when the
    // instance has an address).
    static QString accessSummary(const std::vector<std::int64_t>& ports, const std::string& address,
                                 const AccessOption& ssh);

protected:
    QLayout* buttonRow() const { return buttonRow_; }

private:
    QLayout* buttonRow_;
};

class CloudFormationSwiftletResourceInstanceItem : public CloudFormationResourceInstanceItem {
    Q_OBJECT
public:
    explicit CloudFormationSwiftletResourceInstanceItem(QWidget* parent = nullptr);

    void configPopup(QAbstractButton* sender) override;
    void configViewChanged(ConfigView* pane) override;
};

} // namespace Tarvelo
