// Problems with files the application reads from outside (the settings
// file, the user defaults, catalogue entries): a damaged or unreadable file
// is not fatal, but the user hears about it once, in words that name the
// file and say why.
//
// report() prints the message (every long value in it cut) on standard error
// and hands it to the handler (the application shows an alert); a message
// already reported in this process is dropped, so a file read again and
// again is named once.
// Messages reported before a handler is set wait and go to the first handler.
//
// Thread safety: all functions may be called from any thread; the handler
// runs on the reporting thread, outside the lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::FileProblems {

void report(const std::string& message);
// Like report, also when the same message was reported before: for a file
// that changed again and is again not right (a settings file damaged, mended
// and damaged again is named each time).
void reportEachTime(const std::string& message);

// Replaces the handler (nullptr: messages wait again).
using Handler = std::function<void(const std::string& message)>;
void setHandler(Handler handler);

// Keeps the file at path under a new name "<path>.damaged-<UTC time>" (with
// "-<n>" when that name is taken: two damages in one second keep two
// copies), never replacing an existing copy. `move` renames the file away;
// otherwise its content is copied into a new 0600 file, flushed to disk, so
// the copy is independent of the file (never a second name of it: what
// happens to the file later never reaches the copy). A symbolic link at the
// path (the user's, a dotfiles manager's) is neither moved nor copied
// (ELOOP). Answers the copy's path, or "" with errno set when none could be
// made.
std::string keepAside(const std::string& path, bool move);
// Like keepAside without `move`, but the copy holds `bytes` (the text as it
// was read and judged, even when the path is a link or changed since).
std::string keepCopyOf(const std::string& path, const std::string& bytes);

// Where the symbolic link at path points (its text); none when path is no
// symbolic link.
std::optional<std::string> symbolicLinkTarget(const std::string& path);
// Narrows the regular file at path to its owner (0600) unless it is so
// already; never through a link, and nothing else is touched.
void narrowToOwner(const std::string& path);

// Every message reported so far, in order (for tests).
std::vector<std::string> reported();
// Forgets what was reported and what waits (for tests).
void reset();

} // namespace Tarvelo::FileProblems
