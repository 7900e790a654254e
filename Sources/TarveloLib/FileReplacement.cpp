#include "TarveloLib/FileReplacement.h"

#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TarveloLib {

namespace {

constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr size_t kTemporaryRandomLength = 6;

std::string replacementFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string replacementNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void replacementFailure(int code, const char* step, const std::string& path) {
    throw TarveloError::fileError(code, std::string(step) + " " + path + ": " + std::strerror(code));
}

// The characters mkstemp picks from.
bool isTemporaryRandomCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool writeWholeText(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

TemporarySiblingPlace temporarySiblingPlace(const std::string& path) {
    return {replacementFolderOf(path), "." + replacementNameOf(path) + std::string(kTemporaryMarker)};
}

std::string temporarySiblingPattern(const std::string& path) {
    const TemporarySiblingPlace place = temporarySiblingPlace(path);
    return place.folder + "/" + place.prefix + "XXXXXX";
}

bool isTemporarySiblingName(std::string_view entryName, std::string_view targetName) {
    const size_t fixed = 1 + kTemporaryMarker.size() + kTemporaryRandomLength;
    if (entryName.size() <= fixed || entryName.front() != '.')
        return false;
    const std::string_view random = entryName.substr(entryName.size() - kTemporaryRandomLength);
    for (char c : random)
        if (!isTemporaryRandomCharacter(c))
            return false;
    const std::string_view marker =
        entryName.substr(entryName.size() - kTemporaryRandomLength - kTemporaryMarker.size(), kTemporaryMarker.size());
    if (marker != kTemporaryMarker)
        return false;
    const std::string_view target = entryName.substr(1, entryName.size() - fixed);
    return targetName.empty() || target == targetName;
}

std::vector<std::string> removeStaleTemporaryFiles(const std::string& folder, std::string_view targetName,
                                                   std::time_t now) {
    std::vector<std::string> removed;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return removed;
    const int folderFd = ::dirfd(directory);
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (!isTemporarySiblingName(name, targetName))
            continue;
        struct stat info {};
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != user)
            continue;
        if (now - info.st_mtim.tv_sec < kStaleTemporaryAgeSeconds)
            continue;
        if (::unlinkat(folderFd, entry->d_name, 0) == 0)
            removed.push_back(folder + "/" + std::string(name));
    }
    ::closedir(directory);
    return removed;
}

int createTemporarySibling(const std::string& path, std::string& temporaryPath) {
    const std::string folder = replacementFolderOf(path);
    removeStaleTemporaryFiles(folder, replacementNameOf(path));
    const std::string pattern = temporarySiblingPattern(path);
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        replacementFailure(errno, "Can not create a file in", folder);
    // mkstemp makes it 0600 already; a process umask cannot widen that.
    ::fchmod(fd, 0600);
    temporaryPath = buffer.data();
    return fd;
}

void replaceFileContents(const std::string& path, std::string_view text, File::PermissionMode mode) {
    std::string temporary;
    int fd = createTemporarySibling(path, temporary);

    // The first failing step and its errno; later steps only clean up.
    const char* step = nullptr;
    int code = 0;
    auto failed = [&](const char* what) {
        if (step == nullptr) {
            step = what;
            code = errno;
        }
    };
    if (::fchmod(fd, static_cast<mode_t>(mode.rawValue)) != 0)
        failed("Can not set the permissions of");
    else if (!writeWholeText(fd, text) || ::fsync(fd) != 0)
        failed("Can not write");
    // A failing close can be the first report of a failed write.
    if (::close(fd) != 0)
        failed("Can not write");
    if (step == nullptr && ::rename(temporary.c_str(), path.c_str()) != 0)
        failed("Can not replace");
    if (step != nullptr) {
        ::unlink(temporary.c_str());
        replacementFailure(code, step, path);
    }

    const int folderFd = ::open(replacementFolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

} // namespace TarveloLib
