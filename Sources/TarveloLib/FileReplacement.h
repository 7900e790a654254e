// Writing a whole file in one step, so that a reader (or a crash) sees the old
// content or the new one, never a part of either.
#pragma once

#include "TarveloLib/File.h"

#include <string>
#include <string_view>

namespace TarveloLib {

// Replaces, or creates, the file at path with text. The text goes to a new
// file beside it (made by mkstemp, so never through a link planted there),
// which gets exactly the mode, is flushed to disk and renamed over the path;
// the folder is flushed after the rename. A link at the path is replaced, not
// followed. The folder must exist.
//
// A failure removes the new file, leaves whatever was at the path as it was,
// and throws TarveloError::fileError with the errno and a message naming the
// step and the path ("Can not write /a/b: No space left on device").
void replaceFileContents(const std::string& path, std::string_view text, File::PermissionMode mode);

} // namespace TarveloLib
