// How much of reading the 10 MB document is left to the C library's
// allocator: our reader with every allocation of one read served from a bump
// region that is dropped whole, beside the ordinary read and RapidJSON's DOM
// in the same run. The reader takes a document's strings and containers from
// a region of its own (a few large blocks), so Read_Tarvelo should now be
// close to the bump variants; the gap is what is left of the allocator.
//
//   Read_Tarvelo            parse + release, the C library's allocator
//   Read_Tarvelo_Bump       parse + release; allocations bump a pointer,
//                           frees do nothing, the values' destructors still
//                           run
//   Read_Tarvelo_BumpDrop   parse with bump allocations; the result is
//                           dropped with its region, no destructor runs
//   Read_RapidJSON          parse + release of RapidJSON's Document (its own
//                           pool allocator, unaffected by operator new)
//
// This program replaces the global operator new and delete; it measures
// only, nothing here is meant for the application.
#include "TarveloLib/JSONReader.h"
#include "JSONDocument.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <sys/mman.h>

using namespace TarveloLib;
using JSONBenchmarkDocument::documentText;

namespace {

// The bump region: reserved once, reused from its start by every read, so
// after the first read its pages are warm like the C library's free memory.
constexpr std::size_t kRegionSize = std::size_t(1) << 30;
char* gRegion = nullptr;
std::size_t gUsed = 0;
bool gBump = false;

void* bumpAllocate(std::size_t size) {
    size = (size + 15) & ~std::size_t(15);
    if (gUsed + size > kRegionSize) {
        std::fputs("bump region exhausted\n", stderr);
        std::abort();
    }
    void* p = gRegion + gUsed;
    gUsed += size;
    return p;
}

bool inRegion(void* p) noexcept {
    return gRegion != nullptr && static_cast<char*>(p) >= gRegion && static_cast<char*>(p) < gRegion + kRegionSize;
}

} // namespace

void* operator new(std::size_t size) {
    if (gBump) {
        return bumpAllocate(size);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    if (p != nullptr && !inRegion(p)) {
        std::free(p);
    }
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void operator delete[](void* p) noexcept {
    operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

void BM_Read_Tarvelo(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        JSONValue value = parseJSON(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Read_Tarvelo_Bump(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        gUsed = 0;
        gBump = true;
        {
            JSONValue value = parseJSON(text);
            benchmark::DoNotOptimize(value);
        }
        gBump = false;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Read_Tarvelo_BumpDrop(benchmark::State& state) {
    const std::string& text = documentText();
    alignas(JSONValue) static unsigned char slot[sizeof(JSONValue)];
    for (auto _ : state) {
        gUsed = 0;
        gBump = true;
        // Never destroyed: everything it holds is in the region, which the
        // next read starts over.
        JSONValue* value = new (slot) JSONValue(parseJSON(text));
        benchmark::DoNotOptimize(value);
        gBump = false;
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

} // namespace

BENCHMARK(BM_Read_Tarvelo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Tarvelo_Bump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Tarvelo_BumpDrop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_RapidJSON)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // As in json_benchmark: freed memory stays in the process.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    void* region = mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    gRegion = static_cast<char*>(region);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf("Document: %zu bytes\n", documentText().size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
