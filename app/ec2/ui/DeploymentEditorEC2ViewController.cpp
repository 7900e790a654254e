/*
 * The EC2 pane of the deployment editor, where the user picks a region, a credential profile, an
 * SSH key path and the running instances to deploy to. EC2InstancesTableModel reads the pane's
 * selection_ by reference and shows its listed instances, then its chosen ids that are not listed;
 * ticks and name edits go out as signals that the pane applies to the selection. Listings run
 * through AWSListings and are posted back to the main queue, and a generation counter drops any
 * result that a later listing has superseded. updateFromItem loads the stored settings,
 * saveChanges writes them back after checks, and updating_ keeps the loading from marking the
 * editor dirty.
 */
#include "ec2/ui/DeploymentEditorEC2ViewController.h"

#include "aws/AWSConsole.h"
#include "aws/AWSListings.h"
#include "ec2/ui/AWSToolsPrompt.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "ec2/ui/AddEC2CredentialViewController.h"
#include "ec2/ui/EC2LaunchInstancesViewController.h"
#include "platform/GlobalQueue.h"
#include "platform/ErrorSentence.h"
#include "platform/MainQueue.h"
#include "platform/Settings.h"
#include "store/Entities.h"
#include "widgets/BusySpinner.h"
#include "widgets/Extensions.h"
#include "widgets/KeptChoice.h"
#include "widgets/QtText.h"
#include "widgets/DesktopOpen.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QAbstractItemDelegate>
#include <QTableView>

#include <algorithm>
#include <QVBoxLayout>

#include <iostream>

namespace Tarvelo {

namespace {

// A single path-readability test shared by every pane, set through setReadAccessTest and passed to
// each checkSSHKey call; as a function-local static it exists on first use.
std::function<bool(const std::string&)>& readAccessTest() {
    static std::function<bool(const std::string&)> test;
    return test;
}

} // namespace

// ---- the table ---------------------------------------------------------------

const std::vector<std::string>& EC2InstancesTableModel::columnIdentifiers() {
    // Column indexes are positions in this list: data, flags and setData map index.column()
    // through it, and headerData's titles follow the same order.
    static const std::vector<std::string> identifiers{"instance.selected", "instance.id", "instance.name",
                                                      "instance.address"};
    return identifiers;
}

// The model keeps no copy of the instances: it reads the selection on every call, so reload() must
// follow any change made to the selection.
EC2InstancesTableModel::EC2InstancesTableModel(EC2Editor::InstanceSelection& selection, QObject* parent)
    : QAbstractTableModel(parent), selection_(selection) {}

int EC2InstancesTableModel::rowCount(const QModelIndex& parent) const {
    // Listed instances come first, then the unlisted ids; with 3 listed and 2 unlisted there are 5
    // rows, and rows 3 and 4 are unlisted.
    return parent.isValid() ? 0 : static_cast<int>(selection_.listed().size() + selection_.unlisted().size());
}

bool EC2InstancesTableModel::isUnlisted(int row) const {
    // Unlisted rows are the ones past the listed ones, up to the end of the table.
    return row >= static_cast<int>(selection_.listed().size()) && row < rowCount();
}

std::string EC2InstancesTableModel::idAt(int row) const {
    // An out-of-range row gives an empty id rather than indexing past either vector.
    if (row < 0 || row >= rowCount())
        return {};
    const size_t listed = selection_.listed().size();
    const size_t index = static_cast<size_t>(row);
    // With 3 listed instances, row 4 maps to unlisted()[1].
    return index < listed ? selection_.listed()[index].instanceId() : selection_.unlisted()[index - listed];
}

int EC2InstancesTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columnIdentifiers().size());
}

