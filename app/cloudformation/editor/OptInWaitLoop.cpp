/*
 * Drives the opt-in dialog's retry loop. linkClicked() creates the first check promise and
 * schedules a timer. Each firing calls pollMainThread(), which peeks at the promise without
 * blocking and then reschedules, replaces the promise after a false answer, or ends the loop. A
 * null pollPromise_ means no loop is running, and closed_ stops every later poll and makes
 * dismiss() report only once.
 */
#include "cloudformation/editor/OptInWaitLoop.h"
#include "platform/ErrorSentence.h"

namespace Tarvelo {

std::shared_ptr<OptInWaitLoop> OptInWaitLoop::make(std::string url, Hooks hooks, Timer timer,
                                                   PromiseFactory promises) {
    if (!promises)
        promises = [](Validate validate) {
            return TarveloThread::Promise<bool>::initWithWork([validate = std::move(validate)] { return validate(); });
        };
    return std::shared_ptr<OptInWaitLoop>(
        new OptInWaitLoop(std::move(url), std::move(hooks), std::move(timer), std::move(promises)));
}

OptInWaitLoop::OptInWaitLoop(std::string url, Hooks hooks, Timer timer, PromiseFactory promises)
    : url_(std::move(url)), hooks_(std::move(hooks)), timer_(std::move(timer)), promises_(std::move(promises)) {}

bool OptInWaitLoop::linkClicked() {
    if (url_.empty() || closed_)
        return false;
    if (hooks_.openURL)
        hooks_.openURL(url_);
    // A second click only reopens the page, so the loop is never started twice.
    if (pollPromise_)
        return true;
    pollPromise_ = promises_(validateCallback);
    if (hooks_.showProgress)
        hooks_.showProgress();
    schedulePoll();
    return true;
}

void OptInWaitLoop::continueDeployment() {
    success_ = true;
    pollPromise_ = nullptr;
    dismiss();
}

void OptInWaitLoop::cancelDeployment() {
    pollPromise_ = nullptr;
    dismiss();
}

void OptInWaitLoop::pollMainThread() {
    if (!pollPromise_ || closed_)
        return;
    std::optional<bool> result;
    try {
        // An exception from peekResult() ends the loop without success. The alert's close action
        // dismisses through a weak pointer, so a loop already gone does nothing.
        result = pollPromise_->peekResult();
    } catch (const std::exception& error) {
        pollPromise_ = nullptr;
        success_ = false;
        std::weak_ptr<OptInWaitLoop> weak = weak_from_this();
        auto closed = [weak] {
            if (auto loop = weak.lock())
                loop->dismiss();
        };
        if (hooks_.alert)
            hooks_.alert("An error occurred in a dry run.", errorSentence(error), closed);
        else
            closed();
        return;
    }
    if (!result) {
        schedulePoll();
    } else if (*result) {
        pollPromise_ = nullptr;
        success_ = true;
        dismiss();
    } else {
        // A false answer starts a fresh check with the current validateCallback, so checks repeat
        // until one passes or the dialog closes.
        pollPromise_ = promises_(validateCallback);
        schedulePoll();
    }
}

void OptInWaitLoop::dismiss() {
    if (closed_)
        return;
    // closed_ is set before the callbacks run, so a re-entrant call, such as from the window
    // closing, returns at once.
    closed_ = true;
    pollPromise_ = nullptr;
    if (dismissCallback)
        dismissCallback(success_);
    if (hooks_.closeWindow)
        hooks_.closeWindow();
}

void OptInWaitLoop::schedulePoll() {
    std::weak_ptr<OptInWaitLoop> weak = weak_from_this();
    timer_(launchWaitInterval, [weak] {
        if (auto loop = weak.lock())
            loop->pollMainThread();
    });
}

} // namespace Tarvelo
