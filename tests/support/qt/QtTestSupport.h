// Helpers of the window tests (offscreen, real widgets): running the event
// loop until something happened, screenshots, message box buttons, readable
// QStrings in failure messages, plus everything in TestSupport.h.
//
// A window test program links tarvelo_qt_test_support and
// tarvelo_qt_test_main (tarvelo_add_test(... QT) does both): the main makes
// the one QApplication (offscreen unless QT_QPA_PLATFORM says otherwise) and
// installs the Qt main queue, as the application does.
#pragma once

#include "support/TestSupport.h"

#include <QString>

#include <chrono>
#include <functional>
#include <ostream>

class QAbstractButton;
class QMessageBox;
class QWidget;

// Readable QStrings in test failure messages (found by argument lookup).
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace Tarvelo::TestSupport {

// Runs the event loop (deferred deletions included) until `done` answers
// true or the timeout passes; answers the last answer of `done`. With a
// `done` that never answers true it lets the loop run for the timeout.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitDeadline);

// "<build folder>/screenshots/<name>.png" (the folder is made when missing).
QString screenshotPath(const QString& name);

// Grabs the widget into screenshotPath(name); answers the path.
QString screenshot(QWidget* widget, const QString& name);

// The box's button with that title; nullptr when none.
QAbstractButton* buttonTitled(QMessageBox* box, const QString& title);

} // namespace Tarvelo::TestSupport
