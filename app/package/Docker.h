// The model of Docker and of the "docker" command line: presence and engine
// checks, image listing, pulls, removals and builds, and the installation
// flow (download of the Docker installer, check of its SHA-256 digest, open
// through the workspace, then a check every second until "docker -v"
// answers).
//
// Every "docker" call goes through the shell command runner with each
// argument as one word and blocks the calling thread until docker exits.
//
// The installation flow has three states:
//   Idle        -> startInstall -> Downloading
//   Downloading -> the file arrived with the expected digest -> Installing
//               -> transfer error, wrong digest or file not placed -> Idle
//               -> cancelInstall -> Idle (the delegate hears nothing more)
//   Installing  -> "docker -v" printed something -> Idle (installSuccessful)
//               -> cancelInstall, or the delegate released -> Idle
// The download address ("docker.download.address") and the expected digest
// ("docker.download.sha256", lower- or upper-case hexadecimal) are settings;
// a start without a valid address or digest is refused.
//
// Thread safety: the three fields are guarded by one lock of the object;
// delegates are never called while it is held. startInstall and
// cancelInstall are meant for the main thread. Download events (progress,
// success, install began, the transfer's failure, the file not placed)
// arrive on the download's own thread; the first installation check runs on
// that thread too, every later one on the main queue.
#pragma once

#include "package/SwiftPackage.h"
#include "platform/Settings.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Tarvelo {

class UrlDownload;

using WebFramework = SwiftPackage::WebFramework;

// The receiver of the installation's events; held weakly.
class DockerInstallDelegate {
public:
    virtual ~DockerInstallDelegate() = default;
    virtual void downloadBegan() = 0;
    // Null for a refused start; the transfer's (or the digest check's) error
    // otherwise.
    virtual void downloadFailedWithError(std::exception_ptr error) = 0;
    virtual void downloadSuccessful() = 0;
    // Bytes written so far divided by the bytes expected (negative when the
    // server sent no length).
    virtual void downloadProgressWithPercent(double fraction) = 0;
    virtual void installBegan() = 0;
    // Always null: the downloaded file could not be placed.
    virtual void installFailedWithError(std::exception_ptr error) = 0;
    virtual void installSuccessful() = 0;
};

class Docker : public std::enable_shared_from_this<Docker> {
public:
    // Make Docker objects with make(): the installation's scheduled checks
    // hold the object weakly.
    static std::shared_ptr<Docker> make();

    // The user-defaults flag "key.docker.installprompted".
    static bool didInstallPrompt();
    static void setDidInstallPrompt(bool value);
    static constexpr const char* installPromptedKey = "key.docker.installprompted";

    // "docker -v" delivered at least one piece of standard output.
    bool isInstalled() const;
    // "docker ps" succeeded.
    bool isRunning() const;
    // An installation delegate is set and still lives.
    bool isInstalling() const;

    // Whether "docker images" lists the image. A name with a tag
    // ("repo:tag") is compared with every listed "repository:tag" exactly; a
    // name without one with every listed repository exactly (any tag
    // counts). False when the command fails or the name is empty or ends in
    // ":".
    bool hasImageWithNamed(const std::string& name) const;

    // "docker pull <name>"; every piece of output goes to readInput, then
    // completed hears null or the error (whose text is also printed on
    // standard output). Both on the calling thread before the call returns.
    void pullImageWithName(const std::string& name, const std::function<void(const std::string&)>& readInput,
                           const std::function<void(std::exception_ptr)>& completed) const;

    // "docker rmi <name>": none after success, else the command's error
    // output (or the error's text when it is no command failure).
    std::optional<std::string> removeImageWithNamed(const std::string& name) const;

    // Builds an image inside a running background task: line "Starting
    // Docker build of <tag>", "docker build . --file <dockerfile> -t <tag>"
    // in folder with its output passed on, then "Docker image built: <tag>",
    // or "Failure: <error>" and the task ended with a failed result. Returns
    // whether the image was built.
    bool buildImage(const std::string& dockerfile, const std::string& tag, const std::string& folder,
                    const std::string& taskName, const std::string& taskPrefix) const;

    // The installation flow (see above).
    void startInstall(const std::shared_ptr<DockerInstallDelegate>& delegate);
    void cancelInstall();
    // One installation check.
    void waitForInstall();

    // The download events of the current download.
    void didFinishDownloading(const std::string& temporaryFile, const std::string& address);
    void didWriteData(int64_t totalBytesWritten, int64_t totalBytesExpected);
    void didComplete(std::exception_ptr error);

    // The settings of the flow.
    static const Settings::Key& downloadAddressSetting();
    static const Settings::Key& downloadDigestSetting();
    // The file's bytes have the expected digest.
    static bool hasExpectedDigest(const std::string& path);

    // Where the downloaded file was placed by the last successful download
    // ("" before).
    std::string placedFile() const;

private:
    Docker() = default;

    std::shared_ptr<DockerInstallDelegate> liveDelegate() const;
    bool isCurrent(uint64_t generation) const;

    mutable std::mutex lock_;
    std::shared_ptr<UrlDownload> downloadTask_;
    std::weak_ptr<DockerInstallDelegate> installDelegate_;
    uint64_t generation_ = 0;
    std::string placedFile_;
};

} // namespace Tarvelo
