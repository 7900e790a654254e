// One OpenSSH public key imported into 16 regions: through the key-pair
// dialog's import (at most four groups in parallel, the regions of a group
// one after another) and one region after another, against the same
// moto_server. Each round imports under a new name. Run it pinned to four
// cores with repetitions interleaved at random (taskset -c 4-7, then
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true).
#include "aws/AWSClient.h"
#include "ec2/EC2KeyPairs.h"
#include "support/MotoServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>

using namespace Tarvelo;

namespace {

std::unique_ptr<TestSupport::TestHome> home;
std::unique_ptr<TestSupport::TemporaryFolder> keys;
std::string publicKey;
int round = 0;

const AWS::EC2Credential& motoCredential() {
    static const AWS::EC2Credential credential = [] {
        AWS::EC2Credential made;
        made.name = "moto";
        return made;
    }();
    return credential;
}

std::vector<std::string> sixteenRegions() {
    std::vector<std::string> regions = AWS::regionNames();
    regions.resize(std::min<size_t>(regions.size(), 16));
    return regions;
}

void BM_OneAfterAnother(benchmark::State& state) {
    const std::vector<std::string> regions = sixteenRegions();
    for (auto _ : state) {
        const std::string name = "serial-" + std::to_string(++round);
        for (const std::string& region : regions) {
            try {
                AWS::importKeyPair(region, motoCredential(), name, publicKey);
            } catch (const std::exception& error) {
                state.SkipWithError(error.what());
            }
        }
    }
}

// The counter "side_by_side" is the largest number of imports that were
// under way at one moment: 4 when nothing holds the groups back.
void BM_RegionGroups(benchmark::State& state) {
    const std::vector<std::string> regions = sixteenRegions();
    std::atomic<int> running{0}, mostAtOnce{0};
    for (auto _ : state) {
        const std::string name = "grouped-" + std::to_string(++round);
        std::cout.setstate(std::ios::failbit);  // the per-region lines
        const auto failures = EC2KeyPairs::importInGroups(regions, name, [&](const std::string& region) {
            const int now = ++running;
            for (int seen = mostAtOnce.load(); now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
            }
            try {
                AWS::importKeyPair(region, motoCredential(), name, publicKey);
            } catch (...) {
                --running;
                throw;
            }
            --running;
        });
        std::cout.clear();
        if (!failures.empty())
            state.SkipWithError(failures.front().message.c_str());
    }
    state.counters["side_by_side"] = mostAtOnce.load();
}

// Wall time, one round per repetition; minimum and maximum beside Google
// Benchmark's mean, median and deviation.
void withSpread(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

BENCHMARK(BM_OneAfterAnother)->Apply(withSpread);
BENCHMARK(BM_RegionGroups)->Apply(withSpread);

} // namespace

int main(int argc, char** argv) {
    TestSupport::enterPrivateNetwork();
    if (std::string reason = TestSupport::MotoServer::unavailableReason(); !reason.empty()) {
        std::cout << "KeyPairImportBenchmark skipped: " << reason << "\n";
        return 0;
    }
    home = std::make_unique<TestSupport::TestHome>();
    TestSupport::MotoServer::shared().prepareHome(*home);
    keys = std::make_unique<TestSupport::TemporaryFolder>("tarvelo-bench-keys");
    const std::string key = keys->file("k");
    if (std::system(("ssh-keygen -q -t ed25519 -N '' -C bench -f '" + key + "'").c_str()) != 0) {
        std::cout << "KeyPairImportBenchmark skipped: ssh-keygen failed\n";
        return 0;
    }
    publicKey = TestSupport::readFile(key + ".pub");
    while (!publicKey.empty() && publicKey.back() == '\n')
        publicKey.pop_back();
    // moto loads its EC2 backend of each region on the first request there.
    for (const std::string& region : sixteenRegions())
        AWS::describeKeyPairs(region, motoCredential());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    keys.reset();
    home.reset();
    return 0;
}
