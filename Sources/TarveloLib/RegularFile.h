// Reading a whole file that arrives from outside (settings, user defaults,
// catalogue entries): users, editors and other machines put files there, so
// what stands at the path may be anything.
//
// readRegularFile opens the path without blocking (O_NONBLOCK: a FIFO
// without a writer does not hold the caller up), checks the descriptor it
// opened (fstat, so a link swapped in between a check and the open changes
// nothing) and refuses anything but a regular file. A symbolic link to a
// regular file reads as that file; one to a device, a FIFO or a folder is
// refused like them.
//
// Thread safety: no shared state; call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace TarveloLib {

// The file's bytes, unchanged. Throws TarveloError::fileError: the errno of
// the failing open or read (ENOENT for a missing file), or code -1 with the
// message "Not a regular file: <path>" for anything else at the path.
std::string readRegularFile(const std::string& path);
// As above, for files that are small by nature (a key, a catalogue): a file
// of more than `largest` bytes is refused with EFBIG ("Larger than <n>
// bytes: <path>") without being read.
std::string readRegularFile(const std::string& path, std::size_t largest);

// The text without a leading UTF-8 byte-order mark (EF BB BF), which some
// editors write at the start of a file.
std::string_view skipByteOrderMark(std::string_view text) noexcept;

} // namespace TarveloLib
