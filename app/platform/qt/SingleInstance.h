// One running application per support folder. The first start takes an
// advisory lock (flock) on "<folder>/instance.lock" for its whole life (the
// lock ends with the process, however it ends) and listens on a local socket
// "<folder>/instance.socket". A later start with the same folder finds the
// lock taken, pokes the socket (the running one brings its window forward)
// and ends. Starts with other support folders (other homes) never meet.
//
// Thread safety: GUI thread only (the socket is watched on its event loop).
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace Tarvelo {

class SingleInstance : public QObject {
public:
    enum class Outcome {
        // This process is the one; another start calls onAnotherStart.
        claimed,
        // Another living process has the folder; it was asked to come
        // forward (problem says so when it could not be reached).
        runningElsewhere,
    };

    // Makes the folder (0700) when missing and claims it. Never throws: a
    // folder that cannot be made or a file system without locks lets this
    // start go on as the one (problem then says why, for the log).
    static std::unique_ptr<SingleInstance> claim(const std::string& folder, std::function<void()> onAnotherStart,
                                                 Outcome& outcome, std::string& problem);

    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The sentence a refused start prints.
    static std::string runningElsewhereSentence(const std::string& folder, bool broughtForward);

private:
    SingleInstance(std::string socketPath, int lockFd, int listenFd, std::function<void()> onAnotherStart);
    void acceptPokes();

    std::string socketPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::function<void()> onAnotherStart_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace Tarvelo
