// Google Cloud through its command-line tool "gcloud": the user's projects,
// the App Engine regions of a project that offer the flexible environment,
// and the creation of a project's App Engine application.
//
// Logging in and installing the tool are the user's business. Project ids
// and region names are checked before they reach the tool, an image name or
// an address (isValidProjectId, isValidRegion).
//
// Thread safety: projects(), regions() and appCreate() start one child
// process each and block the calling thread until it ends, so callers keep
// them off the main thread; startAppCreate() runs on the main thread. No
// shared state besides the settings.
#pragma once

#include "deploy/DeployerOfProjects.h"
#include "platform/Settings.h"

#include "TarveloLib/JSONValue.h"

#include <string>
#include <vector>

namespace Tarvelo {

// One entry of the project listing, exactly as the tool printed it.
class GoogleCloudProject {
public:
    explicit GoogleCloudProject(TarveloLib::JSONObject map) : jsonMap(std::move(map)) {}
    // "projectId" of the entry when it is a text, otherwise "".
    std::string projectId() const;

    TarveloLib::JSONObject jsonMap;
};

namespace GoogleCloud {

// The App Engine deployer's error; msg() is the message.
class DeploymentError : public Tarvelo::DeploymentError {
public:
    explicit DeploymentError(const std::string& msg) : Tarvelo::DeploymentError(msg) {}
    std::string msg() const { return what(); }
};

// "gcloud.console.address": scheme and host of the console.
const Settings::Key& consoleAddress();
// "gcloud.container.registry.host": the registry serving the projects' images.
const Settings::Key& containerRegistryHost();
// "gcloud.appengine.preview.domain": where App Engine serves a preview.
const Settings::Key& appEnginePreviewDomain();

// "gcloud.call.timeLimit" (seconds): the longest a listing or the app
// creation may take; at that limit gcloud is ended with its session and the
// failure names the call and the setting.
const Settings::Key& callTimeLimit();
// "gcloud.upload.timeLimit" (seconds): the same for an image's push and an
// App Engine deployment.
const Settings::Key& uploadTimeLimit();

// The kind under which the panes list projects and regions on the global
// queue (GlobalQueue::asyncLimited), and how many may run at once.
inline constexpr const char* listingKind = "gcloud listing";
inline constexpr int listingsAtOnce = 2;

// The App Engine region a pane offers when gcloud lists none.
inline constexpr const char* defaultRegion = "us-central1";

// 6 to 30 characters: a lower-case letter first, then lower-case letters,
// digits and "-", not "-" last.
bool isValidProjectId(const std::string& text);
// 1 to 63 lower-case letters, digits and "-".
bool isValidRegion(const std::string& text);

// The listings read from the tool's JSON output. Throw the reader's error
// for text that is no JSON; a value that is not a list gives no entries.
// Projects: every element that is an object, in order. Regions: the text
// "region" of every object whose "flexible" is the Boolean true, in order.
std::vector<GoogleCloudProject> parseProjects(const std::string& text);
std::vector<std::string> parseRegions(const std::string& text);

// "gcloud projects list --format=json". Never throws: any failure gives an
// empty list, prints one line on standard output and, when `failure` is
// given, puts the cause there ("" on success).
std::vector<GoogleCloudProject> projects(std::string* failure = nullptr);
// "gcloud app regions list --format=json --project=<id>", the same way; an
// invalid id runs nothing.
std::vector<std::string> regions(const std::string& projectId, std::string* failure = nullptr);

// The readable cause of a failed gcloud run: the tool's error text, or what
// stopped it ("gcloud is not installed.", an exit status).
std::string failureText(std::exception_ptr error);

// The console's dashboard of the project (or of no project for ""), or ""
// when that is no https address or the id is invalid.
std::string dashboardAddress(const std::string& projectId);

// The task name of an app creation: "gcloud app create " + id.
std::string appCreateTaskName(const std::string& projectId);
// Starts the creation of the project's App Engine application in the region
// as a background task with the default prefix. Answers false, starting
// nothing, when a task of that name runs or a value is invalid (then
// `refused`, when given, names why). Main thread.
bool startAppCreate(const std::string& projectId, const std::string& region, std::string* refused = nullptr);
// The work of that task (already begun): the two opening lines, the tool's
// run and the closing line and result.
void appCreate(const std::string& projectId, const std::string& region, const std::string& taskName,
               const std::string& taskPrefix);

} // namespace GoogleCloud

} // namespace Tarvelo
