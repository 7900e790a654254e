// The package model: the interface through which the application sees a
// loaded "Package.swift" (made by loadPackage, see PackageLoader.h), the
// system-package providers, and the clock of the generated manifests.
//
// Packages are plain values: copy one with clone(); a copy may move to
// another thread, one thread at a time uses it.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/RegularFile.h"
#include "package/SPMDependency.h"
#include "package/ToolChainVersion.h"

namespace Tarvelo {

// One system-package provider of a manifest: `.apt(["libssl-dev"])`.
struct PackageProvider {
    std::string name;                 // "apt", "brew", ...
    std::vector<std::string> values;  // the system packages

    // "." name "([" the quoted values joined by ", " "])".
    std::string manifestText() const;

    // An entry of a tools-3 dump's "providers" list: only when "name" and
    // "value" are both texts, giving the provider with the one value.
    static std::optional<PackageProvider> fromDumpEntry(const TarveloLib::JSONObject& entry);

    bool operator==(const PackageProvider& other) const { return name == other.name && values == other.values; }
};

// One version of a manifest as it was read: which file it was (device,
// inode, size, modification time) and the bytes it held.
struct ManifestReading {
    TarveloLib::FileStamp stamp;
    std::string text;
    bool operator==(const ManifestReading&) const = default;
};

// Reads the manifest at the path (a link is followed) without blocking,
// refusing anything but a regular file. Throws TarveloError.
ManifestReading readManifest(const std::string& path);

// writePackage found, right before putting the new manifest in place, that
// the manifest is no longer the version it was told to expect. Nothing was
// written; `found` is what the manifest holds now.
class ManifestChangedError : public std::runtime_error {
public:
    ManifestChangedError(const std::string& path, ManifestReading found)
        : std::runtime_error(path + " was changed by another program before it could be written"),
          found_(std::move(found)) {}
    const ManifestReading& found() const { return found_; }

private:
    ManifestReading found_;
};

class SwiftPackage {
public:
    virtual ~SwiftPackage() = default;

    virtual std::unique_ptr<SwiftPackage> clone() const = 0;

    // The project folder that holds "Package.swift" (no trailing "/").
    virtual const std::string& folderPath() const = 0;
    // The toolchain the package was loaded for.
    virtual ToolChainVersion toolChain() const = 0;

    // The dependencies in the editor's shape.
    virtual std::vector<SPMDependency> spmDependencies() const = 0;
    virtual void setSpmDependencies(const std::vector<SPMDependency>& dependencies) = 0;

    virtual std::string name() const = 0;
    virtual void setName(const std::string& name) = 0;

    virtual std::vector<PackageProvider> providers() const = 0;

    // Whether the editor may regenerate "Package.swift" from this model: the
    // manifest exists, reads as text, holds no "#if", and the model holds
    // nothing the writer cannot reproduce (unreproducibleParts is empty).
    // Reads the manifest every time; never fails.
    bool isWritable() const;

    // What the manifest writer would lose if it regenerated the manifest
    // from this model (for instance "target App: path"); empty when the
    // model can be written whole.
    virtual std::vector<std::string> unreproducibleParts() const = 0;

    // The complete regenerated manifest, dated with the manifest clock.
    std::string manifestText() const;
    // The same, dated with the given time.
    virtual std::string manifestTextAt(std::time_t date) const = 0;

    // Writes manifestText() to folderPath + "/Package.swift". Before the
    // first rewrite the old manifest is copied, once, to
    // "Package.swift.orig" (an existing copy is never replaced). When that
    // name is taken (by anything: a file, a link), the text about to be
    // replaced is copied to a new "Package.swift.orig-<UTC time>" beside it
    // ("yyyyMMddTHHmmssZ" of the manifest clock; "-2", "-3", ... when that
    // name is taken too), which never replaces anything, unless it is kept
    // already: byte for byte in "Package.swift.orig" or a
    // "Package.swift.orig-*" copy, or as the text the application itself
    // last wrote there (WrittenManifests). So saving a manifest nobody
    // changed adds no files, and the first save after a hand edit keeps the
    // edited text. `keptCopy`, when given, is set to the path of the copy
    // this write made (empty when it made none). All these files
    // are written as a TarveloLib::FileReplacement: a new file in the same
    // folder (unnamed where the file system allows, else a recorded and locked
    // ".<name>.tmp-XXXXXX"), flushed and renamed over the file, so a failure
    // or a kill leaves each of them whole, old or new. The manifest keeps its
    // permission bits and the copy gets the same; a new manifest gets 0644,
    // whatever the umask. What a write of the same file that never finished
    // left behind is removed by the next write, at once, but only when it
    // is recorded in the application's journal and no living process holds it
    // (a user's file that only looks like one, or a copy, stays); the user is told
    // (PrivateFiles::reportRemoved).
    // With `expected`, the manifest is read again right before the rename
    // and replaced only while it is still that version (the same file, size,
    // modification time and bytes); otherwise nothing is replaced and
    // ManifestChangedError tells what it holds now.
    // Throws TarveloError: the file errors of the copy and the write, and
    // fileError(-1, ...) naming the parts that would be lost when
    // unreproducibleParts is not empty (nothing is written then).
    // Answers the text written.
    std::string writePackage(const std::optional<ManifestReading>& expected = std::nullopt,
                             std::string* keptCopy = nullptr) const;

