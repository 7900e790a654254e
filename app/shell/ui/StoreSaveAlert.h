// A save of the store that a window asked for. A failure (the disk full,
// another program holding the file locked) is told on that window in an
// alert: the cause and the fix in plain words, and what became of the
// changes. The application goes on; the changes stay in memory and the next
// save, once the cause is mended, writes them.
//
//   if (!saveStoreOrTell(*stack_, window()))
//       return;   // told; the edits are kept
//
// Main thread only.
#pragma once

#include "store/CoreDataStack.h"

#include <QString>
#include <QWidget>

#include <exception>

namespace Tarvelo {

// What an alert about a failed save says of the changes by default.
QString changesKeptForTheNextSave();

// Tells the failed save `error` in an alert on `window` (a sheet; without a
// window, an application-modal alert): its sentence, then `kept`.
void tellFailedSave(const std::exception& error, QWidget* window, const QString& kept = changesKeptForTheNextSave());

// Saves the store when it has changes; a failure is told (tellFailedSave)
// and answers false.
bool saveStoreOrTell(CoreDataStack& stack, QWidget* window, const QString& kept = changesKeptForTheNextSave());

} // namespace Tarvelo
