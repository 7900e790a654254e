/*
 * Tests how a package folder is loaded. The first non-empty line of Package.swift picks tools
 * generation 3 or 4, and loadPackage runs swift on a temporary copy of the manifest with the
 * matching library folder. The printed dump is then decoded into a Swift4Package or kept as the
 * raw dump of a Swift3Package. LoadPackageTest points the toolchain setting at an empty temporary
 * folder, gives each test a fresh project folder, and reads back what each swift call received.
 * The failure tests check the thrown error, the one printed line, that runaway evaluations are
 * ended with every process they started, and that the manifest copy is removed after every load.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PackageFixtures.h"
#include "TarveloLib/JSONValue.h"
#include "TarveloLib/TarveloError.h"
#include "package/PackageLoader.h"
#include "platform/ErrorSentence.h"
#include "package/Swift3Package.h"
#include "package/Swift4Package.h"
#include "package/Swift4PackageDecoder.h"
#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "platform/ErrorSentence.h"

using namespace Tarvelo;
using PackageFixtures::fixtureText;

// Only the first non-empty line decides. Lines ended by LF, CR LF, CR or the line separator count
// as empty and are skipped, but a line holding one space is not empty. The comment must match
// case-insensitively and needs the colon, while any text after the colon gives 4. Everything else,
// including empty text and a paragraph separator that ends the first line early, gives 3.
TEST(ManifestToolsGeneration, FirstNonEmptyLineDecides) {
    struct Row {
        const char* name;
        std::string text;
        int generation;
    };
    const Row rows[] = {
        {"tools-version comment", "// swift-tools-version:4.2\nimport PackageDescription\n", 4},
        {"no blank after the colon", "// swift-tools-version:4.0", 4},
        {"blank after the colon", "// swift-tools-version: 4.0\n", 4},
        {"letter case", "// SWIFT-Tools-Version:5.0\n", 4},
        {"any version text", "// swift-tools-version:\n", 4},
        {"second line only", "// a comment\n// swift-tools-version:4.2\n", 3},
        {"after empty lines", "\n\n// swift-tools-version:4.2\n", 4},
        {"after CR LF lines", "\r\n\r\n// swift-tools-version:4.2\r\n", 4},
        {"after CR lines", "\r\r// swift-tools-version:4.2", 4},
        {"after a line separator", "\xE2\x80\xA8// swift-tools-version:4.2", 4},
        {"paragraph separator ends the first line", "import X\xE2\x80\xA9// swift-tools-version:4.2", 3},
        {"blank line is not empty", " \n// swift-tools-version:4.2\n", 3},
        {"tools 3", "import PackageDescription\nlet package = Package(name: \"A\")\n", 3},
        {"empty", "", 3},
        {"only line breaks", "\n\r\n", 3},
        {"no colon", "// swift-tools-version 4.2\n", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(manifestToolsGeneration(row.text), row.generation);
    }
    // Tools4ManifestIsDecoded expects the copied manifest to be the manifest followed by this
    // snippet, so its length is pinned here too.
    EXPECT_EQ(packagePrintingSnippet.size(), 99u);
}

namespace {

// Each test gets a private home whose scripted swift answers with preset output and records every
// call, a temporary folder, an empty toolchain folder and an empty project folder.
class LoadPackageTest : public ::testing::Test {
protected:
    // The toolchain settings are registered before the override of swift.toolchain.directory is
    // set. Tests then create inside the empty toolchain only the library folders they need.
    void SetUp() override {
        ToolchainLocator::registerSettings();
        toolchain = folder.file("toolchain");
        ::mkdir(toolchain.c_str(), 0755);
        Settings::setOverride("swift.toolchain.directory", toolchain);
        project = folder.file("project");
        ::mkdir(project.c_str(), 0755);
    }
    // Removes the override so that no later test inherits this temporary toolchain.
    void TearDown() override { Settings::removeOverride("swift.toolchain.directory"); }

    void writeManifest(const std::string& text) { TestSupport::writeFile(project + "/Package.swift", text); }
    // Sets what the scripted swift prints on standard output and standard error, and the status it
    // exits with, for the calls that follow.
    void answer(const std::string& output, const std::string& error = "", int status = 0) {
        home.setStandinAnswer("swift", output, error, status);
    }
    std::vector<TestSupport::StandinCall> swiftCalls() const { return home.standinCalls("swift"); }
    // Reads the manifest copy saved by the scripted swift for the given call, counting calls from
    // 1.
    std::string copiedManifest(size_t call) const {
        return TestSupport::readFile(home.path() + "/.standin/swift/calls/" + std::to_string(call) + "/manifest");
    }

    // The last argument of the last swift call is the path of the manifest copy. The check passes
    // only if the copy sat in its own folder and both the file and the folder are gone once
    // loadPackage has returned or thrown.
    void expectCopyRemoved() const {
        std::vector<TestSupport::StandinCall> calls = swiftCalls();
        ASSERT_FALSE(calls.empty());
        const std::string& copy = calls.back().arguments.back();
        // A copy in a private folder of its own, never under a fixed /tmp name.
        const std::string copyFolder = copy.substr(0, copy.rfind('/'));
        // Compares the 9 characters right after the folder part. For example,
        // "/x/QV-package-ab/Package-1.swift" has the folder "/x/QV-package-ab" of length 16, and
        // characters 16 to 24 must be "/Package-".
        EXPECT_EQ(copy.compare(copyFolder.size(), 9, "/Package-"), 0) << copy;
        EXPECT_NE(copyFolder.find("/QV-package-"), std::string::npos) << copy;
        EXPECT_NE(copy.rfind("/tmp/Package-", 0), 0u) << copy;
        EXPECT_NE(::access(copy.c_str(), F_OK), 0) << copy << " is still there";
        EXPECT_NE(::access(copyFolder.c_str(), F_OK), 0) << copyFolder << " is still there";
    }

    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
    std::string toolchain;
    std::string project;
};

} // namespace

// Without a Package.swift, loadPackage returns null, prints nothing and never calls swift.
TEST_F(LoadPackageTest, NoManifestRunsNothing) {
    testing::internal::CaptureStdout();
    std::unique_ptr<SwiftPackage> package = loadPackage(project, ToolChainVersion::latest);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(package, nullptr);
    EXPECT_TRUE(swiftCalls().empty());
}

// The empty library file makes the versioned folder pm/4 exist, so both -I and -L must name it.
// The fixture full.json is a complete tools-4 dump.
TEST_F(LoadPackageTest, Tools4ManifestIsDecoded) {
    TestSupport::writeFile(toolchain + "/usr/lib/swift/pm/4/libPackageDescription.so", "");
    const std::string manifest = "// swift-tools-version:4.2\nimport PackageDescription\n\nlet package = Package(name: \"Hello\")\n";
    writeManifest(manifest);
    answer(fixtureText("dumps/full.json"));

    // The package keeps the toolchain it was loaded with, whereas FullDumpFields shows that
    // decoding a dump alone gives swift40.
    std::unique_ptr<SwiftPackage> package = loadPackage(project, ToolChainVersion::swift41);
    ASSERT_NE(package, nullptr);
    auto* four = dynamic_cast<Swift4Package*>(package.get());
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->folderPath(), project);
    EXPECT_EQ(four->toolChain(), ToolChainVersion::swift41);
    EXPECT_EQ(four->name(), "Hello");
    EXPECT_EQ(four->dependencies().size(), 3u);

    std::vector<TestSupport::StandinCall> calls = swiftCalls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string library = toolchain + "/usr/lib/swift/pm/4";
    // The copy's path comes from the call itself because its name is not fixed in advance.
    std::vector<std::string> expected = {"-swift-version", "4", "-I", library, "-L", library, "-lPackageDescription",
                                         calls[0].arguments.back()};
    EXPECT_EQ(calls[0].arguments, expected);
    EXPECT_EQ(calls[0].workingFolder, project);
    EXPECT_EQ(copiedManifest(1), manifest + std::string(packagePrintingSnippet));
    expectCopyRemoved();
}

// A tools-3 load accepts any JSON object, and the answer object mentions the dependency's name
// only inside its url.
TEST_F(LoadPackageTest, Tools3ManifestKeepsItsDump) {
    writeManifest("import PackageDescription\nlet package = Package(name: \"Old\")\n");
    answer(R"({"name":"Old","dependencies":[{"url":"https://github.com/org/Kitten.git","version":{"lowerBound":"1.0.0","upperBound":"2.0.0"}}]})"
           "\n");

    std::unique_ptr<SwiftPackage> package = loadPackage(project, ToolChainVersion::swift31);
    auto* three = dynamic_cast<Swift3Package*>(package.get());
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->folderPath(), project);
    EXPECT_EQ(three->toolChain(), ToolChainVersion::swift31);
    EXPECT_EQ(three->name(), "Old");
    ASSERT_EQ(three->spmDependencies().size(), 1u);
    EXPECT_EQ(three->spmDependencies()[0].name, "Kitten");
    expectCopyRemoved();
}

// The generation becomes argument 1, "-swift-version". Arguments 3 and 5, the -I and -L folders,
// are pm/<generation> when that folder exists and plain pm when it does not.
TEST_F(LoadPackageTest, GenerationAndLibraryFolder) {
    struct Row {
        const char* name;
        std::string manifest;
        bool versionedFolderExists;
        std::string generation;
        std::string librarySuffix;
    };
    const Row rows[] = {
        {"tools 3, versioned folder", "// a comment\n// swift-tools-version:4.2\n", true, "3", "/usr/lib/swift/pm/3"},
        {"tools 3, plain folder", "import PackageDescription\n", false, "3", "/usr/lib/swift/pm"},
        {"tools 4 after empty lines", "\n\n// swift-tools-version:4.2\n", true, "4", "/usr/lib/swift/pm/4"},
        {"tools 4, plain folder", "// swift-tools-version:4.0\n", false, "4", "/usr/lib/swift/pm"},
    };
    // Calls accumulate in the same home across rows, so each row must add exactly one call.
    size_t call = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string versioned = toolchain + "/usr/lib/swift/pm/" + row.generation;
        // Clears the previous row's library folder before this row decides whether one exists.
        std::filesystem::remove_all(toolchain + "/usr");
        if (row.versionedFolderExists)
            std::filesystem::create_directories(versioned);
        writeManifest(row.manifest);
        // Tools 4 needs a full decodable dump, while tools 3 accepts any object.
        answer(row.generation == "4" ? fixtureText("dumps/system.json") : "{\"name\":\"A\"}\n");
        ASSERT_NE(loadPackage(project, ToolChainVersion::latest), nullptr);
        std::vector<TestSupport::StandinCall> calls = swiftCalls();
        ASSERT_EQ(calls.size(), ++call);
        const std::vector<std::string>& arguments = calls.back().arguments;
        ASSERT_EQ(arguments.size(), 8u);
        EXPECT_EQ(arguments[1], row.generation);
        EXPECT_EQ(arguments[3], toolchain + row.librarySuffix);
        EXPECT_EQ(arguments[5], toolchain + row.librarySuffix);
        expectCopyRemoved();
    }
}

// With no override, the toolchain is located from the swift found on PATH, which here is a link to
// the scripted swift.
TEST_F(LoadPackageTest, ToolchainFoundFromTheSwiftOnPath) {
    Settings::removeOverride("swift.toolchain.directory");
    // A toolchain whose swift is the stand-in.
    std::string root = folder.file("swift-4.2.1");
    std::filesystem::create_directories(root + "/usr/bin");
    std::filesystem::create_directories(root + "/usr/lib/swift/pm/4");
    ASSERT_EQ(::symlink((TestSupport::standinsFolder() + "/swift").c_str(), (root + "/usr/bin/swift").c_str()), 0);
    // A second home whose PATH holds only root/usr/bin, so the linked swift is the one that gets
    // run.
    TestSupport::TestHome toolchainHome({root + "/usr/bin"});
    toolchainHome.setStandinAnswer("swift", fixtureText("dumps/system.json"));
    writeManifest("// swift-tools-version:4.0\n");
    ASSERT_NE(loadPackage(project, ToolChainVersion::latest), nullptr);
    std::vector<TestSupport::StandinCall> calls = toolchainHome.standinCalls("swift");
    ASSERT_EQ(calls.size(), 1u);
    // The link on PATH is resolved: the toolchain is where the stand-in lives.
    std::string standinRoot = std::filesystem::canonical(TestSupport::standinsFolder()).parent_path().parent_path();
    // Although root has pm/4, the expected folder is pm under the directory two levels above the
    // scripted swift's canonical folder. This shows that the link is followed before the toolchain
    // root is taken.
    EXPECT_EQ(calls[0].arguments[3], standinRoot + "/usr/lib/swift/pm");
}

// When swift exits with a non-zero status, loadPackage throws a TarveloError of kind systemError
// that carries the status as its code and swift's standard error text in its message. Output that
// does not decode instead throws the decoder's error, whose textual form is printedError.
TEST_F(LoadPackageTest, Failures) {
    struct Row {
        const char* name;
        std::string manifest;
        std::string output;
        int status;
        std::string printedError;  // the error text of the printed line
    };
    const Row rows[] = {
        {"swift fails", "// swift-tools-version:4.0\n", "{\"partial\":", 1, ""},
        {"tools 4, nothing printed", "// swift-tools-version:4.0\n", "", 0,
         "dataCorrupted(codingPath: [], debugDescription: \"The given data was not valid JSON.\")"},
        {"tools 4, unknown requirement", "// swift-tools-version:4.0\n", fixtureText("dumps/revision-requirement.json"), 0,
         "keyNotFound(\"type\", codingPath: [], debugDescription: \"No valid value for \\\"type\\\" key.\")"},
        {"tools 3, nothing printed", "import PackageDescription\n", "", 0, "syntaxError"},
        {"tools 3, a list", "import PackageDescription\n", "[1, 2]\n", 0,
         "typeMismatch(\"Dictionary<String, Any>\", codingPath: [], debugDescription: \"Expected to decode "
         "Dictionary<String, Any> but found an array instead.\")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeManifest(row.manifest);
        // Standard error text is given only to the row that exits with a non-zero status.
        answer(row.output, row.status ? "error: manifest parse error\n" : "", row.status);
        testing::internal::CaptureStdout();
        std::string thrownText;
        std::string loggedText;
        try {
            loadPackage(project, ToolChainVersion::latest);
            ADD_FAILURE() << "loaded";
        } catch (const TarveloLib::TarveloError& error) {
            thrownText = error.description();
            loggedText = errorDetails(std::current_exception());
            EXPECT_EQ(error.kind(), TarveloLib::TarveloError::Kind::systemError);
            EXPECT_EQ(error.code(), row.status);
            EXPECT_NE(error.message().find("manifest parse error"), std::string::npos);
        } catch (const std::exception& error) {
            thrownText = error.what();
            loggedText = errorDetails(std::current_exception());
        }
        std::string printed = testing::internal::GetCapturedStdout();
        // The swift-fails row leaves printedError empty, so its thrown text is compared only by
        // absence.
        if (!row.printedError.empty()) {
            EXPECT_EQ(thrownText, row.printedError);
        }
        // The sentence and the tool's own words, never the internal form.
        EXPECT_EQ(printed, "Package dump failed: " + loggedText + "\nJSON Str: " + row.output + "\n");
        // The thrown textual form must never reach standard output.
        EXPECT_EQ(printed.find(thrownText), std::string::npos) << printed;
        expectCopyRemoved();
    }
}

namespace {

// Uses ru_maxrss, the peak resident size of this process, which can only grow. The difference
// between two readings therefore bounds how much one load added at its peak.
long peakResidentKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// A manifest is a program: one that never ends, or prints without end, is
// ended with everything it started (at the time limit, or once its output
// passes what is kept), and the sentence names the manifest.
TEST_F(LoadPackageTest, AnEvaluationThatNeverEndsIsEnded) {
    // The mode written to the scripted swift's mode file selects how it misbehaves, and timeLimit
    // becomes swift.manifest.timeLimit for that row.
    struct Row {
        const char* name;
        const char* mode;
        const char* timeLimit;  // seconds
        std::string sentenceStart;
        std::string sentenceNames;  // a further part of the sentence
    };
    const std::string path = project + "/Package.swift";
    const std::string flooded =
        "The manifest " + path + " printed more than 16 MB while swift evaluated it, so swift was ended";
    const Row rows[] = {
        {"hangs", "hang", "2", "The manifest " + path + " was still being evaluated by swift after 2 s, so swift was ended",
         "the setting \"swift.manifest.timeLimit\" (seconds, 1 to 86400)"},
        // Ended by the output kept, long before the time limit.
        {"prints without end", "flood", "600", flooded, "Look for print calls or loops in it."},
        {"prints without end on standard error", "flood-stderr", "600", flooded, "Look for print calls or loops in it."},
        // What left swift's session is not said to have ended.
        {"leaves something holding its output", "escape", "2",
         "The manifest " + path + " was still being evaluated by swift after 2 s, so swift was ended; something it "
         "started left its session and may still be running:",
         "the setting \"swift.manifest.timeLimit\" (seconds, 1 to 86400)"},
        {"dies by a signal", "crash", "600",
         "The manifest " + path + " could not be evaluated: swift was ended by signal 11 (Segmentation fault) and "
         "could not finish.",
         ""},
    };
    // The manifest text only has to be valid tools 4, since the mode file decides what swift
    // actually does.
    writeManifest("// swift-tools-version:4.0\nwhile true {}\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::writeFile(home.path() + "/.standin/swift/mode", std::string(row.mode) + "\n");
        TestSupport::ScopedSetting limit("swift.manifest.timeLimit", row.timeLimit);
        const long peakBefore = peakResidentKilobytes();
        std::string sentence;
        testing::internal::CaptureStdout();
        try {
            loadPackage(project, ToolChainVersion::latest);
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& error) {
            sentence = errorSentence(error);
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        // rfind(start, 0) == 0 means the sentence begins with sentenceStart.
        EXPECT_EQ(sentence.rfind(row.sentenceStart, 0), 0u) << sentence;
        EXPECT_NE(sentence.find(row.sentenceNames), std::string::npos) << sentence;
        // What is kept, and what is printed of it, stays bounded.
        EXPECT_LT(printed.size(), 80u * 1024) << printed.substr(0, 200);
        EXPECT_LT(peakResidentKilobytes() - peakBefore, 300L * 1024) << "kilobytes more at the peak";

        const std::vector<TestSupport::StandinCall> calls = swiftCalls();
        ASSERT_FALSE(calls.empty());
        // The pid file of the latest call lists the processes swift started. Each must end, and
        // count > 0 ensures the list was not empty.
        std::istringstream pids(TestSupport::readFile(home.path() + "/.standin/swift/calls/" +
                                                      std::to_string(calls.size()) + "/pid"));
        size_t count = 0;
        for (pid_t pid = 0; pids >> pid; ++count)
            EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::processHasEnded(pid); })) << pid << " still runs";
        EXPECT_GT(count, 0u);
        // In escape mode, the process that left the session is recorded here and killed by the
        // test itself so that it does not outlive the run.
        const std::string escaped = TestSupport::readFile(home.path() + "/.standin/swift/calls/" +
                                                          std::to_string(calls.size()) + "/escaped");
        if (!escaped.empty())
            ::kill(static_cast<pid_t>(std::stol(escaped)), SIGKILL);
        expectCopyRemoved();
    }
}

// A folder named Package.swift exists but cannot be read, so the load fails before swift runs. The
// printed line keeps its usual start but not the internal fileError( form.
TEST_F(LoadPackageTest, UnreadableManifestFailsBeforeRunningAnything) {
    ::mkdir((project + "/Package.swift").c_str(), 0755);  // exists, but cannot be read as a file
    testing::internal::CaptureStdout();
    EXPECT_THROW(loadPackage(project, ToolChainVersion::latest), TarveloLib::TarveloError);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Package dump failed: ", 0), 0u) << printed;
    EXPECT_EQ(printed.find("fileError("), std::string::npos) << printed;
    EXPECT_TRUE(swiftCalls().empty());
}

// A FIFO named Package.swift with no program at its other end: the load is
// refused at once with a sentence (the watchdog fails the test instead of
// letting it hang) and runs nothing.
TEST_F(LoadPackageTest, AFifoManifestIsRefusedWithoutWaiting) {
    const std::string path = project + "/Package.swift";
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    std::string sentence;
    testing::internal::CaptureStdout();
    // returnsDespiteFifo reports whether the call came back at all, since opening a FIFO with no
    // writer could block.
    EXPECT_TRUE(TestSupport::returnsDespiteFifo(path, [&] {
        try {
            loadPackage(project, ToolChainVersion::latest);
        } catch (const std::exception& error) {
            sentence = errorSentence(error);
        }
    }));
    // The captured output is not checked, but capturing must still be ended.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sentence, "The file " + path +
                            " could not be read: it is a folder, a device or another special file, not a regular "
                            "file.");
    EXPECT_TRUE(swiftCalls().empty());
}

// The project's location comes from the package's folder, its name from the dump, and the
// remaining fields from fixed values. The new item belongs to no group.
TEST(ProjectItemFromPackage, NewProjectForALoadedPackage) {
    TestSupport::TemporaryFolder folder;
    CoreDataStack stack(folder.file("Model.sqlite"));
    Swift3Package package("/work/Hello", ToolChainVersion::swift31, TarveloLib::JSONObject{{"name", "Hello"}});
    ProjectItem* project = ProjectItem::fromPackage(stack.context(), package);
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->projectLocation(), std::optional<std::string>("/work/Hello"));
    EXPECT_EQ(project->projectName(), std::optional<std::string>("Hello"));
    EXPECT_FALSE(project->integrateXcode());
    EXPECT_EQ(project->modelIcon(), std::optional<std::string>("tarvelo-project-icon-colour"));
    EXPECT_EQ(project->group(), nullptr);
}
