// One long build through the whole path: a shell command prints 1,000,000
// lines (80 bytes each, 80 MB) into a background task; the task history
// records them (store objects and log file) while the tasks window, shown
// offscreen, follows. Measures, in one run:
//   - the longest time the GUI thread was away from its event loop from the
//     first line until the run's history is saved (a 5 ms timer's longest
//     gap, and the longest single main-queue closure); the window is shown
//     and drawn before the task starts, and the clock starts when the
//     command's first output arrives;
//   - how fast the log file grows (its size watched by a thread of its own,
//     from its first output byte to its final size) against its peer: the
//     same generator piped into a plain reader that writes a file (1 MiB
//     reads, the runner's buffer size), timed from its first byte to its last
//     write, run once before and once after the task (A B A); and, for
//     scale, `cat` of the same bytes to a file and the generator writing
//     them to a file itself;
//   - the save of the run's history after its end (written in slices between
//     turns of the main queue) and its longest turn;
//   - peak memory.
//
// Usage: TaskHistoryBenchmark [lines]   (QT_QPA_PLATFORM defaults to offscreen)
#include "tasks/ui/TasksWindowController.h"

#include "platform/MainQueue.h"
#include "platform/Settings.h"
#include "platform/qt/QtMainQueue.h"
#include "store/CoreDataStack.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"
#include "tasks/TaskGroupHistory.h"

#include "TarveloLib/SysProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <algorithm>
#include <mutex>
#include <thread>

using namespace Tarvelo;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread: a gap in which the GUI thread used little
// CPU was the machine not running it (other load), not work of its own.
double threadCpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Minor page faults of the calling thread so far (first touches of memory
// cost tens of microseconds each on this virtual machine).
long threadMinorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The main queue in use, timing every closure it runs.
class TimedMainQueue : public MainQueueImplementation {
public:
    explicit TimedMainQueue(std::shared_ptr<MainQueueImplementation> inner) : inner_(std::move(inner)) {}
    void post(std::function<void()> work) override {
        inner_->post([this, work = std::move(work)] {
            const auto started = Clock::now();
            const double startedCpu = threadCpuMilliseconds();
            const long startedFaults = threadMinorFaults();
            if (beforeEach)
                beforeEach();
            work();
            const auto took = Clock::now() - started;
            if (afterEach)
                afterEach(took, threadCpuMilliseconds() - startedCpu, threadMinorFaults() - startedFaults);
        });
    }
    bool isMainThread() const override { return inner_->isMainThread(); }

    std::function<void()> beforeEach;
    std::function<void(Clock::duration, double, long)> afterEach;

private:
    std::shared_ptr<MainQueueImplementation> inner_;
};

// The generator: `lines` lines of exactly 80 bytes.
std::string generatorProgram(long lines) {
    return "BEGIN { for (i = 0; i < " + std::to_string(lines) +
           "; i++) printf \"%07d Compiling Swift Module Target%05d Sources/File%05d.swift ok warning 0\\n\", i, i % 97, i % 1013 }";
}

double bestCatSeconds(const std::string& source, const std::string& target) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        std::filesystem::remove(target);
        const auto started = Clock::now();
        const std::string command = "cat '" + source + "' > '" + target + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - started).count());
    }
    return best;
}

