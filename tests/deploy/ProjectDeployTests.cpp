// The "Project Deploy" loop with fake deployers: order, stop at the first
// failure, skipped and unavailable types, usage reports, the failed build,
// and the single running deployment.
#include "deploy/DeployerOfProjects.h"
#include "deploy/ProjectDeploy.h"
#include "shell/ShellSettings.h"

#include "DeployTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

using namespace Tarvelo;
using namespace DeployTesting;

// Collects strings from threads other than the test's own (deployers and the analytics sender).
// Both add and all take the mutex, so all returns a copy made under the lock and the caller
// compares it without holding the lock.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

class FakeDeployer : public DeployerOfProjects {
public:
    FakeDeployer(std::shared_ptr<Journal> journal, bool fails) : journal_(std::move(journal)), fails_(fails) {}
    bool deploy(const ProjectSnapshot&, const DeploymentSnapshot& deployment, const std::string& taskName,
                const std::string& taskPrefix) override {
        journal_->add("deploy " + deployment.name);
        if (fails_)
            return failDeployment("fake failure of " + deployment.name, taskName, taskPrefix);
        return true;
    }

private:
    std::shared_ptr<Journal> journal_;
    bool fails_;
};

// A null type leaves the snapshot's type as the snapshot default, for the "missing type" row; an
// empty string sets an empty type, for the "Empty" row.
DeploymentSnapshot deployment(const char* type, const char* name) {
    DeploymentSnapshot snapshot;
    if (type)
        snapshot.type = type;
    snapshot.name = name;
    return snapshot;
}

// One row of the loop table: the journal of builds and deploys in order, the report addresses in
// any order, and the outcome.
struct LoopCase {
    const char* name;
    bool buildFails;
    std::vector<DeploymentSnapshot> deployments;
    std::vector<std::string> expectedJournal;
    std::vector<std::string> expectedReports;
    bool expectedSuccess;
    const char* expectedFailureLine;  // "" for none
};

// Registers three fakes: app engine and ubuntu succeed, ec2 fails. TearDown clears the sender and
// resets the deployer of every type, so no fake outlives the test.
class ProjectDeployTest : public ::testing::Test {
protected:
    void SetUp() override {
        AnalyticsAPI::setSender([reports = reports](const std::string& address) { reports->add(address); });
        DeployerRegistry::registerDeployer(DeploymentType::appEngine, std::make_shared<FakeDeployer>(journal, false));
        DeployerRegistry::registerDeployer(DeploymentType::ubuntu, std::make_shared<FakeDeployer>(journal, false));
        DeployerRegistry::registerDeployer(DeploymentType::ec2, std::make_shared<FakeDeployer>(journal, true));
    }
    void TearDown() override {
        AnalyticsAPI::setSender(nullptr);
        // Walks allCases so the types this fixture never registered are reset as well.
        for (DeploymentType::Case type : DeploymentType::allCases)
            DeployerRegistry::registerDeployer(type, nullptr);
    }

    TestSupport::ScopedManualMainQueue mainQueue;
    // Reports are built on this base address; the replaced sender only records them. The expected
    // report strings start with this same base.
    TestSupport::ScopedSetting statistics{"statistics.base.address", "http://127.0.0.1:9"};
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<Journal> reports = std::make_shared<Journal>();
};

