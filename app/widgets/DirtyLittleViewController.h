// The base of the editor panes that edit stored objects.
//
// isDirty says the pane holds unsaved changes; writing it sets the window's
// modified mark to the same value. Closing a window whose pane is dirty asks,
// as a sheet on the window:
//
//     Do you want to save the changes to "<title>"?
//     If you don't save, your changes will be lost.
//     [Save] [Cancel] [Don't Save]
//
// Before the question (and before every save) the pending edit of the
// window's focused text field, or of a pop-over opened from the window, is
// taken, as if the user had pressed Return:
// a value typed but not yet confirmed is never lost or left unsaved.
//
// "Save" runs the save (saveChangesThen) and closes the window when it has
// saved; when it refused, the window stays open and dirty. "Don't Save" clears the
// flag and closes. "Cancel" leaves everything as it was.
//
// A quit asks the same question of every dirty pane before any window
// closes (askBeforeQuit); the answers close nothing themselves.
//
// Main thread only.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace Tarvelo {

class DirtyLittleViewController : public QWidget {
    Q_OBJECT
public:
    explicit DirtyLittleViewController(QWidget* parent = nullptr);

    bool isDirty() const { return isDirty_; }
    // Stores the flag and sets the window's modified mark to it.
    void setIsDirty(bool dirty);

    // Takes the edit still pending in the window's focused text field or
    // editable pop-up (one whose text the user changed and has not
    // confirmed; for a pop-up, also one that shows a text other than its
    // chosen item, which its inline completion leaves unmarked), or in the
    // focused field of a pop-over opened from the window: the field's
    // editingFinished runs, so its handler applies the value.
    void takePendingEdit();

    // The close decision: true when the window may close now; false when it
    // stays open while the question is asked (or is already being asked).
    bool shouldClose();

    // The save hook of panes that save at once. Writes the pane's changes,
    // saves the store and clears isDirty; answers whether it saved. The base
    // has nothing to save and answers true.
    virtual bool saveChanges();
    // The save as the window runs it. `done` hears, on the main thread,
    // whether the pane saved; a pane whose save waits for work off the main
    // thread overrides this and calls it later. The base calls saveChanges
    // and answers at once.
    virtual void saveChangesThen(std::function<void(bool saved)> done);

    // The question of a quit, asked before any window closes (the caller
    // brings the window forward first): the same question as on close, but
    // no answer closes the window. `answered` hears, on the main thread,
    // whether the quit may go on: at once when the pane holds no unsaved
    // changes; after "Don't Save" (the flag cleared) or a "Save" that saved.
    // A "Cancel", a save that refused, or a close question already on screen
    // stops it. Nothing is heard when the window goes before the answer.
    void askBeforeQuit(std::function<void(bool mayQuit)> answered);

    // The window delegate's question: shouldClose.
    bool windowShouldClose() { return shouldClose(); }

    // The menu commands; nothing in the base.
    virtual void saveDocument() {}
    virtual void revertDocumentToSaved() {}

    // The question sheet while it is shown; nullptr otherwise.
    QMessageBox* closeSheet() const { return sheet_; }

    // What the save question names: the document the pane edits. The base
    // names the window's title; a pane whose title also tells a state
    // ("(read only)") names its document itself.
    virtual QString documentName() const;

    // The question's text for a document's name.
    static QString closeQuestion(const QString& title);
    static QString closeInformativeText();

signals:
    void dirtyChanged(bool dirty);

private:
    // Shows the question as a sheet on the window; `answer` hears the
    // button's answer (1000 "Save", 1001 "Cancel", 1002 "Don't Save").
    void askToSave(std::function<void(int answer)> answer);
    void answerCloseQuestion(int answer);
    void closeWindow();

    bool isDirty_ = false;
    QPointer<QMessageBox> sheet_;
};

} // namespace Tarvelo
