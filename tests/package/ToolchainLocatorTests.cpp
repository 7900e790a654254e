/*
 * Checks how the toolchain locator finds swift. It scans a PATH text for the first executable file
 * named swift, and walks from that file, through a symlink if needed, up to the toolchain folder.
 * The "swift.toolchain.directory" setting is preferred over PATH, and advice text is built when no
 * swift serves. Each test gets a fresh temporary folder. SetUp registers the locator's settings
 * and clears the directory override, and TearDown clears it again so an override from one test
 * cannot reach the next. Tests that load a settings file empty the file values at their end for
 * the same reason.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"
#include "support/TestSupport.h"

using namespace Tarvelo;
namespace Locator = Tarvelo::ToolchainLocator;

namespace {
class ToolchainLocatorTest : public ::testing::Test {
protected:
    // Registering comes first, so the setting exists before any override on it is removed or set
    // in a test.
    void SetUp() override {
        Locator::registerSettings();
        Settings::removeOverride("swift.toolchain.directory");
    }
    void TearDown() override { Settings::removeOverride("swift.toolchain.directory"); }

    // An executable "swift" at folder/relative.
    std::string makeSwift(const std::string& relative, unsigned mode = 0755) {
        // The file goes under the test's temporary folder. The mode is passed through, so a caller
        // can write 0644 for a swift that must not count as runnable.
        std::string path = folder.file(relative);
        TestSupport::writeFile(path, "#!/bin/sh\n", mode);
        return path;
    }

    TestSupport::TemporaryFolder folder;
};
} // namespace

TEST_F(ToolchainLocatorTest, SwiftOnPath) {
    // Two decoys come before the real entries: a swift without the execute bit, and a directory
    // named swift. Neither may be chosen.
    makeSwift("plain/swift", 0644);              // not executable
    ::mkdir(folder.file("dir").c_str(), 0755);
    ::mkdir(folder.file("dir/swift").c_str(), 0755);  // a folder named swift
    std::string good = makeSwift("good/swift");
    std::string second = makeSwift("second/swift");
    struct Row {
        const char* name;
        std::string path;
        std::string expected;
    };
    // In the first row "plain" and "dir" hold only decoys, so "good" wins even though "second"
    // also qualifies. A trailing slash on an entry is accepted. Empty and relative entries
    // ("good", ".") are skipped, so only the absolute "second" serves. With no usable entry the
    // result is empty text.
    const Row rows[] = {
        {"first executable wins", folder.file("plain") + ":" + folder.file("dir") + ":" + folder.file("good") + ":" +
                                      folder.file("second"),
         good},
        {"trailing slash", folder.file("second/"), second},
        {"relative and empty entries skipped", "::good:.:" + folder.file("second"), second},
        {"nothing", folder.file("plain"), ""},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Locator::swiftOnPath(row.path), row.expected);
    }

    // With HOME pointed at the temporary folder, a leading ~ in a PATH entry expands to it.
    TestSupport::ScopedEnvironment home("HOME", folder.path());
    EXPECT_EQ(Locator::swiftOnPath("~/good"), good);
}

TEST_F(ToolchainLocatorTest, ToolchainDirectoryFromPathOrSetting) {
    makeSwift("swift-4.2.1/usr/bin/swift");
    // A link elsewhere on PATH leads to the real toolchain.
    ::mkdir(folder.file("links").c_str(), 0755);
    // The link stands in a second PATH folder and points into the real toolchain.
    ASSERT_EQ(::symlink(folder.file("swift-4.2.1/usr/bin/swift").c_str(), folder.file("links/swift").c_str()), 0);

    // The toolchain folder is the one above usr/bin, so ".../swift-4.2.1/usr/bin/swift" gives
    // ".../swift-4.2.1".
    EXPECT_EQ(Locator::toolchainDirectory(folder.file("swift-4.2.1/usr/bin")), folder.file("swift-4.2.1"));
    // Through the link the result is the link target's toolchain, not the folder that holds the
    // link.
    EXPECT_EQ(Locator::toolchainDirectory(folder.file("links")), folder.file("swift-4.2.1"));
    // A PATH folder holding no swift gives empty text.
    EXPECT_EQ(Locator::toolchainDirectory(folder.file("nowhere")), "");

    // The override wins over a PATH that does hold a swift, and its trailing slash is dropped:
    // "/opt/swift/" becomes "/opt/swift".
    Settings::setOverride("swift.toolchain.directory", "/opt/swift/");
    EXPECT_EQ(Locator::toolchainDirectory(folder.file("links")), "/opt/swift");
    EXPECT_EQ(Locator::toolchainDirectorySetting().name(), "swift.toolchain.directory");
}

// "~/fakeswift" in the settings file is the toolchain under the home folder,
// found as an absolute path is; the advice to set it names the file.
TEST_F(ToolchainLocatorTest, AToolchainFolderWrittenWithATildeIsFound) {
    // HOME is set first so that "~/fakeswift" in the settings file expands into the temporary
    // folder.
    TestSupport::ScopedEnvironment home("HOME", folder.path());
    makeSwift("fakeswift/usr/bin/swift");
    const std::string settings = folder.file("settings.json");
    TestSupport::writeFile(settings, R"({"swift.toolchain.directory": "~/fakeswift"})");
    ASSERT_TRUE(Settings::loadFile(settings));
    // The PATH folder holds no swift, so the result can only come from the setting, with its ~
    // expanded.
    EXPECT_EQ(Locator::toolchainDirectory(folder.file("nowhere")), folder.file("fakeswift"));
    EXPECT_EQ(Locator::configuredBinFolder(), folder.file("fakeswift/usr/bin"));
    // Swift counts as present through the setting alone, even though PATH has none.
    EXPECT_FALSE(Locator::isSwiftMissing(folder.file("nowhere")));
    // The advice names the settings file by its full path, as loaded.
    EXPECT_NE(Locator::missingSwiftMessage().find("\"swift.toolchain.directory\" in the settings file " + settings +
                                                  " to the toolchain's folder"),
              std::string::npos)
        << Locator::missingSwiftMessage();
    // Empties the loaded values so the setting does not leak into later tests.
    Settings::setFileValues({});
}

// A toolchain folder set in the settings file that holds no swift: the
// sentence names the value as written and what it lacks, instead of advising
// the setting the user has set already.
TEST_F(ToolchainLocatorTest, ASetToolchainFolderThatDoesNotServeIsNamed) {
    TestSupport::ScopedEnvironment home("HOME", folder.path());
    ::mkdir(folder.file("empty").c_str(), 0755);
    makeSwift("good/usr/bin/swift");
    makeSwift("plain/usr/bin/swift", 0644);
    const std::string settings = folder.file("settings.json");
    struct Row {
        const char* name;
        std::string written;
        std::string lacks;  // "" when it serves
    };
    // The first three rows all fail the same check and read "has no usr/bin/swift": a missing
    // folder, an empty one, and a swift without the execute bit. A relative path is refused with
    // its own reason. The value is quoted as written ("~/plain/"), not as expanded.
    const Row rows[] = {
        {"a folder that is not there", "~/nope", "has no usr/bin/swift"},
        {"a folder without the toolchain", folder.file("empty"), "has no usr/bin/swift"},
        {"a swift that cannot run", "~/plain/", "has no usr/bin/swift"},
        {"a relative path", "toolchains/swift", "is not a full path (one that begins with / or ~)"},
        {"a toolchain under the home folder", "~/good", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row rewrites and reloads the same settings file, so only the current row's value is
        // set.
        TestSupport::writeFile(settings, R"({"swift.toolchain.directory": ")" + row.written + R"("})");
        ASSERT_TRUE(Settings::loadFile(settings));
        // A setting that serves reports no problem, and the message falls back to the general
        // install-or-set advice.
        if (row.lacks.empty()) {
            EXPECT_EQ(Locator::toolchainSettingProblem(), std::nullopt);
            EXPECT_NE(Locator::missingSwiftMessage().find("Install Swift, or set"), std::string::npos);
            continue;
        }
        // The problem sentence quotes the written value twice: once as the setting's value and
        // once as the subject of what it lacks.
        const std::string problem = "\"swift.toolchain.directory\" is set to " + row.written +
                                    " in the settings file " + settings + ", and " + row.written + " " + row.lacks;
        EXPECT_EQ(Locator::toolchainSettingProblem(), std::optional<std::string>(problem));
        // The full message is a fixed opening, then the problem, then a fixed tail that advises
        // fixing or removing the setting rather than setting it.
        EXPECT_EQ(Locator::missingSwiftMessage(),
                  "No Swift toolchain was found: " + problem +
                      "; \"swift\" is not on the login shell's PATH either. Set it to the toolchain's folder (the "
                      "folder holding usr/bin/swift), or remove it to use a swift on that PATH.");
    }
    Settings::setFileValues({});
}

TEST_F(ToolchainLocatorTest, PackageDescriptionLibrary) {
    std::string toolchain = folder.file("tc");
    ::mkdir(toolchain.c_str(), 0755);
    // Only the generation 4 library file is written; nothing is placed directly in pm.
    TestSupport::writeFile(toolchain + "/usr/lib/swift/pm/4/libPackageDescription.so", "");
    // Generation 4 expects the pm/4 subfolder, and generation 3 expects pm itself.
    EXPECT_EQ(Locator::packageDescriptionLibrary(toolchain, 4), toolchain + "/usr/lib/swift/pm/4");
    EXPECT_EQ(Locator::packageDescriptionLibrary(toolchain, 3), toolchain + "/usr/lib/swift/pm");
}

TEST_F(ToolchainLocatorTest, SwiftenvPathIsASetting) {
    // The default applies when no override is set, and the override then wins. It is removed
    // afterwards so later tests see the default again.
    EXPECT_EQ(Settings::defaultValue("swift.swiftenv.path"), std::optional<std::string>("/usr/local/bin/swiftenv"));
    EXPECT_EQ(Locator::swiftenvPath(), "/usr/local/bin/swiftenv");
    Settings::setOverride("swift.swiftenv.path", "/home/me/.swiftenv/bin/swiftenv");
    EXPECT_EQ(Locator::swiftenvPath(), "/home/me/.swiftenv/bin/swiftenv");
    Settings::removeOverride("swift.swiftenv.path");
}