QVariant EC2InstancesTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const std::string& column = columnIdentifiers()[static_cast<size_t>(index.column())];
    // An unlisted row has only its tick, its id, a placeholder name and a tooltip that covers
    // every column; it has no address.
    if (isUnlisted(index.row())) {
        const std::string id = idAt(index.row());
        if (column == "instance.selected" && role == Qt::CheckStateRole)
            return selection_.isChosen(id) ? Qt::Checked : Qt::Unchecked;
        if (column == "instance.id" && (role == Qt::DisplayRole || role == Qt::EditRole))
            return qText(id);
        if (column == "instance.name" && role == Qt::DisplayRole)
            return tr("(not listed)");
        if (role == Qt::ToolTipRole)
            return tr("Chosen, but not among the running instances listed: it is deployed to only while ticked.");
        return {};
    }
    // A listed row's tick comes from the instance's own selected flag, not from
    // selection_.isChosen.
    const AWS::EC2Instance& instance = selection_.listed()[static_cast<size_t>(index.row())];
    if (column == "instance.selected")
        return role == Qt::CheckStateRole ? QVariant(instance.selected ? Qt::Checked : Qt::Unchecked) : QVariant();
    // Display and Edit give the same text, so the name editor opens holding the current name.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    if (column == "instance.id")
        return qText(instance.instanceId());
    if (column == "instance.name")
        return qText(instance.instanceName());
    if (column == "instance.address")
        return qText(instance.publicIpAddress());
    return {};
}

QVariant EC2InstancesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* titles[] = {"Deploy", "Instance", "Name", "Address"};
    // The section is bounds-checked against the four titles, which match the four column
    // identifiers.
    return section >= 0 && section < 4 ? QVariant(QString::fromUtf8(titles[section])) : QVariant();
}

Qt::ItemFlags EC2InstancesTableModel::flags(const QModelIndex& index) const {
    // The tick column is checkable on every row, but only the names of listed rows can be edited,
    // since a rename tags a listed instance.
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (!index.isValid())
        return flags;
    const std::string& column = columnIdentifiers()[static_cast<size_t>(index.column())];
    if (column == "instance.selected")
        flags |= Qt::ItemIsUserCheckable;
    if (column == "instance.name" && !isUnlisted(index.row()))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool EC2InstancesTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount())
        return false;
    const std::string& column = columnIdentifiers()[static_cast<size_t>(index.column())];
    if (column == "instance.selected" && role == Qt::CheckStateRole) {
        // Only Qt::Checked counts as ticked; any other check state unticks the row.
        const bool ticked = value.toInt() == Qt::Checked;
        // The model does not change the selection itself. The pane's slot runs on emit (a direct
        // connection on this thread), so dataChanged then repaints the cell from the state that
        // slot has just set.
        emit tickChanged(index.row(), ticked);
        emit dataChanged(index, index);
        return true;
    }
    // Name edits to unlisted rows are refused here as well as by flags, so the view keeps the old
    // text.
    if (column == "instance.name" && role == Qt::EditRole && !isUnlisted(index.row())) {
        emit nameEdited(index.row(), value.toString());
        emit dataChanged(index, index);
        return true;
    }
    return false;
}

void EC2InstancesTableModel::reload() {
    // The selection has already been changed in place, so a reset with nothing in between makes
    // the views re-read every row count and cell.
    beginResetModel();
    endResetModel();
}

// ---- the pane ----------------------------------------------------------------

