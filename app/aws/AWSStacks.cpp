// S3 and CloudFormation stack operations.
#include "aws/AWSInternal.h"

#include "platform/PrivateFiles.h"
#include "tasks/BackgroundTask.h"

#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/TarveloError.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <optional>

namespace Tarvelo {

using namespace AWSInternal;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TarveloLib::TarveloError;

namespace {

// Closes the task with a failure result built from the error, which is the last thing the helpers
// here report for a task.
void endTaskFailed(const std::exception_ptr& error, const std::string& taskName, const std::string& taskPrefix) {
    BackgroundTask::reportFinished(TaskResult::failure(error), taskName, taskPrefix);
}

// Each piece of standard output goes into the task as it comes.
std::function<void(const std::string&)> streamInto(const std::string& taskName, const std::string& taskPrefix) {
    // Captures copies of the name and prefix, because the returned function is called while the
    // tool runs, after the caller's references may be gone.
    return [taskName, taskPrefix](const std::string& piece) {
        BackgroundTask::reportProgress(piece, true, taskName, taskPrefix);
    };
}

// An upload: streamed into the task; on failure printed, task ended.
AWS::Outcome<bool> upload(std::vector<std::string> arguments, const std::string& mayHaveHappened,
                          const std::string& taskName, const std::string& taskPrefix) {
    // capture runs the lambda and hands back an Outcome; a throw from uploadWithTool lands in
    // outcome.error, and the value true only marks success.
    auto outcome = capture<bool>([&] {
        AWS::uploadWithTool(arguments, streamInto(taskName, taskPrefix), mayHaveHappened);
        return true;
    });
    // On failure the error is printed, written into the task as a "Failure: " line and the task is
    // ended. An outcome that comes back with an error therefore belongs to a task that is already
    // closed.
    if (outcome.error) {
        printError(outcome.error);
        BackgroundTask::reportProgress("Failure: " + errorText(outcome.error), false, taskName, taskPrefix);
        endTaskFailed(outcome.error, taskName, taskPrefix);
    }
    return outcome;
}

// A 0600 file in a private 0700 folder (swept at start when a killed run
// left it), removed with its folder when the value goes.
class ParameterFile {
public:
    // The folder is made before the file is written, so the file always lands in the private
    // folder.
    explicit ParameterFile(const std::string& text)
        : folder_(PrivateFiles::makeFolder(PrivateFiles::parametersPurpose)) {
        folder_.writeFile(name, text);
    }

    // The folder the tool runs in, and the argument that names the file
    // relative to it: the tool expands "~" and "$NAME" in a "file://"
    // path, and a folder's path may hold them (a TMPDIR or home with "$").
    const std::string& folder() const { return folder_.path(); }
    static std::string argument() { return std::string("file://") + name; }

private:
    // One fixed name is enough because each ParameterFile makes its own folder.
    static constexpr const char* name = "parameters.json";
    TarveloLib::PrivateFolder folder_;
};

// Rethrows to look at the error's type. Only a systemError whose message holds CloudFormation's
// "No updates are to be performed." counts; any other type or text gives false. It is called only
// after outcome.error has been checked to be non-null.
bool isNoUpdatesError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TarveloError& failure) {
        return failure.kind() == TarveloError::Kind::systemError &&
               failure.message().find("No updates are to be performed.") != std::string::npos;
    } catch (...) {
        return false;
    }
}

} // namespace

