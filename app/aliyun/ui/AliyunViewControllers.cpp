/*
 * Builds the Aliyun pane of the deployment editor and its four dialogs (access keys, key pairs,
 * new instance, security groups) as Qt widgets in code. Each view owns a controller object created
 * with the view itself. Buttons and combos forward to that controller, and the view's fill,
 * reload, set, confirm and message methods are the view's side of that pairing. The pane opens
 * dialogs through `performSegue`, which instantiates scenes registered by
 * `registerAliyunStoryboards` and gives each dialog the page as its delegate to start loading.
 * Destructors detach their controller. The pane keeps the settings text it loaded, plus a changed
 * flag, to decide when `updateFromItem` must reload.
 */
#include "aliyun/ui/AliyunViewControllers.h"
#include "deploy/DeploymentRecords.h"

#include "store/DeploymentType.h"
#include "store/Entities.h"
#include "store/ManagedObjectContext.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "widgets/BusySpinner.h"
#include "widgets/Extensions.h"
#include "widgets/Storyboard.h"
#include "widgets/DesktopOpen.h"

#include "TarveloLib/JSONWriter.h"

#include <QColor>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <initializer_list>

namespace Tarvelo {

using namespace Aliyun;

namespace {

// The storyboard name under which the pane and all four dialog scenes are registered, and from
// which `performSegue` instantiates them.
constexpr const char* kStoryboard = "DeploymentEditorAliyun";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string s(const QString& text) {
    return text.toStdString();
}

// Refills a combo with the given titles and selects one of them by text.
void fillCombo(QComboBox* box, const std::vector<std::string>& titles, const std::optional<std::string>& selected) {
    // Blocks the box's signals while it is cleared and refilled, so the refill does not reach
    // index-change listeners.
    const QSignalBlocker blocker(box);
    box->clear();
    for (const std::string& title : titles)
        box->addItem(q(title));
    // With no `selected`, or with one that is not among the titles, `findText` gives -1 and the
    // box shows no choice. For example, titles {"a","b"} with selected "c" leave nothing selected.
    box->setCurrentIndex(selected ? box->findText(q(*selected)) : -1);
}

// Returns nullopt when no item is current, so callers can tell "nothing chosen" apart from an
// empty title.
std::optional<std::string> comboTitle(const QComboBox* box) {
    if (box->currentIndex() < 0)
        return std::nullopt;
    return s(box->currentText());
}

// Makes a read-only table that selects one whole row at a time and has no row numbers. The given
// titles set the column count; `fillTable` supplies the rows.
QTableWidget* makeTable(QWidget* parent, const QStringList& titles) {
    auto* table = new QTableWidget(0, static_cast<int>(titles.size()), parent);
    table->setHorizontalHeaderLabels(titles);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    return table;
}

// Refills a table from a cell function, keeping the selected row.
void fillTable(QTableWidget* table, int rows, const std::vector<std::string>& columnIds,
               const std::function<std::string(int, const std::string&)>& cell) {
    // The current row is read before the row count changes and is reselected only if it still
    // exists. For example, row 3 selected and a refill to 2 rows leaves no selection.
    const int selected = table->currentRow();
    table->setRowCount(rows);
    for (int row = 0; row < rows; ++row)
        for (size_t column = 0; column < columnIds.size(); ++column)
            table->setItem(row, static_cast<int>(column), new QTableWidgetItem(q(cell(row, columnIds[column]))));
    if (selected >= 0 && selected < rows)
        table->selectRow(selected);
}

// Uses the first selection range's top row. Under single-row selection that is the one selected
// row; nullopt when nothing is selected.
std::optional<int> selectedRow(const QTableWidget* table) {
    const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
    if (ranges.isEmpty())
        return std::nullopt;
    return ranges.first().topRow();
}

// A dialog's button. None is pressed by Return on its own: a dialog names its
// default (never a destructive one), and a field's Return runs the action
// its values are for (returnsTo).
QPushButton* button(QBoxLayout* layout, QWidget* owner, const QString& title, std::function<void()> action) {
    auto* made = new QPushButton(title, owner);
    // Without auto-default, a focused push button would take Return in a dialog.
    made->setAutoDefault(false);
    // Using `owner` as the connection context ties the connection's lifetime to the dialog or
    // pane; the action is moved into the slot.
    QObject::connect(made, &QPushButton::clicked, owner, [action = std::move(action)] { action(); });
    layout->addWidget(made);
    return made;
}

// Return in any of the fields presses the button (and nothing else).
void returnsTo(std::initializer_list<QLineEdit*> fields, QPushButton* target) {
    for (QLineEdit* field : fields)
        QObject::connect(field, &QLineEdit::returnPressed, target, &QPushButton::click);
}

// A new key pair's private key could not be written to ~/.ssh: says why and
// offers "Save As…"; the chosen path, none when declined.
std::optional<std::string> offerPrivateKeySaveAs(const std::string& problem) {
    const int answer = Alert::runModalWithQuestion(
        q(problem), QObject::tr("The private key exists only in memory now. Save it elsewhere?"),
        {QObject::tr("Save As…"), QObject::tr("Cancel")});
    // Only the first button ("Save As…") goes on to the save panel; Cancel or any other answer
    // gives none.
    if (answer != kFirstButtonAnswer)
        return std::nullopt;
    // The panel starts in the home directory; declining it also gives none.
    const std::optional<TarveloLib::File> file = SavePanel::chooseSaveFile(std::string("~"), true);
    if (!file)
        return std::nullopt;
    return file->path();
}

// Says what became of a key pair whose answer came after the Key Pairs
// dialog had gone: alerts of the application's own.
class KeyPairsAfterClose : public AliyunKeyPairManager::AfterClose {
public:
    void tell(const std::string& message) override { Alert::runModalWithMessage(q(message)); }
    std::optional<std::string> offerSaveAs(const std::string& problem) override {
        return offerPrivateKeySaveAs(problem);
    }
};

} // namespace

// ---- the instance table ----------------------------------------------------------------

void AliyunInstanceTableModel::reload() {
    // An empty reset makes attached views query rows and cells anew from the page. The table holds
    // no data of its own, and the reset clears the view's selection.
    beginResetModel();
    endResetModel();
}

int AliyunInstanceTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: child indexes, and a model with no page set, have no rows.
    return parent.isValid() || !page_ ? 0 : page_->numberOfRows();
}

