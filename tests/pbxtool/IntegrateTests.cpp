// The command line and the integrate command, run in process against
// project folders in a temporary working directory.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ctime>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "IntegrateXcodeProj.h"
#include "TestSupport.h"
#include "io/AtomicFile.h"
#include "io/PlistReader.h"
#include "model/XCProjectFile.h"

using namespace pbxtool;
using pbxtool::testing::fixture;
using pbxtool::testing::readFile;
using pbxtool::testing::TempDir;
using pbxtool::testing::writeFile;

namespace {

// This is the usage line with the program word "pbxtool". runTool passes that word by default, so
// runs started under another word print a different line.
const std::string kUsage = "Usage: pbxtool integrate [xcode-project]\n";

// Holds everything the run printed, in one stream, and the exit status.
struct RunResult {
    std::string output;
    int status;
};

// Puts the program word in front as the first word, the way a started program sees it. It then
// runs the command line in this process with cwd as its working directory and gathers all printed
// text into one string.
RunResult runTool(const std::filesystem::path& cwd, std::vector<std::string> words, const std::string& program = "pbxtool") {
    words.insert(words.begin(), program);
    std::ostringstream out;
    int status = runCommandLine(words, out, cwd);
    return {out.str(), status};
}

// A project with the given objects; every target id in `targets` is listed.
std::string projectText(const std::string& targets, const std::string& objects) {
    // Builds a small text-form project. The root R, the group G and the list PL are always
    // present, so the project opens. The text in `targets` becomes R's target list, and `objects`
    // is inserted before the closing brace of objects.
    return "// !$*UTF8*$!\n{\n archiveVersion = 1;\n objectVersion = 46;\n objects = {\n"
           "  R = {isa = PBXProject; buildConfigurationList = PL; mainGroup = G; targets = (" + targets + "); };\n"
           "  G = {isa = PBXGroup; children = (); sourceTree = \"<group>\"; };\n"
           "  PL = {isa = XCConfigurationList; buildConfigurations = (); };\n" + objects +
           " };\n rootObject = R;\n}\n";
}

// A native target with its own configuration list.
std::string target(const std::string& id, const std::string& name, const std::string& type,
                   const std::string& phases = "buildPhases = ();") {
    // Each target also gets its own list under the id "<id>-L", so target("A", ...) writes "A" and
    // "A-L". Passing phases as "" leaves out buildPhases entirely, and an empty name leaves out
    // the name key.
    std::string t = "  \"" + id + "\" = {isa = PBXNativeTarget; buildConfigurationList = \"" + id + "-L\"; " + phases +
                    " productType = \"" + type + "\";";
    if (!name.empty()) t += " name = \"" + name + "\";";
    t += "};\n  \"" + id + "-L\" = {isa = XCConfigurationList; buildConfigurations = (); };\n";
    return t;
}

const std::string kTool = "com.apple.product-type.tool";
const std::string kLibrary = "com.apple.product-type.library.static";

// The line integrate prints when it keeps a hand-written project text
// before writing it in the text form.
std::string keptLine(const std::string& package) {
    // Names the package-relative file and its ".orig" copy, so the line reads the same whatever
    // the temporary folder is.
    return package + "/project.pbxproj as it was is kept in " + package + "/project.pbxproj.orig.\n";
}

XCProjectFile openProject(const std::filesystem::path& package) { return XCProjectFile::open(package); }

// Returns the target's buildPhases ids in order. A target that is not registered, or that has no
// such key, gives an empty vector. Every entry is read as text.
std::vector<std::string> phaseIds(const XCProjectFile& file, const std::string& targetId) {
    std::vector<std::string> ids;
    auto t = file.allObjects->registered(targetId);
    if (const Value* list = t ? t->dict().find("buildPhases") : nullptr)
        for (const Value& v : *list->asArray()) ids.emplace_back(*v.asString());
    return ids;
}

}  // namespace

