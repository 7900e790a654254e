// 2,000 instances in 20 pages of 100 from the loopback ECS server over TLS:
// the client's paged listing (a new signed request per page, answers read
// into Instance records) beside 20 page URLs signed beforehand and fetched
// by one bare libcurl handle that parses each body with the JSON reader
// (and, in a third benchmark, also reads the items into Instance records as
// the client does). Both sides keep their connection from one repetition
// to the next (the client's transport keeps its own; the bare handle is
// made once), so neither pays a TLS handshake the other does not.
#include "ListingServer.h"

#include "TarveloLib/JSONReader.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace Tarvelo;
using namespace Tarvelo::Aliyun;
using Tarvelo::TestSupport::EcsTestServer;

namespace {

constexpr int kPages = 20;
constexpr int kPageSize = 100;

using Benchmarks::listingCredential;

// One DescribeInstances item shaped like the service's.
std::string instanceItem(int page, int index) {
    const std::string n = std::to_string(page * kPageSize + index);
    return "{\"InstanceId\":\"i-gw8" + n + "\",\"InstanceName\":\"web-" + n +
           "\",\"Description\":\"\",\"ImageId\":\"ubuntu_22_04_x64_20G_alibase_20230515.vhd\","
           "\"RegionId\":\"eu-central-1\",\"ZoneId\":\"eu-central-1a\",\"Cpu\":2,\"Memory\":4096,"
           "\"InstanceType\":\"ecs.g6.large\",\"InstanceTypeFamily\":\"ecs.g6\",\"HostName\":\"iZgw8" + n +
           "Z\",\"SerialNumber\":\"4c5e6f70-" + n + "\",\"Status\":\"Running\","
           "\"SecurityGroupIds\":{\"SecurityGroupId\":[\"sg-gw81\"]},"
           "\"PublicIpAddress\":{\"IpAddress\":[\"47.91.0." + std::to_string(index) + "\"]},"
           "\"InnerIpAddress\":{\"IpAddress\":[]},\"EipAddress\":{\"AllocationId\":\"\",\"IpAddress\":\"\","
           "\"InternetChargeType\":\"\"},\"InternetMaxBandwidthIn\":200,\"InternetMaxBandwidthOut\":5,"
           "\"CreationTime\":\"2023-05-20T10:00Z\",\"InstanceNetworkType\":\"vpc\","
           "\"OperationLocks\":{\"LockReason\":[]},\"InternetChargeType\":\"PayByTraffic\","
           "\"InstanceChargeType\":\"PostPaid\",\"DeviceAvailable\":true,\"IoOptimized\":true,"
           "\"ExpiredTime\":\"2099-12-31T15:59Z\",\"KeyPairName\":\"deploy\","
           "\"VpcAttributes\":{\"VpcId\":\"vpc-gw8\",\"VSwitchId\":\"vsw-gw8\",\"NatIpAddress\":\"\","
           "\"PrivateIpAddress\":{\"IpAddress\":[\"192.168.0." + std::to_string(index) + "\"]}}}";
}

EcsTestServer& server() {
    static EcsTestServer* shared = Benchmarks::startListingServer(kPages, kPageSize, instanceItem).release();
    return *shared;
}

void EcsClientListing(benchmark::State& state) {
    const int connectionsBefore = server().connectionCount();
    for (auto _ : state) {
        if (Benchmarks::listInstances("eu-central-1") != kPages * kPageSize)
            state.SkipWithError("the listing did not bring every instance");
    }
    state.counters["connections"] = server().connectionCount() - connectionsBefore;
}

size_t appendBody(char* data, size_t size, size_t count, void* context) {
    static_cast<std::string*>(context)->append(data, size * count);
    return size * count;
}

// One libcurl handle for every repetition of the bare fetch, so it keeps
// its connection as the client's transport does.
CURL* bareHandle() {
    static CURL* const curl = [] {
        EcsTestServer& loopback = server();
        CURL* made = curl_easy_init();
        static curl_slist* const connectTo = curl_slist_append(nullptr, loopback.connectTo().c_str());
        curl_easy_setopt(made, CURLOPT_CAINFO, loopback.caFile().c_str());
        curl_easy_setopt(made, CURLOPT_CONNECT_TO, connectTo);
        curl_easy_setopt(made, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(made, CURLOPT_WRITEFUNCTION, appendBody);
        return made;
    }();
    return curl;
}

// The bare fetch; with `records` each page's items are also read into
// Instance records, kept until the listing ends, as the client does.
void bareCurlPages(benchmark::State& state, bool records) {
    EcsTestServer& loopback = server();
    const int connectionsBefore = loopback.connectionCount();
    CURL* curl = bareHandle();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> urls;
        for (int page = 1; page <= kPages; ++page) {
            auto request = ECS::make(listingCredential());
            request->parameters = {{"PageNumber", std::to_string(page)}, {"PageSize", std::to_string(kPageSize)}};
            urls.push_back(request->fullURL("ecs", "DescribeInstances", "eu-central-1"));
        }
        state.ResumeTiming();
        size_t count = 0;
        ECS::Records<Instance> instances;
        for (const std::string& url : urls) {
            std::string body;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            if (curl_easy_perform(curl) != CURLE_OK)
                break;
            const TarveloLib::JSONValue answer = TarveloLib::parseJSON(body);
            if (const TarveloLib::JSONValue* list = answer.find("Instances"))
                if (const TarveloLib::JSONValue* items = list->find("Instance"))
                    if (const TarveloLib::JSONArray* array = items->asArray()) {
                        count += array->size();
                        for (const TarveloLib::JSONValue& item : *array) {
                            if (!records || !item.asObject())
                                continue;
                            auto instance = Instance::make();
                            instance->decode(*item.asObject());
                            instances.push_back(std::move(instance));
                        }
                    }
        }
        if (count != kPages * kPageSize)
            state.SkipWithError("the bare fetch did not bring every instance");
    }
    state.counters["connections"] = loopback.connectionCount() - connectionsBefore;
}

void BareCurlPages(benchmark::State& state) {
    bareCurlPages(state, false);
}

void BareCurlPagesWithRecords(benchmark::State& state) {
    bareCurlPages(state, true);
}

} // namespace

namespace {
// Minimum and maximum beside Google Benchmark's mean, median and deviation.
void withSpread(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}
} // namespace

BENCHMARK(EcsClientListing)->Apply(withSpread);
BENCHMARK(BareCurlPages)->Apply(withSpread);
BENCHMARK(BareCurlPagesWithRecords)->Apply(withSpread);
BENCHMARK_MAIN();