int AliyunInstanceTableModel::columnCount(const QModelIndex& parent) const {
    // The column count follows the page's column id list, which `data`, `setData` and `flags`
    // index by column number.
    return parent.isValid() ? 0 : static_cast<int>(AliyunEditorPage::columnIds().size());
}

QVariant AliyunInstanceTableModel::data(const QModelIndex& index, int role) const {
    if (!page_ || !index.isValid())
        return {};
    const std::string& column = AliyunEditorPage::columnIds()[static_cast<size_t>(index.column())];
    // A target the last listing lacks stands out and says why.
    // (The view asks only for rows below rowCount.)
    if (index.row() >= page_->numberOfListedRows()) {
        if (role == Qt::ForegroundRole)
            return QColor(Qt::darkRed);
        if (role == Qt::ToolTipRole)
            return tr("This target's instance was not in the last listing of the region (released, or in another "
                      "region). Untick it to remove it from the deployment.");
    }
    if (column == "instance.selected")
        return role == Qt::CheckStateRole ? QVariant(page_->isTargetRow(index.row()) ? Qt::Checked : Qt::Unchecked)
                                          : QVariant();
    // Every other column shows the page's text for that column id, and only for the display role.
    if (role == Qt::DisplayRole)
        return q(page_->cellText(index.row(), column));
    return {};
}

bool AliyunInstanceTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only check-state edits in the target column are taken; any other edit returns false and
    // changes nothing.
    if (!page_ || !index.isValid() || role != Qt::CheckStateRole ||
        AliyunEditorPage::columnIds()[static_cast<size_t>(index.column())] != "instance.selected")
        return false;
    // Read before `setTarget`, because unticking an unlisted target removes its row and the index
    // would then name another row.
    const bool unlisted = page_->isUnlistedRow(index.row());
    page_->setTarget(index.row(), value.toInt() == Qt::Checked);
    // A removed row changes the row count, which `dataChanged` cannot express, so the whole model
    // resets.
    if (unlisted)
        reload();  // an unticked unlisted target leaves the table
    else
        emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags AliyunInstanceTableModel::flags(const QModelIndex& index) const {
    // The base flags keep cells selectable and enabled; only the target column adds a check box.
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && AliyunEditorPage::columnIds()[static_cast<size_t>(index.column())] == "instance.selected")
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant AliyunInstanceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Seven fixed titles in column order. Sections outside them, and vertical or non-display
    // requests, get the base class's answer.
    static const QStringList titles{"Target", "Instance", "Name", "Public IP", "Type", "Status", "Key Pair"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < titles.size())
        return titles[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

// ---- the page ---------------------------------------------------------------------------

DeploymentEditorAliyunViewController::DeploymentEditorAliyunViewController(QWidget* parent)
    : DeploymentEditorChildController(parent) {
    // The page is created first, because the model, the combo handlers and every button forward to
    // it.
    page_ = AliyunEditorPage::make(this);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    auto* keys = new QHBoxLayout;
    popupAccessKeys_ = new QComboBox(this);
    popupAccessKeys_->setObjectName("popupAccessKeys");
    // The access key combo widens to its longest key id.
    popupAccessKeys_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    keys->addWidget(popupAccessKeys_, 1);
    addButton(keys, tr("Access Keys…"), [this] { performSegue("access.key.manager"); });
    form->addRow(tr("Access key:"), keys);

    auto* regions = new QHBoxLayout;
    popupRegions_ = new QComboBox(this);
    popupRegions_->setObjectName("popupRegions");
    regions->addWidget(popupRegions_, 1);
    addButton(regions, tr("Security Groups…"), [this] { performSegue("security.groups"); });
    form->addRow(tr("Region:"), regions);

    auto* pairs = new QHBoxLayout;
    popupKeyPairs_ = new QComboBox(this);
    popupKeyPairs_->setObjectName("popupKeyPairs");
    pairs->addWidget(popupKeyPairs_, 1);
    addButton(pairs, tr("Key Pairs…"), [this] { performSegue("key.pair.manager"); });
    form->addRow(tr("Key pair:"), pairs);

    // `activated` fires only on a user's choice, never on `fillCombo` refills. Access key and key
    // pair pass nullopt as well, while a region change is passed on only when a region is chosen.
    connect(popupAccessKeys_, &QComboBox::activated, this, [this] { page_->selectCredential(comboTitle(popupAccessKeys_)); });
    connect(popupKeyPairs_, &QComboBox::activated, this, [this] { page_->selectKeyPair(comboTitle(popupKeyPairs_)); });
    connect(popupRegions_, &QComboBox::activated, this, [this] {
        if (std::optional<std::string> region = comboTitle(popupRegions_))
            page_->updateByRegionWithRegionId(*region);
    });

    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(tr("Instances (tick the deployment's targets):"), this), 1);
    progressIndicator_ = new BusySpinner(this);
    // Hidden until the page calls `setBusy(true)`.
    progressIndicator_->hideAndStop();
    header->addWidget(progressIndicator_);
    layout->addLayout(header);

    model_ = new AliyunInstanceTableModel(this);
    // The model reads rows, cells and targets straight from the page; `reloadInstances` tells it
    // to re-query.
    model_->setPage(page_);
    instanceTableView_ = new QTableView(this);
    instanceTableView_->setObjectName("instanceTableView");
    instanceTableView_->setModel(model_);
    instanceTableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    instanceTableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    instanceTableView_->horizontalHeader()->setStretchLastSection(true);
    instanceTableView_->verticalHeader()->hide();
    layout->addWidget(instanceTableView_, 1);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);

    auto* actions = new QHBoxLayout;
    addButton(actions, tr("Refresh"), [this] { page_->refreshInstances(); });
    addButton(actions, tr("New Instance…"), [this] { performSegue("instance.create"); });
    addButton(actions, tr("Attach Key Pair"), [this] { page_->instanceAttachKeyPair(); });
    addButton(actions, tr("Allocate IP"), [this] { page_->instanceControlAllocateIP(); });
    addButton(actions, tr("Start"), [this] { page_->instanceControlStart(); });
    addButton(actions, tr("Stop"), [this] { page_->instanceControlStop(); });
    addButton(actions, tr("Release"), [this] { page_->instanceControlRelease(); });
    actions->addStretch(1);
    layout->addLayout(actions);

    auto* links = new QHBoxLayout;
    addButton(links, tr("ECS Console"), [this] { page_->openECSDashboard(); });
    addButton(links, tr("Product Page"), [this] { page_->openProductInfo(); });
    links->addStretch(1);
    layout->addLayout(links);

    // Regions start as the profile's list with none selected; the page picks one through
    // `fillRegions` when it loads.
    fillRegions(AliProfile::regionIds(), std::nullopt);
}

