/*
 * Edits the servers of an Ubuntu deployment. Each key of the deployment's settings object that is
 * not among DeploymentRecords::recordKeys is a server address, mapped to an object with "usr",
 * "port", "key" and "selected". The pane edits a copy of these settings (info_) through writeInfo,
 * which marks the editor unsaved; the table model reads that copy through rowKeys and info, and
 * saveChanges writes it back into the deployment. SwiftRuntimeInstaller reports per-address
 * statuses and details back through a listener that checks the pane still exists.
 */
#include "deploy/ui/DeploymentEditorUbuntuViewController.h"

#include "deploy/DeploymentRecords.h"
#include "deploy/RemoteDeployment.h"
#include "deploy/UbuntuDeployer.h"
#include "deploy/ui/DeploymentEditorAppEngineViewController.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "resources/TarveloResources.h"
#include "store/Entities.h"
#include "widgets/Extensions.h"
#include "widgets/HelpPopover.h"
#include "widgets/QtText.h"
#include "widgets/Storyboard.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace Tarvelo {

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// Rich text shown in the help popover; passwordHelp opens it through the "password.tips" scene
// registered at the end of the file.
const char* const passwordTipsText =
    "<p><b>Before deploying to a server or installing Swift on it</b></p>"
    "<p><b>Password-less sudo.</b> Every command runs without a terminal, so a <tt>sudo</tt> that asks for a "
    "password fails. On the server, run <tt>sudo visudo -f /etc/sudoers.d/&lt;user&gt;</tt> and add the line "
    "<tt>&lt;user&gt; ALL=(ALL) NOPASSWD: ALL</tt>.</p>"
    "<p><b>Log in with a key.</b> Install your public key on the server with "
    "<tt>ssh-copy-id -i ~/.ssh/id_ed25519.pub &lt;user&gt;@&lt;server&gt;</tt> and choose the matching private "
    "key file here (none: ssh's own keys and your ssh agent's). Passwords and passphrases are never asked "
    "for.</p>"
    "<p><b>A key with a passphrase</b> works through your ssh agent: load it once with "
    "<tt>ssh-add ~/.ssh/id_ed25519</tt> in the session that starts this application (most desktops run an agent "
    "and hand it to every program; check with <tt>ssh-add -l</tt>).</p>"
    "<p><b>Record the server's host key once.</b> Connect from a terminal with "
    "<tt>ssh &lt;user&gt;@&lt;server&gt;</tt>, compare the fingerprint with the one the server's administrator "
    "gives you and answer \"yes\". Deployments accept only the recorded key; the Swift installation records the "
    "key of a server it meets for the first time and refuses a changed one.</p>";

// Why the server cannot be saved, or "" when it can.
QString refusal(const std::string& address, const std::string& user, const std::string& port) {
    // The checks run in order and the first failure wins: for example, address "" with user
    // "ubuntu" gets the blank message, whatever the port holds.
    if (address.empty() || user.empty())
        return QObject::tr("Domain/IP and Admin User Name cannot be blank.");
    // A server's address is a key in the same object as the application's records, so an address
    // equal to a record key would overwrite that record.
    const std::vector<std::string>& records = DeploymentRecords::recordKeys();
    if (std::find(records.begin(), records.end(), address) != records.end())
        return QObject::tr("\"%1\" names settings of the deployment's own, not a server.").arg(qText(address));
    if (!RemoteDeployment::isValidHost(address))
        return QObject::tr("The Domain/IP must be a host name or an IP address (letters, digits, \".\" and \"-\"; "
                           "no blanks, not starting with \"-\").");
    if (!RemoteDeployment::isValidUserName(user))
        return QObject::tr("The Admin User Name must start with a lower-case letter or \"_\" and hold only "
                           "lower-case letters, digits, \"_\" and \"-\".");
    // An empty port is accepted and stored as "".
    if (!port.empty() && !RemoteDeployment::isValidPort(port))
        return QObject::tr("The port must be a number from 1 to 65535 (empty: ssh's default).");
    return {};
}

} // namespace

// ---- the table ------------------------------------------------------------

