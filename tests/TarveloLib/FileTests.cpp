/*
 * Tests for TarveloLib::File, a wrapper around one POSIX descriptor whose path has a leading tilde
 * expanded. Each FileTest case works in its own temporary folder and compares File's results
 * against direct system calls: stat, fcntl, /proc/self/fd and lockf in a forked child. A file is
 * opened explicitly by open, or implicitly by reads and locks; writes never open it. Failures
 * arrive as TarveloError values whose code is an errno, or -1 when an overwrite is refused.
 * UnclosableFile keeps the descriptor it was given open through close and destruction.
 */
#include "TarveloLib/File.h"
#include "TarveloLib/TarveloError.h"
#include "support/TestBasics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using TarveloLib::File;
using TarveloLib::TarveloError;
using Mode = File::OpenMode;
using Perm = File::PermissionMode;

namespace {

using Tarvelo::TestSupport::readFile;

// The ofstream is a temporary, so it is flushed and closed at the end of this statement, and the
// file is complete before the caller's next step reads or opens it.
void putContent(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Counts the entries of /proc/self/fd other than "." and "..". The descriptor that opendir itself
// holds is listed too, but it is listed in every call, so differences between two counts stay
// exact.
int openDescriptorCount() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

// Builds the exact message File is expected to carry for this errno and operation, so tests
// compare whole messages rather than codes alone.
std::string fileMessage(int error, const char* operation, int line) {
    return TarveloLib::errnoMessage(error, "File", operation, line);
}

// Runs body and answers the TarveloError it throws (fails the test when it
// throws nothing).
template <typename Body>
TarveloError fileErrorOf(Body body) {
    try {
        body();
    } catch (const TarveloError& error) {
        return error;
    }
    // Reaching here means body returned normally; ADD_FAILURE marks the test failed but lets it go
    // on, so an apiError is returned and the caller's later checks on kind and code fail too.
    ADD_FAILURE() << "no error thrown";
    return TarveloError::apiError("none");
}

class FileTest : public ::testing::Test {
protected:
    // Joins a name onto the fixture's folder, giving each test paths that cannot clash with other
    // tests.
    std::string at(const std::string& name) const { return folder + "/" + name; }

    // temporary is declared before folder, so it is constructed first and folder can copy its
    // path; swapping the two members would read an unconstructed object.
    Tarvelo::TestSupport::TemporaryFolder temporary{"tarvelo-file"};
    std::string folder = temporary.path();
};

} // namespace

// Expansion happens only at the start of a path; a tilde anywhere later, or a user name that does
// not exist, is left untouched.
TEST(FilePaths, TildeExpansion) {
    const char* homeVariable = std::getenv("HOME");
    if (homeVariable == nullptr || homeVariable[0] == '\0') GTEST_SKIP() << "HOME is not set";
    const std::string home = homeVariable;
    const passwd* root = ::getpwnam("root");
    // Without a passwd entry for root, "~root" cannot expand, and the rows then expect it to be
    // left as written.
    const std::string rootHome = root != nullptr ? root->pw_dir : "~root";
    struct Row {
        const char* name;
        std::string path;
        std::string expected;
    };
    const Row rows[] = {
        {"home and file", "~/x", home + "/x"},
        {"home alone", "~", home},
        {"home with slash", "~/", home + "/"},
        {"blanks after home kept", "~/a b  c", home + "/a b  c"},
        {"tilde later unchanged", "/a/~/b", "/a/~/b"},
        {"relative tilde later unchanged", "a~b/~", "a~b/~"},
        {"named user", "~root/x", rootHome + "/x"},
        {"named user alone", "~root", rootHome},
        {"unknown user unchanged", "~no-such-user-zq/x", "~no-such-user-zq/x"},
        {"empty", "", ""},
        {"plain", "/etc/hosts", "/etc/hosts"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both accessors must agree, so the expansion happens once, when the path is given to the
        // constructor.
        EXPECT_EQ(File(row.path).path(), row.expected);
        EXPECT_EQ(File(row.path).internalPath(), row.expected);
    }
}

// Checks each named constant against the matching stat macro, and the set operators on raw bits.
// For example 0700|0050|0005 is 0755, 0700&0640 is 0600, 0640^0604 is 0044, and 0777 minus 0660 is
// 0117.
TEST(FilePermissionMode, ConstantsAndSetOperations) {
    struct Row {
        const char* name;
        Perm mode;
        uint16_t bits;
    };
    const Row rows[] = {
        {"ownerRead", Perm::ownerRead, S_IRUSR},
        {"ownerWrite", Perm::ownerWrite, S_IWUSR},
        {"ownerExecute", Perm::ownerExecute, S_IXUSR},
        {"groupRead", Perm::groupRead, S_IRGRP},
        {"groupWrite", Perm::groupWrite, S_IWGRP},
        {"groupExecute", Perm::groupExecute, S_IXGRP},
        {"othersRead", Perm::othersRead, S_IROTH},
        {"othersWrite", Perm::othersWrite, S_IWOTH},
        {"othersExecute", Perm::othersExecute, S_IXOTH},
        {"ownerAll", Perm::ownerAll, 0700},
        {"ownerGroupReadWrite", Perm::ownerGroupReadWrite, 0660},
        {"groupReadExecute", Perm::groupReadExecute, 0050},
        {"othersReadExecute", Perm::othersReadExecute, 0005},
        {"union", Perm::ownerAll | Perm::groupReadExecute | Perm::othersReadExecute, 0755},
        {"intersection", Perm::ownerAll & Perm(0640), 0600},
        {"symmetric difference", Perm(0640) ^ Perm(0604), 0044},
        {"subtraction", Perm(0777) - Perm::ownerGroupReadWrite, 0117},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.mode.rawValue, row.bits);
    }

    // A default PermissionMode is empty. insert and remove report whether the set changed, so
    // repeating either returns false.
    Perm mode;
    EXPECT_TRUE(mode.isEmpty());
    EXPECT_TRUE(mode.insert(Perm::ownerRead));
    EXPECT_FALSE(mode.insert(Perm::ownerRead));
    mode.update(Perm::groupRead);
    EXPECT_EQ(mode.rawValue, 0440);
    EXPECT_TRUE(mode.contains(Perm::groupRead));
    EXPECT_FALSE(mode.contains(Perm::ownerAll));
    // Once ownerRead and groupRead are both set (0440), the set lies inside 0444 and shares no
    // bits with 0005.
    EXPECT_TRUE(mode.isSubset(Perm(0444)));
    EXPECT_TRUE(Perm(0444).isSuperset(mode));
    EXPECT_TRUE(mode.isDisjoint(Perm::othersReadExecute));
    EXPECT_TRUE(mode.remove(Perm::ownerRead));
    EXPECT_FALSE(mode.remove(Perm::ownerRead));
    EXPECT_EQ(mode, Perm::groupRead);
}

// Constructing a File never opens it: there is no descriptor (-1), the offset reads 0, and
// setOffset is ignored until open.
TEST_F(FileTest, NewFileIsClosed) {
    putContent(at("f"), "abc");
    File file(at("f"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.fd(), -1);
    EXPECT_EQ(file.offset(), 0);
    file.setOffset(2);  // nothing happens on a closed file
    EXPECT_EQ(file.offset(), 0);
    EXPECT_TRUE(file.exists());
}

TEST_F(FileTest, OpenModesOnATenByteFile) {
    struct Row {
        const char* name;
        Mode mode;
        int expectedError;  // 0: the write succeeds
        std::string expected;
    };
    // "0123456789" is written afresh before each row. write and readWrite start at offset 0
    // without truncating, so "abc" replaces only the first three bytes; append lands after byte 9;
    // truncate empties the file first.
    const Row rows[] = {
        {"write overwrites from the start", Mode::write, 0, "abc3456789"},
        {"readWrite overwrites from the start", Mode::readWrite, 0, "abc3456789"},
        {"append adds at the end", Mode::append, 0, "0123456789abc"},
        {"truncate empties first", Mode::truncate, 0, "abc"},
        {"read refuses writing", Mode::read, EBADF, "0123456789"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        putContent(at("ten"), "0123456789");
        File file(at("ten"));
        file.open(row.mode);
        ASSERT_TRUE(file.isOpen());
        // Every mode opens the descriptor with close-on-exec set.
        EXPECT_TRUE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC);
        if (row.expectedError == 0) {
            EXPECT_EQ(file.writeString("abc"), 3u);
        } else {
            // A read-only descriptor makes the write itself fail with EBADF, and the file keeps
            // its ten bytes.
            const TarveloError error = fileErrorOf([&] { file.writeString("abc"); });
            EXPECT_EQ(error.kind(), TarveloError::Kind::fileError);
            EXPECT_EQ(error.code(), row.expectedError);
            EXPECT_EQ(error.message(), fileMessage(row.expectedError, "write(bytes:dataPosition:length:)", 485));
        }
        file.close();
        EXPECT_EQ(readFile(at("ten")), row.expected);
    }
}

TEST_F(FileTest, OpenOfMissingFile) {
    struct Row {
        const char* name;
        Mode mode;
        bool creates;
    };
    const Row rows[] = {
        {"read", Mode::read, false},         {"write", Mode::write, true},
        {"readWrite", Mode::readWrite, true}, {"append", Mode::append, true},
        {"truncate", Mode::truncate, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removed before each row, so every row starts without the file even after an earlier row
        // created it.
        std::filesystem::remove(at("missing"));
        File file(at("missing"));
        if (row.creates) {
            // Every mode that can write creates the missing file; only read fails, with ENOENT,
            // and leaves the File closed.
            file.open(row.mode);
            EXPECT_TRUE(file.isOpen());
            EXPECT_TRUE(file.exists());
        } else {
            const TarveloError error = fileErrorOf([&] { file.open(row.mode); });
            EXPECT_EQ(error.kind(), TarveloError::Kind::fileError);
            EXPECT_EQ(error.code(), ENOENT);
            EXPECT_EQ(error.message(), fileMessage(ENOENT, "open(_:permissions:)", 246));
            EXPECT_FALSE(file.isOpen());
        }
    }
}

// open() never waits for the other end of a FIFO: a reader opens at once
// (and reads end of file), a writer with no reader is refused (ENXIO); the
// descriptor blocks as usual afterwards. Each row runs on a thread under a
// deadline; when it has not returned, the FIFO is opened from here to
// release it, so the row fails instead of hanging.
TEST_F(FileTest, OpenOfAFifoNeverWaits) {
    struct Row {
        const char* name;
        Mode mode;
        int expectedError;  // 0: it opens
    };
    const Row rows[] = {
        {"read", Mode::read, 0},
        {"write", Mode::write, ENXIO},
        {"truncate (read and write)", Mode::truncate, 0},
    };
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // These locals are shared with the worker. It sets them before storing done, and join
        // orders those writes before the checks below.
        std::atomic<bool> done{false};
        int error = 0;
        bool blocking = false;
        std::string text = "unread";
        std::thread worker([&] {
            File file(at("fifo"));
            try {
                file.open(row.mode);
                // Whatever open used to avoid waiting, the descriptor must be blocking again by
                // the time open returns.
                blocking = (::fcntl(file.fd(), F_GETFL) & O_NONBLOCK) == 0;
                if (row.mode == Mode::read)
                    text = file.readAllText();
            } catch (const TarveloError& failure) {
                error = failure.code();
            }
            done = true;
        });
        // returned is captured before the release loop, so a worker that the loop below freed
        // still counts as a failure.
        const bool returned = Tarvelo::TestSupport::waitUntil([&] { return done.load(); }, std::chrono::seconds(10));
        // Retried every 5 ms because one open-and-close could land before the worker has begun
        // waiting. The loop is skipped when the worker already finished.
        while (!done) {
            const int fd = ::open(at("fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        worker.join();
        EXPECT_TRUE(returned) << "open() waited for the FIFO's other end";
        EXPECT_EQ(error, row.expectedError);
        if (row.expectedError == 0) {
            EXPECT_TRUE(blocking) << "the descriptor is left in blocking mode";
            if (row.mode == Mode::read) {
                EXPECT_EQ(text, "");
            }
        }
    }
    // A regular file's descriptor blocks as before.
    putContent(at("f"), "x");
    // A regular file opened with the default mode is checked the same way.
    File file(at("f"));
    file.open();
    EXPECT_EQ(::fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);
}

// Each open on an already open File must close the old descriptor first, or descriptors would pile
// up.
TEST_F(FileTest, OpenTwiceClosesTheFirstDescriptor) {
    putContent(at("f"), "x");
    File file(at("f"));
    file.open();
    // Counted after the first open, so the five reopens below must leave the count unchanged, and
    // the close must lower it by one.
    const int descriptors = openDescriptorCount();
    for (int k = 0; k < 5; ++k) file.open(Mode::readWrite);
    EXPECT_EQ(openDescriptorCount(), descriptors);
    file.close();
    EXPECT_EQ(openDescriptorCount(), descriptors - 1);
    file.close();  // closing again does nothing
    EXPECT_FALSE(file.isOpen());
}

TEST_F(FileTest, PermissionsReadAndWritten) {
    putContent(at("f"), "x");
    File file(at("f"));
    // 04755 checks that bits above 0777 are kept as well. Each value is read through stat on the
    // path, and again through fstat on the open descriptor.
    for (uint16_t bits : {0644, 0600, 0755, 0400, 0000, 04755}) {
        SCOPED_TRACE(bits);
        file.setPermissions(Perm(bits));
        EXPECT_EQ(file.permissions().rawValue, bits);
        file.open();
        EXPECT_EQ(file.permissions().rawValue, bits) << "through fstat";
        file.close();
    }
    // A missing file reports an empty set rather than throwing.
    EXPECT_TRUE(File(at("missing")).permissions().isEmpty());

    // umask can only be read by setting it, so it is set to 0 and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    File created(at("created"));
    created.open(Mode::truncate);
    // A file created with the default permissions gets 0660 filtered by the umask; with umask 022
    // that gives 0640.
    EXPECT_EQ(created.permissions().rawValue, 0660 & ~mask);
    File custom(at("custom"));
    custom.open(Mode::write, Perm::ownerRead | Perm::ownerWrite);
    EXPECT_EQ(custom.permissions().rawValue, 0600 & ~mask);
}

TEST_F(FileTest, QuestionsAnswerNeutralValuesForMissingFiles) {
    // The dangling link must behave like the missing file for every check except isSymbolicLink.
    ASSERT_EQ(::symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    struct Row {
        const char* name;
        std::string path;
    };
    const Row rows[] = {{"missing", at("missing")}, {"dangling link", at("dangling")}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        File file(row.path);
        EXPECT_FALSE(file.exists());
        EXPECT_EQ(file.size(), 0);
        // A missing file reports int64 max as its modification time, not 0.
        EXPECT_EQ(file.lastModified(), std::numeric_limits<int64_t>::max());
        EXPECT_FALSE(file.isDirectory());
        EXPECT_TRUE(file.permissions().isEmpty());
    }
    // isSymbolicLink looks at the link itself while the other checks follow it, so only the
    // dangling link answers true.
    EXPECT_TRUE(File(at("dangling")).isSymbolicLink());
    EXPECT_FALSE(File(at("missing")).isSymbolicLink());
}

TEST_F(FileTest, SizeKindAndModificationTime) {
    putContent(at("f"), "12345");
    File file(at("f"));
    EXPECT_EQ(file.size(), 5);
    EXPECT_FALSE(file.isDirectory());
    EXPECT_TRUE(File(folder).isDirectory());
    struct stat info;
    ASSERT_EQ(::stat(at("f").c_str(), &info), 0);
    // lastModified is compared with stat's whole seconds.
    EXPECT_EQ(file.lastModified(), static_cast<int64_t>(info.st_mtime));
    file.open(Mode::append);
    file.writeString("678");
    // While the file is open, size comes from the descriptor, so the three appended bytes count at
    // once: 5 + 3 = 8.
    EXPECT_EQ(file.size(), 8) << "through fstat";
}

TEST_F(FileTest, ReadSomeBytesIsSizedToTheFile) {
    putContent(at("f"), "0123456789");
    File file(at("f"));
    // Reading opens the closed file. Asking for 1000 bytes from a ten-byte file returns the ten
    // that exist.
    std::vector<uint8_t> bytes = file.readSomeBytes(1000);
    EXPECT_TRUE(file.isOpen()) << "reading opens the file and leaves it open";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    // At end of file the result is empty, not an error.
    EXPECT_TRUE(file.readSomeBytes(1000).empty());

    // Reads start at the current offset and advance it. From 3, four bytes give "3456" and leave
    // the offset at 7; asking for 100 then yields the last three bytes.
    file.setOffset(3);
    bytes = file.readSomeBytes(4);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "3456");
    EXPECT_EQ(file.offset(), 7);
    bytes = file.readSomeBytes(100);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "789");

    // A negative count is rejected with EINVAL.
    const TarveloError error = fileErrorOf([&] { file.readSomeBytes(-1); });
    EXPECT_EQ(error.code(), EINVAL);

    File folderFile(folder);
    // Opening a directory succeeds; the read fails with EISDIR, carrying readSomeBytes' message.
    folderFile.open();
    const TarveloError readError = fileErrorOf([&] { folderFile.readSomeBytes(10); });
    EXPECT_EQ(readError.code(), EISDIR);
    EXPECT_EQ(readError.message(), fileMessage(EISDIR, "readSomeBytes(count:)", 444));
}

TEST_F(FileTest, ReadAllText) {
    struct Row {
        const char* name;
        std::string content;
        std::string expected;
    };
    // The two last rows hold bytes that do not form valid UTF-8, one stray and one cut off at the
    // end; as their names say, each becomes a single U+FFFD.
    const Row rows[] = {
        {"empty", "", ""},
        {"ascii", "hello\nworld", "hello\nworld"},
        {"multi-byte", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"},
        {"ill-formed byte becomes U+FFFD", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"cut-off sequence at the end", "a\xE2\x82", "a\xEF\xBF\xBD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        putContent(at("t"), row.content);
        EXPECT_EQ(File(at("t")).readAllText(), row.expected);
    }
    // The error on a missing file carries open's message, so readAllText fails inside open.
    const TarveloError error = fileErrorOf([&] { File(at("missing")).readAllText(); });
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.message(), fileMessage(ENOENT, "open(_:permissions:)", 246));
}

TEST_F(FileTest, WriteTakesPositionAndLength) {
    const std::vector<uint8_t> bytes = {'a', 'b', 'c', 'd', 'e'};
    struct Row {
        const char* name;
        size_t position;
        size_t length;
        std::string expected;
    };
    // position and length pick the slice of bytes to write, and SIZE_MAX means up to the end. From
    // position 3 a length of 100 is clipped to the two bytes left; position 5, equal to the size,
    // writes nothing and returns 0.
    const Row rows[] = {
        {"whole", 0, SIZE_MAX, "abcde"},
        {"from position", 2, SIZE_MAX, "cde"},
        {"limited length", 1, 2, "bc"},
        {"length past end clipped", 3, 100, "de"},
        {"position at end writes nothing", 5, SIZE_MAX, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        File file(at("w"));
        file.open(Mode::truncate);
        // The return value is the number of bytes written, which equals the expected slice length.
        EXPECT_EQ(file.write(bytes, row.position, row.length), row.expected.size());
        file.close();
        EXPECT_EQ(readFile(at("w")), row.expected);
    }

    File file(at("w"));
    // Unlike reading, writing does not open a closed File; it fails with EBADF.
    const TarveloError closed = fileErrorOf([&] { file.write(bytes); });
    EXPECT_EQ(closed.code(), EBADF) << "a closed file is not opened by write";
    EXPECT_EQ(closed.message(), fileMessage(EBADF, "write(bytes:dataPosition:length:)", 485));
    file.open(Mode::truncate);
    // A position past the data (6 of 5 bytes) fails with EINVAL instead of writing nothing.
    const TarveloError beyond = fileErrorOf([&] { file.write(bytes, 6); });
    EXPECT_EQ(beyond.code(), EINVAL);
}

TEST_F(FileTest, ShortWriteIsAnError) {
    // Every write to /dev/full fails with ENOSPC, and that failure must reach the caller as an
    // error.
    if (File("/dev/full").exists() == false) GTEST_SKIP() << "no /dev/full";
    File full("/dev/full");
    full.open(Mode::write);
    const TarveloError error = fileErrorOf([&] { full.writeString("data"); });
    EXPECT_EQ(error.code(), ENOSPC);
}

TEST_F(FileTest, CopyRefusesAnExistingDestination) {
    putContent(at("src"), "source");
    putContent(at("dst"), "destination");
    File source(at("src"));
    // Without the overwrite flag, copyTo refuses an existing destination with code -1 and a fixed
    // message. It touches neither file and does not leave the source open.
    const TarveloError error = fileErrorOf([&] { source.copyTo(at("dst")); });
    EXPECT_EQ(error.kind(), TarveloError::Kind::fileError);
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.message(), "Can not overwrite existing file");
    EXPECT_EQ(error.description(), "fileError(-1, \"Can not overwrite existing file\")");
    EXPECT_EQ(readFile(at("src")), "source");
    EXPECT_EQ(readFile(at("dst")), "destination");
    EXPECT_FALSE(source.isOpen());
}

TEST_F(FileTest, CopyReplacesAndRestoresTheSource) {
    // 50000 bytes cycling through a to z, large enough to need more than one pass of the copy
    // loop.
    std::string big(50000, '\0');
    for (size_t k = 0; k < big.size(); ++k) big[k] = static_cast<char>('a' + k % 26);
    struct Row {
        const char* name;
        std::string content;
        bool sourceOpen;
        bool destinationExists;
    };
    const Row rows[] = {
        {"closed source, new destination", "hello", false, false},
        {"open source keeps its offset", "hello world", true, true},
        {"empty source", "", false, true},
        {"several chunks", big, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        putContent(at("src"), row.content);
        std::filesystem::remove(at("dst"));
        // The old destination text is longer than some sources, so an exact match below shows that
        // the destination was truncated, not just overwritten from the start.
        if (row.destinationExists) putContent(at("dst"), "old and longer than some sources");
        File source(at("src"));
        if (row.sourceOpen) {
            source.open();
            // Offset set to half the size, for example 5 of "hello world". The copy must put it
            // back, and must leave a closed source closed.
            source.setOffset(row.content.size() / 2);
        }
        // The returned File names the destination and is not open.
        File copy = source.copyTo(at("dst"), true);
        EXPECT_EQ(copy.path(), at("dst"));
        EXPECT_FALSE(copy.isOpen());
        EXPECT_EQ(readFile(at("dst")), row.content);
        EXPECT_EQ(source.isOpen(), row.sourceOpen);
        if (row.sourceOpen) {
            EXPECT_EQ(source.offset(), static_cast<int64_t>(row.content.size() / 2));
        }
    }
}

TEST_F(FileTest, CopyOntoItselfKeepsTheData) {
    putContent(at("src"), "precious");
    File source(at("src"));
    // The second call names the same file through "./". Both copies must find it is the source,
    // because truncating the destination would erase the data.
    source.copyTo(at("src"), true);
    source.copyTo(folder + "/./src", true);
    EXPECT_EQ(readFile(at("src")), "precious");
}

// With a missing source the copy fails in open with ENOENT.
TEST_F(FileTest, CopyOfMissingSourceFails) {
    putContent(at("dst"), "old");
    const TarveloError error = fileErrorOf([&] { File(at("missing")).copyTo(at("dst"), true); });
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.message(), fileMessage(ENOENT, "open(_:permissions:)", 246));
}

TEST_F(FileTest, MoveRenamesAndClosesTheSource) {
    putContent(at("src"), "moving");
    File source(at("src"));
    source.open();
    // An open source is closed by the move, and its path no longer exists.
    File moved = source.moveTo(at("dst"));
    EXPECT_FALSE(source.isOpen());
    EXPECT_FALSE(source.exists());
    EXPECT_EQ(moved.path(), at("dst"));
    EXPECT_EQ(readFile(at("dst")), "moving");

    putContent(at("src"), "second");
    // Without overwrite, moving onto an existing file fails with code -1 and leaves the
    // destination as it was.
    const TarveloError refused = fileErrorOf([&] { File(at("src")).moveTo(at("dst")); });
    EXPECT_EQ(refused.code(), -1);
    EXPECT_EQ(readFile(at("dst")), "moving");
    File(at("src")).moveTo(at("dst"), true);
    EXPECT_EQ(readFile(at("dst")), "second");
    EXPECT_FALSE(File(at("src")).exists());

    putContent(at("self"), "stays");
    // Moving onto the same file through "./" must keep the data.
    File(at("self")).moveTo(folder + "/./self", true);
    EXPECT_EQ(readFile(at("self")), "stays") << "moving onto itself loses nothing";

    // A destination in a missing folder fails with ENOENT and moveTo's message, and the old file
    // stays in place.
    const TarveloError failed = fileErrorOf([&] { File(at("dst")).moveTo(at("no/such/folder/x")); });
    EXPECT_EQ(failed.code(), ENOENT);
    EXPECT_EQ(failed.message(), fileMessage(ENOENT, "moveTo(path:overWrite:)", 300));
    EXPECT_EQ(readFile(at("dst")), "second");
}

TEST_F(FileTest, MoveAcrossDevicesCopiesAndRemoves) {
    struct stat here, shm;
    // Runs only when /dev/shm is on a different device from the temporary folder; otherwise there
    // is no cross-device move to test.
    if (::stat(folder.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const Tarvelo::TestSupport::TemporaryFolder otherDevice("tarvelo-file", "/dev/shm");
    const std::string& other = otherDevice.path();
    putContent(at("src"), "across");
    putContent(other + "/dst", "old");
    File source(at("src"));
    // The overwrite refusal applies across devices too.
    const TarveloError refused = fileErrorOf([&] { source.moveTo(other + "/dst"); });
    EXPECT_EQ(refused.code(), -1);
    // Across devices the move copies and then deletes the source; the result is the same as a
    // rename, with the returned File closed.
    File moved = source.moveTo(other + "/dst", true);
    EXPECT_EQ(readFile(other + "/dst"), "across");
    EXPECT_FALSE(File(at("src")).exists());
    EXPECT_FALSE(moved.isOpen());
}

TEST_F(FileTest, LinkMakesASymbolicLink) {
    putContent(at("target"), "t");
    File target(at("target"));
    // linkTo makes a symbolic link whose text is the target's path as the File holds it. Reading
    // through the link follows it to the target.
    File link = target.linkTo(at("link"));
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(std::filesystem::read_symlink(at("link")).string(), at("target"));
    EXPECT_EQ(link.readAllText(), "t");

    // Refusal and overwrite work as for copy and move: code -1 without the flag, replacement with
    // it.
    const TarveloError refused = fileErrorOf([&] { target.linkTo(at("link")); });
    EXPECT_EQ(refused.code(), -1);
    putContent(at("other"), "o");
    File(at("other")).linkTo(at("link"), true);
    EXPECT_EQ(File(at("link")).readAllText(), "o");

    const TarveloError failed = fileErrorOf([&] { target.linkTo(at("no/such/x")); });
    EXPECT_EQ(failed.code(), ENOENT);
    EXPECT_EQ(failed.message(), fileMessage(ENOENT, "linkTo(path:overWrite:)", 411));

    // Linking a file onto itself, even with overwrite, fails with EEXIST and keeps the target's
    // content.
    const TarveloError self = fileErrorOf([&] { target.linkTo(at("target"), true); });
    EXPECT_EQ(self.code(), EEXIST);
    EXPECT_EQ(readFile(at("target")), "t") << "linking onto itself loses nothing";
}

TEST_F(FileTest, ResolvedPathFollowsOneLevel) {
    struct Row {
        const char* name;
        std::string target;
        std::string expected;
    };
    // Only one level is followed. A relative target is joined to the link's folder, but targets
    // starting with "../" or "./" come back as written. "chain" points to another link, and that
    // link is not followed.
    const Row rows[] = {
        {"relative target", "a/b", folder + "/a/b"},
        {"parent target kept", "../b", "../b"},
        {"dot target kept", "./c", "./c"},
        {"absolute target", "/abs/x", "/abs/x"},
        {"only one level", "chain", folder + "/chain"},
    };
    // chain is a link to a name that does not exist; only its own path is expected back.
    ASSERT_EQ(::symlink("elsewhere", at("chain").c_str()), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(at("l"));
        ASSERT_EQ(::symlink(row.target.c_str(), at("l").c_str()), 0);
        EXPECT_EQ(File(at("l")).resolvedPath(), row.expected);
        EXPECT_EQ(TarveloLib::pathResolvingLink(at("l")), row.expected);
    }
    putContent(at("plain"), "");
    // A plain file and a missing path both return their own path.
    EXPECT_EQ(File(at("plain")).resolvedPath(), at("plain"));
    EXPECT_EQ(File(at("missing")).resolvedPath(), at("missing"));
}

TEST_F(FileTest, RemoveClosesAndUnlinks) {
    putContent(at("f"), "x");
    File file(at("f"));
    file.open();
    file.remove();
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.exists());
    // Removing a missing file throws nothing.
    file.remove();  // errors are ignored
}

// After detachDescriptor the File no longer owns the descriptor, so its destructor leaves it open
// and the test must close it.
TEST_F(FileTest, DetachHandsTheDescriptorOver) {
    putContent(at("f"), "x");
    int descriptor;
    {
        File file(at("f"));
        file.open();
        descriptor = file.fd();
        file.detachDescriptor();
        EXPECT_FALSE(file.isOpen());
    }
    // F_GETFD answers -1 only for a descriptor that is not open.
    EXPECT_NE(::fcntl(descriptor, F_GETFD), -1) << "still open after the File went away";
    ::close(descriptor);
}

TEST_F(FileTest, DestructorClosesTheDescriptor) {
    putContent(at("f"), "x");
    int descriptor;
    {
        File file(at("f"));
        file.open();
        descriptor = file.fd();
    }
    // Leaving the scope closed the descriptor, so F_GETFD fails.
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
}

TEST_F(FileTest, LocksBetweenProcesses) {
    putContent(at("lock"), "0123456789");
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    // lockf locks belong to a process and never conflict within one, so a child process holds the
    // lock.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const int fd = ::open(at("lock").c_str(), O_RDWR);
        // The child locks bytes 0 to 4 and reports 'L' or 'E'. It then waits for a byte from the
        // parent, so the lock stays held until the parent sends it.
        char byte = ::lockf(fd, F_LOCK, 5) == 0 ? 'L' : 'E';
        (void)!::write(toParent[1], &byte, 1);
        (void)!::read(toChild[0], &byte, 1);
        ::_exit(0);
    }
    // Blocks until the child has its lock, so the checks below never race it.
    char byte = 0;
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'L');

    File file(at("lock"));
    // testLock opens the closed File, and answers true when another process holds the range.
    EXPECT_TRUE(file.testLock(5)) << "the range is held by another process";
    EXPECT_TRUE(file.isOpen());
    const TarveloError error = fileErrorOf([&] { file.tryLock(5); });
    // Either errno is accepted for a lockf range held elsewhere.
    EXPECT_TRUE(error.code() == EACCES || error.code() == EAGAIN) << error.code();
    EXPECT_EQ(error.message(), fileMessage(error.code(), "tryLock(byteCount:)", 528));
    // Ranges start at the current offset, so bytes 5 to 9 lie outside the child's lock.
    file.setOffset(5);
    EXPECT_FALSE(file.testLock(5)) << "the bytes after the held range are free";

    (void)!::write(toChild[1], "x", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child's exit released its lock; every pipe end is closed here, because the parent also
    // holds the ends it gave the child.
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);

    // With no other holder, every lock call succeeds from offset 0.
    file.setOffset(0);
    EXPECT_FALSE(file.testLock(5));
    file.tryLock(5);
    file.unlock(5);
    file.lock(5);
    file.unlock(5);
}

TEST_F(FileTest, LockOpensAndCreatesAMissingFile) {
    File file(at("new-lock"));
    // lockf with a length of 0 covers from the offset to the end of the file. Locking a missing
    // file first opens it, creating it.
    file.lock(0);
    EXPECT_TRUE(file.isOpen());
    EXPECT_TRUE(file.exists());
    file.unlock(0);
}

TEST(FileStandardStreams, NeverClosed) {
    using TarveloLib::UnclosableFile;
    struct Row {
        const char* name;
        // The rows hold references to the shared pointers the accessors return.
        const std::shared_ptr<UnclosableFile>& file;
        const char* path;
        int fd;
    };
    const Row rows[] = {
        {"stdin", UnclosableFile::standardInputFile(), "/dev/stdin", 0},
        {"stdout", UnclosableFile::standardOutputFile(), "/dev/stdout", 1},
        {"stderr", UnclosableFile::standardErrorFile(), "/dev/stderr", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.file->path(), row.path);
        EXPECT_EQ(row.file->fd(), row.fd);
        // close through the derived type keeps descriptors 0, 1 and 2.
        row.file->close();
        EXPECT_EQ(row.file->fd(), row.fd);
        static_cast<File&>(*row.file).close();  // through the base, still virtual
        EXPECT_EQ(row.file->fd(), row.fd);
    }

    // A copy of stdout's descriptor survives the end of an UnclosableFile.
    const int copy = ::dup(1);
    {
        // Destroyed through a File pointer, yet the dup'd descriptor must survive both close and
        // destruction.
        std::shared_ptr<File> file = std::make_shared<UnclosableFile>("/dev/stdout", copy);
        file->close();
    }
    // Still open, so UnclosableFile never closes a descriptor it was given.
    EXPECT_NE(::fcntl(copy, F_GETFD), -1);
    ::close(copy);
}

TEST_F(FileTest, UnclosableFileOpensASecondDescriptor) {
    putContent(at("f"), "x");
    const int first = ::open(at("f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(first, -1);
    int second = -1;
    {
        TarveloLib::UnclosableFile file(at("f"), first);
        // open on an UnclosableFile takes a new descriptor and leaves the given one open. The new
        // one is not closed at destruction either, so the test closes both.
        file.open();
        second = file.fd();
        EXPECT_NE(second, first);
    }
    EXPECT_NE(::fcntl(first, F_GETFD), -1) << "the first descriptor was not closed by open";
    EXPECT_NE(::fcntl(second, F_GETFD), -1) << "nor the second by the end of the object";
    ::close(first);
    ::close(second);
}