// Watches a file's size every millisecond from another thread: when the
// first output arrived after `floor` bytes (the log's name line), and when
// the size reached its final value.
class GrowthWatcher {
public:
    void watch(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path;
    }
    void start() {
        thread_ = std::thread([this] {
            while (!stop_) {
                std::string path;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    path = path_;
                }
                struct stat info {};
                if (!path.empty() && ::stat(path.c_str(), &info) == 0) {
                    const auto now = Clock::now();
                    if (floor_ < 0)
                        floor_ = info.st_size;  // the name line, before any output
                    if (info.st_size > floor_ && firstGrowth_ == Clock::time_point{})
                        firstGrowth_ = now;
                    if (info.st_size != lastSize_) {
                        lastSize_ = info.st_size;
                        lastGrowth_ = now;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Bytes grown from the first output to the final size, and the time it took.
    double grownBytes() const { return static_cast<double>(lastSize_ - std::max<long long>(floor_, 0)); }
    double seconds() const { return std::chrono::duration<double>(lastGrowth_ - firstGrowth_).count(); }

private:
    std::mutex mutex_;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    long long floor_ = -1, lastSize_ = 0;
    Clock::time_point firstGrowth_{}, lastGrowth_{};
};

// The log's peer: the generator (started through bash, as the runner starts
// it) piped into a plain reader that writes what it reads to a file, in
// reads of up to 1 MiB from a pipe enlarged to 1 MiB, as the runner reads.
// Answers MB/s from the first byte read to the last byte written.
double plainReaderRate(const std::string& program, const std::string& target) {
    std::vector<char> buffer(1 << 20);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0)
        std::abort();
    TarveloLib::SysProcess process("/bin/bash", {"-c", "exec awk \"$1\"", "bash", program});
    const int fd = process.stdout()->fd();
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    Clock::time_point first{}, last{};
    double bytes = 0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (first == Clock::time_point{})
            first = Clock::now();
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (wrote <= 0)
                std::abort();
            done += wrote;
        }
        bytes += static_cast<double>(got);
        last = Clock::now();
    }
    process.wait(true);
    ::close(out);
    std::filesystem::remove(target);
    return bytes / std::chrono::duration<double>(last - first).count() / 1e6;
}

double peakMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // A private home: the support folder and its logs live there.
    std::string home = (std::filesystem::temp_directory_path() / "tarvelo-history-bench-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr)
        return 1;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("SHELL", "/bin/bash", 1);

    // Every line is kept, as the figures of this program always measured (a
    // task keeps 16 MB of its output by default; TaskFloodBenchmark measures
    // that bound).
    Settings::setOverride("tasks.output.limit", "4096");

    QApplication application(argc, argv);
    auto timed = std::make_shared<TimedMainQueue>(std::make_shared<QtMainQueue>());
    MainQueue::install(timed);

    auto stack = std::make_unique<CoreDataStack>(home + "/Model.sqlite");
    TasksWindowController window(nullptr, stack.get());
    window.resize(900, 600);
    if (qEnvironmentVariableIsEmpty("BENCH_HIDDEN"))
        window.show();
    TaskFeedbackDataSource& history = window.contentViewController()->dataSource();

    // Phases: 0 before the start, 1 streaming, 2 finishing, 3 done.
    std::atomic<int> phase{0};
    Clock::time_point started, outputEnded, runEnded, saved;
    Clock::duration longestClosure{}, finishTurn{}, saveLongest{};
    double saveLongestCpu = 0;
    size_t closures = 0;
    bool wasRunning = false;
    timed->beforeEach = [&] {
        TaskGroup* group = history.taskAt(0);
        wasRunning = group != nullptr && isActive(*group);
    };
    struct Span { Clock::time_point end; Clock::duration took; double cpu; size_t lines; long faults; };
    std::vector<Span> spans;
    spans.reserve(100000);
    GrowthWatcher logGrowth;
    bool watching = false;
    timed->afterEach = [&](Clock::duration took, double cpu, long faults) {
        ++closures;
        TaskGroup* group = history.taskAt(0);
        if (!watching && group != nullptr && group->logName()) {
            logGrowth.watch(*group->logName());
            watching = true;
        }
        spans.push_back({Clock::now(), took, cpu, group != nullptr ? group->itemCount() : 0, faults});
        const bool ended = wasRunning && group != nullptr && !isActive(*group);
        if (ended) {
            // The run's end is recorded: its save goes on in later turns.
            finishTurn = took;
            runEnded = Clock::now();
            phase = 2;
        }
        if (phase == 1 || phase == 2)
            longestClosure = std::max(longestClosure, took);
        if (phase == 2) {
            if (took > saveLongest) {
                saveLongest = took;
                saveLongestCpu = cpu;
            }
            if (!stack->context().isSaving() && !stack->context().hasChanges()) {
                saved = Clock::now();
                phase = 3;
            }
        }
    };

    // The GUI thread's heartbeat.
    QElapsedTimer beat;
    qint64 lastBeat = -1, longestGap = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    Clock::time_point gapStart, gapEnd, previousBeat;
    double previousCpu = 0, gapCpu = 0;
    bool measuredBefore = false;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = beat.elapsed();
        const double cpu = threadCpuMilliseconds();
        // Only gaps that began after the first line count.
        const bool measuring = phase == 1 || phase == 2;
        const bool counts = measuring && measuredBefore;
        measuredBefore = measuring;
        if (counts && lastBeat >= 0 && now - lastBeat > longestGap) {
            longestGap = now - lastBeat;
            gapStart = previousBeat;
            gapEnd = Clock::now();
            gapCpu = cpu - previousCpu;
        }
        lastBeat = now;
        previousBeat = Clock::now();
        previousCpu = cpu;
    });
    beat.start();
    heartbeat.start();

