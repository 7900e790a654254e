/*
 * Standard C++ and POSIX helpers for tests: file reads and writes, shell output, polling with a
 * deadline, and reading process state from /proc. Some objects undo their change when destroyed: a
 * temporary folder is removed with its contents, and a working directory is restored from a held
 * descriptor. PeakMemoryGrowth first hands freed memory back and resets the kernel's peak resident
 * size, then compares the peak with the resident size taken at construction.
 */
#include "support/TestBasics.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARVELO_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVELO_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TARVELO_TEST_ADDRESS_SANITIZER
#define TARVELO_TEST_ADDRESS_SANITIZER 0
#endif

#if TARVELO_TEST_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <csignal>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Tarvelo::TestSupport {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[256];
    size_t count = 0;
    // popen runs the command through sh -c; the output is read in 256-byte pieces until end of
    // file.
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    ::pclose(pipe);
    // Only line ends at the very end go: "a\nb\n\n" gives "a\nb".
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

void writeFile(const std::string& path, const std::string& content, unsigned mode) {
    fs::path target(path);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // Checking after close() counts errors from the final flush too; the mode is set last, so a
    // read-only mode cannot stop the write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
    ::chmod(path.c_str(), mode);
}

bool inKilledChild(const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The child leaves through _exit, so no destructor or atexit handler runs in it and
        // buffered stdio is not flushed.
        work();
        ::_exit(0);
    }
    int status = 0;
    // The answer is also false when the child was killed by a signal or ended with any other
    // status.
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<ProcessStatus> processStatus(int pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // pid (comm) state ppid pgrp ...: the fields after the last ")".
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    ProcessStatus status;
    long parent = 0;
    // Reading after the last ")" copes with a command name that holds ")" or spaces; the parent id
    // is read and dropped, e.g. "12 (a) b) S 1 12" gives state 'S' and group 12.
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &status.state, &parent, &status.group) != 3)
        return std::nullopt;
    return status;
}

bool processHasEnded(int pid) {
    // A pid that signal 0 cannot reach is taken as ended.
    if (::kill(pid, 0) != 0)
        return true;
    const std::optional<ProcessStatus> status = processStatus(pid);
    // A zombie still answers signal 0, so its state letter decides.
    return status && status->state == 'Z';
}

namespace {

void releaseFreedMemory() {
#if TARVELO_TEST_ADDRESS_SANITIZER
    // Under the sanitizer, freed blocks sit in its own allocator and are purged there; otherwise
    // malloc_trim(0) hands free heap memory back.
    __sanitizer_purge_allocator();
#else
    ::malloc_trim(0);
#endif
}

// A "Vm...:" line of /proc/self/status, in kilobytes.
std::optional<long> statusKilobytes(const std::string& status, const std::string& key) {
    const size_t at = status.find("\n" + key + ":");
    if (at == std::string::npos)
        return std::nullopt;
    // The number starts after the newline and the colon; strtol skips the tab and spaces and stops
    // at " kB", e.g. "\nVmRSS:\t  1234 kB" gives 1234.
    return std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
}

} // namespace

PeakMemoryGrowth::PeakMemoryGrowth() {
    // Memory freed before (and, under AddressSanitizer, held in its
    // quarantine) goes back to the system first: a call that reused it
    // would otherwise need no new pages however much it took.
    releaseFreedMemory();
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (reset == nullptr)
        return;
    // Writing 5 resets the peak (VmHWM) to the current resident size; if that fails, start_ stays
    // empty and kilobytes() answers nullopt.
    const bool written = std::fputs("5", reset) >= 0;
    if (std::fclose(reset) != 0 || !written)
        return;
    // The start is read after the reset, so both numbers begin at the same moment.
    start_ = statusKilobytes(readFile("/proc/self/status"), "VmRSS");
}

std::optional<long> PeakMemoryGrowth::kilobytes() const {
    const std::optional<long> peak = statusKilobytes(readFile("/proc/self/status"), "VmHWM");
    if (!start_ || !peak)
        return std::nullopt;
    // For example, a peak of 52000 kB after a start of 50000 kB gives 2000.
    return *peak - *start_;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // The final check at the deadline still counts a condition that came true during the last
        // sleep.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TemporaryFolder::TemporaryFolder(const std::string& prefix, const std::string& parent) {
    std::string folder = parent;
    if (folder.empty()) {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR is treated like an unset one.
        folder = base != nullptr && *base != '\0' ? base : "/tmp";
    }
    std::string pattern = folder + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp replaces the six X's with unique characters and creates the folder with mode 0700.
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = fs::canonical(buffer.data()).string();
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Symbolic links are passed over, since permissions follows them and would change their
        // targets outside the folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    // The iterator visits only what is inside, so the top folder is opened separately; every error
    // is ignored so the destructor never throws.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TemporaryFolder::file(const std::string& relative) const {
    return path_ + "/" + relative;
}

ScopedWorkingFolder::ScopedWorkingFolder(const std::string& folder) {
    // A descriptor to the previous folder lets the destructor return to it even if it was renamed
    // or its path no longer resolves.
    previous_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous_ < 0)
        throw std::runtime_error("the working folder cannot be opened");
    // The descriptor is closed here because a throwing constructor runs no destructor.
    if (::chdir(folder.c_str()) != 0) {
        ::close(previous_);
        throw std::runtime_error("cannot change to " + folder);
    }
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
    // Aborting beats going on, since the rest of the process would otherwise run in the wrong
    // folder.
    if (::fchdir(previous_) != 0)
        std::abort();
    ::close(previous_);
}

} // namespace Tarvelo::TestSupport