// Reads the plain-text listing of "s3 ls" and keeps the last space-separated word of each line as
// the bucket name. For example, the line "d t my-bucket  " gives "my-bucket".
AWS::Outcome<std::vector<std::string>> AWS::listBuckets(const std::string& region, const EC2Credential& credential,
                                                        const std::string& taskName, const std::string& taskPrefix) {
    auto outcome = capture<std::vector<std::string>>([&] {
        std::string output = readWithTool(callArguments({"s3", "ls"}, credential, region));
        std::vector<std::string> names;
        size_t start = 0;
        // The <= makes one more pass after the last newline, so a final line with no newline is
        // still read. When output ends in a newline, that pass sees an empty line and adds
        // nothing; start then becomes size()+1 and the loop ends. Empty output gives one empty
        // pass and no names.
        while (start <= output.size()) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos)
                end = output.size();
            std::string_view line(output.data() + start, end - start);
            // Trailing spaces are skipped, and a blank or all-space line has no non-space
            // character, so it adds no name.
            size_t last = line.find_last_not_of(' ');
            if (last != std::string_view::npos) {
                size_t first = line.find_last_of(' ', last);
                // With no space before the word, the name starts at the line's beginning.
                // Otherwise it starts just after that space. In "d t my-bucket  ", last is the
                // final 't' and first is the index after the space before 'm'.
                first = first == std::string_view::npos ? 0 : first + 1;
                names.emplace_back(line.substr(first, last - first + 1));
            }
            start = end + 1;
        }
        return names;
    });
    // Handled the same way as a failed upload: printed, written as a "Failure: " line, and the
    // task ended.
    if (outcome.error) {
        printError(outcome.error);
        BackgroundTask::reportProgress("Failure: " + errorText(outcome.error), false, taskName, taskPrefix);
        endTaskFailed(outcome.error, taskName, taskPrefix);
    }
    return outcome;
}

// With reportFailure false, a failure leaves the task open and nothing is written to it, so the
// caller chooses what comes next. With true, the task is ended with the failure.
AWS::Outcome<bool> AWS::makeBucket(const std::string& region, const EC2Credential& credential,
                                   const std::string& bucketName, const std::string& taskName,
                                   const std::string& taskPrefix, bool reportFailure) {
    auto outcome = capture<bool>([&] {
        // Output streams into the task. The last sentence tells what may have taken effect if the
        // call fails partway.
        changeWithTool(callArguments({"s3", "mb", "s3://" + bucketName}, credential, region),
                       streamInto(taskName, taskPrefix),
                       "the bucket \"" + visibleText(bucketName) + "\" may now exist in " + region + ".");
        return true;
    });
    if (outcome.error && reportFailure)
        endTaskFailed(outcome.error, taskName, taskPrefix);
    return outcome;
}

// Returns the tool's raw answer text without parsing it. On success the optional always holds a
// value; after a failure the value is Outcome's default, an empty optional.
AWS::Outcome<std::optional<std::string>> AWS::getTemplate(const std::string& region, const EC2Credential& credential,
                                                          const std::string& stackName) {
    return capture<std::optional<std::string>>([&]() -> std::optional<std::string> {
        return readWithTool(
            callArguments({"cloudformation", "get-template", "--stack-name", stackName}, credential, region));
    });
}

AWS::Outcome<bool> AWS::copyToS3(const std::string& region, const EC2Credential& credential,
                                 const std::string& localPath, const std::string& destination,
                                 const std::string& taskName, const std::string& taskPrefix) {
    return upload(callArguments({"s3", "cp", localPath, "s3://" + destination}, credential, region),
                  "part of \"" + visibleText(localPath) + "\" may have been copied to \"s3://" +
                      visibleText(destination) + "\".",
                  taskName, taskPrefix);
}

AWS::Outcome<bool> AWS::syncToS3(const std::string& region, const EC2Credential& credential,
                                 const std::string& localFolder, const std::string& destination,
                                 const std::string& taskName, const std::string& taskPrefix) {
    // --exclude "*.DS_Store" keeps the macOS Finder's folder files out of the bucket.
    return upload(callArguments({"s3", "sync", localFolder, "s3://" + destination, "--exclude", "*.DS_Store"},
                                credential, region),
                  "some files of \"" + visibleText(localFolder) + "\" may have been copied to \"s3://" +
                      visibleText(destination) + "\".",
                  taskName, taskPrefix);
}

