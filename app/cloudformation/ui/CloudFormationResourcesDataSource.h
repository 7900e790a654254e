// The CloudFormation editor's stack items: three sections (the projects'
// instances, the swiftlets, the extra resources) of tiles, the in-memory lists the
// editor loads and saves, each item's status light, and the three lookups
// the items' settings offer (Elastic IPs, certificates, this machine's
// public address).
//
// Status checks run the item's check (an `aws` waiter, possibly for
// minutes) on its own promise; at most `cloudformation.status.parallelChecks`
// (4) run at once, the rest wait their turn, and a position whose check runs
// is not checked twice. Results and cache answers come back on the main
// queue and are dropped when the collection is gone.
//
// It is the tiles' host: they read their entries and the caches through
// it and write their edits back into its lists.
//
// Main thread only.
#pragma once

#include "cloudformation/ui/CloudFormationTileHost.h"

#include "aws/AWSClient.h"
#include "cloudformation/items/CloudFormationInstance.h"
#include "cloudformation/items/CloudFormationResourceItem.h"

#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QListWidget;

namespace Tarvelo {

class CloudFormationResourceCollectionViewItem;

class CloudFormationResourcesDataSource : public QWidget, public CloudFormationTileHost {
    Q_OBJECT
public:
    enum class Status { unknown, checking, up, down };
    using IndexPath = std::pair<int, int>;  // section, item

    explicit CloudFormationResourcesDataSource(QWidget* parent = nullptr);
    ~CloudFormationResourcesDataSource() override;

    // The selected region ("" without one).
    std::function<std::string()> actingRegion;
    // What the checks and caches run with; none without a credential.
    std::function<std::optional<std::pair<std::string, AWS::EC2Credential>>()> actingAccount;
    // The editor's unsaved-changes mark.
    std::function<void()> markEditorDirty;
    // The delete keys pressed on a section that has the focus.
    std::function<void()> deleteSelection;
    // A tile wrote a database password for the unsaved settings.
    std::function<void(const std::string& entry)> passwordFiled;

    std::vector<AWS::EC2Instance> instanceItems;
    std::vector<AWS::EC2Instance> swiftletItems;
    CloudFormationResourceItems resourceItems;

    // The last Elastic IPs and certificates listed for the account the
    // lists belong to (see cacheEIPs), and what is known of each list.
    std::vector<AWS::EC2ElasticIP> eips;
    TileListing eipsState;
    std::optional<std::string> myIP;
    // Why the last lookup of myIP failed; "" after one that worked.
    std::string myIPFailure;
    std::vector<CertificateChoice> certificates;
    TileListing certificatesState;

    // CloudFormationTileHost.
    QObject* hostObject() override { return this; }
    std::string region() const override { return actingRegion ? actingRegion() : std::string(); }
    const std::vector<AWS::EC2Instance>& instances() const override { return instanceItems; }
    const std::vector<AWS::EC2Instance>& swiftlets() const override { return swiftletItems; }
    const CloudFormationResourceItems& resources() const override { return resourceItems; }
    // The lists of another region or credential than the pane shows are
    // no choices: empty, and not listed yet.
    const std::vector<AWS::EC2ElasticIP>& cachedEIPs() const override;
    TileListing eipsListing() const override;
    std::optional<std::string> cachedMyIP() const override { return myIP; }
    std::string myIPProblem() const override { return myIPFailure; }
    const std::vector<CertificateChoice>& cachedACMCerts() const override;
    TileListing certificatesListing() const override;
    void markDirty() override {
        if (markEditorDirty)
            markEditorDirty();
    }
    void replaceInstance(int section, size_t index, AWS::EC2Instance instance) override;
    void replaceResource(size_t index, std::unique_ptr<CloudFormationResourceItem> item) override;
    void passwordEntryFiled(const std::string& entry) override {
        if (passwordFiled)
            passwordFiled(entry);
    }
    void secretWriteStarted() override { ++pendingSecretWrites_; }
    void secretWriteEnded(const std::string& failure) override;
    // The password writes under way.
    int pendingSecretWrites() const { return pendingSecretWrites_; }
    // Runs `then` once no password write is under way: at once when none
    // is, else when the last one ends, with the failures of the writes that
    // ended meanwhile ("" when they all worked).
    void whenSecretsWritten(std::function<void(const std::string& failures)> then);
    // The tile shown at a position; nullptr when none.
    CloudFormationResourceCollectionViewItem* tile(IndexPath path) const;

    int numberOfSections() const { return 3; }
    int numberOfItems(int section) const;
    // Shows one section's list again.
    void reloadSection(int section);
    // Sizes a section to its tiles, every one whole (the pane scrolls the
    // sections together when they need more room than the screen has).
    void fitSection(int section);
    // Fills the tiles shown again from the lists and the caches, keeping
    // each tile (and a configuration pop-over open on it, with what the user
    // is typing there), then checks every position: for answers that change
    // values but not which items the lists hold (a lookup, the stack's
    // outputs). A section whose count changed is shown again instead.
    void refreshTiles();

    void updateResourceStatus();
    void updateResourceStatus(IndexPath path);
    Status status(IndexPath path) const;
    bool isUpdating(IndexPath path) const { return updating_.count(path) > 0; }
    int runningChecks() const { return running_; }

    // List the region's Elastic IPs and certificates for the acting
    // account. The lists belong to one region and credential: asking for
    // another empties them first. A listing that failed keeps what was
    // listed before and says why (eipsState, certificatesState); only the
    // answer of the last listing counts, and only while the pane still
    // shows the region and credential it was asked for.
    void cacheEIPs();
    void cacheACMCerts();
    void cacheMyIP();

    // The selected positions of sections 1 and 2, in ascending order.
    std::vector<IndexPath> selectedPaths() const;
    QListWidget* sectionView(int section) const { return sections_[section]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Marks the tile as being checked and queues its check; nothing when
    // the place holds no item or a check of it is queued or running.
    void queueStatusCheck(IndexPath path);
    void startQueuedChecks();
    void showStatus(IndexPath path);
    std::string title(IndexPath path) const;
    // The identifier of the tile that shows the item at a position.
    std::string tileIdentifier(IndexPath path) const;

    // The region and credential name a listing is asked for.
    using ListingAccount = std::pair<std::string, std::string>;
    std::optional<ListingAccount> listingAccount() const;
    // Empties a list that belongs to another account than `account`.
    template <typename List>
    void takeListFor(const std::optional<ListingAccount>& account, std::optional<ListingAccount>& owner,
                     List& list, TileListing& state);
    // Lists for the acting account into `list` through `fetch` (run on a
    // listing worker; it throws when the listing fails): the list and its
    // state as cacheEIPs and cacheACMCerts say, `refresh` then redrawing the
    // tiles.
    template <typename Item, typename Fetch>
    void listForActingAccount(std::vector<Item>& list, TileListing& state, std::optional<ListingAccount>& owner,
                              unsigned& asked, Fetch fetch, bool refresh);

    std::optional<ListingAccount> eipsAccount_;
    std::optional<ListingAccount> certificatesAccount_;
    unsigned eipsAsked_ = 0;
    unsigned certificatesAsked_ = 0;

    QListWidget* sections_[3] = {};
    QLabel* headings_[3] = {};
    std::map<IndexPath, Status> statuses_;
    std::map<IndexPath, int> updating_;  // positions with a queued or running check
    std::deque<IndexPath> queued_;
    int running_ = 0;
    int pendingSecretWrites_ = 0;
    std::string secretWriteFailures_;
    std::vector<std::function<void(const std::string&)>> secretWriteWaiters_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace Tarvelo
