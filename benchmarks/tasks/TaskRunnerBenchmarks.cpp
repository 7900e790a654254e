// The shell command runner's costs:
//   - output throughput: 256 MiB through ShellCommand::run into a counting
//     handler, against `cat` of the same file into /dev/null;
//   - start cost: one ShellCommand::run of `true` (PATH probe, login shell,
//     command) against a bare child process of /bin/true.
// Both run with a fresh empty HOME and SHELL=/bin/bash, so the figures show
// the runner and not the start-up files of whoever runs them (a login shell
// that sets up pyenv or cargo adds its own seconds to every command).
#include "tasks/ShellCommand.h"

#include "TarveloLib/SysProcess.h"

#include <benchmark/benchmark.h>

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

// A 256 MiB file of text lines (mostly ASCII with some multi-byte
// characters), made once and removed at exit.
const std::string& dataFile() {
    static const std::string path = [] {
        char pattern[] = "/tmp/tarvelo-bench-XXXXXX";
        int fd = ::mkstemp(pattern);
        if (fd < 0)
            std::abort();
        ::close(fd);
        std::string line = "Compiling TarveloDemo main.swift – [42/108] ✓ ";
        while (line.size() < 99)
            line += "x";
        line += "\n";
        std::string block;
        while (block.size() + line.size() <= (1 << 20))
            block += line;
        block.resize(1 << 20, '\n');
        std::ofstream out(pattern, std::ios::binary);
        for (size_t written = 0; written < kDataSize; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        std::atexit([] { std::remove(path.c_str()); });
        return std::string(pattern);
    }();
    return path;
}

void BM_ShellCommandRunThroughput(benchmark::State& state) {
    const std::string& path = dataFile();
    for (auto _ : state) {
        size_t count = 0;
        ShellCommand::run("cat", {path}, {}, true, false, std::nullopt,
                          [&](const std::string& piece) { count += piece.size(); });
        if (count != kDataSize)
            state.SkipWithError("output incomplete");
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_ShellCommandRunThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CatIntoDevNull(benchmark::State& state) {
    const std::string& path = dataFile();
    for (auto _ : state) {
        TarveloLib::SysProcess process("/bin/sh", {"-c", "exec cat \"$1\" > /dev/null", "sh", path});
        benchmark::DoNotOptimize(process.wait(true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_CatIntoDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The floor for any reader of a pipe: cat straight into a pipe (1 MiB, as
// the runner sets it) read in 1 MiB blocks, nothing decoded, no shell.
void BM_BarePipeRead(benchmark::State& state) {
    const std::string& path = dataFile();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        TarveloLib::SysProcess process("/bin/cat", {path});
        int fd = process.stdout()->fd();
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        size_t count = 0;
        for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) != 0;) {
            if (got > 0)
                count += static_cast<size_t>(got);
            else if (errno != EINTR)
                break;
        }
        if (count != kDataSize)
            state.SkipWithError("output incomplete");
        benchmark::DoNotOptimize(process.wait(true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_BarePipeRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_ShellCommandRunTrue(benchmark::State& state) {
    for (auto _ : state)
        ShellCommand::run("true");
}
BENCHMARK(BM_ShellCommandRunTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SysProcessBinTrue(benchmark::State& state) {
    for (auto _ : state) {
        TarveloLib::SysProcess process("/bin/true");
        benchmark::DoNotOptimize(process.wait(true));
    }
}
BENCHMARK(BM_SysProcessBinTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    char home[] = "/tmp/tarvelo-bench-home-XXXXXX";
    if (::mkdtemp(home) == nullptr)
        return 1;
    ::setenv("HOME", home, 1);
    ::setenv("SHELL", "/bin/bash", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::rmdir(home);
    return 0;
}
