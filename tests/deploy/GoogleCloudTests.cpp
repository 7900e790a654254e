// Google Cloud: the listings read from gcloud's JSON, the queries and app
// creation against the recording gcloud stand-in, the App Engine deployer
// against the gcloud, docker and swift stand-ins, and the descriptions of
// App Engine and Ubuntu deployments.
#include "deploy/AppEngineDeployer.h"
#include "deploy/GoogleCloud.h"
#include "deploy/UbuntuDeployer.h"
#include "platform/ToolchainLocator.h"
#include "store/CoreDataStack.h"
#include "store/DeploymentType.h"
#include "store/Entities.h"
#include "tasks/ShellCommand.h"

#include "DeployTestSupport.h"

#include "TarveloLib/JSONReader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

using namespace Tarvelo;
using namespace DeployTesting;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

const std::string ellipsis = "\u2026";

// Fixture for the tests that drive gcloud: each test gets a temporary home whose scripted tools
// answer from files and record every call, plus a main queue that runs only when the test drains
// it.
class GoogleCloudTest : public ::testing::Test {
protected:
    // The answer of the gcloud calls starting with the words ("projects_list").
    void gcloudAnswer(const std::string& words, const std::string& out, const std::string& err = "",
                      int status = 0) const {
        // Answers are keyed by the leading words of the call joined with underscores; for example,
        // "app_regions_list" serves `app regions list --format=json --project=beta-two`, and its
        // three files give the output, error text and exit status.
        const std::string dir = home.path() + "/.standin/gcloud/" + words;
        TestSupport::writeFile(dir + "/stdout", out);
        TestSupport::writeFile(dir + "/stderr", err);
        // The status is written as decimal text; the default 0 makes the call succeed.
        TestSupport::writeFile(dir + "/status", std::to_string(status));
    }
    // Keeps only the argument list of each recorded call, in the order the home lists them, so
    // tests can compare whole call sequences with ==.
    std::vector<std::vector<std::string>> gcloudCalls() const {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : home.standinCalls("gcloud"))
            calls.push_back(call.arguments);
        return calls;
    }

    // Members are destroyed in reverse order of declaration, so the home is torn down before the
    // main queue.
    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
};

// ---- listings -------------------------------------------------------------

TEST(GoogleCloudParsingTest, ProjectsAndFlexibleRegionsFromTheToolsJson) {
    // projectIds has one entry per object element of the list, empty when it has no projectId;
    // regions holds only the regions marked flexible.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> projectIds;
        std::vector<std::string> regions;
    };
    // Traces: in the first case the number 5 is not an object and yields nothing, while
    // {"name":"no id"} yields an empty id, giving {"alpha-one", ""}. A region counts only when
    // "flexible" is the boolean true and "region" is a string. The string "true" and a numeric
    // region both drop out, and a top-level object yields no entries.
    const std::vector<Case> cases = {
        {"three elements, two objects", R"([{"projectId":"alpha-one"},{"name":"no id"},5])", {"alpha-one", ""}, {}},
        {"flexible true, false, missing",
         R"([{"region":"us-east1","flexible":true},{"region":"europe-west","flexible":false},{"region":"asia"}])",
         {"", "", ""},
         {"us-east1"}},
        {"region not a text", R"([{"region":5,"flexible":true},{"region":"b","flexible":"true"}])", {"", ""}, {}},
        {"an object, not a list", R"({"projectId":"alpha-one"})", {}, {}},
        {"empty list", "[]", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ids;
        for (const GoogleCloudProject& project : GoogleCloud::parseProjects(c.text))
            ids.push_back(project.projectId());
        EXPECT_EQ(ids, c.projectIds);
        EXPECT_EQ(GoogleCloud::parseRegions(c.text), c.regions);
    }
    // Empty or non-JSON text throws, whereas valid JSON that is not a list only gives empty
    // results.
    EXPECT_ANY_THROW(GoogleCloud::parseProjects(""));
    EXPECT_ANY_THROW(GoogleCloud::parseRegions("not json"));
}

