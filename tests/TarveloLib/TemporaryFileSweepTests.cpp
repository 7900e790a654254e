// The naming scheme of temporary files beside a target, their sweep, and the
// private folders whose leftovers a killed run leaves behind.
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/PrivateFolder.h"
#include "TarveloLib/TarveloError.h"
#include "support/ScopedOwnershipJournal.h"
#include "support/TestBasics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

using Tarvelo::TestSupport::inKilledChild;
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

// Gives path the mark a writer of ours sets, as one that was killed left it.
void markAsOurs(const std::string& path) {
    ASSERT_EQ(::setxattr(path.c_str(), TarveloLib::kTemporaryMarkAttribute, "1", 1, 0), 0) << path;
}

unsigned modeBits(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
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

// Only files of ours (recorded in the journal, or an earlier version's mark
// from before the journal) that no living writer holds are removed, whatever
// their age: a file of the user's named like ours, a copy of a leftover
// (`cp -a` copies the mark along), a file a writer still holds, a link or a
// folder named like ours all stay.
TEST(TemporarySiblingSweepTest, RemovesOnlyRecordedFilesNoWriterHolds) {
    TemporaryFolder folder{"tarvelo-sweep"};
    TemporaryFolder elsewhere{"tarvelo-sweep-target"};
    const std::string linkTarget = elsewhere.file("precious");
    writeFile(linkTarget, "keep me");
    struct Entry {
        const char* name; // the target of a killed writer's leftover
        // copyInPlace: a killed writer's leftover moved away and a copy of
        // it put back at the recorded path (another file, the same name).
        enum Kind { killed, copyOfKilled, copyInPlace, unmarked, link, folder } kind;
        bool removedForTarget; // sweeping "secrets.json" only
        bool removedForAll;    // sweeping every target
    };
    const Entry entries[] = {
        {"secrets.json", Entry::killed, true, true},
        {"userdefaults.json", Entry::killed, false, true},
        {".secrets.json.tmp-Copied", Entry::copyOfKilled, false, false},
        {"config", Entry::copyInPlace, false, false},
        {".secrets.json.tmp-backup", Entry::unmarked, false, false},
        {".secrets.json.tmp-Linked", Entry::link, false, false},
        {".secrets.json.tmp-Folder", Entry::folder, false, false},
        {"secrets.json.bak", Entry::unmarked, false, false},
        {"secrets.json", Entry::unmarked, false, false},
    };
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "every target" : "one target");
        for (const auto& old : std::filesystem::directory_iterator(folder.path()))
            std::filesystem::remove_all(old.path());
        Tarvelo::TestSupport::ScopedOwnershipJournal journal;
        // A writer at work, however long it takes.
        std::string heldPath;
        const int held = TarveloLib::createTemporarySibling(folder.file("secrets.json"), heldPath);
        std::vector<std::string> paths;
        std::string killedSecrets;
        for (const Entry& entry : entries) {
            std::string path = folder.file(entry.name);
            if (entry.kind == Entry::killed || entry.kind == Entry::copyInPlace) {
                ASSERT_TRUE(inKilledChild([&] {
                    std::string made;
                    const int fd = TarveloLib::createTemporarySibling(path, made);
                    (void)!::write(fd, "secret", 6);
                    writeFile(folder.file("killed-name"), made);
                }));
                path = readFile(folder.file("killed-name"));
                ::unlink(folder.file("killed-name").c_str());
                if (entry.kind == Entry::copyInPlace) {
                    const std::string moved = elsewhere.file("moved-leftover");
                    ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
                    ASSERT_EQ(std::system(("cp -a '" + moved + "' '" + path + "'").c_str()), 0);
                    ::unlink(moved.c_str());
                } else if (std::string(entry.name) == "secrets.json") {
                    killedSecrets = path;
                }
            } else if (entry.kind == Entry::copyOfKilled) {
                ASSERT_EQ(std::system(("cp -a '" + killedSecrets + "' '" + path + "'").c_str()), 0);
            } else if (entry.kind == Entry::unmarked) {
                writeFile(path, "secret", 0600);
            } else if (entry.kind == Entry::link) {
                ASSERT_EQ(::symlink(linkTarget.c_str(), path.c_str()), 0);
            } else if (entry.kind == Entry::folder) {
                ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            }
            ageBy(path, 3600);
            paths.push_back(path);
        }
        ageBy(heldPath, 3600);
        const std::vector<std::string> removed =
            TarveloLib::removeLeftTemporaryFiles(folder.path(), all ? "" : "secrets.json");
        for (size_t i = 0; i < std::size(entries); ++i) {
            SCOPED_TRACE(paths[i]);
            const bool expectRemoved = all ? entries[i].removedForAll : entries[i].removedForTarget;
            EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(paths[i])), expectRemoved);
            EXPECT_EQ(std::count(removed.begin(), removed.end(), paths[i]), expectRemoved ? 1 : 0);
        }
        EXPECT_EQ(::access(heldPath.c_str(), F_OK), 0) << "a held file was removed";
        ::close(held);
        EXPECT_EQ(TarveloLib::removeLeftTemporaryFiles(folder.path(), "secrets.json"), std::vector<std::string>{heldPath})
            << "once its writer let go, it is a leftover";
        EXPECT_EQ(readFile(linkTarget), "keep me");
    }
    EXPECT_TRUE(TarveloLib::removeLeftTemporaryFiles(folder.file("missing")).empty());
}

