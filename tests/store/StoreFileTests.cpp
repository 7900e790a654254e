// The store's files on disk: at rest the store is its one file, a store
// that is missing is made only where nothing of one stands, and a save that
// fails (an I/O error, another program's lock, a full disk) keeps the
// changes for the next save.
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "store/ManagedObjectContext.h"
#include "store/StoreError.h"

#include "platform/ErrorSentence.h"
#include "platform/Settings.h"
#include "support/StoreFaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Tarvelo;

namespace {

struct Status {
    bool exists = false;
    off_t size = 0;
};

Status statusOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    return {true, info.st_size};
}

// The names of the projects a store file holds, read by a stack of its own.
std::vector<std::string> projectsIn(const std::string& path) {
    CoreDataStack check(path);
    std::vector<std::string> names;
    for (ProjectItem* project : check.context().fetch<ProjectItem>())
        names.push_back(project->projectName().value_or(""));
    return names;
}

// Only the data file, copied alone into a folder of its own, as a user
// copies, restores or moves "the data file".
std::vector<std::string> projectsInACopyOfTheFileAlone(const std::string& path) {
    TestSupport::TemporaryFolder elsewhere("store-copy");
    const std::string copy = elsewhere.file("Model.sqlite");
    TestSupport::writeFile(copy, TestSupport::readFile(path), 0600);
    return projectsIn(copy);
}

class StoreFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousHandler_ = CoreDataStack::setUnresolvedErrorHandler(
            [this](const std::string& message) { unresolved_.push_back(message); });
    }
    void TearDown() override { CoreDataStack::setUnresolvedErrorHandler(previousHandler_); }

    TestSupport::ScopedManualMainQueue mainQueue_;
    TestSupport::TemporaryFolder folder_{"store-files"};
    std::vector<std::string> unresolved_;
    CoreDataStack::UnresolvedErrorHandler previousHandler_;
};

} // namespace

