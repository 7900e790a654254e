/*
 * Tests TemporaryFile: withPrefix opens a new owner-only file named by the prefix plus six
 * generated characters, and the file stays on disk after the object goes; the path constructor
 * opens nothing until open is called; a missing folder yields an unopened object whose writes
 * throw; and a leading tilde expands from HOME. Each test works inside a fresh fixture folder.
 */
#include "TarveloLib/TemporaryFile.h"
#include "TarveloLib/TarveloError.h"
#include "support/TestBasics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

using TarveloLib::File;
using TarveloLib::TarveloError;
using TarveloLib::TemporaryFile;

namespace {

class TemporaryFileTest : public ::testing::Test {
protected:
    Tarvelo::TestSupport::TemporaryFolder temporary{"tarvelo-temp"};
    // Initialized after temporary because members initialize in declaration order.
    std::string folder = temporary.path();
};

} // namespace

TEST_F(TemporaryFileTest, FromPrefixIsOpenPrivateAndStays) {
    const std::string prefix = folder + "/P-";
    std::string path;
    {
        TemporaryFile file = TemporaryFile::withPrefix(prefix);
        ASSERT_TRUE(file.isOpen());
        path = file.path();
        // For "…/P-" the path is that prefix followed by exactly six characters.
        EXPECT_EQ(path.size(), prefix.size() + 6);
        EXPECT_EQ(path.compare(0, prefix.size(), prefix), 0);
        // mkstemp picks from letters and digits, so a single X may come back;
        // only the whole template left as it was means nothing was replaced.
        EXPECT_NE(path.substr(prefix.size()), "XXXXXX") << "the X were replaced";
        EXPECT_TRUE(file.exists());
        EXPECT_EQ(file.permissions().rawValue, 0600);
        EXPECT_TRUE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC);

        EXPECT_EQ(file.writeString("scratch"), 7u);
        // The write left the offset at 7, so it goes back to 0 before the text is read back.
        file.setOffset(0);
        EXPECT_EQ(file.readAllText(), "scratch");
    }
    // The scope has ended, so destruction did not delete the file.
    EXPECT_TRUE(File(path).exists()) << "the file stays after the object goes";

    TemporaryFile second = TemporaryFile::withPrefix(prefix);
    EXPECT_NE(second.path(), path);
    second.remove();
    EXPECT_FALSE(second.exists());
}

TEST_F(TemporaryFileTest, FailedMakeIsNotOpen) {
    // The parent folder does not exist, so creation fails without throwing.
    TemporaryFile file = TemporaryFile::withPrefix(folder + "/missing/P-");
    EXPECT_FALSE(file.isOpen());
    try {
        file.writeString("x");
        FAIL() << "no error";
    } catch (const TarveloError& error) {
        EXPECT_EQ(error.kind(), TarveloError::Kind::fileError);
        EXPECT_EQ(error.code(), EBADF);
    }
}

TEST_F(TemporaryFileTest, FromPathOpensNothing) {
    // The path is used as given, with nothing appended and no file created.
    TemporaryFile file(folder + "/QV2-");
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(file.path(), folder + "/QV2-");
    file.open(File::OpenMode::truncate);
    EXPECT_TRUE(file.isOpen());
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(TemporaryFile("QV2-").path(), "QV2-");
}

TEST_F(TemporaryFileTest, PrefixWithTildeIsMadeWhereItsPathSays) {
    // HOME points into the fixture's folder for this test only.
    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved != nullptr ? saved : "";
    ::setenv("HOME", folder.c_str(), 1);
    TemporaryFile file = TemporaryFile::withPrefix("~/T-");
    // HOME is restored right after the call, so expansion must happen inside withPrefix.
    if (saved != nullptr) {
        ::setenv("HOME", savedHome.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    ASSERT_TRUE(file.isOpen());
    // The length folder.size() + 3 covers the folder plus "/T-".
    EXPECT_EQ(file.path().compare(0, folder.size() + 3, folder + "/T-"), 0);
    EXPECT_TRUE(file.exists());
    file.writeString("here");
    EXPECT_EQ(File(file.path()).readAllText(), "here");
}
