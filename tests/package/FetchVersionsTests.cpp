#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "package/SPMDependency.h"
#include "platform/GlobalQueue.h"
#include "platform/PrivateFiles.h"
#include "support/TestSupport.h"
#include "tasks/ShellCommand.h"

using namespace Tarvelo;

namespace {

// One fetchVersions call and what its completion received.
struct Listing {
    std::mutex lock;
    bool done = false;
    bool onGlobalQueue = false;
    int calls = 0;
    std::vector<std::string> versions;
    std::string failure;

    void run(const std::string& url, int limit) {
        SPMDependency dependency("id", "name", url, "No Category", std::nullopt, false, "");
        dependency.fetchVersions(limit, [this](std::vector<SPMDepVersion> result, std::string reason) {
            std::lock_guard<std::mutex> guard(lock);
            ++calls;
            onGlobalQueue = GlobalQueue::isGlobalQueueThread();
            for (const SPMDepVersion& version : result)
                versions.push_back(version.string);
            failure = std::move(reason);
            done = true;
        });
        ASSERT_TRUE(TestSupport::waitUntil([this] {
            std::lock_guard<std::mutex> guard(lock);
            return done;
        }));
    }
};

// Runs git on a repository folder; the commands are fixed texts of this test.
void git(const std::string& repository, const std::string& arguments) {
    std::string command = "git -C '" + repository +
                          "' -c user.name=Tester -c user.email=tester@example.invalid -c commit.gpgsign=false " +
                          arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class FetchVersionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("git --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "git is not installed";
        repository = folder.file("repo");
        ASSERT_EQ(std::system(("git init -q '" + repository + "'").c_str()), 0);
        TestSupport::writeFile(repository + "/README", "hello\n");
        git(repository, "add README");
        git(repository, "commit -q -m first");
    }

    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
    std::string repository;
};

} // namespace

TEST_F(FetchVersionsTest, ListsReleasedVersionsNewestFirst) {
    for (const char* tag : {"tag 1.2.3", "tag -a 1.10.0 -m annotated", "tag v2.0.0", "tag 2.0", "tag 1.2.3.4",
                            "tag 3.0.0-beta", "tag -a 0.9.1 -m old", "tag release"})
        git(repository, tag);
    struct Row {
        int limit;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {-1, {"3.0.0", "1.10.0", "1.2.3", "0.9.1"}},
        {2, {"3.0.0", "1.10.0"}},
        {10, {"3.0.0", "1.10.0", "1.2.3", "0.9.1"}},
        {0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit);
        Listing listing;
        testing::internal::CaptureStdout();
        listing.run("file://" + repository, row.limit);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        std::lock_guard<std::mutex> guard(listing.lock);
        EXPECT_EQ(listing.calls, 1);
        EXPECT_TRUE(listing.onGlobalQueue);
        EXPECT_EQ(listing.versions, row.expected);
        EXPECT_EQ(listing.failure, "");
    }
}

