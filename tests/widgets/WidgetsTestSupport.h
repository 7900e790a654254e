// Helpers of the shared-view tests.
#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

#include <chrono>
#include <functional>
#include <ostream>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace WidgetsTest {

// Runs the event loop until `done` answers true or the timeout passes;
// answers the last answer of `done`.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A path for a screenshot in the test's working folder ("screenshots/").
QString screenshotPath(const QString& name);

// The box's button with that title; nullptr when none.
QAbstractButton* buttonTitled(QMessageBox* box, const QString& title);

} // namespace WidgetsTest
