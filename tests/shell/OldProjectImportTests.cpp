// The one-time import of old project files: plain values first, projects
// made only on the main thread, one bad file skipped.
#include "ShellTestSupport.h"

#include "shell/OldProjectImport.h"

#include "TarveloLib/TarveloError.h"

#include <map>
#include <stdexcept>
#include <sys/stat.h>

using namespace Tarvelo;
using Tarvelo::ShellTesting::StoreFixture;

namespace {

// Tests the one-time import of old project files, which runs in two steps.
// OldProjectImport::collect reads the JSON files of a folder into candidates without touching the
// store, given the locations already stored and a loader that maps a folder to a package name.
// OldProjectImport::insert then makes ProjectItems from the candidates in the context and calls
// the given save function. The fixture adds a temporary folder for the old files, a fixed map from
// location to package name and a log of every folder the loader was asked for.
class OldProjectImportTest : public StoreFixture {
protected:
    std::string oldFolder() const { return old_.path(); }
    void oldFile(const std::string& name, const std::string& text) { TestSupport::writeFile(old_.file(name), text); }

    // Folders with a package name; "bad" folders throw; others hold no manifest.
    OldProjectImport::PackageNameLoader loader() {
        return [this](const std::string& folder) -> std::optional<std::string> {
            // Every call is logged so that tests can show which folders were never loaded.
            loaded_.push_back(folder);
            // Any location containing "bad" throws as a manifest that fails would; locations
            // missing from packages_ return nullopt as folders without a manifest.
            if (folder.find("bad") != std::string::npos)
                throw TarveloLib::TarveloError::systemError(1, "manifest does not compile");
            auto found = packages_.find(folder);
            if (found == packages_.end())
                return std::nullopt;
            return found->second;
        };
    }

    TestSupport::TemporaryFolder old_{"old-projects"};
    std::map<std::string, std::string> packages_ = {
        {"/p/zeta", "Zeta"}, {"/p/alpha", "Alpha"}, {"/p/known", "Known"}, {"/p/mid", "Mid"}};
    std::vector<std::string> loaded_;
};

TEST_F(OldProjectImportTest, ImportsNewFoldersSortedByNameAtTheEndOfProjects) {
    project(projects_, "Existing", "/p/known");
    stack_->saveContext();
    // Only z.json and a.json should become candidates: k.json's location is already stored,
    // none.json has no manifest, nolocation.json lacks projectLocation, notes.txt is not .json and
    // folder.json is a directory.
    oldFile("z.json", R"({"projectLocation":"/p/zeta","extraData":{"xcodeIntegrate":true}})");
    oldFile("a.json", R"({"projectLocation":"/p/alpha"})");
    oldFile("k.json", R"({"projectLocation":"/p/known"})");
    oldFile("none.json", R"({"projectLocation":"/p/no-manifest"})");
    oldFile("nolocation.json", R"({"name":"x"})");
    oldFile("notes.txt", R"({"projectLocation":"/p/mid"})");
    ::mkdir(old_.file("folder.json").c_str(), 0755);

    OldProjectImport::Collected collected = OldProjectImport::collect(
        oldFolder(), OldProjectImport::knownProjectLocations(context()), loader());
    EXPECT_TRUE(collected.completed);
    EXPECT_TRUE(collected.failures.empty());
    EXPECT_EQ(collected.projects.size(), 2u);
    // Known locations are skipped before the loader is asked, so the loader never sees "/p/known".
    EXPECT_EQ(std::count(loaded_.begin(), loaded_.end(), "/p/known"), 0);
    EXPECT_EQ(context().fetch<ProjectItem>().size(), 1u);  // nothing made while collecting

    int before = saves_;
    // Insert saves once through the given function and appends after Existing, sorted by name:
    // Alpha comes before Zeta although Zeta's file was written first.
    std::vector<ProjectItem*> made = OldProjectImport::insert(context(), collected.projects, [this] {
        ++saves_;
        stack_->saveContext();
    });
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(saves_, before + 1);
    EXPECT_EQ(names(projects_), (std::vector<std::string>{"Existing", "Alpha", "Zeta"}));
    // xcodeIntegrate is taken from the file's extraData and is false where that is absent.
    EXPECT_FALSE(made[0]->integrateXcode());
    EXPECT_TRUE(made[1]->integrateXcode());
    EXPECT_EQ(made[1]->modelIcon(), std::optional<std::string>("tarvelo-project-icon-colour"));
    EXPECT_EQ(made[1]->projectLocation(), std::optional<std::string>("/p/zeta"));
}

TEST_F(OldProjectImportTest, OneBadFileIsReportedAndSkipped) {
    struct Row {
        const char* name;
        const char* file;
        const char* text;
    };
    const Row rows[] = {
        {"malformed JSON", "broken.json", "{\"projectLocation\": "},
        {"manifest that does not evaluate", "bad.json", R"({"projectLocation":"/p/bad"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a folder of its own, so the good file and one broken file are all it
        // holds.
        TestSupport::TemporaryFolder folder("old-projects");
        TestSupport::writeFile(folder.file("good.json"), R"({"projectLocation":"/p/mid"})");
        TestSupport::writeFile(folder.file(row.file), row.text);
        OldProjectImport::Collected collected = OldProjectImport::collect(folder.path(), {}, loader());
        EXPECT_TRUE(collected.completed);
        ASSERT_EQ(collected.failures.size(), 1u);
        // The failure text names the broken file, collection still completes, and the good file is
        // imported.
        EXPECT_NE(collected.failures[0].find(row.file), std::string::npos) << collected.failures[0];
        ASSERT_EQ(collected.projects.size(), 1u);
        EXPECT_EQ(collected.projects[0].name, "Mid");
    }
}

TEST_F(OldProjectImportTest, UnreadableFileIsSkippedToo) {
    // A process running as root reads the file despite mode 0, so the test could not see a failure
    // there.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files without read permission";
    oldFile("good.json", R"({"projectLocation":"/p/mid"})");
    oldFile("locked.json", R"({"projectLocation":"/p/alpha"})");
    ::chmod(old_.file("locked.json").c_str(), 0);
    OldProjectImport::Collected collected = OldProjectImport::collect(oldFolder(), {}, loader());
    EXPECT_EQ(collected.failures.size(), 1u);
    ASSERT_EQ(collected.projects.size(), 1u);
    EXPECT_EQ(collected.projects[0].name, "Mid");
}

TEST_F(OldProjectImportTest, MissingFolderImportsNothing) {
    OldProjectImport::Collected collected = OldProjectImport::collect(old_.file("absent"), {}, loader());
    // A missing folder reports completed as false, unlike a folder that is empty or has bad files.
    EXPECT_FALSE(collected.completed);
    EXPECT_TRUE(collected.projects.empty());
}

TEST_F(OldProjectImportTest, InsertSkipsLocationsTheStoreGotMeanwhile) {
    // The candidates were collected before Alpha was added to the store; insert checks the store
    // again and makes only Mid.
    std::vector<OldProjectImport::Candidate> candidates = {{"/p/alpha", "Alpha", false}, {"/p/mid", "Mid", false}};
    project(projects_, "Alpha", "/p/alpha");
    std::vector<ProjectItem*> made = OldProjectImport::insert(context(), candidates, [this] { stack_->saveContext(); });
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(names(projects_), (std::vector<std::string>{"Alpha", "Mid"}));
}

} // namespace
