// Files that arrive from outside (settings, user defaults) may be damaged or
// not be files at all: reading them never blocks, never throws the user's
// data away, and names the problem once.
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"
#include "platform/FileProblems.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "support/ScopedOwnershipJournal.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tarvelo;

namespace {

const Settings::Key kAddress{"test.outside.address", "https://default.example/"};

// What can stand at a path besides a regular file.
enum class Thing { fifo, folder, linkToDevZero, twoHundredMB };

void make(Thing thing, const std::string& path) {
    switch (thing) {
    case Thing::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Thing::folder: ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); break;
    case Thing::linkToDevZero: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); break;
    case Thing::twoHundredMB:  // sparse: refused by its size, never read
        TestSupport::writeFile(path, "{");
        std::filesystem::resize_file(path, 200u << 20);
        break;
    }
}

const char* nameOf(Thing thing) {
    switch (thing) {
    case Thing::fifo: return "FIFO";
    case Thing::folder: return "folder";
    case Thing::linkToDevZero: return "link to dev-zero";
    case Thing::twoHundredMB: return "200 MB";
    }
    return "";
}

// Where the link at path points; "" when it is no link.
std::string linkText(const std::string& path) {
    std::error_code noLink;
    return std::filesystem::read_symlink(path, noLink).string();
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct OutsideFiles : ::testing::Test {
    void SetUp() override {
        FileProblems::reset();
        Settings::setFileValues({});
    }
    void TearDown() override {
        FileProblems::reset();
        Settings::setFileValues({});
    }
    TestSupport::TemporaryFolder folder;
};

} // namespace

TEST_F(OutsideFiles, ReadRegularFileRefusesEverythingElseWithoutBlocking) {
    TestSupport::writeFile(folder.file("plain.json"), "{\"a\":1}");
    ASSERT_EQ(::symlink(folder.file("plain.json").c_str(), folder.file("link.json").c_str()), 0);
    EXPECT_EQ(TarveloLib::readRegularFile(folder.file("plain.json")), "{\"a\":1}");
    EXPECT_EQ(TarveloLib::readRegularFile(folder.file("link.json")), "{\"a\":1}");
    try {
        TarveloLib::readRegularFile(folder.file("missing.json"));
        ADD_FAILURE() << "a missing file read";
    } catch (const TarveloLib::TarveloError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    for (Thing thing : {Thing::fifo, Thing::folder, Thing::linkToDevZero}) {
        SCOPED_TRACE(nameOf(thing));
        const std::string path = folder.file(std::string("odd-") + nameOf(thing));
        make(thing, path);
        std::optional<TarveloLib::TarveloError> refusal;
        ASSERT_TRUE(TestSupport::returnsDespiteFifo(path, [&] {
            try {
                TarveloLib::readRegularFile(path);
            } catch (const TarveloLib::TarveloError& error) {
                refusal = error;
            }
        }));
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->code(), -1);
        EXPECT_EQ(refusal->message(), "Not a regular file: " + path);
    }
    EXPECT_EQ(TarveloLib::skipByteOrderMark("\xEF\xBB\xBF{}"), "{}");
    EXPECT_EQ(TarveloLib::skipByteOrderMark("\xEF\xBB"), "\xEF\xBB");
}