TEST_F(ProjectDeployTest, RunsDeployersInOrderAndStopsAtTheFirstFailure) {
    // The type is appended URL-escaped, e.g. "app engine" gives "...type=app%20engine".
    const std::string report = "http://127.0.0.1:9/v2/project/deploy?type=";
    // "heroku", a missing type and an empty type are skipped with no report. "aliyun ecs" is a
    // known type with no registered deployer, so the loop fails with its sentence before app
    // engine runs. A failed build stops the loop before any deployer.
    const std::vector<LoopCase> cases = {
        {"no deployments", false, {}, {"build"}, {}, true, ""},
        {"two deployers in the stored order",
         false,
         {deployment("app engine", "A"), deployment("generic ubuntu 16.04", "B")},
         {"build", "deploy A", "deploy B"},
         {report + "app%20engine", report + "generic%20ubuntu%2016.04"},
         true,
         ""},
        {"first fails: the second does not run",
         false,
         {deployment("ec2", "E"), deployment("app engine", "A")},
         {"build", "deploy E"},
         {report + "ec2"},
         false,
         "Failure: fake failure of E"},
        {"unknown and missing types skipped without report",
         false,
         {deployment("heroku", "H"), deployment(nullptr, "N"), deployment("", "Empty"), deployment("app engine", "A")},
         {"build", "deploy A"},
         {report + "app%20engine"},
         true,
         ""},
        {"known type without deployer fails",
         false,
         {deployment("aliyun ecs", "Ali"), deployment("app engine", "A")},
         {"build"},
         {},
         false,
         "Failure: Deploying to Alibaba Cloud Services ECS is not available yet."},
        {"failed build: nothing deploys",
         true,
         {deployment("app engine", "A")},
         {"build"},
         {},
         false,
         "Failure: build broke"},
    };
    for (const LoopCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The fixture is set up once per test, so each row starts by emptying both journals.
        journal->entries.clear();
        reports->entries.clear();
        ProjectSnapshot project;
        project.folder = "/nowhere/project";
        project.deployments = row.deployments;
        const bool buildFails = row.buildFails;
        std::shared_ptr<Journal> log = journal;
        // The build always logs "build" first. It reports its failure only through failDeployment,
        // which ends the task, and never through a return value.
        ReleaseBuild build = [log, buildFails](const std::string& name, const std::string& prefix) {
            log->add("build");
            if (buildFails)
                failDeployment("build broke", name, prefix);
        };
        bool answered = false;
        // answered holds what runProjectDeploy returns. It must agree with both run.failed and the
        // presence of the "Success." line.
        const TaskRun run = runTask(projectDeployTaskName, project.folder, [&](const std::string& n, const std::string& p) {
            answered = runProjectDeploy(project, build, n, p);
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(journal->all(), row.expectedJournal);
        EXPECT_EQ(answered, row.expectedSuccess);
        EXPECT_EQ(run.failed, !row.expectedSuccess);
        EXPECT_EQ(run.hasLine("Success."), row.expectedSuccess);
        // An empty expectedFailureLine means no line is checked; the test looks only at its first
        // character.
        if (*row.expectedFailureLine) {
            EXPECT_TRUE(run.hasLine(row.expectedFailureLine)) << run.text;
        }
        // Reports go out on the global queue: wait for the expected number,
        // then make sure no extra one follows.
        TestSupport::waitUntil([&] { return reports->all().size() >= row.expectedReports.size(); });
        // After the expected count has arrived, a short grace period lets a stray extra report
        // show up before the comparison.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto sent = reports->all();
        // Reports leave on the global queue and may arrive in any order, so both lists are sorted
        // before comparing.
        std::sort(sent.begin(), sent.end());
        auto expected = row.expectedReports;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sent, expected);
    }
}

TEST_F(ProjectDeployTest, SecondStartIsRefusedWhileADeploymentRuns) {
    // A project deploy task for another folder is already running under the same task name. That
    // alone must make a second start refuse.
    ASSERT_TRUE(BackgroundTask::begin(nullptr, projectDeployTaskName, "/other/project"));
    std::string message;
    ProjectSnapshot project;
    project.folder = "/nowhere/project";
    // The refusal comes back through the message callback as well as the false result.
    EXPECT_FALSE(startProjectDeploy(project, nullptr, [&](const std::string& text) { message = text; }));
    EXPECT_EQ(message, "Another deployment is running.");
    // The task's end is handled through the main queue, so the queue is drained until the name
    // leaves runningTasks.
    BackgroundTask::reportFinished(TaskResult::success(), projectDeployTaskName, "/other/project");
    TestSupport::drainMainQueueUntil([] { return !BackgroundTask::runningTasks().contains(projectDeployTaskName); });

    // Once it has ended a new one starts and runs to its end.
    auto lines = std::make_shared<TaskLines>();
    BackgroundTask::addDelegate(lines);
    // With no build and no deployments, the new task runs to its end and prints "Success.".
    EXPECT_TRUE(startProjectDeploy(project, nullptr));
    TestSupport::drainMainQueueUntil([&] { return lines->text().find("Success.") != std::string::npos; });
    EXPECT_NE(lines->text().find("Success."), std::string::npos);
    // Waits for the task to leave runningTasks, so the next test finds no deployment running.
    TestSupport::drainMainQueueUntil([] { return !BackgroundTask::runningTasks().contains(projectDeployTaskName); });
}

} // namespace