// Shared by createStack and updateStack, with commandWord naming the CloudFormation command.
// CAPABILITY_IAM is always passed, so templates that create IAM resources are accepted. Tags go on
// the command line as a JSON array of Key/Value objects, while parameters go through a private
// file.
AWS::Outcome<AWS::StackChange> AWS::createOrUpdateStack(const std::string& region, const EC2Credential& credential,
                                                        const std::string& stackName, const std::string& templateURL,
                                                        const StackParameters& parameters, const std::string& taskName,
                                                        const std::string& taskPrefix, const std::string& commandWord,
                                                        const StackTags& tags) {
    std::vector<std::string> words{"cloudformation", commandWord, "--capabilities", "CAPABILITY_IAM",
                                   "--stack-name",   stackName,   "--template-url", templateURL};
    // No --tags argument is added when there are no tags.
    if (!tags.empty()) {
        JSONArray list;
        for (const auto& [key, value] : tags)
            list.push_back(JSONObject{{"Key", key}, {"Value", value}});
        words.push_back("--tags");
        words.push_back(TarveloLib::jsonText(list));
    }
    // The parameter file is made inside the lambda, so its folder is removed when the lambda
    // returns or throws. That happens only after changeWithTool has finished with it.
    auto outcome = capture<StackChange>([&] {
        // Parameter values can be secrets (database passwords): they travel
        // in a private file, never on the command line.
        std::optional<ParameterFile> parameterFile;
        // Without parameters no folder is made, and the tool gets no working folder (nullopt).
        if (!parameters.empty()) {
            JSONArray list;
            for (const auto& [key, value] : parameters)
                list.push_back(JSONObject{{"ParameterKey", key}, {"ParameterValue", value}});
            parameterFile.emplace(TarveloLib::jsonText(list));
            words.push_back("--parameters");
            words.push_back(ParameterFile::argument());
        }
        // The sentence depends on commandWord: "create-stack" and "update-stack" get their own
        // wording, and any other word gets the general one.
        const std::string happened = commandWord == "create-stack" ? "may have been created"
                                   : commandWord == "update-stack" ? "may have begun an update"
                                                                   : "may have been changed";
        const std::string mayHaveHappened = "the stack \"" + visibleText(stackName) + "\" " + happened + " in " +
                                            region + ". Look at it in the CloudFormation console before deploying again.";
        // A call the tool reports as successful still fails here when the answer lacks a non-empty
        // string StackId.
        JSONValue answer = parseAnswer(
            changeWithTool(callArguments(std::move(words), credential, region), mayHaveHappened,
                           parameterFile ? std::optional<std::string>(parameterFile->folder()) : std::nullopt));
        const JSONValue* id = answer.find("StackId");
        if (id == nullptr || !id->isString() || id->asString()->empty())
            throw TarveloError::apiError("The answer of " + commandWord + " for the stack \"" + stackName +
                                         "\" holds no stack id.");
        StackChange change;
        change.stackId = *id->asString();
        return change;
    });
    // CloudFormation's refusal of an update that changes nothing is not treated as a failure. The
    // outcome becomes a success with unchanged set and an empty stackId, and the task is left
    // open. This check comes before the failure branch so no failure line is written.
    if (outcome.error && isNoUpdatesError(outcome.error)) {
        outcome.error = nullptr;
        outcome.value.unchanged = true;
        return outcome;
    }
    if (outcome.error) {
        // Unlike upload, the error text goes into the task without the "Failure: " prefix and is
        // not printed before the task is ended.
        BackgroundTask::reportProgress(errorText(outcome.error), false, taskName, taskPrefix);
        endTaskFailed(outcome.error, taskName, taskPrefix);
    }
    return outcome;
}

// Like updateStack, this only fixes commandWord; all reporting and the no-updates case are in
// createOrUpdateStack.
AWS::Outcome<AWS::StackChange> AWS::createStack(const std::string& region, const EC2Credential& credential,
                                                const std::string& stackName, const std::string& templateURL,
                                                const StackParameters& parameters, const std::string& taskName,
                                                const std::string& taskPrefix, const StackTags& tags) {
    return createOrUpdateStack(region, credential, stackName, templateURL, parameters, taskName, taskPrefix,
                               "create-stack", tags);
}