// What versions before the journal left carries their mark: it goes as it
// always went (name, mark, no writer), but only when it was made before the
// journal began; a copy made since (`cp -a` copies the mark) stays. Without a
// journal the mark counts as it did.
TEST(TemporarySiblingSweepTest, EarlierVersionsLeftoversGoButNotCopiesMadeSince) {
    TemporaryFolder folder{"tarvelo-sweep-earlier"};
    const std::string left = folder.file(".secrets.json.tmp-Left11");
    const std::string other = folder.file(".userdefaults.json.tmp-Left22");
    const std::string copy = folder.file(".secrets.json.tmp-Again1");
    const std::string unmarked = folder.file(".secrets.json.tmp-backup");
    for (const std::string& path : {left, other}) {
        writeFile(path, "secret", 0600);
        markAsOurs(path);
    }
    writeFile(unmarked, "the user's", 0600);
    {
        Tarvelo::TestSupport::ScopedOwnershipJournal journal({left, other});
        ASSERT_EQ(std::system(("cp -a '" + left + "' '" + copy + "'").c_str()), 0);
        EXPECT_EQ(TarveloLib::removeLeftTemporaryFiles(folder.path(), "secrets.json"), std::vector<std::string>{left});
        EXPECT_EQ(TarveloLib::removeLeftTemporaryFiles(folder.path()), std::vector<std::string>{other});
        EXPECT_EQ(readFile(copy), "secret");
        EXPECT_EQ(readFile(unmarked), "the user's");
    }
    // No journal in use: as before it.
    EXPECT_EQ(TarveloLib::removeLeftTemporaryFiles(folder.path()), std::vector<std::string>{copy});
    EXPECT_EQ(readFile(unmarked), "the user's");
}

