// Tools that print without end, through the application's whole task path:
// a shell command's output goes piece by piece into a background task (as a
// build, a docker build or an ssh step hands it on), the task history records
// it (store objects and the run's log file) and the tasks window, shown
// offscreen, follows. Two floods, each in a process of its own:
//   lines     `yes` with a line of 40 bytes, as fast as the pipe takes it
//   one line  one line without a line break (`tr` of /dev/zero)
// Each runs for the given time (a minute by default); then the task is
// stopped as at quit (ShellCommand::endAllAtQuit). Measured per flood:
//   - the resident memory, sampled every 20 ms, and its peak (getrusage);
//   - the task log's size when the run's end is recorded, and the lines
//     (items) the run keeps;
//   - the longest time the GUI thread was away from its event loop (a 5 ms
//     timer's longest gap) from the flood's start until the run's end is
//     recorded, and how long that end took after the stop.
// A flood whose memory passes the ceiling is stopped there (so code that
// keeps everything can be measured without exhausting the machine), and the
// figures say so; an end not recorded within two minutes of the stop is
// given up.
//
// Usage: TaskFloodBenchmark [seconds] [ceiling-MB]     (defaults 60, 3000)
//        TaskFloodBenchmark --case lines|line seconds ceiling-MB
// QT_QPA_PLATFORM defaults to offscreen; BENCH_HIDDEN=1 leaves the window
// hidden (the history without the view).
#include "tasks/ui/TasksWindowController.h"

#include "platform/MainQueue.h"
#include "platform/qt/QtMainQueue.h"
#include "store/CoreDataStack.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"
#include "tasks/TaskGroupHistory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace Tarvelo;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

double peakMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Samples the resident memory while the flood runs; past the ceiling it
// stops the flood as the quit would.
class MemoryWatch {
public:
    MemoryWatch(long ceiling, Clock::time_point started) : ceiling_(ceiling), started_(started) {
        thread_ = std::thread([this] {
            while (!stop_) {
                const long now = residentMegabytes();
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    const auto at = Clock::now() - started_;
                    if (samples_.empty() || at - samples_.back().first >= std::chrono::seconds(5))
                        samples_.push_back({at, now});
                }
                if (now > ceiling_ && !ceilingReached_.exchange(true)) {
                    ceilingAt_ = Clock::now() - started_;
                    ShellCommand::endAllAtQuit();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~MemoryWatch() { stopWatching(); }
    void stopWatching() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool ceilingReached() const { return ceilingReached_; }
    Clock::duration ceilingAt() const { return ceilingAt_; }
    std::string series() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const auto& [at, megabytes] : samples_)
            text += (text.empty() ? "" : ", ") + std::to_string(static_cast<long>(seconds(at))) + " s " +
                    std::to_string(megabytes);
        return text;
    }

private:
    long ceiling_;
    Clock::time_point started_;
    std::mutex mutex_;
    std::vector<std::pair<Clock::duration, long>> samples_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ceilingReached_{false};
    Clock::duration ceilingAt_{};
    std::thread thread_;  // last: it uses the members above
};

int runCase(int argc, char** argv, const std::string& flood, int floodSeconds, long ceiling) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string home = (std::filesystem::temp_directory_path() / "tarvelo-flood-bench-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr)
        return 1;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("SHELL", "/bin/bash", 1);

    QApplication application(argc, argv);
    MainQueue::install(std::make_shared<QtMainQueue>());
    auto stack = std::make_unique<CoreDataStack>(home + "/Model.sqlite");
    TasksWindowController window(nullptr, stack.get());
    window.resize(900, 600);
    if (qEnvironmentVariableIsEmpty("BENCH_HIDDEN"))
        window.show();
    TaskFeedbackDataSource& history = window.contentViewController()->dataSource();
    {
        QElapsedTimer showing;
        showing.start();
        while (showing.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // The PATH is learned before the clock starts.
    ShellCommand::loginShellPath();

    const std::string command = flood == "lines" ? "yes 'a line of a tool that prints without end.'"
                                                 : "tr '\\0' x < /dev/zero";
    std::atomic<unsigned long long> printed{0};
    const Clock::time_point started = Clock::now();
    MemoryWatch memory(ceiling, started);
    BackgroundTask::run(
        nullptr,
        [&](const std::string& task, const std::string& prefix) {
            ShellCommand::run("bash", {"-c", command}, {}, true, false, std::nullopt, [&](const std::string& piece) {
                printed += piece.size();
                BackgroundTask::reportProgress(piece, true, task, prefix);
            });
        },
        "Flood");

    // The GUI thread's heartbeat, from the start until the end is recorded.
    QElapsedTimer beat;
    beat.start();
    qint64 lastBeat = -1, longestGap = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = beat.elapsed();
        if (lastBeat >= 0)
            longestGap = std::max(longestGap, now - lastBeat);
        lastBeat = now;
    });
    heartbeat.start();

    Clock::time_point stopped{}, ended{};
    bool recorded = false;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (stopped == Clock::time_point{} &&
            (now - started >= std::chrono::seconds(floodSeconds) || memory.ceilingReached())) {
            stopped = now;
            ShellCommand::endAllAtQuit();
        }
        TaskGroup* group = history.taskAt(0);
        if (group != nullptr && !isActive(*group)) {
            recorded = true;
            ended = now;
            loop.quit();
        } else if (stopped != Clock::time_point{} && now - stopped > std::chrono::minutes(2)) {
            ended = now;
            loop.quit();
        }
    });
    check.start(10);
    loop.exec();
    heartbeat.stop();
    memory.stopWatching();

