#include "platform/SecretStore.h"

#include "platform/FileProblems.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "support/ScopedOwnershipJournal.h"
#include "support/SecretServiceFixture.h"
#include "support/TestSupport.h"

#include "TarveloLib/OwnershipJournal.h"
#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using Tarvelo::SecretStore;
using Tarvelo::TestSupport::readFile;
using Tarvelo::TestSupport::ScopedEnvironment;
using Tarvelo::TestSupport::ScopedManualMainQueue;
using Tarvelo::TestSupport::ScopedSetting;
using Tarvelo::TestSupport::SecretServiceFixture;
using Tarvelo::TestSupport::TemporaryFolder;
using Tarvelo::TestSupport::TestHome;
using Tarvelo::TestSupport::waitUntil;
using Tarvelo::TestSupport::writeFile;
using TarveloLib::TarveloError;

// One table of operations, run in order against a store.
struct Operation {
    const char* name;
    enum { store, lookup, remove } action;
    const char* kind;
    const char* id;
    const char* secret;               // stored, or expected from a look-up (nullptr: none)
    bool removed = false;             // expected from a removal
};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> table = {
        {"missing before anything", Operation::lookup, "rds-password", "a1", nullptr},
        {"store", Operation::store, "rds-password", "a1", "s3cr\"et\\ ü \n"},
        {"look up what was stored", Operation::lookup, "rds-password", "a1", "s3cr\"et\\ ü \n"},
        {"same id, other kind is apart", Operation::lookup, "aliyun-key", "a1", nullptr},
        {"store a second id", Operation::store, "rds-password", "b2", "other"},
        {"replace the first", Operation::store, "rds-password", "a1", "replaced"},
        {"look up the replacement", Operation::lookup, "rds-password", "a1", "replaced"},
        {"second id kept", Operation::lookup, "rds-password", "b2", "other"},
        {"remove the first", Operation::remove, "rds-password", "a1", nullptr, true},
        {"removed is gone", Operation::lookup, "rds-password", "a1", nullptr},
        {"removing again finds nothing", Operation::remove, "rds-password", "a1", nullptr, false},
        {"second id survives the removal", Operation::lookup, "rds-password", "b2", "other"},
    };
    return table;
}

void runOperations(const SecretStore& store) {
    for (const auto& op : operations()) {
        SCOPED_TRACE(op.name);
        switch (op.action) {
        case Operation::store:
            store.store(op.kind, op.id, op.secret);
            break;
        case Operation::lookup: {
            auto found = store.lookup(op.kind, op.id);
            if (op.secret) {
                ASSERT_TRUE(found.has_value());
                EXPECT_EQ(*found, op.secret);
            } else {
                EXPECT_FALSE(found.has_value());
            }
            break;
        }
        case Operation::remove:
            EXPECT_EQ(store.remove(op.kind, op.id), op.removed);
            break;
        }
    }
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(SecretStoreFile, RunsTheOperationTable) {
    TemporaryFolder folder;
    runOperations(SecretStore(SecretStore::Mode::file, folder.file("support/secrets.json")));
}

TEST(SecretStoreFile, CreatesAPrivateFileInAPrivateFolderAndNarrowsAnOpenFolder) {
    TemporaryFolder folder;
    std::string support = folder.file("a/b/support");
    SecretStore store(SecretStore::Mode::file, support + "/secrets.json");
    store.store("k", "1", "x");
    EXPECT_EQ(modeOf(support + "/secrets.json"), 0600u);
    EXPECT_EQ(modeOf(support), 0700u);
    EXPECT_EQ(modeOf(folder.file("a/b")), 0700u);

    ::chmod(support.c_str(), 0755);
    ::chmod((support + "/secrets.json").c_str(), 0644);
    store.store("k", "2", "y");
    EXPECT_EQ(modeOf(support), 0700u);
    EXPECT_EQ(modeOf(support + "/secrets.json"), 0600u);
    EXPECT_EQ(*store.lookup("k", "1"), "x");
}

TEST(SecretStoreFile, ASymbolicLinkAtThePathIsNeitherFollowedNorReplaced) {
    TemporaryFolder folder;
    std::string target = folder.file("elsewhere.json");
    writeFile(target, R"({"k":{"1":"planted"}})", 0600);
    std::string path = folder.file("support/secrets.json");
    ::mkdir(folder.file("support").c_str(), 0700);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    SecretStore store(SecretStore::Mode::file, path);

    EXPECT_THROW(store.lookup("k", "1"), TarveloError);
    EXPECT_THROW(store.store("k", "1", "mine"), TarveloError);
    EXPECT_THROW(store.remove("k", "1"), TarveloError);

    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(readFile(target), R"({"k":{"1":"planted"}})");
}

// A link at the secrets file's path whose target cannot be read as a
// secrets file is not kept aside like a damaged file: the link stays where
// it is, pointing where it pointed, and its target keeps its text and mode.
TEST(SecretStoreFile, ALinkToAFileThatCannotBeReadIsNeitherMovedNorNarrowed) {
    struct Case {
        const char* name;
        std::string text;  // "" for a folder
    };
    const std::vector<Case> cases = {
        {"not JSON", "{\"k\":{\"1\":"},
        {"a folder", ""},
        {"over 1 MiB", "{\"k\":{\"1\":\"" + std::string(1'500'000, 'v') + "\"}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::string target = folder.file("dotfiles/secrets.json");
        ::mkdir(folder.file("dotfiles").c_str(), 0755);
        if (c.text.empty())
            ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
        else
            writeFile(target, c.text, 0644);
        ::mkdir(folder.file("support").c_str(), 0700);
        const std::string path = folder.file("support/secrets.json");
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        SecretStore store(SecretStore::Mode::file, path);

        EXPECT_THROW(store.store("k", "1", "mine"), TarveloError);
        EXPECT_THROW(store.remove("k", "1"), TarveloError);
        EXPECT_EQ(std::filesystem::read_symlink(path).string(), target);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.file("support")))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"secrets.json"});
        EXPECT_EQ(modeOf(target), c.text.empty() ? 0755u : 0644u);
        if (!c.text.empty()) {
            EXPECT_EQ(readFile(target), c.text);
        }
    }
}

