// The credentials cache the deployment panes list profiles from: what a
// read finds at the credentials path (profiles, nothing, or a sentence for
// what cannot be read, without waiting on it), that every read runs on the
// global queue, and the order of reads asked for while one runs and of a
// list taken from a write.
#include "CredentialsReadGate.h"

#include "aws/AWSClient.h"
#include "aws/AWSCredentialsCache.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Tarvelo;
using TestSupport::TestHome;
using TestSupport::writeFile;

namespace {

using ReadGate = AWSTestSupport::CredentialsReadGate;

// Collects the names of the cache's current list in the order credentials() returns them, so a
// test can compare the whole list with one vector.
std::vector<std::string> namesOf(const AWSCredentialsCache& cache) {
    std::vector<std::string> names;
    for (const AWSTypes::EC2Credential& credential : cache.credentials())
        names.push_back(credential.name);
    return names;
}

// Builds a profile whose keys come from its name: "added" gets access key "A-added" and secret
// "S-added". A lookup can then tell whose keys came back.
AWSTypes::EC2Credential profile(const std::string& name) {
    AWSTypes::EC2Credential credential;
    credential.name = name;
    credential.accessKey = "A-" + name;
    credential.secretKey = "S-" + name;
    return credential;
}

// The manual main queue holds posted work until a test drains it. TearDown waits up to ten seconds
// for the global queue, so no read is still running when the temporary home is removed.
struct AWSCredentialsCacheTest : ::testing::Test {
    TestSupport::ScopedManualMainQueue mainQueue;
    TestHome home;
    std::string credentials() const { return home.path() + "/.aws/credentials"; }
    void TearDown() override { GlobalQueue::waitUntilIdle(std::chrono::seconds(10)); }
};

TEST_F(AWSCredentialsCacheTest, AReadListsTheProfilesOrSaysWhyNotWithoutWaitingOnWhatIsThere) {
    // The shared tail of the sentence for a path that is not a regular file. The expectation below
    // puts "The file " and the credentials path in front of it.
    const std::string notRegular = " could not be read: it is a folder, a device or another special file, not a "
                                   "regular file.";
    struct Row {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::vector<std::string> names;
        std::string failure;  // after the path
    };
    // Each row prepares the credentials path in its own way. An empty failure means the cache must
    // report no sentence at all, as for a readable file and for a missing one.
    const std::vector<Row> rows = {
        {"two profiles",
         [](const std::string& path) {
             writeFile(path, "[default]\naws_access_key_id = A1\naws_secret_access_key = S1\n\n"
                             "[work]\naws_access_key_id: A2\naws_secret_access_key: S2\n", 0600);
         },
         {"default", "work"}, ""},
        {"no file", [](const std::string&) {}, {}, ""},
        {"a FIFO without a writer", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, {},
         notRegular},
        {"a folder", [](const std::string& path) { std::filesystem::create_directories(path); }, {}, notRegular},
        {"a file over the cap",
         [](const std::string& path) {
             // The '#' padding alone is largestCredentialsFile bytes long. The whole file is
             // therefore over the cap by the length of its first two lines, so the size check must
             // count every byte.
             writeFile(path, "[work]\naws_access_key_id = A\n" + std::string(AWS::largestCredentialsFile, '#'), 0600);
         },
         {},
         " could not be read: it is larger than " + std::to_string(AWS::largestCredentialsFile) +
             " bytes. Check that it is the right file."},
        {"a loop of links", [](const std::string& path) { ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0); }, {},
         " could not be read: its path has a loop of symbolic links. Check the links on its path."},
    };
    // Each row starts from an empty .aws folder and a new cache, so no row sees a file or an
    // answer left by the row before.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(home.path() + "/.aws");
        std::filesystem::create_directories(home.path() + "/.aws");
        row.make(credentials());
        // Built with true, the gate needs no open() in this loop. It still counts the reads and
        // the threads they ran on for the checks at the end.
        ReadGate gate(true);
        std::shared_ptr<AWSCredentialsCache> cache = AWSCredentialsCache::make();
        int heard = 0;
        cache->setListener([&] { ++heard; });
        // refresh only starts the read. The answer reaches the cache through the main queue, which
        // this fixture drains by hand, so right after the call nothing has been read and isReading
        // is true.
        cache->refresh();
        EXPECT_FALSE(cache->hasRead());
        EXPECT_TRUE(cache->isReading());
        // A read that waited on the FIFO would never end.
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return cache->hasRead(); }, std::chrono::seconds(10)));
        EXPECT_FALSE(cache->isReading());
        // The listener is called exactly once for a finished read, whether it found profiles,
        // nothing, or a failure.
        EXPECT_EQ(heard, 1);
        EXPECT_EQ(namesOf(*cache), row.names);
        EXPECT_EQ(cache->failure(), row.failure.empty() ? std::string() : "The file " + credentials() + row.failure);
        // One refresh gives one read, never on the main thread and always on the global queue.
        EXPECT_EQ(gate.reads(), 1);
        EXPECT_EQ(gate.onMain(), 0) << "the file is never read on the main thread";
        EXPECT_EQ(gate.offGlobalQueue(), 0) << "the file is read on the global queue";
    }
}

