#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/TarveloError.h"
#include "support/TestBasics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using TarveloLib::File;
using TarveloLib::TarveloError;
using Tarvelo::TestSupport::readFile;
using Tarvelo::TestSupport::writeFile;

namespace {

class FileReplacementTest : public ::testing::Test {
protected:
    Tarvelo::TestSupport::TemporaryFolder temporary{"tarvelo-replace"};
    std::string folder = temporary.path();

    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        return found;
    }

    static unsigned modeOf(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
};

} // namespace

// The content and the mode are exactly what was asked, whether the file was
// new or replaced an older one with another mode, and nothing is left beside it.
TEST_F(FileReplacementTest, WritesTheWholeTextWithTheModeAndLeavesNothingBeside) {
    struct Case {
        const char* name;
        bool existing;
        unsigned mode;
        std::string text;
    };
    const Case cases[] = {
        {"new, private", false, 0600, "secret\n"},
        {"new, readable", false, 0644, "[Unit]\n"},
        {"replaces a longer file and its mode", true, 0600, "short"},
        {"empty text", true, 0640, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        if (c.existing)
            writeFile(path, std::string(10000, 'x'), 0666);
        TarveloLib::replaceFileContents(path, c.text, File::PermissionMode(static_cast<uint16_t>(c.mode)));
        EXPECT_EQ(readFile(path), c.text);
        EXPECT_EQ(modeOf(path), c.mode);
    }
    EXPECT_EQ(names().size(), std::size(cases));
}

// A link at the path is replaced by the file; what it pointed at stays as it was.
TEST_F(FileReplacementTest, ALinkAtThePathIsReplacedNotFollowed) {
    const std::string target = folder + "/target";
    writeFile(target, "untouched", 0644);
    const std::string path = folder + "/link";
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    TarveloLib::replaceFileContents(path, "new", File::PermissionMode(0600));
    EXPECT_EQ(readFile(target), "untouched");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(readFile(path), "new");
}

// Each failing step throws a file error naming the path, leaves what was at
// the path as it was and removes the new file.
TEST_F(FileReplacementTest, AFailureLeavesTheOldFileWholeAndNoNewFile) {
    // A folder at the path: the rename fails after the text was written.
    const std::string occupied = folder + "/occupied";
    std::filesystem::create_directory(occupied);
    writeFile(occupied + "/inside", "kept", 0644);
    try {
        TarveloLib::replaceFileContents(occupied, "text", File::PermissionMode(0600));
        FAIL() << "a folder at the path was replaced";
    } catch (const TarveloError& error) {
        EXPECT_EQ(error.kind(), TarveloError::Kind::fileError);
        EXPECT_EQ(error.code(), EISDIR);
        EXPECT_NE(error.message().find("Can not replace " + occupied), std::string::npos) << error.message();
    }
    EXPECT_EQ(readFile(occupied + "/inside"), "kept");
    EXPECT_EQ(names(), std::set<std::string>{"occupied"});

    // No folder: nothing can be made.
    const std::string missing = folder + "/missing/file";
    try {
        TarveloLib::replaceFileContents(missing, "text", File::PermissionMode(0600));
        FAIL() << "a file was written into a missing folder";
    } catch (const TarveloError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_NE(error.message().find(folder + "/missing"), std::string::npos) << error.message();
    }

    const std::string underFile = occupied + "/inside/file";
    EXPECT_THROW(TarveloLib::replaceFileContents(underFile, "text", File::PermissionMode(0600)), TarveloError);
    EXPECT_EQ(readFile(occupied + "/inside"), "kept");
}

// A write cut short (here by a file size limit) is a failure, not a shorter file.
TEST_F(FileReplacementTest, AWriteCutShortIsAFailureAndTheOldFileStays) {
    const std::string path = folder + "/settings";
    writeFile(path, "old", 0600);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 100;
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    try {
        TarveloLib::replaceFileContents(path, std::string(1000, 'n'), File::PermissionMode(0600));
        ADD_FAILURE() << "a cut write was reported as done";
    } catch (const TarveloError& error) {
        EXPECT_EQ(error.code(), EFBIG);
        EXPECT_NE(error.message().find("Can not write " + path), std::string::npos) << error.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(names(), std::set<std::string>{"settings"});
}

// The last look before the rename comes after the new file is complete and
// flushed (after the step a kill test stops at): a change made by then is
// seen. What it throws leaves the path as it was and nothing beside it.
TEST_F(FileReplacementTest, TheLastLookBeforeTheRenameComesAfterTheFlush) {
    const std::string path = folder + "/Package.swift";
    writeFile(path, "read by the editor", 0644);
    static std::string* changedAt = nullptr;
    std::string target = path;
    changedAt = &target;
    TarveloLib::FileReplacement::setBeforeRenameHookForTesting(
        [](const std::string&) { writeFile(*changedAt, "saved by hand", 0644); });
    TarveloLib::FileReplacement replacement = TarveloLib::FileReplacement::create(path, File::PermissionMode(0644));
    replacement.write("written by the editor");
    struct Changed {};
    EXPECT_THROW(replacement.commit([&] {
        if (readFile(path) != "read by the editor")
            throw Changed{};
    }),
                 Changed);
    TarveloLib::FileReplacement::setBeforeRenameHookForTesting(nullptr);
    EXPECT_EQ(readFile(path), "saved by hand");
    EXPECT_EQ(names(), std::set<std::string>{"Package.swift"});
}
