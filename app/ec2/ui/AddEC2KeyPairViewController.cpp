/*
 * Runs the add-key-pair dialog: Create makes a key pair in the cloud and saves its private key to
 * a chosen file, Import sends the public key of a chosen file, each optionally to every region.
 * Both validate the name, need region_ and creds_, and do their tool, network and file work on the
 * global queue while setWorking(true) disables the controls and the spinner is counted up. Each
 * outcome comes back through MainQueue, counts down and re-enables. savedKeyPairName_ records a
 * key pair that now exists somewhere, and the finished handler hands it once to dismissCallback_.
 */
#include "ec2/ui/AddEC2KeyPairViewController.h"
#include "platform/ErrorSentence.h"

#include "ec2/EC2EditorModel.h"
#include "ec2/EC2KeyPairs.h"
#include "ec2/ui/EC2DialogForm.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "widgets/BusySpinner.h"
#include "widgets/Extensions.h"
#include "widgets/QtText.h"

#include "TarveloLib/File.h"
#include "TarveloLib/RegularFile.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Tarvelo {

namespace {

// An import refused because the region already holds a key pair of that name.
bool isAlreadyThere(const std::string& error) {
    // Used for a one-region import and for each failure of an all-regions import, where such a
    // refusal still means a key pair of that name is there.
    return error.find("InvalidKeyPair.Duplicate") != std::string::npos;
}

} // namespace

AddEC2KeyPairViewController::AddEC2KeyPairViewController(QWidget* parent) : TypedEntryDialog(parent) {
    const EC2DialogForm parts =
        beginEC2DialogForm(this, QStringLiteral("AddEC2KeyPair"), tr("Add EC2 Key Pair"), tr("Key pair name:"));
    QVBoxLayout* layout = parts.layout;
    QFormLayout* form = parts.form;
    regionLabel_ = parts.regionLabel;
    nameText_ = parts.nameText;
    allRegionsCheckbox_ = new QCheckBox(tr("Make the key pair available in all regions"), this);
    form->addRow(QString(), allRegionsCheckbox_);
    auto* buttons = new QHBoxLayout();
    progressIndicator_ = new BusySpinner(this);
    closeButton_ = new QPushButton(tr("Close"), this);
    importButton_ = new QPushButton(tr("Import…"), this);
    createButton_ = new QPushButton(tr("Create…"), this);
    createButton_->setDefault(true);
    buttons->addWidget(progressIndicator_);
    buttons->addStretch(1);
    buttons->addWidget(closeButton_);
    buttons->addWidget(importButton_);
    buttons->addWidget(createButton_);
    layout->addLayout(buttons);
    // Close goes through dismissController, so it does nothing while a job runs.
    connect(closeButton_, &QPushButton::clicked, this, [this] { dismissController(); });
    connect(importButton_, &QPushButton::clicked, this, [this] { importKeyPair(); });
    connect(createButton_, &QPushButton::clicked, this, [this] { createKeyPair(); });
    // Only user edits set typed_; textEdited is not emitted for setText, so a name filled in by
    // code does not make closing ask.
    connect(nameText_, &QLineEdit::textEdited, this, [this] { typed_ = true; });
    // However the dialog closes, the presenter hears it once.
    connect(this, &QDialog::finished, this, [this] {
        // dismissed_ also turns dismissController and reject into no-ops after the first close.
        if (dismissed_)
            return;
        dismissed_ = true;
        if (dismissCallback_)
            dismissCallback_(savedKeyPairName_);
    });
    // With no region the label shows the default, but region_ stays empty and both actions return
    // early until a region is set.
    setRegion(std::nullopt);
}

ProgressIndicator* AddEC2KeyPairViewController::progressIndicator() {
    return progressIndicator_;
}

void AddEC2KeyPairViewController::setRegion(const std::optional<std::string>& region) {
    region_ = region;
    regionLabel_->setText(qText(region.value_or("us-east-1")));
}

void AddEC2KeyPairViewController::setWorking(bool working) {
    working_ = working;
    // Every control that could start, close or alter a job is disabled, which is what makes the
    // working_ guards hold for the user.
    for (QWidget* control : std::initializer_list<QWidget*>{createButton_, importButton_, closeButton_, nameText_,
                                                             allRegionsCheckbox_})
        control->setEnabled(!working);
}

