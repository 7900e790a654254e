// The Swift runtime installation on four loopback "servers" at once against
// the same installation on one, in the same run, alternating after a warm-up
// of each; prints the times, their ratio and the longest time the main
// thread spent in one pass over the installer's reports (the installer's
// work runs off the main thread; the main thread only drains what it posts).
//
// Run as root (private namespaces and the throwaway server root):
//   build/release/bench/runtime_install_benchmark [rounds] [archive MB]
#include "deploy/SwiftRuntimeInstaller.h"
#include "platform/MainQueue.h"
#include "support/LoopbackSshd.h"
#include "support/TestSupport.h"

#include "TarveloLib/JSONValue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using Clock = std::chrono::steady_clock;

namespace {

// Sets up a loopback sshd holding a generated Swift archive whose SHA-256 is pinned in a setting,
// routes four host names to it, then alternates one-server and four-server installations after a
// warm-up of each. Each installation goes through install, which counts end reports from the
// installer's callback and drains the manual main queue in timed passes until every server has
// reported. A round's results come back as a Round and are printed as a Markdown table row.
double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The result of one install call: the wall time until every server reported its end, the longest
// single drain of the main queue, and how many jobs ended with status "Completed".
struct Round {
    double seconds = 0;
    double longestMainPass = 0;  // seconds
    int completed = 0;
};

// Installs on the servers at once; the calling (main) thread drains the
// main queue in passes, timing each.
Round install(ManualMainQueue& queue, const std::vector<std::string>& servers, const std::string& key) {
    Round round;
    int ended = 0;
    // Only the end change is counted, so `ended` reaches servers.size() once every server has
    // reported its end, whatever the status. The second callback is left null.
    SwiftRuntimeInstaller installer({[&](const std::string&, const std::string& status,
                                         SwiftRuntimeInstaller::JobChange change) {
                                         if (change == SwiftRuntimeInstaller::JobChange::end) {
                                             ++ended;
                                             round.completed += status == "Completed";
                                             if (status != "Completed")
                                                 std::fprintf(stderr, "failed: %s\n", status.c_str());
                                         }
                                     },
                                     nullptr});
    JSONObject info;
    // One entry per server name, each selected, with the login user and the loopback server's
    // client key.
    for (const std::string& server : servers)
        info.set(server, JSONValue(JSONObject{{"usr", JSONValue("ubuntu")},
                                              {"key", JSONValue(key)},
                                              {"selected", JSONValue(true)}}));
    const Clock::time_point start = Clock::now();
    installer.installRuntimeLibs(info, "4.2.1");
    // Each pass times only queue.drain(); the 2 ms sleep between passes falls outside the timed
    // span, so longestMainPass measures how long posted work held the main thread.
    while (ended < static_cast<int>(servers.size())) {
        const Clock::time_point pass = Clock::now();
        queue.drain();
        round.longestMainPass = std::max(round.longestMainPass, seconds(Clock::now() - pass));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The clock stops at the last end report, before the wait below. So the time for isInstalling
    // to clear is not counted, yet the next round cannot start while any server is still
    // installing.
    round.seconds = seconds(Clock::now() - start);
    while (std::any_of(servers.begin(), servers.end(), [&](auto& s) { return installer.isInstalling(s); }))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return round;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Non-numeric arguments read as 0 through atoi and are raised to 1; with no arguments the run
    // does 3 rounds with a 20 MB archive.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const size_t megabytes = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 20;
    const std::string reason = TestSupport::enterPrivateNamespaces();
    if (!reason.empty()) {
        std::fprintf(stderr, "runtime_install_benchmark: %s\n", reason.c_str());
        return 1;
    }
    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
    TestSupport::ScopedSetting aptWait("deploy.apt.lock.wait.seconds", "60");
    TestSupport::LoopbackSshd server(home.path());
    if (!server.running()) {
        std::fprintf(stderr, "runtime_install_benchmark: %s\n", server.unavailableReason().c_str());
        return 1;
    }
    std::string sha;
    // megabytes << 20 gives bytes: 20 becomes 20,971,520.
    server.installRuntimeStandins(TestSupport::makeSwiftArchive(folder.path(), "swift-4.2.1-RELEASE-ubuntu16.04",
                                                                 "4.2.1", megabytes << 20, sha));
    // A SHA-256 digest in hex has 64 characters; any other length of `sha` is treated as a failed
    // archive.
    if (sha.size() != 64) {
        std::fprintf(stderr, "runtime_install_benchmark: the archive could not be made\n");
        return 1;
    }
    // Pins the archive's digest for version 4.2.1 for the rest of the run.
    TestSupport::ScopedSetting pinned("swift.runtime.sha256.4.2.1", sha);
    const std::vector<std::string> four{"srv-1", "srv-2", "srv-3", "srv-4"};
    for (const std::string& name : four)
        server.routeHost(name);

    std::printf("archive %zu MB; %d rounds after one warm-up of each\n", megabytes, rounds);
    std::printf("| Round | One server | Four servers | Ratio | Longest main-thread pass |\n|---|---|---|---|---|\n");
    // One unrecorded warm-up of each form before the timed rounds.
    install(mainQueue.queue(), {"srv-1"}, server.clientKey());
    install(mainQueue.queue(), four, server.clientKey());
    for (int i = 1; i <= rounds; ++i) {
        const Round one = install(mainQueue.queue(), {"srv-1"}, server.clientKey());
        const Round all = install(mainQueue.queue(), four, server.clientKey());
        // Any round in which not every job completed stops the run and prints the sshd log.
        if (one.completed != 1 || all.completed != 4) {
            std::fprintf(stderr, "runtime_install_benchmark: an installation failed\n%s\n", server.serverLog().c_str());
            return 1;
        }
        // The ratio is four-server time over one-server time: 3.10 s over 2.50 s prints 1.24. The
        // last column is the larger of the two rounds' longest passes, in milliseconds.
        std::printf("| %d | %.2f s | %.2f s | %.2f | %.1f ms |\n", i, one.seconds, all.seconds, all.seconds / one.seconds,
                    std::max(one.longestMainPass, all.longestMainPass) * 1000);
    }
    return 0;
}
