/*
 * Builds the launch sheet and drives its lookups, its launch and its retries. Each show starts
 * five loaders: each empties its control, raises the progress count and runs its query off the
 * main thread with the region and credential it had at the start. On the main queue it then fills
 * the control, records any lookup failure and lowers the count. Every control change rebuilds the
 * request from the controls and enables Launch only when EC2Launch finds no problem with it. A
 * launch runs on the global queue, and its Result decides whether the sheet closes, stays with a
 * message, retries after a delay or opens the authorization sheet.
 */
#include "ec2/ui/EC2LaunchInstancesViewController.h"

#include "aws/AWSListings.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "shell/ShellSettings.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "widgets/BusySpinner.h"
#include "widgets/Extensions.h"
#include "widgets/QtText.h"
#include "widgets/DesktopOpen.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Tarvelo {

namespace {

// Cells can't be edited and whole single rows are picked, without row numbers; a cell flagged
// user-checkable still toggles its tick, which the edit triggers do not govern.
QTableWidget* makeTable(QWidget* parent, const QStringList& titles) {
    auto* table = new QTableWidget(0, static_cast<int>(titles.size()), parent);
    table->setHorizontalHeaderLabels(titles);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    return table;
}

} // namespace

// setRegion and setCredential must come before the sheet is shown, because the loaders that
// showEvent starts copy region_ and credential_ when they begin.
EC2LaunchInstancesViewController::EC2LaunchInstancesViewController(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("EC2LaunchInstances"));
    setWindowTitle(tr("Launch EC2 Instances"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    layout->addLayout(form);
    regionLabel_ = new QLabel(this);
    credentialLabel_ = new QLabel(this);
    form->addRow(tr("Region:"), regionLabel_);
    form->addRow(tr("Credentials:"), credentialLabel_);
    // Starts at 1 so that, in a fresh sheet, the count alone does not keep Launch off.
    instanceCountText_ = new QLineEdit(QStringLiteral("1"), this);
    instanceCountText_->setObjectName(QStringLiteral("instanceCountText"));
    form->addRow(tr("Number of instances:"), instanceCountText_);
    instanceTypePopup_ = new QComboBox(this);
    form->addRow(tr("Instance type:"), instanceTypePopup_);
    keyPairPopup_ = new QComboBox(this);
    form->addRow(tr("Key pair:"), keyPairPopup_);
    subnetPopup_ = new QComboBox(this);
    form->addRow(tr("Subnet:"), subnetPopup_);

    layout->addWidget(new QLabel(tr("Security groups:"), this));
    securityGroupsTableView_ = makeTable(this, {tr("Use"), tr("Group")});
    securityGroupsTableView_->setMaximumHeight(120);
    layout->addWidget(securityGroupsTableView_);
    layout->addWidget(new QLabel(tr("Machine image:"), this));
    imagesTableView_ = makeTable(this, {tr("Image")});
    imagesTableView_->setMaximumHeight(140);
    // Wide enough for an image's whole name and id, which also gives the
    // messages below room to wrap between words rather than inside names.
    imagesTableView_->setMinimumWidth(
        imagesTableView_->fontMetrics().horizontalAdvance(QStringLiteral("Tarvelo Deploy Swift 4.0.3 (ami-0abcdef1234567890)")) +
        style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * imagesTableView_->frameWidth() + 24);
    layout->addWidget(imagesTableView_);
    // A hidden, selectable line of wrapped text under the images.
    auto addProblemText = [&](const QString& name) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->hide();
        layout->addWidget(label);
        return label;
    };
    // Both labels stay hidden while they are empty; loadImages and lookupEnded show them only when
    // they have text.
    imageProblemText_ = addProblemText(QStringLiteral("imageProblemText"));
    lookupProblemText_ = addProblemText(QStringLiteral("lookupProblemText"));

    disclaimerText_ = new QLabel(tr("Instances run in your AWS account and are billed to it until you terminate "
                                    "them in the EC2 console."),
                                 this);
    disclaimerText_->setWordWrap(true);
    layout->addWidget(disclaimerText_);
    statusText_ = new QLabel(this);
    statusText_->setObjectName(QStringLiteral("statusText"));
    statusText_->setWordWrap(true);
    statusText_->hide();
    layout->addWidget(statusText_);

    auto* buttons = new QHBoxLayout();
    progressSpinner_ = new BusySpinner(this);
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    launchButton_ = new QPushButton(tr("Launch"), this);
    launchButton_->setDefault(true);
    // Stays off until updateLaunchButton finds a complete request.
    launchButton_->setEnabled(false);
    buttons->addWidget(progressSpinner_);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(launchButton_);
    layout->addLayout(buttons);

    connect(launchButton_, &QPushButton::clicked, this, [this] { startLaunch(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { reject(); });
    // Every control the request reads runs updateLaunchButton again; adding the first item to an
    // empty popup makes its index 0 and so checks again too.
    connect(instanceCountText_, &QLineEdit::textChanged, this, [this] { updateLaunchButton(); });
    for (QComboBox* popup : {instanceTypePopup_, keyPairPopup_, subnetPopup_})
        connect(popup, &QComboBox::currentIndexChanged, this, [this] { updateLaunchButton(); });
    connect(imagesTableView_, &QTableWidget::itemSelectionChanged, this, [this] { updateLaunchButton(); });
    // Ticks are copied by row into securityGroups_, which is what currentRequest reads. Only
    // column 0 counts, and the bound check ignores rows that have no group. A tick does not run
    // updateLaunchButton.
    connect(securityGroupsTableView_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() != 0 || item->row() >= static_cast<int>(securityGroups_.size()))
            return;
        securityGroups_[static_cast<size_t>(item->row())].selected = item->checkState() == Qt::Checked;
    });

    // At the default size the messages under the images wrap between words:
    // file names, keys and the support folder stay whole on their lines.
    const int defaultWidth = std::max(sizeHint().width(), fontMetrics().averageCharWidth() * 80);
    // heightForWidth at the chosen width measures the wrapped labels at their wrapped height,
    // never below the size hint.
    resize(defaultWidth, std::max(sizeHint().height(), heightForWidth(defaultWidth)));

    // Default clock: steady_clock seconds as a double, so changing the wall clock never moves it
    // back; only the differences between readings are used.
    clock_ = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    // Default scheduler: a single-shot timer, e.g. 5 seconds → 5000 ms after rounding. With this
    // as its context, the timer is dropped if the sheet is destroyed first.
    scheduler_ = [this](double seconds, std::function<void()> work) {
        QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), this, std::move(work));
    };
}

