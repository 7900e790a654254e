/*
 * Lays out the editor's three resource sections as list widgets, and keeps each row's tile, title
 * and status in step with three item vectors. reloadSection rebuilds a section's rows and tiles,
 * refreshTiles reuses them while the identifiers still match, and fitSection sizes the lists so no
 * tile scrolls inside its own section. Status checks go through a queue whose concurrency is
 * capped by a setting, and each check finishes on the main queue. Account listings and the
 * public-address lookup run off the main thread. Every posted callback first checks the shared
 * alive_ flag, which the destructor sets false.
 */
#include "cloudformation/ui/CloudFormationResourcesDataSource.h"

#include "aws/AWSListings.h"
#include "cloudformation/editor/CloudFormationSettings.h"
#include "cloudformation/ui/CloudFormationResourceCollectionViewItem.h"
#include "platform/FileProblems.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/Settings.h"
#include "platform/ErrorSentence.h"
#include "platform/URLLoading.h"
#include "widgets/WindowPlacement.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace Tarvelo {

namespace {

// Caps how many status checks run at the same time, with "4" as the default.
const Settings::Key kParallelChecks{"cloudformation.status.parallelChecks", "4", {1, 64}};
// The service asked for the public address; cacheMyIP checks the configured value before using it.
const Settings::Key kEchoAddress{"cloudformation.echo.address", "https://checkip.amazonaws.com/"};

// Sections 0, 1 and 2 follow this order throughout: instances, swiftlets, then extra resources.
const char* const kSectionTitles[3] = {"Instances", "Swiftlets", "Resources"};
// The height of a section without tiles.
constexpr int kEmptySectionHeight = 28;
// The row's data naming the kind of tile it shows.
constexpr int kTileIdentifierRole = Qt::UserRole + 1;

} // namespace

CloudFormationResourcesDataSource::CloudFormationResourcesDataSource(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // Each section is a heading plus a list, and both are kept by index for fitSection.
    for (int section = 0; section < 3; ++section) {
        auto* heading = new QLabel(QString::fromUtf8(kSectionTitles[section]), this);
        heading->setStyleSheet(QStringLiteral("font-weight: bold"));
        layout->addWidget(heading);
        headings_[section] = heading;
        auto* list = new QListWidget(this);
        list->setObjectName(QStringLiteral("section%1").arg(section));
        // Instances belong to the projects: they are never selected.
        list->setSelectionMode(section == 0 ? QAbstractItemView::NoSelection : QAbstractItemView::ExtendedSelection);
        // Rows can be neither dragged nor dropped, so the row order always matches the item
        // vectors.
        list->setDragEnabled(false);
        list->setAcceptDrops(false);
        // Through this filter, Delete and Backspace in any section's list reach deleteSelection.
        list->installEventFilter(this);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // The list has no scroll bar of its own: fitSection makes it tall enough for all of its
        // rows.
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setFixedHeight(kEmptySectionHeight);
        layout->addWidget(list, 0);
        sections_[section] = list;
    }
    // Room left over goes below the last section.
    layout->addStretch(1);
}

