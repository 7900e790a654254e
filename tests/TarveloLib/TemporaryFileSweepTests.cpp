// The naming scheme of temporary files beside a target, their sweep, and the
// private folders whose leftovers a killed run leaves behind.
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/PrivateFolder.h"
#include "TarveloLib/TarveloError.h"
#include "support/TestBasics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Tarvelo::TestSupport::readFile;
using Tarvelo::TestSupport::TemporaryFolder;
using Tarvelo::TestSupport::writeFile;

namespace {

std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.insert(entry.path().filename().string());
    return found;
}

// Sets the modification time of path (not following a link) to `age` seconds
// ago.
void ageBy(const std::string& path, std::time_t age) {
    const timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

unsigned modeBits(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Runs work in a child that ends with _exit, as a kill would end it: no
// destructor runs.
void inKilledChild(const std::function<void()>& work) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace

TEST(TemporarySiblingNameTest, OnlyTheSchemeIsOurs) {
    struct Case {
        const char* entry;
        const char* target;
        bool ours;
    };
    const Case cases[] = {
        {".secrets.json.tmp-Ab3xYz", "secrets.json", true},
        {".secrets.json.tmp-Ab3xYz", "", true},
        {".secrets.json.tmp-Ab3xYz", "userdefaults.json", false},
        {".credentials.tmp-000000", "credentials", true},
        {"secrets.json.tmp-Ab3xYz", "", false},   // no leading dot
        {".secrets.json.tmp-Ab3xY", "", false},   // five characters
        {".secrets.json.tmp-Ab3x.z", "", false},  // not mkstemp's alphabet
        {".secrets.json.tmp-Ab3xYzq", "", false}, // seven characters
        {".tmp-Ab3xYz", "", false},               // no target name
        {".secrets.json.tmp-Ab3xYz.bak", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(TarveloLib::isTemporarySiblingName(c.entry, c.target), c.ours);
    }
    EXPECT_EQ(TarveloLib::temporarySiblingPattern("/a/b/secrets.json"), "/a/b/.secrets.json.tmp-XXXXXX");
}

// Only stale regular files of ours, owned by us, are removed; a link named
// like ours is neither removed nor followed, a fresh file (a write under way)
// stays.
TEST(TemporarySiblingSweepTest, RemovesOnlyStaleRegularFilesOfOurs) {
    TemporaryFolder folder{"tarvelo-sweep"};
    TemporaryFolder elsewhere{"tarvelo-sweep-target"};
    const std::string linkTarget = elsewhere.file("precious");
    writeFile(linkTarget, "keep me");
    struct Entry {
        const char* name;
        enum Kind { file, link, folder } kind;
        std::time_t age;
        bool removedForTarget; // sweeping "secrets.json" only
        bool removedForAll;    // sweeping every target
    };
    const Entry entries[] = {
        {".secrets.json.tmp-Stale1", Entry::file, 120, true, true},
        {".secrets.json.tmp-Fresh1", Entry::file, 5, false, false},
        {".userdefaults.json.tmp-Stale2", Entry::file, 600, false, true},
        {".secrets.json.tmp-Linked", Entry::link, 600, false, false},
        {".secrets.json.tmp-Folder", Entry::folder, 600, false, false},
        {"secrets.json.bak", Entry::file, 600, false, false},
        {"secrets.json", Entry::file, 600, false, false},
    };
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "every target" : "one target");
        for (const Entry& entry : entries) {
            const std::string path = folder.file(entry.name);
            std::filesystem::remove_all(path);
            if (entry.kind == Entry::file)
                writeFile(path, "secret", 0600);
            else if (entry.kind == Entry::link)
                ASSERT_EQ(::symlink(linkTarget.c_str(), path.c_str()), 0);
            else
                ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            ageBy(path, entry.age);
        }
        const std::vector<std::string> removed =
            TarveloLib::removeStaleTemporaryFiles(folder.path(), all ? "" : "secrets.json");
        const std::set<std::string> left = entriesOf(folder.path());
        for (const Entry& entry : entries) {
            SCOPED_TRACE(entry.name);
            const bool expectRemoved = all ? entry.removedForAll : entry.removedForTarget;
            EXPECT_EQ(left.count(entry.name) == 0, expectRemoved);
            EXPECT_EQ(std::count(removed.begin(), removed.end(), folder.file(entry.name)), expectRemoved ? 1 : 0);
        }
        EXPECT_EQ(readFile(linkTarget), "keep me");
    }
    EXPECT_TRUE(TarveloLib::removeStaleTemporaryFiles(folder.file("missing")).empty());
}

// A write killed before its rename leaves the temporary copy of the secret;
// the next write of the same target removes it once it is stale, and leaves
// other targets' copies and its own fresh ones to their writers.
TEST(TemporarySiblingSweepTest, TheNextWriteOfTheTargetRemovesWhatAKilledWriteLeft) {
    TemporaryFolder folder{"tarvelo-sweep"};
    const std::string target = folder.file("secrets.json");
    std::string leftover;
    std::string otherLeftover;
    inKilledChild([&] {
        std::string path;
        const int fd = TarveloLib::createTemporarySibling(target, path);
        (void)!::write(fd, "{\"k\":\"the secret\"}", 18);
    });
    inKilledChild([&] {
        std::string path;
        TarveloLib::createTemporarySibling(folder.file("other.json"), path);
    });
    for (const std::string& name : entriesOf(folder.path())) {
        if (TarveloLib::isTemporarySiblingName(name, "secrets.json"))
            leftover = folder.file(name);
        else
            otherLeftover = folder.file(name);
    }
    ASSERT_FALSE(leftover.empty());
    ASSERT_FALSE(otherLeftover.empty());
    EXPECT_EQ(modeBits(leftover), 0600u);

    // Still fresh: a writer may be at work, so it stays.
    TarveloLib::replaceFileContents(target, "{}", TarveloLib::File::PermissionMode(0600));
    EXPECT_EQ(::access(leftover.c_str(), F_OK), 0);

    ageBy(leftover, 61);
    ageBy(otherLeftover, 61);
    TarveloLib::replaceFileContents(target, "{\"a\":1}", TarveloLib::File::PermissionMode(0600));
    EXPECT_NE(::access(leftover.c_str(), F_OK), 0);
    EXPECT_EQ(::access(otherLeftover.c_str(), F_OK), 0);
    EXPECT_EQ(readFile(target), "{\"a\":1}");
}

TEST(PrivateFolderTest, IsPrivateHoldsPrivateFilesAndGoesWithEverythingInIt) {
    TemporaryFolder parent{"tarvelo-private"};
    const std::string base = parent.file("support/deeper");
    const mode_t oldMask = ::umask(0);
    std::string folderPath;
    std::string filePath;
    std::string uniquePath;
    {
        TarveloLib::PrivateFolder folder = TarveloLib::PrivateFolder::create(base, "QV-parameters-");
        folderPath = folder.path();
        EXPECT_TRUE(TarveloLib::isPrivateFolderName(folderPath.substr(base.size() + 1), "QV-parameters-"))
            << folderPath;
        EXPECT_EQ(modeBits(base), 0700u);
        EXPECT_EQ(modeBits(folderPath), 0700u);
        filePath = folder.writeFile("parameters.json", "[{\"ParameterValue\":\"pw\"}]");
        uniquePath = folder.writeUniqueFile("QV-stack.template-", "{}");
        EXPECT_EQ(modeBits(filePath), 0600u);
        EXPECT_EQ(modeBits(uniquePath), 0600u);
        EXPECT_EQ(readFile(filePath), "[{\"ParameterValue\":\"pw\"}]");

        // Names that would leave the folder, and a second file of one name.
        for (const char* bad : {"", "..", "../escape", "a/b"}) {
            SCOPED_TRACE(bad);
            EXPECT_THROW(folder.writeFile(bad, "x"), TarveloLib::TarveloError);
        }
        EXPECT_THROW(folder.writeFile("parameters.json", "again"), TarveloLib::TarveloError);

        // Moving hands the folder on; only the last owner removes it.
        TarveloLib::PrivateFolder moved = std::move(folder);
        EXPECT_EQ(moved.path(), folderPath);
    }
    ::umask(oldMask);
    EXPECT_NE(::access(filePath.c_str(), F_OK), 0);
    EXPECT_NE(::access(uniquePath.c_str(), F_OK), 0);
    EXPECT_NE(::access(folderPath.c_str(), F_OK), 0);

    writeFile(parent.file("plain"), "");
    EXPECT_THROW(TarveloLib::PrivateFolder::create(parent.file("plain"), "QV-x-"), TarveloLib::TarveloError);
}

// The sweep at start takes the folders that killed runs left (stale, unlocked)
// and nothing else: not a folder a running step still holds, however old; not
// a fresh one; not a link or a folder of another name.
TEST(PrivateFolderTest, TheSweepRemovesOnlyWhatKilledRunsLeft) {
    TemporaryFolder base{"tarvelo-private-base"};
    std::string killed;
    std::string killedFresh;
    inKilledChild([&] {
        TarveloLib::PrivateFolder folder = TarveloLib::PrivateFolder::create(base.path(), "QV-parameters-");
        folder.writeFile("parameters.json", "the database password");
        std::string path = folder.path();
        writeFile(base.file("killed-name"), path);
        ::_exit(0); // as a kill: the folder's destructor never runs
    });
    killed = readFile(base.file("killed-name"));
    inKilledChild([&] {
        TarveloLib::PrivateFolder folder = TarveloLib::PrivateFolder::create(base.path(), "QV-stack-");
        writeFile(base.file("fresh-name"), folder.path());
        ::_exit(0);
    });
    killedFresh = readFile(base.file("fresh-name"));
    TarveloLib::PrivateFolder running = TarveloLib::PrivateFolder::create(base.path(), "QV-stack-");
    running.writeFile("template", "{}");
    TemporaryFolder elsewhere{"tarvelo-private-elsewhere"};
    const std::string linkNamedLikeOurs = base.file("QV-stack-Linked");
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), linkNamedLikeOurs.c_str()), 0);
    writeFile(elsewhere.file("inside"), "keep");
    const std::string foreign = base.file("QV-other-abcdef");
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);

    for (const std::string& path : {killed, running.path(), linkNamedLikeOurs, foreign})
        ageBy(path, 3600);
    const std::vector<std::string> removed =
        TarveloLib::removeStalePrivateFolders(base.path(), {"QV-parameters-", "QV-stack-"});

    EXPECT_EQ(removed, std::vector<std::string>{killed});
    EXPECT_NE(::access(killed.c_str(), F_OK), 0);
    EXPECT_EQ(::access(killedFresh.c_str(), F_OK), 0);
    EXPECT_EQ(readFile(running.path() + "/template"), "{}");
    EXPECT_EQ(readFile(elsewhere.file("inside")), "keep");
    EXPECT_EQ(::access(foreign.c_str(), F_OK), 0);

    // Once stale, the fresh one goes too.
    ageBy(killedFresh, 61);
    EXPECT_EQ(TarveloLib::removeStalePrivateFolders(base.path(), {"QV-stack-"}), std::vector<std::string>{killedFresh});
}

