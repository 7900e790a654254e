#include "widgets/DirtyLittleViewController.h"

#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>

namespace Tarvelo {

DirtyLittleViewController::DirtyLittleViewController(QWidget* parent) : QWidget(parent) {}

void DirtyLittleViewController::setIsDirty(bool dirty) {
    bool changed = dirty != isDirty_;
    isDirty_ = dirty;
    QWidget* window = this->window();
    ensureModifiedPlaceholder(window);
    window->setWindowModified(dirty);
    if (changed)
        emit dirtyChanged(dirty);
}

QString DirtyLittleViewController::closeQuestion(const QString& title) {
    return QStringLiteral("Do you want to save the changes to \"%1\"?").arg(title);
}

QString DirtyLittleViewController::documentName() const {
    return displayTitle(window());
}

QString DirtyLittleViewController::closeInformativeText() {
    return QStringLiteral("If you don't save, your changes will be lost.");
}

namespace {

// Whether the widget lies in the window, or in a pop-over opened from it: a
// pop-up window whose anchor lies in the window (or in such a pop-over).
bool liesInWindowOrItsPopovers(const QWidget* window, const QWidget* widget) {
    while (widget != nullptr) {
        const QWidget* top = widget->window();
        if (top == window)
            return true;
        if (top->windowType() != Qt::Popup)
            return false;
        widget = top->parentWidget();
    }
    return false;
}

// Whether the field is the line of an editable pop-up and shows a text that
// is not the pop-up's chosen item: typed and not yet confirmed. The modified
// flag alone misses such text: the pop-up's inline completion, like text put
// back by code while the items are listed again, clears it.
bool showsUnchosenText(const QLineEdit* field) {
    const auto* box = qobject_cast<const QComboBox*>(field->parentWidget());
    return box != nullptr && box->isEditable() && box->lineEdit() == field &&
           field->text() != box->itemText(box->currentIndex());
}

} // namespace

void DirtyLittleViewController::takePendingEdit() {
    QWidget* window = this->window();
    // A pop-over opened from the window holds the keyboard while it is
    // open: its focused field is the one the user is typing in.
    QLineEdit* field = nullptr;
    for (QWidget* focused : {QApplication::focusWidget(), window->focusWidget()}) {
        auto* candidate = qobject_cast<QLineEdit*>(focused);
        // An editable pop-up has the keyboard itself; its field holds the text.
        if (auto* box = qobject_cast<QComboBox*>(focused); candidate == nullptr && box != nullptr && box->isEditable())
            candidate = box->lineEdit();
        if (candidate != nullptr && liesInWindowOrItsPopovers(window, candidate)) {
            field = candidate;
            break;
        }
    }
    if (field == nullptr || field->isReadOnly() || !(field->isModified() || showsUnchosenText(field)))
        return;
    // The handler may close the pop-over, and the field with it.
    QPointer<QLineEdit> guard(field);
    emit field->editingFinished();
    if (guard)
        guard->setModified(false);
}

bool DirtyLittleViewController::shouldClose() {
    takePendingEdit();
    if (!isDirty_)
        return true;
    if (sheet_)
        return false;  // the question is on screen already
    QPointer<DirtyLittleViewController> self(this);
    askToSave([self](int answer) {
        if (self)
            self->answerCloseQuestion(answer);
    });
    return false;
}

void DirtyLittleViewController::askToSave(std::function<void(int)> answer) {
    QWidget* window = this->window();
    QPointer<DirtyLittleViewController> self(this);
    sheet_ = Alert::runSheetFor(window, closeQuestion(documentName()), closeInformativeText(),
                                {QStringLiteral("Save"), QStringLiteral("Cancel"), QStringLiteral("Don't Save")},
                                [self, answer = std::move(answer)](int chosen) {
                                    if (!self)
                                        return;
                                    self->sheet_ = nullptr;
                                    answer(chosen);
                                });
}

void DirtyLittleViewController::askBeforeQuit(std::function<void(bool)> answered) {
    takePendingEdit();
    if (!isDirty_) {
        answered(true);
        return;
    }
    if (sheet_) {
        answered(false);  // the user is answering the close question already
        return;
    }
    QPointer<DirtyLittleViewController> self(this);
    askToSave([self, answered = std::move(answered)](int answer) {
        switch (answer) {
        case kFirstButtonAnswer:  // "Save": the quit goes on once it has saved
            self->saveChangesThen(answered);
            break;
        case kFirstButtonAnswer + 2:  // "Don't Save"
            self->setIsDirty(false);
            answered(true);
            break;
        default:  // "Cancel"
            answered(false);
            break;
        }
    });
}

bool DirtyLittleViewController::saveChanges() {
    return true;
}

void DirtyLittleViewController::saveChangesThen(std::function<void(bool)> done) {
    const bool saved = saveChanges();
    if (done)
        done(saved);
}

void DirtyLittleViewController::answerCloseQuestion(int answer) {
    switch (answer) {
    case kFirstButtonAnswer: {  // "Save"
        QPointer<DirtyLittleViewController> self(this);
        saveChangesThen([self](bool saved) {
            if (saved && self)
                self->closeWindow();
        });
        break;
    }
    case kFirstButtonAnswer + 2:  // "Don't Save"
        setIsDirty(false);
        closeWindow();
        break;
    default:  // "Cancel"
        break;
    }
}

void DirtyLittleViewController::closeWindow() {
    QWidget* window = this->window();
    if (auto* editor = qobject_cast<ProjectEditorWindowController*>(window)) {
        editor->closeConfirmed();
        return;
    }
    window->close();
}

} // namespace Tarvelo