DeploymentEditorAliyunViewController::~DeploymentEditorAliyunViewController() {
    // The dialogs receive the page as a shared delegate, so it may live past this view; it is
    // detached from the view as the view goes.
    page_->detach();
}

QPushButton* DeploymentEditorAliyunViewController::addButton(QLayout* layout, const QString& title,
                                                             std::function<void()> action) {
    // Every caller passes a box layout, which the cast relies on.
    return Tarvelo::button(static_cast<QBoxLayout*>(layout), this, title, std::move(action));
}

// Finds a child button by its shown, translated title; the first match wins, and nullptr is
// returned when none matches.
QPushButton* DeploymentEditorAliyunViewController::button(const QString& title) const {
    for (QPushButton* each : findChildren<QPushButton*>())
        if (each->text() == title)
            return each;
    return nullptr;
}

namespace {

// The settings the page edits, as text: what a run of the deployment records
// beside them (DeploymentRecords) is no change of the page's settings.
std::string pageSettingsText(const DeploymentItem& item) {
    // Records a deployment run writes are stripped before serializing, so a run does not change
    // the text that `updateFromItem` compares.
    return TarveloLib::jsonText(DeploymentRecords::withoutRecords(item.deploymentInfo()));
}

} // namespace

void DeploymentEditorAliyunViewController::updateFromItem() {
    DeploymentItem* item = deploymentItem();
    if (!item)
        return;
    const std::string text = pageSettingsText(*item);
    // With no editor, the page counts as clean.
    const bool editorDirty = editorViewController() && editorViewController()->isDirty();
    // A refresh of the same settings (a save, a reappearance) keeps the page
    // as it is, and so does one of an unsaved page whose settings another
    // writer changed meanwhile (a deployment run keeps its records there):
    // the save writes the page's keys over them. Other settings, or a revert
    // of the page's changes, reload.
    if (page_->loaded() && item == loadedItem_ && (editorDirty || (text == loadedText_ && !changedSinceSave_)))
        return;
    // The item and its settings text are recorded before loading, so the next refresh compares
    // against what the page now shows.
    loadedItem_ = item;
    loadedText_ = text;
    changedSinceSave_ = false;
    page_->load(item->deploymentInfo());
}

// Never refuses a save. With no item, or a page that has loaded nothing, there is nothing to
// write.
bool DeploymentEditorAliyunViewController::saveChanges() {
    DeploymentItem* item = deploymentItem();
    if (!item || !page_->loaded())
        return true;
    // The page writes its keys into the item's current info, so keys the page does not edit, such
    // as run records, stay.
    item->setDeploymentInfo(page_->save(item->deploymentInfo()));
    // The saved text becomes the baseline, so the refresh that follows a save keeps the page as it
    // is.
    loadedText_ = pageSettingsText(*item);
    changedSinceSave_ = false;
    return true;
}

