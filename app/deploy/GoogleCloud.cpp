/*
 * Talks to Google Cloud by running the gcloud tool as a child process. The listings go through
 * runTool, which collects standard output under the call time limit, and hand that text to the
 * JSON parsers; neverFailing wraps each listing so that any thrown error becomes an empty list
 * plus a sentence from failureText. App creation is split in two: startAppCreate checks the
 * values, begins a background task named by appCreateTaskName and queues appCreate on the global
 * queue, which streams the tool's output as task progress and ends the task.
 */
#include "deploy/GoogleCloud.h"
#include "platform/ErrorSentence.h"

#include "platform/GlobalQueue.h"
#include "tasks/BackgroundTask.h"
#include "tasks/CallLimit.h"
#include "tasks/ShellCommand.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/DisplayText.h"
#include "TarveloLib/TextUtilities.h"

#include <cstdio>

namespace Tarvelo {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TarveloLib::trimmed;

std::string GoogleCloudProject::projectId() const {
    return TarveloLib::typedValue(jsonMap, "projectId", "");
}

namespace GoogleCloud {

namespace {

// A single ellipsis character, written after "Please wait" in appCreate.
const std::string ellipsis = "\u2026";

// The call as a sentence names it: "gcloud" and its first words, up to the
// first option.
std::string callName(const std::vector<std::string>& arguments) {
    std::string call = "gcloud";
    for (const std::string& argument : arguments) {
        // A word counts as an option when it starts with "-", and everything from the first option
        // on is left out, so {"app", "regions", "list", "--format=json", "--project=x"} names
        // "gcloud app regions list".
        if (argument.rfind("-", 0) == 0)
            break;
        call += " " + argument;
    }
    return call;
}

// Runs gcloud with the arguments under the call limit and answers its
// standard output.
std::string runTool(const std::vector<std::string>& arguments) {
    std::string output;
    // Only standard output reaches the handler, which appends each piece as it arrives. A run that
    // fails reaches the caller as an exception, which for the listings is caught by neverFailing.
    CallLimit::run(callTimeLimit(), callName(arguments), CallLimit::networkAdvice, "gcloud", arguments, {}, false,
                   std::nullopt, [&output](const std::string& piece) { output += piece; });
    return output;
}

// Clearing `failure` first is what leaves "" after a success. Every exception is caught, including
// non-standard ones. Its sentence is printed and flushed on standard output and copied into
// `failure` when given. The result is then an empty vector, so without `failure` an empty listing
// and a failed one look alike.
template <typename Result, typename Work> std::vector<Result> neverFailing(std::string* failure, Work work) {
    if (failure)
        failure->clear();
    try {
        return work();
    } catch (...) {
        const std::string cause = failureText(std::current_exception());
        std::printf("%s\n", cause.c_str());
        std::fflush(stdout);
        if (failure)
            *failure = cause;
        return {};
    }
}

} // namespace

const Settings::Key& consoleAddress() {
    static const Settings::Key key{"gcloud.console.address", "https://console.cloud.google.com"};
    return key;
}

const Settings::Key& containerRegistryHost() {
    static const Settings::Key key{"gcloud.container.registry.host", "gcr.io"};
    return key;
}

const Settings::Key& callTimeLimit() {
    static const Settings::Key key{"gcloud.call.timeLimit", "600", {1, 86400}};
    return key;
}

const Settings::Key& uploadTimeLimit() {
    static const Settings::Key key{"gcloud.upload.timeLimit", "21600", {1, 604800}};
    return key;
}

const Settings::Key& appEnginePreviewDomain() {
    static const Settings::Key key{"gcloud.appengine.preview.domain", "appspot.com"};
    return key;
}

// The size test comes first, so front() and back() are never read on an empty text. "my-app-1"
// passes; "abcde" is too short, "1abcdef" starts with a digit and "abcdef-" ends with "-".
bool isValidProjectId(const std::string& text) {
    static constexpr TarveloLib::CharacterSet lowercase("a-z");
    static constexpr TarveloLib::CharacterSet characters("a-z0-9-");
    return text.size() >= 6 && text.size() <= 30 && lowercase.contains(text.front()) && text.back() != '-' &&
           characters.containsAll(text);
}

// Unlike a project id, a region may start with a digit and may start or end with "-".
bool isValidRegion(const std::string& text) {
    static constexpr TarveloLib::CharacterSet characters("a-z0-9-");
    // A region's name is one label of a host name: at most 63 characters.
    return !text.empty() && text.size() <= 63 && characters.containsAll(text);
}

std::vector<GoogleCloudProject> parseProjects(const std::string& text) {
    std::vector<GoogleCloudProject> projects;
    // Text that is not JSON throws here, and in projects() and regions() neverFailing turns that
    // into an empty list.
    const JSONValue value = TarveloLib::parseJSON(text);
    if (const JSONArray* list = value.asArray())
        for (const JSONValue& element : *list)
            if (const JSONObject* entry = element.asObject())
                projects.emplace_back(*entry);
    return projects;
}

std::vector<std::string> parseRegions(const std::string& text) {
    std::vector<std::string> regions;
    const JSONValue value = TarveloLib::parseJSON(text);
    if (const JSONArray* list = value.asArray()) {
        for (const JSONValue& element : *list) {
            const JSONObject* entry = element.asObject();
            if (entry == nullptr)
                continue;
            const JSONValue* flexible = entry->find("flexible");
            const JSONValue* region = entry->find("region");
            // Each test guards the next dereference. An entry whose "flexible" is the text "true"
            // rather than a Boolean is left out, and so is one without a "region" text.
            if (flexible && flexible->asBool() && *flexible->asBool() && region && region->asString())
                regions.push_back(*region->asString());
        }
    }
    return regions;
}

std::vector<GoogleCloudProject> projects(std::string* failure) {
    return neverFailing<GoogleCloudProject>(failure, [] {
        return parseProjects(runTool({"projects", "list", "--format=json"}));
    });
}

std::vector<std::string> regions(const std::string& projectId, std::string* failure) {
    return neverFailing<std::string>(failure, [&] {
        // The check runs inside the work, so an invalid id fails like any other failure: an empty
        // list, a printed sentence and `failure` filled, with gcloud never started.
        if (!isValidProjectId(projectId))
            throw DeploymentError("\"" + TarveloLib::elidedForDisplay(projectId) +
                                  "\" is not a Google Cloud project id.");
        return parseRegions(runTool({"app", "regions", "list", "--format=json", "--project=" + projectId}));
    });
}

// Rethrowing is how the stored exception's type is examined. The library's own errors are caught
// first, so they can get the two special sentences.
std::string failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TarveloLib::TarveloError& failure) {
        // 127 is the exit status shells give for a command they cannot find.
        if (failure.kind() == TarveloLib::TarveloError::Kind::systemError && failure.code() == 127)
            return "gcloud is not installed (no gcloud command).";
        const std::string message = trimmed(failure.message());
        // A system error whose message is only blanks names its status instead; code 1 gives
        // "gcloud ended with status 1.".
        if (failure.kind() == TarveloLib::TarveloError::Kind::systemError && message.empty())
            return "gcloud ended with status " + std::to_string(failure.code()) + ".";
        return errorSentence(failure);
    } catch (const std::exception& failure) {
        return errorSentence(failure);
    } catch (...) {
        return "unknown error";
    }
}

