// The tile of an RDS database (Postgres or MySQL) and its four panes: name,
// instance class, access (master user, password, port, who may connect from
// outside the VPC) and options (no settings yet).
//
// The password is read from and written to the secret store off the main
// thread: the access pane's password field stays disabled until the
// password has been read, and a password that could not be stored is shown
// on the pane's problem line (the item keeps its previous password).
//
// Main thread only.
#pragma once

#include "cloudformation/items/CloudFormationRDS.h"
#include "cloudformation/ui/CloudFormationResourceCollectionViewItem.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <memory>
#include <optional>
#include <vector>

namespace Tarvelo {

class ConfigViewRDSName : public ConfigView {
    Q_OBJECT
public:
    explicit ConfigViewRDSName(QWidget* parent = nullptr);
    QLineEdit* nodeNameText;
    void nodeNameChanged() { reportChange(); }
};

class ConfigViewRDSType : public ConfigView {
    Q_OBJECT
public:
    explicit ConfigViewRDSType(QWidget* parent = nullptr);
    QComboBox* nodeTypePopup;
    // The user chose: the note on a stored class has done its work.
    void nodeTypeChanged() {
        showProblem(QString());
        reportChange();
    }
};

class ConfigViewRDSAccess : public ConfigView {
    Q_OBJECT
public:
    explicit ConfigViewRDSAccess(QWidget* parent = nullptr);

    QLineEdit* usernameText;
    QLineEdit* passwordText;  // masked
    QLineEdit* portText;
    QLabel* yourIPLabel;
    QLabel* myAddressProblemLabel;
    QRadioButton* disableAccessCheckbox;
    QRadioButton* enableAccessMeCheckbox;
    QRadioButton* enableAccessUsCheckbox;
    QLineEdit* ipListText;
    QPushButton* randomizeButton;

    std::vector<QRadioButton*> checkboxes() const {
        return {disableAccessCheckbox, enableAccessMeCheckbox, enableAccessUsCheckbox};
    }

    // This machine's address as the editor found it; none while unknown.
    // The "me" choice is offered only while it is known.
    // Without an address, `problem` (why it is not known) shows in
    // myAddressProblemLabel with the way round it.
    void setMyAddress(const std::optional<std::string>& address, const std::string& problem = {});

    // Read: the chosen button's option; "me" gives this machine's address
    // (the stored one while the address is not known). Write: chooses the
    // option's button; a list goes into ipListText joined by ",". A stored
    // single address stays the one shown until the user's first change
    // takes this machine's address; when the two differ, the note under it
    // says so.
    AccessOption accessOption() const;
    void setAccessOption(const AccessOption& option);

    // The password as read from the store; none until it has been read.
    std::optional<std::string> loadedPassword;
    // Shows the password read from the store and enables its field.
    void passwordLoaded(const std::string& password);

    void controlChanged() { changed(); }
    void randomizeUsernamePassword();
    void checkboxSelected(QAbstractButton* sender);

private:
    void changed();
    void showAddress();
    std::optional<std::string> myAddress_;
    std::string myAddressProblem_;
    std::string storedAddress_;
    // The stored address while it is still the one in force.
    std::optional<std::string> heldAddress_;
};

class ConfigViewRDSOptions : public ConfigView {
    Q_OBJECT
public:
    explicit ConfigViewRDSOptions(QWidget* parent = nullptr);
};

class CloudFormationRDSResourceItem : public CloudFormationResourceCollectionViewItem {
    Q_OBJECT
public:
    explicit CloudFormationRDSResourceItem(QWidget* parent = nullptr);

    static constexpr const char* nibName = "CloudFormationRDSResourceCollectionItem";

    QLabel* resourceImageView;
    QLabel* resourceNameLabel;
    QLabel* resourceIDLabel;
    QLabel* resourceTypeLabel;
    QLabel* resourceAccessLabel;
    // Names what resourceAccessLabel shows; hidden with it.
    QLabel* resourceAccessCaption;
    QLabel* resourceOptionsLabel;

    // A copy of the host's entry at the tile's place; nullptr when it is
    // not a database item.
    std::unique_ptr<CloudFormationResourceItemRDS> rdsItem() const;
    // Marks the editor dirty, then replaces the entry.
    void setRdsItem(const CloudFormationResourceItemRDS& item);

    void set(TileIndexPath indexPath, CloudFormationTileHost* dataSource) override;
    void configPopup(QAbstractButton* sender) override;
    void configViewChanged(ConfigView* pane) override;

private:
    void fillAccessPane(ConfigViewRDSAccess* pane, const CloudFormationResourceItemRDS& item);
    void storePassword(ConfigViewRDSAccess* pane, const std::string& password);
};

class CloudFormationRDSPostgresResourceItem : public CloudFormationRDSResourceItem {
    Q_OBJECT
public:
    explicit CloudFormationRDSPostgresResourceItem(QWidget* parent = nullptr)
        : CloudFormationRDSResourceItem(parent) {}
    void set(TileIndexPath indexPath, CloudFormationTileHost* dataSource) override;
};

class CloudFormationRDSMySQLResourceItem : public CloudFormationRDSResourceItem {
    Q_OBJECT
public:
    explicit CloudFormationRDSMySQLResourceItem(QWidget* parent = nullptr) : CloudFormationRDSResourceItem(parent) {}
    void set(TileIndexPath indexPath, CloudFormationTileHost* dataSource) override;
};

} // namespace Tarvelo
