// User defaults: small named values the application keeps between runs
// ("key.docker.installprompted", "index.window.settings", the expanded rows
// of the index outline, ...), stored as one JSON object in a file.
//
// The file is the setting "userdefaults.path" (default
// "~/Library/Tarvelo/TarveloDivozuved/userdefaults.json"; a leading "~" is
// the home folder). The file is read once and its object kept in memory; it
// is read again only when another file comes to stand at the path (another
// instance wrote it, the setting changed). Every write goes to the file at
// once: a temporary file in the same folder replaces it, mode 0600, so a
// failed write leaves the old file as it was.
//
// A symbolic link at the path (a dotfiles manager's) is read through but
// never replaced: writes are refused and the user is told once
// (FileProblems) where it points and what to do. A link whose target cannot
// be used (see below) is neither moved nor written either: it stays,
// pointing where it pointed, and the user is told once what it points to,
// why that could not be read, and that nothing is saved until it is
// repaired.
//
// A leading UTF-8 byte-order mark is skipped. A file that cannot be used
// (not valid JSON, not an object, nested too deep, unreadable, larger than
// largestFile (refused unread), or not a regular file at all: a FIFO is
// refused without waiting for a writer) and is no link is
// renamed to "userdefaults.json.damaged-<UTC time>" before anything is
// written, and the user is told once (FileProblems). When it cannot be
// renamed, writes are refused rather than replace it.
//
// Thread safety: every function may be called from any thread; reads and
// writes of the process are serialized by one lock.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <cstddef>
#include <optional>
#include <string>

namespace Tarvelo::UserDefaults {

// The largest file that is read: far more than the few small values kept,
// and small enough that a start reading it takes well under half as long
// again as one reading a small file.
inline constexpr std::size_t largestFile = 1024 * 1024;

// The value under the key; none when absent or when the file is unreadable.
std::optional<TarveloLib::JSONValue> valueForKey(const std::string& key);
// Stores the value under the key (other keys kept) and writes the file. False
// when the file could not be written (the value is then not kept).
bool setValue(const std::string& key, const TarveloLib::JSONValue& value);

// The dictionary under the key; an empty one when absent or of another kind.
TarveloLib::JSONObject dictionaryForKey(const std::string& key);

// The value under the key: true for the JSON value true, false otherwise
// (also when the key, the file or its text is missing or unreadable).
bool boolForKey(const std::string& key);

// Stores the value under the key and writes the file. False when the file
// could not be written (the value is then not kept).
bool setBool(const std::string& key, bool value);

// The file in use, "~" expanded.
std::string filePath();

} // namespace Tarvelo::UserDefaults
