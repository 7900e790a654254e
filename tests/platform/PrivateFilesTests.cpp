// The start of the application removes what killed runs left behind: stale
// private folders of every purpose and stale temporary copies beside the
// application's secret-holding files.
#include "platform/PrivateFiles.h"
#include "platform/FileProblems.h"
#include "platform/SecretStore.h"

#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/OwnershipJournal.h"
#include "TarveloLib/PrivateFolder.h"
#include "support/TestBasics.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Tarvelo::TestSupport::inKilledChild;
using Tarvelo::TestSupport::readFile;
using Tarvelo::TestSupport::writeFile;

void setAge(const std::string& path, std::time_t age) {
    const timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

} // namespace

TEST(PrivateFilesTest, PrivateFoldersLiveInTheSupportFolderOrInTMPDIR) {
    Tarvelo::TestSupport::TestHome home;
    Tarvelo::TestSupport::TemporaryFolder temporary{"tarvelo-tmpdir"};
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir;
        std::string expectedBase;
    };
    const Case cases[] = {
        {"no TMPDIR", std::nullopt, home.path() + "/Library/Tarvelo/TarveloDivozuved"},
        {"TMPDIR set", temporary.path(), temporary.path()},
        {"TMPDIR with a final slash", temporary.path() + "/", temporary.path()},
        {"TMPDIR relative", std::string("relative"), home.path() + "/Library/Tarvelo/TarveloDivozuved"},
        {"TMPDIR missing", temporary.path() + "/gone", home.path() + "/Library/Tarvelo/TarveloDivozuved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tarvelo::TestSupport::ScopedEnvironment variable("TMPDIR", c.tmpdir);
        EXPECT_EQ(Tarvelo::PrivateFiles::base(), c.expectedBase);
        TarveloLib::PrivateFolder folder = Tarvelo::PrivateFiles::makeFolder(Tarvelo::PrivateFiles::parametersPurpose);
        EXPECT_EQ(folder.path().rfind(c.expectedBase + "/QV-parameters-", 0), 0u) << folder.path();
        struct stat info {};
        ASSERT_EQ(::stat(folder.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

// The sweep at start removes what killed runs of the application left (its
// own mark, no living holder), at the very next start, and tells the user; it
// leaves the user's files and folders named like ours, whatever their age,
// and the work of runs still going.
TEST(PrivateFilesTest, TheStartSweepRemovesWhatKilledRunsLeftAndNothingElse) {
    Tarvelo::TestSupport::TestHome home;
    Tarvelo::FileProblems::reset();
    Tarvelo::TestSupport::ScopedEnvironment noTemporaryFolder("TMPDIR", std::nullopt);
    const std::string support = home.path() + "/Library/Tarvelo/TarveloDivozuved";
    for (const std::string& folder : {support, home.path() + "/.aws", home.path() + "/.ssh", home.path() + "/keys"})
        std::filesystem::create_directories(folder);
    Tarvelo::PrivateFiles::startJournal();
    EXPECT_EQ(TarveloLib::OwnershipJournal::location(), support + "/ownership.journal");
    enum Kind { leftFile, leftAtRename, leftFolder, userFile, userFolder, copyOfPrevious };
    struct Case {
        const char* name;
        Kind kind;
        std::string where; // the target of a file, the base of a folder, the user's own path
        std::string prefix; // of a folder left by a killed run
        bool removed;
    };
    const Case cases[] = {
        {"secrets copy", leftFile, support + "/secrets.json", "", true},
        {"user defaults copy", leftFile, support + "/userdefaults.json", "", true},
        {"credentials copy", leftFile, home.path() + "/.aws/credentials", "", true},
        {"Alibaba key copy", leftFile, home.path() + "/.ssh/k.ab:cd.pem", "", true},
        {"parameters folder", leftFolder, support, "QV-parameters-", true},
        {"stack folder", leftFolder, support, "QV-stack-", true},
        {"manifest copy folder", leftFolder, support, "QV-package-", true},
        {"dependency script folder", leftFolder, support, "QV-deploy-", true},
        {"AWS tools installer staging", leftFolder, support, "QV-awscli-", true},
        {"swiftlet clone", leftFolder, support + "/swiftlets/team", ".chat.tmp-", true},
        // Copies of leftovers (they carry every mark, never the record).
        {"a cp -r copy of the clone", copyOfPrevious, support + "/swiftlets/team/.chat.tmp-Copy12", "-r", false},
        {"the aws config, killed at its rename", leftAtRename, home.path() + "/.aws/config", "", true},
        {"a cp -a copy of that leftover", copyOfPrevious, home.path() + "/.aws/.config.tmp-Copied", "-a", false},
        // Wherever the user saved it.
        {"an EC2 key in ~/keys, killed at its rename", leftAtRename, home.path() + "/keys/ec2.pem", "", true},
        {"the secrets file", userFile, support + "/secrets.json", "", false},
        {"the user's own key", userFile, home.path() + "/.ssh/id_rsa", "", false},
        {"the user's key backup", userFile, home.path() + "/.ssh/.id_ed25519.tmp-backup", "", false},
        {"the user's config backup", userFile, home.path() + "/.aws/.config.tmp-before", "", false},
        {"the user's folder named like ours", userFolder, support + "/QV-stack-MyWork", "", false},
        {"the user's folder named like a clone", userFolder, support + "/swiftlets/team/.chat.tmp-MyOwn1", "", false},
        {"the logs folder", userFolder, support + "/logs", "", false},
        {"the swiftlet", userFolder, support + "/swiftlets/team/chat", "", false},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        std::string path = c.where;
        if (c.kind == copyOfPrevious) {
            ASSERT_EQ(std::system(("cp " + c.prefix + " '" + paths.back() + "' '" + path + "'").c_str()), 0);
        } else if (c.kind == leftAtRename) {
            const std::string record = home.path() + "/killed-name";
            ASSERT_TRUE(inKilledChild([&] {
                TarveloLib::FileReplacement::setBeforeRenameHookForTesting([](const std::string& temporary) {
                    writeFile(std::string(std::getenv("HOME")) + "/killed-name", temporary);
                    ::_exit(0); // killed at the rename
                });
                TarveloLib::FileReplacement replacement =
                    TarveloLib::FileReplacement::create(c.where, TarveloLib::File::PermissionMode(0600));
                replacement.write("-----BEGIN RSA PRIVATE KEY-----\nsecret\n");
                replacement.commit();
                ::_exit(3);
            }));
            path = readFile(record);
        } else if (c.kind == leftFile || c.kind == leftFolder) {
            const std::string record = home.path() + "/killed-name";
            ASSERT_TRUE(inKilledChild([&] {
                std::string made;
                std::optional<TarveloLib::PrivateFolder> folder;
                if (c.kind == leftFile) {
                    const int fd = TarveloLib::createTemporarySibling(c.where, made);
                    (void)!::write(fd, "secret", 6);
                } else {
                    folder.emplace(TarveloLib::PrivateFolder::create(c.where, c.prefix));
                    folder->writeFile("parameters.json", "[{\"ParameterValue\":\"pw\"}]");
                    // A copied or cloned tree goes whole.
                    writeFile(folder->path() + "/repository/.git/HEAD", "ref: refs/heads/main\n");
                    made = folder->path();
                }
                writeFile(record, made);
                ::_exit(0); // as a kill: no destructor runs
            }));
            path = readFile(record);
        } else if (c.kind == userFile) {
            writeFile(path, "the user's", 0600);
        } else {
            writeFile(path + "/notes.txt", "the user's notes");
        }
        setAge(path, 3600);
        paths.push_back(path);
    }
    // Folders and files of work still under way, however old, stay.
    const TarveloLib::PrivateFolder installing =
        Tarvelo::PrivateFiles::makeFolder(Tarvelo::PrivateFiles::awsInstallerPurpose);
    const TarveloLib::PrivateFolder cloning = Tarvelo::PrivateFiles::makeFolderBeside(support + "/swiftlets/team/chat");
    EXPECT_EQ(cloning.path().rfind(support + "/swiftlets/team/.chat.tmp-", 0), 0u) << cloning.path();
    for (const TarveloLib::PrivateFolder* running : {&installing, &cloning}) {
        writeFile(running->path() + "/repository/README", "in use");
        setAge(running->path(), 3600);
    }
    std::string writing;
    const int writingFd = TarveloLib::createTemporarySibling(home.path() + "/.ssh/new.pem", writing);
    setAge(writing, 3600);

    const std::vector<std::string> removed = Tarvelo::PrivateFiles::sweepAtStart();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(paths[i])), cases[i].removed);
        EXPECT_EQ(std::count(removed.begin(), removed.end(), paths[i]), cases[i].removed ? 1 : 0);
    }
    EXPECT_EQ(readFile(installing.path() + "/repository/README"), "in use");
    EXPECT_EQ(readFile(cloning.path() + "/repository/README"), "in use");
    EXPECT_EQ(::access(writing.c_str(), F_OK), 0);
    ::close(writingFd);
    // What went is no longer recorded; what is still at work is.
    std::set<std::string> recorded;
    for (const TarveloLib::OwnershipJournal::Entry& entry : TarveloLib::OwnershipJournal::entries())
        recorded.insert(entry.path);
    EXPECT_EQ(recorded, (std::set<std::string>{installing.path(), cloning.path(), writing}));

    // The user hears what went.
    const std::vector<std::string> told = Tarvelo::FileProblems::reported();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("were removed: "), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(removed.front()), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(" more."), std::string::npos) << told[0];
    Tarvelo::FileProblems::reset();
    TarveloLib::OwnershipJournal::use("");
}