EC2LaunchInstancesViewController::~EC2LaunchInstancesViewController() = default;

ProgressIndicator* EC2LaunchInstancesViewController::progressIndicator() {
    return progressSpinner_;
}

void EC2LaunchInstancesViewController::setRegion(const std::string& region) {
    region_ = region;
    regionLabel_->setText(qText(region));
}

void EC2LaunchInstancesViewController::setCredential(const AWS::EC2Credential& credential) {
    credential_ = credential;
    credentialLabel_->setText(qText(credential.name));
}

void EC2LaunchInstancesViewController::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show (the window system restoring the window) keeps the lists; only a show by
    // the application reloads them.
    if (event->spontaneous())
        return;
    loadPopups();
    loadSecurityGroups();
    loadKeyPairs();
    loadSubnets();
    loadImages();
}

void EC2LaunchInstancesViewController::loadPopups() {
    instanceTypePopup_->clear();
    // Each loader raises the progress count once and lowers it once in its answer. An answer that
    // arrives after the sheet is gone returns early without touching it.
    incrementProgress();
    QPointer<EC2LaunchInstancesViewController> self(this);
    // The catalogue's instance types depend on neither region nor credential, so neither is
    // captured.
    GlobalQueue::async([self] {
        std::vector<std::string> types = AWS::instanceTypes();
        MainQueue::post([self, types = std::move(types)] {
            if (!self)
                return;
            // Cleared again in the answer, so that when two loads overlap, only the last answer to
            // arrive fills the popup.
            self->instanceTypePopup_->clear();
            for (const std::string& type : types)
                self->instanceTypePopup_->addItem(qText(type));
            self->decrementProgress();
        });
    });
}

