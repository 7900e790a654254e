/*
 * Runs the new-project dialog: it collects a folder, a repository address or project name, and the
 * Xcode flag for a chosen ProjectTemplate, then stores a new ProjectItem and opens it in the
 * project editor. The template comes from setTemplate or, when the dialog is shown, from its
 * "templateJSON" property, and configureTemplate adapts the texts to the template's mode. Create
 * calls validate, which answers the quick checks on the main thread and then examines the folder
 * on the global queue with the spinner on, posting the result back to the main queue. The
 * examination kept there is what finishCreate uses. The busy flag ignores a second Create while an
 * examination runs, and QPointer guards let the dialog close meanwhile.
 */
#include "projecteditor/ui/ProjectTemplateController.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/TextUtilities.h"
#include "package/PackageLoader.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "projecteditor/ui/ProjectEditorViewController.h"
#include "resources/TarveloResources.h"
#include "shell/ui/IndexListViewController.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "shell/ui/StoreSaveAlert.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace Tarvelo {

namespace {

// Reports whether a Swift package loads from the folder and, if so, its web framework. It drops
// the last character of Dir's path unless that path is one character long. A load that throws
// still counts as a package present, with no framework.
ProjectTemplateController::FolderExamination examineFolder(const std::string& location) {
    ProjectTemplateController::FolderExamination result;
    std::string folder = TarveloLib::Dir(location).path();
    if (folder.size() > 1)
        folder.pop_back();
    try {
        std::unique_ptr<SwiftPackage> package = loadPackage(folder, ToolChainVersion::latest);
        result.packagePresent = package != nullptr;
        if (package)
            result.framework = package->webFramework();
    } catch (...) {
        result.packagePresent = true;
    }
    return result;
}

} // namespace

