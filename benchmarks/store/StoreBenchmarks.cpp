// Saving and reading a long task history: one task group with a million
// lines of about 80 bytes each.
#include "store/CoreDataStack.h"
#include "store/Entities.h"

#include "platform/MainQueue.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace Tarvelo;

namespace {

std::string freshFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

void fillRun(ManagedObjectContext& context, std::int64_t lines) {
    TaskGroup* run = TaskGroup::create(context);
    run->setName(std::string("Build Linux"));
    run->setStartTimeStamp(std::chrono::system_clock::now());
    std::string text(72, 'x');
    for (std::int64_t i = 0; i < lines; ++i) {
        TaskItem* line = TaskItem::create(context);
        line->setData(text + std::to_string(i));
        line->setTimeStamp(std::chrono::system_clock::now());
        // Each new item goes to the group's front, so the line with the highest index ends up
        // first.
        run->insertItemAtFront(line);
    }
    run->setResult(std::string("Success"));
    run->setEndTimeStamp(std::chrono::system_clock::now());
}

double maxResidentMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes; it is the whole
    // process's peak so far, not one iteration's.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The main queue stays undrained: store work here runs on this thread only.
void installMainQueue() {
    // Every benchmark calls this, and the static flag keeps the queue installed only once per
    // process.
    static bool installed = false;
    if (!installed) {
        MainQueue::install(std::make_shared<ManualMainQueue>());
        installed = true;
    }
}

void BM_SaveFinishedRun(benchmark::State& state) {
    installMainQueue();
    const std::int64_t lines = state.range(0);
    for (auto _ : state) {
        // Making the folder, opening the store and filling the run stay untimed, so only
        // saveContext is measured.
        state.PauseTiming();
        std::string folder = freshFolder();
        auto stack = std::make_unique<CoreDataStack>(folder + "/Model.sqlite");
        fillRun(stack->context(), lines);
        state.ResumeTiming();

        stack->saveContext();

        state.PauseTiming();
        // Closing the store and deleting its folder are also untimed; each iteration then starts
        // with a fresh folder.
        stack.reset();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["maxRSS_MB"] = maxResidentMegabytes();
}
BENCHMARK(BM_SaveFinishedRun)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AddLines(benchmark::State& state) {
    installMainQueue();
    const std::int64_t lines = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        std::string folder = freshFolder();
        auto stack = std::make_unique<CoreDataStack>(folder + "/Model.sqlite");
        // The context is reached once untimed, so whatever its first call costs stays outside the
        // timed fill.
        stack->context();
        state.ResumeTiming();

        fillRun(stack->context(), lines);

        state.PauseTiming();
        stack.reset();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddLines)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadRun(benchmark::State& state) {
    installMainQueue();
    const std::int64_t lines = state.range(0);
    // The store is written and saved once, outside the loop; each iteration reopens it and counts
    // TaskItem objects, so the time covers opening plus counting.
    std::string folder = freshFolder();
    {
        CoreDataStack writer(folder + "/Model.sqlite");
        fillRun(writer.context(), lines);
        writer.saveContext();
    }
    for (auto _ : state) {
        CoreDataStack reader(folder + "/Model.sqlite");
        benchmark::DoNotOptimize(reader.context().countOfKind(EntityKind::TaskItem));
    }
    // The folder is removed only after every iteration has read it.
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LoadRun)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