std::optional<std::string> AddEC2KeyPairViewController::validateName() {
    const std::string name = nameText_->text().toStdString();
    // Shows the rule the name breaks and returns none, so callers stop without a second message.
    if (std::optional<std::string> problem = EC2KeyPairs::nameProblem(name)) {
        Alert::runModalWithMessage(qText(*problem));
        return std::nullopt;
    }
    return name;
}

void AddEC2KeyPairViewController::showKeyPairError(const QString& message, const std::string& errorText) {
    // Leaves the working state before the alert, so the user can retry or close once it is
    // dismissed.
    decrementProgress();
    setWorking(false);
    Alert::runModalOKWithQuestion(message, qText(errorText));
}

void AddEC2KeyPairViewController::finish(const std::string& summary) {
    decrementProgress();
    setWorking(false);
    // An empty summary closes silently; otherwise it is shown before the dialog closes.
    if (!summary.empty())
        Alert::runModalWithMessage(qText(summary));
    dismissController();
}

void AddEC2KeyPairViewController::createKeyPair() {
    // Create runs in two steps: this one checks the tool off the main thread, then
    // createKeyPairSavedTo asks for the file and does the work.
    if (working_)
        return;
    const std::optional<std::string> name = validateName();
    if (!name || !region_ || !creds_)
        return;
    // The tool is looked for first: no file is asked for a key pair that
    // cannot be made. The look-up runs programs, so not on this thread.
    setWorking(true);
    incrementProgress();
    QPointer<AddEC2KeyPairViewController> self(this);
    GlobalQueue::async([self, name = *name] {
        std::optional<std::string> missing;
        const AWS::ToolCheck check = AWS::checkAWSTools();
        // A problem text together with a missing state means the check got no answer; that text is
        // shown under its own title, else the generic missing sentence.
        const bool unanswered = !check.problem.empty();
        if (check.state == AWS::ToolCheck::State::missing)
            missing = unanswered ? check.problem : AWS::missingToolSentence();
        MainQueue::post([self, name, missing, unanswered] {
            if (!self)
                return;
            self->decrementProgress();
            self->setWorking(false);
            if (missing) {
                Alert::runModalOKWithQuestion(unanswered ? tr("AWS Tools Not Answering") : tr("AWS Tools Missing"),
                                              qText(*missing));
                return;
            }
            // Working was reset just above, so the working_ guard in createKeyPairSavedTo lets
            // this call through.
            self->createKeyPairSavedTo(name);
        });
    });
}

