// The start of the application removes what killed runs left behind: stale
// private folders of every purpose and stale temporary copies beside the
// application's secret-holding files.
#include "platform/PrivateFiles.h"
#include "platform/SecretStore.h"

#include "TarveloLib/FileReplacement.h"
#include "support/TestBasics.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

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

TEST(PrivateFilesTest, TheStartSweepRemovesWhatKilledRunsLeftAndNothingElse) {
    Tarvelo::TestSupport::TestHome home;
    Tarvelo::TestSupport::ScopedEnvironment noTemporaryFolder("TMPDIR", std::nullopt);
    const std::string support = home.path() + "/Library/Tarvelo/TarveloDivozuved";
    for (const std::string& folder : {support, home.path() + "/.aws", home.path() + "/.ssh"})
        std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::string path;
        bool folder;
        std::time_t age;
        bool removed;
    };
    const Case cases[] = {
        {"secrets copy", support + "/.secrets.json.tmp-aB3dE9", false, 3600, true},
        {"user defaults copy", support + "/.userdefaults.json.tmp-zzzzzz", false, 120, true},
        {"credentials copy", home.path() + "/.aws/.credentials.tmp-Q1w2E3", false, 120, true},
        {"Alibaba key copy", home.path() + "/.ssh/.k.ab:cd.pem.tmp-000000", false, 120, true},
        {"copy being written", support + "/.secrets.json.tmp-fresh1", false, 2, false},
        {"the secrets file", support + "/secrets.json", false, 3600, false},
        {"the user's own file", home.path() + "/.ssh/id_rsa", false, 3600, false},
        {"parameters folder", support + "/QV-parameters-a1b2c3", true, 3600, true},
        {"stack folder", support + "/QV-stack-a1b2c3", true, 3600, true},
        {"manifest copy folder", support + "/QV-package-a1b2c3", true, 3600, true},
        {"dependency script folder", support + "/QV-deploy-a1b2c3", true, 3600, true},
        {"fresh parameters folder", support + "/QV-parameters-fresh1", true, 2, false},
        {"the logs folder", support + "/logs", true, 3600, false},
        {"AWS tools installer staging", support + "/QV-awscli-a1b2c3", true, 3600, true},
        {"fresh installer staging", support + "/QV-awscli-fresh1", true, 2, false},
        {"swiftlet clone", support + "/swiftlets/team/.chat.tmp-a1b2c3", true, 3600, true},
        {"swiftlet clone of an earlier version", support + "/swiftlets/team/.clone-a1b2c3", true, 3600, true},
        {"fresh swiftlet clone", support + "/swiftlets/team/.chat.tmp-fresh1", true, 2, false},
        {"the swiftlet", support + "/swiftlets/team/chat", true, 3600, false},
    };
    for (const Case& c : cases) {
        if (c.folder) {
            std::filesystem::create_directories(c.path);
            writeFile(c.path + "/parameters.json", "[{\"ParameterValue\":\"pw\"}]", 0600);
            // A copied or cloned tree goes whole.
            writeFile(c.path + "/repository/.git/HEAD", "ref: refs/heads/main\n");
        } else {
            writeFile(c.path, "secret", 0600);
        }
        setAge(c.path, c.age);
    }
    // Folders of work still under way, however old, stay.
    const TarveloLib::PrivateFolder installing =
        Tarvelo::PrivateFiles::makeFolder(Tarvelo::PrivateFiles::awsInstallerPurpose);
    const TarveloLib::PrivateFolder cloning = Tarvelo::PrivateFiles::makeFolderBeside(support + "/swiftlets/team/chat");
    EXPECT_EQ(cloning.path().rfind(support + "/swiftlets/team/.chat.tmp-", 0), 0u) << cloning.path();
    for (const TarveloLib::PrivateFolder* running : {&installing, &cloning}) {
        writeFile(running->path() + "/repository/README", "in use");
        setAge(running->path(), 3600);
    }
    Tarvelo::PrivateFiles::sweepAtStart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!std::filesystem::exists(c.path), c.removed);
    }
    EXPECT_EQ(readFile(installing.path() + "/repository/README"), "in use");
    EXPECT_EQ(readFile(cloning.path() + "/repository/README"), "in use");
}
