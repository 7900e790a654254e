#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "TarveloLib/Dir.h"
#include "TarveloLib/FileReplacement.h"
#include "platform/FileProblems.h"
#include "platform/PrivateFiles.h"
#include "support/ScopedOwnershipJournal.h"
#include "TarveloLib/PrivateFolder.h"
#include "projecteditor/DependencyCatalogue.h"
#include "support/TestSupport.h"
#include "platform/Settings.h"
#include "tasks/ShellCommand.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <filesystem>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tarvelo;
using namespace EditorTesting;

namespace {

std::vector<std::string> categories(const DependencyList& list) {
    std::vector<std::string> names;
    for (const auto& pair : list)
        names.push_back(pair.first);
    return names;
}

const SPMDependency* entryNamed(const DependencyList& list, const std::string& name) {
    for (const auto& pair : list) {
        for (const SPMDependency& entry : pair.second) {
            if (entry.name == name)
                return &entry;
        }
    }
    return nullptr;
}

// The repository's own shipped catalogue files.
std::vector<std::pair<std::string, std::string>> shippedFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(TARVELO_SOURCE_DIR "/app/resources/dependencies"))
        files.emplace_back(entry.path().filename().string(), TestSupport::readFile(entry.path().string()));
    return files;
}

// Nothing of the catalogue's is left beside its folder but the folder and
// the copy kept beside it (if any): no work folder, no folder set aside.
void expectNothingElseBeside(const std::string& folder, const std::string& kept) {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder).parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.find("dependencies") != std::string::npos && entry.path() != folder && entry.path() != kept)
            ADD_FAILURE() << "left: " << entry.path();
    }
}

// The catalogue's folder and whatever of it stands beside it, removed.
void removeEverythingBeside(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder).parent_path()))
        if (entry.path().filename().string().find("dependencies") != std::string::npos)
            std::filesystem::remove_all(entry.path());
}

// The folder the user was last told is kept ("... kept as <folder>: ..." or
// "... kept as <folder>."); "" when none was.
std::string keptFolderTold() {
    std::string kept;
    for (const std::string& message : FileProblems::reported())
        if (const size_t at = message.find(" kept as "); at != std::string::npos) {
            kept = message.substr(at + 9);
            kept = kept.substr(0, kept.find_first_of(": "));
            if (!kept.empty() && kept.back() == '.')
                kept.pop_back();
        }
    return kept;
}

class CatalogueTest : public ::testing::Test {
protected:
    void TearDown() override {
        DependencyCatalogue::setShippedSource(nullptr);
        DependencyCatalogue::setCatalogue({});
    }
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
};

} // namespace

