/*
 * Runs the App Engine pane of the deployment editor, with a project pop-up and a region pop-up
 * filled from gcloud. loadGoogleData lists the projects on the global queue and posts them to
 * showProjects on the main queue. showProjects fills the project pop-up and then starts the region
 * listing for the chosen or stored project, whose result reaches showRegions. Each listing carries
 * a generation number, so a result overtaken by a newer request, or one that arrives after the
 * controller is gone, is dropped. The user's picks live in chosenProject_ and chosenRegion_ and
 * survive a reload. filling_ keeps fills that the code itself performs from marking the editor
 * unsaved. saveChanges checks both titles and writes them into the deployment's info.
 */
#include "deploy/ui/DeploymentEditorAppEngineViewController.h"
#include "widgets/DesktopOpen.h"

#include "deploy/GoogleCloud.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/Settings.h"
#include "platform/Workspace.h"
#include "resources/TarveloResources.h"
#include "store/Entities.h"
#include "widgets/QtText.h"

#include "TarveloLib/DisplayText.h"

#include <atomic>

#include <QFormLayout>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace Tarvelo {

namespace {

// Counts the listings of every instance from scheduling until their worker has its answer. It is
// decremented on the worker before the post, so it can reach zero while a result still waits on
// the main queue.
std::atomic<int> runningLoads{0};

} // namespace

DeploymentEditorAppEngineViewController::DeploymentEditorAppEngineViewController(QWidget* parent)
    : DeploymentEditorChildController(parent) {
    auto* logo = new QLabel(this);
    logo->setPixmap(TarveloResources::pixmap(QStringLiteral("google-app-engine-logo"), 64, devicePixelRatioF()));
    auto* intro = new QLabel(tr("Deploys the project's Linux build as a custom runtime in the App Engine flexible "
                                "environment. Log in with \"gcloud auth login\" first; the lists below come from "
                                "gcloud."),
                             this);
    intro->setWordWrap(true);
    auto* header = new QHBoxLayout();
    header->addWidget(logo, 0, Qt::AlignTop);
    header->addWidget(intro, 1);

    projectIdPopup_ = new QComboBox(this);
    projectIdPopup_->setObjectName(QStringLiteral("projectIdPopup"));
    regionPopup_ = new QComboBox(this);
    regionPopup_->setObjectName(QStringLiteral("regionPopup"));
    auto* form = new QFormLayout();
    form->addRow(tr("Project ID:"), projectIdPopup_);
    form->addRow(tr("Region:"), regionPopup_);

    reload_ = new QPushButton(tr("Reload"), this);
    create_ = new QPushButton(tr("Create App Engine App"), this);
    dashboard_ = new QPushButton(tr("Open Dashboard"), this);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(reload_);
    buttons->addStretch(1);
    buttons->addWidget(create_);
    buttons->addWidget(dashboard_);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("messageLabel"));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(message_);
    layout->addStretch(1);

    // activated fires only when the user picks an item, so the pop-ups filled in code do not reach
    // projectIDChanged or deploymentRegionChanged.
    connect(reload_, &QPushButton::clicked, this, [this] { reload(); });
    connect(create_, &QPushButton::clicked, this, [this] { appCreate(); });
    connect(dashboard_, &QPushButton::clicked, this, [this] { openGCloudDashboard(); });
    connect(projectIdPopup_, &QComboBox::activated, this, [this] { projectIDChanged(); });
    connect(regionPopup_, &QComboBox::activated, this, [this] { deploymentRegionChanged(); });
}

int DeploymentEditorAppEngineViewController::loadsInFlight() {
    return runningLoads.load();
}

// A dirty editor holds picks not yet saved, and reloading from the store would discard them.
bool DeploymentEditorAppEngineViewController::holdsUnsavedChoices() const {
    DeploymentEditorViewController* editor = editorViewController();
    return editor != nullptr && editor->isDirty();
}

void DeploymentEditorAppEngineViewController::updateFromItem() {
    // A save or a revert clears the mark first, so they do read the store.
    if (holdsUnsavedChoices())
        return;
    // With no pick kept, the fill shows the stored titles.
    chosenProject_.clear();
    chosenRegion_.clear();
    loadGoogleData();
}

void DeploymentEditorAppEngineViewController::showEvent(QShowEvent* event) {
    DeploymentEditorChildController::showEvent(event);
    // A spontaneous show event comes from the window system, for example on restoring a minimized
    // window, and does not reload. A show requested by the application re-lists everything from
    // scratch.
    if (event->spontaneous() || holdsUnsavedChoices())
        return;
    filling_ = true;
    projectIdPopup_->clear();
    regionPopup_->clear();
    filling_ = false;
    chosenProject_.clear();
    chosenRegion_.clear();
    loadGoogleData();
}