// What a step leaves in its folder may be a whole tree (a copied installer,
// a cloned repository): the folder's end and the sweep remove all of it,
// read-only folders too, but never what a link inside points to.
TEST(PrivateFolderTest, TreesGoWithTheirFolderButNothingALinkPointsTo) {
    TemporaryFolder base{"tarvelo-private-trees"};
    TemporaryFolder elsewhere{"tarvelo-private-outside"};
    writeFile(elsewhere.file("kept/file"), "keep");
    auto fillTree = [&](const std::string& folder) {
        writeFile(folder + "/repository/.git/objects/ab/cdef", "object", 0444);
        writeFile(folder + "/repository/README", "read me");
        ASSERT_EQ(::symlink(elsewhere.file("kept").c_str(), (folder + "/repository/outside").c_str()), 0);
        ASSERT_EQ(::chmod((folder + "/repository/.git/objects/ab").c_str(), 0500), 0);
        ASSERT_EQ(::chmod((folder + "/repository/.git/objects").c_str(), 0500), 0);
    };
    struct Case {
        const char* name;
        std::string prefix;  // of PrivateFolder::create
        bool temporaryScheme;  // swept by removeStaleTemporaryFolders, else by prefix
    };
    const Case cases[] = {
        {"private folder", "QV-awscli-", false},
        {"beside its target", ".chat.tmp-", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ended by its owner.
        std::string ended;
        {
            TarveloLib::PrivateFolder folder = TarveloLib::PrivateFolder::create(base.path(), c.prefix);
            ended = folder.path();
            fillTree(ended);
        }
        EXPECT_NE(::access(ended.c_str(), F_OK), 0);

        // Left by a killed run, and one still in use: only the first goes.
        inKilledChild([&] {
            TarveloLib::PrivateFolder folder = TarveloLib::PrivateFolder::create(base.path(), c.prefix);
            fillTree(folder.path());
            writeFile(base.file("killed-name"), folder.path());
            ::_exit(0);
        });
        const std::string killed = readFile(base.file("killed-name"));
        TarveloLib::PrivateFolder running = TarveloLib::PrivateFolder::create(base.path(), c.prefix);
        fillTree(running.path());
        for (const std::string& path : {killed, running.path()})
            ageBy(path, 3600);
        const std::vector<std::string> removed =
            c.temporaryScheme ? TarveloLib::removeStaleTemporaryFolders(base.path())
                              : TarveloLib::removeStalePrivateFolders(base.path(), {c.prefix});
        EXPECT_EQ(removed, std::vector<std::string>{killed});
        EXPECT_NE(::access(killed.c_str(), F_OK), 0);
        EXPECT_EQ(readFile(running.path() + "/repository/README"), "read me");
        EXPECT_EQ(readFile(elsewhere.file("kept/file")), "keep");
    }
    EXPECT_EQ(readFile(elsewhere.file("kept/file")), "keep");
}

// The temporary-folder sweep takes only folders of the temporary scheme that
// are stale: not a fresh one, not a link or a file of that name, not the
// target itself.
TEST(TemporaryFolderSweepTest, RemovesOnlyStaleFoldersOfTheScheme) {
    TemporaryFolder base{"tarvelo-temporary-folders"};
    TemporaryFolder elsewhere{"tarvelo-temporary-elsewhere"};
    struct Case {
        const char* name;
        std::string entry;
        enum Kind { folder, file, link } kind;
        std::time_t age;
        bool removed;
    };
    const Case cases[] = {
        {"stale clone", ".chat.tmp-a1B2c3", Case::folder, 3600, true},
        {"fresh clone", ".chat.tmp-fresh1", Case::folder, 2, false},
        {"the swiftlet", "chat", Case::folder, 3600, false},
        {"another scheme", ".chat.tmp-toolong1", Case::folder, 3600, false},
        {"a file of the scheme", ".notes.tmp-zZ9yY8", Case::file, 3600, false},
        {"a link of the scheme", ".linked.tmp-Q1w2E3", Case::link, 3600, false},
    };
    for (const Case& c : cases) {
        const std::string path = base.file(c.entry);
        switch (c.kind) {
        case Case::folder: writeFile(path + "/inside/file", "x"); break;
        case Case::file: writeFile(path, "x"); break;
        case Case::link: ASSERT_EQ(::symlink(elsewhere.path().c_str(), path.c_str()), 0); break;
        }
        ageBy(path, c.age);
    }
    writeFile(elsewhere.file("inside"), "keep");
    TarveloLib::removeStaleTemporaryFolders(base.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat info {};
        EXPECT_EQ(::lstat(base.file(c.entry).c_str(), &info) != 0, c.removed);
    }
    EXPECT_EQ(readFile(elsewhere.file("inside")), "keep");
}