UbuntuServerTableModel::UbuntuServerTableModel(DeploymentEditorUbuntuViewController* pane)
    : QAbstractTableModel(pane), pane_(pane) {}

// The order fixes the column indices (0 server, 1 status, 2 key, 3 selected); the header titles
// and the constructor's resize modes follow the same order.
const std::vector<std::string>& UbuntuServerTableModel::columnIdentifiers() {
    static const std::vector<std::string> identifiers{"id", "status", "key", "selected"};
    return identifiers;
}

int UbuntuServerTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(pane_->rowKeys().size());
}

int UbuntuServerTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columnIdentifiers().size());
}

QVariant UbuntuServerTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(columnIdentifiers().size()))
        return {};
    static const char* const titles[] = {"Server", "Status", "Key", "Selected"};
    // The titles are indexed by section, so they must keep the length and order of
    // columnIdentifiers.
    return tr(titles[section]);
}

QVariant UbuntuServerTableModel::data(const QModelIndex& index, int role) const {
    DeploymentItem* deployment = pane_->deploymentItem();
    // rowKeys is rebuilt and sorted on each call; a row number indexes into that sorted list.
    const std::vector<std::string> keys = pane_->rowKeys();
    if (!index.isValid() || deployment == nullptr || index.row() >= static_cast<int>(keys.size()))
        return {};
    const std::string& address = keys[static_cast<size_t>(index.row())];
    const JSONObject& info = pane_->info();
    const JSONValue* value = info.find(address);
    // An entry that is not an object shows empty cells.
    const JSONObject* server = value ? value->asObject() : nullptr;
    if (server == nullptr)
        return {};
    const std::string& column = columnIdentifiers()[static_cast<size_t>(index.column())];
    // The "selected" column answers only the check-state role. It is checked only when "selected"
    // is the bool true; a missing or non-bool value shows unchecked.
    if (column == "selected") {
        if (role != Qt::CheckStateRole)
            return {};
        const JSONValue* selected = server->find("selected");
        return selected && selected->asBool() && *selected->asBool() ? Qt::Checked : Qt::Unchecked;
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    if (column == "id")
        return qText(address);
    // Statuses come from instanceStates_, not from the settings, so they are never saved.
    if (column == "status") {
        const std::string status = pane_->instanceState(address);
        return status.empty() ? QVariant() : QVariant(qText(status));
    }
    if (column == "key") {
        const auto* key = server->findString("key");
        if (key == nullptr)
            return {};
        // The cell shows the file name after the last '/', and the tooltip shows the whole path:
        // "/home/u/.ssh/id" shows "id". A path without '/' shows whole.
        return role == Qt::ToolTipRole ? qText(*key) : qText(key->substr(key->rfind('/') == std::string::npos ? 0 : key->rfind('/') + 1));
    }
    // Any other column identifier reads the server's string under that name.
    const auto* text = server->findString(column);
    return text ? QVariant(qText(*text)) : QVariant();
}

Qt::ItemFlags UbuntuServerTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Only the "selected" column gets a check box.
    if (index.isValid() && columnIdentifiers()[static_cast<size_t>(index.column())] == "selected")
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool UbuntuServerTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    DeploymentItem* deployment = pane_->deploymentItem();
    const std::vector<std::string> keys = pane_->rowKeys();
    // Only the check state of the "selected" column can be changed; every other edit answers
    // false.
    if (!index.isValid() || deployment == nullptr || index.row() >= static_cast<int>(keys.size()) ||
        role != Qt::CheckStateRole || columnIdentifiers()[static_cast<size_t>(index.column())] != "selected")
        return false;
    const std::string& address = keys[static_cast<size_t>(index.row())];
    JSONObject info = pane_->info();
    const JSONValue* current = info.find(address);
    // Copying the server object keeps its "usr", "port" and "key"; a non-object entry is replaced
    // by an object holding only "selected".
    JSONObject server = current && current->asObject() ? *current->asObject() : JSONObject();
    server.set("selected", JSONValue(value.toInt() == Qt::Checked));
    info.set(address, JSONValue(std::move(server)));
    // writeInfo marks the editor unsaved, so a tick is an unsaved edit like any other.
    pane_->writeInfo(info);
    // The whole row is signalled as changed, from the first column to the last.
    emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(columnCount() - 1));
    return true;
}

