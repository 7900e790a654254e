// Installing a Swift release for Ubuntu 16.04 on the ticked servers of an
// Ubuntu deployment, all servers at once, each over its own sequence of ssh
// commands on a serial queue of its own labelled with its address.
//
// Per server, with the status each step shows:
//   "Installing Swift Runtime Libs"  debconf set to non-interactive
//   "Update OS"              wait for a running package manager (locks are
//                            never removed), drop the lists, apt-get update
//   "Install Dependencies"   the toolchain's system packages
//   "Downloading Swift"      a private folder from "mktemp -d" on the server;
//                            the archive fetched there by the login user over
//                            https only (curl's progress becomes the status)
//   "Unpacking ..."          the archive's SHA-256 checked against the
//                            version's setting when it holds one; the archive
//                            must hold "<img>/usr"
//   "Moving Binaries"        "sudo tar" unpacks that folder over /usr
//   "Cleaning"               ldconfig, the private folder removed (it is
//                            removed on every other path too), the package
//                            lists dropped again
//   completedVerified or completedOverHttps
// A failing command stops the server's installation; its status becomes the
// error. The archive comes only over https ("swift.download.address" must be
// an https address, and curl follows no other): TLS authenticates the site.
// When "swift.runtime.sha256.<version>" holds a SHA-256 the archive must also
// match it; a value there that is no SHA-256 refuses the version before any
// command. The last status says which of the two was done.
// ssh records a new server's host key and refuses a changed one; it never
// prompts. A second start for a server whose installation runs is refused.
//
// Statuses and output reach the listener on the main queue. The listener's
// functions are called there only; the installer holds no Qt.
//
// Thread safety: installRuntimeLibs on the main thread; installRuntimeTo on
// any thread but the main one (it blocks while its commands run).
#pragma once

#include "platform/Settings.h"

#include "TarveloLib/JSONValue.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tarvelo {

// One Swift release for Ubuntu 16.04: the folder its archive unpacks into
// and the archive's path below the download address.
struct SwiftRuntimeRelease {
    std::string img;
    std::string path;
};

// The offered versions ("3.1" installs 3.1.1), in ascending text order.
const std::map<std::string, SwiftRuntimeRelease>& swiftRepos();

namespace SwiftRuntimeSettings {
// "swift.download.address": scheme and host of the download site (https).
const Settings::Key& downloadBaseAddress();
// "swift.runtime.sha256.<version>": the archive's SHA-256 (64 hexadecimal
// digits); empty by default: the archive is then trusted as the https site
// served it. Null for a version that is not offered.
const Settings::Key* archiveSha256(const std::string& version);
} // namespace SwiftRuntimeSettings

// The last status of an installation, with and without a SHA-256 to check.
inline constexpr const char* completedVerified = "Completed (SHA-256 verified)";
inline constexpr const char* completedOverHttps = "Completed (over https; no SHA-256 set to verify)";

// apt-get's status when it fails.
inline constexpr int aptFailureStatus = 100;
// A failed package step of the installation: what the server could not do
// ("update its package lists"), the fix, then apt's own line.
std::string aptFailureSentence(const std::string& address, const std::string& whatFailed,
                               const std::string& aptWords);

class SwiftRuntimeInstaller {
public:
    enum class JobChange { none, begin, end };
    struct Listener {
        // A server's status text, with the installation's begin or end.
        std::function<void(const std::string& address, const std::string& status, JobChange change)> setInstanceState;
        // The latest output of a server's commands.
        std::function<void(const std::string& address, const std::string& text)> reportDetail;
    };

    explicit SwiftRuntimeInstaller(Listener listener);
    ~SwiftRuntimeInstaller();
    SwiftRuntimeInstaller(const SwiftRuntimeInstaller&) = delete;
    SwiftRuntimeInstaller& operator=(const SwiftRuntimeInstaller&) = delete;

    // Starts the installation of the version on every ticked server of the
    // settings, in the order of their addresses; a server already installing
    // gets a status instead. Answers the addresses started. Main thread.
    std::vector<std::string> installRuntimeLibs(const TarveloLib::JSONObject& deploymentInfo,
                                                const std::string& version);

    // The installation on one server with its entry ("usr", "port", "key").
    // Refusals (no version, unknown version, a SHA-256 setting that holds
    // something else than a SHA-256, a download address that is not https,
    // no user name, bad values) set a status and run nothing; a version
    // without a SHA-256 set is installed over https. Throws the error of the
    // first failing command, after the job has begun (a failed apt-get step
    // as the sentence of aptFailureSentence). Not on the main thread.
    void installRuntimeTo(const std::string& address, const TarveloLib::JSONObject& server,
                          const std::string& version);

    // Whether an installation of the address runs. Any thread.
    bool isInstalling(const std::string& address) const;

private:
    struct Shared;
    static void install(Shared& shared, const std::string& address, const TarveloLib::JSONObject& server,
                        const std::string& version);
    std::shared_ptr<Shared> shared_;
};

} // namespace Tarvelo