TEST_F(AWSCredentialsCacheTest, AProfileNamedWithANULIsLeftOutAndItsLineNamedWhileTheOthersAreListed) {
    using namespace std::string_literals;
    // The "s" suffix makes a std::string that keeps the NUL byte; a plain literal would end at it.
    // The refused header "[p\0 2]" is the third line.
    writeFile(credentials(), "[p]\naws_access_key_id = A1\n[p\0 2]\naws_access_key_id = A2\n[q]\n"s, 0600);
    std::shared_ptr<AWSCredentialsCache> cache = AWSCredentialsCache::make();
    cache->refresh();
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return cache->hasRead(); }, std::chrono::seconds(10)));
    EXPECT_EQ(namesOf(*cache), (std::vector<std::string>{"p", "q"}));
    // The refused section's own key A2 must not be merged into "p", the section before it.
    EXPECT_EQ(cache->credential("p")->accessKey, "A1") << "the refused profile's keys never reach another";
    EXPECT_EQ(cache->failure(), "Line 3 of " + credentials() +
                                    " names the profile \"p\\u0000 2\", which holds a control character, so it is "
                                    "not offered: the aws tool cannot be given that name. Rename the profile in the "
                                    "file.");
}

TEST_F(AWSCredentialsCacheTest, ARefreshDuringAReadReadsAgainAfterItAndAnAcceptedListWinsOverAnOlderRead) {
    writeFile(credentials(), "[old]\naws_access_key_id = A\naws_secret_access_key = S\n", 0600);
    std::shared_ptr<AWSCredentialsCache> cache = AWSCredentialsCache::make();
    int heard = 0;
    cache->setListener([&] { ++heard; });
    {
        // A gate built with false holds the read until open(). waitForReads(1) returns once the
        // first read has started, so the next refreshes land while it runs.
        ReadGate gate(false);
        cache->refresh();
        ASSERT_TRUE(gate.waitForReads(1));
        // Asked twice more while the first read is held: one more read, after it.
        writeFile(credentials(), "[new]\naws_access_key_id = A\naws_secret_access_key = S\n", 0600);
        // Two refreshes during the held read give a single follow-up read. The checks below expect
        // two reads in all and two listener calls, not three.
        cache->refresh();
        cache->refresh();
        gate.open();
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return heard == 2; }, std::chrono::seconds(10)));
        // The follow-up read starts after the first one ends, so it sees the file written while
        // the first read was held.
        EXPECT_EQ(namesOf(*cache), std::vector<std::string>{"new"});
        EXPECT_FALSE(cache->isReading());
        EXPECT_EQ(gate.reads(), 2);
    }
    {
        // A list read back after a write is newer than a read held meanwhile.
        ReadGate gate(false);
        // This file is read by the held refresh. Its "stale" profile must never replace the list
        // accepted below.
        writeFile(credentials(), "[stale]\naws_access_key_id = A\naws_secret_access_key = S\n", 0600);
        cache->refresh();
        ASSERT_TRUE(gate.waitForReads(1));
        // accept sets the list and calls the listener at once, without a drain: heard becomes 3
        // before the main queue runs.
        cache->accept({profile("new"), profile("added")});
        EXPECT_EQ(heard, 3);
        EXPECT_EQ(namesOf(*cache), (std::vector<std::string>{"new", "added"}));
        ASSERT_EQ(cache->credential("added").value_or(profile("none")).accessKey, "A-added");
        EXPECT_FALSE(cache->credential("stale"));
        gate.open();
        // This waits for the held read to end. The extra drain then runs any answer it posted, so
        // a stale answer would have been applied before the checks.
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !cache->isReading(); }, std::chrono::seconds(10)));
        TestSupport::drainMainQueue();
        EXPECT_EQ(heard, 3) << "the held read's answer is dropped";
        EXPECT_EQ(namesOf(*cache), (std::vector<std::string>{"new", "added"}));
    }
    // A cache dropped while its read runs is not touched by the answer.
    {
        ReadGate gate(false);
        // The weak pointer proves that the pending read keeps no strong reference: after reset the
        // cache is gone even though its read is still held.
        std::weak_ptr<AWSCredentialsCache> weak = cache;
        cache->refresh();
        ASSERT_TRUE(gate.waitForReads(1));
        cache.reset();
        EXPECT_TRUE(weak.expired());
        gate.open();
    }
    // This lets the read of the dropped cache finish and its posted answer run before the test
    // ends, so it cannot run after the fixture is torn down.
    GlobalQueue::waitUntilIdle(std::chrono::seconds(10));
    TestSupport::drainMainQueue();
}

} // namespace
