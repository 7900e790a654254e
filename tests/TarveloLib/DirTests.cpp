/*
 * Tests for TarveloLib::Dir, a folder path that is kept with one trailing slash. It can check
 * existence, create missing components, remove empty folders, walk entries and set permissions.
 * Failures throw a TarveloError carrying the errno code and a message built by errnoMessage from
 * "Dir", the operation name and a number. DirTest gives each test a fresh temporary folder, and
 * changes of working directory run only in a forked child.
 */
#include "TarveloLib/Dir.h"
#include "TarveloLib/TarveloError.h"
#include "support/TestBasics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using TarveloLib::Dir;
using TarveloLib::File;
using TarveloLib::TarveloError;
using Perm = File::PermissionMode;

namespace {

// The int is the number Dir puts into its message for that operation, so each test passes the one
// that operation uses, such as 81 for create.
std::string messageFor(int error, const char* operation, int line) {
    return TarveloLib::errnoMessage(error, "Dir", operation, line);
}

template <typename Body>
TarveloError errorOf(Body body) {
    try {
        body();
    } catch (const TarveloError& error) {
        return error;
    }
    ADD_FAILURE() << "no error thrown";
    return TarveloError::apiError("none");
}

// Runs body in a forked child (so a change of working directory stays
// there) and answers its exit code.
template <typename Body>
int inChildProcess(Body body) {
    const pid_t child = ::fork();
    // The child leaves through _exit with the body's result, so it runs none of the parent's exit
    // handlers or test teardown.
    if (child == 0) ::_exit(body());
    int status = 0;
    // -1 covers a failed fork, a failed wait and a child that did not exit normally, such as one
    // killed by a signal.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class DirTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return folder + "/" + name; }

    // The walk compares real paths; the temporary folder's path is its own.
    Tarvelo::TestSupport::TemporaryFolder temporary{"tarvelo-dir"};
    // Members initialize in declaration order, so `temporary` exists before its path is copied
    // here.
    std::string folder = temporary.path();
};

} // namespace

