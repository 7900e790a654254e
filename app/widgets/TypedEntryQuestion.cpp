#include "widgets/TypedEntryQuestion.h"

#include "widgets/Extensions.h"

#include <QPointer>
#include <QStringList>

#include <utility>

namespace Tarvelo {

QString typedEntryQuestion(const QString& entry, const QString& addTitle) {
    return QStringLiteral("Do you want to %1 the %2 you typed?").arg(addTitle.toLower(), entry);
}

QString typedEntryInformativeText() {
    return QStringLiteral("If you don't, what you typed will be lost.");
}

void askAboutTypedEntry(QWidget* window, const QString& entry, const QString& addTitle,
                        std::function<void(TypedEntryAnswer)> answered) {
    // The buttons in the editors' order: the action, Cancel, then the loss.
    Alert::runSheetFor(window, typedEntryQuestion(entry, addTitle), typedEntryInformativeText(),
                       {addTitle, QStringLiteral("Cancel"), QStringLiteral("Discard")},
                       [answered = std::move(answered)](int answer) {
                           if (!answered)
                               return;
                           if (answer == kFirstButtonAnswer)
                               answered(TypedEntryAnswer::add);
                           else if (answer == kFirstButtonAnswer + 2)
                               answered(TypedEntryAnswer::discard);
                           else
                               answered(TypedEntryAnswer::cancel);
                       });
}

TypedEntryDialog::TypedEntryDialog(QWidget* parent) : QDialog(parent) {}

void TypedEntryDialog::closeWithoutAsking(int result) {
    QDialog::done(result);
}

void TypedEntryDialog::done(int result) {
    if (asking_)
        return;  // the question is on screen already
    if (!hasTypedEntry()) {
        QDialog::done(result);
        return;
    }
    asking_ = true;
    QPointer<TypedEntryDialog> self(this);
    askAboutTypedEntry(this, typedEntryName(), addTitle(), [self, result](TypedEntryAnswer answer) {
        if (!self)
            return;
        self->asking_ = false;
        switch (answer) {
        case TypedEntryAnswer::add:
            self->addTypedEntry();
            // An add that refused keeps the text (and said why); one that
            // waits for a server shows its progress in the dialog.
            if (self && !self->hasTypedEntry() && !self->isWorking())
                self->QDialog::done(result);
            break;
        case TypedEntryAnswer::discard:
            self->QDialog::done(result);
            break;
        case TypedEntryAnswer::cancel:
            break;
        }
        if (self)
            self->activateAfterAnswer();
    });
}

void TypedEntryDialog::activateAfterAnswer() {
    // The dialog when it stays, else the window it was opened from: never
    // whichever window the window manager picks once the question and the
    // dialog are gone (the user's next Ctrl+W would close that one).
    QWidget* target = this;
    if (!isVisible())
        target = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    if (target == nullptr || !target->isVisible())
        return;
    target->raise();
    target->activateWindow();
}

} // namespace Tarvelo
