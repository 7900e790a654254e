// Problems with the files the application reads from outside, told in
// alerts: the settings file at start and after each change on disk (a damaged
// file, values not used as written, unknown keys, settings that wait for a
// restart), one alert per reading; and what the other files report
// (FileProblems).
//
//   Tarvelo::showFileProblemsInAlerts();
//   Tarvelo::registerEverySetting();   // before the file is checked
//   auto settingsWatcher = Tarvelo::readAndWatchSettingsFile(path);
//
// Thread safety: call on the GUI thread, with the main queue installed.
#pragma once

#include "platform/qt/SettingsFileWatcher.h"

#include <memory>
#include <string>

namespace Tarvelo {

// Every FileProblems message becomes a message alert, posted to the main
// queue (a report from a background thread never blocks it).
void showFileProblemsInAlerts();

// Reads the settings file, tells through FileProblems what the reading found,
// and watches the file: each reading after a change that has something to say
// is told again, also when it says what an earlier one said.
std::unique_ptr<SettingsFileWatcher> readAndWatchSettingsFile(const std::string& path);

} // namespace Tarvelo
