// The question of a dialog that closes while the user has typed an entry
// but not added it (a key, a name, a rule), asked as the editors ask about
// unsaved changes, as a sheet on the dialog:
//
//     Do you want to <add> the <entry> you typed?
//     If you don't, what you typed will be lost.
//     [<Add>] [Cancel] [Discard]
//
// <Add> is the dialog's own word for adding ("Add", "Create").
//
// TypedEntryDialog is the closing logic for a QDialog: every way of closing
// it (its own Done or Cancel button, Escape, the window's close button) goes
// through done(), which asks while hasTypedEntry() says so and closes at
// once otherwise. "Add" runs addTypedEntry(); the dialog then closes when
// the entry was added at once (nothing typed is left and no work is
// running), and stays open while an add that waits for a server runs or
// when the add refused, so its progress or its message is seen. "Discard"
// closes and "Cancel" keeps the dialog open with the typed text. After any
// answer the dialog, or once it has closed the window it belongs to, is
// made the active window. A dialog
// that closes on its own after finishing its work calls closeWithoutAsking.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

namespace Tarvelo {

enum class TypedEntryAnswer { add, discard, cancel };

// The question as a sheet on `window` (through Alert::runSheetFor, so a
// scripted responder answers it in tests); `entry` names what was typed
// ("access key"), `addTitle` is the first button ("Add", "Create"). The
// callback runs once on the main thread, not at all when the window went
// first.
void askAboutTypedEntry(QWidget* window, const QString& entry, const QString& addTitle,
                        std::function<void(TypedEntryAnswer)> answered);

// The texts of the question, for tests.
QString typedEntryQuestion(const QString& entry, const QString& addTitle);
QString typedEntryInformativeText();

class TypedEntryDialog : public QDialog {
    Q_OBJECT
public:
    explicit TypedEntryDialog(QWidget* parent = nullptr);

    // What the user typed and has not added yet; the base has none.
    virtual bool hasTypedEntry() const { return false; }
    // The name of the entry in the question, and its first button.
    virtual QString typedEntryName() const { return tr("entry"); }
    virtual QString addTitle() const { return tr("Add"); }
    // The "Add" answer: the dialog's own add action.
    virtual void addTypedEntry() {}
    // Whether work the dialog started is still running (an add that waits).
    virtual bool isWorking() const { return false; }

    // Closes with `result` without the question (the work is done, or the
    // user chose an explicit Cancel button).
    void closeWithoutAsking(int result);

    // Whether the question is being asked.
    bool isAskingAboutTypedEntry() const { return asking_; }

    void done(int result) override;

private:
    // After any answer: the dialog, when it stays open, or the window it
    // belongs to becomes the active window.
    void activateAfterAnswer();

    bool asking_ = false;
};

} // namespace Tarvelo
