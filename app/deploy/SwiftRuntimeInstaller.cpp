/*
 * Installs the Swift runtime libraries on an Ubuntu server over ssh. swiftRepos maps each offered
 * version to an archive name and path, and SwiftRuntimeSettings supplies the download base and an
 * optional per-version checksum. installRuntimeLibs starts one background install for each
 * selected server, on a serial queue named by its address. The shared installing set keeps any
 * address to one run at a time. installRuntimeTo runs the same install on the caller's thread.
 * install checks its settings and the target, then runs a fixed chain of remote steps, from apt
 * through download, check, unpacking and cleanup, and reports progress through Shared, which posts
 * to the main queue and falls silent at quit.
 */
#include "deploy/SwiftRuntimeInstaller.h"
#include "platform/ErrorSentence.h"

#include "deploy/DeployerOfProjects.h"
#include "deploy/RemoteDeployment.h"
#include "deploy/UbuntuDeployer.h"
#include "platform/MainQueue.h"
#include "tasks/ShellCommand.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/DisplayText.h"
#include "TarveloLib/TextUtilities.h"
#include "TarveloThread/ThreadQueue.h"

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace Tarvelo {

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TarveloLib::trimmed;

// Built once on first use. The key is the version offered, while the release downloaded can
// differ: add("3.1", "3.1.1") gives img "swift-3.1.1-RELEASE-ubuntu16.04" and a path ending in
// "/swift-3.1.1-RELEASE/swift-3.1.1-RELEASE-ubuntu16.04.tar.gz".
const std::map<std::string, SwiftRuntimeRelease>& swiftRepos() {
    static const std::map<std::string, SwiftRuntimeRelease> table = [] {
        std::map<std::string, SwiftRuntimeRelease> releases;
        auto add = [&releases](const std::string& key, const std::string& release) {
            const std::string img = "swift-" + release + "-RELEASE-ubuntu16.04";
            releases[key] = {img, "/builds/swift-" + release + "-release/ubuntu1604/swift-" + release + "-RELEASE/" +
                                      img + ".tar.gz"};
        };
        add("4.2.1", "4.2.1");
        add("4.1", "4.1");
        add("4.0.3", "4.0.3");
        add("4.0", "4.0");
        add("3.1", "3.1.1");
        add("3.0.2", "3.0.2");
        add("3.0.1", "3.0.1");
        return releases;
    }();
    return table;
}

namespace SwiftRuntimeSettings {

// install refuses any value of this setting that is not a plain https address.
const Settings::Key& downloadBaseAddress() {
    static const Settings::Key key{"swift.download.address", "https://download.swift.org"};
    return key;
}

// One key per offered version, each with an empty default, so an unset checksum means the archive
// is not checked. The result is null for a version not in swiftRepos.
const Settings::Key* archiveSha256(const std::string& version) {
    static const std::map<std::string, Settings::Key> keys = [] {
        // The checksum of a version not listed here is no unknown setting.
        Settings::declarePrefix("swift.runtime.sha256.");
        std::map<std::string, Settings::Key> made;
        for (const auto& entry : swiftRepos())
            made.emplace(std::piecewise_construct, std::forward_as_tuple(entry.first),
                         std::forward_as_tuple("swift.runtime.sha256." + entry.first, ""));
        return made;
    }();
    auto found = keys.find(version);
    return found == keys.end() ? nullptr : &found->second;
}

} // namespace SwiftRuntimeSettings

// Held through a shared pointer, so a queued install keeps it alive after the installer is gone.
// The mutex guards installing only.
struct SwiftRuntimeInstaller::Shared {
    Listener listener;
    mutable std::mutex mutex;
    std::set<std::string> installing;

    // From the quit on nothing is said: the windows are going away, and the
    // installation's commands are being ended.
    void setInstanceState(const std::string& address, const std::string& status, JobChange change) {
        if (ShellCommand::isEndingAtQuit())
            return;
        // The listener is copied into the posted job, so the main-queue call does not touch
        // Shared, and an unset callback is skipped.
        MainQueue::post([listener = listener, address, status, change] {
            if (listener.setInstanceState)
                listener.setInstanceState(address, status, change);
        });
    }
    void reportDetail(const std::string& address, const std::string& text) {
        if (ShellCommand::isEndingAtQuit())
            return;
        MainQueue::post([listener = listener, address, text] {
            if (listener.reportDetail)
                listener.reportDetail(address, text);
        });
    }
};

namespace {

// Compared against sshOptions' entries so that batch mode appears only once, at the end.
const char* const batchMode = "-oBatchMode=yes";

// The last non-empty line of a piece of progress output (curl redraws its
// meter with carriage returns).
std::string lastLine(const std::string& piece) {
    // Splits on both separators and keeps the last non-empty trimmed piece: "  10%\r  55%  \r"
    // gives "55%". The loop ends when start passes the size, one step after the last separator.
    std::string last;
    size_t start = 0;
    while (start <= piece.size()) {
        size_t end = piece.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = piece.size();
        std::string line = trimmed(piece.substr(start, end - start));
        if (!line.empty())
            last = line;
        start = end + 1;
    }
    return last;
}

// Exactly 64 hexadecimal digits, in either case.
bool isSha256(const std::string& text) {
    static constexpr TarveloLib::CharacterSet hexDigits("0-9a-fA-F");
    return text.size() == 64 && hexDigits.containsAll(text);
}

// The download folder's name: the prefix and mktemp's ten characters.
constexpr const char* kDownloadFolderPrefix = "tarvelo-swift.";
constexpr size_t kDownloadFolderRandomLength = 10;

// Whether mktemp's answer is a download folder it made: an absolute path of
// plain characters, without "..", whose last component is the prefix and ten
// letters or digits.
bool isDownloadFolder(const std::string& folder) {
    // "/tmp/tarvelo-swift.AbC123xyz9" passes, with the 14-character prefix and 10 random
    // characters. "/tmp/tarvelo-swift.ab", "/tmp/x y" or any path holding ".." fails, so the
    // removal below can only reach a folder mktemp made with this prefix.
    static constexpr TarveloLib::CharacterSet pathCharacters("A-Za-z0-9._/-");
    static constexpr TarveloLib::CharacterSet randomCharacters("A-Za-z0-9");
    const std::string_view prefix = kDownloadFolderPrefix;
    const size_t slash = folder.rfind('/');
    if (folder.empty() || folder.front() != '/' || !pathCharacters.containsAll(folder) ||
        folder.find("..") != std::string::npos || slash == std::string::npos)
        return false;
    const std::string_view name = std::string_view(folder).substr(slash + 1);
    return name.size() == prefix.size() + kDownloadFolderRandomLength && name.substr(0, prefix.size()) == prefix &&
           randomCharacters.containsAll(name.substr(prefix.size()));
}

bool isHttpsAddress(const std::string& text) {
    return TarveloLib::isPlainHttpsAddress(text, true);
}

std::string quoted(const std::string& text) {
    return ShellCommand::shellQuoted(text);
}

} // namespace

// For example "The server h could not update its package lists; check its package sources and its
// network. apt-get said: ...", where the last sentence is left off when aptWords is empty.
std::string aptFailureSentence(const std::string& address, const std::string& whatFailed,
                               const std::string& aptWords) {
    return "The server " + TarveloLib::elidedForDisplay(address) + " could not " + whatFailed +
           "; check its package sources and its network." + (aptWords.empty() ? "" : " apt-get said: " + aptWords);
}

SwiftRuntimeInstaller::SwiftRuntimeInstaller(Listener listener) : shared_(std::make_shared<Shared>()) {
    shared_->listener = std::move(listener);
}

SwiftRuntimeInstaller::~SwiftRuntimeInstaller() = default;

bool SwiftRuntimeInstaller::isInstalling(const std::string& address) const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->installing.count(address) > 0;
}