TEST_F(OutsideFiles, SettingsFileProblemsNameTheFileAndWhy) {
    struct Case {
        const char* name;
        std::optional<Thing> thing;  // none: a file with the text
        std::string text;
        bool loaded;
        std::string why;  // in the problem sentence; "" when loaded
        bool keptAside;   // a copy of the damaged text beside the file
        const char* address;
    };
    const std::string tooLarge = "it is larger than " + std::to_string(Settings::largestFile) +
                                 " bytes, far more than any settings file holds. Check that it is the right file";
    const Case cases[] = {
        {"byte-order mark", std::nullopt, "\xEF\xBB\xBF{\"test.outside.address\":\"http://127.0.0.1:7/\"}", true, "",
         false, "http://127.0.0.1:7/"},
        {"broken text", std::nullopt, "{\"test.outside.address\": ", false, "it is not valid JSON", true,
         "https://default.example/"},
        {"a list", std::nullopt, "[1]", false, "it does not hold a JSON object", true, "https://default.example/"},
        {"empty", std::nullopt, "\n", false, "it is not valid JSON", false, "https://default.example/"},
        {"200 MB", Thing::twoHundredMB, "", false, tooLarge, false, "https://default.example/"},
        {"FIFO", Thing::fifo, "", false, "it is not a regular file", false, "https://default.example/"},
        {"folder", Thing::folder, "", false, "it is not a regular file", false, "https://default.example/"},
        {"link to dev-zero", Thing::linkToDevZero, "", false, "it is not a regular file", false,
         "https://default.example/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryFolder place;
        const std::string path = place.file("settings.json");
        if (c.thing)
            make(*c.thing, path);
        else
            TestSupport::writeFile(path, c.text);
        Settings::setFileValues({{"test.outside.address", "stale"}});
        bool loaded = false;
        std::string problem;
        ASSERT_TRUE(TestSupport::returnsDespiteFifo(path, [&] { loaded = Settings::loadFile(path, problem); }));
        EXPECT_EQ(loaded, c.loaded);
        EXPECT_EQ(kAddress.value(), c.address);
        const std::vector<std::string> names = filesIn(place.path());
        if (c.loaded) {
            EXPECT_EQ(problem, "");
            continue;
        }
        if (!c.keptAside) {
            EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
            EXPECT_EQ(problem, "The settings file " + path + " could not be used: " + c.why +
                                   ". The built-in settings are used instead.");
            continue;
        }
        // The file stays for the user to mend; a copy of what was refused
        // is kept beside it and named.
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "settings.json");
        EXPECT_EQ(names[1].rfind("settings.json.damaged-", 0), 0u) << names[1];
        EXPECT_EQ(TestSupport::readFile(path), c.text);
        EXPECT_EQ(TestSupport::readFile(place.file(names[1])), c.text);
        EXPECT_EQ(problem, "The settings file " + path + " could not be used: " + c.why + ". A copy of it was kept as " +
                               place.file(names[1]) + ". The built-in settings are used instead.");
        // Read again (the next start, a reload) as it stands: the same copy
        // is named, no second one made; changed damage is kept too.
        std::string again;
        EXPECT_FALSE(Settings::readFile(path, again));
        EXPECT_EQ(again, problem);
        EXPECT_EQ(filesIn(place.path()).size(), 2u);
        TestSupport::writeFile(path, c.text + "x");
        EXPECT_FALSE(Settings::readFile(path, again));
        EXPECT_EQ(filesIn(place.path()).size(), 3u);
    }

    // A settings file that is a link (kept with other dotfiles): the copy is
    // of the text read, beside the link; nothing is added where it leads.
    {
        TestSupport::TemporaryFolder place, dotfiles;
        const std::string path = place.file("settings.json");
        TestSupport::writeFile(dotfiles.file("settings.json"), "{\"half\": ");
        ASSERT_EQ(::symlink(dotfiles.file("settings.json").c_str(), path.c_str()), 0);
        std::string problem;
        EXPECT_FALSE(Settings::loadFile(path, problem));
        const std::vector<std::string> names = filesIn(place.path());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(TestSupport::readFile(place.file(names[1])), "{\"half\": ");
        EXPECT_NE(problem.find("A copy of it was kept as " + place.file(names[1]) + "."), std::string::npos) << problem;
        EXPECT_EQ(filesIn(dotfiles.path()), std::vector<std::string>{"settings.json"});
    }

    // A system error is said in plain words, not in the system's own.
    TestSupport::writeFile(folder.file("plain"), "x");
    const std::string below = folder.file("plain/settings.json");
    std::string problem;
    EXPECT_FALSE(Settings::loadFile(below, problem));
    EXPECT_EQ(problem, "The settings file " + below +
                           " could not be used: it could not be read (a part of its path is not a folder). The "
                           "built-in settings are used instead.");
}

