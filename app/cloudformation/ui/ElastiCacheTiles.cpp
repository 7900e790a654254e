/*
 * Builds the ElastiCache Redis tile and the panes it opens. The tile lays out name, id, type and
 * options labels beside a Redis image, with three pane buttons tagged 1 to 3. set() fills the
 * labels from the host entry at the tile's place. configPopup() maps a button's tag to a pane name
 * and fills that pane from a copy of the entry. A change a pane reports comes back through
 * configViewChanged(), which edits the copy, stores it with setRedisItem() and then calls
 * refill().
 */
#include "cloudformation/ui/ElastiCacheTiles.h"

#include "cloudformation/ui/PaneControls.h"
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

ConfigViewElastiCacheName::ConfigViewElastiCacheName(QWidget* parent)
    : ConfigView(parent), nodeNameText(new QLineEdit()) {
    nodeNameText->setObjectName(QStringLiteral("nodeNameText"));
    nodeNameText->setMinimumWidth(220);
    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Cluster name:"), nodeNameText);
    layout->addRow(problemLabel_);
    // editingFinished fires on Return or when the field loses focus, so a change is reported once
    // per finished edit rather than once per keystroke.
    connect(nodeNameText, &QLineEdit::editingFinished, this, [this] { nodeNameChanged(); });
}

ConfigViewElastiCacheType::ConfigViewElastiCacheType(QWidget* parent)
    : ConfigView(parent), nodeTypePopup(new QComboBox()) {
    nodeTypePopup->setObjectName(QStringLiteral("nodeTypePopup"));
    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Node type:"), nodeTypePopup);
    layout->addRow(problemLabel_);
    // activated is emitted only for a user's choice, so the clear() and addItem() calls that
    // configPopup makes while filling the popup report no change.
    connect(nodeTypePopup, &QComboBox::activated, this, [this] { nodeTypeChanged(); });
}

ConfigViewElastiCacheOptions::ConfigViewElastiCacheOptions(QWidget* parent) : ConfigView(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("A single-node Redis cluster in the stack's private subnets.")));
    layout->addWidget(problemLabel_);
}

// ---- Tile

