/*
 * Turns a failed store save into an alert on the window that asked for it, and the program keeps
 * running. saveStoreOrTell runs the save and hands any std::exception to tellFailedSave.
 */
#include "shell/ui/StoreSaveAlert.h"

#include "platform/ErrorSentence.h"
#include "widgets/Extensions.h"

namespace Tarvelo {

QString changesKeptForTheNextSave() {
    return QStringLiteral("The changes are kept here and go with the next save.");
}

void tellFailedSave(const std::exception& error, QWidget* window, const QString& kept) {
    const QString sentence = QString::fromStdString(errorSentence(error));
    // The sheet goes on window->window(), the top-level window, so a child widget that asks still
    // gets a sheet on its whole window.
    if (window != nullptr)
        Alert::runSheetFor(window->window(), sentence, kept, {QStringLiteral("OK")}, nullptr);
    else
        Alert::runModalOKWithQuestion(sentence, kept);
}

bool saveStoreOrTell(CoreDataStack& stack, QWidget* window, const QString& kept) {
    try {
        stack.saveContext();
        return true;
    } catch (const std::exception& error) {
        tellFailedSave(error, window, kept);
        return false;
    }
}

} // namespace Tarvelo