std::string dashboardAddress(const std::string& projectId) {
    // An empty id is accepted and gives the dashboard with no project query. A non-empty invalid
    // id gives "" before the setting is read.
    if (!projectId.empty() && !isValidProjectId(projectId))
        return {};
    const std::string base = consoleAddress().value();
    if (!TarveloLib::isPlainHttpsAddress(base, false))
        return {};
    return base + "/home/dashboard" + (projectId.empty() ? "" : "?project=" + projectId);
}

std::string appCreateTaskName(const std::string& projectId) {
    return "gcloud app create " + projectId;
}

bool startAppCreate(const std::string& projectId, const std::string& region, std::string* refused) {
    auto refuse = [refused](const std::string& why) {
        if (refused)
            *refused = why;
        return false;
    };
    if (!isValidProjectId(projectId))
        return refuse("\"" + TarveloLib::elidedForDisplay(projectId) + "\" is not a Google Cloud project id.");
    if (!isValidRegion(region))
        return refuse("\"" + TarveloLib::elidedForDisplay(region) + "\" is not an App Engine region.");
    const std::string name = appCreateTaskName(projectId);
    // The running-task test comes before begin, so a second creation for the same project is
    // refused without calling begin. Other project ids give other task names and are not blocked
    // here.
    if (BackgroundTask::runningTasks().contains(name) || !BackgroundTask::begin(nullptr, name))
        return refuse("The App Engine application of " + projectId + " is being created.");
    // The strings are captured by value because they must outlive this call, which returns true as
    // soon as the work is queued.
    GlobalQueue::async([projectId, region, name] {
        appCreate(projectId, region, name, BackgroundTask::defaultPrefix);
    });
    return true;
}

void appCreate(const std::string& projectId, const std::string& region, const std::string& taskName,
               const std::string& taskPrefix) {
    auto say = [&](const std::string& text) { BackgroundTask::reportProgress(text, false, taskName, taskPrefix); };
    say("Running `gcloud app create -q --region=" + region + " --project=" + projectId + "`");
    say("Please wait" + ellipsis);
    try {
        const std::vector<std::string> arguments{"app", "create", "-q", "--region=" + region,
                                                 "--project=" + projectId};
        CallLimit::run(callTimeLimit(), callName(arguments), CallLimit::networkAdvice, "gcloud", arguments, {}, false,
                       std::nullopt, [&](const std::string& piece) {
                           BackgroundTask::reportProgress(piece, true, taskName, taskPrefix);
                       });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const std::string text = TaskResult::failure(error).errorDetails();
        // When the tool refuses because the project already has an application, that counts as
        // success, so repeating the creation ends well.
        if (text.find("already contains an App Engine application") != std::string::npos) {
            say("Success: App already exists.");
            BackgroundTask::reportFinished(TaskResult::success(), taskName, taskPrefix);
        } else {
            say("Error: " + TaskResult::failure(error).errorDescription());
            BackgroundTask::reportFinished(TaskResult::failure(error), taskName, taskPrefix);
        }
        // Returning here keeps the closing "Success" line and a second reportFinished from
        // following the end already reported.
        return;
    }
    say("Success");
    BackgroundTask::reportFinished(TaskResult::success(), taskName, taskPrefix);
}

} // namespace GoogleCloud

} // namespace Tarvelo
