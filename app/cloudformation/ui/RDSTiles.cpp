/*
 * Builds the RDS database tile and its four edit panes, and carries pane edits back into the
 * tile's stored database item. Every edit is a read-modify-write: rdsItem hands out a cloned copy
 * of the placed resource, configViewChanged changes that copy, and setRdsItem writes it back
 * before refill redraws the tile. configPopup opens a pane by the tag of the button that was
 * pressed and fills it from the item. On the access pane the password arrives from the secret
 * store asynchronously, and a changed password is written under a fresh entry that the item adopts
 * only after the write succeeds. QPointer guards let these callbacks find the tile or pane gone
 * and do nothing.
 */
#include "cloudformation/ui/RDSTiles.h"

#include "cloudformation/ui/PaneControls.h"
#include "deploy/DeploymentSecrets.h"
#include "platform/FileErrorSentence.h"
#include "platform/SecretStore.h"
#include "resources/TarveloResources.h"
#include "widgets/KeptChoice.h"

#include "TarveloLib/DisplayText.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace Tarvelo {

using namespace PaneControls;

// ---- Panes

ConfigViewRDSName::ConfigViewRDSName(QWidget* parent) : ConfigView(parent), nodeNameText(new QLineEdit()) {
    nodeNameText->setObjectName(QStringLiteral("nodeNameText"));
    nodeNameText->setMinimumWidth(220);
    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Database name:"), nodeNameText);
    layout->addRow(problemLabel_);
    // editingFinished fires on Return or loss of focus, so one change is reported per edit rather
    // than per keystroke.
    connect(nodeNameText, &QLineEdit::editingFinished, this, [this] { nodeNameChanged(); });
}

ConfigViewRDSType::ConfigViewRDSType(QWidget* parent) : ConfigView(parent), nodeTypePopup(new QComboBox()) {
    nodeTypePopup->setObjectName(QStringLiteral("nodeTypePopup"));
    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Instance class:"), nodeTypePopup);
    layout->addRow(problemLabel_);
    // activated is emitted only for a user's choice, not for programmatic selection, so filling
    // the popup in configPopup reports no change.
    connect(nodeTypePopup, &QComboBox::activated, this, [this] { nodeTypeChanged(); });
}

ConfigViewRDSAccess::ConfigViewRDSAccess(QWidget* parent)
    : ConfigView(parent),
      usernameText(named(new QLineEdit(), "usernameText")),
      passwordText(named(new QLineEdit(), "passwordText")),
      portText(named(new QLineEdit(), "portText")),
      yourIPLabel(named(new QLabel(), "yourIPLabel")),
      myAddressProblemLabel(named(new QLabel(), "myAddressProblemLabel")),
      disableAccessCheckbox(named(new QRadioButton(tr("No access from outside the VPC")), "disableAccessCheckbox")),
      enableAccessMeCheckbox(named(new QRadioButton(tr("Allow my address:")), "enableAccessMeCheckbox")),
      enableAccessUsCheckbox(named(new QRadioButton(tr("Allow these addresses:")), "enableAccessUsCheckbox")),
      ipListText(named(new QLineEdit(), "ipListText")),
      randomizeButton(named(new QPushButton(tr("Randomize")), "randomizeButton")) {
    passwordText->setEchoMode(QLineEdit::Password);
    // Stays disabled until passwordLoaded runs, so nothing can be typed before loadedPassword
    // gives configViewChanged a baseline to compare against.
    passwordText->setEnabled(false);
    ipListText->setPlaceholderText(tr("1.2.3.4, 10.0.0.0/8"));
    // Starts disabled; checkboxSelected hands it to radioSelect together with the address-list
    // button.
    ipListText->setEnabled(false);
    // Without this, Return in a text field could press Randomize and overwrite the user name and
    // password.
    randomizeButton->setAutoDefault(false);
    makeRadioGroup(checkboxes(), this, [this](QAbstractButton* box) { checkboxSelected(box); });
    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Master user:"), usernameText);
    layout->addRow(tr("Password:"), passwordText);
    layout->addRow(QString(), randomizeButton);
    layout->addRow(tr("Port:"), portText);
    layout->addRow(disableAccessCheckbox);
    auto* me = new QHBoxLayout();
    me->addWidget(enableAccessMeCheckbox);
    me->addWidget(yourIPLabel, 1);
    layout->addRow(me);
    myAddressProblemLabel->setWordWrap(true);
    myAddressProblemLabel->hide();
    layout->addRow(myAddressProblemLabel);
    layout->addRow(enableAccessUsCheckbox);
    layout->addRow(ipListText);
    layout->addRow(problemLabel_);
    for (QLineEdit* field : {usernameText, passwordText, portText, ipListText})
        connect(field, &QLineEdit::editingFinished, this, [this] { controlChanged(); });
    connect(randomizeButton, &QPushButton::clicked, this, [this] { randomizeUsernamePassword(); });
    // Until the host supplies an address in fillAccessPane, the "me" button is disabled and the
    // label shows "unknown".
    setMyAddress(std::nullopt);
}

