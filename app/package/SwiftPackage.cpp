#include "package/SwiftPackage.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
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
#include "package/WrittenManifests.h"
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
// Answers whether the file was put in place (false only with keepExisting).
bool replaceFile(const std::string& folder, const std::string& name, mode_t mode,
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
        return replacement.commitIfAbsent();
    }
    replacement.commit(lastCheck);  // a throw discards the new file
    return true;
}

// The folder of a path ("/" for a file at the root).
std::string folderOf(const std::string& path) {
    std::string folder = TarveloLib::pathDeletingLastComponent(path);
    return folder.empty() ? "/" : folder;
}

// Project files the application makes anew: readable by everyone, writable
// by the owner.
constexpr mode_t kNewProjectFileMode = 0644;

// Whether the regular file at the path (not followed when it is a link)
// holds exactly `text`. Never throws, never blocks.
bool holdsExactly(const std::string& path, const std::string& text) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::size_t>(status.st_size) != text.size())
        return false;
    try {
        return TarveloLib::readRegularFile(path, text.size() + 1) == text;
    } catch (const std::exception&) {
        return false;
    }
}

constexpr int kMostDatedCopies = 1000;

// The dated copies of `keepCopyName` in the folder: "<keepCopyName>-<UTC
// time>", then "-2", "-3", ... on the same time.
std::string datedCopyName(const std::string& keepCopyName, std::time_t date, int number) {
    struct tm parts {};
    char stamp[32] = "";
    if (gmtime_r(&date, &parts))
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    return keepCopyName + "-" + stamp + (number == 1 ? "" : "-" + std::to_string(number));
}

// Whether a copy of the text is kept beside the manifest already: the
// one-time copy, a dated copy, or the copy the project editor keeps of a
// manifest changed on disk ("Package.swift.changed", "...changed-2").
bool keptBeside(const std::string& folder, const std::string& keepCopyName, const std::string& text) {
    if (holdsExactly(folder + "/" + keepCopyName, text))
        return true;
    const std::string dated = keepCopyName + "-";
    const std::string changed =
        keepCopyName == "Package.swift.orig" ? "Package.swift.changed" : keepCopyName + "-";
    auto startsWith = [](const std::string& name, const std::string& prefix) {
        return name.compare(0, prefix.size(), prefix) == 0;
    };
    bool found = false;
    if (DIR* entries = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(entries)) {
            const std::string name = entry->d_name;
            if (((name.size() > dated.size() && startsWith(name, dated)) || startsWith(name, changed)) &&
                holdsExactly(folder + "/" + name, text)) {
                found = true;
                break;
            }
        }
        ::closedir(entries);
    }
    return found;
}

// Keeps the text in a new dated copy beside the manifest that replaces
// nothing (a name taken meanwhile is passed over). Answers its path.
std::string keepDatedCopy(const std::string& folder, const std::string& keepCopyName, const std::string& text,
                          mode_t mode) {
    const std::time_t now = ManifestClock::now();
    for (int number = 1; number <= kMostDatedCopies; ++number) {
        const std::string name = datedCopyName(keepCopyName, now, number);
        struct stat taken {};
        if (::lstat((folder + "/" + name).c_str(), &taken) == 0)
            continue;
        if (replaceFile(folder, name, mode,
                        [&text](TarveloLib::FileReplacement& replacement, const std::string& path) {
                            writeAll(replacement, text, path);
                        },
                        true))
            return folder + "/" + name;
    }
    throw TarveloError::fileError(EEXIST, "Can not keep a copy of " + folder + "/" +
                                              keepCopyName.substr(0, keepCopyName.size() - 5) + ": " +
                                              std::to_string(kMostDatedCopies) + " copies named " +
                                              datedCopyName(keepCopyName, now, 1) + " are there already");
}

// Keeps `original`, the text at `folder`/`name` about to be replaced: in
// "<name>.orig" while that name is free (nothing there, not even a link),
// else in a new dated copy unless it is kept already or is the text the
// application last wrote there. Answers the copy made, "" when none.
std::string keepBeforeReplacing(const std::string& folder, const std::string& name, const std::string& realPath,
                                const std::string& original, mode_t mode) {
    const std::string keepName = name + ".orig";
    struct stat keptStatus {};
    if (::lstat((folder + "/" + keepName).c_str(), &keptStatus) != 0 &&
        replaceFile(folder, keepName, mode,
                    [&original](TarveloLib::FileReplacement& replacement, const std::string& path) {
                        writeAll(replacement, original, path);
                    },
                    true))
        return folder + "/" + keepName;
    if (keptBeside(folder, keepName, original) || WrittenManifests::wroteThere(realPath, original))
        return "";
    return keepDatedCopy(folder, keepName, original, mode);
}

// The real path the manifest will have: the link's target, or the path in
// the folder's real path.
std::string realManifestPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    const std::string folder = folderOf(path);
    if (::realpath(folder.c_str(), resolved))
        return std::string(resolved) + "/" + TarveloLib::pathLastComponent(path);
    return path;
}

} // namespace

std::string keepProjectFileText(const std::string& path, const std::string& replacement) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return "";
    const std::string original = TarveloLib::readRegularFile(path);
    if (original == replacement)
        return "";
    return keepBeforeReplacing(folderOf(path), TarveloLib::pathLastComponent(path), realManifestPath(path), original,
                               status.st_mode & 0777);
}

void rememberProjectFileText(const std::string& path, const std::string& text) {
    WrittenManifests::remember(realManifestPath(path), text);
}

void ManifestWriteFault::set(Fault fault) {
    std::lock_guard<std::mutex> guard(faultLock);
    currentFault() = std::move(fault);
}

ManifestReading readManifest(const std::string& path) {
    ManifestReading reading;
    reading.text = TarveloLib::readRegularFile(path, static_cast<std::size_t>(-1), reading.stamp);
    return reading;
}

std::string SwiftPackage::writePackage(const std::optional<ManifestReading>& expected, std::string* keptCopy) const {
    if (keptCopy)
        keptCopy->clear();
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
    // When that name is taken, the text about to be replaced is kept in a
    // new dated copy beside it, unless it is kept already: in the one-time
    // copy, in a dated copy, or as the text this application last wrote
    // there itself (so saving an unchanged manifest adds no files).
    if (manifestExists) {
        // Read without blocking: a FIFO in the manifest's place is refused.
        const std::string original = TarveloLib::readRegularFile(manifestPath);
        const std::string copy = keepBeforeReplacing(folderOf(keepCopyPath), "Package.swift",
                                                     realManifestPath(manifestPath), original, manifestMode);
        if (keptCopy)
            *keptCopy = copy;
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
    WrittenManifests::remember(realManifestPath(manifestPath), text);
    return text;
}

} // namespace Tarvelo