namespace {

// Leaves what a writer of `target` killed at its rename leaves; answers the
// temporary file's path ("" when none was left).
std::string killedAtRename(const std::string& target) {
    const std::string record = target + ".killed-name";
    const bool ended = inKilledChild([&] {
        static std::string note;
        note = record;
        TarveloLib::FileReplacement::setBeforeRenameHookForTesting([](const std::string& temporary) {
            writeFile(note, temporary);
            ::_exit(0); // killed at the rename
        });
        TarveloLib::FileReplacement replacement =
            TarveloLib::FileReplacement::create(target, TarveloLib::File::PermissionMode(0600));
        replacement.write("-----BEGIN RSA PRIVATE KEY-----\nsecret\n");
        replacement.commit();
        ::_exit(3);
    });
    const std::string left = ended ? readFile(record) : std::string();
    ::unlink(record.c_str());
    return left;
}

} // namespace

// A write's own sweep of its target's leftovers tells the user too.
TEST(PrivateFilesTest, AWriteTellsTheUserWhatItsOwnSweepRemoved) {
    Tarvelo::TestSupport::TestHome home;
    Tarvelo::PrivateFiles::startJournal();
    Tarvelo::FileProblems::reset();
    const std::string target = home.path() + "/keys/ec2.pem";
    std::filesystem::create_directories(home.path() + "/keys");
    const std::string left = killedAtRename(target);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(readFile(left), "-----BEGIN RSA PRIVATE KEY-----\nsecret\n");
    TarveloLib::replaceFileContents(target, "new key", TarveloLib::File::PermissionMode(0600));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(readFile(target), "new key");
    const std::vector<std::string> told = Tarvelo::FileProblems::reported();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("was removed: " + left + "."), std::string::npos) << told[0];
    Tarvelo::FileProblems::reset();
    TarveloLib::OwnershipJournal::use("");
}