QDialog* DeploymentEditorAliyunViewController::performSegue(const std::string& identifier) {
    // Every dialog but the access keys needs an access key and a region: say
    // so here instead of opening one that can only close again.
    if (identifier != "access.key.manager") {
        if (const std::string missing = page_->missingChoice(); !missing.empty()) {
            showMessage(missing);
            return nullptr;
        }
    }
    QWidget* made = Storyboard::instantiateScene(kStoryboard, identifier, this);
    auto* dialog = qobject_cast<AliyunDialog*>(made);
    // A scene that is not an Aliyun dialog is deleted and nothing opens.
    if (!dialog) {
        delete made;
        return nullptr;
    }
    // The dialog frees itself when closed and blocks only this pane's window while open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Each dialog's `setDelegate` starts its load. A load that finds nothing usable may call
    // `dismiss`, which sets the property read just below.
    dialog->setDelegate(page_);
    // A dialog that closed itself while loading (nothing usable) is not shown.
    if (!dialog->property("dismissed").toBool())
        dialog->open();
    // Returns the dialog even when it was dismissed; nullptr only when a choice is missing or the
    // scene is not an Aliyun dialog.
    return dialog;
}

void DeploymentEditorAliyunViewController::fillAccessKeys(const std::vector<std::string>& titles,
                                                          const std::optional<std::string>& selected) {
    fillCombo(popupAccessKeys_, titles, selected);
}

void DeploymentEditorAliyunViewController::fillRegions(const std::vector<std::string>& titles,
                                                       const std::optional<std::string>& selected) {
    // Same rule as the other combos: a `selected` that is not listed leaves no region chosen.
    fillCombo(popupRegions_, titles, selected);
}

void DeploymentEditorAliyunViewController::fillKeyPairs(const std::vector<std::string>& titles,
                                                        const std::optional<std::string>& selected) {
    fillCombo(popupKeyPairs_, titles, selected);
}

std::optional<std::string> DeploymentEditorAliyunViewController::selectedAccessKey() const {
    return comboTitle(popupAccessKeys_);
}

std::optional<std::string> DeploymentEditorAliyunViewController::selectedKeyPair() const {
    return comboTitle(popupKeyPairs_);
}

std::optional<int> DeploymentEditorAliyunViewController::selectedInstanceRow() const {
    // Asks the view's selection model; under single-row selection the first selected row is the
    // only one. Nullopt when none is selected.
    const QModelIndexList rows = instanceTableView_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first().row();
}

void DeploymentEditorAliyunViewController::reloadInstances() {
    model_->reload();
}

void DeploymentEditorAliyunViewController::setBusy(bool busy) {
    // The spinner in the header row shows while the page has a call out.
    if (busy)
        progressIndicator_->showAndAnimate();
    else
        progressIndicator_->hideAndStop();
}

void DeploymentEditorAliyunViewController::setStatus(const std::string& text) {
    status_->setText(q(text));
}

void DeploymentEditorAliyunViewController::showMessage(const std::string& message) {
    Alert::runModalWithMessage(q(message));
}

bool DeploymentEditorAliyunViewController::confirm(const std::string& question, const std::string& text) {
    return Alert::runModalOPTIONSWithQuestion(q(question), q(text), true, true);
}

bool DeploymentEditorAliyunViewController::confirmDestructive(const std::string& question, const std::string& text) {
    // Asks with the destructive consequence, for actions such as releasing an instance.
    return Alert::runModalOKCancelWithQuestion(q(question), q(text), Consequence::destructive);
}

void DeploymentEditorAliyunViewController::markDirty() {
    // Lets `updateFromItem` tell a revert of the page's changes from an unchanged refresh, because
    // a reverted item can show the same text as the one loaded.
    changedSinceSave_ = true;
    if (DeploymentEditorViewController* editor = editorViewController())
        editor->setIsDirty(true);
}

// False when the pane has no editor.
bool DeploymentEditorAliyunViewController::hasUnsavedChanges() const {
    const DeploymentEditorViewController* editor = editorViewController();
    return editor != nullptr && editor->isDirty();
}

void DeploymentEditorAliyunViewController::storeNow(const TarveloLib::JSONObject& values, const std::string& what) {
    DeploymentItem* item = deploymentItem();
    // Stores only into the item the page loaded, so a value never lands on another deployment that
    // was selected meanwhile.
    if (item == nullptr || item != loadedItem_)
        return;
    // The page shows what is stored now: showing it again reloads nothing.
    if (storeSettingsNow(values, what))
        loadedText_ = pageSettingsText(*item);
}

void DeploymentEditorAliyunViewController::openURL(const std::string& address) {
    // The second argument is the message shown if the address cannot be opened.
    DesktopOpen::open(address, tr("The page could not be opened"));
}

// ---- dialogs: the frame ---------------------------------------------------------------------

AliyunDialog::AliyunDialog(QWidget* parent) : TypedEntryDialog(parent), spinner_(new BusySpinner(this)) {
    // Hidden until `setBusy(true)`; each dialog places the spinner in its own button row.
    spinner_->hideAndStop();
}

void AliyunDialog::setBusy(bool busy) {
    // `busy_` is also read by subclasses, for example by `hasTypedEntry` and `actionNewRule`.
    busy_ = busy;
    if (busy)
        spinner_->showAndAnimate();
    else
        spinner_->hideAndStop();
}

void AliyunDialog::showMessage(const std::string& message) {
    Alert::runModalWithMessage(q(message));
}

bool AliyunDialog::confirm(const std::string& question, const std::string& text) {
    return Alert::runModalOPTIONSWithQuestion(q(question), q(text), true, true);
}

bool AliyunDialog::confirmDeletion(const std::string& question, const std::string& text) {
    return Alert::runModalOKCancelWithQuestion(q(question), q(text), Consequence::destructive);
}

