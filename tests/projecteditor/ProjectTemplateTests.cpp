/*
 * Tests reading the template catalogue: how each shape of JSON document becomes sections and
 * templates, and the defaults the getters give for missing or mistyped keys. It also covers word
 * matching within a section and the shipped catalogue file. A document or part of the wrong shape
 * yields no sections or no templates rather than a partial list. An unreadable file, a FIFO
 * included, yields no sections.
 */
#include <gtest/gtest.h>

#include "TarveloLib/File.h"
#include "projecteditor/ProjectTemplate.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <sys/stat.h>

using namespace Tarvelo;

namespace {

// Names in the order the section returns them, so whole lists can be compared.
std::vector<std::string> names(const std::vector<ProjectTemplate>& templates) {
    std::vector<std::string> result;
    for (const ProjectTemplate& entry : templates)
        result.push_back(entry.name());
    return result;
}

// Three templates whose names and descriptions share words, so one word can match one, two or all
// of them.
const char* kSection = R"({"sections":[{"templates":[
  {"name":"Vapor Web App","description":"routes and views"},
  {"name":"Plain Application","description":"A server for the Web"},
  {"name":"Library","description":"no server"}]}]})";

} // namespace

TEST(ProjectTemplateData, DocumentShapes) {
    struct Row {
        const char* name;
        std::string text;
        size_t sections;
        size_t templatesInFirst;
    };
    // One entry of the wrong type empties its whole list. A number among the sections leaves no
    // sections, and a text among the templates leaves that section with none.
    const Row rows[] = {
        {"one section, two templates", R"({"sections":[{"templates":[{"name":"A"},{"name":"B"}]}]})", 1, 2},
        {"a number among the sections", R"({"sections":[{"templates":[]}, 4]})", 0, 0},
        {"a text among the templates", R"({"sections":[{"templates":[{"name":"A"},"B"]}]})", 1, 0},
        {"sections not an array", R"({"sections":{"templates":[]}})", 0, 0},
        {"top level is an array", R"([{"sections":[]}])", 0, 0},
        {"malformed", R"({"sections":[)", 0, 0},
        {"empty", "", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProjectTemplateData data = ProjectTemplateData::initWithText(row.text);
        std::vector<ProjectTemplateSection> sections = data.sections();
        ASSERT_EQ(sections.size(), row.sections);
        if (!sections.empty()) {
            EXPECT_EQ(sections[0].templates().size(), row.templatesInFirst);
        }
    }
}

TEST(ProjectTemplateData, UnreadableFileGivesNoSections) {
    TarveloLib::File missing("/nonexistent/templates.json");
    EXPECT_TRUE(ProjectTemplateData::initWithFile(missing).sections().empty());
    // A FIFO with no program at its other end is refused, not waited on (the
    // watchdog fails the test rather than letting it hang).
    TestSupport::TemporaryFolder folder;
    const std::string fifo = folder.file("templates.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    TarveloLib::File file(fifo);
    bool empty = false;
    EXPECT_TRUE(TestSupport::returnsDespiteFifo(
        fifo, [&] { empty = ProjectTemplateData::initWithFile(file).sections().empty(); }));
    EXPECT_TRUE(empty);
}

TEST(ProjectTemplate, GettersAndDefaults) {
    // Mistyped and missing keys each fall back to a default instead of failing the document.
    ProjectTemplateData data = ProjectTemplateData::initWithText(R"({"sections":[{"templates":[
      {"name":42,"icon":"i","description":"d","url":"https://example.com/r.git","command":["swift","package"]},
      {"name":"B","project_icon":"vapor-project-icon-colour","command":["swift",1]},
      {}]}]})");
    std::vector<ProjectTemplate> templates = data.sections().at(0).templates();
    ASSERT_EQ(templates.size(), 3u);
    // A name that is not a string reads as empty.
    EXPECT_EQ(templates[0].name(), "");
    EXPECT_EQ(templates[0].icon(), "i");
    EXPECT_EQ(templates[0].templateDescription(), "d");
    // Without "project_icon" the getter gives the default icon name.
    EXPECT_EQ(templates[0].projectIcon(), "tarvelo-project-icon-colour");
    EXPECT_EQ(templates[0].url(), "https://example.com/r.git");
    EXPECT_EQ(templates[0].command(), (std::vector<std::string>{"swift", "package"}));
    EXPECT_EQ(templates[1].projectIcon(), "vapor-project-icon-colour");
    // One argument that is not a string empties the whole command, not just that element.
    EXPECT_TRUE(templates[1].command().empty());
    EXPECT_EQ(templates[2].url(), "");
    EXPECT_TRUE(templates[2].command().empty());
}

TEST(ProjectTemplateSection, TemplatesMatching) {
    ProjectTemplateSection section = ProjectTemplateData::initWithText(kSection).sections().at(0);
    struct Row {
        const char* name;
        std::vector<std::string> words;
        std::vector<std::string> expected;
    };
    // Matching lower-cases each template's name and description but not the words, and keeps the
    // section's order. "library", "server" and "no" give Plain Application (by "server"), then
    // Library, each once, though Library matches all three.
    const Row rows[] = {
        {"no words: all in order", {}, {"Vapor Web App", "Plain Application", "Library"}},
        {"name match", {"vapor"}, {"Vapor Web App"}},
        {"description match", {"web"}, {"Vapor Web App", "Plain Application"}},
        {"substring inside a word", {"app"}, {"Vapor Web App", "Plain Application"}},
        {"upper-case word never matches", {"Vapor"}, {}},
        {"any word, listed once", {"library", "server", "no"}, {"Plain Application", "Library"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(names(section.templatesMatching(row.words)), row.expected);
    }
}

TEST(ProjectTemplateData, ShippedCatalogueHasTheDialogModesAndItsIcons) {
    // TARVELO_SOURCE_DIR is a string literal, joined with this one at compile time.
    const std::string root = TARVELO_SOURCE_DIR "/app/resources/";
    TarveloLib::File file(root + "catalogues/templates.json");
    ProjectTemplateData data = ProjectTemplateData::initWithFile(file);
    std::vector<std::string> all;
    for (const ProjectTemplateSection& section : data.sections()) {
        for (const ProjectTemplate& entry : section.templates()) {
            SCOPED_TRACE(entry.name());
            all.push_back(entry.name());
            EXPECT_TRUE(std::filesystem::exists(root + "icons/" + entry.icon() + ".svg")) << entry.icon();
            EXPECT_TRUE(std::filesystem::exists(root + "icons/" + entry.projectIcon() + ".svg")) << entry.projectIcon();
            // Only the import and custom-repository entries, which are modes of the dialog, may
            // have neither a url nor a command.
            const bool mode = entry.name() == importTemplateName || entry.name() == customRepositoryTemplateName;
            if (!mode) {
                EXPECT_TRUE(!entry.url().empty() || !entry.command().empty());
            }
        }
    }
    // Both modes must be in the shipped catalogue, wherever they stand in it.
    EXPECT_NE(std::find(all.begin(), all.end(), importTemplateName), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), customRepositoryTemplateName), all.end());
}