void CloudFormationResourcesDataSource::fitSection(int section) {
    QListWidget* list = sections_[section];
    // Every tile of a section shows whole: a tile's buttons are never
    // reached by scrolling inside its section. The sections together scroll
    // in the pane when the screen has no room for all of them.
    int height = 0;
    // For example, two rows with a size hint of 96 and a spacing of 2 give 2 × (96 + 4) = 200,
    // before the frame is added on both sides.
    for (int row = 0; row < list->count(); ++row)
        height += list->sizeHintForRow(row) + 2 * list->spacing();
    // The list is never made shorter than the empty-section height of 28.
    list->setFixedHeight(std::max(kEmptySectionHeight, height + 2 * list->frameWidth()));
    // An empty section is its heading alone, saying so: a small screen keeps
    // its room for the tiles.
    list->setVisible(list->count() > 0);
    headings_[section]->setText(QString::fromUtf8(kSectionTitles[section]) +
                                (list->count() > 0 ? QString() : QStringLiteral(": none")));
    // The area the sections scroll in keeps room for the tallest tile below
    // the headings, so a tile and its buttons show whole when the window
    // opens, and never need scrolling inside the tile's own section. Once
    // the user works in the window its size is the user's: a tile added then
    // does not raise that room (which would push the pane's action row out
    // of the window); the sections scroll instead.
    int tallest = 0;
    // Every section is searched, not only this one, so the reserved room fits the tallest tile
    // anywhere.
    for (QListWidget* each : sections_)
        for (int row = 0; each != nullptr && row < each->count(); ++row)
            tallest = std::max(tallest, each->sizeHintForRow(row) + 2 * each->spacing() + 2 * each->frameWidth());
    QWidget* viewport = parentWidget();
    if (auto* scroller = qobject_cast<QScrollArea*>(viewport ? viewport->parentWidget() : nullptr)) {
        int headings = 0;
        for (QLabel* each : headings_)
            headings += each->sizeHint().height() + 2 * layout()->spacing();
        // With no tiles in any section, the wanted minimum drops to 0.
        const int wanted = tallest > 0 ? tallest + headings : 0;
        // Before the user has worked in the window, the minimum follows the tallest tile both up
        // and down; afterwards it may only shrink.
        if (!userWorkedIn(scroller) || wanted < scroller->minimumHeight())
            scroller->setMinimumHeight(wanted);
    }
}

// Clearing the shared flag makes every callback that is still pending return early, even though it
// runs after this object is gone.
CloudFormationResourcesDataSource::~CloudFormationResourcesDataSource() {
    *alive_ = false;
}

int CloudFormationResourcesDataSource::numberOfItems(int section) const {
    switch (section) {
    case 0: return static_cast<int>(instanceItems.size());
    case 1: return static_cast<int>(swiftletItems.size());
    case 2: return static_cast<int>(resourceItems.size());
    // Any other section number has no items.
    default: return 0;
    }
}

std::string CloudFormationResourcesDataSource::title(IndexPath path) const {
    auto [section, index] = path;
    // An extra resource reads as its name, its type in parentheses, and its id when it has one,
    // for example "web  (rdsPostgres)".
    if (section == 2) {
        const auto& item = resourceItems[static_cast<size_t>(index)];
        std::string text = item->name() + "  (" + item->type() + ")";
        if (!item->id().empty())
            text += "  " + item->id();
        return text;
    }
    // Sections 0 and 1 share the EC2 instance path. The index is not checked here, so callers must
    // pass a path that exists.
    const AWS::EC2Instance& entry = (section == 0 ? instanceItems : swiftletItems)[static_cast<size_t>(index)];
    std::string text = entry.instanceName();
    if (!entry.instanceId().empty())
        text += "  " + entry.instanceId();
    std::string address = CloudFormationInstance::publicAddress(entry);
    if (!address.empty())
        text += "  " + address;
    return text;
}

std::string CloudFormationResourcesDataSource::tileIdentifier(IndexPath path) const {
    auto [section, index] = path;
    // For extra resources, the tile identifier is the item's type string.
    if (section == 2)
        return resourceItems[static_cast<size_t>(index)]->type();
    return CloudFormationInstance::tileClass((section == 0 ? instanceItems : swiftletItems)[static_cast<size_t>(index)]);
}

void CloudFormationResourcesDataSource::reloadSection(int section) {
    QListWidget* list = sections_[section];
    // All rows are dropped and rebuilt from the current vectors.
    list->clear();
    for (int index = 0; index < numberOfItems(section); ++index) {
        auto* row = new QListWidgetItem(QString::fromStdString(title({section, index})), list);
        const std::string identifier = tileIdentifier({section, index});
        // The identifier is kept on the row, so refreshTiles can tell whether the same kinds of
        // tile still stand in the same places.
        row->setData(kTileIdentifierRole, QString::fromStdString(identifier));
        if (CloudFormationResourceCollectionViewItem* made = CloudFormationTiles::makeTile(identifier, list)) {
            made->set(TileIndexPath{section, index}, this);
            // A row that has a tile shows no text of its own; a row with no registered tile keeps
            // its title.
            row->setText(QString());
            // The row is at least 250 by 96 even when the tile asks for less.
            row->setSizeHint(made->sizeHint().expandedTo(QSize(250, 96)));
            list->setItemWidget(row, made);
        }
        // Each new row shows any status already known for its path.
        showStatus({section, index});
    }
    // Sizing comes after every row exists, because it sums their heights.
    fitSection(section);
}

