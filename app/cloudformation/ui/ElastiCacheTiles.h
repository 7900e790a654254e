// The tile of an ElastiCache Redis resource and its three panes: name, node
// type and options (which holds no settings yet).
//
// Main thread only.
#pragma once

#include "cloudformation/items/CloudFormationElastiCache.h"
#include "cloudformation/ui/CloudFormationResourceCollectionViewItem.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <optional>

namespace Tarvelo {

class ConfigViewElastiCacheName : public ConfigView {
    Q_OBJECT
public:
    explicit ConfigViewElastiCacheName(QWidget* parent = nullptr);
    QLineEdit* nodeNameText;
    void nodeNameChanged() { reportChange(); }
};

class ConfigViewElastiCacheType : public ConfigView {
    Q_OBJECT
public:
    explicit ConfigViewElastiCacheType(QWidget* parent = nullptr);
    QComboBox* nodeTypePopup;
    // The user chose: the note on a stored node type has done its work.
    void nodeTypeChanged() {
        showProblem(QString());
        reportChange();
    }
};

class ConfigViewElastiCacheOptions : public ConfigView {
    Q_OBJECT
public:
    explicit ConfigViewElastiCacheOptions(QWidget* parent = nullptr);
};

class CloudFormationElasticacheRedisResourceItem : public CloudFormationResourceCollectionViewItem {
    Q_OBJECT
public:
    explicit CloudFormationElasticacheRedisResourceItem(QWidget* parent = nullptr);

    static constexpr const char* nibName = "CloudFormationElasticacheRedisResourceCollectionItem";

    QLabel* resourceNameLabel;
    QLabel* resourceIDLabel;
    QLabel* resourceTypeLabel;
    QLabel* resourceOptionsLabel;

    // The host's entry at the tile's place; none when it is not a Redis item.
    std::optional<CloudFormationElastiCacheRedisItem> redisItem() const;
    // Marks the editor dirty, then replaces the entry.
    void setRedisItem(const CloudFormationElastiCacheRedisItem& item);

    void set(TileIndexPath indexPath, CloudFormationTileHost* dataSource) override;
    void configPopup(QAbstractButton* sender) override;
    void configViewChanged(ConfigView* pane) override;
};

} // namespace Tarvelo
