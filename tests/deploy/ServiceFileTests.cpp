// The service unit file: the exact text of both writers, replacing an old
// file whole, its mode, and a failed write leaving nothing behind.
#include "deploy/ServiceFile.h"
#include "support/TestSupport.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace Tarvelo;

const std::string head = "[Unit]\nDescription=Tarvelo deployed app\n\n[Service]\nType=simple\n"
                         "WorkingDirectory=/tarvelo-deployed/app\n";
const std::string tail = "Restart=always\nPIDFile=/var/run/app.pid\n\n[Install]\nWantedBy=multi-user.target\n";

struct UnitCase {
    const char* name;
    bool instance;
    std::string executable;
    std::optional<std::string> extra;
    std::string expected;
};

TEST(ServiceFileTest, WritesTheUnitTextOfBothWriters) {
    const std::vector<UnitCase> cases = {
        {"plain, no environment", false, "App", std::nullopt, head + "ExecStart=/tarvelo-deployed/app/App\n" + tail},
        {"library path environment", false, "App", std::string(libraryPathEnvironment),
         head + "Environment=LD_LIBRARY_PATH=/usr/lib:/usr/local/lib:/usr/lib/swift/linux\n"
                "ExecStart=/tarvelo-deployed/app/App\n" + tail},
        {"executable path: last component", false, "/a/b/Server", std::nullopt,
         head + "ExecStart=/tarvelo-deployed/app/Server\n" + tail},
        {"instance, no environment file", true, "App", std::nullopt, head + "ExecStart=/tarvelo-deployed/app/App\n" + tail},
        {"instance with environment file", true, "App", std::string("/tarvelo-deployed/app/env"),
         head + "EnvironmentFile=/tarvelo-deployed/app/env\nExecStart=/tarvelo-deployed/app/App\n" + tail},
    };
    TestSupport::TemporaryFolder folder;
    for (const UnitCase& row : cases) {
        SCOPED_TRACE(row.name);
        TarveloLib::File written = row.instance ? writeInstanceServiceFile(folder.path(), "app", row.executable, row.extra)
                                                : writeServiceFile(folder.path(), "app", row.executable, row.extra);
        EXPECT_EQ(written.path(), folder.path() + "/app.service");
        EXPECT_FALSE(written.isOpen());
        EXPECT_EQ(TestSupport::readFile(folder.file("app.service")), row.expected);
        struct stat info {};
        ASSERT_EQ(::stat(folder.file("app.service").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
    // Only the unit file is left: no temporary files.
    size_t entries = 0;
    TarveloLib::Dir(folder.path()).forEachEntry([&](const std::string&) { ++entries; });
    EXPECT_EQ(entries, 1u);
}

TEST(ServiceFileTest, ReplacesALongerOldFileWhole) {
    TestSupport::TemporaryFolder folder;
    TestSupport::writeFile(folder.file("app.service"), std::string(4000, 'x'), 0600);
    writeServiceFile(folder.path(), "app", "App", std::nullopt);
    EXPECT_EQ(TestSupport::readFile(folder.file("app.service")), head + "ExecStart=/tarvelo-deployed/app/App\n" + tail);
}

TEST(ServiceFileTest, UnwritableFolderThrowsAndKeepsTheOldFile) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TestSupport::TemporaryFolder folder;
    TestSupport::writeFile(folder.file("app.service"), "old");
    ::chmod(folder.path().c_str(), 0555);
    EXPECT_THROW(writeServiceFile(folder.path(), "app", "App", std::nullopt), TarveloLib::TarveloError);
    ::chmod(folder.path().c_str(), 0755);
    EXPECT_EQ(TestSupport::readFile(folder.file("app.service")), "old");
}

TEST(ServiceFileTest, MissingFolderThrows) {
    TestSupport::TemporaryFolder folder;
    EXPECT_THROW(writeServiceFile(folder.file("missing"), "app", "App", std::nullopt), TarveloLib::TarveloError);
}

} // namespace
