/*
 * Shows a deployment's CloudFormation settings for editing (region, credentials, key pair, VPC,
 * stack name, and the instance, swiftlet and resource tiles that resourcesDataSource_ holds), and
 * runs the stack's deploy and delete. updateFromItem shows the stored settings at once. It then
 * asks AWS on background threads for key pairs, VPCs and caches, and posts each answer back to the
 * main thread. There a QPointer guard drops it if the pane is gone, and showsAccount drops it if
 * the account shown has changed. User edits mark the editor dirty unless loading_ is set, and
 * saveChanges writes them into the deployment info. Matched instances, stack outputs, migrated
 * passwords and adopted stacks are stored at once by their own paths. Work in flight is counted
 * through start/endProgress and increment/decrementProgress, and busyCheckOK refuses a deploy or
 * delete while any of it is out.
 */
#include "cloudformation/ui/DeploymentEditorCloudFormationViewController.h"
#include "ec2/ui/AWSToolsPrompt.h"
#include "platform/ErrorSentence.h"

#include "aws/AWSConsole.h"
#include "aws/AWSListings.h"
#include "cloudformation/LogicalNames.h"
#include "cloudformation/deployer/CloudFormationDeployer.h"
#include "cloudformation/editor/CloudFormationDeployment.h"
#include "cloudformation/editor/CloudFormationSettings.h"
#include "cloudformation/deployer/StackDeletion.h"
#include "cloudformation/editor/StackOwnership.h"
#include "cloudformation/editor/SwiftletClone.h"
#include "cloudformation/items/CloudFormationRDS.h"
#include "cloudformation/items/CloudFormationResourceType.h"
#include "cloudformation/ui/CloudFormationResourceCollectionViewItem.h"
#include "cloudformation/ui/CloudFormationResourcesDataSource.h"
#include "cloudformation/ui/CloudFormationWaitForResponseViewController.h"
#include "cloudformation/ui/SwiftletsDataSource.h"
#include "deploy/DeploymentSecrets.h"
#include "deploy/DeploymentSnapshot.h"
#include "deploy/PendingDeploymentLinks.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "ec2/ui/AWSCredentialsChoice.h"
#include "ec2/ui/AddEC2CredentialViewController.h"
#include "ec2/ui/AddEC2KeyPairViewController.h"
#include "platform/FileProblems.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/SecretStore.h"
#include "platform/Settings.h"
#include "resources/TarveloResources.h"
#include "store/Entities.h"
#include "store/SupportDirectory.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"
#include "widgets/BusySpinner.h"
#include "widgets/DoubleClickingView.h"
#include "widgets/Extensions.h"
#include "widgets/DesktopOpen.h"
#include "widgets/KeptChoice.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/File.h"
#include "TarveloLib/TarveloError.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include "widgets/WrappedLabel.h"
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <iostream>
#include <sys/stat.h>

namespace Tarvelo {

namespace Keys = CloudFormationSettings;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// The deployment's output: it asks for no more than its least height, so the
// tiles above get the room first (the whole log is in the tasks window).
class DeploymentOutputView : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    // Keeps the width Qt would pick but asks only for the minimum height, which the constructor
    // sets to three lines. With a stretch of 0 in the layout, the view then leaves any spare
    // height to the sections scroller.
    QSize sizeHint() const override { return {QPlainTextEdit::sizeHint().width(), minimumHeight()}; }
};

// A named setting with a default value. openWaitDialog checks it with usableAddress before the
// dialog may offer it as a link.
const Settings::Key kOptInHelpAddress{"cloudformation.optin.help.address",
                                      "https://docs.aws.amazon.com/AWSEC2/latest/UserGuide/get-set-up-for-amazon-ec2.html"};

// Hears the deployment task and hands its events to the pane on the main
// thread, if the pane still exists then.
class PaneTaskDelegate : public BackgroundTaskDelegate, public std::enable_shared_from_this<PaneTaskDelegate> {
public:
    // The pane is held by QPointer, so the pointer turns null when the pane is destroyed and every
    // posted event then does nothing.
    explicit PaneTaskDelegate(DeploymentEditorCloudFormationViewController* pane) : pane_(pane) {}
    // Each event is posted with a shared_ptr to this delegate, which keeps the delegate alive
    // until the posted call has run even if the task lets go of it. shared_from_this needs shared
    // ownership, which the pane's make_shared provides.
    void taskStarted(const std::string&) override {
        MainQueue::post([self = shared_from_this()] {
            if (self->pane_)
                self->pane_->taskStarted();
        });
    }
    // The output is copied into the lambda, because the reference the task passes need not outlive
    // this call on the task's thread.
    void taskOutput(const std::string&, const std::string& output) override {
        MainQueue::post([self = shared_from_this(), output] {
            if (self->pane_)
                self->pane_->taskOutput(output);
        });
    }
    // The result is copied as well, and the pane reads its value or failure later on the main
    // thread.
    void taskFinished(const std::string&, const TaskResult& result) override {
        MainQueue::post([self = shared_from_this(), result] {
            if (self->pane_)
                self->pane_->taskFinished(result);
        });
    }

private:
    // Checked in each posted call; it is null once the pane has been destroyed.
    QPointer<DeploymentEditorCloudFormationViewController> pane_;
};

// Hears the end of a swiftlet's clone: hands the folder it prepared (none
// when it failed or was refused) to `onEnd` on the main thread, and tells the
// user why it failed.
class CloneDelegate : public BackgroundTaskDelegate {
public:
    // name_ only goes into the failure message. onEnd_ is the settle function that addSwiftlet
    // builds for this clone's tile.
    CloneDelegate(std::string name, std::function<void(std::optional<std::string>)> onEnd)
        : name_(std::move(name)), onEnd_(std::move(onEnd)) {}
    void taskStarted(const std::string&) override {}
    void taskOutput(const std::string&, const std::string&) override {}
    // Either branch posts exactly one call of onEnd, so each finished clone reaches cloneEnded
    // once. A success whose value is not a string hands on an empty folder, and the tile then goes
    // just as it does after a failure.
    void taskFinished(const std::string&, const TaskResult& result) override {
        if (!result.isFailure()) {
            std::optional<std::string> folder;
            // any_cast on a pointer gives null rather than throwing when the stored value has
            // another type.
            if (const auto* made = std::any_cast<std::string>(&result.value()))
                folder = *made;
            MainQueue::post([folder, onEnd = onEnd_] {
                if (onEnd)
                    onEnd(folder);
            });
            return;
        }
        // Stays the reason when the stored error is not a std::exception and the catch-all takes
        // it.
        std::string reason = "unknown error";
        try {
            // Rethrowing the exception_ptr is the way to reach the std::exception inside it, so it
            // can be turned into a sentence.
            std::rethrow_exception(result.error());
        } catch (const std::exception& error) {
            reason = errorSentence(error);
        } catch (...) {
        }
        // For example, a swiftlet named web whose clone fails reads "The swiftlet "web" could not
        // be cloned, so it was not added: " followed by the reason.
        std::string message = "The swiftlet \"" + name_ + "\" could not be cloned, so it was not added: " + reason;
        // onEnd runs before the alert is shown. Its tile is therefore gone, and any save waiting
        // on the clone has been resumed, by the time the user reads why.
        MainQueue::post([message, onEnd = onEnd_] {
            if (onEnd)
                onEnd(std::nullopt);
            Alert::runModalWithMessage(QString::fromStdString(message));
        });
    }

private:
    std::string name_;
    std::function<void(std::optional<std::string>)> onEnd_;
};

// The key that marks a swiftlet tile whose clone has not ended yet (with a
// number of its own); it goes when the clone ends, before any save.
constexpr const char* kCloningKey = "SwiftletCloning";

// Turns the UTF-8 text the settings and AWS helpers give into a QString for display.
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Shows a message alert for text built as std::string.
void alert(const std::string& message) {
    Alert::runModalWithMessage(qt(message));
}

// The name a required database kind gets.
std::string requirementName(const std::string& type) {
    // Any type other than the two RDS kinds gets the name redis, and that includes a type this
    // function does not know.
    if (type == "rdsPostgres")
        return "postgres";
    if (type == "rdsMySQL")
        return "mysql";
    return "redis";
}

} // namespace