AWS::Outcome<AWS::StackChange> AWS::updateStack(const std::string& region, const EC2Credential& credential,
                                                const std::string& stackName, const std::string& templateURL,
                                                const StackParameters& parameters, const std::string& taskName,
                                                const std::string& taskPrefix, const StackTags& tags) {
    return createOrUpdateStack(region, credential, stackName, templateURL, parameters, taskName, taskPrefix,
                               "update-stack", tags);
}

// Gives the first object of the answer's Stacks array. An absent, empty or non-array Stacks, or a
// first entry that is not an object, gives nullopt rather than an error.
AWS::Outcome<std::optional<JSONObject>> AWS::describeStack(const std::string& region, const EC2Credential& credential,
                                                           const std::string& stackName) {
    return capture<std::optional<JSONObject>>([&]() -> std::optional<JSONObject> {
        JSONValue answer = parseAnswer(
            readWithTool(callArguments({"cloudformation", "describe-stacks", "--stack-name", stackName}, credential,
                                       region)));
        const JSONValue* stacks = answer.find("Stacks");
        if (stacks == nullptr || !stacks->isArray() || stacks->asArray()->empty())
            return std::nullopt;
        const JSONObject* first = stacks->asArray()->front().asObject();
        if (first == nullptr)
            return std::nullopt;
        return *first;
    });
}

// The tool's output is thrown away by the empty callback, and no task is reported to; the caller
// gets only the outcome.
AWS::Outcome<bool> AWS::deleteStack(const std::string& region, const EC2Credential& credential,
                                    const std::string& stackName) {
    return capture<bool>([&] {
        changeWithTool(callArguments({"cloudformation", "delete-stack", "--stack-name", stackName}, credential, region),
                       [](const std::string&) {},
                       "the deletion of the stack \"" + visibleText(stackName) + "\" in " + region +
                           " may have begun. Look at it in the CloudFormation console.");
        return true;
    });
}

// Fails with an apiError when the answer's Account is missing, not a string, or empty, so a
// successful outcome always holds a non-empty account.
AWS::Outcome<std::string> AWS::callerAccount(const std::string& region, const EC2Credential& credential) {
    return capture<std::string>([&] {
        const JSONValue answer = parseAnswer(readWithTool(callArguments({"sts", "get-caller-identity"}, credential, region)));
        const JSONValue* account = answer.find("Account");
        if (account == nullptr || !account->isString() || account->asString()->empty())
            throw TarveloError::apiError("The answer of get-caller-identity holds no account.");
        return std::string(*account->asString());
    });
}

// The whole request, value included, goes through a private file read with --cli-input-json, so
// the value never appears in the tool's arguments. Overwrite true replaces an existing parameter.
// The result is the Version from the answer, and an answer without an integer Version fails with
// an apiError.
AWS::Outcome<int64_t> AWS::putSecureParameter(const std::string& region, const EC2Credential& credential,
                                              const std::string& name, const std::string& value) {
    return capture<int64_t>([&] {
        // const and scoped to the lambda, so the file and its folder remain until changeWithTool
        // has returned.
        const ParameterFile input(TarveloLib::jsonText(
            JSONObject{{"Name", name}, {"Value", value}, {"Type", "SecureString"}, {"Overwrite", true}}));
        const JSONValue answer = parseAnswer(changeWithTool(
            callArguments({"ssm", "put-parameter", "--cli-input-json", ParameterFile::argument()}, credential, region),
            "the parameter \"" + visibleText(name) + "\" may now hold the new value in " + region + ".",
            input.folder()));
        const JSONValue* version = answer.find("Version");
        if (version == nullptr || !version->isInteger())
            throw TarveloError::apiError("The answer of put-parameter for \"" + name + "\" holds no version.");
        return *version->asInteger();
    });
}