// A journal whose first line a clock that was ahead wrote (a start with the
// clock a month ahead) does not take a copy made later, with the clock set
// right, for an earlier version's leftover: journaling began no later than
// the journal's own last change, and the first line says so from then on.
TEST(TemporarySiblingSweepTest, AJournalBegunByAClockAheadTakesNoLaterCopyForALeftover) {
    TemporaryFolder folder{"tarvelo-sweep-ahead"};
    TemporaryFolder journalFolder{"tarvelo-journal-ahead"};
    const std::string left = folder.file(".secrets.json.tmp-Left11");
    const std::string copy = folder.file(".secrets.json.tmp-Again1");
    writeFile(left, "secret", 0600);
    markAsOurs(left);
    struct stat leftInfo {};
    ASSERT_EQ(::lstat(left.c_str(), &leftInfo), 0);
    Tarvelo::TestSupport::waitUntil([&] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec > leftInfo.st_ctim.tv_sec ||
               (now.tv_sec == leftInfo.st_ctim.tv_sec && now.tv_nsec > leftInfo.st_ctim.tv_nsec);
    });
    // The first line as a start 31 days ahead wrote it.
    const std::string body = "H 1 " + std::to_string(std::time(nullptr) + 31 * 86400) + " 0";
    std::uint32_t sum = 2166136261u;
    for (unsigned char c : body)
        sum = (sum ^ c) * 16777619u;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08x ", static_cast<unsigned>(sum));
    const std::string journal = journalFolder.file("ownership.journal");
    writeFile(journal, prefix + body + "\n", 0600);
    TarveloLib::OwnershipJournal::use(journal);
    ASSERT_TRUE(TarveloLib::OwnershipJournal::since().has_value());
    EXPECT_LE(TarveloLib::OwnershipJournal::since()->tv_sec, std::time(nullptr));
    ASSERT_EQ(std::system(("cp -a '" + left + "' '" + copy + "'").c_str()), 0);
    EXPECT_EQ(TarveloLib::removeLeftTemporaryFiles(folder.path(), "secrets.json"), std::vector<std::string>{left});
    EXPECT_EQ(readFile(copy), "secret");
    // The next start reads the corrected first line.
    const timespec corrected = *TarveloLib::OwnershipJournal::since();
    TarveloLib::OwnershipJournal::use(journal);
    ASSERT_TRUE(TarveloLib::OwnershipJournal::since().has_value());
    EXPECT_EQ(TarveloLib::OwnershipJournal::since()->tv_sec, corrected.tv_sec);
    EXPECT_EQ(TarveloLib::OwnershipJournal::since()->tv_nsec, corrected.tv_nsec);
    EXPECT_TRUE(TarveloLib::removeLeftTemporaryFiles(folder.path(), "secrets.json").empty());
    EXPECT_EQ(readFile(copy), "secret");
    TarveloLib::OwnershipJournal::use("");
}

// A write killed before its rename leaves a named temporary copy only where
// the file system has no unnamed files; the next write of the same target
// removes it at once, and leaves other targets' copies to their own writers.
TEST(TemporarySiblingSweepTest, TheNextWriteOfTheTargetRemovesWhatAKilledWriteLeft) {
    Tarvelo::TestSupport::ScopedOwnershipJournal journal;
    TemporaryFolder folder{"tarvelo-sweep"};
    const std::string target = folder.file("secrets.json");
    std::string leftover;
    std::string otherLeftover;
    ASSERT_TRUE(inKilledChild([&] {
        std::string path;
        const int fd = TarveloLib::createTemporarySibling(target, path);
        (void)!::write(fd, "{\"k\":\"the secret\"}", 18);
    }));
    ASSERT_TRUE(inKilledChild([&] {
        std::string path;
        TarveloLib::createTemporarySibling(folder.file("other.json"), path);
    }));
    for (const std::string& name : entriesOf(folder.path())) {
        if (TarveloLib::isTemporarySiblingName(name, "secrets.json"))
            leftover = folder.file(name);
        else
            otherLeftover = folder.file(name);
    }
    ASSERT_FALSE(leftover.empty());
    ASSERT_FALSE(otherLeftover.empty());
    EXPECT_EQ(modeBits(leftover), 0600u);

    TarveloLib::replaceFileContents(target, "{\"a\":1}", TarveloLib::File::PermissionMode(0600));
    EXPECT_NE(::access(leftover.c_str(), F_OK), 0);
    EXPECT_EQ(::access(otherLeftover.c_str(), F_OK), 0);
    EXPECT_EQ(readFile(target), "{\"a\":1}");
}

