/*
 * Reads a whole file through one descriptor, so the type check, the size limit and the stamp all
 * concern the same file that was read, whatever is swapped in at the path meanwhile. The two
 * shorter readRegularFile overloads only pass an unlimited size and a stamp nobody keeps to the
 * full one. Each failure throws a file error naming the path. skipByteOrderMark and kindOfFile are
 * small helpers for the text read and for messages about what stands at a path.
 */
#include "TarveloLib/RegularFile.h"

#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TarveloLib {

namespace {

constexpr const char* kRegularFileSource = "RegularFile";

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    // Runs on every exit, thrown errors included, so no failing check leaks the descriptor; a
    // negative fd (a failed open) is skipped.
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

std::string readRegularFile(const std::string& path) {
    // The largest size_t leaves no practical limit.
    return readRegularFile(path, static_cast<std::size_t>(-1));
}

std::string readRegularFile(const std::string& path, std::size_t largest) {
    FileStamp stamp;
    return readRegularFile(path, largest, stamp);
}

std::string readRegularFile(const std::string& path, std::size_t largest, FileStamp& stamp) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        throwFileError(kRegularFileSource, "readRegularFile(path:)", __LINE__, path);
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        throwFileError(kRegularFileSource, "readRegularFile(path:)", __LINE__, path);
    }
    if (!S_ISREG(info.st_mode)) {
        throw TarveloError::fileError(-1, "Not a regular file: " + path).withPath(path);
    }
    // Refused before any read: with largest 1024, a 2000-byte file throws EFBIG at once.
    if (static_cast<std::uintmax_t>(info.st_size) > largest) {
        throw TarveloError::fileError(EFBIG, "Larger than " + std::to_string(largest) + " bytes: " + path).withPath(path);
    }
    std::string bytes;
    // The size is a hint only: the file may grow or shrink while it is read.
    bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096);
    std::size_t used = 0;
    for (;;) {
        // Checked before each read, so a file that grows past the limit while being read throws
        // instead of growing the buffer without bound.
        if (used > largest) {
            // It grew while being read.
            throw TarveloError::fileError(EFBIG, "Larger than " + std::to_string(largest) + " bytes: " + path).withPath(path);
        }
        if (used == bytes.size()) {
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t count = ::read(file.fd, bytes.data() + used, bytes.size() - used);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwFileError(kRegularFileSource, "readRegularFile(path:)", __LINE__, path);
        }
        if (count == 0) {
            break;
        }
        used += static_cast<std::size_t>(count);
    }
    bytes.resize(used);
    // Taken after the last read, so the stamp matches the bytes answered.
    if (::fstat(file.fd, &info) != 0) {
        throwFileError(kRegularFileSource, "readRegularFile(path:)", __LINE__, path);
    }
    stamp = FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
                      static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
    return bytes;
}

std::string_view skipByteOrderMark(std::string_view text) noexcept {
    // Compared as unsigned char because char may be signed.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        text.remove_prefix(3);
    }
    return text;
}

const char* kindOfFile(mode_t mode) noexcept {
    return S_ISREG(mode)                    ? "a file"
           : S_ISDIR(mode)                  ? "a folder"
           : S_ISLNK(mode)                  ? "a symbolic link"
           : S_ISFIFO(mode)                 ? "a FIFO (named pipe)"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
           : S_ISSOCK(mode)                 ? "a socket"
                                            : "a special file";
}

} // namespace TarveloLib