TEST(GoogleCloudParsingTest, ProjectIdsAndRegionsThatMayReachTheTool) {
    struct Case {
        std::string text;
        bool projectId;
        bool region;
    };
    // The cases pin the limits. Project ids need 6 to 30 characters ("abcde" fails, the
    // 30-character id passes, the 31-character one fails), a leading letter, no uppercase and no
    // trailing hyphen. Regions accept up to 63 characters (63 passes, 64 fails) and may start with
    // a digit or end with a hyphen.
    const std::vector<Case> cases = {
        {"my-project-1", true, true},   {"abcdef", true, true},       {"abcde", false, true},
        {"1project", false, true},      {"my project", false, false}, {"project-", false, true},
        {"--project=x", false, false},  {"Project-1", false, false},  {"us-central1", true, true},
        {"a23456789012345678901234567890", true, true},               {"a234567890123456789012345678901", false, true},
        {"", false, false},             {"eu;rm", false, false},
        // Long and odd values are answered at once: no pattern matcher that
        // recurses per character (and overflows the stack) reads them.
        {std::string(100000, 'a'), false, false},                    {std::string(63, 'a'), false, true},
        {std::string(64, 'a'), false, false},                        {std::string("us-east1\0x", 10), false, false},
        {std::string("abcdef\0", 7), false, false},
    };
    // The strings with an embedded NUL are built with an explicit length, so the NUL is part of
    // the value; a check that stopped at the first NUL would accept "abcdef".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GoogleCloud::isValidProjectId(c.text), c.projectId);
        EXPECT_EQ(GoogleCloud::isValidRegion(c.text), c.region);
    }
}

// ---- queries --------------------------------------------------------------

TEST_F(GoogleCloudTest, QueriesRunTheToolOnceAndHandBackItsFailure) {
    // The regions answer also holds a non-flexible region "x", which the query must drop.
    gcloudAnswer("projects_list", R"([{"projectId":"alpha-one"},{"projectId":"beta-two"}])");
    gcloudAnswer("app_regions_list", R"([{"region":"us-east1","flexible":true},{"region":"x","flexible":false}])");
    // The failure text starts as "stale" to prove that a successful query clears it.
    std::string failure = "stale";
    const auto projects = GoogleCloud::projects(&failure);
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[1].projectId(), "beta-two");
    EXPECT_EQ(failure, "");
    // The expected list has exactly two calls, so each query ran the tool once. The project
    // reaches it only as a --project= argument.
    EXPECT_EQ(GoogleCloud::regions("beta-two", &failure), std::vector<std::string>{"us-east1"});
    const std::vector<std::vector<std::string>> expected{
        {"projects", "list", "--format=json"},
        {"app", "regions", "list", "--format=json", "--project=beta-two"},
    };
    EXPECT_EQ(gcloudCalls(), expected);

    // Failures: an empty list and the cause.
    const std::string notLoggedIn =
        "ERROR: (gcloud.projects.list) You do not currently have an active account selected.\n";
    // The failure is the tool's error text with its trailing newline removed.
    gcloudAnswer("projects_list", "", notLoggedIn, 1);
    EXPECT_TRUE(GoogleCloud::projects(&failure).empty());
    EXPECT_EQ(failure, "ERROR: (gcloud.projects.list) You do not currently have an active account selected.");
    // With an empty error text, the failure is a generic message built from the exit status.
    gcloudAnswer("app_regions_list", "", "", 2);
    EXPECT_TRUE(GoogleCloud::regions("beta-two", &failure).empty());
    EXPECT_EQ(failure, "gcloud ended with status 2.");
    // Exit status 0 with unparsable output still gives an empty list and a non-empty failure; its
    // wording is not pinned.
    gcloudAnswer("app_regions_list", "no json");
    EXPECT_TRUE(GoogleCloud::regions("beta-two", &failure).empty());
    EXPECT_FALSE(failure.empty());

    // An id that is not a project id never reaches the tool.
    const size_t before = gcloudCalls().size();
    // Ids that fail isValidProjectId are refused with a quoted message before any run. A value
    // starting with dashes could otherwise be read by gcloud as an option.
    EXPECT_TRUE(GoogleCloud::regions("my project", &failure).empty());
    EXPECT_EQ(failure, "\"my project\" is not a Google Cloud project id.");
    EXPECT_TRUE(GoogleCloud::regions("--project=evil", &failure).empty());
    // An unchanged call count shows that neither refused query started the tool.
    EXPECT_EQ(gcloudCalls().size(), before);
}