// Reads one parameter, decrypted, as its value and version. An absent or empty Parameters list, or
// a first entry without a string Value and an integer Version, gives nullopt rather than an error.
AWS::Outcome<std::optional<std::pair<std::string, int64_t>>> AWS::secureParameter(const std::string& region,
                                                                                 const EC2Credential& credential,
                                                                                 const std::string& name) {
    return capture<std::optional<std::pair<std::string, int64_t>>>(
        [&]() -> std::optional<std::pair<std::string, int64_t>> {
            const JSONValue answer = parseAnswer(readWithTool(callArguments(
                {"ssm", "get-parameters", "--names", name, "--with-decryption"}, credential, region)));
            const JSONValue* list = answer.find("Parameters");
            if (list == nullptr || !list->isArray() || list->asArray()->empty())
                return std::nullopt;
            const JSONValue& first = list->asArray()->front();
            const JSONValue* value = first.find("Value");
            const JSONValue* version = first.find("Version");
            if (value == nullptr || !value->isString() || version == nullptr || !version->isInteger())
                return std::nullopt;
            return std::make_pair(*value->asString(), *version->asInteger());
        });
}

// Lists every parameter name below path, descending through sub-paths because of --recursive.
// Entries without a string Name are skipped, and an answer without a Parameters array gives an
// empty list.
AWS::Outcome<std::vector<std::string>> AWS::parameterNamesUnder(const std::string& region,
                                                                const EC2Credential& credential,
                                                                const std::string& path) {
    return capture<std::vector<std::string>>([&] {
        JSONValue answer = parseAnswer(readWithTool(
            callArguments({"ssm", "get-parameters-by-path", "--path", path, "--recursive"}, credential, region)));
        std::vector<std::string> names;
        if (const JSONValue* list = answer.find("Parameters"); list && list->isArray())
            for (const JSONValue& parameter : *list->asArray())
                if (const JSONValue* name = parameter.find("Name"); name && name->isString())
                    names.push_back(*name->asString());
        return names;
    });
}

// Same request as parameterNamesUnder, but keeps a name only when it comes with an integer
// Version; other entries are skipped.
AWS::Outcome<std::vector<std::pair<std::string, int64_t>>> AWS::parameterVersionsUnder(
    const std::string& region, const EC2Credential& credential, const std::string& path) {
    return capture<std::vector<std::pair<std::string, int64_t>>>([&] {
        JSONValue answer = parseAnswer(readWithTool(
            callArguments({"ssm", "get-parameters-by-path", "--path", path, "--recursive"}, credential, region)));
        std::vector<std::pair<std::string, int64_t>> found;
        if (const JSONValue* list = answer.find("Parameters"); list && list->isArray())
            for (const JSONValue& parameter : *list->asArray()) {
                const JSONValue* name = parameter.find("Name");
                const JSONValue* version = parameter.find("Version");
                if (name && name->isString() && version && version->isInteger())
                    found.emplace_back(*name->asString(), *version->asInteger());
            }
        return found;
    });
}

// Deletes the names in batches of 10, one tool call per batch. For example, 23 names give calls
// for indexes 0–9, 10–19 and 20–22. An empty list makes no call and succeeds. A batch that throws
// ends the loop: later batches are not sent, and earlier batches stay deleted.
AWS::Outcome<bool> AWS::deleteParameters(const std::string& region, const EC2Credential& credential,
                                         const std::vector<std::string>& names) {
    return capture<bool>([&] {
        for (size_t start = 0; start < names.size(); start += 10) {
            // The casts turn size_t offsets into iterator differences. std::min cuts the last
            // batch short at names.size().
            const std::vector<std::string> batch(names.begin() + static_cast<std::ptrdiff_t>(start),
                                                 names.begin() + static_cast<std::ptrdiff_t>(
                                                                     std::min(names.size(), start + 10)));
            std::vector<std::string> words{"ssm", "delete-parameters", "--names"};
            words.insert(words.end(), batch.begin(), batch.end());
            changeWithTool(callArguments(std::move(words), credential, region),
                           "the parameters " + quotedNames(batch) + " may have been deleted in " + region + ".");
        }
        return true;
    });
}

} // namespace Tarvelo