void CloudFormationResourcesDataSource::secretWriteEnded(const std::string& failure) {
    // The count never goes below zero, even when an end arrives with no write pending.
    if (pendingSecretWrites_ > 0)
        --pendingSecretWrites_;
    if (!failure.empty())
        secretWriteFailures_ += (secretWriteFailures_.empty() ? "" : " ") + failure;
    if (pendingSecretWrites_ > 0)
        return;
    // Failures and waiters are moved out before any waiter runs, so a waiter that starts a new
    // write begins from a clean state.
    const std::string failures = std::move(secretWriteFailures_);
    secretWriteFailures_.clear();
    auto waiters = std::move(secretWriteWaiters_);
    secretWriteWaiters_.clear();
    for (auto& waiter : waiters)
        waiter(failures);
}

void CloudFormationResourcesDataSource::whenSecretsWritten(std::function<void(const std::string&)> then) {
    // With nothing pending, the callback runs at once with an empty text; otherwise it waits for
    // the last write to end.
    if (pendingSecretWrites_ == 0) {
        then(std::string());
        return;
    }
    secretWriteWaiters_.push_back(std::move(then));
}

CloudFormationResourceCollectionViewItem* CloudFormationResourcesDataSource::tile(IndexPath path) const {
    QListWidget* list = sections_[path.first];
    // A path past the list's rows answers nullptr.
    if (path.second < 0 || path.second >= list->count())
        return nullptr;
    // A row without a tile widget answers nullptr from the cast.
    return qobject_cast<CloudFormationResourceCollectionViewItem*>(list->itemWidget(list->item(path.second)));
}

void CloudFormationResourcesDataSource::replaceInstance(int section, size_t index, AWS::EC2Instance instance) {
    auto& list = section == 0 ? instanceItems : swiftletItems;
    // An index past the end is ignored.
    if (index < list.size())
        list[index] = std::move(instance);
}

void CloudFormationResourcesDataSource::replaceResource(size_t index, std::unique_ptr<CloudFormationResourceItem> item) {
    // A null item, or an index past the end, leaves the list unchanged.
    if (index < resourceItems.size() && item)
        resourceItems[index] = std::move(item);
}

void CloudFormationResourcesDataSource::refreshTiles() {
    for (int section = 0; section < 3; ++section) {
        QListWidget* list = sections_[section];
        // Tiles are reused only when the row count and every row's identifier still match;
        // otherwise the whole section is rebuilt.
        bool sameTiles = list->count() == numberOfItems(section);
        for (int index = 0; sameTiles && index < list->count(); ++index)
            sameTiles = list->item(index)->data(kTileIdentifierRole).toString().toStdString() ==
                        tileIdentifier({section, index});
        if (!sameTiles) {
            reloadSection(section);
            continue;
        }
        for (int index = 0; index < list->count(); ++index) {
            QListWidgetItem* row = list->item(index);
            if (CloudFormationResourceCollectionViewItem* shown = tile({section, index})) {
                // The existing widget is given its current place again rather than replaced, so
                // the tile keeps its pop-over.
                shown->set(TileIndexPath{section, index}, this);
                row->setSizeHint(shown->sizeHint().expandedTo(QSize(250, 96)));
            }
            showStatus({section, index});
        }
        fitSection(section);
    }
    // Status checks are queued only after every section has been redrawn.
    updateResourceStatus();
}

// The acting account is asked for once per refresh, not once per tile:
// finding it reads the credentials file.
void CloudFormationResourcesDataSource::updateResourceStatus() {
    // Without an account function, or without an account, nothing is checked and the status of
    // every row stays as it was.
    if (!actingAccount || !actingAccount())
        return;
    // Every item of every section is queued, and the cap decides how many checks start now.
    for (int section = 0; section < 3; ++section)
        for (int index = 0; index < numberOfItems(section); ++index)
            queueStatusCheck({section, index});
    startQueuedChecks();
}