void AliyunDialog::dismiss() {
    // `performSegue` reads this property to skip opening a dialog that dismissed itself while
    // loading.
    setProperty("dismissed", true);
    // Closing runs on the main queue's next turn, so a load step that
    // dismisses finishes first.
    QMetaObject::invokeMethod(this, [this] { closeWithoutAsking(QDialog::Rejected); }, Qt::QueuedConnection);
}

// ---- access keys -------------------------------------------------------------------------

AliyunAccessKeyManagerViewController::AliyunAccessKeyManagerViewController(QWidget* parent) : AliyunDialog(parent) {
    // The controller is created with this dialog; its delegate arrives later through
    // `setDelegate`.
    controller_ = AliyunAccessKeyManager::make(this);
    setWindowTitle(tr("Access Key Manager"));
    auto* layout = new QVBoxLayout(this);
    table_ = makeTable(this, {tr("Access Key ID"), tr("Secret")});
    layout->addWidget(table_, 1);
    // A click on any cell picks that row's key, which comes back through `setFields`.
    connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) { controller_->keySelected(row); });
    auto* form = new QFormLayout;
    textId_ = new QLineEdit(this);
    textSecret_ = new QLineEdit(this);
    textSecret_->setEchoMode(QLineEdit::Password);
    textSecret_->setPlaceholderText(tr("empty keeps the stored secret of a listed key"));
    form->addRow(tr("Access key ID:"), textId_);
    form->addRow(tr("Secret:"), textSecret_);
    layout->addLayout(form);
    for (QLineEdit* field : {textId_, textSecret_})
        connect(field, &QLineEdit::textEdited, this, [this] { typed_ = true; });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(spinner_);
    buttons->addStretch(1);
    Tarvelo::button(buttons, this, tr("Delete"), [this] { deleteKey(); });
    QPushButton* add = Tarvelo::button(buttons, this, tr("Add or Replace"), [this] { addNewKey(); });
    Tarvelo::button(buttons, this, tr("Done"), [this] { accept(); });
    // As the default button, "Add or Replace" takes Return pressed in either field.
    add->setDefault(true);
    layout->addLayout(buttons);
    resize(480, 360);
}

AliyunAccessKeyManagerViewController::~AliyunAccessKeyManagerViewController() {
    controller_->detach();
}

void AliyunAccessKeyManagerViewController::setDelegate(std::shared_ptr<AliyunConsumerDelegate> delegate) {
    controller_->delegate = std::move(delegate);
    // The table is filled only once the delegate is set.
    reload();
}

void AliyunAccessKeyManagerViewController::addNewKey() {
    controller_->addNewKey(s(textId_->text()), s(textSecret_->text()));
}

bool AliyunAccessKeyManagerViewController::hasTypedEntry() const {
    // Text left from a listed key is not an entry; only typing into a non-empty field is.
    return typed_ && (!textId_->text().isEmpty() || !textSecret_->text().isEmpty());
}

void AliyunAccessKeyManagerViewController::deleteKey() {
    // Passes nullopt when no row is selected, leaving the case to the controller.
    controller_->deleteKey(selectedRow(table_));
}

void AliyunAccessKeyManagerViewController::reload() {
    // Column ids "key" and "secret" are the ids the controller's `cellText` answers for, in title
    // order.
    fillTable(table_, controller_->numberOfRows(), {"key", "secret"},
              [this](int row, const std::string& column) { return controller_->cellText(row, column); });
}

void AliyunAccessKeyManagerViewController::setFields(const std::string& keyId) {
    textId_->setText(q(keyId));
    // The secret field is cleared, so an unchanged, empty secret keeps the stored one.
    textSecret_->clear();
    typed_ = false;  // a listed key chosen, or the typed one added
}

// ---- key pairs ----------------------------------------------------------------------------

AliyunKeyPairManagerViewController::AliyunKeyPairManagerViewController(QWidget* parent) : AliyunDialog(parent) {
    controller_ = AliyunKeyPairManager::make(this);
    // Results that come back after this dialog has closed go to `KeyPairsAfterClose`.
    controller_->setAfterClose(std::make_unique<KeyPairsAfterClose>());
    setWindowTitle(tr("Key Pairs"));
    auto* layout = new QVBoxLayout(this);
    listNote_ = new QLabel(this);
    listNote_->setWordWrap(true);
    listNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Shown only when `setListNote` gives a non-empty note.
    listNote_->hide();
    layout->addWidget(listNote_);
    table_ = makeTable(this, {tr("Name"), tr("Fingerprint")});
    layout->addWidget(table_, 1);
    auto* row = new QHBoxLayout;
    newKeyName_ = new QLineEdit(this);
    connect(newKeyName_, &QLineEdit::textEdited, this, [this] { typed_ = true; });
    row->addWidget(newKeyName_, 1);
    // This dialog has no default button, so Return in the name field presses only "Create".
    returnsTo({newKeyName_}, Tarvelo::button(row, this, tr("Create"), [this] { addNewKey(); }));
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(spinner_);
    buttons->addStretch(1);
    Tarvelo::button(buttons, this, tr("Delete"), [this] { deleteKey(); });
    Tarvelo::button(buttons, this, tr("Done"), [this] { accept(); });
    layout->addLayout(buttons);
    resize(480, 360);
}

AliyunKeyPairManagerViewController::~AliyunKeyPairManagerViewController() {
    controller_->detach();
}

void AliyunKeyPairManagerViewController::setDelegate(std::shared_ptr<AliyunConsumerDelegate> delegate) {
    controller_->delegate = std::move(delegate);
    // The key pair list is loaded once the delegate is set.
    controller_->viewDidLoad();
}