void AddEC2KeyPairViewController::createKeyPairSavedTo(const std::string& name) {
    if (working_ || !region_ || !creds_)
        return;
    const std::optional<TarveloLib::File> chosen =
        SavePanel::chooseSaveFile(std::string("~/.ssh"), true, name + ".pem");
    if (!chosen)
        return;
    const std::string path = chosen->path();
    const bool allRegions = allRegionsCheckbox_->isChecked();
    setWorking(true);
    incrementProgress();
    QPointer<AddEC2KeyPairViewController> self(this);
    // Region and credentials are copied into the job, so a later setRegion does not change a job
    // already running.
    GlobalQueue::async([self, name, path, allRegions, region = *region_, creds = *creds_] {
        // The cloud gives the private key once: what became of a key pair
        // asked for is said even when the dialog went meanwhile (its window
        // closed), in an alert of its own.
        auto onMain = [self](std::function<void(AddEC2KeyPairViewController&)> work,
                             std::function<void()> ifGone = nullptr) {
            MainQueue::post([self, work = std::move(work), ifGone = std::move(ifGone)] {
                // The alert that replaces the dialog is shown only when ifGone is given; failures
                // before anything exists in the cloud pass none.
                if (self)
                    work(*self);
                else if (ifGone)
                    ifGone();
            });
        };
        auto errorIfGone = [](const QString& message, const std::string& error) {
            return [message, error] { Alert::runModalOKWithQuestion(message, qText(error)); };
        };
        auto madeIfGone = [name, region, path](const std::string& summary) {
            return [name, region, path, summary] {
                Alert::runModalWithMessage(qText("The key pair \"" + name + "\" was created in " + region +
                                                 " after the deployment's window closed. Its private key is saved as " + path +
                                                 ". Choose it in the deployment's \"Key pair\" pop-up to use it." +
                                                 (summary.empty() ? std::string() : "\n\n" + summary)));
            };
        };
        // reserve() runs before createKeyPair, so a path that throws here stops the job with
        // nothing asked of the cloud, and nothing is said if the dialog is gone.
        EC2KeyPairs::PrivateKeyFile file(path);
        try {
            file.reserve();
        } catch (...) {
            const std::string error = AWSTypes::errorText(std::current_exception());
            onMain([error](auto& dialog) { dialog.showKeyPairError(tr("Error while saving key."), error); });
            return;
        }
        std::optional<std::string> material;
        try {
            material = AWS::createKeyPair(region, creds, name);
        } catch (...) {
            const std::string error = AWSTypes::errorText(std::current_exception());
            onMain([error](auto& dialog) { dialog.showKeyPairError(tr("Error while generating key."), error); },
                   errorIfGone(tr("Error while generating key."), error));
            return;
        }
        // The cloud answered without key material: the key pair exists but cannot be used, so the
        // user is told to delete it.
        if (!material) {
            // Made in the cloud, but its private key never came: said as a
            // key that could not be saved, never as a key pair made.
            const std::string error = "The answer held no private key.\nThe key pair \"" + name +
                                      "\" was created in " + region +
                                      " without a saved private key; delete it in the EC2 console.";
            onMain([error](auto& dialog) { dialog.showKeyPairError(tr("Error while saving key."), error); },
                   errorIfGone(tr("Error while saving key."), error));
            return;
        }
        try {
            file.commit(*material);
        } catch (...) {
            // The key pair exists in the cloud while its only private key could not be written, so
            // the message names region and key pair for deletion.
            const std::string error = AWSTypes::errorText(std::current_exception()) + "\nThe key pair \"" + name +
                                      "\" was created in " + region +
                                      " without a saved private key; delete it in the EC2 console.";
            onMain([error](auto& dialog) { dialog.showKeyPairError(tr("Error while saving key."), error); },
                   errorIfGone(tr("Error while saving key."), error));
            return;
        }
        // The home region is left out: it holds the key pair already.
        std::vector<std::string> targets;
        if (allRegions)
            for (const std::string& other : AWS::regionNames())
                if (other != region)
                    targets.push_back(other);
        // No other regions were asked for, or the catalogue lists only the home region; the key
        // pair is named and the dialog closes.
        if (targets.empty()) {
            onMain(
                [name](auto& dialog) {
                    dialog.savedKeyPairName_ = name;
                    dialog.finish();
                },
                madeIfGone(""));
            return;
        }
        std::optional<std::string> body;
        try {
            // The public key is derived from the private key file just saved and cut down to its
            // PEM body for import.
            body = EC2KeyPairs::pemBody(EC2KeyPairs::derivePublicKeyPEM(path));
        } catch (...) {
            const std::string error = AWSTypes::errorText(std::current_exception());
            // The key pair is named even on failure here, because the home region holds it; only
            // the copies elsewhere were not made.
            onMain(
                [name, error](auto& dialog) {
                    dialog.savedKeyPairName_ = name;
                    dialog.showKeyPairError(tr("Error while generating key."), error);
                },
                madeIfGone("It was not imported into the other regions: " + error));
            return;
        }
        // With no body the key pair is still named, and the dialog only leaves the working state,
        // without an alert or closing.
        if (!body) {
            onMain(
                [name](auto& dialog) {
                    dialog.savedKeyPairName_ = name;
                    dialog.decrementProgress();
                    dialog.setWorking(false);
                },
                madeIfGone(""));
            return;
        }
        const auto failures = EC2KeyPairs::importInGroups(targets, name, [&](const std::string& target) {
            AWS::importKeyPair(target, creds, name, *body);
        });
        // The summary lists the regions importInGroups reports as failed; the key pair is named
        // either way since the home region holds it.
        const std::string summary = failures.empty() ? std::string() : EC2KeyPairs::failureSummary(name, failures);
        onMain(
            [name, summary](auto& dialog) {
                dialog.savedKeyPairName_ = name;
                dialog.finish(summary);
            },
            madeIfGone(summary));
    });
}

