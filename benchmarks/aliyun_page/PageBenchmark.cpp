// 2,000 instances in 20 pages of 100 from the loopback ECS server over TLS:
// the editor page's listing (signed pages, records, the hop to the main
// queue, the profile's instances replaced, the targets refreshed and the
// table reset) beside the ECS client listing the same pages alone. The page
// runs on a main queue of this program that times every turn; the counters
// give the longest turn, the table resets and the unsaved marks.
#include "aliyun/AliyunEditorPage.h"
#include "platform/MainQueue.h"
#include "../aliyun/ListingServer.h"

#include "TarveloLib/JSONReader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

using namespace Tarvelo;
using namespace Tarvelo::Aliyun;
using Tarvelo::TestSupport::EcsTestServer;

namespace {

constexpr int kPages = 20;
constexpr int kPageSize = 100;

std::string instanceItem(int page, int index) {
    const std::string n = std::to_string(page * kPageSize + index);
    return "{\"InstanceId\":\"i-gw8" + n + "\",\"InstanceName\":\"web-" + n +
           "\",\"Description\":\"\",\"ImageId\":\"m-prepared\",\"RegionId\":\"eu-central-1\",\"ZoneId\":\"eu-central-1a\","
           "\"Cpu\":2,\"Memory\":4096,\"InstanceType\":\"ecs.g6.large\",\"InstanceTypeFamily\":\"ecs.g6\","
           "\"HostName\":\"iZgw8" + n + "Z\",\"Status\":\"Running\","
           "\"SecurityGroupIds\":{\"SecurityGroupId\":[\"sg-gw81\"]},"
           "\"PublicIpAddress\":{\"IpAddress\":[\"47.91.0." + std::to_string(index) + "\"]},"
           "\"InnerIpAddress\":{\"IpAddress\":[]},\"InternetMaxBandwidthIn\":200,\"InternetMaxBandwidthOut\":5,"
           "\"CreationTime\":\"2023-05-20T10:00Z\",\"InstanceNetworkType\":\"vpc\","
           "\"InternetChargeType\":\"PayByTraffic\",\"InstanceChargeType\":\"PostPaid\",\"KeyPairName\":\"deploy\","
           "\"VpcAttributes\":{\"VpcId\":\"vpc-gw8\",\"VSwitchId\":\"vsw-gw8\",\"PrivateIpAddress\":{\"IpAddress\":[]}}}";
}

EcsTestServer& server() {
    static EcsTestServer* shared = Benchmarks::startListingServer(kPages, kPageSize, instanceItem).release();
    return *shared;
}

// The benchmark's thread is the main thread; every turn is timed.
class TimedMainQueue : public MainQueueImplementation {
public:
    TimedMainQueue() : mainThread_(std::this_thread::get_id()) {}
    void post(std::function<void()> work) override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(work));
        arrived_.notify_one();
    }
    bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }
    // Runs turns until `done` holds.
    void runUntil(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                arrived_.wait(lock, [&] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            const auto start = std::chrono::steady_clock::now();
            work();
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
        }
    }
    std::chrono::steady_clock::duration longest{};

private:
    std::thread::id mainThread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> queue_;
};

class CountingView : public AliyunEditorPage::View {
public:
    void fillAccessKeys(const std::vector<std::string>&, const std::optional<std::string>&) override {}
    void fillRegions(const std::vector<std::string>&, const std::optional<std::string>&) override {}
    void fillKeyPairs(const std::vector<std::string>&, const std::optional<std::string>&) override {}
    std::optional<std::string> selectedAccessKey() const override { return std::nullopt; }
    std::optional<std::string> selectedKeyPair() const override { return std::nullopt; }
    std::optional<int> selectedInstanceRow() const override { return std::nullopt; }
    void reloadInstances() override { ++reloads; }
    void setBusy(bool) override {}
    void setStatus(const std::string&) override {}
    void showMessage(const std::string&) override {}
    bool confirm(const std::string&, const std::string&) override { return false; }
    void markDirty() override { ++dirty; }
    bool hasUnsavedChanges() const override { return dirty > 0; }
    void storeNow(const TarveloLib::JSONObject&, const std::string&) override {}
    void openURL(const std::string&) override {}
    int reloads = 0;
    int dirty = 0;
};

void EcsClientListing(benchmark::State& state) {
    server();
    for (auto _ : state) {
        if (Benchmarks::listInstances("eu-central-1") != kPages * kPageSize)
            state.SkipWithError("the listing did not bring every instance");
    }
}

void PageListing(benchmark::State& state) {
    server();
    auto queue = std::make_shared<TimedMainQueue>();
    auto previous = MainQueue::install(queue);
    // Settings with the secret in clear (an older form) need no SecretStore,
    // so the listing starts at once; ten targets among the instances.
    std::string targets;
    for (int i = 0; i < 10; ++i)
        targets += std::string(i ? "," : "") + "{\"instanceId\":\"i-gw8" + std::to_string(100 + i * 150) + "\"}";
    const TarveloLib::JSONObject settings = *TarveloLib::parseJSON(
        R"({"credentials":[{"key":"benchid","secret":"benchsecret"}],"credential":{"key":"benchid","secret":"benchsecret"},)"
        R"("config":{"region":"eu-central-1"},"deploymentItems":[)" + targets + "]}").asObject();
    int reloads = 0, dirty = 0;
    for (auto _ : state) {
        CountingView view;
        auto page = AliyunEditorPage::make(&view);
        page->load(settings);  // one reset for the settings
        queue->runUntil([&] { return view.reloads == 2 && page->progressCount() == 0; });
        if (page->numberOfRows() != kPages * kPageSize)
            state.SkipWithError("the page did not show every instance");
        reloads = view.reloads - 1;
        dirty = view.dirty;  // the settings' clear secret is stored at once, no edit of the user's
        page->detach();
    }
    state.counters["longest_turn_ms"] = std::chrono::duration<double, std::milli>(queue->longest).count();
    state.counters["table_resets"] = reloads;
    state.counters["unsaved_marks"] = dirty;
    MainQueue::install(previous);
}

} // namespace

BENCHMARK(EcsClientListing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PageListing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