void AliyunKeyPairManagerViewController::addNewKey() {
    controller_->addNewKey(s(newKeyName_->text()));
}

bool AliyunKeyPairManagerViewController::hasTypedEntry() const {
    // While the name is out to be created it is not asked about; a creation
    // that worked clears it, one that failed leaves it typed. A name typed
    // while another call is out is.
    return typed_ && !newKeyName_->text().trimmed().isEmpty() &&
           !controller_->isBeingCreated(s(newKeyName_->text()));
}

void AliyunKeyPairManagerViewController::deleteKey() {
    controller_->deleteKey(selectedRow(table_));
}

void AliyunKeyPairManagerViewController::reload() {
    // Column ids are the key pair record's JSON keys, in title order.
    fillTable(table_, controller_->numberOfRows(), {"KeyPairName", "KeyPairFingerPrint"},
              [this](int row, const std::string& column) { return controller_->cellText(row, column); });
}

void AliyunKeyPairManagerViewController::setTitles(const std::string& title, const std::string& placeholder) {
    setWindowTitle(q(title));
    newKeyName_->setPlaceholderText(q(placeholder));
}

std::string AliyunKeyPairManagerViewController::typedName() const {
    return s(newKeyName_->text());
}

void AliyunKeyPairManagerViewController::clearName() {
    // Resets `typed_` too, so a cleared name is not asked about.
    newKeyName_->clear();
    typed_ = false;
}

void AliyunKeyPairManagerViewController::setListNote(const std::string& note) {
    listNote_->setText(q(note));
    // An empty note hides the label, so no blank line remains.
    listNote_->setVisible(!note.empty());
}

std::optional<std::string> AliyunKeyPairManagerViewController::offerSaveAs(const std::string& problem) {
    // The same prompt as after the dialog has closed, shown while it is still open.
    return offerPrivateKeySaveAs(problem);
}

// ---- new instance ---------------------------------------------------------------------------

