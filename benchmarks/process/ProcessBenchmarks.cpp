// Spawn-and-wait of a child process: SysProcess (three pipes, file actions,
// explicit environment) against a bare posix_spawn + waitpid of the same
// program, in one run.
#include "TarveloLib/SysProcess.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

namespace {

constexpr const char* kProgram = "/bin/true";

void BM_SysProcessSpawnAndWait(benchmark::State& state) {
    for (auto _ : state) {
        TarveloLib::SysProcess process(kProgram);
        const int status = process.wait(true);
        if (status != 0) {
            state.SkipWithError("child failed");
            break;
        }
    }
}

void BM_PosixSpawnAndWait(benchmark::State& state) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    char* envp[] = {nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        if (::posix_spawn(&pid, kProgram, nullptr, nullptr, argv, envp) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) == -1) {
        }
        benchmark::DoNotOptimize(status);
    }
}

} // namespace

BENCHMARK(BM_PosixSpawnAndWait)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SysProcessSpawnAndWait)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
