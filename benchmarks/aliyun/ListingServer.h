// What the ECS listing benchmarks share: the loopback ECS server answering
// DescribeInstances page by page, and one listing through the ECS client.
#pragma once

#include "aliyun/AcsTransport.h"
#include "aliyun/ECS.h"
#include "support/EcsTestServer.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Tarvelo::Benchmarks {

inline Aliyun::AcsCredential listingCredential() {
    Aliyun::AcsCredential value;
    value.key = "benchid";
    value.secret = "benchsecret";
    return value;
}

// A server that accepts listingCredential() and answers DescribeInstances
// with `pages` pages of `pageSize` items, item(page, index) each; the ECS
// client's test seams point at it. Ends the program when it cannot start.
inline std::unique_ptr<TestSupport::EcsTestServer> startListingServer(
    int pages, int pageSize, const std::function<std::string(int page, int index)>& item) {
    using TestSupport::EcsTestServer;
    std::string why;
    auto made = EcsTestServer::start(listingCredential().key, listingCredential().secret, &why);
    if (!made) {
        std::fprintf(stderr, "no loopback ECS server: %s\n", why.c_str());
        std::exit(1);
    }
    for (int page = 1; page <= pages; ++page) {
        std::string items;
        for (int i = 0; i < pageSize; ++i)
            items += (i > 0 ? "," : "") + item(page, i);
        made->setAnswer("DescribeInstances",
                        EcsTestServer::Answer::json("{\"RequestId\":\"B\",\"Instances\":{\"Instance\":[" + items +
                                                    "]},\"TotalCount\":" + std::to_string(pages * pageSize) +
                                                    ",\"PageSize\":" + std::to_string(pageSize) +
                                                    ",\"PageNumber\":" + std::to_string(page) + "}"),
                        page);
    }
    Aliyun::AcsTransport::setTestCAFile(made->caFile());
    Aliyun::AcsTransport::setTestConnectTo(made->connectTo());
    return made;
}

// Lists the region's instances through the ECS client and waits for the
// answer: their number, 0 when the listing failed.
inline size_t listInstances(const std::string& region) {
    std::mutex mutex;
    std::condition_variable finished;
    size_t count = 0;
    bool done = false;
    Aliyun::ECS::make(listingCredential())->describeInstancesByTags(region, {}, [&](auto instances, auto messages) {
        std::lock_guard<std::mutex> lock(mutex);
        count = messages.back().empty() ? instances.size() : 0;
        done = true;
        finished.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return done; });
    return count;
}

} // namespace Tarvelo::Benchmarks
