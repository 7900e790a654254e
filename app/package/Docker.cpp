#include "package/Docker.h"

#include "platform/MainQueue.h"
#include "platform/UrlDownload.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace Tarvelo {
namespace {

std::string errorText(const std::exception_ptr& error) {
    return TaskResult::failure(error).errorDescription();
}

std::string lowercased(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isHexDigest(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The last component of the address's path ("Docker.dmg").
std::string fileNameOfAddress(const std::string& address) {
    std::string path = address;
    const size_t query = path.find_first_of("?#");
    if (query != std::string::npos)
        path.resize(query);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

} // namespace

std::shared_ptr<Docker> Docker::make() {
    return std::shared_ptr<Docker>(new Docker());
}

const Settings::Key& Docker::downloadAddressSetting() {
    static const Settings::Key key("docker.download.address", "https://download.docker.com/mac/beta/Docker.dmg");
    return key;
}

const Settings::Key& Docker::downloadDigestSetting() {
    static const Settings::Key key("docker.download.sha256", "");
    return key;
}

bool Docker::didInstallPrompt() {
    return UserDefaults::boolForKey(installPromptedKey);
}

void Docker::setDidInstallPrompt(bool value) {
    UserDefaults::setBool(installPromptedKey, value);
}

bool Docker::isInstalled() const {
    bool printed = false;
    try {
        ShellCommand::run("docker", {"-v"}, {}, true, false, std::nullopt, [&](const std::string& piece) {
            if (!piece.empty())
                printed = true;
        });
    } catch (const std::exception&) {
    }
    return printed;
}

bool Docker::isRunning() const {
    try {
        ShellCommand::run("docker", {"ps"});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool Docker::isInstalling() const {
    return liveDelegate() != nullptr;
}

std::shared_ptr<DockerInstallDelegate> Docker::liveDelegate() const {
    std::lock_guard<std::mutex> guard(lock_);
    return installDelegate_.lock();
}

bool Docker::hasImageWithNamed(const std::string& name) const {
    // A tag follows the last ":" after the last "/" (a registry host may
    // carry a port).
    const size_t slash = name.rfind('/');
    const size_t colon = name.rfind(':');
    const bool tagged = colon != std::string::npos && (slash == std::string::npos || colon > slash);
    if (name.empty() || (tagged && (colon == 0 || colon + 1 == name.size())))
        return false;

    std::string listing;
    try {
        ShellCommand::run("docker", {"images", "--format", "{{.Repository}}:{{.Tag}}"}, {}, true, false,
                          std::nullopt, [&](const std::string& piece) { listing += piece; });
    } catch (const std::exception&) {
        return false;
    }
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        if (tagged) {
            if (line == name)
                return true;
        } else {
            const size_t split = line.rfind(':');
            if (split != std::string::npos && line.compare(0, split, name) == 0 && split == name.size())
                return true;
        }
    }
    return false;
}

void Docker::pullImageWithName(const std::string& name, const std::function<void(const std::string&)>& readInput,
                               const std::function<void(std::exception_ptr)>& completed) const {
    std::exception_ptr error;
    try {
        ShellCommand::run("docker", {"pull", name}, {}, true, false, std::nullopt, [&](const std::string& piece) {
            if (readInput)
                readInput(piece);
        });
    } catch (...) {
        error = std::current_exception();
        std::cout << errorText(error) << std::endl;
    }
    if (completed)
        completed(error);
}

std::optional<std::string> Docker::removeImageWithNamed(const std::string& name) const {
    try {
        ShellCommand::run("docker", {"rmi", name});
        return std::nullopt;
    } catch (const TarveloLib::TarveloError& error) {
        if (error.kind() == TarveloLib::TarveloError::Kind::systemError)
            return error.message();
        return error.description();
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

bool Docker::buildImage(const std::string& dockerfile, const std::string& tag, const std::string& folder,
                        const std::string& taskName, const std::string& taskPrefix) const {
    BackgroundTask::reportProgress("Starting Docker build of " + tag, false, taskName, taskPrefix);
    try {
        ShellCommand::run("docker", {"build", ".", "--file", dockerfile, "-t", tag}, {}, true, false, folder,
                          [&](const std::string& piece) {
                              BackgroundTask::reportProgress(piece, true, taskName, taskPrefix);
                          });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        BackgroundTask::reportProgress("Failure: " + errorText(error), false, taskName, taskPrefix);
        BackgroundTask::reportFinished(TaskResult::failure(error), taskName, taskPrefix);
        return false;
    }
    BackgroundTask::reportProgress("Docker image built: " + tag, false, taskName, taskPrefix);
    return true;
}

bool Docker::hasExpectedDigest(const std::string& path) {
    const std::string expected = lowercased(downloadDigestSetting().value());
    if (!isHexDigest(expected))
        return false;
    const std::optional<std::string> digest = sha256OfFile(path);
    return digest && *digest == expected;
}

void Docker::startInstall(const std::shared_ptr<DockerInstallDelegate>& delegate) {
    if (!delegate)
        return;
    const std::string address = downloadAddressSetting().value();
    bool refused = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        refused = downloadTask_ != nullptr;
    }
    // Without an expected digest the file could not be checked: refused
    // like an invalid address.
    if (refused || !UrlDownload::isValidAddress(address) ||
        !isHexDigest(lowercased(downloadDigestSetting().value()))) {
        delegate->downloadFailedWithError(nullptr);
        return;
    }

    std::weak_ptr<Docker> weakSelf = weak_from_this();
    UrlDownload::Events events;
    std::unique_lock<std::mutex> guard(lock_);
    const uint64_t generation = ++generation_;
    installDelegate_ = delegate;
    guard.unlock();

    // Events of an earlier, cancelled download are recognised by their
    // generation and dropped.
    events.didWriteData = [weakSelf, generation](int64_t, int64_t total, int64_t expected) {
        if (auto self = weakSelf.lock())
            if (self->isCurrent(generation))
                self->didWriteData(total, expected);
    };
    events.didFinishDownloading = [weakSelf, address, generation](const std::string& file) {
        if (auto self = weakSelf.lock())
            if (self->isCurrent(generation))
                self->didFinishDownloading(file, address);
    };
    events.didComplete = [weakSelf, generation](std::exception_ptr error) {
        if (auto self = weakSelf.lock())
            if (self->isCurrent(generation))
                self->didComplete(error);
    };

    delegate->downloadBegan();
    // The transfer's events wait for the lock, so they find downloadTask set.
    guard.lock();
    downloadTask_ = UrlDownload::start(address, std::move(events));
}

bool Docker::isCurrent(uint64_t generation) const {
    std::lock_guard<std::mutex> guard(lock_);
    return generation == generation_;
}

void Docker::cancelInstall() {
    std::shared_ptr<UrlDownload> task;
    {
        std::lock_guard<std::mutex> guard(lock_);
        task = std::move(downloadTask_);
        downloadTask_.reset();
        installDelegate_.reset();
        ++generation_;
    }
    if (task)
        task->cancel();
}

void Docker::didWriteData(int64_t totalBytesWritten, int64_t totalBytesExpected) {
    if (auto delegate = liveDelegate())
        delegate->downloadProgressWithPercent(static_cast<double>(totalBytesWritten) /
                                              static_cast<double>(totalBytesExpected));
}

void Docker::didFinishDownloading(const std::string& temporaryFile, const std::string& address) {
    std::shared_ptr<DockerInstallDelegate> delegate = liveDelegate();
    if (!delegate)
        return;
    if (!hasExpectedDigest(temporaryFile)) {
        // Never opened: the delegate hears a failed download.
        {
            std::lock_guard<std::mutex> guard(lock_);
            installDelegate_.reset();
        }
        delegate->downloadFailedWithError(std::make_exception_ptr(TarveloLib::TarveloError::networkError(
            -1, "The downloaded file does not have the expected SHA-256 digest.")));
        return;
    }
    delegate->downloadSuccessful();
    delegate->installBegan();

    const std::string name = fileNameOfAddress(address);
    const std::string destination = TarveloLib::pathDeletingLastComponent(temporaryFile) + "/" + name;
    bool placed = !name.empty();
    if (placed) {
        ::unlink(destination.c_str());
        placed = ::rename(temporaryFile.c_str(), destination.c_str()) == 0;
    }
    if (!placed) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            installDelegate_.reset();
        }
        delegate->installFailedWithError(nullptr);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        placedFile_ = destination;
    }
    Workspace::open(destination);
    delegate.reset();
    waitForInstall();
}

void Docker::didComplete(std::exception_ptr error) {
    std::shared_ptr<DockerInstallDelegate> delegate;
    {
        std::lock_guard<std::mutex> guard(lock_);
        downloadTask_.reset();
        if (error) {
            delegate = installDelegate_.lock();
            installDelegate_.reset();
        }
    }
    if (delegate)
        delegate->downloadFailedWithError(error);
}

void Docker::waitForInstall() {
    // No strong hold on the delegate while docker runs: a delegate released
    // meanwhile ends the checks.
    if (!liveDelegate())
        return;
    if (isInstalled()) {
        std::shared_ptr<DockerInstallDelegate> delegate;
        {
            std::lock_guard<std::mutex> guard(lock_);
            delegate = installDelegate_.lock();
            installDelegate_.reset();
        }
        if (delegate)
            delegate->installSuccessful();
        return;
    }
    std::weak_ptr<Docker> weakSelf = weak_from_this();
    std::thread([weakSelf] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        MainQueue::post([weakSelf] {
            if (auto self = weakSelf.lock())
                self->waitForInstall();
        });
    }).detach();
}

std::string Docker::placedFile() const {
    std::lock_guard<std::mutex> guard(lock_);
    return placedFile_;
}

} // namespace Tarvelo
