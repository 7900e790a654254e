// Deploys a project with 2,000 small webroot files and a 50 MB executable to
// the loopback sshd with the Ubuntu variant of the remote deployment, and
// runs a shell script holding the same ssh and scp command lines, several
// times each, alternating; prints the times and their ratio.
//
// Run as root (private namespaces and the throwaway server root):
//   build/release/bench/deploy_benchmark [rounds]
#include "deploy/DeployerOfProjects.h"
#include "deploy/RemoteDeployment.h"
#include "deploy/ServerFolder.h"
#include "support/LoopbackSshd.h"
#include "support/TestSupport.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"

#include "TarveloLib/JSONValue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace Tarvelo;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
namespace RD = Tarvelo::RemoteDeployment;

namespace {

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

std::string scriptLine(const std::string& tool, const std::vector<std::string>& arguments) {
    std::string line = tool;
    for (const std::string& argument : arguments)
        line += " " + ShellCommand::shellQuoted(argument);
    return line + "\n";
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string reason = TestSupport::enterPrivateNamespaces();
    if (!reason.empty()) {
        std::fprintf(stderr, "deploy_benchmark: %s\n", reason.c_str());
        return 1;
    }
    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
    TestSupport::LoopbackSshd server(home.path());
    if (!server.running()) {
        std::fprintf(stderr, "deploy_benchmark: %s\n", server.unavailableReason().c_str());
        return 1;
    }
    const std::string host = "bench.example.com";
    server.routeHost(host);
    server.trustHost(host);

    const std::string root = folder.file("project");
    const std::string release = root + "/.build_lin/release/";
    for (int i = 0; i < 2000; ++i)
        TestSupport::writeFile(root + "/webroot/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".html",
                               "<p>" + std::to_string(i) + "</p>\n");
    {
        TestSupport::writeFile(release + "App", "", 0755);
        std::ofstream executable(release + "App", std::ios::binary);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 50; ++i)
            executable << block;
    }

    JSONObject facts;
    facts.set("allFiles", JSONValue(JSONArray{JSONValue("App")}));
    facts.set("executables", JSONValue(JSONArray{JSONValue("App")}));
    facts.set("projectName", JSONValue("bench"));
    facts.set("projectRoot", JSONValue(root));
    const JSONObject settings{{"usr", JSONValue("ubuntu")}};

    // The same command lines, as a script run in the release folder.
    RD::Target target;
    target.variant = RD::Variant::ubuntu;
    target.host = host;
    target.user = "ubuntu";
    const std::string D = "/tarvelo-deployed/bench";
    const std::string login = RD::loginArgument(target);
    std::string script = "set -e\ncd " + ShellCommand::shellQuoted(release) + "\n";
    script += scriptLine("ssh", RD::sshArguments(target, "swift --version"));
    // The folder looked at and claimed with the deployment's mark, as ours does.
    const std::string owner = "5b0c8f0e-2f6a-4d1e-9c3b-7a8d9e0f1a2b";
    script += scriptLine("ssh", RD::sshArguments(target, ServerFolder::lookCommand(D, "sudo ")));
    // The claim gives the folder to the login user before anything is stopped.
    script += scriptLine("ssh", RD::sshArguments(target, ServerFolder::claimCommand(D, owner, {}, "ubuntu:ubuntu",
                                                                                    "sudo ")));
    script += scriptLine("ssh", RD::sshArguments(target, "sudo systemctl stop 'bench.service'"));
    script += scriptLine("scp", RD::scpArguments(target, {root + "/webroot"}, login + ":" + D + "/", true));
    // What root runs or reads goes through the upload folder and is renamed
    // into place, as ours does.
    const std::string U = D + "/.tarvelo-upload";
    script += scriptLine("ssh", RD::sshArguments(target, "rm -rf -- '" + U + "' && mkdir -m 700 -- '" + U + "'"));
    script += scriptLine("scp", RD::scpArguments(target, {"./App"}, login + ":" + U + "/"));
    script += scriptLine("scp", RD::scpArguments(target, {root + "/bench.service"}, login + ":" + U + "/bench.service"));
    script += scriptLine("ssh", RD::sshArguments(target, RD::placeUploadedCommand(U, {"App", "bench.service"}, "go-w") +
                                                        " && rmdir -- '" + U + "'"));
    script += scriptLine("ssh", RD::sshArguments(target, "sudo systemctl enable '" + D + "/bench.service'"));
    script += scriptLine("ssh", RD::sshArguments(target, "sudo systemctl daemon-reload"));
    script += scriptLine("ssh", RD::sshArguments(target, "sudo systemctl restart 'bench.service'"));
    const std::string scriptPath = folder.file("same-commands.sh");
    TestSupport::writeFile(scriptPath, script, 0755);

    std::vector<double> ours, plain;
    for (int round = 0; round < rounds + 1; ++round) {
        // Ours, as a task, as the deploy action runs it.
        std::atomic<bool> failed{false};
        auto start = std::chrono::steady_clock::now();
        std::atomic<bool> done{false};
        BackgroundTask::run(
            nullptr,
            [&](const std::string& name, const std::string& prefix) {
                try {
                    // The deployment's settings kept here in place of the store, with
                    // the owner id an earlier run kept.
                    TarveloLib::JSONObject kept = settings;
                    kept.set("stack-owner", TarveloLib::JSONValue(owner));
                    RD::DeploymentRecord record(kept, [&kept](const std::function<void(TarveloLib::JSONObject&)>& change,
                                                              const std::string&) { change(kept); });
                    RD::deployToServer(host, settings, facts, std::string("4.2.1"), record, name, prefix);
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "deploy failed: %s\n", error.what());
                    failed = true;
                }
                done = true;
            },
            "Bench Deploy", root);
        TestSupport::drainMainQueueUntil([&] { return done.load(); }, std::chrono::minutes(10));
        const double ourTime = seconds(std::chrono::steady_clock::now() - start);
        TestSupport::drainMainQueueUntil([] { return !BackgroundTask::runningTasks().contains("Bench Deploy"); });
        if (failed)
            return 1;

        // The script, through bash with the test home's PATH (its ssh and scp wrappers).
        start = std::chrono::steady_clock::now();
        const std::string command = "HOME=" + ShellCommand::shellQuoted(home.path()) + " PATH=" +
                                    ShellCommand::shellQuoted(home.binFolder()) + ":/usr/bin:/bin bash " +
                                    ShellCommand::shellQuoted(scriptPath) + " > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "the script failed\n");
            return 1;
        }
        const double scriptTime = seconds(std::chrono::steady_clock::now() - start);
        if (round == 0)
            continue;  // warm-up
        ours.push_back(ourTime);
        plain.push_back(scriptTime);
        std::printf("round %d: deploy %.3f s, script %.3f s, ratio %.2f\n", round, ourTime, scriptTime,
                    ourTime / scriptTime);
    }
    std::printf("median: deploy %.3f s, script %.3f s, ratio %.2f (goal: at most 1.30)\n", median(ours), median(plain),
                median(ours) / median(plain));
    return 0;
}
