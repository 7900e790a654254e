// Reads and writes a generated 10 MB document shaped like the output of a
// cloud command-line tool (arrays of objects holding strings, integers,
// booleans and nested objects) with our reader and writer, nlohmann/json and
// RapidJSON, in one run.
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "JSONDocument.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <vector>
#include <cstdlib>
#include <chrono>
#include <array>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>
#include <malloc.h>
#include <map>
#include <cstdio>
#include <memory>
#include <string>

using namespace TarveloLib;
using JSONBenchmarkDocument::documentText;

namespace {

void BM_Read_Tarvelo(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        JSONValue value = parseJSON(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Read_Nlohmann(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        nlohmann::json value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Read_RapidJSON(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        if (document.HasParseError()) {
            state.SkipWithError("RapidJSON could not read the document");
        }
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same reads with the destruction of the result outside the timing:
// the time until the caller holds the value.
void BM_ReadOnly_Tarvelo(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        auto value = std::make_unique<JSONValue>(parseJSON(text));
        benchmark::DoNotOptimize(value);
        state.PauseTiming();
        value.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadOnly_Nlohmann(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        auto value = std::make_unique<nlohmann::json>(nlohmann::json::parse(text));
        benchmark::DoNotOptimize(value);
        state.PauseTiming();
        value.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadOnly_RapidJSON(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        auto document = std::make_unique<rapidjson::Document>();
        document->Parse(text.c_str(), text.size());
        if (document->HasParseError()) {
            state.SkipWithError("RapidJSON could not read the document");
        }
        benchmark::DoNotOptimize(document);
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Write_Tarvelo(benchmark::State& state) {
    const JSONValue value = parseJSON(documentText());
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = jsonText(value);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Write_Nlohmann(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(documentText());
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = value.dump();
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Write_RapidJSON(benchmark::State& state) {
    rapidjson::Document document;
    document.Parse(documentText().c_str(), documentText().size());
    std::size_t size = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        size = buffer.GetSize();
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// One object of n short keys ("k0":0, "k1":1, ...): reading must stay
// linear in the number of keys (the duplicate-key check once scanned every
// earlier key). Compare the time per key between 10k and 160k keys.
const std::string& manyKeysText(std::int64_t keys) {
    static std::map<std::int64_t, std::string> texts;
    std::string& text = texts[keys];
    if (text.empty()) {
        text = "{";
        for (std::int64_t i = 0; i < keys; ++i) {
            if (i != 0) {
                text += ',';
            }
            text += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 1000);
        }
        text += "}";
    }
    return text;
}

void BM_ReadManyKeys_Tarvelo(benchmark::State& state) {
    const std::string& text = manyKeysText(state.range(0));
    for (auto _ : state) {
        JSONValue value = parseJSON(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Seconds of CPU time per key, shown with an SI prefix (n: nanoseconds).
    state.counters["per_key"] = benchmark::Counter(
        static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadManyKeys_RapidJSON(benchmark::State& state) {
    const std::string& text = manyKeysText(state.range(0));
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(document);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Seconds of CPU time per key, shown with an SI prefix (n: nanoseconds).
    state.counters["per_key"] = benchmark::Counter(
        static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The document as a program meets it: read from a file (into a string sized
// from the file), parsed and released. The file is written once, before
// the benchmarks, and removed after them.
std::string gDocumentFile;

std::string readWholeFile(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    struct stat status {};
    if (::fstat(fd, &status) == 0) {
        text.resize(static_cast<size_t>(status.st_size));
        size_t at = 0;
        while (at < text.size()) {
            ssize_t got = ::read(fd, text.data() + at, text.size() - at);
            if (got <= 0)
                break;
            at += static_cast<size_t>(got);
        }
        text.resize(at);
    }
    ::close(fd);
    return text;
}

void BM_ReadFile_Tarvelo(benchmark::State& state) {
    for (auto _ : state) {
        const std::string text = readWholeFile(gDocumentFile);
        JSONValue value = parseJSON(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * documentText().size()));
}

void BM_ReadFile_RapidJSON(benchmark::State& state) {
    for (auto _ : state) {
        const std::string text = readWholeFile(gDocumentFile);
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        if (document.HasParseError())
            state.SkipWithError("RapidJSON could not read the document");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * documentText().size()));
}

} // namespace

BENCHMARK(BM_ReadManyKeys_Tarvelo)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadManyKeys_RapidJSON)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Tarvelo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnly_Tarvelo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnly_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnly_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Tarvelo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFile_Tarvelo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFile_RapidJSON)->Unit(benchmark::kMillisecond);

// Parse + release of the document by our reader and by RapidJSON's DOM,
// strictly alternating: `rounds` rounds of A B, each side a batch of
// `batch` reads, and the median of each batch. Prints every round and the
// minimum, median and maximum of each side and of the ratios. With
// `ownProcess`, every batch runs in a child forked for it, so neither side
// reads on a heap the other one has shaped (the C library adapts its
// thresholds for mapping and trimming to the blocks it has seen freed).
int alternate(int rounds, int batch, bool ownProcess) {
    const std::string& text = documentText();
    using Clock = std::chrono::steady_clock;
    auto medianOf = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto batchOf = [&](auto&& read) {
        std::vector<double> times;
        for (int i = 0; i < batch; ++i) {
            const auto started = Clock::now();
            read();
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        }
        return medianOf(times);
    };
    auto batchIn = [&](auto&& read) {
        if (!ownProcess)
            return batchOf(read);
        int channel[2];
        if (::pipe(channel) != 0)
            std::abort();
        const pid_t child = ::fork();
        if (child < 0)
            std::abort();
        if (child == 0) {
            ::close(channel[0]);
            const double median = batchOf(read);
            const bool sent = ::write(channel[1], &median, sizeof median) == static_cast<ssize_t>(sizeof median);
            ::_exit(sent ? 0 : 1);
        }
        ::close(channel[1]);
        double median = 0;
        const bool received = ::read(channel[0], &median, sizeof median) == static_cast<ssize_t>(sizeof median);
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::abort();
        return median;
    };
    auto ours = [&] {
        JSONValue value = parseJSON(text);
        benchmark::DoNotOptimize(value);
    };
    auto theirs = [&] {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        if (document.HasParseError())
            std::abort();
        benchmark::DoNotOptimize(document);
    };
    batchIn(ours);  // warm-up of each
    batchIn(theirs);
    std::vector<double> a, b, ratios;
    for (int round = 0; round < rounds; ++round) {
        a.push_back(batchIn(ours));
        b.push_back(batchIn(theirs));
        ratios.push_back(a.back() / b.back());
        std::printf("round %2d: ours %7.2f ms, RapidJSON %7.2f ms, ratio %.2f\n", round + 1, a.back(), b.back(),
                    ratios.back());
    }
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::array<double, 3>{v.front(), v[v.size() / 2], v.back()};
    };
    const auto sa = spread(a), sb = spread(b), sr = spread(ratios);
    std::printf("ours       min %7.2f  median %7.2f  max %7.2f ms\n", sa[0], sa[1], sa[2]);
    std::printf("RapidJSON  min %7.2f  median %7.2f  max %7.2f ms\n", sb[0], sb[1], sb[2]);
    std::printf("ratio      min %7.2f  median %7.2f  max %7.2f\n", sr[0], sr[1], sr[2]);
    return 0;
}

// Usage: json_benchmark [--keep-freed] [--own-process] [--alternate ROUNDS BATCH] [Google Benchmark flags]
// The C library's heap is left as it is unless --keep-freed asks to keep
// freed memory in the process (see main). --alternate runs the strictly
// alternating read + release of ours and RapidJSON's instead of Google
// Benchmark; --own-process runs each of its batches in a child of its own.
int main(int argc, char** argv) {
    bool keepFreed = false;
    bool ownProcess = false;
    int rounds = 0, batch = 0;
    for (int i = 1; i < argc;) {
        const std::string argument = argv[i];
        int taken = 0;
        if (argument == "--keep-freed") {
            keepFreed = true;
            taken = 1;
        } else if (argument == "--own-process") {
            ownProcess = true;
            taken = 1;
        } else if (argument == "--alternate" && i + 2 < argc) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
            batch = std::max(1, std::atoi(argv[i + 2]));
            taken = 3;
        }
        if (taken == 0) {
            ++i;
            continue;
        }
        for (int k = i; k + taken < argc; ++k)
            argv[k] = argv[k + taken];
        argc -= taken;
    }
    // Page faults cost tens of microseconds on some virtual machines, and
    // whether freed memory goes back to the system depends on the history of
    // the heap. With --keep-freed, freed memory stays in the process, so that
    // every library is measured on warm memory whatever ran before it.
    const bool plainHeap = !keepFreed;
    if (keepFreed) {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    if (rounds > 0) {
        std::printf("Document: %zu bytes; heap: %s; %s\n", documentText().size(),
                    plainHeap ? "as the C library keeps it" : "freed memory kept in the process",
                    ownProcess ? "each batch in a process of its own" : "both sides in one process");
        return alternate(rounds, batch, ownProcess);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    char pattern[] = "/tmp/tarvelo-json-bench-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0)
        return 1;
    gDocumentFile = pattern;
    const std::string& text = documentText();
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    std::printf("Document: %zu bytes; heap: %s\n", text.size(),
                plainHeap ? "as the C library keeps it" : "freed memory kept in the process");
    if (written)
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::unlink(gDocumentFile.c_str());
    return written ? 0 : 1;
}
