/*
 * Removes the SSM parameters a deleted stack left behind, once that stack is gone. A Record can be
 * written to JSON text and read back, so the removal can be filed and finished on a later start.
 * Watch::start makes a shared Watch whose look() runs lookAtStack off the main thread through
 * seams_.run (with accountProblem only on the first look) and posts the Look back to answer() on
 * the main thread. answer() then schedules the next look on seams_.timer, finishes, or, once the
 * stack is gone, checks the account again and runs removeRecordedParameters. Each queued step
 * holds the shared pointer, and finish() hands done_ the outcome at most once.
 */
#include "cloudformation/deployer/StackDeletion.h"

#include "cloudformation/deployer/StackNetwork.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/TextUtilities.h"

#include <map>

namespace Tarvelo::StackDeletion {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

// Each parameter becomes a {name, version} object, in record order; fromText reads the same keys,
// so renaming a key here stops removals filed earlier from being read back.
std::string Record::text() const {
    JSONArray list;
    for (const auto& [name, version] : parameters)
        list.push_back(JSONValue(JSONObject{{"name", JSONValue(name)}, {"version", JSONValue(version)}}));
    return TarveloLib::jsonText(JSONValue(JSONObject{{"region", JSONValue(region)},
                                                     {"credential", JSONValue(credentialName)},
                                                     {"stackId", JSONValue(stackId)},
                                                     {"stackName", JSONValue(stackName)},
                                                     {"parameters", JSONValue(std::move(list))}}));
}

std::string Record::account() const {
    // arn:partition:service:region:account:resource
    if (stackId.rfind("arn:", 0) != 0)
        return "";
    size_t start = 0;
    // Skips four colons. For "arn:aws:cloudformation:us-east-1:123456789012:stack/s/x", start ends
    // just past the fourth colon, at the account's first digit, and the next colon closes it,
    // which gives "123456789012". An id with fewer than five colons gives "".
    for (int field = 0; field < 4; ++field) {
        start = stackId.find(':', start);
        if (start == std::string::npos)
            return "";
        ++start;
    }
    const size_t end = stackId.find(':', start);
    if (end == std::string::npos)
        return "";
    return stackId.substr(start, end - start);
}

// Gives none when the text does not parse, is not an object, or lacks any of the four texts or
// holds one of them empty.
std::optional<Record> Record::fromText(const std::string& text) {
    try {
        const JSONValue value = TarveloLib::parseJSON(text);
        const JSONObject* object = value.asObject();
        if (object == nullptr)
            return std::nullopt;
        Record record;
        record.region = TarveloLib::typedValue(*object, "region", "");
        record.credentialName = TarveloLib::typedValue(*object, "credential", "");
        record.stackId = TarveloLib::typedValue(*object, "stackId", "");
        record.stackName = TarveloLib::typedValue(*object, "stackName", "");
        if (record.region.empty() || record.credentialName.empty() || record.stackId.empty() ||
            record.stackName.empty())
            return std::nullopt;
        // A missing or non-array list gives a record with no parameters. Entries whose name is not
        // a string or whose version is not an integer are dropped one by one; they do not fail the
        // record.
        if (const JSONValue* list = object->find("parameters"); list && list->isArray())
            for (const JSONValue& entry : *list->asArray()) {
                const JSONValue* name = entry.find("name");
                const JSONValue* version = entry.find("version");
                if (name && name->isString() && version && version->isInteger())
                    record.parameters.emplace_back(*name->asString(), *version->asInteger());
            }
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

AWS::Outcome<std::vector<std::pair<std::string, int64_t>>> stackParameters(const std::string& region,
                                                                          const AWS::EC2Credential& credential,
                                                                          const std::string& stackName) {
    // The path is the one the stack's secrets are stored under, so the listing filed before the
    // deletion and the one compared at removal cover the same names.
    return AWS::parameterVersionsUnder(region, credential, CloudFormationDeployer::secretParametersPath(stackName));
}

Look lookAtStack(const std::string& region, const AWS::EC2Credential& credential, const std::string& stackId) {
    const auto described = AWS::describeStack(region, credential, stackId);
    if (!described.succeeded()) {
        // AWS names a stack it no longer knows in a ValidationError.
        if (described.errorText().find("does not exist") != std::string::npos)
            return {Look::Kind::gone, ""};
        // Any other failure, such as a network or permission error, keeps its text as the detail
        // that answer puts into its message.
        return {Look::Kind::unreadable, described.errorText()};
    }
    const std::string status =
        described.value ? TarveloLib::typedValue(*described.value, "StackStatus", "") : std::string();
    if (status.empty())
        return {Look::Kind::unreadable, "describe-stacks answered no status"};
    if (status == "DELETE_COMPLETE")
        return {Look::Kind::gone, status};
    // Every status ending in _IN_PROGRESS keeps the wait going, not only DELETE_IN_PROGRESS. Any
    // other status except DELETE_COMPLETE, such as DELETE_FAILED, counts as ended.
    if (TarveloLib::endsWithText(status, "_IN_PROGRESS"))
        return {Look::Kind::deleting, status};
    return {Look::Kind::ended, status};
}

std::string accountProblem(const AWS::EC2Credential& credential, const Record& record) {
    // Three cases block the removal: an id with no account, a failed caller-account query, and a
    // different account. Each text continues the sentence that outcomeSentence begins.
    const std::string lived = record.account();
    if (lived.empty())
        return "the stack's id \"" + record.stackId +
               "\" names no AWS account, so the account they live in cannot be told; they are kept.";
    const auto reached = AWS::callerAccount(record.region, credential);
    if (!reached.succeeded())
        return "the AWS account that the profile \"" + record.credentialName + "\" reaches could not be asked (" +
               reached.errorText() + "), so they are kept while it may be another than the stack's (" + lived +
               "); the next start tries again.";
    if (reached.value != lived)
        return "the profile \"" + record.credentialName + "\" now reaches the AWS account " + reached.value +
               ", not the account " + lived +
               " the stack lived in, so nothing was looked at or deleted there; the next start tries again. Point "
               "the profile back to the account " + lived + " to have them removed.";
    return "";
}

std::string removeRecordedParameters(const AWS::EC2Credential& credential, const Record& record) {
    // With no recorded parameters, no AWS call is made.
    if (record.parameters.empty())
        return "";
    const auto current = stackParameters(record.region, credential, record.stackName);
    if (!current.succeeded())
        return current.errorText();
    // Only names whose current version equals the recorded one are deleted. A recorded ("db", 3)
    // goes while its current version is 3, but it stays when the current version is 4, written by
    // a stack redeployed under the same name. A name that is no longer listed is skipped.
    const std::map<std::string, int64_t> versions(current.value.begin(), current.value.end());
    std::vector<std::string> names;
    for (const auto& [name, version] : record.parameters)
        if (auto found = versions.find(name); found != versions.end() && found->second == version)
            names.push_back(name);
    if (names.empty())
        return "";
    const auto removed = AWS::deleteParameters(record.region, credential, names);
    return removed.succeeded() ? std::string() : removed.errorText();
}

void Watch::start(Record record, std::optional<AWS::EC2Credential> credential, Seams seams,
                  std::function<void(const Outcome&)> done) {
    // A Record keeps only the profile's name, so without a given credential the name is all there
    // is to look up by.
    if (!credential)
        credential = AWS::credential(JSONObject{{"credential", JSONValue(record.credentialName)}});
    if (!credential) {
        const std::string name = record.credentialName;
        // The outcome is posted, not called, so done never runs inside start, the same as on the
        // asynchronous path.
        MainQueue::post([done = std::move(done), name] {
            done({false, "the AWS credential profile \"" + name +
                             "\" is not in the AWS credentials file; the next start tries again."});
        });
        return;
    }
    // The constructor is private and Watch uses shared_from_this, so a shared_ptr must own the
    // Watch before look runs. After look returns, the copy held by the queued job is the only
    // owner.
    std::shared_ptr<Watch> watch(new Watch(std::move(record), *credential, std::move(seams), std::move(done)));
    watch->look();
}

Watch::Watch(Record record, AWS::EC2Credential credential, Seams seams, std::function<void(const Outcome&)> done)
    : record_(std::move(record)), credential_(std::move(credential)), seams_(std::move(seams)),
      done_(std::move(done)) {
    if (!seams_.run)
        seams_.run = [](std::function<void()> work) { GlobalQueue::async(std::move(work)); };
    if (!seams_.now)
        seams_.now = [] { return std::chrono::steady_clock::now(); };
    // The deadline is fixed once, here, and every later answer compares against it.
    deadline_ = seams_.now() + seams_.limit.value_or(AWS::waitTimeLimit());
}

void Watch::look() {
    std::shared_ptr<Watch> self = shared_from_this();
    // The flag is flipped on the main thread before the job is queued, so only the first look
    // checks the account; looks fired by the timer go straight to describe-stacks.
    const bool checkAccount = !accountChecked_;
    accountChecked_ = true;
    seams_.run([self, checkAccount] {
        if (checkAccount) {
            const std::string problem = accountProblem(self->credential_, self->record_);
            if (!problem.empty()) {
                MainQueue::post([self, problem] { self->finish({false, problem}); });
                return;
            }
        }
        const Look found = lookAtStack(self->record_.region, self->credential_, self->record_.stackId);
        MainQueue::post([self, found] { self->answer(found); });
    });
}

void Watch::answer(const Look& found) {
    std::shared_ptr<Watch> self = shared_from_this();
    switch (found.kind) {
    case Look::Kind::deleting: {
        // interval is in seconds, as a double. With a 600-second limit and a 5-second interval, an
        // answer at 597 seconds ends the wait, because 597 + 5 passes 600, instead of scheduling a
        // look that would fall after the deadline.
        const auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seams_.interval));
        if (seams_.now() + pause > deadline_) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                seams_.limit.value_or(AWS::waitTimeLimit()));
            finish({false, "the deletion had not ended after " + std::to_string(seconds.count()) +
                               " seconds (setting \"aws.wait.timeLimit\"); the next start tries again."});
            return;
        }
        // The timer fires on the main thread and holds self, so the Watch lives through the pause
        // without holding a thread.
        seams_.timer(seams_.interval, [self] { self->look(); });
        return;
    }
    case Look::Kind::gone:
        // Only this case deletes anything: the account check and the deletion run as one job off
        // the main thread.
        seams_.run([self] {
            // The profile may have been pointed elsewhere while the wait ran.
            if (const std::string problem = accountProblem(self->credential_, self->record_); !problem.empty()) {
                MainQueue::post([self, problem] { self->finish({false, problem}); });
                return;
            }
            const std::string failure = removeRecordedParameters(self->credential_, self->record_);
            MainQueue::post([self, failure] {
                self->finish(failure.empty() ? Outcome{true, ""}
                                             : Outcome{false, "they could not be deleted (" + failure +
                                                                  "); the next start tries again."});
            });
        });
        return;
    case Look::Kind::ended:
        // Settled, although nothing was removed. The message is not empty, so outcomeSentence
        // still tells the user.
        finish({true, "the deletion ended " + found.detail + ", so they are kept for the machines still running."});
        return;
    case Look::Kind::unreadable:
        finish({false, "the deletion's end could not be read (" + found.detail +
                           "), so they are kept while the stack's machines may still need them; the next start "
                           "tries again."});
        return;
    }
}

void Watch::finish(const Outcome& outcome) {
    if (!done_)
        return;
    // done_ is emptied before the call, so a second finish, even one reached from inside done,
    // does nothing.
    auto done = std::move(done_);
    done_ = nullptr;
    done(outcome);
}

std::optional<std::string> outcomeSentence(const Record& record, const Outcome& outcome) {
    // Only a successful removal has an empty message; every other outcome, settled or not, yields
    // a sentence.
    if (outcome.message.empty())
        return std::nullopt;
    return "The database passwords stored for the machines of the stack \"" + record.stackName +
           "\" (region " + record.region + ") in the SSM parameter store were not removed: " + outcome.message;
}

} // namespace Tarvelo::StackDeletion