TEST(CommandLine, MessagesAndExitStatuses) {
    // These are bit flags, so a case can combine them. A folder named buildlinux stands in for the
    // script in one case.
    enum Setup { kScript = 1, kScriptFolder = 2, kProject = 4 };
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int setup;
        std::string output;
        int status;
        bool integrated;
    };
    const std::string openFailed = "Could not open Xcode project file.\n";
    const std::string noScript = "A build script named buildlinux does not exist at the present location.\n";
    // "all" means a script file and the Tool project. The script-folder flag is left out.
    const int all = kScript | kProject;
    // Words are walked in order. "help" prints usage and ends with 0, even when more words follow.
    // An unknown word ends with 1, even after an earlier integrate has already written, which is
    // why those cases keep integrated true. Matching is exact, so "HELP", "--help", "int" and ""
    // all fail. A missing project is reported before a missing script. In NoExt a phase to add
    // makes the write fail, while NoExtDone with nothing to add succeeds without writing.
    const std::vector<Case> cases = {
        {"no words", {}, all, "", 0, false},
        {"help", {"help"}, all, kUsage, 0, false},
        {"help stops the walk", {"help", "integrate", "Tool.xcodeproj"}, all, kUsage, 0, false},
        {"help in capitals", {"HELP"}, all, kUsage, 1, false},
        {"leading dashes", {"--help"}, all, kUsage, 1, false},
        {"empty word", {""}, all, kUsage, 1, false},
        {"abbreviation", {"int", "Tool.xcodeproj"}, all, kUsage, 1, false},
        {"unknown word first", {"bogus", "integrate", "Tool.xcodeproj"}, all, kUsage, 1, false},
        {"unknown word after integrating", {"integrate", "Tool.xcodeproj", "bogus"}, all, kUsage, 1, true},
        {"integrate then help", {"integrate", "Tool.xcodeproj", "help"}, all, kUsage, 0, true},
        {"integrate twice", {"integrate", "Tool.xcodeproj", "integrate", "Tool.xcodeproj"}, all, "", 0, true},
        {"integrate", {"integrate", "Tool.xcodeproj"}, all, "", 0, true},
        {"absolute project path", {"integrate", "<abs>"}, all, "", 0, true},
        {"no project word", {"integrate"}, all, "Project name must be given.\n" + kUsage, 1, false},
        {"no project word and no script", {"integrate"}, kProject, "Project name must be given.\n" + kUsage, 1, false},
        {"missing project", {"integrate", "Missing.xcodeproj"}, all, "Existing project name must be given.\n" + kUsage, 1, false},
        {"empty project word", {"integrate", ""}, all, "Existing project name must be given.\n" + kUsage, 1, false},
        {"missing project and script", {"integrate", "Missing.xcodeproj"}, kProject,
         "Existing project name must be given.\n" + kUsage, 1, false},
        {"missing script", {"integrate", "Tool.xcodeproj"}, kProject, noScript + kUsage, 1, false},
        {"script as a folder", {"integrate", "Tool.xcodeproj"}, kScriptFolder | kProject, "", 0, true},
        {"project is a plain file", {"integrate", "Plain.xcodeproj"}, all,
         openFailed + "<dir>/Plain.xcodeproj/project.pbxproj could not be read: not a directory.\n", 1, false},
        {"package without project file", {"integrate", "Empty.xcodeproj"}, all,
         openFailed + "<dir>/Empty.xcodeproj/project.pbxproj could not be read: no such file or directory.\n", 1, false},
        {"no property list", {"integrate", "Broken.xcodeproj"}, all,
         openFailed + "<dir>/Broken.xcodeproj/project.pbxproj is not a property list this tool can read: Unexpected "
                      "end of text, a value was expected at line 1, column 13.\n",
         1, false},
        {"not in the expected format", {"integrate", "List.xcodeproj"}, all,
         openFailed + "<dir>/List.xcodeproj/project.pbxproj is not an Xcode project file: its top level is not a "
                      "dictionary.\n",
         1, false},
        {"folder without .xcodeproj, phase to add", {"integrate", "NoExt"}, all,
         "Error thrown while writing modified project: Path is not a .xcodeproj package\n", 1, false},
        {"folder without .xcodeproj, nothing to add", {"integrate", "NoExtDone"}, all, "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so a write in one case never shows in the next.
        TempDir dir;
        if (c.setup & kScript) writeFile(dir / "buildlinux", "#!/bin/sh\n");
        if (c.setup & kScriptFolder) std::filesystem::create_directories(dir / "buildlinux");
        const std::string input = fixture("Tool.pbxproj");
        if (c.setup & kProject) writeFile(dir / "Tool.xcodeproj" / "project.pbxproj", input);
        // Every decoy package is built in every case, so any case's words can name any of them.
        writeFile(dir / "Plain.xcodeproj", "plain");
        std::filesystem::create_directories(dir / "Empty.xcodeproj");
        writeFile(dir / "Broken.xcodeproj" / "project.pbxproj", "{ objects = ");
        writeFile(dir / "List.xcodeproj" / "project.pbxproj", "(a, b)");
        writeFile(dir / "NoExt" / "project.pbxproj", input);
        writeFile(dir / "NoExtDone" / "project.pbxproj", fixture("golden-Tool.pbxproj"));
        std::vector<std::string> words = c.words;
        // The absolute path is only known once the folder exists, so the placeholder is replaced
        // here.
        for (auto& w : words)
            if (w == "<abs>") w = (dir / "Tool.xcodeproj").string();
        RunResult r = runTool(dir.path(), words);
        std::string expected = c.output;
        // Only the first "<dir>" is replaced; each expected text holds at most one.
        if (const size_t at = expected.find("<dir>"); at != std::string::npos)
            expected.replace(at, 5, dir.path().string());
        EXPECT_EQ(r.output, expected);
        EXPECT_EQ(r.status, c.status);
        // The project file is checked only when the case wrote it. It must match the golden file
        // when integrated and the input otherwise.
        if (c.setup & kProject) {
            const std::string now = readFile(dir / "Tool.xcodeproj" / "project.pbxproj");
            EXPECT_EQ(now, c.integrated ? fixture("golden-Tool.pbxproj") : input);
        }
        // NoExt must stay as it was in every case, including the one where the write was refused.
        EXPECT_EQ(readFile(dir / "NoExt" / "project.pbxproj"), input);
    }
}