// On a file system that keeps no extended attributes (a ramfs) nothing can
// carry a mark, yet what killed runs left holding secrets goes at the next
// start all the same.
TEST(PrivateFilesTest, LeftoversOnAFileSystemWithoutAttributesGoAtTheNextStart) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a ramfs in a private mount namespace needs root";
    Tarvelo::TestSupport::TemporaryFolder mountPoint{"tarvelo-ramfs"};
    constexpr int kCannotMount = 77;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int code = [&]() -> int {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tarvelo-test", mountPoint.path().c_str(), "ramfs", 0, "mode=0700") != 0)
                return kCannotMount;
            const std::string home = mountPoint.path();
            writeFile(home + "/probe", "x");
            if (::setxattr((home + "/probe").c_str(), "user.probe", "1", 1, 0) == 0 || errno != EOPNOTSUPP)
                return kCannotMount;
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("TMPDIR");
            const std::string support = home + "/Library/Tarvelo/TarveloDivozuved";
            std::filesystem::create_directories(home + "/keys");
            Tarvelo::PrivateFiles::startJournal();
            Tarvelo::FileProblems::reset();
            std::vector<std::string> left = {killedAtRename(support + "/secrets.json"),
                                             killedAtRename(home + "/keys/ec2.pem")};
            const std::string note = home + "/folder-name";
            if (!inKilledChild([&] {
                    TarveloLib::PrivateFolder folder =
                        Tarvelo::PrivateFiles::makeFolder(Tarvelo::PrivateFiles::parametersPurpose);
                    folder.writeFile("parameters.json", "[{\"ParameterValue\":\"pw\"}]");
                    writeFile(note, folder.path());
                    ::_exit(0);
                }))
                return 2;
            left.push_back(readFile(note));
            for (const std::string& path : left)
                if (path.empty() || !std::filesystem::exists(path)) {
                    std::fprintf(stderr, "nothing was left behind at \"%s\"\n", path.c_str());
                    return 3;
                }
            std::vector<std::string> removed = Tarvelo::PrivateFiles::sweepAtStart();
            std::sort(removed.begin(), removed.end());
            std::sort(left.begin(), left.end());
            for (const std::string& path : left)
                if (std::filesystem::exists(path)) {
                    std::fprintf(stderr, "still there after the start: %s\n", path.c_str());
                    return 4;
                }
            if (removed != left)
                return 5;
            const std::vector<std::string> told = Tarvelo::FileProblems::reported();
            if (told.empty() || told[0].find(left[0]) == std::string::npos)
                return 6;
            return 0;
        }();
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotMount)
        GTEST_SKIP() << "no ramfs (without extended attributes) could be mounted in a private mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's line on standard error";
}