std::vector<std::string> SwiftRuntimeInstaller::installRuntimeLibs(const JSONObject& deploymentInfo,
                                                                   const std::string& version) {
    std::vector<std::string> started;
    // insert fails for an address that is already running. That server is told so, with no job
    // change, and it is left out of the returned list.
    for (const auto& [address, value] : selectedServers(deploymentInfo)) {
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            if (!shared_->installing.insert(address).second) {
                shared_->setInstanceState(address, "An installation is already running on this server.",
                                          JobChange::none);
                continue;
            }
        }
        // A serial queue per address, so the steps for one server run in order off the calling
        // thread.
        std::shared_ptr<TarveloThread::ThreadQueue> queue =
            TarveloThread::Threading::getQueue(address, TarveloThread::Threading::QueueType::serial);
        // The server object and version are captured by value, so the job does not depend on
        // deploymentInfo outliving this call.
        queue->dispatch([shared = shared_, queue, address = address, server = *value.asObject(), version] {
            try {
                install(*shared, address, server, version);
            } catch (...) {
                shared->setInstanceState(address, errorSentence(std::current_exception()), JobChange::end);
            }
            // A later start for this address gets a fresh queue.
            TarveloThread::Threading::destroyQueue(queue);
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->installing.erase(address);
        });
        started.push_back(address);
    }
    return started;
}

