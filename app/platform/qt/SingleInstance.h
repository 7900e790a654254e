// One running application per support folder. The first start takes an
// advisory lock (flock) on "<folder>/instance.lock", and one on the folder
// itself (so that removing the lock file lets no second start in), for its
// whole life (the locks end with the process, however it ends), and listens
// on a local socket named for the folder's real path. The socket lives where
// its path always fits a socket address, whatever the length of the home
// folder: in $XDG_RUNTIME_DIR when that is a folder of the user's own (mode
// 0700, not a link), otherwise in "/tmp/tarvelo-divozuved-<uid>", made 0700
// and used only when it is the user's own in the same way. The lock file
// holds the running one's process id and its socket's path, so that a later
// start with another $XDG_RUNTIME_DIR (a login over ssh, su) still finds it.
// A later start with the same folder finds a lock taken, asks the running
// one through the socket to bring its window forward (learning its process
// id from the socket's peer credentials), waits a short while for its answer
// and ends. Starts with other support folders (other homes) never meet.
//
// A start that cannot hold the lock (the file belongs to another user, or a
// folder or a link is in its place) refuses: it never runs beside another,
// and it leaves what is at the path as it is.
//
// Thread safety: GUI thread only (the socket is watched on its event loop).
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

class QSocketNotifier;

namespace Tarvelo {

class SingleInstance : public QObject {
public:
    enum class Outcome {
        // This process is the one; another start calls onAnotherStart.
        claimed,
        // Another living process has the folder; it was asked to come
        // forward (the message says whether it answered).
        runningElsewhere,
        // The lock could not be held: this start must end without touching
        // the folder's data (the message says why and what to do).
        refused,
    };

    // How long a later start waits for the running one to answer.
    static constexpr std::chrono::milliseconds kAnswerTimeLimit{2000};

    // Makes the folder (0700) when missing and claims it. Never throws. The
    // message: for runningElsewhere and refused, the sentence this start
    // shows before it ends; for claimed, a note for the log or nothing (a
    // note names what stands at the socket's path when it cannot listen
    // there, or why no folder for the socket can be used). A start that
    // finds another running waits for its answer at most answerTimeLimit;
    // broughtForward (when given) is set to whether the running one answered
    // and so came forward.
    static std::unique_ptr<SingleInstance> claim(const std::string& folder, std::function<void()> onAnotherStart,
                                                 Outcome& outcome, std::string& message,
                                                 std::chrono::milliseconds answerTimeLimit = kAnswerTimeLimit,
                                                 bool* broughtForward = nullptr);

    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Test seam: runs in a start that found another running, once it has
    // connected and before it sends its request. Pass nullptr to remove.
    static void setBeforeRequestHook(std::function<void()> hook);

    // Where the instance of `folder` listens when it starts in this
    // environment; the fallback folder is made when it is needed and
    // missing. "" when no folder for the socket can be used, with the end of
    // a sentence saying why in `problem` ("the folder for its socket, /tmp/…,
    // is a symbolic link").
    static std::string socketPathFor(const std::string& folder, std::string& problem);

    // Test seam: the folder in which the fallback folder for sockets is made
    // ("/tmp"); "" puts "/tmp" back.
    static void setFallbackParent(const std::string& parent);

private:
    SingleInstance(std::string socketPath, int lockFd, int folderFd, int listenFd,
                   std::function<void()> onAnotherStart);
    // Whether the socket file at socketPath_ is still the one this instance
    // bound (a file put there since is not removed).
    bool socketFileIsOurs() const;
    void acceptPokes();

    std::string socketPath_;
    int lockFd_ = -1;
    // The support folder, locked as well (-1: its file system has no locks
    // on folders).
    int folderFd_ = -1;
    int listenFd_ = -1;
    // The bound socket file's identity (0, 0: not known, nothing removed).
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    std::function<void()> onAnotherStart_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace Tarvelo
