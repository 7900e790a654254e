// Runs the built pbxtool program the way the application starts it: in the
// project folder, with "integrate" and the project's file name.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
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
};

// Starts the program in `cwd` with the words and collects both streams.
Outcome runProgram(const std::filesystem::path& cwd, const std::vector<std::string>& words) {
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
    return o;
}

}  // namespace

TEST(PbxtoolProgram, IntegratesAProjectAsTheApplicationStartsIt) {
    TempDir dir;
    writeFile(dir / "buildlinux", "#!/bin/sh\n");
    writeFile(dir / "Tool.xcodeproj" / "project.pbxproj", fixture("Tool.binary.pbxproj"));
    Outcome first = runProgram(dir.path(), {"integrate", "Tool.xcodeproj"});
    EXPECT_EQ(first.out, "");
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
            EXPECT_EQ(o.out, "");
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
            EXPECT_EQ(entries, std::vector<std::string>{"project.pbxproj"}) << "a temporary file was left behind";
        }
    }
}