    TaskGroup* group = history.taskAt(0);
    const std::string log = group != nullptr && group->logName() ? *group->logName() : std::string();
    struct stat info {};
    const long long logSize = ::stat(log.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    std::printf("flood                          %s for %d s\n",
                flood == "lines" ? "lines (yes, 46-byte lines)" : "one line (no line break)", floodSeconds);
    std::printf("printed by the tool            %.1f MB\n", static_cast<double>(printed.load()) / 1e6);
    if (memory.ceilingReached())
        std::printf("memory ceiling                 %ld MB reached after %.1f s: the flood was stopped there\n",
                    ceiling, seconds(memory.ceilingAt()));
    std::printf("resident memory, every 5 s     %s (MB)\n", memory.series().c_str());
    std::printf("peak memory                    %.0f MB\n", peakMegabytes());
    std::printf("task log                       %lld bytes\n", logSize);
    std::printf("lines the run keeps            %zu\n", group != nullptr ? group->itemCount() : 0);
    if (recorded)
        std::printf("end recorded after the stop    %.2f s\n", seconds(ended - stopped));
    else
        std::printf("end recorded after the stop    not within %.0f s\n", seconds(ended - stopped));
    std::printf("longest GUI gap                %lld ms (start to the recorded end)\n",
                static_cast<long long>(longestGap));
    std::fflush(stdout);
    std::filesystem::remove_all(home);
    std::_Exit(0);  // the window and the objects need no tidy exit
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--case") == 0)
        return runCase(argc, argv, argv[2], std::atoi(argv[3]), std::atol(argv[4]));
    const std::string floodSeconds = argc > 1 ? argv[1] : "60";
    const std::string ceiling = argc > 2 ? argv[2] : "3000";
    int failures = 0;
    for (const char* flood : {"lines", "line"}) {
        // Each flood in a fresh process, so its peak is its own.
        std::vector<std::string> words = {"/proc/self/exe", "--case", flood, floodSeconds, ceiling};
        std::vector<char*> arguments;
        for (std::string& word : words)
            arguments.push_back(word.data());
        arguments.push_back(nullptr);
        pid_t child = -1;
        if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments.data(), environ) != 0)
            return 1;
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failures;
        std::printf("\n");
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
