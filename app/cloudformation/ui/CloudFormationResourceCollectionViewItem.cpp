/*
 * Supports the editor's resource tiles. A tile keeps its place and a guarded pointer to its host,
 * and opens configuration panes in a pop-over frame. Pane changes come back to the tile through
 * configViewChanged. presentPane builds a pane by nib name inside a controller and lets the caller
 * fill it. It then wires the change callback and the typing hooks, closes any open pop-over and
 * shows the new one. The extra-resource helpers read and replace the host's item at the tile's
 * index, and a static registry maps tile identifiers to factories.
 */
#include "cloudformation/ui/CloudFormationResourceCollectionViewItem.h"

#include "cloudformation/LogicalNames.h"
#include "widgets/HelpPopover.h"
#include "widgets/Storyboard.h"

#include <QAction>
#include <QVBoxLayout>

#include <map>

namespace Tarvelo {

// ---- Pop-over

ConfigPopover::ConfigPopover(QWidget* anchor, ConfigPopupController* controller)
    : QFrame(anchor, Qt::Popup), controller_(controller) {
    // On close the frame deletes itself, and with it the controller held in its layout; the tile's
    // QPointer to it then reads null.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // Adding the controller to this frame's layout makes the frame its parent, so the frame owns
    // it from here on.
    layout->addWidget(controller);
    // The pop-over holds the keyboard while it is open: the window's
    // commands (Save, Close, ...) keep their shortcuts in it.
    if (QWidget* window = anchor->window()) {
        // Actions of the window and of all its descendants are collected. The filter below keeps
        // only those with a shortcut and window context, and skips any already added so each is
        // added once.
        QList<QAction*> commands = window->actions();
        commands += window->findChildren<QAction*>();
        for (QAction* command : commands)
            if (!command->shortcut().isEmpty() && command->shortcutContext() == Qt::WindowShortcut &&
                !actions().contains(command))
                addAction(command);
    }
}

ConfigPopover* ConfigPopover::show(QWidget* anchor, ConfigPopupController* controller) {
    auto* popover = new ConfigPopover(anchor, controller);
    // Kept on the screen when the button is near its edge.
    showBeside(popover, anchor);
    return popover;
}

ConfigPopupController* makeConfigPopupController(const std::string& nibName) {
    auto* controller = new ConfigPopupController();
    controller->setObjectName(QString::fromStdString(nibName));
    auto* layout = new QVBoxLayout(controller);
    layout->setContentsMargins(0, 0, 0, 0);
    // When no pane is registered under the name, the controller stays empty and paneOf answers
    // nullptr for it.
    if (QWidget* pane = Storyboard::instantiateInitial(nibName, controller))
        layout->addWidget(pane);
    return controller;
}

ConfigView* paneOf(ConfigPopupController* controller) {
    // Only a direct child counts, which is the pane added by makeConfigPopupController;
    // ConfigViews nested deeper inside it are not found.
    return controller ? controller->findChild<ConfigView*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

int tagOf(const QObject* sender) {
    // A missing property converts to 0, so an untagged sender and a null sender both answer 0.
    return sender ? sender->property("tag").toInt() : 0;
}

void setTag(QObject* object, int tag) {
    object->setProperty("tag", tag);
}

// ---- Tile base

CloudFormationResourceCollectionViewItem::CloudFormationResourceCollectionViewItem(QWidget* parent)
    : BaseBoxCollectionViewItem(parent), statusIndicator_(new ProgressingStatusIndicator()) {
    statusIndicator_->setObjectName(QStringLiteral("statusIndicator"));
}

CloudFormationResourceCollectionViewItem::~CloudFormationResourceCollectionViewItem() {
    if (!popover_)
        return;
    // The pane's callback is cleared before deletion, so a change reported while the pop-over goes
    // away cannot reach a tile that is being destroyed.
    if (ConfigView* pane = paneOf(popover_->controller()))
        pane->configChangedCallback = nullptr;
    // The pop-over is deleted at once rather than through close(), which with WA_DeleteOnClose
    // would only schedule the deletion.
    delete popover_.data();
}

void CloudFormationResourceCollectionViewItem::set(TileIndexPath indexPath, CloudFormationTileHost* dataSource) {
    indexPath_ = indexPath;
    host_ = dataSource;
    // The host's QObject is watched through a QPointer, so dataSource() can tell when the host is
    // gone; the raw host_ pointer alone could dangle.
    hostGuard_ = dataSource ? dataSource->hostObject() : nullptr;
}

CloudFormationTileHost* CloudFormationResourceCollectionViewItem::dataSource() const {
    // host_ is answered only while the guarded object lives; a guard that was never set, or whose
    // object was destroyed, gives nullptr.
    return hostGuard_ ? host_ : nullptr;
}

QPushButton* CloudFormationResourceCollectionViewItem::button(int tag) const {
    // All descendants are searched, not only direct children, and the first match is answered; a
    // second button with the same tag is never returned.
    for (QPushButton* candidate : findChildren<QPushButton*>()) {
        if (tagOf(candidate) == tag)
            return candidate;
    }
    return nullptr;
}

QPushButton* CloudFormationResourceCollectionViewItem::makePaneButton(const QString& title, int tag) {
    auto* pushButton = new QPushButton(title);
    setTag(pushButton, tag);
    pushButton->setAutoDefault(false);
    // The tile is the connection's context, so the connection ends with the tile. The click hands
    // the button to the subclass's configPopup, which chooses the pane by the button's tag.
    connect(pushButton, &QPushButton::clicked, this, [this, pushButton] { configPopup(pushButton); });
    return pushButton;
}

ConfigView* CloudFormationResourceCollectionViewItem::presentPane(QAbstractButton* sender, const std::string& nibName,
                                                                  const std::function<bool(ConfigView*)>& fill) {
    // A button that is not in a window gives the pop-over nothing to anchor to.
    if (sender == nullptr || sender->window() == nullptr)
        return nullptr;
    ConfigPopupController* controller = makeConfigPopupController(nibName);
    ConfigView* pane = paneOf(controller);
    // A missing pane and a refusing fill both discard the controller, and the pane with it, so no
    // pop-over appears.
    if (pane == nullptr || !fill(pane)) {
        delete controller;
        return nullptr;
    }
    // The callback holds a QPointer, so a pane that outlives the tile reports into nothing instead
    // of into a freed tile.
    QPointer<CloudFormationResourceCollectionViewItem> tile(this);
    pane->configChangedCallback = [tile](ConfigView* changed) {
        if (tile)
            tile->configViewChanged(changed);
    };
    // Typing marks the editor unsaved at once, as in the window's own
    // fields, so Save is offered while a field of the pane has the cursor
    // (the save takes the typed value first). A value the pane has taken
    // (Return, the field left) is no longer pending: a save does not apply
    // it a second time.
    auto watchTyping = [tile, pane](QLineEdit* field) {
        // Both connections use the pane as their context, so they vanish together with the pane.
        connect(field, &QLineEdit::textEdited, pane, [tile] {
            if (CloudFormationTileHost* host = tile ? tile->dataSource() : nullptr)
                host->markDirty();
        });
        connect(field, &QLineEdit::editingFinished, pane, [field] { field->setModified(false); });
    };
    for (QLineEdit* field : pane->findChildren<QLineEdit*>())
        watchTyping(field);
    // Fields that the pane adds later get the same hooks through its fieldAdded signal.
    connect(pane, &ConfigView::fieldAdded, pane, watchTyping);
    // A tile has one pop-over at a time: an open one is closed, and so deletes itself, before the
    // new one is shown.
    if (popover_)
        popover_->close();
    popover_ = ConfigPopover::show(sender, controller);
    return pane;
}

void CloudFormationResourceCollectionViewItem::refill() {
    // set() is virtual, so this refills through the subclass. It does nothing before the first
    // set() or once the host is gone.
    if (indexPath_ && dataSource())
        set(*indexPath_, dataSource());
}

std::string CloudFormationResourceCollectionViewItem::region() const {
    CloudFormationTileHost* host = dataSource();
    return host ? host->region() : std::string();
}

const CloudFormationResourceItem* CloudFormationResourceCollectionViewItem::placedResource() const {
    CloudFormationTileHost* host = dataSource();
    // The index is checked at both ends, so a stale tile whose index has run past a shrunken
    // resource list answers nullptr instead of reading out of range.
    if (host == nullptr || !indexPath_ || indexPath_->item < 0 ||
        static_cast<size_t>(indexPath_->item) >= host->resources().size())
        return nullptr;
    return host->resources()[static_cast<size_t>(indexPath_->item)].get();
}

void CloudFormationResourceCollectionViewItem::storePlacedResource(const CloudFormationResourceItem& item) {
    CloudFormationTileHost* host = dataSource();
    if (host == nullptr || !indexPath_)
        return;
    // A value taken again (a pop-over's field losing the keyboard after a
    // save took its text) changes nothing and leaves the window saved.
    if (const CloudFormationResourceItem* placed = placedResource(); placed != nullptr && placed->data() == item.data())
        return;
    // The host receives a clone, so the caller keeps its own item.
    host->markDirty();
    host->replaceResource(static_cast<size_t>(indexPath_->item), item.clone());
}

bool CloudFormationResourceCollectionViewItem::takeTypedName(ConfigView* pane, QLineEdit* field,
                                                             CloudFormationResourceItem& item) const {
    CloudFormationTileHost* host = dataSource();
    if (host == nullptr || !indexPath_)
        return false;
    // Characters other than letters and digits are dropped before the name is checked, so "my-db
    // 1" is checked as "mydb1".
    const std::string name = alphanumericOnly(field->text().toStdString());
    const std::string problem = resourceNameProblem(name, resourceNames(host->resources(), indexPath_->item));
    // The problem is shown even when it is empty, which clears an earlier message once the name is
    // accepted.
    pane->showProblem(QString::fromStdString(problem));
    if (!problem.empty())
        return false;
    // The field is rewritten with the cleaned name, so it shows exactly what the item took.
    field->setText(QString::fromStdString(name));
    item.setName(name);
    return true;
}

void CloudFormationResourceCollectionViewItem::showResourceId(
    QLabel* label, const std::string& id,
    std::string (*consoleLink)(const std::string& region, const std::string& id)) const {
    // An empty id gets plain text, so no link from an earlier id stays on the label.
    if (id.empty()) {
        label->setTextFormat(Qt::PlainText);
        label->setText(tr("No ID"));
        return;
    }
    // The link uses the tile's current region, which is "" once the host is gone.
    setURL(label, QString::fromStdString(consoleLink(region(), id)), QString::fromStdString(id));
}

// ---- Factory

namespace CloudFormationTiles {

namespace {
// A function-local static, built on first use, so registering from anywhere before makeTile finds
// the map ready.
std::map<std::string, Factory>& factories() {
    static std::map<std::string, Factory> registry;
    return registry;
}
} // namespace

void registerTile(const std::string& identifier, Factory factory) {
    // operator[] replaces any factory registered earlier under the same identifier.
    factories()[identifier] = std::move(factory);
}

CloudFormationResourceCollectionViewItem* makeTile(const std::string& identifier, QWidget* parent) {
    auto found = factories().find(identifier);
    // An unknown identifier answers nullptr, and reloadSection then keeps the row as plain text
    // without a tile.
    return found == factories().end() ? nullptr : found->second(parent);
}

} // namespace CloudFormationTiles

} // namespace Tarvelo
