// Writing a whole file in one step, so that a reader (or a crash) sees the old
// content or the new one, never a part of either; and the one naming scheme of
// the temporary files written beside a target, with their sweep.
#pragma once

#include "TarveloLib/File.h"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace TarveloLib {

// Replaces, or creates, the file at path with text. The text goes to a new
// file beside it (createTemporarySibling), which gets exactly the mode, is
// flushed to disk and renamed over the path; the folder is flushed after the
// rename. A link at the path is replaced, not followed. The folder must exist.
//
// A failure removes the new file, leaves whatever was at the path as it was,
// and throws TarveloError::fileError with the errno and a message naming the
// step and the path ("Can not write /a/b: No space left on device").
void replaceFileContents(const std::string& path, std::string_view text, File::PermissionMode mode);

// Writes all of text to the descriptor, going on after EINTR and short
// writes. False on failure, with errno set (EIO when a write took nothing).
bool writeWholeText(int fd, std::string_view text);

// Temporary files beside a target are named "." + the target's name +
// ".tmp-" + six characters chosen by mkstemp ("/a/.secrets.json.tmp-Xy3Zab").
// A process killed between creating one and renaming it over the target
// leaves it behind; such a file may hold a whole secret, so it is removed by
// the next write of the same target and by the sweep at start.
inline constexpr std::time_t kStaleTemporaryAgeSeconds = 60;

// "<folder>/.<name>.tmp-XXXXXX" for the path "<folder>/<name>".
std::string temporarySiblingPattern(const std::string& path);

// Where a temporary sibling of `path` made another way (a folder, by
// mkdtemp) goes, and how its name starts: "<folder>" and ".<name>.tmp-".
struct TemporarySiblingPlace {
    std::string folder;
    std::string prefix;
};
TemporarySiblingPlace temporarySiblingPlace(const std::string& path);

// Whether an entry name follows the scheme; with a target name, whether it is
// a temporary file of that target.
bool isTemporarySiblingName(std::string_view entryName, std::string_view targetName = {});

// Removes the stale temporary files in the folder (all of them, or only those
// of targetName): an entry is removed only when its name follows the scheme,
// it is a regular file itself (never a link, never followed), it belongs to
// this user and it was last changed at least kStaleTemporaryAgeSeconds before
// now. Answers the paths removed. Never throws; a missing folder removes
// nothing.
std::vector<std::string> removeStaleTemporaryFiles(const std::string& folder, std::string_view targetName = {},
                                                   std::time_t now = std::time(nullptr));

// Sweeps the stale temporary files of path, then creates a new one beside it
// (mkostemp, close-on-exec, mode 0600 whatever the umask) and answers its
// descriptor; temporaryPath receives its path. Throws fileError ("Can not
// create a file in <folder>: <reason>").
int createTemporarySibling(const std::string& path, std::string& temporaryPath);

} // namespace TarveloLib
