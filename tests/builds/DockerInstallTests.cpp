// The Docker installation flow against a loopback HTTP server: a good file,
// a wrong digest, a missing file, a cancelled download and refused starts.
#include "BuildsTestSupport.h"
#include "LoopbackHttpServer.h"

#include "package/Docker.h"
#include "platform/UrlDownload.h"

#include "TarveloLib/TextUtilities.h"

#include <thread>

using namespace BuildsTesting;

namespace {

// Records the delegate's events in order, with the thread of each.
class InstallEvents : public DockerInstallDelegate {
public:
    // Each named step goes into events_ under the lock. Tests compare that list whole, so its
    // order is the order of the calls.
    void downloadBegan() override { add("downloadBegan"); }
    void downloadFailedWithError(std::exception_ptr error) override {
        // With an error, its description is appended after "downloadFailed: ", and tests match
        // that prefix. Without one, only the bare word is stored, as with refused starts.
        add(error ? "downloadFailed: " + TaskResult::failure(error).errorDescription() : "downloadFailed");
    }
    void downloadSuccessful() override { add("downloadSuccessful"); }
    // Progress goes into a separate list, so events() holds only the named steps.
    void downloadProgressWithPercent(double fraction) override {
        std::lock_guard<std::mutex> guard(mutex_);
        fractions_.push_back(fraction);
    }
    void installBegan() override { add("installBegan"); }
    void installFailedWithError(std::exception_ptr error) override {
        // The error's text is not kept, only that there was one.
        add(error ? "installFailed: error" : "installFailed");
    }
    void installSuccessful() override {
        add("installSuccessful");
        std::lock_guard<std::mutex> guard(mutex_);
        // Recorded after the event is added. Tests read it once has("installSuccessful") holds, so
        // the value is already set.
        successOnMainThread_ = MainQueue::isMainThread();
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    std::vector<double> fractions() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return fractions_;
    }
    // Matches by prefix, so "downloadFailed" also finds "downloadFailed: <description>".
    bool has(const std::string& event) const {
        for (const std::string& e : events())
            if (e.rfind(event, 0) == 0)
                return true;
        return false;
    }
    bool successOnMainThread() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return successOnMainThread_;
    }

private:
    void add(std::string event) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(std::move(event));
    }
    // Mutable so that the const readers can lock it. It guards all three fields below, which the
    // download's thread and the test thread both touch.
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<double> fractions_;
    bool successOnMainThread_ = false;
};

// Repeats 'a' to 'z', so the byte at index 27 is 'b'. The content only has to be known, so that
// its digest can be computed.
std::string bodyOf(size_t size) {
    std::string body;
    for (size_t i = 0; i < size; ++i)
        body.push_back(static_cast<char>('a' + i % 26));
    return body;
}

class DockerInstallTest : public BuildsTest {
protected:
    void SetUp() override {
        BuildsTest::SetUp();
        body = bodyOf(300000);
        TestSupport::writeFile(folder.file("expected.dmg"), body);
        // The digest comes from the same bytes the server serves, so a download of "/ok/..."
        // checked against it should pass.
        digest = *sha256OfFile(folder.file("expected.dmg"));
    }
    void useAddress(const std::string& address, const std::string& sha) {
        // Both settings go through override(), so TearDown removes them.
        override("docker.download.address", address);
        override("docker.download.sha256", sha);
    }

    std::string body;
    std::string digest;
};

} // namespace

