// The settings file checked against the declared settings: values out of
// range or of the wrong kind (with the value used instead), unknown keys
// (with the nearest declared name when one is close), families of keys that
// differ in their last part; and readers on other threads while the file is
// read again and again.
#include "platform/Settings.h"
#include "platform/SettingsCheck.h"
#include "platform/SettingsReload.h"
#include "platform/TerminalLauncher.h"
#include "platform/ToolchainLocator.h"
#include "platform/Workspace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Tarvelo;

namespace {

// Declared as the application declares them.
const Settings::Key kWaitLimit{"aws.wait.timeLimit", "3600", {1, 604800}};
const Settings::Key kAptLockWait{"deploy.apt.lock.wait.seconds", "600", {0, 86400}};
const Settings::Key kConnectTimeout{"aliyun.ecs.timeout.connect", "10", {0.1, 600}};
const Settings::Key kInstallCommand{"docker.install.command", "sudo apt-get install -y docker.io"};
const Settings::Key kFingerprint{"package.vapor.apt.fingerprint", ""};
const Settings::Key kRegionImage{"aliyun.image.cn-hangzhou", ""};

struct SettingsCheckTest : ::testing::Test {
    TestSupport::TemporaryFolder folder{"tarvelo-check"};
    std::string path = folder.file("settings.json");
    void SetUp() override {
        Settings::declarePrefix("aliyun.image.");
        Settings::declarePrefix("swift.runtime.sha256.");
        Settings::clearOverrides();
        Settings::setFileValues({});
    }
    void TearDown() override { Settings::setFileValues({}); }

    std::vector<SettingsCheck::Finding> checked(const std::string& text) {
        TestSupport::writeFile(path, text);
        std::string problem;
        const std::optional<Settings::FileContents> contents = Settings::readFile(path, problem);
        EXPECT_TRUE(contents) << problem;
        return contents ? SettingsCheck::check(*contents) : std::vector<SettingsCheck::Finding>{};
    }
};

} // namespace

