// Reading the settings file at start, and again while the application runs
// (after it changed on disk): what changed takes effect at once, since every
// setting is read where it is used; the few read only while the application
// starts (namesReadAtStart) wait for the next start, and the user is told
// which. Each reading checks the file (SettingsCheck): values not used as
// written and unknown keys are told in the same message.
//
//   if (std::string text = SettingsReload::loadAtStart(path); !text.empty())
//       tell(text);
//   ...
//   SettingsReload::Outcome outcome = SettingsReload::reload(path);
//   if (std::string text = SettingsReload::message(outcome); !text.empty())
//       tell(text);
//
// A file that cannot be used (damaged text, not a regular file) leaves the
// values read before in place: a file saved half way through an edit does not
// put every setting back to its built-in value. The new values are read
// aside and put in place in one step: a reader on another thread sees the
// values from before or after the reload, never the built-in ones between.
//
// Thread safety: any thread (the settings are guarded by their own lock); one
// reload at a time.
#pragma once

#include "platform/SettingsCheck.h"

#include <functional>
#include <string>
#include <vector>

namespace Tarvelo::SettingsReload {

// Settings read only while the application starts: "store.path" (the store
// is opened once) and "dependencies.catalogue.address" (the catalogue is
// fetched at start).
const std::vector<std::string>& namesReadAtStart();

struct Outcome {
    // Declared settings whose value changed, sorted.
    std::vector<std::string> changed;
    // Those of `changed` that take effect only at the next start.
    std::vector<std::string> awaitingRestart;
    // Why the file could not be used ("" when it could).
    std::string problem;
    // The file as checked when it could be used, and the file's path.
    std::vector<SettingsCheck::Finding> findings;
    std::string path;
};

// Reads the file into the file layer (Settings::loadFile) and checks it;
// answers what the user is told: why the file could not be used, or what the
// check found; "" when there is nothing to tell. Declare every setting first.
std::string loadAtStart(const std::string& path);

// Posted (NotificationCenter) by reload when declared settings changed; its
// object is Outcome::changed (std::vector<std::string>).
inline constexpr const char* changedNotification = "TarveloSettingsChanged";

// Reads the file again into the file layer and checks it; on a problem the
// file layer stays as it was. Settings that changed are posted as
// changedNotification, so what reads them once can read them again.
Outcome reload(const std::string& path);

// Called at the start of every reload, on the reloading thread (nullptr:
// none). For tests that hold a reading while they look at the window.
void setReloadHookForTesting(std::function<void()> hook);

// What the user is told, in one message: the problem, or which changed
// settings need a restart and what the check found; "" when there is nothing
// to tell.
std::string message(const Outcome& outcome);

} // namespace Tarvelo::SettingsReload
