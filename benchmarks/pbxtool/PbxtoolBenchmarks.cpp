// pbxtool on a large generated project (about 20 MB of text form: thousands
// of targets, files and groups): reading, integrating and writing it,
// compared in the same run with reading and writing the same bytes.
//
//   build/<preset>/bench/PbxtoolBenchmarks
//
// BM_ReadAndWriteSameBytes and BM_ReadIntegrateWrite run inside this
// process, whose memory stays warm from one iteration to the next. The
// program as users run it does not: BM_FreshProcessIntegrate starts
// `pbxtool integrate` as a new process each time, against
// BM_FreshProcessCopy, a new process (this program, started with
// --copy-file) that reads the file and writes the same bytes back the way
// pbxtool writes. Run them interleaved with repetitions; every benchmark
// reports min, median and max.
//
//   build/<preset>/bench/PbxtoolBenchmarks --rounds N [PBXTOOL]
//
// times the two fresh processes in N rounds instead, strictly alternating
// (copy, integrate, copy, integrate, ...), and prints each round's wall and
// CPU times (user + system, from wait4) and ratios, and the minimum, median
// and maximum of each. PBXTOOL is the program to time (the build's own by
// default), so two builds can be run against the same copy.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "IntegrateXcodeProj.h"
#include "io/AtomicFile.h"
#include "io/Serializer.h"
#include "model/XCProjectFile.h"

using namespace pbxtool;

namespace {

std::string hexId(unsigned kind, unsigned n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08X%08X00000000", 0xA0000000u + kind, n);
    return buf;
}

// A project with `targets` targets (every other one a command-line tool),
// each with its own group of `filesPerTarget` Swift files, a sources phase
// and a frameworks phase, and two build configurations.
std::string generateProject(unsigned targets, unsigned filesPerTarget) {
    std::ostringstream s;
    std::string targetList, groupChildren;
    s << "{archiveVersion = 1; classes = {}; objectVersion = 46; rootObject = ROOT; objects = {\n";
    unsigned fileNumber = 0;
    for (unsigned t = 0; t < targets; ++t) {
        std::string tid = hexId(1, t), list = hexId(2, t), src = hexId(3, t), fw = hexId(4, t), group = hexId(5, t);
        std::string name = "Module" + std::to_string(t);
        bool tool = t % 2 == 0;
        targetList += tid + ",";
        groupChildren += group + ",";
        std::string children, files;
        for (unsigned f = 0; f < filesPerTarget; ++f, ++fileNumber) {
            std::string ref = hexId(6, fileNumber), build = hexId(7, fileNumber);
            std::string fileName = "Source" + std::to_string(f) + ".swift";
            s << ref << " = {isa = PBXFileReference; lastKnownFileType = sourcecode.swift; path = " << fileName
              << "; sourceTree = \"<group>\";};\n";
            s << build << " = {isa = PBXBuildFile; fileRef = " << ref << "; settings = {COMPILER_FLAGS = \"-w\";};};\n";
            children += ref + ",";
            files += build + ",";
        }
        s << group << " = {isa = PBXGroup; name = " << name << "; path = Sources/" << name
          << "; sourceTree = \"<group>\"; children = (" << children << ");};\n";
        s << src << " = {isa = PBXSourcesBuildPhase; files = (" << files
          << "); runOnlyForDeploymentPostprocessing = 0;};\n";
        s << fw << " = {isa = PBXFrameworksBuildPhase; files = (); runOnlyForDeploymentPostprocessing = 0;};\n";
        for (unsigned c = 0; c < 2; ++c) {
            s << hexId(8 + c, t) << " = {isa = XCBuildConfiguration; name = " << (c ? "Release" : "Debug")
              << "; buildSettings = {PRODUCT_NAME = \"$(TARGET_NAME)\"; SWIFT_VERSION = 4.0; "
                 "OTHER_SWIFT_FLAGS = (\"$(inherited)\", \"-DXcode\"); FRAMEWORK_SEARCH_PATHS = (\"$(inherited)\", "
                 "\"$(PLATFORM_DIR)/Developer/Library/Frameworks\");};};\n";
        }
        s << list << " = {isa = XCConfigurationList; buildConfigurations = (" << hexId(8, t) << "," << hexId(9, t)
          << "); defaultConfigurationIsVisible = 0; defaultConfigurationName = Release;};\n";
        s << tid << " = {isa = PBXNativeTarget; buildConfigurationList = " << list << "; buildPhases = (" << src << ","
          << fw << "); dependencies = (); name = " << name << "; productName = " << name
          << "; productType = \"com.apple.product-type." << (tool ? "tool" : "framework") << "\";};\n";
    }
    s << "MAIN = {isa = PBXGroup; children = (" << groupChildren << "); sourceTree = \"<group>\";};\n";
    s << "PLIST = {isa = XCConfigurationList; buildConfigurations = (); defaultConfigurationName = Release;};\n";
    s << "ROOT = {isa = PBXProject; buildConfigurationList = PLIST; compatibilityVersion = \"Xcode 3.2\"; "
         "developmentRegion = English; hasScannedForEncodings = 0; knownRegions = (en); mainGroup = MAIN; "
         "projectDirPath = \"\"; targets = ("
      << targetList << ");};\n};}\n";
    // Put it into the Xcode layout, as a real project file would be.
    XCProjectFile file = XCProjectFile::parse(s.str());
    return Serializer("Big", file).text();
}

struct Workspace {
    std::filesystem::path dir;
    std::filesystem::path package;
    std::string pristine;

