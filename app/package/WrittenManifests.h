// The application's own record of the manifests it wrote: for each manifest
// (by its real path) the SHA-256 and size of the text last written there.
// A save that finds the manifest still holding that text knows the text it
// replaces is the application's own, unchanged since, and keeps no copy of
// it; anything else (a hand edit since, a copy of the folder, a record that
// cannot be read) counts as the user's text.
//
// The record lives in the support folder ("manifests.written"), never in a
// project folder: a copy of a folder does not carry it. It is rewritten whole
// (temporary file, then rename), holds at most `mostEntries` manifests (the
// least recently written go first), and its failures never reach a save: a
// record that cannot be read answers "not written by the application", one
// that cannot be written is left as it was.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace Tarvelo::WrittenManifests {

inline constexpr std::size_t mostEntries = 500;

// "manifests.written" in the support folder.
std::string recordPath();

// Whether `text` is the text the application last wrote at `realPath`.
// Never throws.
bool wroteThere(const std::string& realPath, const std::string& text);

// Records `text` as the text just written at `realPath`. Never throws; does
// nothing when the support folder is missing.
void remember(const std::string& realPath, const std::string& text);

// The SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string sha256Hex(const std::string& bytes);

} // namespace Tarvelo::WrittenManifests