// Builds and lays out every control, fills the region list and the swiftlet catalogue, then gives
// the data source and the status poll their hooks. The signal connections come last.
DeploymentEditorCloudFormationViewController::DeploymentEditorCloudFormationViewController(QWidget* parent)
    : DeploymentEditorChildController(parent) {
    setObjectName(QStringLiteral("DeploymentEditorCloudFormation"));
    regionPopup_ = new QComboBox(this);
    credentialsPopup_ = new QComboBox(this);
    keyPairPopup_ = new QComboBox(this);
    vpcPopup_ = new QComboBox(this);
    stackNameText_ = new QLineEdit(this);
    stackNameText_->setPlaceholderText(QStringLiteral("Stack name"));
    statusLabel_ = new QLabel(this);
    statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progressSpinner_ = new BusySpinner(this);
    // Hidden until a load, a listing or a deployment task shows it.
    progressSpinner_->hideAndStop();
    outputText_ = new DeploymentOutputView(this);
    outputText_->setReadOnly(true);
    // Beyond 5000 blocks the oldest lines are dropped, so a long deployment log does not keep
    // growing. The minimum height set next is three line spacings plus both frames plus 8: with a
    // 16-pixel spacing and a 1-pixel frame that is 48 + 2 + 8 = 58 pixels.
    outputText_->setMaximumBlockCount(5000);
    // Three lines at least.
    outputText_->setMinimumHeight(outputText_->fontMetrics().lineSpacing() * 3 + 2 * outputText_->frameWidth() + 8);
    resourcesDataSource_ = new CloudFormationResourcesDataSource(this);
    deployButton_ = new QPushButton(QStringLiteral("Deploy"), this);
    deleteButton_ = new QPushButton(QStringLiteral("Delete Stack"), this);
    consoleButton_ = new QPushButton(QStringLiteral("Open Console"), this);
    addButton_ = new QPushButton(QStringLiteral("Add…"), this);
    addCredentialButton_ = new QPushButton(QStringLiteral("Add Credentials…"), this);
    addKeyPairButton_ = new QPushButton(QStringLiteral("New Key Pair…"), this);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Region:"), regionPopup_);
    regionNote_ = new WrappedLabel(this);
    regionNote_->setObjectName(QStringLiteral("regionNote"));
    regionNote_->hide();
    form->addRow(QString(), regionNote_);
    auto* credentialsRow = new QHBoxLayout;
    credentialsRow->addWidget(credentialsPopup_, 1);
    credentialsRow->addWidget(addCredentialButton_);
    form->addRow(QStringLiteral("Credentials:"), credentialsRow);
    // The choice object fills and reads the credentials pop-up. It is given the deploy, delete and
    // key-pair buttons, the controls that act on the chosen account.
    credentials_ = new AWSCredentialsChoice(credentialsPopup_, this);
    credentials_->setDependentControls({deployButton_, deleteButton_, addKeyPairButton_});
    // The choice's problem line sits in the form right under the credentials row.
    form->addRow(QString(), credentials_->problemText());
    auto* keyPairRow = new QHBoxLayout;
    keyPairRow->addWidget(keyPairPopup_, 1);
    keyPairRow->addWidget(addKeyPairButton_);
    form->addRow(QStringLiteral("Key pair:"), keyPairRow);
    form->addRow(QStringLiteral("VPC:"), vpcPopup_);
    choicesNote_ = new WrappedLabel(this);
    choicesNote_->setObjectName(QStringLiteral("choicesNote"));
    choicesNote_->hide();
    form->addRow(QString(), choicesNote_);
    form->addRow(QStringLiteral("Stack name:"), stackNameText_);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(statusLabel_, 1);
    statusRow->addWidget(progressSpinner_);
    form->addRow(QStringLiteral("Status:"), statusRow);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addButton_);
    buttons->addStretch(1);
    buttons->addWidget(consoleButton_);
    buttons->addWidget(deleteButton_);
    buttons->addWidget(deployButton_);

    swiftletsDataSource_ = new SwiftletsDataSource(this);
    swiftletTemplatesView_ = new TileCollectionView(this);
    // Loaded once here. The templates view is then shown only when the data source has items in
    // section 0, so an empty list takes no room.
    swiftletsDataSource_->reloadData(swiftletTemplatesView_);
    // The templates list shows nothing; it takes no room while it is empty.
    swiftletTemplatesView_->setVisible(swiftletsDataSource_->numberOfItems(0) > 0);
    swiftletCatalogueNote_ = new WrappedLabel(this);
    // %1 is filled with the text Settings::whereToSet gives, so the note says where the catalogue
    // setting can be made.
    swiftletCatalogueNote_->setText(QStringLiteral(
        "No swiftlets are offered: the swiftlet catalogue is empty. To offer one, write a catalogue file (a JSON "
        "object whose \"swiftlets\" list holds entries with \"name\", \"repo\", \"ports\" and, to pin a "
        "commit, its full \"commit\" id) and name it in the setting \"cloudformation.swiftlets.file\" %1.")
        .arg(QString::fromStdString(Settings::whereToSet())));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(swiftletCatalogueNote_);
    layout->addWidget(swiftletTemplatesView_);
    // The sections scroll together when the screen has no room for all of
    // them: each keeps its tiles whole, so a tile's buttons are never behind
    // a scroll inside the tile's own section, and the window still fits a
    // small screen.
    auto* sectionsScroller = new QScrollArea(this);
    sectionsScroller->setObjectName(QStringLiteral("resourceSections"));
    sectionsScroller->setFrameShape(QFrame::NoFrame);
    // widgetResizable makes the data source widget follow the scroller's width. With the
    // horizontal bar off, the sections scroll only up and down.
    sectionsScroller->setWidgetResizable(true);
    sectionsScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sectionsScroller->setWidget(resourcesDataSource_);
    // Stretch 3 against the output view's 0, so the sections take the spare height.
    layout->addWidget(sectionsScroller, 3);
    layout->addLayout(buttons);
    layout->addWidget(outputText_, 0);

    // Tile kinds are registered before any tile is made from settings, which first happens when
    // updateFromItem runs.
    CloudFormationTiles::registerStandardTiles();
    for (const std::string& region : AWS::regionNames())
        regionPopup_->addItem(qt(region));
    // Also shows or hides the note on how to write a catalogue, depending on whether it has
    // entries.
    setAvailableSwiftlets(Keys::swiftletCatalogue());

    // The hooks given to the data source may be called after the pane is gone. Each one checks
    // this guard and gives an empty answer, or does nothing, once it is null.
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    // Answers the region and credential in use, or nothing while no credential is chosen or the
    // pane is gone.
    resourcesDataSource_->actingAccount = [guard]() -> std::optional<std::pair<std::string, AWS::EC2Credential>> {
        if (!guard)
            return std::nullopt;
        auto credential = guard->actingCredential();
        if (!credential)
            return std::nullopt;
        return std::make_pair(guard->actingRegion(), *credential);
    };
    // An empty region is the answer once the pane is gone.
    resourcesDataSource_->actingRegion = [guard] { return guard ? guard->actingRegion() : std::string(); };
    // Edits made in a tile go through markDirty, so they too are ignored while loading_ is set.
    resourcesDataSource_->markEditorDirty = [guard] {
        if (guard)
            guard->markDirty();
    };
    // The data source's delete command removes whatever tiles are selected, through
    // deleteSelectedItems.
    resourcesDataSource_->deleteSelection = [guard] {
        if (guard)
            guard->deleteSelectedItems();
    };
    // A password the data source files in the secret store is added to filedSecrets_, so a reload
    // or the destructor settles it together with the pane's own.
    resourcesDataSource_->passwordFiled = [guard](const std::string& entry) {
        if (guard)
            guard->filedSecrets_.insert({CloudFormationResourceItemRDS::passwordEntryKind, entry});
    };

    // The poll builds its request afresh on each update from the current region, credential and
    // stack name, and gets no request while no credential is chosen. Its other hooks write the
    // status, stack id, outputs, spinner and tiles. Its delays go through the guarded schedule.
    poll_ = CloudFormationStatusPoll::make(
        {.request = [this]() -> std::optional<CloudFormationStatusPoll::Request> {
             auto credential = actingCredential();
             if (!credential)
                 return std::nullopt;
             return CloudFormationStatusPoll::Request{actingRegion(), *credential, stackNameText_->text().toStdString()};
         },
         .setStatus = [this](const std::string& text) { statusLabel_->setText(qt(text)); },
         .setStackId = [this](const std::string& id) { stackId_ = id; },
         .reconcileOutputs = [this](const JSONArray& outputs) { reconcileStackOutputs(outputs); },
         .startProgress = [this] { startProgress(); },
         .endProgress = [this] { endProgress(); },
         .hideSpinner = [this] { progressSpinner_->hideAndStop(); },
         .refreshTiles = [this] { resourcesDataSource_->updateResourceStatus(); }},
        [guard](double seconds, std::function<void()> fire) {
            if (guard)
                guard->schedule(seconds, std::move(fire));
        });
    // Created once and handed to every deployment run. Shared ownership lets it outlive the pane,
    // but it forwards nothing once the pane is gone.
    taskDelegate_ = std::make_shared<PaneTaskDelegate>(this);

    // activated is emitted for user choices only, not for setCurrentIndex, so loading and
    // refilling the pop-ups never go through these handlers.
    connect(regionPopup_, &QComboBox::activated, this, [this] { regionPopupChanged(); });
    connect(credentialsPopup_, &QComboBox::activated, this, [this] { credentialsPopupChanged(); });
    connect(keyPairPopup_, &QComboBox::activated, this, [this] {
        // keyPairAdded compares this count before and after a listing, to tell whether the user
        // picked a key pair meanwhile.
        ++keyPairChoices_;
        // A key pair the user picks replaces whatever the note said about the earlier choice.
        keyPairNote_.clear();
        showChoicesNote();
        markDirty();
    });
    connect(vpcPopup_, &QComboBox::activated, this, [this] {
        vpcNote_.clear();
        showChoicesNote();
        markDirty();
    });
    // textEdited, unlike textChanged, is not emitted by setText, so showing the stored stack name
    // marks nothing unsaved.
    connect(stackNameText_, &QLineEdit::textEdited, this, [this] { markDirty(); });
    connect(deployButton_, &QPushButton::clicked, this, [this] { deployStack(); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { deleteStack(); });
    connect(consoleButton_, &QPushButton::clicked, this, [this] { openEC2Dashboard(); });
    connect(addButton_, &QPushButton::clicked, this, [this] { addResource(); });
    connect(addCredentialButton_, &QPushButton::clicked, this, [this] { addCredential(); });
    connect(addKeyPairButton_, &QPushButton::clicked, this, [this] { addKeyPair(); });
}

// settle keeps the entries the store still names and removes the rest, so passwords filed only for
// unsaved edits go.
DeploymentEditorCloudFormationViewController::~DeploymentEditorCloudFormationViewController() {
    // Closed with unsaved settings ("Don't Save", the window closed): the
    // passwords written for them name nothing stored.
    DeploymentSecrets::settle(filedSecrets_);
}

// The note on writing a catalogue shows only while the list of swiftlets is empty.
void DeploymentEditorCloudFormationViewController::setAvailableSwiftlets(std::vector<JSONObject> swiftlets) {
    availableSwiftlets_ = std::move(swiftlets);
    swiftletCatalogueNote_->setVisible(availableSwiftlets_.empty());
}

ProgressIndicator* DeploymentEditorCloudFormationViewController::progressIndicator() {
    return progressSpinner_;
}

// timer_, when set, replaces the Qt timer. Otherwise the single shot uses this pane as its
// context, so it is dropped if the pane is destroyed first. For example, 2.5 seconds gives 2500
// ms, and fractions below a millisecond truncate to 0.
void DeploymentEditorCloudFormationViewController::schedule(double seconds, std::function<void()> fire) {
    if (timer_) {
        timer_(seconds, std::move(fire));
        return;
    }
    QTimer::singleShot(static_cast<int>(seconds * 1000), this, std::move(fire));
}

// Index -1, nothing chosen, answers the default region, so every lookup has a region to use.
std::string DeploymentEditorCloudFormationViewController::actingRegion() const {
    return regionPopup_->currentIndex() < 0 ? std::string(Keys::defaultRegion)
                                            : regionPopup_->currentText().toStdString();
}

std::optional<AWS::EC2Credential> DeploymentEditorCloudFormationViewController::actingCredential() const {
    return credentials_->chosen();
}

// Listing replies use this to drop answers asked for an account the pop-ups no longer show. It
// compares the profile name and the region text, and a missing credential never matches.
bool DeploymentEditorCloudFormationViewController::showsAccount(const std::string& region,
                                                                const std::string& profile) const {
    const std::optional<AWS::EC2Credential> credential = actingCredential();
    return credential && credential->name == profile && actingRegion() == region;
}

// No editor counts as not dirty.
bool DeploymentEditorCloudFormationViewController::isDirty() const {
    auto* editor = editorViewController();
    return editor != nullptr && editor->isDirty();
}

// loading_ is set around showStoredSettings, so changes made while stored settings are shown mark
// nothing unsaved.
void DeploymentEditorCloudFormationViewController::markDirty() {
    if (loading_)
        return;
    if (auto* editor = editorViewController())
        editor->setIsDirty(true);
}

// For example, a deployment named web gives "CloudFormation web". With no item or no name the
// prefix is "CloudFormation " with its trailing space.
std::string DeploymentEditorCloudFormationViewController::taskPrefix() const {
    DeploymentItem* item = deploymentItem();
    return "CloudFormation " + (item ? item->deploymentName().value_or("") : std::string());
}

// Puts the key-pair note first and the VPC note after it, joined by a newline only when both
// exist. Two empty notes hide the label.
void DeploymentEditorCloudFormationViewController::showChoicesNote() {
    std::string text = keyPairNote_;
    if (!vpcNote_.empty())
        text += (text.empty() ? "" : "\n") + vpcNote_;
    choicesNote_->setText(qt(text));
    choicesNote_->setVisible(!text.empty());
}

// Only a non-empty region missing from the catalogue gets the note. An empty region counts as
// inside it.
void DeploymentEditorCloudFormationViewController::showRegionNote() {
    const std::string region = actingRegion();
    const auto& known = AWS::regionNames();
    const bool outside = !region.empty() && std::find(known.begin(), known.end(), region) == known.end();
    regionNote_->setText(outside ? qt("The region \"" + region +
                                      "\" stored for this deployment is not in the region catalogue: it stays chosen "
                                      "until you choose another, and its key pairs, VPCs and stack are looked up "
                                      "there.")
                                 : QString());
    regionNote_->setVisible(outside);
}