    Workspace() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pbxtool-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        package = dir / "Big.xcodeproj";
        std::filesystem::create_directories(package);
        pristine = generateProject(2000, 18);
    }
    ~Workspace() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void reset() const {
        std::ofstream(package / "project.pbxproj", std::ios::binary | std::ios::trunc) << pristine;
    }
};

const Workspace& workspace() {
    static Workspace w;
    return w;
}

// The whole file in one buffer of its size, read with read() as pbxtool
// reads (a stream iterator, byte by byte, made the peer several times
// slower than reading needs to be).
std::string readAll(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    std::string bytes;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 20));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return bytes;
}

// The baseline: read the project file and write the same bytes back the way
// pbxtool writes (temporary file, flush, rename).
void BM_ReadAndWriteSameBytes(benchmark::State& state) {
    const Workspace& w = workspace();
    w.reset();
    for (auto _ : state) {
        std::string bytes = readAll(w.package / "project.pbxproj");
        writeFileAtomically(w.package / "project.pbxproj", bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(w.pristine.size()));
    state.counters["file_MB"] = static_cast<double>(w.pristine.size()) / 1e6;
}

// Read the project, add the phase to every tool target, write the text form.
void BM_ReadIntegrateWrite(benchmark::State& state) {
    const Workspace& w = workspace();
    std::ostringstream out;
    CommandContext context{out, "pbxtool", w.dir};
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
        XCProjectFile file = XCProjectFile::open(w.package);
        std::size_t added = IntegrateXcodeProj::addBuildPhases(file, context);
        if (added != 1000) state.SkipWithError("unexpected number of phases");
        file.write(w.package, PlistFormat::openStep);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(w.pristine.size()));
}

// The parts on their own, to see where the time goes.
void BM_ReadOnly(benchmark::State& state) {
    const Workspace& w = workspace();
    w.reset();
    for (auto _ : state) {
        XCProjectFile file = XCProjectFile::open(w.package);
        benchmark::DoNotOptimize(file.allObjects->dict.size());
    }
}

void BM_SerializeOnly(benchmark::State& state) {
    const Workspace& w = workspace();
    XCProjectFile file = XCProjectFile::parse(w.pristine);
    for (auto _ : state) {
        std::string text = Serializer("Big", file).text();
        benchmark::DoNotOptimize(text.data());
    }
}

// Freeing an opened project's model.
void BM_ReleaseOnly(benchmark::State& state) {
    const Workspace& w = workspace();
    w.reset();
    for (auto _ : state) {
        state.PauseTiming();
        auto file = std::make_unique<XCProjectFile>(XCProjectFile::open(w.package));
        state.ResumeTiming();
        file.reset();
    }
}

// Adding the build phase to the 1000 tool targets of an opened project.
void BM_IntegrateOnly(benchmark::State& state) {
    const Workspace& w = workspace();
    w.reset();
    std::ostringstream out;
    CommandContext context{out, "pbxtool", w.dir};
    for (auto _ : state) {
        state.PauseTiming();
        auto file = std::make_unique<XCProjectFile>(XCProjectFile::open(w.package));
        state.ResumeTiming();
        benchmark::DoNotOptimize(IntegrateXcodeProj::addBuildPhases(*file, context));
        state.PauseTiming();
        file.reset();
        state.ResumeTiming();
    }
}

// Starts the program with its arguments in the folder and waits; false
// unless it exited 0. `cpuMs`, when given, receives the child's user and
// system time.
bool runProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                double* cpuMs = nullptr) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return false;
    if (cpuMs)
        *cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