void CloudFormationResourcesDataSource::updateResourceStatus(IndexPath path) {
    // This check comes first, so a repeated request costs no account lookup.
    if (updating_.count(path) > 0)
        return;
    if (!actingAccount || !actingAccount())
        return;
    queueStatusCheck(path);
    startQueuedChecks();
}

void CloudFormationResourcesDataSource::queueStatusCheck(IndexPath path) {
    if (updating_.count(path) > 0)
        return;
    // Paths outside the three sections, or past their items, are dropped.
    if (path.first < 0 || path.first > 2 || path.second < 0 || path.second >= numberOfItems(path.first))
        return;
    // The status turns to checking as soon as the path is queued, before its check starts.
    statuses_[path] = Status::checking;
    showStatus(path);
    // updating_ marks the path as busy from queueing until it is answered or dropped, which keeps
    // it from being queued twice.
    updating_[path] = 1;
    queued_.push_back(path);
}

void CloudFormationResourcesDataSource::startQueuedChecks() {
    // A setting below 1 still allows one check.
    const int limit = static_cast<int>(std::max<std::int64_t>(1, kParallelChecks.intValue()));
    if (running_ >= limit || queued_.empty())
        return;
    // One account lookup serves every check started in this pass.
    const auto account = actingAccount ? actingAccount() : std::nullopt;
    while (running_ < limit && !queued_.empty()) {
        IndexPath path = queued_.front();
        queued_.pop_front();
        // A path whose item has gone since it was queued, or any path when there is no account, is
        // dropped and unmarked.
        if (!account || path.second >= numberOfItems(path.first)) {
            updating_.erase(path);
            continue;
        }
        auto& [region, credential] = *account;
        TarveloThread::Promise<bool>::Pointer check;
        if (path.first == 2)
            check = resourceItems[static_cast<size_t>(path.second)]->checkStatus(region, credential);
        else
            check = CloudFormationInstance::checkStatus(
                (path.first == 0 ? instanceItems : swiftletItems)[static_cast<size_t>(path.second)], region, credential);
        // running_ counts the checks that have started and have not yet been answered on the main
        // queue.
        ++running_;
        std::weak_ptr<bool> alive = alive_;
        check->chain([this, alive, path](const TarveloThread::Promise<bool>::ValueFunction& value) {
            bool up = false;
            try {
                // A check that throws counts as down.
                up = value();
            } catch (...) {
                up = false;
            }
            // The answer is handed to the main queue, where all the counters and maps are kept.
            MainQueue::post([this, alive, path, up] {
                auto living = alive.lock();
                // A destroyed data source ignores late answers, and running_ is left untouched.
                if (!living || !*living)
                    return;
                --running_;
                updating_.erase(path);
                statuses_[path] = up ? Status::up : Status::down;
                showStatus(path);
                // Each finished check frees a slot and starts the next queued path, so at most the
                // limit run at any time.
                startQueuedChecks();
            });
            return true;
        });
    }
}

CloudFormationResourcesDataSource::Status CloudFormationResourcesDataSource::status(IndexPath path) const {
    auto found = statuses_.find(path);
    // A path that was never checked is unknown.
    return found == statuses_.end() ? Status::unknown : found->second;
}

