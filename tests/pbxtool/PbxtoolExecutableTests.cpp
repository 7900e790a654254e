// Runs the built pbxtool program the way the application starts it: in the
// project folder, with "integrate" and the project's file name.

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "io/PlistReader.h"
#include "io/PlistWriter.h"
#include "model/XCProjectFile.h"

using pbxtool::testing::fixture;
using pbxtool::testing::readFile;
using pbxtool::testing::TempDir;
using pbxtool::testing::writeFile;

namespace {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
    int signal = 0;
};

// Starts the program in `cwd` with the words and collects both streams;
// `started`, when given, is called with the child's id once it runs.
Outcome runProgram(const std::filesystem::path& cwd, const std::vector<std::string>& words,
                   const std::function<void(pid_t)>& started = nullptr) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return {};
    std::vector<std::string> argvText = {PBXTOOL_EXECUTABLE};
    argvText.insert(argvText.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (auto& w : argvText) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (started && pid > 0) started(pid);
    Outcome o;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && ::poll(fds, 2, 30000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? o.out : o.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return o;
}

}  // namespace

TEST(PbxtoolProgram, IntegratesAProjectAsTheApplicationStartsIt) {
    TempDir dir;
    writeFile(dir / "buildlinux", "#!/bin/sh\n");
    writeFile(dir / "Tool.xcodeproj" / "project.pbxproj", fixture("Tool.binary.pbxproj"));
    Outcome first = runProgram(dir.path(), {"integrate", "Tool.xcodeproj"});
    // The binary form is not what the text form writes: it is kept first.
    EXPECT_EQ(first.out,
              "Tool.xcodeproj/project.pbxproj as it was is kept in Tool.xcodeproj/project.pbxproj.orig.\n");
    EXPECT_EQ(readFile(dir / "Tool.xcodeproj" / "project.pbxproj.orig"), fixture("Tool.binary.pbxproj"));
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(readFile(dir / "Tool.xcodeproj" / "project.pbxproj"), fixture("golden-Tool.pbxproj"));
    Outcome again = runProgram(dir.path(), {"integrate", "Tool.xcodeproj"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(readFile(dir / "Tool.xcodeproj" / "project.pbxproj"), fixture("golden-Tool.pbxproj"));
}

TEST(PbxtoolProgram, ReportsOnStandardOutputOnly) {
    TempDir dir;
    const std::string usage = std::string("Usage: ") + PBXTOOL_EXECUTABLE + " integrate [xcode-project]\n";
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string out;
        int status;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, "", 0},
        {"help", {"help"}, usage, 0},
        {"unknown", {"frobnicate"}, usage, 1},
        {"no project", {"integrate"}, "Project name must be given.\n" + usage, 1},
        {"missing script", {"integrate", "."}, "A build script named buildlinux does not exist at the present location.\n" + usage, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = runProgram(dir.path(), c.words);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, c.status);
    }
}

