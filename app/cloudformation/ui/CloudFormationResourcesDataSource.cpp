#include "cloudformation/ui/CloudFormationResourcesDataSource.h"

#include "cloudformation/editor/CloudFormationSettings.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/Settings.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>

namespace Tarvelo {

namespace {

const Settings::Key kParallelChecks{"cloudformation.status.parallelChecks", "4"};
const Settings::Key kEchoAddress{"cloudformation.echo.address", "https://checkip.amazonaws.com/"};

const char* const kSectionTitles[3] = {"Instances", "Swiftlets", "Resources"};

} // namespace

CloudFormationResourcesDataSource::CloudFormationResourcesDataSource(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (int section = 0; section < 3; ++section) {
        auto* heading = new QLabel(QString::fromUtf8(kSectionTitles[section]), this);
        heading->setStyleSheet(QStringLiteral("font-weight: bold"));
        layout->addWidget(heading);
        auto* list = new QListWidget(this);
        list->setObjectName(QStringLiteral("section%1").arg(section));
        // Instances belong to the projects: they are never selected.
        list->setSelectionMode(section == 0 ? QAbstractItemView::NoSelection : QAbstractItemView::ExtendedSelection);
        list->setDragEnabled(false);
        list->setAcceptDrops(false);
        list->installEventFilter(this);
        layout->addWidget(list, 1);
        sections_[section] = list;
    }
}

CloudFormationResourcesDataSource::~CloudFormationResourcesDataSource() {
    *alive_ = false;
}

int CloudFormationResourcesDataSource::numberOfItems(int section) const {
    switch (section) {
    case 0: return static_cast<int>(instances.size());
    case 1: return static_cast<int>(swiftlets.size());
    case 2: return static_cast<int>(resources.size());
    default: return 0;
    }
}

std::string CloudFormationResourcesDataSource::title(IndexPath path) const {
    auto [section, index] = path;
    if (section == 2) {
        const auto& item = resources[static_cast<size_t>(index)];
        std::string text = item->name() + "  (" + item->type() + ")";
        if (!item->id().empty())
            text += "  " + item->id();
        return text;
    }
    const AWS::EC2Instance& entry = (section == 0 ? instances : swiftlets)[static_cast<size_t>(index)];
    std::string text = entry.instanceName();
    if (!entry.instanceId().empty())
        text += "  " + entry.instanceId();
    std::string address = CloudFormationInstance::publicAddress(entry);
    if (!address.empty())
        text += "  " + address;
    return text;
}

void CloudFormationResourcesDataSource::reloadSection(int section) {
    QListWidget* list = sections_[section];
    list->clear();
    for (int index = 0; index < numberOfItems(section); ++index) {
        list->addItem(QString::fromStdString(title({section, index})));
        showStatus({section, index});
    }
}

void CloudFormationResourcesDataSource::reloadData() {
    for (int section = 0; section < 3; ++section)
        reloadSection(section);
    updateResourceStatus();
}

void CloudFormationResourcesDataSource::updateResourceStatus() {
    for (int section = 0; section < 3; ++section)
        for (int index = 0; index < numberOfItems(section); ++index)
            updateResourceStatus({section, index});
}

void CloudFormationResourcesDataSource::updateResourceStatus(IndexPath path) {
    if (updating_.count(path) > 0)
        return;
    if (!actingAccount || !actingAccount())
        return;
    if (path.first < 0 || path.first > 2 || path.second < 0 || path.second >= numberOfItems(path.first))
        return;
    statuses_[path] = Status::checking;
    showStatus(path);
    updating_[path] = 1;
    queued_.push_back(path);
    startQueuedChecks();
}

void CloudFormationResourcesDataSource::startQueuedChecks() {
    const int limit = static_cast<int>(std::max<std::int64_t>(1, kParallelChecks.intValue()));
    while (running_ < limit && !queued_.empty()) {
        IndexPath path = queued_.front();
        queued_.pop_front();
        auto account = actingAccount ? actingAccount() : std::nullopt;
        if (!account || path.second >= numberOfItems(path.first)) {
            updating_.erase(path);
            continue;
        }
        auto& [region, credential] = *account;
        TarveloThread::Promise<bool>::Pointer check;
        if (path.first == 2)
            check = resources[static_cast<size_t>(path.second)]->checkStatus(region, credential);
        else
            check = CloudFormationInstance::checkStatus(
                (path.first == 0 ? instances : swiftlets)[static_cast<size_t>(path.second)], region, credential);
        ++running_;
        std::weak_ptr<bool> alive = alive_;
        check->chain([this, alive, path](const TarveloThread::Promise<bool>::ValueFunction& value) {
            bool up = false;
            try {
                up = value();
            } catch (...) {
                up = false;
            }
            MainQueue::post([this, alive, path, up] {
                auto living = alive.lock();
                if (!living || !*living)
                    return;
                --running_;
                updating_.erase(path);
                statuses_[path] = up ? Status::up : Status::down;
                showStatus(path);
                startQueuedChecks();
            });
            return true;
        });
    }
}

CloudFormationResourcesDataSource::Status CloudFormationResourcesDataSource::status(IndexPath path) const {
    auto found = statuses_.find(path);
    return found == statuses_.end() ? Status::unknown : found->second;
}

void CloudFormationResourcesDataSource::showStatus(IndexPath path) {
    QListWidget* list = sections_[path.first];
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
    painter.drawEllipse(1, 1, 10, 10);
    painter.end();
    QListWidgetItem* item = list->item(path.second);
    item->setIcon(QIcon(light));
    item->setText(QString::fromStdString(title(path)));
    item->setData(Qt::UserRole, static_cast<int>(status(path)));
}

void CloudFormationResourcesDataSource::cacheEIPs() {
    auto account = actingAccount ? actingAccount() : std::nullopt;
    if (!account)
        return;
    std::weak_ptr<bool> alive = alive_;
    GlobalQueue::async([this, alive, account = *account] {
        auto addresses = AWS::describeAddresses(account.first, account.second).value;
        MainQueue::post([this, alive, addresses = std::move(addresses)] {
            auto living = alive.lock();
            if (!living || !*living)
                return;
            cachedEIPs = addresses;
            reloadData();
        });
    });
}

void CloudFormationResourcesDataSource::cacheACMCerts() {
    auto account = actingAccount ? actingAccount() : std::nullopt;
    if (!account)
        return;
    std::weak_ptr<bool> alive = alive_;
    GlobalQueue::async([this, alive, account = *account] {
        std::vector<AWS::CertificatePair> certificates;
        try {
            certificates = AWS::listCertificates(account.first, account.second);
        } catch (const std::exception&) {
        }
        MainQueue::post([this, alive, certificates = std::move(certificates)] {
            auto living = alive.lock();
            if (living && *living)
                cachedACMCerts = certificates;
        });
    });
}

void CloudFormationResourcesDataSource::cacheMyIP() {
    if (network_ == nullptr)
        network_ = new QNetworkAccessManager(this);
    QNetworkReply* reply = network_->get(QNetworkRequest(QUrl(QString::fromStdString(kEchoAddress.value()))));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            std::cout << reply->errorString().toStdString() << std::endl;
            return;
        }
        // Only a plain IPv4 address is kept; anything else keeps the old value.
        std::optional<std::string> address =
            CloudFormationSettings::echoedIPv4Address(reply->readAll().left(256).toStdString());
        if (!address) {
            std::cout << "The public address service answered no IPv4 address." << std::endl;
            return;
        }
        cachedMyIP = address;
    });
}

std::vector<CloudFormationResourcesDataSource::IndexPath> CloudFormationResourcesDataSource::selectedPaths() const {
    std::vector<IndexPath> paths;
    for (int section = 1; section < 3; ++section)
        for (int index = 0; index < sections_[section]->count(); ++index)
            if (sections_[section]->item(index)->isSelected())
                paths.emplace_back(section, index);
    return paths;
}

bool CloudFormationResourcesDataSource::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) && deleteSelection) {
            deleteSelection();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Tarvelo
