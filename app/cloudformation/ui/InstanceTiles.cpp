/*
 * Builds the EC2 instance tile, its swiftlet variant and the panes they open: addressing, type,
 * SSH access, scaling and swiftlet options. A tile reads a copy of its entry from the host:
 * section 0 holds instances and any other section holds swiftlets. configPopup() maps a button tag
 * to a pane and fills it from that copy and from the host's cached Elastic IPs, certificates and
 * own-address data. When a pane reports a change, configViewChanged() writes the pane's values
 * into the copy's jsonMap. setInstance() then marks the host dirty and replaces the entry unless
 * nothing changed, and refill() redraws the tile.
 */
#include "cloudformation/ui/InstanceTiles.h"

#include "aws/AWSConsole.h"
#include "cloudformation/ui/PaneControls.h"
#include "resources/TarveloResources.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/TextUtilities.h"

#include <QCheckBox>
#include "widgets/KeptChoice.h"
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

using TarveloLib::JSONObject;

namespace Tarvelo {

using namespace PaneControls;

namespace {

// Joins the ports with a comma and a space, so {80, 443} gives "80, 443" and an empty vector gives
// an empty string.
QString portList(const std::vector<std::int64_t>& ports) {
    QStringList list;
    for (std::int64_t port : ports)
        list << QString::number(port);
    return list.join(QStringLiteral(", "));
}

bool listsEveryAddress(const AccessOption& option) {
    return option.kind == AccessOption::Kind::ips && std::count(option.ips.begin(), option.ips.end(), "*") > 0;
}

// The value cells' editor hands its text to the table when its editing
// finishes (Return, the cursor leaving, or a save taking the pending edit),
// and is announced to the pane as one of its fields.
class OptionValueDelegate : public QStyledItemDelegate {
public:
    // The pane is the delegate's Qt parent, so the delegate is destroyed with the pane. The
    // QPointer still reads as null if the pane goes first.
    explicit OptionValueDelegate(ConfigView* pane) : QStyledItemDelegate(pane), pane_(pane) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Only line-edit editors are wired up; any other editor is returned as the base class made
        // it.
        if (auto* field = qobject_cast<QLineEdit*>(editor)) {
            // createEditor is const, but emitting the delegate's commitData signal needs a
            // non-const object.
            auto* self = const_cast<OptionValueDelegate*>(this);
            // commitData hands the editor's text to the table, which fires cellChanged and so
            // reaches setCellValue.
            connect(field, &QLineEdit::editingFinished, self, [self, field] { emit self->commitData(field); });
            if (pane_)
                emit pane_->fieldAdded(field);
        }
        return editor;
    }

private:
    QPointer<ConfigView> pane_;
};

// A stored value shown in a pane's sentence.
QString shownValue(const std::string& value) {
    return QString::fromStdString(TarveloLib::elidedForDisplay(value));
}

// The entry offered for a stored choice that the region's list lacks: its
// own title, marked once a read list lacks it.
QString keptTitle(const std::string& title, const TileListing& listing) {
    // A stored "m5.large" becomes "m5.large (not listed)" only when the region's list was read; in
    // any other listing state the bare title is shown, because the code cannot tell whether the
    // value is missing.
    return QString::fromStdString(title) +
           (listing.state == TileListing::State::listed ? QStringLiteral(" (not listed)") : QString());
}

void showNote(QLabel* note, const QString& text) {
    note->setText(text);
    // Empty text hides the note, so a pane with nothing to report shows no blank line.
    note->setVisible(!text.isEmpty());
}

QLabel* makeNote(const char* objectName) {
    auto* note = named(new QLabel(), objectName);
    // The note starts hidden and appears only when showNote() gives it text.
    note->setWordWrap(true);
    note->hide();
    return note;
}

} // namespace

// ---- Addressing pane

