// Helpers shared by the test programs of the application's layers: a
// temporary HOME with stand-in tools, settings overrides and the manual main
// queue, plus everything in TestBasics.h. Include as "support/TestSupport.h"
// and link tarvelo_test_support; window tests link tarvelo_qt_test_support
// (qt/QtTestSupport.h) instead.
#pragma once

#include "platform/MainQueue.h"
#include "support/TestBasics.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Tarvelo::TestSupport {

// The repository's stand-in scripts (tests/standins).
std::string standinsFolder();

// Runs `work` on another thread and answers whether it returned within the
// deadline. `fifo` is a FIFO that the work may open: when the work has not
// returned in time, a writer opens and closes it until the work returns, so
// a reader blocked on it goes on and a test fails instead of hanging. An
// exception of the work is thrown again here.
bool returnsDespiteFifo(const std::string& fifo, const std::function<void()>& work,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Sets the environment variable `name` to `value` (removes it when there is
// none), but only once the work of the application's global queue has ended
// (a bounded wait; a line on standard error tells when it was not): a worker
// reading the environment while it is changed may read freed memory, and
// work left over from one test must not run under the next test's HOME.
void changeEnvironment(const char* name, const std::optional<std::string>& value);

// One environment variable as a test wants it (nullopt: unset) for the
// object's life; the old value comes back when it goes. Both changes go
// through changeEnvironment.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// One call of a stand-in tool, as it recorded it.
struct StandinCall {
    std::vector<std::string> arguments;  // without the program name
    std::string workingFolder;
};

// A temporary home folder that becomes $HOME (and /bin/bash becomes $SHELL)
// for the object's life; the old values come back when it goes. Its
// ".bash_profile" (and ".profile") put, in this order, its own "bin" folder,
// the given folders and the repository's stand-ins first on PATH, so a login
// shell started by the shell command runner finds them.
class TestHome {
public:
    explicit TestHome(const std::vector<std::string>& extraPathFolders = {});
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::string& path() const { return folder_.path(); }
    // $HOME/bin, first on PATH.
    std::string binFolder() const;

    // Makes `tool` a recording stand-in in binFolder() (a link to the
    // generic recorder), answering from the fixtures set below.
    void installStandin(const std::string& tool) const;
    // Writes an executable script named `tool` into binFolder().
    void installScript(const std::string& tool, const std::string& scriptText) const;

    // What the stand-in `tool` prints and the status it exits with.
    void setStandinAnswer(const std::string& tool, const std::string& standardOutput,
                          const std::string& standardError = "", int status = 0) const;

    // The calls `tool` recorded under $HOME/.standin/<tool>/, in call order.
    std::vector<StandinCall> standinCalls(const std::string& tool) const;

private:
    TemporaryFolder folder_;
    std::optional<ScopedEnvironment> home_;
    std::optional<ScopedEnvironment> shell_;
};

// Overrides one setting for the object's life (see platform/Settings.h);
// the override is removed when it goes.
class ScopedSetting {
public:
    ScopedSetting(std::string name, const std::string& value);
    ~ScopedSetting();
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    std::string name_;
};

// Installs a ManualMainQueue made on the calling thread (which thereby is the
// main thread) for the object's life, then puts the previous queue back.
class ScopedManualMainQueue {
public:
    ScopedManualMainQueue();
    ~ScopedManualMainQueue();
    ScopedManualMainQueue(const ScopedManualMainQueue&) = delete;
    ScopedManualMainQueue& operator=(const ScopedManualMainQueue&) = delete;

    ManualMainQueue& queue() { return *queue_; }

private:
    std::shared_ptr<ManualMainQueue> queue_;
    std::shared_ptr<MainQueueImplementation> previous_;
};

// Runs the work queued on the installed manual main queue until it is empty;
// returns how many closures ran. Aborts when no manual queue is installed.
size_t drainMainQueue();

// Runs queued main-queue work as it arrives until `done` answers true or the
// timeout passes; returns the last answer.
bool drainMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitDeadline);

// A banner such as a login shell's start-up file may print (lines of 76
// characters), at least `bytes` long.
std::string startupBanner(size_t bytes);

// Lines of a bash script that write the script's process group (the session
// its runner gave it) to `file` ("$HOME/x.group"), for processGroupEnds.
std::string recordingProcessGroup(const std::string& file);

// Whether every process of the group, zombies aside, is gone within the
// time given (polled).
bool processGroupEnds(pid_t group, std::chrono::milliseconds within = kWaitDeadline);

// "" once the process group a script recorded in `file`
// (recordingProcessGroup) has ended (processGroupEnds); otherwise why not:
// no group was recorded (the script never ran), or the group still runs.
std::string recordedGroupProblem(const std::string& file, std::chrono::milliseconds within = kWaitDeadline);

} // namespace Tarvelo::TestSupport
