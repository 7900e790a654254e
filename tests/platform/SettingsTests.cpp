/*
 * Tests for Settings, which looks a value up first in overrides, then in the values read from the
 * settings file, then in the key's built-in default. The typed readers fall back to that default
 * for text they cannot read or for numbers outside a key's range. Out-of-range values are reported
 * through SettingsCheck for the file and through FileProblems for overrides. Keys marked
 * fileOrFolder expand "~". All this state sits behind static functions, so the fixture clears
 * overrides and file values around each test.
 */
#include "platform/Settings.h"
#include "platform/FileProblems.h"
#include "platform/SettingsCheck.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <pwd.h>

using namespace Tarvelo;

namespace {

const Settings::Key kServiceAddress{"test.service.address", "https://service.example/"};
const Settings::Key kRetries{"test.retries", "3"};
const Settings::Key kVerbose{"test.verbose", "no"};
// Same name as kServiceAddress with a different default; the first declared default stays, as the
// first test checks.
const Settings::Key kAddressAgain{"test.service.address", "ignored second default"};
// An integer range of 1 to 604800; the bounds are inclusive, since "1" and "604800" are both
// accepted.
const Settings::Key kRangedLimit{"test.ranged.limit", "3600", {1, 604800}};
// A range of 0.5 to 3600 for doubleValue; 0.5 itself is accepted.
const Settings::Key kRangedTimeout{"test.ranged.timeout", "60", {0.5, 3600}};
// fileOrFolder makes the value expand "~", and the default "~/default-tools" expands too.
const Settings::Key kToolsFolder{"test.tools.folder", "~/default-tools", Settings::fileOrFolder};

struct CleanSettings : ::testing::Test {
    void SetUp() override {
        Settings::clearOverrides();
        Settings::setFileValues({});
    }
    // Clearing again on exit keeps this test's values from reaching later tests.
    void TearDown() override { SetUp(); }
};

} // namespace

// declaredNames includes keys declared at file scope and comes back sorted; a name never declared
// has no default and reads as "".
TEST_F(CleanSettings, DeclaredKeysAreListedAndTheFirstDefaultStays) {
    auto names = Settings::declaredNames();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "test.retries"), names.end());
    EXPECT_EQ(Settings::defaultValue("test.service.address"), "https://service.example/");
    EXPECT_EQ(kAddressAgain.value(), "https://service.example/");
    EXPECT_EQ(Settings::defaultValue("never.declared"), std::nullopt);
    EXPECT_EQ(Settings::value("never.declared"), "");
}

// Removing one layer uncovers the one below: the override hides the file value, and emptying the
// file values uncovers the default.
TEST_F(CleanSettings, OverrideBeatsFileBeatsDefault) {
    EXPECT_EQ(kServiceAddress.value(), "https://service.example/");
    Settings::setFileValues({{"test.service.address", "http://file/"}});
    EXPECT_EQ(kServiceAddress.value(), "http://file/");
    Settings::setOverride("test.service.address", "http://127.0.0.1:4000/");
    EXPECT_EQ(kServiceAddress.value(), "http://127.0.0.1:4000/");
    Settings::removeOverride("test.service.address");
    EXPECT_EQ(kServiceAddress.value(), "http://file/");
    Settings::setFileValues({});
    EXPECT_EQ(kServiceAddress.value(), "https://service.example/");
}