TEST(PbxtoolProgram, BuildFilesNamingThemselvesOrEachOtherAreWrittenAsTheyAre) {
    // Such a build file once sent the comment of its file into an endless
    // recursion: the program died of a stack overflow and left its
    // temporary file. An id naming an object that is no file reference names
    // no file, so these build files are commented with their isa.
    const std::string tool = fixture("Tool.pbxproj");
    const std::string fileRef = "fileRef = OBJ_6 /* main.swift */";
    const auto edited = [&](const std::string& replacement, const std::string& extraRow, const std::string& extraFile) {
        std::string text = tool;
        text.replace(text.find(fileRef), fileRef.size(), replacement);
        const std::string section = "/* End PBXBuildFile section */";
        text.insert(text.find(section), extraRow);
        const std::string listed = "OBJ_14 /* main.swift in Sources */,\n";
        text.insert(text.find(listed, text.find("files = (")) + listed.size(), extraFile);
        return text;
    };
    struct Case {
        const char* name;
        std::string project;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"itself", edited("fileRef = OBJ_14", "", ""),
         {"\t\tOBJ_14 /* PBXBuildFile */ = {isa = PBXBuildFile; fileRef = OBJ_14 /* PBXBuildFile */; settings = "
          "{COMPILER_FLAGS = \"-w\"; }; };\n"}},
        {"each other",
         edited("fileRef = OBJ_15", "\t\tOBJ_15 = {isa = PBXBuildFile; fileRef = OBJ_14; };\n", "\t\t\t\tOBJ_15,\n"),
         {"\t\tOBJ_14 /* PBXBuildFile */ = {isa = PBXBuildFile; fileRef = OBJ_15 /* PBXBuildFile */; settings = "
          "{COMPILER_FLAGS = \"-w\"; }; };\n",
          "\t\tOBJ_15 /* PBXBuildFile */ = {isa = PBXBuildFile; fileRef = OBJ_14 /* PBXBuildFile */; };\n"}},
    };
    for (const auto& c : cases) {
        for (const bool xml : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (xml ? ", XML form" : ", text form"));
            TempDir dir;
            writeFile(dir / "buildlinux", "#!/bin/sh\n");
            const auto package = dir / "Tool.xcodeproj";
            const std::string bytes = xml ? pbxtool::writeXMLPlist(pbxtool::readPlist(c.project).value) : c.project;
            writeFile(package / "project.pbxproj", bytes);
            Outcome o = runProgram(dir.path(), {"integrate", "Tool.xcodeproj"});
            // Not the text the text form writes (its comments differ): kept.
            EXPECT_EQ(o.out,
                      "Tool.xcodeproj/project.pbxproj as it was is kept in Tool.xcodeproj/project.pbxproj.orig.\n");
            EXPECT_EQ(readFile(package / "project.pbxproj.orig"), bytes);
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(o.status, 0);
            const std::string written = readFile(package / "project.pbxproj");
            for (const auto& row : c.rows) EXPECT_NE(written.find(row), std::string::npos) << row << written;
            EXPECT_NE(written.find("_ScriptPhase_Tool /* ShellScript */,"), std::string::npos) << written;
            // Everything that was there reads back unchanged, the phase added.
            pbxtool::XCProjectFile before = pbxtool::XCProjectFile::parse(c.project);
            pbxtool::XCProjectFile after = pbxtool::XCProjectFile::parse(written);
            for (const auto& [id, object] : before.allObjects->dict) {
                if (id == "Tool::Tool") continue;
                auto again = after.allObjects->registered(id);
                ASSERT_TRUE(again) << id;
                EXPECT_EQ(again->dict(), object->dict()) << id;
            }
            std::vector<std::string> entries;
            for (const auto& e : std::filesystem::directory_iterator(package)) entries.push_back(e.path().filename());
            std::sort(entries.begin(), entries.end());
            EXPECT_EQ(entries, (std::vector<std::string>{"project.pbxproj", "project.pbxproj.orig"}))
                << "a temporary file was left behind";
        }
    }
}

namespace {

// A text-form project of about 2 MB: one tool target and many files.
std::string largeToolProject() {
    std::string children, objects;
    for (int i = 0; i < 15000; ++i) {
        const std::string id = "F" + std::to_string(i);
        children += id + ", ";
        objects += "  " + id + " = {isa = PBXFileReference; lastKnownFileType = sourcecode.swift; path = Source" +
                   std::to_string(i) + ".swift; sourceTree = \"<group>\"; };\n";
    }
    return "// !$*UTF8*$!\n{\n archiveVersion = 1;\n objectVersion = 46;\n objects = {\n"
           "  R = {isa = PBXProject; buildConfigurationList = PL; mainGroup = G; targets = (T); };\n"
           "  G = {isa = PBXGroup; children = (" + children + "); sourceTree = \"<group>\"; };\n"
           "  PL = {isa = XCConfigurationList; buildConfigurations = (); };\n"
           "  T = {isa = PBXNativeTarget; buildConfigurationList = TL; buildPhases = (); name = Tool; "
           "productType = \"com.apple.product-type.tool\"; };\n"
           "  TL = {isa = XCConfigurationList; buildConfigurations = (); };\n" +
           objects + " };\n rootObject = R;\n}\n";
}

// Whether the process has `file` open, by its descriptors in /proc.
bool hasOpen(pid_t pid, const std::filesystem::path& file) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == file) return true;
    }
    return false;
}

}  // namespace

