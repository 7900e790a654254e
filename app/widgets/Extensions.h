// Small helpers every window uses the same way: question alerts and sheets
// with numbered answers, open and save panels, link labels, the selection
// colour, menu positions, a pop-up filler that is safe from any thread, a
// view that stacks from the top, and the base of the selectable tiles.
//
// Alerts: a question alert has warning style, the question as message and
// the explanation as informative text. Its buttons stand in the order given,
// the first is the default (Return), and the answer is 1000 for the first
// button, 1001 for the second, 1002 for the third and so on. A button titled
// "Cancel" (or, without one, "No") also answers Escape. A destructive
// question (its first button deletes, removes, takes or stops something) has
// that button as its default instead: Return never destroys.
//
// Everything here but updateComboBox runs on the main thread.
#pragma once

#include "TarveloLib/File.h"

#include <QColor>
#include <QFrame>
#include <QKeySequence>
#include <QList>
#include <QMessageBox>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLabel;

namespace Tarvelo {

// The answer of the first button; the n-th button answers kFirstButtonAnswer + n.
constexpr int kFirstButtonAnswer = 1000;

// What an alert asks, as handed to a scripted responder.
struct AlertRequest {
    QString message;          // the question (or the message)
    QString informativeText;  // "" for runModalWithMessage
    QStringList buttons;      // titles in order; empty: one default "OK"
    bool sheet = false;
    QWidget* window = nullptr;
    bool destructive = false;  // "Cancel" is the default (Return)
};

// Whether a question's first button destroys something: then Return answers
// "Cancel".
enum class Consequence { harmless, destructive };

class Alert {
public:
    // A message alert with one default button ("OK") and no informative
    // text, in the default style.
    static void runModalWithMessage(const QString& message);
    // "OK" only; true when "OK" was chosen.
    static bool runModalOKWithQuestion(const QString& question, const QString& text);
    // "OK", "Cancel"; true for "OK".
    static bool runModalOKCancelWithQuestion(const QString& question, const QString& text,
                                             Consequence consequence = Consequence::harmless);
    // "OK" when ok, then "Cancel" when cancel (with neither, one default "OK");
    // true when the first button was chosen.
    static bool runModalOPTIONSWithQuestion(const QString& question, const QString& text, bool ok, bool cancel,
                                            Consequence consequence = Consequence::harmless);
    // One button per title; the answer 1000 + the chosen button's position.
    static int runModalWithQuestion(const QString& question, const QString& text, const QStringList& buttons,
                                    Consequence consequence = Consequence::harmless);
    // The alert as a window-modal sheet on `window`; returns at once. The
    // callback runs once, on the main thread, with 1000 + the chosen button's
    // position. The sheet is a child of the window: when the window goes
    // first, the callback never runs. Answers the sheet (for tests and for
    // callers that want to close it), nullptr when a responder answered.
    static QMessageBox* runSheetFor(QWidget* window, const QString& question, const QString& text,
                                    const QStringList& buttons, std::function<void(int)> callback,
                                    Consequence consequence = Consequence::harmless);

    // The least width of an alert, in pixels.
    static constexpr int kAlertMinimumWidth = 440;
    // The message box the operations above show, already filled (not shown).
    // Its texts are plain text, with every value longer than a few hundred
    // characters elided in the middle (shownText).
    static QMessageBox* makeBox(const AlertRequest& request, QWidget* parent);
    static QString shownText(const QString& text);
    // The answer of a finished box: 1000 + the position of its clicked button.
    static int answerOf(QMessageBox* box);