void EC2LaunchInstancesViewController::loadSecurityGroups() {
    // The vector and the table are emptied together so that table rows keep matching
    // securityGroups_ indices.
    securityGroups_.clear();
    securityGroupsTableView_->setRowCount(0);
    incrementProgress();
    QPointer<EC2LaunchInstancesViewController> self(this);
    // Region and credential are captured by value, so a later setRegion or setCredential does not
    // change a lookup that is already running.
    AWSListings::start([self, region = region_, credential = credential_] {
        auto found = AWS::describeSecurityGroups(region, credential);
        MainQueue::post([self, groups = std::move(found.value), error = found.error] {
            if (!self)
                return;
            self->lookupEnded(EC2Launch::securityGroupsLookup, error);
            // Blocks itemChanged while the items are built, so setting each tick to Unchecked does
            // not reach the tick handler; every group starts unticked.
            QSignalBlocker blocker(self->securityGroupsTableView_);
            self->securityGroups_ = groups;
            self->securityGroupsTableView_->setRowCount(static_cast<int>(groups.size()));
            for (size_t row = 0; row < groups.size(); ++row) {
                auto* tick = new QTableWidgetItem();
                tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
                tick->setCheckState(Qt::Unchecked);
                // The user-role values name each cell's column.
                tick->setData(Qt::UserRole, QStringLiteral("group.selected"));
                self->securityGroupsTableView_->setItem(static_cast<int>(row), 0, tick);
                auto* name = new QTableWidgetItem(qText(groups[row].groupName()));
                name->setData(Qt::UserRole, QStringLiteral("group.name"));
                self->securityGroupsTableView_->setItem(static_cast<int>(row), 1, name);
            }
            self->decrementProgress();
        });
    });
}

void EC2LaunchInstancesViewController::loadKeyPairs() {
    availableKeyPairs_.clear();
    keyPairPopup_->clear();
    incrementProgress();
    QPointer<EC2LaunchInstancesViewController> self(this);
    AWSListings::start([self, region = region_, credential = credential_] {
        auto found = AWS::describeKeyPairs(region, credential);
        MainQueue::post([self, pairs = std::move(found.value), error = found.error] {
            if (!self)
                return;
            self->lookupEnded(EC2Launch::keyPairsLookup, error);
            // availableKeyPairs_ keeps the listing while the popup shows key names; currentRequest
            // reads the key name back from the popup's text, and the subnet id in the same way.
            self->availableKeyPairs_ = pairs;
            self->keyPairPopup_->clear();
            for (const AWS::EC2KeyPair& pair : pairs)
                self->keyPairPopup_->addItem(qText(pair.keyName()));
            self->decrementProgress();
        });
    });
}

void EC2LaunchInstancesViewController::loadSubnets() {
    availableSubnets_.clear();
    subnetPopup_->clear();
    incrementProgress();
    QPointer<EC2LaunchInstancesViewController> self(this);
    AWSListings::start([self, region = region_, credential = credential_] {
        auto found = AWS::describeSubnets(region, credential);
        MainQueue::post([self, subnets = std::move(found.value), error = found.error] {
            if (!self)
                return;
            self->lookupEnded(EC2Launch::subnetsLookup, error);
            self->availableSubnets_ = subnets;
            self->subnetPopup_->clear();
            for (const AWS::EC2Subnet& subnet : subnets)
                self->subnetPopup_->addItem(qText(subnet.subnetId()));
            self->decrementProgress();
        });
    });
}

