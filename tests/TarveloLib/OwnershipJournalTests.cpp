// The journal of what the application made: a damaged or torn record is
// never acted on, records survive the journal's rewrite, a journal that is
// not a regular file is not used, and writers on many threads keep it whole.
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/OwnershipJournal.h"
#include "TarveloLib/PrivateFolder.h"
#include "support/ScopedOwnershipJournal.h"
#include "support/TestBasics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Tarvelo::TestSupport::inKilledChild;
using Tarvelo::TestSupport::readFile;
using Tarvelo::TestSupport::ScopedOwnershipJournal;
using Tarvelo::TestSupport::TemporaryFolder;
using Tarvelo::TestSupport::writeFile;
namespace Journal = TarveloLib::OwnershipJournal;

namespace {

// A temporary file of `target` that a killed writer left, recorded.
std::string leftBehind(const std::string& target, const std::string& content = "secret") {
    const std::string note = target + ".note";
    EXPECT_TRUE(inKilledChild([&] {
        std::string made;
        const int fd = TarveloLib::createTemporarySibling(target, made);
        (void)!::write(fd, content.data(), content.size());
        writeFile(note, made);
    }));
    const std::string made = readFile(note);
    ::unlink(note.c_str());
    return made;
}

bool exists(const std::string& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

} // namespace

// A record whose line was damaged (one byte changed, cut short by a kill)
// does not count: its file stays. Records after a torn line are read.
TEST(OwnershipJournalTest, ADamagedOrTornRecordIsNeverActedOn) {
    TemporaryFolder folder{"tarvelo-journal-damage"};
    struct Case {
        const char* name;
        void (*damage)(std::string& text, const std::string& path);
        bool removed;
    };
    const Case cases[] = {
        {"intact", [](std::string&, const std::string&) {}, true},
        {"a byte of the path changed",
         [](std::string& text, const std::string& path) {
             const size_t at = text.rfind(path.substr(path.size() - 6));
             text[at] = text[at] == 'x' ? 'y' : 'x';
         },
         false},
        {"the device changed",
         [](std::string& text, const std::string&) {
             const size_t plus = text.rfind(" + ");
             const size_t kind = text.find(" file ", plus);
             text[kind + 6] = text[kind + 6] == '1' ? '2' : '1';
         },
         false},
        {"cut short", [](std::string& text, const std::string&) { text.resize(text.size() - 4); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedOwnershipJournal journal;
        const std::string left = leftBehind(folder.file("secrets.json"));
        std::string text = readFile(journal.path());
        c.damage(text, left);
        writeFile(journal.path(), text, 0600);
        const std::vector<std::string> removed = TarveloLib::removeLeftRecordedFiles();
        EXPECT_EQ(!exists(left), c.removed);
        EXPECT_EQ(removed.size(), c.removed ? 1u : 0u);
        // A record made after the damage counts.
        const std::string later = leftBehind(folder.file("userdefaults.json"));
        EXPECT_EQ(TarveloLib::removeLeftRecordedFiles(), std::vector<std::string>{later});
        std::filesystem::remove(left);
    }
}

// The journal grows by records and is rewritten with the live ones only:
// what is still left behind is still known afterwards, and writes that
// ended leave no record.
TEST(OwnershipJournalTest, KeepsLiveRecordsThroughItsRewrite) {
    TemporaryFolder folder{"tarvelo-journal-rewrite"};
    ScopedOwnershipJournal journal;
    const std::string left = leftBehind(folder.file("k.pem"));
    const std::string target = folder.file("secrets.json");
    for (int i = 0; i < 200; ++i)
        TarveloLib::replaceFileContents(target, std::to_string(i), TarveloLib::File::PermissionMode(0600));
    struct stat info {};
    ASSERT_EQ(::stat(journal.path().c_str(), &info), 0);
    EXPECT_LT(info.st_size, 40 * 1024) << "never rewritten";
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::vector<Journal::Entry> live = Journal::entries();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].path, left);
    EXPECT_EQ(TarveloLib::removeLeftRecordedFiles(), std::vector<std::string>{left});
    EXPECT_TRUE(Journal::entries().empty());
    EXPECT_EQ(readFile(target), "199");
}

// An append is one write and one sync: a journal of many live records is not
// rewritten for it (its inode stays), and is rewritten only once records of
// forgotten entries make up a real share of it, so it stays within a small
// multiple of its live records.
TEST(OwnershipJournalTest, IsRewrittenOnlyWhenForgottenRecordsMakeUpHalfOfIt) {
    struct Case {
        const char* name;
        int live;
        int forgotten;  // made and forgotten after the live ones
        bool rewritten;
    };
    const Case cases[] = {
        {"100 live entries", 100, 0, false},
        {"1,000 live entries", 1000, 0, false},
        {"300 live entries, 1,000 made and forgotten since", 300, 1000, true},
        {"10 live entries, 1,000 made and forgotten since", 10, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedOwnershipJournal journal;
        struct stat made {};
        made.st_dev = 1;
        for (int i = 0; i < c.live; ++i) {
            made.st_ino = static_cast<ino_t>(i + 1);
            ASSERT_FALSE(Journal::record(Journal::Kind::keptCopy, "/nowhere/copy-" + std::to_string(i), made).empty());
        }
        struct stat before {};
        ASSERT_EQ(::stat(journal.path().c_str(), &before), 0);
        // Held open, the journal's file keeps its inode number after a
        // rewrite replaced it, so no later file can be given that number
        // again (after two rewrites it otherwise could).
        const int held = ::open(journal.path().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        for (int i = 0; i < c.forgotten; ++i) {
            made.st_ino = static_cast<ino_t>(c.live + i + 1);
            Journal::forget(Journal::record(Journal::Kind::temporaryFile, "/nowhere/temporary", made));
        }
        made.st_ino = 999'999;
        const std::string last = Journal::record(Journal::Kind::keptCopy, "/nowhere/last", made);
        ASSERT_FALSE(last.empty());
        struct stat after {};
        ASSERT_EQ(::stat(journal.path().c_str(), &after), 0);
        ::close(held);
        EXPECT_EQ(after.st_ino != before.st_ino, c.rewritten);
        EXPECT_EQ(Journal::entries().size(), static_cast<size_t>(c.live + 1));
        const std::string text = readFile(journal.path());
        const auto lines = std::count(text.begin(), text.end(), '\n');
        EXPECT_LE(lines, 3 * (c.live + 1) + 800) << "forgotten records pile up";
        EXPECT_EQ(after.st_mode & 07777, 0600u);
    }
}

// A link or a folder at the journal's path is neither followed nor
// replaced: nothing is recorded, writes go on, nothing is removed.
TEST(OwnershipJournalTest, AJournalThatIsNotARegularFileIsNotUsed) {
    TemporaryFolder folder{"tarvelo-journal-link"};
    const std::string elsewhere = folder.file("elsewhere");
    writeFile(elsewhere, "not a journal", 0644);
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a folder");
        const std::string path = folder.file("ownership.journal");
        std::filesystem::remove_all(path);
        if (link) {
            ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        }
        Journal::use(path);
        EXPECT_FALSE(Journal::since().has_value());
        const std::string left = leftBehind(folder.file("secrets.json"));
        EXPECT_TRUE(TarveloLib::removeLeftRecordedFiles().empty());
        EXPECT_TRUE(exists(left));
        TarveloLib::replaceFileContents(folder.file("secrets.json"), "{}", TarveloLib::File::PermissionMode(0600));
        EXPECT_EQ(readFile(folder.file("secrets.json")), "{}");
        Journal::use("");
        std::filesystem::remove(left);
    }
    EXPECT_EQ(readFile(elsewhere), "not a journal");
}

// Writers on several threads, with sweeps between them: every write lands,
// none is taken for a leftover, and no record is left at the end.
TEST(OwnershipJournalTest, ManyThreadsWriteAndSweepAtOnce) {
    TemporaryFolder folder{"tarvelo-journal-threads"};
    ScopedOwnershipJournal journal;
    constexpr int kThreads = 6;
    constexpr int kWrites = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string target = folder.file("file-" + std::to_string(t));
            for (int i = 0; i < kWrites; ++i) {
                if (t % 2 == 0) {
                    TarveloLib::replaceFileContents(target, std::to_string(i), TarveloLib::File::PermissionMode(0600));
                } else {
                    TarveloLib::PrivateFolder scratch = TarveloLib::PrivateFolder::create(folder.path(), "QV-stack-");
                    scratch.writeFile("template", std::to_string(i));
                    TarveloLib::removeLeftRecordedFiles();
                    TarveloLib::removeLeftRecordedFolders();
                    writeFile(target, readFile(scratch.path() + "/template"));
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(readFile(folder.file("file-" + std::to_string(t))), std::to_string(kWrites - 1));
    EXPECT_TRUE(Journal::entries().empty());
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names.size(), static_cast<size_t>(kThreads));
}

// A rewrite killed before its rename leaves the new journal at its own name
// beside the journal; a journal under the rewrite size is never rewritten
// again, so the next start removes it. Only that: what else stands at the
// name (a user's text, a link and its target, a folder) stays.
TEST(OwnershipJournalTest, ARewriteLeftByAKilledProcessIsRemovedAtTheNextStart) {
    struct Case {
        const char* name;
        void (*make)(const std::string& at, const std::string& journal, const std::string& outside);
        bool removed;
    };
    const Case cases[] = {
        {"a rewrite's text",
         [](const std::string& at, const std::string& journal, const std::string&) {
             writeFile(at, readFile(journal), 0600);
         },
         true},
        {"empty (killed before its first line)",
         [](const std::string& at, const std::string&, const std::string&) { writeFile(at, "", 0600); },
         true},
        {"a user's text",
         [](const std::string& at, const std::string&, const std::string&) { writeFile(at, "notes\n", 0644); },
         false},
        {"a link to a rewrite's text elsewhere",
         [](const std::string& at, const std::string& journal, const std::string& outside) {
             writeFile(outside, readFile(journal), 0600);
             ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0);
         },
         false},
        {"a folder",
         [](const std::string& at, const std::string&, const std::string&) {
             ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder outsideFolder{"tarvelo-journal-outside"};
        const std::string outside = outsideFolder.file("journal-copy");
        std::string journalPath;
        std::string left;
        {
            ScopedOwnershipJournal journal;
            journalPath = journal.path();
            left = journalPath + ".compacting";
            struct stat made {};
            made.st_dev = 1;
            made.st_ino = 7;
            ASSERT_FALSE(Journal::record(Journal::Kind::keptCopy, "/nowhere/copy", made).empty());
            c.make(left, journalPath, outside);
            // The next start uses the same journal.
            Journal::use("");
            Journal::use(journalPath);
            EXPECT_EQ(!exists(left), c.removed);
            EXPECT_EQ(Journal::entries().size(), 1u) << "the journal itself is untouched";
            if (!c.removed && exists(left) && !std::filesystem::is_directory(left))
                std::filesystem::remove(left);
            if (std::filesystem::is_directory(std::filesystem::symlink_status(left)))
                std::filesystem::remove(left);
        }
        if (c.make == cases[3].make) {
            EXPECT_TRUE(exists(outside)) << "a link's target is never touched";
        }
    }
}

// A process killed in the journal's rewrite, right before the rename, leaves
// the new journal at its own name and the journal as it was: the next start
// removes the leftover and every live record is still there.
TEST(OwnershipJournalTest, AKillInTheRewriteLosesNoRecordAndLeavesNothingAfterTheNextStart) {
    ScopedOwnershipJournal journal;
    struct stat made {};
    made.st_dev = 1;
    made.st_ino = 1;
    ASSERT_FALSE(Journal::record(Journal::Kind::keptCopy, "/nowhere/kept", made).empty());
    const std::string left = journal.path() + ".compacting";
    EXPECT_FALSE(inKilledChild([&] {
        Journal::setBeforeRewriteRenameHookForTesting([](const std::string&) { ::raise(SIGKILL); });
        struct stat other {};
        other.st_dev = 1;
        for (int i = 0; i < 2000; ++i) {
            other.st_ino = static_cast<ino_t>(100 + i);
            Journal::forget(Journal::record(Journal::Kind::temporaryFile, "/nowhere/temporary", other));
        }
    })) << "the child was killed in its rewrite";
    ASSERT_TRUE(exists(left)) << "the rewrite left its new journal";
    // The next start.
    Journal::use("");
    Journal::use(journal.path());
    EXPECT_FALSE(exists(left));
    // The kept copy's record, and at most the one record the child made
    // and was killed before forgetting.
    const std::vector<Journal::Entry> live = Journal::entries();
    ASSERT_GE(live.size(), 1u);
    EXPECT_LE(live.size(), 2u);
    EXPECT_EQ(live[0].path, "/nowhere/kept");
    EXPECT_EQ(Journal::entries(Journal::Kind::keptCopy).size(), 1u);
}

// The journal is read again only when its file changed, yet every change
// counts: records another process appended, a line damaged in place (the
// same size), and another process's rewrite (a new file at the path).
TEST(OwnershipJournalTest, WhatAnotherProcessWroteIsSeenThroughTheKeptReading) {
    ScopedOwnershipJournal journal;
    struct stat made {};
    made.st_dev = 1;
    made.st_ino = 1;
    const std::string first = Journal::record(Journal::Kind::keptCopy, "/nowhere/first", made);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(Journal::entries().size(), 1u);

    // Another process appends a record.
    ASSERT_TRUE(inKilledChild([&] {
        struct stat other {};
        other.st_dev = 1;
        other.st_ino = 2;
        Journal::record(Journal::Kind::keptCopy, "/nowhere/second", other);
    }));
    std::vector<Journal::Entry> live = Journal::entries(Journal::Kind::keptCopy);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[1].path, "/nowhere/second");

    // A byte of the first record changed in place: the file keeps its size.
    std::string text = readFile(journal.path());
    const size_t at = text.find("/nowhere/first");
    ASSERT_NE(at, std::string::npos);
    text[at + 9] = 'F';
    writeFile(journal.path(), text, 0600);
    live = Journal::entries();
    ASSERT_EQ(live.size(), 1u) << "the damaged record no longer counts";
    EXPECT_EQ(live[0].path, "/nowhere/second");

    // Another process forgets enough to rewrite the journal.
    ASSERT_TRUE(inKilledChild([&] {
        struct stat other {};
        other.st_dev = 1;
        for (int i = 0; i < 1000; ++i) {
            other.st_ino = static_cast<ino_t>(100 + i);
            Journal::forget(Journal::record(Journal::Kind::temporaryFile, "/nowhere/temporary", other));
        }
        other.st_ino = 3;
        Journal::record(Journal::Kind::keptCopy, "/nowhere/third", other);
    }));
    live = Journal::entries();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].path, "/nowhere/second");
    EXPECT_EQ(live[1].path, "/nowhere/third");
    EXPECT_TRUE(Journal::entries(Journal::Kind::temporaryFile).empty());
}

// A rewrite makes its new journal at a name of its own beside the journal.
// What it finds there is removed only when it is a rewrite's leftover; a
// user's file at that name stays, and the journal is then not rewritten (it
// keeps every record, merely larger).
TEST(OwnershipJournalTest, ARewriteRemovesOnlyALeftRewriteAtItsName) {
    struct Case {
        const char* name;
        bool leftRewrite;  // else a user's text
        bool rewritten;
    };
    const Case cases[] = {
        {"a rewrite's leftover", true, true},
        {"a user's text", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedOwnershipJournal journal;
        struct stat made {};
        made.st_dev = 1;
        made.st_ino = 1;
        ASSERT_FALSE(Journal::record(Journal::Kind::keptCopy, "/nowhere/kept", made).empty());
        const std::string atItsName = journal.path() + ".compacting";
        writeFile(atItsName, c.leftRewrite ? readFile(journal.path()) : std::string("notes\n"), 0644);
        struct stat other {};
        other.st_dev = 1;
        for (int i = 0; i < 2000; ++i) {
            other.st_ino = static_cast<ino_t>(100 + i);
            Journal::forget(Journal::record(Journal::Kind::temporaryFile, "/nowhere/temporary", other));
        }
        // Rewritten, the journal holds little more than its live record; kept,
        // it holds all 4,000 lines. (Its inode number is no sign: a later
        // rewrite may be given the number the first one freed.)
        struct stat after {};
        ASSERT_EQ(::stat(journal.path().c_str(), &after), 0);
        EXPECT_EQ(after.st_size < 64 * 1024, c.rewritten) << after.st_size << " bytes";
        if (c.leftRewrite) {
            EXPECT_FALSE(exists(atItsName)) << "the leftover stayed";
        } else {
            EXPECT_EQ(readFile(atItsName), "notes\n");
        }
        const std::vector<Journal::Entry> live = Journal::entries();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].path, "/nowhere/kept");
    }
}
