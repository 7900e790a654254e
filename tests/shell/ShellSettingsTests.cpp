// Usage reports (opt-in, sent to the statistics address only) and the Docker
// pull sequence.
#include "shell/DockerSetup.h"
#include "shell/ShellSettings.h"

#include "TarveloLib/TarveloError.h"
#include "support/TestSupport.h"
#include "tasks/BackgroundTask.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Tarvelo;

namespace {

// Tests usage reports and the Docker image pull. AnalyticsAPI::reportAddress joins the
// statistics.base.address setting with a path and gives nullopt for an empty setting, a scheme
// other than http(s) or a path with a blank. AnalyticsAPI::call sends a GET to that address; a
// one-connection loopback server receives it, or a sender set through setSender counts it.
// pullStockImages pulls six images through a DockerControl, stops at the first thrown error and,
// once the main queue is drained, leaves no task named updateDockerImageTaskName running.
TEST(UsageReports, AddressIsTheSettingFollowedByThePath) {
    struct Row {
        const char* name;
        const char* base;
        const char* path;
        std::optional<std::string> address;
    };
    const Row rows[] = {
        {"no address set: nothing is sent", "", "/v2/project/add?pcount=3", std::nullopt},
        {"plain path", "http://127.0.0.1:9", "/v2/project/add?pcount=3", "http://127.0.0.1:9/v2/project/add?pcount=3"},
        {"a blank in the path drops the report", "https://stats.example", "/v2/project/deploy?type=app engine",
         std::nullopt},
        {"not an http address", "ftp://stats.example", "/v2/x", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::ScopedSetting setting("statistics.base.address", row.base);
        EXPECT_EQ(AnalyticsAPI::reportAddress(row.path), row.address);
    }
    // The default address is empty, so nothing is sent until the setting is given.
    EXPECT_EQ(ShellSettings::statisticsBaseAddress().defaultValue(), "");
}

// A loopback server on port 0 that takes one connection: it keeps the first
// piece of the request, hands the connection to `answer` (which may go on
// while `stopping` is false) and closes it.
class LoopbackServer {
public:
    using Answer = std::function<void(int client, const std::atomic<bool>& stopping)>;

    explicit LoopbackServer(Answer answer) {
        // Binding to port 0 lets the system pick a free port, which getsockname then reads back
        // into port_.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread accepts one connection only; a second request would find nobody accepting.
        thread_ = std::thread([this, answer = std::move(answer)] {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[2048];
            // One recv keeps only the first piece of the request, which is enough for the request
            // line the tests check.
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            {
                // The lock guards request_, which the test thread reads through request() while
                // this thread writes it.
                std::lock_guard<std::mutex> guard(mutex_);
                if (n > 0)
                    request_.assign(buffer, static_cast<std::size_t>(n));
            }
            answer(client, stopping_);
            ::close(client);
            // done_ is set only after close, so done() being true means the answer has ended for
            // the client.
            done_ = true;
        });
    }
    ~LoopbackServer() {
        // stopping_ ends a looping answer, and shutting down the listening socket makes a
        // still-waiting accept fail so the thread returns and join does not hang.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    // Whether the connection was answered and closed.
    bool done() const { return done_; }
    std::string request() {
        std::lock_guard<std::mutex> guard(mutex_);
        return request_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string request_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
};

TEST(UsageReports, ReportIsAGetOfTheStatisticsAddress) {
    LoopbackServer server([](int client, const std::atomic<bool>&) {
        const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    });
    TestSupport::ScopedSetting setting("statistics.base.address", "http://127.0.0.1:" + std::to_string(server.port()));
    AnalyticsAPI::call("/v2/project/add?pcount=7");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return server.done(); }));
    // rfind at 0 checks that the request starts with a GET of the path exactly as given, in any
    // HTTP/1.x version.
    EXPECT_EQ(server.request().rfind("GET /v2/project/add?pcount=7 HTTP/1.", 0), 0u) << server.request();
}

TEST(UsageReports, AReportEndsAtItsLimitWhenTheServerNeverFinishes) {
    // Header lines without end, slowly, until the report's side has gone: the
    // answer's body never begins.
    LoopbackServer server([](int client, const std::atomic<bool>& stopping) {
        const std::string status = "HTTP/1.0 200 OK\r\n";
        ::send(client, status.data(), status.size(), MSG_NOSIGNAL);
        const std::string line = "X-Wait: 1\r\n";
        // Sending stops when the test stops the server or a send fails after the client has closed
        // the connection.
        while (!stopping && ::send(client, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size()))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    // A time limit of 1 second for sending reports.
    TestSupport::ScopedSetting limit("statistics.send.timeLimit", "1");
    TestSupport::ScopedSetting setting("statistics.base.address", "http://127.0.0.1:" + std::to_string(server.port()));
    AnalyticsAPI::call("/v2/project/add?pcount=1");
    // Ended by the 1 s set: well before the setting's default (60 s) or the
    // URL loader's own (30 s), either of which a report that ignored the
    // setting would wait for.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return server.done(); }, std::chrono::seconds(20)));
}

TEST(UsageReports, NothingIsSentWithoutAnAddress) {
    std::atomic<int> sent{0};
    // The sender replaces the real send, so only calls that get an address reach it.
    AnalyticsAPI::setSender([&](const std::string&) { ++sent; });
    {
        TestSupport::ScopedSetting setting("statistics.base.address", "");
        AnalyticsAPI::call("/v2/project/add?pcount=1");
    }
    {
        TestSupport::ScopedSetting setting("statistics.base.address", "http://127.0.0.1:9");
        AnalyticsAPI::call("/v2/project/add?pcount=2");
    }
    // Only the call with an address counts; after the sender is cleared the count is still 1, so
    // the call without an address never sent.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return sent.load() == 1; }));
    AnalyticsAPI::setSender(nullptr);
    EXPECT_EQ(sent.load(), 1);
}

// Docker that pulls from a script of answers.
class ScriptedDocker : public DockerControl {
public:
    bool isRunning() override { return true; }
    bool isInstalled() override { return true; }
    bool hasImageWithNamed(const std::string&) override { return false; }
    // The output line is written before the throw, so a failing pull still reports what it tried.
    void pull(const std::string& name, const std::function<void(const std::string&)>& output) override {
        pulled.push_back(name);
        output("pulled " + name + "\n");
        if (name == failOn)
            throw TarveloLib::TarveloError::systemError(1, "pull access denied");
    }

    // An empty failOn matches no image name, so every pull succeeds.
    std::string failOn;
    std::vector<std::string> pulled;
};

TEST(DockerPull, StopsAtTheFirstFailureAndEndsTheTask) {
    // Work put on the main queue runs only when drainMainQueue is called, so the task's end is
    // checked after draining.
    TestSupport::ScopedManualMainQueue mainQueue;
    struct Row {
        const char* name;
        std::string failOn;
        std::size_t pulls;
        bool failed;
    };
    // The failing image is the second of the six pulls in one row and the last in the other, so 2
    // and 6 pulls are made.
    const Row rows[] = {
        {"all six", "", 6, false},
        {"second fails", "wendlow/tarveloassistant:4.1", 2, true},
        {"last fails", "wendlow/tarveloassistant:3.0", 6, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedDocker docker;
        docker.failOn = row.failOn;
        // The task must be running before the pull so that its end can be observed.
        ASSERT_TRUE(BackgroundTask::begin(nullptr, updateDockerImageTaskName));
        std::optional<std::string> error = pullStockImages(docker, updateDockerImageTaskName, BackgroundTask::defaultPrefix);
        EXPECT_EQ(docker.pulled.size(), row.pulls);
        EXPECT_EQ(error.has_value(), row.failed);
        if (error) {
            // The returned error carries the message thrown by the failing pull.
            EXPECT_NE(error->find("pull access denied"), std::string::npos);
        }
        TestSupport::drainMainQueue();
        EXPECT_FALSE(BackgroundTask::runningTasks().contains(updateDockerImageTaskName));
    }
}

} // namespace
