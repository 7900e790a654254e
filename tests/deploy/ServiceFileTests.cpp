// The service unit file: the exact text of both writers, replacing only an
// earlier unit of the application's, its mode, and a failed write leaving
// nothing behind.
#include "deploy/ServiceFile.h"
#include "support/TestSupport.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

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
        // Each row's unit names its own executable: rows do not write over
        // one another.
        ::unlink(folder.file("app.service").c_str());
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

// Only a unit the application wrote for the project is written over; a unit
// of the user's own (the application's text starting another program
// included), a link or a folder at the name is left as it is, and the
// deployment's unit goes into a private folder of its own with a line
// naming the file.
TEST(ServiceFileTest, OnlyAnEarlierUnitOfTheApplicationIsWrittenOver) {
    TestSupport::TestHome home;
    const std::string fresh = head + "ExecStart=/tarvelo-deployed/app/App\n" + tail;
    const std::vector<std::string> executables{"App", "Admin"};
    const std::string libraryPath = "Environment=" + std::string(libraryPathEnvironment);
    struct Case {
        const char* name;
        std::function<void(const TestSupport::TemporaryFolder&)> place;
        const char* kept;  // nullptr: the earlier file is the application's and is replaced
    } cases[] = {
        {"nothing there", [](const auto&) {}, nullptr},
        {"earlier unit with the library path and another of the project's executables",
         [&](const auto& folder) {
             TestSupport::writeFile(folder.file("app.service"), serviceFileText("app", "Admin", libraryPath), 0600);
         },
         nullptr},
        {"the application's unit starting a wrapper script of the user's",
         [&](const auto& folder) {
             TestSupport::writeFile(folder.file("app.service"), serviceFileText("app", "run.sh", libraryPath));
         },
         "is not a unit file this application wrote"},
        {"the application's unit starting a program the project does not build",
         [](const auto& folder) {
             TestSupport::writeFile(folder.file("app.service"), serviceFileText("app", "Old", std::nullopt));
         },
         "is not a unit file this application wrote"},
        {"earlier instance unit with its environment file",
         [](const auto& folder) {
             TestSupport::writeFile(folder.file("app.service"),
                                    serviceFileText("app", "App", std::string("EnvironmentFile=/tarvelo-deployed/app/env")));
         },
         nullptr},
        {"hand-written unit",
         [](const auto& folder) {
             TestSupport::writeFile(folder.file("app.service"),
                                    "[Unit]\nDescription=mine\n\n[Service]\nExecStart=/opt/app/run --port 8080\n"
                                    "Environment=DATABASE_URL=postgres://db/app\n");
         },
         "is not a unit file this application wrote"},
        {"the application's unit with a line of the user's",
         [](const auto& folder) {
             TestSupport::writeFile(folder.file("app.service"),
                                    serviceFileText("app", "App", std::nullopt) + "Alias=web.service\n");
         },
         "is not a unit file this application wrote"},
        {"the application's form with an environment of the user's",
         [](const auto& folder) {
             TestSupport::writeFile(folder.file("app.service"),
                                    serviceFileText("app", "App", std::string("Environment=SECRET_MODE=1")));
         },
         "is not a unit file this application wrote"},
        {"the unit of another project name",
         [](const auto& folder) {
             TestSupport::writeFile(folder.file("app.service"), serviceFileText("api", "App", std::nullopt));
         },
         "is not a unit file this application wrote"},
        {"a long file", [](const auto& folder) { TestSupport::writeFile(folder.file("app.service"), std::string(100000, 'x')); },
         "is not a unit file this application wrote"},
        {"link to a unit of the application's form",
         [](const auto& folder) {
             TestSupport::writeFile(folder.file("units/app.service"), serviceFileText("app", "App", std::nullopt));
             ASSERT_EQ(::symlink("units/app.service", folder.file("app.service").c_str()), 0);
         },
         "is a link"},
        {"folder",
         [](const auto& folder) { TestSupport::writeFile(folder.file("app.service/notes"), "mine"); },
         "is not a regular file"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::TemporaryFolder folder;
        row.place(folder);
        struct stat before {};
        const bool existed = ::lstat(folder.file("app.service").c_str(), &before) == 0;
        const std::string earlier =
            existed && S_ISREG(before.st_mode) ? TestSupport::readFile(folder.file("app.service")) : "";
        const std::string linked = TestSupport::readFile(folder.file("units/app.service"));

        const UnitFolder unitFolder(folder.path(), "app", executables);
        if (row.kept == nullptr) {
            EXPECT_EQ(unitFolder.path(), folder.path());
            EXPECT_EQ(unitFolder.note(), "");
            writeServiceFile(folder.path(), "app", "App", std::nullopt, executables);
            EXPECT_EQ(TestSupport::readFile(folder.file("app.service")), fresh);
            continue;
        }
        EXPECT_THROW(writeServiceFile(folder.path(), "app", "App", std::nullopt, executables), TarveloLib::TarveloError);
        EXPECT_NE(unitFolder.note().find(folder.file("app.service") + " " + row.kept), std::string::npos)
            << unitFolder.note();
        ASSERT_NE(unitFolder.path(), folder.path());
        EXPECT_EQ(TestSupport::readFile(writeServiceFile(unitFolder.path(), "app", "App", std::nullopt).path()), fresh);

        // The project's file is the one it was, with its text.
        struct stat after {};
        ASSERT_EQ(::lstat(folder.file("app.service").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(TestSupport::readFile(folder.file("app.service")), earlier);
        }
        EXPECT_EQ(TestSupport::readFile(folder.file("units/app.service")), linked);
    }
}

TEST(ServiceFileTest, UnwritableFolderThrowsAndKeepsTheOldFile) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TestSupport::TemporaryFolder folder;
    const std::string old = serviceFileText("app", "Old", std::nullopt);
    TestSupport::writeFile(folder.file("app.service"), old);
    ::chmod(folder.path().c_str(), 0555);
    EXPECT_THROW(writeServiceFile(folder.path(), "app", "App", std::nullopt), TarveloLib::TarveloError);
    ::chmod(folder.path().c_str(), 0755);
    EXPECT_EQ(TestSupport::readFile(folder.file("app.service")), old);
}

TEST(ServiceFileTest, MissingFolderThrows) {
    TestSupport::TemporaryFolder folder;
    EXPECT_THROW(writeServiceFile(folder.file("missing"), "app", "App", std::nullopt), TarveloLib::TarveloError);
}

} // namespace