// Every distinct damaged text of the settings file is kept, but not without
// end: the application's own copies beyond the newest five go, oldest first
// (in the order they were made, whatever the time in their names says), and
// the sentence names them; a file of the user's named like a copy stays.
TEST_F(OutsideFiles, DamagedSettingsCopiesAreBoundedToTheNewest) {
    TestSupport::ScopedOwnershipJournal journal;
    TestSupport::TemporaryFolder place;
    const std::string path = place.file("settings.json");
    // Named as if made long after the copies to come: only the user's.
    const std::string usersCopy = place.file("settings.json.damaged-29991231-235959");
    TestSupport::writeFile(usersCopy, "{\"mine\": ");
    std::vector<std::string> copies;  // ours, in the order made
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        const std::string text = "{\"half typed " + std::to_string(i) + "\": ";
        TestSupport::writeFile(path, text);
        std::string problem;
        EXPECT_FALSE(Settings::readFile(path, problem));
        const std::string marker = "A copy of it was kept as ";
        const size_t at = problem.find(marker);
        ASSERT_NE(at, std::string::npos) << problem;
        const std::string copy = problem.substr(at + marker.size(), problem.find(". ", at) - at - marker.size());
        EXPECT_EQ(TestSupport::readFile(copy), text);
        copies.push_back(copy);
        if (i <= 5) {
            EXPECT_EQ(problem.find("removed"), std::string::npos) << problem;
        } else {
            EXPECT_NE(problem.find(" The oldest copy kept before, " + copies[0] +
                                   ", was removed: at most 5 are kept (setting \"settings.damaged.keepCopies\")."),
                      std::string::npos)
                << problem;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(copies[0]));
    for (size_t i = 1; i < copies.size(); ++i)
        EXPECT_TRUE(std::filesystem::exists(copies[i])) << copies[i];
    EXPECT_EQ(TestSupport::readFile(usersCopy), "{\"mine\": ");
    EXPECT_EQ(filesIn(place.path()).size(), 7u);  // the file, five copies, the user's
}

TEST_F(OutsideFiles, DamagedUserDefaultsAreKeptAsideAndReportedOnce) {
    struct Case {
        const char* name;
        std::optional<Thing> thing;
        std::string text;
        bool keptAside;
        const char* why;
    };
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::vector<Case> cases = {
        {"byte-order mark", std::nullopt, "\xEF\xBB\xBF{\"old\":true}", false, ""},
        {"empty file", std::nullopt, "", false, ""},
        {"truncated", std::nullopt, "{\"old\":true,\"index.window.settings\":{\"wid", true, "it is not valid JSON"},
        {"nested too deep", std::nullopt, "{\"old\":true,\"deep\":" + deep + "}", true, "it is not valid JSON"},
        {"a list", std::nullopt, "[\"old\"]", true, "it does not hold a JSON object"},
        {"FIFO", Thing::fifo, "", true, "it is not a regular file"},
        {"200 MB", Thing::twoHundredMB, "", true,
         "it is larger than 1048576 bytes, far more than remembered settings take"},
        // Read, it would make every start slower by half and more.
        {"1.5 MB of valid values", std::nullopt, "{\"old\":\"" + std::string(1'500'000, 'v') + "\"}", true,
         "it is larger than 1048576 bytes, far more than remembered settings take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileProblems::reset();
        TestSupport::TemporaryFolder place;
        const std::string path = place.file("userdefaults.json");
        TestSupport::ScopedSetting setting("userdefaults.path", path);
        if (c.thing)
            make(*c.thing, path);
        else
            TestSupport::writeFile(path, c.text);

        bool stored = false;
        ASSERT_TRUE(TestSupport::returnsDespiteFifo(path, [&] {
            UserDefaults::boolForKey("old");
            stored = UserDefaults::setBool("new", true);
        }));
        EXPECT_TRUE(stored);
        EXPECT_TRUE(UserDefaults::boolForKey("new"));
        const std::vector<std::string> names = filesIn(place.path());
        if (!c.keptAside) {
            EXPECT_EQ(names, std::vector<std::string>{"userdefaults.json"});
            EXPECT_EQ(UserDefaults::boolForKey("old"), c.text.find("old") != std::string::npos);
            EXPECT_TRUE(FileProblems::reported().empty());
            continue;
        }
        ASSERT_EQ(names.size(), 2u);
        const std::string aside = names[1];
        EXPECT_EQ(names[0], "userdefaults.json");
        EXPECT_EQ(aside.rfind("userdefaults.json.damaged-", 0), 0u) << aside;
        if (!c.thing) {
            EXPECT_EQ(TestSupport::readFile(place.file(aside)), c.text);  // the user's keys, untouched
        }
        EXPECT_FALSE(UserDefaults::boolForKey("old"));
        // Told once, however often the keys are read and written.
        UserDefaults::boolForKey("old");
        UserDefaults::setBool("newer", true);
        const std::vector<std::string> reported = FileProblems::reported();
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], "The remembered settings file " + path + " could not be read: " + c.why +
                                   ". It was kept as " + place.file(aside) + ", and remembered settings start afresh.");
        // The new file is a good one.
        EXPECT_TRUE(TarveloLib::parseJSON(TestSupport::readFile(path)).find("newer") != nullptr);
    }
}