TEST(CommandLine, UsageShowsTheProgramAsStarted) {
    TempDir dir;
    writeFile(dir / "buildlinux", "");
    writeFile(dir / "Tool.xcodeproj" / "project.pbxproj", fixture("Tool.pbxproj"));
    // The program word here is a full path, and the usage line repeats it. The first integrate
    // writes. The second has no project word, so the run ends with 1 but the project stays
    // integrated.
    RunResult r = runTool(dir.path(), {"integrate", "Tool.xcodeproj", "integrate"}, "/opt/app/bin/pbxtool");
    EXPECT_EQ(r.output, "Project name must be given.\nUsage: /opt/app/bin/pbxtool integrate [xcode-project]\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir / "Tool.xcodeproj" / "project.pbxproj"), fixture("golden-Tool.pbxproj"));
}

TEST(Integrate, EveryFormIsWrittenBackInTheTextForm) {
    // The text, XML and binary forms all end up as the same golden text file.
    for (const char* name : {"Tool.pbxproj", "Tool.xml.pbxproj", "Tool.binary.pbxproj"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeFile(dir / "buildlinux", "");
        writeFile(dir / "Tool.xcodeproj" / "project.pbxproj", fixture(name));
        RunResult r = runTool(dir.path(), {"integrate", "Tool.xcodeproj"});
        // The XML and binary texts are not what the text form writes: kept.
        EXPECT_EQ(r.output, std::string(name) == "Tool.pbxproj" ? "" : keptLine("Tool.xcodeproj"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(readFile(dir / "Tool.xcodeproj" / "project.pbxproj"), fixture("golden-Tool.pbxproj"));
    }
}

// A project file that cannot be read: after "Could not open Xcode project
// file." a second line names the file, the kind of fault and where it lies
// (line and column for the text forms, the byte offset for the binary form).
// A FIFO in its place is refused at once (a run that waited would fail the
// row under the watchdog rather than hang). The file stays as it was.
TEST(Integrate, ADamagedProjectFileIsNamedWithWhereItFails) {
    // These are read once and used both to build the damaged contents and to cut them.
    const std::string tool = fixture("Tool.pbxproj");
    const std::string xml = fixture("Tool.xml.pbxproj");
    const std::string binary = fixture("Tool.binary.pbxproj");
    struct Case {
        const char* name;
        // An empty content marks the FIFO case, so no row can test an empty regular file.
        std::string content;  // empty: a FIFO
        std::string reason;   // after "<file> "
    };
    const std::vector<Case> cases = {
        {"text form cut short", tool.substr(0, tool.size() / 2), "is not a property list this tool can read: "},
        {"text form with a stray character", "{ objects = { A = {isa = PBXGroup;}; };\n rootObject = A; ] }",
         "is not a property list this tool can read: "},
        {"XML form cut short", xml.substr(0, xml.size() / 2), "is not a property list this tool can read: "},
        {"binary form cut short", binary.substr(0, binary.size() - 20), "is not a property list this tool can read: "},
        {"no root object", "{ objects = { A = {isa = PBXGroup;}; }; }",
         "is not an Xcode project file: it has no \"rootObject\" text."},
        {"root object not among the objects", "{ objects = { A = {isa = PBXGroup;}; }; rootObject = B; }",
         "is not an Xcode project file: its root object \"B\" is not among its objects."},
        {"a FIFO", "", "could not be read: it is a FIFO (named pipe), not a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "buildlinux", "#!/bin/sh\n");
        const auto file = dir / "Tool.xcodeproj" / "project.pbxproj";
        if (c.content.empty()) {
            std::filesystem::create_directories(file.parent_path());
            // The FIFO takes the place of the project file inside the package folder.
            ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        } else {
            writeFile(file, c.content);
        }
        std::atomic<bool> done{false};
        RunResult r;
        // The run goes on its own thread so the main thread can time it: up to 10 seconds, polling
        // every 5 ms.
        std::thread run([&] {
            r = runTool(dir.path(), {"integrate", "Tool.xcodeproj"});
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Whether the run returned is taken before any release, so a run that only ended because
        // of the release still fails.
        const bool returned = done;
        while (!done) {  // release a read that waits on the FIFO
            // With no reader waiting, a non-blocking write open of a FIFO fails. Once a reader
            // waits it succeeds, and the close hands that reader end-of-file. The loop repeats
            // until the run thread is done.
            const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Joined before any check reads r, which the thread writes.
        run.join();
        EXPECT_TRUE(returned) << "the run waited";
        EXPECT_EQ(r.status, 1);
        const std::string head = "Could not open Xcode project file.\n" + file.string() + " " + c.reason;
        // rfind at position 0 tests that the output starts with head.
        EXPECT_EQ(r.output.rfind(head, 0), 0u) << r.output;
        // The first newline after head must be the final character, so the output holds exactly
        // two lines.
        EXPECT_EQ(r.output.find('\n', head.size()), r.output.size() - 1) << "two lines: " << r.output;
        // Only parse failures must say where they fail, by line for the text forms or by offset
        // for the binary form.
        if (c.reason.find("property list") != std::string::npos) {
            // Where it fails.
            const bool where = r.output.find(" at line ") != std::string::npos ||
                               r.output.find(" at offset ") != std::string::npos;
            EXPECT_TRUE(where) << r.output;
        }
        // The FIFO is not read back, because reading it would block.
        if (!c.content.empty()) {
            EXPECT_EQ(readFile(file), c.content);
        }
    }
}

// Only the text and XML fixtures are run twice here.
TEST(Integrate, ASecondRunAddsNothingAndDoesNotRewrite) {
    for (const char* name : {"Tool.pbxproj", "Tool.xml.pbxproj"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeFile(dir / "buildlinux", "");
        const auto file = dir / "Tool.xcodeproj" / "project.pbxproj";
        writeFile(file, fixture(name));
        ASSERT_EQ(runTool(dir.path(), {"integrate", "Tool.xcodeproj"}).status, 0);
        // The state is taken after the first run, so the check covers only what the second run
        // does.
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const std::string first = readFile(file);
        RunResult again = runTool(dir.path(), {"integrate", "Tool.xcodeproj"});
        EXPECT_EQ(again.output, "");
        EXPECT_EQ(again.status, 0);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(readFile(file), first);
        // The same inode means the file was not replaced by a rename, and the equal modification
        // time means it was not rewritten in place.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    }
}

TEST(Integrate, ProjectsWithNothingToAddAreLeftUntouched) {
    struct Case {
        const char* name;
        std::string text;
    };
    // None of these has a tool target without the phase. A phase counts when its script is
    // "./buildlinux", whatever its id or name. A target with no productType is not treated as a
    // tool target.
    const std::vector<Case> cases = {
        {"library and aggregate targets only",
         projectText("LIB, AGG", target("LIB", "Lib", kLibrary) +
                                     "  AGG = {isa = PBXAggregateTarget; name = All; buildConfigurationList = PL;};\n")},
        {"tool target with the phase under another id and name",
         projectText("T", target("T", "Tool", kTool, "buildPhases = (S);") +
                              "  S = {isa = PBXShellScriptBuildPhase; name = Linux; shellScript = ./buildlinux;};\n")},
        {"tool target without productType", projectText("T", "  T = {isa = PBXNativeTarget; name = T;};\n")},
        {"no targets", projectText("", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "buildlinux", "");
        writeFile(dir / "P.xcodeproj" / "project.pbxproj", c.text);
        RunResult r = runTool(dir.path(), {"integrate", "P.xcodeproj"});
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.status, 0);
        // Nothing is written, not even the text form of the same project.
        EXPECT_EQ(readFile(dir / "P.xcodeproj" / "project.pbxproj"), c.text);
    }
}

TEST(Integrate, AddsThePhaseOnlyWhereItIsMissing) {
    TempDir dir;
    writeFile(dir / "buildlinux", "");
    // B's script differs only in case, and C's adds an argument. Neither counts, so both still get
    // the phase. C also has a script phase with no shellScript at all.
    const std::string text = projectText(
        "A, B, C, LIB, D1, D2",
        target("A", "Plain", kTool, "buildPhases = (SRC);") +
            target("B", "Other", kTool, "buildPhases = (OTHER);") +
            target("C", "Prefix", kTool, "buildPhases = (LONGER, NOSCRIPT, SRC);") + target("LIB", "Lib", kLibrary) +
            target("D1", "Twin", kTool) + target("D2", "Twin", kTool) +
            "  SRC = {isa = PBXSourcesBuildPhase; files = ();};\n"
            "  OTHER = {isa = PBXShellScriptBuildPhase; shellScript = \"./BUILDLINUX\";};\n"
            "  LONGER = {isa = PBXShellScriptBuildPhase; shellScript = \"./buildlinux --release\";};\n"
            "  NOSCRIPT = {isa = PBXShellScriptBuildPhase;};\n");
    writeFile(dir / "P.xcodeproj" / "project.pbxproj", text);
    RunResult r = runTool(dir.path(), {"integrate", "P.xcodeproj"});
    EXPECT_EQ(r.output, keptLine("P.xcodeproj"));
    ASSERT_EQ(r.status, 0);
    XCProjectFile file = openProject(dir / "P.xcodeproj");
    // The new phase is appended after the existing ones, and its id is "_ScriptPhase_" plus the
    // target name.
    EXPECT_EQ(phaseIds(file, "A"), (std::vector<std::string>{"SRC", "_ScriptPhase_Plain"}));
    EXPECT_EQ(phaseIds(file, "B"), (std::vector<std::string>{"OTHER", "_ScriptPhase_Other"}));
    EXPECT_EQ(phaseIds(file, "C"), (std::vector<std::string>{"LONGER", "NOSCRIPT", "SRC", "_ScriptPhase_Prefix"}));
    EXPECT_EQ(phaseIds(file, "LIB"), std::vector<std::string>{});
    // Two tool targets of one name share one phase.
    EXPECT_EQ(phaseIds(file, "D1"), std::vector<std::string>{"_ScriptPhase_Twin"});
    EXPECT_EQ(phaseIds(file, "D2"), std::vector<std::string>{"_ScriptPhase_Twin"});
    auto phase = file.allObjects->registered("_ScriptPhase_Plain");
    ASSERT_TRUE(phase);
    // The added object is exactly the shared phase dictionary, with four keys.
    EXPECT_EQ(phase->dict(), IntegrateXcodeProj::phaseDictionary());
    EXPECT_EQ(phase->dict().size(), 4u);
}

TEST(Integrate, TargetNamesThatNeedQuoting) {
    struct Case {
        const char* name;
        std::string targetName;
        std::string phaseId;
    };
    const std::vector<Case> cases = {
        {"blank", "My Tool", "_ScriptPhase_My_Tool"},
        {"hyphen and colon stay", "my-tool:x", "_ScriptPhase_my-tool:x"},
        {"quote and backslash", "a\\\"b", "_ScriptPhase_a__b"},
        {"semicolon and braces", "x;}{=", "_ScriptPhase_x____"},
        {"comment opener", "a/*b", "_ScriptPhase_a/_b"},
        {"non-ascii", "gr\xC3\xBC\xC3\x9F", "_ScriptPhase_gr__"},
        {"empty", "", "_ScriptPhase_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "buildlinux", "");
        std::string escapedName;
        for (char ch : c.targetName) {
            // Quotes and backslashes are escaped in the written text, so the parsed name is the
            // raw name.
            if (ch == '"' || ch == '\\') escapedName.push_back('\\');
            escapedName.push_back(ch);
        }
        // The target name is the only thing that varies between rows.
        std::string text = projectText("T", "  T = {isa = PBXNativeTarget; buildConfigurationList = TL; buildPhases = (); "
                                            "productType = \"" + kTool + "\"; name = \"" + escapedName + "\";};\n"
                                            "  TL = {isa = XCConfigurationList;};\n");
        writeFile(dir / "P.xcodeproj" / "project.pbxproj", text);
        RunResult r = runTool(dir.path(), {"integrate", "P.xcodeproj"});
        EXPECT_EQ(r.output, keptLine("P.xcodeproj"));
        ASSERT_EQ(r.status, 0);
        XCProjectFile file = openProject(dir / "P.xcodeproj");
        EXPECT_EQ(phaseIds(file, "T"), std::vector<std::string>{c.phaseId});
        ASSERT_TRUE(file.allObjects->registered(c.phaseId));
        // The target's own name is read back unchanged after the rewrite.
        EXPECT_EQ(file.allObjects->object<PBXTarget>("T")->name(), c.targetName);
        // And the written file is read the same way a second time.
        EXPECT_EQ(runTool(dir.path(), {"integrate", "P.xcodeproj"}).status, 0);
    }
}

TEST(Integrate, ThePhaseNeverReplacesADifferentObject) {
    TempDir dir;
    writeFile(dir / "buildlinux", "");
    // Both "_ScriptPhase_Tool" and "_ScriptPhase_Tool_2" are taken by unrelated objects.
    std::string text = projectText("T, U", target("T", "Tool", kTool) + target("U", "Tool_2x", kTool) +
                                               "  _ScriptPhase_Tool = {isa = PBXFileReference; path = keep.swift;};\n"
                                               "  _ScriptPhase_Tool_2 = {isa = PBXGroup;};\n");
    writeFile(dir / "P.xcodeproj" / "project.pbxproj", text);
    ASSERT_EQ(runTool(dir.path(), {"integrate", "P.xcodeproj"}).status, 0);
    XCProjectFile file = openProject(dir / "P.xcodeproj");
    // The suffix counts up past each taken id, so Tool's phase lands at "_ScriptPhase_Tool_3".
    EXPECT_EQ(phaseIds(file, "T"), std::vector<std::string>{"_ScriptPhase_Tool_3"});
    // The objects already under the taken ids keep their contents and isa.
    EXPECT_EQ(*file.allObjects->registered("_ScriptPhase_Tool")->dict().find("path"), Value("keep.swift"));
    EXPECT_EQ(*file.allObjects->registered("_ScriptPhase_Tool_2")->isa(), "PBXGroup");
    // U's name "Tool_2x" gives its own id, "_ScriptPhase_Tool_2x", which collides with nothing.
    EXPECT_EQ(phaseIds(file, "U"), std::vector<std::string>{"_ScriptPhase_Tool_2x"});
}

TEST(Integrate, TargetsThatCannotTakeThePhase) {
    TempDir dir;
    writeFile(dir / "buildlinux", "");
    // NOLIST is built with phases "", so it has no buildPhases key. BADLIST's buildPhases is a
    // single id, not a list. GHOST is listed but has no object.
    std::string text = projectText(
        "NONAME, NOLIST, BADLIST, GHOST, OK",
        target("NONAME", "", kTool) + target("NOLIST", "NoList", kTool, "") +
            target("BADLIST", "Bad", kTool, "buildPhases = SRC;") + target("OK", "Fine", kTool));
    writeFile(dir / "P.xcodeproj" / "project.pbxproj", text);
    RunResult r = runTool(dir.path(), {"integrate", "P.xcodeproj"});
    // Skip lines come in target order, ahead of the kept line. NONAME is named by its id because
    // it has no name, and BADLIST is named by its name "Bad".
    EXPECT_EQ(r.output,
              "Skipping the tool target NONAME: it has no name.\n"
              "Skipping the tool target Bad: its buildPhases entry is not a list of ids.\n" +
                  keptLine("P.xcodeproj"));
    EXPECT_EQ(r.status, 0);
    XCProjectFile file = openProject(dir / "P.xcodeproj");
    // A target without a "buildPhases" list gets one naming the phase.
    EXPECT_EQ(phaseIds(file, "NOLIST"), std::vector<std::string>{"_ScriptPhase_NoList"});
    EXPECT_EQ(phaseIds(file, "OK"), std::vector<std::string>{"_ScriptPhase_Fine"});
    // The skipped target's entry is left exactly as it was.
    EXPECT_EQ(*file.allObjects->registered("BADLIST")->dict().find("buildPhases"), Value("SRC"));
    EXPECT_FALSE(file.allObjects->registered("_ScriptPhase_Bad"));
    // The listed id that names no object has no product type: not a tool target.
    EXPECT_FALSE(file.allObjects->registered("GHOST"));
}

namespace {
// Fails only the rename step, with EACCES. Every other step gets 0 and goes on.
int failRename(const char* step) { return std::strcmp(step, "rename") == 0 ? EACCES : 0; }
}  // namespace

TEST(Integrate, AFailedWriteIsReportedAndLeavesTheProject) {
    TempDir dir;
    writeFile(dir / "buildlinux", "");
    const auto file = dir / "Tool.xcodeproj" / "project.pbxproj";
    writeFile(file, fixture("Tool.pbxproj"));
    // The hook is global, so it is cleared right after the run to keep later runs writing
    // normally.
    setAtomicWriteFaultForTesting(&failRename);
    RunResult r = runTool(dir.path(), {"integrate", "Tool.xcodeproj"});
    setAtomicWriteFaultForTesting(nullptr);
    // The failure names the file that could not be replaced, with the system's text for the error
    // number.
    EXPECT_EQ(r.output, "Error thrown while writing modified project: Could not replace " + file.string() + ": " +
                            std::strerror(EACCES) + "\n");
    EXPECT_EQ(r.status, 1);
    // The project file still holds its original contents.
    EXPECT_EQ(readFile(file), fixture("Tool.pbxproj"));

    // A project the text form cannot hold is refused before anything is written.
    const std::string broken = projectText("T", target("T", "Tool", kTool) + "  X = {name = noisa;};\n");
    writeFile(file, broken);
    r = runTool(dir.path(), {"integrate", "Tool.xcodeproj"});
    EXPECT_EQ(r.output, "Error thrown while writing modified project: The object \"X\" has no isa\n");
    EXPECT_EQ(r.status, 1);
    // Nothing was written: the file is unchanged.
    EXPECT_EQ(readFile(file), broken);
    std::size_t entries = 0;
    // Only project.pbxproj may remain in the package, so a temporary file left behind makes the
    // count more than 1.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "Tool.xcodeproj")) ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}

namespace {
// At the "opened" step the file is cut to zero length, as if another program changed it during the
// read.
void cutProjectOnOpen(const char* step, const std::filesystem::path& file) {
    if (std::strcmp(step, "opened") == 0) std::filesystem::resize_file(file, 0);
}
}  // namespace

TEST(Integrate, AProjectCutShortWhileItIsReadIsReportedAndLeftAsTheOtherProgramLeftIt) {
    TempDir dir;
    writeFile(dir / "buildlinux", "");
    const auto file = dir / "Tool.xcodeproj" / "project.pbxproj";
    writeFile(file, fixture("Tool.pbxproj"));
    // The read hook is also global, and it is cleared right after the run.
    setProjectReadHookForTesting(&cutProjectOnOpen);
    RunResult r = runTool(dir.path(), {"integrate", "Tool.xcodeproj"});
    setProjectReadHookForTesting(nullptr);
    EXPECT_EQ(r.output,
              "Could not open Xcode project file.\n"
              "project.pbxproj was changed by another program while it was being read; nothing was written.\n");
    EXPECT_EQ(r.status, 1);
    // The empty file is what the other program left, and the run did not write it back.
    EXPECT_EQ(readFile(file), "");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "Tool.xcodeproj")) ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}

namespace {
// Ends the process at the rename step without returning, so no cleanup after it runs.
int killBeforeRename(const char* step) {
    if (std::strcmp(step, "rename") == 0) ::_exit(0);
    return 0;
}
}  // namespace

// A run killed before its rename leaves a marked temporary file at most; the
// very next run removes it and says so, and leaves a file of the user's named
// like one and one another run still holds, however old; one with an earlier
// version's mark stays and is named.
TEST(Integrate, TheNextRunRemovesWhatAKilledRunLeftAndSaysSo) {
    TempDir dir;
    writeFile(dir / "buildlinux", "");
    const auto package = dir / "Tool.xcodeproj";
    const auto file = package / "project.pbxproj";
    writeFile(file, fixture("Tool.pbxproj"));
    const std::string prefix = temporaryFilePrefix(file);
    // The exiting hook is set inside the lambda given to inKilledChild, and this process never
    // sets it.
    ASSERT_TRUE(Tarvelo::TestSupport::inKilledChild([&] {
        setAtomicWriteFaultForTesting(&killBeforeRename);
        runTool(dir.path(), {"integrate", "Tool.xcodeproj"});
    }));
    // The file still holds the fixture, so the killed run never reached its rename.
    EXPECT_EQ(readFile(file), fixture("Tool.pbxproj"));
    std::vector<std::filesystem::path> leftovers;
    for (const auto& e : std::filesystem::directory_iterator(package))
        if (e.path().filename().string().starts_with(prefix)) leftovers.push_back(e.path());
    // Exactly one file with the temporary prefix is left. It is what the killed run wrote before
    // the rename.
    ASSERT_EQ(leftovers.size(), 1u) << "the killed run named its result before the rename";

    // This file has the prefix but no mark, so it counts as the user's and must survive.
    const auto users = package / (prefix + "backup");
    writeFile(users, "the user's own copy");
    const auto held = package / (prefix + "Held00");
    // This one is created, locked with flock and marked like a run's temporary file. It stands for
    // a file that another run still holds.
    const int holder = ::open(held.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    ASSERT_EQ(::fsetxattr(holder, kTemporaryMarkAttribute, "1", 1, 0), 0);
    for (const auto& path : {users, held}) {
        // Both are backdated by a day, so age alone cannot make either one removable.
        const timespec old[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    }

    // One with an earlier version's mark: its leftover, or a copy of one.
    const auto earlier = package / (prefix + "Early1");
    writeFile(earlier, "torn");
    // This one has the mark attribute with the value "1" and no lock. The run names it and leaves
    // it.
    ASSERT_EQ(::setxattr(earlier.c_str(), kTemporaryMarkAttribute, "1", 1, 0), 0);

    RunResult r = runTool(dir.path(), {"integrate", "Tool.xcodeproj"});
    EXPECT_EQ(r.status, 0);
    // The removal line comes first, then the line for the file left in place. The user's file and
    // the held file get no line.
    EXPECT_EQ(r.output, "Removed " + leftovers[0].string() +
                            ", a temporary file left by an earlier run that did not end normally.\nLeft " +
                            earlier.string() +
                            " in place: it looks like a temporary file an earlier version left, or a copy of one. "
                            "Remove it if you do not need it.\n");
    EXPECT_FALSE(std::filesystem::exists(leftovers[0]));
    EXPECT_EQ(readFile(users), "the user's own copy");
    EXPECT_EQ(readFile(earlier), "torn");
    EXPECT_TRUE(std::filesystem::exists(held));
    // After cleaning up, the same run still integrates the project.
    EXPECT_NE(readFile(file), fixture("Tool.pbxproj"));
    ::close(holder);
}