void EC2LaunchInstancesViewController::loadImages() {
    availableImages_.clear();
    imagesTableView_->setRowCount(0);
    incrementProgress();
    QPointer<EC2LaunchInstancesViewController> self(this);
    AWSListings::start([self, region = region_, credential = credential_] {
        auto found = EC2Launch::launchImages(region, credential);
        MainQueue::post([self, images = std::move(found.value), error = found.error] {
            if (!self)
                return;
            // Rows follow the order of availableImages_, and currentRequest maps the selected row
            // back into it.
            self->availableImages_ = images;
            self->imagesTableView_->setRowCount(static_cast<int>(images.size()));
            for (size_t row = 0; row < images.size(); ++row)
                self->imagesTableView_->setItem(static_cast<int>(row), 0,
                                                new QTableWidgetItem(qText(images[row].displayName())));
            // Selecting the first image emits itemSelectionChanged, which checks Launch again. An
            // empty listing leaves nothing selected, so Launch stays off.
            if (!images.empty())
                self->imagesTableView_->selectRow(0);
            self->lookupEnded(EC2Launch::imagesLookup, error);
            // Launch stays disabled without an image: say here which
            // toolchains lack one and where images come from.
            self->imageProblemText_->setText(
                images.empty() ? qText(EC2Launch::noImagesMessage(self->region_, self->projectToolchains_)) : QString());
            self->imageProblemText_->setVisible(images.empty());
            // Called directly as well, so the button follows the new list even when no selection
            // change was emitted, e.g. a reload that empties the table.
            self->updateLaunchButton();
            self->decrementProgress();
        });
    });
}

// Only the entry whose name matches is replaced, and an unknown name changes nothing. A null error
// marks that lookup as succeeded, so a later successful reload clears its earlier message. The
// text is rebuilt from all entries each time.
void EC2LaunchInstancesViewController::lookupEnded(const char* lookup, std::exception_ptr error) {
    for (auto& [name, failure] : lookupFailures_)
        if (name == lookup)
            failure = std::move(error);
    const std::string problems = EC2Launch::lookupProblems(lookupFailures_);
    lookupProblemText_->setText(qText(problems));
    lookupProblemText_->setVisible(!problems.empty());
}

EC2Launch::Request EC2LaunchInstancesViewController::currentRequest() const {
    EC2Launch::Request request;
    request.region = region_;
    request.credential = credential_;
    // With single-row selection, the selected items belong to at most one row. Its row indexes
    // availableImages_, and a row outside it leaves the image unset.
    const QList<QTableWidgetItem*> selected = imagesTableView_->selectedItems();
    if (!selected.isEmpty()) {
        const int row = selected.front()->row();
        if (row >= 0 && row < static_cast<int>(availableImages_.size()))
            request.image = availableImages_[static_cast<size_t>(row)];
    }
    // An index of -1 means the popup is empty, and the field then stays unset.
    if (keyPairPopup_->currentIndex() >= 0)
        request.keyName = keyPairPopup_->currentText().toStdString();
    if (instanceTypePopup_->currentIndex() >= 0)
        request.instanceType = instanceTypePopup_->currentText().toStdString();
    if (subnetPopup_->currentIndex() >= 0)
        request.subnetId = subnetPopup_->currentText().toStdString();
    // Text that instanceCount does not accept becomes 0, below the required 1.
    request.count = EC2Launch::instanceCount(instanceCountText_->text().toStdString()).value_or(0);
    // Only the ids of ticked groups are sent; with none ticked the list is empty.
    for (const AWS::EC2SecurityGroup& group : securityGroups_)
        if (group.selected)
            request.securityGroupIds.push_back(group.groupId());
    return request;
}

void EC2LaunchInstancesViewController::updateLaunchButton() {
    const std::optional<std::string> problem = EC2Launch::requestProblem(currentRequest());
    // Stays off for the whole launch even when the request is complete. The tooltip names the
    // problem, and it is cleared when there is none.
    launchButton_->setEnabled(!launching_ && !problem);
    launchButton_->setToolTip(problem ? qText(*problem) : QString());
}