TEST_F(DockerInstallTest, GoodFileIsCheckedPlacedOpenedAndWaitedFor) {
    LoopbackHttpServer server(body);
    // Upper-case digests are accepted too.
    std::string upper = digest;
    // Upper-cases each hex digit. The comparison must then ignore case for the good file to pass.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    useAddress(server.url("/ok/Docker.dmg"), upper);

    std::shared_ptr<Docker> docker = Docker::make();
    auto events = std::make_shared<InstallEvents>();
    docker->startInstall(events);
    EXPECT_TRUE(docker->isInstalling());
    // docker -v prints nothing yet: the flow waits, checking every second.
    ASSERT_TRUE(waitForCalls("xdg-open", 1));
    // The first argument is the path where the file was placed.
    const std::string placed = calls("xdg-open")[0].arguments.at(0);
    EXPECT_EQ(TarveloLib::pathLastComponent(placed), "Docker.dmg");
    EXPECT_EQ(TestSupport::readFile(placed), body);
    // The folder holding the file must be private to the user: mode 0700.
    EXPECT_EQ(BuildsTest::modeOf(TarveloLib::pathDeletingLastComponent(placed)), 0700u);
    EXPECT_TRUE(docker->isInstalling());
    // The first check (on the download's thread) and a second one (on the
    // main queue) find nothing installed.
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return calls("docker").size() >= 2; }));
    EXPECT_TRUE(docker->isInstalling());
    EXPECT_TRUE(events->successOnMainThread() == false && !events->has("installSuccessful"));

    // From now on "docker -v" prints a version, so the next check sees Docker as installed.
    dockerAnswer("-v", "Docker version 28.2.2\n");
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return events->has("installSuccessful"); }));
    EXPECT_TRUE(events->successOnMainThread()) << "a later check runs on the main queue";
    EXPECT_FALSE(docker->isInstalling());
    // Exactly four named steps in this order. Progress reports are kept apart and are checked
    // below.
    const std::vector<std::string> expected{"downloadBegan", "downloadSuccessful", "installBegan",
                                            "installSuccessful"};
    EXPECT_EQ(events->events(), expected);
    const std::vector<double> fractions = events->fractions();
    ASSERT_FALSE(fractions.empty());
    // The last report is exactly 1.0, and every report lies in (0, 1].
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    for (double f : fractions)
        EXPECT_TRUE(f > 0 && f <= 1.0) << f;
    ::unlink(placed.c_str());
    ::rmdir(TarveloLib::pathDeletingLastComponent(placed).c_str());
}

TEST_F(DockerInstallTest, FailedDownloadsAreRefused) {
    LoopbackHttpServer server(body);
    struct Case {
        const char* name;
        std::string path;
        std::string sha;
        std::string expectedEvent;
    };
    const Case cases[] = {
        {"wrong digest", "/ok/Docker.dmg", std::string(64, '0'), "downloadFailed: "},
        {"missing file", "/missing/Docker.dmg", digest, "downloadFailed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Docker reports a version here, yet the only outcome may be the two events checked below.
        dockerAnswer("-v", "Docker version 28.2.2\n");
        useAddress(server.url(c.path), c.sha);
        std::shared_ptr<Docker> docker = Docker::make();
        auto events = std::make_shared<InstallEvents>();
        docker->startInstall(events);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return events->has("downloadFailed"); }));
        // Failure is reported before the flow ends, so the second wait makes sure isInstalling has
        // caught up.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !docker->isInstalling(); }));
        const std::vector<std::string> seen = events->events();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], "downloadBegan");
        EXPECT_EQ(seen[1].rfind(c.expectedEvent, 0), 0u) << seen[1];
        // The xdg-open calls accumulate across both cases, so an empty list shows that neither
        // case opened a file.
        EXPECT_TRUE(calls("xdg-open").empty()) << "nothing unchecked is opened";
    }
}

TEST_F(DockerInstallTest, MissingFileReportsTheStatus) {
    LoopbackHttpServer server(body);
    useAddress(server.url("/missing/Docker.dmg"), digest);
    std::shared_ptr<Docker> docker = Docker::make();
    auto events = std::make_shared<InstallEvents>();
    docker->startInstall(events);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return events->has("downloadFailed"); }));
    // The failure text of a missing file carries the HTTP status 404.
    EXPECT_NE(events->events().back().find("404"), std::string::npos) << events->events().back();
}

