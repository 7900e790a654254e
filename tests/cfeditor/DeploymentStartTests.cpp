// Starting a deployment from the editor: the pre-flight dry run's answers,
// the real call form against the `aws` stand-in, the task that runs the
// registered CloudFormation deployer, a start refused because another
// deployment runs, and the opt-in path that hands subnets and image on by
// value.
#include "cloudformation/editor/CloudFormationDeployment.h"

#include "deploy/DeployerOfProjects.h"
#include "deploy/ProjectDeploy.h"
#include "support/TaskRunSupport.h"
#include "support/TestSupport.h"
#include "tasks/BackgroundTask.h"

#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <sstream>

using namespace Tarvelo;
using TarveloLib::TarveloError;

namespace {

// Builds subnets that carry only a SubnetId key, which is enough for code that reads them through
// subnetId().
std::vector<AWS::EC2Subnet> subnets(std::initializer_list<const char*> ids) {
    std::vector<AWS::EC2Subnet> list;
    for (const char* id : ids)
        list.emplace_back(TarveloLib::JSONObject{{"SubnetId", id}});
    return list;
}

// Captures standard output for the object's life.
struct CapturedOutput {
    std::stringstream text;
    // Members initialize in declaration order, so the stream exists before its buffer replaces
    // cout's. The old buffer is saved here so that the destructor can put it back.
    std::streambuf* old = std::cout.rdbuf(text.rdbuf());
    ~CapturedOutput() { std::cout.rdbuf(old); }
};

// Records what runDeployment passes in and ends the task itself with a string-valued success. A
// test can then check both the inputs and that the result reaches the task's delegate.
class RecordingDeployer : public DeployerOfProjects {
public:
    // Atomic because deploy may write it on the task's thread while the test thread reads it.
    std::atomic<int> calls{0};
    std::string projectFolder;
    std::string deploymentName;
    bool deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment, const std::string& taskName,
                const std::string& taskPrefix) override {
        ++calls;
        projectFolder = project.folder;
        deploymentName = deployment.name;
        // Reports one progress line, then the finish, so the test expects the text "deploying\n"
        // and the value "arn:stack/shop".
        BackgroundTask::reportProgress("deploying", false, taskName, taskPrefix);
        BackgroundTask::reportFinished(TaskResult::successWith(std::string("arn:stack/shop")), taskName, taskPrefix);
        return true;
    }
};

// Like the CloudFormation deployer: the deployment's own deploy action runs
// the stack and ends the task with its id when it requested one.
class StackDeployer : public DeployerOfProjects {
public:
    // Three outcomes. A failure goes through failDeployment. A success with a stack id ends the
    // task with that id. A success without one returns true and reports nothing itself, and the
    // third stack case still expects a plain success.
    struct Outcome {
        bool succeeded = false;
        std::optional<std::string> stackId;
    };
    explicit StackDeployer(Outcome outcome) : outcome_(std::move(outcome)) {}
    std::atomic<int> projectDeploys{0};
    std::string ranFor;
    // Counts calls and reports failure. The stack test expects zero calls, which shows the start
    // goes through deployInOwnTask instead.
    bool deploy(const ProjectSnapshot&, const DeploymentSnapshot&, const std::string&, const std::string&) override {
        ++projectDeploys;
        return false;
    }
    bool deployInOwnTask(const ProjectSnapshot&, const DeploymentSnapshot& deployment, const std::string& taskName,
                         const std::string& taskPrefix) override {
        // Joins the deployment name and prefix so the test can check "Shop Stack in CloudFormation
        // Shop Stack" in one comparison.
        ranFor = deployment.name + " in " + taskPrefix;
        if (!outcome_.succeeded)
            return failDeployment("the build failed", taskName, taskPrefix);
        if (outcome_.stackId)
            BackgroundTask::reportFinished(TaskResult::successWith(*outcome_.stackId), taskName, taskPrefix);
        return true;
    }

private:
    Outcome outcome_;
};

// The project folder, deployment name and task prefix should reach the deployer unchanged. The
// opt-in hook must receive imageId "ami-1".
CloudFormationDeployment::Request request() {
    CloudFormationDeployment::Request request;
    request.region = "us-west-2";
    request.credential.name = "work";
    request.imageId = "ami-1";
    request.deployment.name = "Shop Stack";
    ProjectSnapshot project;
    project.folder = "/p/shop";
    project.name = "My Shop";
    request.projects.push_back(project);
    request.taskPrefix = "CloudFormation Shop Stack";
    return request;
}

} // namespace