TEST_F(FetchVersionsTest, RepositoryWithoutTags) {
    Listing listing;
    testing::internal::CaptureStdout();
    listing.run("file://" + repository, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(listing.versions.empty());
    EXPECT_EQ(listing.failure, "") << "no tags is no failure";
}

// A failing git gives no versions and, for the user, git's own first error
// line (or the missing program and its package), also printed after
// "Exception while listing tags: ".
TEST_F(FetchVersionsTest, FailingGitGivesItsReason) {
    const std::string missing = folder.file("Missing.git");
    struct Row {
        const char* name;
        std::string url;
        bool withoutGit;          // PATH holds no git
        std::string failure;      // the whole reason, or its start when `prefix`
        bool prefix;
    };
    const Row rows[] = {
        {"no such local repository", "file://" + missing, false,
         "fatal: '" + missing + "' does not appear to be a git repository", false},
        // Port 1 on loopback: refused at once, nothing leaves the machine.
        {"server unreachable", "https://127.0.0.1:1/org/Repo.git", false,
         "fatal: unable to access 'https://127.0.0.1:1/org/Repo.git/': ", true},
        {"git not installed", "file://" + repository, true,
         "\"git\" is not installed. Install it with \"sudo apt-get install git\".", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.withoutGit) {
            // Every program of the system but git, so the login shell's own
            // start-up files still find theirs.
            const std::string programs = folder.file("programs-without-git");
            std::filesystem::create_directories(programs);
            for (const char* system : {"/usr/bin", "/usr/sbin"})
                for (const auto& entry : std::filesystem::directory_iterator(system)) {
                    const std::string name = entry.path().filename().string();
                    std::error_code taken;  // a name in both folders keeps its first
                    if (name.rfind("git", 0) != 0)
                        std::filesystem::create_symlink(entry.path(), programs + "/" + name, taken);
                }
            TestSupport::writeFile(home.path() + "/.bash_profile", "export PATH=\"" + programs + "\"\n");
        }
        Listing listing;
        testing::internal::CaptureStdout();
        listing.run(row.url, 5);
        const std::string printed = testing::internal::GetCapturedStdout();
        std::lock_guard<std::mutex> guard(listing.lock);
        EXPECT_TRUE(listing.versions.empty());
        if (row.prefix)
            EXPECT_EQ(listing.failure.rfind(row.failure, 0), 0u) << listing.failure;
        else
            EXPECT_EQ(listing.failure, row.failure);
        EXPECT_EQ(listing.failure.find('\n'), std::string::npos) << listing.failure;
        EXPECT_EQ(printed, "Exception while listing tags: " + listing.failure + "\n");
    }
}

TEST_F(FetchVersionsTest, RefusedURLsRunNothing) {
    // A recording git first on PATH shows whether anything was run.
    home.installStandin("git");
    const std::string marker = folder.file("marker");
    const std::string urls[] = {
        "--upload-pack=touch " + marker,
        "-u touch " + marker,
        "ext::sh -c touch% " + marker,
        repository,  // a plain path is not one of the accepted forms
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        Listing listing;
        testing::internal::CaptureStdout();
        listing.run(url, -1);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.rfind("Exception while listing tags: ", 0), 0u) << printed;
        EXPECT_TRUE(listing.versions.empty());
        EXPECT_EQ(listing.failure, "The repository URL \"" + url +
                                       "\" was refused: it is not an https, ssh, git or file URL.");
    }
    EXPECT_TRUE(home.standinCalls("git").empty());
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);

    // An accepted URL reaches git after "--".
    Listing accepted;
    accepted.run("https://example.invalid/org/Repo.git", -1);
    std::vector<TestSupport::StandinCall> calls = home.standinCalls("git");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"ls-remote", "--tags", "--", "https://example.invalid/org/Repo.git"}));
}

// The application may be started from inside a repository (its own source
// checkout, another project): the listing reads the repository it was given
// and nothing of the one it was started in, whose configuration could send
// git to another address ("url.<base>.insteadOf") or run a program
// ("core.sshCommand"). The empty folder it runs in goes with it.
TEST_F(FetchVersionsTest, TheFolderTheApplicationStartedInHasNoSay) {
    git(repository, "tag 1.0.0");
    const std::string other = folder.file("other");
    ASSERT_EQ(std::system(("git init -q '" + other + "'").c_str()), 0);
    TestSupport::writeFile(other + "/README", "other\n");
    git(other, "add README");
    git(other, "commit -q -m other");
    git(other, "tag 9.9.9");

    // A repository whose configuration rewrites the address asked for.
    const std::string rewriting = folder.file("rewriting");
    ASSERT_EQ(std::system(("git init -q '" + rewriting + "'").c_str()), 0);
    git(rewriting, "config url.file://" + other + ".insteadOf file://" + repository);
    std::filesystem::create_directories(rewriting + "/Sources/App");
    const std::string plain = folder.file("plain");
    std::filesystem::create_directories(plain);

    struct Row {
        const char* name;
        std::string startFolder;
    };
    const Row rows[] = {
        {"started in a repository that rewrites the address", rewriting},
        {"started in a folder of such a repository", rewriting + "/Sources/App"},
        {"started in a plain folder", plain},
    };
    const std::string privateBase = PrivateFiles::base();
    auto gitFolders = [&] {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(privateBase, ignored))
            if (entry.path().filename().string().rfind("QV-git-", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    };
    const std::vector<std::string> before = gitFolders();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Listing listing;
        {
            const TestSupport::ScopedWorkingFolder startedIn(row.startFolder);
            listing.run("file://" + repository, 5);
        }
        std::lock_guard<std::mutex> guard(listing.lock);
        EXPECT_EQ(listing.failure, "");
        EXPECT_EQ(listing.versions, std::vector<std::string>{"1.0.0"});
        EXPECT_EQ(gitFolders(), before);
    }
}