TEST(SecretStoreFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    TemporaryFolder folder;
    std::string path = folder.file("secrets.json");
    SecretStore store(SecretStore::Mode::file, path);
    store.store("k", "1", "old");
    std::string before = readFile(path);

    SecretStore::failNextFileWriteForTesting();
    EXPECT_THROW(store.store("k", "1", "new"), TarveloError);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(*store.lookup("k", "1"), "old");

    int entries = 0;
    if (DIR* dir = ::opendir(folder.path().c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++entries;
        ::closedir(dir);
    }
    EXPECT_EQ(entries, 1);
}

TEST(SecretStoreFile, ADamagedFileIsKeptAsideWhenANewSecretIsStored) {
    TemporaryFolder folder;
    std::string path = folder.file("secrets.json");
    writeFile(path, "{not json", 0600);
    SecretStore store(SecretStore::Mode::file, path);
    EXPECT_THROW(store.lookup("k", "1"), TarveloError);
    store.store("k", "1", "fresh");
    EXPECT_EQ(*store.lookup("k", "1"), "fresh");
    bool keptAside = false;
    if (DIR* dir = ::opendir(folder.path().c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name).rfind("secrets.json.damaged-", 0) == 0)
                keptAside = readFile(folder.file(entry->d_name)) == "{not json";
        ::closedir(dir);
    }
    EXPECT_TRUE(keptAside);
}

TEST(SecretStoreFile, TwoThreadsStoringDifferentKeysKeepBoth) {
    TemporaryFolder folder;
    SecretStore store(SecretStore::Mode::file, folder.file("secrets.json"));
    constexpr int kEach = 40;
    auto writer = [&](const std::string& kind) {
        for (int i = 0; i < kEach; ++i)
            store.store(kind, std::to_string(i), kind + std::to_string(i));
    };
    std::thread first(writer, "one");
    std::thread second(writer, "two");
    first.join();
    second.join();
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(store.lookup("one", std::to_string(i)).value_or(""), "one" + std::to_string(i));
        EXPECT_EQ(store.lookup("two", std::to_string(i)).value_or(""), "two" + std::to_string(i));
    }
}

TEST(SecretStoreSetting, ChoosesTheBackendAndFile) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        const char* value;
        SecretStore::Mode mode;
    };
    const Case cases[] = {
        {"default", nullptr, SecretStore::Mode::automatic},
        {"auto", "auto", SecretStore::Mode::automatic},
        {"file", "file", SecretStore::Mode::file},
        {"secret service", "secret-service", SecretStore::Mode::secretService},
        {"unknown reads as auto", "keychain", SecretStore::Mode::automatic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScopedSetting> setting;
        if (c.value)
            setting.emplace("secrets.backend", c.value);
        EXPECT_EQ(SecretStore::configuredMode(), c.mode);
    }
    ScopedSetting path("secrets.file.path", folder.file("s.json"));
    EXPECT_EQ(SecretStore().filePath(), folder.file("s.json"));
}

TEST(SecretStoreAuto, WithoutASessionBusFallsBackToTheFile) {
    TemporaryFolder folder;
    ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder.file("no-bus"));
    EXPECT_FALSE(SecretStore::secretServiceUsable());
    std::string path = folder.file("secrets.json");
    runOperations(SecretStore(SecretStore::Mode::automatic, path));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_THROW(SecretStore(SecretStore::Mode::secretService, path).store("k", "1", "x"), TarveloError);
}

