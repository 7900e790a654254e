// What integrate keeps of a project file it writes over: the text as it was,
// beside it, whenever the rewrite might not keep every line the user wrote.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "TestSupport.h"

using namespace pbxtool;
using pbxtool::testing::fixture;
using pbxtool::testing::readFile;
using pbxtool::testing::TempDir;
using pbxtool::testing::writeFile;

namespace {

// The names beside the project file that begin "project.pbxproj.orig".
std::vector<std::string> keptCopies(const std::filesystem::path& package) {
    // Lists every entry whose name starts with the .orig prefix. That includes the plain .orig
    // name itself, dated copies, and a link whose target is missing, since the directory iterator
    // lists entries without following them.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(package)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("project.pbxproj.orig", 0) == 0) names.push_back(name);
    }
    // Sorted so that the list taken before a run and the one taken after can be compared name by
    // name.
    std::sort(names.begin(), names.end());
    return names;
}

// The fixture's canonical text with a line of the user's own in it.
std::string withComment(const std::string& text) {
    // The fixture must hold this line; otherwise find gives npos and replace throws
    // std::out_of_range. The user's line goes in just above it, so the rest of the text is
    // unchanged.
    const std::string at = "\tobjectVersion = 46;\n";
    std::string changed = text;
    changed.replace(changed.find(at), at.size(), "\t/* keep the 1.x line until the server moves (ticket 42) */\n" + at);
    return changed;
}

}  // namespace

