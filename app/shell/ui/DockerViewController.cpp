/*
 * Runs the Docker set-up window and its checks. updateDockerStatus probes the DockerControl on the
 * global queue and posts the answer to the main queue, where showState turns it into the window's
 * text, colours and buttons, or starts a pull through updateDockerImage. self_ points at this
 * window, and the destructor nulls it. Every background job holds only a weak copy of it, so an
 * answer that arrives after the window has gone is dropped. checking_, recheckScheduled_,
 * awaitingInstall_ and updateRan_ are shared by these steps. They keep one check at a time, one
 * pending one-second recheck and one pull per request. pullEnded puts the widgets back after a
 * pull and checks again.
 */
#include "shell/ui/DockerViewController.h"
#include "widgets/Extensions.h"

#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/Settings.h"
#include "platform/TerminalLauncher.h"
#include "widgets/DesktopOpen.h"
#include "resources/TarveloResources.h"
#include "tasks/BackgroundTask.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

namespace Tarvelo {

// A null docker falls back to makeDockerControl(). self_ is made here so that every later
// background job can hold it weakly.
DockerViewController::DockerViewController(QWidget* parent, std::shared_ptr<DockerControl> docker)
    : QWidget(parent),
      docker_(docker ? std::move(docker) : makeDockerControl()),
      self_(std::make_shared<DockerViewController*>(this)) {
    setWindowTitle(QStringLiteral("Docker"));
    setObjectName(QStringLiteral("dockerViewController"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(12);
    auto* top = new QHBoxLayout();
    auto* logo = new QLabel(this);
    logo->setPixmap(TarveloResources::pixmap(QStringLiteral("tarvelo-project-icon-colour"), 48, devicePixelRatioF()));
    top->addWidget(logo, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    auto* title = new QLabel(QStringLiteral("Docker Set-up"), this);
    QFont font = title->font();
    font.setBold(true);
    // 1.3 times the label's own size, so a 10 pt default title becomes 13 pt.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    texts->addWidget(title);
    auto* explanation = new QLabel(
        QStringLiteral("Linux builds, tests and deployments run inside Docker containers made from the "
                       "Tarvelo toolchain images."),
        this);
    explanation->setWordWrap(true);
    texts->addWidget(explanation);
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setWordWrap(true);
    // This text stays until the first check answers. Until then state_ stays empty.
    statusLabel_->setText(QStringLiteral("Checking Docker\u2026"));
    texts->addWidget(statusLabel_);
    hintLabel_ = new QLabel(this);
    hintLabel_->setObjectName(QStringLiteral("hintLabel"));
    hintLabel_->setWordWrap(true);
    hintLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Only showState reveals the hint, and only for the missing and stopped states.
    hintLabel_->hide();
    texts->addWidget(hintLabel_);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    downloadProgressBar_ = new QProgressBar(this);
    downloadProgressBar_->setObjectName(QStringLiteral("downloadProgressBar"));
    // 0..1000 is the resting range. showState and updateDockerImageAction switch it to 0..0, the
    // busy indicator, and pullEnded restores 0..1000.
    downloadProgressBar_->setRange(0, 1000);
    downloadProgressBar_->setTextVisible(false);
    downloadProgressBar_->hide();
    layout->addWidget(downloadProgressBar_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    installDockerButton_ = new QPushButton(QStringLiteral("Install Docker Now"), this);
    installDockerButton_->setObjectName(QStringLiteral("installDockerButton"));
    // Stays hidden until showState meets a state whose look has installShown.
    installDockerButton_->hide();
    installDockerButton_->setDefault(true);
    buttons->addWidget(installDockerButton_);
    layout->addLayout(buttons);
    layout->addStretch(1);
    resize(520, 260);  // room for the hint under the state

    connect(installDockerButton_, &QPushButton::clicked, this, [this] { installDocker(); });

    // Ctrl+W closes this window like every other.
    auto* closeAction = new QAction(this);
    closeAction->setShortcuts(withShortcut(QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::Key_W)));
    // Window context: the shortcut works whenever this window is active, not only when a given
    // child has focus.
    closeAction->setShortcutContext(Qt::WindowShortcut);
    connect(closeAction, &QAction::triggered, this, [this] { close(); });
    addAction(closeAction);
}

namespace {

// Function-local static holding the opener given to setTerminalOpener. It is empty until one is
// set, and it is shared by every window.
DockerViewController::TerminalOpener& dockerOpenerSlot() {
    static DockerViewController::TerminalOpener opener;
    return opener;
}

// The opener in use: the tests' one, or a terminal window that stays open.
DockerViewController::TerminalOpener terminalOpener() {
    // An empty std::function tests false, so the default opener is used until one is set.
    if (dockerOpenerSlot())
        return dockerOpenerSlot();
    return [](const std::vector<std::string>& command) {
        // getenv returns null when HOME is unset; the terminal then gets an empty directory.
        const char* home = std::getenv("HOME");
        DesktopOpen::openTerminal(TerminalLauncher::holdingOpen(command), home ? home : "",
                                  QStringLiteral("No terminal could be opened"));
    };
}

} // namespace

void DockerViewController::setTerminalOpener(TerminalOpener opener) {
    // Passing an empty opener puts the default back, because terminalOpener tests for emptiness.
    dockerOpenerSlot() = std::move(opener);
}

// Callbacks check both that the weak pointer locks and that the pointee is non-null. Nulling the
// pointee makes the second check fail.
DockerViewController::~DockerViewController() {
    *self_ = nullptr;
}

void DockerViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the window is a request: missing images get one update.
    updateRan_ = false;
    // Each show starts a fresh check. A check already running makes this call a no-op.
    updateDockerStatus();
}

void DockerViewController::showState(DockerWindowState state) {
    state_ = state;
    const DockerStateLook& look = dockerStateLook(state);
    statusLabel_->setText(QString::fromUtf8(look.statusText));
    QPalette palette = statusLabel_->palette();
    switch (look.colour) {
    case DockerStateLook::Colour::orange:
        palette.setColor(QPalette::WindowText, QColor(0xD2, 0x6A, 0x00));
        break;
    case DockerStateLook::Colour::red:
        palette.setColor(QPalette::WindowText, Qt::red);
        break;
    case DockerStateLook::Colour::standard:
        // A default palette drops the red that showError may have set.
        palette = QPalette();
        break;
    }
    statusLabel_->setPalette(palette);
    downloadProgressBar_->setVisible(look.progressShown);
    if (look.progressShown)
        downloadProgressBar_->setRange(0, 0);
    // Builds the sentence naming the button, the setting's current value, the setting's name and
    // where it is set.
    auto hint = [](const char* button, const Settings::Key& setting) {
        return QStringLiteral("\u201C%1\u201D opens a terminal that runs \u201C%2\u201D (the setting \u201C%3\u201D %4).")
            .arg(QString::fromUtf8(button), QString::fromStdString(setting.value()), QString::fromStdString(setting.name()),
                 QString::fromStdString(Settings::whereToSet()));
    };
    // The hint text is only rewritten for missing and stopped. In other states the old text stays,
    // but the next line hides it.
    if (state == DockerWindowState::missing)
        hintLabel_->setText(QStringLiteral("Docker comes from your distribution. ") +
                            hint(look.installTitle, dockerInstallCommandSetting()));
    else if (state == DockerWindowState::stopped)
        hintLabel_->setText(hint(look.installTitle, dockerStartCommandSetting()));
    hintLabel_->setVisible(state == DockerWindowState::missing || state == DockerWindowState::stopped);
    installDockerButton_->setVisible(look.installShown);
    // installDocker disables the button while it probes, so it is enabled again here whenever the
    // button is shown.
    if (look.installShown) {
        installDockerButton_->setEnabled(true);
        installDockerButton_->setText(QString::fromUtf8(look.installTitle));
    }
}

// Changes only the label's text and colour. state_, the hint and the button keep whatever
// showState last set.
void DockerViewController::showError(const std::string& text) {
    statusLabel_->setText(QString::fromStdString(text));
    QPalette palette = statusLabel_->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    statusLabel_->setPalette(palette);
}

void DockerViewController::updateDockerStatus() {
    // Calls made while a probe is under way are dropped rather than queued.
    if (checking_)
        return;
    checking_ = true;
    // The copy keeps the DockerControl alive for the background job even if the window goes first.
    std::shared_ptr<DockerControl> docker = docker_;
    std::weak_ptr<DockerViewController*> weak = self_;
    GlobalQueue::async([docker, weak] {
        const bool running = docker->isRunning();
        // A running Docker is installed, so isInstalled is only asked when isRunning says no.
        const bool installed = running || docker->isInstalled();
        bool present = false;
        if (running) {
            // Only the first two stock images are looked for. When Docker is not running, present
            // stays false.
            const std::vector<std::string>& images = stockDockerImages();
            present = docker->hasImageWithNamed(images[0]) && docker->hasImageWithNamed(images[1]);
        }
        MainQueue::post([weak, running, installed, present] {
            auto alive = weak.lock();
            if (!alive || !*alive)
                return;
            DockerViewController& self = **alive;
            // Cleared before anything else, so the recheck or the pull's later check can start a
            // new probe.
            self.checking_ = false;
            if (!running) {
                self.showState(installed ? DockerWindowState::stopped : DockerWindowState::missing);
                // Checked again every second while the window is shown (it
                // checks afresh whenever it is shown again): a stopped Docker,
                // or one being installed in the terminal the window opened.
                if ((installed || self.awaitingInstall_) && !self.recheckScheduled_ && self.isVisible()) {
                    self.recheckScheduled_ = true;
                    // The window is the timer's context, so a pending recheck is dropped when the
                    // window is deleted.
                    QTimer::singleShot(1000, &self, [&self] {
                        self.recheckScheduled_ = false;
                        self.updateDockerStatus();
                    });
                }
                return;
            }
            // A running Docker ends the wait for an install from the terminal.
            self.awaitingInstall_ = false;
            if (present) {
                self.showState(DockerWindowState::ready);
            } else if (self.updateRan_ || !self.isVisible()) {
                // One update per request: a Docker that reports the pulls as
                // done but lists no images would otherwise pull forever.
                self.showState(DockerWindowState::ready);
                self.showError("The Docker images are still missing after the update: Docker reported the pulls as "
                               "done but does not list " + stockDockerImages()[0] + " and " + stockDockerImages()[1] +
                               ". Check \"docker images\" in a terminal, then choose \"Update Docker Image\" to "
                               "try again.");
            } else {
                // Trace: on show, updateRan_ is false and the images are absent, so the window
                // pulls and updateRan_ becomes true. After the pull, pullEnded checks again. If
                // the images are still absent, the branch above reports instead of pulling again.
                self.showState(DockerWindowState::pulling);
                self.updateDockerImage();
            }
        });
    });
}

void DockerViewController::installDocker() {
    std::shared_ptr<DockerControl> docker = docker_;
    // Disabled while the probe runs, so repeated clicks do not open several terminals.
    installDockerButton_->setEnabled(false);
    GlobalQueue::async([docker, weak = std::weak_ptr<DockerViewController*>(self_)] {
        const bool installed = docker->isInstalled();
        // isRunning is only asked when Docker is installed.
        const bool running = installed && docker->isRunning();
        MainQueue::post([weak, installed, running] {
            auto alive = weak.lock();
            if (!alive || !*alive)
                return;
            DockerViewController& self = **alive;
            self.installDockerButton_->setEnabled(true);
            if (!installed || !running) {
                // No installer download: the distribution's package manager
                // installs Docker, and systemd starts it, in a terminal.
                const Settings::Key& setting = installed ? dockerStartCommandSetting() : dockerInstallCommandSetting();
                // When the setting's command has no words, no terminal opens, but the window still
                // waits and rechecks.
                const std::vector<std::string> words = commandWords(setting.value());
                if (!words.empty())
                    terminalOpener()(words);
                // Makes the recheck loop in updateDockerStatus run even while Docker is not yet
                // installed.
                self.awaitingInstall_ = true;
                self.updateDockerStatus();
            } else {
                // Docker is already installed and running, so the button acts as an image update.
                self.updateDockerImageAction();
            }
        });
    });
}

// Entry for an explicit update. It does not clear updateRan_, so the check after this pull reports
// rather than pulls.
void DockerViewController::updateDockerImageAction() {
    downloadProgressBar_->show();
    downloadProgressBar_->setRange(0, 0);
    installDockerButton_->hide();
    updateDockerImage();
}

void DockerViewController::updateDockerImage() {
    // Set before the background job starts, so a check answering meanwhile cannot start a second
    // pull.
    updateRan_ = true;
    std::shared_ptr<DockerControl> docker = docker_;
    std::weak_ptr<DockerViewController*> weak = self_;
    GlobalQueue::async([docker, weak] {
        if (!docker->isRunning()) {
            // Stopped since the window looked: nothing was pulled, and the
            // window shows what it finds now instead of a pull that never
            // began.
            MainQueue::post([weak] {
                // Clearing updateRan_ lets a later check pull again. pullEnded with no error
                // restores the widgets and checks afresh.
                if (auto alive = weak.lock(); alive && *alive) {
                    (**alive).updateRan_ = false;
                    (**alive).pullEnded(std::nullopt);
                }
            });
            return;
        }
        const std::string name = updateDockerImageTaskName;
        const std::string prefix = BackgroundTask::defaultPrefix;
        // When begin refuses, nothing is posted back to the window.
        if (!BackgroundTask::begin(nullptr, name, prefix))
            return;
        BackgroundTask::reportProgress(dockerPullStartLine, false, name, prefix);
        // Disables the button for the length of the pull.
        MainQueue::post([weak] {
            if (auto alive = weak.lock(); alive && *alive)
                (**alive).installDockerButton_->setEnabled(false);
        });
        // Runs the pulls on this background thread. It gives the failure text, or nullopt on
        // success.
        std::optional<std::string> error = pullStockImages(*docker, name, prefix);
        MainQueue::post([weak, error] {
            if (auto alive = weak.lock(); alive && *alive)
                (**alive).pullEnded(error);
        });
    });
}

void DockerViewController::pullEnded(const std::optional<std::string>& error) {
    // Restores the resting range set in the constructor, replacing the 0..0 busy range.
    downloadProgressBar_->setRange(0, 1000);
    downloadProgressBar_->hide();
    installDockerButton_->show();
    installDockerButton_->setEnabled(true);
    if (error) {
        // The failure stays in view; a later check of the window replaces it.
        state_.reset();
        showError(*error);
        return;
    }
    // After a good pull, the fresh check shows ready, or the report branch if the images are still
    // not listed.
    updateDockerStatus();
}

} // namespace Tarvelo