DeploymentEditorEC2ViewController::DeploymentEditorEC2ViewController(QWidget* parent)
    : DeploymentEditorChildController(parent) {
    // The object name is the same string the pane is registered under in registerEC2Storyboards.
    setObjectName(QStringLiteral("DeploymentEditorEC2"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    layout->addLayout(form);

    regionPopup_ = new QComboBox(this);
    regionPopup_->setObjectName(QStringLiteral("regionPopup"));
    form->addRow(tr("Region:"), regionPopup_);
    regionNote_ = new QLabel(this);
    regionNote_->setObjectName(QStringLiteral("regionNote"));
    regionNote_->setWordWrap(true);
    regionNote_->hide();
    // The note row stays hidden until showRegionNote finds a region outside the catalogue.
    form->addRow(QString(), regionNote_);

    auto* credentialRow = new QHBoxLayout();
    credentialsPopup_ = new QComboBox(this);
    credentialsPopup_->setObjectName(QStringLiteral("credentialsPopup"));
    credentialsPopup_->setMinimumWidth(180);
    addCredentialButton_ = new QPushButton(tr("Add Credentials…"), this);
    credentialRow->addWidget(credentialsPopup_, 1);
    credentialRow->addWidget(addCredentialButton_);
    form->addRow(tr("Credentials:"), credentialRow);
    // The credentials choice fills credentialsPopup_, and its problem label gets a row of its own
    // beneath it.
    credentials_ = new AWSCredentialsChoice(credentialsPopup_, this);
    form->addRow(QString(), credentials_->problemText());

    auto* keyRow = new QHBoxLayout();
    sshKeyPathText_ = new QLineEdit(this);
    sshKeyPathText_->setObjectName(QStringLiteral("sshKeyPathText"));
    sshKeyPathText_->setPlaceholderText(tr("Path of the private key that opens the instances"));
    // The path a save stores comes from sshKeyPath_.storedPath(), which can differ from the text
    // shown; validateSSHKeyAccess checks both.
    sshKeyPath_ = PathField(sshKeyPathText_);
    auto* browseButton = new QPushButton(tr("Browse…"), this);
    keyRow->addWidget(sshKeyPathText_, 1);
    keyRow->addWidget(browseButton);
    form->addRow(tr("SSH Key:"), keyRow);
    sshKeyWarningText_ = new QLabel(this);
    sshKeyWarningText_->setObjectName(QStringLiteral("sshKeyWarningText"));
    sshKeyWarningText_->setStyleSheet(QStringLiteral("color: #b00020;"));
    sshKeyWarningText_->hide();
    form->addRow(QString(), sshKeyWarningText_);

    instancesTableView_ = new QTableView(this);
    instancesTableView_->setObjectName(QStringLiteral("instancesTableView"));
    // The model reads selection_ directly, so selection_ changes are shown only after
    // model_->reload().
    model_ = new EC2InstancesTableModel(selection_, this);
    instancesTableView_->setModel(model_);
    instancesTableView_->horizontalHeader()->setStretchLastSection(true);
    instancesTableView_->verticalHeader()->hide();
    instancesTableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Editing opens only on a double click or the edit key, and flags limits it to the name column
    // of listed rows.
    instancesTableView_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    layout->addWidget(new QLabel(tr("Instances to deploy to:"), this));
    layout->addWidget(instancesTableView_, 1);
    listingErrorText_ = new QLabel(this);
    listingErrorText_->setObjectName(QStringLiteral("listingErrorText"));
    listingErrorText_->setWordWrap(true);
    listingErrorText_->setStyleSheet(QStringLiteral("color: #b00020;"));
    listingErrorText_->hide();
    layout->addWidget(listingErrorText_);
    unlistedNote_ = new QLabel(this);
    unlistedNote_->setObjectName(QStringLiteral("unlistedNote"));
    unlistedNote_->setWordWrap(true);
    unlistedNote_->hide();
    layout->addWidget(unlistedNote_);

    auto* buttons = new QHBoxLayout();
    launchButton_ = new QPushButton(tr("Launch Instances…"), this);
    refreshButton_ = new QPushButton(tr("Refresh"), this);
    refreshProgressSpinner_ = new BusySpinner(this);
    auto* dashboardButton = new QPushButton(tr("EC2 Dashboard"), this);
    buttons->addWidget(launchButton_);
    buttons->addWidget(refreshButton_);
    buttons->addWidget(refreshProgressSpinner_);
    buttons->addStretch(1);
    buttons->addWidget(dashboardButton);
    layout->addLayout(buttons);

    // activated is emitted only on the user's choice, so a selectRegion made while loading
    // settings neither resets the ticks nor marks the editor dirty.
    connect(regionPopup_, &QComboBox::activated, this, [this] { regionPopupChanged(); });
    connect(credentialsPopup_, &QComboBox::activated, this, [this] { credentialsPopupChanged(); });
    connect(addCredentialButton_, &QPushButton::clicked, this, [this] { addCredential(); });
    connect(browseButton, &QPushButton::clicked, this, [this] { browseSSHKey(); });
    // editingFinished also fires on Enter or focus loss with nothing changed; the modified flag
    // limits validation and dirtiness to real edits, and clearing it keeps the next
    // editingFinished from repeating them.
    connect(sshKeyPathText_, &QLineEdit::editingFinished, this, [this] {
        if (sshKeyPathText_->isModified()) {
            sshKeyPathText_->setModified(false);
            sshKeyPathChanged();
        }
    });
    // textEdited is emitted only for typing, so a path set by setPath while loading does not mark
    // the editor dirty.
    connect(sshKeyPathText_, &QLineEdit::textEdited, this, [this] { markDirty(); });
    connect(launchButton_, &QPushButton::clicked, this, [this] { addInstances(); });
    connect(refreshButton_, &QPushButton::clicked, this, [this] { refreshInstances(); });
    connect(dashboardButton, &QPushButton::clicked, this, [this] { openEC2Dashboard(); });
    // A tick changes what the selection will save, and unticking an unlisted id drops it from the
    // unlisted note, so the note is rebuilt too.
    connect(model_, &EC2InstancesTableModel::tickChanged, this, [this](int row, bool ticked) {
        selection_.setChosen(model_->idAt(row), ticked);
        showUnlistedNote();
        markDirty();
    });
    connect(model_, &EC2InstancesTableModel::nameEdited, this,
            [this](int row, const QString& name) { rename(row, name.toStdString()); });

    connect(credentials_, &AWSCredentialsChoice::credentialsRead, this, [this] { credentialsRead(); });
    credentials_->setDependentControls({launchButton_, refreshButton_});

    // The popup is filled before updateFromItem can select the stored region in it.
    fillRegionPopup();
    // The pane is busy until the credentials file has been read; the
    // instances of the stored profile are listed then.
    if (!credentials_->hasRead()) {
        // This increment is balanced by the decrement in the whenRead callback, and saveChanges
        // refuses while any progress is counted. loadedItem_ is still null if no deployment has
        // been loaded yet, and updateFromItem does its own listing when one is.
        incrementProgress();
        QPointer<DeploymentEditorEC2ViewController> self(this);
        credentials_->whenRead([self] {
            if (!self)
                return;
            if (self->loadedItem_ != nullptr)
                self->updateInstances();
            self->decrementProgress();
        });
    }
}

DeploymentEditorEC2ViewController::~DeploymentEditorEC2ViewController() = default;

// The spinner beside Refresh is what incrementProgress and decrementProgress drive.
ProgressIndicator* DeploymentEditorEC2ViewController::progressIndicator() {
    return refreshProgressSpinner_;
}

void DeploymentEditorEC2ViewController::setReadAccessTest(std::function<bool(const std::string&)> test) {
    // The test goes into the shared static, so it applies to every pane, including ones already
    // built.
    readAccessTest() = std::move(test);
}

void DeploymentEditorEC2ViewController::fillRegionPopup() {
    // The current region is kept across the refill; selectKeepingTitle puts it back even when the
    // catalogue lacks it.
    const QString selected = regionPopup_->currentText();
    regionPopup_->clear();
    for (const std::string& region : AWS::regionNames())
        regionPopup_->addItem(qText(region));
    // On the first fill nothing was selected, and the combo box keeps the first catalogue region
    // it gets on the first addItem.
    if (!selected.isEmpty())
        selectRegion(selected.toStdString());
}

void DeploymentEditorEC2ViewController::selectRegion(const std::string& region) {
    // A region the catalogue lacks (a stored one) stays shown and selected.
    selectKeepingTitle(regionPopup_, qText(region));
    showRegionNote();
}

void DeploymentEditorEC2ViewController::showRegionNote() {
    const std::string region = actingRegion();
    const auto& known = AWS::regionNames();
    // The note appears only for a non-empty region that is missing from the catalogue; an empty
    // region shows no note.
    const bool outside = !region.empty() && std::find(known.begin(), known.end(), region) == known.end();
    regionNote_->setText(outside ? tr("%1 is not in the region catalogue: its instances are listed, but the catalogue "
                                      "has no machine image there for new instances.")
                                       .arg(qText(region))
                                 : QString());
    regionNote_->setVisible(outside);
}

void DeploymentEditorEC2ViewController::showEvent(QShowEvent* event) {
    DeploymentEditorChildController::showEvent(event);
    // Spontaneous show events come from the window system, such as a window being restored; only
    // the pane being shown inside the app refills the regions and re-checks the tools.
    if (event->spontaneous())
        return;
    fillRegionPopup();
    checkAWSTools();
    // Shown again: the file may have changed where no watcher saw it.
    if (credentials_->hasRead())
        credentials_->refresh();
}

void DeploymentEditorEC2ViewController::checkAWSTools() {
    promptForAWSTools(this, "performing EC2 deployments");
}

std::string DeploymentEditorEC2ViewController::actingRegion() const {
    // An empty string stands for "no region" throughout: the listing, the alerts and the save all
    // test for it.
    return regionPopup_->currentIndex() < 0 ? std::string() : regionPopup_->currentText().toStdString();
}

std::optional<AWS::EC2Credential> DeploymentEditorEC2ViewController::selectedCredential() const {
    return credentials_->chosen();
}

void DeploymentEditorEC2ViewController::markDirty() {
    // updating_ is set while updateFromItem applies stored values, so those values do not count as
    // user edits.
    if (updating_)
        return;
    if (DeploymentEditorViewController* editor = editorViewController())
        editor->setIsDirty(true);
}

void DeploymentEditorEC2ViewController::updateFromItem() {
    DeploymentItem* item = deploymentItem();
    if (item == nullptr)
        return;
    // A name being typed goes to AWS first, for the instance it was typed
    // for (a save or a revert reloads the table below).
    commitNameBeingTyped();
    // Unsaved edits stay while the editor is dirty (the window showing
    // again); a save, a revert or another deployment reads the settings.
    if (DeploymentEditorViewController* editor = editorViewController();
        editor && editor->isDirty() && item == loadedItem_) {
        updateInstances();
        return;
    }
    loadedItem_ = item;
    updating_ = true;
    const EC2Editor::Settings settings = EC2Editor::Settings::read(item->deploymentInfo());
    selectRegion(settings.region);
    sshKeyPath_.setPath(settings.sshKeyPath.value_or(""));
    // The stored instance ids are loaded before the listing that follows, so the listing can be
    // matched against them.
    selection_.load(settings.instances);
    // Before the first read of the credentials file the profile is chosen
    // once the read lists it (and the instances are listed then).
    credentials_->select(settings.credential.value_or(""));
    updating_ = false;
    // The listing uses the region and profile just loaded, or clears the table when either is
    // missing.
    updateInstances();
}

void DeploymentEditorEC2ViewController::updateForRegion(const std::string&) {
    // Re-reading the credentials file can fire credentialsRead, which lists again if the listed
    // profile changed.
    credentials_->refresh();
}

void DeploymentEditorEC2ViewController::credentialsRead() {
    // The listed profile edited in the file (its keys or region) or gone
    // from it: the instances are listed again, or no longer. Choosing
    // another profile lists through its own action.
    if (!listedCredential_)
        return;
    // If "dev" was listed and "prod" is now chosen, this returns and the popup's own action lists.
    // If "dev" is still chosen but its keys changed, the two compare unequal and the table is
    // listed again. If "dev" is gone, now is empty and the listing clears.
    const std::optional<AWS::EC2Credential> now = selectedCredential();
    if (now && now->name != listedCredential_->name)
        return;
    // Equality covers the whole credential, so an edit to its keys or region counts as a change.
    if (now != listedCredential_)
        updateInstances();
}

void DeploymentEditorEC2ViewController::commitNameBeingTyped() {
    const QModelIndex index = instancesTableView_->currentIndex();
    // An editor open in the table is committed through its delegate as if editing had ended, so
    // the rename reaches the instance of that row before the table is reset. Unchanged text
    // commits nothing.
    auto* field = index.isValid() ? qobject_cast<QLineEdit*>(instancesTableView_->indexWidget(index)) : nullptr;
    if (field == nullptr || field->text() == index.data(Qt::EditRole).toString())
        return;
    instancesTableView_->itemDelegateForIndex(index)->setModelData(field, model_, index);
}

void DeploymentEditorEC2ViewController::updateInstances() {
    commitNameBeingTyped();
    // The old rows are cleared at once, so the table never shows the instances of a previous
    // region or profile while the new listing runs.
    selection_.clearListing();
    model_->reload();
    listingErrorText_->hide();
    showUnlistedNote();
    // The generation goes up on every call, even when the call returns early. A listing still in
    // flight from generation 4 after a change to 5 is then ignored when it arrives, though its
    // decrementProgress still runs.
    const int generation = ++listingGeneration_;
    const std::optional<AWS::EC2Credential> credential = selectedCredential();
    // The credential is recorded before the early return, so credentialsRead compares against it,
    // or against none.
    listedCredential_ = credential;
    const std::string region = actingRegion();
    if (!credential || region.empty())
        return;
    incrementProgress();
    QPointer<DeploymentEditorEC2ViewController> self(this);
    // The listing runs through AWSListings, off the main thread, and its result is posted back.
    // self is a QPointer because the pane may be gone by then.
    AWSListings::start([self, credential = *credential, region, generation] {
        auto listing = AWS::describeInstances(region, credential, std::string(AWS::applicationTagKey));
        MainQueue::post([self, listing = std::move(listing), generation] {
            if (!self)
                return;
            if (generation == self->listingGeneration_) {
                self->selection_.setListing(listing, generation);
                self->model_->reload();
                const std::string& error = self->selection_.listingError();
                self->listingErrorText_->setText(qText(error));
                self->listingErrorText_->setVisible(!error.empty());
                self->showUnlistedNote();
            }
            // The decrement sits outside the generation check so that every increment made for a
            // listing is undone, current or not.
            self->decrementProgress();
        });
    });
}

void DeploymentEditorEC2ViewController::showUnlistedNote() {
    QStringList chosen;
    // Only ticked unlisted ids are named: of two unlisted ids with one ticked, the note names just
    // that one.
    for (const std::string& id : selection_.unlisted())
        if (selection_.isChosen(id))
            chosen << qText(id);
    unlistedNote_->setText(chosen.isEmpty()
                               ? QString()
                               : tr("Chosen, but not among the running instances listed in %1: %2. A save keeps each "
                                    "while it stays ticked.")
                                     .arg(qText(actingRegion()), chosen.join(QStringLiteral(", "))));
    unlistedNote_->setVisible(!chosen.isEmpty());
}

void DeploymentEditorEC2ViewController::validateSSHKeyAccess() {
    EC2Editor::KeyCheck check = EC2Editor::checkSSHKey(sshKeyPathText_->text().toStdString(), readAccessTest());
    // The field takes the path as checkSSHKey returns it, replacing the text only when it differs,
    // to avoid a needless edit.
    if (qText(check.path) != sshKeyPathText_->text())
        sshKeyPathText_->setText(qText(check.path));
    // The warning speaks of the file a save names (a typed path's stray
    // blanks dropped).
    if (const std::string stored = sshKeyPath_.storedPath(); !stored.empty() && stored != check.path)
        check = EC2Editor::checkSSHKey(stored, readAccessTest());
    sshKeyWarningText_->setText(check.warning ? qText(*check.warning) : QString());
    sshKeyWarningText_->setVisible(check.warning.has_value());
}

void DeploymentEditorEC2ViewController::regionPopupChanged() {
    // The note is updated first. The ticks are reset because the instances belong to the old
    // region; then the credentials file is re-read and the new region is listed.
    markDirty();
    showRegionNote();
    selection_.reset();
    updateForRegion(actingRegion());
    updateInstances();
}

void DeploymentEditorEC2ViewController::credentialsPopupChanged() {
    // Another profile may be another account, so its ticks start fresh before the listing.
    markDirty();
    selection_.reset();
    updateInstances();
}

void DeploymentEditorEC2ViewController::browseSSHKey() {
    std::optional<std::string> chosen = OpenPanel::chooseOneFile(true);
    // Cancelling the panel leaves the path, the warning and the dirty state as they were.
    if (!chosen)
        return;
    // The file chosen, exactly: its name may end in a blank.
    sshKeyPath_.setPath(*chosen);
    validateSSHKeyAccess();
    markDirty();
}

void DeploymentEditorEC2ViewController::sshKeyPathChanged() {
    validateSSHKeyAccess();
    markDirty();
}

bool DeploymentEditorEC2ViewController::credentialAndRegionOrSay() {
    if (!selectedCredential()) {
        // Still being read, or the file could not be read: that is the
        // reason, not the choice.
        const std::string unavailable = credentials_->unavailableSentence();
        Alert::runModalWithMessage(
            !unavailable.empty()
                ? qText(unavailable)
                : tr("Choose a credential first, in the \"Credentials\" pop-up (\"Add Credentials\u2026\" adds one)."));
        return false;
    }
    if (actingRegion().empty()) {
        Alert::runModalWithMessage(tr("Choose a region first, in the \"Region\" pop-up."));
        return false;
    }
    return true;
}

void DeploymentEditorEC2ViewController::addInstances() {
    // The launch sheet needs both a credential and a region; otherwise an alert says which one is
    // missing.
    if (!credentialAndRegionOrSay())
        return;
    std::optional<AWS::EC2Credential> credential = selectedCredential();
    auto* sheet = new EC2LaunchInstancesViewController(this);
    // The sheet deletes itself when closed. The dismiss callback reads its launched instances
    // through a QPointer and acts only if both the sheet and the pane are still alive.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setRegion(actingRegion());
    sheet->setCredential(*credential);
    if (const DeploymentItem* item = deploymentItem())
        sheet->setProjectToolchains(EC2Launch::projectToolchains(*item));
    QPointer<DeploymentEditorEC2ViewController> self(this);
    QPointer<EC2LaunchInstancesViewController> launched(sheet);
    sheet->setDismissCallback([self, launched] {
        if (self && launched)
            self->addLaunchedInstances(launched->launchedInstances());
    });
    launchSheet_ = sheet;
    sheet->open();
}

void DeploymentEditorEC2ViewController::addCredential() {
    auto* dialog = new AddEC2CredentialViewController(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // When no region is chosen, the new credential's region defaults to us-east-1.
    dialog->setRegion(actingRegion().empty() ? std::string("us-east-1") : actingRegion());
    // The dialog gets the existing profile names, so it knows which names are already taken.
    dialog->setKnownNames(credentials_->names());
    QPointer<DeploymentEditorEC2ViewController> self(this);
    QPointer<AddEC2CredentialViewController> added(dialog);
    connect(dialog, &AddEC2CredentialViewController::credentialAdded, this, [self, added](const QString& name) {
        if (!self)
            return;
        // The dialog read the file back after writing it.
        if (added)
            self->credentials_->accept(added->writtenCredentials());
        // The credentials read back by the dialog are taken before selecting, so the new name is
        // among the profiles when select runs.
        self->credentialAdded(name.toStdString());
    });
    credentialDialog_ = dialog;
    dialog->open();
}

void DeploymentEditorEC2ViewController::credentialAdded(const std::string& name) {
    // This is computed before select, because select changes chosenName; re-adding the profile
    // already chosen keeps its ticks and listing.
    const bool another = credentials_->chosenName() != name;
    credentials_->select(name);
    markDirty();
    // As a choice in the pop-up: the list and the ticks are those of the
    // profile shown, not of the one before (another account, perhaps).
    if (another) {
        selection_.reset();
        updateInstances();
    }
}

void DeploymentEditorEC2ViewController::refreshInstances() {
    if (!credentialAndRegionOrSay())
        return;
    updateInstances();
}

void DeploymentEditorEC2ViewController::openEC2Dashboard() {
    // An empty address is not opened: the alert names the setting to fill and where it is set.
    if (std::optional<std::string> address = AWSConsole::ec2DashboardAddress())
        DesktopOpen::open(*address, tr("The EC2 Dashboard could not be opened"));
    else
        Alert::runModalWithMessage(tr("The EC2 Dashboard has no address: set \"%1\" %2 to the console's https address.")
                                       .arg(QString::fromStdString(AWSConsole::address().name()),
                                            QString::fromStdString(Settings::whereToSet())));
}

void DeploymentEditorEC2ViewController::addLaunchedInstances(const std::vector<AWS::EC2Instance>& instances) {
    const std::optional<AWS::EC2Credential> credential = selectedCredential();
    // With no credential or no launched instances there is nothing to wait for, and the pane never
    // becomes busy.
    if (!credential || instances.empty())
        return;
    const std::string region = actingRegion();
    incrementProgress();
    QPointer<DeploymentEditorEC2ViewController> self(this);
    // The wait blocks, so it runs on the global queue. A failure is printed with its details and
    // kept as a sentence for the alert, and the list is refreshed either way.
    GlobalQueue::async([self, credential = *credential, region, instances] {
        std::string failure;
        try {
            AWS::waitInstanceRunning(region, credential, instances);
        } catch (const std::exception& error) {
            std::cout << "Waiting for the launched instances failed: " << errorDetails(std::current_exception())
                      << std::endl;
            failure = errorSentence(error);
        }
        MainQueue::post([self, failure] {
            if (!self)
                return;
            self->updateInstances();
            self->decrementProgress();
            // The list that follows shows the instances as AWS reports them.
            if (!failure.empty())
                Alert::runModalWithMessage(tr("Waiting for the launched instances to start failed: %1")
                                               .arg(qText(failure)));
        });
    });
}

void DeploymentEditorEC2ViewController::rename(int row, const std::string& name) {
    const std::optional<AWS::EC2Credential> credential = selectedCredential();
    // Rows past the listed instances, or no chosen credential, leave the rename undone.
    if (!credential || row < 0 || static_cast<size_t>(row) >= selection_.listed().size())
        return;
    // The table shows the new name at once; the tag follows in the background.
    const AWS::EC2Instance& instance = selection_.listed()[static_cast<size_t>(row)];
    const std::string id = instance.instanceId();
    // The old name is kept so the row can be put back if AWS refuses the tag.
    const std::string before = instance.instanceName();
    selection_.giveName(id, name);
    const std::string region = actingRegion();
    QPointer<DeploymentEditorEC2ViewController> self(this);
    GlobalQueue::async([self, credential = *credential, region, id, name, before] {
        try {
            AWS::createTags(region, credential, {id}, "Name", name);
            MainQueue::post([self, id, name] {
                if (!self)
                    return;
                // Listings started from now on read the new name.
                self->selection_.nameTaken(id, name, self->listingGeneration_);
            });
        } catch (const std::exception& error) {
            const std::string failure = errorSentence(error);
            MainQueue::post([self, id, name, before, failure] {
                if (!self)
                    return;
                self->selection_.nameRefused(id, name);
                // The row shows the name AWS still has, unless a listing
                // or another edit replaced it meanwhile.
                for (const AWS::EC2Instance& shown : self->selection_.listed())
                    if (shown.instanceId() == id && shown.instanceName() == name) {
                        self->selection_.setInstanceName(id, before);
                        self->model_->reload();
                    }
                Alert::runModalWithMessage(tr("The instance %1 could not be renamed to \u201c%2\u201d: %3")
                                               .arg(qText(id), qText(name), qText(failure)));
            });
        }
    });
}

bool DeploymentEditorEC2ViewController::saveChanges() {
    // Until the first read the pane has not shown the stored profile, so a save here would store
    // the wrong credential.
    if (!credentials_->hasRead()) {
        // The pane does not show the settings yet.
        Alert::runModalWithMessage(QString::fromUtf8(AWSCredentialsChoice::readingSentence));
        return false;
    }
    // A listing still running would replace the rows the ticks are read from, so the save is
    // refused until it ends.
    if (progressCount() > 0) {
        // The ticks are read from the list, which is still being replaced.
        Alert::runModalWithMessage(tr("The instance list is still loading. Save again once it has loaded."));
        return false;
    }
    const std::optional<AWS::EC2Credential> credential = selectedCredential();
    DeploymentItem* item = deploymentItem();
    // The alert names what is missing, and only that.
    QStringList missing;
    if (actingRegion().empty())
        missing << tr("select a region");
    if (!credential)
        missing << tr("select your credentials");
    if (sshKeyPath_.storedPath().empty())
        missing << tr("enter an SSH key path");
    if (item == nullptr || !missing.isEmpty()) {
        QString list = missing.join(QStringLiteral(", "));
        // The last ", " becomes " and ": with no region and no key path the alert reads "You must
        // select a region and enter an SSH key path."
        if (missing.size() > 1)
            list.replace(list.lastIndexOf(QStringLiteral(", ")), 2, tr(" and "));
        Alert::runModalWithMessage(tr("You must %1.").arg(list));
        return false;
    }
    EC2Editor::Settings settings;
    settings.region = actingRegion();
    settings.credential = credential->name;
    settings.sshKeyPath = sshKeyPath_.storedPath();
    // The saved ids come from the selection, so they include ticked unlisted ids as well as ticked
    // listed instances.
    settings.instances = selection_.savedIds();
    // The settings are written to the item only; nothing here clears the editor's dirty flag.
    item->setDeploymentInfo(settings.info());
    return true;
}

void registerEC2Storyboards() {
    // The name registered here matches the pane's object name set in the constructor.
    registerDeploymentPane("DeploymentEditorEC2",
                           [](QWidget* parent) { return new DeploymentEditorEC2ViewController(parent); });
}

} // namespace Tarvelo