TEST_F(CatalogueTest, LoadFolderTakesTopLevelJSONFilesWithDefaults) {
    const std::string dir = folder.path() + "/";
    TestSupport::writeFile(dir + "a.json", R"({"url":"https://h/org/Name.git"})");
    TestSupport::writeFile(dir + "b.json", R"({"name":"Other","category":7,"icon":"postgres"})");
    TestSupport::writeFile(dir + "c.json", R"({"url":"https://h/x/Web.git","category":"Web","version":{"lowerMajor":2,"lowerMinor":1,"lowerPoint":0}})");
    TestSupport::writeFile(dir + "d.json", R"({"url":"https://h/x/Web.git","category":"Web"})");
    TestSupport::writeFile(dir + "e.json", R"({"url":"https://h/x/Empty.git","category":""})");
    TestSupport::writeFile(dir + "array.json", R"([1,2])");
    TestSupport::writeFile(dir + "bad.json", R"({"url":)");
    TestSupport::writeFile(dir + "empty.json", "");
    TestSupport::writeFile(dir + "upper.JSON", R"({"url":"https://h/x/Upper.git"})");
    TestSupport::writeFile(dir + "sub.json/inner.json", R"({"url":"https://h/x/Inner.git"})");
    TestSupport::writeFile(dir + ".git/config.json", R"({"url":"https://h/x/Git.git"})");

    DependencyList list = DependencyCatalogue::loadFolder(folder.path());
    std::vector<std::string> found = categories(list);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"", "No Category", "Web"}));
    EXPECT_EQ(DependencyCatalogue::allEntries(list).size(), 5u);

    const SPMDependency* name = entryNamed(list, "Name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->id, "Name");
    EXPECT_EQ(name->category, "No Category");
    EXPECT_EQ(name->icon, "gear_grey");
    EXPECT_FALSE(name->version.has_value());
    EXPECT_FALSE(name->enabled);

    const SPMDependency* other = entryNamed(list, "Other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->url, "none");
    EXPECT_EQ(other->category, "No Category");
    EXPECT_EQ(other->icon, "postgres");

    for (const auto& pair : list) {
        if (pair.first == "Web") {
            EXPECT_EQ(pair.second.size(), 2u) << "two files with one url give two entries";
        }
    }
    EXPECT_EQ(entryNamed(list, "Upper"), nullptr);
    EXPECT_EQ(entryNamed(list, "Inner"), nullptr);
    EXPECT_EQ(entryNamed(list, "Git"), nullptr);
}

TEST_F(CatalogueTest, EntriesThatAreNotRegularFilesAreSkippedWithoutBlocking) {
    FileProblems::reset();
    const std::string dir = folder.path() + "/";
    TestSupport::writeFile(dir + "a.json", R"({"url":"https://h/org/Name.git"})");
    ASSERT_EQ(::mkfifo((dir + "fifo.json").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir + "zero.json").c_str()), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        DependencyList list;
        ASSERT_TRUE(TestSupport::returnsDespiteFifo(dir + "fifo.json",
                                                    [&] { list = DependencyCatalogue::loadFolder(folder.path()); }));
        EXPECT_EQ(DependencyCatalogue::allEntries(list).size(), 1u);
        EXPECT_NE(entryNamed(list, "Name"), nullptr);
    }
    // Each named once, however often the folder is read.
    std::vector<std::string> reported = FileProblems::reported();
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::string>{
                            "The dependency catalogue entry " + dir + "fifo.json is not a regular file and is skipped.",
                            "The dependency catalogue entry " + dir + "zero.json is not a regular file and is skipped.",
                        }));
    FileProblems::reset();
}

TEST_F(CatalogueTest, UnlistableFolderGivesEmptyCatalogue) {
    EXPECT_TRUE(DependencyCatalogue::loadFolder(folder.file("missing")).empty());
}

TEST_F(CatalogueTest, WrittenEntryReadsBack) {
    SPMDependency entry(DependencyCatalogue::newEntryId(), "Kit", "https://h/org/Kit.git", "Tools",
                        SPMDepVersionRange::fromWildcard("1.x.x"), true, "");
    DependencyCatalogue::writeCatalogueEntry(entry);
    const std::string path = DependencyCatalogue::folderPath() + entry.id + ".json";
    EXPECT_EQ(entry.id.size(), 36u);
    EXPECT_EQ(entry.id.find_first_of("abcdef"), std::string::npos) << "upper-case id";
    std::string text = TestSupport::readFile(path);
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
    EXPECT_EQ(text.find("version"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0007, 0u);

    DependencyCatalogue::loadAvailableDependencies();
    const DependencyList loaded = DependencyCatalogue::catalogue();
    const SPMDependency* read = entryNamed(loaded, "Kit");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->id, entry.id);
    EXPECT_EQ(read->url, entry.url);
    EXPECT_EQ(read->category, "Tools");
    EXPECT_EQ(read->icon, "gear_grey");
    EXPECT_FALSE(read->version.has_value());
    EXPECT_FALSE(read->enabled);
}

TEST_F(CatalogueTest, CatalogueFilesAreOwnerOnlyWhateverTheUmask) {
    const mode_t previous = ::umask(0);
    // A file written before, group- and world-writable, is narrowed too.
    const std::string id = DependencyCatalogue::newEntryId();
    TestSupport::writeFile(DependencyCatalogue::folderPath() + id + ".json", "{}", 0666);
    TestSupport::ScopedSetting address(DependencyCatalogue::addressSetting, "");
    DependencyCatalogue::setShippedSource(shippedFiles);
    DependencyCatalogue::warmUp();
    for (const std::string& entryId : {DependencyCatalogue::newEntryId(), id}) {
        DependencyCatalogue::writeCatalogueEntry(
            SPMDependency(entryId, "Kit", "https://h/org/Kit.git", "Tools", std::nullopt, true, ""));
    }
    ::umask(previous);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DependencyCatalogue::folderPath())) {
        SCOPED_TRACE(entry.path().filename().string());
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        ++files;
    }
    EXPECT_GT(files, 3u);  // the shipped files and the two written ones
}

TEST_F(CatalogueTest, NoAddressUsesTheShippedCatalogue) {
    TestSupport::ScopedSetting address(DependencyCatalogue::addressSetting, "");
    DependencyCatalogue::setShippedSource(shippedFiles);
    // A file of the user's own stays as it is.
    TestSupport::writeFile(DependencyCatalogue::folderPath() + "vapor.json",
                           R"({"url":"https://h/mine/vapor.git","name":"MyVapor"})");
    DependencyCatalogue::warmUp();
    DependencyList list = DependencyCatalogue::catalogue();
    const std::vector<std::string> names = categories(list);
    for (const char* category : {"Web Frameworks", "Database Drivers", "Logging", "Crypto", "Templating"}) {
        SCOPED_TRACE(category);
        EXPECT_NE(std::find(names.begin(), names.end(), category), names.end());
    }
    EXPECT_NE(entryNamed(list, "MyVapor"), nullptr);
    EXPECT_EQ(entryNamed(list, "Vapor"), nullptr);
    ASSERT_NE(entryNamed(list, "Kitura"), nullptr);
    EXPECT_EQ(entryNamed(list, "Kitura")->icon, "kitura-project-icon-colour");
    EXPECT_TRUE(entryNamed(list, "Kitura")->version.has_value());
    for (const SPMDependency& entry : DependencyCatalogue::allEntries(list)) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(SPMDependency::isAcceptedRepositoryURL(entry.url));
        EXPECT_TRUE(std::filesystem::exists(std::string(TARVELO_SOURCE_DIR "/app/resources/icons/") + entry.icon + ".svg"));
    }
}

TEST_F(CatalogueTest, ClonesIntoAnEmptyFolderThenPulls) {
    const std::string address =
        bareRepository(folder.path(), "catalogue", {{"kit.json", R"({"url":"https://h/org/Kit.git","category":"Tools"})"},
                                                   {"README", "not an entry"}});
    TestSupport::ScopedSetting setting(DependencyCatalogue::addressSetting, address);
    DependencyCatalogue::setShippedSource(shippedFiles);

    DependencyCatalogue::warmUp();
    EXPECT_TRUE(std::filesystem::exists(DependencyCatalogue::folderPath() + ".git"));
    EXPECT_EQ(categories(DependencyCatalogue::catalogue()), (std::vector<std::string>{"Tools"}));

    // A new entry in the repository arrives with the next pull.
    const std::string work = folder.file("catalogue-work");
    TestSupport::writeFile(work + "/log.json", R"({"url":"https://h/org/Log.git","category":"Logging"})");
    git(work, {"add", "log.json"});
    git(work, {"commit", "-q", "-m", "second"});
    git(work, {"push", "-q", folder.file("catalogue.git"), "HEAD"});
    DependencyCatalogue::warmUp();
    const DependencyList pulled = DependencyCatalogue::catalogue();
    EXPECT_NE(entryNamed(pulled, "Log"), nullptr);
    EXPECT_NE(entryNamed(pulled, "Kit"), nullptr);
}

// git's answer in a folder, "" when it fails.
std::string gitOutput(const std::string& folder, const std::vector<std::string>& arguments) {
    std::string text;
    try {
        ShellCommand::run("git", arguments, {}, true, false, folder, [&](const std::string& piece) { text += piece; });
    } catch (const std::exception&) {
        return "";
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A git stand-in: the call named in "$HOME/<callFile>" records its process
// group in "$HOME/git.group" and runs `misbehaviour`; every other call is
// handed to the real git.
std::string gitStandIn(const std::string& realGit, const std::string& callFile, const std::string& misbehaviour) {
    return "#!/bin/bash\n"
           "if [ \"$1\" = \"$(cat \"$HOME/" + callFile + "\" 2>/dev/null)\" ]; then\n" +
           TestSupport::recordingProcessGroup("$HOME/git.group") + misbehaviour +
           "fi\n"
           "exec '" + realGit + "' \"$@\"\n";
}

// Once an address is set, only the application's own clone is pulled: a
// home folder kept in git, whose remote has moved on, is never pulled; a
// folder holding only the shipped entries becomes a clone of the address; a
// folder with an entry of the user's stays as it is; a failed clone is told
// and the folder keeps its entries.
TEST_F(CatalogueTest, OnlyTheApplicationsOwnCloneIsPulled) {
    const std::string homeFolder = home.path();
    ASSERT_EQ(DependencyCatalogue::folderPath().rfind(homeFolder + "/", 0), 0u) << DependencyCatalogue::folderPath();
    // The home folder is a repository tracking a remote whose branch has a
    // commit the home folder has not pulled.
    TestSupport::writeFile(homeFolder + "/notes.txt", "mine");
    git(homeFolder, {"init", "-q"});
    git(homeFolder, {"add", "notes.txt"});
    git(homeFolder, {"commit", "-q", "-m", "home"});
    git(folder.path(), {"clone", "-q", "--bare", homeFolder, folder.file("home.git")});
    git(homeFolder, {"remote", "add", "origin", folder.file("home.git")});
    git(homeFolder, {"fetch", "-q", "origin"});
    const std::string branch = gitOutput(homeFolder, {"rev-parse", "--abbrev-ref", "HEAD"});
    git(homeFolder, {"branch", "-q", "--set-upstream-to=origin/" + branch});
    git(folder.path(), {"clone", "-q", folder.file("home.git"), folder.file("home-elsewhere")});
    TestSupport::writeFile(folder.file("home-elsewhere/notes.txt"), "changed elsewhere");
    git(folder.file("home-elsewhere"), {"commit", "-q", "-am", "elsewhere"});
    git(folder.file("home-elsewhere"), {"push", "-q", "origin", "HEAD"});
    const std::string homeHead = gitOutput(homeFolder, {"rev-parse", "HEAD"});

    const std::string address = bareRepository(
        folder.path(), "catalogue", {{"kit.json", R"({"url":"https://h/org/Kit.git","category":"Tools"})"}});
    std::vector<std::string> heard;
    FileProblems::setHandler([&](const std::string& message) { heard.push_back(message); });
    struct Case {
        const char* name;
        std::string address;
        std::function<void()> before;
        bool cloned;
        const char* told;  // nullptr: nothing
    } cases[] = {
        {"clone that fails", "file://" + folder.file("none.git"), [] {}, false,
         "The dependency catalogue could not be fetched from file://"},
        {"an entry of the user's beside the shipped ones", address,
         [] {
             DependencyCatalogue::writeCatalogueEntry(
                 SPMDependency("MINE", "Mine", "https://h/org/Mine.git", "Tools", std::nullopt, true, ""));
         },
         false, "holds files that are not a clone of"},
        {"only the shipped entries", address, [] {}, true, nullptr},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(DependencyCatalogue::folderPath());
        heard.clear();
        {
            TestSupport::ScopedSetting none(DependencyCatalogue::addressSetting, "");
            DependencyCatalogue::setShippedSource(shippedFiles);
            DependencyCatalogue::warmUp();
            row.before();
        }
        const size_t entries = DependencyCatalogue::allEntries(DependencyCatalogue::loadFolder(
                                                                    DependencyCatalogue::folderPath())).size();
        TestSupport::ScopedSetting setting(DependencyCatalogue::addressSetting, row.address);
        DependencyCatalogue::warmUp();

        EXPECT_EQ(gitOutput(homeFolder, {"rev-parse", "HEAD"}), homeHead);
        EXPECT_EQ(TestSupport::readFile(homeFolder + "/notes.txt"), "mine");
        const std::string catalogueFolder = DependencyCatalogue::folderPath();
        if (row.cloned) {
            EXPECT_EQ(gitOutput(catalogueFolder, {"config", "--get", "remote.origin.url"}), address);
            EXPECT_EQ(std::filesystem::canonical(gitOutput(catalogueFolder, {"rev-parse", "--show-toplevel"})),
                      std::filesystem::canonical(catalogueFolder));
            EXPECT_EQ(categories(DependencyCatalogue::catalogue()), (std::vector<std::string>{"Tools"}));
        } else {
            EXPECT_FALSE(std::filesystem::exists(catalogueFolder + ".git"));
            EXPECT_EQ(DependencyCatalogue::allEntries(DependencyCatalogue::catalogue()).size(), entries);
        }
        if (row.told == nullptr) {
            EXPECT_TRUE(heard.empty()) << heard.front();
        } else {
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_NE(heard.front().find(row.told), std::string::npos) << heard.front();
        }
    }

    // The clone is pulled at the next start; a pull that fails is told.
    heard.clear();
    TestSupport::ScopedSetting setting(DependencyCatalogue::addressSetting, address);
    DependencyCatalogue::warmUp();
    EXPECT_TRUE(heard.empty()) << heard.front();
    std::filesystem::rename(folder.file("catalogue.git"), folder.file("moved.git"));
    DependencyCatalogue::warmUp();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard.front().find("The dependency catalogue could not be updated from " + address), std::string::npos)
        << heard.front();
    EXPECT_EQ(categories(DependencyCatalogue::catalogue()), (std::vector<std::string>{"Tools"}));
    EXPECT_EQ(gitOutput(homeFolder, {"rev-parse", "HEAD"}), homeHead);
    FileProblems::setHandler(nullptr);
}

// A git that never answers: first a clone, then (once the folder is the
// application's clone) a pull. Each ends at "dependencies.catalogue.timeLimit"
// with whatever git started, is told in a sentence naming the address and
// the setting, and leaves the folder as it was.
TEST_F(CatalogueTest, GitCallsEndAtTheTimeLimit) {
    const std::string address = bareRepository(
        folder.path(), "catalogue", {{"kit.json", R"({"url":"https://h/org/Kit.git","category":"Tools"})"}});
    // The stand-in hangs on the call named by "$HOME/git.hangs" and hands
    // every other call to the real git.
    const std::string realGit = gitOutput(folder.path(), {"--exec-path"}) + "/git";
    ASSERT_TRUE(std::filesystem::exists(realGit)) << realGit;
    home.installScript("git", gitStandIn(realGit, "git.hangs",
                                         "  sleep 600 &\n"
                                         "  wait\n"));
    std::vector<std::string> heard;
    FileProblems::setHandler([&](const std::string& message) { heard.push_back(message); });
    DependencyCatalogue::setShippedSource(shippedFiles);
    const std::string catalogueFolder = DependencyCatalogue::folderPath();
    struct Case {
        const char* name;
        const char* hangs;  // the git call that never answers
        const char* told;   // how the sentence begins
        bool cloned;        // whether the folder is a clone before and after
    } cases[] = {
        {"clone", "clone", "The dependency catalogue could not be fetched from ", false},
        {"pull", "pull", "The dependency catalogue could not be updated from ", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.cloned) {
            TestSupport::ScopedSetting setting(DependencyCatalogue::addressSetting, address);
            DependencyCatalogue::warmUp();
            ASSERT_TRUE(std::filesystem::exists(catalogueFolder + ".git"));
        } else {
            TestSupport::ScopedSetting none(DependencyCatalogue::addressSetting, "");
            DependencyCatalogue::warmUp();
        }
        const std::string head = gitOutput(catalogueFolder, {"rev-parse", "HEAD"});
        const size_t entries =
            DependencyCatalogue::allEntries(DependencyCatalogue::loadFolder(catalogueFolder)).size();
        ASSERT_GT(entries, 0u);
        std::filesystem::remove(home.path() + "/git.group");
        TestSupport::writeFile(home.path() + "/git.hangs", row.hangs);
        heard.clear();
        {
            TestSupport::ScopedSetting setting(DependencyCatalogue::addressSetting, address);
            TestSupport::ScopedSetting limit(DependencyCatalogue::timeLimitSetting, "2");
            DependencyCatalogue::warmUp();
        }
        std::filesystem::remove(home.path() + "/git.hangs");

        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard.front(), row.told + address + ": \"git " + row.hangs + "\" gave no complete answer from " +
                                     address +
                                     " within 2 s and was ended, with everything it had started. The limit is the "
                                     "setting \"dependencies.catalogue.timeLimit\" (seconds, 1 to 86400) " +
                                     Settings::whereToSet() +
                                     ": check the network connection, or raise the setting for a slow one. It "
                                     "shows the entries it held before.");
        EXPECT_EQ(std::filesystem::exists(catalogueFolder + ".git"), row.cloned);
        EXPECT_EQ(gitOutput(catalogueFolder, {"rev-parse", "HEAD"}), head);
        EXPECT_EQ(DependencyCatalogue::allEntries(DependencyCatalogue::catalogue()).size(), entries);
        const std::string groupFile = home.path() + "/git.group";
        ASSERT_TRUE(std::filesystem::exists(groupFile)) << "the stand-in ran";
        const pid_t group = static_cast<pid_t>(std::stol(TestSupport::readFile(groupFile)));
        ASSERT_GT(group, 1);
        EXPECT_TRUE(TestSupport::processGroupEnds(group)) << "git's process group is gone";
    }
    // Nothing of the ended clone is left beside the folder.
    const std::filesystem::path path(catalogueFolder.substr(0, catalogueFolder.size() - 1));
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        EXPECT_FALSE(TarveloLib::isTemporarySiblingName(entry.path().filename().string(), path.filename().string()))
            << entry.path();
    FileProblems::setHandler(nullptr);
}

// A git that floods its output (about 100 MB a second), dies by a signal or
// leaves something running outside its session that holds the output: each
// catalogue call keeps a bounded amount (an answer of git past 1 MB ends the
// call, standard error keeps its head and tail), the process needs little
// more memory at its peak, whatever git started in its session ends, and
// the sentence says what happened; the folder stays as it was.
TEST_F(CatalogueTest, GitThatFloodsDiesOrLeavesTheSessionIsBoundedAndTold) {
    const std::string address = bareRepository(
        folder.path(), "catalogue", {{"kit.json", R"({"url":"https://h/org/Kit.git","category":"Tools"})"}});
    const std::string realGit = gitOutput(folder.path(), {"--exec-path"}) + "/git";
    ASSERT_TRUE(std::filesystem::exists(realGit)) << realGit;
    // The call named by "$HOME/git.call" behaves as "$HOME/git.mode" says;
    // every other call is the real git's.
    home.installScript("git", gitStandIn(realGit, "git.call",
                                  "  case \"$(cat \"$HOME/git.mode\")\" in\n"
                                  "    lines) while :; do yes '/a/folder/that/goes/on' | head -c 10485760; sleep 0.1; done ;;\n"
                                  "    'one line') while :; do head -c 10485760 /dev/zero | tr '\\0' x; sleep 0.1; done ;;\n"
                                  "    errors) while :; do yes 'remote: Counting objects' | head -c 10485760 >&2; sleep 0.1; done ;;\n"
                                  "    signal) echo \"Cloning into 'repository'...\" >&2; kill -SEGV $$ ;;\n"
                                  "    escape) setsid sleep 300 & echo $! >> \"$HOME/escaped.pids\"; sleep 300 ;;\n"
                                  "  esac\n"));
    std::vector<std::string> heard;
    FileProblems::setHandler([&](const std::string& message) { heard.push_back(message); });
    DependencyCatalogue::setShippedSource(shippedFiles);
    const std::string catalogueFolder = DependencyCatalogue::folderPath();
    const std::string fetched = "The dependency catalogue could not be fetched from " + address + ": ";
    const std::string updated = "The dependency catalogue could not be updated from " + address + ": ";
    const std::string limitClose = ". The limit is the setting \"dependencies.catalogue.timeLimit\" (seconds, 1 to "
                                   "86400) " + Settings::whereToSet() +
                                   ": check the network connection, or raise the setting for a slow one. It shows "
                                   "the entries it held before.";
    const std::string notAClone = "The dependency catalogue folder " + catalogueFolder.substr(0, catalogueFolder.size() - 1) +
                                  " holds files that are not a clone of " + address +
                                  ", so it is left as it is and the catalogue is not fetched. Move the folder aside "
                                  "to fetch the catalogue again.";
    struct Row {
        const char* name;
        const char* call;  // the git call that misbehaves
        const char* mode;
        bool cloned;       // whether the folder is a clone before and after
        std::string told;
    } rows[] = {
        // The look whether the folder is the application's clone fails: the
        // folder is not taken for one, and is left alone.
        {"the clone's top folder floods as lines", "rev-parse", "lines", true, notAClone},
        {"the clone's top folder floods as one line", "rev-parse", "one line", true, notAClone},
        {"a clone floods its errors", "clone", "errors", false,
         fetched + "\"git clone\" gave no complete answer from " + address +
             " within 2 s and was ended, with everything it had started" + limitClose},
        {"a clone dies by a signal", "clone", "signal", false,
         fetched + "\"git clone\" from " + address +
             " failed: git was ended by signal 11 (Segmentation fault) and could not finish. It shows the entries it "
             "held before."},
        {"a pull leaves something holding its output", "pull", "escape", true,
         updated + "\"git pull\" gave no complete answer from " + address +
             " within 2 s and was ended; something it started left its session and may still be running" + limitClose},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.cloned) {
            // The shipped files alone, as at a first start.
            std::filesystem::remove_all(catalogueFolder);
            std::filesystem::create_directories(catalogueFolder);
        }
        {
            TestSupport::ScopedSetting setting(DependencyCatalogue::addressSetting, row.cloned ? address : "");
            DependencyCatalogue::warmUp();
        }
        ASSERT_EQ(std::filesystem::exists(catalogueFolder + ".git"), row.cloned)
            << (heard.empty() ? std::string() : heard.back());
        const std::string head = gitOutput(catalogueFolder, {"rev-parse", "HEAD"});
        std::filesystem::remove(home.path() + "/git.group");
        TestSupport::writeFile(home.path() + "/git.call", row.call);
        TestSupport::writeFile(home.path() + "/git.mode", row.mode);
        heard.clear();
        const TestSupport::PeakMemoryGrowth growth;
        {
            TestSupport::ScopedSetting setting(DependencyCatalogue::addressSetting, address);
            TestSupport::ScopedSetting limit(DependencyCatalogue::timeLimitSetting, "2");
            DependencyCatalogue::warmUp();
        }
        const std::optional<long> grown = growth.kilobytes();
        std::filesystem::remove(home.path() + "/git.call");

        EXPECT_EQ(heard, std::vector<std::string>{row.told});
        ASSERT_TRUE(grown) << "the peak cannot be measured here";
        EXPECT_LT(*grown, 48L * 1024) << "kilobytes more at the peak";
        EXPECT_EQ(std::filesystem::exists(catalogueFolder + ".git"), row.cloned);
        EXPECT_EQ(gitOutput(catalogueFolder, {"rev-parse", "HEAD"}), head);
        const std::string groupFile = home.path() + "/git.group";
        ASSERT_TRUE(std::filesystem::exists(groupFile)) << "the stand-in ran";
        const pid_t group = static_cast<pid_t>(std::stol(TestSupport::readFile(groupFile)));
        ASSERT_GT(group, 1);
        EXPECT_TRUE(TestSupport::processGroupEnds(group)) << "git's process group is gone";
    }
    std::istringstream pids(TestSupport::readFile(home.path() + "/escaped.pids"));
    for (pid_t pid = 0; pids >> pid;)
        if (pid > 1)
            ::kill(pid, SIGKILL);
    FileProblems::setHandler(nullptr);
}

// A file the user puts into the catalogue folder while the clone runs (the
// folder was looked at before the clone) is never swept away with the
// shipped entries: the folder is put back as it is and the user is told.
TEST_F(CatalogueTest, AFileAddedWhileTheCloneRunsKeepsTheFolder) {
    const std::string address = bareRepository(
        folder.path(), "catalogue", {{"kit.json", R"({"url":"https://h/org/Kit.git","category":"Tools"})"}});
    const std::string catalogueFolder = DependencyCatalogue::folderPath();
    const std::string realGit = gitOutput(folder.path(), {"--exec-path"}) + "/git";
    ASSERT_TRUE(std::filesystem::exists(realGit)) << realGit;
    // The stand-in writes the user's file just before the real clone.
    home.installScript("git", "#!/bin/bash\n"
                              "if [ \"$1\" = clone ]; then printf mine > '" + catalogueFolder + "mine.json'; fi\n"
                              "exec '" + realGit + "' \"$@\"\n");
    std::vector<std::string> heard;
    FileProblems::setHandler([&](const std::string& message) { heard.push_back(message); });
    DependencyCatalogue::setShippedSource(shippedFiles);
    {
        TestSupport::ScopedSetting none(DependencyCatalogue::addressSetting, "");
        DependencyCatalogue::warmUp();
    }
    ASSERT_FALSE(std::filesystem::exists(catalogueFolder + "mine.json"));
    {
        TestSupport::ScopedSetting setting(DependencyCatalogue::addressSetting, address);
        DependencyCatalogue::warmUp();
    }
    EXPECT_EQ(TestSupport::readFile(catalogueFolder + "mine.json"), "mine");
    EXPECT_FALSE(std::filesystem::exists(catalogueFolder + ".git"));
    for (const auto& [name, text] : shippedFiles())
        EXPECT_EQ(TestSupport::readFile(catalogueFolder + name), text) << name;
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.front(), "The dependency catalogue could not be fetched from " + address + ": the folder " +
                                 catalogueFolder.substr(0, catalogueFolder.size() - 1) +
                                 " was changed while the catalogue was being fetched. The folder was left as it "
                                 "is. It shows the entries it held before.");
    FileProblems::setHandler(nullptr);
}

// A run killed at any rename of the swap loses nothing of the user's: the
// next start puts back what the swap set aside, or, when the clone already
// took the folder's place, keeps it beside and names it; the start's sweep
// never removes it with the work folder. What was only the shipped entries
// goes, and the user is told.
TEST_F(CatalogueTest, AKillDuringTheSwapLosesNothingOfTheUsers) {
    using Step = DependencyCatalogue::SwapStep;
    TestSupport::ScopedOwnershipJournal journal;
    const std::string address = bareRepository(
        folder.path(), "catalogue", {{"kit.json", R"({"url":"https://h/org/Kit.git","category":"Tools"})"}});
    const std::string catalogueFolder = DependencyCatalogue::folderPath();
    const std::string withoutSlash = catalogueFolder.substr(0, catalogueFolder.size() - 1);
    DependencyCatalogue::setShippedSource(shippedFiles);
    struct Row {
        const char* name;
        std::optional<Step> userFileAt;  // the user's file is put in the folder (or where it was set aside)
        Step killedAt;
        enum { inTheFolder, keptBeside, none } userFile;
        bool cloned;  // the folder is the clone at the end
    };
    const std::vector<Row> rows = {
        {"before the move aside", Step::movingAside, Step::movingAside, Row::inTheFolder, false},
        {"right after the move aside", Step::movingAside, Step::movedAside, Row::inTheFolder, false},
        {"right before the put-back", Step::movingAside, Step::puttingBack, Row::inTheFolder, false},
        {"right after the put-back", Step::movingAside, Step::putBack, Row::inTheFolder, false},
        {"before the clone moves in, the file put aside", Step::movingCloneIn, Step::movingCloneIn,
         Row::inTheFolder, false},
        {"after the clone moved in, the file put aside", Step::movingCloneIn, Step::movedCloneIn, Row::keptBeside,
         true},
        {"after the clone moved in, only the shipped entries", std::nullopt, Step::movedCloneIn, Row::none, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The folder as the shipped catalogue fills it, nothing else beside it.
        removeEverythingBeside(withoutSlash);
        {
            TestSupport::ScopedSetting none(DependencyCatalogue::addressSetting, "");
            DependencyCatalogue::warmUp();
        }
        ASSERT_FALSE(std::filesystem::exists(catalogueFolder + "mine.json"));
        FileProblems::reset();

        ASSERT_TRUE(TestSupport::inKilledChild([&] {
            DependencyCatalogue::setSwapHookForTesting([&](Step step, const std::string& aside) {
                if (row.userFileAt == step)
                    TestSupport::writeFile((step == Step::movingAside ? withoutSlash : aside) + "/mine.json", "mine");
                if (step == row.killedAt)
                    ::_exit(0);  // as a kill: nothing more runs
            });
            TestSupport::ScopedSetting setting(DependencyCatalogue::addressSetting, address);
            DependencyCatalogue::warmUp();
            ::_exit(3);
        })) << "not stopped at the step";

        // The next start: the sweep, then the catalogue's warm-up.
        PrivateFiles::sweepAtStart();
        {
            TestSupport::ScopedSetting setting(DependencyCatalogue::addressSetting, address);
            DependencyCatalogue::warmUp();
        }
        const std::string kept = keptFolderTold();
        switch (row.userFile) {
        case Row::inTheFolder:
            EXPECT_EQ(TestSupport::readFile(catalogueFolder + "mine.json"), "mine");
            for (const auto& [name, text] : shippedFiles())
                EXPECT_EQ(TestSupport::readFile(catalogueFolder + name), text) << name;
            break;
        case Row::keptBeside:
            ASSERT_FALSE(kept.empty()) << testing::PrintToString(FileProblems::reported());
            EXPECT_EQ(TestSupport::readFile(kept + "/mine.json"), "mine");
            EXPECT_FALSE(std::filesystem::exists(kept + "/" + TarveloLib::kPrivateFolderMark));
            break;
        case Row::none: EXPECT_TRUE(kept.empty()) << kept; break;
        }
        EXPECT_EQ(std::filesystem::exists(catalogueFolder + ".git"), row.cloned);
        EXPECT_FALSE(std::filesystem::exists(catalogueFolder + TarveloLib::kPrivateFolderMark));
        expectNothingElseBeside(withoutSlash, kept);
    }
    FileProblems::reset();
}

// Earlier versions set the folder aside inside the work folder, which the
// start's sweep removes whole: what a run of theirs that was killed there
// left is taken out first, put back when the folder's place is free, kept
// beside and named when the clone took its place; only the shipped entries
// are left to the sweep.
TEST_F(CatalogueTest, AFolderAnEarlierVersionSetAsideInsideTheWorkFolderIsTakenOutBeforeTheSweep) {
    TestSupport::ScopedOwnershipJournal journal;
    const std::string catalogueFolder = DependencyCatalogue::folderPath();
    const std::string withoutSlash = catalogueFolder.substr(0, catalogueFolder.size() - 1);
    DependencyCatalogue::setShippedSource(shippedFiles);
    struct Row {
        const char* name;
        bool usersFile;
        bool cloneInPlace;
        bool keptBeside;
    };
    const std::vector<Row> rows = {
        {"the folder's place free", true, false, false},
        {"the clone in its place", true, true, true},
        {"only the shipped entries, the clone in its place", false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        removeEverythingBeside(withoutSlash);
        {
            TestSupport::ScopedSetting none(DependencyCatalogue::addressSetting, "");
            DependencyCatalogue::warmUp();
        }
        if (row.usersFile)
            TestSupport::writeFile(catalogueFolder + "mine.json", "mine");
        FileProblems::reset();
        ASSERT_TRUE(TestSupport::inKilledChild([&] {
            // As an earlier version's swap, killed once the folder was aside
            // (before the work folder's own end could remove it).
            const TarveloLib::PrivateFolder work = PrivateFiles::makeFolderBeside(withoutSlash);
            if (std::rename(withoutSlash.c_str(), (work.path() + "/previous").c_str()) != 0)
                ::_exit(3);
            if (row.cloneInPlace)
                TestSupport::writeFile(catalogueFolder + "kit.json", "{}");
            ::_exit(0);
        }));

        // The next start: the catalogue's leftovers, then the sweep.
        DependencyCatalogue::settleLeftSwap();
        PrivateFiles::sweepAtStart();
        const std::string kept = keptFolderTold();
        if (row.keptBeside) {
            ASSERT_FALSE(kept.empty()) << testing::PrintToString(FileProblems::reported());
            EXPECT_EQ(TestSupport::readFile(kept + "/mine.json"), "mine");
            EXPECT_EQ(TestSupport::readFile(catalogueFolder + "kit.json"), "{}");
        } else if (row.usersFile) {
            EXPECT_EQ(TestSupport::readFile(catalogueFolder + "mine.json"), "mine");
            EXPECT_TRUE(kept.empty()) << kept;
        } else {
            EXPECT_TRUE(kept.empty()) << kept;
        }
        expectNothingElseBeside(withoutSlash, kept);
    }
    FileProblems::reset();
}

TEST(DependencyFilter, WordsNamesAddressesAndCategories) {
    DependencyList catalogue = {
        {"Web", {SPMDependency("1", "Vapor", "https://github.com/vapor/vapor.git", "Web", std::nullopt, false, ""),
                 SPMDependency("2", "Tarvelo-Kit", "http://example.com/kitchen/Kit.git", "Web", std::nullopt, false, "")}},
        {"Database Drivers", {SPMDependency("3", "MySQL", "https://h/org/mysql.git", "Database Drivers", std::nullopt, false, "")}},
    };
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, size_t>> expected;
    };
    const Row rows[] = {
        {"no words", "   ", {}},
        {"name, any case", "VAPOR", {{"Web", 1}}},
        {"address path segment", "kitchen", {{"Web", 1}}},
        {"host after http:// removed", "example", {{"Web", 1}}},
        {"a word with / never matches an address", "kitchen/kit", {}},
        {"category only: empty section", "driver", {{"Database Drivers", 0}}},
        {"two words", "mysql vapor", {{"Web", 1}, {"Database Drivers", 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::set<std::string> opened;
        DependencyList result = DependencyCatalogue::filter(catalogue, row.text, &opened);
        std::vector<std::pair<std::string, size_t>> shape;
        for (const auto& pair : result)
            shape.emplace_back(pair.first, pair.second.size());
        EXPECT_EQ(shape, row.expected);
        EXPECT_EQ(opened.size(), row.expected.size());
    }
}