TEST_F(SettingsCheckTest, EachEntryIsCheckedAgainstTheDeclaredSettings) {
    using Kind = SettingsCheck::Finding::Kind;
    struct Case {
        const char* name;
        std::string entry;  // one entry of the file's object
        bool found;         // false: the entry is used as written
        Kind kind;
        std::string written;
        std::string used;
        std::string suggestion;
    };
    const Case cases[] = {
        {"in range", R"("aws.wait.timeLimit": 60)", false, {}, "", "", ""},
        {"a number as text in range", R"("aws.wait.timeLimit": "60")", false, {}, "", "", ""},
        {"a fraction in range", R"("aliyun.ecs.timeout.connect": 0.5)", false, {}, "", "", ""},
        {"zero below the range", R"("aws.wait.timeLimit": 0)", true, Kind::outOfRange, "0", "3600", ""},
        {"above the range", R"("deploy.apt.lock.wait.seconds": 86401)", true, Kind::outOfRange, "86401", "600",
         ""},
        {"below a fractional range", R"("aliyun.ecs.timeout.connect": 0.05)", true, Kind::outOfRange, "0.05",
         "10", ""},
        {"a number too large to hold", R"("aws.wait.timeLimit": 1e400)", true, Kind::outOfRange,
         "a number too large to hold", "3600", ""},
        {"a word for a number", R"("deploy.apt.lock.wait.seconds": "lots")", true, Kind::wrongKind, "\"lots\"",
         "600", ""},
        {"true for a number", R"("deploy.apt.lock.wait.seconds": true)", true, Kind::wrongKind, "true", "600", ""},
        {"a list for a number", R"("aws.wait.timeLimit": [60])", true, Kind::wrongKind, "a list", "3600", ""},
        {"null for a text", R"("docker.install.command": null)", true, Kind::wrongKind, "null",
         "\"sudo apt-get install -y docker.io\"", ""},
        {"an object for a text without default", R"("package.vapor.apt.fingerprint": {})", true, Kind::wrongKind,
         "an object", "", ""},
        {"a number for a text", R"("docker.install.command": 5)", false, {}, "", "", ""},
        {"a declared member of a family", R"("aliyun.image.cn-hangzhou": "m-1")", false, {}, "", "", ""},
        {"an undeclared member of a family", R"("aliyun.image.xx-nowhere-9": "m-1")", false, {}, "", "", ""},
        {"a version's checksum", R"("swift.runtime.sha256.9.9.9": "ab")", false, {}, "", "", ""},
        {"a family's prefix alone", R"("aliyun.image.": "m-1")", true, Kind::unknownKey, "\"m-1\"", "", ""},
        {"a family's prefix misspelt", R"("aliyun.imag.cn-shanghai": "m-1")", true, Kind::unknownKey,
         "\"m-1\"", "", "aliyun.image.cn-shanghai"},
        {"case slipped", R"("aws.wait.timelimit": 60)", true, Kind::unknownKey, "60", "", "aws.wait.timeLimit"},
        {"a letter missing", R"("deploy.apt.lock.wait.second": 60)", true, Kind::unknownKey, "60", "",
         "deploy.apt.lock.wait.seconds"},
        {"two letters swapped", R"("docker.isntall.command": "x")", true, Kind::unknownKey, "\"x\"", "",
         "docker.install.command"},
        {"a family member misspelt", R"("swift.runtime.sha265.5.10": "ab")", true, Kind::unknownKey, "\"ab\"", "",
         "swift.runtime.sha256.5.10"},
        {"nothing close", R"("colour.scheme": "dark")", true, Kind::unknownKey, "\"dark\"", "", ""},
        {"a short name nothing is close to", R"("aws": 1)", true, Kind::unknownKey, "1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SettingsCheck::Finding> findings = checked("{" + c.entry + "}");
        if (!c.found) {
            EXPECT_TRUE(findings.empty()) << SettingsCheck::message(findings, path);
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].kind, c.kind);
        EXPECT_EQ(findings[0].written, c.written);
        EXPECT_EQ(findings[0].used, c.used);
        EXPECT_EQ(findings[0].suggestion, c.suggestion);
    }
}

// The three slips of a user's edit in one message, in the file's order, with
// what is used instead and the name meant; the good entries are not named.
TEST_F(SettingsCheckTest, OneMessageListsEverySlipOfTheFile) {
    const std::vector<SettingsCheck::Finding> findings = checked(R"({
        "aws.wait.timeLimit": 0,
        "docker.install.command": "sudo apt install docker.io",
        "deploy.apt.lock.wait.seconds": "lots",
        "aliyun.image.cn-hangzhou": "m-1",
        "aws.wait.timelimit": 120
    })");
    const std::string text = SettingsCheck::message(findings, path);
    EXPECT_EQ(text, "The settings file " + path +
                        " has settings that cannot be used as written:\n"
                        "- \"aws.wait.timeLimit\" is 0, outside its range 1 to 604800: its built-in value 3600 is "
                        "used instead.\n"
                        "- \"deploy.apt.lock.wait.seconds\" is \"lots\", not a number (it takes 0 to 86400): its "
                        "built-in value 600 is used instead.\n"
                        "- \"aws.wait.timelimit\" is not a setting of this application; did you mean "
                        "\"aws.wait.timeLimit\"? It is not used.");
    EXPECT_EQ(SettingsCheck::message({}, path), "");
}

