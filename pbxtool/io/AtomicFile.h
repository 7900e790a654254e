#pragma once
// Whole-file replacement: the bytes go to a temporary file in the same
// folder, which is flushed to disk and then renamed over the target, so the
// target holds either its old or its new content, never a mix. A write that
// fails removes its temporary file; one left by a killed process is removed
// by the next write of the same file.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pbxtool {

class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes a file in pieces with the same guarantee: nothing replaces the
// target until commit(); a writer destroyed without commit() removes its
// temporary file. Throws FileWriteError.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path file);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::string_view bytes);
    // Flushes to disk and renames over the target.
    void commit();

private:
    [[noreturn]] void abandon(const std::string& what, int error);

    std::filesystem::path file_;
    std::filesystem::path folder_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// Temporary files are named "." + the file's name + ".pbxtool-tmp." and six
// letters or digits, beside the file.
std::string temporaryFilePrefix(const std::filesystem::path& file);

// Removes the temporary files of `file` that a killed writer left behind:
// plain files (not links) beside it, owned by this user, named by the
// pattern above and last changed at least `minimumAge` ago. Every writer
// runs it before it starts. Returns how many it removed.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& file,
                                      std::chrono::seconds minimumAge = std::chrono::seconds(60));

// Throws FileWriteError ("<what failed> <path>: <system message>"). A file
// that exists keeps its permission bits; a new one gets 0666 less the umask.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// Test seam: when set, called before each step ("create", "write", "flush",
// "close", "rename"); a non-zero result makes that step fail with that errno.
using AtomicWriteFault = int (*)(const char* step);
void setAtomicWriteFaultForTesting(AtomicWriteFault fault);

}  // namespace pbxtool