void CloudFormationResourcesDataSource::showStatus(IndexPath path) {
    QListWidget* list = sections_[path.first];
    // Rows that are not built yet are skipped.
    if (path.second >= list->count())
        return;
    // The status light: grey before any check, yellow while one runs, then
    // green or red.
    QColor colour(Qt::lightGray);
    switch (status(path)) {
    case Status::unknown: colour = Qt::lightGray; break;
    case Status::checking: colour = QColor(0xE8, 0xB9, 0x1C); break;
    case Status::up: colour = QColor(0x2E, 0xB8, 0x4B); break;
    case Status::down: colour = QColor(0xD9, 0x3A, 0x2E); break;
    }
    QPixmap light(12, 12);
    light.fill(Qt::transparent);
    QPainter painter(&light);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // A circle 10 pixels across, one pixel in from the edges of the 12-pixel square.
    painter.drawEllipse(1, 1, 10, 10);
    painter.end();
    QListWidgetItem* item = list->item(path.second);
    // A row with a tile shows its status on the tile's indicator instead of an icon; checking
    // shows there as unknown.
    if (CloudFormationResourceCollectionViewItem* shown = tile(path)) {
        switch (status(path)) {
        case Status::unknown:
        case Status::checking: shown->statusIndicator()->setStatus(ProgressingStatusIndicator::Status::unknown); break;
        case Status::up: shown->statusIndicator()->setStatus(ProgressingStatusIndicator::Status::up); break;
        case Status::down: shown->statusIndicator()->setStatus(ProgressingStatusIndicator::Status::down); break;
        }
        // The status is stored on the row as a number under Qt::UserRole, both here and for rows
        // without a tile.
        item->setData(Qt::UserRole, static_cast<int>(status(path)));
        return;
    }
    item->setIcon(QIcon(light));
    item->setText(QString::fromStdString(title(path)));
    item->setData(Qt::UserRole, static_cast<int>(status(path)));
}

std::optional<CloudFormationResourcesDataSource::ListingAccount> CloudFormationResourcesDataSource::listingAccount()
    const {
    auto account = actingAccount ? actingAccount() : std::nullopt;
    if (!account)
        return std::nullopt;
    // For listings, an account is identified only by its region and the credential's name.
    return ListingAccount{account->first, account->second.name};
}

template <typename List>
void CloudFormationResourcesDataSource::takeListFor(const std::optional<ListingAccount>& account,
                                                    std::optional<ListingAccount>& owner, List& list,
                                                    TileListing& state) {
    // For the same account, the list and its state stay. For another account, or for none, both
    // are emptied first, so one account's choices are never offered for another.
    if (account == owner)
        return;
    list.clear();
    state = TileListing();
    owner = account;
}

const std::vector<AWS::EC2ElasticIP>& CloudFormationResourcesDataSource::cachedEIPs() const {
    static const std::vector<AWS::EC2ElasticIP> none;
    // The cache is answered only while it belongs to the current account; after a switch, the list
    // is empty until a new listing arrives.
    return eipsAccount_ && listingAccount() == eipsAccount_ ? eips : none;
}

TileListing CloudFormationResourcesDataSource::eipsListing() const {
    return eipsAccount_ && listingAccount() == eipsAccount_ ? eipsState : TileListing();
}

const std::vector<CertificateChoice>& CloudFormationResourcesDataSource::cachedACMCerts() const {
    static const std::vector<CertificateChoice> none;
    return certificatesAccount_ && listingAccount() == certificatesAccount_ ? certificates : none;
}

TileListing CloudFormationResourcesDataSource::certificatesListing() const {
    return certificatesAccount_ && listingAccount() == certificatesAccount_ ? certificatesState : TileListing();
}

