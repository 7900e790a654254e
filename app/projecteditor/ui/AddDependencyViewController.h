// The add-dependency dialog: a repository address and a category. The
// address joins the presenting editor's dependencies; an address the shown
// catalogue lacks also gets a catalogue file, so it is offered from then on.
//
// OnlyIntegerValueFormatter: a validator for port-like fields, accepting an
// empty text or a decimal integer (optional sign) from 0 to 65535.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QValidator>

class QComboBox;
class QLineEdit;

namespace Tarvelo {

class ProjectEditorViewController;

class AddDependencyViewController : public QDialog {
    Q_OBJECT
public:
    explicit AddDependencyViewController(ProjectEditorViewController* editor);

    QLineEdit* repoURLText() const { return repoURLText_; }
    QComboBox* categoryPopup() const { return categoryPopup_; }

    // The add button.
    void addDependency();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<ProjectEditorViewController> editor_;
    QLineEdit* repoURLText_;
    QComboBox* categoryPopup_;
};

class OnlyIntegerValueFormatter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

} // namespace Tarvelo
