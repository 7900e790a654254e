// Reads and writes a generated 10 MB document shaped like the output of a
// cloud command-line tool (arrays of objects holding strings, integers,
// booleans and nested objects) with our reader and writer, nlohmann/json and
// RapidJSON, in one run.
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <malloc.h>
#include <map>
#include <cstdio>
#include <memory>
#include <string>

using namespace TarveloLib;

namespace {

// A deterministic pseudo-random sequence, so every run reads the same text.
struct Sequence {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::string hex(int digits) {
        static const char alphabet[] = "0123456789abcdef";
        std::string out;
        for (int i = 0; i < digits; ++i) {
            out += alphabet[next() & 0xF];
        }
        return out;
    }
};

JSONObject makeInstance(Sequence& seq, int n) {
    const std::string id = "i-0" + seq.hex(16);
    JSONArray tags;
    const int tagCount = 2 + static_cast<int>(seq.next() % 4);
    for (int t = 0; t < tagCount; ++t) {
        tags.emplace_back(JSONObject{{"Key", "tag-" + std::to_string(t)},
                                     {"Value", "value " + seq.hex(8) + " for \"service\" #" + std::to_string(n)}});
    }
    JSONArray securityGroups;
    for (int g = 0; g < 2; ++g) {
        securityGroups.emplace_back(JSONObject{{"GroupName", "launch-wizard-" + std::to_string(g)},
                                               {"GroupId", "sg-0" + seq.hex(16)}});
    }
    const bool running = seq.next() % 3 != 0;
    return JSONObject{
        {"AmiLaunchIndex", 0},
        {"ImageId", "ami-0" + seq.hex(16)},
        {"InstanceId", id},
        {"InstanceType", (seq.next() & 1) ? "t3.micro" : "m5.large"},
        {"KeyName", "deploy-key"},
        {"LaunchTime", "2026-12-14T05:50:28+00:00"},
        {"Monitoring", JSONObject{{"State", "disabled"}}},
        {"Placement", JSONObject{{"AvailabilityZone", "eu-west-1b"}, {"GroupName", ""}, {"Tenancy", "default"}}},
        {"PrivateDnsName", "ip-172-31-" + std::to_string(seq.next() % 256) + "-" + std::to_string(seq.next() % 256) +
                               ".eu-west-1.compute.internal"},
        {"PrivateIpAddress", "172.31." + std::to_string(seq.next() % 256) + "." + std::to_string(seq.next() % 256)},
        {"PublicIpAddress", "54.7." + std::to_string(seq.next() % 256) + "." + std::to_string(seq.next() % 256)},
        {"State", JSONObject{{"Code", running ? 16 : 80}, {"Name", running ? "running" : "stopped"}}},
        {"SubnetId", "subnet-" + seq.hex(8)},
        {"VpcId", "vpc-" + seq.hex(8)},
        {"Architecture", "x86_64"},
        {"BlockDeviceMappings",
         JSONArray{JSONObject{{"DeviceName", "/dev/xvda"},
                              {"Ebs", JSONObject{{"AttachTime", "2026-12-14T05:50:29+00:00"},
                                                 {"DeleteOnTermination", true},
                                                 {"Status", "attached"},
                                                 {"VolumeId", "vol-0" + seq.hex(16)}}}}}},
        {"EbsOptimized", false},
        {"EnaSupport", true},
        {"Hypervisor", "xen"},
        {"SecurityGroups", securityGroups},
        {"SourceDestCheck", true},
        {"Tags", tags},
        {"VirtualizationType", "hvm"},
        {"CpuOptions", JSONObject{{"CoreCount", 1 + static_cast<std::int64_t>(seq.next() % 8)}, {"ThreadsPerCore", 2}}},
        {"HibernationOptions", JSONObject{{"Configured", false}}},
        {"MetadataOptions", JSONObject{{"State", "applied"}, {"HttpTokens", "optional"}, {"HttpPutResponseHopLimit", 1},
                                       {"HttpEndpoint", "enabled"}}},
        {"EnclaveOptions", JSONObject{{"Enabled", false}}},
        {"UsageOperationUpdateTime", "2026-12-14T05:50:28+00:00"},
        {"CurrentInstanceBootMode", "legacy-bios"},
    };
}

// Built piece by piece so that no large value is made and freed before the
// measurements start.
const std::string& documentText() {
    static const std::string text = [] {
        Sequence seq;
        std::string out;
        out.reserve(10 * 1000 * 1000 + 64 * 1024);
        out += "{\"Reservations\":[";
        int n = 0;
        bool first = true;
        while (out.size() < 10 * 1000 * 1000) {
            JSONArray instances;
            for (int i = 0; i < 2; ++i) {
                instances.emplace_back(makeInstance(seq, n++));
            }
            const JSONObject reservation{
                {"Groups", JSONArray{}},
                {"Instances", std::move(instances)},
                {"OwnerId", std::to_string(100000000000 + static_cast<std::int64_t>(seq.next() % 1000))},
                {"ReservationId", "r-0" + seq.hex(16)}};
            if (!first) {
                out += ',';
            }
            first = false;
            appendJSONText(out, JSONValue(reservation));
        }
        out += "]}";
        return out;
    }();
    return text;
}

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

int main(int argc, char** argv) {
    // Page faults cost tens of microseconds on some virtual machines, and
    // whether freed memory goes back to the system depends on the history of
    // the heap. Keep freed memory in the process so that every library is
    // measured on warm memory, whatever ran before it.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf("Document: %zu bytes\n", documentText().size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