void ConfigViewRDSAccess::setMyAddress(const std::optional<std::string>& address, const std::string& problem) {
    // An empty string counts as no address, so setMyAddress("") also disables the "me" button.
    myAddress_ = address && !address->empty() ? address : std::nullopt;
    myAddressProblem_ = problem;
    enableAccessMeCheckbox->setEnabled(myAddress_.has_value());
    showAddress();
}

void ConfigViewRDSAccess::showAddress() {
    showMyAddress(yourIPLabel, myAddressProblemLabel, myAddress_, heldAddress_, myAddressProblem_, tr("unknown"),
                  enableAccessMeCheckbox->text(), enableAccessUsCheckbox->text(), true);
}

void ConfigViewRDSAccess::changed() {
    // Every change writes the access option too: "me" then takes this
    // machine's address, once there is one.
    if (myAddress_)
        heldAddress_.reset();
    // Redraws after the held stored address may have been dropped. While this machine's address is
    // unknown, the held address survives, so "me" keeps the stored value instead of becoming
    // empty.
    showAddress();
    reportChange();
}

AccessOption ConfigViewRDSAccess::accessOption() const {
    return chosenAccess(disableAccessCheckbox, enableAccessMeCheckbox, enableAccessUsCheckbox, ipListText,
                        heldAddress_ ? heldAddress_ : myAddress_, storedAddress_);
}

void ConfigViewRDSAccess::setAccessOption(const AccessOption& option) {
    // The callback is not set while the pane is filled, so choosing a
    // button here reports nothing.
    switch (option.kind) {
    case AccessOption::Kind::disabled:
        checkboxSelected(disableAccessCheckbox);
        break;
    case AccessOption::Kind::ip:
        // storedAddress_ outlives heldAddress_: it stays the fallback passed to chosenAccess after
        // a change clears the held value.
        storedAddress_ = option.ip;
        checkboxSelected(enableAccessMeCheckbox);
        break;
    case AccessOption::Kind::ips:
        checkboxSelected(enableAccessUsCheckbox);
        ipListText->setText(joined(option.ips, ","));
        break;
    }
    // This is set after the switch because checkboxSelected runs changed(), which clears
    // heldAddress_ whenever this machine's address is known. Only a non-empty single address is
    // held.
    heldAddress_ = option.kind == AccessOption::Kind::ip && !option.ip.empty() ? std::optional(option.ip)
                                                                                : std::nullopt;
    showAddress();
}

void ConfigViewRDSAccess::passwordLoaded(const std::string& password) {
    // Becomes the baseline: configViewChanged stores a new password only when the field's text
    // differs from this.
    loadedPassword = password;
    passwordText->setText(QString::fromStdString(password));
    passwordText->setEnabled(true);
}

void ConfigViewRDSAccess::randomizeUsernamePassword() {
    // changed() reports the new pair. If loadedPassword is still empty because the read has not
    // finished, configViewChanged stores no password.
    auto [username, password] = randomRDSCredentials();
    usernameText->setText(QString::fromStdString(username));
    passwordText->setText(QString::fromStdString(password));
    changed();
}

void ConfigViewRDSAccess::checkboxSelected(QAbstractButton* sender) {
    radioSelect(checkboxes(), sender, enableAccessUsCheckbox, ipListText);
    changed();
}

ConfigViewRDSOptions::ConfigViewRDSOptions(QWidget* parent) : ConfigView(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("One database instance in the stack's subnets.")));
    layout->addWidget(problemLabel_);
}

// ---- Tile