TEST_F(DockerInstallTest, CancelMidDownload) {
    LoopbackHttpServer server(body);
    useAddress(server.url("/slow/Docker.dmg"), digest);
    std::shared_ptr<Docker> docker = Docker::make();
    auto first = std::make_shared<InstallEvents>();
    docker->startInstall(first);
    // The first progress report shows the transfer is under way, so the next start lands in the
    // middle of it.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !first->fractions().empty(); }));

    // A second start while the download runs is refused to the second
    // delegate only.
    auto second = std::make_shared<InstallEvents>();
    docker->startInstall(second);
    // The refusal reaches the second delegate at once, with no error attached. The first
    // delegate's list stays unchanged.
    EXPECT_EQ(second->events(), (std::vector<std::string>{"downloadFailed"}));

    docker->cancelInstall();
    // isInstalling is false as soon as cancelInstall returns, before the connection is even gone.
    EXPECT_FALSE(docker->isInstalling());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return server.clientLeft(); }));
    // A snapshot of the first delegate's progress. Comparing it later shows that nothing reached
    // that delegate after the cancel.
    const size_t progressSeen = first->fractions().size();
    // The cancelled transfer's end reaches nobody; a new start is accepted.
    auto third = std::make_shared<InstallEvents>();
    LoopbackHttpServer other(body);
    useAddress(other.url("/ok/Docker.dmg"), std::string(64, '0'));
    docker->startInstall(third);
    // The third start runs to a checked failure, which shows that the cancelled install no longer
    // blocks new starts.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return third->has("downloadFailed: "); }));
    // The first delegate never saw a success or failure from the cancelled transfer.
    EXPECT_EQ(first->events(), (std::vector<std::string>{"downloadBegan"}));
    EXPECT_EQ(first->fractions().size(), progressSeen);
    EXPECT_TRUE(calls("xdg-open").empty());
}

TEST_F(DockerInstallTest, UnknownLengthGivesNegativeProgress) {
    LoopbackHttpServer server(body);
    useAddress(server.url("/nolength/Docker.dmg"), std::string(64, '0'));
    std::shared_ptr<Docker> docker = Docker::make();
    auto events = std::make_shared<InstallEvents>();
    docker->startInstall(events);
    // The wait lasts until the flow has ended, so every progress report has been delivered before
    // they are read.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return events->has("downloadFailed"); }));
    ASSERT_FALSE(events->fractions().empty());
    // A transfer whose length is not known reports a negative fraction.
    EXPECT_LT(events->fractions().front(), 0.0);
}

// Each case breaks a rule on the address or the digest. The start is refused inside startInstall.
TEST_F(DockerInstallTest, StartsWithoutAnAddressOrDigestAreRefused) {
    struct Case {
        const char* name;
        std::string address;
        std::string sha;
    };
    const Case cases[] = {
        {"no digest", "https://download.example/mac/beta/Docker.dmg", ""},
        {"digest too short", "https://download.example/mac/beta/Docker.dmg", "abc"},
        {"not an address", "download.example/Docker.dmg", std::string(64, 'a')},
        {"other scheme", "ftp://download.example/Docker.dmg", std::string(64, 'a')},
        {"no file name", "https://download.example/mac/", std::string(64, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useAddress(c.address, c.sha);
        std::shared_ptr<Docker> docker = Docker::make();
        auto events = std::make_shared<InstallEvents>();
        docker->startInstall(events);
        // Checked right after the call with no wait, so the refusal is delivered synchronously as
        // the bare "downloadFailed".
        EXPECT_EQ(events->events(), (std::vector<std::string>{"downloadFailed"}));
        EXPECT_FALSE(docker->isInstalling());
    }
}

TEST_F(DockerInstallTest, ReleasedDelegateEndsTheChecks) {
    LoopbackHttpServer server(body);
    useAddress(server.url("/ok/Docker.dmg"), digest);
    std::shared_ptr<Docker> docker = Docker::make();
    auto events = std::make_shared<InstallEvents>();
    docker->startInstall(events);
    // The file is already placed, so the flow is now in its phase of checking for an installed
    // Docker.
    ASSERT_TRUE(waitForCalls("xdg-open", 1));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return calls("docker").size() >= 1; }));
    // This drops the test's only reference to the delegate. isInstalling must read false at once.
    events.reset();
    EXPECT_FALSE(docker->isInstalling());
    // The next scheduled check finds no delegate and runs no command.
    const size_t checks = calls("docker").size();
    // The predicate is never true, so this drains the main queue for the full 1.5 seconds. That is
    // longer than the one-second interval between checks.
    TestSupport::drainMainQueueUntil([] { return false; }, std::chrono::milliseconds(1500));
    // No docker call was added after the delegate was dropped.
    EXPECT_LE(calls("docker").size(), checks + 0u);
    const std::string placed = calls("xdg-open")[0].arguments.at(0);
    ::unlink(placed.c_str());
    ::rmdir(TarveloLib::pathDeletingLastComponent(placed).c_str());
}