// Runs on the caller's thread. It bypasses the installing set, and exceptions from the steps reach
// the caller.
void SwiftRuntimeInstaller::installRuntimeTo(const std::string& address, const JSONObject& server,
                                             const std::string& version) {
    install(*shared_, address, server, version);
}

void SwiftRuntimeInstaller::install(Shared& shared, const std::string& address, const JSONObject& server,
                                    const std::string& version) {
    auto status = [&](const std::string& text, JobChange change = JobChange::none) {
        shared.setInstanceState(address, text, change);
    };

    // Refusals: nothing runs.
    if (version.empty())
        return status("No Swift version is chosen.");
    // Refusals below only set a status and return; nothing runs on the server before checkTarget
    // passes.
    auto release = swiftRepos().find(version);
    if (release == swiftRepos().end())
        return status("Swift " + version + " is not offered.");
    const auto* user = server.findString("usr");
    if (user == nullptr || user->empty())
        return status("user name is mandatory");
    // Without a checksum the download is trusted as the https site that
    // served it; with one, the archive must match it. A value that is no
    // SHA-256 is a mistake in the settings, not a reason to check less.
    const Settings::Key* shaKey = SwiftRuntimeSettings::archiveSha256(version);
    // Every version that gets here is in swiftRepos, so shaKey is set. The value is trimmed, so a
    // pasted checksum with spaces around it still counts.
    const std::string sha = shaKey ? trimmed(shaKey->value()) : std::string();
    const std::string shaSetting = shaKey ? shaKey->name() : std::string("swift.runtime.sha256.") + version;
    if (!sha.empty() && !isSha256(sha))
        return status("The setting " + shaSetting + " is not a SHA-256 (64 hexadecimal digits), so nothing was "
                      "installed.");
    const bool verified = !sha.empty();
    const std::string base = SwiftRuntimeSettings::downloadBaseAddress().value();
    // The base is checked here because curl below also refuses anything other than https,
    // redirects included.
    if (!isHttpsAddress(base))
        return status("The Swift download address \"" + TarveloLib::elidedForDisplay(base) +
                      "\" is not an https address (setting " +
                      SwiftRuntimeSettings::downloadBaseAddress().name() + ").");
    RemoteDeployment::Target target;
    target.variant = RemoteDeployment::Variant::ubuntu;
    target.host = address;
    target.user = *user;
    if (const auto* port = server.findString("port"))
        target.port = *port;
    if (const auto* key = server.findString("key"))
        target.keyPath = *key;
    try {
        // A refused target becomes a status line; no ssh is started.
        RemoteDeployment::checkTarget(target);
    } catch (const std::exception& refused) {
        return status(refused.what());
    }

    // ssh: a new host's key recorded, a changed one refused; never a prompt.
    std::vector<std::string> options{RemoteDeployment::acceptNewHostKeyOption};
    for (const std::string& option : RemoteDeployment::sshOptions(target))
        if (option != batchMode)
            options.push_back(option);
    options.push_back(batchMode);
    options.push_back(RemoteDeployment::loginArgument(target));
    // Without a handler, each output piece goes to the server's detail; standardError is passed
    // through to runStep unchanged.
    auto ssh = [&](const std::string& remoteCommand, const ShellCommand::OutputHandler& handler = nullptr,
                   bool standardError = false) {
        std::vector<std::string> arguments = options;
        arguments.push_back(remoteCommand);
        RemoteDeployment::runStep("ssh", arguments, standardError, std::nullopt,
                                  handler ? handler
                                          : [&](const std::string& piece) { shared.reportDetail(address, piece); });
    };

    const std::string img = release->second.img;
    const std::string url = base + release->second.path;
    const std::string aptFlush =
        RemoteDeployment::aptFlushCommand(true, RemoteDeployment::aptLockWaitSeconds().intValue());

    // A failed apt-get (its status is 100) is said as what the server could
    // not do, with apt's own line after it.
    auto aptStep = [&](const std::string& command, const std::string& whatFailed) {
        try {
            ssh(command);
        } catch (const TarveloLib::TarveloError& failure) {
            if (failure.code() != aptFailureStatus || ShellCommand::isEndedAtQuit(std::current_exception()))
                throw;
            throw DeploymentError(aptFailureSentence(address, whatFailed, errorSentence(failure)));
        }
    };

    status("Installing Swift Runtime Libs", JobChange::begin);
    // Set before any apt-get run so that package installs ask no questions over a session that has
    // no prompt.
    ssh("echo 'debconf debconf/frontend select Noninteractive' | sudo debconf-set-selections");
    status("Update OS");
    // The package steps run on when this ssh ends (the application quits).
    aptStep(RemoteDeployment::detachedCommand(aptFlush + " && sudo apt-get update -y"), "update its package lists");
    status("Install Dependencies");
    aptStep(RemoteDeployment::detachedCommand("sudo apt-get install -y clang pkg-config libicu-dev libpython2.7 "
                                              "libxml2-dev wget git libssl-dev uuid-dev libcurl4-openssl-dev"),
            "install the packages the Swift runtime needs");

    // The archive goes into a private folder of the login user's, removed on
    // every path. The folder has a name of its own, and the answer must be
    // such a folder: whatever else the server answers (its own temporary
    // folder, a home) is never removed.
    status("Downloading Swift");
    // mktemp's output is collected rather than shown as detail, since it is parsed.
    std::string made;
    ssh(std::string("mktemp -d \"${TMPDIR:-/tmp}/") + kDownloadFolderPrefix + "XXXXXXXXXX\"",
        [&](const std::string& piece) { made += piece; });
    const std::string folder = trimmed(made);
    // Checked before anything is written, so a strange answer stops the run without touching that
    // path.
    if (!isDownloadFolder(folder))
        throw DeploymentError("mktemp on the server answered no usable folder: \"" + folder +
                                                    "\"");
    // Set only once the remote rm succeeds, so the catch below removes the folder exactly when
    // this path did not.
    bool removed = false;
    try {
        const std::string archive = quoted(folder + "/sw.tgz");
        std::string lastProgress;
        try {
            // -f fails on an HTTP error status and -L follows redirects, both limited to https
            // with TLS 1.2 or later. Progress arrives on standard error, and the last line of each
            // piece becomes the status.
            ssh("curl -fL --proto '=https' --proto-redir '=https' --tlsv1.2 -o " + archive + " " + quoted(url),
                [&](const std::string& piece) {
                    const std::string line = lastLine(piece);
                    if (!line.empty()) {
                        lastProgress = line;
                        status(line);
                    }
                },
                true);
        } catch (const TarveloLib::TarveloError& failure) {
            // The error text went to the status as it arrived; name it again.
            throw TarveloLib::TarveloError::systemError(
                failure.code(), "The download of Swift " + version + " failed: " +
                                    (lastProgress.empty() ? errorSentence(failure) : lastProgress));
        }
        status("Unpacking ...");
        // sha256sum -c reads the line "<sha>  sw.tgz" from standard input. A mismatch prints the
        // message and exits 1, and the && chain stops before tar runs.
        const std::string check =
            verified ? "{ printf '%s  sw.tgz\\n' " + quoted(sha) + " | sha256sum -c --status - || { echo " +
                           quoted("The downloaded archive does not match the SHA-256 set for Swift " + version +
                                  "; nothing was unpacked.") +
                           " >&2; exit 1; }; } && "
                     : std::string();
        // Listing only the img/usr member fails when the archive lacks it, before any sudo step
        // touches /usr.
        ssh("cd " + quoted(folder) + " && " + check + "tar -tzf sw.tgz -- " + quoted(img + "/usr") + " >/dev/null");
        status("Moving Binaries");
        // --strip-components=2 drops "img/usr", so img/usr/lib/x lands at /usr/lib/x, owned by
        // root instead of the archive's owners.
        ssh("sudo tar -xzvf " + archive + " -C /usr --strip-components=2 --no-same-owner -- " +
            quoted(img + "/usr"));
        status("Cleaning");
        // ldconfig runs first; if it fails, the catch still removes the folder.
        ssh("sudo ldconfig && rm -rf -- " + quoted(folder));
        removed = true;
    } catch (...) {
        if (!removed) {
            try {
                // The cleanup's output is dropped, and its own failure is swallowed, so the
                // rethrow reports the first error.
                ssh("rm -rf -- " + quoted(folder), [](const std::string&) {});
            } catch (...) {
                // The first failure is the one to report.
            }
        }
        throw;
    }
    // Runs only after a successful install; a failure above skips it.
    ssh(aptFlush);
    // The closing message says whether the archive was checked against a SHA-256 or only fetched
    // over https.
    status(verified ? std::string(completedVerified) : std::string(completedOverHttps), JobChange::end);
}

} // namespace Tarvelo
