// Helpers of the window tests (offscreen, real widgets): running the event
// loop until something happened, screenshots, message box buttons, scripted
// alerts that are recorded, readable QStrings in failure messages, plus
// everything in TestSupport.h.
//
// A window test program links tarvelo_qt_test_support and
// tarvelo_qt_test_main (tarvelo_add_test(... QT) does both): the main makes
// the one QApplication (offscreen unless QT_QPA_PLATFORM says otherwise) and
// installs the Qt main queue, as the application does.
#pragma once

#include "support/TestSupport.h"
#include "widgets/Extensions.h"

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

class QAbstractButton;
class QMessageBox;
class QWidget;

// Readable QStrings in test failure messages (found by argument lookup).
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

class QLineEdit;

namespace Tarvelo::TestSupport {

// Runs the event loop (deferred deletions included) until `done` answers
// true or the timeout passes; answers the last answer of `done`. With a
// `done` that never answers true it lets the loop run for the timeout.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitDeadline);

// Gives the field the keyboard and types `text` over what it holds, as a
// person would; false when the field never got the keyboard.
bool typeOver(QLineEdit* field, const QString& text);

// Runs the event loop until `calls` (a count of stand-in calls) stayed the
// same for a whole second, so a load's last answers are in; false when that
// did not happen before the timeout.
bool pollUntilQuiet(const std::function<size_t()>& calls, std::chrono::milliseconds timeout = kWaitDeadline);

// "<build folder>/screenshots/<name>.png" (the folder is made when missing).
QString screenshotPath(const QString& name);

// Grabs the widget into screenshotPath(name); answers the path.
QString screenshot(QWidget* widget, const QString& name);

// The box's button with that title; nullptr when none.
QAbstractButton* buttonTitled(QMessageBox* box, const QString& title);

// How a person closes a dialog: Escape, the window's close button, or one
// of the dialog's own buttons by its title (a mnemonic's "&" ignored).
enum class DialogClosing { escape, windowClose, ownButton };
void closeDialog(QWidget* dialog, DialogClosing closing, const QString& buttonTitle = QString());

// Scripted alerts for as long as it lives: from construction on, no alert is
// shown; each one asked, from any thread, is recorded and answered with the
// current answer (none: the alert is shown after all). Destruction removes
// the responder. One at a time: a second would replace the first's responder.
class AlertRecorder {
public:
    explicit AlertRecorder(std::optional<int> answer = kFirstButtonAnswer);
    ~AlertRecorder();
    AlertRecorder(const AlertRecorder&) = delete;
    AlertRecorder& operator=(const AlertRecorder&) = delete;

    // The answer of the alerts asked from now on.
    void setAnswer(std::optional<int> answer);
    // What was asked, oldest first.
    std::vector<AlertRequest> requests() const;
    // The messages of what was asked, oldest first.
    std::vector<std::string> messages() const;
    // Whether any alert since construction was asked off the GUI thread;
    // clear() keeps it.
    bool askedOffGuiThread() const;
    // Forgets what was asked so far.
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<AlertRequest> requests_;
    std::optional<int> answer_;
    bool askedOffGuiThread_ = false;
};

} // namespace Tarvelo::TestSupport
