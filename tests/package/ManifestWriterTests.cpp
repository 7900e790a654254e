/*
 * Tests how package manifests are turned into text and written to disk. Decoded dump fixtures and
 * Swift3Package models must produce golden text byte for byte, and any outside text must end up
 * inside an escaped Swift literal. The WritePackageTest cases cover writePackage's disk handling:
 * the one-time "Package.swift.orig" copy, dated copies, file modes, cleanup of leftover temporary
 * files, and refusal of links, FIFOs and special files. Failures are injected through
 * ManifestWriteFault hooks, file-size limits and killed child processes, and an expected
 * ManifestReading is checked before the rename. FrozenClock fixes the time stamped into manifests
 * and into dated copy names, so tests can name those files in advance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <ctime>
#include <sys/resource.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "PackageFixtures.h"
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "package/PackageBuilds.h"
#include "package/PackageLoader.h"
#include "package/Swift3Package.h"
#include "package/Swift4Package.h"
#include "package/Swift4PackageDecoder.h"
#include "package/SwiftLiteral.h"
#include "platform/ErrorSentence.h"
#include "platform/FileProblems.h"
#include "support/ScopedOwnershipJournal.h"

using namespace Tarvelo;
using PackageFixtures::fixtureText;
using TarveloLib::JSONObject;

namespace {

// Every dated copy name the tests expect is formed from this instant. Those names hold only while
// a FrozenClock is alive.
constexpr std::time_t kFrozen = 1538748239;  // 2018-10-05 14:03:59 UTC

// Freezes the manifest clock for one test.
class FrozenClock {
public:
    // Installs a function that returns kFrozen, so ManifestClock::now and manifestText read that
    // fixed time. The destructor hands nullptr back to ManifestClock::set when the test's scope
    // ends.
    FrozenClock() { ManifestClock::set([] { return kFrozen; }); }
    ~FrozenClock() { ManifestClock::set(nullptr); }
};

// Decodes a dump fixture and then sets the toolchain. GoldenManifests shows that this choice alone
// decides the tools-version line that is written.
Swift4Package decodedFixture(const std::string& name, ToolChainVersion toolChain) {
    Swift4Package package = decodeSwift4Package(fixtureText("dumps/" + name));
    package.setToolChain(toolChain);
    return package;
}

// Used as a version part text in upper bounds: A's upper bound is "1.<kMaxPart>.<kMaxPart>" and
// B's is "1.2.<kMaxPart>". The golden "tools3.swift" fixes how each bound is written out.
std::string kMaxPart = "9223372036854775807";

// Builds a tools-3 package from a dump with five dependencies. A has bounds 1.0.0 to 1.max.max, B
// has 1.2.0 to 1.2.max, C has the single version 1.2.3, D has 1.2.3 to 2.0.0, and E has no bounds
// at all.
Swift3Package tools3Package(const std::string& folder) {
    // With no bounds the dictionary holds only "url", which gives E its missing "version" key.
    auto entry = [](const char* url, std::optional<std::pair<std::string, std::string>> bounds) {
        JSONObject dictionary{{"url", url}};
        if (bounds)
            dictionary.set("version", JSONObject{{"lowerBound", bounds->first}, {"upperBound", bounds->second}});
        return TarveloLib::JSONValue(dictionary);
    };
    JSONObject dump{{"name", "Old"},
                    {"dependencies",
                     TarveloLib::JSONArray{
                         entry("https://github.com/org/A.git",
                               std::make_pair("1.0.0", "1." + kMaxPart + "." + kMaxPart)),
                         entry("https://github.com/org/B.git", std::make_pair("1.2.0", "1.2." + kMaxPart)),
                         entry("https://github.com/org/C.git", std::make_pair("1.2.3", "1.2.3")),
                         entry("https://github.com/org/D.git", std::make_pair("1.2.3", "2.0.0")),
                         entry("https://github.com/org/E.git", std::nullopt)}}};
    // E has no "version" at all; a catalogue entry read back without one
    // has no version either and is written as majorVersion: 0 (any 0.x.x).
    return Swift3Package(folder, ToolChainVersion::swift31, dump);
}

} // namespace

// dateText formats in UTC with a "+0000" offset, so 0 gives the epoch. ManifestClock::now returns
// kFrozen only after the FrozenClock below is constructed.
TEST(ManifestClock, DateText) {
    EXPECT_EQ(ManifestClock::dateText(kFrozen), "2018-10-05 14:03:59 +0000");
    EXPECT_EQ(ManifestClock::dateText(0), "1970-01-01 00:00:00 +0000");
    FrozenClock frozen;
    EXPECT_EQ(ManifestClock::now(), kFrozen);
}

// manifestText reads ManifestClock, so the frozen time makes the output stable. Any change to the
// writer's layout must be matched in these fixture files.
TEST(ManifestWriter, GoldenManifests) {
    FrozenClock frozen;
    // A Swift4Package with only a name and a toolchain is the smallest model; its text must match
    // "tools4-empty.swift".
    Swift4Package empty;
    empty.setName("Empty");
    empty.setToolChain(ToolChainVersion::swift403);
    struct Row {
        const char* golden;
        std::string text;
    };
    const Row rows[] = {
        {"tools4-full.swift", decodedFixture("full.json", ToolChainVersion::swift421).manifestText()},
        // A tools-4 model is never written with a tools-3 version.
        {"tools4-system.swift", decodedFixture("system.json", ToolChainVersion::swift31).manifestText()},
        {"tools4-empty.swift", empty.manifestText()},
        {"tools3.swift", tools3Package("/p").manifestText()},
        {"tools3-empty.swift", Swift3Package("/p", ToolChainVersion::swift30, JSONObject{}).manifestText()},
    };
    // An empty golden fails the row before comparison, so a writer that produced nothing cannot
    // match an empty fixture.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.golden);
        std::string golden = fixtureText(std::string("manifests/") + row.golden);
        ASSERT_FALSE(golden.empty());
        EXPECT_EQ(row.text, golden);
    }
}

// toolsVersionText maps each toolchain to its own version, but Swift4Package never writes below
// 4.0. For example, swift31 has the table text "3.1" but the manifest line "4.0", and swift403 is
// written as "4.0".
TEST(ManifestWriter, ToolsVersionLine) {
    struct Row {
        ToolChainVersion toolChain;
        const char* written;      // Swift4Package
        const char* tableText;    // toolsVersionText
    };
    const Row rows[] = {
        {ToolChainVersion::swift30, "4.0", "3.0"},  {ToolChainVersion::swift31, "4.0", "3.1"},
        {ToolChainVersion::swift40, "4.0", "4.0"},  {ToolChainVersion::swift403, "4.0", "4.0"},
        {ToolChainVersion::swift41, "4.1", "4.1"},  {ToolChainVersion::swift421, "4.2", "4.2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.toolChain.rawValue());
        Swift4Package package;
        package.setToolChain(row.toolChain);
        EXPECT_EQ(toolsVersionText(row.toolChain), row.tableText);
        // manifestTextAt takes the time directly, so this test needs no FrozenClock.
        std::string text = package.manifestTextAt(kFrozen);
        // The first line is everything up to the first newline. For swift421 it must equal "//
        // swift-tools-version:4.2".
        EXPECT_EQ(text.substr(0, text.find('\n')), std::string("// swift-tools-version:") + row.written);
        // Reading the text back must yield generation 4 for every row, including the two tools-3
        // toolchains.
        EXPECT_EQ(manifestToolsGeneration(text), 4);  // read back as tools 4
    }
}

// The search covers the whole text, so an empty provider list must not produce even an empty
// "providers:" entry.
TEST(ManifestWriter, EmptyProvidersListWritesNoSection) {
    Swift4Package package;
    package.setName("P");
    package.setProviders(std::vector<PackageProvider>{});
    EXPECT_EQ(package.manifestTextAt(kFrozen).find("providers"), std::string::npos);
}

TEST(ManifestWriter, OutsideTextStaysInsideItsLiteral) {
    struct Row {
        const char* name;
        std::string text;
        std::string literal;
    };
    const Row rows[] = {
        {"plain", "Hello", R"("Hello")"},
        {"quote", R"(a"b)", R"("a\"b")"},
        {"interpolation", R"(\(exit(1)))", R"x("\\(exit(1))")x"},
        {"backslash at end", "a\\", R"("a\\")"},
        {"line breaks and tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
        {"other controls", std::string("a\0b\x01\x1f\x7f", 6), R"("a\0b\u{1}\u{1F}\u{7F}")"},
        {"unicode line breaks", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9", R"("a\u{85}b\u{2028}c\u{2029}")"},
        {"other unicode", "caf\xC3\xA9 \xE2\x80\xA6", "\"caf\xC3\xA9 \xE2\x80\xA6\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(swiftStringLiteral(row.text), row.literal);
    }
    // Only the accepted and rejected examples shown here are fixed: a leading digit, the empty
    // string, and a comma or space make a text fail.
    EXPECT_TRUE(isSwiftIdentifier("apt"));
    EXPECT_TRUE(isSwiftIdentifier("_x9"));
    EXPECT_FALSE(isSwiftIdentifier("9x"));
    EXPECT_FALSE(isSwiftIdentifier("dynamic, targets"));
    EXPECT_FALSE(isSwiftIdentifier(""));

    // Every outside text of both generations goes through the literal.
    const std::string hostile = "x\"), .package(url: \"evil\", .branch(\"\\(run())\")";
    // The escaped form is computed once, and every occurrence of it in the manifest is counted
    // below.
    const std::string escaped = swiftStringLiteral(hostile);
    // The hostile text is placed in every string field. That gives 16 expected occurrences: name,
    // pkgConfig and provider give 3. The three dependencies give 7 (branch: url and branch; exact:
    // url and version; range: url, lower and upper). The target name and its three dependencies
    // give 4, and the product name and its target give 2.
    Swift4Package four;
    four.setName(hostile);
    four.setPkgConfig(hostile);
    four.setProviders(std::vector<PackageProvider>{{"apt", {hostile}}});
    four.setDependencies({{hostile, Swift4Package::Dependency::Requirement::branch(hostile)},
                          {hostile, Swift4Package::Dependency::Requirement::exact(hostile)},
                          {hostile, Swift4Package::Dependency::Requirement::range(hostile, hostile)}});
    Swift4Package::Target target;
    target.name = hostile;
    target.dependencies = {{Swift4Package::Target::Dependency::Kind::byName, hostile, std::nullopt},
                           {Swift4Package::Target::Dependency::Kind::target, hostile, std::nullopt},
                           {Swift4Package::Target::Dependency::Kind::product, hostile, std::nullopt}};
    four.setTargets({target});
    four.setProducts({Swift4Package::Product{hostile, "executable", {hostile}, std::nullopt}});
    std::string text = four.manifestTextAt(kFrozen);
    // Each outside text appears only in its escaped form.
    size_t count = 0;
    // The search restarts after each match, so only non-overlapping occurrences are counted.
    for (size_t at = text.find(escaped); at != std::string::npos; at = text.find(escaped, at + escaped.size()))
        ++count;
    EXPECT_EQ(count, 16u);
    // The raw hostile text must not appear anywhere, so no field can bypass the literal.
    EXPECT_EQ(text.find(hostile), std::string::npos);

    // Tools-3 manifests use tab indentation. A dependency built without a version is written as
    // "majorVersion: 0".
    Swift3Package three("/p", ToolChainVersion::swift30, JSONObject{{"name", hostile}});
    three.setSpmDependencies({SPMDependency("i", "n", hostile, "c", std::nullopt, true, "")});
    std::string threeText = three.manifestTextAt(kFrozen);
    EXPECT_NE(threeText.find("\tname: " + escaped + ",\n"), std::string::npos);
    EXPECT_NE(threeText.find("\t\t.Package(url: " + escaped + ", majorVersion: 0),\n"), std::string::npos);
}

// Setting the dependencies to themselves sends them through the spmDependencies conversion and
// back. An exact pin must survive as .exact("1.2.3"), not as a widened range, and the whole text
// must still equal the golden.
TEST(ManifestWriter, ExactVersionsSurviveAReadAndSave) {
    FrozenClock frozen;
    Swift4Package package = decodedFixture("full.json", ToolChainVersion::swift421);
    package.setSpmDependencies(package.spmDependencies());
    std::string text = package.manifestText();
    EXPECT_NE(text.find(R"(.package(url: "https://github.com/org/Pinned.git", .exact("1.2.3")))"), std::string::npos);
    EXPECT_EQ(text, fixtureText("manifests/tools4-full.swift"));
}

// Sets the process's file-creation mask for one test.
class ScopedUmask {
public:
    // ::umask returns the mask it replaces, which the destructor restores, so a changed mask
    // cannot leak into later tests.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

class WritePackageTest : public ::testing::Test {
protected:
    // Every test writes the manifest into this temporary folder.
    std::string manifest() const { return folder.file("Package.swift"); }
    // The name of the one-time copy of the original manifest.
    std::string keepCopy() const { return folder.file("Package.swift.orig"); }

    // Two packages built with the same name write identical text under the frozen clock, so tests
    // compare files against a freshly built package("P").
    Swift4Package package(const std::string& name) const {
        Swift4Package result;
        result.setFolderPath(folder.path());
        result.setName(name);
        return result;
    }

    // The names in the folder, sorted.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        // When the folder cannot be opened the list stays empty.
        if (DIR* dir = ::opendir(folder.path().c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            ::closedir(dir);
        }
        // readdir returns names in no fixed order, so they are sorted before being compared with
        // the literal vectors in the tests.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type. If stat fails, the zeroed status gives 0.
    static unsigned mode(const std::string& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_mode & 07777;
    }

    // Members are built in declaration order. The clock is frozen first, and HOME can point to
    // homeFolder only because homeFolder is declared before it.
    FrozenClock frozen;
    TestSupport::TemporaryFolder folder;
    // The application's own record of what it wrote lives in the support
    // folder of this home, not the user's.
    TestSupport::TemporaryFolder homeFolder{"tarvelo-home"};
    // The writer's record of what it wrote goes under this HOME, so tests can delete that record
    // or make it unreadable.
    TestSupport::ScopedEnvironment home{"HOME", homeFolder.path()};
    // Creates the support folder that holds "manifests.written" before any write runs.
    const bool supportFolderMade =
        std::filesystem::create_directories(homeFolder.file("Library/Tarvelo/TarveloDivozuved"));
};

// The original is copied once. The second write replaces text the first write produced, so no
// dated copy appears and the folder holds exactly two entries.
TEST_F(WritePackageTest, KeepsOneCopyOfTheOriginal) {
    TestSupport::writeFile(manifest(), "// the original\n", 0640);
    package("First").writePackage();
    EXPECT_EQ(TestSupport::readFile(keepCopy()), "// the original\n");
    EXPECT_EQ(TestSupport::readFile(manifest()), package("First").manifestText());
    EXPECT_EQ(mode(manifest()), 0640u);  // the manifest keeps its permissions

    package("Second").writePackage();
    EXPECT_EQ(TestSupport::readFile(keepCopy()), "// the original\n");
    EXPECT_EQ(TestSupport::readFile(manifest()), package("Second").manifestText());
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Package.swift", "Package.swift.orig"}));
}

// Whatever is at the copy's name already stays: an older copy, or a link of
// the user's (even one that points nowhere).
TEST_F(WritePackageTest, AnExistingCopyIsNeverReplaced) {
    // Covers two things already at the copy's name: a regular file, and a symbolic link to a path
    // that does not exist.
    const struct {
        const char* name;
        bool link;
    } rows[] = {{"an older copy", false}, {"a link pointing nowhere", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes a link itself, not its target, so each row starts with nothing at the copy's
        // name.
        std::filesystem::remove(keepCopy());
        TestSupport::writeFile(manifest(), "// current\n");
        if (row.link)
            std::filesystem::create_symlink("elsewhere/Package.swift", keepCopy());
        else
            TestSupport::writeFile(keepCopy(), "// older copy\n");
        // Removes the previous row's dated copy so the expected three-entry listing holds; in the
        // first row there is nothing to remove.
        std::filesystem::remove(folder.file("Package.swift.orig-20181005T140359Z"));
        package("P").writePackage();
        // The link keeps its own target text and is never replaced by a regular file.
        if (row.link) {
            ASSERT_TRUE(std::filesystem::is_symlink(keepCopy()));
            EXPECT_EQ(std::filesystem::read_symlink(keepCopy()), "elsewhere/Package.swift");
        } else {
            EXPECT_EQ(TestSupport::readFile(keepCopy()), "// older copy\n");
        }
        EXPECT_EQ(TestSupport::readFile(manifest()), package("P").manifestText());
        // The text replaced went to a dated copy instead.
        EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Package.swift", "Package.swift.orig",
                                                             "Package.swift.orig-20181005T140359Z"}));
    }
}

// Whatever text a write replaces is found in some file beside the manifest
// afterwards: in the one-time copy while its name is free, else in a new
// dated copy that replaces nothing; no copy is made of a text kept already,
// so saving an unchanged manifest adds no files.
TEST_F(WritePackageTest, TheTextReplacedIsAlwaysKept) {
    // The user's hand-written manifest that every row starts from.
    const std::string user = "// swift-tools-version:4.0\n// keep the 1.x line until the server moves (ticket 42)\n";
    const std::string older = "// an older manifest\n";
    const std::string dated = "Package.swift.orig-20181005T140359Z";  // the frozen clock's time
    const std::string link = "link:elsewhere/Package.swift";
    // What the folder holds besides the manifest: name -> content ("link:" and
    // the target for a symbolic link).
    using Entries = std::map<std::string, std::string>;
    // Each write uses a fresh package("P"), so all writes produce the same text.
    auto write = [this] { package("P").writePackage(); };
    struct Row {
        const char* name;
        Entries before;
        std::function<void()> act;
        // Entries map names to contents. A link is stored as "link:" plus its target, and "app" is
        // replaced at check time with package("P").manifestText().
        Entries after;  // "app" stands for the text the first write wrote
    };
    // Each row gives the files present before, the actions, and the files expected after. When the
    // dated name is already taken, the next free name adds "-2". A hand edit made after the
    // application's own save is kept in the next dated name.
    const Row rows[] = {
        {"no copy yet: the one-time copy takes it (control)", {}, write, {{"Package.swift.orig", user}}},
        {"an older, different copy: a dated copy takes it",
         {{"Package.swift.orig", older}},
         write,
         {{"Package.swift.orig", older}, {dated, user}}},
        {"the copy holds the text already (control)",
         {{"Package.swift.orig", user}},
         write,
         {{"Package.swift.orig", user}}},
        {"a dated copy holds the text already (control)",
         {{"Package.swift.orig", older}, {"Package.swift.orig-20170101T000000Z", user}},
         write,
         {{"Package.swift.orig", older}, {"Package.swift.orig-20170101T000000Z", user}}},
        {"the application's own text, saved again: no new file",
         {{"Package.swift.orig", older}},
         [&] {
             // The second write replaces text the first wrote, which the record identifies, so no
             // further copy is made.
             write();
             write();
         },
         {{"Package.swift.orig", older}, {dated, user}}},
        {"edited by hand after the application's save: the edit is kept",
         {{"Package.swift.orig", older}},
         [&] {
             write();
             TestSupport::writeFile(manifest(), "// edited by hand\n");
             write();
         },
         {{"Package.swift.orig", older}, {dated, user}, {dated + "-2", "// edited by hand\n"}}},
        {"the dated name is taken: the next number",
         {{"Package.swift.orig", older}, {dated, "// someone else's\n"}},
         write,
         {{"Package.swift.orig", older}, {dated, "// someone else's\n"}, {dated + "-2", user}}},
        {"the copy's name is a link: left alone, a dated copy takes it",
         {{"Package.swift.orig", link}},
         write,
         {{"Package.swift.orig", link}, {dated, user}}},
        {"the record of what was written cannot be read: a copy too many, the save goes on",
         {{"Package.swift.orig", older}},
         [&] {
             write();
             // A folder put at the record's path makes the record unreadable. The second write
             // then cannot recognise its own earlier text, copies it to "-2" as "app", and still
             // saves.
             const std::string record = homeFolder.file("Library/Tarvelo/TarveloDivozuved/manifests.written");
             std::filesystem::remove(record);
             std::filesystem::create_directory(record);
             write();
             // Removes the folder so later rows start without a record.
             std::filesystem::remove(record);
         },
         {{"Package.swift.orig", older}, {dated, user}, {dated + "-2", "app"}}},
    };
    // Each row first clears the folder and the record, so no earlier row's writes count as the
    // application's text. It then restores the user's manifest and lays down the row's entries.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::string& name : folderEntries())
            std::filesystem::remove_all(folder.file(name));
        std::filesystem::remove(homeFolder.file("Library/Tarvelo/TarveloDivozuved/manifests.written"));
        TestSupport::writeFile(manifest(), user);
        for (const auto& [name, text] : row.before) {
            // substr(5) strips the "link:" prefix to give the link's target.
            if (text.rfind("link:", 0) == 0)
                std::filesystem::create_symlink(text.substr(5), folder.file(name));
            else
                TestSupport::writeFile(folder.file(name), text);
        }
        // Every row, including the one with an unreadable record, must save without throwing.
        ASSERT_NO_THROW(row.act());
        Entries found;
        // Collects every entry except the manifest, reading each link's target rather than
        // following it.
        for (const std::string& name : folderEntries()) {
            if (name == "Package.swift")
                continue;
            const std::string path = folder.file(name);
            found[name] = std::filesystem::is_symlink(path) ? "link:" + std::filesystem::read_symlink(path).string()
                                                            : TestSupport::readFile(path);
        }
        Entries expected = row.after;
        // Only a literal "app" value is replaced; every other expected text stays as written.
        for (auto& [name, text] : expected)
            if (text == "app")
                text = package("P").manifestText();
        EXPECT_EQ(found, expected);
        // Whatever copies were made, the manifest always ends up holding the application's text.
        EXPECT_EQ(TestSupport::readFile(manifest()), package("P").manifestText());
    }
}

// The caller learns which copy a write made, to name it to the user.
TEST_F(WritePackageTest, AnswersTheCopyItMade) {
    // The second argument of writePackage receives the path of the copy it made, or an empty
    // string when it made none.
    const struct {
        const char* name;
        const char* keepCopy;  // nullptr: none
        const char* answer;
    } rows[] = {{"no copy yet", nullptr, "Package.swift.orig"},
                {"an older copy", "// older\n", "Package.swift.orig-20181005T140359Z"},
                {"the text kept already", "// current\n", ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every entry here is a regular file, so a plain remove is enough.
        for (const std::string& name : folderEntries())
            std::filesystem::remove(folder.file(name));
        TestSupport::writeFile(manifest(), "// current\n");
        if (row.keepCopy)
            TestSupport::writeFile(keepCopy(), row.keepCopy);
        // Starting from "stale" shows that an empty answer is written back too, not just left
        // alone.
        std::string kept = "stale";
        package("P").writePackage(std::nullopt, &kept);
        // An empty answer is compared with an empty string; any other answer is joined to the
        // folder to form the expected path.
        EXPECT_EQ(kept, *row.answer ? folder.file(row.answer) : "");
    }
}

// Even with umask 0, the new manifest gets 0644, so the writer sets the mode itself. With no
// earlier manifest, no copy is made.
TEST_F(WritePackageTest, CreatesAMissingManifestWithoutACopy) {
    ScopedUmask open(0);
    package("New").writePackage();
    EXPECT_EQ(TestSupport::readFile(manifest()), package("New").manifestText());
    EXPECT_EQ(mode(manifest()), 0644u);  // not group-writable, whatever the umask
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Package.swift"}));
}

// With umask 0, both the copy and the rewritten manifest must carry the original's exact mode in
// each of the four rows.
TEST_F(WritePackageTest, TheCopyTakesTheOriginalsModeWhateverTheUmask) {
    ScopedUmask open(0);
    const struct {
        const char* name;
        unsigned original;
    } cases[] = {{"private", 0600}, {"group-readable", 0640}, {"plain", 0644}, {"group-writable", 0664}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ::unlink(keepCopy().c_str());
        TestSupport::writeFile(manifest(), "// original\n", row.original);
        // chmod sets the mode exactly, whatever writeFile itself applies.
        ASSERT_EQ(::chmod(manifest().c_str(), row.original), 0);
        package("P").writePackage();
        EXPECT_EQ(TestSupport::readFile(keepCopy()), "// original\n");
        EXPECT_EQ(mode(keepCopy()), row.original);
        EXPECT_EQ(mode(manifest()), row.original);
    }
}

// Each step of writing the copy of the original, and then of the manifest,
// fails in turn: the manifest stays as it was, no copy cut short is left to
// pass for the original, no temporary file stays, and the next save makes
// the copy whole.
TEST_F(WritePackageTest, AFailingStepLeavesEveryFileWholeAndNoTemporaryFile) {
    // A text of about 200 KB means a copy cut short would differ, and every check reads the whole
    // file.
    const std::string original = "// the original manifest\n" + std::string(200000, '/') + "\n";
    // Each of the four steps fails once for the copy and once for the manifest; the copy is
    // written before the manifest.
    const struct {
        const char* step;
        const char* file;
    } cases[] = {{"create", "Package.swift.orig"}, {"write", "Package.swift.orig"}, {"sync", "Package.swift.orig"},
                 {"rename", "Package.swift.orig"}, {"create", "Package.swift"},       {"write", "Package.swift"},
                 {"sync", "Package.swift"},        {"rename", "Package.swift"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.step) + " of " + row.file);
        ::unlink(keepCopy().c_str());
        TestSupport::writeFile(manifest(), original);
        const std::string failing = folder.file(row.file);
        int hits = 0;
        // The hook returns 0 to let a step go on, and EIO to fail only the matching step on the
        // matching path. hits shows that it fired exactly once.
        ManifestWriteFault::set([&](const char* step, const std::string& path) {
            if (path != failing || std::string(step) != row.step)
                return 0;
            ++hits;
            return EIO;
        });
        bool threw = false;
        try {
            package("P").writePackage();
        } catch (const TarveloLib::TarveloError& error) {
            threw = true;
            EXPECT_EQ(error.code(), EIO);
        }
        // The hook is cleared before the recovery write below, so that write runs without faults.
        ManifestWriteFault::set(nullptr);
        EXPECT_TRUE(threw);
        EXPECT_EQ(hits, 1);
        EXPECT_EQ(TestSupport::readFile(manifest()), original);
        // When the copy fails, no ".orig" exists at all. When the manifest fails, the copy is
        // already complete and stays.
        const bool copyFailed = std::string(row.file) == "Package.swift.orig";
        if (copyFailed) {
            EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Package.swift"}));
        } else {
            EXPECT_EQ(TestSupport::readFile(keepCopy()), original);
            EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Package.swift", "Package.swift.orig"}));
        }

        package("P").writePackage();
        // After a failed copy this write makes the copy now; after a failed manifest step the copy
        // already holds the original.
        EXPECT_EQ(TestSupport::readFile(keepCopy()), original);
        EXPECT_EQ(TestSupport::readFile(manifest()), package("P").manifestText());
        EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Package.swift", "Package.swift.orig"}));
    }
}

// Temporary files beside the manifest: the next write of the same file
// removes only those that carry the application's mark and that no living
// writer holds, whatever their age, and tells the user which; a file of the
// user's that only looks like one, and one a writer still holds however old,
// stay.
TEST_F(WritePackageTest, OnlyLeftoversOfOursThatNoWriterHoldsGoWithTheNextWrite) {
    // Only root can give a file to another user, so the foreign row is checked only as root.
    const bool root = ::geteuid() == 0;
    // Clears earlier reports so that "told" holds only what this one write reported.
    FileProblems::reset();
    const struct {
        const char* name;
        const char* entry;
        // Only "left" entries named after Package.swift or Package.swift.orig are expected to be
        // removed, as the removed column shows.
        const char* kind;  // "left" (marked, unheld), "held", "plain" (no mark), "link", "folder", "foreign"
        std::time_t age;
        bool removed;
    } cases[] = {
        {"a killed write's leftover, just made", ".Package.swift.tmp-a1B2c3", "left", 0, true},
        {"a killed copy's leftover", ".Package.swift.orig.tmp-Zz9yX0", "left", 3600, true},
        {"held by a writer, however old", ".Package.swift.tmp-Held00", "held", 86400, false},
        {"the user's look-alike, no mark", ".Package.swift.tmp-backup", "plain", 86400, false},
        {"an earlier version's name, no mark", ".Package.swift.tarvelo-a1B2c3.tmp", "plain", 86400, false},
        {"another file's leftover", ".Other.swift.tmp-a1B2c3", "left", 3600, false},
        {"the user's own name", ".Package.swift-backup", "plain", 3600, false},
        {"a symbolic link", ".Package.swift.tmp-link00", "link", 3600, false},
        {"a folder", ".Package.swift.tmp-fold00", "folder", 3600, false},
        {"another user's file", ".Package.swift.tmp-other0", "foreign", 3600, false},
    };
    TestSupport::writeFile(manifest(), "// original\n");
    TestSupport::writeFile(folder.file("target"), "target\n");
    // The open descriptors keep the held file held for the whole write; they are closed only after
    // the checks.
    std::vector<int> holders;
    for (const auto& row : cases) {
        const std::string path = folder.file(row.entry);
        const std::string kind = row.kind;
        if (kind == "link") {
            // The link points at a real file in the folder, so removing it through the link would
            // change a regular file.
            ASSERT_EQ(::symlink("target", path.c_str()), 0);
        } else if (kind == "folder") {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        } else if (kind == "held") {
            // A writer at work: locked and marked, as a writer holds its file.
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            // O_EXCL ensures the test made a new file here rather than reusing one.
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(TarveloLib::claimTemporaryFile(fd));
            holders.push_back(fd);
        } else {
            TestSupport::writeFile(path, "left over\n");
            if (kind == "left" || kind == "foreign") {
                // "plain" entries get no mark, which is why the look-alike names stay. The foreign
                // entry is marked but owned by someone else.
                ASSERT_EQ(::setxattr(path.c_str(), TarveloLib::kTemporaryMarkAttribute, "1", 1, 0), 0);
            }
            if (kind == "foreign" && root) {
                // Gives the file to uid 65534 so it is owned by someone other than the test.
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            }
        }
        // Ages are set with AT_SYMLINK_NOFOLLOW so the link's own time changes, not its target's.
        // The held row at 86400 s and the removed row at 0 s show that age decides nothing.
        const std::time_t then = std::time(nullptr) - row.age;
        struct timespec times[2] = {{then, 0}, {then, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    package("P").writePackage();
    std::string told;
    for (const std::string& message : FileProblems::reported())
        told += message + "\n";
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (std::string(row.kind) == "foreign" && !root)
            continue;  // only root can give a file to another user
        struct stat status {};
        // lstat fails exactly for the entries expected to be gone, and only those are named in the
        // report.
        EXPECT_EQ(::lstat(folder.file(row.entry).c_str(), &status) != 0, row.removed);
        EXPECT_EQ(told.find(folder.file(row.entry)) != std::string::npos, row.removed) << told;
    }
    // The leftovers being present must not stop the copy or the manifest write.
    EXPECT_EQ(TestSupport::readFile(keepCopy()), "// original\n");
    EXPECT_EQ(TestSupport::readFile(manifest()), package("P").manifestText());
    // Closing releases the held file only after it has been checked.
    for (int fd : holders)
        ::close(fd);
    FileProblems::reset();
}

// A write killed at any point leaves no copy the next write has to wait for:
// either nothing at all (the new file had no name) or a recorded leftover
// that the very next write removes.
TEST_F(WritePackageTest, AKilledWritesLeftoverIsGoneAtTheVeryNextWrite) {
    // Lives across both rows, for the whole test.
    TestSupport::ScopedOwnershipJournal journal;
    const struct {
        const char* name;
        std::function<void(const std::string& manifest)> killedWrite;
    } cases[] = {
        {"killed before the manifest's rename",
         [this](const std::string& path) {
             // The child dies with _exit(0) at the manifest's rename, after the temporary file is
             // written and before it takes the manifest's name.
             ManifestWriteFault::set([path](const char* step, const std::string& file) {
                 if (file == path && std::string(step) == "rename")
                     ::_exit(0);
                 return 0;
             });
             package("Killed").writePackage();
         }},
        {"killed holding a named temporary file",
         [](const std::string& path) {
             // The child dies holding a temporary sibling with partial content, without ever
             // removing it.
             std::string temporary;
             const int fd = TarveloLib::createTemporarySibling(path, temporary);
             (void)!::write(fd, "// torn", 7);
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        FileProblems::reset();
        TestSupport::writeFile(manifest(), "// original\n");
        // The child process runs the killed write, and inKilledChild must report success.
        ASSERT_TRUE(TestSupport::inKilledChild([&] { row.killedWrite(manifest()); }));
        // The manifest keeps its original text however the child died.
        EXPECT_EQ(TestSupport::readFile(manifest()), "// original\n");
        package("P").writePackage();  // at once: no age to wait for
        // The write right after the kill must succeed and replace the original text.
        EXPECT_EQ(TestSupport::readFile(manifest()), package("P").manifestText());
        // Only the manifest and this write's copy remain, so the leftover is gone. The copy is
        // then unlinked so the next row starts without one.
        EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Package.swift", "Package.swift.orig"}));
        ::unlink(keepCopy().c_str());
    }
    FileProblems::reset();
}

// The existing copy differs from the manifest, so a dated copy is made first. With files capped at
// 16 bytes, "// keep me\n" (11 bytes) fits into the dated copy, while the longer manifest text
// fails with EFBIG.
TEST_F(WritePackageTest, AFailedWriteLeavesTheOldManifest) {
    TestSupport::writeFile(manifest(), "// keep me\n");
    TestSupport::writeFile(keepCopy(), "// copy\n");
    // Files may grow to 16 bytes only: the write of the new text fails.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 16;
    // With SIGXFSZ ignored, growing past the limit becomes an EFBIG error instead of killing the
    // test process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        package("P").writePackage();
    } catch (const TarveloLib::TarveloError& error) {
        threw = true;
        EXPECT_EQ(error.kind(), TarveloLib::TarveloError::Kind::fileError);
        EXPECT_EQ(error.code(), EFBIG);
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The signal is restored only after the size limit is lifted.
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(threw);
    EXPECT_EQ(TestSupport::readFile(manifest()), "// keep me\n");
    // The copy made before the write stays: the next save finds the text
    // kept and makes no second one.
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Package.swift", "Package.swift.orig",
                                                         "Package.swift.orig-20181005T140359Z"}));
    EXPECT_EQ(TestSupport::readFile(folder.file("Package.swift.orig-20181005T140359Z")), "// keep me\n");
}

// The original is longer than 16 bytes, so the copy step itself fails. The manifest is then never
// replaced and no partial ".orig" is left behind.
TEST_F(WritePackageTest, AFailedCopyWritesNothingAndLeavesNoCopy) {
    const std::string original = "// an original manifest longer than the limit below\n";
    TestSupport::writeFile(manifest(), original);
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 16;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(package("P").writePackage(), TarveloLib::TarveloError);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(TestSupport::readFile(manifest()), original);
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Package.swift"}));
    // The next save makes the copy whole.
    package("P").writePackage();
    // Once the limit is lifted, the next save makes the copy complete.
    EXPECT_EQ(TestSupport::readFile(keepCopy()), original);
}

// This dump has a target path the writer would not keep. The write fails with code -1 and names
// "target CLib: path", and nothing is written or copied.
TEST_F(WritePackageTest, RefusesToDropFields) {
    TestSupport::writeFile(manifest(), "// custom layout\n");
    Swift4Package custom = decodeSwift4Package(fixtureText("dumps/custom-layout.json"));
    custom.setFolderPath(folder.path());
    try {
        custom.writePackage();
        FAIL() << "written";
    } catch (const TarveloLib::TarveloError& error) {
        EXPECT_EQ(error.code(), -1);
        EXPECT_NE(error.message().find("target CLib: path"), std::string::npos);
    }
    EXPECT_EQ(TestSupport::readFile(manifest()), "// custom layout\n");
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Package.swift"}));
}

// The write goes through the link to real.swift and the link stays a link. The copy holds the
// target's old text.
TEST_F(WritePackageTest, AManifestLinkStaysALink) {
    TestSupport::writeFile(folder.file("real.swift"), "// real\n");
    ASSERT_EQ(::symlink("real.swift", manifest().c_str()), 0);
    package("Linked").writePackage();
    struct stat status {};
    ASSERT_EQ(::lstat(manifest().c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(TestSupport::readFile(folder.file("real.swift")), package("Linked").manifestText());
    EXPECT_EQ(TestSupport::readFile(keepCopy()), "// real\n");
}

// A new project file gets 0644 despite umask 0, an existing file keeps its mode, and the old,
// longer text is cut to "new\n". Each row's file name carries its expected mode, so rows never
// share a file.
TEST_F(WritePackageTest, ProjectFilesMadeAnewAre0644WhateverTheUmask) {
    ScopedUmask open(0);
    const struct {
        const char* name;
        std::optional<unsigned> existing;
        unsigned expected;
    } cases[] = {{"new file", std::nullopt, 0644}, {"existing private file", 0600, 0600}, {"existing script", 0755, 0755}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string path = folder.file(std::string("QVDockerfile_") + std::to_string(row.expected));
        if (row.existing)
            TestSupport::writeFile(path, "old text that is longer\n", *row.existing);
        TarveloLib::File file(path);
        openProjectFileForWriting(file);
        file.writeString("new\n");
        file.close();
        EXPECT_EQ(TestSupport::readFile(path), "new\n");
        EXPECT_EQ(mode(path), row.expected);
    }
}

// A link at a project file's name is never written through, and nothing
// else but a regular file is written over: what stands there, and what a
// link points to, stay as they were, and the sentence names both.
TEST_F(WritePackageTest, ProjectFilesAreNotWrittenThroughLinksNorOverSpecialFiles) {
    // A folder outside the project that holds the link targets.
    TestSupport::TemporaryFolder elsewhere;
    const std::string outside = elsewhere.file("notes.txt");
    const std::string missing = elsewhere.file("missing.txt");
    const struct {
        const char* name;
        const char* kind;  // "link", "dangling link", "folder"
        std::string standing;  // what the sentence calls it
    } rows[] = {
        {"a link to a file outside the project", "link", "a symbolic link to " + outside},
        {"a link to nothing", "dangling link", "a symbolic link to " + missing},
        {"a folder", "folder", "a folder"},
    };
    // Each of three project file names is tried against each of three things standing at its name.
    for (const char* name : {buildDockerfileName, deployDockerfileName, buildlinuxFileName}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(name) + ": " + row.name);
            // Recreating the folder gives each combination an empty project.
            std::filesystem::remove_all(folder.path());
            std::filesystem::create_directories(folder.path());
            TestSupport::writeFile(outside, "the user's own text\n", 0600);
            ::unlink(missing.c_str());
            const std::string path = folder.file(name);
            const std::string kind = row.kind;
            if (kind == "folder")
                ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            else
                ASSERT_EQ(::symlink((kind == "link" ? outside : missing).c_str(), path.c_str()), 0);
            std::string sentence;
            try {
                TarveloLib::File file(path);
                // The 0755 mode is passed but never applied, because the open is refused.
                openProjectFileForWriting(file, 0755);
                file.writeString("written\n");
                // Reaching this line means the open was allowed, which fails the row.
                ADD_FAILURE() << "opened for writing";
            } catch (const std::exception& error) {
                sentence = errorSentence(error);
            }
            EXPECT_EQ(sentence, "The file " + path + " is " + row.standing +
                                    ", not a regular file, so it is left as it is and not written. Move it away and "
                                    "try again.");
            struct stat status {};
            ASSERT_EQ(::lstat(path.c_str(), &status), 0);
            EXPECT_EQ(S_ISDIR(status.st_mode), kind == "folder");
            EXPECT_EQ(S_ISLNK(status.st_mode), kind != "folder");
            EXPECT_EQ(TestSupport::readFile(outside), "the user's own text\n");
            EXPECT_EQ(mode(outside), 0600u);
            // symlink_status detects even a dangling link, so nothing at all may have been created
            // at the missing target.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(missing))) << "nothing made there";
        }
    }
}

// A project folder that may not be written to: the sentence says so. Root
// writes anywhere, so the attempt runs as an unprivileged user then.
TEST_F(WritePackageTest, AProjectFileInAnUnwritableFolderIsRefusedWithASentence) {
    const std::string locked = folder.file("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    // The child needs search permission on the parent folder to reach the locked one.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string path = locked + "/" + buildDockerfileName;
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child drops to uid and gid 65534 when running as root, because root ignores folder
    // permissions. It exits with 2 if that fails, 3 if the sentence is not fully written, and 0
    // otherwise.
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        std::string sentence = "opened";
        try {
            TarveloLib::File file(path);
            openProjectFileForWriting(file);
        } catch (const std::exception& error) {
            sentence = errorSentence(error);
        }
        const ssize_t written = ::write(pipeEnds[1], sentence.data(), sentence.size());
        ::_exit(written == static_cast<ssize_t>(sentence.size()) ? 0 : 3);
    }
    ::close(pipeEnds[1]);
    std::string sentence;
    char buffer[512];
    // The read ends when the child exits, because the parent has already closed its own write end.
    for (ssize_t count; (count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        sentence.append(buffer, static_cast<size_t>(count));
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(locked.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not run the attempt";
    EXPECT_EQ(sentence, "The file " + path +
                            " could not be opened: you have no permission for it. Check its owner and permissions, "
                            "and those of the folders above it.");
    // The refused open must not create the file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A FIFO in place of a project file (with no program at its other end) is
// refused at once with a sentence, never waited on: each row runs under a
// watchdog that fails the row, rather than hanging, when the step waits.
TEST_F(WritePackageTest, AFifoInPlaceOfAProjectFileIsRefusedWithoutWaiting) {
    // The manifest is refused as unreadable, while project files are refused with a sentence that
    // calls the file a FIFO.
    const std::string refusal = "it is a folder, a device or another special file, not a regular file.";
    const auto manifestRefusal = [&](const std::string& path) { return "The file " + path + " could not be read: " + refusal; };
    const auto projectFileRefusal = [](const std::string& path) {
        return "The file " + path +
               " is a FIFO (named pipe), not a regular file, so it is left as it is and not written. Move it away "
               "and try again.";
    };
    struct Row {
        const char* name;
        const char* file;
        std::function<void(const std::string& path)> step;  // throws the refusal
        std::function<std::string(const std::string& path)> sentence;
    };
    // The second row first creates a copy and passes a ManifestReading, so the manifest is read
    // again just before the rename; that read must refuse the FIFO.
    const Row rows[] = {
        {"Package.swift, when written", "Package.swift", [this](const std::string&) { package("P").writePackage(); },
         manifestRefusal},
        {"Package.swift, read again right before the rename", "Package.swift",
         [this](const std::string&) {
             TestSupport::writeFile(keepCopy(), "// kept\n");
             package("P").writePackage(ManifestReading{});
         },
         manifestRefusal},
        {"buildlinux", buildlinuxFileName,
         [](const std::string& path) {
             TarveloLib::File script(path);
             openProjectFileForWriting(script, TarveloLib::File::PermissionMode::ownerAll.rawValue);
         },
         projectFileRefusal},
        {"the build image's Dockerfile", buildDockerfileName,
         [](const std::string& path) {
             TarveloLib::File file(path);
             openProjectFileForWriting(file);
         },
         projectFileRefusal},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        const std::string path = folder.file(row.file);
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        std::string sentence;
        // returnsDespiteFifo is true only when the step comes back instead of blocking on the
        // FIFO.
        EXPECT_TRUE(TestSupport::returnsDespiteFifo(path, [&] {
            try {
                row.step(path);
            } catch (const std::exception& error) {
                sentence = errorSentence(error);
            }
        }));
        EXPECT_EQ(sentence, row.sentence(path)) << "(the sentence names the file and why)";
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO stays as it was";
    }
    // The writable check answers "no" rather than waiting.
    std::filesystem::remove_all(folder.path());
    std::filesystem::create_directories(folder.path());
    ASSERT_EQ(::mkfifo(manifest().c_str(), 0644), 0);
    bool writable = true;
    // isWritable must answer false without opening the FIFO and waiting.
    EXPECT_TRUE(TestSupport::returnsDespiteFifo(manifest(), [&] { writable = package("P").isWritable(); }));
    EXPECT_FALSE(writable);
    // A FIFO at the copy's name is never opened: like anything there, it
    // stays, and the manifest is written.
    std::filesystem::remove_all(folder.path());
    std::filesystem::create_directories(folder.path());
    TestSupport::writeFile(manifest(), "// the original\n");
    // The FIFO at the copy's name stays untouched, and the write still replaces the manifest.
    ASSERT_EQ(::mkfifo(keepCopy().c_str(), 0644), 0);
    EXPECT_TRUE(TestSupport::returnsDespiteFifo(keepCopy(), [&] { package("P").writePackage(); }));
    EXPECT_EQ(TestSupport::readFile(manifest()), package("P").manifestText());
    struct stat status {};
    ASSERT_EQ(::lstat(keepCopy().c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// Given the version it read, the write replaces the manifest only while it
// is still that version: the same file, size, modification time and bytes.
// A change found right before the rename leaves the file as the other
// program saved it and no new file behind.
TEST_F(WritePackageTest, AnExpectedVersionIsCheckedRightBeforeTheRename) {
    // Each row changes the manifest at the last moment; "replaced" says whether the write must
    // still go through.
    struct Row {
        const char* name;
        std::function<void()> change;  // at the last moment
        bool replaced;
    };
    const Row rows[] = {
        {"unchanged", [] {}, true},
        {"other bytes of the same size", [this] { TestSupport::writeFile(manifest(), "// the Original\n"); }, false},
        {"a longer text", [this] { TestSupport::writeFile(manifest(), "// the original, edited\n"); }, false},
        {"the same bytes as a new file renamed over it",
         [this] {
             TestSupport::writeFile(folder.file("other"), "// the original\n");
             std::filesystem::rename(folder.file("other"), manifest());
         },
         false},
        {"only touched",
         [this] {
             // Keeps the access time and sets the modification time to 1000000 s, leaving the
             // bytes equal. The changed time alone must stop the write.
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
             ::utimensat(AT_FDCWD, manifest().c_str(), times, 0);
         },
         false},
    };
    // The change comes at the check itself, and earlier: once the new
    // manifest is written and flushed, just before its rename would run
    // without an expected version (a check made before that misses it).
    for (const Row& row : rows) {
        // The change is made once at the "check" step and once at the "rename" step.
        for (const char* when : {"check", "rename"}) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(when);
            std::filesystem::remove_all(folder.path());
            std::filesystem::create_directories(folder.path());
            TestSupport::writeFile(manifest(), "// the original\n");
            // The reading records the file's identity, size, time and bytes; the write checks
            // against these.
            const ManifestReading read = readManifest(manifest());
            EXPECT_EQ(read.text, "// the original\n");
            // The hook acts only for the manifest itself, not for its temporary file or its copy.
            ManifestWriteFault::set([&row, when](const char* step, const std::string& path) {
                if (std::string(step) == when && TarveloLib::pathLastComponent(path) == "Package.swift")
                    row.change();
                return 0;
            });
            std::optional<ManifestReading> found;
            try {
                package("P").writePackage(read);
            } catch (const ManifestChangedError& changed) {
                found = changed.found();
            }
            ManifestWriteFault::set(nullptr);
            const std::string now = TestSupport::readFile(manifest());
            if (row.replaced) {
                EXPECT_FALSE(found.has_value());
                EXPECT_EQ(now, package("P").manifestText());
            } else {
                ASSERT_TRUE(found.has_value());
                EXPECT_EQ(found->text, now) << "the error tells what the file holds now";
                EXPECT_NE(now, package("P").manifestText());
            }
            // In every case, changed or not, no temporary file remains. The copy taken of the
            // original is the only other entry.
            EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Package.swift", "Package.swift.orig"}));
        }
    }
}
