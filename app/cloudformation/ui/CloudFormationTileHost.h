// What the resource tiles need of the CloudFormation editor's collection
// data source: the region chosen in the editor, its three lists (project
// instances in section 0, swiftlets in section 1, extra resources in
// section 2), what it found out about the account and this machine, the
// editor's unsaved-changes mark, the replacement of one entry, and the
// secrets written for unsaved settings.
//
// A tile keeps its host weakly: hostObject() is the object whose life
// bounds the host's, and a tile whose host object is gone does nothing.
//
// Main thread only.
#pragma once

#include "cloudformation/items/CloudFormationInstance.h"
#include "cloudformation/items/CloudFormationResourceItem.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

// Where a tile's item lives: the section (0 instances, 1 swiftlets, 2 extra
// resources) and the position in that section's list.
struct TileIndexPath {
    int section = 0;
    int item = 0;
    bool operator==(const TileIndexPath&) const = default;
};

// What is known of one of the region's listings the tiles offer choices
// from: not answered yet (or not asked), read, or failed. A listing that
// failed keeps the choices read before; only a read list tells that a
// stored choice is gone.
struct TileListing {
    enum class State { pending, listed, failed };
    State state = State::pending;
    // Why the last listing failed, as a sentence; "" otherwise.
    std::string problem;
};

class CloudFormationTileHost {
public:
    virtual ~CloudFormationTileHost() = default;

    virtual QObject* hostObject() = 0;

    // The title of the editor's selected region; "" when none is selected.
    virtual std::string region() const = 0;

    virtual const std::vector<AWS::EC2Instance>& instances() const = 0;
    virtual const std::vector<AWS::EC2Instance>& swiftlets() const = 0;
    virtual const CloudFormationResourceItems& resources() const = 0;

    // The region's Elastic IP addresses, and what is known of their list.
    virtual const std::vector<AWS::EC2ElasticIP>& cachedEIPs() const = 0;
    virtual TileListing eipsListing() const { return {}; }
    // This machine's public IPv4 address as the editor found it; none while
    // it is not known.
    virtual std::optional<std::string> cachedMyIP() const = 0;
    // Why this machine's public address is not known, as a sentence; ""
    // while it is known, being looked up, or not looked up.
    virtual std::string myIPProblem() const { return {}; }
    // The region's certificates as (name, ARN), and what is known of their
    // list.
    virtual const std::vector<CertificateChoice>& cachedACMCerts() const = 0;
    virtual TileListing certificatesListing() const { return {}; }

    // Sets the deployment editor's unsaved-changes mark.
    virtual void markDirty() = 0;
    // Replace one entry of a list (section 0 instances, any other the
    // swiftlets; the extra resources).
    virtual void replaceInstance(int section, size_t index, AWS::EC2Instance instance) = 0;
    virtual void replaceResource(size_t index, std::unique_ptr<CloudFormationResourceItem> item) = 0;
    // A database's password was written to the secret store under `entry`
    // for the editor's unsaved settings (and the tile's item took it): the
    // editor removes it again when those settings are thrown away.
    virtual void passwordEntryFiled(const std::string& entry) { (void)entry; }
    // A database password is being written to the secret store for the
    // unsaved settings (a save waits for it); the write ended, with the
    // failure's text or "" (called last, once the item took what it wrote).
    virtual void secretWriteStarted() {}
    virtual void secretWriteEnded(const std::string& failure) { (void)failure; }
};

} // namespace Tarvelo
