#include "package/SwiftPackage.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "TarveloLib/File.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "package/SwiftLiteral.h"

namespace Tarvelo {

using TarveloLib::File;
using TarveloLib::TarveloError;

// Providers --------------------------------------------------------------------

std::string PackageProvider::manifestText() const {
    std::string text = "." + name + "([";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += swiftStringLiteral(values[i]);
    }
    return text + "])";
}

std::optional<PackageProvider> PackageProvider::fromDumpEntry(const TarveloLib::JSONObject& entry) {
    const TarveloLib::JSONValue* name = entry.find("name");
    const TarveloLib::JSONValue* value = entry.find("value");
    if (!name || !value || !name->asString() || !value->asString())
        return std::nullopt;
    return PackageProvider{*name->asString(), {*value->asString()}};
}

// The clock ----------------------------------------------------------------------

namespace {
std::mutex clockLock;
std::function<std::time_t()>& clockFunction() {
    static std::function<std::time_t()> function;
    return function;
}
} // namespace

void ManifestClock::set(std::function<std::time_t()> clock) {
    std::lock_guard<std::mutex> guard(clockLock);
    clockFunction() = std::move(clock);
}

std::time_t ManifestClock::now() {
    std::function<std::time_t()> clock;
    {
        std::lock_guard<std::mutex> guard(clockLock);
        clock = clockFunction();
    }
    return clock ? clock() : std::time(nullptr);
}

std::string ManifestClock::dateText(std::time_t date) {
    struct tm parts {};
    if (!gmtime_r(&date, &parts))
        return "";
    char buffer[64];
    size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return std::string(buffer, length);
}

// The package ---------------------------------------------------------------------

bool SwiftPackage::isWritable() const {
    File manifest(folderPath() + "/Package.swift");
    if (!manifest.exists())
        return false;
    std::string text;
    try {
        text = manifest.readAllText();
    } catch (const std::exception&) {
        return false;
    }
    if (TarveloLib::containsText(text, "#if"))
        return false;
    return unreproducibleParts().empty();
}

std::string SwiftPackage::manifestText() const {
    return manifestTextAt(ManifestClock::now());
}

std::string SwiftPackage::resolveSubcommand() const {
    return toolChain().isTools3() ? "fetch" : "resolve";
}

namespace {

constexpr const char* kSource = "SwiftPackage";

// The test seam of the file steps below.
std::mutex faultLock;
ManifestWriteFault::Fault& currentFault() {
    static ManifestWriteFault::Fault fault;
    return fault;
}

// Runs the seam for one step; a non-zero answer becomes errno and the step's
// failure.
bool faultAt(const char* step, const std::string& path) {
    ManifestWriteFault::Fault fault;
    {
        std::lock_guard<std::mutex> guard(faultLock);
        fault = currentFault();
    }
    if (!fault)
        return false;
    int error = fault(step, path);
    if (error == 0)
        return false;
    errno = error;
    return true;
}

// Writes all of the bytes to the descriptor.
void writeAll(int fd, const char* data, size_t size, const std::string& path) {
    size_t done = 0;
    while (done < size) {
        if (faultAt("write", path))
            TarveloLib::throwFileError(kSource, "writePackage()", 2, path);
        ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            TarveloLib::throwFileError(kSource, "writePackage()", 2, path);
        }
        done += static_cast<size_t>(written);
    }
}

// Temporary files are named "." + the file's name + ".tarvelo-" + six
// letters or digits + ".tmp", beside the file they replace.
constexpr const char* kTemporaryMarker = ".tarvelo-";
constexpr const char* kTemporarySuffix = ".tmp";
constexpr size_t kTemporaryRandomLength = 6;
// A temporary file this old is left over from a write that never finished
// (a kill, a crash): no write takes this long.
constexpr time_t kStaleSeconds = 60;

std::string temporaryPrefix(const std::string& name) { return "." + name + kTemporaryMarker; }

bool isTemporaryName(const std::string& entry, const std::string& prefix) {
    const std::string suffix = kTemporarySuffix;
    if (entry.size() != prefix.size() + kTemporaryRandomLength + suffix.size())
        return false;
    if (entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + kTemporaryRandomLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(entry[i]);
        if (!std::isalnum(c))
            return false;
    }
    return true;
}

// Removes temporary files of earlier writes of `name` that never finished:
// regular files of ours, named by the pattern, unchanged for a minute.
// Whatever cannot be examined or removed stays.
void removeStaleTemporaries(const std::string& folder, const std::string& name) {
    const std::string prefix = temporaryPrefix(name);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const time_t now = std::time(nullptr);
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (!isTemporaryName(entryName, prefix))
            continue;
        struct stat status {};
        const std::string path = folder + "/" + entryName;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        if (now - status.st_mtime < kStaleSeconds)
            continue;  // perhaps another write going on right now
        stale.push_back(path);
    }
    ::closedir(dir);
    for (const std::string& path : stale)
        ::unlink(path.c_str());
}