void UbuntuServerTableModel::reload() {
    // A reset with nothing in between makes the views query everything again from rowKeys and
    // info_.
    beginResetModel();
    endResetModel();
}

// ---- the pane -------------------------------------------------------------

DeploymentEditorUbuntuViewController::DeploymentEditorUbuntuViewController(QWidget* parent)
    : DeploymentEditorChildController(parent) {
    logo_ = new QLabel(this);
    // The logo is drawn at 64 pixels for the screen's device pixel ratio.
    logo_->setPixmap(TarveloResources::pixmap(QStringLiteral("ubuntu"), 64, devicePixelRatioF()));
    progressIndicator_ = new BusySpinner(this);
    textDetail_ = new QLabel(this);
    textDetail_->setObjectName(QStringLiteral("textDetail"));
    textDetail_->setWordWrap(true);
    textDetail_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    textIP_ = new QLineEdit(this);
    textIP_->setPlaceholderText(tr("server.example.com or 203.0.113.5"));
    textUserName_ = new QLineEdit(this);
    textUserName_->setPlaceholderText(tr("required, for example ubuntu"));
    textPort_ = new QLineEdit(this);
    textPort_->setPlaceholderText(tr("ssh's default (22)"));
    textSSHKey_ = new QLineEdit(this);
    textSSHKey_->setPlaceholderText(tr("ssh's own keys"));
    // The key path is set, read and cleared through sshKey_, which is built on textSSHKey_.
    sshKey_ = PathField(textSSHKey_);
    btnKey_ = new QPushButton(tr("Choose…"), this);
    auto* keyRow = new QHBoxLayout();
    keyRow->addWidget(textSSHKey_, 1);
    keyRow->addWidget(btnKey_);
    auto* form = new QFormLayout();
    form->addRow(tr("Domain/IP:"), textIP_);
    form->addRow(tr("Admin User Name:"), textUserName_);
    form->addRow(tr("SSH Port:"), textPort_);
    form->addRow(tr("Private Key:"), keyRow);

    btnSafe_ = new QPushButton(tr("Save Server"), this);
    btnDel_ = new QPushButton(tr("Remove Server"), this);
    btnHelp_ = new QPushButton(tr("Passwords and Keys…"), this);
    auto* serverButtons = new QHBoxLayout();
    serverButtons->addWidget(btnHelp_);
    serverButtons->addStretch(1);
    serverButtons->addWidget(btnDel_);
    serverButtons->addWidget(btnSafe_);

    auto* header = new QHBoxLayout();
    header->addWidget(logo_, 0, Qt::AlignTop);
    header->addLayout(form, 1);

    tableInstances_ = new QTableView(this);
    model_ = new UbuntuServerTableModel(this);
    tableInstances_->setModel(model_);
    // With single-row selection, actionRemoveInstance and instanceSelected can act on the front of
    // selectedRows.
    tableInstances_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableInstances_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableInstances_->verticalHeader()->hide();
    // A status is a sentence with its fix (the host-key command, the
    // checksum advice): its column takes the room left and its rows grow to
    // show it whole.
    tableInstances_->setWordWrap(true);
    tableInstances_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tableInstances_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tableInstances_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    tableInstances_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    tableInstances_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);

    popUpSwiftVersions_ = new QComboBox(this);
    btnInstall_ = new QPushButton(tr("Install Swift Runtime on Selected Servers"), this);
    auto* installRow = new QHBoxLayout();
    installRow->addWidget(new QLabel(tr("Swift:"), this));
    installRow->addWidget(popUpSwiftVersions_);
    installRow->addWidget(btnInstall_);
    installRow->addWidget(progressIndicator_);
    installRow->addStretch(1);

    // What hides while an installation runs keeps its room: nothing moves.
    for (QWidget* widget : std::initializer_list<QWidget*>{logo_, btnDel_, btnSafe_, progressIndicator_}) {
        QSizePolicy policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addLayout(serverButtons);
    layout->addWidget(tableInstances_, 1);
    layout->addLayout(installRow);
    layout->addWidget(textDetail_);

    connect(btnSafe_, &QPushButton::clicked, this, [this] { actionSaveInstance(); });
    // A server typed but not yet saved with "Save Server" is an unsaved
    // edit: the window's mark, the close question and its save take it.
    // Return in any of them applies the edit, as "Save Server" does.
    for (QLineEdit* field : {textIP_, textUserName_, textPort_, textSSHKey_}) {
        connect(field, &QLineEdit::textEdited, this, [this] { serverFieldsEdited(); });
        connect(field, &QLineEdit::returnPressed, this, [this] {
            // Return saves only when the fields hold an edit, so a server that was merely loaded
            // by selecting its row is not written again.
            if (serverEdited_)
                actionSaveInstance();
        });
    }
    connect(btnDel_, &QPushButton::clicked, this, [this] { actionRemoveInstance(); });
    connect(btnKey_, &QPushButton::clicked, this, [this] { chooseFile(); });
    connect(btnHelp_, &QPushButton::clicked, this, [this] { passwordHelp(); });
    connect(btnInstall_, &QPushButton::clicked, this, [this] { installRuntimeLibs(); });
    // Clicking a row loads that server into the fields.
    connect(tableInstances_, &QTableView::clicked, this, [this] { instanceSelected(); });

    // The listener callbacks may arrive after the pane is gone; the QPointer turns them into
    // no-ops then.
    QPointer<DeploymentEditorUbuntuViewController> self(this);
    installer_ = std::make_unique<SwiftRuntimeInstaller>(SwiftRuntimeInstaller::Listener{
        [self](const std::string& address, const std::string& status, SwiftRuntimeInstaller::JobChange change) {
            if (self)
                self->setInstanceState(address, status, change);
        },
        [self](const std::string& address, const std::string& text) {
            if (self)
                self->reportDetail(address, text);
        }});
}

