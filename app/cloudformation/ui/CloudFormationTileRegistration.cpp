// The tiles of the resource collection by identifier, and the panes by the
// names the tiles open them with.
#include "cloudformation/ui/CloudFormationResourceCollectionViewItem.h"
#include "cloudformation/ui/ElastiCacheTiles.h"
#include "cloudformation/ui/InstanceTiles.h"
#include "cloudformation/ui/RDSTiles.h"

#include "widgets/Storyboard.h"

namespace Tarvelo::CloudFormationTiles {

namespace {

// Builds the pane on demand: Storyboard keeps a factory under `name` that creates a `Pane` with
// the given parent widget, so the pane only has to be constructible from a parent.
template <typename Pane>
void registerPane(const char* name) {
    Storyboard::registerFactory(name, [](QWidget* parent) { return new Pane(parent); });
}

// Same pattern for tiles: `registerTile` gets a factory that creates a `Tile` under the given
// parent, keyed by the identifier a section asks for.
template <typename Tile>
void registerTileClass(const std::string& identifier) {
    registerTile(identifier, [](QWidget* parent) { return new Tile(parent); });
}

} // namespace

// Registers five tile classes and twelve panes; each string is the only link between the name and
// its class, so renaming one side alone leaves that lookup without a match.
void registerStandardTiles() {
    registerTileClass<CloudFormationElasticacheRedisResourceItem>("elastiCacheRedis");
    registerTileClass<CloudFormationRDSPostgresResourceItem>("rdsPostgres");
    registerTileClass<CloudFormationRDSMySQLResourceItem>("rdsMySQL");
    // The instance and swiftlet identifiers come from constants on CloudFormationInstance rather
    // than literals, so every use of those two names reads the same string.
    registerTileClass<CloudFormationResourceInstanceItem>(CloudFormationInstance::instanceTileIdentifier);
    registerTileClass<CloudFormationSwiftletResourceInstanceItem>(CloudFormationInstance::swiftletTileIdentifier);

    registerPane<ConfigViewElastiCacheName>("ElastiCacheName");
    registerPane<ConfigViewElastiCacheType>("ElastiCacheType");
    registerPane<ConfigViewElastiCacheOptions>("ElastiCacheOptions");
    registerPane<ConfigViewRDSName>("RDSName");
    registerPane<ConfigViewRDSType>("RDSType");
    registerPane<ConfigViewRDSAccess>("RDSAccess");
    registerPane<ConfigViewRDSOptions>("RDSOptions");
    registerPane<ConfigViewInstanceAddressing>("InstanceAddressing");
    registerPane<ConfigViewInstanceType>("InstanceType");
    registerPane<ConfigViewInstanceAccess>("InstanceAccess");
    registerPane<ConfigViewInstanceScaling>("InstanceScaling");
    registerPane<ConfigViewSwiftletOptions>("SwiftletOptions");
}

} // namespace Tarvelo::CloudFormationTiles