std::string DeploymentEditorAppEngineViewController::savedText(const char* key) const {
    DeploymentItem* deployment = deploymentItem();
    if (deployment == nullptr)
        return {};
    return TarveloLib::typedValue(deployment->deploymentInfo(), key, "");
}

void DeploymentEditorAppEngineViewController::say(const QString& text) {
    message_->setText(text);
}

void DeploymentEditorAppEngineViewController::loadGoogleData() {
    // Each load bumps the generation. Suppose Reload is clicked twice: loads 1 and 2 run, and load
    // 1's result arriving after the second bump fails load == projectLoad_ and is dropped.
    const unsigned load = ++projectLoad_;
    // The QPointer becomes null if the controller is destroyed before the posted closure runs; it
    // is only read on the main thread.
    QPointer<DeploymentEditorAppEngineViewController> self(this);
    ++runningLoads;
    GlobalQueue::asyncLimited(GoogleCloud::listingKind, GoogleCloud::listingsAtOnce, [self, load] {
        std::string failure;
        std::vector<std::string> ids;
        for (const GoogleCloudProject& project : GoogleCloud::projects(&failure))
            ids.push_back(project.projectId());
        --runningLoads;
        // The ids and the failure text are captured by value into the main-queue closure.
        MainQueue::post([self, load, ids, failure] {
            if (self && load == self->projectLoad_)
                self->showProjects(ids, failure);
        });
    });
}

// Fills a pop-up and picks an item in this order of precedence: the user's pick if still listed,
// then the stored title (appended when missing), then the first item, which becomes the pick and
// sets tookFirst, else nothing. Answers the note to show. Example: titles {a,b}, pick "c", stored
// "a" gives a note about c, an empty pick, and "a" at index 0.
QString DeploymentEditorAppEngineViewController::fill(QComboBox* popup, const std::vector<std::string>& titles,
                                                     QString& chosen, const std::string& stored, const QString& what,
                                                     const QString& listedFor, bool& tookFirst) {
    tookFirst = false;
    filling_ = true;
    popup->clear();
    for (const std::string& title : titles)
        popup->addItem(qText(title));
    QString gone;
    if (!chosen.isEmpty() && popup->findText(chosen) < 0) {
        // The user's choice cannot be kept: the pane says so, and the
        // editor stays unsaved for another choice.
        gone = tr("The %1 \"%2\" chosen here is no longer listed: choose another.")
                   .arg(what, qText(TarveloLib::elidedForDisplay(chosen.toStdString())));
        chosen.clear();
    }
    if (!chosen.isEmpty()) {
        popup->setCurrentIndex(popup->findText(chosen));
    } else if (!stored.empty()) {
        // The stored title stays what the pop-up shows (and what a save
        // keeps), listed or not; the pane says when it is not.
        int index = popup->findText(qText(stored));
        if (index < 0) {
            popup->addItem(qText(stored));
            index = popup->count() - 1;
            // Only one note is kept: the note about the user's lost pick wins over the one about
            // an unlisted stored title.
            if (gone.isEmpty())
                gone = tr("The %1 \"%2\" stored for this deployment is not among the %1s gcloud lists%3: it "
                          "stays chosen until you choose another.")
                           .arg(what, qText(TarveloLib::elidedForDisplay(stored)), listedFor);
        }
        popup->setCurrentIndex(index);
    } else if (popup->count() > 0) {
        popup->setCurrentIndex(0);
        // A first item taken this way was not in the store, so the caller marks the editor unsaved
        // to get it saved.
        chosen = popup->itemText(0);
        tookFirst = true;
    } else {
        popup->setCurrentIndex(-1);
    }
    filling_ = false;
    return gone;
}

void DeploymentEditorAppEngineViewController::takeAsChoice() {
    // Unlike markDirty this ignores filling_, because it marks a choice the fill itself made.
    if (DeploymentEditorViewController* editor = editorViewController())
        editor->setIsDirty(true);
}

// Shows the stored region as the sole entry while the regions are still being listed; it does
// nothing once the pop-up has items or when nothing is stored.
void DeploymentEditorAppEngineViewController::showStoredRegionMeanwhile() {
    const std::string saved = savedText("gcloudAppRegion");
    if (regionPopup_->count() > 0 || saved.empty())
        return;
    filling_ = true;
    regionPopup_->addItem(qText(saved));
    regionPopup_->setCurrentIndex(0);
    filling_ = false;
}

