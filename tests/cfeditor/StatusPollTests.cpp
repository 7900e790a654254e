// The stack status poll driven by a fake clock and a scripted describe call:
// re-polls while the stack is in progress, ends on every other status and
// without a stack, keeps one request in flight, and asks nothing without a
// credential.
#include "cloudformation/editor/CloudFormationStatusPoll.h"

#include "support/TestSupport.h"

#include "TarveloLib/JSONReader.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Tarvelo;
using TarveloLib::JSONObject;

namespace {

// Each callback only records what it was asked, so the tests read counters rather than a UI.
// request yields no value while hasCredential is false.
struct PollFixture {
    TestSupport::ScopedManualMainQueue mainQueue;
    bool hasCredential = true;
    // Each describe call pops the front answer, so a test must queue at least one answer per
    // expected request.
    std::deque<std::optional<JSONObject>> answers;  // one per describe call
    int requests = 0;
    // The count is raised on startProgress and lowered on endProgress; it is 0 when no spinner is
    // up.
    int progress = 0;
    int tileRefreshes = 0;
    int reconciles = 0;
    std::vector<std::string> statuses;
    // "unset" tells a stack id that was never reported apart from one reported as "".
    std::string stackId = "unset";
    bool spinnerHidden = false;
    // The fake clock: scheduled re-polls, fired by the test.
    std::vector<std::pair<double, std::function<void()>>> timers;
    // Describe calls run where the test says: queued here, run by runPending.
    std::vector<std::function<void()>> pending;

    // make takes the callbacks, a scheduler for re-polls, the describe call and a runner for
    // background work. The last three are the test's fake clock and queue.
    std::shared_ptr<CloudFormationStatusPoll> poll = CloudFormationStatusPoll::make(
        {.request = [this]() -> std::optional<CloudFormationStatusPoll::Request> {
             if (!hasCredential)
                 return std::nullopt;
             return CloudFormationStatusPoll::Request{"us-west-2", {}, "shop"};
         },
         .setStatus = [this](const std::string& text) { statuses.push_back(text); },
         .setStackId = [this](const std::string& id) { stackId = id; },
         .reconcileOutputs = [this](const TarveloLib::JSONArray&) { ++reconciles; },
         .startProgress = [this] { ++progress; },
         .endProgress = [this] { --progress; },
         .hideSpinner = [this] { spinnerHidden = true; },
         .refreshTiles = [this] { ++tileRefreshes; }},
        [this](double seconds, std::function<void()> fire) { timers.emplace_back(seconds, std::move(fire)); },
        [this](const CloudFormationStatusPoll::Request& request) -> std::optional<JSONObject> {
            // Every request must name the stack "shop" that the request callback returned.
            EXPECT_EQ(request.stackName, "shop");
            ++requests;
            std::optional<JSONObject> answer = answers.front();
            answers.pop_front();
            return answer;
        },
        [this](std::function<void()> work) { pending.push_back(std::move(work)); });

    // Runs the queued describe calls and hands their answers over.
    void runPending() {
        // The batch is moved out first, so a step that queues new work adds it to a fresh list
        // instead of the one being iterated.
        auto work = std::move(pending);
        pending.clear();
        for (auto& step : work)
            step();
        // Answers reach the poll through the main queue, so draining it delivers what the steps
        // produced.
        TestSupport::drainMainQueue();
    }
    // Fires the scheduled re-polls.
    void tick() {
        // The timers are taken the same way, since firing a re-poll can schedule another.
        auto due = std::move(timers);
        timers.clear();
        for (auto& [seconds, fire] : due) {
            // Every re-poll is scheduled 5 seconds out.
            EXPECT_EQ(seconds, 5.0);
            fire();
        }
    }
};

// Builds a describe answer with a fixed StackId, the given status and one output.
std::optional<JSONObject> stack(const std::string& status) {
    return *TarveloLib::parseJSON(R"({"StackId": "arn:stack/shop", "StackStatus": ")" + status +
                                  R"(", "Outputs": [{"OutputKey": "k", "OutputValue": "v"}]})")
                .asObject();
}

} // namespace