// The examiner is a stored function defaulting to examineFolder; validate copies it into the
// worker so the worker never reads the dialog.
ProjectTemplateController::ProjectTemplateController(QWidget* parent)
    : TypedEntryDialog(parent), examiner_(examineFolder) {
    setWindowTitle(tr("New Project"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    templateImage_ = new QLabel(this);
    templateImage_->setFixedSize(64, 64);
    top->addWidget(templateImage_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    templateDescription_ = new QLabel(this);
    templateDescription_->setWordWrap(true);
    texts->addWidget(templateDescription_);
    shortDescriptionText_ = new QLabel(tr("Choose a location for the project directory and enter the address of the "
                                          "git repository to clone."),
                                       this);
    shortDescriptionText_->setWordWrap(true);
    texts->addWidget(shortDescriptionText_);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Location"), this), 0, 0);
    locationText_ = new QLineEdit(this);
    locationText_->setMinimumWidth(320);
    location_ = PathField(locationText_);
    grid->addWidget(locationText_, 0, 1);
    auto* browseButton = new QPushButton(tr("Browse…"), this);
    connect(browseButton, &QPushButton::clicked, this, [this] { browse(); });
    grid->addWidget(browseButton, 0, 2);
    nameFieldLabel_ = new QLabel(tr("Repository URL"), this);
    grid->addWidget(nameFieldLabel_, 1, 0);
    nameText_ = new QLineEdit(this);
    grid->addWidget(nameText_, 1, 1, 1, 2);
    integrateCheckBox_ = new QCheckBox(tr("Integrate Xcode project"), this);
    grid->addWidget(integrateCheckBox_, 2, 1, 1, 2);
    layout->addLayout(grid);

    warningBox_ = new QFrame(this);
    warningBox_->setFrameShape(QFrame::StyledPanel);
    auto* warningLayout = new QHBoxLayout(warningBox_);
    warningImage_ = new QLabel(warningBox_);
    warningImage_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
    warningLayout->addWidget(warningImage_);
    warningLabel_ = new QLabel(warningBox_);
    warningLabel_->setWordWrap(true);
    warningLayout->addWidget(warningLabel_, 1);
    warningBox_->hide();
    layout->addWidget(warningBox_);

    auto* bottom = new QHBoxLayout;
    spinner_ = new BusySpinner(this);
    bottom->addWidget(spinner_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    createButton_ = buttons->addButton(tr("Create"), QDialogButtonBox::AcceptRole);
    createButton_->setDefault(true);
    connect(createButton_, &QPushButton::clicked, this, [this] { create(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { closeWithoutAsking(QDialog::Rejected); });
    bottom->addWidget(buttons, 1);
    layout->addLayout(bottom);
    // Only user edits set typed_; text set by code, as in browse's name fill, does not fire
    // textEdited.
    for (QLineEdit* field : {locationText_, nameText_})
        connect(field, &QLineEdit::textEdited, this, [this] { typed_ = true; });
}

void ProjectTemplateController::setTemplate(const ProjectTemplate& chosen) { template_ = chosen; }

// Without a template, both mode queries answer false.
bool ProjectTemplateController::isImport() const {
    return template_ && newProjectMode(template_->name()) == NewProjectMode::import;
}

bool ProjectTemplateController::isCustomClone() const {
    return template_ && newProjectMode(template_->name()) == NewProjectMode::customClone;
}

// The property is read only when no template was set; JSON that fails to parse or is not an object
// leaves the template empty, and configureTemplate then changes nothing.
void ProjectTemplateController::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QVariant json = property("templateJSON");
    if (!template_ && json.isValid()) {
        try {
            TarveloLib::JSONValue value = TarveloLib::parseJSON(json.toString().toStdString());
            if (const TarveloLib::JSONObject* object = value.asObject())
                template_ = ProjectTemplate{*object};
        } catch (const std::exception&) {
        }
    }
    configureTemplate();
}

void ProjectTemplateController::configureTemplate() {
    if (!template_)
        return;
    templateImage_->setPixmap(TarveloResources::pixmap(QString::fromStdString(template_->icon()), 64,
                                                       devicePixelRatioF()));
    templateDescription_->setText(QString::fromStdString(template_->templateDescription()));
    // Import hides the name field. Custom clone keeps the constructor's texts and the "Repository
    // URL" label, and any other mode relabels the field as the project name.
    if (isImport()) {
        shortDescriptionText_->setText(QStringLiteral("Select the directory containing your SPM package."));
        nameFieldLabel_->hide();
        nameText_->hide();
    } else if (!isCustomClone()) {
        shortDescriptionText_->setText(QStringLiteral(
            "Choose a location for the project directory and enter a name for your new SPM package."));
        nameFieldLabel_->setText(QStringLiteral("Project Name"));
    }
}

void ProjectTemplateController::browse() {
    std::optional<std::string> chosen = OpenPanel::chooseOneDirectory(true);
    if (!chosen)
        return;
    // The folder chosen, exactly: its name may end in a blank.
    location_.setPath(*chosen);
    typed_ = true;
    // A name the user already entered is kept; an empty one takes the folder's last component,
    // e.g. "/work/Shop" gives "Shop".
    if (!isCustomClone() && nameText_->text().isEmpty())
        nameText_->setText(QString::fromStdString(TarveloLib::pathLastComponent(*chosen)));
    clearError();
}

void ProjectTemplateController::error(const QString& message) {
    warningLabel_->setText(message);
    warningBox_->show();
}

void ProjectTemplateController::clearError() { warningBox_->hide(); }

// The name only counts while it is visible, so in import mode only the location makes the entry
// typed.
bool ProjectTemplateController::hasTypedEntry() const {
    return typed_ && (!locationText_->text().trimmed().isEmpty() ||
                      (nameText_->isVisibleTo(this) && !nameText_->text().trimmed().isEmpty()));
}

void ProjectTemplateController::validate(std::function<void(bool)> done) {
    // Checked as it is stored: every later command runs in this folder.
    const std::string location = location_.storedPath();
    const std::string name = nameText_->text().toStdString();
    std::optional<NewProjectMode> mode;
    if (template_)
        mode = newProjectMode(template_->name());
    // The checks that need no look inside the folder answer at once.
    NewProjectCheck quick = validateNewProject(location, name, mode, [](const std::string&) { return false; });
    // Returns early only for a failed quick check with an empty or missing folder or no mode. A
    // failed check on an existing folder still goes on, since a package found there may change the
    // answer.
    if (!quick.passed && (location.empty() || !TarveloLib::Dir(location).exists() || !mode)) {
        if (!quick.message.empty())
            error(QString::fromStdString(quick.message));
        done(false);
        return;
    }
    // The Create button stays disabled until the posted result arrives.
    busy_ = true;
    createButton_->setEnabled(false);
    spinner_->showAndAnimate();
    QPointer<ProjectTemplateController> self(this);
    FolderExaminer examiner = examiner_;
    GlobalQueue::async([self, examiner, location, name, mode, done] {
        FolderExamination examination = examiner(location);
        MainQueue::post([self, examination, location, name, mode, done] {
            // If the dialog has gone, nothing else happens and done is never called.
            if (!self)
                return;
            self->busy_ = false;
            self->createButton_->setEnabled(true);
            self->spinner_->hideAndStop();
            // Kept for create, which reads it once validation passes.
            self->lastExamination_ = examination;
            // This time the probe answers with what the examination found in the folder.
            NewProjectCheck check = validateNewProject(location, name, mode, [&](const std::string&) {
                return examination.packagePresent;
            });
            if (check.passed)
                self->clearError();
            else if (!check.message.empty())
                self->error(QString::fromStdString(check.message));
            done(check.passed);
        });
    });
}

void ProjectTemplateController::create() {
    // Create is ignored while an examination is still running.
    if (busy_)
        return;
    QPointer<ProjectTemplateController> self(this);
    validate([self](bool passed) {
        // Creation needs a live dialog, a passed check and a stored examination; a failed check
        // leaves the dialog open with its message.
        if (self && passed && self->lastExamination_)
            self->finishCreate(*self->lastExamination_);
    });
}

void ProjectTemplateController::finishCreate(const FolderExamination& examination) {
    CoreDataStack& stack = CoreDataStack::shared();
    ManagedObjectContext& context = stack.context();
    SectionItem* section = SectionItem::projectsSection(context);
    // A project is stored only when a projects section and a template exist; either way the dialog
    // then closes as accepted.
    if (section != nullptr && template_) {
        auto* project = ProjectItem::create(context);
        // A folder typed rather than browsed leaves the name empty: the
        // folder's last component stands in until the package's name
        // replaces it.
        // The folder as typed may start with "~" or be relative: the shell
        // that later runs every command in it would take that literally.
        const std::string location = location_.storedPath();
        std::string name = nameText_->text().toStdString();
        if (name.empty())
            name = TarveloLib::pathLastComponent(location);
        project->setProjectName(name);
        project->setProjectLocation(location);
        project->setIntegrateXcode(integrateCheckBox_->isChecked());
        // The examined framework is passed only when a package was found; otherwise newProjectIcon
        // gets no framework, just the template's project icon.
        project->setModelIcon(newProjectIcon(examination.packagePresent ? examination.framework : std::nullopt,
                                             template_->projectIcon()));
        // Inserted at index 0, the top of the projects section.
        section->insertModelItem(project, 0);
        // A project the store cannot save yet is told, kept and opened; the
        // next save writes it.
        saveStoreOrTell(stack, nullptr);
        // The created callback is optional and runs after the store save and before the editor
        // opens.
        if (created)
            created(project);
        if (IndexListViewController* index = IndexListViewController::shared()) {
            if (ProjectEditorWindowController* window = index->openWithProjectItem(project)) {
                // The folder set-up from the template runs only when the opened window's content
                // is a project editor; it goes through that editor's model.
                if (auto* editor = qobject_cast<ProjectEditorViewController*>(window->contentViewController()))
                    editor->applyTemplate(*template_);
            }
        }
    }
    // Closing without asking skips the check for typed entries, as the project is already stored.
    closeWithoutAsking(QDialog::Accepted);
}

} // namespace Tarvelo
