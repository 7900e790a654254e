// The helpers any test program may use, standard C++ and POSIX only, so the
// library tests can link them without the application's layers: temporary
// folders, whole-file reads and writes, waiting with a deadline. Include as
// "support/TestBasics.h" and link tarvelo_test_basics (tarvelo_test_support
// brings it too).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace Tarvelo::TestSupport {

// Reads a whole file; "" when it cannot be read.
std::string readFile(const std::string& path);

// Writes a file (creating missing parent folders) and sets its mode.
void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644);

// What a shell command (sh -c) prints on standard output, without its
// trailing line ends; "" when it cannot be started.
std::string commandOutput(const std::string& command);

// How long the waits below give by default. It only bounds a wait that would
// otherwise hang: a sanitizer build on two busy cores needs whole seconds for
// work that takes milliseconds elsewhere (every shell command starts login
// shells), so it is generous; a passing wait returns as soon as it can.
constexpr std::chrono::seconds kWaitDeadline{30};

// Waits until `done` answers true, checking every few milliseconds; returns
// the last answer (false when the deadline passed first).
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitDeadline);

// Whether the process has ended: gone, or ended and not reaped yet by
// whoever adopted it (a zombie).
bool processHasEnded(int pid);

// A process's state letter ('Z' for a zombie) and process group, as
// /proc/<pid>/stat gives them; nullopt when it cannot be read.
struct ProcessStatus {
    char state = 0;
    long group = 0;
};
std::optional<ProcessStatus> processStatus(int pid);

// How much more memory the process held at its worst while a call ran: its
// resident size at the peak (VmHWM, which the object resets through
// /proc/self/clear_refs when made) less its resident size when the object
// was made, in kilobytes. Memory freed before goes back to the system when
// the object is made, so the call cannot hide its needs in it. Under
// AddressSanitizer what the call frees lingers in its quarantine, so bounds
// should leave room for that.
class PeakMemoryGrowth {
public:
    PeakMemoryGrowth();
    // nullopt when the kernel lets the peak not be reset or read.
    std::optional<long> kilobytes() const;

private:
    std::optional<long> start_;
};

// Runs work in a forked child that then ends with _exit(0), as a kill would
// end it: no destructor runs, every lock it held is gone. True when the child
// ended with status 0 (work may call _exit(0) itself, to skip the destructors
// of its own locals too).
bool inKilledChild(const std::function<void()>& work);

// A fresh empty folder in `parent` (by default $TMPDIR, or /tmp), removed
// with everything in it (read-only folders too) when the object goes. Its
// path is the real one (no symbolic link in it), so tests may compare it with
// paths the code resolved.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix = "tarvelo-test", const std::string& parent = {});
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // The folder's absolute path, without a final "/".
    const std::string& path() const { return path_; }
    // path() + "/" + relative.
    std::string file(const std::string& relative) const;

private:
    std::string path_;
};

// Makes `folder` the working directory of the whole process for the object's
// life and goes back to the one before when it goes: the application starts
// in whatever folder its user was in, and a test shows what a tool started
// without a folder of its own reads there. Only for a test during which no
// other thread of the process looks at relative paths.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::string& folder);
    ~ScopedWorkingFolder();
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
    int previous_ = -1;
};

} // namespace Tarvelo::TestSupport