// Two in-progress answers re-poll and the third ends the poll. Outputs are reconciled on every
// answer, while the tiles refresh once, when the poll ends.
TEST(CloudFormationStatusPoll, InProgressRepollsUntilComplete) {
    PollFixture fixture;
    fixture.answers = {stack("CREATE_IN_PROGRESS"), stack("CREATE_IN_PROGRESS"), stack("CREATE_COMPLETE")};
    fixture.poll->update();
    fixture.runPending();
    EXPECT_EQ(fixture.poll->state(), CloudFormationStatusPoll::State::waiting);
    EXPECT_EQ(fixture.progress, 1) << "the spinner stays up between polls";
    fixture.tick();
    EXPECT_EQ(fixture.progress, 1) << "the new request raises before the old one lowers";
    fixture.runPending();
    fixture.tick();
    fixture.runPending();
    EXPECT_EQ(fixture.requests, 3);
    EXPECT_EQ(fixture.statuses,
              (std::vector<std::string>{"CREATE_IN_PROGRESS", "CREATE_IN_PROGRESS", "CREATE_COMPLETE"}));
    EXPECT_EQ(fixture.stackId, "arn:stack/shop");
    EXPECT_EQ(fixture.reconciles, 3);
    EXPECT_EQ(fixture.poll->state(), CloudFormationStatusPoll::State::idle);
    EXPECT_EQ(fixture.progress, 0);
    EXPECT_EQ(fixture.tileRefreshes, 1);
    EXPECT_TRUE(fixture.timers.empty());
}

// Any status other than an in-progress one ends the poll, including statuses not listed anywhere.
// No stack, or a non-string status, shows "No status".
TEST(CloudFormationStatusPoll, EveryOtherAnswerEndsThePoll) {
    struct Case {
        const char* name;
        std::optional<JSONObject> answer;
        std::string status;
    } cases[] = {
        {"rolled back", stack("ROLLBACK_COMPLETE"), "ROLLBACK_COMPLETE"},
        {"update failed", stack("UPDATE_FAILED"), "UPDATE_FAILED"},
        {"a status nobody foresaw", stack("IMPORT_ROLLBACK_SOMETHING"), "IMPORT_ROLLBACK_SOMETHING"},
        {"no stack", std::nullopt, "No status"},
        {"no status text", *TarveloLib::parseJSON(R"({"StackId": "x", "StackStatus": 4})").asObject(), "No status"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PollFixture fixture;
        fixture.answers = {row.answer};
        fixture.poll->update();
        fixture.runPending();
        EXPECT_EQ(fixture.statuses, std::vector<std::string>{row.status});
        EXPECT_EQ(fixture.poll->state(), CloudFormationStatusPoll::State::idle);
        EXPECT_EQ(fixture.progress, 0);
        EXPECT_EQ(fixture.tileRefreshes, 1);
        EXPECT_TRUE(fixture.timers.empty());
        if (row.status == "No status") {
            EXPECT_EQ(fixture.stackId, "");
            EXPECT_EQ(fixture.reconciles, 1) << "ids and addresses are cleared through an empty output list";
        }
        // The poll can start again.
        fixture.answers = {stack("CREATE_COMPLETE")};
        fixture.poll->update();
        fixture.runPending();
        EXPECT_EQ(fixture.requests, 2);
    }
}

TEST(CloudFormationStatusPoll, OneRequestAtATimeAndNoneWithoutCredential) {
    PollFixture fixture;
    fixture.answers = {stack("CREATE_IN_PROGRESS")};
    fixture.poll->update();
    // A second update while the first request is still queued adds nothing.
    fixture.poll->update();
    fixture.runPending();
    EXPECT_EQ(fixture.requests, 1);
    fixture.poll->update();  // waiting for the re-poll: still nothing new
    EXPECT_TRUE(fixture.pending.empty());

    PollFixture bare;
    bare.hasCredential = false;
    // Without a credential, the status is cleared to "", the spinner is hidden and no progress is
    // started.
    bare.poll->update();
    EXPECT_TRUE(bare.pending.empty());
    EXPECT_EQ(bare.statuses, std::vector<std::string>{""});
    EXPECT_TRUE(bare.spinnerHidden);
    EXPECT_EQ(bare.progress, 0);
}

TEST(CloudFormationStatusPoll, AGonePollIgnoresLateAnswers) {
    PollFixture fixture;
    fixture.answers = {stack("CREATE_IN_PROGRESS")};
    fixture.poll->update();
    // This drops the fixture's only handle on the poll while its describe call is still queued.
    fixture.poll.reset();
    fixture.runPending();
    // The late answer must reach no callback after the poll is gone.
    EXPECT_TRUE(fixture.statuses.empty());
}