// The new content has no name while it is written: a kill at any point before
// the commit leaves no copy of it, and the old file as it was.
TEST(UnnamedReplacementTest, AKilledWriteLeavesNoCopy) {
    TemporaryFolder folder{"tarvelo-replacement"};
    const std::string target = folder.file("k.pem");
    writeFile(target, "old key", 0600);
    ASSERT_TRUE(inKilledChild([&] {
        TarveloLib::FileReplacement replacement =
            TarveloLib::FileReplacement::create(target, TarveloLib::File::PermissionMode(0600));
        if (!replacement.isUnnamed())
            ::_exit(7);
        replacement.write("-----BEGIN PRIVATE KEY-----\nthe new secret\n");
        ::_exit(0); // killed while writing
    }));
    EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{"k.pem"});
    EXPECT_EQ(readFile(target), "old key");
}

// A user without privileges names the unnamed file too (through its /proc
// entry where linking the descriptor itself is refused).
TEST(UnnamedReplacementTest, CommitsWithoutPrivileges) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root, to become an unprivileged user";
    TemporaryFolder folder{"tarvelo-replacement-user"};
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(folder.path().c_str(), kNobody, kNobody), 0);
    const std::string target = folder.file("credentials");
    EXPECT_TRUE(inKilledChild([&] {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        try {
            TarveloLib::FileReplacement replacement =
                TarveloLib::FileReplacement::create(target, TarveloLib::File::PermissionMode(0600));
            if (!replacement.isUnnamed())
                ::_exit(3);
            replacement.write("[default]\n");
            replacement.commit();
        } catch (...) {
            ::_exit(4);
        }
    }));
    EXPECT_EQ(readFile(target), "[default]\n");
    EXPECT_EQ(entriesOf(folder.path()), std::set<std::string>{"credentials"});
}

// What a commit does with what is at the path, and what stays when nothing
// is committed.
TEST(UnnamedReplacementTest, CommitsReplaceOrCreateAndLeaveNoMark) {
    TemporaryFolder folder{"tarvelo-replacement"};
    TemporaryFolder elsewhere{"tarvelo-replacement-elsewhere"};
    const std::string linkTarget = elsewhere.file("precious");
    writeFile(linkTarget, "keep me");
    enum class At { nothing, file, link };
    enum class Step { commit, commitIfAbsent, discard };
    struct Case {
        const char* name;
        At at;
        Step step;
        bool created;           // commitIfAbsent's answer
        const char* afterwards; // the path's content, "" for none
    };
    const Case cases[] = {
        {"replace a file", At::file, Step::commit, true, "new"},
        {"replace a link without following it", At::link, Step::commit, true, "new"},
        {"create a file", At::nothing, Step::commit, true, "new"},
        {"create only where nothing is", At::nothing, Step::commitIfAbsent, true, "new"},
        {"leave a file that is there", At::file, Step::commitIfAbsent, false, "old"},
        {"leave a link that is there", At::link, Step::commitIfAbsent, false, "keep me"},
        {"discarded", At::file, Step::discard, true, "old"},
        {"discarded, nothing there", At::nothing, Step::discard, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("target");
        std::filesystem::remove(path);
        if (c.at == At::file) {
            writeFile(path, "old", 0644);
        } else if (c.at == At::link) {
            ASSERT_EQ(::symlink(linkTarget.c_str(), path.c_str()), 0);
        }
        {
            TarveloLib::FileReplacement replacement =
                TarveloLib::FileReplacement::create(path, TarveloLib::File::PermissionMode(0640));
            replacement.write("new");
            if (c.step == Step::commit) {
                replacement.commit();
            } else if (c.step == Step::commitIfAbsent) {
                EXPECT_EQ(replacement.commitIfAbsent(), c.created);
            }
        }
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)), std::string(c.afterwards) != "");
        if (std::string(c.afterwards) != "") {
            EXPECT_EQ(readFile(path), c.afterwards);
        }
        if (std::string(c.afterwards) == "new") {
            EXPECT_EQ(modeBits(path), 0640u);
            char mark[8];
            EXPECT_LT(::getxattr(path.c_str(), TarveloLib::kTemporaryMarkAttribute, mark, sizeof mark), 0)
                << "the placed file still carries the temporary mark";
        }
        std::set<std::string> expected;
        if (c.at != At::nothing || std::string(c.afterwards) != "")
            expected.insert("target");
        EXPECT_EQ(entriesOf(folder.path()), expected);
        EXPECT_EQ(readFile(linkTarget), "keep me");
    }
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

