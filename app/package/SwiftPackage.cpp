#include "package/SwiftPackage.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TarveloLib/File.h"
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "TarveloLib/UTF8Encoding.h"
#include "package/SwiftLiteral.h"
#include "platform/PrivateFiles.h"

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
        // Not blocking on a FIFO, refusing anything but a regular file.
        const std::string bytes = TarveloLib::readRegularFile(manifest.path());
        text = TarveloLib::UTF8Encoding::encodeBytes(bytes.data(), bytes.size());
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

// Appends the bytes to the new file.
void writeAll(TarveloLib::FileReplacement& replacement, std::string_view bytes, const std::string& path) {
    if (faultAt("write", path)) {
        const int saved = errno;
        replacement.discard();
        errno = saved;
        TarveloLib::throwFileError(kSource, "writePackage()", 2, path);
    }
    replacement.write(bytes);
}

// Replaces the file `name` in `folder` whole (TarveloLib::FileReplacement):
// `fill` writes the new bytes to a new file beside it, which gets exactly
// `mode` whatever the umask, is flushed to disk and then renamed over the
// file. On a failure the file is as it was and the new file is gone. What
// ended writes of the same file left behind (recorded as ours and held by no
// living process, whatever their age) is removed first, and the user told.
// With `keepExisting`, whatever is at the path already (a file, a link) stays
// and the new file is dropped.
// With `lastCheck`, it runs right before the rename and may throw to leave
// the file as it is.
void replaceFile(const std::string& folder, const std::string& name, mode_t mode,
                 const std::function<void(TarveloLib::FileReplacement& replacement, const std::string& path)>& fill,
                 bool keepExisting = false, const std::function<void()>& lastCheck = nullptr) {
    const std::string targetPath = folder + "/" + name;
    PrivateFiles::reportRemoved(TarveloLib::removeLeftTemporaryFiles(folder, name));

    if (faultAt("create", targetPath))
        TarveloLib::throwFileError(kSource, "writePackage()", 1, targetPath);
    TarveloLib::FileReplacement replacement =
        TarveloLib::FileReplacement::create(targetPath, File::PermissionMode(static_cast<uint16_t>(mode)));
    fill(replacement, targetPath);
    // The seam's later steps: the commit's flush and rename.
    for (const char* step : {"sync", "rename"}) {
        if (faultAt(step, targetPath)) {
            const int saved = errno;
            replacement.discard();
            errno = saved;
            TarveloLib::throwFileError(kSource, "writePackage()", 4, targetPath);
        }
    }
    if (keepExisting) {
        if (lastCheck)
            lastCheck();  // a throw discards the new file
        replacement.commitIfAbsent();
    } else
        replacement.commit(lastCheck);  // a throw discards the new file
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

ManifestReading readManifest(const std::string& path) {
    ManifestReading reading;
    reading.text = TarveloLib::readRegularFile(path, static_cast<std::size_t>(-1), reading.stamp);
    return reading;
}

std::string SwiftPackage::writePackage(const std::optional<ManifestReading>& expected) const {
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
    // told from a whole one), nor a link of that name, even a broken one.
    struct stat keptStatus {};
    if (manifestExists && ::lstat(keepCopyPath.c_str(), &keptStatus) != 0) {
        // Read without blocking: a FIFO in the manifest's place is refused.
        const std::string original = TarveloLib::readRegularFile(manifestPath);
        replaceFile(folderOf(keepCopyPath), TarveloLib::pathLastComponent(keepCopyPath), manifestMode,
                    [&original](TarveloLib::FileReplacement& replacement, const std::string& path) {
                        writeAll(replacement, original, path);
                    },
                    true);
    }

    // As late as it can be: what another program saves from here to the
    // rename is still replaced, but nothing saved before it.
    std::function<void()> lastCheck;
    if (expected) {
        lastCheck = [&expected, &manifestPath] {
            if (faultAt("check", manifestPath))
                TarveloLib::throwFileError(kSource, "writePackage()", 5, manifestPath);
            ManifestReading now = readManifest(manifestPath);
            if (now != *expected)
                throw ManifestChangedError(manifestPath, std::move(now));
        };
    }
    replaceFile(folderOf(targetPath), TarveloLib::pathLastComponent(targetPath), manifestMode,
                [&text](TarveloLib::FileReplacement& replacement, const std::string& path) {
                    writeAll(replacement, text, path);
                },
                false, lastCheck);
    return text;
}

} // namespace Tarvelo