void EC2LaunchInstancesViewController::startLaunch() {
    // launching_ turns away a second press and any retry during a launch. dismissed_ stops a timer
    // or posted launch that arrives after the sheet has closed.
    if (launching_ || dismissed_)
        return;
    EC2Launch::Request request = currentRequest();
    // Checked again because retries and the authorization sheet call this without going through
    // the button's state.
    if (EC2Launch::requestProblem(request))
        return;
    // The projects are counted in the store when the launch starts, not when the sheet opened.
    request.projectCount = static_cast<int>(ProjectItem::items(CoreDataStack::shared().context()).size());
    launching_ = true;
    incrementProgress();
    launchButton_->setEnabled(false);
    // Cancel is disabled too, and reject refuses Escape and close while launching_ is set, so the
    // sheet stays until launchEnded.
    cancelButton_->setEnabled(false);
    statusText_->hide();
    QPointer<EC2LaunchInstancesViewController> self(this);
    GlobalQueue::async([self, request = std::move(request)] {
        EC2Launch::Result result = EC2Launch::runLaunch(request);
        MainQueue::post([self, result = std::move(result)] {
            if (self)
                self->launchEnded(result);
        });
    });
}

void EC2LaunchInstancesViewController::launchEnded(const EC2Launch::Result& result) {
    // Undoes the flag, progress and Cancel state of startLaunch before acting on the kind, so each
    // branch starts from an idle sheet.
    launching_ = false;
    decrementProgress();
    cancelButton_->setEnabled(true);
    using Kind = EC2Launch::Result::Kind;
    switch (result.kind) {
    case Kind::launched:
        // Stored before dismissController so that the dismiss callback can read
        // launchedInstances().
        launchedInstances_ = result.instances;
        dismissController();
        return;
    case Kind::optInRequired:
        // Launch is enabled again first; a scheduled retry or the authorization sheet may then
        // start the next launch.
        updateLaunchButton();
        handleOptInRequired();
        return;
    case Kind::refused:
        // The message shows under the disclaimer and the sheet stays open so the request can be
        // changed.
        statusText_->setText(qText(result.message));
        statusText_->show();
        updateLaunchButton();
        return;
    case Kind::failed:
        // Instances that run despite the failure still reach the pane.
        if (!result.instances.empty())
            launchedInstances_ = result.instances;
        // The alert blocks until it is answered; the sheet then closes and hands over any
        // instances kept above.
        Alert::runModalWithMessage(qText(result.message));
        dismissController();
        return;
    }
}

void EC2LaunchInstancesViewController::handleOptInRequired() {
    // If the clock's reading still falls within the period that startRetryPeriod started,
    // startLaunch runs again after RetryWindow::interval. Otherwise the authorization sheet is
    // shown.
    if (retryWindow_.retries(clock_())) {
        statusText_->setText(tr("EC2 is not authorized for this account yet; trying again shortly…"));
        statusText_->show();
        QPointer<EC2LaunchInstancesViewController> self(this);
        // The retry reaches startLaunch only if the sheet still exists, and startLaunch ignores it
        // once the sheet has closed.
        scheduler_(EC2Launch::RetryWindow::interval, [self] {
            if (self)
                self->startLaunch();
        });
        return;
    }
    showWaitSheet();
}

void EC2LaunchInstancesViewController::showWaitSheet() {
    auto* sheet = new EC2WaitForResponseViewController(this);
    // Deleted when it closes; waitSheet_ is a QPointer, so it reads null after that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setURL(EC2WaitForResponseViewController::helpPageAddress());
    waitSheet_ = sheet;
    // open() shows the window-modal sheet and returns at once; its buttons call back later.
    sheet->open();
}

void EC2LaunchInstancesViewController::startRetryPeriod() {
    // Reads the injected clock, so tests decide when the period starts.
    retryWindow_.start(clock_());
}

// The authorization sheet offers Cancel only after a launch has ended, so all that is left to do
// here is hide the retry status and check Launch again.
void EC2LaunchInstancesViewController::cancelLaunch() {
    statusText_->hide();
    updateLaunchButton();
}

void EC2LaunchInstancesViewController::reject() {
    // Instances being launched are billed as soon as they run: the sheet
    // stays until the launch ended and handed them to the pane.
    if (launching_) {
        statusText_->setText(tr("The instances are being launched; this sheet closes when they run."));
        statusText_->show();
        return;
    }
    dismissController();
}

