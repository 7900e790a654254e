/*
 * Runs the docker command line for the Docker model. Every call goes through CallLimit::run under
 * either the quick-call or the build time limit, and a failure arrives as an exception. The checks
 * (installed, running, image present) turn any exception into false, and removal turns it into a
 * sentence. Pulls and builds pass it to a completion callback or a background task. The only
 * lasting state is a per-user flag recording whether the install prompt was shown.
 */
#include "package/Docker.h"
#include "platform/ErrorSentence.h"

#include "package/PackageBuilds.h"

#include "platform/UserDefaults.h"
#include "tasks/BackgroundTask.h"
#include "tasks/CallLimit.h"
#include "tasks/ShellCommand.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/TarveloError.h"

#include <iostream>

namespace Tarvelo {

std::shared_ptr<Docker> Docker::make() {
    // The constructor is private, so std::make_shared cannot reach it; the object is built with
    // new inside the class instead.
    return std::shared_ptr<Docker>(new Docker());
}

const Settings::Key& Docker::callTimeLimit() {
    // Default 300 seconds (five minutes), accepted from 1 to 86400 seconds (one day).
    static const Settings::Key key{"docker.call.timeLimit", "300", {1, 86400}};
    return key;
}

const Settings::Key& Docker::buildTimeLimit() {
    // Default 21600 seconds (six hours), accepted from 1 to 604800 seconds (one week).
    static const Settings::Key key{"docker.build.timeLimit", "21600", {1, 604800}};
    return key;
}

namespace {

// A quick docker call under its limit.
void runDocker(const std::vector<std::string>& arguments, const ShellCommand::OutputHandler& handler = nullptr) {
    // arguments.front() names the call in messages, so arguments must not be empty; every caller
    // here passes the subcommand first.
    CallLimit::run(Docker::callTimeLimit(), "docker " + arguments.front(), CallLimit::slowMachineAdvice, "docker",
                   arguments, {}, false, std::nullopt, handler);
}

} // namespace

bool Docker::didInstallPrompt() {
    return UserDefaults::boolForKey(installPromptedKey);
}

void Docker::setDidInstallPrompt(bool value) {
    UserDefaults::setBool(installPromptedKey, value);
}

bool Docker::isInstalled() const {
    bool printed = false;
    try {
        // Any failure, a time-out included, is swallowed, so a docker that runs but prints nothing
        // counts as not installed.
        runDocker({"-v"}, [&](const std::string& piece) {
            if (!piece.empty())
                printed = true;
        });
    } catch (const std::exception&) {
    }
    return printed;
}

bool Docker::isRunning() const {
    try {
        runDocker({"ps"});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool Docker::hasImageWithNamed(const std::string& name) const {
    // A tag follows the last ":" after the last "/" (a registry host may
    // carry a port).
    const size_t slash = name.rfind('/');
    const size_t colon = name.rfind(':');
    // For "localhost:5000/app" the last colon comes before the last slash, so the name is
    // untagged; for "app:1.0" it comes after, so it is tagged.
    const bool tagged = colon != std::string::npos && (slash == std::string::npos || colon > slash);
    // ":tag" and "app:" are rejected before docker runs: a tag needs a repository before it and
    // text after it.
    if (name.empty() || (tagged && (colon == 0 || colon + 1 == name.size())))
        return false;

    std::string listing;
    try {
        runDocker({"images", "--format", "{{.Repository}}:{{.Tag}}"},
                  [&](const std::string& piece) { listing += piece; });
    } catch (const std::exception&) {
        return false;
    }
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(start, end - start);
        // A CRLF line end would leave a carriage return that stops exact matches.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        if (tagged) {
            if (line == name)
                return true;
        } else {
            const size_t split = line.rfind(':');
            // An untagged name matches when the text before the line's last colon is exactly the
            // name: "app" matches "app:latest" but not "myapp:latest" or "app/x:1".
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
        CallLimit::run(buildTimeLimit(), "docker pull", CallLimit::networkAdvice, "docker", {"pull", name}, {}, false,
                       std::nullopt, [&](const std::string& piece) {
            if (readInput)
                readInput(piece);
        });
    } catch (...) {
        // catch (...) also keeps errors that are not std::exception, so completed always runs and
        // receives the error.
        error = std::current_exception();
        std::cout << PackageTask::errorText(error) << std::endl;
    }
    if (completed)
        completed(error);
}

std::optional<std::string> Docker::removeImageWithNamed(const std::string& name) const {
    try {
        runDocker({"rmi", name});
        return std::nullopt;
    } catch (const std::exception& error) {
        return errorSentence(error);
    }
}

bool Docker::buildImage(const std::string& dockerfile, const std::string& tag, const std::string& folder,
                        const std::string& taskName, const std::string& taskPrefix) const {
    BackgroundTask::reportProgress("Starting Docker build of " + tag, false, taskName, taskPrefix);
    try {
        CallLimit::run(buildTimeLimit(), "docker build", CallLimit::slowMachineAdvice, "docker",
                       {"build", ".", "--file", dockerfile, "-t", tag}, {}, false, folder,
                       [&](const std::string& piece) {
                           BackgroundTask::reportProgress(piece, true, taskName, taskPrefix);
                       });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        BackgroundTask::reportProgress("Failure: " + PackageTask::errorText(error), false, taskName, taskPrefix);
        // Only the failure path ends the task here; after success the task is left running for the
        // caller.
        BackgroundTask::reportFinished(TaskResult::failure(error), taskName, taskPrefix);
        return false;
    }
    BackgroundTask::reportProgress("Docker image built: " + tag, false, taskName, taskPrefix);
    return true;
}

} // namespace Tarvelo