CloudFormationRDSResourceItem::CloudFormationRDSResourceItem(QWidget* parent)
    : CloudFormationResourceCollectionViewItem(parent),
      resourceImageView(named(new QLabel(), "resourceImageView")),
      resourceNameLabel(named(new QLabel(), "resourceNameLabel")),
      resourceIDLabel(named(new QLabel(), "resourceIDLabel")),
      resourceTypeLabel(named(new QLabel(), "resourceTypeLabel")),
      resourceAccessLabel(named(new QLabel(), "resourceAccessLabel")),
      resourceAccessCaption(named(new QLabel(), "resourceAccessCaption")),
      resourceOptionsLabel(named(new QLabel(), "resourceOptionsLabel")) {
    // Grid rows: 0 name and status, 1 id, 2 instance class, 3 access, 4 options, 5 pane buttons.
    // The image spans rows 0 to 2.
    auto* root = new QWidget();
    auto* grid = new QGridLayout(root);
    QFont bold = resourceNameLabel->font();
    bold.setBold(true);
    resourceNameLabel->setFont(bold);
    // Matches the 48-pixel pixmaps the Postgres and MySQL subclasses set.
    resourceImageView->setFixedSize(48, 48);
    grid->addWidget(resourceImageView, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(resourceNameLabel, 0, 1);
    grid->addWidget(statusIndicator_, 0, 2, Qt::AlignRight);
    grid->addWidget(resourceIDLabel, 1, 1, 1, 2);
    grid->addWidget(resourceTypeLabel, 2, 1, 1, 2);
    // The user name and the public access, named: the two values alone
    // ("srBNVK1sr96kD53E / disabled") say nothing of what they are.
    auto* access = new QHBoxLayout();
    access->setSpacing(4);
    resourceAccessCaption->setText(tr("Master user / public access:"));
    resourceAccessCaption->setStyleSheet(QStringLiteral("color: palette(mid);"));
    access->addWidget(resourceAccessCaption);
    access->addWidget(resourceAccessLabel, 1);
    grid->addLayout(access, 3, 1, 1, 2);
    grid->addWidget(resourceOptionsLabel, 4, 1, 1, 2);
    auto* buttons = new QHBoxLayout();
    // The numbers 1 to 4 line up with the pane names configPopup picks by tag; for example, 3
    // opens "RDSAccess".
    buttons->addWidget(makePaneButton(tr("Name"), 1));
    buttons->addWidget(makePaneButton(tr("Class"), 2));
    buttons->addWidget(makePaneButton(tr("Access"), 3));
    buttons->addWidget(makePaneButton(tr("Options"), 4));
    grid->addLayout(buttons, 5, 0, 1, 3);
    setView(root);
}

std::unique_ptr<CloudFormationResourceItemRDS> CloudFormationRDSResourceItem::rdsItem() const {
    // A placed resource of another kind yields nullptr here.
    const auto* item = dynamic_cast<const CloudFormationResourceItemRDS*>(placedResource());
    if (item == nullptr)
        return nullptr;
    // clone returns a base-class pointer, which is released and cast back. Edits to the copy reach
    // the host only through setRdsItem.
    return std::unique_ptr<CloudFormationResourceItemRDS>(static_cast<CloudFormationResourceItemRDS*>(item->clone().release()));
}

void CloudFormationRDSResourceItem::setRdsItem(const CloudFormationResourceItemRDS& item) {
    storePlacedResource(item);
}

void CloudFormationRDSResourceItem::set(TileIndexPath indexPath, CloudFormationTileHost* dataSource) {
    // The base update runs first so that placedResource refers to the new index path.
    CloudFormationResourceCollectionViewItem::set(indexPath, dataSource);
    auto item = rdsItem();
    if (!item)
        return;
    resourceNameLabel->setText(QString::fromStdString(item->name()));
    resourceTypeLabel->setText(QString::fromStdString(item->instanceClass()));
    const std::string username = item->username();
    // For example, user "admin" with no public access shows "admin / disabled". An empty user name
    // shows nothing, and the caption is hidden with it.
    resourceAccessLabel->setText(
        username.empty() ? QString()
                         : QString::fromStdString(username + " / " +
                                                  (item->publicAccessOption().admitsAnyone() ? "enabled" : "disabled")));
    resourceAccessCaption->setVisible(!username.empty());
    resourceOptionsLabel->setText(QString());
    showResourceId(resourceIDLabel, item->id(), &CloudFormationResourceItemRDS::consoleLink);
}

void CloudFormationRDSPostgresResourceItem::set(TileIndexPath indexPath, CloudFormationTileHost* dataSource) {
    CloudFormationRDSResourceItem::set(indexPath, dataSource);
    // The subclasses only add the engine image after the shared fill.
    resourceImageView->setPixmap(TarveloResources::pixmap(QStringLiteral("postgres"), 48));
}

void CloudFormationRDSMySQLResourceItem::set(TileIndexPath indexPath, CloudFormationTileHost* dataSource) {
    CloudFormationRDSResourceItem::set(indexPath, dataSource);
    resourceImageView->setPixmap(TarveloResources::pixmap(QStringLiteral("mysql"), 48));
}

void CloudFormationRDSResourceItem::fillAccessPane(ConfigViewRDSAccess* pane, const CloudFormationResourceItemRDS& item) {
    pane->usernameText->setText(QString::fromStdString(item.username()));
    pane->portText->setText(QString::number(item.port()));
    CloudFormationTileHost* host = dataSource();
    // setMyAddress must run before setAccessOption so the held-address decision sees the known
    // address. Without a host, no address is known.
    pane->setMyAddress(host ? host->cachedMyIP() : std::nullopt, host ? host->myIPProblem() : std::string());
    pane->setAccessOption(item.publicAccessOption());
    const std::string entry = item.passwordEntry();
    // With no secret-store entry, the password lives in the item itself and is loaded at once.
    if (entry.empty()) {
        pane->passwordLoaded(item.password());
        return;
    }
    // The pane may close before the lookup returns; the guard then makes the callback do nothing.
    QPointer<ConfigViewRDSAccess> guarded(pane);
    SecretStore().lookupAsync(CloudFormationResourceItemRDS::passwordEntryKind, entry,
                              [guarded](std::optional<std::string> secret, const std::string& error) {
                                  if (!guarded)
                                      return;
                                  // Even after an error, the field is enabled with the secret or
                                  // an empty string, and that value becomes the baseline for later
                                  // comparisons.
                                  if (!error.empty())
                                      guarded->showProblem(tr("The password could not be read: %1")
                                                               .arg(QString::fromStdString(error)));
                                  guarded->passwordLoaded(secret.value_or(""));
                              });
}

void CloudFormationRDSResourceItem::configPopup(QAbstractButton* sender) {
    static const char* const nibs[] = {"RDSName", "RDSType", "RDSAccess", "RDSOptions"};
    const int tag = tagOf(sender);
    // Tags outside 1 to 4 open nothing.
    if (tag < 1 || tag > 4)
        return;
    auto item = rdsItem();
    if (!item)
        return;
    // The filler returns true for a pane kind it recognises and false for any other.
    presentPane(sender, nibs[tag - 1], [&](ConfigView* pane) {
        if (auto* name = qobject_cast<ConfigViewRDSName*>(pane)) {
            name->nodeNameText->setText(QString::fromStdString(item->name()));
            return true;
        }
        if (auto* type = qobject_cast<ConfigViewRDSType*>(pane)) {
            // Cleared first so that opening the pane again does not duplicate the catalogue.
            type->nodeTypePopup->clear();
            for (const std::string& instanceClass : rdsInstanceClasses())
                type->nodeTypePopup->addItem(QString::fromStdString(instanceClass));
            // A stored class the catalogue lacks stays shown: it is what the
            // stack is made with until the user chooses another.
            if (selectKeepingTitle(type->nodeTypePopup, QString::fromStdString(item->instanceClass())))
                type->showProblem(tr("The instance class \"%1\" stored for this database is not in the catalogue: "
                                     "it stays chosen until you choose another.")
                                      .arg(QString::fromStdString(TarveloLib::elidedForDisplay(item->instanceClass()))));
            return true;
        }
        if (auto* access = qobject_cast<ConfigViewRDSAccess*>(pane)) {
            fillAccessPane(access, *item);
            return true;
        }
        // The options pane has nothing to fill.
        return qobject_cast<ConfigViewRDSOptions*>(pane) != nullptr;
    });
}

void CloudFormationRDSResourceItem::storePassword(ConfigViewRDSAccess* pane, const std::string& password) {
    // A new entry, never the stored one: the stored settings keep their
    // password until the new one is saved with them.
    const std::string entry = CloudFormationResourceItemRDS::newPasswordEntry();
    const DeploymentSecrets::Reference reference{CloudFormationResourceItemRDS::passwordEntryKind, entry};
    // The new entry is filed before the write starts. Each branch of the callback below either
    // settles it or hands it to the item.
    DeploymentSecrets::filing(reference);
    QPointer<CloudFormationRDSResourceItem> tile(this);
    QPointer<ConfigViewRDSAccess> guarded(pane);
    // The host hears when the write ends, after the item took its entry: a
    // save waits for that (the host can outlive the tile).
    CloudFormationTileHost* writer = dataSource();
    // The host can outlive the tile, so its QObject is guarded separately. The ended lambda skips
    // the call once that object is gone.
    QPointer<QObject> writerGuard = writer ? writer->hostObject() : nullptr;
    // Paired with exactly one secretWriteEnded call on each path of the callback below.
    if (writer != nullptr)
        writer->secretWriteStarted();
    const std::unique_ptr<CloudFormationResourceItemRDS> written = rdsItem();
    // Captured now so the failure message can still name the database if the tile is gone when the
    // write fails.
    const std::string databaseName = written ? written->name() : std::string();
    auto ended = [writer, writerGuard](const std::string& failure) {
        if (writerGuard)
            writer->secretWriteEnded(failure);
    };
    SecretStore().storeAsync(
        CloudFormationResourceItemRDS::passwordEntryKind, entry, password,
        [tile, guarded, entry, password, reference, ended, databaseName](const std::string& error) {
            if (!error.empty()) {
                // On failure the entry names nothing; the item keeps its previous entry and
                // password.
                DeploymentSecrets::settle({reference});
                if (guarded)
                    guarded->showProblem(
                        tr("The password could not be stored: %1").arg(QString::fromStdString(error)));
                ended("The new password of the database \"" + databaseName +
                      "\" could not be stored in the secret store: " + endedAsSentence(error));
                return;
            }
            if (guarded) {
                // Moving the baseline stops the same text from triggering another store on the
                // next change.
                guarded->loadedPassword = password;
                guarded->showProblem(QString());
            }
            CloudFormationTileHost* host = tile ? tile->dataSource() : nullptr;
            // The item is re-read at callback time, so edits made while the write was running are
            // kept.
            std::unique_ptr<CloudFormationResourceItemRDS> item = tile ? tile->rdsItem() : nullptr;
            if (host == nullptr || !item) {
                // Nothing took the entry: it names nothing.
                DeploymentSecrets::settle({reference});
                ended("");
                return;
            }
            // Order: the item takes the entry, the host hears of it, the tile stores and redraws,
            // and only then does ended tell the host the write is over.
            item->adoptPasswordEntry(entry);
            host->passwordEntryFiled(entry);
            tile->setRdsItem(*item);
            tile->refill();
            ended("");
        });
}

void CloudFormationRDSResourceItem::configViewChanged(ConfigView* pane) {
    auto item = rdsItem();
    if (item) {
        if (auto* namePane = qobject_cast<ConfigViewRDSName*>(pane)) {
            if (takeTypedName(namePane, namePane->nodeNameText, *item))
                setRdsItem(*item);
        } else if (auto* typePane = qobject_cast<ConfigViewRDSType*>(pane)) {
            QString title = typePane->nodeTypePopup->currentText();
            item->mutableData().set("instanceClass",
                                    title.isEmpty() ? rdsInstanceClasses().front() : title.toStdString());
            setRdsItem(*item);
        } else if (auto* access = qobject_cast<ConfigViewRDSAccess*>(pane)) {
            item->setUsername(access->usernameText->text().toStdString());
            bool portIsNumber = false;
            // For example, " 5432 " becomes 5432, while "70000" or "abc" show the problem line and
            // keep the old port; the other fields are still saved.
            const qlonglong port = access->portText->text().trimmed().toLongLong(&portIsNumber);
            if (portIsNumber && port >= 1 && port <= 65535) {
                item->setPort(port);
                access->showProblem(QString());
            } else {
                access->showProblem(tr("The port must be a number from 1 to 65535."));
            }
            item->setPublicAccessOption(access->accessOption());
            // Stored before storePassword, so the name that storePassword reads from rdsItem is
            // the one just written.
            setRdsItem(*item);
            const std::string password = access->passwordText->text().toStdString();
            // A change is stored only once a password has been loaded and the typed text differs
            // from it.
            if (access->loadedPassword && password != *access->loadedPassword)
                storePassword(access, password);
        }
    }
    // Redraws even when the placed resource is not a database item.
    refill();
}

} // namespace Tarvelo
