// A small save: replaceFileContents of a 200-byte file (its own journal
// records: one made, one forgotten) with an ownership journal of 0, 100,
// 1,000 and 10,000 live entries, against a bare atomic write of the same bytes
// (temporary file, write, fsync, rename, folder fsync). Both write into one
// folder under $TMPDIR (or /tmp).
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/OwnershipJournal.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace Journal = TarveloLib::OwnershipJournal;

const std::string kText(200, 'x');

// A new folder of the benchmark's own (never one found at a fixed name, which
// another run or user may hold); "" when none could be made.
std::string scratchFolder(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                          ("tarvelo-bench-" + std::string(name) + "-XXXXXX"))
                             .string();
    return ::mkdtemp(folder.data()) != nullptr ? folder : std::string();
}

void BM_BareAtomicWrite(benchmark::State& state) {
    const std::string folder = scratchFolder("bare");
    if (folder.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string target = folder + "/settings.json";
    const std::string temporary = folder + "/.settings.json.new";
    for (auto _ : state) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || !TarveloLib::writeWholeText(fd, kText) || ::fsync(fd) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        ::close(fd);
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            state.SkipWithError("rename failed");
            break;
        }
        const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(folderFd);
        ::close(folderFd);
    }
    std::filesystem::remove_all(folder);
}

// state.range(0): live entries in the journal before the saves.
void BM_SmallSaveWithJournal(benchmark::State& state) {
    const std::string folder = scratchFolder("journal");
    if (folder.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    Journal::use(folder + "/ownership.journal");
    struct stat kept {};
    kept.st_dev = 1;
    for (int64_t i = 0; i < state.range(0); ++i) {
        kept.st_ino = static_cast<ino_t>(i + 1);
        Journal::record(Journal::Kind::keptCopy, folder + "/kept-" + std::to_string(i), kept);
    }
    const std::string target = folder + "/settings.json";
    for (auto _ : state)
        TarveloLib::replaceFileContents(target, kText, TarveloLib::File::PermissionMode(0600));
    state.counters["live entries"] = static_cast<double>(Journal::entries().size());
    Journal::use("");
    std::filesystem::remove_all(folder);
}

} // namespace

BENCHMARK(BM_BareAtomicWrite)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallSaveWithJournal)->Arg(0)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