    // The window is shown and drawn before the task starts.
    {
        QElapsedTimer showing;
        showing.start();
        while (showing.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const std::string name = "Build Linux";
    const std::string program = generatorProgram(lines);
    const double peerBefore = plainReaderRate(program, home + "/peer-before.txt");
    logGrowth.start();
    started = Clock::now();
    Clock::time_point firstLine;
    BackgroundTask::run(
        nullptr,
        [&](const std::string& task, const std::string& prefix) {
            ShellCommand::run("awk", {program}, {}, true, false, std::nullopt, [&](const std::string& piece) {
                if (phase == 0) {
                    firstLine = Clock::now();
                    phase = 1;  // the GUI clock starts with the first line
                }
                BackgroundTask::reportProgress(piece, true, task, prefix);
            });
            outputEnded = Clock::now();
        },
        name);

    QEventLoop loop;
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (phase == 3)
            loop.quit();
    });
    done.start(20);
    loop.exec();
    const auto finished = Clock::now();
    heartbeat.stop();
    logGrowth.stop();

    if (!qEnvironmentVariableIsEmpty("BENCH_DEBUG")) {
        size_t count = 0;
        Clock::duration inside{};
        for (const Span& span : spans) {
            if (span.end > gapStart && span.end <= gapEnd) {
                ++count;
                inside += span.took;
            }
        }
        size_t small = 0, large = 0;
        Clock::duration smallTime{}, largeTime{};
        for (const Span& span : spans) {
            if (span.took < std::chrono::microseconds(500)) {
                ++small;
                smallTime += span.took;
            } else {
                ++large;
                largeTime += span.took;
            }
        }
        std::vector<Span> longest = spans;
        std::sort(longest.begin(), longest.end(), [](const Span& a, const Span& b) { return a.took > b.took; });
        for (size_t i = 0; i < std::min<size_t>(8, longest.size()); ++i)
            std::printf("closure of %.1f ms (%.1f ms on a CPU, %ld page faults) at %.0f ms, %zu lines recorded\n",
                        milliseconds(longest[i].took), longest[i].cpu, longest[i].faults,
                        milliseconds(longest[i].end - started), longest[i].lines);
        std::printf("closures under 0.5 ms: %zu, %.1f ms; others: %zu, %.1f ms\n", small, milliseconds(smallTime), large,
                    milliseconds(largeTime));
        std::printf("longest gap: %zu closures, %.1f ms inside them, gap %.1f ms, at %.0f ms\n", count,
                    milliseconds(inside), milliseconds(gapEnd - gapStart), milliseconds(gapStart - started));
    }
    TaskGroup* group = history.taskAt(0);
    const std::string log = group && group->logName() ? *group->logName() : std::string();
    struct stat info {};
    ::stat(log.c_str(), &info);
    const auto statistics = TaskFeedbackDataSource::logWriteStatistics();

