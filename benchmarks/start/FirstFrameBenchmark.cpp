// Start to first frame: the application and a Qt hello-world window, each
// started as a new process (offscreen, a fresh empty HOME each time) with
// the same probe preloaded, which reports the first time a widget is
// painted. The two alternate strictly (hello, application, hello, ...);
// each round's ratio is application / hello. The process is ended once its
// first frame is reported.
//
//   FirstFrameBenchmark [rounds] [other-application]
//   FirstFrameBenchmark --settings [rounds] [keys]
//   FirstFrameBenchmark --userdefaults [rounds] [bytes]
//
// With another build of the application (say main's, copied aside) the
// three alternate (hello, application, other, hello, ...) and each round
// also gives other / hello, so two builds are compared under the same load.
//
// With --settings the application is started with a settings file of `keys`
// keys that name no setting (160,000 unless given) and with one of 10 such
// keys, strictly alternating; each round's ratio is many keys / 10 keys.
//
// With --userdefaults the same with a remembered-settings file
// (userdefaults.json) of about `bytes` bytes (the largest one read unless
// given) against one of 10 values.
#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

long long monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A settings file of `keys` keys that name no setting.
std::string unknownKeys(int keys) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i)
        text += std::string(i == 0 ? "" : ",") + "\n  \"unknown.setting." + std::to_string(i) + "\": " + std::to_string(i);
    return text + "\n}\n";
}

// A remembered-settings file of about `bytes` bytes (at least 10 values).
std::string rememberedValues(size_t bytes) {
    std::string text = "{";
    for (int i = 0; i < 10 || text.size() + 100 < bytes; ++i)
        text += std::string(i == 0 ? "" : ",") + "\n  \"remembered.value." + std::to_string(i) + "\": \"" +
                std::string(60, 'v') + "\"";
    return text + "\n}\n";
}

// Starts the program and answers the milliseconds from just before the
// start to its first frame (negative when none came within 30 s). With
// `settings`, the fresh HOME holds it as the application's file of that
// name in its support folder.
double startToFirstFrame(const char* program, const std::string* settings = nullptr,
                         const char* fileName = "settings.json") {
    std::string home = (std::filesystem::temp_directory_path() / "tarvelo-frame-home-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr)
        std::exit(1);
    if (settings != nullptr) {
        const std::filesystem::path folder = std::filesystem::path(home) / "Library/Tarvelo/TarveloDivozuved";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / fileName, std::ios::binary) << *settings;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        std::exit(1);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("HOME=", 0) == 0 || text.rfind("LD_PRELOAD=", 0) == 0 || text.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
            text.rfind("FIRST_FRAME_FD=", 0) == 0)
            continue;
        environment.push_back(text);
    }
    environment.push_back("HOME=" + home);
    environment.push_back(std::string("LD_PRELOAD=") + PROBE_PATH);
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("FIRST_FRAME_FD=3");
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const long long started = monotonicNanoseconds();
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failed != 0)
        std::exit(1);
    double milliseconds = -1;
    char line[64] = {};
    size_t used = 0;
    for (;;) {
        pollfd ready{fds[0], POLLIN, 0};
        if (::poll(&ready, 1, 30000) <= 0)
            break;
        const ssize_t got = ::read(fds[0], line + used, sizeof line - 1 - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<size_t>(got);
        if (std::find(line, line + used, '\n') != line + used) {
            milliseconds = static_cast<double>(std::atoll(line) - started) / 1e6;
            break;
        }
    }
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return milliseconds;
}

std::array<double, 3> spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

} // namespace