TEST(PbxtoolProgram, AProjectCutShortWhileTheProgramWorksEndsInAMessageNeverASignal) {
    // Another program (an editor saving in place, `: > file`) cuts the
    // project short while pbxtool has it: once while the file is open for
    // reading, then at points spread over a whole run. Whenever it happens,
    // pbxtool ends with a message or succeeds, never by a signal, and the
    // project holds either what the other program left or the complete
    // integrated project, with no temporary file beside it; a cut after the
    // read stays, with the integrated project kept beside it.
    TempDir dir;
    writeFile(dir / "buildlinux", "#!/bin/sh\n");
    const auto package = dir / "Tool.xcodeproj";
    const auto file = std::filesystem::canonical(dir.path()) / "Tool.xcodeproj" / "project.pbxproj";
    const std::string text = largeToolProject();
    const std::string half = text.substr(0, text.size() / 2);
    const std::string openFailed = "Could not open Xcode project file.\n";
    const std::string changed =
        openFailed + "project.pbxproj was changed by another program while it was being read; nothing was written.\n";
    const auto kept = file.parent_path() / "project.pbxproj.pbxtool-new";

    writeFile(file, text);
    const auto start = std::chrono::steady_clock::now();
    Outcome untouched = runProgram(dir.path(), {"integrate", "Tool.xcodeproj"});
    const auto runTime = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(untouched.status, 0) << untouched.out;

    // The other program cuts the file it opened, in place: once pbxtool has
    // put its result in place, the cut reaches only the old file.
    int otherFd = -1;
    const auto cutInPlace = [&] { ASSERT_EQ(::ftruncate(otherFd, static_cast<off_t>(half.size())), 0); };
    struct Case {
        std::string name;
        std::function<void(pid_t)> cut;
    };
    std::vector<Case> cases;
    cases.push_back({"while the file is open", [&](pid_t pid) {
                         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                         while (!hasOpen(pid, file) && std::chrono::steady_clock::now() < deadline &&
                                ::kill(pid, 0) == 0) {
                         }
                         cutInPlace();
                     }});
    for (const int percent : {5, 25, 50, 75}) {
        cases.push_back({std::to_string(percent) + "% into a run", [&, percent](pid_t) {
                             std::this_thread::sleep_for(runTime * percent / 100);
                             cutInPlace();
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, text);
        otherFd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(otherFd, 0);
        std::thread other;
        Outcome o = runProgram(dir.path(), {"integrate", "Tool.xcodeproj"},
                               [&](pid_t pid) { other = std::thread(c.cut, pid); });
        if (other.joinable()) other.join();
        ::close(otherFd);
        EXPECT_EQ(o.signal, 0) << "pbxtool was ended by signal " << o.signal;
        EXPECT_EQ(o.err, "");
        const std::string after = readFile(file);
        if (o.status == 0) {
            // It had read the whole file before the cut.
            EXPECT_EQ(o.out, "");
            EXPECT_NE(after.find("_ScriptPhase_Tool /* ShellScript */,"), std::string::npos);
            EXPECT_NO_THROW(pbxtool::XCProjectFile::parse(after));
        } else if (o.out.find(" was replaced or changed by another program after it was read") !=
                   std::string::npos) {
            // Cut after the whole file was read: the cut stays, and the
            // result waits beside it.
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "Error thrown while writing modified project: " + file.string() +
                                 " was replaced or changed by another program after it was read, so it was left as "
                                 "that program saved it; this run's result is kept in " + kept.string() +
                                 ". Run the command again to apply it.\n");
            EXPECT_TRUE(after == half) << "the other program's change was overwritten";
            const std::string result = readFile(kept);
            EXPECT_NE(result.find("_ScriptPhase_Tool /* ShellScript */,"), std::string::npos);
            EXPECT_NO_THROW(pbxtool::XCProjectFile::parse(result));
            std::filesystem::remove(kept);
        } else {
            EXPECT_EQ(o.status, 1);
            // Changed while read, or read whole before the cut but then found
            // cut short (the reader names where).
            const std::string cutShort = openFailed + file.string() + " is not a property list this tool can read: ";
            EXPECT_TRUE(o.out == changed || o.out.rfind(cutShort, 0) == 0) << o.out;
            EXPECT_TRUE(after == half) << "the project was changed by a failed run";
        }
        // The first run kept the hand-made text, the same each time, once.
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(package)) entries.push_back(e.path().filename());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"project.pbxproj", "project.pbxproj.orig"}))
            << "a temporary file was left behind";
        EXPECT_EQ(readFile(package / "project.pbxproj.orig"), text);
    }
}