TEST(KeptProjectText, TheTextReplacedIsKeptUnlessTheRewriteKeepsEveryLine) {
    const std::string canonical = fixture("Tool.pbxproj");
    const std::string xml = fixture("Tool.xml.pbxproj");
    const std::string golden = fixture("golden-Tool.pbxproj");
    // none means no new copy, orig means a copy under the plain .orig name, and dated means a copy
    // under a timestamped name when the plain name is already taken.
    enum class Kept { none, orig, dated };
    struct Row {
        const char* name;
        std::string before;
        std::string orig;         // placed at "project.pbxproj.orig" first; "" none
        std::string dated;        // placed at a dated name first; "" none
        bool origLink = false;    // a dangling link at "project.pbxproj.orig"
        Kept kept;
        bool written = true;      // the project rewritten (else left as it was)
    };
    // Control rows expect no copy for one of three reasons: the text is already what the rewrite
    // produces, a copy with the same text already stands beside it, or the already integrated file
    // is left as it was (written is false).
    const Row rows[] = {
        {"the canonical text form (control)", canonical, "", "", false, Kept::none},
        {"the XML form", xml, "", "", false, Kept::orig},
        {"the binary form", fixture("Tool.binary.pbxproj"), "", "", false, Kept::orig},
        {"the text form with a comment of the user's", withComment(canonical), "", "", false, Kept::orig},
        {"the text form laid out by hand", "// !$*UTF8*$!\n{ archiveVersion = 1; classes = {}; objectVersion = 46;\n" +
                                               canonical.substr(canonical.find("\tobjects = {")),
         "", "", false, Kept::orig},
        {"the .orig name holds another text", xml, "an older text\n", "", false, Kept::dated},
        {"the .orig name is a dangling link", xml, "", "", true, Kept::dated},
        {"the .orig holds the text already (control)", xml, xml, "", false, Kept::none},
        {"a dated copy holds the text already (control)", xml, "an older text\n", xml, false, Kept::none},
        {"already integrated, with a comment of the user's (control)", withComment(golden), "", "", false, Kept::none,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        writeFile(dir / "buildlinux", "");
        const auto package = dir / "Tool.xcodeproj";
        const auto file = package / "project.pbxproj";
        writeFile(file, row.before);
        // The same mode is checked again on the copy below, so the copy must carry the replaced
        // file's permissions.
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        if (!row.orig.empty()) writeFile(package / "project.pbxproj.orig", row.orig);
        if (row.origLink) {
            // The link's target is relative to its own folder, so it names Tool.xcodeproj/nowhere,
            // which does not exist; a later check shows the run did not create it by writing
            // through the link.
            ASSERT_EQ(::symlink("nowhere", (package / "project.pbxproj.orig").c_str()), 0);
        }
        if (!row.dated.empty()) writeFile(package / "project.pbxproj.orig-20200101T000000Z", row.dated);
        // Copies placed before the run are taken out of the count of copies the run made.
        const std::vector<std::string> before = keptCopies(package);

        std::ostringstream out;
        // The temporary folder is the working folder, so the relative package name resolves inside
        // it.
        const int status = runCommandLine({"pbxtool", "integrate", "Tool.xcodeproj"}, out, dir.path());
        EXPECT_EQ(status, 0) << out.str();
        EXPECT_EQ(readFile(file), row.written ? golden : row.before);
        // What stood beside it stays as it was.
        if (!row.orig.empty()) {
            EXPECT_EQ(readFile(package / "project.pbxproj.orig"), row.orig);
        }
        if (row.origLink) {
            EXPECT_TRUE(std::filesystem::is_symlink(package / "project.pbxproj.orig"));
            EXPECT_FALSE(std::filesystem::exists(dir / "Tool.xcodeproj" / "nowhere"));
        }

        // Names present after the run but not before: the copies this run made.
        std::vector<std::string> made;
        for (const std::string& name : keptCopies(package))
            if (std::find(before.begin(), before.end(), name) == before.end()) made.push_back(name);
        // With no copy expected the run must also print nothing, and the remaining copy checks are
        // skipped.
        if (row.kept == Kept::none) {
            EXPECT_TRUE(made.empty()) << (made.empty() ? "" : made[0]);
            EXPECT_EQ(out.str(), "");
            continue;
        }
        // Exactly one new copy is expected; with any other count made[0] would not name the copy,
        // so the row ends here.
        if (made.size() != 1u) {
            ADD_FAILURE() << made.size() << " copies made; output: " << out.str();
            continue;
        }
        if (row.kept == Kept::orig) {
            EXPECT_EQ(made[0], "project.pbxproj.orig");
        } else {
            // "project.pbxproj.orig-YYYYMMDDTHHMMSSZ"
            EXPECT_EQ(made[0].rfind("project.pbxproj.orig-", 0), 0u) << made[0];
            // Only the prefix and the length are checked: an eight-digit day, T, a six-digit time
            // and Z, as in the example name.
            EXPECT_EQ(made[0].size(), std::string("project.pbxproj.orig-20200101T000000Z").size()) << made[0];
        }
        EXPECT_EQ(readFile(package / made[0]), row.before);
        struct stat copy {};
        // lstat rather than stat, so a copy made as a symbolic link fails S_ISREG instead of
        // reporting on its target.
        ASSERT_EQ(::lstat((package / made[0]).c_str(), &copy), 0);
        EXPECT_TRUE(S_ISREG(copy.st_mode));
        // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
        // sticky bits, so only the 0640 set earlier passes.
        EXPECT_EQ(copy.st_mode & 07777, 0640u);
        EXPECT_EQ(out.str(), "Tool.xcodeproj/project.pbxproj as it was is kept in Tool.xcodeproj/" + made[0] + ".\n");
        // No temporary file is left beside it.
        for (const auto& entry : std::filesystem::directory_iterator(package))
            EXPECT_EQ(entry.path().filename().string().find("pbxtool-tmp"), std::string::npos);
    }
}

// A second dated copy on the same second gets the next number; none replaces
// another.
TEST(KeptProjectText, DatedCopiesNeverReplaceOneAnother) {
    TempDir dir;
    writeFile(dir / "buildlinux", "");
    const auto package = dir / "Tool.xcodeproj";
    // The plain .orig name already holds another text, so each of the three runs must fall back to
    // a dated copy.
    writeFile(package / "project.pbxproj.orig", "an older text\n");
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        // Three different texts of the user's, each replaced in turn.
        const std::string text = fixture("Tool.xml.pbxproj") + std::string(static_cast<std::size_t>(i + 1), '\n');
        texts.push_back(text);
        writeFile(package / "project.pbxproj", text);
        std::ostringstream out;
        // Three runs in quick succession may fall in the same second, so their dated names have to
        // be told apart.
        ASSERT_EQ(runCommandLine({"pbxtool", "integrate", "Tool.xcodeproj"}, out, dir.path()), 0) << out.str();
    }
    std::vector<std::string> kept;
    for (const std::string& name : keptCopies(package))
        if (name != "project.pbxproj.orig") kept.push_back(readFile(package / name));
    // Sorting both sides ignores the order of the names; equality means each replaced text was
    // kept exactly once and none was overwritten.
    std::sort(kept.begin(), kept.end());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(kept, texts);
    EXPECT_EQ(readFile(package / "project.pbxproj.orig"), "an older text\n");
}