TEST(DirPaths, InitAndComponents) {
    const char* homeVariable = std::getenv("HOME");
    const std::string home = homeVariable != nullptr ? homeVariable : "";
    struct Row {
        const char* name;
        std::string path;
        std::string expected;
        std::string last;
        std::optional<std::string> parent;
    };
    // One trailing slash is always present, an empty path means the root, the root has no parent,
    // and a leading "~" is taken from HOME.
    const Row rows[] = {
        {"slash appended", "/a/b", "/a/b/", "b", "/a/"},
        {"slash not doubled", "/a/b/", "/a/b/", "b", "/a/"},
        {"root", "/", "/", "/", std::nullopt},
        {"empty is root", "", "/", "/", std::nullopt},
        {"top level", "/a", "/a/", "a", "/"},
        {"relative", "a/b", "a/b/", "b", "a/"},
        {"home", "~/a", home + "/a/", "a", home + "/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // For the empty path, row.path[0] is the string's terminating NUL. The HOME row is skipped
        // when HOME is unset.
        if (row.path[0] == '~' && home.empty()) continue;
        const Dir dir(row.path);
        EXPECT_EQ(dir.path(), row.expected);
        EXPECT_EQ(dir.lastComponent(), row.last);
        const std::optional<Dir> parent = dir.parent();
        ASSERT_EQ(parent.has_value(), row.parent.has_value());
        if (parent) {
            EXPECT_EQ(parent->path(), *row.parent);
        }
    }
}

TEST_F(DirTest, ExistenceFollowsOneLink) {
    std::filesystem::create_directory(at("real"));
    ASSERT_EQ(::symlink(at("real").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(::symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    struct Row {
        const char* name;
        std::string path;
        bool exists;
        bool existsUnresolved;
    };
    // A link to a folder counts as existing. A dangling link and a missing path do not.
    const Row rows[] = {
        {"folder", at("real"), true, true},
        {"link to folder", at("link"), true, true},
        {"dangling link", at("dangling"), false, false},
        {"missing", at("missing"), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Dir(row.path).exists(), row.exists);
        EXPECT_EQ(Dir(row.path).existsUnresolved(), row.existsUnresolved);
    }
}

TEST_F(DirTest, CreateWalksAndMakesMissingComponents) {
    // umask can only be read by setting it, so the old mask is put straight back. With mask 027,
    // for example, 0755 & ~027 gives 0750.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const Dir dir(at("a/b/c"));
    EXPECT_FALSE(dir.exists());
    dir.create(Perm(0750));
    // Every component made along the way gets the requested mode, not only the last one.
    for (const char* name : {"a", "a/b", "a/b/c"}) {
        SCOPED_TRACE(name);
        struct stat info;
        ASSERT_EQ(::stat(at(name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0750 & ~mask);
    }
    dir.create(Perm(0700));  // a second call does nothing and does not fail
    EXPECT_EQ(Dir(at("a")).permissions().rawValue, 0750 & ~mask) << "existing components keep their mode";

    Dir(at("d")).create();
    EXPECT_EQ(Dir(at("d")).permissions().rawValue, 0755 & ~mask) << "default mode";

    // Empty components from doubled slashes are skipped.
    Dir(at("doubled//slashes///x")).create();
    EXPECT_TRUE(std::filesystem::is_directory(at("doubled/slashes/x")));
}

TEST_F(DirTest, CreateFailsBelowARegularFile) {
    std::ofstream(at("plain")) << "x";
    // Creation stops with ENOTDIR at the first component below the regular file, and nothing under
    // it is made.
    const TarveloError error = errorOf([&] { Dir(at("plain/below/deeper")).create(); });
    EXPECT_EQ(error.kind(), TarveloError::Kind::fileError);
    EXPECT_EQ(error.code(), ENOTDIR);
    EXPECT_EQ(error.message(), messageFor(ENOTDIR, "create(perms:)", 81));
    EXPECT_FALSE(std::filesystem::exists(at("plain/below")));
}

TEST_F(DirTest, CreateRelativeAndWorkingDirectory) {
    // Runs in a child process: the test program's own working directory is
    // never changed.
    const std::string base = folder;
    // The lambda's reference capture works in the child because fork copies the parent's memory.
    // Codes 1 to 3 tell which step failed.
    const int code = inChildProcess([&] {
        try {
            Dir(base).setAsWorkingDir();
            if (Dir::currentDirectory().path() != base + "/") return 1;
            Dir("rel/inner").create();
            if (!std::filesystem::is_directory(base + "/rel/inner")) return 2;
        } catch (...) {
            return 3;
        }
        return 0;
    });
    EXPECT_EQ(code, 0);

    const TarveloError error = errorOf([&] { Dir(at("missing")).setAsWorkingDir(); });
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.message(), messageFor(ENOENT, "setAsWorkingDir()", 49));
}

TEST(DirCurrent, MatchesGetcwd) {
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    std::string expected = buffer;
    // getcwd gives no trailing slash except for the root, so one is added to match Dir's form.
    if (expected.back() != '/') expected += '/';
    EXPECT_EQ(Dir::currentDirectory().path(), expected);
}

TEST_F(DirTest, RemoveOnlyEmptyFolders) {
    Dir(at("full/inner")).create();
    // A folder that is not empty gives ENOTEMPTY and stays. Removing the inner folder first lets
    // the outer one go.
    const TarveloError error = errorOf([&] { Dir(at("full")).remove(); });
    EXPECT_EQ(error.code(), ENOTEMPTY);
    EXPECT_EQ(error.message(), messageFor(ENOTEMPTY, "delete()", 91));
    EXPECT_TRUE(Dir(at("full")).exists());
    Dir(at("full/inner")).remove();
    Dir(at("full")).remove();
    EXPECT_FALSE(Dir(at("full")).exists());

    const TarveloError missing = errorOf([&] { Dir(at("missing")).remove(); });
    EXPECT_EQ(missing.code(), ENOENT);
}

TEST_F(DirTest, ForEachEntryMarksFolders) {
    std::ofstream(at("x")) << "x";
    Dir(at("y")).create();
    ASSERT_EQ(::symlink(at("y").c_str(), at("z").c_str()), 0);
    std::ofstream(at("bad\xFFname")) << "not UTF-8";
    std::ofstream(at("gr\xC3\xBC\xC3\x9F")) << "UTF-8";
    std::vector<std::string> names;
    // The name with byte 0xFF is not passed to the closure. Only folders get a trailing slash, and
    // the link z is listed as "z".
    Dir(folder).forEachEntry([&](const std::string& name) { names.push_back(name); });
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"gr\xC3\xBC\xC3\x9F", "x", "y/", "z"};
    EXPECT_EQ(names, expected);

    names.clear();
    Dir(folder + "/").forEachEntry([&](const std::string& name) { names.push_back(name); });
    EXPECT_EQ(names.size(), 4u) << "a trailing slash walks the same folder";

    names.clear();
    // Walking through the link lists y's entries, and y is empty.
    Dir(at("z")).forEachEntry([&](const std::string& name) { names.push_back(name); });
    EXPECT_TRUE(names.empty()) << "a link to a folder is walked as that folder";
}

TEST_F(DirTest, ForEachEntryStopsWhenTheClosureThrows) {
    std::ofstream(at("a")) << "a";
    std::ofstream(at("b")) << "b";
    int calls = 0;
    try {
        // The closure's own exception comes through forEachEntry unchanged and ends the walk after
        // the first entry.
        Dir(folder).forEachEntry([&](const std::string&) {
            ++calls;
            throw std::runtime_error("stop here");
        });
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "stop here");
    }
    EXPECT_EQ(calls, 1);
}

TEST_F(DirTest, ForEachEntryOfMissingFolder) {
    int calls = 0;
    // A missing folder throws ENOENT before the closure is ever called.
    const TarveloError error = errorOf([&] { Dir(at("missing")).forEachEntry([&](const std::string&) { ++calls; }); });
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.message(), messageFor(ENOENT, "forEachEntry(closure:)", 142));
    EXPECT_EQ(calls, 0);
}

TEST_F(DirTest, Permissions) {
    Dir dir(at("p"));
    // A folder that does not exist yields an empty permission value rather than an error.
    EXPECT_TRUE(dir.permissions().isEmpty());
    dir.create();
    // The bits read back are exactly 0710, with no umask applied.
    dir.setPermissions(Perm(0710));
    EXPECT_EQ(dir.permissions().rawValue, 0710);
}