// The application with a large file of that name against a small one.
int compareFiles(int rounds, const char* fileName, const std::string& many, const std::string& few) {
    std::printf("%s files of %zu and %zu bytes\n", fileName, many.size(), few.size());
    startToFirstFrame(APPLICATION_PATH, &few, fileName);  // one warm-up of each
    startToFirstFrame(APPLICATION_PATH, &many, fileName);
    std::vector<double> small, large, ratios;
    for (int round = 0; round < rounds; ++round) {
        const double s = startToFirstFrame(APPLICATION_PATH, &few, fileName);
        const double l = startToFirstFrame(APPLICATION_PATH, &many, fileName);
        if (s <= 0 || l <= 0) {
            std::fprintf(stderr, "no first frame reported (small %.1f, large %.1f)\n", s, l);
            return 1;
        }
        small.push_back(s);
        large.push_back(l);
        ratios.push_back(l / s);
        std::printf("round %2d: small %7.1f ms, large %7.1f ms, ratio %.2f\n", round + 1, s, l, ratios.back());
    }
    const auto s = spread(small), l = spread(large), r = spread(ratios);
    std::printf("small        min %7.1f  median %7.1f  max %7.1f ms\n", s[0], s[1], s[2]);
    std::printf("large        min %7.1f  median %7.1f  max %7.1f ms\n", l[0], l[1], l[2]);
    std::printf("ratio        min %7.2f  median %7.2f  max %7.2f   (median of the medians %.2f)\n", r[0], r[1], r[2],
                l[1] / s[1]);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--settings") == 0)
        return compareFiles(argc > 2 ? std::max(1, std::atoi(argv[2])) : 10, "settings.json",
                            unknownKeys(argc > 3 ? std::max(1, std::atoi(argv[3])) : 160000), unknownKeys(10));
    if (argc > 1 && std::strcmp(argv[1], "--userdefaults") == 0)
        return compareFiles(argc > 2 ? std::max(1, std::atoi(argv[2])) : 10, "userdefaults.json",
                            rememberedValues(argc > 3 ? static_cast<size_t>(std::max(1, std::atoi(argv[3])))
                                                      : Tarvelo::UserDefaults::largestFile - 64),
                            rememberedValues(0));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const char* other = argc > 2 ? argv[2] : nullptr;
    startToFirstFrame(HELLO_PATH);  // one warm-up of each
    startToFirstFrame(APPLICATION_PATH);
    if (other != nullptr)
        startToFirstFrame(other);
    std::vector<double> hello, application, ratios, others, otherRatios;
    for (int round = 0; round < rounds; ++round) {
        const double h = startToFirstFrame(HELLO_PATH);
        const double a = startToFirstFrame(APPLICATION_PATH);
        const double o = other != nullptr ? startToFirstFrame(other) : 1;
        if (h <= 0 || a <= 0 || o <= 0) {
            std::fprintf(stderr, "no first frame reported (hello %.1f, application %.1f, other %.1f)\n", h, a, o);
            return 1;
        }
        hello.push_back(h);
        application.push_back(a);
        ratios.push_back(a / h);
        std::printf("round %2d: hello %7.1f ms, application %7.1f ms, ratio %.2f", round + 1, h, a, ratios.back());
        if (other != nullptr) {
            others.push_back(o);
            otherRatios.push_back(o / h);
            std::printf(", other %7.1f ms, ratio %.2f", o, otherRatios.back());
        }
        std::printf("\n");
    }
    const auto h = spread(hello), a = spread(application), r = spread(ratios);
    std::printf("hello        min %7.1f  median %7.1f  max %7.1f ms\n", h[0], h[1], h[2]);
    std::printf("application  min %7.1f  median %7.1f  max %7.1f ms\n", a[0], a[1], a[2]);
    std::printf("ratio        min %7.2f  median %7.2f  max %7.2f   (median of the medians %.2f)\n", r[0], r[1], r[2],
                a[1] / h[1]);
    if (other != nullptr) {
        const auto o = spread(others), q = spread(otherRatios);
        std::printf("other        min %7.1f  median %7.1f  max %7.1f ms   (%s)\n", o[0], o[1], o[2], other);
        std::printf("other ratio  min %7.2f  median %7.2f  max %7.2f   (median of the medians %.2f)\n", q[0], q[1],
                    q[2], o[1] / h[1]);
    }
    return 0;
}