CloudFormationElasticacheRedisResourceItem::CloudFormationElasticacheRedisResourceItem(QWidget* parent)
    : CloudFormationResourceCollectionViewItem(parent),
      resourceNameLabel(named(new QLabel(), "resourceNameLabel")),
      resourceIDLabel(named(new QLabel(), "resourceIDLabel")),
      resourceTypeLabel(named(new QLabel(), "resourceTypeLabel")),
      resourceOptionsLabel(named(new QLabel(), "resourceOptionsLabel")) {
    auto* root = new QWidget();
    auto* grid = new QGridLayout(root);
    auto* image = new QLabel();
    image->setPixmap(TarveloResources::pixmap(QStringLiteral("redis"), 48));
    QFont bold = resourceNameLabel->font();
    bold.setBold(true);
    resourceNameLabel->setFont(bold);
    // The image spans rows 0 to 2 of column 0, and each text row below the name spans columns 1
    // and 2.
    grid->addWidget(image, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(resourceNameLabel, 0, 1);
    grid->addWidget(statusIndicator_, 0, 2, Qt::AlignRight);
    grid->addWidget(resourceIDLabel, 1, 1, 1, 2);
    grid->addWidget(resourceTypeLabel, 2, 1, 1, 2);
    grid->addWidget(resourceOptionsLabel, 3, 1, 1, 2);
    auto* buttons = new QHBoxLayout();
    // These tags pick the pane in configPopup, which looks up nibs[tag - 1]: tag 1 opens
    // ElastiCacheName.
    buttons->addWidget(makePaneButton(tr("Name"), 1));
    buttons->addWidget(makePaneButton(tr("Type"), 2));
    buttons->addWidget(makePaneButton(tr("Options"), 3));
    grid->addLayout(buttons, 4, 0, 1, 3);
    setView(root);
}

std::optional<CloudFormationElastiCacheRedisItem> CloudFormationElasticacheRedisResourceItem::redisItem() const {
    // dynamic_cast yields null both when nothing is placed and when the placed resource is another
    // kind, and either way the result is empty.
    const auto* item = dynamic_cast<const CloudFormationElastiCacheRedisItem*>(placedResource());
    if (item == nullptr)
        return std::nullopt;
    // The optional holds a copy, so callers can edit it freely; the host's entry changes only
    // through setRedisItem().
    return *item;
}

void CloudFormationElasticacheRedisResourceItem::setRedisItem(const CloudFormationElastiCacheRedisItem& item) {
    storePlacedResource(item);
}

void CloudFormationElasticacheRedisResourceItem::set(TileIndexPath indexPath, CloudFormationTileHost* dataSource) {
    // The base class takes the new index path and host first, and the entry is read only after
    // that.
    CloudFormationResourceCollectionViewItem::set(indexPath, dataSource);
    auto item = redisItem();
    // When the place holds no Redis item, the labels keep whatever they showed before.
    if (!item)
        return;
    resourceNameLabel->setText(QString::fromStdString(item->name()));
    resourceTypeLabel->setText(QString::fromStdString(item->nodeType()));
    // The options pane holds no settings, so this label is always blank.
    resourceOptionsLabel->setText(QString());
    showResourceId(resourceIDLabel, item->id(), &CloudFormationElastiCacheRedisItem::consoleLink);
}

void CloudFormationElasticacheRedisResourceItem::configPopup(QAbstractButton* sender) {
    static const char* const nibs[] = {"ElastiCacheName", "ElastiCacheType", "ElastiCacheOptions"};
    const int tag = tagOf(sender);
    // Tags outside 1 to 3 are ignored, which keeps nibs[tag - 1] inside the array.
    if (tag < 1 || tag > 3)
        return;
    auto item = redisItem();
    if (!item)
        return;
    presentPane(sender, nibs[tag - 1], [&](ConfigView* pane) {
        if (auto* name = qobject_cast<ConfigViewElastiCacheName*>(pane)) {
            name->nodeNameText->setText(QString::fromStdString(item->name()));
            return true;
        }
        if (auto* type = qobject_cast<ConfigViewElastiCacheType*>(pane)) {
            // The popup is emptied and rebuilt each time the pane opens, so catalogue entries
            // never pile up.
            type->nodeTypePopup->clear();
            for (const std::string& size : CloudFormationElastiCacheRedisItem::cacheSizes())
                type->nodeTypePopup->addItem(QString::fromStdString(size));
            // A stored node type the catalogue lacks stays shown: it is what
            // the stack is made with until the user chooses another.
            if (selectKeepingTitle(type->nodeTypePopup, QString::fromStdString(item->nodeType())))
                type->showProblem(tr("The node type \"%1\" stored for this cache is not in the catalogue: it stays "
                                     "chosen until you choose another.")
                                      .arg(QString::fromStdString(TarveloLib::elidedForDisplay(item->nodeType()))));
            return true;
        }
        // The options pane needs no filling. For any other pane type the callback returns false.
        return qobject_cast<ConfigViewElastiCacheOptions*>(pane) != nullptr;
    });
}

void CloudFormationElasticacheRedisResourceItem::configViewChanged(ConfigView* pane) {
    auto item = redisItem();
    if (item) {
        if (auto* namePane = qobject_cast<ConfigViewElastiCacheName*>(pane)) {
            // The entry is stored only when takeTypedName() returns true for the typed text.
            if (takeTypedName(namePane, namePane->nodeNameText, *item))
                setRedisItem(*item);
        } else if (auto* typePane = qobject_cast<ConfigViewElastiCacheType*>(pane)) {
            QString title = typePane->nodeTypePopup->currentText();
            // When the popup shows no title, for example because it has no entries, the default
            // node type is written instead of an empty string.
            item->mutableData().set("nodeType", title.isEmpty() ? std::string(CloudFormationElastiCacheRedisItem::defaultNodeType)
                                                                : title.toStdString());
            setRedisItem(*item);
        }
    }
    // Runs even when the place holds no Redis item, so the tile is redrawn after every pane
    // change.
    refill();
}

} // namespace Tarvelo
