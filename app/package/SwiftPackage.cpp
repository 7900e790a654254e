#include "package/SwiftPackage.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <random>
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

// Writes all of the text to the descriptor.
void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            TarveloLib::throwFileError(kSource, "writePackage()", 2);
        }
        done += static_cast<size_t>(written);
    }
}

// A new file in the folder, created exclusively with mode 0660 (less the
// umask); its path goes to `path`.
int createSiblingFile(const std::string& folder, std::string& path) {
    std::random_device randomDevice;
    std::mt19937_64 generator(randomDevice());
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + "/.Package.swift-";
        for (int i = 0; i < 8; ++i)
            candidate.push_back(alphabet[generator() % (sizeof alphabet - 1)]);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        if (errno != EEXIST)
            TarveloLib::throwFileError(kSource, "writePackage()", 1);
    }
    errno = EEXIST;
    TarveloLib::throwFileError(kSource, "writePackage()", 1);
}

} // namespace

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

    File manifest(manifestPath);
    const bool manifestExists = manifest.exists();
    if (manifestExists && !File(keepCopyPath).exists()) {
        try {
            manifest.copyTo(keepCopyPath, false);
        } catch (...) {
            // A partial copy would pass for the original on the next save.
            File(keepCopyPath).remove();
            throw;
        }
        manifest.close();
    }

    // A manifest that is a symbolic link keeps being one: its target is
    // replaced.
    std::string targetPath = manifestPath;
    struct stat oldStatus {};
    bool keepMode = false;
    if (manifestExists) {
        char resolved[PATH_MAX];
        if (::realpath(manifestPath.c_str(), resolved))
            targetPath = resolved;
        keepMode = ::stat(targetPath.c_str(), &oldStatus) == 0;
    }
    std::string folder = TarveloLib::pathDeletingLastComponent(targetPath);
    if (folder.empty())
        folder = "/";

    std::string temporaryPath;
    int fd = createSiblingFile(folder, temporaryPath);
    try {
        writeAll(fd, text);
        if (keepMode && ::fchmod(fd, oldStatus.st_mode & 07777) != 0)
            TarveloLib::throwFileError(kSource, "writePackage()", 3);
        if (::fsync(fd) != 0)
            TarveloLib::throwFileError(kSource, "writePackage()", 4);
        if (::close(fd) != 0) {
            fd = -1;
            TarveloLib::throwFileError(kSource, "writePackage()", 5);
        }
        fd = -1;
        if (::rename(temporaryPath.c_str(), targetPath.c_str()) != 0)
            TarveloLib::throwFileError(kSource, "writePackage()", 6);
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporaryPath.c_str());
        throw;
    }
    // Make the new name durable too; a failure here loses nothing.
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

} // namespace Tarvelo