    const double peerAfter = plainReaderRate(program, home + "/peer-after.txt");

    // cat of the same data (the generator's output) to a file.
    const std::string source = home + "/generated.txt", target = home + "/cat-copy.txt";
    const std::string generate = "awk '" + program + "' > '" + source + "'";
    if (std::system(generate.c_str()) != 0)
        return 1;
    const double catSeconds = bestCatSeconds(source, target);
    const double sourceBytes = static_cast<double>(std::filesystem::file_size(source));
    // The generator writing the same bytes to a file itself.
    double generatorSeconds = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto begun = Clock::now();
        if (std::system(generate.c_str()) != 0)
            return 1;
        generatorSeconds = std::min(generatorSeconds, std::chrono::duration<double>(Clock::now() - begun).count());
    }

    const double logSeconds = std::chrono::duration<double>(statistics.time).count();
    const double logRate = static_cast<double>(statistics.bytes) / logSeconds / 1e6;
    const double catRate = sourceBytes / catSeconds / 1e6;
    const double growthRate = logGrowth.grownBytes() / logGrowth.seconds() / 1e6;
    const double generatorRate = sourceBytes / generatorSeconds / 1e6;

    // A line cut between two output pieces is recorded as two items.
    std::printf("lines                          %ld (%zu items)\n", lines, group ? group->itemCount() : 0);
    std::printf("log file                       %lld bytes (name line + generator output of %.0f bytes)\n",
                static_cast<long long>(info.st_size), sourceBytes);
    std::printf("whole run (start to saved)     %.0f ms (first line after %.0f ms, output done after %.0f ms)\n",
                milliseconds(finished - started), milliseconds(firstLine - started),
                milliseconds(outputEnded - started));
    std::printf("longest GUI gap, first line to saved: %lld ms at %.0f ms after the first line (5 ms heartbeat; GUI thread on a CPU for %.0f ms of it)\n",
                static_cast<long long>(longestGap), milliseconds(gapStart - firstLine), gapCpu);
    std::printf("longest main-queue closure     %.1f ms (%zu closures)\n", milliseconds(longestClosure), closures);
    std::printf("save after the end             %.0f ms over many turns, longest turn %.1f ms (%.1f ms on a CPU)\n",
                milliseconds(saved - runEnded), milliseconds(saveLongest), saveLongestCpu);
    std::printf("log file growth                %.0f MB/s (%.1f MB in %.0f ms, first output to final size)\n",
                growthRate, logGrowth.grownBytes() / 1e6, logGrowth.seconds() * 1e3);
    std::printf("cat to a file                  %.0f MB/s (best of 5: %.0f ms)\n", catRate, catSeconds * 1e3);
    std::printf("generator to a file            %.0f MB/s (best of 3: %.0f ms)\n", generatorRate,
                generatorSeconds * 1e3);
    std::printf("plain reader, before / after   %.0f / %.0f MB/s (the generator piped into a reader writing a file)\n",
                peerBefore, peerAfter);
    std::printf("log growth / plain reader      %.2f (against the mean of the two)\n",
                growthRate / ((peerBefore + peerAfter) / 2));
    std::printf("log growth / cat speed         %.2f\n", growthRate / catRate);
    std::printf("log growth / generator speed   %.2f\n", growthRate / generatorRate);
    std::printf("inside the log writer's calls  %.0f MB/s (%.1f MB in %.0f ms; not the speed of the log)\n", logRate,
                static_cast<double>(statistics.bytes) / 1e6, logSeconds * 1e3);
    std::printf("turn that ends the run         %.1f ms\n", milliseconds(finishTurn));
    std::printf("peak memory                    %.0f MB\n", peakMegabytes());

    MainQueue::install(nullptr);
    std::filesystem::remove_all(home);
    std::fflush(stdout);
    std::_Exit(0);  // the window and the million objects need no tidy exit
}