template <typename Item, typename Fetch>
void CloudFormationResourcesDataSource::listForActingAccount(std::vector<Item>& list, TileListing& state,
                                                             std::optional<ListingAccount>& owner, unsigned& asked,
                                                             Fetch fetch, bool refresh) {
    auto account = actingAccount ? actingAccount() : std::nullopt;
    const std::optional<ListingAccount> asking =
        account ? std::optional<ListingAccount>(ListingAccount{account->first, account->second.name}) : std::nullopt;
    takeListFor(asking, owner, list, state);
    if (!account)
        return;
    // Each call numbers its request, and only the answer to the latest one is kept.
    const unsigned number = ++asked;
    std::weak_ptr<bool> alive = alive_;
    // The lambda captures references to member fields; the alive check on the main queue comes
    // before any of them is used.
    AWSListings::start([this, alive, number, account = *account, fetch, &list, &state, &owner, &asked, refresh] {
        std::vector<Item> found;
        std::string problem;
        bool failed = false;
        try {
            // Any exception from the fetch becomes a failed state carrying its sentence.
            found = fetch(account.first, account.second);
        } catch (...) {
            failed = true;
            problem = errorSentence(std::current_exception());
        }
        MainQueue::post([this, alive, number, failed, problem, found = std::move(found), &list, &state, &owner,
                         &asked, refresh] {
            auto living = alive.lock();
            if (!living || !*living)
                return;
            // The answer to an older request, or to an account that is no longer acting, is
            // ignored.
            if (number != asked || listingAccount() != owner)
                return;
            // A failed listing is no answer: what was listed before stays
            // the choices.
            if (failed) {
                state = TileListing{TileListing::State::failed, problem};
            } else {
                list = found;
                state = TileListing{TileListing::State::listed, std::string()};
            }
            // The EIP listing passes true, so its choices reach the tiles at once; the certificate
            // listing passes false.
            if (refresh)
                refreshTiles();
        });
    });
}

void CloudFormationResourcesDataSource::cacheEIPs() {
    listForActingAccount(
        eips, eipsState, eipsAccount_, eipsAsked_,
        [](const std::string& region, const AWS::EC2Credential& credential) {
            auto listed = AWS::describeAddresses(region, credential);
            // A listing error is rethrown, so listForActingAccount records it as a failed state.
            if (listed.error)
                std::rethrow_exception(listed.error);
            return std::move(listed.value);
        },
        true);
}

void CloudFormationResourcesDataSource::cacheACMCerts() {
    listForActingAccount(
        certificates, certificatesState, certificatesAccount_, certificatesAsked_,
        [](const std::string& region, const AWS::EC2Credential& credential) {
            std::vector<CertificateChoice> found;
            // Each certificate becomes a choice made of its domain and its ARN.
            for (const AWS::CertificatePair& pair : AWS::listCertificates(region, credential))
                found.emplace_back(pair.domain, pair.arn);
            return found;
        },
        false);
}

void CloudFormationResourcesDataSource::cacheMyIP() {
    std::string problem;
    // An unusable configured address is reported, and nothing is fetched.
    const auto address = CloudFormationSettings::usableAddress(kEchoAddress.name(), kEchoAddress.value(), &problem);
    if (!address) {
        FileProblems::report(problem);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    GlobalQueue::async([this, alive, service = *address] {
        URLLoading::Answer answer = URLLoading::load(service, 256);
        MainQueue::post([this, alive, service, answer = std::move(answer)] {
            auto living = alive.lock();
            if (!living || !*living)
                return;
            // The panes that offer "my address" say why it is missing.
            if (!answer.loaded) {
                // The raw error also goes to standard output.
                std::cout << answer.error << std::endl;
                myIPFailure = "Your public address could not be looked up at " + service + ": " +
                              errorSentence(std::runtime_error(answer.error));
                return;
            }
            // Only a plain IPv4 address is kept; anything else keeps the old value.
            std::optional<std::string> address = CloudFormationSettings::echoedIPv4Address(answer.body);
            // The failure text is set while the earlier address stays, so the panes can still
            // offer it and say why it was not renewed.
            if (!address) {
                myIPFailure = "Your public address could not be looked up: " + service + " answered no IPv4 address.";
                return;
            }
            // A good answer clears any earlier failure.
            myIP = address;
            myIPFailure.clear();
        });
    });
}

std::vector<CloudFormationResourcesDataSource::IndexPath> CloudFormationResourcesDataSource::selectedPaths() const {
    std::vector<IndexPath> paths;
    // The search starts at section 1, because the instance list allows no selection; paths come
    // out in section order, then row order.
    for (int section = 1; section < 3; ++section)
        for (int index = 0; index < sections_[section]->count(); ++index)
            if (sections_[section]->item(index)->isSelected())
                paths.emplace_back(section, index);
    return paths;
}

bool CloudFormationResourcesDataSource::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The keys are consumed only while deleteSelection is set; otherwise they pass on to the
        // list.
        if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) && deleteSelection) {
            deleteSelection();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Tarvelo