// findText gives -1 when the title is absent, and the pop-up then shows nothing chosen instead of
// keeping its earlier choice.
void DeploymentEditorCloudFormationViewController::selectTitle(QComboBox* popup, const std::string& title) {
    popup->setCurrentIndex(popup->findText(qt(title), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// ---- Loading.

void DeploymentEditorCloudFormationViewController::updateFromItem() {
    // Without a deployment item there is nothing to show.
    DeploymentItem* item = deploymentItem();
    if (item == nullptr)
        return;
    // Unsaved edits stay while the editor is dirty (the window showing
    // again); a save, a revert or a store change without edits reads the
    // stored settings.
    if (loadedInfo_ && isDirty())
        return;
    // The settings the filed passwords were written for are saved or thrown
    // away now: those the store names stay, the others go.
    DeploymentSecrets::settle(filedSecrets_);
    // Cleared after settling, so the set holds only the passwords filed for the settings shown
    // from here on.
    filedSecrets_.clear();
    // The notes spoke of choices the stored settings now replace (a note on
    // a stored choice the account does not list stays while it is shown).
    const QString keyPairShown = keyPairPopup_->currentIndex() >= 0 ? keyPairPopup_->currentText() : QString();
    const QString vpcShown = vpcPopup_->currentIndex() >= 0 ? vpcPopup_->currentText() : QString();
    // Moved out and then cleared: a moved-from string is valid but unspecified, and the clear
    // makes it empty.
    const std::string keyPairNote = std::move(keyPairNote_);
    const std::string vpcNote = std::move(vpcNote_);
    keyPairNote_.clear();
    vpcNote_.clear();
    showChoicesNote();
    // Once loaded, a reload for the account the pop-ups already show (after
    // a save, a store change or a revert) asks AWS nothing: it shows the
    // stored settings and refreshes only what they changed. Everything the
    // pane asks AWS depends on the region and the credential.
    if (loadedInfo_) {
        // Only the account decides this path: the stored region and credential name are compared
        // with the pop-ups, and other stored keys may differ.
        const JSONObject stored = item->deploymentInfo();
        const bool sameAccount =
            Keys::region(stored) == actingRegion() &&
            Keys::text(stored, Keys::credentialKey).value_or("") == credentials_->chosenName();
        if (sameAccount) {
            // matchedSettings may store the instances matched to the projects at once, before
            // anything is shown.
            const JSONObject matched = matchedSettings();
            const bool wasLoading = loading_;
            // The earlier value of loading_ is put back afterwards rather than set to false, so an
            // enclosing load keeps its flag.
            loading_ = true;
            // A copy is needed: showStoredSettings sets loadedInfo_ to the matched settings before
            // it compares its first argument with them, so a reference would compare the new
            // settings with themselves.
            const JSONObject shown = *loadedInfo_;
            showStoredSettings(shown, matched);
            loading_ = wasLoading;
            // A note comes back only when its pop-up still shows the title it showed before the
            // stored settings were put in place.
            if (keyPairPopup_->currentIndex() >= 0 && keyPairPopup_->currentText() == keyPairShown)
                keyPairNote_ = keyPairNote;
            if (vpcPopup_->currentIndex() >= 0 && vpcPopup_->currentText() == vpcShown)
                vpcNote_ = vpcNote;
            showChoicesNote();
            return;
        }
    }
    // Ended by reloadResourceLists once the chain of listings below has finished.
    startProgress();
    const JSONObject info = item->deploymentInfo();
    // A stored region the catalogue lacks stays shown and chosen (it is the
    // one the deployer uses), with a note.
    selectKeepingTitle(regionPopup_, qt(Keys::region(info)));
    // When nothing ended up chosen and the catalogue has any region, the first one is chosen.
    if (regionPopup_->currentIndex() < 0 && regionPopup_->count() > 0)
        regionPopup_->setCurrentIndex(0);
    // The note is set from the region now chosen, so it appears only for a stored region the
    // catalogue lacks.
    showRegionNote();
    if (auto credential = Keys::text(info, Keys::credentialKey))
        credentials_->select(*credential);
    if (auto name = Keys::text(info, Keys::stackNameKey))
        stackNameText_->setText(qt(*name));
    // Until the listing comes back, the pop-up holds only the stored key pair, so that is what it
    // shows and what a save keeps.
    if (auto keyPair = Keys::text(info, Keys::keyPairKey)) {
        keyPairPopup_->clear();
        keyPairPopup_->addItem(qt(*keyPair));
        keyPairPopup_->setCurrentIndex(0);
    } else {
        // Without a stored key pair the old list stays, but nothing in it is chosen.
        keyPairPopup_->setCurrentIndex(-1);
    }
    // The VPCs listed so far may be another region's: the stored one is
    // shown (and is what a save keeps) until the listing says more.
    selectKeepingTitle(vpcPopup_, qt(Keys::text(info, Keys::vpcIdKey).value_or(Keys::managedVPC)));
    // Remembered as what the pane last showed from the store. showStoredSettings later compares
    // the stack name against it.
    loadedInfo_ = matchedSettings();
    // A deployment that stores no region shows the default one, which the
    // deployer does not assume: it is a choice to save, so the editor turns
    // unsaved and Save stores it.
    if (!Keys::text(info, Keys::regionKey))
        if (auto* editor = editorViewController())
            editor->setIsDirty(true);
    // The stored items show at once (a revert takes the edits back here, at
    // the user's command); the listings only bring the choices around them.
    showLists(*loadedInfo_);

    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    // The VPCs are listed before the tiles are refilled, so reloadResourceLists runs only once the
    // VPC pop-up is settled.
    auto vpcsThenLists = [guard] {
        if (!guard)
            return;
        guard->statusLabel_->setText(QStringLiteral("Checking…"));
        guard->updateVPCs([guard] {
            if (guard)
                guard->reloadResourceLists();
        });
    };
    // What is asked of AWS needs the credential: it waits for the first
    // read of the credentials file.
    credentials_->whenRead([guard, vpcsThenLists] {
        if (!guard)
            return;
        // Without a credential the key pairs are skipped, but the VPC step still runs: its
        // completion is what reaches reloadResourceLists and ends the progress.
        if (guard->actingCredential())
            guard->updateKeyPairs(vpcsThenLists);
        else
            vpcsThenLists();
    });
}

// Missing optional fields become empty strings, so a project without a folder still gives an
// entry, with an empty folder.
std::vector<Keys::ProjectFacts> DeploymentEditorCloudFormationViewController::attachedProjects() const {
    std::vector<Keys::ProjectFacts> projects;
    DeploymentItem* item = deploymentItem();
    if (item == nullptr)
        return projects;
    for (ProjectItem* project : item->projects()) {
        Keys::ProjectFacts facts;
        facts.folder = project->projectLocation().value_or("");
        facts.name = project->projectName().value_or("");
        for (std::uint16_t port : project->deploymentPorts())
            facts.deploymentPorts.push_back(port);
        facts.icon = project->modelIcon().value_or("");
        projects.push_back(std::move(facts));
    }
    return projects;
}

// Keyed by each project's object URI, so followAttachedProjects can find a project's previous
// folder after it moves.
void DeploymentEditorCloudFormationViewController::rememberProjectFolders() {
    projectFolders_.clear();
    if (DeploymentItem* item = deploymentItem())
        for (ProjectItem* project : item->projects())
            projectFolders_[project->objectID().uriRepresentation()] = project->projectLocation().value_or("");
}

// Gives the stored settings with the instances matched to the attached projects. When matching
// changes them, that one key is stored at once. The project folders are remembered in either case,
// and without an item the answer is an empty object.
JSONObject DeploymentEditorCloudFormationViewController::matchedSettings() {
    DeploymentItem* item = deploymentItem();
    if (item == nullptr)
        return JSONObject();
    JSONObject info = item->deploymentInfo();
    if (auto instances = Keys::reconcileInstances(info, attachedProjects())) {
        Keys::writeInstanceEntries(info, *instances, Keys::instancesKey);
        storeNow(Keys::instancesKey, info, "The instances matched to the deployment's projects");
    }
    rememberProjectFolders();
    return info;
}

// Stores only the one key taken from `from`. When that key is missing, nothing is stored.
void DeploymentEditorCloudFormationViewController::storeNow(const char* key, const JSONObject& from,
                                                            const std::string& what) {
    if (const JSONValue* value = from.find(key))
        storeSettingsNow(JSONObject{{key, *value}}, what);
}

// Works on a copy of the pane's instances, so the data source is only touched when something
// changed.
void DeploymentEditorCloudFormationViewController::followAttachedProjects() {
    DeploymentItem* item = deploymentItem();
    if (item == nullptr)
        return;
    // A project moved to another folder takes its instance along: the
    // entry of the folder the pane last matched names the new one, as the
    // move did in the stored settings. Then names, ports and the projects
    // attached or detached are matched as on loading.
    std::vector<AWS::EC2Instance> entries = resourcesDataSource_->instanceItems;
    // Set either by a followed move or by a reconcile that gives new entries.
    bool changed = false;
    for (ProjectItem* project : item->projects()) {
        const auto matched = projectFolders_.find(project->objectID().uriRepresentation());
        const std::string folder = project->projectLocation().value_or("");
        // Skips projects not seen at the last match, those without a folder then or now, and those
        // that did not move.
        if (matched == projectFolders_.end() || matched->second.empty() || folder.empty() || matched->second == folder)
            continue;
        for (AWS::EC2Instance& entry : entries) {
            // Only the first entry with the old folder takes the new one.
            if (entry.text("ProjectId") == matched->second) {
                entry.jsonMap.set("ProjectId", folder);
                changed = true;
                break;
            }
        }
    }
    // The pane's entries are written into a scratch object, so the same reconcile that serves the
    // stored settings can run on them.
    JSONObject shown;
    Keys::writeInstanceEntries(shown, entries, Keys::instancesKey);
    if (auto instances = Keys::reconcileInstances(shown, attachedProjects())) {
        entries = std::move(*instances);
        changed = true;
    }
    // The folders are remembered again even when nothing changed, so the next move is followed
    // from where each project is now.
    rememberProjectFolders();
    if (!changed)
        return;
    resourcesDataSource_->instanceItems = std::move(entries);
    // Redrawn in place: an open configuration pop-over stays.
    resourcesDataSource_->refreshTiles();
}

// Only the credentials are refreshed here. The key pairs, VPCs and caches are refilled by
// regionPopupChanged.
void DeploymentEditorCloudFormationViewController::updateForRegion() {
    credentials_->refresh();
}

// Without a credential the completion runs at once, on this call, and the pop-up is left as it is.
void DeploymentEditorCloudFormationViewController::updateKeyPairs(std::function<void()> completion) {
    auto credential = actingCredential();
    if (!credential) {
        completion();
        return;
    }
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    // The listing runs through AWSListings off the main thread, with the region and credential
    // fixed as they were when it was asked for.
    AWSListings::start([guard, region = actingRegion(), credential = *credential, completion = std::move(completion)] {
        auto listed = AWS::describeKeyPairs(region, credential);
        MainQueue::post([guard, region, profile = credential.name, keyPairs = std::move(listed.value),
                         error = listed.error, completion] {
            if (!guard)
                return;
            // An answer for a region or profile other than the one now shown is dropped, but the
            // completion still runs so that a chain waiting on it goes on.
            if (!guard->showsAccount(region, profile)) {
                completion();
                return;
            }
            // The key pair the pop-up shows now (the stored one, or one the
            // user chose while the list was asked for) stays chosen when
            // the region lists it; otherwise the stored one, if listed.
            QComboBox* popup = guard->keyPairPopup_;
            const QString shown = popup->currentIndex() >= 0 ? popup->currentText() : QString();
            const std::string account = " of the credentials \"" + profile + "\" in " + region;
            // Cleared and refilled. The title shown before is kept in `shown`, so it can be chosen
            // again.
            popup->clear();
            if (error) {
                // A listing that failed tells nothing of the key pairs: the
                // one shown stays, alone.
                if (!shown.isEmpty()) {
                    popup->addItem(shown);
                    popup->setCurrentIndex(0);
                }
                guard->keyPairNote_ = "The key pairs" + account + " could not be listed: " + errorSentence(error);
            } else {
                for (const AWS::EC2KeyPair& keyPair : keyPairs)
                    popup->addItem(qt(keyPair.keyName()));
                // findText gives -1 when the listed key pairs no longer include the one shown, and
                // that case falls through to the stored key pair below.
                popup->setCurrentIndex(shown.isEmpty() ? -1 : popup->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive));
                guard->keyPairNote_.clear();
                // For example, with "old" shown and "main" stored and listed: main is chosen, and
                // the note says old is not among them and main is chosen instead.
                if (popup->currentIndex() < 0) {
                    // The stored key pair comes back; listed or not, it is
                    // what a save keeps, so it is what the pop-up shows.
                    std::optional<std::string> stored;
                    if (DeploymentItem* item = guard->deploymentItem())
                        stored = Keys::text(item->deploymentInfo(), Keys::keyPairKey);
                    const bool storedListed = stored && popup->findText(qt(*stored), Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0;
                    if (stored)
                        selectKeepingTitle(popup, qt(*stored));
                    const std::string gone = shown.toStdString();
                    // Three notes are possible. The stored key pair is missing from the list and
                    // was the one shown, or nothing was shown: it stays, with a note. Another was
                    // shown and is gone, and the stored one is missing too: the note says so.
                    // Otherwise, when something was shown, the note names what is chosen now, or
                    // asks for another when nothing is.
                    if (stored && !storedListed && (gone.empty() || gone == *stored))
                        guard->keyPairNote_ = "The key pair \"" + *stored +
                                              "\" stored for this deployment is not among those" + account +
                                              ": it stays chosen until you choose another or make a new one.";
                    else if (stored && !storedListed)
                        guard->keyPairNote_ = "The key pair \"" + gone + "\" is not among those" + account +
                                              ": the stored \"" + *stored +
                                              "\" is chosen instead, though it is not among them either.";
                    else if (!gone.empty())
                        guard->keyPairNote_ =
                            "The key pair \"" + gone + "\" is not among those" + account +
                            (popup->currentIndex() >= 0
                                 ? ": \"" + popup->currentText().toStdString() + "\" is chosen instead."
                                 : std::string(": choose another."));
                }
            }
            // The notes are redrawn before the completion, so whatever the completion shows next
            // appears with the notes in place.
            guard->showChoicesNote();
            completion();
        });
    });
}

// Without a credential the completion runs at once and the pop-up stays.
void DeploymentEditorCloudFormationViewController::updateVPCs(std::function<void()> completion) {
    auto credential = actingCredential();
    if (!credential) {
        completion();
        return;
    }
    // The stored VPC is read before the listing starts, with managedVPC when none is stored. It is
    // the fallback when the shown VPC is not listed.
    const JSONObject info = deploymentItem() ? deploymentItem()->deploymentInfo() : JSONObject();
    const std::string selected = Keys::text(info, Keys::vpcIdKey).value_or(Keys::managedVPC);
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    AWSListings::start([guard, region = actingRegion(), credential = *credential, selected,
                        completion = std::move(completion)] {
        auto listed = AWS::describeVPCs(region, credential);
        std::vector<std::string> vpcs;
        for (const AWS::EC2VPC& vpc : listed.value)
            vpcs.push_back(vpc.vpcId());
        MainQueue::post([guard, region, profile = credential.name, vpcs = std::move(vpcs), error = listed.error,
                         selected, completion] {
            if (!guard)
                return;
            if (!guard->showsAccount(region, profile)) {
                completion();
                return;
            }
            // The VPC the pop-up shows now stays chosen when the region
            // lists it; otherwise the stored one, which stays shown (and is
            // what a save keeps) also when the region does not list it.
            QComboBox* popup = guard->vpcPopup_;
            const QString shown = popup->currentIndex() >= 0 ? popup->currentText() : QString();
            const std::string account = " of the credentials \"" + profile + "\" in " + region;
            popup->clear();
            // managedVPC is put first whether the listing failed or not, so the VPC the stack
            // makes can always be chosen.
            popup->addItem(qt(Keys::managedVPC));
            if (error) {
                // A listing that failed tells nothing of the VPCs: the one
                // shown (or else the stored one) stays.
                const QString kept = shown.isEmpty() ? qt(selected) : shown;
                if (kept != qt(Keys::managedVPC))
                    popup->addItem(kept);
                popup->setCurrentIndex(popup->findText(kept, Qt::MatchExactly | Qt::MatchCaseSensitive));
                guard->vpcNote_ = "The VPCs" + account + " could not be listed: " + errorSentence(error);
            } else {
                for (const std::string& vpc : vpcs)
                    popup->addItem(qt(vpc));
                popup->setCurrentIndex(shown.isEmpty() ? -1 : popup->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive));
                guard->vpcNote_.clear();
                if (popup->currentIndex() < 0) {
                    // Checked before selectKeepingTitle changes the pop-up, so it tells whether
                    // the listing itself had the stored VPC.
                    const bool storedListed = popup->findText(qt(selected), Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0;
                    selectKeepingTitle(popup, qt(selected));
                    const std::string gone = shown.toStdString();
                    const std::string orManaged = " or \"" + std::string(Keys::managedVPC) + "\" for a VPC the stack makes.";
                    // The branches follow the key-pair ones in updateKeyPairs, and each note also
                    // offers the managed VPC as a way out.
                    if (!storedListed && (gone.empty() || gone == selected))
                        guard->vpcNote_ = "The VPC \"" + selected + "\" stored for this deployment is not among those" +
                                          account + ": it stays chosen until you choose another," + orManaged;
                    else if (!storedListed)
                        guard->vpcNote_ = "The VPC \"" + gone + "\" is not among those" + account + ": the stored \"" +
                                          selected + "\" is chosen instead, though it is not among them either: "
                                          "choose another," + orManaged;
                    else if (!gone.empty())
                        guard->vpcNote_ = "The VPC \"" + gone + "\" is not among those" + account + ": \"" +
                                          popup->currentText().toStdString() + "\" is chosen instead.";
                }
            }
            // The notes are redrawn before the completion, as in updateKeyPairs.
            guard->showChoicesNote();
            completion();
        });
    });
}

void DeploymentEditorCloudFormationViewController::reloadResourceLists() {
    // The lists were shown from the stored settings when the load began
    // (updateFromItem); what the user changed in them since stays until a
    // save or a revert. The tiles are filled again around them, with the
    // account now known (their status checks need it), in place: a
    // configuration pop-over open on one stays with what is typed in it.
    resourcesDataSource_->refreshTiles();
    // Runs after the tiles are refilled, so it works on the RDS items the data source holds now.
    migrateLegacyPasswords();
    resourcesDataSource_->cacheEIPs();
    resourcesDataSource_->cacheACMCerts();
    resourcesDataSource_->cacheMyIP();
    // Ends the progress that updateFromItem started for this load.
    endProgress();
    updateStatusLabel();
    // Tells listeners that the listings of this load are on screen.
    emit listingsShown();
}

// Moves each RDS password held as text into the secret store under a new entry. The entry is filed
// before the write starts, and it is settled again when nothing ends up taking it.
void DeploymentEditorCloudFormationViewController::migrateLegacyPasswords() {
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    for (const auto& item : resourcesDataSource_->resourceItems) {
        // Items that already have an entry, and items without a legacy password, are skipped.
        auto* rds = dynamic_cast<CloudFormationResourceItemRDS*>(item.get());
        if (rds == nullptr || !rds->hasLegacyPassword() || !rds->passwordEntry().empty())
            continue;
        const std::string entry = CloudFormationResourceItemRDS::newPasswordEntry();
        const DeploymentSecrets::Reference reference{CloudFormationResourceItemRDS::passwordEntryKind, entry};
        // Filed first, so the entry is accounted for while the write is still out.
        DeploymentSecrets::filing(reference);
        // Without an entry the password is the legacy text: no store access.
        SecretStore().storeAsync(CloudFormationResourceItemRDS::passwordEntryKind, entry, rds->password(),
                                 [guard, rds, entry, reference](const std::string& error) {
                                     // taken stays false unless the pane still holds this very
                                     // item and the write succeeded. Otherwise the entry names
                                     // nothing, and it is settled below.
                                     bool taken = false;
                                     if (guard) {
                                         // The raw rds pointer is used only once it is found among
                                         // the items the pane holds now.
                                         for (const auto& held : guard->resourcesDataSource_->resourceItems) {
                                             if (held.get() != rds)
                                                 continue;
                                             if (error.empty()) {
                                                 rds->adoptPasswordEntry(entry);
                                                 guard->filedSecrets_.insert(reference);
                                                 // No edit of the user's: without
                                                 // unsaved edits it is stored at once
                                                 // (the settings then hold no password);
                                                 // with them, by their save.
                                                 if (!guard->isDirty()) {
                                                     // The resources are written from the pane's current
                                                     // items, so the new entry takes the place of the
                                                     // password text.
                                                     JSONObject shown;
                                                     Keys::writeResourceEntries(
                                                         shown, guard->resourcesDataSource_->resourceItems);
                                                     guard->storeNow(Keys::resourcesKey, shown,
                                                                     "The settings naming the database's password "
                                                                     "in the secret store");
                                                 }
                                                 taken = true;
                                             } else {
                                                 // The item keeps its legacy password, so saveChanges
                                                 // goes on refusing until a later reload moves it.
                                                 alert("The password of the database \"" + rds->name() +
                                                       "\" could not be moved into the secret store: " + error);
                                             }
                                         }
                                     }
                                     if (!taken)  // the item or the pane went meanwhile
                                         DeploymentSecrets::settle({reference});
                                 });
    }
}

// ---- Saving.

bool DeploymentEditorCloudFormationViewController::saveChanges() {
    // A save needs the credentials file read and a credential chosen. It waits for pending clones,
    // secret writes and password moves, and it refuses clashing swiftlet names and resources the
    // chosen VPC rules out. Each refusal alerts and returns false, and nothing is written.
    DeploymentItem* item = deploymentItem();
    // Refused until the credentials file has been read once, so the pop-up's choice reflects the
    // file.
    if (!credentials_->hasRead()) {
        alert(AWSCredentialsChoice::readingSentence);
        return false;
    }
    // A deployment and a chosen credential are required. The region may fall back to the default.
    if (item == nullptr || credentialsPopup_->currentIndex() < 0) {
        alert("You must select your credentials.");
        return false;
    }
    // A swiftlet still being cloned has a tile carrying its cloning mark, and its folder is not
    // ready yet.
    if (pendingClones_ > 0) {
        alert("A swiftlet is still being cloned, so the settings are not saved. Try again once it has been added.");
        return false;
    }
    // The data source counts the password writes it has started that have not answered yet.
    if (resourcesDataSource_->pendingSecretWrites() > 0) {
        alert("A new database password is still being written to the secret store, so the settings are not saved. "
              "Try again in a moment.");
        return false;
    }
    // An RDS item still holding a legacy password blocks the save until its move into the secret
    // store is done.
    for (const auto& resource : resourcesDataSource_->resourceItems) {
        auto* rds = dynamic_cast<CloudFormationResourceItemRDS*>(resource.get());
        if (rds != nullptr && rds->hasLegacyPassword()) {
            alert("The password of the database \"" + rds->name() +
                  "\" is not in the secret store yet, so the settings are not saved. Try again in a moment.");
            return false;
        }
    }
    // The clash message names the swiftlets involved and is shown as it is.
    if (std::string clash = Keys::swiftletNameClash(resourcesDataSource_->swiftletItems); !clash.empty()) {
        alert(clash);
        return false;
    }
    // No VPC chosen counts as the managed VPC for this check.
    const std::string vpc = vpcPopup_->currentIndex() < 0 ? std::string(Keys::managedVPC)
                                                          : vpcPopup_->currentText().toStdString();
    if (std::string problem = Keys::existingVpcResourceProblem(vpc, resourceNames(resourcesDataSource_->resourceItems));
        !problem.empty()) {
        alert(problem);
        return false;
    }
    // Starts from the stored info, so keys the pane does not edit, such as a stored stack id, stay
    // as they are.
    JSONObject info = item->deploymentInfo();
    info.set(Keys::regionKey, actingRegion());
    info.set(Keys::credentialKey, credentialsPopup_->currentText().toStdString());
    // With no key pair chosen, the stored key-pair key is left as it was rather than erased.
    if (keyPairPopup_->currentIndex() >= 0)
        info.set(Keys::keyPairKey, keyPairPopup_->currentText().toStdString());
    info.set(Keys::stackNameKey, stackNameText_->text().toStdString());
    // The managed VPC is stored as no VPC key at all, and loading shows managedVPC when the key is
    // missing.
    if (vpcPopup_->currentIndex() < 0 || vpcPopup_->currentText() == QString::fromUtf8(Keys::managedVPC))
        info.erase(Keys::vpcIdKey);
    else
        info.set(Keys::vpcIdKey, vpcPopup_->currentText().toStdString());
    Keys::writeInstanceEntries(info, resourcesDataSource_->instanceItems, Keys::instancesKey);
    Keys::writeInstanceEntries(info, resourcesDataSource_->swiftletItems, Keys::swiftletsKey);
    Keys::writeResourceEntries(info, resourcesDataSource_->resourceItems);
    // When writing throws, the failure is told and the save returns false.
    try {
        item->setDeploymentInfo(info);
    } catch (const std::exception& error) {
        alert(std::string("The settings could not be written: ") + errorSentence(error));
        return false;
    }
    return true;
}

// then gets true only once no clone is pending and every secret write has succeeded. A pane gone
// by then answers false.
void DeploymentEditorCloudFormationViewController::whenReadyToSave(std::function<void(bool)> then) {
    auto whenSecretsWritten = [guard = QPointer<DeploymentEditorCloudFormationViewController>(this), then] {
        if (!guard) {
            then(false);
            return;
        }
        guard->resourcesDataSource_->whenSecretsWritten([then](const std::string& failures) {
            if (!failures.empty())
                alert(failures + " The settings are not saved.");
            then(failures.empty());
        });
    };
    // A tile whose clone is refused or fails goes before the save.
    if (pendingClones_ == 0) {
        whenSecretsWritten();
        return;
    }
    // The waiters run from cloneEnded once the last pending clone has ended.
    cloneWaiters_.push_back(std::move(whenSecretsWritten));
}

// Ends the progress addSwiftlet started for one clone. The count never goes below zero.
void DeploymentEditorCloudFormationViewController::cloneEnded() {
    endProgress();
    // Guarded, so an extra call cannot push the count negative.
    if (pendingClones_ > 0)
        --pendingClones_;
    if (pendingClones_ > 0)
        return;
    // The list is moved out before it runs, so a waiter that starts something new adds to a fresh
    // list, not to the one being walked.
    auto waiters = std::move(cloneWaiters_);
    cloneWaiters_.clear();
    for (auto& waiter : waiters)
        waiter();
}

// Changes made while the pane is storing its own settings are ignored. Otherwise only updates to
// the deployment or to one of its projects count.
void DeploymentEditorCloudFormationViewController::managedObjectContextObjectsDidChange(
    const ManagedObjectContext::Changes& changes) {
    DeploymentItem* item = deploymentItem();
    if (item == nullptr || storingSettings())
        return;
    // Any update of the deployment item counts, and so does an update of any project attached to
    // it.
    bool concerned = ManagedObjectContext::Changes::contains(changes.updated, item);
    for (ProjectItem* project : item->projects())
        concerned = concerned || ManagedObjectContext::Changes::contains(changes.updated, project);
    if (!concerned)
        return;
    // A change stored elsewhere (the stack's outputs, a project moved,
    // renamed, attached or detached) is shown unless the pane holds unsaved
    // edits, which a reload would throw away.
    if (!isDirty()) {
        updateFromItem();
        return;
    }
    // Those edits stay, and take in what the projects changed: the stored
    // instances are matched to the projects at once, and so are the
    // pane's, so that its save writes no instance of a folder the project
    // has left.
    followAttachedProjects();
    matchedSettings();
}

// `before` is read after loadedInfo_ has been replaced, so callers must pass a copy, not
// loadedInfo_ itself.
void DeploymentEditorCloudFormationViewController::showStoredSettings(const JSONObject& before,
                                                                      const JSONObject& after) {
    // Two values differ when one is missing and the other is not, or when both exist and are
    // unequal. Both missing counts as equal.
    auto differs = [](const JSONObject& one, const JSONObject& other, const char* key) {
        const JSONValue* a = one.find(key);
        const JSONValue* b = other.find(key);
        return (a == nullptr) != (b == nullptr) || (a != nullptr && *a != *b);
    };
    // Set first, so the settings it now shows are what later reloads compare against.
    loadedInfo_ = after;
    if (auto name = Keys::text(after, Keys::stackNameKey))
        stackNameText_->setText(qt(*name));
    if (auto keyPair = Keys::text(after, Keys::keyPairKey)) {
        selectKeepingTitle(keyPairPopup_, qt(*keyPair));
    } else {
        keyPairPopup_->setCurrentIndex(-1);
    }
    // A stored VPC the region does not list stays shown, as after a
    // refresh.
    selectKeepingTitle(vpcPopup_, qt(Keys::text(after, Keys::vpcIdKey).value_or(Keys::managedVPC)));
    showLists(after);
    // The status is asked for again only when the stored stack name changed, since the poll looks
    // the stack up by name.
    if (differs(before, after, Keys::stackNameKey))
        updateStatusLabel();
}

void DeploymentEditorCloudFormationViewController::showLists(const JSONObject& settings) {
    // The tiles are rebuilt only when their lists differ from the stored
    // ones, so the status lights keep their own schedule.
    JSONObject shown;
    // Both sides go through the same writers, so what is compared is the written form of the
    // lists, not the item objects.
    Keys::writeInstanceEntries(shown, resourcesDataSource_->instanceItems, Keys::instancesKey);
    Keys::writeInstanceEntries(shown, resourcesDataSource_->swiftletItems, Keys::swiftletsKey);
    Keys::writeResourceEntries(shown, resourcesDataSource_->resourceItems);
    JSONObject stored;
    Keys::writeInstanceEntries(stored, Keys::instanceEntries(settings, Keys::instancesKey), Keys::instancesKey);
    Keys::writeInstanceEntries(stored, Keys::instanceEntries(settings, Keys::swiftletsKey), Keys::swiftletsKey);
    Keys::writeResourceEntries(stored, Keys::resourceItems(settings));
    // Equal lists leave the tiles and their open pop-overs alone.
    if (shown != stored) {
        resourcesDataSource_->instanceItems = Keys::instanceEntries(settings, Keys::instancesKey);
        resourcesDataSource_->swiftletItems = Keys::instanceEntries(settings, Keys::swiftletsKey);
        resourcesDataSource_->resourceItems = Keys::resourceItems(settings);
        // Redrawn in place: an open configuration pop-over stays.
        resourcesDataSource_->refreshTiles();
    }
}

// Settles unsaved changes before a task that acts on the stored settings. It returns true to go
// on, and false when the user cancels or the save fails.
bool DeploymentEditorCloudFormationViewController::writeSaveCheck() {
    // The editor takes its pending edit before it is asked whether it is dirty.
    DeploymentEditorViewController* editor = editorViewController();
    if (editor != nullptr)
        editor->takePendingEdit();
    // No editor, or nothing unsaved, lets the task go on without a question.
    if (editor == nullptr || !editor->isDirty())
        return true;
    int answer = Alert::runModalWithQuestion(
        QStringLiteral("Save Deployment Changes?"),
        QStringLiteral("This deployment has unsaved changes. Would you like to cancel this task, revert, or save the "
                       "changes?"),
        {QStringLiteral("Save"), QStringLiteral("Revert"), QStringLiteral("Cancel")});
    if (answer == 1000)
        return editor->saveChanges();  // the editor's whole save; go on only when it succeeded
    if (answer == 1001) {
        editor->revertDocumentToSaved();  // clears the mark and reloads the stored settings
        return true;
    }
    // Any other answer stops the task.
    return false;
}

// ---- Status and outputs.

void DeploymentEditorCloudFormationViewController::updateStatusLabel() {
    // The poll reads the stack name and account itself, so a call after either changes shows the
    // new stack's status.
    poll_->update();
}

// Reconciles copies of the pane's items against the outputs. Only when they changed are the copies
// put in place, and then the same is done for the stored settings, each side judged on its own.
void DeploymentEditorCloudFormationViewController::reconcileStackOutputs(const JSONArray& outputs) {
    const Keys::OutputMap map = Keys::outputMap(outputs);
    bool changed = false;
    auto instances = Keys::reconcileInstanceOutputs(resourcesDataSource_->instanceItems, map, changed);
    auto swiftlets = Keys::reconcileInstanceOutputs(resourcesDataSource_->swiftletItems, map, changed);
    // The resource items are cloned, so the reconcile works on copies and the data source keeps
    // its items when nothing changes.
    CloudFormationResourceItems resources = cloneItems(resourcesDataSource_->resourceItems);
    Keys::reconcileResourceOutputs(resources, map, changed);
    // When the pane's items did not change, the stored settings are not looked at either.
    if (!changed)
        return;
    resourcesDataSource_->instanceItems = std::move(instances);
    resourcesDataSource_->swiftletItems = std::move(swiftlets);
    resourcesDataSource_->resourceItems = std::move(resources);
    // The outputs go into the stored settings as they are, not into the
    // pane's unsaved edits: those reach the deployment only on Save.
    if (DeploymentItem* item = deploymentItem()) {
        // The stored lists are reconciled separately from the pane's, so unsaved edits never reach
        // the store along with the outputs.
        JSONObject info = item->deploymentInfo();
        bool storedChanged = false;
        auto storedInstances =
            Keys::reconcileInstanceOutputs(Keys::instanceEntries(info, Keys::instancesKey), map, storedChanged);
        auto storedSwiftlets =
            Keys::reconcileInstanceOutputs(Keys::instanceEntries(info, Keys::swiftletsKey), map, storedChanged);
        CloudFormationResourceItems storedResources = Keys::resourceItems(info);
        Keys::reconcileResourceOutputs(storedResources, map, storedChanged);
        if (storedChanged) {
            Keys::writeInstanceEntries(info, storedInstances, Keys::instancesKey);
            Keys::writeInstanceEntries(info, storedSwiftlets, Keys::swiftletsKey);
            Keys::writeResourceEntries(info, storedResources);
            try {
                item->setDeploymentInfo(info);
                if (ManagedObjectContext* context = item->managedObjectContext())
                    context->save();
                outputsSaveProblem_.clear();
            } catch (const std::exception& error) {
                // Each poll tries again; the same failure is told once.
                const std::string problem = errorSentence(error);
                // Worked through: the first failure alerts and is remembered. The next poll's
                // identical failure stays silent, and a successful store clears the memory so a
                // later failure alerts again.
                if (problem != outputsSaveProblem_) {
                    outputsSaveProblem_ = problem;
                    alert("The stack's outputs (instance ids and addresses) could not be saved. " + problem);
                }
            }
        }
    }
    // The same items with new ids and addresses: the tiles stay, and so does
    // a configuration pop-over the user is typing in.
    resourcesDataSource_->refreshTiles();
}

// ---- Region and credentials.

void DeploymentEditorCloudFormationViewController::regionPopupChanged() {
    // The progress started here ends only once the VPCs are back. The region note and credentials
    // come first, then certificates, key pairs, status, addresses and finally VPCs.
    markDirty();
    showRegionNote();
    startProgress();
    updateForRegion();
    resourcesDataSource_->cacheACMCerts();
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    // The addresses and status wait for the key pairs, so they are asked for with the region's
    // listing in place.
    updateKeyPairs([guard] {
        if (!guard)
            return;
        guard->updateStatusLabel();
        guard->resourcesDataSource_->cacheEIPs();
        // The VPCs are the region's own: refill them as well.
        guard->updateVPCs([guard] {
            if (!guard)
                return;
            guard->endProgress();
            emit guard->listingsShown();
        });
    });
}

// Unlike a region change, this does not list the VPCs again. The progress ends once the key pairs
// are back.
void DeploymentEditorCloudFormationViewController::credentialsPopupChanged() {
    markDirty();
    startProgress();
    // The addresses and certificates are the account's own: list them again.
    resourcesDataSource_->cacheACMCerts();
    resourcesDataSource_->cacheEIPs();
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    updateKeyPairs([guard] {
        if (!guard)
            return;
        guard->updateStatusLabel();
        guard->endProgress();
        emit guard->listingsShown();
    });
}

// ---- Deploying.

bool DeploymentEditorCloudFormationViewController::busyCheckOK() {
    // Any outstanding progress count, whether a load, a listing, a clone or a run, makes the pane
    // busy.
    if (progressCount() == 0)
        return true;
    alert("This deployment configuration is busy. Please wait a moment.");
    return false;
}

// The checks run in order: credentials read, unsaved changes settled, not busy, a valid stack
// name, a linked project, a usable credential, an image for the region. Only after all of them
// does the progress count go up for the run.
void DeploymentEditorCloudFormationViewController::deployStack() {
    if (!credentials_->hasRead()) {
        alert(AWSCredentialsChoice::readingSentence);
        return;
    }
    // writeSaveCheck may save or revert first. A revert reloads the stored settings, so the checks
    // below see those.
    if (!writeSaveCheck())
        return;
    if (!busyCheckOK())
        return;
    const std::string stackName = stackNameText_->text().toStdString();
    if (stackName.empty()) {
        alert("You must enter a name for this CloudFormation stack.");
        return;
    }
    if (!Keys::isValidStackName(stackName)) {
        alert(Keys::invalidStackNameMessage(stackName));
        return;
    }
    const std::string region = actingRegion();
    outputText_->clear();
    // A new run shows each pre-flight problem again, even one shown in an earlier run.
    preflightProblemsShown_.clear();
    DeploymentItem* item = deploymentItem();
    if (item == nullptr || item->projects().empty()) {
        // A project editor that lists it unsaved is the one to save.
        const std::vector<std::string> waiting = PendingDeploymentLinks::projectsAwaitingSave(item);
        // When some project editor holds this deployment unsaved, the alert names the first such
        // project. Otherwise it asks for a project to be linked.
        if (!waiting.empty())
            alert("This deployment is added to the project \"" + waiting.front() +
                  "\" but that project is not saved yet. Save the project \"" + waiting.front() +
                  "\" before deploying.");
        else
            alert("This deployment has no linked project. Add it to a project before deploying.");
        return;
    }
    auto credential = actingCredential();
    if (!credential) {
        if (const std::string unavailable = credentials_->unavailableSentence(); !unavailable.empty())
            alert(unavailable);
        else if (credentialsPopup_->currentIndex() < 0)
            alert("You must select your credentials.");
        else
            alert("The AWS credentials file has no profile named \"" + credentialsPopup_->currentText().toStdString() +
                  "\".");
        return;
    }
    std::vector<ProjectSnapshot> projects;
    for (ProjectItem* project : item->projects())
        projects.push_back(ProjectSnapshot::of(*project));
    // The toolchain and image are found from the projects before any AWS call. Without an image
    // for the region, the deploy stops with a message.
    const std::string toolchain = CloudFormationDeployment::dryRunToolchain(projects);
    auto imageId = CloudFormationDeployment::dryRunImageId(region, toolchain);
    if (!imageId) {
        alert(AWS::noImageMessage(region, toolchain));
        return;
    }
    // Counted before the ownership look, so a second click while the look is out finds the pane
    // busy.
    incrementProgress();
    // A deployment that has recorded no stack id may have a stack that an
    // earlier version made, without the mark it now looks for, or one whose
    // mark it lost: that stack is offered to it before the run, which
    // refuses any stack that is not its own. A look that fails or finds no
    // such stack leaves it all to the run.
    if (!TarveloLib::typedValue(item->deploymentInfo(), StackOwnership::stackIdKey, "").empty()) {
        // A recorded stack id skips the look, and the run itself checks ownership.
        startDeploymentRun(region, *credential, *imageId);
        return;
    }
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    GlobalQueue::async([guard, region, credential = *credential, stackName, imageId = *imageId] {
        StackOwnership::Look look = StackOwnership::lookFrom(AWS::describeStack(region, credential, stackName));
        // Only the stack is kept from the look. A look that failed leaves it empty, and the run
        // goes ahead.
        MainQueue::post([guard, region, credential, imageId, stack = std::move(look.stack)] {
            if (!guard)
                return;
            // An offered stack is never the deployment's own already.
            DeploymentItem* item = guard->deploymentItem();
            // The user is asked only about a stack that can be adopted or that carries another
            // deployment's mark. A refusal, or a failed store, ends the progress counted in
            // deployStack.
            if (stack && item != nullptr &&
                (StackOwnership::adoptable(*stack, item->deploymentInfo()) ||
                 StackOwnership::markedByAnother(*stack, item->deploymentInfo())) &&
                !guard->acceptedAsOwn(*stack, region, "updated")) {
                guard->decrementProgress();
                return;
            }
            guard->startDeploymentRun(region, credential, imageId);
        });
    });
}

// The request is built on the main thread from snapshots of the deployment and its projects. Only
// the request and the hooks go to the background.
void DeploymentEditorCloudFormationViewController::startDeploymentRun(const std::string& region,
                                                                      const AWS::EC2Credential& credential,
                                                                      const std::string& imageId) {
    DeploymentItem* item = deploymentItem();
    // The item went meanwhile, so the progress counted by deployStack ends here.
    if (item == nullptr) {
        decrementProgress();
        return;
    }
    // The region, credential and image are the ones the caller checked, not read again from the
    // pop-ups.
    CloudFormationDeployment::Request request;
    request.region = region;
    request.credential = credential;
    request.imageId = imageId;
    request.deployment = DeploymentSnapshot::of(*item);
    for (ProjectItem* project : item->projects())
        request.projects.push_back(ProjectSnapshot::of(*project));
    request.taskPrefix = taskPrefix();

    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    CloudFormationDeployment::Hooks hooks;
    hooks.delegate = taskDelegate_;
    // endProgress is posted to the main thread. The other hooks call into the pane as they are
    // called, once their guard check passes.
    hooks.endProgress = [guard] {
        MainQueue::post([guard] {
            if (guard)
                guard->endProgress();
        });
    };
    // On a needed opt-in the run hands over the subnets and image, and the wait dialog repeats the
    // pre-flight check with them.
    hooks.needsOptIn = [guard, region, credential](std::vector<AWS::EC2Subnet> subnets, std::string imageId) {
        if (guard)
            guard->openWaitDialog(std::move(subnets), std::move(imageId), region, credential);
    };
    hooks.refused = [guard](const std::string& message) {
        if (guard)
            alert(message);
    };
    hooks.unaccounted = [guard](const std::string& message) {
        if (guard)
            guard->showPreflightProblem(message);
    };
    GlobalQueue::async([request = std::move(request), hooks = std::move(hooks)]() mutable {
        CloudFormationDeployment::runDeployment(std::move(request), std::move(hooks));
    });
}

// true when the stack raises no ownership problem, or when the user takes it as this deployment's
// own and its id is stored. Every other path tells why or follows a Cancel, and returns false.
bool DeploymentEditorCloudFormationViewController::acceptedAsOwn(const JSONObject& stack, const std::string& region,
                                                                 const std::string& changed) {
    DeploymentItem* item = deploymentItem();
    if (item == nullptr)
        return false;
    const JSONObject info = item->deploymentInfo();
    const std::optional<std::string> problem = StackOwnership::problem(stack, info, region, changed);
    if (!problem)
        return true;
    // Either question names the stack, its region and when it was made;
    // Return answers Cancel.
    bool taken = false;
    // A problem that is neither adoptable nor another's mark is only told. The user is given
    // nothing to answer.
    if (StackOwnership::adoptable(stack, info))
        taken = Alert::runModalOKCancelWithQuestion(qt(StackOwnership::adoptionQuestion(stack, region)),
                                                    qt(StackOwnership::adoptionDetail()), Consequence::destructive);
    else if (StackOwnership::markedByAnother(stack, info))
        taken = Alert::runModalOKCancelWithQuestion(qt(StackOwnership::markedQuestion(stack, region)),
                                                    qt(StackOwnership::markedDetail()), Consequence::destructive);
    else {
        alert(*problem);
        return false;
    }
    // Cancel leaves the stored settings untouched.
    if (!taken)
        return false;
    // The stored settings only: the pane has no unsaved edits here. A save
    // that fails leaves the deployment as the file has it.
    try {
        item->setDeploymentInfo(StackOwnership::adopted(info, stack));
        if (ManagedObjectContext* context = item->managedObjectContext())
            context->save();
    } catch (const std::exception& error) {
        // A failure to put the old info back is swallowed, and the error told is the first one.
        try {
            item->setDeploymentInfo(info);
        } catch (const std::exception&) {
        }
        alert("The stack \"" + TarveloLib::typedValue(stack, "StackName", "") +
              "\" could not be taken as this deployment's own: its id could not be stored: " + errorSentence(error));
        return false;
    }
    return true;
}

// Opens the dialog that waits for the account to be opted in. Its dismissal ends the run's
// progress, and a successful check starts the whole deploy again.
void DeploymentEditorCloudFormationViewController::openWaitDialog(std::vector<AWS::EC2Subnet> subnets,
                                                                  std::string imageId, std::string region,
                                                                  AWS::EC2Credential credential) {
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    // A help address that is not a plain https address is not offered as a
    // link.
    std::string problem;
    // The help address is checked as a setting. When it is unusable, `problem` says why.
    const std::string help = Keys::usableAddress(kOptInHelpAddress.name(), kOptInHelpAddress.value(), &problem)
                                 .value_or("");
    // An unusable address is reported as a file problem, and the dialog gets an empty address.
    if (help.empty())
        FileProblems::report(problem);
    auto* dialog = new CloudFormationWaitForResponseViewController(
        this, help,
        [guard](bool success) {
            // Posted to the main thread and guarded. On success deployStack runs from its first
            // check, so the pane's current settings are what deploy.
            MainQueue::post([guard, success] {
                if (!guard)
                    return;
                guard->decrementProgress();
                if (success)
                    guard->deployStack();
            });
        },
        [guard, region, credential, subnets = std::move(subnets), imageId = std::move(imageId)] {
            // The validation hook reruns the pre-flight check with the captured region,
            // credential, subnets and image. Its problems reach the output on the main thread,
            // once each.
            return CloudFormationDeployment::preflightCheck(region, credential, subnets, imageId,
                                                            [guard](const std::string& message) {
                                                                MainQueue::post([guard, message] {
                                                                    if (guard)
                                                                        guard->showPreflightProblem(message);
                                                                });
                                                            });
        });
    // WA_DeleteOnClose frees the dialog when it closes. open shows it window-modal without
    // blocking here.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // Hands the dialog to listeners once it is open.
    emit waitDialogOpened(dialog);
}

// Each distinct message is added to the output once per run. deployStack clears the set before a
// new one.
void DeploymentEditorCloudFormationViewController::showPreflightProblem(const std::string& message) {
    if (!preflightProblemsShown_.insert(message).second)
        return;
    QTextCursor cursor(outputText_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(qt(message + "\n"));
}

// ---- The task's events.

void DeploymentEditorCloudFormationViewController::taskStarted() {
    // The task has started, so the spinner runs and the status shows the first stage.
    progressSpinner_->showAndAnimate();
    statusLabel_->setText(QStringLiteral("Creating template"));
}

// Echoed to standard output as it came, and to the view with a newline made sure of: "done" shows
// as "done\n", while "a\n" stays as it is.
void DeploymentEditorCloudFormationViewController::taskOutput(const std::string& output) {
    std::cout << output;
    std::string text = output;
    if (text.empty() || text.back() != '\n')
        text += "\n";
    QTextCursor cursor(outputText_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(qt(text));
    // Scrolls to the bottom after each piece, so the newest output stays in view.
    outputText_->verticalScrollBar()->setValue(outputText_->verticalScrollBar()->maximum());
}

// A failure only stops the spinner, and the status label keeps its text.
void DeploymentEditorCloudFormationViewController::taskFinished(const TaskResult& result) {
    if (result.isFailure()) {
        progressSpinner_->hideAndStop();
        return;
    }
    // A success carrying a string takes it as the stack id. The status is then asked for after
    // statusDelayAfterDeploy seconds, through the guarded schedule.
    if (const auto* id = std::any_cast<std::string>(&result.value())) {
        stackId_ = *id;
        statusLabel_->setText(QStringLiteral("Sending request"));
        QPointer<DeploymentEditorCloudFormationViewController> guard(this);
        // The delayed status check is dropped if the pane is gone.
        schedule(statusDelayAfterDeploy, [guard] {
            if (guard)
                guard->updateStatusLabel();
        });
    }
}

// ---- Deleting and the console.

void DeploymentEditorCloudFormationViewController::deleteStack() {
    // Like deployStack: credentials read, unsaved changes settled and not busy, then a credential
    // and a valid stack name before AWS is asked anything.
    if (!credentials_->hasRead()) {
        alert(AWSCredentialsChoice::readingSentence);
        return;
    }
    if (!writeSaveCheck())
        return;
    if (!busyCheckOK())
        return;
    auto credential = actingCredential();
    // Without a credential the choice's own sentence explains why when it has one. Otherwise the
    // generic message says there is no stack to delete.
    if (!credential) {
        if (const std::string unavailable = credentials_->unavailableSentence(); !unavailable.empty()) {
            alert(unavailable);
            return;
        }
        alert("No stack to delete. Ensure you have entered your AWS credentials before attempting such a bold move.");
        return;
    }
    // An empty name fails this check too, so no look is made for it.
    const std::string stackName = stackNameText_->text().toStdString();
    if (!Keys::isValidStackName(stackName)) {
        alert(Keys::invalidStackNameMessage(stackName));
        return;
    }
    // The stack is looked at first: without one, with one that is not this
    // deployment's, or when the look fails, nothing is asked about deleting
    // it. A stack an earlier version made may be taken as this deployment's
    // own first, on the user's answer. The count goes up at once, so a
    // second click while the look is out finds the pane busy.
    incrementProgress();
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    GlobalQueue::async([guard, region = actingRegion(), credential = *credential, stackName] {
        StackOwnership::Look look = StackOwnership::lookFrom(AWS::describeStack(region, credential, stackName));
        MainQueue::post([guard, region, credential, stackName, look = std::move(look)] {
            if (!guard)
                return;
            // The progress of the look ends before any alert or question, so
            // confirmStackDeletion's own busy check can pass.
            guard->decrementProgress();
            if (!look.failure.empty()) {
                alert("The stack \"" + stackName + "\" in the region " + region +
                      " could not be looked up, so nothing is deleted: " + look.failure);
                return;
            }
            // A look without a failure and without a stack means AWS has no stack of that name in
            // the region.
            if (!look.stack) {
                alert("No stack to delete. A stack must be deployed before it can be deleted.");
                return;
            }
            if (!guard->acceptedAsOwn(*look.stack, region, "deleted"))
                return;
            // The stack id from the look, or the name when the look has none, is what AWS is asked
            // to delete.
            guard->confirmStackDeletion(region, credential, stackName,
                                        TarveloLib::typedValue(*look.stack, "StackId", stackName));
        });
    });
}

// After the user agrees, the stack's parameters are listed and a pending removal of them is filed
// when there are any. The stack is then deleted, and only after that does the removal run or get
// struck, depending on the delete.
void DeploymentEditorCloudFormationViewController::confirmStackDeletion(const std::string& region,
                                                                        const AWS::EC2Credential& credential,
                                                                        const std::string& stackName,
                                                                        const std::string& stackId) {
    if (!Alert::runModalOKCancelWithQuestion(
            QStringLiteral("This will delete the stack from AWS and all related resources will be removed."),
            QStringLiteral("Do you wish to continue?"), Consequence::destructive))
        return;
    // Checked again, because other work may have started while the question was shown.
    if (!busyCheckOK())
        return;
    incrementProgress();
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    // The listing and the delete run off the main thread, and each result is posted back to it.
    GlobalQueue::async([guard, region, credential, stackName, stackId] {
        // The databases' passwords that the deployer stored for the stack's
        // machines go with the stack, once AWS has finished deleting it:
        // exactly the versions there now, filed before the request.
        auto listed = StackDeletion::stackParameters(region, credential, stackName);
        StackDeletion::Record record{region, credential.name, stackId, stackName, listed.value};
        // An empty failure text means the listing succeeded.
        const std::string listFailure = listed.succeeded() ? std::string() : listed.errorText();
        MainQueue::post([guard, credential, record = std::move(record), listFailure] {
            // The removal is named by the record's text, which the remover reads back with
            // fromText.
            const DeploymentSecrets::Reference removal{StackDeletion::pendingKind, record.text()};
            // With no parameters listed, no removal is filed, run or struck.
            const bool parameters = !record.parameters.empty();
            if (parameters)
                DeploymentSecrets::listRemoval(removal);
            GlobalQueue::async([guard, credential, record, removal, parameters, listFailure] {
                auto deleted = AWS::deleteStack(record.region, credential, record.stackId);
                std::string failure = deleted.value ? std::string() : deleted.errorText();
                // The outcome is handled even when the pane is gone: the removal and the alerts do
                // not need it, and only the progress and status do.
                MainQueue::post([guard, record, removal, parameters, listFailure, failure, ok = deleted.value] {
                    if (parameters) {
                        if (ok)
                            DeploymentSecrets::runRemoval(removal);
                        else
                            DeploymentSecrets::strikeRemoval(removal);
                    }
                    // A failed delete is told first. The listing failure is told only when the
                    // delete succeeded.
                    if (!ok)
                        alert("The stack \"" + record.stackName + "\" could not be deleted: " + failure);
                    else if (!listFailure.empty())
                        alert("The database passwords stored for the machines of the stack \"" + record.stackName +
                              "\" in the SSM parameter store could not be listed, so they were not removed: " +
                              listFailure);
                    // The progress and the status call need the pane.
                    if (!guard)
                        return;
                    guard->decrementProgress();
                    guard->updateStatusLabel();
                });
            });
        });
    });
}

// Registers how a pending removal of this kind is carried out. Its answer tells the registry
// whether the removal is settled.
void registerStackParameterRemover() {
    DeploymentSecrets::registerRemover(
        StackDeletion::pendingKind, [](const std::string& id, std::function<void(bool done)> answer) {
            // The id is the record text that confirmStackDeletion filed.
            std::optional<StackDeletion::Record> record = StackDeletion::Record::fromText(id);
            if (!record) {
                answer(true);  // names nothing that can be removed
                return;
            }
            StackDeletion::Watch::Seams seams;
            // The watch's timer uses the application object as its context, since the watch does
            // not belong to any pane.
            seams.timer = [](double seconds, std::function<void()> fire) {
                QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(), std::move(fire));
            };
            StackDeletion::Watch::start(*record, std::nullopt, std::move(seams),
                                        [record = *record, answer](const StackDeletion::Outcome& outcome) {
                                            // A sentence, when the outcome has one, is told. The
                                            // answer then reports whether the removal is settled.
                                            if (auto sentence = StackDeletion::outcomeSentence(record, outcome))
                                                alert(*sentence);
                                            answer(outcome.settled);
                                        });
        });
}

// Empty when the console address setting is not usable. Otherwise, for region us-east-1 with no
// stack id yet, the answer is the console address followed by
// /cloudformation/home?region=us-east-1#/stacks.
std::string DeploymentEditorCloudFormationViewController::consoleAddress() const {
    if (!Keys::usableAddress(AWSConsole::address().name(), AWSConsole::address().value()))
        return "";
    // The region is the one shown, or the default when none is.
    std::string address = AWSConsole::address().value() + "/cloudformation/home?region=" + actingRegion();
    return address + (stackId_.empty() ? std::string("#/stacks") : "#/stack/detail?stackId=" + stackId_);
}

// An unusable console address is told instead of opened.
void DeploymentEditorCloudFormationViewController::openEC2Dashboard() {
    std::string problem;
    if (!Keys::usableAddress(AWSConsole::address().name(), AWSConsole::address().value(), &problem)) {
        alert(problem);
        return;
    }
    DesktopOpen::open(consoleAddress(), QStringLiteral("The AWS console could not be opened"));
}

// ---- The credential and key-pair dialogs.

AddEC2CredentialViewController* DeploymentEditorCloudFormationViewController::addCredential() {
    // Returns the dialog. With WA_DeleteOnClose the pointer goes invalid once the dialog closes.
    auto* dialog = new AddEC2CredentialViewController(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setRegion(actingRegion());
    // The dialog is given the names the credentials file already holds.
    dialog->setKnownNames(credentials_->names());
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    QPointer<AddEC2CredentialViewController> added(dialog);
    connect(dialog, &AddEC2CredentialViewController::credentialAdded, this, [guard, added](const QString&) {
        // The pop-up is refilled from the file as the dialog read it back
        // after writing, and keeps its selection.
        if (guard && added)
            guard->credentials_->accept(added->writtenCredentials());
    });
    dialog->open();
    // open shows the dialog without blocking. The result comes back only through credentialAdded.
    return dialog;
}

// Without a credential this returns null after telling why: the choice's own sentence when it has
// one, otherwise the generic message.
AddEC2KeyPairViewController* DeploymentEditorCloudFormationViewController::addKeyPair() {
    auto credential = actingCredential();
    if (!credential) {
        const std::string unavailable = credentials_->unavailableSentence();
        alert(unavailable.empty() ? std::string(keyPairNeedsCredentialMessage) : unavailable);
        return nullptr;
    }
    auto* dialog = new AddEC2KeyPairViewController(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setRegion(actingRegion());
    dialog->setCreds(*credential);
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    dialog->setDismissCallback([guard](const std::optional<std::string>& name) {
        if (guard)
            guard->keyPairAdded(name);
    });
    dialog->open();
    return dialog;
}

// A dismissal without a name does nothing. Without a credential the name is chosen at once.
// Otherwise the key pairs are listed first, so the new one can be found among them.
void DeploymentEditorCloudFormationViewController::keyPairAdded(const std::optional<std::string>& name) {
    if (!name)
        return;
    auto select = [this, name = *name] {
        selectKeepingTitle(keyPairPopup_, qt(name));
        keyPairNote_.clear();
        showChoicesNote();
        markDirty();
    };
    // Without a credential nothing can be listed, so the new name is shown directly.
    if (!actingCredential()) {
        select();
        return;
    }
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    startProgress();
    // keyPairChoices_ is captured when the listing starts. If it is 4 then and the user picks from
    // the pop-up meanwhile, it becomes 5, and the new key pair does not replace that pick.
    updateKeyPairs([guard, select, choices = keyPairChoices_] {
        if (!guard)
            return;
        guard->endProgress();
        // A key pair the user chose while the list was out stays chosen.
        if (guard->keyPairChoices_ == choices)
            select();
    });
}

// ---- Adding and removing items.

void DeploymentEditorCloudFormationViewController::addResource() {
    // The previous menu is deleted before a new one is built, so only one exists at a time.
    // Deleting null does nothing.
    delete addMenu_;
    addMenu_ = new QMenu(this);
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    // Catalogue entries without a name are left out of the menu.
    for (const JSONObject& entry : availableSwiftlets_) {
        auto name = Keys::text(entry, "name");
        if (!name)
            continue;
        QAction* action = addMenu_->addAction(TarveloResources::icon(QString::fromUtf8(Keys::defaultInstanceIcon)),
                                              qt(*name));
        connect(action, &QAction::triggered, this, [guard, entry] {
            if (guard)
                guard->addSwiftlet(entry);
        });
    }
    // The separator appears only when swiftlets were listed above it.
    if (!availableSwiftlets_.empty())
        addMenu_->addSeparator();
    for (const JSONObject& entry : AWS::cloudFormationResources()) {
        auto name = Keys::text(entry, "name");
        auto type = Keys::text(entry, "type");
        // A resource entry needs a name, a type, and a type the resource registry knows.
        if (!name || !type || !cloudFormationResourceType(*type))
            continue;
        QAction* action = addMenu_->addAction(qt(*name));
        if (auto icon = Keys::text(entry, "icon"); icon && TarveloResources::hasImage(qt(*icon)))
            action->setIcon(TarveloResources::icon(qt(*icon)));
        connect(action, &QAction::triggered, this, [guard, type = *type, name = *name] {
            if (guard)
                guard->addResourceItem(type, name);
        });
    }
    // Pops up at the button's bottom-left corner, in global coordinates.
    addMenu_->popup(addButton_->mapToGlobal(QPoint(0, addButton_->height())));
}

void DeploymentEditorCloudFormationViewController::addResourceItem(const std::string& type,
                                                                   const std::string& menuName) {
    // The item is named with the menu name reduced to letters and digits. An item the factory
    // cannot make is dropped without a message.
    std::shared_ptr<CloudFormationResourceItem> item =
        makeCloudFormationResourceItem(JSONObject{{"type", type}, {"name", alphanumericOnly(menuName)}});
    if (!item)
        return;
    // With a VPC chosen, a resource that cannot go with it is refused before anything is stored.
    if (vpcPopup_->currentIndex() >= 0) {
        if (std::string problem =
                Keys::existingVpcResourceProblem(vpcPopup_->currentText().toStdString(), {item->name()});
            !problem.empty()) {
            alert(problem);
            return;
        }
    }
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    // append stores a clone of the item, redraws section 2 (the resources) and marks the editor
    // dirty.
    auto append = [guard](std::shared_ptr<CloudFormationResourceItem> added) {
        if (!guard)
            return;
        guard->resourcesDataSource_->resourceItems.push_back(added->clone());
        guard->resourcesDataSource_->reloadSection(2);
        guard->markDirty();
    };
    auto* rds = dynamic_cast<CloudFormationResourceItemRDS*>(item.get());
    if (rds == nullptr) {
        append(item);
        return;
    }
    // An RDS item gets a random user and password. The password goes to the secret store, and the
    // item is added only once the store has answered.
    auto [user, password] = randomRDSCredentials();
    rds->setUsername(user);
    const std::string entry = CloudFormationResourceItemRDS::newPasswordEntry();
    const DeploymentSecrets::Reference reference{CloudFormationResourceItemRDS::passwordEntryKind, entry};
    DeploymentSecrets::filing(reference);
    startProgress();
    SecretStore().storeAsync(CloudFormationResourceItemRDS::passwordEntryKind, entry, password,
                             [guard, item, entry, reference, append](const std::string& error) {
                                 // A failed write or a gone pane settles the filed reference at
                                 // once, since no item names it.
                                 if (!guard || !error.empty())
                                     DeploymentSecrets::settle({reference});  // added to nothing
                                 if (!guard)
                                     return;
                                 guard->endProgress();
                                 if (!error.empty()) {
                                     alert("The database \"" + item->name() +
                                           "\" was not added: its password could not be stored in the secret "
                                           "store: " + error);
                                     return;
                                 }
                                 // The cast is sound here: `item` is the same object that the
                                 // dynamic_cast above found to be an RDS item.
                                 static_cast<CloudFormationResourceItemRDS*>(item.get())->adoptPasswordEntry(entry);
                                 guard->filedSecrets_.insert(reference);
                                 append(item);
                             });
}

// An entry without a name, a repository, or a ports array holding only integers is ignored without
// a message.
void DeploymentEditorCloudFormationViewController::addSwiftlet(const JSONObject& entry) {
    auto name = Keys::text(entry, "name");
    auto repository = Keys::text(entry, "repo");
    const JSONValue* ports = entry.find("ports");
    if (!name || !repository || ports == nullptr || !ports->isArray())
        return;
    // Any port that is not an integer drops the whole entry.
    for (const JSONValue& port : *ports->asArray())
        if (!port.isInteger())
            return;
    // Missing inputs become an empty list, and requirements that are not an object become an empty
    // object.
    JSONValue inputs = entry.find("inputs") ? *entry.find("inputs") : JSONValue(JSONArray{});
    const JSONValue* requirements = entry.find("requires");
    JSONValue required = requirements != nullptr && requirements->isObject() ? *requirements : JSONValue(JSONObject{});
    AWS::EC2Instance swiftlet(JSONObject{{"SwiftletData", JSONObject{{"inputs", inputs}, {"requires", required}}},
                                         {"ProjectId", ""},
                                         {"InstanceName", *name},
                                         {"InstanceType", Keys::defaultInstanceType},
                                         {"InstanceIcon", Keys::defaultInstanceIcon},
                                         {"InstancePorts", *ports}});
    // The clash is checked on a copy with the new swiftlet added, so nothing changes when it is
    // refused.
    std::vector<AWS::EC2Instance> swiftlets = resourcesDataSource_->swiftletItems;
    swiftlets.push_back(swiftlet);
    if (std::string clash = Keys::swiftletNameClash(swiftlets); !clash.empty()) {
        alert("The swiftlet \"" + *name + "\" was not added. " + clash);
        return;
    }
    // The repository address must give an owner and a repository folder, or it cannot be cloned.
    auto folders = Keys::swiftletFolders(*repository);
    if (!folders) {
        alert("The swiftlet \"" + *name + "\" has a repository address that cannot be cloned: " + *repository);
        return;
    }
    // The owner's folder under the swiftlets support folder, with a leading tilde expanded.
    const std::string ownerFolder =
        TarveloLib::detail::expandingTilde(SupportDirectory::path(SupportDirectory::swiftlets) + "/" + folders->owner);
    const std::string commit = Keys::text(entry, "commit").value_or("");
    // A pinned commit must be a full commit id. An empty one means no pin.
    if (!commit.empty() && !SwiftletClone::isFullCommitId(commit)) {
        alert("The swiftlet \"" + *name + "\" was not added: its pinned commit \"" + commit +
              "\" is not a full commit id.");
        return;
    }
    // The folder of the address alone (each pin of it has one of its own);
    // the one an earlier version named is used only while it is a clone of
    // this very address.
    const SwiftletClone::CloneFolders cloneFolders{
        ownerFolder, ownerFolder + "/" + SwiftletClone::addressFolderName(folders->repository, *repository, commit),
        ownerFolder + "/" + SwiftletClone::pinnedFolderName(folders->repository, commit)};
    // Each clone gets a serial number. settle finds its tile by this number in the cloning mark,
    // so tiles added or removed meanwhile do not confuse it.
    const int serial = ++cloneSerial_;
    QPointer<DeploymentEditorCloudFormationViewController> guard(this);
    // When the clone ends, its tile takes the folder prepared and the
    // databases the swiftlet requires are added, or the tile goes again when
    // there is none (nothing to deploy, nothing stored for it); then a save
    // waiting for it goes on (after the passwords of those databases).
    auto settle = [guard, serial, required](std::optional<std::string> folder) {
        // A gone pane drops the end, along with the count and waiters it held.
        if (!guard)
            return;
        auto& items = guard->resourcesDataSource_->swiftletItems;
        const auto found = std::find_if(items.begin(), items.end(), [&](const AWS::EC2Instance& item) {
            const TarveloLib::JSONValue* mark = item.jsonMap.find(kCloningKey);
            return mark != nullptr && mark->isInteger() && *mark->asInteger() == serial;
        });
        // A tile the user deleted meanwhile is not found, but the clone still counts as ended
        // below.
        if (found != items.end()) {
            if (folder) {
                found->jsonMap.erase(kCloningKey);
                // The prepared folder, with a trailing slash, replaces the folder the tile was
                // given at the start.
                found->jsonMap.set("ProjectId", JSONValue(*folder + "/"));
            } else {
                items.erase(found);
            }
            guard->resourcesDataSource_->reloadSection(1);
            // The databases the swiftlet requires are added only after a successful clone, and
            // only the types not already among the resources.
            if (folder)
                for (const std::string& type :
                     Keys::requiredResourceTypes(&required, guard->resourcesDataSource_->resourceItems))
                    guard->addResourceItem(type, requirementName(type));
        }
        // Runs for a found tile or not, so every clone started lowers the pending count once.
        guard->cloneEnded();
    };
    const std::string taskName = "Clone swiftlet " + *name;
    // begin refuses a task of the same name that is still running. Nothing has been counted or
    // added yet when it refuses.
    if (!BackgroundTask::begin(std::make_shared<CloneDelegate>(*name, settle), taskName)) {
        alert("The swiftlet \"" + *name + "\" was not added: it is being cloned already. Add it again once that "
              "clone has ended.");
        return;
    }
    // Counted only after begin succeeded, and lowered by cloneEnded when the delegate hears the
    // end.
    ++pendingClones_;
    startProgress();
    // The clone runs off the main thread and reports under the same task name, which reaches the
    // CloneDelegate registered above.
    GlobalQueue::async([cloneFolders, repository = *repository, commit, taskName] {
        const std::string prefix = BackgroundTask::defaultPrefix;
        // Every exception, of any type, becomes a failed result, so the delegate always hears an
        // end.
        try {
            std::string folder = SwiftletClone::prepareSwiftlet(
                cloneFolders, repository, commit,
                [&](const std::string& piece) { BackgroundTask::reportProgress(piece, true, taskName, prefix); });
            BackgroundTask::reportFinished(TaskResult::successWith(std::move(folder)), taskName, prefix);
        } catch (...) {
            BackgroundTask::reportFinished(TaskResult::failure(std::current_exception()), taskName, prefix);
        }
    });

    // The tile names the address's own folder until the clone reports the folder it prepared.
    swiftlet.jsonMap.set("ProjectId", JSONValue(cloneFolders.own + "/"));
    // The address goes with the tile: the deployer builds only a clone of it.
    swiftlet.jsonMap.set(SwiftletClone::addressKey, JSONValue(*repository));
    swiftlet.jsonMap.set(kCloningKey, JSONValue(serial));
    // The pin goes with the tile: the deployer builds only that commit.
    if (!commit.empty())
        swiftlet.jsonMap.set(SwiftletClone::pinKey, JSONValue(commit));
    // The tile is added at once, with its cloning mark, while the clone runs.
    resourcesDataSource_->swiftletItems.push_back(std::move(swiftlet));
    resourcesDataSource_->reloadSection(1);
    markDirty();
}

// Nothing selected does nothing. Only tiles in sections 1 and 2 are removed, and other sections'
// paths are skipped.
void DeploymentEditorCloudFormationViewController::deleteSelectedItems() {
    auto paths = resourcesDataSource_->selectedPaths();
    if (paths.empty())
        return;
    // Going from the last path to the first keeps the remaining indexes valid, as long as the
    // paths come in ascending order.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        auto [section, index] = *it;
        if (section == 1)
            resourcesDataSource_->swiftletItems.erase(resourcesDataSource_->swiftletItems.begin() + index);
        else if (section == 2)
            resourcesDataSource_->resourceItems.erase(resourcesDataSource_->resourceItems.begin() + index);
    }
    resourcesDataSource_->reloadSection(1);
    resourcesDataSource_->reloadSection(2);
    markDirty();
}

// ---- Coming on screen: the AWS tools.

void DeploymentEditorCloudFormationViewController::showEvent(QShowEvent* event) {
    // The base class handles the event first.
    DeploymentEditorChildController::showEvent(event);
    // Shown again: the file may have changed where no watcher saw it.
    if (shownBefore_ && credentials_->hasRead())
        credentials_->refresh();
    // Set after the check, so the first showing does not refresh the credentials.
    shownBefore_ = true;
    // Each time the pane comes on screen (not when its window is restored).
    if (!event->spontaneous())
        promptForAWSTools(this, "performing CloudFormation deployments");
}

// Registers the remover for deleted stacks' parameters, then the pane under the name the
// deployment editor makes it by.
void registerCloudFormationDeploymentPane() {
    registerStackParameterRemover();
    registerDeploymentPane("DeploymentEditorCloudFormation", [](QWidget* parent) {
        return new DeploymentEditorCloudFormationViewController(parent);
    });
}

} // namespace Tarvelo
