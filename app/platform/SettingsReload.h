// Reading the settings file again while the application runs (after it
// changed on disk): what changed takes effect at once, since every setting is
// read where it is used; the few read only while the application starts
// (namesReadAtStart) wait for the next start, and the user is told which.
//
//   SettingsReload::Outcome outcome = SettingsReload::reload(path);
//   if (std::string text = SettingsReload::message(outcome); !text.empty())
//       tell(text);
//
// A file that cannot be used (damaged text, not a regular file) leaves the
// values read before in place: a file saved half way through an edit does not
// put every setting back to its built-in value.
//
// Thread safety: any thread (the settings are guarded by their own lock).
#pragma once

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
};

// Reads the file again into the file layer (Settings::loadFile); on a
// problem the file layer stays as it was.
Outcome reload(const std::string& path);

// What the user is told: the problem, or which changed settings need a
// restart; "" when there is nothing to tell.
std::string message(const Outcome& outcome);

} // namespace Tarvelo::SettingsReload
