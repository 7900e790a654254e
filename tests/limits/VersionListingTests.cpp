// A git host that accepts and never answers, under more dependency rows than
// the global queue has workers: the listings end at their limit, take only a
// few workers meanwhile, and an ordinary job handed to the queue after them
// still runs at once.
#include "package/SPMDependency.h"
#include "platform/GlobalQueue.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include "TarveloThread/ThreadQueue.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Tarvelo;

namespace {

using Clock = std::chrono::steady_clock;

// A listener on loopback that accepts every connection and never writes a
// byte; the connections stay open until it goes.
class SilentHost {
public:
    SilentHost() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        accepter_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                    return;  // the listener was shut down
                std::lock_guard<std::mutex> lock(mutex_);
                connections_.push_back(connection);
            }
        });
    }
    ~SilentHost() {
        if (listener_ >= 0)
            ::shutdown(listener_, SHUT_RDWR);
        if (accepter_.joinable())
            accepter_.join();
        if (listener_ >= 0)
            ::close(listener_);
        for (int connection : connections_)
            ::close(connection);
    }
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    int port() const { return port_; }
    size_t accepted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_.size();
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread accepter_;
    std::mutex mutex_;
    std::vector<int> connections_;
};

// Whether a process whose command line holds `text` still runs (zombies
// aside). A process may end while its files are read: what it left unread
// reads as nothing (an ifstream read there throws).
bool processRunsWith(const std::string& text) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid())
            continue;
        if (TestSupport::readFile((entry.path() / "cmdline").string()).find(text) == std::string::npos)
            continue;
        const std::optional<TestSupport::ProcessStatus> status = TestSupport::processStatus(std::stoi(name));
        if (status && status->state != 'Z')
            return true;
    }
    return false;
}

// Whether the program runs in a network namespace whose only interface is
// loopback.
bool inPrivateNetwork() {
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr)
        return false;
    size_t count = 0;
    bool onlyLoopback = true;
    for (struct if_nameindex* name = names; name->if_index != 0; ++name, ++count)
        onlyLoopback = onlyLoopback && std::string(name->if_name) == "lo";
    ::if_freenameindex(names);
    return count == 1 && onlyLoopback;
}

} // namespace

TEST(VersionListingTest, AStalledHostStallsOnlyItsOwnListings) {
    if (!inPrivateNetwork())
        GTEST_SKIP() << "not in a private network namespace with only loopback (the program enters one as root)";
    if (::system("command -v git >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "git is missing";
    TestSupport::TestHome home;
    SilentHost host;
    ASSERT_GT(host.port(), 0);
    TestSupport::ScopedSetting limit("git.versions.timeLimit", "2");

    struct Listing {
        std::string url;
        std::atomic<bool> done{false};
        std::string failure;
        Clock::time_point ended;
    };
    const int workers = TarveloThread::Threading::concurrentQueueWidth();
    const int rows = workers + 2;
    std::vector<Listing> listings(static_cast<size_t>(rows));
    const std::string address = "git://127.0.0.1:" + std::to_string(host.port()) + "/";
    const Clock::time_point started = Clock::now();
    for (int row = 0; row < rows; ++row) {
        Listing& listing = listings[static_cast<size_t>(row)];
        listing.url = address + "Row" + std::to_string(row) + ".git";
        const SPMDependency dependency("r", "Row", listing.url, "Tools", std::nullopt, false, "");
        dependency.fetchVersions(5, [&listing](std::vector<SPMDepVersion> versions, std::string failure) {
            EXPECT_TRUE(versions.empty());
            listing.failure = failure;
            listing.ended = Clock::now();
            listing.done = true;
        });
    }
    // The host has taken the first listings' connections: they stall.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return host.accepted() >= 1; }));

    std::atomic<bool> ran{false};
    GlobalQueue::async([&ran] { ran = true; });
    // A job that waited behind the listings would run only once they had
    // ended (each on its worker), which the check below catches.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ran.load(); }))
        << "an ordinary job waited behind the stalled listings";
    for (const Listing& listing : listings)
        EXPECT_FALSE(listing.done) << listing.url << " ended before the ordinary job ran";

    // Each listing ends at its limit with a sentence naming the call and the
    // setting; whatever git started goes with it.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            for (const Listing& listing : listings)
                if (!listing.done)
                    return false;
            return true;
        },
        std::chrono::seconds(2 * rows + 30)));
    for (const Listing& listing : listings) {
        SCOPED_TRACE(listing.url);
        EXPECT_EQ(listing.failure, "\"git ls-remote " + listing.url +
                                       "\" gave no complete answer within 2 s and was ended. The limit is the "
                                       "setting \"git.versions.timeLimit\" (seconds, 1 to 86400) " +
                                       Settings::whereToSet() +
                                       ": check the network connection, or raise the setting for a slow one.");
        EXPECT_GE(listing.ended - started, std::chrono::seconds(2));
    }
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !processRunsWith(address); })) << "a git still runs";
}