// The dry run launches the machine image of the projects' toolchain (the
// first linked project's, "4.0" when it names none, as the builds read
// it), and a missing image is
// named with that toolchain.
TEST(CloudFormationPreflight, TheDryRunImageIsThatOfTheProjectsToolchain) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> toolchains;
        const char* expected;
    } cases[] = {
        {"first project's", {std::string("4.2.1"), std::string("3.1")}, "4.2.1"},
        {"none stored", {std::nullopt}, "4.0.3"},  // "4.0", as the builds read it
        {"no projects", {}, "4.0.3"},
    };
    // Each row makes one project per listed toolchain, so an empty list means no projects at all,
    // which still falls back to "4.0.3".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ProjectSnapshot> projects;
        for (const auto& toolchain : c.toolchains) {
            projects.emplace_back();
            projects.back().toolChain = toolchain;
        }
        EXPECT_EQ(CloudFormationDeployment::dryRunToolchain(projects), c.expected);
    }
    // The missing-image message must name the toolchain as "Swift 4.2.1" followed by the region.
    EXPECT_NE(AWS::noImageMessage("eu-west-3", "4.2.1").find("Swift 4.2.1 in the region eu-west-3"),
              std::string::npos);
}

// Each row lists one outcome per subnet, in order. Tried counts how many launches ran. Unaccounted
// counts errors that carry neither decisive word.
TEST(CloudFormationPreflight, AnswersByTheFirstDecisiveSubnet) {
    // Builds command errors with status 255. Per the rows, only this kind has its message searched
    // for OptInRequired or DryRunOperation, since a fileError naming OptInRequired is unaccounted.
    auto systemError = [](const std::string& message) { return TarveloError::systemError(255, message); };
    struct Case {
        const char* name;
        std::vector<std::function<void()>> outcomes;  // one per subnet
        bool expected;
        int tried;
        int unaccounted;
    } cases[] = {
        {"opt-in required", {[&] { throw systemError("An error occurred (OptInRequired) when calling"); }}, false, 1, 0},
        {"both words: opt-in wins",
         {[&] { throw systemError("(DryRunOperation) ... (OptInRequired)"); }}, false, 1, 0},
        {"dry run passes on the first subnet",
         {[&] { throw systemError("An error occurred (DryRunOperation)"); }, [] { FAIL() << "second subnet tried"; }},
         true, 1, 0},
        {"other errors everywhere",
         {[&] { throw systemError("InsufficientInstanceCapacity"); },
          [] { throw std::runtime_error("network down"); }},
         true, 2, 2},
        {"other error, then opt-in",
         {[&] { throw systemError("InvalidAMIID.NotFound"); }, [&] { throw systemError("OptInRequired"); }}, false, 2, 1},
        {"a launch that succeeds goes on", {[] {}, [&] { throw systemError("OptInRequired"); }}, false, 2, 0},
        {"a non-command error naming the word is not decisive",
         {[] { throw TarveloError::fileError(2, "OptInRequired"); }}, true, 1, 1},
        {"no subnets", {}, true, 0, 0},
    };
    // Row by row: a DryRunOperation error stops at the first subnet with true. OptInRequired wins
    // even when both words appear. A launch that returns normally decides nothing, so the next
    // subnet runs. No subnets gives true.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<AWS::EC2Subnet> list;
        for (size_t index = 0; index < row.outcomes.size(); ++index)
            list.emplace_back(TarveloLib::JSONObject{{"SubnetId", "subnet-" + std::to_string(index)}});
        int tried = 0;
        CapturedOutput output;
        std::vector<std::string> told;
        bool answer = CloudFormationDeployment::preflightCheck(
            list,
            [&](const std::string& subnetId) {
                // Subnets must be tried in list order. tried both checks the id and picks the next
                // outcome.
                EXPECT_EQ(subnetId, "subnet-" + std::to_string(tried));
                row.outcomes[tried++]();
            },
            [&](const std::string& message) { told.push_back(message); });
        EXPECT_EQ(answer, row.expected);
        EXPECT_EQ(tried, row.tried);
        std::string printed = output.text.str();
        int lines = 0;
        // Restarting the search at at + 1 moves past the match just found, so each printed error
        // is counted once.
        for (size_t at = printed.find("Unaccounted error in pre-flight: "); at != std::string::npos;
             at = printed.find("Unaccounted error in pre-flight: ", at + 1))
            ++lines;
        EXPECT_EQ(lines, row.unaccounted);
        EXPECT_EQ(told.size(), static_cast<size_t>(row.unaccounted)) << "each is also told to the user";
    }
}

