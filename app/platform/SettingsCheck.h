// The settings file checked against the declared settings, when it is read
// at start and again after each change: values that are not used as written
// (outside their range, of the wrong kind) and keys that name no setting
// (a misspelling, with the nearest declared name when one is close).
//
//   std::vector<SettingsCheck::Finding> findings = SettingsCheck::check(*Settings::fileContents());
//   if (std::string text = SettingsCheck::message(findings, path); !text.empty())
//       tell(text);
//
// The check reads the declared settings as they stand: declare every setting
// (and every family of them, Settings::declarePrefix) before the first check.
//
// Thread safety: pure functions of their arguments and the declared settings.
#pragma once

#include "platform/Settings.h"

#include <string>
#include <vector>

namespace Tarvelo::SettingsCheck {

struct Finding {
    enum class Kind {
        outOfRange,  // a number outside the setting's range
        wrongKind,   // no number for a numeric setting; a list, object or null
        unknownKey,  // no setting of this name
        doesNotServe,  // a value its setting cannot work with (no such program, a folder without what it needs)
    };
    Kind kind = Kind::unknownKey;
    std::string name;
    // The value as the file writes it ("0", "\"lots\"", "a list").
    std::string written;
    // What the setting takes ("1 to 604800", "a number", "a text"); "" for
    // an unknown key. For a value that does not serve: what keeps it from
    // serving ("has no usr/bin/swift").
    std::string expected;
    // The value used instead (the built-in one); "" for an unknown key.
    std::string used;
    // For an unknown key among the findings a message lists (the first
    // twelve): the nearest declared name when one is close.
    std::string suggestion;
};

// Every entry of the file that is not used as written, in the file's order.
// A text setting takes text, numbers and true/false (as their JSON text); a
// value of a setting with a declared check (Settings::declareValueCheck)
// that the check finds wanting is listed with what it lacks.
std::vector<Finding> check(const Settings::FileContents& contents);

// The declared name nearest to `name` (edit distance with ASCII case folded,
// a swap of two neighbours counting once), among the declared names and the
// families' prefixes followed by the rest of `name`; "" when none is close.
std::string nearestName(const std::string& name);

// One message for all findings, naming the file; "" for none. Long lists end
// with how many more there are.
std::string message(const std::vector<Finding>& findings, const std::string& path);

} // namespace Tarvelo::SettingsCheck
