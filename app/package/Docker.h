// The model of Docker and of the "docker" command line: presence and engine
// checks, image listing, pulls, removals and builds. Docker itself comes
// from the distribution (see shell/DockerSetup.h for the install and start
// commands); nothing here downloads an installer.
//
// Every "docker" call goes through the shell command runner with each
// argument as one word and blocks the calling thread until docker exits.
//
// Thread safety: the object holds no state; every function may be called
// from any thread.
#pragma once

#include "platform/Settings.h"

#include "package/SwiftPackage.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tarvelo {

using WebFramework = SwiftPackage::WebFramework;

class Docker : public std::enable_shared_from_this<Docker> {
public:
    // Docker objects are shared: make one with make().
    static std::shared_ptr<Docker> make();

    // The user-defaults flag "key.docker.installprompted".
    static bool didInstallPrompt();
    static void setDidInstallPrompt(bool value);
    static constexpr const char* installPromptedKey = "key.docker.installprompted";

    // The time limits of the docker calls (seconds): "docker.call.timeLimit"
    // for the quick ones (version, ps, images, rmi, tag),
    // "docker.build.timeLimit" for a pull, an image build and a build run in
    // a container. At its limit docker is ended with its session and the
    // failure names the call and the setting.
    static const Settings::Key& callTimeLimit();
    static const Settings::Key& buildTimeLimit();

    // "docker -v" delivered at least one piece of standard output.
    bool isInstalled() const;
    // "docker ps" succeeded.
    bool isRunning() const;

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

private:
    Docker() = default;
};

} // namespace Tarvelo