// A link at the user defaults' path (a dotfiles manager keeps the file
// elsewhere) is read through, never replaced by a plain file nor written
// through: the write is refused and the user told once where it points.
// A link whose target cannot be read (not JSON, a folder, over 1 MiB, a
// device) is not kept aside like a damaged file either: the link and its
// target stay as they are (neither moved, written nor narrowed), and the
// user is told once what it points to, why it could not be read and that
// nothing is saved until it is repaired. (A plain damaged file is kept
// aside: DamagedUserDefaultsAreKeptAsideAndReportedOnce.)
TEST_F(OutsideFiles, AUserDefaultsFileThatIsALinkIsLeftAsItIsAndNamed) {
    enum class Target { file, nothing, folder, device };
    struct Case {
        const char* name;
        Target target;
        std::string text;  // what a target file holds
        bool oldRead;
        const char* why;  // "" for a target that can be read (or is not there)
    };
    const std::vector<Case> cases = {
        {"to a file", Target::file, "{\"old\":true}", true, ""},
        {"to nothing yet", Target::nothing, "", false, ""},
        {"to a file that is not JSON", Target::file, "{\"old\":true,\"index.window.settings\":{\"wid", false,
         "it is not valid JSON"},
        {"to a folder", Target::folder, "", false, "it is not a regular file"},
        {"to a file over 1 MiB", Target::file, "{\"old\":\"" + std::string(1'500'000, 'v') + "\"}", false,
         "it is larger than 1048576 bytes, far more than remembered settings take"},
        {"to /dev/zero", Target::device, "", false, "it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileProblems::reset();
        TestSupport::TemporaryFolder place;
        TestSupport::TemporaryFolder dotfiles;
        const std::string path = place.file("userdefaults.json");
        const std::string target = c.target == Target::device ? "/dev/zero" : dotfiles.file("userdefaults.json");
        if (c.target == Target::file)
            TestSupport::writeFile(target, c.text, 0644);
        if (c.target == Target::folder) {
            ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
        }
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        TestSupport::ScopedSetting setting("userdefaults.path", path);

        // A start reads the keys, then writes one, then another.
        EXPECT_EQ(UserDefaults::boolForKey("old"), c.oldRead);
        EXPECT_FALSE(UserDefaults::setBool("new", true));
        EXPECT_FALSE(UserDefaults::setBool("newer", true));
        EXPECT_FALSE(UserDefaults::boolForKey("new"));
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was moved or replaced";
        EXPECT_EQ(linkText(path), target);
        EXPECT_EQ(filesIn(place.path()), std::vector<std::string>{"userdefaults.json"});
        if (c.target == Target::file) {
            EXPECT_EQ(TestSupport::readFile(target), c.text) << "the target was written";
            ASSERT_EQ(::stat(target.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0644u) << "the target was narrowed";
        } else if (c.target == Target::folder) {
            ASSERT_EQ(::stat(target.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0755u);
        }
        EXPECT_EQ(filesIn(dotfiles.path()), c.target == Target::file || c.target == Target::folder
                                                ? std::vector<std::string>{"userdefaults.json"}
                                                : std::vector<std::string>{});
        const std::vector<std::string> reported = FileProblems::reported();
        ASSERT_EQ(reported.size(), 1u) << testing::PrintToString(reported);
        if (*c.why)
            EXPECT_EQ(reported[0], "The remembered settings file " + path + " is a symbolic link to " + target +
                                       ", which could not be read: " + c.why +
                                       ". The link and what it points to are left as they are, so remembered "
                                       "settings (window places, choices) are not saved until it is repaired: mend "
                                       "the file it points to, or put a file of its own in place of the link.");
        else
            EXPECT_EQ(reported[0], "The remembered settings file " + path + " is a symbolic link to " + target +
                                       "; it is left as it is, so remembered settings (window places, choices) are "
                                       "not saved. Put a file of its own in place of the link (or set "
                                       "\"userdefaults.path\" to the file it points to) to have them saved.");
    }
}

// What keeps a damaged file aside by moving it never moves a link: the
// user's link stays, pointing where it pointed.
TEST_F(OutsideFiles, KeepingAsideNeverMovesALink) {
    TestSupport::TemporaryFolder dotfiles;
    const std::string target = dotfiles.file("list.json");
    TestSupport::writeFile(target, "[not json", 0644);
    const std::string path = folder.file("list.json");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    errno = 0;
    EXPECT_EQ(FileProblems::keepAside(path, true), "");
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(linkText(path), target);
    EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"list.json"});
    EXPECT_EQ(TestSupport::readFile(target), "[not json");
    // A plain file is moved aside as ever.
    const std::string plain = folder.file("plain.json");
    TestSupport::writeFile(plain, "[not json");
    const std::string aside = FileProblems::keepAside(plain, true);
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(TestSupport::readFile(aside), "[not json");
    EXPECT_FALSE(std::filesystem::exists(plain));
}

TEST_F(OutsideFiles, UserDefaultsFollowAFileReplacedFromOutside) {
    const std::string path = folder.file("userdefaults.json");
    TestSupport::ScopedSetting setting("userdefaults.path", path);
    ASSERT_TRUE(UserDefaults::setBool("mine", true));
    // Another instance replaces the file (a new file renamed over it).
    TestSupport::writeFile(folder.file("other.json"), "{\"theirs\":true}");
    ASSERT_EQ(::rename(folder.file("other.json").c_str(), path.c_str()), 0);
    EXPECT_TRUE(UserDefaults::boolForKey("theirs"));
    EXPECT_FALSE(UserDefaults::boolForKey("mine"));
}

TEST_F(OutsideFiles, UserDefaultsThatCannotBeKeptAsideAreNotOverwritten) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root renames in a read-only folder; the refusal cannot be shown";
    TestSupport::TemporaryFolder place;
    const std::string path = place.file("userdefaults.json");
    TestSupport::writeFile(path, "{\"old\":tru");
    ASSERT_EQ(::chmod(place.path().c_str(), 0500), 0);
    TestSupport::ScopedSetting setting("userdefaults.path", path);
    EXPECT_FALSE(UserDefaults::setBool("new", true));
    ::chmod(place.path().c_str(), 0700);
    EXPECT_EQ(TestSupport::readFile(path), "{\"old\":tru");
    ASSERT_EQ(FileProblems::reported().size(), 1u);
    EXPECT_NE(FileProblems::reported()[0].find("could not be kept aside"), std::string::npos);
}