// The sweep at start takes the folders that killed runs left (marked,
// unlocked), however fresh, and nothing else: not a folder a running step
// still holds, however old; not a folder of the user's named like ours; not a
// link or a folder of another name.
TEST(PrivateFolderTest, TheSweepRemovesOnlyWhatKilledRunsLeft) {
    Tarvelo::TestSupport::ScopedOwnershipJournal journal;
    TemporaryFolder base{"tarvelo-private-base"};
    std::string killed;
    std::string killedJustNow;
    ASSERT_TRUE(inKilledChild([&] {
        TarveloLib::PrivateFolder folder = TarveloLib::PrivateFolder::create(base.path(), "QV-parameters-");
        folder.writeFile("parameters.json", "the database password");
        std::string path = folder.path();
        writeFile(base.file("killed-name"), path);
        ::_exit(0); // as a kill: the folder's destructor never runs
    }));
    killed = readFile(base.file("killed-name"));
    ASSERT_TRUE(inKilledChild([&] {
        TarveloLib::PrivateFolder folder = TarveloLib::PrivateFolder::create(base.path(), "QV-stack-");
        writeFile(base.file("fresh-name"), folder.path());
        ::_exit(0);
    }));
    killedJustNow = readFile(base.file("fresh-name"));
    TarveloLib::PrivateFolder running = TarveloLib::PrivateFolder::create(base.path(), "QV-stack-");
    running.writeFile("template", "{}");
    TemporaryFolder elsewhere{"tarvelo-private-elsewhere"};
    const std::string linkNamedLikeOurs = base.file("QV-stack-Linked");
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), linkNamedLikeOurs.c_str()), 0);
    writeFile(elsewhere.file("inside"), "keep");
    const std::string foreign = base.file("QV-other-abcdef");
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    const std::string usersOwn = base.file("QV-stack-MyWork");
    writeFile(usersOwn + "/notes.txt", "the user's notes");

    for (const std::string& path : {killed, running.path(), linkNamedLikeOurs, foreign, usersOwn})
        ageBy(path, 3600);
    std::vector<std::string> removed =
        TarveloLib::removeLeftPrivateFolders(base.path(), {"QV-parameters-", "QV-stack-"});
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected{killed, killedJustNow};
    std::sort(expected.begin(), expected.end());

    EXPECT_EQ(removed, expected);
    EXPECT_NE(::access(killed.c_str(), F_OK), 0);
    EXPECT_NE(::access(killedJustNow.c_str(), F_OK), 0);
    EXPECT_EQ(readFile(running.path() + "/template"), "{}");
    EXPECT_EQ(readFile(elsewhere.file("inside")), "keep");
    EXPECT_EQ(::access(foreign.c_str(), F_OK), 0);
    EXPECT_EQ(readFile(usersOwn + "/notes.txt"), "the user's notes");
}