AliyunNewInstanceViewController::AliyunNewInstanceViewController(QWidget* parent) : AliyunDialog(parent) {
    controller_ = AliyunNewInstance::make(this);
    setWindowTitle(tr("New Instance"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    textInstanceName_ = new QLineEdit(this);
    textInstanceDescription_ = new QLineEdit(this);
    popupInstanceTypes_ = new QComboBox(this);
    form->addRow(tr("Name:"), textInstanceName_);
    form->addRow(tr("Description:"), textInstanceDescription_);
    form->addRow(tr("Instance type:"), popupInstanceTypes_);
    for (QLineEdit* field : {textInstanceName_, textInstanceDescription_})
        connect(field, &QLineEdit::textEdited, this, [this] { typed_ = true; });
    // Builds one text field and slider row and assigns both new widgets to the member pointers
    // passed in. The pointer is copied into `target`, so the slot does not depend on the lambda's
    // reference parameter.
    auto bandwidthRow = [&](QLineEdit*& text, QSlider*& slider) {
        auto* row = new QHBoxLayout;
        text = new QLineEdit(this);
        slider = new QSlider(Qt::Horizontal, this);
        // Sliding writes 1–200 into the field, but typing does not move the slider. The field's
        // text is what creation reads.
        slider->setRange(1, 200);
        QLineEdit* target = text;
        connect(slider, &QSlider::valueChanged, this, [target](int value) { target->setText(QString::number(value)); });
        row->addWidget(text);
        row->addWidget(slider, 1);
        return row;
    };
    form->addRow(tr("Inbound bandwidth (Mbit/s):"), bandwidthRow(textBandwidthIn_, slideIn_));
    form->addRow(tr("Outbound bandwidth (Mbit/s):"), bandwidthRow(textBandwidthOut_, slideOut_));
    layout->addLayout(form);
    layout->addWidget(new QLabel(tr("VSwitch:"), this));
    tableVSwitches_ = makeTable(this, {tr("VSwitch"), tr("VPC"), tr("Zone"), tr("CIDR block")});
    layout->addWidget(tableVSwitches_, 1);
    textStatus_ = new QPlainTextEdit(this);
    textStatus_->setReadOnly(true);
    textStatus_->setMaximumHeight(64);
    layout->addWidget(textStatus_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(spinner_);
    buttons->addStretch(1);
    Tarvelo::button(buttons, this, tr("Cancel"), [this] { performCancel(); });
    buttonCreate_ = Tarvelo::button(buttons, this, tr("Create"), [this] { performCreation(); });
    // The default button: Return in any field tries the creation.
    buttonCreate_->setDefault(true);
    layout->addLayout(buttons);
    resize(560, 520);
}

AliyunNewInstanceViewController::~AliyunNewInstanceViewController() {
    controller_->detach();
}

void AliyunNewInstanceViewController::setDelegate(std::shared_ptr<AliyunConsumerDelegate> delegate) {
    controller_->delegate = std::move(delegate);
    // The controller starts its load of instance types, switches and defaults once the delegate is
    // set.
    controller_->viewDidLoad();
}

void AliyunNewInstanceViewController::performCreation() {
    AliyunNewInstance::Input input;
    input.name = s(textInstanceName_->text());
    input.description = s(textInstanceDescription_->text());
    // Raw values go to the controller, which checks them. No selected switch or instance type is
    // sent as nullopt, and bandwidths are sent as typed text.
    input.switchRow = selectedRow(tableVSwitches_);
    input.instanceType = comboTitle(popupInstanceTypes_);
    input.bandwidthIn = s(textBandwidthIn_->text());
    input.bandwidthOut = s(textBandwidthOut_->text());
    controller_->performCreation(input);
}

void AliyunNewInstanceViewController::performCancel() {
    controller_->performCancel();
}

bool AliyunNewInstanceViewController::hasTypedEntry() const {
    // Not asked about while a creation is out (`busy_`), nor for fields left empty or only spaces.
    return typed_ && !busy_ &&
           (!textInstanceName_->text().trimmed().isEmpty() || !textInstanceDescription_->text().trimmed().isEmpty());
}

void AliyunNewInstanceViewController::hideEvent(QHideEvent* event) {
    AliyunDialog::hideEvent(event);
    // The base hide runs first; any hide, including closing, tells the controller the view is
    // going.
    controller_->viewWillDisappear();
}

void AliyunNewInstanceViewController::reload() {
    // The row count comes from the controller's switch list; cells are looked up by the switch
    // record's JSON keys.
    const int rows = static_cast<int>(controller_->switches().size());
    fillTable(tableVSwitches_, rows, {"VSwitchId", "VpcId", "ZoneId", "CidrBlock"},
              [this](int row, const std::string& column) { return controller_->switchCell(row, column); });
}

void AliyunNewInstanceViewController::setInstanceTypes(const std::vector<std::string>& types) {
    // Selects the first type when there is one; an empty list leaves nothing chosen.
    fillCombo(popupInstanceTypes_, types, types.empty() ? std::nullopt : std::optional<std::string>(types.front()));
}

void AliyunNewInstanceViewController::setBandwidths(const std::string& in, const std::string& out) {
    // Only the text fields change; the sliders stay where they were.
    textBandwidthIn_->setText(q(in));
    textBandwidthOut_->setText(q(out));
}

void AliyunNewInstanceViewController::setStatus(const std::string& text) {
    textStatus_->setPlainText(q(text));
}

void AliyunNewInstanceViewController::setCreateEnabled(bool enabled) {
    buttonCreate_->setEnabled(enabled);
}

// ---- security groups ----------------------------------------------------------------------------

AliyunSecurityGroupsViewController::AliyunSecurityGroupsViewController(QWidget* parent) : AliyunDialog(parent) {
    controller_ = AliyunSecurityGroups::make(this);
    setWindowTitle(tr("Security Groups"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    popupSecurityGroups_ = new QComboBox(this);
    top->addWidget(new QLabel(tr("Security group:"), this));
    top->addWidget(popupSecurityGroups_, 1);
    // Refresh reloads both the group list and the rules of the selected group.
    Tarvelo::button(top, this, tr("Refresh"), [this] { controller_->refreshGroupsAndRules(); });
    Tarvelo::button(top, this, tr("Delete Group"), [this] { controller_->actionDeleteGroup(); });
    layout->addLayout(top);
    // A user's group choice makes the controller load that group's rules.
    connect(popupSecurityGroups_, &QComboBox::activated, this, [this] { controller_->selectSecurityGroup(); });

    auto* create = new QHBoxLayout;
    textNewGroupName_ = new QLineEdit(this);
    textNewGroupName_->setPlaceholderText(tr("new group name"));
    textNewGroupDescription_ = new QLineEdit(this);
    textNewGroupDescription_->setPlaceholderText(tr("description"));
    create->addWidget(textNewGroupName_);
    create->addWidget(textNewGroupDescription_, 1);
    // Return in either new-group field presses "Create Group".
    returnsTo({textNewGroupName_, textNewGroupDescription_},
              Tarvelo::button(create, this, tr("Create Group"), [this] { actionNewGroup(); }));
    for (QLineEdit* field : {textNewGroupName_, textNewGroupDescription_})
        connect(field, &QLineEdit::textEdited, this, [this] { groupTyped_ = true; });
    layout->addLayout(create);

    tableRules_ = makeTable(this, {tr("Protocol"), tr("Ports"), tr("Address Block"), tr("Direction"), tr("Policy"),
                                   tr("NIC"), tr("Priority"), tr("Description")});
    layout->addWidget(tableRules_, 1);

    auto* rule = new QHBoxLayout;
    // Adds each combo to the rule row in creation order, which is the order the controls appear.
    auto combo = [&](const QStringList& items) {
        auto* box = new QComboBox(this);
        box->addItems(items);
        rule->addWidget(box);
        return box;
    };
    popupProtocol_ = combo({"tcp", "udp", "icmp", "gre", "all"});
    popupDirection_ = combo({"Inbound", "Outbound"});
    popupPolicy_ = combo({"accept", "drop"});
    popupNIC_ = combo({"internet", "intranet"});
    textIP_ = new QLineEdit(this);
    // Placeholders only: an empty field sends empty text, not the shown sample.
    textIP_->setPlaceholderText("0.0.0.0/0");
    textPortRange_ = new QLineEdit(this);
    textPortRange_->setPlaceholderText("80/80");
    textPriority_ = new QLineEdit("1", this);
    textPriority_->setMaximumWidth(40);
    slidePriority_ = new QSlider(Qt::Horizontal, this);
    // The slider writes 1–100 into the priority field, which starts at "1"; typing does not move
    // the slider.
    slidePriority_->setRange(1, 100);
    connect(slidePriority_, &QSlider::valueChanged, this,
            [this](int value) { textPriority_->setText(QString::number(value)); });
    // Only the address and port fields mark a rule as typed; the priority field and the combos do
    // not.
    for (QLineEdit* field : {textIP_, textPortRange_})
        connect(field, &QLineEdit::textEdited, this, [this] { ruleTyped_ = true; });
    rule->addWidget(textIP_);
    rule->addWidget(textPortRange_);
    rule->addWidget(textPriority_);
    rule->addWidget(slidePriority_);
    layout->addLayout(rule);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(spinner_);
    buttons->addStretch(1);
    Tarvelo::button(buttons, this, tr("Delete Rule"), [this] { controller_->actionDeleteRule(); });
    // Return in the address, port or priority field presses "Add Rule".
    returnsTo({textIP_, textPortRange_, textPriority_},
              Tarvelo::button(buttons, this, tr("Add Rule"), [this] { actionNewRule(); }));
    Tarvelo::button(buttons, this, tr("Done"), [this] { accept(); });
    layout->addLayout(buttons);
    resize(760, 440);
}

AliyunSecurityGroupsViewController::~AliyunSecurityGroupsViewController() {
    controller_->detach();
}

void AliyunSecurityGroupsViewController::setDelegate(std::shared_ptr<AliyunConsumerDelegate> delegate) {
    controller_->delegate = std::move(delegate);
    // Loads the group list once the delegate is set.
    controller_->viewDidLoad();
}

void AliyunSecurityGroupsViewController::actionNewRule() {
    AliyunSecurityGroups::NewRule rule;
    // Combo titles and raw texts go to the controller unchecked; validation is left to it.
    rule.protocol = comboTitle(popupProtocol_);
    rule.direction = comboTitle(popupDirection_);
    rule.policy = comboTitle(popupPolicy_);
    rule.nicType = comboTitle(popupNIC_);
    rule.cidrIp = s(textIP_->text());
    rule.portRange = s(textPortRange_->text());
    rule.priority = s(textPriority_->text());
    controller_->actionNewRule(rule);
    // The rule went out to be added (its fields stay, for the next rule).
    if (busy_)
        ruleTyped_ = false;
}

void AliyunSecurityGroupsViewController::actionNewGroup() {
    controller_->actionNewGroup(s(textNewGroupName_->text()), s(textNewGroupDescription_->text()));
}

bool AliyunSecurityGroupsViewController::groupTyped() const {
    // A group entry counts only if the user typed and a field is non-empty after trimming.
    return groupTyped_ &&
           (!textNewGroupName_->text().trimmed().isEmpty() || !textNewGroupDescription_->text().trimmed().isEmpty());
}

bool AliyunSecurityGroupsViewController::ruleTyped() const {
    return ruleTyped_ && (!textIP_->text().trimmed().isEmpty() || !textPortRange_->text().trimmed().isEmpty());
}

bool AliyunSecurityGroupsViewController::hasTypedEntry() const {
    return groupTyped() || ruleTyped();
}

QString AliyunSecurityGroupsViewController::typedEntryName() const {
    // When both a group and a rule are typed, the group is named, matching `addTypedEntry`.
    return groupTyped() ? tr("security group") : tr("rule");
}

void AliyunSecurityGroupsViewController::addTypedEntry() {
    // Only one entry is added: the group when one is typed, otherwise the rule.
    if (groupTyped())
        actionNewGroup();
    else
        actionNewRule();
}

void AliyunSecurityGroupsViewController::reload() {
    // Column ids are the rule record's JSON keys, in title order.
    fillTable(tableRules_, controller_->numberOfRows(),
              {"IpProtocol", "PortRange", "IP", "Direction", "Policy", "NicType", "Priority", "Description"},
              [this](int row, const std::string& column) { return controller_->cellText(row, column); });
}

void AliyunSecurityGroupsViewController::fillGroups(const std::vector<std::string>& names,
                                                    const std::optional<std::string>& selected) {
    fillCombo(popupSecurityGroups_, names, selected);
}

std::optional<std::string> AliyunSecurityGroupsViewController::selectedGroupName() const {
    return comboTitle(popupSecurityGroups_);
}

std::optional<int> AliyunSecurityGroupsViewController::selectedRuleRow() const {
    return selectedRow(tableRules_);
}

void AliyunSecurityGroupsViewController::clearNewGroupFields() {
    textNewGroupName_->clear();
    textNewGroupDescription_->clear();
    // Resets `groupTyped_`, so emptied fields are not asked about.
    groupTyped_ = false;
}

// ---- registration ------------------------------------------------------------------------------

void registerAliyunStoryboards() {
    // Registers the pane factory and the four dialog scenes under the identifiers that
    // `performSegue` passes. It must run before any of them is instantiated.
    registerDeploymentPane(kStoryboard, [](QWidget* parent) { return new DeploymentEditorAliyunViewController(parent); });
    Storyboard::registerScene(kStoryboard, "access.key.manager",
                              [](QWidget* parent) { return new AliyunAccessKeyManagerViewController(parent); });
    Storyboard::registerScene(kStoryboard, "key.pair.manager",
                              [](QWidget* parent) { return new AliyunKeyPairManagerViewController(parent); });
    Storyboard::registerScene(kStoryboard, "instance.create",
                              [](QWidget* parent) { return new AliyunNewInstanceViewController(parent); });
    Storyboard::registerScene(kStoryboard, "security.groups",
                              [](QWidget* parent) { return new AliyunSecurityGroupsViewController(parent); });
}

} // namespace Tarvelo