TEST(SecretStoreAsync, RunsOffTheMainThreadAndAnswersOnIt) {
    ScopedManualMainQueue mainQueue;
    TemporaryFolder folder;
    SecretStore store(SecretStore::Mode::file, folder.file("secrets.json"));

    std::optional<std::string> storeError;
    store.storeAsync("k", "1", "async", [&](const std::string& error) {
        EXPECT_TRUE(Tarvelo::MainQueue::isMainThread());
        storeError = error;
    });
    ASSERT_TRUE(mainQueue.queue().drainUntil([&] { return storeError.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(*storeError, "");

    bool answered = false;
    store.lookupAsync("k", "1", [&](std::optional<std::string> secret, const std::string& error) {
        EXPECT_TRUE(Tarvelo::MainQueue::isMainThread());
        EXPECT_EQ(secret.value_or(""), "async");
        EXPECT_EQ(error, "");
        answered = true;
    });
    ASSERT_TRUE(mainQueue.queue().drainUntil([&] { return answered; }, std::chrono::seconds(30)));

    answered = false;
    store.removeAsync("k", "1", [&](bool removed, const std::string& error) {
        EXPECT_TRUE(removed);
        EXPECT_EQ(error, "");
        answered = true;
    });
    ASSERT_TRUE(mainQueue.queue().drainUntil([&] { return answered; }, std::chrono::seconds(30)));

    // A failure arrives as text on the main thread too.
    ::mkdir(folder.file("link").c_str(), 0700);
    ::symlink("/etc/passwd", folder.file("link/secrets.json").c_str());
    SecretStore linked(SecretStore::Mode::file, folder.file("link/secrets.json"));
    std::optional<std::string> failure;
    linked.storeAsync("k", "1", "x", [&](const std::string& error) { failure = error; });
    ASSERT_TRUE(mainQueue.queue().drainUntil([&] { return failure.has_value(); }, std::chrono::seconds(30)));
    EXPECT_NE(failure->find("symbolic link"), std::string::npos) << *failure;
    EXPECT_EQ(failure->find("\"x\""), std::string::npos);
}

// A file error reaches the caller as a sentence: the folder, the cause in
// plain words and the fix, not the system's bare text.
TEST(SecretStoreAsync, AFileFailureArrivesAsASentence) {
    ScopedManualMainQueue mainQueue;
    TemporaryFolder folder;
    std::ofstream(folder.file("plain")) << "x";
    SecretStore store(SecretStore::Mode::file, folder.file("plain/support/secrets.json"));
    std::optional<std::string> failure;
    store.storeAsync("k", "1", "x", [&](const std::string& error) { failure = error; });
    ASSERT_TRUE(mainQueue.queue().drainUntil([&] { return failure.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(*failure, "Can not open the secrets file " + folder.file("plain/support/secrets.json") +
                            ": a part of its path is not a folder. Check the path.");
}

TEST(SecretStoreSecretService, RunsTheOperationTableAndDropsTheStaleFileCopy) {
    SecretServiceFixture service;
    std::string why = service.start();
    if (!why.empty())
        GTEST_SKIP() << "Secret Service test skipped: " << why;

    std::string path = service.homePath() + "/support/secrets.json";
    runOperations(SecretStore(SecretStore::Mode::secretService, path));
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the Secret Service mode wrote the file";

    // A copy left in the file from before the service was usable: "auto"
    // finds it, and a store moves it to the service.
    SecretStore file(SecretStore::Mode::file, path);
    SecretStore automatic(SecretStore::Mode::automatic, path);
    file.store("rds-password", "legacy", "from-file");
    EXPECT_EQ(automatic.lookup("rds-password", "legacy").value_or(""), "from-file");
    automatic.store("rds-password", "legacy", "in-service");
    EXPECT_FALSE(file.lookup("rds-password", "legacy").has_value());
    EXPECT_EQ(automatic.lookup("rds-password", "legacy").value_or(""), "in-service");
    EXPECT_TRUE(automatic.remove("rds-password", "legacy"));
    EXPECT_FALSE(automatic.lookup("rds-password", "legacy").has_value());
}

} // namespace

namespace {

// The kept copies of a secrets file, as name → content.
std::map<std::string, std::string> keptCopies(const TemporaryFolder& folder) {
    std::map<std::string, std::string> copies;
    if (DIR* dir = ::opendir(folder.path().c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name).rfind("secrets.json.damaged-", 0) == 0)
                copies[entry->d_name] = readFile(folder.file(entry->d_name));
        ::closedir(dir);
    }
    return copies;
}

} // namespace

// Nothing the user had is lost to a store: two damaged files in one second
// keep two copies, a byte-order mark is no damage, and a group of another
// kind of value is kept in a copy before it is replaced.
TEST(SecretStoreFile, EveryDamagedOrReplacedFileIsKeptUnderItsOwnName) {
    struct Case {
        const char* name;
        std::vector<std::string> files; // written at the path one after the other, each followed by a store
        std::vector<std::string> kept;  // the copies expected
        std::optional<std::string> otherSecret; // "k"/"2" readable afterwards
    };
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<Case> cases = {
        {"two damaged files in one second", {"{not json", "[1, 2"}, {"{not json", "[1, 2"}, std::nullopt},
        {"a byte-order mark", {bom + "{\"k\":{\"2\":\"two\"}}"}, {}, std::string("two")},
        {"a group of another kind", {"{\"k\":{\"2\":\"two\"},\"rds-password\":\"pw-by-hand\"}"},
         {"{\"k\":{\"2\":\"two\"},\"rds-password\":\"pw-by-hand\"}"}, std::string("two")},
        // Only the last of a name twice is read: the file is kept as it was
        // before it is written again.
        {"a duplicated group", {R"({"k":{"2":"old"},"rds-password":{"1":"x"},"k":{"2":"two"}})"},
         {R"({"k":{"2":"old"},"rds-password":{"1":"x"},"k":{"2":"two"}})"}, std::string("two")},
        {"a secret named twice in its group", {R"({"k":{"2":"old","2":"two"}})"},
         {R"({"k":{"2":"old","2":"two"}})"}, std::string("two")},
        {"one name written two ways", {R"({"k":{"2":"one"},"\u006b":{"2":"two"}})"},
         {R"({"k":{"2":"one"},"\u006b":{"2":"two"}})"}, std::string("two")},
        {"names inside a secret's text are no names", {R"({"k":{"2":"two","x":"},\"2\":{\"k\":"}})"}, {},
         std::string("two")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::string path = folder.file("secrets.json");
        SecretStore store(SecretStore::Mode::file, path);
        for (const std::string& text : c.files) {
            writeFile(path, text, 0600);
            ASSERT_NO_THROW(store.store("rds-password", "1", "fresh"));
        }
        std::multiset<std::string> kept;
        for (const auto& [name, content] : keptCopies(folder))
            kept.insert(content);
        EXPECT_EQ(kept, std::multiset<std::string>(c.kept.begin(), c.kept.end()));
        EXPECT_EQ(store.lookup("rds-password", "1"), std::optional<std::string>("fresh"));
        EXPECT_EQ(store.lookup("k", "2"), c.otherSecret);
    }
}

// A file that cannot be read for another reason than its text (a read
// error) is neither kept aside nor started anew, whatever its path holds.
TEST(SecretStoreFile, AReadErrorOfAnIntactFileLeavesIt) {
    TemporaryFolder parent;
    const std::string path = parent.file("damaged secrets/secrets.json");
    const std::string text = R"({"k":{"2":"two"}})";
    writeFile(path, text, 0600);
    SecretStore store(SecretStore::Mode::file, path);
    SecretStore::failNextFileReadForTesting();
    EXPECT_THROW(store.store("rds-password", "1", "fresh"), TarveloError);
    EXPECT_EQ(readFile(path), text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(parent.file("damaged secrets")),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(store.lookup("k", "2"), std::optional<std::string>("two"));
}

namespace {

std::string damagedName(std::time_t at) {
    std::tm parts{};
    ::gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return std::string("secrets.json.damaged-") + text;
}

bool anyReportHas(const std::string& text) {
    for (const std::string& message : Tarvelo::FileProblems::reported())
        if (message.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

// A copy of a damaged secrets file holds secrets: it is for its owner only,
// and it is not kept for ever. It goes once it was kept for the set number
// of days, never before the user was told at every start where it is and
// until when; nothing else near it is touched.
TEST(SecretStoreFile, DamagedCopiesAreOwnerOnlyAndKeptForAWhileWithTheUserTold) {
    Tarvelo::TestSupport::ScopedOwnershipJournal journal;
    TemporaryFolder folder;
    const std::string path = folder.file("secrets.json");
    SecretStore store(SecretStore::Mode::file, path);
    Tarvelo::FileProblems::reset();

    // Kept at a store: 0600 even when the damaged file was readable by others.
    writeFile(path, "{not json", 0644);
    store.store("k", "1", "fresh");
    const auto made = keptCopies(folder);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(modeOf(folder.file(made.begin()->first)), 0600u);
    const std::vector<TarveloLib::OwnershipJournal::Entry> recorded =
        TarveloLib::OwnershipJournal::entries(TarveloLib::OwnershipJournal::Kind::keptCopy);
    ASSERT_EQ(recorded.size(), 1u) << "a copy the store makes is recorded as its own";
    EXPECT_EQ(recorded[0].path, folder.file(made.begin()->first));
    EXPECT_TRUE(anyReportHas("It was kept as " + folder.file(made.begin()->first)));
    EXPECT_TRUE(anyReportHas("removed after 30 days (setting secrets.damaged.keepDays)"));
    ::unlink(folder.file(made.begin()->first).c_str());

    const std::time_t now = 1'800'000'000;
    const std::time_t day = 86400;
    TemporaryFolder elsewhere;
    writeFile(elsewhere.file("target"), "not ours to change", 0644);
    writeFile(elsewhere.file("linked"), "the user's, linked in", 0644);
    struct Case {
        const char* name;
        std::string entry;
        enum Kind { file, userFile, link, hardLink, folder } kind;
        std::time_t seen;    // how long before now a start first saw it
        bool keptByDefault;  // 30 days
        bool keptWithOneDay;
    };
    const std::vector<Case> cases = {
        {"seen a day ago", damagedName(now - day), Case::file, day, true, false},
        {"the second of one second", damagedName(now - day) + "-1", Case::file, day, true, false},
        {"seen hours ago", damagedName(now - 3600), Case::file, 3600, true, true},
        {"seen longer ago than the limit", damagedName(now - 31 * day), Case::file, 31 * day, false, false},
        {"seen just at the limit", damagedName(now - 30 * day), Case::file, 30 * day, false, false},
        // The time in the name does not count: a clock set right later
        // gives names long past or still to come.
        {"named 40 days ago, seen first now", damagedName(now - 40 * day) + "-3", Case::file, 0, true, true},
        {"named tomorrow, seen long ago", damagedName(now + day), Case::file, 31 * day, false, false},
        {"a link named like a copy", damagedName(now - 90 * day), Case::link, 31 * day, true, true},
        {"a folder named like a copy", damagedName(now - 90 * day) + "-2", Case::folder, 31 * day, true, true},
        {"another file's copy", "userdefaults.json.damaged-20200101-000000", Case::file, 31 * day, true, true},
        {"not a time", "secrets.json.damaged-2020", Case::file, 31 * day, true, true},
        {"the secrets file", "secrets.json", Case::file, 31 * day, true, true},
        // Only a copy the application recorded making is ever removed.
        {"a file of the user's named like a copy", damagedName(now - 90 * day) + "-4", Case::userFile, 31 * day,
         true, true},
        {"a second name of a file outside the folder", damagedName(now - 90 * day) + "-5", Case::hardLink, 31 * day,
         true, true},
    };
    // Earlier starts, oldest first, each seeing what was there by then.
    std::set<std::time_t> starts;
    for (const Case& c : cases)
        starts.insert(c.seen);
    std::vector<std::string> removed;
    for (auto start = starts.rbegin(); start != starts.rend(); ++start) {
        for (const Case& c : cases) {
            if (c.seen != *start)
                continue;
            const std::string entry = folder.file(c.entry);
            switch (c.kind) {
            case Case::file:
            {
                writeFile(entry, "{\"k\":{\"old\":\"secret\"}", 0644);
                // As a store records the copies it makes.
                struct stat info {};
                ASSERT_EQ(::lstat(entry.c_str(), &info), 0);
                ASSERT_FALSE(TarveloLib::OwnershipJournal::record(TarveloLib::OwnershipJournal::Kind::keptCopy, entry,
                                                                  info, static_cast<std::int64_t>(now - *start))
                                 .empty());
                break;
            }
            case Case::userFile: writeFile(entry, "{\"k\":{\"old\":\"secret\"}", 0644); break;
            case Case::link: ::symlink(elsewhere.file("target").c_str(), entry.c_str()); break;
            case Case::hardLink: ASSERT_EQ(::link(elsewhere.file("linked").c_str(), entry.c_str()), 0); break;
            case Case::folder: writeFile(entry + "/inside", "x", 0644); break;
            }
        }
        const std::vector<std::string> removedHere = store.reviewDamagedCopies(now - *start);
        removed.insert(removed.end(), removedHere.begin(), removedHere.end());
    }
    // A copy goes at the second start that finds its time up.
    EXPECT_TRUE(anyReportHas(folder.file(damagedName(now - 30 * day)) +
                             " (its time is up: removed at the next start)"));
    const std::vector<std::string> removedAfter = store.reviewDamagedCopies(now);
    removed.insert(removed.end(), removedAfter.begin(), removedAfter.end());
    std::set<std::string> expectedRemoved;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string entry = folder.file(c.entry);
        struct stat info {};
        EXPECT_EQ(::lstat(entry.c_str(), &info) == 0, c.keptByDefault);
        if (!c.keptByDefault)
            expectedRemoved.insert(entry);
        const bool copy = c.kind == Case::file && c.entry.rfind("secrets.json.damaged-", 0) == 0 &&
                          c.entry != "secrets.json.damaged-2020";
        if (copy && c.keptByDefault) {
            EXPECT_EQ(modeOf(entry), 0600u);
            EXPECT_TRUE(anyReportHas(entry + " (until 20"));
        }
        if (c.kind == Case::userFile || c.kind == Case::hardLink) {
            // Named, never changed: it is not the application's.
            EXPECT_EQ(modeOf(entry), 0644u);
            EXPECT_TRUE(anyReportHas(entry + " (until you remove it)"));
        }
        if (!copy && c.kind == Case::file) {
            EXPECT_EQ(modeOf(entry), 0644u);
        }
    }
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), expectedRemoved);
    EXPECT_EQ(modeOf(elsewhere.file("target")), 0644u);
    EXPECT_EQ(readFile(elsewhere.file("target")), "not ours to change");
    EXPECT_EQ(modeOf(elsewhere.file("linked")), 0644u);
    EXPECT_EQ(readFile(elsewhere.file("linked")), "the user's, linked in");
    // Until 30 days after the first sighting.
    EXPECT_TRUE(anyReportHas(damagedName(now - day) + " (until 2027-02-13)"));
    EXPECT_TRUE(anyReportHas(damagedName(now - 40 * day) + "-3 (until 2027-02-14)"));
    // Each start tells what it removed.
    EXPECT_TRUE(anyReportHas("kept for 30 days (setting secrets.damaged.keepDays), were removed: " +
                             folder.file(damagedName(now - 31 * day)) + ", " + folder.file(damagedName(now + day)) +
                             "."));
    EXPECT_TRUE(anyReportHas("kept for 30 days (setting secrets.damaged.keepDays), was removed: " +
                             folder.file(damagedName(now - 30 * day)) + "."));

    // A shorter limit from the settings.
    ScopedSetting oneDay("secrets.damaged.keepDays", "1");
    store.reviewDamagedCopies(now);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", one day");
        struct stat info {};
        EXPECT_EQ(::lstat(folder.file(c.entry).c_str(), &info) == 0, c.keptWithOneDay);
    }
}

// A kept copy is a copy: what happens to the live file afterwards (a write
// that failed, the file emptied) never reaches it, and the live file never
// counts as a kept copy.
TEST(SecretStoreFile, AKeptCopySurvivesWhatHappensToTheLiveFile) {
    Tarvelo::TestSupport::ScopedOwnershipJournal journal;
    TemporaryFolder folder;
    const std::string path = folder.file("secrets.json");
    SecretStore store(SecretStore::Mode::file, path);
    const std::string named = R"({"k":{"2":"old"},"rds-password":{"1":"x"},"k":{"2":"two"}})";
    writeFile(path, named, 0600);
    SecretStore::failNextFileWriteForTesting();
    EXPECT_THROW(store.store("rds-password", "1", "fresh"), TarveloError);
    const auto kept = keptCopies(folder);
    ASSERT_EQ(kept.size(), 1u);
    const std::string copy = folder.file(kept.begin()->first);
    EXPECT_EQ(readFile(path), named) << "the live file stays as it was after the failed write";
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    EXPECT_EQ(readFile(copy), named);
    struct stat live {};
    ASSERT_EQ(::stat(path.c_str(), &live), 0);
    EXPECT_EQ(live.st_nlink, 1u);
    for (const auto& entry : TarveloLib::OwnershipJournal::entries())
        EXPECT_FALSE(TarveloLib::OwnershipJournal::sameIdentity(entry, live)) << "the live file is recorded as a copy";
    // A review a long time later removes the copy, never the live file.
    const std::time_t now = std::time(nullptr);
    store.reviewDamagedCopies(now);
    EXPECT_TRUE(store.reviewDamagedCopies(now + 31 * 86400).empty());
    EXPECT_EQ(store.reviewDamagedCopies(now + 32 * 86400), std::vector<std::string>{copy});
    EXPECT_TRUE(std::filesystem::exists(path));
}

// A copy made now gets its full keep period, whatever happened to the file
// before: a kept copy that the user moved back as the secrets file, and that
// is kept aside again, is counted from when the new copy was made. A copy of a kept copy (cp -a) is the user's, never removed.
TEST(SecretStoreFile, ACopyKeptAgainGetsItsFullPeriod) {
    Tarvelo::TestSupport::ScopedOwnershipJournal journal;
    TemporaryFolder folder;
    const std::string path = folder.file("secrets.json");
    SecretStore store(SecretStore::Mode::file, path);
    const std::time_t day0 = std::time(nullptr);
    const std::time_t day = 86400;
    writeFile(path, "{not json", 0600);
    store.store("k", "1", "fresh");
    ASSERT_EQ(keptCopies(folder).size(), 1u);
    const std::string first = folder.file(keptCopies(folder).begin()->first);
    EXPECT_TRUE(store.reviewDamagedCopies(day0).empty());
    // The user copies it for later, then moves it back in place.
    const std::string usersCopy = folder.file("secrets.json.damaged-20200101-000000");
    ASSERT_EQ(std::system(("cp -a '" + first + "' '" + usersCopy + "'").c_str()), 0);
    ASSERT_EQ(::rename(first.c_str(), path.c_str()), 0);
    // Day 40: the file is kept aside again.
    EXPECT_TRUE(store.reviewDamagedCopies(day0 + 40 * day).empty());
    SecretStore::setClockForTesting(day0 + 40 * day);
    store.store("k", "1", "fresh");
    SecretStore::setClockForTesting(0);
    std::string second;
    for (const auto& [name, content] : keptCopies(folder))
        if (folder.file(name) != usersCopy)
            second = folder.file(name);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(readFile(second), "{not json");
    EXPECT_TRUE(store.reviewDamagedCopies(day0 + 41 * day).empty()) << "removed before its full period";
    EXPECT_TRUE(store.reviewDamagedCopies(day0 + 70 * day).empty());
    // Counted from the first start that saw it (the clock it was made by
    // may have been wrong): its period is over at the second start past it.
    EXPECT_TRUE(store.reviewDamagedCopies(day0 + 71 * day).empty());
    EXPECT_EQ(store.reviewDamagedCopies(day0 + 72 * day), std::vector<std::string>{second});
    EXPECT_TRUE(store.reviewDamagedCopies(day0 + 400 * day).empty());
    EXPECT_EQ(readFile(usersCopy), "{not json");
}

// Copies an earlier version kept carry its records on the file: they are
// still removed when their time is up, and taken into the journal, so that
// their time keeps counting; a copy of such a copy made since (cp -a carries
// the records along) is the user's and stays.
TEST(SecretStoreFile, AnEarlierVersionsCopiesKeepTheirTimeButACopyOfOneStays) {
    TemporaryFolder folder;
    const std::string path = folder.file("secrets.json");
    SecretStore store(SecretStore::Mode::file, path);
    Tarvelo::FileProblems::reset();
    const std::time_t now = 1'800'000'000;
    const std::time_t day = 86400;
    const std::string old = folder.file(damagedName(now - 50 * day));
    const std::string recent = folder.file(damagedName(now - 10 * day));
    for (const auto& [copy, seen] : {std::pair{old, now - 40 * day}, std::pair{recent, now - 10 * day}}) {
        writeFile(copy, "{\"k\":{\"old\":\"secret\"}}", 0600);
        const std::string text = std::to_string(static_cast<long long>(seen));
        ASSERT_EQ(::setxattr(copy.c_str(), "user.tarvelo.keptCopy", "1", 1, 0), 0);
        ASSERT_EQ(::setxattr(copy.c_str(), "user.tarvelo.firstSeen", text.data(), text.size(), 0), 0);
    }
    Tarvelo::TestSupport::ScopedOwnershipJournal journal({old, recent});
    const std::string copied = recent + "-1";
    ASSERT_EQ(std::system(("cp -a '" + recent + "' '" + copied + "'").c_str()), 0);

    EXPECT_TRUE(store.reviewDamagedCopies(now).empty());
    EXPECT_TRUE(anyReportHas(old + " (its time is up: removed at the next start)"));
    EXPECT_TRUE(anyReportHas(copied + " (until you remove it)"));
    EXPECT_EQ(store.reviewDamagedCopies(now + 19 * day), std::vector<std::string>{old});
    EXPECT_TRUE(store.reviewDamagedCopies(now + 20 * day).empty());
    EXPECT_EQ(store.reviewDamagedCopies(now + 21 * day), std::vector<std::string>{recent});
    EXPECT_TRUE(store.reviewDamagedCopies(now + 400 * day).empty());
    EXPECT_TRUE(std::filesystem::exists(copied));
    Tarvelo::FileProblems::reset();
}

// One clock set wrong (behind or ahead: at the making or at any one start)
// never shortens a copy's keep period: a copy may be kept longer, never
// removed before the period has passed by the right clock. Each row runs to
// its end: after its own starts, starts with the right clock follow twice a
// day until the copy goes, which it does within the period and the time the
// row's own starts took, and a little more. No start names a date already
// past by its own clock, nor one further away than the period.
TEST(SecretStoreFile, AWrongClockNeverRemovesAKeptCopyEarly) {
    const std::time_t t0 = 1'800'000'000;  // when the copy is made, by the right clock
    const std::time_t day = 86400;
    const std::time_t minute = 60;
    struct Start {
        std::time_t at;     // the right clock
        std::time_t clock;  // what the clock read
    };
    struct Case {
        const char* name;
        std::time_t madeBy;          // what the clock read when the copy was made
        std::vector<Start> starts;  // the row's own starts, in order
    };
    auto right = [](std::time_t at) { return Start{at, at}; };
    const std::vector<Case> cases = {
        {"right throughout", t0, {right(t0 + minute), right(t0 + day)}},
        {"a start 40 days behind, then right minutes apart", t0,
         {{t0 + minute, t0 + minute - 40 * day}, right(t0 + 2 * minute), right(t0 + 3 * minute),
          right(t0 + 4 * minute)}},
        {"a start 40 days behind after a right one", t0,
         {right(t0 + day), {t0 + 2 * day, t0 + 2 * day - 40 * day}, right(t0 + 2 * day + minute)}},
        {"a start 40 days ahead", t0, {{t0 + minute, t0 + minute + 40 * day}, right(t0 + 2 * minute)}},
        {"a start 31 days ahead, then right", t0, {right(t0 + minute), {t0 + day, t0 + 31 * day}, right(t0 + 2 * day)}},
        {"a start ten years ahead", t0, {{t0 + minute, t0 + minute + 3650 * day}, right(t0 + 2 * minute)}},
        {"a start a day behind in the last days", t0,
         {right(t0 + minute), right(t0 + 29 * day), {t0 + 29 * day + minute, t0 + 28 * day}}},
        {"made by a clock 40 days behind", t0 - 40 * day, {right(t0 + minute), right(t0 + 2 * minute)}},
        {"made by a clock 40 days ahead", t0 + 40 * day, {right(t0 + minute), right(t0 + 2 * minute)}},
        {"made by a clock ten years ahead", t0 + 3650 * day, {right(t0 + minute), right(t0 + day)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tarvelo::TestSupport::ScopedOwnershipJournal journal;
        TemporaryFolder folder;
        const std::string path = folder.file("secrets.json");
        SecretStore store(SecretStore::Mode::file, path);
        writeFile(path, "{not json", 0600);
        SecretStore::setClockForTesting(c.madeBy);
        store.store("k", "1", "fresh");
        SecretStore::setClockForTesting(0);
        ASSERT_EQ(keptCopies(folder).size(), 1u);
        const std::string copy = folder.file(keptCopies(folder).begin()->first);
        std::vector<Start> starts = c.starts;
        const std::time_t lastOwn = starts.back().at;
        std::optional<std::time_t> removedAt;
        for (size_t i = 0; !removedAt && i < 400; ++i) {
            if (i >= starts.size())
                starts.push_back(right(starts.back().at + day / 2));
            const Start start = starts[i];
            SCOPED_TRACE("start " + std::to_string(i + 1));
            Tarvelo::FileProblems::reset();
            const std::vector<std::string> removedHere = store.reviewDamagedCopies(start.clock);
            if (!removedHere.empty()) {
                EXPECT_EQ(removedHere, std::vector<std::string>{copy});
                removedAt = start.at;
                break;
            }
            // The date named: after this start's own day, and no further
            // than the period (or the copy goes at the next start).
            const std::string named = copy + " (until ";
            std::string date;
            for (const std::string& message : Tarvelo::FileProblems::reported())
                if (const size_t at = message.find(named); at != std::string::npos)
                    date = message.substr(at + named.size(), 10);
            if (date.empty()) {
                EXPECT_TRUE(anyReportHas(copy + " (its time is up: removed at the next start)"));
                continue;
            }
            char today[16];
            char last[16];
            std::tm parts{};
            const std::time_t end = start.clock + 30 * day;
            ::gmtime_r(&start.clock, &parts);
            std::strftime(today, sizeof today, "%Y-%m-%d", &parts);
            ::gmtime_r(&end, &parts);
            std::strftime(last, sizeof last, "%Y-%m-%d", &parts);
            EXPECT_GE(date, today);
            EXPECT_LE(date, last);
        }
        ASSERT_TRUE(removedAt.has_value()) << "never removed";
        EXPECT_GE(*removedAt, t0 + 30 * day) << "removed " << (t0 + 30 * day - *removedAt) / minute
                                            << " minutes before its period was over";
        EXPECT_LE(*removedAt, lastOwn + 31 * day) << "kept far longer than the period";
        EXPECT_FALSE(std::filesystem::exists(copy));
    }
    Tarvelo::FileProblems::reset();
}