void DeploymentEditorAppEngineViewController::showProjects(const std::vector<std::string>& projectIds,
                                                           const std::string& failure) {
    // On a failed listing with a user pick, the pop-up, the pick and the region pop-up stay
    // untouched; only the failure is shown.
    if (!failure.empty() && !chosenProject_.isEmpty()) {
        // A failed listing is no answer: the user's choice stays as shown.
        say(tr("Google Cloud projects could not be listed: %1").arg(qText(failure)));
        emit projectsShown();
        return;
    }
    const std::string saved = savedText("gcloudAppProjectId");
    bool tookFirst = false;
    const QString gone = fill(projectIdPopup_, projectIds, chosenProject_, saved, tr("project"), QString(), tookFirst);
    // The failure line replaces the gone note, and projectGoneNote_ is cleared so a later pick
    // cannot strip a line from the message.
    if (!failure.empty()) {
        projectGoneNote_.clear();
        say(tr("Google Cloud projects could not be listed: %1").arg(qText(failure)));
    } else {
        projectGoneNote_ = gone;
        say(gone);
    }
    if (tookFirst)
        takeAsChoice();
    showStoredRegionMeanwhile();
    // Regions are listed for the pick, else for the stored project. With neither, no region
    // listing starts.
    if (!chosenProject_.isEmpty())
        finishLoadGoogleDataWithProjectId(chosenProject_.toStdString());
    else if (!saved.empty())
        finishLoadGoogleDataWithProjectId(saved);
    emit projectsShown();
}

void DeploymentEditorAppEngineViewController::finishLoadGoogleDataWithProjectId(const std::string& projectId) {
    // regionsListedFor_ marks a region listing in flight, which saveChanges reports; showRegions
    // reads it for its notes and clears it.
    const unsigned load = ++regionLoad_;
    regionsListedFor_ = projectId;
    QPointer<DeploymentEditorAppEngineViewController> self(this);
    ++runningLoads;
    GlobalQueue::asyncLimited(GoogleCloud::listingKind, GoogleCloud::listingsAtOnce, [self, load, projectId] {
        std::string failure;
        std::vector<std::string> regions = GoogleCloud::regions(projectId, &failure);
        --runningLoads;
        MainQueue::post([self, load, regions, failure] {
            if (self && load == self->regionLoad_)
                self->showRegions(regions, failure);
        });
    });
}

void DeploymentEditorAppEngineViewController::showRegions(const std::vector<std::string>& regions,
                                                          const std::string& failure) {
    // Copied before clearing, because the notes below name the project the listing was for.
    const std::string project = regionsListedFor_;
    regionsListedFor_.clear();
    const std::string saved = savedText("gcloudAppRegion");
    QString note;
    if (failure.empty()) {
        bool tookFirst = false;
        note = fill(regionPopup_, regions, chosenRegion_, saved, tr("region"),
                    tr(" for the project \"%1\"").arg(qText(TarveloLib::elidedForDisplay(project))), tookFirst);
        if (tookFirst)
            takeAsChoice();
    } else {
        // A failed listing says nothing of the regions: the pop-up keeps what
        // it shows (the stored region while it was listed).
        showStoredRegionMeanwhile();
        note = tr("App Engine regions could not be listed: %1").arg(qText(failure));
    }
    // The pop-up is still empty when a successful listing gave no region with nothing picked or
    // stored, or when a failure found the pop-up empty and nothing stored.
    if (regionPopup_->currentIndex() < 0) {
        // Nothing listed and nothing stored: the default region is what a
        // save stores, so it is what the pop-up shows, as a choice to save.
        filling_ = true;
        regionPopup_->addItem(QString::fromLatin1(GoogleCloud::defaultRegion));
        regionPopup_->setCurrentIndex(regionPopup_->count() - 1);
        filling_ = false;
        chosenRegion_ = regionPopup_->currentText();
        takeAsChoice();
        const QString why = failure.empty()
                                ? tr("gcloud lists no App Engine region with the flexible environment for the project "
                                     "\"%1\"")
                                      .arg(qText(TarveloLib::elidedForDisplay(project)))
                                : tr("The regions are not known");
        note += (note.isEmpty() ? QString() : QStringLiteral("\n")) +
                tr("%1: the default region %2 is shown, and a save stores it.")
                    .arg(why, QString::fromLatin1(GoogleCloud::defaultRegion));
    }
    // After a failure the note is not kept as regionGoneNote_, so picking a region does not remove
    // the failure line.
    regionGoneNote_ = failure.empty() ? note : QString();
    if (!note.isEmpty())
        say(message_->text().isEmpty() ? note : message_->text() + QStringLiteral("\n") + note);
    emit regionsShown();
}

void DeploymentEditorAppEngineViewController::markDirty() {
    // Changes made by a fill are not the user's and leave the editor clean.
    if (filling_)
        return;
    if (DeploymentEditorViewController* editor = editorViewController())
        editor->setIsDirty(true);
}

void DeploymentEditorAppEngineViewController::reload() {
    loadGoogleData();
}