// Writes a stderr text and exit status under the test home for the aws ec2 run-instances call. The
// recorded calls then show the exact arguments the real check builds.
TEST(CloudFormationPreflight, DryRunCallFormAgainstTheStandin) {
    TestSupport::TestHome home;
    const std::string answers = home.path() + "/.standin/aws/ec2_run-instances/";
    TestSupport::writeFile(answers + "stderr", "An error occurred (OptInRequired) when calling the RunInstances "
                                               "operation: You are not subscribed to this service.\n");
    TestSupport::writeFile(answers + "status", "255\n");
    AWS::EC2Credential credential;
    credential.name = "work";
    // An OptInRequired answer on subnet-a decides the check, so false comes back after one call
    // and subnet-b is never tried.
    EXPECT_FALSE(CloudFormationDeployment::preflightCheck("us-west-2", credential, subnets({"subnet-a", "subnet-b"}),
                                                          "ami-123"));
    auto calls = home.standinCalls("aws");
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string>& args = calls[0].arguments;
    auto has = [&](const std::string& word) { return std::find(args.begin(), args.end(), word) != args.end(); };
    EXPECT_TRUE(has("--dry-run"));
    EXPECT_TRUE(has("subnet-a"));
    // The dry run launches a t2.nano with the given image on the first subnet.
    EXPECT_TRUE(has("t2.nano"));
    EXPECT_TRUE(has("ami-123"));
    // Fixes the argument layout: the credential name is third from last and the region is last.
    EXPECT_EQ(args[args.size() - 3], "work");
    EXPECT_EQ(args.back(), "us-west-2");
}

// The recording deployer is registered for CloudFormation before each test and cleared after it,
// so no test sees another's deployer.
struct DeploymentStartTest : ::testing::Test {
    TestSupport::ScopedManualMainQueue mainQueue;
    std::shared_ptr<RecordingDeployer> deployer = std::make_shared<RecordingDeployer>();
    std::shared_ptr<TestSupport::TaskLines> lines = std::make_shared<TestSupport::TaskLines>();
    std::atomic<int> progressEnds{0};
    std::vector<std::string> refusals;
    std::vector<std::pair<std::vector<AWS::EC2Subnet>, std::string>> optIns;

    void SetUp() override {
        DeployerRegistry::registerDeployer(DeploymentType::cloudFormation, deployer);
    }
    void TearDown() override {
        DeployerRegistry::registerDeployer(DeploymentType::cloudFormation, nullptr);
    }
    // Every hook records instead of showing anything. Opt-in and refusal must arrive on the main
    // thread. Subnet lookup always yields subnet-1, and the preflight answer is fixed per test.
    CloudFormationDeployment::Hooks hooks(bool preflightPasses) {
        CloudFormationDeployment::Hooks hooks;
        hooks.delegate = lines;
        hooks.endProgress = [this] { ++progressEnds; };
        // The subnets and image arrive by value and are moved into optIns, so the test owns its
        // copies.
        hooks.needsOptIn = [this](std::vector<AWS::EC2Subnet> subnets, std::string imageId) {
            EXPECT_TRUE(MainQueue::isMainThread());
            optIns.emplace_back(std::move(subnets), std::move(imageId));
        };
        hooks.refused = [this](const std::string& message) {
            EXPECT_TRUE(MainQueue::isMainThread());
            refusals.push_back(message);
        };
        hooks.describeSubnets = [](const std::string&, const AWS::EC2Credential&) { return subnets({"subnet-1"}); };
        hooks.preflight = [preflightPasses](const std::string&, const AWS::EC2Credential&,
                                            const std::vector<AWS::EC2Subnet>&, const std::string&) {
            return preflightPasses;
        };
        return hooks;
    }
};

TEST_F(DeploymentStartTest, APassedCheckRunsTheDeployerInProjectDeploy) {
    CloudFormationDeployment::runDeployment(request(), hooks(true));
    // Waits for both the task result and one progress end, with no order assumed between them.
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return lines->result().has_value() && progressEnds == 1; }));
    EXPECT_EQ(deployer->calls, 1);
    EXPECT_EQ(deployer->projectFolder, "/p/shop");
    EXPECT_EQ(deployer->deploymentName, "Shop Stack");
    EXPECT_EQ(lines->text(), "deploying\n");
    EXPECT_EQ(std::any_cast<std::string>(lines->result()->value()), "arn:stack/shop");
    EXPECT_TRUE(refusals.empty());
    EXPECT_TRUE(optIns.empty());
}

