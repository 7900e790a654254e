// The logic of the Docker set-up window: its six states with their texts and
// controls, the stock toolchain images it pulls, the Docker operations it
// needs (behind DockerControl, so tests can stand in for Docker), and the
// pull sequence of the task "Update Docker Image".
//
// Thread safety: the state table and image list are constants; a
// DockerControl is called from the global queue (checks, pulls).
#pragma once

#include "platform/Settings.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

enum class DockerWindowState { missing, stopped, ready, pulling };

struct DockerStateLook {
    enum class Colour { standard, orange, red };
    const char* statusText;
    Colour colour;
    bool progressShown;  // a busy bar
    bool installShown;
    const char* installTitle;  // "" leaves the title as it is
};

// The look of a state (texts, colour, which controls show).
const DockerStateLook& dockerStateLook(DockerWindowState state);

// The stock images in pull order; the first two decide whether the images
// count as present.
const std::vector<std::string>& stockDockerImages();

// The task of the image pull and its first line.
inline constexpr const char* updateDockerImageTaskName = "Update Docker Image";
inline constexpr const char* dockerPullStartLine = "Starting Docker image pull\u2026";

// What the window needs of Docker.
class DockerControl {
public:
    virtual ~DockerControl() = default;
    // "docker ps" succeeds.
    virtual bool isRunning() = 0;
    // "docker -v" succeeds.
    virtual bool isInstalled() = 0;
    virtual bool hasImageWithNamed(const std::string& name) = 0;
    // "docker pull <name>", output pieces to `output`; throws the failure.
    virtual void pull(const std::string& name, const std::function<void(const std::string&)>& output) = 0;
};

// Docker through the Docker model (package/Docker.h): its checks and pulls.
std::shared_ptr<DockerControl> makeDockerControl();

// The error text shown for a failure: its sentence (errorSentence),
// "Unknown error" for none.
std::string dockerErrorText(std::exception_ptr error);

// Pulls the stock images in order inside the running task (its output goes
// into the task without added line breaks). At the first failure: the error
// is printed, the task gets "Error: " + the error and ends with the failure,
// and the sequence stops; the answer is the error text. After all images:
// the task ends with success and the answer is none. Runs on the calling
// thread (a global-queue thread).
std::optional<std::string> pullStockImages(DockerControl& control, const std::string& taskName,
                                           const std::string& taskPrefix);

// Docker on Linux comes from the distribution: the install action runs the
// install command, and a Docker that is installed but stopped gets the start
// command, each in a terminal window (as separate words, no shell). The
// commands are settings.
//   "docker.install.command"  default "sudo apt-get install -y docker.io"
//   "docker.start.command"    default "sudo systemctl start docker"
const Settings::Key& dockerInstallCommandSetting();
const Settings::Key& dockerStartCommandSetting();
// A command setting's words: split at blanks and tabs, empty pieces dropped;
// a leading "~" or "~user" of the first word (the program) expanded.
std::vector<std::string> commandWords(const std::string& text);

} // namespace Tarvelo