void AddEC2KeyPairViewController::importKeyPair() {
    if (working_)
        return;
    const std::optional<std::string> name = validateName();
    if (!name || !region_ || !creds_)
        return;
    std::optional<TarveloLib::File> chosen =
        OpenPanel::chooseOneFile(std::string("~/.ssh"), true, std::vector<std::string>{"pem", "pub"});
    if (!chosen)
        return;
    // Import does not check for the tool first, unlike Create; a missing tool shows up as an
    // import error.
    const std::string path = chosen->path();
    // Read on the window's thread from a path the user chose: a FIFO or a
    // device there is refused at once, and a key file is never large.
    std::string text;
    try {
        text = TarveloLib::readRegularFile(path, EC2Editor::kLargestKeyFile);
    } catch (const std::exception& error) {
        Alert::runModalOKWithQuestion(tr("Error while importing key."), qText(errorSentence(error)));
        return;
    }
    const bool allRegions = allRegionsCheckbox_->isChecked();
    setWorking(true);
    incrementProgress();
    QPointer<AddEC2KeyPairViewController> self(this);
    // The file's text is captured by value; the job never opens the chosen path again.
    GlobalQueue::async([self, name = *name, path, text, allRegions, region = *region_, creds = *creds_] {
        auto onMain = [self](std::function<void(AddEC2KeyPairViewController&)> work) {
            MainQueue::post([self, work = std::move(work)] {
                if (self)
                    work(*self);
            });
        };
        std::string material;
        try {
            // A DeploymentError is a refusal of the file's contents and is shown as a plain
            // message; any other failure goes through showKeyPairError with its error text.
            material = EC2KeyPairs::publicKeyMaterial(text, path);
        } catch (const AWS::DeploymentError& refused) {
            const std::string message = refused.msg();
            onMain([message](auto& dialog) {
                dialog.decrementProgress();
                dialog.setWorking(false);
                Alert::runModalWithMessage(qText(message));
            });
            return;
        } catch (...) {
            const std::string error = AWSTypes::errorText(std::current_exception());
            onMain([error](auto& dialog) { dialog.showKeyPairError(tr("Error while importing key."), error); });
            return;
        }
        // Unlike Create, the catalogue is not filtered: nothing of this key exists yet, so the
        // home region is imported like every other.
        const std::vector<std::string> catalogue = AWS::regionNames();
        // An empty catalogue falls through to the single-region import below.
        if (allRegions && !catalogue.empty()) {
            const auto failures = EC2KeyPairs::importInGroups(catalogue, name, [&](const std::string& target) {
                AWS::importKeyPair(target, creds, name, material);
            });
            const std::string summary =
                failures.empty() ? std::string() : EC2KeyPairs::failureSummary(name, failures);
            // The key pair is named only when some region holds it now.
            const bool importedSomewhere =
                failures.size() < catalogue.size() ||
                std::any_of(failures.begin(), failures.end(), [](const EC2KeyPairs::ImportFailure& failure) {
                    return isAlreadyThere(failure.message);
                });
            onMain([name, summary, importedSomewhere](auto& dialog) {
                if (importedSomewhere)
                    dialog.savedKeyPairName_ = name;
                dialog.finish(summary);
            });
            return;
        }
        try {
            AWS::importKeyPair(region, creds, name, material);
        } catch (...) {
            const std::string error = AWSTypes::errorText(std::current_exception());
            // A key pair that was never made is not named to the presenter.
            const bool alreadyThere = isAlreadyThere(error);
            onMain([name, error, alreadyThere](auto& dialog) {
                if (alreadyThere)
                    dialog.savedKeyPairName_ = name;
                dialog.showKeyPairError(tr("Error while importing key."), error);
            });
            return;
        }
        onMain([name](auto& dialog) {
            dialog.savedKeyPairName_ = name;
            dialog.finish();
        });
    });
}

void AddEC2KeyPairViewController::dismissController() {
    // Both closing paths are blocked while working, so neither Close nor Escape can drop the
    // dialog in the middle of a job.
    if (dismissed_ || working_)
        return;
    closeWithoutAsking(QDialog::Accepted);
}

void AddEC2KeyPairViewController::reject() {
    if (dismissed_ || working_)
        return;
    TypedEntryDialog::reject();
}

bool AddEC2KeyPairViewController::hasTypedEntry() const {
    // Once a key pair is saved, the typed name no longer counts as an unsaved entry, so closing
    // does not ask.
    return typed_ && !savedKeyPairName_ && !nameText_->text().trimmed().isEmpty();
}

} // namespace Tarvelo
