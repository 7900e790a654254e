// The shell command runner's costs:
//   - output throughput: 256 MiB through ShellCommand::run into a counting
//     handler, against the same `cat` started through one login shell with
//     its pipe read bare (and, for scale, `cat` into /dev/null and a bare
//     pipe read without a shell);
//   - start cost: one ShellCommand::run of `true` against `bash -l -c true`
//     in the same HOME (and a bare child process of /bin/true).
// Run them interleaved (--benchmark_enable_random_interleaving) with
// repetitions: every benchmark reports min, median and max. Or
//   TaskRunnerBenchmarks --alternate ROUNDS
// for the two pairs strictly alternating (runner, peer, runner, peer, ...),
// one run of each side per round, with each round's ratio.
// Both run with a fresh empty HOME and SHELL=/bin/bash, so the figures show
// the runner and not the start-up files of whoever runs them (a login shell
// that sets up pyenv or cargo adds its own seconds to every command).
#include "tasks/ShellCommand.h"

#include "TarveloLib/SysProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace Tarvelo;

namespace {

constexpr size_t kDataSize = size_t(256) << 20;

// The 256 MiB file of text lines (mostly ASCII with some multi-byte
// characters); main makes it before the benchmarks and removes it after.
std::string gDataPath;

bool makeDataFile() {
    char pattern[] = "/tmp/tarvelo-bench-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd < 0)
        return false;
    ::close(fd);
    gDataPath = pattern;
    std::string line = "Compiling TarveloDemo main.swift – [42/108] ✓ ";
    while (line.size() < 99)
        line += "x";
    line += "\n";
    std::string block;
    while (block.size() + line.size() <= (1 << 20))
        block += line;
    block.resize(1 << 20, '\n');
    std::ofstream out(gDataPath, std::ios::binary);
    for (size_t written = 0; written < kDataSize; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return static_cast<bool>(out);
}

// Wall time in milliseconds, with minimum and maximum beside Google
// Benchmark's mean, median and deviation.
void withSpread(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// The environment the runner gives a command, for the bare peers: the same
// HOME (so the same start-up files), LANG and the learned PATH.
TarveloLib::SysProcess::Environment runnerEnvironment() {
    TarveloLib::SysProcess::Environment environment;
    for (const auto& pair : ShellCommand::commandEnvironment({}))
        environment.push_back(pair);
    return environment;
}

// Reads the pipe to its end in 1 MiB blocks (enlarged to 1 MiB, as the
// runner does), nothing decoded; answers the byte count.
size_t readBare(int fd, std::vector<char>& buffer) {
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    size_t count = 0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) != 0;) {
        if (got > 0)
            count += static_cast<size_t>(got);
        else if (errno != EINTR)
            break;
    }
    return count;
}

void BM_ShellCommandRunThroughput(benchmark::State& state) {
    for (auto _ : state) {
        size_t count = 0;
        ShellCommand::run("cat", {gDataPath}, {}, true, false, std::nullopt,
                          [&](const std::string& piece) { count += piece.size(); });
        if (count != kDataSize)
            state.SkipWithError("output incomplete");
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_ShellCommandRunThroughput)->Apply(withSpread);

// The peer of the runner's throughput: the same command through one login
// shell in the same HOME, its pipe read bare.
void BM_LoginShellCatPipeRead(benchmark::State& state) {
    const auto environment = runnerEnvironment();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        TarveloLib::SysProcess process("/bin/bash", {"--login", "-c", "cat \"$1\"", "cat", gDataPath}, environment);
        if (readBare(process.stdout()->fd(), buffer) != kDataSize)
            state.SkipWithError("output incomplete");
        benchmark::DoNotOptimize(process.wait(true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_LoginShellCatPipeRead)->Apply(withSpread);

void BM_CatIntoDevNull(benchmark::State& state) {
    for (auto _ : state) {
        TarveloLib::SysProcess process("/bin/sh", {"-c", "exec cat \"$1\" > /dev/null", "sh", gDataPath});
        benchmark::DoNotOptimize(process.wait(true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_CatIntoDevNull)->Apply(withSpread);

// The floor for any reader of a pipe: cat straight into a pipe read in
// 1 MiB blocks, nothing decoded, no shell.
void BM_BarePipeRead(benchmark::State& state) {
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        TarveloLib::SysProcess process("/bin/cat", {gDataPath});
        if (readBare(process.stdout()->fd(), buffer) != kDataSize)
            state.SkipWithError("output incomplete");
        benchmark::DoNotOptimize(process.wait(true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_BarePipeRead)->Apply(withSpread);

// A command's start: the runner's "true" (its login shell; the PATH was
// learned before the first iteration) against `bash -l -c true` in the
// same HOME, and a bare child process of /bin/true.
void BM_ShellCommandRunTrue(benchmark::State& state) {
    for (auto _ : state)
        ShellCommand::run("true");
}
BENCHMARK(BM_ShellCommandRunTrue)->Apply(withSpread);

void BM_LoginShellTrue(benchmark::State& state) {
    const auto environment = runnerEnvironment();
    for (auto _ : state) {
        TarveloLib::SysProcess process("/bin/bash", {"-l", "-c", "true"}, environment);
        benchmark::DoNotOptimize(process.wait(true));
    }
}
BENCHMARK(BM_LoginShellTrue)->Apply(withSpread);

void BM_SysProcessBinTrue(benchmark::State& state) {
    for (auto _ : state) {
        TarveloLib::SysProcess process("/bin/true");
        benchmark::DoNotOptimize(process.wait(true));
    }
}
BENCHMARK(BM_SysProcessBinTrue)->Apply(withSpread);

// The strictly alternating rounds: wall time of one run of each side, the
// runner first, and the ratio of each round.
int alternate(int rounds) {
    using Clock = std::chrono::steady_clock;
    const auto environment = runnerEnvironment();
    std::vector<char> buffer(1 << 20);
    auto time = [](auto&& work) {
        const auto started = Clock::now();
        work();
        return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    };
    auto runnerCat = [&] {
        size_t count = 0;
        ShellCommand::run("cat", {gDataPath}, {}, true, false, std::nullopt,
                          [&](const std::string& piece) { count += piece.size(); });
        if (count != kDataSize)
            std::abort();
    };
    auto peerCat = [&] {
        TarveloLib::SysProcess process("/bin/bash", {"--login", "-c", "cat \"$1\"", "cat", gDataPath}, environment);
        if (readBare(process.stdout()->fd(), buffer) != kDataSize)
            std::abort();
        process.wait(true);
    };
    auto runnerTrue = [&] { ShellCommand::run("true"); };
    auto peerTrue = [&] {
        TarveloLib::SysProcess process("/bin/bash", {"-l", "-c", "true"}, environment);
        process.wait(true);
    };
    struct Pair {
        const char* name;
        std::function<void()> runner, peer;
        std::vector<double> a, b, ratios;
    };
    Pair pairs[] = {{"256 MiB: runner / login shell + bare read", runnerCat, peerCat, {}, {}, {}},
                    {"true: runner / bash -l -c true", runnerTrue, peerTrue, {}, {}, {}}};
    for (Pair& pair : pairs) {
        time(pair.runner);  // warm-up of each
        time(pair.peer);
    }
    for (int round = 0; round < rounds; ++round) {
        for (Pair& pair : pairs) {
            pair.a.push_back(time(pair.runner));
            pair.b.push_back(time(pair.peer));
            pair.ratios.push_back(pair.a.back() / pair.b.back());
            std::printf("round %2d %-42s %8.1f / %8.1f ms  %.2f\n", round + 1, pair.name, pair.a.back(), pair.b.back(),
                        pair.ratios.back());
        }
    }
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::array<double, 3>{v.front(), v[v.size() / 2], v.back()};
    };
    for (const Pair& pair : pairs) {
        const auto a = spread(pair.a), b = spread(pair.b), r = spread(pair.ratios);
        std::printf("%s\n  runner %.1f / %.1f / %.1f ms, peer %.1f / %.1f / %.1f ms, ratio %.2f / %.2f / %.2f "
                    "(min / median / max)\n",
                    pair.name, a[0], a[1], a[2], b[0], b[1], b[2], r[0], r[1], r[2]);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    char home[] = "/tmp/tarvelo-bench-home-XXXXXX";
    if (::mkdtemp(home) == nullptr)
        return 1;
    ::setenv("HOME", home, 1);
    ::setenv("SHELL", "/bin/bash", 1);
    int alternateRounds = 0;
    if (argc == 3 && std::string(argv[1]) == "--alternate") {
        alternateRounds = std::max(1, std::atoi(argv[2]));
        argc = 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!makeDataFile()) {
        std::remove(gDataPath.c_str());
        return 1;
    }
    ShellCommand::loginShellPath();  // learned once, as in a session
    if (alternateRounds > 0) {
        const int status = alternate(alternateRounds);
        std::remove(gDataPath.c_str());
        ::rmdir(home);
        return status;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(gDataPath.c_str());
    ::rmdir(home);
    return 0;
}
