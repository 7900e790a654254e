// Builds run side by side and uploads overlap the run: a deployment of four
// projects, each of whose builds takes 5 s, should take little longer than
// the same deployment with one project. Prints both and their ratio (goal:
// at most 1.5).
#include "cloudformation/deployer/CloudFormationDeployer.h"
#include "support/MotoServer.h"
#include "support/TaskRunSupport.h"

#include "TarveloLib/JSONReader.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

using namespace Tarvelo;
using namespace Tarvelo::CloudFormationDeployer;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// Each BM_Deploy run calls deploy, which lays out temporary project folders, builds a deployment
// snapshot naming them, and runs runDeployment as a "Project Deploy" task. The build step in that
// task is replaced by a seam that sleeps 5 s and returns made-up build facts. The wall time for
// each project count goes into `seconds`, which main reads after the benchmarks to print the
// ratio. Before any deployment, main prepares moto with an AMI mapping written into the test home
// and the key pair the snapshot names.
std::unique_ptr<TestSupport::TestHome> home;
std::unique_ptr<TestSupport::ScopedManualMainQueue> mainQueue;
std::map<int, double> seconds;

AWS::EC2Credential moto() {
    AWS::EC2Credential credential;
    credential.name = "moto";
    return credential;
}

void deploy(int projects) {
    // Numbers the stack names so every deploy call in the process gets a name no earlier call used
    // (Bench1, Bench2, ...).
    static std::atomic<int> counter{0};
    // Held until deploy returns, so every folder outlives the run that reads it.
    std::vector<std::unique_ptr<TestSupport::TemporaryFolder>> folders;
    std::map<std::string, std::string> names;
    JSONArray instances;
    DeploymentSnapshot snapshot;
    for (int i = 0; i < projects; ++i) {
        const std::string name = "p" + std::to_string(i);
        folders.push_back(std::make_unique<TestSupport::TemporaryFolder>("tarvelo-bench-" + name));
        const std::string folder = folders.back()->path();
        // A 4 MiB executable (4 << 20 = 4,194,304 bytes, mode 0755) at the release path under the
        // name the faked build lists in its executables fact.
        TestSupport::writeFile(folder + "/.build_lin/release/" + name, std::string(4 << 20, 'x'), 0755);
        TestSupport::writeFile(folder + "/webroot/index.html", "<p>");
        names[folder] = name;
        // Each project appears twice: as an entry in the info's instances array and as a
        // LinkedProject. Both use the folder path as its id and port 8080.
        instances.push_back(JSONValue(JSONObject{{"ProjectId", folder}, {"InstanceName", name},
                                                 {"InstanceType", "t2.micro"}, {"EIPWant", "none"},
                                                 {"InstancePorts", JSONArray{JSONValue(8080)}}}));
        snapshot.projects.push_back(LinkedProject{folder, name, "4.0", {8080}});
    }
    snapshot.info = JSONObject{{"credential", "moto"},
                               {"region", "us-east-1"},
                               {"stack-name", "Bench" + std::to_string(++counter)},
                               {"key-pair", "bench"},
                               {"instances", JSONValue(instances)}};
    RunSeams seams;
    // Captures `names` by copy; names.at throws for a folder not laid out above. The 5 s sleep is
    // the whole build, so with four projects serial builds alone would already take 20 s.
    seams.build = [names](const std::string& folder, const std::vector<uint16_t>&, ToolChainVersion toolChain,
                          const std::string&, const std::string&) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const std::string name = names.at(folder);
        BuildFacts facts;
        facts.set("projectName", JSONValue(name));
        facts.set("projectRoot", JSONValue(folder));
        facts.set("projectPorts", JSONValue(JSONArray{JSONValue(8080)}));
        facts.set("executables", JSONValue(JSONArray{JSONValue(name)}));
        facts.set("toolchain", JSONValue(toolChain.rawValue()));
        return facts;
    };
    RunOutcome outcome;
    // Waits up to 900 s; `outcome` is written by the task body and read only after runTask
    // returns.
    const auto run = TestSupport::runTask(
        "Project Deploy", "bench",
        [&](const std::string& name, const std::string& prefix) {
            outcome = runDeployment(snapshot, name, prefix, seams);
        },
        std::chrono::seconds(900));
    // A failed deployment is reported but its time is still recorded by BM_Deploy, so it still
    // enters the ratio.
    if (!outcome.succeeded)
        std::cerr << "deployment failed:\n" << run.text << "\n";
}

void BM_Deploy(benchmark::State& state) {
    // With Iterations(1), each project count deploys once, so seconds[projects] holds that single
    // time.
    const int projects = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        deploy(projects);
        seconds[projects] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
}

BENCHMARK(BM_Deploy)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    TestSupport::enterPrivateNetwork();
    if (std::string reason = TestSupport::MotoServer::unavailableReason(); !reason.empty()) {
        std::cout << "CloudFormationDeployBenchmark skipped: " << reason << "\n";
        return 0;
    }
    // The manual main queue is made before the test home and reset after it at the end, in reverse
    // order.
    mainQueue = std::make_unique<TestSupport::ScopedManualMainQueue>();
    home = std::make_unique<TestSupport::TestHome>();
    TestSupport::MotoServer::shared().prepareHome(*home);
    // The first image moto lists becomes the us-east-1 image for version 4.0.3 in the home's
    // aws-data.json.
    const auto images = TarveloLib::parseJSON(
        AWS::runTool(AWS::callArguments({"ec2", "describe-images", "--owners", "amazon"}, moto(), "us-east-1")));
    const std::string image = *images.find("Images")->asArray()->front().find("ImageId")->asString();
    TestSupport::writeFile(home->path() + "/Library/Tarvelo/TarveloDivozuved/aws-data.json",
                           R"({"amiMapping": {"us-east-1": {"4.0.3": {"imageId": ")" + image + R"("}}}})");
    // Creates the key pair "bench" that the snapshot's key-pair entry names.
    AWS::runTool(AWS::callArguments({"ec2", "create-key-pair", "--key-name", "bench"}, moto(), "us-east-1"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark filter may run only one of the two counts; the ratio is printed only when both
    // ran. Example: 6.2 s over 5.4 s prints about 1.15.
    if (seconds.count(1) && seconds.count(4))
        std::cout << "four projects / one project: " << seconds[4] / seconds[1] << " (goal: at most 1.5)\n";
    home.reset();
    mainQueue.reset();
    return 0;
}
