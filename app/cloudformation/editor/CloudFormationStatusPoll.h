// The stack status poll of the CloudFormation editor.
//
// One describe-stacks request at a time: update() starts a request unless
// one is running or a re-poll is scheduled. An answer whose status ends in
// "_IN_PROGRESS" schedules the next request `interval` seconds later (the
// progress raised by the request stays up until then); any other answer,
// and no stack at all, ends the poll (idle, progress lowered, tiles asked to
// refresh). Without a credential the status is emptied and nothing is asked.
//
// The describe call runs through `run` (off the main thread) with the
// region, credential and stack name read on the main thread; its answer and
// every hook run on the main queue. The timer is injected, so tests drive
// the poll with a fake clock. Callbacks hold the poll weakly: a poll gone
// before an answer or a re-poll arrives does nothing.
//
// Main thread only, apart from the describe call.
#pragma once

#include "aws/AWSClient.h"

#include "TarveloLib/JSONValue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tarvelo {

class CloudFormationStatusPoll : public std::enable_shared_from_this<CloudFormationStatusPoll> {
public:
    enum class State { idle, requesting, waiting };

    // What one request asks.
    struct Request {
        std::string region;
        AWS::EC2Credential credential;
        std::string stackName;
    };

    struct Hooks {
        // The request to make now; none without an acting credential.
        std::function<std::optional<Request>()> request;
        // The status text ("No status", the stack's status, "" without credential).
        std::function<void(const std::string&)> setStatus;
        // The stack's id ("" without a stack).
        std::function<void(const std::string&)> setStackId;
        // Applies the stack's outputs (an empty list without a stack).
        std::function<void(const TarveloLib::JSONArray&)> reconcileOutputs;
        std::function<void()> startProgress;
        std::function<void()> endProgress;
        // Hides the spinner (no credential).
        std::function<void()> hideSpinner;
        // Asks every tile to check its status again.
        std::function<void()> refreshTiles;
    };

    // Blocking describe call; AWS::describeStack by default.
    using Describe = std::function<std::optional<TarveloLib::JSONObject>(const Request&)>;
    // Runs blocking work off the main thread; by default on the global queue
    // among the panes' aws listings (AWSListings::start).
    using Run = std::function<void(std::function<void()>)>;
    // Calls `fire` on the main thread `seconds` from now.
    using Timer = std::function<void(double seconds, std::function<void()> fire)>;

    static constexpr double interval = 5.0;

    static std::shared_ptr<CloudFormationStatusPoll> make(Hooks hooks, Timer timer, Describe describe = nullptr,
                                                          Run run = nullptr);

    // updateStatusLabel.
    void update();
    // applyStackDescription (main thread).
    void apply(const std::optional<TarveloLib::JSONObject>& stack);

    State state() const { return state_; }
    // True while a request is in flight or scheduled.
    bool updateQueued() const { return state_ != State::idle; }

private:
    CloudFormationStatusPoll(Hooks hooks, Timer timer, Describe describe, Run run);
    void finish();

    Hooks hooks_;
    Timer timer_;
    Describe describe_;
    Run run_;
    State state_ = State::idle;
};

} // namespace Tarvelo
