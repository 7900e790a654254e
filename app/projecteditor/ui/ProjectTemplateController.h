// The new project dialog: a folder and a package name (or a repository
// address, or nothing for an import), checked, then stored as a new project
// at the top of "Projects"; the project's editor opens and fills the folder
// from the template.
//
// The template comes as the property "templateJSON" (the template's JSON
// text, set by the welcome panel before the dialog shows) or through
// setTemplate. The folder is examined (its manifest evaluated) on the global
// queue while the spinner turns; the dialog stays usable.
//
// Escape or the window's close button with a folder or a name entered asks
// whether to create the project (TypedEntryDialog); the Cancel button
// discards without asking.
//
// Main thread only.
#pragma once

#include "projecteditor/NewProjectValidation.h"
#include "projecteditor/ProjectTemplate.h"
#include "widgets/BusySpinner.h"
#include "widgets/PathField.h"
#include "widgets/TypedEntryQuestion.h"

#include <functional>
#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Tarvelo {

class ProjectItem;

class ProjectTemplateController : public TypedEntryDialog {
    Q_OBJECT
    Q_PROPERTY(bool isImport READ isImport)
    Q_PROPERTY(bool isCustomClone READ isCustomClone)
public:
    explicit ProjectTemplateController(QWidget* parent = nullptr);

    const std::optional<ProjectTemplate>& projectTemplate() const { return template_; }
    void setTemplate(const ProjectTemplate& chosen);
    bool isImport() const;
    bool isCustomClone() const;

    void configureTemplate();
    void browse();
    // Checks the fields; the answer arrives on the main thread (the folder is
    // examined on the global queue). What a package in the folder says about
    // the new project's icon comes along.
    void validate(std::function<void(bool passed)> done);
    // Validates and creates the project; `created` (tests) hears the project.
    void create();
    void error(const QString& message);
    void clearError();

    // A folder or a name entered and no project created from them.
    bool hasTypedEntry() const override;
    QString typedEntryName() const override { return tr("project"); }
    QString addTitle() const override { return tr("Create"); }
    void addTypedEntry() override { create(); }
    bool isWorking() const override { return busy_; }

    // Test seam: how the folder is examined (on the global queue): whether a
    // package is there, and its web framework when one loads.
    struct FolderExamination {
        bool packagePresent = false;
        std::optional<SwiftPackage::WebFramework> framework;
    };
    using FolderExaminer = std::function<FolderExamination(const std::string& location)>;
    void setFolderExaminer(FolderExaminer examiner) { examiner_ = std::move(examiner); }

    // Called after create stored the project (before the dialog closes).
    std::function<void(ProjectItem*)> created;

    QLineEdit* locationText() const { return locationText_; }
    QLineEdit* nameText() const { return nameText_; }
    QCheckBox* integrateCheckBox() const { return integrateCheckBox_; }
    QLabel* shortDescriptionText() const { return shortDescriptionText_; }
    QLabel* nameFieldLabel() const { return nameFieldLabel_; }
    QLabel* templateDescription() const { return templateDescription_; }
    QFrame* warningBox() const { return warningBox_; }
    QLabel* warningLabel() const { return warningLabel_; }
    QPushButton* createButton() const { return createButton_; }
    BusySpinner* spinner() const { return spinner_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void finishCreate(const FolderExamination& examination);

    std::optional<ProjectTemplate> template_;
    FolderExaminer examiner_;
    std::optional<FolderExamination> lastExamination_;
    QLineEdit* locationText_;
    // What a create stores for the location field.
    PathField location_{nullptr};
    QLineEdit* nameText_;
    QCheckBox* integrateCheckBox_;
    QLabel* shortDescriptionText_;
    QLabel* nameFieldLabel_;
    QLabel* templateImage_;
    QLabel* templateDescription_;
    QFrame* warningBox_;
    QLabel* warningLabel_;
    QLabel* warningImage_;
    QPushButton* createButton_;
    BusySpinner* spinner_;
    bool busy_ = false;
    bool typed_ = false;
};

} // namespace Tarvelo
