// The logic of the opt-in wait dialog: while the user authorises the AWS
// account for EC2 in the browser, the pre-flight check runs again and again
// in the background until it passes.
//
// Clicking the help link opens the page and starts the loop (once): each
// check runs as a promise, looked at every `interval` seconds without
// waiting. A check answering false starts the next one; true closes the
// dialog with success; an error alerts "An error occurred in a dry run." and
// closes it without. Continue closes with success, Cancel without; a check
// still running then is not interrupted and its result is ignored. The
// presenter hears the outcome once, whichever way the dialog closes.
//
// Main thread only; `validate` runs on the promise's own thread. The timer
// and the promise factory are injected, so tests can drive every state.
#pragma once

#include "TarveloThread/Promise.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tarvelo {

class OptInWaitLoop : public std::enable_shared_from_this<OptInWaitLoop> {
public:
    static constexpr double launchWaitInterval = 5.0;

    using Validate = std::function<bool()>;
    using PromiseFactory = std::function<TarveloThread::Promise<bool>::Pointer(Validate)>;
    using Timer = std::function<void(double seconds, std::function<void()> fire)>;

    struct Hooks {
        // Opens the help page.
        std::function<void(const std::string& url)> openURL;
        // Shows the spinner while checks run.
        std::function<void()> showProgress;
        // Shows the error alert (message, informative text), then calls `closed`.
        std::function<void(const std::string& message, const std::string& detail, std::function<void()> closed)>
            alert;
        // Closes the dialog's window.
        std::function<void()> closeWindow;
    };

    // `url` may be empty (the text then carries no link).
    static std::shared_ptr<OptInWaitLoop> make(std::string url, Hooks hooks, Timer timer,
                                               PromiseFactory promises = nullptr);

    // Set by the presenter before the dialog shows.
    std::function<void(bool success)> dismissCallback;
    Validate validateCallback = [] { return true; };

    const std::string& url() const { return url_; }
    bool success() const { return success_; }
    bool validating() const { return pollPromise_ != nullptr; }
    bool closed() const { return closed_; }

    // The link was clicked; false when there is no address to open.
    bool linkClicked();
    void continueDeployment();
    void cancelDeployment();
    // One look at the running check.
    void pollMainThread();
    // The dialog closes (also from its window's close button): tells the
    // presenter once.
    void dismiss();

private:
    OptInWaitLoop(std::string url, Hooks hooks, Timer timer, PromiseFactory promises);
    void schedulePoll();

    std::string url_;
    Hooks hooks_;
    Timer timer_;
    PromiseFactory promises_;
    bool success_ = false;
    bool closed_ = false;
    TarveloThread::Promise<bool>::Pointer pollPromise_;
};

} // namespace Tarvelo