// What a step leaves in its folder may be a whole tree (a copied installer,
// a cloned repository): the folder's end and the sweep remove all of it,
// read-only folders too, but never what a link inside points to.
TEST(PrivateFolderTest, TreesGoWithTheirFolderButNothingALinkPointsTo) {
    Tarvelo::TestSupport::ScopedOwnershipJournal journal;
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
        bool temporaryScheme;  // swept by removeLeftTemporaryFolders, else by prefix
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
        ASSERT_TRUE(inKilledChild([&] {
            TarveloLib::PrivateFolder folder = TarveloLib::PrivateFolder::create(base.path(), c.prefix);
            fillTree(folder.path());
            writeFile(base.file("killed-name"), folder.path());
            ::_exit(0);
        }));
        const std::string killed = readFile(base.file("killed-name"));
        TarveloLib::PrivateFolder running = TarveloLib::PrivateFolder::create(base.path(), c.prefix);
        fillTree(running.path());
        for (const std::string& path : {killed, running.path()})
            ageBy(path, 3600);
        const std::vector<std::string> removed =
            c.temporaryScheme ? TarveloLib::removeLeftTemporaryFolders(base.path())
                              : TarveloLib::removeLeftPrivateFolders(base.path(), {c.prefix});
        EXPECT_EQ(removed, std::vector<std::string>{killed});
        EXPECT_NE(::access(killed.c_str(), F_OK), 0);
        EXPECT_EQ(readFile(running.path() + "/repository/README"), "read me");
        EXPECT_EQ(readFile(elsewhere.file("kept/file")), "keep");
    }
    EXPECT_EQ(readFile(elsewhere.file("kept/file")), "keep");
}

// The temporary-folder sweep takes only folders of the temporary scheme that
// a killed run left: not one of the user's named so, not a link or a file of
// that name, not the target itself.
TEST(TemporaryFolderSweepTest, RemovesOnlyFoldersKilledRunsLeft) {
    Tarvelo::TestSupport::ScopedOwnershipJournal journal;
    TemporaryFolder base{"tarvelo-temporary-folders"};
    TemporaryFolder elsewhere{"tarvelo-temporary-elsewhere"};
    ASSERT_TRUE(inKilledChild([&] {
        TarveloLib::PrivateFolder folder = TarveloLib::PrivateFolder::create(base.path(), ".chat.tmp-");
        writeFile(folder.path() + "/inside/file", "x");
        writeFile(base.file("killed-name"), folder.path());
        ::_exit(0);
    }));
    const std::string killed = readFile(base.file("killed-name"));
    struct Case {
        const char* name;
        std::string entry;
        enum Kind { folder, file, link, copyOfKilled } kind;
        bool removed;
    };
    const Case cases[] = {
        // cp -r copies the mark inside along, never the record.
        {"a copy of the killed run's folder", ".chat.tmp-Copy12", Case::copyOfKilled, false},
        {"the user's folder named like a clone", ".chat.tmp-a1B2c3", Case::folder, false},
        {"the swiftlet", "chat", Case::folder, false},
        {"another scheme", ".chat.tmp-toolong1", Case::folder, false},
        {"a file of the scheme", ".notes.tmp-zZ9yY8", Case::file, false},
        {"a link of the scheme", ".linked.tmp-Q1w2E3", Case::link, false},
    };
    for (const Case& c : cases) {
        const std::string path = base.file(c.entry);
        switch (c.kind) {
        case Case::folder: writeFile(path + "/inside/file", "x"); break;
        case Case::file: writeFile(path, "x"); break;
        case Case::link: ASSERT_EQ(::symlink(elsewhere.path().c_str(), path.c_str()), 0); break;
        case Case::copyOfKilled:
            ASSERT_EQ(std::system(("cp -r '" + killed + "' '" + path + "'").c_str()), 0);
            break;
        }
        ageBy(path, 3600);
    }
    writeFile(elsewhere.file("inside"), "keep");
    EXPECT_EQ(TarveloLib::removeLeftTemporaryFolders(base.path()), std::vector<std::string>{killed});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat info {};
        EXPECT_EQ(::lstat(base.file(c.entry).c_str(), &info) != 0, c.removed);
    }
    EXPECT_EQ(readFile(elsewhere.file("inside")), "keep");
}

