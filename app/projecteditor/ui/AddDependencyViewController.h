// The add-dependency dialog: a repository address and a category. The
// address joins the presenting editor's dependencies; an address the shown
// catalogue lacks also gets a catalogue file, so it is offered from then on.
// Escape or the window's close button with an address typed asks whether to
// add it (TypedEntryDialog); the Cancel button discards without asking.
//
// OnlyIntegerValueFormatter: a validator for port-like fields, accepting an
// empty text or a decimal integer (optional sign) from 0 to 65535.
//
// Main thread only.
#pragma once

#include "widgets/TypedEntryQuestion.h"

#include <QPointer>
#include <QValidator>

class QComboBox;
class QLineEdit;

namespace Tarvelo {

class ProjectEditorViewController;

class AddDependencyViewController : public TypedEntryDialog {
    Q_OBJECT
public:
    explicit AddDependencyViewController(ProjectEditorViewController* editor);

    QLineEdit* repoURLText() const { return repoURLText_; }
    QComboBox* categoryPopup() const { return categoryPopup_; }

    // The add button.
    void addDependency();

    // An address typed and not added.
    bool hasTypedEntry() const override;
    QString typedEntryName() const override { return tr("dependency"); }
    void addTypedEntry() override { addDependency(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<ProjectEditorViewController> editor_;
    QLineEdit* repoURLText_;
    QComboBox* categoryPopup_;
    bool typed_ = false;
    // The categories are listed once the dialog first shows; later shows
    // keep the user's category.
    bool categoriesFilled_ = false;
};

class OnlyIntegerValueFormatter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

} // namespace Tarvelo
