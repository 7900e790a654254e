// The tiles of the CloudFormation editor's resource collection and the
// pop-over that shows their configuration panes.
//
// A tile shows one item of its host (set(indexPath, dataSource) fills it and
// keeps both), opens a pane in a pop-over when one of its buttons is pressed
// (configPopup; the button's "tag" property chooses the pane), and writes
// what the pane reports into the item (configViewChanged), marking the
// editor dirty and filling itself again. The editor drives statusIndicator.
//
// Panes are made by name through the Storyboard registry (their nib names:
// "ElastiCacheName", "RDSAccess", "InstanceScaling", ...) inside a
// ConfigPopupController; tiles are made by identifier through
// CloudFormationTiles ("elastiCacheRedis", "rdsPostgres", "rdsMySQL",
// "CloudFormationResourceCollectionItem",
// "CloudFormationSwiftletResourceCollectionItem").
//
// Main thread only.
#pragma once

#include "cloudformation/ui/CloudFormationTileHost.h"
#include "cloudformation/ui/ConfigView.h"

#include "widgets/DoubleClickingView.h"
#include "widgets/Extensions.h"
#include "widgets/ProgressingStatusIndicator.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <optional>
#include <string>

namespace Tarvelo {

// A transient frame (a Qt::Popup) holding a ConfigPopupController, placed at
// the right edge of the button that opened it. It closes when the user
// clicks outside it, and deletes itself (with the pane) when closed.
class ConfigPopover : public QFrame {
    Q_OBJECT
public:
    // Shows the controller (taken over) beside the anchor.
    static ConfigPopover* show(QWidget* anchor, ConfigPopupController* controller);

    ConfigPopupController* controller() const { return controller_; }

private:
    ConfigPopover(QWidget* anchor, ConfigPopupController* controller);
    ConfigPopupController* controller_;
};

// A ConfigPopupController holding a new pane made by its nib name; the pane
// is nullptr when no pane of that name is registered.
ConfigPopupController* makeConfigPopupController(const std::string& nibName);
ConfigView* paneOf(ConfigPopupController* controller);

// The tag of a pane button (its "tag" property); 0 without one.
int tagOf(const QObject* sender);
void setTag(QObject* object, int tag);

class CloudFormationResourceCollectionViewItem : public BaseBoxCollectionViewItem {
    Q_OBJECT
public:
    explicit CloudFormationResourceCollectionViewItem(QWidget* parent = nullptr);
    // Closes the pop-over first: its pane reports nothing to a tile that is
    // going (what a pane reports as it closes needs the whole tile).
    ~CloudFormationResourceCollectionViewItem() override;

    // Stores the place and the host (kept weakly) and fills the tile.
    virtual void set(TileIndexPath indexPath, CloudFormationTileHost* dataSource);
    // Opens the pane the button's tag names; other tags do nothing.
    virtual void configPopup(QAbstractButton* sender) = 0;
    // Writes what the pane shows into the item and fills the tile again.
    virtual void configViewChanged(ConfigView* pane) = 0;

    ProgressingStatusIndicator* statusIndicator() const { return statusIndicator_; }

    std::optional<TileIndexPath> indexPath() const { return indexPath_; }
    // The host; nullptr before set() and once the host is gone.
    CloudFormationTileHost* dataSource() const;

    // The pop-over while it is open (nullptr otherwise).
    ConfigPopover* popover() const { return popover_; }
    // The tile's button with that tag; nullptr when none.
    QPushButton* button(int tag) const;

protected:
    // Makes a pane button that opens its pane when clicked.
    QPushButton* makePaneButton(const QString& title, int tag);
    // Makes the pane of the nib, lets `fill` fill it (false: no pop-over),
    // then gives it the callback and shows it beside the sender.
    ConfigView* presentPane(QAbstractButton* sender, const std::string& nibName,
                            const std::function<bool(ConfigView*)>& fill);
    // Fills the tile again from the stored place and host.
    void refill();
    // The region of the host; "" without one.
    std::string region() const;

    // ---- For the tiles of extra resources (the host's third section).

    // The host's extra resource at the tile's place; nullptr when none.
    const CloudFormationResourceItem* placedResource() const;
    // Marks the editor dirty, then puts a copy of the item at the tile's
    // place among the host's extra resources.
    void storePlacedResource(const CloudFormationResourceItem& item);
    // Takes the name typed into a name pane's field (letters and digits
    // only): shows in the pane why it is refused, or writes it back into the
    // field and into the item. Answers whether the item took it.
    bool takeTypedName(ConfigView* pane, QLineEdit* field, CloudFormationResourceItem& item) const;
    // Shows the resource's id as a link to its page in the web console
    // (consoleLink(region, id)), or "No ID" while it has none.
    void showResourceId(QLabel* label, const std::string& id,
                        std::string (*consoleLink)(const std::string& region, const std::string& id)) const;

    ProgressingStatusIndicator* statusIndicator_;

private:
    std::optional<TileIndexPath> indexPath_;
    CloudFormationTileHost* host_ = nullptr;
    QPointer<QObject> hostGuard_;
    QPointer<ConfigPopover> popover_;
};

namespace CloudFormationTiles {

using Factory = std::function<CloudFormationResourceCollectionViewItem*(QWidget* parent)>;

// Registers (or replaces) the tile of an identifier.
void registerTile(const std::string& identifier, Factory factory);
// A new tile for the identifier; nullptr when none is registered.
CloudFormationResourceCollectionViewItem* makeTile(const std::string& identifier, QWidget* parent = nullptr);

// Registers the five tiles and every pane under their names. Safe to call
// more than once.
void registerStandardTiles();

} // namespace CloudFormationTiles

} // namespace Tarvelo