// A change, then the close at the end: the file alone holds everything and
// the write-ahead log is gone (or, while another program has the file open,
// empty). Also after a save large enough to be copied back by the helper
// thread, and with a sliced save still under way at the close.
TEST_F(StoreFileTest, AfterTheCloseTheFileAloneHoldsEveryChange) {
    struct Row {
        const char* name;
        std::function<void(CoreDataStack&)> change;
        bool anotherReader;
    };
    const std::string bigText(3000, 'x');
    const Row rows[] = {
        {"a save",
         [](CoreDataStack& stack) {
             ProjectItem::create(stack.context())->setProjectName(std::string("saved"));
             stack.saveContext();
         },
         false},
        {"a save of more than the helper thread's threshold",
         [&](CoreDataStack& stack) {
             ProjectItem::create(stack.context())->setProjectName(std::string("saved"));
             TaskGroup* run = TaskGroup::create(stack.context());
             for (int i = 0; i < 2000; ++i) {
                 TaskItem* line = TaskItem::create(stack.context());
                 line->setData(bigText);
                 run->insertItemAtFront(line);
             }
             stack.saveContext();
         },
         false},
        {"a sliced save under way",
         [](CoreDataStack& stack) {
             stack.context().setSaveSliceBudget(std::chrono::microseconds(0));
             ProjectItem::create(stack.context())->setProjectName(std::string("saved"));
             stack.context().saveInSlices();
             ASSERT_TRUE(stack.context().isSaving());
         },
         false},
        {"another program has the file open", [](CoreDataStack& stack) {
             ProjectItem::create(stack.context())->setProjectName(std::string("saved"));
             stack.saveContext();
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::TemporaryFolder place("store-close");
        const std::string path = place.file("Model.sqlite");
        CoreDataStack stack(path);
        row.change(stack);
        ASSERT_TRUE(statusOf(path + "-wal").exists) << "the change is in the write-ahead log before the close";
        sqlite3* reader = nullptr;
        if (row.anotherReader) {
            ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        }
        EXPECT_NO_THROW(stack.close());
        EXPECT_FALSE(stack.context().hasChanges());
        const Status wal = statusOf(path + "-wal");
        EXPECT_TRUE(!wal.exists || wal.size == 0) << "the write-ahead log still holds " << wal.size << " bytes";
        if (!row.anotherReader) {
            EXPECT_FALSE(wal.exists);
            EXPECT_FALSE(statusOf(path + "-shm").exists);
        }
        EXPECT_EQ(projectsInACopyOfTheFileAlone(path), std::vector<std::string>{"saved"});
        sqlite3_close(reader);

        // Closed: a later change is refused with a sentence, and nothing
        // of it reaches the file.
        ProjectItem::create(stack.context())->setProjectName(std::string("after the close"));
        try {
            stack.saveContext();
            ADD_FAILURE() << "a save after the close succeeded";
        } catch (const StoreError& error) {
            EXPECT_EQ(errorSentence(error), "The application's data file " + path +
                                                " could not be saved: it was closed as the application ended.");
        }
        EXPECT_NO_THROW(stack.close());
        EXPECT_EQ(projectsInACopyOfTheFileAlone(path), std::vector<std::string>{"saved"});
    }
    EXPECT_TRUE(unresolved_.empty());
}

// A store that is not there is made at a plain path with nothing there (the
// first start). A write-ahead log or shared-memory index without its file
// (the file was moved, or lost) is never taken into a new store nor
// removed; a link whose target is missing (a disk not mounted) gets no new
// store at its target. Both are refused with a sentence naming the files
// and what to do, and nothing at the path changes.
TEST_F(StoreFileTest, AMissingStoreIsMadeOnlyWhereNothingOfOneStands) {
    // A real write-ahead log of a store with one project, as a kill leaves it.
    const std::string source = folder_.file("source/Model.sqlite");
    std::string walBytes, shmBytes, storeBytes;
    {
        CoreDataStack stack(source);
        ProjectItem::create(stack.context())->setProjectName(std::string("kept"));
        stack.saveContext();
        walBytes = TestSupport::readFile(source + "-wal");
        shmBytes = TestSupport::readFile(source + "-shm");
    }
    storeBytes = TestSupport::readFile(source);
    ASSERT_FALSE(walBytes.empty());

    const std::string where = "set \"store.path\" " + Settings::whereToSet();
    struct Row {
        const char* name;
        std::function<void(const std::string& at)> make;
        // After "The application's data file {at} could not be opened: ";
        // empty when the store opens. {at} stands for the path, {target} for
        // the link's target.
        std::string refusal;
        std::vector<std::string> projects; // when it opens
    };
    const Row rows[] = {
        {"nothing there (the first start)", [](const std::string&) {}, "", {}},
        {"a write-ahead log alone",
         [&](const std::string& at) { TestSupport::writeFile(at + "-wal", walBytes, 0600); },
         "it is missing, but its write-ahead log {at}-wal is still there, left by that data file (its latest "
         "changes may be in it). Put the data file back at {at} or " + where +
             " to where it is now; to start with an empty store instead, move {at}-wal aside.",
         {}},
        {"a shared-memory index alone",
         [&](const std::string& at) { TestSupport::writeFile(at + "-shm", shmBytes, 0600); },
         "it is missing, but its shared-memory index {at}-shm is still there, left by that data file (its latest "
         "changes may be in it). Put the data file back at {at} or " + where +
             " to where it is now; to start with an empty store instead, move {at}-shm aside.",
         {}},
        {"both",
         [&](const std::string& at) {
             TestSupport::writeFile(at + "-wal", walBytes, 0600);
             TestSupport::writeFile(at + "-shm", shmBytes, 0600);
         },
         "it is missing, but its write-ahead log {at}-wal and shared-memory index {at}-shm are still there, left "
         "by that data file (its latest changes may be in them). Put the data file back at {at} or " + where +
             " to where it is now; to start with an empty store instead, move {at}-wal and {at}-shm aside.",
         {}},
        {"a link to a missing file",
         [](const std::string& at) { ASSERT_EQ(::symlink((at + ".target").c_str(), at.c_str()), 0); },
         "it is a symbolic link to {target}, which does not exist (perhaps it is on a disk that is not mounted). "
         "Mount the disk that holds it, point the link at the data file, or " + where + " to another file.",
         {}},
        {"a link into a missing folder",
         [](const std::string& at) {
             ASSERT_EQ(::symlink((at + ".disk/Model.sqlite").c_str(), at.c_str()), 0);
         },
         "it is a symbolic link to {target}, which does not exist (perhaps it is on a disk that is not mounted). "
         "Mount the disk that holds it, point the link at the data file, or " + where + " to another file.",
         {}},
        {"a link to a store (kept with other dotfiles)",
         [&](const std::string& at) {
             TestSupport::writeFile(at + ".target", storeBytes, 0600);
             ASSERT_EQ(::symlink((at + ".target").c_str(), at.c_str()), 0);
         },
         "", {"kept"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::TemporaryFolder place("store-missing");
        const std::string at = place.file("Model.sqlite");
        row.make(at);
        char target[4096] = {};
        const ssize_t length = ::readlink(at.c_str(), target, sizeof target - 1);
        const std::string linked = length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
        const std::vector<std::string> before = {TestSupport::readFile(at + "-wal"),
                                                 TestSupport::readFile(at + "-shm")};
        const std::vector<bool> existedBefore = {statusOf(at).exists, statusOf(at + "-wal").exists,
                                                 statusOf(at + "-shm").exists};
        unresolved_.clear();
        CoreDataStack stack(at);
        if (row.refusal.empty()) {
            std::vector<std::string> names;
            for (ProjectItem* project : stack.context().fetch<ProjectItem>())
                names.push_back(project->projectName().value_or(""));
            EXPECT_EQ(names, row.projects);
            EXPECT_TRUE(unresolved_.empty());
            continue;
        }
        EXPECT_THROW(stack.context(), StoreError);
        std::string expected = row.refusal;
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{at}", at}, {"{target}", linked}}) {
            for (size_t found = expected.find(mark); found != std::string::npos; found = expected.find(mark))
                expected.replace(found, mark.size(), value);
        }
        ASSERT_EQ(unresolved_.size(), 1u);
        EXPECT_EQ(unresolved_[0], "Unresolved error The application's data file " + at +
                                      " could not be opened: " + expected);
        // Nothing made, nothing taken, nothing removed.
        EXPECT_EQ((std::vector<bool>{statusOf(at).exists, statusOf(at + "-wal").exists, statusOf(at + "-shm").exists}),
                  existedBefore);
        EXPECT_EQ((std::vector<std::string>{TestSupport::readFile(at + "-wal"), TestSupport::readFile(at + "-shm")}),
                  before);
        if (!linked.empty()) {
            EXPECT_FALSE(statusOf(linked).exists) << "a store was made at the link's target";
        }
    }
    // The write-ahead log put back beside its file still holds the change.
    TestSupport::TemporaryFolder back("store-back");
    TestSupport::writeFile(back.file("Model.sqlite"), storeBytes, 0600);
    TestSupport::writeFile(back.file("Model.sqlite-wal"), walBytes, 0600);
    EXPECT_EQ(projectsIn(back.file("Model.sqlite")), std::vector<std::string>{"kept"});
}

// A save that fails is not the end: it is thrown with a sentence that says
// why and what to do (the unresolved-error handler, which ends the
// application, is not called), the file stays as it was, the change stays
// pending, and the save after the cause is gone writes it. A lock held by
// another program is waited for only a moment.
TEST_F(StoreFileTest, AFailedSaveKeepsTheChangesForTheNextSave) {
    using Kind = TestSupport::StoreFault::Kind;
    // Without a kind: an I/O error through the store's test seam.
    for (std::optional<Kind> kind : {std::optional<Kind>(), std::optional(Kind::heldLock), std::optional(Kind::fullDisk)}) {
        std::optional<TestSupport::StoreFault> fault;
        if (kind)
            fault.emplace(*kind);
        SCOPED_TRACE(fault ? fault->name() : "an input/output error (the store's test seam)");
        TestSupport::TemporaryFolder own("store-save");
        const std::string folder = fault ? fault->folder(own.path()) : own.path();
        if (folder.empty()) {
            std::cout << "[  SKIPPED ] " << fault->name() << ": " << fault->skipped() << std::endl;
            continue;
        }
        const std::string path = folder + "/Model.sqlite";
        const std::string cause =
            fault ? fault->cause() : "the disk reported an input/output error. Check the disk, and that it is still connected.";
        unresolved_.clear();
        {
            CoreDataStack stack(path);
            ProjectItem::create(stack.context())->setProjectName(std::string("before"));
            stack.saveContext();

            if (fault)
                ASSERT_EQ(fault->start(path), "");
            else
                stack.persistentContainer().store().failWriteStep(2);
            // Large enough to need new pages of the write-ahead log.
            ProjectItem* edited = ProjectItem::create(stack.context());
            edited->setProjectName(std::string("edited"));
            edited->setProjectLocation(std::string(200 * 1024, 'p'));
            const auto started = std::chrono::steady_clock::now();
            try {
                stack.saveContext();
                ADD_FAILURE() << "the save succeeded";
            } catch (const StoreError& error) {
                EXPECT_EQ(errorSentence(error), "The application's data file " + path + " could not be saved: " + cause);
            }
            // Not the five seconds a lock was once waited for, which held
            // every window.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
            EXPECT_TRUE(unresolved_.empty()) << "a failed save went to the handler that ends the application";
            EXPECT_TRUE(stack.context().hasChanges());
            EXPECT_EQ(projectsIn(path), std::vector<std::string>{"before"});

            if (fault)
                fault->end();
            EXPECT_NO_THROW(stack.saveContext());
            EXPECT_FALSE(stack.context().hasChanges());
        }
        EXPECT_EQ(projectsIn(path), (std::vector<std::string>{"before", "edited"}));
    }
}
