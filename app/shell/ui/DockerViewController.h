// The Docker set-up window: tells whether Docker is installed and running,
// and pulls the stock toolchain images as the background task "Update Docker
// Image". Docker comes from the distribution: when it is missing the window
// says so and its button opens a terminal running the install command; when
// it is installed but stopped, the button opens one running the start
// command (both settings, see DockerSetup.h). It then keeps checking.
//
// Docker is checked off the main thread (the window never waits for
// "docker"); while Docker is installed but not running the window checks
// again every second. A failed pull stops the sequence, shows the error in
// red and gives the button back.
//
// Main thread only.
#pragma once

#include "shell/ui/StoreIncludes.h"

#include "shell/DockerSetup.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>

namespace Tarvelo {

class DockerViewController : public QWidget {
    Q_OBJECT
public:
    explicit DockerViewController(QWidget* parent = nullptr, std::shared_ptr<DockerControl> docker = nullptr);
    ~DockerViewController() override;

    QLabel* statusLabel() const { return statusLabel_; }
    QPushButton* installDockerButton() const { return installDockerButton_; }
    QProgressBar* downloadProgressBar() const { return downloadProgressBar_; }

    DockerControl& docker() const { return *docker_; }

    // The state last shown; none before the first check answered.
    std::optional<DockerWindowState> state() const { return state_; }
    // Whether a check of Docker is under way.
    bool isChecking() const { return checking_; }

    // Works out the state (off the main thread) and shows it.
    void updateDockerStatus();
    // Installs Docker when it is missing, otherwise updates the images.
    void installDocker();
    // Shows the busy bar and starts the image update.
    void updateDockerImageAction();
    // Starts the task "Update Docker Image" (when Docker runs and no such
    // task runs).
    void updateDockerImage();

    // Opens a terminal running the command words (default: a terminal window
    // that stays open afterwards, see TerminalLauncher). Tests record them.
    using TerminalOpener = std::function<void(const std::vector<std::string>& command)>;
    // nullptr: the default.
    static void setTerminalOpener(TerminalOpener opener);

    // What the window says next to the state about the missing or stopped
    // Docker (the command the button runs); hidden otherwise.
    QLabel* hintLabel() const { return hintLabel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showState(DockerWindowState state);
    void showError(const std::string& text);
    void pullEnded(const std::optional<std::string>& error);

    std::shared_ptr<DockerControl> docker_;
    QLabel* statusLabel_;
    QLabel* hintLabel_;
    QPushButton* installDockerButton_;
    QProgressBar* downloadProgressBar_;
    std::optional<DockerWindowState> state_;
    bool checking_ = false;
    bool recheckScheduled_ = false;
    bool awaitingInstall_ = false;
    // Whether the update of this request (showing the window, or the button)
    // has run: images still missing afterwards are reported, not pulled
    // again.
    bool updateRan_ = false;
    std::shared_ptr<DockerViewController*> self_;
};

} // namespace Tarvelo