// A folder of the application's data set aside while it is replaced keeps
// its record through the rename: what a killed update left goes, a copy of
// it (`cp -r` copies the mark inside) and a folder of the user's stay, and
// a folder set aside by a living owner stays until it lets go.
TEST(ClaimedFolderTest, WhatAKilledOwnerSetAsideGoesButNotACopyOfIt) {
    Tarvelo::TestSupport::ScopedOwnershipJournal journal;
    TemporaryFolder base{"tarvelo-claimed"};
    const std::string folder = base.file("aws");
    const std::string aside = base.file("aws.previous");
    writeFile(folder + "/bin/aws", "#!/bin/sh\n", 0755);
    ASSERT_TRUE(inKilledChild([&] {
        const int claim = TarveloLib::claimFolder(folder);
        if (claim < 0 || ::rename(folder.c_str(), aside.c_str()) != 0)
            ::_exit(2);
        ::_exit(0); // killed with the copy set aside
    }));
    const std::string copy = base.file("aws.copy");
    ASSERT_EQ(std::system(("cp -r '" + aside + "' '" + copy + "'").c_str()), 0);
    ASSERT_TRUE(std::filesystem::exists(copy + "/" + TarveloLib::kPrivateFolderMark));
    const std::string users = base.file("users");
    writeFile(users + "/notes", "the user's");
    EXPECT_FALSE(TarveloLib::removeLeftFolder(copy));
    EXPECT_FALSE(TarveloLib::removeLeftFolder(users));
    EXPECT_TRUE(TarveloLib::removeLeftFolder(aside));
    EXPECT_FALSE(std::filesystem::exists(aside));
    EXPECT_EQ(readFile(copy + "/bin/aws"), "#!/bin/sh\n");
    EXPECT_EQ(readFile(users + "/notes"), "the user's");

    // Held by its owner: it stays; released, it is the application's data
    // again and no longer recorded.
    writeFile(folder + "/bin/aws", "#!/bin/sh\n", 0755);
    const int claim = TarveloLib::claimFolder(folder);
    ASSERT_GE(claim, 0);
    ASSERT_EQ(::rename(folder.c_str(), aside.c_str()), 0);
    EXPECT_FALSE(TarveloLib::removeLeftFolder(aside));
    ASSERT_EQ(::rename(aside.c_str(), folder.c_str()), 0);
    TarveloLib::releaseFolderClaim(claim);
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + TarveloLib::kPrivateFolderMark));
    EXPECT_TRUE(TarveloLib::OwnershipJournal::entries().empty());
    EXPECT_FALSE(TarveloLib::removeLeftFolder(folder));
    EXPECT_TRUE(std::filesystem::exists(folder + "/bin/aws"));
}

// The sweep at start leaves a folder set aside to its owner, and forgets its
// record only once the folder is gone.
TEST(ClaimedFolderTest, TheStartSweepLeavesItAndForgetsItOnlyOnceItIsGone) {
    Tarvelo::TestSupport::ScopedOwnershipJournal journal;
    TemporaryFolder base{"tarvelo-claimed-start"};
    const std::string folder = base.file("aws");
    const std::string aside = base.file("aws.previous");
    writeFile(folder + "/bin/aws", "#!/bin/sh\n", 0755);
    ASSERT_TRUE(inKilledChild([&] {
        if (TarveloLib::claimFolder(folder) < 0 || ::rename(folder.c_str(), aside.c_str()) != 0)
            ::_exit(2);
        ::_exit(0);
    }));
    EXPECT_TRUE(TarveloLib::removeLeftRecordedFolders().empty());
    EXPECT_EQ(readFile(aside + "/bin/aws"), "#!/bin/sh\n");
    EXPECT_EQ(TarveloLib::OwnershipJournal::entries().size(), 1u);
    std::filesystem::remove_all(aside);
    EXPECT_TRUE(TarveloLib::removeLeftRecordedFolders().empty());
    EXPECT_TRUE(TarveloLib::OwnershipJournal::entries().empty());
}
