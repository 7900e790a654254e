// The start of the application removes what killed runs left behind: stale
// private folders of every purpose and stale temporary copies beside the
// application's secret-holding files.
#include "platform/PrivateFiles.h"
#include "platform/FileProblems.h"
#include "platform/SecretStore.h"

#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/PrivateFolder.h"
#include "support/TestBasics.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <optional>

#include <fcntl.h>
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
        TestSupport::ScopedEnvironment variable("TMPDIR", c.tmpdir);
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
    TestSupport::ScopedEnvironment noTemporaryFolder("TMPDIR", std::nullopt);
    const std::string support = home.path() + "/Library/Tarvelo/TarveloDivozuved";
    for (const std::string& folder : {support, home.path() + "/.aws", home.path() + "/.ssh"})
        std::filesystem::create_directories(folder);
    enum Kind { leftFile, leftFolder, userFile, userFolder };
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
        if (c.kind == leftFile || c.kind == leftFolder) {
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

    // The user hears what went.
    const std::vector<std::string> told = Tarvelo::FileProblems::reported();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("were removed: "), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(removed.front()), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(" more."), std::string::npos) << told[0];
    Tarvelo::FileProblems::reset();
}