TEST_F(OutsideFiles, ProblemsWaitForTheHandlerAndAreReportedOnce) {
    FileProblems::setHandler(nullptr);
    FileProblems::report("first");
    FileProblems::report("first");
    std::vector<std::string> heard;
    FileProblems::setHandler([&](const std::string& message) { heard.push_back(message); });
    FileProblems::report("second");
    FileProblems::report("first");
    FileProblems::setHandler(nullptr);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
}

// A path longer than the system allows is refused as such, in a message of a
// length an alert can show, and nothing is written.
TEST_F(OutsideFiles, AUserDefaultsPathLongerThanTheSystemAllowsIsRefusedAsSuch) {
    for (size_t length : {size_t(5000), size_t(4) << 20}) {
        SCOPED_TRACE(length);
        FileProblems::reset();
        const std::string path = folder.path() + "/" + std::string(length, 'p');
        TestSupport::ScopedSetting setting("userdefaults.path", path);
        EXPECT_FALSE(UserDefaults::setBool("new", true));
        EXPECT_FALSE(UserDefaults::boolForKey("new"));
        ASSERT_EQ(FileProblems::reported().size(), 1u);
        const std::string message = FileProblems::reported()[0];
        EXPECT_NE(message.find("more than the system allows"), std::string::npos) << message.substr(0, 200);
        EXPECT_NE(message.find(std::to_string(path.size()) + " characters"), std::string::npos);
        EXPECT_LT(message.size(), 1000u);
    }
}
