// The Xcode text form: layout, quoting, object comments, the golden example,
// the refusal of broken projects and the atomic write.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "io/AtomicFile.h"
#include "io/OpenStepReader.h"
#include "io/PlistReader.h"
#include "io/Serializer.h"
#include "model/XCProjectFile.h"

using namespace pbxtool;
using pbxtool::testing::fixture;
using pbxtool::testing::readFile;
using pbxtool::testing::TempDir;
using pbxtool::testing::writeFile;

namespace {

std::string textOf(const std::string& project, const std::string& name = "Proj") {
    XCProjectFile file = XCProjectFile::parse(project);
    return Serializer(name, file).text();
}

// The project around some objects: root R with main group G.
std::string around(const std::string& objects, const std::string& rootExtra = "") {
    // Builds a minimal project text with root R (a PBXProject whose mainGroup is G) and group G,
    // then appends the caller's objects. `rootExtra` goes inside R's dictionary, so `around("X =
    // {...};", "targets = (T);")` yields `{objects = {R = {isa = PBXProject; mainGroup = G;
    // targets = (T);}; G = {isa = PBXGroup;}; X = {...}; }; rootObject = R;}`.
    return "{objects = {R = {isa = PBXProject; mainGroup = G; " + rootExtra + "}; G = {isa = PBXGroup;}; " + objects +
           "}; rootObject = R;}";
}

// Returns the SerializerError message, or an empty string when serialization succeeds, so a case
// that should fail shows up as a plain mismatch. Any other exception, such as a parse error,
// escapes and fails the test on its own.
std::string serializerError(const std::string& project) {
    try {
        textOf(project);
    } catch (const SerializerError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// Both routes to the text, the Serializer directly and `file.data("Tool")`, must match the golden
// file byte for byte, so any layout change shows up here.
TEST(Serializer, ReproducesTheGoldenExample) {
    const std::string golden = fixture("golden-Tool.pbxproj");
    XCProjectFile file = XCProjectFile::parse(golden);
    EXPECT_EQ(Serializer("Tool", file).text(), golden);
    EXPECT_EQ(file.data("Tool"), golden);
}

TEST(Serializer, QuotesWhatIsNotBare) {
    struct Case {
        const char* name;
        std::string text;
        std::string written;
    };
    // Bare text is limited to letters, digits, underscore, dot and slash. A single leading slash
    // stays bare, but a leading "//" is quoted because a reader would take it for a comment. Only
    // \n, \r and \t are escaped; other control bytes and UTF-8 stay raw inside the quotes. For the
    // backslash-then-quote case, the two input characters become a quote, a doubled backslash, a
    // backslash-escaped quote, and a closing quote.
    const std::vector<Case> cases = {
        {"letters digits and marks", "Ab_9./x", "Ab_9./x"},
        {"empty", "", "\"\""},
        {"hyphen", "a-b", "\"a-b\""},
        {"blank", "a b", "\"a b\""},
        {"dollar and parentheses", "$(SRCROOT)", "\"$(SRCROOT)\""},
        {"angle brackets", "<group>", "\"<group>\""},
        {"colon", "Tool::Tool", "\"Tool::Tool\""},
        {"plus", "c++", "\"c++\""},
        {"backslash then quote", "\\\"", "\"\\\\\\\"\""},
        {"line feed carriage return tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {"other control characters kept", "a\x01", "\"a\x01\""},
        {"non-ascii kept", "gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},
        {"would read back as a comment", "//server/path", "\"//server/path\""},
        {"single slash", "/bin/sh", "/bin/sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `quoted` is static and needs no model. The read-back on the next line checks that every
        // escape it writes is undone by readOpenStepPlist.
        EXPECT_EQ(Serializer::quoted(c.text), c.written);
        // Whatever is written reads back as the same text.
        EXPECT_EQ(readOpenStepPlist(c.written), Value(c.text));
    }
}

TEST(Serializer, ValueLinesShapes) {
    XCProjectFile file = XCProjectFile::parse(around("X = {isa = PBXFileReference; name = x.swift;};"));
    Serializer s("Proj", file);
    struct Case {
        const char* name;
        std::string key;
        Value value;
        bool multiLine;
        std::vector<std::string> lines;
    };
    // Multi-line output puts each element on its own line with one tab per depth and closes nested
    // blocks with "}," or "};". One-line output ends each entry with "; " and each list element
    // with ", ", the last one included. Numbers are written as quoted strings ("-3"), and data as
    // hex in angle brackets. The keys remoteGlobalIDString and TestTargetID never get an id
    // comment, even when the value names an object. Dictionary keys are sorted at every depth: A
    // before b, and y before z.
    const std::vector<Case> cases = {
        {"empty list", "files", Value(Array()), true, {"files = (", ");"}},
        {"empty list on one line", "files", Value(Array()), false, {"files = (); "}},
        {"empty dictionary", "settings", Value(Dict()), true, {"settings = {", "};"}},
        {"empty dictionary on one line", "settings", Value(Dict()), false, {"settings = {}; "}},
        {"empty key and value", "", Value(""), true, {"\"\" = \"\";"}},
        {"list of ids with comments", "children", Value(Array{Value("X"), Value("Y")}), true,
         {"children = (", "\tX /* x.swift */,", "\tY,", ");"}},
        {"list on one line", "children", Value(Array{Value("X"), Value("a b")}), false,
         {"children = (X /* x.swift */, \"a b\", ); "}},
        {"plain value naming an object", "fileRef", Value("X"), true, {"fileRef = X /* x.swift */;"}},
        {"remote id without comment", "remoteGlobalIDString", Value("X"), true, {"remoteGlobalIDString = X;"}},
        {"test target id without comment", "TestTargetID", Value("X"), false, {"TestTargetID = X; "}},
        {"root id as a value", "containerPortal", Value("R"), true, {"containerPortal = R /* Project object */;"}},
        {"dictionary sorted at every depth", "buildSettings",
         Value(Dict::fromEntries({{"b", Value("2")}, {"A", Value(Dict::fromEntries({{"z", Value("1")}, {"y", Value("x y")}}))}})),
         true, {"buildSettings = {", "\tA = {", "\t\ty = \"x y\";", "\t\tz = 1;", "\t};", "\tb = 2;", "};"}},
        {"list of dictionaries", "rules", Value(Array{Value(Dict::fromEntries({{"k", Value("v")}})), Value(Dict())}), true,
         {"rules = (", "\t{", "\t\tk = v;", "\t},", "\t{", "\t},", ");"}},
        {"list of dictionaries on one line", "rules", Value(Array{Value(Dict::fromEntries({{"k", Value("v")}}))}), false,
         {"rules = ({k = v; }, ); "}},
        {"number", "count", Value(std::int64_t{-3}), true, {"count = \"-3\";"}},
        {"data", "blob", Value(Data{"\x01\xab"}), true, {"blob = <01ab>;"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole vector of lines is compared, so an extra, missing or reordered line fails the
        // case.
        EXPECT_EQ(s.valueLines(c.key, c.value, c.multiLine), c.lines);
    }
}

TEST(Serializer, CommentsForIds) {
    // SELF, MA, MB and BFG are build files whose fileRef points at themselves, at each other in a
    // loop, or at a build phase. They check that a fileRef naming a non-file object gives no file
    // name and does not recurse.
    XCProjectFile file = XCProjectFile::parse(around(R"P(
        NAMED = {isa = PBXFileReference; name = Nice; path = a/b.swift;};
        PATHONLY = {isa = PBXFileReference; path = c.swift;};
        EMPTYNAME = {isa = PBXFileReference; name = "";};
        BARE = {isa = PBXGroup;};
        CF1 = {isa = PBXCopyFilesBuildPhase; name = Embed;};
        CF2 = {isa = PBXCopyFilesBuildPhase;};
        SS1 = {isa = PBXShellScriptBuildPhase; name = Lint;};
        SS2 = {isa = PBXShellScriptBuildPhase;};
        FW = {isa = PBXFrameworksBuildPhase;};
        HD = {isa = PBXHeadersBuildPhase;};
        RS = {isa = PBXResourcesBuildPhase;};
        SRC = {isa = PBXSourcesBuildPhase; files = (BF1, BF2, BF3, SELF, MA, MB, BFG);};
        SELF = {isa = PBXBuildFile; fileRef = SELF;};
        MA = {isa = PBXBuildFile; fileRef = MB;};
        MB = {isa = PBXBuildFile; fileRef = MA;};
        BFG = {isa = PBXBuildFile; fileRef = SRC;};
        BF1 = {isa = PBXBuildFile; fileRef = PATHONLY;};
        BF2 = {isa = PBXBuildFile;};
        BF3 = {isa = PBXBuildFile; fileRef = GONE;};
        BF4 = {isa = PBXBuildFile; fileRef = NAMED;};
        NT = {isa = PBXNativeTarget; name = Tool; buildConfigurationList = L1;};
        AT = {isa = PBXAggregateTarget; name = All; buildConfigurationList = L2;};
        NT2 = {isa = PBXNativeTarget; name = Later; buildConfigurationList = L1;};
        L1 = {isa = XCConfigurationList;};
        L2 = {isa = XCConfigurationList;};
        L3 = {isa = XCConfigurationList;};
        BC = {isa = XCBuildConfiguration; name = Release;};
        PX = {isa = PBXContainerItemProxy;};
        DEP = {isa = PBXTargetDependency;};
        ODD = {isa = PBXSomethingNew;};
        P2 = {isa = PBXProject;};
        NONAME = {isa = PBXNativeTarget; buildConfigurationList = L4;};
        L4 = {isa = XCConfigurationList;};
        NOLIST = {isa = PBXNativeTarget; name = NoList;};
        BCX = {isa = XCBuildConfiguration;};
    )P", "targets = (NT, AT, NT2, NONAME, NOLIST, GONE);"));
    // `comment` returns nullopt when no comment is written at all, which differs from an empty
    // comment (EMPTYNAME gives "").
    Serializer s("Proj", file);
    struct Case {
        const char* id;
        std::optional<std::string> comment;
    };
    const std::vector<Case> cases = {
        {"R", "Project object"},
        {"NOBODY", std::nullopt},
        {"NAMED", "Nice"},
        {"PATHONLY", "c.swift"},
        {"EMPTYNAME", ""},
        {"BARE", std::nullopt},
        {"G", std::nullopt},
        {"CF1", "Embed"},
        {"CF2", "CopyFiles"},
        {"SS1", "Lint"},
        {"SS2", "ShellScript"},
        {"FW", "Frameworks"},
        {"HD", "Headers"},
        {"RS", "Resources"},
        {"SRC", "Sources"},
        {"BF1", "c.swift in Sources"},
        {"BF2", "(null) in Sources"},
        {"BF3", "PBXBuildFile"},
        {"BF4", "PBXBuildFile"},
        // A file reference naming an object of another kind names no file.
        {"SELF", "PBXBuildFile"},
        {"MA", "PBXBuildFile"},
        {"MB", "PBXBuildFile"},
        {"BFG", "PBXBuildFile"},
        {"NT", "Tool"},
        {"AT", "All"},
        {"L1", "Build configuration list for PBXNativeTarget \"Later\""},
        {"L2", "Build configuration list for PBXAggregateTarget \"All\""},
        {"L3", "Build configuration list for PBXProject \"Proj\""},
        {"BC", "Release"},
        {"PX", "PBXContainerItemProxy"},
        {"DEP", "PBXTargetDependency"},
        {"ODD", "PBXSomethingNew"},
        {"P2", "PBXProject"},
        // Comments needing a property the object lacks are left out.
        {"NONAME", std::nullopt},
        {"L4", std::nullopt},
        {"BCX", std::nullopt},
        {"NOLIST", "NoList"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Each expectation is checked separately so that SCOPED_TRACE names the failing id.
        EXPECT_EQ(s.comment(c.id), c.comment);
    }
}

TEST(Serializer, LayoutEdges) {
    struct Case {
        const char* name;
        std::string project;
        std::string text;
    };
    // Shared objects block: R and G only, so the expected text below has exactly the two sections
    // PBXGroup and PBXProject.
    const std::string objects = "objects = {R = {isa = PBXProject; mainGroup = G;}; G = {isa = PBXGroup;};};";
    // Expected layout: a header line, then top-level keys in sorted order ("odd key" falls between
    // objects and rootObject). Objects are grouped into sections by isa, with sections in name
    // order and a blank line before each. Objects are indented two tabs and their fields three.
    // The rootObject value carries the "Project object" comment, quoted when the id needs it.
    const std::vector<Case> cases = {
        {"no objects block without the key", "{}", "// !$*UTF8*$!\n{\n}\n"},
        {"top-level values written as they are",
         "{" + objects + " rootObject = R; archiveVersion = 1; classes = {};}",
         "// !$*UTF8*$!\n{\n\tarchiveVersion = 1;\n\tclasses = {\n\t};\n\tobjects = {\n\n"
         "/* Begin PBXGroup section */\n\t\tG = {\n\t\t\tisa = PBXGroup;\n\t\t};\n/* End PBXGroup section */\n\n"
         "/* Begin PBXProject section */\n\t\tR /* Project object */ = {\n\t\t\tisa = PBXProject;\n"
         "\t\t\tmainGroup = G;\n\t\t};\n/* End PBXProject section */\n\t};\n\trootObject = R /* Project object */;\n}\n"},
        {"top-level values that need quotes are quoted",
         "{objects = {\"R 1\" = {isa = PBXProject; mainGroup = G;}; G = {isa = PBXGroup;};}; rootObject = \"R 1\"; "
         "\"odd key\" = \"a;b\";}",
         "// !$*UTF8*$!\n{\n\tobjects = {\n\n"
         "/* Begin PBXGroup section */\n\t\tG = {\n\t\t\tisa = PBXGroup;\n\t\t};\n/* End PBXGroup section */\n\n"
         "/* Begin PBXProject section */\n\t\t\"R 1\" /* Project object */ = {\n\t\t\tisa = PBXProject;\n"
         "\t\t\tmainGroup = G;\n\t\t};\n/* End PBXProject section */\n\t};\n\t\"odd key\" = \"a;b\";\n"
         "\trootObject = \"R 1\" /* Project object */;\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A "{}" text cannot be opened as a project, so that case builds the model by hand instead
        // of going through textOf.
        if (c.project == "{}") {
            // An empty top level cannot be opened; write it through a bare model.
            XCProjectFile file;
            // The registry is created first because PBXProject takes its raw pointer, which stays
            // valid only while `file.allObjects` owns it.
            file.allObjects = std::make_unique<AllObjects>();
            file.project = std::make_shared<PBXProject>("R", Dict(), file.allObjects.get());
            // With no "objects" key in the top-level dictionary, nothing but the header and empty
            // braces is written.
            EXPECT_EQ(Serializer("P", file).text(), c.text);
            // Once "objects" exists but is empty, an empty objects block is written, with no
            // sections and no blank line inside.
            file.dict.set("objects", Value(Dict()));
            EXPECT_EQ(Serializer("P", file).text(), "// !$*UTF8*$!\n{\n\tobjects = {\n\t};\n}\n");
            continue;
        }
        // Every other case goes through the full parse-then-serialize path.
        EXPECT_EQ(textOf(c.project), c.text);
    }
}

TEST(Serializer, WhatItWritesReadsBackAsTheSameModel) {
    // Ids, isa texts, keys and values with characters the text form cannot
    // hold bare, and a comment holding "*/".
    const std::string project = around(R"P(
        "id with blank" = {isa = PBXFileReference; name = "a */ b"; path = "x\ny";};
        "Tool::Tool" = {isa = PBXNativeTarget; name = "My Tool"; buildConfigurationList = L; productType = "com.apple.product-type.tool";};
        L = {isa = XCConfigurationList; "odd key" = "//not a comment"; list = ("id with blank", "Tool::Tool", "");};
        "weird/*" = {isa = "Odd Isa"; value = "\"quoted\\\"";};
    )P", "targets = (\"Tool::Tool\");");
    XCProjectFile first = XCProjectFile::parse(project);
    // The first text is kept so the second serialization can be compared with it byte for byte.
    const std::string text = Serializer("Proj", first).text();
    EXPECT_NE(text.find("\t\t\"id with blank\" /* a * / b */ = {isa = PBXFileReference;"), std::string::npos) << text;
    // The target's id is written unquoted as the object key, followed by its name as a comment.
    EXPECT_NE(text.find("\t\tTool::Tool /* My Tool */ = {"), std::string::npos);
    // An isa with a blank in it is quoted like any other value.
    EXPECT_NE(text.find("isa = \"Odd Isa\";"), std::string::npos);
    XCProjectFile second = XCProjectFile::parse(text);
    // The reparsed model must equal the first one, so quoting and escaping lose nothing.
    EXPECT_EQ(second.modelDictionary(), first.modelDictionary());
    // Serializing the reparsed model gives the same text, so serialization is a fixed point after
    // one round.
    EXPECT_EQ(Serializer("Proj", second).text(), text);
}

TEST(Serializer, RefusesToWriteABrokenProject) {
    struct Case {
        const char* name;
        std::string project;
        std::string error;
    };
    // A missing isa and an isa that is a list are refused with the same message, so only a string
    // isa counts.
    const std::vector<Case> cases = {
        {"object without isa", around("X = {name = x;};"), "The object \"X\" has no isa"},
        {"object with a list as isa", around("X = {isa = (A);};"), "The object \"X\" has no isa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serializerError(c.project), c.error);
    }
}

TEST(XCProjectFile, WritesEveryFormWithTheModelsChanges) {
    TempDir dir;
    const auto package = dir / "Tool.xcodeproj";
    struct Case {
        PlistFormat format;
        const char* name;
    };
    for (const Case& c : {Case{PlistFormat::openStep, "text"}, Case{PlistFormat::xml, "xml"},
                          Case{PlistFormat::binary, "binary"}}) {
        SCOPED_TRACE(c.name);
        // Each format starts from a fresh parse, so the changes below are applied once per pass.
        // All passes write to the same package path.
        XCProjectFile file = XCProjectFile::parse(fixture("Tool.pbxproj"));
        // The new object is built with makeObject and then registered, so `registered("NEW")`
        // finds it again after the read-back.
        file.allObjects->registerObject(file.allObjects->makeObject(
            "NEW", Dict::fromEntries({{"isa", Value("PBXShellScriptBuildPhase")}, {"shellScript", Value("x")}})));
        // The edit goes through the registered object's own dictionary, and the written file must
        // show it.
        file.allObjects->registered("OBJ_6")->dict().set("name", Value("renamed.swift"));
        file.write(package, c.format);
        const std::string bytes = readFile(package / "project.pbxproj");
        // The bytes on disk must be in the requested format, not the format of the source text.
        EXPECT_EQ(detectPlistFormat(bytes), c.format);
        XCProjectFile back = XCProjectFile::parse(bytes);
        // The reparsed model must equal the edited one, whichever of the three formats was
        // written.
        EXPECT_EQ(back.modelDictionary(), file.modelDictionary());
        ASSERT_TRUE(back.allObjects->registered("NEW"));
        EXPECT_EQ(*back.allObjects->registered("OBJ_6")->dict().find("name"), Value("renamed.swift"));
    }
    // With no form given, the file's own form is used.
    XCProjectFile xml = XCProjectFile::parse(fixture("Tool.xml.pbxproj"));
    // Without a format argument, the format the file was parsed from (XML here) is kept.
    xml.write(package);
    EXPECT_EQ(detectPlistFormat(readFile(package / "project.pbxproj")), PlistFormat::xml);
}

TEST(XCProjectFile, WriteNeedsAnXcodeprojName) {
    TempDir dir;
    XCProjectFile file = XCProjectFile::parse(fixture("Tool.pbxproj"));
    try {
        // The package name must end in .xcodeproj; the error case is checked, not just the
        // exception type.
        file.write(dir / "Plain");
        FAIL() << "wrote into a folder without .xcodeproj";
    } catch (const ProjectFileError& e) {
        EXPECT_EQ(e.errorCase(), ProjectFileError::Case::notXcodeproj);
    }
    // After the refusal, the folder is present but holds no project.pbxproj.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Plain"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Plain" / "project.pbxproj"));
    // Missing parent folders are made.
    file.write(dir / "a" / "b" / "Made.xcodeproj");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "a" / "b" / "Made.xcodeproj" / "project.pbxproj"));
}

namespace {
// What another program does to the project between pbxtool's read and its
// rename into place.
void (*gChangeBeforeRename)(const std::filesystem::path& file) = nullptr;
// Path handed to the change hook; it is set before each write because the hook is a plain function
// pointer with no captures.
std::filesystem::path gChangedFile;
int changeAtCheck(const char* step) {
    // Runs the current case's change only at the step named "check" and returns 0 at every step,
    // so the write itself goes on.
    if (std::strcmp(step, "check") == 0 && gChangeBeforeRename) gChangeBeforeRename(gChangedFile);
    return 0;
}

// The other program's save: as many bytes as the file read, so that only
// the file itself (or its time) tells the versions apart.
std::string sameSizeSave(const std::filesystem::path& file) {
    // Produces text with the same length as the file: every byte becomes '/' and the last becomes
    // a newline, so a 5-byte file gives "////\n". The file must not be empty, since `back()` on an
    // empty string is undefined.
    std::string text = readFile(file);
    std::fill(text.begin(), text.end(), '/');
    text.back() = '\n';
    return text;
}

// Gives path the modification time of `like`, moved by `seconds`.
void takeTimeOf(const std::filesystem::path& like, const std::filesystem::path& path, time_t seconds) {
    struct stat st;
    ASSERT_EQ(::stat(like.c_str(), &st), 0);
    // Access and modification times are both set from `like`'s modification time, keeping
    // nanoseconds, then shifted by `seconds`.
    timespec times[2] = {st.st_mtim, st.st_mtim};
    times[0].tv_sec += seconds;
    times[1].tv_sec += seconds;
    // The ASSERTs leave this void helper early on failure, and the failure is reported in the
    // calling test.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
}  // namespace

// The project file is replaced only while it is still the version read:
// another program's save made meanwhile stays, and the result is kept beside
// it under a name of its own, which a later refusal does not overwrite.
TEST(XCProjectFile, AProjectSavedByAnotherProgramAfterTheReadIsLeftAndTheResultKeptBeside) {
    // Must match the text the change lambdas write, so the check after a refusal can recognise
    // their save.
    const std::string saved = "// saved by another program\n";
    struct Case {
        const char* name;
        void (*change)(const std::filesystem::path& file);
        bool replaced;  // the result took the file's place
    } cases[] = {
        {"left alone", nullptr, true},
        {"replaced by rename",
         [](const std::filesystem::path& file) {
             // Writing beside the file and renaming over it puts a new file at the same path while
             // the old one goes away.
             writeFile(file.parent_path() / "other.tmp", "// saved by another program\n");
             std::filesystem::rename(file.parent_path() / "other.tmp", file);
         },
         false},
        // Only the file differs: same size, same modification time.
        {"replaced by rename with the same size and time",
         [](const std::filesystem::path& file) {
             // The new file gets the same size and the same modification time as the one read, so
             // only its identity as a file differs.
             const auto other = file.parent_path() / "other.tmp";
             writeFile(other, sameSizeSave(file));
             takeTimeOf(file, other, 0);
             std::filesystem::rename(other, file);
         },
         false},
        {"rewritten in place",
         [](const std::filesystem::path& file) { writeFile(file, "// saved by another program\n"); }, false},
        // Only the modification time differs.
        {"rewritten in place with the same size",
         [](const std::filesystem::path& file) {
             // The copy holds the original time, because writing the file in place changes its own
             // time.
             const auto copy = file.parent_path() / "time.copy";
             writeFile(copy, "");
             takeTimeOf(file, copy, 0);
             writeFile(file, sameSizeSave(file));
             // After the rewrite in place the file keeps its identity and size, so a time one
             // second after the original is all that sets it apart.
             takeTimeOf(copy, file, 1);
             std::filesystem::remove(copy);
         },
         false},
        {"removed", [](const std::filesystem::path& file) { std::filesystem::remove(file); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps the kept-result names and the leftover check independent.
        TempDir dir;
        const auto package = dir / "Tool.xcodeproj";
        const auto file = package / "project.pbxproj";
        writeFile(file, fixture("Tool.pbxproj"));
        // Two runs per case check that the second refusal picks a new name ("-2") and does not
        // overwrite the first kept result.
        for (int run = 1; run <= 2; ++run) {
            // The project is opened from the package, so the writer knows which version was read.
            XCProjectFile opened = XCProjectFile::open(package);
            opened.allObjects->registered("OBJ_6")->dict().set("name", Value("renamed.swift"));
            gChangedFile = file;
            gChangeBeforeRename = c.change;
            // The hook is global and is cleared after every run, so later writes and tests see no
            // fault.
            setAtomicWriteFaultForTesting(&changeAtCheck);
            try {
                opened.write(package);
                EXPECT_TRUE(c.replaced) << "wrote over another program's save";
                // Reached only when the write went through; the edit must then be in the file
                // itself.
                EXPECT_NE(readFile(file).find("renamed.swift"), std::string::npos);
            } catch (const FileReplacedError& e) {
                EXPECT_FALSE(c.replaced) << e.what();
                // The first refusal keeps the result as project.pbxproj.pbxtool-new, and the
                // second as project.pbxproj.pbxtool-new-2.
                const auto kept = package / (run == 1 ? "project.pbxproj.pbxtool-new" : "project.pbxproj.pbxtool-new-2");
                EXPECT_EQ(e.keptAt(), kept);
                EXPECT_EQ(std::string(e.what()), file.string() +
                                                     " was replaced or changed by another program after it was read, "
                                                     "so it was left as that program saved it; this run's result is "
                                                     "kept in " + kept.string() + ". Run the command again to apply it.");
                EXPECT_NE(readFile(kept).find("renamed.swift"), std::string::npos);
                char mark[8];
                // getxattr fails when the attribute is absent. The kept result must carry no
                // temporary mark, or a later sweep could remove it as a leftover.
                EXPECT_LT(::getxattr(kept.c_str(), kTemporaryMarkAttribute, mark, sizeof mark), 0)
                    << "the kept result passes for a temporary file";
                // In the "removed" case there is no file to check.
                if (std::filesystem::exists(file)) {
                    const std::string now = readFile(file);
                    // The file must hold either the saved text or the slashes from sameSizeSave,
                    // that is, the other program's version.
                    EXPECT_TRUE(now == saved || now.find_first_not_of("/\n") == std::string::npos) << now;
                }
                // The fixture is restored so the second run reads a sound project.
                writeFile(file, fixture("Tool.pbxproj"));
            }
            setAtomicWriteFaultForTesting(nullptr);
            gChangeBeforeRename = nullptr;
        }
        // Nothing else is left in the package, whatever its name: the file
        // and the results kept aside.
        for (const auto& e : std::filesystem::directory_iterator(package)) {
            const std::string name = e.path().filename().string();
            // Anything else, such as a stray temporary file, fails the test by name.
            EXPECT_TRUE(name == "project.pbxproj" || name == "project.pbxproj.pbxtool-new" ||
                        name == "project.pbxproj.pbxtool-new-2")
                << "left behind: " << name;
        }
    }
}

namespace {
const char* gFailingStep = nullptr;
// Returns ENOSPC at the step named by gFailingStep and 0 at all others. gFailingStep must be set
// before the hook is installed, since strcmp needs a valid string.
int failAt(const char* step) { return std::strcmp(step, gFailingStep) == 0 ? ENOSPC : 0; }
}  // namespace

TEST(AtomicFile, AFailedWriteLeavesTheOldFile) {
    TempDir dir;
    const auto file = dir / "project.pbxproj";
    writeFile(file, "old bytes");
    // Set here so the final successful write can be checked to keep the target's permissions.
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    // One failing step per pass; after each pass the target must still hold the old bytes.
    for (const char* step : {"create", "write", "flush", "close", "rename"}) {
        SCOPED_TRACE(step);
        gFailingStep = step;
        setAtomicWriteFaultForTesting(&failAt);
        try {
            writeFileAtomically(file, "new bytes");
            ADD_FAILURE() << "no error";
        } catch (const FileWriteError& e) {
            // The reported message must include the system text for the injected error.
            EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
        }
        setAtomicWriteFaultForTesting(nullptr);
        EXPECT_EQ(readFile(file), "old bytes");
        std::size_t entries = 0;
        // Only the target may remain; a temporary file from the failed write would raise the count
        // above 1.
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
    }
    writeFileAtomically(file, "new bytes");
    EXPECT_EQ(readFile(file), "new bytes");
    // The new file takes the place of the old one yet keeps its 0640 permissions.
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));
    // A target that cannot be replaced (a folder) reports and leaves nothing.
    std::filesystem::create_directories(dir / "busy" / "inner");
    // A non-empty folder cannot be replaced by a rename. The write must throw, and the folder and
    // its content must stay.
    EXPECT_THROW(writeFileAtomically(dir / "busy", "x"), FileWriteError);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "busy" / "inner"));
}

namespace {
// Gives path the mark a writer sets (its device and inode), as a killed
// writer left it; or an earlier version's mark.
void markAsPbxtools(const std::filesystem::path& path, bool earlierVersion = false) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The current mark is "device:inode" of the file itself. The earlier-version mark "1" names no
    // file.
    const std::string mark = earlierVersion ? std::string("1")
                                            : std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                                                  std::to_string(static_cast<unsigned long long>(st.st_ino));
    ASSERT_EQ(::setxattr(path.c_str(), kTemporaryMarkAttribute, mark.data(), mark.size(), 0), 0) << path;
}

// A copy of `from` at `to` as "cp -a" makes it: the bytes, and the mark.
void copyWithMark(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The copy is a new file with its own inode, but it gets the source's mark, so its mark names
    // another file.
    std::filesystem::copy_file(from, to);
    char mark[64];
    const ssize_t size = ::getxattr(from.c_str(), kTemporaryMarkAttribute, mark, sizeof mark);
    ASSERT_GT(size, 0) << from;
    ASSERT_EQ(::setxattr(to.c_str(), kTemporaryMarkAttribute, mark, static_cast<std::size_t>(size), 0), 0) << to;
}
}  // namespace

// Only files with the name and the mark that no living writer holds are
// removed, whatever their age: a file of the user's that only looks like
// one, a copy of a leftover (which carries its mark), and one a writer still
// holds however old, stay. A file with an earlier version's mark, which
// names no file, may be a copy made today of such a leftover: it is named
// and stays.
TEST(AtomicFile, OnlyMarkedTemporaryFilesNoWriterHoldsAreRemoved) {
    TempDir dir;
    const auto file = dir / "project.pbxproj";
    writeFile(file, "old bytes");
    const std::string prefix = temporaryFilePrefix(file);
    // The temporary name is "." + file name + ".pbxtool-tmp." followed by a suffix. The cases
    // below show the suffix is six letters or digits.
    EXPECT_EQ(prefix, ".project.pbxproj.pbxtool-tmp.");
    enum Kind { left, held, unmarked, link, folder, foreign, copied, earlier, earlierCopied };
    struct Case {
        std::string name;
        Kind kind;
        int ageSeconds;
        bool removed;
        bool named = false;  // left in place and named as an earlier version's mark
    };
    // Age does not matter: a fresh leftover goes and a day-old held file stays. Five or seven
    // characters, or a hyphen in the suffix, break the pattern. A missing leading dot or a missing
    // ".pbxtool-tmp." marker also puts a file out of reach. Links, folders, another owner's file
    // and marked copies stay. Files with an earlier version's mark are reported in `named` but not
    // removed.
    const std::vector<Case> cases = {
        {prefix + "a1B2c3", left, 0, true},              // a killed writer's, just made: no age to wait for
        {prefix + "ZZZZZZ", left, 86400, true},
        {prefix + "Held00", held, 86400, false},         // a writer at work, however long it takes
        {prefix + "backup", unmarked, 86400, false},     // the user's own file by our name
        {prefix + "a1B2c", left, 3600, false},           // not the pattern
        {prefix + "a1B2c3d", left, 3600, false},
        {prefix + "a-B2c3", left, 3600, false},
        {".project.pbxproj.a1B2c3", left, 3600, false},  // no marker: not ours to judge
        {".other.pbxproj.pbxtool-tmp.a1B2c3", left, 3600, false},  // another file's
        {"project.pbxproj.pbxtool-tmp.a1B2c3", left, 3600, false},
        {prefix + "link00", link, 3600, false},
        {prefix + "folder", folder, 3600, false},
        {prefix + "Other1", foreign, 3600, false},
        {prefix + "Copy01", copied, 3600, false},        // cp -a of the first leftover
        {prefix + "Early1", earlier, 86400, false, true},      // an earlier version's leftover, or a copy of one
        {prefix + "Early2", earlierCopied, 0, false, true},    // cp -a of it made today
    };
    // The descriptors stay open until the sweep has run, so their locks are held through it.
    std::vector<int> holders;
    bool canChown = true;
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        switch (c.kind) {
        case link: std::filesystem::create_symlink("project.pbxproj", path); break;
        case folder: std::filesystem::create_directory(path); break;
        case held: {
            // Locked, then marked, as a writer holds its file.
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            markAsPbxtools(path);
            holders.push_back(fd);
            break;
        }
        // Relies on the case order: the first case's file already exists when this copy is made.
        case copied: copyWithMark(dir / cases.front().name, path); break;
        // Likewise, Early1 comes earlier in the list, so it exists before it is copied.
        case earlierCopied: copyWithMark(dir / (prefix + "Early1"), path); break;
        default:
            writeFile(path, "torn");
            if (c.kind != unmarked) markAsPbxtools(path, c.kind == earlier);
            if (c.kind == foreign)
                canChown = ::chown(path.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0;
        }
        const timespec times[2] = {{::time(nullptr) - c.ageSeconds, 0}, {::time(nullptr) - c.ageSeconds, 0}};
        // AT_SYMLINK_NOFOLLOW sets the time on the link itself, leaving project.pbxproj's time as
        // it was.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    std::vector<std::filesystem::path> named;
    // Returns the removed paths and fills `named` with files that carry an earlier version's mark.
    const std::vector<std::filesystem::path> removed = removeLeftTemporaryFiles(file, &named);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == foreign && !canChown) continue;  // only checkable when we may hand a file over
        // symlink_status lets a link count as present without following it to the target.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir / c.name)), !c.removed);
        EXPECT_EQ(std::count(removed.begin(), removed.end(), dir / c.name), c.removed ? 1 : 0);
        EXPECT_EQ(std::count(named.begin(), named.end(), dir / c.name), c.named ? 1 : 0);
    }
    // The sweep never touches the project file itself.
    EXPECT_EQ(readFile(file), "old bytes");
    // Closing the descriptors releases their locks.
    for (int fd : holders) ::close(fd);
    // With its lock gone, Held00 is now a leftover, and it is the only one the second sweep
    // removes.
    EXPECT_EQ(removeLeftTemporaryFiles(file), std::vector<std::filesystem::path>{dir / (prefix + "Held00")})
        << "once its writer let go, it is a leftover";
    // A folder that does not exist gives an empty result rather than an error.
    EXPECT_TRUE(removeLeftTemporaryFiles(dir / "missing" / "project.pbxproj").empty());
}

namespace {
int killAtRename(const char* step) {
    // _exit ends the process at once, with no destructors or cleanup, so whatever the writer left
    // stays as a killed process would leave it.
    if (std::strcmp(step, "rename") == 0) ::_exit(0);
    return 0;
}
int killAtWrite(const char* step) {
    // Same, but at the write step, before the new content is complete.
    if (std::strcmp(step, "write") == 0) ::_exit(0);
    return 0;
}
}  // namespace

// A writer killed while it writes leaves nothing (the new file has no name
// yet) or, once it named the file, a marked file that the very next sweep
// removes; the target stays as it was. The result carries no mark.
TEST(AtomicFile, AKilledWritersLeftoverIsGoneAtTheNextSweep) {
    struct Case {
        const char* name;
        AtomicWriteFault kill;
    } cases[] = {{"killed while writing", &killAtWrite}, {"killed before the rename", &killAtRename}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "project.pbxproj";
        writeFile(file, "old bytes");
        ASSERT_TRUE(Tarvelo::TestSupport::inKilledChild([&] {
            // The hook is installed inside the lambda, so only the writer run there meets the
            // kill.
            setAtomicWriteFaultForTesting(c.kill);
            AtomicFileWriter writer(file);
            writer.write("new bytes of a secret kind");
            // commit is reached only in the rename case; in the write case the process ended
            // during `write`.
            writer.commit();
        }));
        // Whichever step the writer died at, the target still holds the old bytes.
        EXPECT_EQ(readFile(file), "old bytes");
        // One sweep must remove any marked leftover, since no living writer holds it.
        removeLeftTemporaryFiles(file);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, 1u) << "a leftover stayed";
        // A normal write after the cleanup must succeed and replace the content.
        writeFileAtomically(file, "new bytes");
        EXPECT_EQ(readFile(file), "new bytes");
        char mark[8];
        // The renamed result must not carry the temporary mark, or a later sweep could take it for
        // a leftover.
        EXPECT_LT(::getxattr(file.c_str(), kTemporaryMarkAttribute, mark, sizeof mark), 0) << "the result is marked";
    }
}