TEST(GoogleCloudSmokeTest, RealToolWithoutAccountGivesAnEmptyListAndItsError) {
    if (::access("/usr/bin/gcloud", X_OK) != 0)
        GTEST_SKIP() << "gcloud is not installed (/usr/bin/gcloud)";
    if (::geteuid() != 0)
        GTEST_SKIP() << "the real gcloud runs only inside a private network namespace, which needs root";
    // The real tool, first on PATH, in a private network namespace (nothing
    // leaves the machine) with the temporary HOME.
    TestSupport::TestHome home;
    // exec replaces the shell, so the exit status and error text seen by the query are the real
    // tool's own.
    home.installScript("gcloud", "#!/bin/sh\nexec unshare -n /usr/bin/gcloud \"$@\"\n");
    std::string failure;
    EXPECT_TRUE(GoogleCloud::projects(&failure).empty());
    // Only the prefix of the real tool's error is pinned.
    EXPECT_NE(failure.find("ERROR: (gcloud.projects.list)"), std::string::npos) << failure;
}

// ---- app creation ---------------------------------------------------------

TEST_F(GoogleCloudTest, AppCreateLinesAndOutcomes) {
    // lastLine is the expected end of the task text; failed says whether the task must end as
    // failed.
    struct Case {
        const char* name;
        std::string err;
        int status;
        std::string lastLine;
        bool failed;
    };
    // Status 1 with the "already contains an App Engine application" error counts as success with
    // its own line. Any other error fails and is echoed after "Error: ".
    const std::vector<Case> cases = {
        {"created", "", 0, "Success", false},
        {"exists", "ERROR: (gcloud.app.create) The project [alpha-one] already contains an App Engine application.\n", 1,
         "Success: App already exists.", false},
        {"other error", "ERROR: (gcloud.app.create) Permission denied.\n", 1,
         "Error: ERROR: (gcloud.app.create) Permission denied.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same answer files are rewritten for each case; "creating" must appear as the third
        // task line.
        gcloudAnswer("app_create", "creating\n", c.err, c.status);
        // runTask runs the body as a named task and collects its lines; the name and prefix it
        // hands over are passed on to appCreate unchanged.
        const TaskRun run = runTask("App Create", BackgroundTask::defaultPrefix, [](auto& name, auto& prefix) {
            GoogleCloud::appCreate("alpha-one", "us-east1", name, prefix);
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.failed, c.failed) << run.text;
        ASSERT_GE(run.lines.size(), 3u) << run.text;
        EXPECT_EQ(run.lines[0], "Running `gcloud app create -q --region=us-east1 --project=alpha-one`");
        EXPECT_EQ(run.lines[1], "Please wait" + ellipsis);
        EXPECT_EQ(run.lines[2], "creating");
        // Compares the tail only: for "created" the last 8 characters must be "Success" plus the
        // newline.
        EXPECT_EQ(run.text.substr(run.text.size() - c.lastLine.size() - 1), c.lastLine + "\n") << run.text;
    }
    // The loop ran the tool three times, so only the last recorded call is checked; its arguments
    // match the echoed command line.
    EXPECT_EQ(gcloudCalls().back(),
              (std::vector<std::string>{"app", "create", "-q", "--region=us-east1", "--project=alpha-one"}));
}

TEST_F(GoogleCloudTest, AppCreatePressedTwiceStartsOneTask) {
    // The stand-in waits until the test lets it go.
    const std::string gate = home.path() + "/gate";
    home.installScript("gcloud", "#!/bin/bash\nSTANDIN_TOOL=gcloud . '" + TestSupport::standinsFolder() +
                                     "/lib/standin.sh'\nstandin_record \"$@\"\n"
                                     "for i in $(seq 1 600); do [ -f '" + gate + "' ] && exit 0; sleep 0.05; done\nexit 1\n");
    std::string refused;
    // refused is filled only when a start is refused, so the first start must succeed while the
    // second press finds the task still running.
    ASSERT_TRUE(GoogleCloud::startAppCreate("alpha-one", "us-east1", &refused)) << refused;
    EXPECT_FALSE(GoogleCloud::startAppCreate("alpha-one", "us-east1", &refused));
    EXPECT_EQ(refused, "The App Engine application of alpha-one is being created.");
    // The running task is listed under a name holding the project id, which is what the test waits
    // on.
    EXPECT_TRUE(BackgroundTask::runningTasks().contains("gcloud app create alpha-one"));
    // Creating the gate lets the script exit with status 0.
    TestSupport::writeFile(gate, "");
    // The main queue runs only when drained, so the test drains it until the finished task leaves
    // the running list.
    EXPECT_TRUE(TestSupport::drainMainQueueUntil(
        [] { return !BackgroundTask::runningTasks().contains("gcloud app create alpha-one"); }));
    // A single recorded call proves that the second press started nothing.
    EXPECT_EQ(gcloudCalls().size(), 1u);

    // Values that are not ids start nothing.
    EXPECT_FALSE(GoogleCloud::startAppCreate("bad id", "us-east1", &refused));
    // An invalid region is refused like an invalid id, and the call count stays at one.
    EXPECT_FALSE(GoogleCloud::startAppCreate("alpha-one", "us east", &refused));
    EXPECT_EQ(gcloudCalls().size(), 1u);
}

TEST_F(GoogleCloudTest, DashboardAddress) {
    EXPECT_EQ(GoogleCloud::dashboardAddress("alpha-one"),
              "https://console.cloud.google.com/home/dashboard?project=alpha-one");
    // An empty id gives the dashboard address without the project query.
    EXPECT_EQ(GoogleCloud::dashboardAddress(""), "https://console.cloud.google.com/home/dashboard");
    // An id that is not a valid project id gives an empty string rather than an address.
    EXPECT_EQ(GoogleCloud::dashboardAddress("x y"), "");
    // With the console address setting overridden to a plain-http value, even a valid id gives an
    // empty result.
    TestSupport::ScopedSetting plain("gcloud.console.address", "http://console.example");
    EXPECT_EQ(GoogleCloud::dashboardAddress("alpha-one"), "");
}

// ---- the App Engine deployer ----------------------------------------------

class AppEngineDeployerTest : public GoogleCloudTest {
protected:
    // Builds a deployable project in a temporary folder. It sets up a toolchain folder chosen
    // through a setting override, a Package.swift, a prebuilt server binary and a scripted swift
    // answer describing the package. It also sets up a deployment naming project "alpha-one" and
    // region "us-east1", plus successful answers for the push, the deploy and the docker tag.
    void SetUp() override {
        ToolchainLocator::registerSettings();
        toolchain = folder.file("toolchain");
        TestSupport::writeFile(toolchain + "/usr/lib/swift/pm/4/libPackageDescription.so", "");
        Settings::setOverride("swift.toolchain.directory", toolchain);
        project = ProjectSnapshot{};
        project.folder = folder.file("My Project");
        project.name = "My Project";
        project.toolChain = "4.2.1";
        TestSupport::writeFile(project.folder + "/Package.swift", "// swift-tools-version:4.0\n");
        // The prebuilt binary is written as executable (mode 0755); the "image build fails" case
        // deletes this build folder to make the build fail.
        TestSupport::writeFile(project.folder + "/.build_lin/release/server", "binary", 0755);
        // The package description names one executable product, "server", matching the binary
        // above.
        home.setStandinAnswer("swift", R"({"name":"My Project","products":[{"name":"server","product_type":)"
                                       R"("executable","targets":["App"]}],"dependencies":[],"targets":[]})"
                                       "\n");
        deployment.name = "Google";
        deployment.type = "app engine";
        // The deployment holds this one project; the name-clash case appends a second.
        deployment.projects = {{project.folder, project.name, project.toolChain, {}}};
        deployment.info = JSONObject{{"gcloudAppProjectId", JSONValue("alpha-one")},
                                     {"gcloudAppRegion", JSONValue("us-east1")}};
        // The "docker" answer serves `gcloud docker -- push`, which the deployer uses to push the
        // image.
        gcloudAnswer("docker", "pushed\n");
        gcloudAnswer("app_deploy", "deployed\n");
        // The docker tag answer is written straight into the docker tool's answer folder.
        TestSupport::writeFile(home.path() + "/.standin/docker/tag/stdout", "tagged\n");
    }
    // Removes the toolchain override so it cannot leak into later tests.
    void TearDown() override { Settings::removeOverride("swift.toolchain.directory"); }

    // Runs the deployer as a task prefixed with the project folder and stores its result in
    // deployed.
    TaskRun deploy() {
        return runTask("App Engine Deploy", project.folder, [this](auto& name, auto& prefix) {
            deployed = AppEngineDeployerOfProjects().deploy(project, deployment, name, prefix);
        });
    }
    std::vector<std::vector<std::string>> dockerCalls() const {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : home.standinCalls("docker"))
            calls.push_back(call.arguments);
        return calls;
    }

    TestSupport::TemporaryFolder folder;
    std::string toolchain;
    ProjectSnapshot project;
    DeploymentSnapshot deployment;
    // Reset to false only by construction. The case loop calls SetUp again, which leaves deployed
    // alone, so it relies on no case having set it.
    bool deployed = false;
};

TEST_F(AppEngineDeployerTest, BuildsTagsPushesAndDeploysInOrder) {
    const TaskRun run = deploy();
    ASSERT_TRUE(run.finished);
    ASSERT_FALSE(run.failed) << run.text;
    EXPECT_TRUE(deployed);
    // Without an app.yaml of its own, the project gets a two-line custom flexible one.
    EXPECT_EQ(TestSupport::readFile(project.folder + "/app.yaml"), "runtime: custom\nenv: flex\n");
    struct stat info {};
    ASSERT_EQ(::stat((project.folder + "/app.yaml").c_str(), &info), 0);
    // Only bits within 0660 may be set: 0640 passes, but 0644 leaves 0004 and fails.
    EXPECT_EQ(info.st_mode & 0777 & ~0660, 0u);

    // The lines of the deployer, in order, around those of the image build.
    const std::vector<std::string> ours{"Building alpha-one" + ellipsis,  "Deploying alpha-one" + ellipsis,
                                        "tagged",                         "Pushing image" + ellipsis,
                                        "pushed",                         "Deploying image" + ellipsis,
                                        "deployed",                       "Deployed http://alpha-one.appspot.com"};
    // Filtering to the deployer's own lines checks their order, whatever output the image build
    // puts between them.
    std::vector<std::string> seen;
    for (const std::string& line : run.lines)
        if (std::find(ours.begin(), ours.end(), line) != ours.end())
            seen.push_back(line);
    EXPECT_EQ(seen, ours) << run.text;
    EXPECT_EQ(run.lines.back(), "Deployed http://alpha-one.appspot.com");
    // The local image name comes from the project name: "My Project" becomes "my_project", as the
    // name-clash case also shows.
    EXPECT_NE(run.text.find("Docker image built: tarveloassistant/my_project:deploy"), std::string::npos);

    const std::string remote = "gcr.io/alpha-one/my_project:deploy";
    const auto docker = dockerCalls();
    ASSERT_FALSE(docker.empty());
    // Tagging the local image with the registry name must be the last docker call.
    EXPECT_EQ(docker.back(), (std::vector<std::string>{"tag", "tarveloassistant/my_project:deploy", remote}));
    const std::vector<std::vector<std::string>> gcloud{
        {"docker", "--", "push", remote},
        {"app", "deploy", "-q", "--project=alpha-one", "--image-url", remote},
    };
    // The push goes through gcloud, then the deploy names the pushed image with --image-url; no
    // other gcloud calls occur.
    EXPECT_EQ(gcloudCalls(), gcloud);

    // An app.yaml of the project's own is kept.
    TestSupport::writeFile(project.folder + "/app.yaml", "runtime: custom\nenv: flex\nservice: own\n");
    const TaskRun again = deploy();
    EXPECT_FALSE(again.failed) << again.text;
    EXPECT_EQ(TestSupport::readFile(project.folder + "/app.yaml"), "runtime: custom\nenv: flex\nservice: own\n");
}

// Each case breaks one thing; tagRuns and gcloudCalls show how far the deployment got before
// stopping.
TEST_F(AppEngineDeployerTest, RefusalsAndFailuresNameTheirCauseAndStopEverythingAfter) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string failureLine;  // "" for a failure the image build reports itself
        bool tagRuns;
        size_t gcloudCalls;
    };
    // Checks before the build stop with no tag and no gcloud call. A failed push comes after the
    // tag with one gcloud call, and a failed deploy has two. Only the deploy failure adds "(exit
    // status 1)" to the error text.
    const std::vector<Case> cases = {
        {"no project id", [&] { deployment.info.erase("gcloudAppProjectId"); },
         "Failure: The deployment \"Google\" names no Google Cloud project id.", false, 0},
        {"no region", [&] { deployment.info.erase("gcloudAppRegion"); },
         "Failure: The deployment \"Google\" names no App Engine region.", false, 0},
        {"project id not a text", [&] { deployment.info.set("gcloudAppProjectId", JSONValue(5)); },
         "Failure: The deployment \"Google\" names no Google Cloud project id.", false, 0},
        {"project id that is an option",
         [&] { deployment.info.set("gcloudAppProjectId", JSONValue("--impersonate=x")); },
         "Failure: \"--impersonate=x\" is not a Google Cloud project id.", false, 0},
        {"region with a blank", [&] { deployment.info.set("gcloudAppRegion", JSONValue("us east")); },
         "Failure: \"us east\" is not an App Engine region.", false, 0},
        {"no project folder", [&] { project.folder.clear(); }, "Failure: The project has no folder.", false, 0},
        {"no Package.swift", [&] { ::unlink((project.folder + "/Package.swift").c_str()); },
         "Failure: There is no Package.swift in " + folder.file("My Project") + ".", false, 0},
        {"package does not load", [&] { home.setStandinAnswer("swift", "", "error: manifest\n", 1); },
         "Failure: The package in " + folder.file("My Project") + " could not be loaded: error: manifest",
         false, 0},
        {"image build fails", [&] { ::system(("rm -rf '" + project.folder + "/.build_lin'").c_str()); }, "", false, 0},
        {"push fails", [&] { gcloudAnswer("docker", "", "denied\n", 1); },
         "Failure: denied", true, 1},
        {"deploy fails", [&] { gcloudAnswer("app_deploy", "", "quota\n", 1); },
         "Failure: quota (exit status 1)", true, 2},
        // Its image would be pushed over the other's: refused before the
        // image is built.
        {"another project of the deployment named alike",
         [&] { deployment.projects.push_back({folder.file("Other"), "my project", "4.2.1", {}}); },
         "Failure: The projects \"My Project\" and \"my project\" of the deployment \"Google\" would both deploy "
         "as \"my_project\" (one server folder, service and image), and the later one would replace the other. "
         "Rename one of the packages, or deploy it with a deployment of its own.",
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again for each case to undo the previous case's change to the project,
        // deployment and answers.
        SetUp();
        ::system(("rm -rf '" + home.path() + "/.standin/docker/calls' '" + home.path() + "/.standin/gcloud/calls'").c_str());
        // The calls folders are emptied first, so the counts below cover this case only.
        c.prepare();
        const TaskRun run = deploy();
        ASSERT_TRUE(run.finished);
        EXPECT_TRUE(run.failed);
        EXPECT_FALSE(deployed);
        ASSERT_FALSE(run.lines.empty());
        // An empty failureLine means the image build reported its own failure, so the check is
        // only that the deployer never announced the deploy.
        if (!c.failureLine.empty())
            EXPECT_EQ(run.text.substr(run.text.rfind("Failure: ")), c.failureLine + "\n") << run.text;
        else
            EXPECT_EQ(run.text.find("Deploying alpha-one"), std::string::npos) << run.text;
        // A tag counts if any recorded docker call starts with "tag".
        bool tagged = false;
        for (const auto& call : dockerCalls())
            tagged = tagged || call.front() == "tag";
        EXPECT_EQ(tagged, c.tagRuns);
        EXPECT_EQ(gcloudCalls().size(), c.gcloudCalls);
        // No case may print the success line.
        EXPECT_EQ(run.text.find("Deployed http://"), std::string::npos);
    }
}