// intValue accepts only a whole integer text, so "5x", "" and "2.5" give the default 3. "TRUE",
// "yes" and "1" read as true, while "maybe" and "" read as false.
TEST_F(CleanSettings, TypedReadersFallBackToTheDefaultForUnreadableValues) {
    struct Case {
        const char* name;
        const char* retries;
        int64_t expectedRetries;
        const char* verbose;
        bool expectedVerbose;
    };
    const Case cases[] = {
        {"defaults", nullptr, 3, nullptr, false},
        {"plain values", "10", 10, "TRUE", true},
        {"negative and yes", "-2", -2, "yes", true},
        {"trailing junk", "5x", 3, "maybe", false},
        {"empty", "", 3, "", false},
        {"zero and 0", "0", 0, "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without overrides; a nullptr column leaves that key at its default.
        Settings::clearOverrides();
        if (c.retries)
            Settings::setOverride("test.retries", c.retries);
        if (c.verbose)
            Settings::setOverride("test.verbose", c.verbose);
        EXPECT_EQ(kRetries.intValue(), c.expectedRetries);
        EXPECT_EQ(kVerbose.boolValue(), c.expectedVerbose);
    }
    // "2.5" reads as a double but not as an integer, so intValue falls back to 3.
    Settings::setOverride("test.retries", "2.5");
    EXPECT_DOUBLE_EQ(kRetries.doubleValue(), 2.5);
    EXPECT_EQ(kRetries.intValue(), 3);
}

// loadFile replaces the whole file layer: "stale" never survives, not even when there is no file
// or the load fails.
TEST_F(CleanSettings, SettingsFileFillsTheMiddleLayer) {
    TestSupport::TemporaryFolder folder;
    struct Case {
        const char* name;
        const char* fileText;  // nullptr: no file
        bool expectedResult;
        const char* expectedAddress;
        const char* expectedRetries;
    };
    // A JSON number is kept as its text ("7"); lists and null are skipped, leaving the default. A
    // top-level list or broken text makes loadFile return false.
    const Case cases[] = {
        {"no file", nullptr, true, "https://service.example/", "3"},
        {"text and number", R"({"test.service.address": "http://127.0.0.1:9/", "test.retries": 7})", true,
         "http://127.0.0.1:9/", "7"},
        {"other kinds skipped", R"({"test.retries": [1], "test.service.address": null})", true,
         "https://service.example/", "3"},
        {"not an object", R"(["test.retries"])", false, "https://service.example/", "3"},
        {"broken text", R"({"test.retries": )", false, "https://service.example/", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings::setFileValues({{"test.retries", "stale"}});
        // One file name per case, so "no file" finds nothing left by an earlier case.
        std::string path = folder.file(std::string(c.name) + ".json");
        if (c.fileText)
            TestSupport::writeFile(path, c.fileText);
        EXPECT_EQ(Settings::loadFile(path), c.expectedResult);
        EXPECT_EQ(kServiceAddress.value(), c.expectedAddress);
        EXPECT_EQ(kRetries.value(), c.expectedRetries);
    }
}

// ScopedSetting sets an override and removes it when it goes out of scope.
TEST_F(CleanSettings, ScopedSettingOverridesForItsLifeOnly) {
    {
        TestSupport::ScopedSetting local("test.service.address", "http://127.0.0.1:1/");
        EXPECT_EQ(kServiceAddress.value(), "http://127.0.0.1:1/");
    }
    EXPECT_EQ(kServiceAddress.value(), "https://service.example/");
}

TEST_F(CleanSettings, AKeysTextsOutliveTheKeyObject) {
    // Work still running while the process exits reads static Keys after
    // their destructors ran: what a Key hands out must stay readable.
    const std::string* name = nullptr;
    const std::string* fallback = nullptr;
    {
        const Settings::Key key{"test.read.while.exiting.name", "https://still-here.example/default"};
        name = &key.name();
        fallback = &key.defaultValue();
    }
    // The references still read correctly after key is gone, and its declaration is still
    // registered, so value() of the name still gives its default.
    EXPECT_EQ(*name, "test.read.while.exiting.name");
    EXPECT_EQ(*fallback, "https://still-here.example/default");
    EXPECT_EQ(Settings::value(*name), "https://still-here.example/default");
}

// A numeric setting outside its range (or no number at all) gives its
// built-in value. From the file, the check names the file, key and range
// (once, when the file is read); set for the run, the first read names key
// and range once.
TEST_F(CleanSettings, ValuesOutsideTheirRangeGiveTheDefaultAndAreNamedOnce) {
    struct Case {
        const char* value;
        int64_t limit;   // kRangedLimit.intValue()
        double timeout;  // kRangedTimeout.doubleValue()
        bool told;
    };
    // "604800" fits the limit but is beyond the timeout's 3600, so the timeout reads 60 and the
    // check tells. "0.5" is no integer, so the limit reads 3600. Texts that are no number, such as
    // "nan", "inf", "soon" and "", give both defaults.
    const Case cases[] = {
        {"1", 1, 1, false},
        {"604800", 604800, 60, true}, // within one range, beyond the other
        {"0.5", 3600, 0.5, true},
        {"0", 3600, 60, true},
        {"-5", 3600, 60, true},
        {"9999999999", 3600, 60, true},
        {"9223372036854776", 3600, 60, true},
        {"99999999999999999999999", 3600, 60, true},
        {"nan", 3600, 60, true},
        {"inf", 3600, 60, true},
        {"soon", 3600, 60, true},
        {"", 3600, 60, true},
    };
    TestSupport::TemporaryFolder folder;
    // Either key and either wording ("range" for the file check, "takes" for a run override) is
    // accepted.
    auto expectRangeNamed = [](const std::string& text) {
        EXPECT_NE(text.find("\"test.ranged."), std::string::npos) << text;
        EXPECT_TRUE(text.find("range 1 to 604800") != std::string::npos ||
                    text.find("range 0.5 to 3600") != std::string::npos ||
                    text.find("takes 1 to 604800") != std::string::npos ||
                    text.find("takes 0.5 to 3600") != std::string::npos)
            << text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        FileProblems::reset();
        const std::string file = folder.file("settings.json");
        TestSupport::writeFile(file, std::string("{\"test.ranged.limit\": \"") + c.value +
                                         "\", \"test.ranged.timeout\": \"" + c.value + "\"}");
        // Out-of-range values do not make loading fail; only the check reports them.
        ASSERT_TRUE(Settings::loadFile(file));
        EXPECT_EQ(kRangedLimit.intValue(), c.limit);
        EXPECT_DOUBLE_EQ(kRangedTimeout.doubleValue(), c.timeout);
        // The file's values were told by the check, not again at each read.
        EXPECT_TRUE(FileProblems::reported().empty());
        // The check over the file's contents names the file as well as the key and its range.
        const std::string checked = SettingsCheck::message(SettingsCheck::check(*Settings::fileContents()), file);
        EXPECT_EQ(checked.empty(), !c.told) << checked;
        if (c.told) {
            EXPECT_NE(checked.find(file), std::string::npos) << checked;
            expectRangeNamed(checked);
        }

        // The same value set for the run: named at its first read, once.
        Settings::setFileValues({});
        Settings::setOverride("test.ranged.limit", c.value);
        Settings::setOverride("test.ranged.timeout", c.value);
        EXPECT_EQ(kRangedLimit.intValue(), c.limit);
        EXPECT_DOUBLE_EQ(kRangedTimeout.doubleValue(), c.timeout);
        // Second reads: at most two reports, one per key, show that a value is named only at its
        // first read.
        kRangedLimit.intValue();
        kRangedTimeout.doubleValue();
        const std::vector<std::string> told = FileProblems::reported();
        Settings::clearOverrides();
        if (!c.told) {
            EXPECT_TRUE(told.empty());
            continue;
        }
        ASSERT_FALSE(told.empty());
        EXPECT_LE(told.size(), 2u);
        EXPECT_NE(told.front().find("(set for this run)"), std::string::npos) << told.front();
        expectRangeNamed(told.front());
    }
    // rangeOf gives the declared range; a key without one gives an empty result.
    EXPECT_EQ(Settings::rangeOf("test.ranged.limit")->maximum, 604800);
    EXPECT_FALSE(Settings::rangeOf("test.retries"));
    FileProblems::reset();
}

// One odd value does not cost the file's other settings: a number beyond
// what a double holds is named by the check and its key keeps the built-in
// value; a text
// that reads as NaN is no number; a value of megabytes is kept as text and
// cut in the message that names it.
TEST_F(CleanSettings, OddValuesCostOnlyTheirOwnKey) {
    // A text of nines half as long as Settings::largestFile, too long to quote whole in a message.
    const std::string huge(Settings::largestFile / 2, '9');
    struct Case {
        const char* name;
        std::string fileText;
        const char* retries;     // kRetries.value()
        double timeout;          // kRangedTimeout.doubleValue()
        const char* toldAbout;   // a text every message must hold; nullptr: no message
    };
    // 1e400 overflows a double, so its key keeps the default while retries still reads 7. 1e-400
    // becomes 0, which is below 0.5, so the timeout reads 60 and the message names the range.
    const Case cases[] = {
        {"1e400 beside a good value", R"({"test.retries": 7, "test.service.address": 1e400})", "7", 60,
         "\"test.service.address\" is a number too large to hold"},
        {"-1e400 for a ranged key", R"({"test.retries": 5, "test.ranged.timeout": -1e400})", "5", 60,
         "\"test.ranged.timeout\""},
        {"1e400 in an array goes with it", R"({"test.retries": 6, "test.service.address": [1e400]})", "6", 60,
         "\"test.service.address\" is a list, not a text"},
        {"1e-400 is zero", R"({"test.retries": 4, "test.ranged.timeout": 1e-400})", "4", 60, "range 0.5 to 3600"},
        {"NaN as text", R"({"test.retries": 8, "test.ranged.timeout": "NaN"})", "8", 60, "not a number"},
        {"-nan as text", R"({"test.retries": 8, "test.ranged.timeout": "-nan"})", "8", 60, "not a number"},
        {"huge number text", R"({"test.retries": 9, "test.ranged.timeout": ")" + huge + R"("})", "9", 60,
         "outside its range"},
        {"huge number", R"({"test.retries": 9, "test.ranged.timeout": )" + huge + ".5}", "9", 60,
         "\"test.ranged.timeout\""},
    };
    TestSupport::TemporaryFolder folder;
    const std::string file = folder.file("settings.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileProblems::reset();
        TestSupport::writeFile(file, c.fileText);
        std::string problem;
        // One odd value costs only its own key, so loadFile succeeds and gives no problem text.
        EXPECT_TRUE(Settings::loadFile(file, problem));
        EXPECT_EQ(problem, "");
        EXPECT_EQ(kRetries.value(), c.retries);
        EXPECT_DOUBLE_EQ(kRangedTimeout.doubleValue(), c.timeout);
        EXPECT_TRUE(FileProblems::reported().empty());
        const std::string told = SettingsCheck::message(SettingsCheck::check(*Settings::fileContents()), file);
        if (c.toldAbout == nullptr) {
            EXPECT_EQ(told, "");
            continue;
        }
        EXPECT_NE(told.find(c.toldAbout), std::string::npos) << told;
        EXPECT_NE(told.find(file), std::string::npos) << told;
        // Even the huge value is shortened so the message stays under 1000 characters.
        EXPECT_LT(told.size(), 1000u);
    }
    // NaN itself is no JSON: the file is refused as a whole, and named.
    TestSupport::writeFile(file, R"({"test.retries": 7, "test.ranged.timeout": NaN})");
    std::string problem;
    EXPECT_FALSE(Settings::loadFile(file, problem));
    EXPECT_NE(problem.find("is not valid JSON"), std::string::npos) << problem;
    EXPECT_EQ(kRetries.value(), "3");
    FileProblems::reset();
}


// A setting that names a file or a folder takes "~" and "~user" as the
// shell does, from the settings file and from an override alike; other
// settings keep the text as written. Sentences that advise a setting name
// the file it was read from.
TEST_F(CleanSettings, FoldersInSettingsTakeTheirHomeFolder) {
    TestSupport::TemporaryFolder home;
    // HOME points at a temporary folder so "~" expands to a known path; root's entry gives a real
    // "~root".
    TestSupport::ScopedEnvironment homeVariable("HOME", home.path());
    const passwd* root = ::getpwnam("root");
    ASSERT_NE(root, nullptr);
    struct Case {
        const char* name;
        std::optional<std::string> written;  // none: not in the file
        std::string folder;                  // the value read
    };
    // A user that does not exist, or a "~" that is not at the start, leaves the text unchanged.
    const std::vector<Case> cases = {
        {"not set: the default's home", std::nullopt, home.path() + "/default-tools"},
        {"the home folder itself", "~", home.path()},
        {"under the home folder", "~/fakeswift", home.path() + "/fakeswift"},
        {"another user's home", "~root/tools", std::string(root->pw_dir) + "/tools"},
        {"a user that does not exist", "~tarvelo-no-such-user/tools", "~tarvelo-no-such-user/tools"},
        {"absolute", "/opt/swift", "/opt/swift"},
        {"a tilde inside", "/opt/~/swift", "/opt/~/swift"},
    };
    const std::string path = home.file("settings.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same text is also written to a key that is not marked fileOrFolder, and that key
        // must keep it unexpanded.
        TestSupport::writeFile(path, c.written ? "{\"test.tools.folder\": \"" + *c.written +
                                                      "\", \"test.service.address\": \"" + *c.written + "\"}"
                                               : std::string("{}"));
        ASSERT_TRUE(Settings::loadFile(path));
        // All three ways of reading give the same expanded value.
        EXPECT_EQ(kToolsFolder.value(), c.folder);
        EXPECT_EQ(Settings::value("test.tools.folder"), c.folder);
        EXPECT_EQ(Settings::declaredValues().at("test.tools.folder"), c.folder);
        // Not a folder: as written.
        EXPECT_EQ(kServiceAddress.value(), c.written.value_or("https://service.example/"));
    }
    // An override is expanded as well.
    TestSupport::ScopedSetting forTheRun("test.tools.folder", "~/run-tools");
    EXPECT_EQ(kToolsFolder.value(), home.path() + "/run-tools");
    EXPECT_TRUE(Settings::namesFileOrFolder("test.tools.folder"));
    EXPECT_FALSE(Settings::namesFileOrFolder("test.service.address"));

    // Advice names the file read, or before any reading the support
    // folder's.
    EXPECT_EQ(Settings::whereToSet(), "in the settings file " + path);
    Settings::setFileValues({});
    EXPECT_EQ(Settings::whereToSet(),
              "in the settings file " + home.path() + "/Library/Tarvelo/TarveloDivozuved/settings.json");
}