// Replaces the file `name` in `folder` whole: `fill` writes the new bytes to
// a temporary file beside it, made with exactly `mode` whatever the umask,
// which is flushed to disk and then renamed over the file. On a failure the
// file is as it was and the temporary file is gone.
void replaceFile(const std::string& folder, const std::string& name, mode_t mode,
                 const std::function<void(int fd, const std::string& path)>& fill) {
    const std::string targetPath = folder + "/" + name;
    removeStaleTemporaries(folder, name);

    std::string temporaryPath = folder + "/" + temporaryPrefix(name) + std::string(kTemporaryRandomLength, 'X') +
                                kTemporarySuffix;
    if (faultAt("create", targetPath))
        TarveloLib::throwFileError(kSource, "writePackage()", 1, targetPath);
    // mkostemps makes the file 0600 and exclusively; its mode is set below.
    int fd = ::mkostemps(temporaryPath.data(), static_cast<int>(std::strlen(kTemporarySuffix)), O_CLOEXEC);
    if (fd < 0)
        TarveloLib::throwFileError(kSource, "writePackage()", 1, targetPath);
    try {
        fill(fd, targetPath);
        if (::fchmod(fd, mode) != 0)
            TarveloLib::throwFileError(kSource, "writePackage()", 3, targetPath);
        if (faultAt("sync", targetPath) || ::fsync(fd) != 0)
            TarveloLib::throwFileError(kSource, "writePackage()", 4, targetPath);
        if (::close(fd) != 0) {
            fd = -1;
            TarveloLib::throwFileError(kSource, "writePackage()", 5, targetPath);
        }
        fd = -1;
        if (faultAt("rename", targetPath) || ::rename(temporaryPath.c_str(), targetPath.c_str()) != 0)
            TarveloLib::throwFileError(kSource, "writePackage()", 6, targetPath);
    } catch (...) {
        const int saved = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporaryPath.c_str());
        errno = saved;
        throw;
    }
    // Make the new name durable too; a failure here loses nothing.
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

// The folder of a path ("/" for a file at the root).
std::string folderOf(const std::string& path) {
    std::string folder = TarveloLib::pathDeletingLastComponent(path);
    return folder.empty() ? "/" : folder;
}

// Project files the application makes anew: readable by everyone, writable
// by the owner.
constexpr mode_t kNewProjectFileMode = 0644;

} // namespace

void ManifestWriteFault::set(Fault fault) {
    std::lock_guard<std::mutex> guard(faultLock);
    currentFault() = std::move(fault);
}

void SwiftPackage::writePackage() const {
    std::vector<std::string> lost = unreproducibleParts();
    if (!lost.empty()) {
        std::string list;
        for (const std::string& part : lost)
            list += (list.empty() ? "" : ", ") + part;
        throw TarveloError::fileError(-1, "Can not regenerate Package.swift without losing " + list);
    }
    const std::string text = manifestText();
    const std::string manifestPath = folderPath() + "/Package.swift";
    const std::string keepCopyPath = folderPath() + "/Package.swift.orig";

    // A manifest that is a symbolic link keeps being one: its target is
    // replaced.
    std::string targetPath = manifestPath;
    struct stat oldStatus {};
    bool keepMode = false;
    const bool manifestExists = File(manifestPath).exists();
    if (manifestExists) {
        char resolved[PATH_MAX];
        if (::realpath(manifestPath.c_str(), resolved))
            targetPath = resolved;
        keepMode = ::stat(targetPath.c_str(), &oldStatus) == 0;
    }
    const mode_t manifestMode = keepMode ? (oldStatus.st_mode & 0777) : kNewProjectFileMode;

    // The copy of the original goes through a temporary file too: a copy cut
    // short would pass for the original on every later save. An existing
    // copy is never touched (one left torn by an older version cannot be
    // told from a whole one).
    if (manifestExists && !File(keepCopyPath).exists()) {
        int source = ::open(manifestPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0)
            TarveloLib::throwFileError(kSource, "writePackage()", 7, manifestPath);
        try {
            replaceFile(folderOf(keepCopyPath), TarveloLib::pathLastComponent(keepCopyPath), manifestMode,
                        [source, &manifestPath](int fd, const std::string& path) {
                            std::vector<char> buffer(1 << 16);
                            for (;;) {
                                ssize_t count = ::read(source, buffer.data(), buffer.size());
                                if (count < 0 && errno == EINTR)
                                    continue;
                                if (count < 0)
                                    TarveloLib::throwFileError(kSource, "writePackage()", 8, manifestPath);
                                if (count == 0)
                                    break;
                                writeAll(fd, buffer.data(), static_cast<size_t>(count), path);
                            }
                        });
        } catch (...) {
            const int saved = errno;
            ::close(source);
            errno = saved;
            throw;
        }
        ::close(source);
    }

    replaceFile(folderOf(targetPath), TarveloLib::pathLastComponent(targetPath), manifestMode,
                [&text](int fd, const std::string& path) { writeAll(fd, text.data(), text.size(), path); });
}

} // namespace Tarvelo
