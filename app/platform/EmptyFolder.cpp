#include "platform/EmptyFolder.h"

#include "platform/PrivateFiles.h"

#include "TarveloLib/PrivateFolder.h"
#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo {

namespace {

// The process's private folder that holds the programs' folders. Never
// destroyed (a thread that waits for a program may outlive the static
// objects); the folder itself is removed at a normal end (removedAtEnd), and
// a killed run's by the sweep at the next start.
struct Holder {
    std::mutex mutex;
    std::unique_ptr<TarveloLib::PrivateFolder> folder;
    std::string base;  // where it was made
    // Made where private folders were made before (TMPDIR changed): kept
    // until the end, as programs may still run in them.
    std::vector<std::unique_ptr<TarveloLib::PrivateFolder>> earlier;

    // The holding folder's path, made (again) when there is none.
    std::string path() {
        std::lock_guard<std::mutex> lock(mutex);
        struct stat info {};
        if (folder && (::lstat(folder->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
                       info.st_uid != ::geteuid()))
            folder.reset();  // gone (a cleaner of temporary files)
        if (folder && PrivateFiles::base() != base)
            earlier.push_back(std::move(folder));
        if (!folder) {
            base = PrivateFiles::base();
            folder = std::make_unique<TarveloLib::PrivateFolder>(PrivateFiles::makeFolder(PrivateFiles::runPurpose));
        }
        return folder->path();
    }
};

Holder& holder() {
    static Holder* const shared = new Holder;
    return *shared;
}

// Removes the holding folder with the process's static objects.
struct RemovedAtEnd {
    ~RemovedAtEnd() {
        Holder& shared = holder();
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.folder.reset();
        shared.earlier.clear();
    }
};

int removeOne(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;  // what cannot go stays; the rest still goes
}

} // namespace

EmptyFolder EmptyFolder::make() {
    static RemovedAtEnd removedAtEnd;
    const std::string pattern = holder().path() + "/XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        TarveloLib::throwFileError("EmptyFolder", "make()", __LINE__, pattern);
    return EmptyFolder(buffer.data());
}

EmptyFolder::EmptyFolder(EmptyFolder&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}

EmptyFolder& EmptyFolder::operator=(EmptyFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, std::string());
    }
    return *this;
}

EmptyFolder::~EmptyFolder() {
    remove();
}

void EmptyFolder::remove() noexcept {
    if (path_.empty())
        return;
    // Nearly always still empty: one rmdir. Otherwise whatever the program
    // left, depth first, links themselves and not what they name.
    if (::rmdir(path_.c_str()) != 0 && errno != ENOENT) {
        ::chmod(path_.c_str(), 0700);
        ::nftw(path_.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    }
    path_.clear();
}

} // namespace Tarvelo