TEST_F(DeploymentStartTest, ARefusedStartLowersTheProgressAndSaysWhy) {
    // A deployment already running under another prefix blocks this start. The refusal must come
    // with one lowered progress and no deployer call.
    ASSERT_TRUE(BackgroundTask::begin(nullptr, projectDeployTaskName, "/other/project"));
    CloudFormationDeployment::runDeployment(request(), hooks(true));
    TestSupport::drainMainQueue();
    EXPECT_EQ(refusals, std::vector<std::string>{"Another deployment is running."});
    EXPECT_EQ(progressEnds, 1);
    EXPECT_EQ(deployer->calls, 0);
    // Ends the blocking task and drains the queue so no running deployment carries into the next
    // test.
    BackgroundTask::reportFinished(TaskResult::success(), projectDeployTaskName, "/other/project");
    TestSupport::drainMainQueue();
}

// A failed check shows the wait dialog, which gets the described subnets and the request's image.
TEST_F(DeploymentStartTest, AFailedCheckHandsSubnetsAndImageToTheWaitDialog) {
    CloudFormationDeployment::runDeployment(request(), hooks(false));
    TestSupport::drainMainQueue();
    ASSERT_EQ(optIns.size(), 1u);
    EXPECT_EQ(optIns[0].first.size(), 1u);
    EXPECT_EQ(optIns[0].first[0].subnetId(), "subnet-1");
    EXPECT_EQ(optIns[0].second, "ami-1");
    EXPECT_EQ(progressEnds, 0) << "the progress stays up while the dialog is open";
    EXPECT_EQ(deployer->calls, 0);
}

TEST_F(DeploymentStartTest, WithoutADeployerTheTaskFails) {
    // Clears the registration before the start. TearDown clears it again, which does no harm.
    DeployerRegistry::registerDeployer(DeploymentType::cloudFormation, nullptr);
    CloudFormationDeployment::runDeployment(request(), hooks(true));
    // Even without a deployer the task still ends, with a failure that shows in the task text.
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return lines->result().has_value() && progressEnds == 1; }));
    EXPECT_TRUE(lines->result()->isFailure());
    EXPECT_NE(lines->text().find("Failure: "), std::string::npos);
}

TEST_F(DeploymentStartTest, TheStackRunHandsItsStackIdToTheTask) {
    struct Case {
        const char* name;
        bool succeeds;
        const char* stackId;  // none when null
        TaskResult::Kind expected;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"stack requested", true, "arn:aws:cloudformation:us-west-2:1:stack/shop/1", TaskResult::Kind::successWith,
         "arn:aws:cloudformation:us-west-2:1:stack/shop/1"},
        {"settings incomplete: quiet success", true, nullptr, TaskResult::Kind::success, ""},
        {"run failed", false, nullptr, TaskResult::Kind::failure, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row needs a fresh collector and counter, because the fixture's copies outlive a
        // single row.
        lines = std::make_shared<TestSupport::TaskLines>();
        progressEnds = 0;
        StackDeployer::Outcome outcome{row.succeeds, std::nullopt};
        if (row.stackId) outcome.stackId = std::string(row.stackId);
        auto stack = std::make_shared<StackDeployer>(outcome);
        // Replaces the fixture's recording deployer for this row. TearDown clears whatever is
        // registered last.
        DeployerRegistry::registerDeployer(DeploymentType::cloudFormation, stack);
        CloudFormationDeployment::runDeployment(request(), hooks(true));
        ASSERT_TRUE(
            TestSupport::drainMainQueueUntil([&] { return lines->result().has_value() && progressEnds == 1; }));
        // Runs anything still queued after the result so work from this row cannot land in the
        // next.
        TestSupport::drainMainQueue();
        EXPECT_EQ(stack->ranFor, "Shop Stack in CloudFormation Shop Stack");
        EXPECT_EQ(stack->projectDeploys, 0) << "the deployment's own deploy action runs, not a project's deploy";
        EXPECT_EQ(lines->result()->kind(), row.expected);
        // The value is only checked for successWith, the one kind that carries the stack id.
        if (row.expected == TaskResult::Kind::successWith) {
            EXPECT_EQ(std::any_cast<std::string>(lines->result()->value()), row.value);
        }
    }
}