// The application may be started from any folder (the home folder from the
// desktop, another app's folder from a terminal): gcloud, given no file,
// deploys the "app.yaml" of its working folder, so every command of the
// deployment must run in the project folder whatever the process's own is.
TEST_F(AppEngineDeployerTest, CommandsRunInTheProjectFolderWhereverTheApplicationStarted) {
    TestSupport::TemporaryFolder elsewhere;
    // Another app's folder with its own app.yaml: the deploy must neither use nor change it.
    const std::string otherApp = elsewhere.file("other app");
    const std::string otherYaml = "runtime: custom\nenv: flex\nservice: billing\n";
    TestSupport::writeFile(otherApp + "/app.yaml", otherYaml);
    TestSupport::writeFile(elsewhere.file("plain/README"), "no app here\n");
    struct Row {
        const char* name;
        std::string startFolder;
    };
    // Three start folders: another app's folder, a folder without app.yaml and the project folder
    // itself.
    const Row rows[] = {
        {"started in another app's folder", otherApp},
        {"started in a folder without app.yaml", elsewhere.file("plain")},
        {"started in the project folder", project.folder},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink((project.folder + "/app.yaml").c_str());
        ::system(("rm -rf '" + home.path() + "/.standin/docker/calls' '" + home.path() + "/.standin/gcloud/calls'").c_str());
        // Declared outside the block so the process's working folder is restored before the checks
        // run.
        TaskRun run;
        {
            const TestSupport::ScopedWorkingFolder startedIn(row.startFolder);
            run = deploy();
        }
        ASSERT_TRUE(run.finished);
        ASSERT_FALSE(run.failed) << run.text;

        const auto gcloud = home.standinCalls("gcloud");
        // Exactly the push and the deploy must have run.
        ASSERT_EQ(gcloud.size(), 2u);
        for (const auto& call : gcloud)
            EXPECT_EQ(call.workingFolder, project.folder) << call.arguments.front();
        ASSERT_EQ(gcloud[1].arguments.front(), "app");
        // The second recorded call, the deploy, must have found the project's app.yaml by absolute
        // path.
        EXPECT_EQ(TestSupport::readFile(home.path() + "/.standin/gcloud/calls/2/deployables"),
                  project.folder + "/app.yaml\n");
        const auto docker = home.standinCalls("docker");
        ASSERT_FALSE(docker.empty());
        // The tag is the last docker call and must also run in the project folder.
        EXPECT_EQ(docker.back().arguments.front(), "tag");
        EXPECT_EQ(docker.back().workingFolder, project.folder);

        // The app.yaml is created in the project folder only: the other app's file keeps its text,
        // and none appears in the plain folder.
        EXPECT_EQ(TestSupport::readFile(project.folder + "/app.yaml"), "runtime: custom\nenv: flex\n");
        EXPECT_EQ(TestSupport::readFile(otherApp + "/app.yaml"), otherYaml);
        EXPECT_FALSE(std::filesystem::exists(elsewhere.file("plain/app.yaml")));
    }
}

