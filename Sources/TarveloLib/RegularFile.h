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
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace TarveloLib {

// The file's bytes, unchanged. Throws TarveloError::fileError: the errno of
// the failing open or read (ENOENT for a missing file), or code -1 with the
// message "Not a regular file: <path>" for anything else at the path.
std::string readRegularFile(const std::string& path);
// As above, for files that are small by nature (a key, a catalogue): a file
// of more than `largest` bytes is refused with EFBIG ("Larger than <n>
// bytes: <path>") without being read.
std::string readRegularFile(const std::string& path, std::size_t largest);

// What tells one version of a file from another without reading it: the
// file itself (device and inode), its size and its modification time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};
// As above, also giving the stamp of the file read (taken from the open
// descriptor once the bytes were read, so the two belong together).
std::string readRegularFile(const std::string& path, std::size_t largest, FileStamp& stamp);

// The text without a leading UTF-8 byte-order mark (EF BB BF), which some
// editors write at the start of a file.
std::string_view skipByteOrderMark(std::string_view text) noexcept;

// What a file of this mode (lstat's st_mode) is, as sentences name it: "a
// file", "a folder", "a symbolic link", "a FIFO (named pipe)", "a device",
// "a socket" or "a special file".
const char* kindOfFile(mode_t mode) noexcept;

} // namespace TarveloLib