// A NUL, a line break or another control character in a key or a value is
// written out in the message: none ends the message early or starts a line
// that reads as a finding of its own.
TEST_F(SettingsCheckTest, ControlCharactersInTheFileAreShownByTheirValues) {
    struct Case {
        const char* name;
        std::string entry;
        std::string line;  // the finding's line as the message shows it
    };
    const Case cases[] = {
        {"a NUL in a number's text", R"("aws.wait.timeLimit": "5\u0000 days, then more")",
         "- \"aws.wait.timeLimit\" is \"5\\u0000 days, then more\", not a number (it takes 1 to 604800): its "
         "built-in value 3600 is used instead."},
        {"a NUL in a key", R"("aws.wait\u0000.timeLimit": 1)",
         "- \"aws.wait\\u0000.timeLimit\" is not a setting of this application; did you mean "
         "\"aws.wait.timeLimit\"? It is not used."},
        {"a line break in a value", R"("deploy.apt.lock.wait.seconds": "1\n- \"x\" is fine")",
         "- \"deploy.apt.lock.wait.seconds\" is \"1\\u000a- \"x\" is fine\", not a number (it takes 0 to "
         "86400): its built-in value 600 is used instead."},
        {"a terminal's escape", R"("aws.wait.timeLimit": "\u001b[2J60")",
         "- \"aws.wait.timeLimit\" is \"\\u001b[2J60\", not a number (it takes 1 to 604800): its built-in value "
         "3600 is used instead."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SettingsCheck::Finding> findings = checked("{" + c.entry + "}");
        ASSERT_EQ(findings.size(), 1u);
        const std::string text = SettingsCheck::message(findings, path);
        EXPECT_EQ(text, "The settings file " + path + " has a setting that cannot be used as written:\n" + c.line);
        EXPECT_EQ(text.find('\0'), std::string::npos);
    }
}

// A value the setting cannot work with, a toolchain folder without swift or
// a program that is not there, is named with what it lacks; one that serves,
// "~" and all, is not.
TEST_F(SettingsCheckTest, ValuesThatDoNotServeAreNamedWithWhatTheyLack) {
    ToolchainLocator::registerSettings();
    TerminalLauncher::terminalSettingName();
    Workspace::openCommandSettingName();
    TestSupport::ScopedEnvironment home("HOME", folder.path());
    TestSupport::writeFile(folder.file("good/usr/bin/swift"), "#!/bin/sh\n", 0755);
    TestSupport::writeFile(folder.file("bin/myterm"), "#!/bin/sh\n", 0755);
    TestSupport::writeFile(folder.file("notes.txt"), "text\n", 0644);
    struct Case {
        const char* name;
        std::string entry;
        std::string line;  // the message's line; "" when the value serves
    };
    const Case cases[] = {
        {"a toolchain folder without swift", R"("swift.toolchain.directory": "~/nope")",
         "- \"swift.toolchain.directory\" is \"~/nope\", which has no usr/bin/swift."},
        {"a toolchain folder written relative", R"("swift.toolchain.directory": "swift-5")",
         "- \"swift.toolchain.directory\" is \"swift-5\", which is not a full path (one that begins with / or ~)."},
        {"a toolchain under the home folder", R"("swift.toolchain.directory": "~/good")", ""},
        {"no toolchain folder set", R"("swift.toolchain.directory": "")", ""},
        {"a terminal nowhere on the PATH", R"("terminal.emulator": "tarvelo-no-such-terminal")",
         "- \"terminal.emulator\" is \"tarvelo-no-such-terminal\", which is not a program on the PATH."},
        {"a terminal under the home folder", R"("terminal.emulator": "~/bin/myterm")", ""},
        {"an opener that cannot run", R"("workspace.open.command": "~/notes.txt")",
         "- \"workspace.open.command\" is \"~/notes.txt\", which is not an executable file."},
        {"an opener on the PATH", R"("workspace.open.command": "sh")", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SettingsCheck::Finding> findings = checked("{" + c.entry + "}");
        if (c.line.empty()) {
            EXPECT_TRUE(findings.empty()) << SettingsCheck::message(findings, path);
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].kind, SettingsCheck::Finding::Kind::doesNotServe);
        EXPECT_EQ(SettingsCheck::message(findings, path),
                  "The settings file " + path + " has a setting that cannot be used as written:\n" + c.line);
    }
}

// A file of thousands of unknown keys, some of them hundreds of kilobytes
// long (one a family member but for a slip): the check stays quick, the
// message short, and the rest is counted. The nearest name is looked for
// only for the findings the message lists.
TEST_F(SettingsCheckTest, ALongListIsCutAndCounted) {
    std::string text = "{\"aws.wait.timelimit\": 1, ";
    for (int i = 0; i < 5000; ++i)
        text += "\"unknown.key." + std::to_string(i) + "\": 1, ";
    // Keys of hundreds of kilobytes, together nearly as large as a settings
    // file is read.
    text += "\"" + std::string(Settings::largestFile / 3, 'k') + "\": 1, ";
    text += "\"swift.runtime.sha265." + std::string(Settings::largestFile / 3, '5') + "\": 1, ";
    text += "\"docker.install.comand\": \"x\", ";
    text += "\"aws.wait.timeLimit\": 0}";
    const std::vector<SettingsCheck::Finding> findings = checked(text);
    ASSERT_EQ(findings.size(), 5005u);
    EXPECT_EQ(findings.front().suggestion, "aws.wait.timeLimit");
    EXPECT_EQ(findings[findings.size() - 2].name, "docker.install.comand");
    EXPECT_EQ(findings[findings.size() - 2].suggestion, "");  // not listed: not looked for
    EXPECT_EQ(findings.back().name, "aws.wait.timeLimit");
    const std::string told = SettingsCheck::message(findings, path);
    EXPECT_LT(told.size(), 4000u);
    EXPECT_NE(told.find("did you mean \"aws.wait.timeLimit\"?"), std::string::npos) << told;
    EXPECT_NE(told.find("\"unknown.key.0\""), std::string::npos) << told;
    EXPECT_NE(told.find("… and 4993 more."), std::string::npos) << told;
}

// While a changed settings file is read again, readers on other threads see
// the file's values from before the reload or after it: never the built-in
// value while the file holds its own, never anything else.
TEST_F(SettingsCheckTest, ReadersNeverSeeTheBuiltInValuesDuringReloads) {
    struct Case {
        const char* name;
        std::string first;
        std::string second;  // written before every other reload
        std::vector<std::string> seen;  // what a reader may see
    };
    const std::string checksum(64, 'a');
    const std::vector<Case> cases = {
        {"a damaged file", R"({"swift.runtime.sha256.5.10": ")" + checksum + R"("})",
         R"({"swift.runtime.sha256.5.10": ")" + checksum.substr(0, 20), {checksum}},
        {"a changed valid file", R"({"swift.runtime.sha256.5.10": "old"})",
         R"({"swift.runtime.sha256.5.10": "new"})", {"old", "new"}},
    };
    const Settings::Key checksumKey{"swift.runtime.sha256.5.10", ""};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::writeFile(path, c.first);
        ASSERT_TRUE(Settings::loadFile(path));
        std::atomic<bool> done{false};
        std::atomic<std::size_t> reads{0}, strays{0};
        std::string stray;
        std::thread reader([&] {
            while (!done.load()) {
                const std::string value = checksumKey.value();
                ++reads;
                if (std::find(c.seen.begin(), c.seen.end(), value) == c.seen.end() && strays++ == 0)
                    stray = value;
                // A reader that lets the reloads go on, as real readers do.
                std::this_thread::yield();
            }
        });
        for (int i = 0; i < 2000; ++i) {
            TestSupport::writeFile(path, i % 2 == 0 ? c.second : c.first);
            SettingsReload::reload(path);
        }
        done = true;
        reader.join();
        EXPECT_EQ(strays.load(), 0u) << "of " << reads.load() << " reads; one saw \"" << stray << "\"";
        EXPECT_GT(reads.load(), 0u);
    }
}