ConfigViewInstanceAddressing::ConfigViewInstanceAddressing(QWidget* parent)
    : ConfigView(parent),
      managedCheckbox(named(new QRadioButton(tr("A new Elastic IP address")), "managedCheckbox")),
      noneCheckbox(named(new QRadioButton(tr("No public address")), "noneCheckbox")),
      existingCheckbox(named(new QRadioButton(tr("An existing Elastic IP address:")), "existingCheckbox")),
      existingIPPopup(named(new QComboBox(), "existingIPPopup")),
      addressNote(makeNote("addressNote")) {
    // The popup stays disabled until the existing-address button is selected; radioSelect() is
    // handed that button together with this popup.
    existingIPPopup->setEnabled(false);
    makeRadioGroup(checkboxes(), this, [this](QAbstractButton* box) { checkboxSelected(box); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(managedCheckbox);
    layout->addWidget(noneCheckbox);
    layout->addWidget(existingCheckbox);
    layout->addWidget(existingIPPopup);
    layout->addWidget(addressNote);
    layout->addWidget(problemLabel_);
    connect(existingIPPopup, &QComboBox::activated, this, [this] { ipPopupChanged(); });
}

void ConfigViewInstanceAddressing::offerAddresses(const std::vector<std::string>& addresses,
                                                  const InstanceAddressing& stored, const TileListing& listing,
                                                  const std::string& region) {
    // Each entry carries its address as item data, which findData() in setAddressing() and
    // addressing() rely on.
    existingIPPopup->clear();
    for (const std::string& address : addresses)
        existingIPPopup->addItem(QString::fromStdString(address), QString::fromStdString(address));
    QString note;
    if (listing.state == TileListing::State::failed)
        note = tr("The Elastic IP addresses of %1 could not be listed: %2")
                   .arg(QString::fromStdString(region), QString::fromStdString(listing.problem));
    const QString kept = QString::fromStdString(stored.address);
    // A stored existing address missing from the offered list is appended, so it can still be
    // selected. An empty address or one that is already offered adds nothing.
    if (stored.kind == InstanceAddressing::Kind::existing && !kept.isEmpty() && existingIPPopup->findData(kept) < 0) {
        existingIPPopup->addItem(keptTitle(stored.address, listing), kept);
        // The listing is either failed or listed, never both, so at most one of the two notes is
        // shown.
        if (listing.state == TileListing::State::listed)
            note = tr("The Elastic IP address %1 is not among the addresses of %2: it stays chosen until you "
                      "choose another.")
                       .arg(shownValue(stored.address), QString::fromStdString(region));
    }
    // Nothing is selected here; setAddressing(), which configPopup calls next, selects the stored
    // entry.
    existingIPPopup->setCurrentIndex(-1);
    showNote(addressNote, note);
}

InstanceAddressing ConfigViewInstanceAddressing::addressing() const {
    // The buttons are checked in order: none first, then existing. Anything else, including no
    // button checked, counts as managed.
    if (noneCheckbox->isChecked())
        return InstanceAddressing::noneAddressing();
    if (existingCheckbox->isChecked()) {
        // An entry's data is its address (a kept entry's title may carry a
        // mark).
        const QVariant data = existingIPPopup->currentData();
        QString address = data.isValid() ? data.toString() : existingIPPopup->currentText();
        // With no entry selected, or an empty address, the existing choice falls back to a managed
        // address rather than storing an empty one.
        return existingIPPopup->currentIndex() < 0 || address.isEmpty()
                   ? InstanceAddressing::managedAddressing()
                   : InstanceAddressing::existing(address.toStdString());
    }
    return InstanceAddressing::managedAddressing();
}

void ConfigViewInstanceAddressing::setAddressing(const InstanceAddressing& addressing) {
    switch (addressing.kind) {
    case InstanceAddressing::Kind::none:
        select(noneCheckbox);
        break;
    case InstanceAddressing::Kind::managed:
        select(managedCheckbox);
        break;
    case InstanceAddressing::Kind::existing:
        select(existingCheckbox);
        // When the address is not among the entries, findData() returns -1 and nothing is
        // selected, which addressing() then reads as managed.
        existingIPPopup->setCurrentIndex(existingIPPopup->findData(QString::fromStdString(addressing.address)));
        break;
    }
}

void ConfigViewInstanceAddressing::select(QAbstractButton* sender) {
    radioSelect(checkboxes(), sender, existingCheckbox, existingIPPopup);
}

void ConfigViewInstanceAddressing::checkboxSelected(QAbstractButton* sender) {
    // A user's click reports a change. setAddressing() selects a button without reporting one.
    select(sender);
    reportChange();
}

// ---- Type pane

ConfigViewInstanceType::ConfigViewInstanceType(QWidget* parent)
    : ConfigView(parent), instanceTypePopup(named(new QComboBox(), "instanceTypePopup")) {
    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Instance type:"), instanceTypePopup);
    layout->addRow(problemLabel_);
    connect(instanceTypePopup, &QComboBox::activated, this, [this] { instanceTypePopupChanged(); });
}

// ---- Access pane

ConfigViewInstanceAccess::ConfigViewInstanceAccess(QWidget* parent)
    : ConfigView(parent),
      publicPortsLabel(named(new QLabel(), "publicPortsLabel")),
      yourIPLabel(named(new QLabel(), "yourIPLabel")),
      myAddressProblemLabel(named(new QLabel(), "myAddressProblemLabel")),
      disableSSHCheckbox(named(new QRadioButton(tr("No SSH access")), "disableSSHCheckbox")),
      enableSSHMeCheckbox(named(new QRadioButton(tr("SSH from my address:")), "enableSSHMeCheckbox")),
      enableSSHUsCheckbox(named(new QRadioButton(tr("SSH from these addresses:")), "enableSSHUsCheckbox")),
      ipListText(named(new QLineEdit(), "ipListText")) {
    // The list field stays disabled until the addresses-list button is chosen; radioSelect() is
    // handed that button and this field.
    ipListText->setEnabled(false);
    ipListText->setPlaceholderText(tr("1.2.3.4, 10.0.0.0/8"));
    makeRadioGroup(checkboxes(), this, [this](QAbstractButton* box) { checkboxSelected(box); });
    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Public ports:"), publicPortsLabel);
    layout->addRow(disableSSHCheckbox);
    auto* me = new QHBoxLayout();
    me->addWidget(enableSSHMeCheckbox);
    me->addWidget(yourIPLabel, 1);
    layout->addRow(me);
    myAddressProblemLabel->setWordWrap(true);
    myAddressProblemLabel->hide();
    layout->addRow(myAddressProblemLabel);
    layout->addRow(enableSSHUsCheckbox);
    layout->addRow(ipListText);
    layout->addRow(problemLabel_);
    connect(ipListText, &QLineEdit::editingFinished, this, [this] { controlChanged(); });
    // Starts with no own address, which disables the "from my address" button until the host
    // supplies one.
    setMyAddress(std::nullopt);
}

void ConfigViewInstanceAccess::setMyAddress(const std::optional<std::string>& address, const std::string& problem) {
    // An empty string is treated as no address at all.
    myAddress_ = address && !address->empty() ? address : std::nullopt;
    myAddressProblem_ = problem;
    enableSSHMeCheckbox->setEnabled(myAddress_.has_value());
    showAddress();
}

void ConfigViewInstanceAccess::showAddress() {
    // Both the machine's current address and the held stored address go to showMyAddress(), along
    // with any problem reading the current one.
    showMyAddress(yourIPLabel, myAddressProblemLabel, myAddress_, heldAddress_, myAddressProblem_, QString(),
                  enableSSHMeCheckbox->text(), enableSSHUsCheckbox->text(), false);
}

void ConfigViewInstanceAccess::changed() {
    // The user's choice replaces the stored address, once there is one of
    // this machine's to take instead.
    if (myAddress_)
        heldAddress_.reset();
    showAddress();
    reportChange();
}

AccessOption ConfigViewInstanceAccess::access() const {
    // The held stored address takes precedence over the machine's address, so simply opening the
    // pane and leaving it does not swap one for the other.
    return chosenAccess(disableSSHCheckbox, enableSSHMeCheckbox, enableSSHUsCheckbox, ipListText,
                        heldAddress_ ? heldAddress_ : myAddress_, storedAddress_);
}

void ConfigViewInstanceAccess::setAccess(const AccessOption& access) {
    switch (access.kind) {
    case AccessOption::Kind::disabled:
        select(disableSSHCheckbox);
        break;
    case AccessOption::Kind::ip:
        storedAddress_ = access.ip;
        select(enableSSHMeCheckbox);
        break;
    case AccessOption::Kind::ips:
        select(enableSSHUsCheckbox);
        // The list is shown joined by "," with no space.
        ipListText->setText(joined(access.ips, ","));
        break;
    }
    // Only a non-empty stored single address is held. Every other kind clears the held value, so
    // access() uses the machine's address.
    heldAddress_ = access.kind == AccessOption::Kind::ip && !access.ip.empty() ? std::optional(access.ip)
                                                                                : std::nullopt;
    showAddress();
}

void ConfigViewInstanceAccess::select(QAbstractButton* sender) {
    radioSelect(checkboxes(), sender, enableSSHUsCheckbox, ipListText);
}

void ConfigViewInstanceAccess::checkboxSelected(QAbstractButton* sender) {
    select(sender);
    // Unlike setAccess(), a click goes through changed(), which drops the held address and reports
    // the change.
    changed();
}

// ---- Scaling pane

ConfigViewInstanceScaling::ConfigViewInstanceScaling(QWidget* parent)
    : ConfigView(parent),
      enableScalingButton(named(new QCheckBox(tr("Auto-scaling behind a load balancer")), "enableScalingButton")),
      minSizeText(named(new QLineEdit(QStringLiteral("1")), "minSizeText")),
      maxSizeText(named(new QLineEdit(QStringLiteral("10")), "maxSizeText")),
      dnsStatusLabel(named(new QLabel(), "dnsStatusLabel")),
      dnsNameLabel(named(new QLabel(), "dnsNameLabel")),
      tlsCertPopup(named(new QComboBox(), "tlsCertPopup")),
      certificateNote(makeNote("certificateNote")) {
    dnsStatusLabel->setWordWrap(true);
    auto* layout = new QFormLayout(this);
    layout->addRow(enableScalingButton);
    layout->addRow(tr("Minimum instances:"), minSizeText);
    layout->addRow(tr("Maximum instances:"), maxSizeText);
    layout->addRow(tr("TLS certificate:"), tlsCertPopup);
    layout->addRow(certificateNote);
    layout->addRow(dnsStatusLabel);
    layout->addRow(dnsNameLabel);
    layout->addRow(problemLabel_);
    // clicked is emitted for user toggles only, not for setChecked(). That is why configPopup
    // calls checkboxSelected() itself.
    connect(enableScalingButton, &QCheckBox::clicked, this, [this] { checkboxSelected(enableScalingButton); });
    for (QLineEdit* field : {minSizeText, maxSizeText})
        connect(field, &QLineEdit::editingFinished, this, [this] { controlChanged(); });
    connect(tlsCertPopup, &QComboBox::activated, this, [this] { controlChanged(); });
}

void ConfigViewInstanceScaling::offerCertificates(const std::vector<CertificateChoice>& listed,
                                                  const std::optional<std::vector<CertificateChoice>>& stored,
                                                  const TileListing& listing, const std::string& region) {
    // Each certificate's entry carries its name and ARN: two certificates
    // of one domain name are two choices.
    auto pairData = [](const CertificateChoice& pair) {
        // findData() compares the whole two-string list, so an entry matches only when both the
        // name and the ARN match.
        return QVariant(QStringList{QString::fromStdString(pair.first), QString::fromStdString(pair.second)});
    };
    tlsCertPopup->clear();
    // The "none" entry sits at index 0 and has no item data, so chosenCertificate() yields nothing
    // for it.
    tlsCertPopup->addItem(QStringLiteral("none"));
    for (const CertificateChoice& pair : listed) {
        tlsCertPopup->addItem(QString::fromStdString(pair.first), pairData(pair));
        // Each listed entry's tooltip is its ARN, which tells apart certificates that share a
        // name.
        tlsCertPopup->setItemData(tlsCertPopup->count() - 1, QString::fromStdString(pair.second), Qt::ToolTipRole);
    }
    QString note;
    if (listing.state == TileListing::State::failed)
        note = tr("The certificates of %1 could not be listed: %2")
                   .arg(QString::fromStdString(region), QString::fromStdString(listing.problem));
    // Index 0, the "none" entry, is chosen when no certificate is stored.
    int chosen = 0;
    if (stored && !stored->empty()) {
        const CertificateChoice& first = stored->front();
        // Only the first stored certificate is matched or kept; any others are not offered.
        chosen = tlsCertPopup->findData(pairData(first));
        if (chosen < 0) {
            tlsCertPopup->addItem(keptTitle(first.first, listing), pairData(first));
            // A stored certificate missing from the list is appended as a kept entry and selected,
            // so it remains the choice.
            chosen = tlsCertPopup->count() - 1;
            tlsCertPopup->setItemData(chosen, QString::fromStdString(first.second), Qt::ToolTipRole);
            if (listing.state == TileListing::State::listed)
                note = tr("The certificate \"%1\" is not among the certificates of %2: it stays chosen until you "
                          "choose another.")
                           .arg(shownValue(first.first), QString::fromStdString(region));
        }
    }
    tlsCertPopup->setCurrentIndex(chosen);
    showNote(certificateNote, note);
}

std::optional<CertificateChoice> ConfigViewInstanceScaling::chosenCertificate() const {
    // With no selection, or with the "none" entry whose data is invalid, the list is empty and its
    // size check returns nothing.
    const QStringList pair = tlsCertPopup->currentIndex() < 0 ? QStringList() : tlsCertPopup->currentData().toStringList();
    if (pair.size() != 2)
        return std::nullopt;
    return CertificateChoice{pair[0].toStdString(), pair[1].toStdString()};
}

void ConfigViewInstanceScaling::enableControls(bool enabled) {
    minSizeText->setEnabled(enabled);
    maxSizeText->setEnabled(enabled);
    tlsCertPopup->setEnabled(enabled);
}

void ConfigViewInstanceScaling::checkboxSelected(QAbstractButton* sender) {
    // A null sender disables the fields, the same as an unchecked box.
    enableControls(sender != nullptr && sender->isChecked());
    reportChange();
}

// ---- Swiftlet options pane

ConfigViewSwiftletOptions::ConfigViewSwiftletOptions(QWidget* parent)
    : ConfigView(parent), tableView(named(new QTableWidget(0, 2), "tableView")) {
    tableView->setHorizontalHeaderLabels({tr("Input"), tr("Value")});
    tableView->horizontalHeader()->setStretchLastSection(true);
    tableView->verticalHeader()->hide();
    tableView->setMinimumSize(360, 160);
    tableView->setItemDelegate(new OptionValueDelegate(this));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tableView);
    layout->addWidget(problemLabel_);
    // cellChanged also fires while reloadData() creates items. The reloading_ flag keeps those
    // fills from being written back as edits.
    connect(tableView, &QTableWidget::cellChanged, this, [this](int row, int column) {
        if (reloading_)
            return;
        if (QTableWidgetItem* cell = tableView->item(row, column))
            setCellValue(cell->text(), column, row);
    });
}

void ConfigViewSwiftletOptions::reloadData() {
    reloading_ = true;
    tableView->setRowCount(numberOfRows());
    for (int row = 0; row < numberOfRows(); ++row) {
        auto* name = new QTableWidgetItem(*cellValue(0, row));
        // Input names are read-only, so only column 1, the value, can be edited.
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        tableView->setItem(row, 0, name);
        tableView->setItem(row, 1, new QTableWidgetItem(*cellValue(1, row)));
    }
    reloading_ = false;
}

std::optional<QString> ConfigViewSwiftletOptions::cellValue(std::optional<int> column, int row) const {
    // A missing column or a row outside 0 to numberOfRows() - 1 yields nothing.
    if (!column || row < 0 || row >= numberOfRows())
        return std::nullopt;
    const auto& [name, value] = options[static_cast<size_t>(row)];
    return QString::fromStdString(*column == 0 ? name : value);
}

void ConfigViewSwiftletOptions::setCellValue(const QVariant& value, std::optional<int> column, int row) {
    // Only QString values are taken, and only column 1 is written into options.
    if (!column || row < 0 || row >= numberOfRows() || value.typeId() != QMetaType::QString)
        return;
    if (*column == 1)
        options[static_cast<size_t>(row)].second = value.toString().toStdString();
    reportChange();
}

// ---- Instance tile

CloudFormationResourceInstanceItem::CloudFormationResourceInstanceItem(QWidget* parent)
    : CloudFormationResourceCollectionViewItem(parent),
      imageView(named(new QLabel(), "imageView")),
      targetNameLabel(named(new QLabel(), "targetNameLabel")),
      projectNameLabel(named(new QLabel(), "projectNameLabel")),
      instanceIDLabel(named(new QLabel(), "instanceIDLabel")),
      addressingLabel(named(new QLabel(), "addressingLabel")),
      typeLabel(named(new QLabel(), "typeLabel")),
      accessLabel(named(new QLabel(), "accessLabel")),
      scalingLabel(named(new QLabel(), "scalingLabel")) {
    auto* root = new QWidget();
    auto* grid = new QGridLayout(root);
    QFont bold = targetNameLabel->font();
    bold.setBold(true);
    targetNameLabel->setFont(bold);
    imageView->setFixedSize(48, 48);
    accessLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Rich text with external links lets the port links from accessSummary() open in a browser.
    accessLabel->setTextFormat(Qt::RichText);
    accessLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    accessLabel->setOpenExternalLinks(true);
    grid->addWidget(imageView, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(targetNameLabel, 0, 1);
    grid->addWidget(statusIndicator_, 0, 2, Qt::AlignRight);
    grid->addWidget(projectNameLabel, 1, 1, 1, 2);
    grid->addWidget(instanceIDLabel, 2, 1, 1, 2);
    grid->addWidget(addressingLabel, 3, 1, 1, 2);
    grid->addWidget(typeLabel, 4, 1, 1, 2);
    grid->addWidget(scalingLabel, 5, 1, 1, 2);
    // The access summary spans the full width of the tile on its own row.
    grid->addWidget(accessLabel, 6, 0, 1, 3);
    auto* buttons = new QHBoxLayout();
    // These tags pick the pane in configPopup through nibs[tag - 1]: tag 1 opens
    // InstanceAddressing.
    buttons->addWidget(makePaneButton(tr("Address"), 1));
    buttons->addWidget(makePaneButton(tr("Type"), 2));
    buttons->addWidget(makePaneButton(tr("Access"), 3));
    buttons->addWidget(makePaneButton(tr("Scaling"), 4));
    grid->addLayout(buttons, 7, 0, 1, 3);
    // Kept so that the swiftlet tile can append its fifth button to this row.
    buttonRow_ = buttons;
    setView(root);
}

std::optional<AWS::EC2Instance> CloudFormationResourceInstanceItem::instance() const {
    CloudFormationTileHost* host = dataSource();
    auto place = indexPath();
    if (host == nullptr || !place || place->item < 0)
        return std::nullopt;
    // Section 0 reads the host's instances and any other section reads its swiftlets. An index
    // past the end yields nothing, and the value returned is a copy.
    const auto& list = place->section == 0 ? host->instances() : host->swiftlets();
    if (static_cast<size_t>(place->item) >= list.size())
        return std::nullopt;
    return list[static_cast<size_t>(place->item)];
}

void CloudFormationResourceInstanceItem::setInstance(const AWS::EC2Instance& instance) {
    CloudFormationTileHost* host = dataSource();
    auto place = indexPath();
    if (host == nullptr || !place)
        return;
    // A value taken again (a pop-over's field losing the keyboard after a
    // save took its text) changes nothing and leaves the window saved.
    if (auto shown = this->instance(); shown && shown->jsonMap == instance.jsonMap)
        return;
    // The host is marked dirty before the entry is replaced.
    host->markDirty();
    host->replaceInstance(place->section, static_cast<size_t>(place->item), instance);
}

QString CloudFormationResourceInstanceItem::accessSummary(const std::vector<std::int64_t>& ports,
                                                          const std::string& address, const AccessOption& ssh) {
    const QString word = QString::fromLatin1(ssh.typeText());
    if (ports.empty())
        return QStringLiteral("no public ports - ") + word;
    if (address.empty())
        return portList(ports).toHtmlEscaped() + QStringLiteral(" - ") + word;
    QStringList links;
    for (std::int64_t port : ports) {
        QString target;
        if (port == 80)
            target = QStringLiteral("http://") + QString::fromStdString(address);
        else if (port == 443)
            target = QStringLiteral("https://") + QString::fromStdString(address);
        else if (port == 8443)
            target = QStringLiteral("https://") + QString::fromStdString(address) + QStringLiteral(":8443");
        else
            target = QStringLiteral("http://") + QString::fromStdString(address) + QStringLiteral(":") +
                     QString::number(port);
        links << linkText(target, QString::number(port));
    }
    return links.join(QStringLiteral(", ")) + QStringLiteral(" - ") + word;
}

void CloudFormationResourceInstanceItem::set(TileIndexPath indexPath, CloudFormationTileHost* dataSource) {
    CloudFormationResourceCollectionViewItem::set(indexPath, dataSource);
    auto item = instance();
    if (!item)
        return;
    const std::string instanceId = item->instanceId();
    // The public address is looked up only for an instance that has an id.
    const std::string address = instanceId.empty() ? std::string() : CloudFormationInstance::publicAddress(*item);
    const std::string name = item->instanceName();
    targetNameLabel->setText(QString::fromStdString(name));
    const std::string folder = TarveloLib::pathLastComponent(CloudFormationInstance::projectId(*item));
    // The project folder is shown in parentheses only when it is non-empty and differs from the
    // name; a folder "shop" for an instance "web" shows "(shop)".
    projectNameLabel->setText(folder.empty() || folder == name ? QString() : QString::fromStdString("(" + folder + ")"));
    // "No ID" is also the text placed in the console search links below.
    const std::string idText = instanceId.empty() ? "No ID" : instanceId;
    instanceIDLabel->setToolTip(QString::fromStdString(idText));
    accessLabel->setText(accessSummary(CloudFormationInstance::instancePorts(*item), address,
                                       CloudFormationInstance::sshOption(*item)));
    typeLabel->setText(QString::fromStdString(CloudFormationInstance::instanceType(*item)));
    addressingLabel->setText(QString::fromStdString(address));
    addressingLabel->setToolTip(QString::fromStdString(address));
    imageView->setPixmap(
        TarveloResources::pixmap(QString::fromStdString(CloudFormationInstance::instanceIcon(*item)), 48));
    const std::string console = AWSConsole::address().value() + "/ec2/home?region=" + region();
    auto scaling = item->autoScaling();
    // With auto-scaling enabled, the id links to the console's load balancer search and the label
    // reads, for example, "auto-scaling 1/10". Otherwise it links to the instance search.
    if (scaling && AWSTypes::autoScalingEnabled(*scaling)) {
        scalingLabel->setText(QStringLiteral("auto-scaling %1/%2")
                                  .arg(AWSTypes::autoScalingMinSize(*scaling))
                                  .arg(AWSTypes::autoScalingMaxSize(*scaling)));
        setURL(instanceIDLabel, QString::fromStdString(console + "#LoadBalancers:search=" + idText),
               QString::fromStdString(idText));
    } else {
        scalingLabel->setText(QStringLiteral("single instance"));
        setURL(instanceIDLabel, QString::fromStdString(console + "#Instances:search=" + idText),
               QString::fromStdString(idText));
    }
}

void CloudFormationResourceInstanceItem::prepareForReuse() {
    // A reused tile starts with its status shown as down.
    statusIndicator_->setStatus(ProgressingStatusIndicator::Status::down);
}

void CloudFormationResourceInstanceItem::configPopup(QAbstractButton* sender) {
    static const char* const nibs[] = {"InstanceAddressing", "InstanceType", "InstanceAccess", "InstanceScaling"};
    const int tag = tagOf(sender);
    // Tags outside 1 to 4 are ignored, which keeps nibs[tag - 1] inside the array.
    if (tag < 1 || tag > 4)
        return;
    auto item = instance();
    CloudFormationTileHost* host = dataSource();
    if (!item || host == nullptr)
        return;
    presentPane(sender, nibs[tag - 1], [&](ConfigView* pane) {
        if (auto* addressing = qobject_cast<ConfigViewInstanceAddressing*>(pane)) {
            std::vector<std::string> addresses;
            // Addresses come from the host's cache; nothing is listed again here.
            for (const auto& eip : host->cachedEIPs())
                addresses.push_back(eip.publicIp());
            const InstanceAddressing stored = CloudFormationInstance::eipWant(*item);
            // The addresses must be offered before setAddressing() runs, so that a stored address
            // missing from the list already has a kept entry for findData() to select.
            addressing->offerAddresses(addresses, stored, host->eipsListing(), host->region());
            addressing->setAddressing(stored);
            return true;
        }
        if (auto* type = qobject_cast<ConfigViewInstanceType*>(pane)) {
            // The type list is rebuilt from the catalogue each time the pane opens.
            type->instanceTypePopup->clear();
            for (const std::string& instanceType : AWS::instanceTypes())
                type->instanceTypePopup->addItem(QString::fromStdString(instanceType));
            // A stored type the catalogue lacks stays shown: it is what the
            // stack is made with until the user chooses another.
            const std::string stored = CloudFormationInstance::instanceType(*item);
            if (selectKeepingTitle(type->instanceTypePopup, QString::fromStdString(stored)))
                type->showProblem(tr("The instance type \"%1\" stored for this instance is not in the catalogue: it "
                                     "stays chosen until you choose another.")
                                      .arg(shownValue(stored)));
            return true;
        }
        if (auto* access = qobject_cast<ConfigViewInstanceAccess*>(pane)) {
            access->publicPortsLabel->setText(portList(CloudFormationInstance::instancePorts(*item)));
            access->setMyAddress(host->cachedMyIP(), host->myIPProblem());
            access->setAccess(CloudFormationInstance::sshOption(*item));
            return true;
        }
        if (auto* scaling = qobject_cast<ConfigViewInstanceScaling*>(pane)) {
            bool enabled = false;
            // Without stored settings the box is unchecked and the size fields keep their current
            // text.
            if (auto settings = item->autoScaling()) {
                enabled = AWSTypes::autoScalingEnabled(*settings);
                scaling->minSizeText->setText(QString::number(AWSTypes::autoScalingMinSize(*settings)));
                scaling->maxSizeText->setText(QString::number(AWSTypes::autoScalingMaxSize(*settings)));
            }
            scaling->enableScalingButton->setChecked(enabled);
            const std::string instanceId = item->instanceId();
            const std::string dns = CloudFormationInstance::dnsName(*item);
            // A DNS name is shown only for an instance that has an id and a recorded DNS name.
            if (!instanceId.empty() && !dns.empty()) {
                scaling->dnsStatusLabel->setText(
                    QStringLiteral("The load balancer for this instance is deployed with a DNS name of:"));
                setURL(scaling->dnsNameLabel,
                       QString::fromStdString(AWSConsole::address().value() + "/ec2/home?region=" + host->region() +
                                              "#LoadBalancers:search=" + instanceId),
                       QString::fromStdString(dns));
            } else {
                scaling->dnsStatusLabel->setText(QStringLiteral(
                    "A DNS name will be assigned to this instance's load balancer once it is deployed."));
                scaling->dnsNameLabel->setText(QString());
            }
            // setChecked() emits no clicked signal, so this call brings the size and certificate
            // fields in line with the box.
            scaling->checkboxSelected(scaling->enableScalingButton);
            scaling->offerCertificates(host->cachedACMCerts(), CloudFormationInstance::certificates(*item),
                                       host->certificatesListing(), host->region());
            return true;
        }
        // Any other pane type is not filled.
        return false;
    });
}

void CloudFormationResourceInstanceItem::configViewChanged(ConfigView* pane) {
    auto item = instance();
    CloudFormationTileHost* host = dataSource();
    if (item && host) {
        if (auto* addressing = qobject_cast<ConfigViewInstanceAddressing*>(pane)) {
            item->jsonMap.set("EIPWant", addressing->addressing().text());
            setInstance(*item);
        } else if (auto* type = qobject_cast<ConfigViewInstanceType*>(pane)) {
            // With no selection the title is empty, and "t2.micro" is written in its place.
            QString title = type->instanceTypePopup->currentIndex() < 0 ? QString()
                                                                        : type->instanceTypePopup->currentText();
            item->jsonMap.set("InstanceType", title.isEmpty() ? std::string("t2.micro") : title.toStdString());
            setInstance(*item);
        } else if (auto* access = qobject_cast<ConfigViewInstanceAccess*>(pane)) {
            AccessOption option = access->access();
            bool confirmed = true;
            // The question is asked only when "*" is newly added. If the stored list already held
            // "*", the edit is saved without asking.
            if (listsEveryAddress(option) && !listsEveryAddress(CloudFormationInstance::sshOption(*item))) {
                confirmed = Alert::runModalOKCancelWithQuestion(
                    tr("Allow SSH from every address?"),
                    tr("The address list holds \"*\": anybody on the internet could then try to log in to this "
                       "server on port 22."));
            }
            if (confirmed) {
                access->showProblem(QString());
                item->jsonMap.set("SSHOption", option.dictionary());
                setInstance(*item);
            } else {
                // On Cancel the entry is not written, and the pane's note says so while its
                // controls still show the edited choice.
                access->showProblem(tr("SSH access was left as it was."));
            }
        } else if (auto* scaling = qobject_cast<ConfigViewInstanceScaling*>(pane)) {
            const bool enabled = scaling->enableScalingButton->isChecked();
            auto settings = item->autoScaling();
            // AutoScaling is written only when it already exists or is being enabled. Leaving it
            // disabled on an instance that never had it writes nothing.
            if (settings || enabled) {
                JSONObject object = settings.value_or(JSONObject());
                object.set("Enabled", enabled);
                // Text that does not parse reads as 0, so a minimum of "0" or "abc" becomes 1.
                const std::int64_t minSize = std::max<std::int64_t>(1, scaling->minSizeText->text().trimmed().toLongLong());
                const std::int64_t typedMax = scaling->maxSizeText->text().trimmed().toLongLong();
                object.set("MinSize", minSize);
                // A maximum below the minimum is replaced by the minimum plus 10: a minimum of 5
                // with a maximum of 3 stores 15, and an empty maximum does the same.
                object.set("MaxSize", typedMax >= minSize ? typedMax : minSize + 10);
                item->jsonMap.set("AutoScaling", std::move(object));
            }
            // The certificate shown is the one written. The one stored
            // stays as it is while it is the choice (also when the region's
            // list lacks it, or the list could not be read).
            const std::optional<CertificateChoice> chosen = scaling->chosenCertificate();
            const auto stored = CloudFormationInstance::certificates(*item);
            // Only the first stored certificate is compared. When it still matches, the stored
            // list is left untouched.
            const bool keptStored = chosen && stored && !stored->empty() && stored->front() == *chosen;
            if (!keptStored)
                CloudFormationInstance::setCertificates(
                    *item, chosen ? std::optional(std::vector<CertificateChoice>{*chosen}) : std::nullopt);
            setInstance(*item);
        }
    }
    // Runs after every pane change, including one that was cancelled, so the tile always reflects
    // the entry.
    refill();
}

// ---- Swiftlet tile

CloudFormationSwiftletResourceInstanceItem::CloudFormationSwiftletResourceInstanceItem(QWidget* parent)
    : CloudFormationResourceInstanceItem(parent) {
    // Tag 5 opens the swiftlet options pane; tags 1 to 4 keep the instance panes.
    buttonRow()->addWidget(makePaneButton(tr("Options"), 5));
}

void CloudFormationSwiftletResourceInstanceItem::configPopup(QAbstractButton* sender) {
    if (tagOf(sender) != 5) {
        CloudFormationResourceInstanceItem::configPopup(sender);
        return;
    }
    auto item = instance();
    // The pane opens only for a swiftlet that has swiftlet data.
    if (!item || !CloudFormationInstance::swiftletData(*item))
        return;
    presentPane(sender, "SwiftletOptions", [&](ConfigView* pane) {
        auto* options = qobject_cast<ConfigViewSwiftletOptions*>(pane);
        auto inputs = CloudFormationInstance::swiftletInputs(*item);
        if (options == nullptr || !inputs)
            return false;
        // The pane gets its own copy of the inputs, and reloadData() refills the table from it.
        options->options = std::move(*inputs);
        options->reloadData();
        return true;
    });
}

void CloudFormationSwiftletResourceInstanceItem::configViewChanged(ConfigView* pane) {
    auto* options = qobject_cast<ConfigViewSwiftletOptions*>(pane);
    if (options == nullptr) {
        // Every pane other than the options pane is handled by the instance tile.
        CloudFormationResourceInstanceItem::configViewChanged(pane);
        return;
    }
    auto item = instance();
    // The entry is stored only when setSwiftletInputs() returns true. Unlike the base path, no
    // refill() follows.
    if (item && CloudFormationInstance::setSwiftletInputs(*item, options->options))
        setInstance(*item);
}

} // namespace Tarvelo
