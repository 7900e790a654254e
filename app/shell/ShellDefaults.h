// User defaults of the application shell that are more than a flag: the
// window settings dictionary of the index window ("index.window.settings")
// and the expanded rows of its outline, plus the flag of the one-time import.
//
// They live in the same JSON file as the other user defaults (the setting
// "userdefaults.path"), one entry per key; every write replaces the file
// atomically (temporary file in the same folder, then rename, mode 0600).
//
// Thread safety: any thread; the process's reads and writes of this module
// are serialised by one lock.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <optional>
#include <string>

namespace Tarvelo::ShellDefaults {

// The value under the key; none when absent or when the file is unreadable.
std::optional<TarveloLib::JSONValue> valueForKey(const std::string& key);
// Stores the value under the key (other keys kept); false when the file
// could not be written.
bool setValue(const std::string& key, const TarveloLib::JSONValue& value);

// The value when it is the Boolean true.
bool boolForKey(const std::string& key);
bool setBool(const std::string& key, bool value);

// The dictionary under the key; an empty one when absent or of another type.
TarveloLib::JSONObject dictionaryForKey(const std::string& key);

// The file in use ("~" expanded).
std::string filePath();

} // namespace Tarvelo::ShellDefaults