// ---- descriptions ---------------------------------------------------------

TEST(DeploymentDescriptionTest, AppEngineAndUbuntuDescriptions) {
    registerGoogleAndUbuntuDeployers();
    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
    // Deployment items are created in the context of a store kept in the temporary folder.
    CoreDataStack stack(folder.file("Model.sqlite"));
    struct Case {
        const char* name;
        DeploymentType type;
        std::string settings;
        std::string expected;
    };
    // App Engine needs both keys as strings, so a numeric id reads as not configured. For Ubuntu,
    // unreadable settings need configuring, and only objects with "selected" true are listed,
    // sorted by name. "key" is not an object and srv-c lacks "selected", so both are skipped,
    // while srv-a is listed without "usr".
    const std::vector<Case> cases = {
        {"app engine configured", DeploymentType::appEngine,
         R"({"gcloudAppProjectId":"alpha-one","gcloudAppRegion":"us-east1"})",
         "Google AppEngine deployment.\nRegion: us-east1\nProject ID: alpha-one"},
        {"app engine without region", DeploymentType::appEngine, R"({"gcloudAppProjectId":"alpha-one"})",
         "Not configured."},
        {"app engine number id", DeploymentType::appEngine, R"({"gcloudAppProjectId":5,"gcloudAppRegion":"r"})",
         "Not configured."},
        {"ubuntu none", DeploymentType::ubuntu, "{}", "Ubuntu 16.04 deployment (need configure)"},
        {"ubuntu unreadable", DeploymentType::ubuntu, "not json", "Ubuntu 16.04 deployment (need configure)"},
        {"ubuntu one of two", DeploymentType::ubuntu,
         R"({"b.example":{"usr":"u","selected":false},"a.example":{"usr":"u","selected":true}})",
         "Ubuntu 16.04 deployment to [a.example]"},
        {"ubuntu sorted, others skipped", DeploymentType::ubuntu,
         R"({"srv-b":{"usr":"u","selected":true},"key":"/k","srv-c":{"usr":"u"},"srv-a":{"selected":true}})",
         "Ubuntu 16.04 deployment to [srv-a,srv-b]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh item with its type's raw value and the settings text.
        DeploymentItem* item = DeploymentItem::create(stack.context());
        item->setDeploymentType(std::string(c.type.rawValue()));
        item->setDeploymentData(c.settings);
        // The description comes from the configuration of the case's deployment type.
        EXPECT_EQ(c.type.configuration()->deploymentDescription(*item), c.expected);
    }
}

TEST(DeployerRegistrationTest, AppEngineAndUbuntuHaveTheirDeployers) {
    registerGoogleAndUbuntuDeployers();
    // A non-null dynamic_cast proves that the registry returns a deployer of the expected class
    // for each type.
    EXPECT_NE(dynamic_cast<AppEngineDeployerOfProjects*>(DeployerRegistry::deployer(DeploymentType::appEngine).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<UbuntuDeployerOfProjects*>(DeployerRegistry::deployer(DeploymentType::ubuntu).get()),
              nullptr);
}

} // namespace
