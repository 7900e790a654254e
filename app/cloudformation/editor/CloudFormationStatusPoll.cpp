/*
 * Runs the editor's stack status poll as a three-state machine. update() moves the poll from idle
 * to requesting and hands the blocking describe call to run_. The answer is posted back to the
 * main queue and passed to apply(). apply() shows the status, id and outputs, then either ends the
 * poll through finish() or moves to waiting and sets a timer whose callback returns to idle and
 * calls update() again. state_ is the only mutable state and is touched only on the main thread.
 */
#include "cloudformation/editor/CloudFormationStatusPoll.h"

#include "aws/AWSListings.h"
#include "platform/MainQueue.h"

namespace Tarvelo {

namespace {

// A text shorter than the suffix gives false, so an empty status never counts as in progress.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

std::shared_ptr<CloudFormationStatusPoll> CloudFormationStatusPoll::make(Hooks hooks, Timer timer, Describe describe,
                                                                         Run run) {
    if (!describe)
        describe = [](const Request& request) -> std::optional<TarveloLib::JSONObject> {
            return AWS::describeStack(request.region, request.credential, request.stackName).value;
        };
    if (!run)
        run = [](std::function<void()> work) { AWSListings::start(std::move(work)); };
    // The constructor is private so that every poll is owned by a shared_ptr; weak_from_this() in
    // update() and apply() would be empty otherwise.
    return std::shared_ptr<CloudFormationStatusPoll>(
        new CloudFormationStatusPoll(std::move(hooks), std::move(timer), std::move(describe), std::move(run)));
}

CloudFormationStatusPoll::CloudFormationStatusPoll(Hooks hooks, Timer timer, Describe describe, Run run)
    : hooks_(std::move(hooks)), timer_(std::move(timer)), describe_(std::move(describe)), run_(std::move(run)) {}

void CloudFormationStatusPoll::update() {
    // The request is read before the state check, so losing the credential clears the label even
    // while a request or re-poll is pending.
    std::optional<Request> request = hooks_.request ? hooks_.request() : std::nullopt;
    if (!request) {
        hooks_.setStatus("");
        hooks_.hideSpinner();
        return;
    }
    if (state_ != State::idle)
        return;
    state_ = State::requesting;
    hooks_.startProgress();
    std::weak_ptr<CloudFormationStatusPoll> weak = weak_from_this();
    // describe_ and the request are copied into the closure, so the off-thread work touches no
    // member of the poll.
    run_([weak, describe = describe_, request = std::move(*request)] {
        std::optional<TarveloLib::JSONObject> stack = describe(request);
        MainQueue::post([weak, stack = std::move(stack)] {
            if (auto poll = weak.lock())
                poll->apply(stack);
        });
    });
}

void CloudFormationStatusPoll::apply(const std::optional<TarveloLib::JSONObject>& stack) {
    const TarveloLib::JSONValue* status = stack ? stack->find("StackStatus") : nullptr;
    // No stack, or a status that is not text, ends the poll like a final status, with the id
    // cleared and the outputs reconciled against an empty list.
    if (status == nullptr || !status->isString()) {
        hooks_.setStackId("");
        hooks_.setStatus("No status");
        hooks_.reconcileOutputs({});
        finish();
        return;
    }
    const std::string text = *status->asString();
    hooks_.setStackId(TarveloLib::typedValue(*stack, "StackId", ""));
    hooks_.setStatus(text);
    if (const TarveloLib::JSONValue* outputs = stack->find("Outputs"); outputs != nullptr && outputs->isArray()) {
        // Outputs are applied only when every element is an object; one malformed element leaves
        // the previous outputs untouched.
        bool allObjects = true;
        for (const TarveloLib::JSONValue& element : *outputs->asArray())
            allObjects = allObjects && element.isObject();
        if (allObjects)
            hooks_.reconcileOutputs(*outputs->asArray());
    }
    if (!endsWith(text, "_IN_PROGRESS")) {
        // Complete, failed, rolled back or a status nobody foresaw: the poll
        // ends, so the pane never stays busy for good.
        finish();
        return;
    }
    state_ = State::waiting;
    std::weak_ptr<CloudFormationStatusPoll> weak = weak_from_this();
    // The callback acts only if the state is still waiting. endProgress() comes after update(),
    // which raises progress for the next request, so the progress lowered here is the one the
    // previous request raised.
    timer_(interval, [weak] {
        auto poll = weak.lock();
        if (!poll || poll->state_ != State::waiting)
            return;
        poll->state_ = State::idle;
        poll->update();
        poll->hooks_.endProgress();
    });
}

void CloudFormationStatusPoll::finish() {
    state_ = State::idle;
    hooks_.endProgress();
    hooks_.refreshTiles();
}

} // namespace Tarvelo