    // Test seam: when a responder is set and answers a value, no alert is
    // shown and that value is the answer (a sheet's callback then runs from
    // the event loop, after runSheetFor has returned). Pass nullptr to remove.
    using Responder = std::function<std::optional<int>(const AlertRequest&)>;
    static void setResponder(Responder responder);
};

// What a panel asks, as handed to a scripted responder.
//
// Every panel starts in an existing folder, never in the process's working
// folder: the folder the caller names ("~" expanded, a link followed) when
// it is one, otherwise the folder last used in a panel of this run (the
// chosen file's folder, or the chosen folder's parent) while it still is
// one, otherwise the home folder.
struct PanelRequest {
    enum class Kind { openDirectory, openFile, save };
    Kind kind = Kind::openFile;
    bool canCreateDirectories = false;
    bool showHidden = false;
    std::optional<std::string> directory;  // the start folder, as above
    std::vector<std::string> fileTypes;    // extensions, empty: any
    std::string proposedName;              // a save panel's file name to start with; "" none
};

class OpenPanel {
public:
    // One folder; none when cancelled.
    static std::optional<std::string> chooseOneDirectory(bool canCreate);
    // One file; none when cancelled.
    static std::optional<std::string> chooseOneFile(bool showHidden);
    // One file, starting in `directory` (a leading "~" expanded, a link
    // followed), only the given extensions when a list is given; a File for
    // the chosen path, not opened; none when cancelled.
    static std::optional<TarveloLib::File> chooseOneFile(const std::optional<std::string>& directory, bool showHidden,
                                                         const std::optional<std::vector<std::string>>& fileTypes);
};

class SavePanel {
public:
    // A file to save to (folders may be created), starting in `directory`
    // with `proposedName` filled in; a File for the chosen path, not opened;
    // none when cancelled.
    static std::optional<TarveloLib::File> chooseSaveFile(const std::optional<std::string>& directory, bool showHidden,
                                                          const std::string& proposedName = std::string());
};

class Panels {
public:
    // Test seam: when set, no panel is shown; the responder answers the chosen
    // path, or none for a cancelled panel. Pass nullptr to remove.
    using Responder = std::function<std::optional<std::string>(const PanelRequest&)>;
    static void setResponder(Responder responder);
};

// A shortcut list: `first`, then the platform's bindings of `key` that differ
// from it (Ctrl+W first for Close, whatever the desktop binds besides).
QList<QKeySequence> withShortcut(QKeySequence::StandardKey key, const QKeySequence& first);

// Rich text for a link: the link text as a link to the address when the
// address parses as a URL, otherwise the plain text. Both are HTML-escaped.
QString linkText(const QString& address, const QString& text);
// Shows the link in the label (rich text, opens the address when clicked).
void setURL(QLabel* label, const QString& address, const QString& text);

// The colour of selected items (the palette's highlight); light grey when the
// palette has none.
QColor selectionColor();

// Whether the key was pressed alone: no modifier but the keypad's (Enter or
// an arrow of the keypad counts as the same key).
bool isPlainKey(const QKeyEvent* event);

// Where a pop-up menu for a button opens: the frame's bottom-left corner in
// global coordinates, 1 point to the right.
QPointF menuPositionForFrame(const QWidget* view, const QRectF& frame);

// Refills a combo box with the titles and selects `defaultTitle` (no item
// selected when it is not among them). Always queued on the main queue, also
// from the main thread, so the box is unchanged when this returns; does
// nothing when the box is gone by then. Callable from any thread.
void updateComboBox(QComboBox* box, std::vector<std::string> titles, std::optional<std::string> defaultTitle);

// A plain view whose content stacks from the top (Qt's origin is already at
// the top left); children added with addView() go below each other.
class FlippedView : public QWidget {
    Q_OBJECT
public:
    explicit FlippedView(QWidget* parent = nullptr);
    void addView(QWidget* view);
};

// The base of selectable tiles. The tile holds one root view (filling it)
// and a box drawn around it that is shown, 2 points wide in the selection
// colour, exactly while the tile is selected. The box starts hidden and lets
// every mouse event through to the root view.
class BaseBoxCollectionViewItem : public QWidget {
    Q_OBJECT
public:
    explicit BaseBoxCollectionViewItem(QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);

    // The selection box, a child covering the whole tile.
    QFrame* selectedBox() const { return selectedBox_; }

    // The tile's root view; the tile itself until setView.
    QWidget* view() const { return view_; }
    // Makes `view` the root view (the tile takes it over and lays it out).
    void setView(QWidget* view);

signals:
    void selectionChanged(bool selected);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QFrame* selectedBox_;
    QWidget* view_;
    bool selected_ = false;
};

} // namespace Tarvelo
