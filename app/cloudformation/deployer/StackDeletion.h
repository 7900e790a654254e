// The end of a deleted stack: the removal of the SSM parameters that its
// machines read (the databases' passwords).
//
// Before "delete-stack" is requested the parameters under the stack's path
// are listed with their versions, and that list (with the region, the
// credential profile's name and the stack's id, never a value) is filed as
// a pending removal (DeploymentSecrets), so a deletion whose end the
// application does not see (it quit, it was killed) is finished at the next
// start. Once the stack with that id is gone, exactly the listed versions go:
// a stack of the same name deployed meanwhile stores a version of its own
// (CloudFormationDeployer), which stays. A deletion that ends otherwise
// ("DELETE_FAILED") keeps them for the machines still running.
//
// The profile is named, not the account: by the next start it may reach
// another account holding a stack and parameters of the same names. So
// before the wait looks, and again before anything is deleted, the account
// the profile reaches now is asked and compared with the one in the stack's
// id; when they differ, or either cannot be told, nothing is looked at or
// deleted and the removal stays filed.
//
// The wait asks for the stack's status by id every `interval` seconds,
// each request a short job off the main thread, the pauses on a timer of
// the main thread: no thread is held while it waits. It ends at the time
// limit of AWS waits (setting "aws.wait.timeLimit"); the removal then stays
// filed for the next start.
//
// Main thread, apart from the blocking functions named so.
#pragma once

#include "aws/AWSClient.h"

#include "TarveloLib/JSONValue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tarvelo::StackDeletion {

// The kind of a filed removal (DeploymentSecrets::Reference) whose id is
// Record::text().
inline constexpr const char* pendingKind = "cloudformation-stack-parameters";

struct Record {
    std::string region;
    std::string credentialName;
    std::string stackId;
    std::string stackName;
    // Name and version of each parameter that goes with the stack.
    std::vector<std::pair<std::string, int64_t>> parameters;

    // The AWS account the stack lived in (the fifth field of its id,
    // "arn:aws:cloudformation:<region>:<account>:stack/…"); "" when the id
    // names none.
    std::string account() const;

    // A JSON text; read back by fromText (none for any other text).
    std::string text() const;
    static std::optional<Record> fromText(const std::string& text);
    bool operator==(const Record&) const = default;
};

// Blocking. The parameters under the stack's path with their versions.
AWS::Outcome<std::vector<std::pair<std::string, int64_t>>> stackParameters(const std::string& region,
                                                                          const AWS::EC2Credential& credential,
                                                                          const std::string& stackName);

// What one look at the deleted stack found.
struct Look {
    enum class Kind { deleting, gone, ended, unreadable } kind = Kind::unreadable;
    std::string detail;  // the status that ended it, or why it could not be read
};
// Blocking. One describe-stacks of the stack by its id.
Look lookAtStack(const std::string& region, const AWS::EC2Credential& credential, const std::string& stackId);

// Blocking. "" when the credential's profile reaches the account the stack
// lived in; else why nothing may be touched (completing "…were not
// removed: ").
std::string accountProblem(const AWS::EC2Credential& credential, const Record& record);

// Blocking. Deletes the recorded parameters that still hold the recorded
// version; "" when done, else the failure's text.
std::string removeRecordedParameters(const AWS::EC2Credential& credential, const Record& record);

// How a wait ended.
struct Outcome {
    // Nothing is left to do: the parameters were removed, or are kept for a
    // stack whose deletion failed. Otherwise the removal waits for the next
    // start.
    bool settled = false;
    // "" when removed; else a sentence on what happened to them.
    std::string message;
};

class Watch : public std::enable_shared_from_this<Watch> {
public:
    // Runs blocking work off the main thread (a global-queue job each).
    using Run = std::function<void(std::function<void()>)>;
    // Calls `fire` on the main thread `seconds` from now.
    using Timer = std::function<void(double seconds, std::function<void()> fire)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Seams {
        Timer timer;                 // required
        Run run;                     // the global queue when empty
        Clock now;                   // the steady clock when empty
        std::optional<std::chrono::milliseconds> limit;  // AWS::waitTimeLimit() when none
        double interval = 5.0;
    };

    // Starts waiting for the deletion of the recorded stack; `done` runs on
    // the main thread once, with the outcome. The credential is looked up
    // by the record's profile name when none is given.
    static void start(Record record, std::optional<AWS::EC2Credential> credential, Seams seams,
                      std::function<void(const Outcome&)> done);

private:
    Watch(Record record, AWS::EC2Credential credential, Seams seams, std::function<void(const Outcome&)> done);
    void look();
    void answer(const Look& look);
    void finish(const Outcome& outcome);

    Record record_;
    AWS::EC2Credential credential_;
    Seams seams_;
    std::function<void(const Outcome&)> done_;
    std::chrono::steady_clock::time_point deadline_;
    bool accountChecked_ = false;
};

// The sentence that tells the user about parameters not removed (none when
// `outcome` says they were).
std::optional<std::string> outcomeSentence(const Record& record, const Outcome& outcome);

} // namespace Tarvelo::StackDeletion