DeploymentEditorUbuntuViewController::~DeploymentEditorUbuntuViewController() = default;

void DeploymentEditorUbuntuViewController::showEvent(QShowEvent* event) {
    DeploymentEditorChildController::showEvent(event);
    // Spontaneous show events, which come from the window system, are ignored; only the show
    // events Qt itself sends reset the pane.
    if (event->spontaneous())
        return;
    // A server typed but not yet taken by "Save Server" is the user's
    // unsaved edit: it stays.
    if (!serverEdited_)
        clearFields();
    // The Swift versions are refilled on each show from swiftRepos, and the first one is selected.
    popUpSwiftVersions_->clear();
    for (const auto& entry : swiftRepos())  // ascending text order
        popUpSwiftVersions_->addItem(qText(entry.first));
    popUpSwiftVersions_->setCurrentIndex(0);
    // Statuses and the detail text are cleared on each show, then the table is redrawn without
    // them.
    instanceStates_.clear();
    textDetail_->clear();
    model_->reload();
}

std::vector<std::string> DeploymentEditorUbuntuViewController::rowKeys() const {
    // Without a deployment there are no rows.
    std::vector<std::string> keys;
    const std::vector<std::string>& records = DeploymentRecords::recordKeys();
    // What the application records in the settings is no server.
    if (deploymentItem() != nullptr)
        for (const auto& entry : info_)
            if (std::find(records.begin(), records.end(), entry.first) == records.end())
                keys.push_back(entry.first);
    // Sorting keeps row numbers the same between the model and the actions that index rowKeys:
    // keys "b.example", "a.example" and a record key give rows a.example, b.example.
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string DeploymentEditorUbuntuViewController::instanceState(const std::string& address) const {
    auto found = instanceStates_.find(address);
    // An address with no status yet answers "".
    return found == instanceStates_.end() ? std::string() : found->second;
}

void DeploymentEditorUbuntuViewController::markDirty() {
    // A pane with no editor marks nothing.
    if (DeploymentEditorViewController* editor = editorViewController())
        editor->setIsDirty(true);
}

void DeploymentEditorUbuntuViewController::writeInfo(const JSONObject& info) {
    // Without a deployment the new settings are ignored and nothing is marked.
    if (deploymentItem() != nullptr) {
        info_ = info;
        markDirty();
    }
}

void DeploymentEditorUbuntuViewController::updateFromItem() {
    DeploymentItem* deployment = deploymentItem();
    DeploymentEditorViewController* editor = editorViewController();
    // Unsaved edits stay while the editor is dirty (the window showing again);
    // a save, a revert or another deployment reads the stored settings.
    if (deployment == nullptr || (editor != nullptr && editor->isDirty() && deployment == loadedItem_))
        return;
    // The item is remembered so that a later call can tell a refresh of the same deployment from a
    // new one.
    loadedItem_ = deployment;
    info_ = deployment->deploymentInfo();
    model_->reload();
    // The stored settings again (a save, a revert): no server edit is pending.
    clearFields();
}

bool DeploymentEditorUbuntuViewController::saveChanges() {
    DeploymentItem* deployment = deploymentItem();
    if (deployment == nullptr)
        return false;
    // A server still pending in the fields is validated and taken in first; a refusal shows its
    // alert and refuses the whole save.
    if (serverEdited_ && !actionSaveInstance())
        return false;
    // The whole copy replaces the deployment's settings, records included, since info_ was read
    // from them.
    deployment->setDeploymentInfo(info_);
    return true;
}

void DeploymentEditorUbuntuViewController::serverFieldsEdited() {
    // Typing in a field makes a pending edit and marks the editor unsaved.
    serverEdited_ = true;
    markDirty();
}

void DeploymentEditorUbuntuViewController::clearFields() {
    textIP_->clear();
    textUserName_->clear();
    textPort_->clear();
    sshKey_.clear();
    serverEdited_ = false;
}

// Answers false after showing the refusal, for example "70000" as the port. On success it writes
// the server, redraws the table and empties the fields.
bool DeploymentEditorUbuntuViewController::actionSaveInstance() {
    const std::string address = textIP_->text().toStdString();
    const std::string user = textUserName_->text().toStdString();
    const std::string port = textPort_->text().toStdString();
    if (const QString why = refusal(address, user, port); !why.isEmpty()) {
        Alert::runModalWithMessage(why);
        return false;
    }
    if (deploymentItem() != nullptr) {
        // set replaces any entry under the same address with a new object that has no "selected",
        // so saving an existing server removes its tick.
        JSONObject info = info_;
        // ssh gets the key path as one argument: a "~" in it would not be
        // expanded.
        info.set(address, JSONValue(JSONObject{{"usr", JSONValue(user)},
                                               {"port", JSONValue(port)},
                                               {"key", JSONValue(sshKey_.storedPath())}}));
        writeInfo(info);
    }
    model_->reload();
    markDirty();
    clearFields();
    return true;
}

void DeploymentEditorUbuntuViewController::actionRemoveInstance() {
    const QModelIndexList rows = tableInstances_->selectionModel()->selectedRows();
    DeploymentItem* deployment = deploymentItem();
    const std::vector<std::string> keys = rowKeys();
    if (deployment == nullptr)
        return;
    // Nothing is selected, or the selected row is past the current keys: the user is told instead.
    if (rows.isEmpty() || rows.front().row() >= static_cast<int>(keys.size())) {
        Alert::runModalWithMessage(tr("Choose the server to remove in the table first."));
        return;
    }
    JSONObject info = info_;
    // The row number picks the address from the same sorted keys the table shows.
    info.erase(keys[static_cast<size_t>(rows.front().row())]);
    writeInfo(info);
    model_->reload();
    clearFields();
}

void DeploymentEditorUbuntuViewController::instanceSelected() {
    const QModelIndexList rows = tableInstances_->selectionModel()->selectedRows();
    DeploymentItem* deployment = deploymentItem();
    const std::vector<std::string> keys = rowKeys();
    if (rows.isEmpty() || deployment == nullptr || rows.front().row() >= static_cast<int>(keys.size()))
        return;
    const std::string& address = keys[static_cast<size_t>(rows.front().row())];
    // The fields are filled from the pane's copy, so unsaved edits show.
    const JSONValue* value = info_.find(address);
    const JSONObject* server = value ? value->asObject() : nullptr;
    if (server == nullptr)
        return;
    auto text = [server](const char* key) {
        const auto* found = server->findString(key);
        return found ? qText(*found) : QString();
    };
    textIP_->setText(qText(address));
    textUserName_->setText(text("usr"));
    textPort_->setText(text("port"));
    sshKey_.setPath(text("key").toStdString());
    serverEdited_ = false;  // the fields show the stored server
}

void DeploymentEditorUbuntuViewController::chooseFile() {
    // Only the field: the key reaches a server's entry when the server is saved.
    if (const std::optional<std::string> path = OpenPanel::chooseOneFile(true)) {
        // The file chosen, exactly: its name may end in a blank.
        sshKey_.setPath(*path);
        serverFieldsEdited();
    }
}

void DeploymentEditorUbuntuViewController::passwordHelp() {
    // The scene is made anew on each click; any popover already open is closed first, so only one
    // shows at a time.
    QWidget* tips = Storyboard::instantiateScene("DeploymentEditorUbuntu", "password.tips", this);
    if (tips == nullptr)
        return;
    if (tips_)
        tips_->close();
    tips_ = HelpPopover::show(btnHelp_, tips);
}

void DeploymentEditorUbuntuViewController::installRuntimeLibs() {
    DeploymentItem* deployment = deploymentItem();
    if (deployment == nullptr)
        return;
    // The version is read here, on the main thread, before any queue starts.
    const std::string version =
        popUpSwiftVersions_->currentIndex() < 0 ? std::string() : popUpSwiftVersions_->currentText().toStdString();
    // An empty result from selectedServers on the pane's copy stops here with the message, before
    // the installer starts.
    if (selectedServers(info_).empty()) {
        Alert::runModalWithMessage(tr("Tick the servers to install on first, in the table's \"Selected\" column."));
        return;
    }
    // The installer gets the pane's copy, so servers and ticks that are not yet saved are used
    // too.
    installer_->installRuntimeLibs(info_, version);
}

void DeploymentEditorUbuntuViewController::setInstanceState(const std::string& address, const std::string& status,
                                                            SwiftRuntimeInstaller::JobChange change) {
    // Each report overwrites the address's status.
    instanceStates_[address] = status;
    if (change == SwiftRuntimeInstaller::JobChange::begin) {
        startProgress();
        // jobCounter_ counts begins minus ends: two begins and one end leave 1, so the pane stays
        // busy.
        ++jobCounter_;
    } else if (change == SwiftRuntimeInstaller::JobChange::end) {
        endProgress();
        --jobCounter_;
    }
    const bool busy = jobCounter_ > 0;
    logo_->setHidden(busy);
    btnDel_->setHidden(busy);
    btnSafe_->setHidden(busy);
    // The detail text goes only once no job is running.
    if (jobCounter_ < 1)
        textDetail_->clear();
    model_->reload();
}

void DeploymentEditorUbuntuViewController::reportDetail(const std::string& address, const std::string& text) {
    // The address goes on its own line above the detail.
    textDetail_->setText(qText(address + ": \n" + text));
}

// Registers both panes under their storyboard names, along with the help scene that passwordHelp
// instantiates.
void registerGoogleAndUbuntuPanes() {
    registerDeploymentPane("DeploymentEditorAppEngine",
                           [](QWidget* parent) { return new DeploymentEditorAppEngineViewController(parent); });
    registerDeploymentPane("DeploymentEditorUbuntu",
                           [](QWidget* parent) { return new DeploymentEditorUbuntuViewController(parent); });
    Storyboard::registerScene("DeploymentEditorUbuntu", "password.tips", [](QWidget* parent) -> QWidget* {
        auto* tips = new QLabel(QString::fromUtf8(passwordTipsText), parent);
        tips->setObjectName(QStringLiteral("passwordTips"));
        tips->setWordWrap(true);
        tips->setTextFormat(Qt::RichText);
        tips->setMargin(12);
        // The fixed width makes the rich text wrap inside the popover instead of stretching it.
        tips->setFixedWidth(420);
        return tips;
    });
}

} // namespace Tarvelo
