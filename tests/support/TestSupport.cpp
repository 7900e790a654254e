/*
 * Test support tied to the application's layers: environment changes that first wait for
 * background work, and a temporary home whose login profiles put its bin folder first on PATH. It
 * also covers tool calls recorded under .standin/<tool>, setting overrides, a manual main queue
 * swapped in and drained, and checks that a process group has ended. Each Scoped type makes its
 * change in its constructor and undoes it in its destructor, so they nest when destroyed in
 * reverse order.
 */
#include "support/TestSupport.h"

#include "platform/GlobalQueue.h"
#include "platform/Settings.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Tarvelo::TestSupport {

std::string standinsFolder() {
    return std::string(TARVELO_SOURCE_DIR) + "/tests/standins";
}

void changeEnvironment(const char* name, const std::optional<std::string>& value) {
    // Waiting for GlobalQueue to be idle keeps setenv and unsetenv from racing background work
    // that reads the environment; after 60 seconds the change is made anyway, with a warning.
    static constexpr std::chrono::seconds limit{60};
    if (!GlobalQueue::waitUntilIdle(limit))
        std::fprintf(stderr, "background work still ran %llds later; %s is changed all the same\n",
                     static_cast<long long>(limit.count()), name);
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    // An unset variable leaves old_ empty, so the destructor unsets it again instead of setting it
    // to "".
    if (const char* old = std::getenv(name))
        old_ = old;
    changeEnvironment(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    changeEnvironment(name_, old_);
}

bool returnsDespiteFifo(const std::string& fifo, const std::function<void()>& work,
                        std::chrono::milliseconds timeout) {
    std::atomic<bool> done{false};
    // The worker's exception is carried back and rethrown on the caller's thread after join.
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    const bool returned = waitUntil([&] { return done.load(); }, timeout);
    // Opening the FIFO for writing lets a reader blocked in opening it go on; with no reader the
    // non-blocking open fails, so it is retried every 5 ms until the work returns and the thread
    // can be joined.
    while (!done) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    // True only when the work returned within timeout, before any FIFO was opened.
    return returned;
}

// TestHome

TestHome::TestHome(const std::vector<std::string>& extraPathFolders) : folder_("tarvelo-home") {
    fs::create_directories(binFolder());
    // For example, one extra folder "/x" gives "<home>/bin:/x:<source>/tests/standins:$PATH", so
    // tools in bin are found before any other.
    std::string front = binFolder();
    for (const std::string& folder : extraPathFolders)
        front.append(":").append(folder);
    front.append(":").append(standinsFolder());
    std::string profile = "export PATH=\"" + front + ":$PATH\"\n";
    // Both profiles get the line, because a bash login shell reads .bash_profile while sh reads
    // .profile.
    writeFile(path() + "/.bash_profile", profile);
    writeFile(path() + "/.profile", profile);
    // HOME and SHELL then point at this folder and at bash, so login shells started during the
    // test read the profiles above.
    home_.emplace("HOME", path());
    shell_.emplace("SHELL", "/bin/bash");
}

TestHome::~TestHome() = default;

std::string TestHome::binFolder() const {
    return path() + "/bin";
}

void TestHome::installStandin(const std::string& tool) const {
    std::string link = binFolder() + "/" + tool;
    std::error_code ignored;
    // Any existing entry is removed first because create_symlink fails on an existing path, so
    // installing the same tool twice replaces the link.
    fs::remove(link, ignored);
    fs::create_symlink(standinsFolder() + "/lib/recorder", link);
}

void TestHome::installScript(const std::string& tool, const std::string& scriptText) const {
    writeFile(binFolder() + "/" + tool, scriptText, 0755);
}

void TestHome::setStandinAnswer(const std::string& tool, const std::string& standardOutput,
                                const std::string& standardError, int status) const {
    std::string dir = path() + "/.standin/" + tool;
    // The answer is kept as three files under .standin/<tool>, the status as decimal text with a
    // line end, e.g. 2 as "2\n".
    writeFile(dir + "/stdout", standardOutput);
    writeFile(dir + "/stderr", standardError);
    writeFile(dir + "/status", std::to_string(status) + "\n");
}

std::vector<StandinCall> TestHome::standinCalls(const std::string& tool) const {
    std::vector<StandinCall> calls;
    std::string dir = path() + "/.standin/" + tool + "/calls";
    // Calls are folders numbered from 1; the first missing number ends the list, so a gap hides
    // every later call.
    for (int n = 1;; ++n) {
        std::string callDir = dir + "/" + std::to_string(n);
        if (!fs::is_directory(callDir))
            break;
        StandinCall call;
        std::string argv = readFile(callDir + "/argv");
        size_t start = 0;
        // Each argument ends with a NUL, e.g. "git\0status\0" gives {"git", "status"}; bytes after
        // the last NUL are dropped.
        for (size_t end; (end = argv.find('\0', start)) != std::string::npos; start = end + 1)
            call.arguments.push_back(argv.substr(start, end - start));
        call.workingFolder = readFile(callDir + "/cwd");
        // One trailing line end is dropped from the recorded folder.
        if (!call.workingFolder.empty() && call.workingFolder.back() == '\n')
            call.workingFolder.pop_back();
        calls.push_back(std::move(call));
    }
    return calls;
}

// Settings

ScopedSetting::ScopedSetting(std::string name, const std::string& value) : name_(std::move(name)) {
    Settings::setOverride(name_, value);
}

ScopedSetting::~ScopedSetting() {
    Settings::removeOverride(name_);
}

// Main queue

ScopedManualMainQueue::ScopedManualMainQueue() : queue_(std::make_shared<ManualMainQueue>()) {
    previous_ = MainQueue::install(queue_);
}

ScopedManualMainQueue::~ScopedManualMainQueue() {
    // Whatever is still queued runs before the previous queue is put back.
    queue_->drain();
    MainQueue::install(previous_);
}

namespace {

ManualMainQueue& installedManualQueue() {
    // Anything other than a ManualMainQueue gives the drains below nothing to drive, so the test
    // aborts.
    auto manual = std::dynamic_pointer_cast<ManualMainQueue>(MainQueue::current());
    if (!manual) {
        std::fprintf(stderr, "no manual main queue is installed\n");
        std::abort();
    }
    return *manual;  // the installer keeps it alive
}

} // namespace

size_t drainMainQueue() {
    return installedManualQueue().drain();
}

bool drainMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return installedManualQueue().drainUntil(done, timeout);
}