void BM_FreshProcessCopy(benchmark::State& state) {
    const Workspace& w = workspace();
    w.reset();
    const std::vector<std::string> arguments{selfPath(), "--copy-file", (w.package / "project.pbxproj").string()};
    for (auto _ : state)
        if (!runProcess(arguments, w.dir)) state.SkipWithError("the copying process failed");
    state.counters["file_MB"] = static_cast<double>(w.pristine.size()) / 1e6;
}

void BM_FreshProcessIntegrate(benchmark::State& state) {
    const Workspace& w = workspace();
    const std::vector<std::string> arguments{PBXTOOL_PATH, "integrate", w.package.string()};
    // integrate wants its build script in the folder it runs in.
    std::ofstream(w.dir / IntegrateXcodeProj::kScriptName) << "#!/bin/sh\n";
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
        if (!runProcess(arguments, w.dir)) state.SkipWithError("pbxtool integrate failed");
    }
}

// Wall time in milliseconds, with minimum and maximum beside Google
// Benchmark's mean, median and deviation.
void withSpread(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace

BENCHMARK(BM_FreshProcessCopy)->Apply(withSpread);
BENCHMARK(BM_FreshProcessIntegrate)->Apply(withSpread);
BENCHMARK(BM_ReadAndWriteSameBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadIntegrateWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntegrateOnly)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The fresh process of BM_FreshProcessCopy: read the file, write the
    // same bytes back (temporary file, fsync, rename), and end.
    if (argc == 3 && std::string(argv[1]) == "--copy-file") {
        const std::filesystem::path file = argv[2];
        writeFileAtomically(file, readAll(file));
        return 0;
    }
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--rounds") {
        const int rounds = std::max(1, std::atoi(argv[2]));
        const std::string program = argc == 4 ? argv[3] : PBXTOOL_PATH;
        const Workspace& w = workspace();
        std::ofstream(w.dir / IntegrateXcodeProj::kScriptName) << "#!/bin/sh\n";
        const std::string file = (w.package / "project.pbxproj").string();
        struct Times {
            double wall, cpu;
        };
        auto timed = [&](const std::vector<std::string>& arguments) {
            w.reset();
            const auto started = std::chrono::steady_clock::now();
            double cpu = 0;
            if (!runProcess(arguments, w.dir, &cpu)) {
                std::fprintf(stderr, "%s failed\n", arguments[0].c_str());
                std::exit(1);
            }
            return Times{std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count(),
                         cpu};
        };
        const std::vector<std::string> copy{selfPath(), "--copy-file", file};
        const std::vector<std::string> integrate{program, "integrate", w.package.string()};
        timed(copy);  // one warm-up of each
        timed(integrate);
        std::vector<double> ratios, cpuRatios, copies, integrations, copyCpu, integrateCpu;
        for (int round = 0; round < rounds; ++round) {
            // Strictly alternating: the copy, then the integrate, every round.
            const Times c = timed(copy);
            const Times i = timed(integrate);
            copies.push_back(c.wall);
            integrations.push_back(i.wall);
            copyCpu.push_back(c.cpu);
            integrateCpu.push_back(i.cpu);
            ratios.push_back(i.wall / c.wall);
            cpuRatios.push_back(i.cpu / std::max(c.cpu, 0.001));
            std::printf("round %2d: copy %7.1f ms (CPU %6.1f), integrate %7.1f ms (CPU %6.1f), ratio %.2f (CPU %.2f)\n",
                        round + 1, c.wall, c.cpu, i.wall, i.cpu, ratios.back(), cpuRatios.back());
        }
        auto spread = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return std::array<double, 3>{v.front(), v[v.size() / 2], v.back()};
        };
        const auto c = spread(copies), i = spread(integrations), r = spread(ratios);
        const auto cc = spread(copyCpu), ic = spread(integrateCpu), rc = spread(cpuRatios);
        std::printf("fresh copy       min %7.1f  median %7.1f  max %7.1f ms (CPU %.1f / %.1f / %.1f)\n", c[0], c[1],
                    c[2], cc[0], cc[1], cc[2]);
        std::printf("fresh integrate  min %7.1f  median %7.1f  max %7.1f ms (CPU %.1f / %.1f / %.1f)\n", i[0], i[1],
                    i[2], ic[0], ic[1], ic[2]);
        std::printf("ratio            min %7.2f  median %7.2f  max %7.2f   (median of the medians %.2f; CPU %.2f / %.2f / %.2f)\n",
                    r[0], r[1], r[2], i[1] / c[1], rc[0], rc[1], rc[2]);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