    // The "swift package" subcommand that fetches the dependencies:
    // "resolve" for tools 4, "fetch" for tools 3.
    std::string resolveSubcommand() const;

    // ---- Docker images, Linux and local builds, Xcode actions ----------
    // Described in package/PackageBuilds.h; defined in PackageDocker.cpp,
    // PackageLinuxBuilds.cpp, PackageLocalBuilds.cpp and PackageXcode.cpp.
    // The actions run inside an already running background task (name and
    // prefix), write their lines into it, end it themselves on a failure and
    // never throw. Commands are lists of words, one argument each.
    enum class WebFramework { other, kitura, vapor, zewo };
    std::string normalizedName() const;
    std::string buildImageName() const;
    WebFramework webFramework() const;
    std::optional<std::string> dockerfileText() const;
    std::string executableName() const;
    std::string ensureBuildImage(const std::string& taskName, const std::string& taskPrefix) const;
    std::pair<std::vector<std::string>, std::string> dockerRunArguments(
        const std::vector<std::string>& command, const std::string& taskName, const std::string& taskPrefix,
        const std::vector<std::string>& extraArguments = {}) const;
    bool runInDocker(const std::vector<std::string>& command, const std::string& taskName,
                     const std::string& taskPrefix) const;
    void buildLinux(const std::string& taskName, const std::string& taskPrefix) const;
    void buildLinuxRelease(const std::string& taskName, const std::string& taskPrefix) const;
    void cleanLinux(const std::string& taskName, const std::string& taskPrefix) const;
    void buildDeploymentImage(const std::string& taskName, const std::string& taskPrefix) const;
    void buildLocal(const std::string& taskName, const std::string& taskPrefix) const;
    void cleanLocal(const std::string& taskName, const std::string& taskPrefix) const;
    // The two halves of cleaning without ending the task: each reports its
    // lines and failures and answers its failure (null after success).
    std::exception_ptr cleanLocalSteps(const std::string& taskName, const std::string& taskPrefix) const;
    std::exception_ptr cleanLinuxSteps(const std::string& taskName, const std::string& taskPrefix) const;
    // Both halves, the Linux one also after a failed local one; the task
    // fails when either failed.
    void cleanProject(const std::string& taskName, const std::string& taskPrefix) const;
    void runLocalTests(const std::string& taskName, const std::string& taskPrefix) const;
    void runLocal(const std::string& taskName, const std::string& taskPrefix) const;
    void runLinuxTests(const std::string& taskName, const std::string& taskPrefix) const;
    void runLinuxExe(const std::vector<std::pair<uint16_t, uint16_t>>& ports, const std::string& taskName,
                     const std::string& taskPrefix) const;
    void regenerateXcodeProject(const std::string& taskName, const std::string& taskPrefix) const;
    void integrateXcodeProject(const std::string& taskName, const std::string& taskPrefix) const;
    // ---------------------------------------------------------------------

protected:
    SwiftPackage() = default;
    SwiftPackage(const SwiftPackage&) = default;
    SwiftPackage& operator=(const SwiftPackage&) = default;
};

// The clock whose time the "// Date: " line of generated manifests shows.
// Tests freeze it; by default it is the system clock.
namespace ManifestClock {
void set(std::function<std::time_t()> clock);  // an empty function restores the system clock
std::time_t now();
// "yyyy-MM-dd HH:mm:ss +0000" in Coordinated Universal Time.
std::string dateText(std::time_t date);
} // namespace ManifestClock

// Test seam of SwiftPackage::writePackage: when set, it is asked before each
// step of replacing a file ("create", "write", "sync", "rename"; for the
// manifest written with an expected version also "check", just before it is
// read again for the comparison), with the
// path of the file being replaced; a non-zero answer makes that step fail
// with that errno. An empty function turns it off.
namespace ManifestWriteFault {
using Fault = std::function<int(const char* step, const std::string& path)>;
void set(Fault fault);
} // namespace ManifestWriteFault

} // namespace Tarvelo