void DeploymentEditorAppEngineViewController::projectIDChanged() {
    chosenProject_ = projectIdPopup_->currentText();
    forgetNote(projectGoneNote_);
    markDirty();
}

void DeploymentEditorAppEngineViewController::deploymentRegionChanged() {
    chosenRegion_ = regionPopup_->currentText();
    forgetNote(regionGoneNote_);
    markDirty();
}

// Removes from the message every line equal to one of the note's lines, for example "A\nB" minus
// note "B" gives "A", then forgets the note so a second call does nothing.
void DeploymentEditorAppEngineViewController::forgetNote(QString& note) {
    if (note.isEmpty())
        return;
    // The other lines (a listing's failure, the other pop-up's note) stay.
    QStringList lines = message_->text().split(QLatin1Char('\n'));
    for (const QString& line : note.split(QLatin1Char('\n')))
        lines.removeAll(line);
    say(lines.join(QLatin1Char('\n')));
    note.clear();
}

bool DeploymentEditorAppEngineViewController::saveChanges() {
    // The checks run in order: project shown, region shown, valid project id, valid region, then a
    // deployment to write to.
    if (projectIdPopup_->currentIndex() < 0) {
        say(tr("Choose a Google Cloud project before saving."));
        return false;
    }
    if (regionPopup_->currentIndex() < 0) {
        // No region is shown, so none is stored in its place.
        say(!regionsListedFor_.empty()
                ? tr("The App Engine regions of the project \"%1\" are still being listed: save again once a region "
                     "is shown.")
                      .arg(qText(TarveloLib::elidedForDisplay(regionsListedFor_)))
                : tr("Choose an App Engine region before saving."));
        return false;
    }
    const std::string region = regionPopup_->currentText().toStdString();
    const std::string projectId = projectIdPopup_->currentText().toStdString();
    // A stored title appended by fill is shown even if it is invalid, so it is checked here before
    // saving.
    if (!GoogleCloud::isValidProjectId(projectId)) {
        say(tr("\"%1\" is not a Google Cloud project id, so it cannot be saved.").arg(qText(TarveloLib::elidedForDisplay(projectId))));
        return false;
    }
    if (!GoogleCloud::isValidRegion(region)) {
        say(tr("\"%1\" is not an App Engine region, so it cannot be saved.").arg(qText(TarveloLib::elidedForDisplay(region))));
        return false;
    }
    DeploymentItem* deployment = deploymentItem();
    if (deployment == nullptr)
        return false;
    // The info is copied, changed and set back whole, so keys other than these two are kept.
    TarveloLib::JSONObject info = deployment->deploymentInfo();
    info.set("gcloudAppProjectId", TarveloLib::JSONValue(projectId));
    info.set("gcloudAppRegion", TarveloLib::JSONValue(region));
    deployment->setDeploymentInfo(info);
    return true;
}

namespace {

QString chooseProjectFirst() {
    // QObject::tr is used because this free function has no class translation context.
    return QObject::tr("Choose a Google Cloud project first. The list comes from \"gcloud projects list\": when it "
                       "is empty, install gcloud, log in with \"gcloud auth login\" and open this window again.");
}

} // namespace

void DeploymentEditorAppEngineViewController::appCreate() {
    if (projectIdPopup_->currentIndex() < 0) {
        say(chooseProjectFirst());
        return;
    }
    if (regionPopup_->currentIndex() < 0) {
        say(tr("Choose the App Engine region first."));
        return;
    }
    std::string refused;
    // On refusal startAppCreate fills refused with the reason, which is shown as it is.
    if (GoogleCloud::startAppCreate(projectIdPopup_->currentText().toStdString(),
                                    regionPopup_->currentText().toStdString(), &refused))
        say(tr("Creating the App Engine application; the Tasks window shows its progress."));
    else
        say(qText(refused));
}

void DeploymentEditorAppEngineViewController::openGCloudDashboard() {
    // With no project shown the id is empty and the dashboard still opens, without a project.
    const std::string id =
        projectIdPopup_->currentIndex() < 0 ? std::string() : projectIdPopup_->currentText().toStdString();
    // Without a project the console opens on its general dashboard; say why
    // it shows no project.
    if (id.empty())
        say(chooseProjectFirst() + QStringLiteral(" ") + tr("The dashboard opens without a project."));
    const std::string address = GoogleCloud::dashboardAddress(id);
    // An empty address is refused with a message naming the setting and where to set it.
    if (address.empty()) {
        say(tr("The dashboard address is not a secure web address: check the setting \"gcloud.console.address\" %1.")
                .arg(QString::fromStdString(Settings::whereToSet())));
        return;
    }
    DesktopOpen::open(address, tr("The dashboard could not be opened"));
}

} // namespace Tarvelo
