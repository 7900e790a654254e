/*
 * Holds the logic behind the Docker window. A fixed table gives each window state its texts and
 * controls. The install and start commands are settings whose text is split into words for a
 * terminal. ModelDockerControl adapts the Docker model to DockerControl, turning a pull's reported
 * failure into an exception. pullStockImages drives that control through the stock image list,
 * reporting each step into a running background task and ending the task itself.
 */
#include "shell/DockerSetup.h"
#include "platform/ErrorSentence.h"

#include "TarveloLib/File.h"
#include "TarveloLib/TarveloError.h"
#include "tasks/BackgroundTask.h"
#include "package/Docker.h"
#include "tasks/ShellCommand.h"

#include <cstdio>

namespace Tarvelo {

const DockerStateLook& dockerStateLook(DockerWindowState state) {
    using C = DockerStateLook::Colour;
    // Indexed by the enum's value, so the rows must stay in the order missing, stopped, ready,
    // pulling.
    static const DockerStateLook looks[] = {
        {"Docker is not installed.", C::red, false, true, "Install Docker\u2026"},
        {"Docker is installed but it is not running.", C::orange, false, true, "Start Docker\u2026"},
        {"Docker is installed and running.", C::standard, false, true, "Update Docker Image"},
        {"Docker image is downloading\u2026", C::orange, true, false, ""},
    };
    return looks[static_cast<int>(state)];
}

const Settings::Key& dockerInstallCommandSetting() {
    static const Settings::Key key("docker.install.command", "sudo apt-get install -y docker.io");
    return key;
}

const Settings::Key& dockerStartCommandSetting() {
    static const Settings::Key key("docker.start.command", "sudo systemctl start docker");
    return key;
}

std::vector<std::string> commandWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // Splits on spaces, tabs and newlines, and runs of them give no empty words. For example,
    // "sudo  systemctl start docker" gives four words.
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    // The program may be named from the home folder ("~/bin/install-docker"):
    // the terminal starts it without a shell that would expand the "~".
    if (!words.empty() && words.front().front() == '~')
        words.front() = TarveloLib::detail::expandingTilde(words.front());
    return words;
}

const std::vector<std::string>& stockDockerImages() {
    static const std::vector<std::string> images = {
        "wendlow/tarveloassistant:4.2.1", "wendlow/tarveloassistant:4.1", "wendlow/tarveloassistant:4.0.3",
        "wendlow/tarveloassistant:4.0",   "wendlow/tarveloassistant:3.1", "wendlow/tarveloassistant:3.0",
    };
    return images;
}

std::string dockerErrorText(std::exception_ptr error) {
    if (!error)
        return "Unknown error";
    try {
        // Rethrowing is the only way to recover the exception's type from an exception_ptr. A
        // non-std exception gets the same text as a null pointer.
        std::rethrow_exception(error);
    } catch (const std::exception& other) {
        return errorSentence(other);
    } catch (...) {
        return "Unknown error";
    }
}

namespace {

class ModelDockerControl : public DockerControl {
public:
    ModelDockerControl() : docker_(Docker::make()) {}

    bool isRunning() override { return docker_->isRunning(); }
    bool isInstalled() override { return docker_->isInstalled(); }
    bool hasImageWithNamed(const std::string& name) override { return docker_->hasImageWithNamed(name); }

    void pull(const std::string& name, const std::function<void(const std::string&)>& output) override {
        std::exception_ptr failure;
        // A failure the completion reports before pullImageWithName returns is rethrown here, so
        // callers see pull failures as exceptions, as DockerControl::pull promises.
        docker_->pullImageWithName(name, output, [&](std::exception_ptr error) { failure = error; });
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    std::shared_ptr<Docker> docker_;
};

} // namespace

std::shared_ptr<DockerControl> makeDockerControl() {
    return std::make_shared<ModelDockerControl>();
}

std::optional<std::string> pullStockImages(DockerControl& control, const std::string& taskName,
                                           const std::string& taskPrefix) {
    for (const std::string& image : stockDockerImages()) {
        try {
            // Each output piece goes into the named task's progress unchanged.
            control.pull(image, [&](const std::string& piece) {
                BackgroundTask::reportProgress(piece, true, taskName, taskPrefix);
            });
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            std::string text = dockerErrorText(error);
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
            BackgroundTask::reportProgress("Error: " + text, false, taskName, taskPrefix);
            BackgroundTask::reportFinished(TaskResult::failure(error), taskName, taskPrefix);
            return text;
        }
        // Checked after each successful pull. If the task is no longer running, the sequence stops
        // and returns this text without reporting the task as finished.
        if (!BackgroundTask::runningTasks().contains(taskName))
            return std::string("The task ended before the images were pulled.");
    }
    BackgroundTask::reportFinished(TaskResult::success(), taskName, taskPrefix);
    return std::nullopt;
}

} // namespace Tarvelo