std::string startupBanner(size_t bytes) {
    std::string banner;
    // Whole copies of the line are added until the length reaches bytes, so the result can be up
    // to one line longer; 0 gives "".
    while (banner.size() < bytes)
        banner += "==== Welcome to the build host: mind the quota, read /etc/motd ==========\n";
    return banner;
}

std::string recordingProcessGroup(const std::string& file) {
    // The snippet drops everything up to ") " in the shell's own stat line, so fields[2] is its
    // process group, after state and parent id, and that is written to the file.
    return "read -r -a fields < <(sed 's/.*) //' /proc/$$/stat)\necho \"${fields[2]}\" > \"" + file + "\"\n";
}

namespace {

// Whether a process that is not yet reaped as a zombie is in the group.
bool groupHasLivingMembers(pid_t group) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Only numeric names are processes; other entries are skipped, and a process that ended
        // between listing and reading gives nullopt and is skipped too.
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::optional<ProcessStatus> status = processStatus(std::stoi(name));
        if (status && status->group == group && status->state != 'Z')
            return true;
    }
    return false;
}

} // namespace

// Polls the /proc scan until no member outside the zombie state is left, or until within passes.
bool processGroupEnds(pid_t group, std::chrono::milliseconds within) {
    return waitUntil([group] { return !groupHasLivingMembers(group); }, within);
}

std::string recordedGroupProblem(const std::string& file, std::chrono::milliseconds within) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return "no process group was recorded in " + file + " (the script did not run)";
    const std::string text = readFile(file);
    char* end = nullptr;
    const long group = std::strtol(text.c_str(), &end, 10);
    // A parse that consumed nothing, or a value of 1 or less, is rejected; "4242\n" gives group
    // 4242.
    if (end == text.c_str() || group <= 1)
        return file + " holds no process group: \"" + text + "\"";
    if (!processGroupEnds(static_cast<pid_t>(group), within))
        return "the process group " + std::to_string(group) + " recorded in " + file + " still runs";
    // An empty answer means the recorded group has ended.
    return "";
}

} // namespace Tarvelo::TestSupport