void EC2LaunchInstancesViewController::dismissController() {
    // Runs once: a later close, alert or retry repeats neither the callback nor done.
    if (dismissed_)
        return;
    dismissed_ = true;
    if (dismissCallback_)
        dismissCallback_();
    // Closes with Accepted whether or not anything was launched; launchedInstances() tells the two
    // cases apart.
    done(QDialog::Accepted);
}

// ---- the authorization sheet --------------------------------------------------

EC2WaitForResponseViewController::EC2WaitForResponseViewController(EC2LaunchInstancesViewController* launchSheet)
    : QDialog(launchSheet), launchSheet_(launchSheet) {
    setObjectName(QStringLiteral("EC2WaitForResponse"));
    setWindowTitle(tr("Authorize EC2"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    linkText_ = new QLabel(this);
    linkText_->setWordWrap(true);
    // Rich text with external opening turned off: a click emits linkActivated for linkClicked
    // instead of opening the link itself.
    linkText_->setTextFormat(Qt::RichText);
    linkText_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    linkText_->setOpenExternalLinks(false);
    layout->addWidget(linkText_);
    auto* buttons = new QHBoxLayout();
    auto* cancelButton = new QPushButton(tr("Cancel"), this);
    launchButton_ = new QPushButton(tr("Launch"), this);
    // Stays off until the link has been followed.
    launchButton_->setEnabled(false);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(launchButton_);
    layout->addLayout(buttons);
    // Starts with the plain explanation; showWaitSheet then sets the help page.
    setURL("");
    connect(linkText_, &QLabel::linkActivated, this, [this](const QString& link) { linkClicked(link); });
    connect(launchButton_, &QPushButton::clicked, this, [this] { launchInstances(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancelLaunch(); });
}

std::string EC2WaitForResponseViewController::helpPageAddress() {
    // A slash is added only when it is missing, so a base of "help" or "help/" both give
    // "help/authorize-ec2.html"; an empty base gives just "authorize-ec2.html".
    std::string base = ShellSettings::divozuvedHelpAddress().value();
    if (!base.empty() && base.back() != '/')
        base += "/";
    return base + "authorize-ec2.html";
}

void EC2WaitForResponseViewController::setURL(const std::string& url) {
    url_ = url;
    const QString explanation =
        tr("Your AWS account is not yet authorized to run EC2 instances. Open the instructions, authorize EC2 for "
           "your account, then press Launch to try again.");
    // Without an address, the explanation is escaped and shown as plain text; with one, it goes to
    // linkText along with the address.
    linkText_->setText(url.empty() ? explanation.toHtmlEscaped() : Tarvelo::linkText(qText(url), explanation));
}

void EC2WaitForResponseViewController::linkClicked(const QString& link) {
    // Only the link this sheet set is followed; an empty link or any other link is ignored.
    if (link.isEmpty() || link.toStdString() != url_)
        return;
    DesktopOpen::open(url_, tr("The AWS console could not be opened"));
    // Launch is enabled once the link is followed, without checking whether the page opened.
    launchButton_->setEnabled(true);
}

void EC2WaitForResponseViewController::launchInstances() {
    QPointer<EC2LaunchInstancesViewController> sheet = launchSheet_;
    // Posted, so this sheet closes first. The period starts before the launch, so an OptInRequired
    // answer that arrives within it is retried instead of bringing this sheet back.
    MainQueue::post([sheet] {
        if (!sheet)
            return;
        sheet->startRetryPeriod();
        sheet->startLaunch();
    });
    close();
}

void EC2WaitForResponseViewController::cancelLaunch() {
    QPointer<EC2LaunchInstancesViewController> sheet = launchSheet_;
    // Posted through a QPointer as in launchInstances, so a launch sheet destroyed in the meantime
    // is never touched.
    MainQueue::post([sheet] {
        if (sheet)
            sheet->cancelLaunch();
    });
    close();
}

} // namespace Tarvelo
